#pragma once

#include "model/AIAgentApp.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>

class AIAgentManager;
class FakeWorkspace;

// The widget named `name` below `root` (the panel's widgets carry object names).
QWidget* namedChild(const QWidget* root, const QString& name);
// Its "text" (labels, badges) or "label" (tinted buttons) property.
QString shownText(const QWidget* widget);
// A colour property: "color", "textColor", "fillColor", "tint"…
QColor colorProperty(const QWidget* widget, const char* property);
// Visible as far as its own flag goes (its window need not be shown).
bool shown(const QWidget* widget);

// A manager over a fake workspace whose timer never fires during a test, after its first
// refresh.
std::unique_ptr<AIAgentManager> startManager(const std::shared_ptr<FakeWorkspace>& workspace);
// One refresh, waited for; false when it did not finish in time.
bool refreshOnce(AIAgentManager& manager);

// Makes the catalog rows at `rows` installed in the fake workspace (all of them when empty).
void installCatalogAgents(FakeWorkspace& workspace, const QList<int>& rows = {});

// An agent value for a card, with every figure the test sets afterwards.
AIAgentApp cardAgent(const QString& id = QStringLiteral("Goose_com.block.goose"),
                     const QString& displayName = QStringLiteral("Goose"));
