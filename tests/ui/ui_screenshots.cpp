// Draws the panel as people see it and saves PNGs into the folder given as the argument: the
// agent list with several agents running, and the account panel as a form (with a server's
// refusal under it) and logged in; the list and the logged-in account panel again on a dark
// desktop. Data comes from a real manager over a fake workspace, a real LAN server with two
// loopback companions and real cloud clients talking to stub relays. Run by
// scripts/screenshots.sh on a private X server; not a test.
#include "CloudTestSupport.h"
#include "LogCapture.h"
#include "StubHttpServer.h"
#include "StubRelayServer.h"

#include "cloud/VelomarCloudClient.h"
#include "companion/VelomarCompanionServer.h"
#include "fakes/FakeWorkspace.h"
#include "fakes/TestHome.h"
#include "manager/AIAgentManager.h"
#include "model/AgentCatalog.h"
#include "ui/PopoverContentView.h"
#include "ui/PopoverPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWindow>

#include <functional>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

// A stand-in application icon: a rounded square in the agent's colour with its initial.
QImage agentIcon(const QString& name, const QColor& color) {
    // The image is 128 pixels square and filled transparent, so the 4-pixel margin around the
    // 120-pixel rounded square (corner radius 28) stays see-through.
    QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(4, 4, 120, 120), 28, 28);
    // The gradient runs top to bottom over the full height. The top is lighter(125), brightness
    // times 1.25, and the bottom is darker(115), brightness divided by 1.15, so each colour is
    // shaded around itself.
    QLinearGradient gradient(0, 0, 0, 128);
    gradient.setColorAt(0, color.lighter(125));
    gradient.setColorAt(1, color.darker(115));
    painter.fillPath(shape, gradient);
    QFont font = painter.font();
    font.setPixelSize(64);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Only the first character of the name is drawn, at 64 pixels (half the icon height) and
    // centred on the whole image. An empty name gives an icon with no letter.
    painter.drawText(QRectF(0, 0, 128, 128), Qt::AlignCenter, name.left(1));
    return icon;
}

bool save(QWidget* widget, const QString& path) {
    // Pending events are processed first, so layout changes and repaints queued by the last state
    // change show up in the grab.
    QApplication::processEvents();
    // grab renders the widget itself into a pixmap rather than copying the screen, so other
    // windows never appear in the image. save picks the format from the .png suffix and returns
    // false when the file cannot be written.
    const bool saved = widget->grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

bool waitFor(const std::function<bool()>& condition, const char* what) {
    // qWaitFor keeps processing events while it polls, for up to 10000 ms, so sockets and timers
    // keep working during the wait. It returns true as soon as the condition holds.
    if (QTest::qWaitFor(condition, 10000))
        return true;
    // A timeout is reported but does not stop the run. Callers fold the result into ok, and the
    // exit code records it.
    std::fprintf(stderr, "timed out waiting for %s\n", what);
    return false;
}

// What a dark desktop theme hands a Qt application.
QPalette darkPalette() {
    // Starts from a default palette and overrides the roles the panel paints with. The
    // Disabled-group colours keep greyed-out text and buttons readable on the dark grounds.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 42));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    palette.setColor(QPalette::Text, QColor(235, 235, 240));
    palette.setColor(QPalette::Button, QColor(55, 55, 58));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    palette.setColor(QPalette::ToolTipBase, QColor(55, 55, 58));
    palette.setColor(QPalette::ToolTipText, QColor(235, 235, 240));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 125));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 125));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 125));
    return palette;
}

// Searches every descendant of root by objectName and returns nullptr when none matches.
QWidget* child(QWidget* root, const char* name) {
    return root->findChild<QWidget*>(QString::fromLatin1(name));
}

} // namespace

int main(int argc, char* argv[]) {
    // The TestHome is created first so that home.path() and configHome() can feed the workspace
    // and the settings path below.
    TestHome home;
    QApplication app(argc, argv);
    // The output folder defaults to the working directory. mkpath creates any missing parents and
    // succeeds if the folder already exists.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    LogCapture log;

    // Ten installed agents, four of them running (Cursor in front, Claude Code in a terminal).
    auto workspace = std::make_shared<FakeWorkspace>();
    workspace->setHome(home.path());
    const QHash<QString, QColor> installed{
        {QStringLiteral("Cursor"), QColor(40, 40, 48)},
        {QStringLiteral("ClaudeCode"), QColor(217, 119, 87)},
        {QStringLiteral("Windsurf"), QColor(9, 182, 162)},
        {QStringLiteral("Ollama"), QColor(90, 90, 100)},
        {QStringLiteral("Kimi"), QColor(30, 30, 30)},
        {QStringLiteral("LM Studio"), QColor(110, 76, 230)},
        {QStringLiteral("Goose"), QColor(60, 60, 60)},
        {QStringLiteral("DoubaoWork"), QColor(50, 120, 250)},
        {QStringLiteral("StepFun"), QColor(0, 160, 230)},
        {QStringLiteral("TraeCode"), QColor(240, 60, 80)},
    };
    // Only catalog rows whose name is a key of installed get a file and an icon. A key with no
    // catalog row is ignored. The icon letter comes from row.display, while the colour is looked
    // up by row.name.
    for (const AgentCatalogRow& row : supportedAgentCatalog()) {
        if (!installed.contains(row.name))
            continue;
        workspace->addFile(row.path);
        workspace->setIcon(row.path, agentIcon(row.display, installed.value(row.name)));
    }
    // Three running apps are registered by identifier and pid. Only the first has its boolean set.
    workspace->setRunning({{QStringLiteral("com.todesktop.230313mzl4w4u92"), 31337, true, {}},
                           {QStringLiteral("com.codeium.windsurf"), 28810, false, {}},
                           {QStringLiteral("com.electron.ollama"), 1204, false, {}}});
    // This agent is found by process name and pid rather than as a running app.
    workspace->setProcessNamed(QStringLiteral("claude"), 45021);

    AIAgentManager::Options options;
    // A one-hour interval keeps the periodic refresh from firing during the run, so the list shows
    // only the first refresh awaited below.
    options.refreshInterval = 1h;
    AIAgentManager manager(workspace, nullptr, options);
    // If no didRefresh arrives within 20 seconds, the program exits with 1 before any screenshot
    // is taken.
    QSignalSpy refreshed(&manager, &AIAgentManager::didRefresh);
    if (!refreshed.wait(20000))
        return 1;

    // Two phones on the LAN.
    VelomarCompanionServer server(nullptr, log.sink());
    // Binding to loopback on port 0 lets the system choose a free port, which server.port()
    // reports to the two sockets.
    server.setListenAddress(QHostAddress::LocalHost);
    server.start(0);
    bool ok = waitFor([&server] { return server.isRunning(); }, "the LAN server");
    QTcpSocket phone;
    QTcpSocket tablet;
    phone.connectToHost(QHostAddress::LocalHost, server.port());
    tablet.connectToHost(QHostAddress::LocalHost, server.port());
    ok &= waitFor([&server] { return server.connectedClientsCount() == 2; }, "two companions");

    // The logged-in block writes this file through saveLogin. The logged-out block deletes it, so
    // that its client starts with no stored login.
    const QString settings = home.configHome() + QStringLiteral("/Velomar/Velomar.ini");
    {
        // Logged in, relay link up.
        StubRelayServer relay;
        // The login is written before the client is built. The wait below then checks that this
        // client reached the stub relay.
        saveLogin(settings, relay.baseUrl(), QStringLiteral("lin.wei@example.com"), QStringLiteral("tok"));
        VelomarCloudClient cloud(testClientOptions(log, QStringLiteral("Studio")));
        ok &= waitFor([&cloud] { return cloud.isWebSocketConnected(); }, "the relay link");
        // The view reads from the manager, the LAN server and the cloud client, so all three must
        // outlive the panel. Locals in this block are destroyed in reverse order, so the panel
        // goes before cloud and relay.
        auto* content = new PopoverContentView(manager, &server, &cloud);
        PopoverPanel panel(content, PopoverPanel::Kind::popup);
        panel.move(40, 60);
        panel.show();
        // Being visible is not enough: the window must also be exposed by the display server
        // before the grab contains painted content.
        ok &=
            waitFor([&panel] { return panel.isVisible() && panel.windowHandle()->isExposed(); }, "the panel");
        ok &= save(&panel, out + QStringLiteral("/popover-agents.png"));

        // The account panel, logged in.
        content->setShowCloudSheet(true);
        // The 200 ms wait lets the switch to the account sheet settle before the grab.
        QTest::qWait(200);
        ok &= save(&panel, out + QStringLiteral("/popover-account-logged-in.png"));
        content->setShowCloudSheet(false);
        panel.hide();

        // The same on a dark desktop: the panel takes the palette it finds when it is made.
        const QPalette light = QApplication::palette();
        QApplication::setPalette(darkPalette());
        auto* darkContent = new PopoverContentView(manager, &server, &cloud);
        PopoverPanel darkPanel(darkContent, PopoverPanel::Kind::popup);
        darkPanel.move(40, 60);
        darkPanel.show();
        ok &= waitFor([&darkPanel] { return darkPanel.isVisible() && darkPanel.windowHandle()->isExposed(); },
                      "the dark panel");
        ok &= save(&darkPanel, out + QStringLiteral("/popover-agents-dark.png"));
        darkContent->setShowCloudSheet(true);
        QTest::qWait(200);
        ok &= save(&darkPanel, out + QStringLiteral("/popover-account-logged-in-dark.png"));
        darkPanel.hide();
        QApplication::setPalette(light);
    }
    {
        // Logged out: the form, after the relay refused a login.
        QFile::remove(settings);
        StubHttpServer refusing;
        // Every request to this stub gets HTTP 401 with this UTF-8 JSON body. Its error field is
        // the message the form should show.
        refusing.answer(
            401,
            QStringLiteral(
                R"({"error":"账号或密码错误，请检查后重试；若尚未注册，请切换到“注册新账号”。连续失败 5 次后账号将被锁定 15 分钟。"})")
                .toUtf8());
        VelomarCloudClient cloud(testClientOptions(log, QStringLiteral("Studio")));
        // The relay URL is set after construction, so the form's login goes to the refusing stub.
        cloud.saveRelayUrl(refusing.baseUrl());
        auto* content = new PopoverContentView(manager, &server, &cloud);
        PopoverPanel panel(content, PopoverPanel::Kind::popup);
        panel.move(40, 60);
        panel.show();
        ok &=
            waitFor([&panel] { return panel.isVisible() && panel.windowHandle()->isExposed(); }, "the panel");
        content->setShowCloudSheet(true);
        // The 100 ms wait lets the sheet appear before its fields are looked up by object name.
        QTest::qWait(100);
        qobject_cast<QLineEdit*>(child(&panel, "emailField"))->setText(QStringLiteral("lin.wei@example.com"));
        qobject_cast<QLineEdit*>(child(&panel, "passwordField"))->setText(QStringLiteral("hunter22"));
        ok &= save(&panel, out + QStringLiteral("/popover-account-form.png"));
        // Submitting sends the login to the stub. The wait then polls until errorText is no longer
        // hidden, that is, until the 401 has become a visible message.
        qobject_cast<QAbstractButton*>(child(&panel, "submitButton"))->click();
        ok &= waitFor([&panel] { return !child(&panel, "errorText")->isHidden(); }, "the refusal");
        QTest::qWait(100);
        ok &= save(&panel, out + QStringLiteral("/popover-account-form-error.png"));
        // Register mode is grabbed straight after the click, without a wait.
        qobject_cast<QAbstractButton*>(child(&panel, "registerModeButton"))->click();
        ok &= save(&panel, out + QStringLiteral("/popover-account-register.png"));
        panel.hide();
    }
    // Exits with 0 only if every wait and save succeeded, and with 1 otherwise.
    return ok ? 0 : 1;
}
