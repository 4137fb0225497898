// The account panel over a real cloud client talking to stub relays on loopback: the submit
// rule as typed, the request in flight, the two tabs, what failures and successes show, the
// logged-in view and its buttons, and addresses shown as plain text.
#include "CloudTestSupport.h"
#include "LogCapture.h"
#include "StubHttpServer.h"
#include "StubRelayServer.h"
#include "UiTestSupport.h"

#include "cloud/VelomarCloudClient.h"
#include "fakes/TestHome.h"
#include "ui/MacCloudAccountPopover.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

using Theme::SystemColor;

// Each test slot gets a fresh home, log capture, client and panel from init and cleanup, so no
// state carries from one slot to the next.
class TestCloudAccountPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<LogCapture> m_log;
    // Null until a test makes it or showPanel does; tests that save a login build it themselves
    // first, so the client is constructed after the saved login exists.
    std::unique_ptr<VelomarCloudClient> m_cloud;
    // Built over the client, so cleanup resets it before the client.
    std::unique_ptr<MacCloudAccountPopover> m_panel;

    // The ini file that saveLogin writes before a test builds its own client.
    QString settingsPath() const { return m_home->configHome() + QStringLiteral("/Velomar/Velomar.ini"); }

    // Reuses a client the test already made and otherwise builds one from the test options; each
    // call replaces any previous panel.
    MacCloudAccountPopover* showPanel() {
        if (!m_cloud)
            m_cloud = std::make_unique<VelomarCloudClient>(testClientOptions(*m_log));
        m_panel = std::make_unique<MacCloudAccountPopover>(*m_cloud);
        m_panel->show();
        return m_panel.get();
    }
    // Finds a widget by its object name anywhere under the current panel.
    QWidget* child(const char* name) const { return namedChild(m_panel.get(), QString::fromLatin1(name)); }
    // qobject_cast yields null for a widget that is not a QLineEdit, so callers that dereference
    // rely on the name naming a line edit.
    QLineEdit* field(const char* name) const { return qobject_cast<QLineEdit*>(child(name)); }
    // Clearing first makes each call replace the text; keyClicks sends real key events, so the
    // panel reacts as it would to typing rather than to setText.
    void type(const char* name, const QString& text) const {
        QLineEdit* edit = field(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Reads the button's enabled state, which is how the submit rule shows.
    bool submitEnabled() const { return child("submitButton")->isEnabled(); }
    // The email keeps blanks and capitals, so tests can check that the field keeps them while the
    // success text shows the trimmed, lower-cased form; the seven-character password passes the
    // six-character minimum.
    void fillForm(const QString& relay) const {
        type("emailField", QStringLiteral("  Owner@Example.COM "));
        type("passwordField", QStringLiteral("secret1"));
        type("relayField", relay);
    }

private slots:
    void init() {
        m_home = std::make_unique<TestHome>();
        m_log = std::make_unique<LogCapture>();
    }
    // Reverse order of creation: panel, then client, then log and home.
    void cleanup() {
        m_panel.reset();
        m_cloud.reset();
        m_log.reset();
        m_home.reset();
    }

    // The logged-out form with nothing typed: texts, placeholders, hidden messages and spinner,
    // and a fixed width of 320.
    void formShowsItsTexts() {
        showPanel();
        QVERIFY(shown(child("modeControl")));
        QVERIFY(!shown(child("loggedInView")));
        QCOMPARE(shownText(child("accountSubtitle")), QStringLiteral("注册或登录账号，打破局域网限制"));
        QCOMPARE(child("accountSymbol")->property("symbolName").toString(),
                 QStringLiteral("cloud.badge.waveform.fill"));
        QCOMPARE(qobject_cast<QAbstractButton*>(child("loginModeButton"))->text(),
                 QStringLiteral("登录已有账号"));
        QCOMPARE(qobject_cast<QAbstractButton*>(child("registerModeButton"))->text(),
                 QStringLiteral("注册新账号"));
        QCOMPARE(field("emailField")->placeholderText(), QStringLiteral("邮箱账号 (例如 name@example.com)"));
        QCOMPARE(field("passwordField")->placeholderText(), QStringLiteral("密码 (至少 6 位)"));
        // The password is masked.
        QCOMPARE(field("passwordField")->echoMode(), QLineEdit::Password);
        QCOMPARE(field("relayField")->placeholderText(), QStringLiteral("云中继地址"));
        // The relay field starts with the client's address.
        QCOMPARE(field("relayField")->text(), m_cloud->relayServerUrl());
        QCOMPARE(shownText(child("submitLabel")), QStringLiteral("登录并绑定本台 Mac"));
        QVERIFY(!shown(child("errorText")));
        QVERIFY(!shown(child("successText")));
        QVERIFY(!shown(child("submitActivity")));
        // The panel is a fixed 320 wide.
        QCOMPARE(m_panel->width(), 320);
    }

    // Five versus six characters is the boundary; an empty address disables the button, while
    // three blanks enable it, so the rule does not trim; five emoji span more than six UTF-16
    // units yet stay disabled, so the minimum counts visible characters, not code units.
    void submitRuleAsTyped_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("5 characters") << "a@b.c"
                                      << "12345" << false;
        QTest::newRow("6 characters") << "a@b.c"
                                      << "123456" << true;
        QTest::newRow("empty address") << ""
                                       << "123456" << false;
        QTest::newRow("address of blanks") << "   "
                                           << "123456" << true;
        QTest::newRow("5 emoji, 20 units")
            << "a@b.c" << QString::fromUtf8("👨‍💻👨‍💻👨‍💻👨‍💻👨‍💻")
            << false;
    }
    // The button starts disabled on the empty form; the password goes in by setText, so the rule
    // also follows text set by code, not only typing.
    void submitRuleAsTyped() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, enabled);
        showPanel();
        QVERIFY(!submitEnabled());
        type("emailField", email);
        field("passwordField")->setText(password);
        QCOMPARE(submitEnabled(), enabled);
    }

    // neverAnswer holds the first request open, so the client stays connecting while a second
    // click and a direct submit() are tried.
    void noSecondRequestWhileOneIsInFlight() {
        StubHttpServer server;
        server.neverAnswer();
        showPanel();
        fillForm(server.baseUrl());
        QVERIFY(submitEnabled());
        QTest::mouseClick(child("submitButton"), Qt::LeftButton);
        QVERIFY(m_cloud->isConnecting());
        QVERIFY(!submitEnabled());
        QVERIFY(shown(child("submitActivity")));
        QTest::mouseClick(child("submitButton"), Qt::LeftButton);
        // Calling submit() directly bypasses the disabled button, so the guard has to be in the
        // panel or client, not only the button state.
        m_panel->submit();
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        // Another 100 ms after the first request arrives gives a late second request time to show
        // up.
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 1);
        // The typed values stay.
        QCOMPARE(field("emailField")->text(), QStringLiteral("  Owner@Example.COM "));
    }

    // Each tab has its own button label, request path and success text; the success text shows the
    // email trimmed and lower-cased.
    void tabChoosesLabelAndOperation_data() {
        QTest::addColumn<bool>("registerTab");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("success");
        QTest::newRow("log in") << false << "登录并绑定本台 Mac" << QByteArray("/api/auth/login")
                                << "登录成功: owner@example.com";
        QTest::newRow("register") << true << "立即注册并绑定" << QByteArray("/api/auth/register")
                                  << "注册成功并已登录: owner@example.com";
    }
    void tabChoosesLabelAndOperation() {
        QFETCH(bool, registerTab);
        QFETCH(QString, label);
        QFETCH(QByteArray, path);
        QFETCH(QString, success);
        StubHttpServer server;
        // A 200 answer carrying a token makes the request succeed.
        server.answer(200, R"({"token":"tok-1"})");
        showPanel();
        fillForm(server.baseUrl());
        // Switching tabs back and forth keeps what was typed.
        QTest::mouseClick(child("registerModeButton"), Qt::LeftButton);
        // The login row goes to register and back, and the register row clicks register twice, so
        // each row ends on its tab after at least one switch.
        QTest::mouseClick(child(registerTab ? "registerModeButton" : "loginModeButton"), Qt::LeftButton);
        QCOMPARE(m_panel->isRegisterMode(), registerTab);
        QCOMPARE(shownText(child("submitLabel")), label);
        QCOMPARE(field("emailField")->text(), QStringLiteral("  Owner@Example.COM "));
        QCOMPARE(field("passwordField")->text(), QStringLiteral("secret1"));

        QTest::mouseClick(child("submitButton"), Qt::LeftButton);
        // Waits on the panel's success text, not on the request, so the reply has been handled
        // when the checks run.
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->successText().has_value(), 10000);
        // One account request (the relay link the login opens may follow on the same port).
        QList<QByteArray> accountPaths;
        // Only paths under /api/ count as account requests; the relay link can reach the same
        // stub.
        for (const StubHttpServer::Request& request : server.requests()) {
            if (request.path.startsWith("/api/"))
                accountPaths << request.path;
        }
        QCOMPARE(accountPaths, QList<QByteArray>{path});
        QCOMPARE(*m_panel->successText(), success);
        // Logged in: the panel shows the account instead of the form.
        QVERIFY(m_cloud->isLoggedIn());
        QVERIFY(shown(child("loggedInView")));
        QVERIFY(!shown(child("modeControl")));
        // successText() holds a value, yet its label is hidden once the logged-in view replaces
        // the form.
        QVERIFY(!shown(child("successText")));
        QCOMPARE(shownText(child("accountEmail")), QStringLiteral("owner@example.com"));
        QCOMPARE(child("accountSymbol")->property("symbolName").toString(), QStringLiteral("cloud.fill"));
        QCOMPARE(shownText(child("accountSubtitle")),
                 QStringLiteral("已绑定账号，支持 iPhone/iPad 远程控制"));
    }

    // A refused answer shows the server's error field verbatim; a body that is not JSON, and JSON
    // without a token, get their own texts; markup is shown as literal characters; a relay of
    // blanks fails as an invalid address.
    void failuresShowTheirText_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("blankRelay");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << 409 << QByteArray(R"({"error":"该邮箱已注册"})") << false
                                 << "该邮箱已注册";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << false << "服务器响应格式错误";
        QTest::newRow("no token") << 200 << QByteArray("{}") << false << "未获取到有效 Token";
        QTest::newRow("markup in the answer") << 400 << QByteArray(R"({"error":"<b>bad</b> <img src=x>"})")
                                              << false << "<b>bad</b> <img src=x>";
        QTest::newRow("no host to ask") << 200 << QByteArray("{}") << true << "服务器地址无效";
    }
    // Each failure leaves the client logged out, the typed email and password as they were, and
    // only the red error label shown.
    void failuresShowTheirText() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, blankRelay);
        QFETCH(QString, error);
        StubHttpServer server;
        server.answer(status, body);
        showPanel();
        fillForm(blankRelay ? QStringLiteral("   ") : server.baseUrl());
        QTest::mouseClick(child("submitButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->errorText().has_value(), 10000);
        QCOMPARE(*m_panel->errorText(), error);
        auto* label = qobject_cast<TextLabel*>(child("errorText"));
        QVERIFY(shown(label));
        QCOMPARE(label->text(), error);
        // The error colour is the system red resolved against the panel's palette.
        QCOMPARE(label->color(), Theme::system(SystemColor::red, m_panel->palette()));
        QVERIFY(!shown(child("successText")));
        QVERIFY(!m_cloud->isLoggedIn());
        QCOMPARE(field("emailField")->text(), QStringLiteral("  Owner@Example.COM "));
        QCOMPARE(field("passwordField")->text(), QStringLiteral("secret1"));

        // The next attempt clears the old message first.
        server.neverAnswer();
        // A real address is typed again because the blank-relay row would otherwise fail again.
        type("relayField", server.baseUrl());
        QTest::mouseClick(child("submitButton"), Qt::LeftButton);
        // Checked right after the click with no waiting, so the old message is cleared when the
        // attempt starts.
        QVERIFY(!m_panel->errorText().has_value());
        QVERIFY(!shown(child("errorText")));
    }

    // An error many lines long is cut to four visible lines ending in an ellipsis, and the label
    // stays within the panel's width.
    void aLongServerMessageWrapsAndIsCut() {
        StubHttpServer server;
        // Sixty spaces each replaced by the same sentence give sixty copies of it in one message.
        const QString longMessage =
            QString(60, QLatin1Char(' '))
                .replace(QLatin1Char(' '), QStringLiteral("服务暂时不可用，请稍后重试。"));
        server.answer(503, QStringLiteral(R"({"error":"%1"})").arg(longMessage).toUtf8());
        showPanel();
        fillForm(server.baseUrl());
        QTest::mouseClick(child("submitButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->errorText().has_value(), 10000);
        // Lets pending layout run before the label's lines and size are read.
        QApplication::processEvents();
        auto* label = qobject_cast<TextLabel*>(child("errorText"));
        const QStringList lines = label->visibleLines();
        QVERIFY2(lines.size() == 4, qPrintable(QString::number(lines.size())));
        QVERIFY(lines.last().endsWith(QStringLiteral("…")));
        // Four lines of the label's font, with one pixel to spare.
        QVERIFY(label->height() <= 4 * QFontMetrics(label->font()).height() + 1);
        // Within the panel's 320 width less 32.
        QVERIFY(label->width() <= 320 - 32);
        // The panel grew by those lines only, and the submit button stays on it.
        const QWidget* submit = child("submitButton");
        QVERIFY(submit->geometry().bottom() <= m_panel->height());
    }

    // An email made of markup, saved as a login before the client is built, so the panel opens on
    // the logged-in view.
    void loggedInViewShowsTheAccountAsPlainText() {
        const QString email = QStringLiteral("<b>x</b>@y.z");
        StubRelayServer relay;
        saveLogin(settingsPath(), relay.baseUrl(), email, QStringLiteral("tok"));
        m_cloud = std::make_unique<VelomarCloudClient>(testClientOptions(*m_log));
        showPanel();
        QVERIFY(shown(child("loggedInView")));
        auto* account = qobject_cast<TextLabel*>(child("accountEmail"));
        QCOMPARE(account->text(), email);
        // The whole address fits on one line and the tags are not interpreted.
        QCOMPARE(account->visibleLines(), QStringList{email});
        // The width hint is the literal text's advance plus one pixel, so the tags are measured as
        // characters.
        QCOMPARE(account->sizeHint().width(), QFontMetrics(account->font()).horizontalAdvance(email) + 1);
        QVERIFY(shownText(child("phoneHintText")).contains(QStringLiteral("账号（<b>x</b>@y.z），")));
        QVERIFY(shownText(child("phoneHintText"))
                    .startsWith(QStringLiteral(
                        "在您的 iPhone / iPad 打开 Velomar 伴侣，点击右上角头像登录相同账号（")));

        // The stub relay accepts the link, and the dot and status text then turn green.
        QTRY_VERIFY_WITH_TIMEOUT(m_cloud->isWebSocketConnected(), 10000);
        QCOMPARE(shownText(child("statusMessage")), m_cloud->statusMessage());
        const QColor green = Theme::system(SystemColor::green, m_panel->palette());
        QCOMPARE(colorProperty(child("connectionDot"), "color"), green);
        QCOMPARE(colorProperty(child("statusMessage"), "color"), green);
    }

    // Logged in from a saved login against a stub relay; each button is checked by its effect on
    // the client or the relay's links.
    void loggedInButtonsCallTheClient() {
        StubRelayServer relay;
        saveLogin(settingsPath(), relay.baseUrl(), QStringLiteral("a@b.c"), QStringLiteral("tok"));
        m_cloud = std::make_unique<VelomarCloudClient>(testClientOptions(*m_log));
        showPanel();
        // The first link is opened by the client from the saved login, without any click.
        QTRY_COMPARE_WITH_TIMEOUT(relay.links().size(), 1, 10000);
        QCOMPARE(field("loggedInRelayField")->text(), relay.baseUrl());
        QCOMPARE(field("loggedInRelayField")->placeholderText(), QStringLiteral("服务器地址"));

        // Reconnect opens a second link to the same relay.
        QTest::mouseClick(child("reconnectButton"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(relay.links().size(), 2, 10000);
        QCOMPARE(qobject_cast<QAbstractButton*>(child("reconnectButton"))->text(),
                 QStringLiteral("重新迻录"));

        // Saving an address: the client stores it normalised and reconnects there.
        type("loggedInRelayField", QStringLiteral(" 127.0.0.1:%1 ").arg(relay.port()));
        QTest::mouseClick(child("saveRelayButton"), Qt::LeftButton);
        // Checked with no wait, so the address is stored as soon as the click is handled; only the
        // new link is waited for.
        QCOMPARE(m_cloud->relayServerUrl(), QStringLiteral("http://127.0.0.1:%1").arg(relay.port()));
        QTRY_COMPARE_WITH_TIMEOUT(relay.links().size(), 3, 10000);

        // An unsaved edit is replaced by the client's address when the form comes on screen.
        type("loggedInRelayField", QStringLiteral("http://unsaved.example"));
        // Logging out returns the panel to the form at once, without waiting on the relay.
        QTest::mouseClick(child("logoutButton"), Qt::LeftButton);
        QVERIFY(!m_cloud->isLoggedIn());
        QVERIFY(shown(child("modeControl")));
        QVERIFY(!shown(child("loggedInView")));
        QCOMPARE(field("relayField")->text(), m_cloud->relayServerUrl());
        QCOMPARE(shownText(child("accountSubtitle")), QStringLiteral("注册或登录账号，打破局域网限制"));
    }

    // The saved relay is port 1 on loopback, and the test relies on no link being made there.
    void connectionRowIsOrangeWithoutTheLink() {
        saveLogin(settingsPath(), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("a@b.c"),
                  QStringLiteral("tok"));
        m_cloud = std::make_unique<VelomarCloudClient>(testClientOptions(*m_log));
        showPanel();
        // Checked straight after showing, so the orange state is there before any attempt ends.
        QVERIFY(!m_cloud->isWebSocketConnected());
        const QColor orange = Theme::system(SystemColor::orange, m_panel->palette());
        QCOMPARE(colorProperty(child("connectionDot"), "color"), orange);
        QCOMPARE(colorProperty(child("statusMessage"), "color"), orange);
        // The status text can change as the client's attempts fail, so it is compared with
        // retries.
        QTRY_COMPARE_WITH_TIMEOUT(shownText(child("statusMessage")), m_cloud->statusMessage(), 5000);
    }
};

// Creates the application and runs every slot in declaration order.
QTEST_MAIN(TestCloudAccountPanel)
#include "tst_cloudaccountpanel.moc"
