// One agent's card: its forms for a stopped and a running agent, the badges, the token texts,
// the buttons calling the manager, and plain text from the agent's files.
#include "UiTestSupport.h"

#include "fakes/FakeWorkspace.h"
#include "fakes/TestHome.h"
#include "manager/AIAgentManager.h"
#include "ui/AIAgentCardView.h"
#include "ui/AgentIconView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QSet>
#include <QTest>

#include <csignal>

using Theme::SystemColor;

// Each test gets a fresh temporary home, fake workspace and manager from init. cleanup deletes
// every top-level widget before the manager and workspace, so no card outlives the manager it was
// built with.
class TestAgentCard : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    // Held shared with the manager. Tests set running processes on it and read back the calls
    // recorded there after clicking card buttons.
    std::shared_ptr<FakeWorkspace> m_workspace;
    std::unique_ptr<AIAgentManager> m_manager;

    // Each card is shown as its own top-level window, 688 wide and at its own preferred height.
    // cleanup deletes whatever is still open.
    AIAgentCardView* makeCard(const AIAgentApp& agent) {
        auto* card = new AIAgentCardView(agent, *m_manager);
        card->setAttribute(Qt::WA_DeleteOnClose);
        card->resize(688, card->sizeHint().height());
        card->show();
        return card;
    }

private slots:
    void init() {
        m_home = std::make_unique<TestHome>();
        m_workspace = std::make_shared<FakeWorkspace>();
        m_workspace->setHome(m_home->path());
        m_manager = startManager(m_workspace);
    }
    // Widgets go first, while the manager they were built with still exists.
    void cleanup() {
        for (QWidget* window : QApplication::topLevelWidgets())
            delete window;
        m_manager.reset();
        m_workspace.reset();
        m_home.reset();
    }

    // Covers both forms. A pid stored on a stopped agent shows no badge. A missing task and an
    // empty task read the same. A running agent without a pid loses only the pid badge.
    void formFollowsRunningAndTask_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<std::optional<qint32>>("pid");
        QTest::addColumn<std::optional<QString>>("task");
        QTest::addColumn<QString>("pidText"); // empty: no process badge
        QTest::addColumn<QString>("activitySymbol");
        QTest::addColumn<QString>("activityText");
        QTest::addColumn<QStringList>("buttons");

        const QStringList runningButtons{QStringLiteral("focusButton"), QStringLiteral("closeButton")};
        QTest::newRow("stopped, a pid still stored")
            << false << std::optional<qint32>(4242) << std::optional<QString>(QStringLiteral("旧任务")) << ""
            << "circle.dashed"
            << "未启动" << QStringList{QStringLiteral("launchButton")};
        QTest::newRow("running, no task")
            << true << std::optional<qint32>(77) << std::optional<QString>() << "PID: 77"
            << "checkmark.circle.fill"
            << "监听待命中" << runningButtons;
        QTest::newRow("running, empty task")
            << true << std::optional<qint32>(77) << std::optional<QString>(QString()) << "PID: 77"
            << "checkmark.circle.fill"
            << "监听待命中" << runningButtons;
        QTest::newRow("running with a task")
            << true << std::optional<qint32>(123456) << std::optional<QString>(QStringLiteral("重构登录模块"))
            << "PID: 123456"
            << "bolt.fill"
            << "任务: 重构登录模块" << runningButtons;
        QTest::newRow("running without a pid")
            << true << std::optional<qint32>() << std::optional<QString>() << ""
            << "checkmark.circle.fill"
            << "监听待命中" << runningButtons;
    }
    // Besides the badge, symbol, text and visible buttons, checks the derived colours. Running
    // means a green dot, a 4% primary background and an 18% accent border. Stopped means a gray
    // dot, 1.5% background and a 6% primary border.
    void formFollowsRunningAndTask() {
        QFETCH(bool, running);
        QFETCH(std::optional<qint32>, pid);
        QFETCH(std::optional<QString>, task);
        QFETCH(QString, pidText);
        QFETCH(QString, activitySymbol);
        QFETCH(QString, activityText);
        QFETCH(QStringList, buttons);

        AIAgentApp agent = cardAgent();
        agent.isRunning = running;
        agent.pid = pid;
        agent.activity.currentTask = task;
        AIAgentCardView* card = makeCard(agent);
        const QPalette& colors = card->palette();

        QCOMPARE(shown(namedChild(card, QStringLiteral("pidBadge"))), !pidText.isEmpty());
        if (!pidText.isEmpty())
            QCOMPARE(shownText(namedChild(card, QStringLiteral("pidBadge"))), pidText);
        QCOMPARE(namedChild(card, QStringLiteral("activitySymbol"))->property("symbolName").toString(),
                 activitySymbol);
        QCOMPARE(shownText(namedChild(card, QStringLiteral("activityText"))), activityText);
        for (const QString& button :
             {QStringLiteral("focusButton"), QStringLiteral("closeButton"), QStringLiteral("launchButton")})
            QCOMPARE(shown(namedChild(card, button)), buttons.contains(button));
        QCOMPARE(colorProperty(namedChild(card, QStringLiteral("runningDot")), "color"),
                 Theme::system(running ? SystemColor::green : SystemColor::gray, colors));
        QCOMPARE(card->backgroundColor(), Theme::withOpacity(Theme::primary(colors), running ? 0.04 : 0.015));
        QCOMPARE(card->borderColor(), running ? Theme::withOpacity(Theme::accent(colors), 0.18)
                                              : Theme::withOpacity(Theme::primary(colors), 0.06));
        // The launch button keeps its play symbol in every row, including running ones, where it
        // is hidden.
        const QString launchLook =
            namedChild(card, QStringLiteral("launchButton"))->property("symbolName").toString();
        QCOMPARE(launchLook, QStringLiteral("play.fill"));
    }

    // A model that is present but empty still gets a badge. A speed of 0 hides the speed badge,
    // and large speeds are printed without digit grouping, e.g. 12345 stays "12345 T/s".
    void badges_data() {
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<qint64>("tokensPerSec");
        QTest::addColumn<bool>("modelShown");
        QTest::addColumn<QString>("speedText"); // empty: no speed badge
        QTest::newRow("no model, no speed") << std::optional<QString>() << qint64(0) << false << "";
        QTest::newRow("empty model still shows")
            << std::optional<QString>(QString()) << qint64(0) << true << "";
        QTest::newRow("model and 1 T/s")
            << std::optional<QString>(QStringLiteral("claude-sonnet-4")) << qint64(1) << true << "1 T/s";
        QTest::newRow("no grouping") << std::optional<QString>(QStringLiteral("qwen")) << qint64(12345)
                                     << true << "12345 T/s";
    }
    // Every row uses a running agent, so only the model and the speed decide which badges show.
    void badges() {
        QFETCH(std::optional<QString>, model);
        QFETCH(qint64, tokensPerSec);
        QFETCH(bool, modelShown);
        QFETCH(QString, speedText);
        AIAgentApp agent = cardAgent();
        agent.isRunning = true;
        agent.activity.modelName = model;
        agent.activity.tokensPerSec = tokensPerSec;
        AIAgentCardView* card = makeCard(agent);
        const QPalette& colors = card->palette();

        QWidget* modelBadge = namedChild(card, QStringLiteral("modelBadge"));
        QCOMPARE(shown(modelBadge), modelShown);
        if (modelShown) {
            QCOMPARE(shownText(modelBadge), model.value());
            QCOMPARE(colorProperty(modelBadge, "textColor"), Theme::accent(colors));
            QVERIFY(modelBadge->sizeHint().width() >= 10); // an empty badge still has its padding
        }
        QWidget* speedBadge = namedChild(card, QStringLiteral("speedBadge"));
        QCOMPARE(shown(speedBadge), !speedText.isEmpty());
        if (!speedText.isEmpty()) {
            QCOMPARE(shownText(speedBadge), speedText);
            QCOMPARE(speedBadge->property("symbolName").toString(), QStringLiteral("bolt.fill"));
            QCOMPARE(colorProperty(speedBadge, "textColor"), Theme::system(SystemColor::green, colors));
        }
    }

    // Counts below 1000 print as they are. From 1000 they are divided by 1000 and shown with one
    // decimal and a k; from a million, by a million with two decimals and an M. E.g. 12345 gives
    // 12.3k, 999999 gives 1000.0k (rounding does not carry it into M), and 123456789 gives
    // 123.46M.
    void tokenTexts_data() {
        QTest::addColumn<qint64>("input");
        QTest::addColumn<qint64>("output");
        QTest::addColumn<qint64>("today");
        QTest::addColumn<qint64>("history");
        QTest::addColumn<QStringList>("texts"); // input, output, today, history
        QTest::newRow("plain numbers") << qint64(0) << qint64(999) << qint64(5) << qint64(42)
                                       << QStringList{"入: 0 T", "出: 999 T", "5 T", "42 T"};
        QTest::newRow("thousands") << qint64(1000) << qint64(1500) << qint64(12345) << qint64(999999)
                                   << QStringList{"入: 1.0k T", "出: 1.5k T", "12.3k T", "1000.0k T"};
        QTest::newRow("millions") << qint64(1000000) << qint64(2500000) << qint64(123456789)
                                  << qint64(7654321)
                                  << QStringList{"入: 1.00M T", "出: 2.50M T", "123.46M T", "7.65M T"};
    }
    // The four labels are read back in the order input, output, today, history, matching the texts
    // column.
    void tokenTexts() {
        QFETCH(qint64, input);
        QFETCH(qint64, output);
        QFETCH(qint64, today);
        QFETCH(qint64, history);
        QFETCH(QStringList, texts);
        AIAgentApp agent = cardAgent();
        agent.activity.inputTokens = input;
        agent.activity.outputTokens = output;
        agent.activity.todayTokens = today;
        agent.activity.historyTokens = history;
        AIAgentCardView* card = makeCard(agent);
        QCOMPARE((QStringList{shownText(namedChild(card, QStringLiteral("inputTokens"))),
                              shownText(namedChild(card, QStringLiteral("outputTokens"))),
                              shownText(namedChild(card, QStringLiteral("todayTokens"))),
                              shownText(namedChild(card, QStringLiteral("historyTokens")))}),
                 texts);
    }

    // An agent without an icon (a command-line agent the theme does not know starts with a
    // transparent placeholder) shows its initial on a tile, not an empty square.
    void iconOrItsInitial_data() {
        QTest::addColumn<QImage>("icon");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial"); // empty: the icon shows

        // Two images that count as icons: an opaque fill, and a transparent image with a single
        // opaque corner pixel. The third is whatever icon AIAgentApp fills in when none is passed.
        QImage opaque(64, 64, QImage::Format_RGB32);
        opaque.fill(QColor(200, 80, 40));
        QImage mostlyClear(64, 64, QImage::Format_ARGB32);
        mostlyClear.fill(Qt::transparent);
        mostlyClear.setPixelColor(63, 63, QColor(200, 80, 40));
        const QImage placeholder = AIAgentApp(QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a"),
                                              QStringLiteral("b"), QStringLiteral("/nowhere"))
                                       .icon;

        QTest::newRow("an icon") << opaque << QStringLiteral("Goose") << QString();
        QTest::newRow("one visible pixel is an icon") << mostlyClear << QStringLiteral("Goose") << QString();
        QTest::newRow("the record's placeholder")
            << placeholder << QStringLiteral("claude code") << QStringLiteral("C");
        // The initial is the name's first character in upper case. Beyond the BMP it is the whole
        // surrogate pair, and an empty name gives "?".
        QTest::newRow("no image at all") << QImage() << QStringLiteral("Goose") << QStringLiteral("G");
        QTest::newRow("a Chinese name") << QImage() << QStringLiteral("豆包") << QStringLiteral("豆");
        QTest::newRow("beyond the BMP") << QImage() << QStringLiteral("𝔸gent") << QStringLiteral("𝔸");
        QTest::newRow("an empty name") << QImage() << QString() << QStringLiteral("?");
    }
    void iconOrItsInitial() {
        QFETCH(QImage, icon);
        QFETCH(QString, name);
        QFETCH(QString, initial);
        AIAgentApp agent = cardAgent(QStringLiteral("Goose_com.block.goose"), name);
        agent.icon = icon;
        AIAgentCardView* card = makeCard(agent);
        auto* view = card->findChild<AgentIconView*>(QStringLiteral("agentIcon"));
        QVERIFY(view);
        QCOMPARE(view->shownInitial(), initial);

        // What is drawn: the icon's own colour, or a letter (many shades where its strokes are
        // smoothed) rather than one flat square. The running dot's corner is left out.
        const QImage shot = view->grab().toImage();
        QSet<QRgb> shades;
        // Samples x 10–28 and y 8–29, away from the corner that holds the running dot.
        for (int y = 8; y < 30; ++y) {
            for (int x = 10; x < 29; ++x)
                shades.insert(shot.pixel(x, y));
        }
        // An opaque icon must fill the sample with exactly its one colour, and an icon with an
        // alpha channel is not checked for shades. An initial must produce more than two shades.
        if (initial.isEmpty() && !icon.hasAlphaChannel())
            QCOMPARE(shades, QSet<QRgb>{QColor(200, 80, 40).rgb()});
        else if (!initial.isEmpty())
            QVERIFY2(shades.size() > 2, qPrintable(QString::number(shades.size())));

        // A real icon arriving later replaces the letter.
        QImage later(40, 40, QImage::Format_RGB32);
        later.fill(QColor(30, 120, 200));
        agent.icon = later;
        // The same card must drop its initial as soon as setAgent brings an opaque icon.
        card->setAgent(agent);
        QCOMPARE(view->shownInitial(), QString());
    }

    // setAgent must reuse the same child widgets, changing their visibility and texts rather than
    // rebuilding them. Pointers taken before the update stay valid across the running and stopped
    // states.
    void updatesInPlace() {
        AIAgentApp agent = cardAgent();
        AIAgentCardView* card = makeCard(agent);
        QWidget* launch = namedChild(card, QStringLiteral("launchButton"));
        QWidget* activity = namedChild(card, QStringLiteral("activityText"));

        agent.isRunning = true;
        agent.pid = 99;
        agent.activity.currentTask = QStringLiteral("写测试");
        agent.activity.tokensPerSec = 3;
        card->setAgent(agent);
        QCOMPARE(namedChild(card, QStringLiteral("launchButton")), launch);
        QCOMPARE(namedChild(card, QStringLiteral("activityText")), activity);
        QVERIFY(!shown(launch));
        QCOMPARE(shownText(activity), QStringLiteral("任务: 写测试"));
        QCOMPARE(shownText(namedChild(card, QStringLiteral("pidBadge"))), QStringLiteral("PID: 99"));

        // Only isRunning is cleared and the pid stays set, yet the pid badge must hide, as in the
        // stopped row of formFollowsRunningAndTask.
        agent.isRunning = false;
        card->setAgent(agent);
        QVERIFY(shown(launch));
        QVERIFY(!shown(namedChild(card, QStringLiteral("pidBadge"))));
        QCOMPARE(shownText(activity), QStringLiteral("未启动"));
    }

    // Clicks go through the real manager into the fake workspace. Its recorded calls are cleared
    // before each click, so each list holds only that click's effects.
    void buttonsCallTheManager() {
        const qint32 pid = 4321;
        // The fake reports the card's bundle id as running under this pid, so the manager has a
        // process to focus and to terminate.
        m_workspace->setRunning({{QStringLiteral("com.block.goose"), pid, false, {}}});
        AIAgentApp agent = cardAgent();
        agent.isRunning = true;
        agent.pid = pid;
        AIAgentCardView* card = makeCard(agent);

        m_workspace->clearCalls();
        QTest::mouseClick(namedChild(card, QStringLiteral("focusButton")), Qt::LeftButton);
        // Focusing activates the pid and also runs a script addressed to the bundle id.
        QCOMPARE(m_workspace->calls().activated, QList<qint32>{pid});
        QCOMPARE(m_workspace->calls().scripted, QStringList{QStringLiteral("com.block.goose")});

        m_workspace->clearCalls();
        QTest::mouseClick(namedChild(card, QStringLiteral("closeButton")), Qt::LeftButton);
        QCOMPARE(m_workspace->calls().terminated, QList<qint32>{pid});
        // Closing terminates the pid, and the signal log shows a SIGTERM sent to it.
        QVERIFY(m_workspace->calls().signalsSent.contains(qMakePair(pid, int(SIGTERM))));

        // Stopped now: launching starts it (a running one would only be brought forward).
        m_workspace->setRunning({});
        agent.isRunning = false;
        card->setAgent(agent);
        m_workspace->clearCalls();
        // Launching opens the application path set by cardAgent and terminates nothing.
        QTest::mouseClick(namedChild(card, QStringLiteral("launchButton")), Qt::LeftButton);
        QCOMPARE(m_workspace->calls().opened, QStringList{QStringLiteral("/Applications/Goose.app")});
        QVERIFY(m_workspace->calls().terminated.isEmpty());
    }

    // The name and model contain markup that must be shown literally. A 400-character task must be
    // cut to one line without pushing the token totals or the close button out of the card.
    void textsFromFilesArePlainAndTheNameIsNeverCut() {
        const QString name = QStringLiteral("<b>Evil</b> Agent");
        AIAgentApp agent = cardAgent(QStringLiteral("Evil_x"), name);
        agent.isRunning = true;
        agent.pid = 1;
        agent.activity.modelName = QStringLiteral("<img src=x>model");
        agent.activity.tokensPerSec = 88;
        agent.activity.currentTask = QString(400, QLatin1Char('t'));
        AIAgentCardView* card = makeCard(agent);
        // Lets pending events run, so the widths and cut lines are settled before anything is
        // measured.
        QApplication::processEvents();

        QWidget* nameLabel = namedChild(card, QStringLiteral("nameLabel"));
        const QFontMetrics metrics(nameLabel->font());
        QCOMPARE(shownText(nameLabel), name);
        // As wide as the literal text: markup would have been narrower.
        QVERIFY(nameLabel->width() > metrics.horizontalAdvance(name));
        const QWidget* modelBadge = namedChild(card, QStringLiteral("modelBadge"));
        // The same check for the model badge: it must be wider than the tag text alone, which only
        // holds if the tag is drawn as characters.
        QVERIFY(modelBadge->width() >
                QFontMetrics(modelBadge->font()).horizontalAdvance(QStringLiteral("<img src=x>")));

        // The long task is cut to one line, and the totals and buttons keep their room.
        auto* activity = qobject_cast<TextLabel*>(namedChild(card, QStringLiteral("activityText")));
        QVERIFY(activity);
        const QStringList lines = activity->visibleLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(QStringLiteral("任务: ttt")));
        QVERIFY(lines.first().endsWith(QStringLiteral("…")));
        const QWidget* today = namedChild(card, QStringLiteral("todayTokens"));
        // Both points are mapped into card coordinates: the activity text's right edge must lie
        // left of the today total's left edge.
        QVERIFY(activity->mapTo(card, QPoint(activity->width(), 0)).x() <
                today->mapTo(card, QPoint(0, 0)).x());
        const QWidget* close = namedChild(card, QStringLiteral("closeButton"));
        // The close button's right edge stays within the card's width.
        QVERIFY(close->mapTo(card, QPoint(close->width(), 0)).x() <= card->width());
    }
};

// QTEST_MAIN supplies main and creates the QApplication that the widgets and
// QApplication::topLevelWidgets need.
QTEST_MAIN(TestAgentCard)
#include "tst_agentcard.moc"
