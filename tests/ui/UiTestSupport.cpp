/*
 * Helpers shared by the UI tests. They find panel widgets by object name and read back their text,
 * colour and visibility through Qt properties. They also start an AIAgentManager over a fake
 * workspace, drive single refreshes, and build agent values for cards. startManager blocks until
 * the first didRefresh. After that, refreshOnce waits for any cycle still running before it asks
 * for its own.
 */
#include "UiTestSupport.h"

#include "fakes/FakeWorkspace.h"
#include "manager/AIAgentManager.h"
#include "model/AgentCatalog.h"

#include <QSignalSpy>
#include <QTest>
#include <QVariant>

using namespace std::chrono_literals;

QWidget* namedChild(const QWidget* root, const QString& name) {
    return root ? root->findChild<QWidget*>(name) : nullptr;
}

QString shownText(const QWidget* widget) {
    if (!widget)
        return QStringLiteral("<no widget>");
    // A "label" property, when the widget has one, wins over "text". A widget with neither gives
    // an empty string.
    const QVariant label = widget->property("label");
    if (label.isValid())
        return label.toString();
    return widget->property("text").toString();
}

QColor colorProperty(const QWidget* widget, const char* property) {
    return widget ? widget->property(property).value<QColor>() : QColor();
}

bool shown(const QWidget* widget) {
    return widget && !widget->isHidden();
}

std::unique_ptr<AIAgentManager> startManager(const std::shared_ptr<FakeWorkspace>& workspace) {
    AIAgentManager::Options options;
    // The one-hour interval keeps the periodic refresh out of a test. The 20 ms delays keep
    // refreshes triggered by launching or terminating short enough to wait for.
    options.refreshInterval = 1h;
    options.launchRefreshDelay = 20ms;
    options.terminateRefreshDelay = 20ms;
    auto manager = std::make_unique<AIAgentManager>(workspace, nullptr, options);
    // On a ten-second timeout the test only gets a warning, and the manager is still returned.
    QSignalSpy refreshed(manager.get(), &AIAgentManager::didRefresh);
    if (!refreshed.wait(10000))
        qWarning("the first refresh did not finish");
    return manager;
}

bool refreshOnce(AIAgentManager& manager) {
    QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
    // A request during a cycle is dropped: wait for the cycle under way first.
    if (!QTest::qWaitFor([&manager] { return !manager.isRefreshing(); }, 10000))
        return false;
    manager.refresh();
    return refreshed.wait(10000);
}

void installCatalogAgents(FakeWorkspace& workspace, const QList<int>& rows) {
    const QList<AgentCatalogRow>& catalog = supportedAgentCatalog();
    for (qsizetype i = 0; i < catalog.size(); ++i) {
        // An empty list installs every catalog row, and indices past the catalog's end are
        // ignored. E.g. rows {0, 2} adds only the files of rows 0 and 2.
        if (rows.isEmpty() || rows.contains(static_cast<int>(i)))
            workspace.addFile(catalog[i].path);
    }
}

AIAgentApp cardAgent(const QString& id, const QString& displayName) {
    // A solid, opaque 64×64 icon, so a card built from this value shows an image rather than an
    // initial.
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(200, 80, 40));
    return AIAgentApp(id, displayName, displayName, QStringLiteral("com.block.goose"),
                      QStringLiteral("/Applications/Goose.app"), 0, icon);
}
