#pragma once

#include <QList>
#include <QString>

// One supported agent as the catalog lists it. The row's position is the agent's sortOrder;
// `name` is unique and keys an agent from one refresh to the next.
struct AgentCatalogRow {
    QString name;    // internal name, e.g. "Cursor"
    QString display; // shown to the user
    QString bundle;  // expected bundle identifier
    QString path;    // expected location of the application (macOS)
};

// The 27 supported agents, in display order.
const QList<AgentCatalogRow>& supportedAgentCatalog();
