// The panel's content over a real manager (fake workspace), a real LAN server with real
// loopback clients, and a real cloud client against stub relays: the header's badges and
// buttons, the footer, the account panel's presentation, and the card list across refreshes.
#include "CloudTestSupport.h"
#include "CompanionTestClient.h"
#include "LogCapture.h"
#include "StubRelayServer.h"
#include "UiTestSupport.h"

#include "cloud/VelomarCloudClient.h"
#include "companion/VelomarCompanionServer.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/TestHome.h"
#include "manager/AIAgentManager.h"
#include "model/AgentCatalog.h"
#include "ui/AIAgentCardView.h"
#include "ui/AgentCardList.h"
#include "ui/MacCloudAccountPopover.h"
#include "ui/PopoverContentView.h"
#include "ui/PopoverPanel.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using Theme::SystemColor;

namespace {

// The bundle id used with pid 501 whenever a test marks an agent as running.
const QString gooseBundle = QStringLiteral("com.block.goose");
// Passed to installCatalogAgents so only these two catalog rows are installed.
const int gooseRow = 22; // catalog rows
const int cursorRow = 16;

// A port nothing listens on.
quint16 closedPort() {
    // The port is read while listening and freed when the server is destroyed on return.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// Each slot builds a fresh home and a workspace with two installed agents; the manager, LAN server
// and cloud client are made on demand, and showContent places the content view in a new panel.
class TestPopoverContent : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<LogCapture> m_log;
    // Filled by init and replaced outright by tests that need a different set of agents, before
    // the manager is started.
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::unique_ptr<AIAgentManager> m_manager;
    // Stays null unless a test starts it, and the content view then gets null for it.
    std::unique_ptr<VelomarCompanionServer> m_server;
    std::unique_ptr<VelomarCloudClient> m_cloud;
    // A raw pointer deleted in cleanup; the content view is never deleted on its own.
    PopoverPanel* m_panel = nullptr;

    QString settingsPath() const { return m_home->configHome() + QStringLiteral("/Velomar/Velomar.ini"); }

    // The content in a panel of its own, shown.
    PopoverContentView* showContent() {
        // The manager starts over whatever workspace the test prepared; a client the test already
        // made is reused.
        if (!m_manager)
            m_manager = startManager(m_workspace);
        if (!m_cloud)
            m_cloud = std::make_unique<VelomarCloudClient>(testClientOptions(*m_log));
        auto* content = new PopoverContentView(*m_manager, m_server.get(), m_cloud.get());
        m_panel = new PopoverPanel(content, PopoverPanel::Kind::window);
        m_panel->show();
        // Waits until the window is exposed so geometry and clicks are real; a failure only warns.
        if (!QTest::qWaitForWindowExposed(m_panel))
            qWarning("the panel was not exposed");
        return content;
    }

    QWidget* child(const char* name) const { return namedChild(m_panel, QString::fromLatin1(name)); }

private slots:
    // Every test starts with the two catalog agents installed in a workspace rooted at the test
    // home.
    void init() {
        m_home = std::make_unique<TestHome>();
        m_log = std::make_unique<LogCapture>();
        m_workspace = std::make_shared<FakeWorkspace>();
        m_workspace->setHome(m_home->path());
        installCatalogAgents(*m_workspace, {gooseRow, cursorRow});
    }
    // The panel goes first because its content was built over the client, server and manager.
    void cleanup() {
        delete m_panel;
        m_panel = nullptr;
        m_cloud.reset();
        m_server.reset();
        m_manager.reset();
        m_workspace.reset();
        m_log.reset();
        m_home.reset();
    }

    // One row with nothing running and one with the bundle at gooseBundle running.
    void runningCountForms_data() {
        QTest::addColumn<bool>("gooseRuns");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("footer");
        QTest::newRow("none running") << false << "0 个运行中"
                                      << "全部智能体处于休眠就绪状态";
        QTest::newRow("one running") << true << "1 个运行中"
                                     << "已接管 1 款活跃 AI 智能体（实时任务与 Token 探针已就绪）";
    }
    void runningCountForms() {
        QFETCH(bool, gooseRuns);
        QFETCH(QString, badge);
        QFETCH(QString, footer);
        // Marks that bundle as running with pid 501 before the manager starts, so the first
        // refresh already counts it.
        if (gooseRuns)
            m_workspace->setRunning({{gooseBundle, 501, false, {}}});
        showContent();
        const QPalette& colors = m_panel->palette();
        QCOMPARE(m_manager->runningCount(), gooseRuns ? 1 : 0);

        QWidget* running = child("runningBadge");
        QCOMPARE(shownText(running), badge);
        // Running turns the text green, otherwise secondary; the fill is green or gray at 12%
        // opacity.
        QCOMPARE(colorProperty(running, "textColor"),
                 gooseRuns ? Theme::system(SystemColor::green, colors) : Theme::secondary(colors));
        QCOMPARE(colorProperty(running, "fillColor"),
                 Theme::withOpacity(Theme::system(gooseRuns ? SystemColor::green : SystemColor::gray, colors),
                                    0.12));
        // The stop-all button is shown only while something runs, but its text is checked in both
        // rows.
        QCOMPARE(shown(child("stopAllButton")), gooseRuns);
        QCOMPARE(shownText(child("stopAllButton")), QStringLiteral("全部关闭"));
        // The footer dot is solid green while running, otherwise gray at 40% opacity.
        QCOMPARE(colorProperty(child("footerDot"), "color"),
                 gooseRuns ? Theme::system(SystemColor::green, colors)
                           : Theme::withOpacity(Theme::system(SystemColor::gray, colors), 0.4));
        QCOMPARE(shownText(child("footerStatus")), footer);
        QCOMPARE(shownText(child("slogan")), QStringLiteral("纯净 Token 统计模式 · 拒绝虚假积分"));
        QCOMPARE(shownText(child("subtitle")),
                 QStringLiteral("实时任务探测 · 今日与历史 Token 统计 · 进程调度"));
    }

    // After each refreshOnce the badge, stop-all button and footer follow the new running set
    // without showing the content again.
    void countsFollowTheRefreshes() {
        m_workspace->setRunning({{gooseBundle, 501, false, {}}});
        showContent();
        QCOMPARE(shownText(child("runningBadge")), QStringLiteral("1 个运行中"));

        m_workspace->setRunning({});
        QVERIFY(refreshOnce(*m_manager));
        QCOMPARE(shownText(child("runningBadge")), QStringLiteral("0 个运行中"));
        QVERIFY(!shown(child("stopAllButton")));
        QCOMPARE(shownText(child("footerStatus")), QStringLiteral("全部智能体处于休眠就绪状态"));

        // A second bundle id with pid 502 brings the count to two.
        m_workspace->setRunning({{gooseBundle, 501, false, {}},
                                 {QStringLiteral("com.todesktop.230313mzl4w4u92"), 502, true, {}}});
        QVERIFY(refreshOnce(*m_manager));
        QCOMPARE(shownText(child("runningBadge")), QStringLiteral("2 个运行中"));
        QCOMPARE(shownText(child("footerStatus")),
                 QStringLiteral("已接管 2 款活跃 AI 智能体（实时任务与 Token 探针已就绪）"));
    }

    void headerButtonsCallTheManager() {
        m_workspace->setRunning({{gooseBundle, 501, false, {}}});
        showContent();
        // The spy is connected before the click so the didRefresh signal cannot be missed.
        QSignalSpy refreshed(m_manager.get(), &AIAgentManager::didRefresh);
        QTest::mouseClick(child("refreshButton"), Qt::LeftButton);
        QVERIFY(refreshed.wait(10000));
        QCOMPARE(child("refreshButton")->toolTip(), QStringLiteral("重新探测并刷新"));

        // Clearing the recorded calls leaves only what stop-all does; 501 is the running bundle's
        // pid.
        m_workspace->clearCalls();
        QTest::mouseClick(child("stopAllButton"), Qt::LeftButton);
        QCOMPARE(m_workspace->calls().terminated, QList<qint32>{501});
        QCOMPARE(child("stopAllButton")->toolTip(), QStringLiteral("一键关闭所有运行中的 AI 软件"));
        QCOMPARE(child("quitButton")->toolTip(), QStringLiteral("退出 Velomar"));
    }

    void companionBadgeFollowsTheLanServer() {
        m_server = std::make_unique<VelomarCompanionServer>(nullptr, m_log->sink());
        m_server->setListenAddress(QHostAddress::LocalHost);
        // Port 0 lets the server pick a free port, read back with port().
        m_server->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->isRunning(), 10000);
        showContent();
        // No client is connected yet, so the badge is hidden.
        QVERIFY(!shown(child("companionBadge")));

        CompanionTestClient first(m_server->port());
        CompanionTestClient second(m_server->port());
        QVERIFY(first.waitForConnected());
        QVERIFY(second.waitForConnected());
        // Two connected clients make the badge appear with a count of two, in blue with its own
        // symbol.
        QTRY_VERIFY_WITH_TIMEOUT(shown(child("companionBadge")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shownText(child("companionBadge")), QStringLiteral("2 伴侣在线"), 10000);
        QCOMPARE(colorProperty(child("companionBadge"), "textColor"),
                 Theme::system(SystemColor::blue, m_panel->palette()));
        QCOMPARE(child("companionBadge")->property("symbolName").toString(),
                 QStringLiteral("ipad.and.iphone"));

        // Each close lowers the count, and the badge hides again when none are left.
        first.close();
        QTRY_COMPARE_WITH_TIMEOUT(shownText(child("companionBadge")), QStringLiteral("1 伴侣在线"), 10000);
        second.close();
        QTRY_VERIFY_WITH_TIMEOUT(!shown(child("companionBadge")), 10000);
    }

    // Tints are stored as int and cast back with SystemColor(tint) when compared.
    void cloudControlsShowTheAccountState_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("tint");
        QTest::addColumn<QString>("linkSymbol");
        QTest::addColumn<QString>("linkLabel");
        QTest::addColumn<int>("linkTint");
        QTest::newRow("logged out") << "out"
                                    << "cloud.badge.plus"
                                    << "注册/登录云控台" << int(SystemColor::blue) << "cloud"
                                    << "点击打开【远程云控台】登录/注册" << int(SystemColor::blue);
        QTest::newRow("logged in, link down")
            << "down"
            << "cloud.badge.waveform.fill"
            << "远程云控台 (连接中)" << int(SystemColor::orange) << "cloud.fill"
            << "云端远程控制: owner@example.com (点击管理)" << int(SystemColor::green);
        QTest::newRow("logged in, online")
            << "online"
            << "cloud.fill"
            << "远程云控台 (在线)" << int(SystemColor::green) << "cloud.fill"
            << "云端远程控制: owner@example.com (点击管理)" << int(SystemColor::green);
    }
    void cloudControlsShowTheAccountState() {
        QFETCH(QString, state);
        QFETCH(QString, symbol);
        QFETCH(QString, label);
        QFETCH(int, tint);
        QFETCH(QString, linkSymbol);
        QFETCH(QString, linkLabel);
        QFETCH(int, linkTint);
        StubRelayServer relay;
        // "online" saves a login to the live stub relay, "down" a login to a closed port, and
        // "out" saves nothing.
        if (state == QLatin1String("online"))
            saveLogin(settingsPath(), relay.baseUrl(), QStringLiteral("owner@example.com"),
                      QStringLiteral("tok"));
        else if (state == QLatin1String("down"))
            saveLogin(settingsPath(), QStringLiteral("http://127.0.0.1:%1").arg(closedPort()),
                      QStringLiteral("owner@example.com"), QStringLiteral("tok"));
        m_cloud = std::make_unique<VelomarCloudClient>(testClientOptions(*m_log));
        // Only in the online row is the link awaited before the content is shown.
        if (state == QLatin1String("online"))
            QTRY_VERIFY_WITH_TIMEOUT(m_cloud->isWebSocketConnected(), 10000);
        showContent();
        const QPalette& colors = m_panel->palette();

        QWidget* button = child("cloudButton");
        QCOMPARE(button->property("symbolName").toString(), symbol);
        QCOMPARE(shownText(button), label);
        // The tint is resolved against the panel's palette.
        QCOMPARE(colorProperty(button, "tint"), Theme::system(SystemColor(tint), colors));
        QCOMPARE(button->toolTip(),
                 QStringLiteral("打开远程云控控制台：登录或注册账号以支持移动端随时随地远程控制"));
        QWidget* link = child("footerCloudLink");
        QCOMPARE(link->property("symbolName").toString(), linkSymbol);
        QCOMPARE(shownText(link), linkLabel);
        QCOMPARE(colorProperty(link, "tint"), Theme::system(SystemColor(linkTint), colors));
    }

    // The button follows the relay going away with no refresh of the manager.
    void aDroppedRelayShowsAtOnce() {
        auto relay = std::make_unique<StubRelayServer>();
        saveLogin(settingsPath(), relay->baseUrl(), QStringLiteral("owner@example.com"),
                  QStringLiteral("tok"));
        m_cloud = std::make_unique<VelomarCloudClient>(testClientOptions(*m_log));
        showContent();
        QTRY_COMPARE_WITH_TIMEOUT(shownText(child("cloudButton")), QStringLiteral("远程云控台 (在线)"),
                                  10000);
        // Destroying the stub relay drops the client's link.
        relay.reset();
        // No refresh of the manager is needed: the client's own signal redraws the button.
        QTRY_COMPARE_WITH_TIMEOUT(shownText(child("cloudButton")), QStringLiteral("远程云控台 (连接中)"),
                                  10000);
    }

    // The footer link and the header button open and close the same sheet, and closing removes the
    // account panel widget entirely.
    void bothCloudControlsToggleOneAccountPanelUnderTheButton() {
        PopoverContentView* content = showContent();
        // The account panel does not exist until the sheet is first opened.
        QVERIFY(!content->showCloudSheet());
        QVERIFY(!child("cloudAccountPanel"));

        QTest::mouseClick(child("footerCloudLink"), Qt::LeftButton);
        QVERIFY(content->showCloudSheet());
        QWidget* sheet = child("cloudSheet");
        QVERIFY(shown(sheet));
        QVERIFY(shown(child("cloudAccountPanel")));
        QCOMPARE(child("cloudAccountPanel")->width(), 320);
        // It hangs from the header's cloud button, whichever control opened it.
        const QWidget* button = child("cloudButton");
        // The button's rectangle is mapped into the content's coordinates so it can be compared
        // with the sheet's geometry.
        const QRect buttonRect(button->mapTo(content, QPoint(0, 0)), button->size());
        QVERIFY(sheet->geometry().top() > buttonRect.top());
        // The sheet's top falls below the button's top and at most 4 pixels below its bottom.
        QVERIFY(sheet->geometry().top() <= buttonRect.bottom() + 4);
        QVERIFY(sheet->geometry().left() < buttonRect.center().x());
        QVERIFY(sheet->geometry().right() > buttonRect.center().x());
        // The sheet lies wholly inside the content.
        QVERIFY(content->rect().contains(sheet->geometry()));

        // A second click on the same control closes it.
        QTest::mouseClick(child("footerCloudLink"), Qt::LeftButton);
        QVERIFY(!content->showCloudSheet());
        QVERIFY(!child("cloudAccountPanel"));

        QTest::mouseClick(child("cloudButton"), Qt::LeftButton);
        QVERIFY(content->showCloudSheet());
        QVERIFY(shown(child("cloudAccountPanel")));
        QTest::mouseClick(child("cloudButton"), Qt::LeftButton);
        QVERIFY(!content->showCloudSheet());
        // Closing removes the sheet as well as the panel.
        QVERIFY(!child("cloudSheet"));
    }

    // A press inside the account panel keeps it open; a press on the subtitle outside it closes
    // it.
    void aPressElsewhereDismissesTheAccountPanel() {
        PopoverContentView* content = showContent();
        QTest::mouseClick(child("cloudButton"), Qt::LeftButton);
        QVERIFY(content->showCloudSheet());
        // A press inside the account panel keeps it.
        QTest::mouseClick(child("emailField"), Qt::LeftButton);
        QVERIFY(content->showCloudSheet());
        QTest::mouseClick(child("subtitle"), Qt::LeftButton);
        QVERIFY(!content->showCloudSheet());
        QVERIFY(!child("cloudAccountPanel"));
    }

    // Hiding the window keeps the sheet marked open but deletes the account panel, so what was
    // typed is lost.
    void accountPanelStaysAcrossReopeningButIsMadeAnew() {
        PopoverContentView* content = showContent();
        QTest::mouseClick(child("cloudButton"), Qt::LeftButton);
        auto* password = qobject_cast<QLineEdit*>(child("passwordField"));
        QVERIFY(password);
        QTest::keyClicks(password, QStringLiteral("secret-123"));
        QCOMPARE(password->text(), QStringLiteral("secret-123"));
        QPointer<QWidget> first = child("cloudAccountPanel");

        // The QPointer turns null once the panel is deleted.
        m_panel->hide();
        QVERIFY(content->showCloudSheet());
        QVERIFY(!first); // the panel, and the password with it, are gone
        m_panel->show();
        QVERIFY(content->showCloudSheet());
        QVERIFY(shown(child("cloudAccountPanel")));
        // The panel made on showing again starts with an empty password.
        QCOMPARE(qobject_cast<QLineEdit*>(child("passwordField"))->text(), QString());
    }

    // With no row list every catalog agent is installed, so the list is long enough to scroll.
    void cardsKeepTheirOrderAndTheScrollPosition() {
        installCatalogAgents(*m_workspace);
        PopoverContentView* content = showContent();
        const QList<AIAgentCardView*> before = content->cardList()->cards();
        QCOMPARE(before.size(), supportedAgentCatalog().size());
        // Guards that notice a card deleted even if a new one takes its address.
        QList<QPointer<AIAgentCardView>> guards;
        for (AIAgentCardView* card : before)
            guards << card;
        // Cards follow the manager's order of agents.
        for (qsizetype i = 0; i < before.size(); ++i)
            QCOMPARE(before[i]->agentId(), m_manager->agents()[i].id());

        QScrollBar* scroll = content->scrollArea()->verticalScrollBar();
        // The maximum must exceed 300 so setting 300 is not clamped.
        QVERIFY(scroll->maximum() > 300);
        scroll->setValue(300);

        // A refresh that changes figures but not the order: the same cards, the same place.
        m_workspace->setRunning({{gooseBundle, 501, false, {}}});
        QVERIFY(refreshOnce(*m_manager));
        // The running agent now comes first in the manager's order.
        QCOMPARE(m_manager->agents().first().bundleId(), gooseBundle);
        const QList<AIAgentCardView*> after = content->cardList()->cards();
        QCOMPARE(after.size(), supportedAgentCatalog().size());
        for (qsizetype i = 0; i < after.size(); ++i)
            QCOMPARE(after[i]->agentId(), m_manager->agents()[i].id());
        // Goose moved to the top as the same card; no card was made anew.
        QCOMPARE(QSet<AIAgentCardView*>(after.cbegin(), after.cend()),
                 QSet<AIAgentCardView*>(before.cbegin(), before.cend()));
        // Every card made before the refresh still exists.
        for (const QPointer<AIAgentCardView>& guard : guards)
            QVERIFY(guard);
        QVERIFY(after.first()->agent().isRunning);
        QCOMPARE(scroll->value(), 300);

        const QList<AIAgentCardView*> ordered = content->cardList()->cards();
        QVERIFY(refreshOnce(*m_manager));
        // A refresh that changes nothing leaves the same list in the same order.
        QCOMPARE(content->cardList()->cards(), ordered);
        QCOMPARE(scroll->value(), 300);
    }

    void emptyListKeepsHeaderAndFooter() {
        // A workspace with no agents installed replaces the one from init before the manager
        // starts.
        m_workspace = std::make_shared<FakeWorkspace>();
        m_workspace->setHome(m_home->path());
        PopoverContentView* content = showContent();
        QVERIFY(content->cardList()->cards().isEmpty());
        QCOMPARE(shownText(child("runningBadge")), QStringLiteral("0 个运行中"));
        QCOMPARE(shownText(child("footerStatus")), QStringLiteral("全部智能体处于休眠就绪状态"));
        // With no cards the panel keeps its 720 by 560 size.
        QCOMPARE(m_panel->size(), QSize(720, 560));
    }

    // Last: once the application's loop has ended, no event loop of this process runs again.
    void quitButtonEndsTheProgramAtOnce() {
        // This slot must stay last, since the loop it ends does not run again.
        showContent();
        // The click is posted so it runs inside the exec call below.
        QTimer::singleShot(0, this, [this] { QTest::mouseClick(child("quitButton"), Qt::LeftButton); });
        // Should the button not quit, the loop is ended from here with another status.
        QTimer failSafe;
        failSafe.setSingleShot(true);
        // Exit status 3 makes the comparison with 0 fail.
        connect(&failSafe, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
        failSafe.start(10000);
        // exec returns 0 only when the quit button ends the loop itself.
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

// Creates the application and runs every slot in declaration order, ending with the quit test.
QTEST_MAIN(TestPopoverContent)
#include "tst_popovercontent.moc"
