#include "fakes/TestHome.h"
#include "manager/AgentResolution.h"
#include "platform/linux/LinuxWorkspace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QStandardPaths>

#include <xcb/xcb.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <future>
#include <memory>
#include <vector>

namespace {

const QString cursorBundle = QStringLiteral("com.todesktop.230313mzl4w4u92");
const QString claudeCodeBundle = QStringLiteral("com.anthropic.claude-code");
const QColor cursorIconColour(10, 200, 30);

QByteArray application(const QByteArray& keys) {
    return "[Desktop Entry]\nType=Application\n" + keys;
}

QByteArray processName(qint32 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

const RunningApplication* findPid(const QList<RunningApplication>& applications, qint32 pid) {
    for (const RunningApplication& application : applications) {
        if (application.processIdentifier == pid)
            return &application;
    }
    return nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

void setCardinal(xcb_connection_t* connection, xcb_window_t window, const char* property, xcb_atom_t type,
                 uint32_t value) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, property), type, 32, 1,
                        &value);
}

} // namespace

// The Linux workspace against a fixture home (XDG folders with desktop entries, an icon
// theme, a bin folder on PATH) and real processes: copies of a small sleeping program under
// the names the workspace looks for.
class TestLinuxWorkspace : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    QTemporaryDir m_programs; // sleeper copies that are not on PATH
    QByteArray m_savedPath;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QList<qint32> m_otherPids; // processes started by those processes

    QString home(const QString& relative) const { return m_home->path() + QLatin1Char('/') + relative; }

    // A copy of the sleeper named `name` in `folder` (the program folder by default).
    QString program(const QString& name, QString folder = QString()) {
        if (folder.isEmpty())
            folder = m_programs.path();
        const QString path = folder + QLatin1Char('/') + name;
        if (!QFile::exists(path)) {
            QDir().mkpath(folder);
            if (!QFile::copy(QStringLiteral(VELOMAR_TEST_SLEEPER), path))
                qFatal("cannot copy the sleeper to %s", qPrintable(path));
        }
        return path;
    }

    QProcess* start(const QString& name, const QStringList& arguments = {}, bool withChild = false) {
        auto process = std::make_unique<QProcess>();
        if (withChild) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VELOMAR_SLEEPER_FORK"), QStringLiteral("1"));
            process->setProcessEnvironment(environment);
        }
        process->start(program(name), arguments);
        if (!process->waitForStarted())
            qFatal("cannot start %s", qPrintable(name));
        if (withChild) {
            if (!process->waitForReadyRead(10000))
                qFatal("no child pid from %s", qPrintable(name));
            m_otherPids.append(process->readLine().trimmed().toInt());
        }
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    static qint32 pidOf(const QProcess* process) { return static_cast<qint32>(process->processId()); }

    // Writes a file and makes it executable.
    QString script(const QString& relative, const QByteArray& text) {
        const QString path = m_home->writeFile(relative, text);
        QFile::setPermissions(path,
                              QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        return path;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_programs.isValid());
        m_savedPath = qgetenv("PATH");
    }

    void init() {
        m_home = std::make_unique<TestHome>();
        const QString userApplications = QStringLiteral(".local/share/applications/");
        const QString sharedApplications = QStringLiteral("share/applications/");
        m_home->writeFile(userApplications + "cursor.desktop",
                          application("Name=Cursor\nExec=cursor --new-window %F\nIcon=cursor\n"));
        QImage icon(128, 128, QImage::Format_ARGB32);
        icon.fill(cursorIconColour);
        QDir().mkpath(home("share/icons/hicolor/128x128/apps"));
        QVERIFY(icon.save(home("share/icons/hicolor/128x128/apps/cursor.png")));
        // Installed, with an Icon= that names nothing.
        m_home->writeFile(sharedApplications + "windsurf.desktop",
                          application("Exec=/opt/Windsurf/windsurf-app\nIcon=no-such-icon-anywhere\n"));
        // A malformed copy in the earlier folder does not hide the good one.
        m_home->writeFile(userApplications + "zcode.desktop", "Exec=zcode\n");
        m_home->writeFile(sharedApplications + "zcode.desktop", application("Exec=zcode\n"));
        // Unreadable: a link to nothing.
        QVERIFY(
            QFile::link(home("nowhere/antigravity.desktop"), home(userApplications + "antigravity.desktop")));
        // The earlier folder wins.
        m_home->writeFile(userApplications + "trae.desktop", application("Exec=trae\n"));
        m_home->writeFile(sharedApplications + "trae.desktop", application("Exec=trae\n"));
        // Hidden=true deletes the id everywhere; the Flatpak export is another id.
        m_home->writeFile(userApplications + "goose.desktop", application("Exec=goose\nHidden=true\n"));
        m_home->writeFile(sharedApplications + "goose.desktop", application("Exec=goose\n"));
        m_home->writeFile(".local/share/flatpak/exports/share/applications/io.github.block.Goose.desktop",
                          application("Exec=/usr/bin/flatpak run io.github.block.Goose\n"));
        // Ids of entries in sub-folders join the path with '-'.
        m_home->writeFile(sharedApplications + "lm/studio.desktop", application("Exec=lm-studio\n"));
        // Not an application.
        m_home->writeFile(sharedApplications + "OpenCode.desktop",
                          "[Desktop Entry]\nType=Link\nURL=https://example.invalid/\n");

        program(QStringLiteral("claude"), home("bin"));
        program(QStringLiteral("codex"), home("bin"));
        qputenv("PATH", QFile::encodeName(home("bin")) + ':' + m_savedPath);
    }

    void cleanup() {
        for (const auto& process : m_processes) {
            // SIGTERM first, so the X server removes its lock file.
            if (process->state() != QProcess::NotRunning) {
                ::kill(pidOf(process.get()), SIGTERM);
                if (!process->waitForFinished(5000)) {
                    ::kill(pidOf(process.get()), SIGKILL);
                    process->waitForFinished();
                }
            }
        }
        m_processes.clear();
        for (const qint32 pid : std::as_const(m_otherPids))
            ::kill(pid, SIGKILL);
        m_otherPids.clear();
        qputenv("PATH", m_savedPath);
        m_home.reset();
    }

    void findsInstalledApplications_data() {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("path");          // relative to the home; empty: not installed
        QTest::addColumn<QString>("reverseBundle"); // what the path reports back
        QTest::newRow("desktop entry")
            << cursorBundle << ".local/share/applications/cursor.desktop" << cursorBundle;
        QTest::newRow("letter case") << cursorBundle.toUpper() << ".local/share/applications/cursor.desktop"
                                     << cursorBundle;
        QTest::newRow("shared folder") << "com.codeium.windsurf"
                                       << "share/applications/windsurf.desktop"
                                       << "com.codeium.windsurf";
        QTest::newRow("malformed earlier copy skipped") << "dev.zcode.app"
                                                        << "share/applications/zcode.desktop"
                                                        << "dev.zcode.app";
        QTest::newRow("earlier folder wins") << "com.trae.app"
                                             << ".local/share/applications/trae.desktop"
                                             << "com.trae.app";
        QTest::newRow("hidden id, Flatpak export")
            << "com.block.goose"
            << ".local/share/flatpak/exports/share/applications/io.github.block.Goose.desktop"
            << "com.block.goose";
        QTest::newRow("sub-folder id") << "ai.elementlabs.lmstudio"
                                       << "share/applications/lm/studio.desktop"
                                       << "ai.elementlabs.lmstudio";
        QTest::newRow("command-line agent on PATH") << claudeCodeBundle << "bin/claude" << claudeCodeBundle;
        QTest::newRow("ChatGPT's alternative on PATH") << "com.openai.codex"
                                                       << "bin/codex"
                                                       << "com.openai.codex";
        QTest::newRow("unreadable entry") << "com.google.antigravity"
                                          << ""
                                          << "";
        QTest::newRow("not an application") << "ai.opencode.desktop"
                                            << ""
                                            << "";
        QTest::newRow("no Linux identity") << "com.openai.chat"
                                           << ""
                                           << "";
        QTest::newRow("unknown") << "com.example.nothing"
                                 << ""
                                 << "";
    }
    void findsInstalledApplications() {
        QFETCH(QString, bundle);
        QFETCH(QString, path);
        QFETCH(QString, reverseBundle);
        LinuxWorkspace workspace;
        const std::optional<QString> found = workspace.urlForApplication(bundle);
        if (path.isEmpty()) {
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
            return;
        }
        QCOMPARE(found.value_or(QString()), home(path));
        QCOMPARE(workspace.bundleIdentifierOfApplication(*found).value_or(QString()), reverseBundle);
    }

    void tellsTheApplicationOfAPath() {
        LinuxWorkspace workspace;
        // The program a known application's entry runs, wherever it is installed.
        const QString windsurfProgram = program(QStringLiteral("windsurf-app"), home("opt"));
        QCOMPARE(workspace.bundleIdentifierOfApplication(windsurfProgram).value_or(QString()),
                 QStringLiteral("com.codeium.windsurf"));
        QVERIFY(!workspace.bundleIdentifierOfApplication(home("bin/no-such-program")));
        QVERIFY(!workspace.bundleIdentifierOfApplication(program(QStringLiteral("unrelated"), home("opt"))));
        QVERIFY(!workspace.bundleIdentifierOfApplication(QString()));
    }

    void indexFollowsTheFolders() {
        LinuxWorkspace workspace;
        const QString bundle = QStringLiteral("com.qoder.app");
        QVERIFY(!workspace.urlForApplication(bundle));
        const QString entry = m_home->writeFile(QStringLiteral("share/applications/qoder.desktop"),
                                                application("Exec=qoder\n"));
        QCOMPARE(workspace.urlForApplication(bundle).value_or(QString()), entry);
        // A change in a sub-folder counts too.
        const QString nested =
            m_home->writeFile(QStringLiteral("share/applications/lm/other.desktop"), application("Exec=x\n"));
        QVERIFY(QFile::remove(home("share/applications/lm/studio.desktop")));
        QVERIFY(!workspace.urlForApplication(QStringLiteral("ai.elementlabs.lmstudio")));
        QVERIFY(QFile::rename(nested, home("share/applications/lm/studio.desktop")));
        QCOMPARE(workspace.urlForApplication(QStringLiteral("ai.elementlabs.lmstudio")).value_or(QString()),
                 home("share/applications/lm/studio.desktop"));
        QVERIFY(QFile::remove(entry));
        QVERIFY(!workspace.urlForApplication(bundle));
    }

    void loadsIconsThroughTheTheme() {
        LinuxWorkspace workspace;
        const QImage icon = workspace.iconForFile(home(".local/share/applications/cursor.desktop"));
        QCOMPARE(icon.size(), QSize(128, 128));
        QCOMPARE(icon.pixelColor(64, 64), cursorIconColour);
        // The executable of an application shows the application's icon.
        const QString cursorProgram = program(QStringLiteral("cursor"), home("bin"));
        QCOMPARE(workspace.iconForFile(cursorProgram).pixelColor(1, 1), cursorIconColour);

        QVERIFY(workspace.iconForFile(home("share/applications/windsurf.desktop")).isNull());
        QVERIFY(workspace.iconForFile(home(".local/share/applications/antigravity.desktop")).isNull());
        QVERIFY(workspace.iconForFile(home("bin/claude")).isNull());
        QVERIFY(workspace.iconForFile(home("nothing-here")).isNull());
        // A broken image file under the right name is no icon either.
        m_home->writeFile(QStringLiteral("share/icons/hicolor/64x64/apps/qoder.png"), "not a png");
        m_home->writeFile(QStringLiteral("share/applications/qoder.desktop"),
                          application("Exec=qoder\nIcon=qoder\n"));
        QVERIFY(workspace.iconForFile(home("share/applications/qoder.desktop")).isNull());
    }

    void findsProcessesByExactName() {
        LinuxWorkspace workspace;
        const qint32 claude = pidOf(start(QStringLiteral("claude")));
        // Other processes named claude may run on this machine; the answer is the lowest.
        const std::optional<qint32> found = workspace.firstProcessNamed(QStringLiteral("claude"));
        QVERIFY(found);
        QVERIFY(*found <= claude);
        QCOMPARE(processName(*found), QByteArray("claude"));
        QVERIFY(!workspace.firstProcessNamed(QStringLiteral("claud")));

        // The kernel keeps 15 bytes of a name: those find it, the whole name does not (pgrep -x).
        const qint32 longName = pidOf(start(QStringLiteral("velomar-test-long-name")));
        QCOMPARE(workspace.firstProcessNamed(QStringLiteral("velomar-test-lo")),
                 std::optional<qint32>(longName));
        QVERIFY(!workspace.firstProcessNamed(QStringLiteral("velomar-test-long-name")));
    }

    void runningApplicationsAreMainProcessesOfKnownApplications() {
        LinuxWorkspace workspace;
        const qint32 claude = pidOf(start(QStringLiteral("claude")));
        const qint32 renderer = pidOf(start(QStringLiteral("cursor"), {"--type=renderer", "--lang=en-US"}));
        const qint32 cursor = pidOf(start(QStringLiteral("cursor"), {"--enable-crash-reporter"}, true));
        const qint32 cursorChild = m_otherPids.last();
        const qint32 secondCursor = pidOf(start(QStringLiteral("cursor")));
        const qint32 unrelated = pidOf(start(QStringLiteral("not-an-agent")));
        // Started through a link of another name: the process is named after the link, the
        // executable after the program.
        QFile::remove(m_programs.path() + "/lmstudio-launcher");
        QVERIFY(QFile::link(program(QStringLiteral("lm-studio")), m_programs.path() + "/lmstudio-launcher"));
        const qint32 linked = pidOf(start(QStringLiteral("lmstudio-launcher")));
        QCOMPARE(processName(linked), QByteArray("lmstudio-launch"));

        const QList<RunningApplication> running = workspace.runningApplications();
        const RunningApplication* main = findPid(running, cursor);
        QVERIFY(main);
        QCOMPARE(main->bundleIdentifier, cursorBundle);
        QVERIFY(!main->isActive);
        QCOMPARE(main->icon.size(), QSize(128, 128));
        QCOMPARE(main->icon.pixelColor(0, 0), cursorIconColour);
        QVERIFY2(findPid(running, secondCursor), "a second instance is an application of its own");
        QVERIFY2(!findPid(running, renderer), "an Electron helper is not an application");
        QVERIFY2(!findPid(running, cursorChild), "a process below the main process is the same instance");
        QVERIFY2(!findPid(running, claude), "the command-line agent is never an application");
        QVERIFY(!findPid(running, unrelated));
        for (int scan = 0; scan < 2; ++scan) { // the second scan reuses what the first learned
            const QList<RunningApplication> again = scan == 0 ? running : workspace.runningApplications();
            QVERIFY(findPid(again, linked));
            QCOMPARE(findPid(again, linked)->bundleIdentifier, QStringLiteral("ai.elementlabs.lmstudio"));
        }
        for (const RunningApplication& application : running)
            QVERIFY(application.bundleIdentifier != claudeCodeBundle);
        QVERIFY(workspace.firstProcessNamed(QStringLiteral("claude")));
    }

    void skipsOtherUsersProcesses() {
        if (::getuid() != 0)
            QSKIP("starting a process as another user needs root");
        QFile::setPermissions(m_programs.path(),
                              QFile::permissions(m_programs.path()) | QFile::ExeOther | QFile::ReadOther);
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                   program(QStringLiteral("cursor"))});
        QVERIFY(process->waitForStarted());
        const qint32 pid = pidOf(process.get());
        m_processes.push_back(std::move(process));
        QTRY_COMPARE(processName(pid), QByteArray("cursor")); // setpriv has exec'd the copy
        LinuxWorkspace workspace;
        QVERIFY(!findPid(workspace.runningApplications(), pid));
    }

    void findsApplicationsByTheirSystemdUnit() {
        const QString slice = home("cgroup/app.slice");
        const qint32 goose = pidOf(start(QStringLiteral("goose-helper-x")));
        const qint32 stranger = pidOf(start(QStringLiteral("stranger")));
        m_home->writeFile(QStringLiteral("cgroup/app.slice/app-gnome-goose-4242.scope/cgroup.procs"),
                          QByteArray::number(goose) + "\n");
        m_home->writeFile(QStringLiteral("cgroup/app.slice/app-gnome-unknown-1.scope/cgroup.procs"),
                          QByteArray::number(stranger) + "\n");
        LinuxWorkspace workspace(slice);
        const QList<RunningApplication> running = workspace.runningApplications();
        const RunningApplication* found = findPid(running, goose);
        QVERIFY(found);
        QCOMPARE(found->bundleIdentifier, QStringLiteral("com.block.goose"));
        QVERIFY(!findPid(running, stranger));
    }

    void nothingIsActiveWithoutADisplay_data() {
        QTest::addColumn<QByteArray>("display");
        QTest::newRow("no DISPLAY") << QByteArray();
        QTest::newRow("no server at DISPLAY") << QByteArray(":97");
    }
    void nothingIsActiveWithoutADisplay() {
        QFETCH(QByteArray, display);
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        const qint32 cursor = pidOf(start(QStringLiteral("cursor")));
        LinuxWorkspace workspace;
        const QList<RunningApplication> running = workspace.runningApplications();
        workspace.unhideAndActivate(running.isEmpty() ? RunningApplication{} : running.first());
        qputenv("DISPLAY", savedDisplay);
        qputenv("WAYLAND_DISPLAY", savedWayland);
        QVERIFY(findPid(running, cursor));
        for (const RunningApplication& application : running)
            QVERIFY(!application.isActive);
    }

    // Against a real X server, with the test playing the window manager: it owns the root's
    // substructure redirection and keeps _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST.
    void followsTheActiveWindowOnX11() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        auto xserver = std::make_unique<QProcess>();
        xserver->start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        QVERIFY(xserver->waitForStarted());
        QTRY_VERIFY(xserver->canReadLine());
        const QByteArray display = ":" + xserver->readLine().trimmed();
        const auto xserverPid = static_cast<pid_t>(xserver->processId());
        m_processes.push_back(std::move(xserver));

        xcb_connection_t* wm = xcb_connect(display.constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(wm));
        const auto disconnect = qScopeGuard([wm] { xcb_disconnect(wm); });
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(wm)).data->root;
        const uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        QVERIFY(!xcb_request_check(
            wm, xcb_change_window_attributes_checked(wm, root, XCB_CW_EVENT_MASK, &redirect)));
        const xcb_window_t window = xcb_generate_id(wm);
        xcb_create_window(wm, XCB_COPY_FROM_PARENT, window, root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);

        const qint32 cursor = pidOf(start(QStringLiteral("cursor"), {}, true));
        const qint32 cursorChild = m_otherPids.last();
        const qint32 other = pidOf(start(QStringLiteral("windsurf")));
        // The active window belongs to a process below Cursor's main process.
        setCardinal(wm, window, "_NET_WM_PID", XCB_ATOM_CARDINAL, static_cast<uint32_t>(cursorChild));
        setCardinal(wm, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, window);
        setCardinal(wm, root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, window);
        xcb_flush(wm);

        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", display);
        const auto restore = qScopeGuard([&] {
            qputenv("DISPLAY", savedDisplay);
            qputenv("WAYLAND_DISPLAY", savedWayland);
        });
        LinuxWorkspace workspace;
        QList<RunningApplication> running = workspace.runningApplications();
        QVERIFY(findPid(running, cursor));
        QVERIFY(findPid(running, cursor)->isActive);
        QVERIFY(findPid(running, other));
        QVERIFY(!findPid(running, other)->isActive);

        // Another window comes to the front.
        setCardinal(wm, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, XCB_WINDOW_NONE);
        xcb_flush(wm);
        running = workspace.runningApplications();
        QVERIFY(!findPid(running, cursor)->isActive);

        // Activation maps the unmapped window and asks the window manager to activate it.
        setCardinal(wm, window, "_NET_WM_PID", XCB_ATOM_CARDINAL, static_cast<uint32_t>(cursor));
        xcb_flush(wm);
        workspace.unhideAndActivate(*findPid(running, cursor));
        bool mapRequested = false;
        bool activationAsked = false;
        QTRY_VERIFY([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(wm)) {
                const uint8_t type = event->response_type & 0x7f;
                if (type == XCB_MAP_REQUEST)
                    mapRequested = reinterpret_cast<xcb_map_request_event_t*>(event)->window == window;
                if (type == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    activationAsked = message->window == window &&
                                      message->type == atom(wm, "_NET_ACTIVE_WINDOW") &&
                                      message->data.data32[0] == 2;
                }
                std::free(event);
            }
            return mapRequested && activationAsked;
        }());

        // A display that stops answering is given up rather than waited for: the scan still
        // answers, with no application in front.
        setCardinal(wm, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, window);
        std::free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr)); // processed
        ::kill(xserverPid, SIGSTOP);
        const auto resume = qScopeGuard([xserverPid] { ::kill(xserverPid, SIGCONT); });
        auto scan = std::async(std::launch::async, [&workspace] { return workspace.runningApplications(); });
        QVERIFY2(scan.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
                 "the scan waited on a display that does not answer");
        running = scan.get();
        QVERIFY(findPid(running, cursor));
        QVERIFY(!findPid(running, cursor)->isActive);
    }

    void resolutionFindsTheFixtureAgents() {
        auto workspace = std::make_shared<LinuxWorkspace>();
        ApplicationIconCache icons;
        const qint32 cursor = pidOf(start(QStringLiteral("cursor")));
        start(QStringLiteral("claude"));

        const RunningMap running = buildRunningMap(workspace->runningApplications());
        QList<AIAgentApp> agents = defaultAgents(*workspace, icons, running);
        QHash<QString, AIAgentApp*> byName;
        for (AIAgentApp& agent : agents) {
            detectRunning(*workspace, agent, running);
            byName.insert(agent.name(), &agent);
        }
        QVERIFY(byName.contains("Cursor"));
        const AIAgentApp& cursorAgent = *byName.value("Cursor");
        QCOMPARE(cursorAgent.id(), "Cursor_" + cursorBundle);
        QCOMPARE(cursorAgent.appPath, home(".local/share/applications/cursor.desktop"));
        QVERIFY(cursorAgent.isRunning);
        QCOMPARE(cursorAgent.pid, std::optional<qint32>(cursor));
        QCOMPARE(cursorAgent.activity.state, AgentState::idle);
        QCOMPARE(cursorAgent.icon.pixelColor(0, 0), cursorIconColour);

        QVERIFY(byName.contains("ClaudeCode"));
        const AIAgentApp& claudeCode = *byName.value("ClaudeCode");
        QVERIFY(claudeCode.isRunning);
        QCOMPARE(claudeCode.cpuPercent, AgentCpu::commandLineProcess);
        QCOMPARE(processName(claudeCode.pid.value_or(0)), QByteArray("claude"));

        QVERIFY(byName.contains("Windsurf"));
        QVERIFY(!byName.value("Windsurf")->isRunning);
        QCOMPARE(byName.value("ChatGPT")->id(), QStringLiteral("ChatGPT_com.openai.codex"));
        QVERIFY(!byName.contains("OpenCode"));
        QVERIFY(!byName.contains("Antigravity"));
    }

    void opensDesktopEntriesAsTheyAsk() {
        LinuxWorkspace workspace;
        const QString work = home("work dir");
        QVERIFY(QDir().mkpath(work));
        const QString entry = m_home->writeFile(
            QStringLiteral("elsewhere/launch.desktop"),
            application("Exec=sh -c \"pwd > launched.txt\" %U\nPath=" + work.toUtf8() + "\n"));
        bool completed = false;
        workspace.openApplication(entry, [&] { completed = true; });
        QTRY_VERIFY(completed);
        // The entry's command ran, in the entry's working directory.
        const auto marker = [&] {
            QFile file(work + "/launched.txt");
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
        };
        QTRY_COMPARE(marker(), work);
    }

    void opensCommandLineProgramsInATerminal() {
        // A terminal emulator that writes down what it was asked to run.
        const QString terminal =
            script(QStringLiteral("bin/fake-terminal"),
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.ran\"\n");
        const QByteArray savedTerminal = qgetenv("TERMINAL");
        qputenv("TERMINAL", QFile::encodeName(terminal));
        LinuxWorkspace workspace;
        const auto ranWith = [&]() -> QStringList {
            QFile ran(terminal + ".ran");
            if (!ran.open(QIODevice::ReadOnly))
                return {};
            return QString::fromUtf8(ran.readAll()).split('\n', Qt::SkipEmptyParts);
        };

        bool completed = false;
        workspace.openApplication(home("bin/claude"), [&] { completed = true; });
        QTRY_VERIFY(completed);
        QTRY_COMPARE(ranWith(), (QStringList{"-e", home("bin/claude")}));
        QVERIFY(QFile::remove(terminal + ".ran"));

        const QString inTerminal = m_home->writeFile(QStringLiteral("elsewhere/top.desktop"),
                                                     application("Exec=top -d 5 %F\nTerminal=true\n"));
        completed = false;
        workspace.openApplication(inTerminal, [&] { completed = true; });
        QTRY_VERIFY(completed);
        QTRY_COMPARE(ranWith(), (QStringList{"-e", "top", "-d", "5"}));
        QVERIFY(QFile::remove(terminal + ".ran"));

        // Nothing exists there: nothing is launched, the completion still runs.
        completed = false;
        workspace.openApplication(home("bin/missing"), [&] { completed = true; });
        QTRY_VERIFY(completed);
        QTest::qWait(200);
        QVERIFY(!QFile::exists(terminal + ".ran"));
        qputenv("TERMINAL", savedTerminal);
    }

    void signalsTheMainProcess_data() {
        QTest::addColumn<bool>("force");
        QTest::newRow("terminate") << false;
        QTest::newRow("force") << true;
    }
    void signalsTheMainProcess() {
        QFETCH(bool, force);
        LinuxWorkspace workspace;
        QProcess* process = start(QStringLiteral("victim"));
        RunningApplication application{QStringLiteral("x"), pidOf(process), false, {}};
        QVERIFY(force ? workspace.forceTerminate(application) : workspace.terminate(application));
        QVERIFY(process->waitForFinished());
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        // Gone (and reaped): the signal cannot be sent any more.
        QVERIFY(!workspace.terminate(application));
        QVERIFY(!workspace.forceTerminate(RunningApplication{}));
    }
};

QTEST_GUILESS_MAIN(TestLinuxWorkspace)
#include "tst_linuxworkspace.moc"
