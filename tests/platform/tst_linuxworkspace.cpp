/*
 * Exercises LinuxWorkspace against a TestHome fixture that is rebuilt for every test, and against
 * real processes: copies of the sleeper program, started under the names the workspace looks for,
 * some of them forking one child that prints its pid. init writes desktop entries, an icon theme
 * and agent programs into the home and puts its path-bin first on PATH. cleanup ends the processes
 * and forked children and restores PATH. The X11 tests start Xvfb and act as its window manager
 * over xcb, keeping _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST and reading the activation requests
 * the workspace sends.
 */
#include "fakes/FifoTrap.h"
#include "fakes/TestHome.h"
#include "manager/AgentResolution.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/WindowChoice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QStandardPaths>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

namespace {

// Kept in lower case; one data row checks that its upper-case form finds the same entry and maps
// back to this form.
const QString cursorBundle = QStringLiteral("com.todesktop.230313mzl4w4u92");
const QString claudeCodeBundle = QStringLiteral("com.anthropic.claude-code");
// A distinctive colour filled into the fixture icon, so a pixel check proves the image came from
// the fixture theme.
const QColor cursorIconColour(10, 200, 30);

// Prepends the main group header and Type=Application, the least that DesktopEntry::parse accepts,
// to the given keys.
QByteArray application(const QByteArray& keys) {
    return "[Desktop Entry]\nType=Application\n" + keys;
}

// comm holds the kernel's name for the process, at most 15 bytes, plus a newline that trimmed()
// removes. The result is empty once the process is gone.
QByteArray processName(qint32 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// The state letter of /proc/<pid>/stat; '?' when there is no such process.
char processState(qint32 pid) {
    // The name in parentheses may itself contain ')' or blanks, so the last ')' is used. The state
    // letter sits two bytes after it, past the blank.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text[close + 2] : '?';
}

// Returns a pointer into the caller's list, or null when no entry has the pid.
const RunningApplication* findPid(const QList<RunningApplication>& applications, qint32 pid) {
    for (const RunningApplication& application : applications) {
        if (application.processIdentifier == pid)
            return &application;
    }
    return nullptr;
}
// The pointer points into the list: a temporary list would leave it dangling.
const RunningApplication* findPid(QList<RunningApplication>&& applications, qint32 pid) = delete;

bool listsPid(const QList<RunningApplication>& applications, qint32 pid) {
    return findPid(applications, pid) != nullptr;
}

// only_if_exists is 0, so the server creates the atom if it lacks one. xcb allocates the reply
// with malloc, so it is released with free. A failed request yields XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// Returns once the server has carried out every request sent on the connection so far: a
// request that was only flushed may still wait in the server's queue while another client's
// (the workspace's) is answered.
void handled(xcb_connection_t* connection) {
    // GetInputFocus serves as a cheap round trip: its reply can only arrive after every earlier
    // request on this connection was processed.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Sets the property and returns once the server has done so.
void setCardinal(xcb_connection_t* connection, xcb_window_t window, const char* property, xcb_atom_t type,
                 uint32_t value) {
    // One 32-bit item in replace mode, so any earlier value of the property is overwritten.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, property), type, 32, 1,
                        &value);
    handled(connection);
}

// A real X server (Xvfb) with the test playing the window manager: it owns the root's
// substructure redirection and keeps _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST itself.
struct XDesktop {
    // ":N", built from the number Xvfb writes through -displayfd.
    QByteArray display;
    // Kept so a test can freeze and resume the server with SIGSTOP and SIGCONT.
    pid_t serverPid = 0;
    // The test's own connection, through which it acts as window manager; the destructor closes
    // it.
    xcb_connection_t* wm = nullptr;
    xcb_window_t root = 0;

    XDesktop() = default;
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    ~XDesktop() {
        if (wm)
            xcb_disconnect(wm);
    }

    // An unmapped top-level window whose _NET_WM_PID names `owner`, once the server made it.
    xcb_window_t newWindow(qint32 owner) {
        // The window is never mapped. Because the root's substructure is redirected to this
        // connection, the workspace's attempt to map it arrives here as a MapRequest instead of
        // taking effect.
        const xcb_window_t window = xcb_generate_id(wm);
        xcb_create_window(wm, XCB_COPY_FROM_PARENT, window, root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        setCardinal(wm, window, "_NET_WM_PID", XCB_ATOM_CARDINAL, static_cast<uint32_t>(owner));
        return window;
    }

    // Returns once the server has the list.
    void listClients(const QList<xcb_window_t>& windows) {
        // Replaces the whole client list, keeping the order given, which is the order in which the
        // workspace sees the windows.
        xcb_change_property(wm, XCB_PROP_MODE_REPLACE, root, atom(wm, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                            32, static_cast<uint32_t>(windows.size()), windows.constData());
        handled(wm);
    }

    // The windows the window manager was asked to activate since the last call, in order.
    QList<xcb_window_t> activationRequests() {
        QList<xcb_window_t> windows;
        // Drains every pending event and keeps only client messages. The top bit of response_type
        // only marks events sent through SendEvent, so it is masked off.
        while (xcb_generic_event_t* event = xcb_poll_for_event(wm)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                // In _NET_ACTIVE_WINDOW messages, a source indication of 2 in data32[0] is the
                // value a pager or taskbar sends.
                if (message->type == atom(wm, "_NET_ACTIVE_WINDOW") && message->data.data32[0] == 2)
                    windows.append(message->window);
            }
            std::free(event);
        }
        return windows;
    }
};

} // namespace

// The Linux workspace against a fixture home (XDG folders with desktop entries, an icon
// theme, a bin folder on PATH) and real processes: copies of a small sleeping program under
// the names the workspace looks for.
class TestLinuxWorkspace : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;
    QTemporaryDir m_programs; // sleeper copies that are not on PATH
    QByteArray m_savedPath;
    // Every process a test starts, including Xvfb. They are owned here so cleanup can signal and
    // wait for each in turn.
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QList<qint32> m_otherPids; // processes started by those processes

    QString home(const QString& relative) const { return m_home->path() + QLatin1Char('/') + relative; }

    // A copy of the sleeper named `name` in `folder` (the program folder by default).
    QString program(const QString& name, QString folder = QString()) {
        // Copies only when the path is new, so a test may ask for the same name twice. A failed
        // copy aborts the whole run, since no later test could use the program.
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

    // With withChild set, the sleeper forks first and prints the child's pid. The pid is stored so
    // cleanup can kill the child, which QProcess does not track.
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
            // Up to 10 s for the pid line; reading before it arrives would yield 0.
            if (!process->waitForReadyRead(10000))
                qFatal("no child pid from %s", qPrintable(name));
            m_otherPids.append(process->readLine().trimmed().toInt());
        }
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    static qint32 pidOf(const QProcess* process) { return static_cast<qint32>(process->processId()); }

    // Starts Xvfb (ended with the test's processes) and takes the window manager's place on
    // it; null when Xvfb is not installed or does not start.
    std::unique_ptr<XDesktop> startDesktop() {
        // Without Xvfb, null is returned before any process starts, and the callers skip their
        // test.
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return nullptr;
        auto xserver = std::make_unique<QProcess>();
        // -displayfd 1 makes Xvfb pick a free display number and write it to its standard output,
        // read below as one line. -nolisten tcp keeps the server local.
        xserver->start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        if (!xserver->waitForStarted() || !QTest::qWaitFor([&] { return xserver->canReadLine(); }, 20000))
            return nullptr;
        auto desktop = std::make_unique<XDesktop>();
        desktop->display = ":" + xserver->readLine().trimmed();
        desktop->serverPid = static_cast<pid_t>(xserver->processId());
        // The server is handed to m_processes before connecting, so cleanup ends it even when a
        // step below gives up.
        m_processes.push_back(std::move(xserver));
        desktop->wm = xcb_connect(desktop->display.constData(), nullptr);
        if (xcb_connection_has_error(desktop->wm))
            return nullptr;
        desktop->root = xcb_setup_roots_iterator(xcb_get_setup(desktop->wm)).data->root;
        // Only one client may select SubstructureRedirect on the root. The checked request fails
        // if some window manager already holds it, and then no desktop is returned.
        const uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (xcb_request_check(desktop->wm, xcb_change_window_attributes_checked(
                                               desktop->wm, desktop->root, XCB_CW_EVENT_MASK, &redirect)))
            return nullptr;
        return desktop;
    }

    // DISPLAY names the display (and no Wayland) until the guard goes.
    static auto useDisplay(const QByteArray& display) {
        // The previous values are captured by value in the guard, which sets them back when it
        // goes out of scope.
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", display);
        return qScopeGuard([savedDisplay, savedWayland] {
            qputenv("DISPLAY", savedDisplay);
            qputenv("WAYLAND_DISPLAY", savedWayland);
        });
    }

    // Writes a file and makes it executable.
    QString script(const QString& relative, const QByteArray& text) {
        // writeFile returns the absolute path inside the fixture home. That file then gets execute
        // permission for owner, group and others.
        const QString path = m_home->writeFile(relative, text);
        QFile::setPermissions(path,
                              QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        return path;
    }

private slots:
    // PATH is saved once for the whole run. Each init prefixes it and each cleanup restores it.
    void initTestCase() {
        QVERIFY(m_programs.isValid());
        m_savedPath = qgetenv("PATH");
    }

    void init() {
        // A fresh home for each test, so files a test adds never reach the next one.
        m_home = std::make_unique<TestHome>();
        const QString userApplications = QStringLiteral(".local/share/applications/");
        const QString sharedApplications = QStringLiteral("share/applications/");
        m_home->writeFile(userApplications + "cursor.desktop",
                          application("Name=Cursor\nExec=cursor --new-window %F\nIcon=cursor\n"));
        // A 128×128 PNG under the entry's Icon name in the home's hicolor theme, filled with the
        // marker colour.
        QImage icon(128, 128, QImage::Format_ARGB32);
        icon.fill(cursorIconColour);
        QDir().mkpath(home("share/icons/hicolor/128x128/apps"));
        QVERIFY(icon.save(home("share/icons/hicolor/128x128/apps/cursor.png")));
        // Installed, with an Icon= that names nothing.
        m_home->writeFile(sharedApplications + "windsurf.desktop",
                          application("Exec=/opt/Windsurf/windsurf-app\nIcon=no-such-icon-anywhere\n"));
        // A malformed copy in the earlier folder does not hide the good one.
        m_home->writeFile(userApplications + "zcode.desktop", "Exec=zcode\n");
        // The user-folder copy written just before has no group header, so parse rejects it and
        // this shared copy must be found instead.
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

        // Two claude copies exist, in path-bin and in ~/.local/bin; the path-bin one must be
        // reported, since PATH is searched first.
        program(QStringLiteral("claude"), home("path-bin"));
        program(QStringLiteral("codex"), home("path-bin"));
        // Where the agents' own installers put them, off PATH; PATH still comes first.
        program(QStringLiteral("claude"), home(".local/bin"));
        program(QStringLiteral("cline"), home(".local/bin"));
        // kimi exists only in ~/bin, which is not on PATH.
        program(QStringLiteral("kimi"), home("bin"));
        // A folder is no program, executable bits or not.
        QVERIFY(QDir().mkpath(home("bin/ollama")));
        // path-bin goes in front of the saved PATH, so the fixture programs are found before any
        // installed ones.
        qputenv("PATH", QFile::encodeName(home("path-bin")) + ':' + m_savedPath);
    }

    void cleanup() {
        // Each live process gets SIGTERM and up to 5 s before SIGKILL. Waiting also lets QProcess
        // reap it.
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
        // The forked children are not the test's own children and cannot be waited for, so they
        // are only sent SIGKILL.
        for (const qint32 pid : std::as_const(m_otherPids))
            ::kill(pid, SIGKILL);
        m_otherPids.clear();
        qputenv("PATH", m_savedPath);
        // The home goes last, after every process that could run from it has been ended.
        m_home.reset();
    }

    // Each row gives a bundle, where urlForApplication must find it, and what
    // bundleIdentifierOfApplication must say for that path. Desktop applications resolve to their
    // .desktop file, and command-line agents to their executable.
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
        QTest::newRow("command-line agent on PATH")
            << claudeCodeBundle << "path-bin/claude" << claudeCodeBundle;
        QTest::newRow("command-line agent in ~/.local/bin") << "bot.cline.app"
                                                            << ".local/bin/cline"
                                                            << "bot.cline.app";
        QTest::newRow("command-line agent in ~/bin") << "com.moonshot.kimichat"
                                                     << "bin/kimi"
                                                     << "com.moonshot.kimichat";
        // ollama exists only as a folder in ~/bin, and a folder is never taken as a program.
        QTest::newRow("a folder named like a program") << "com.electron.ollama"
                                                       << ""
                                                       << "";
        QTest::newRow("ChatGPT's alternative on PATH") << "com.openai.codex"
                                                       << "path-bin/codex"
                                                       << "com.openai.codex";
        // The entry is a link to nothing, so it cannot be read and the bundle counts as not
        // installed.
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
    // Each row uses a new workspace, so nothing learned by one lookup carries over to the next.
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
        // The reverse lookup closes the loop: the found path must map back to the lower-case
        // bundle even when the lookup used upper case.
        QCOMPARE(found.value_or(QString()), home(path));
        QCOMPARE(workspace.bundleIdentifierOfApplication(*found).value_or(QString()), reverseBundle);
    }

    // The program is matched by the file name its entry's Exec runs, windsurf-app, even though it
    // lies in the fixture's opt folder rather than at the Exec line's path.
    void tellsTheApplicationOfAPath() {
        LinuxWorkspace workspace;
        // The program a known application's entry runs, wherever it is installed.
        const QString windsurfProgram = program(QStringLiteral("windsurf-app"), home("opt"));
        QCOMPARE(workspace.bundleIdentifierOfApplication(windsurfProgram).value_or(QString()),
                 QStringLiteral("com.codeium.windsurf"));
        // A path to nothing, an unrelated program and an empty string give no bundle.
        QVERIFY(!workspace.bundleIdentifierOfApplication(home("path-bin/no-such-program")));
        QVERIFY(!workspace.bundleIdentifierOfApplication(program(QStringLiteral("unrelated"), home("opt"))));
        QVERIFY(!workspace.bundleIdentifierOfApplication(QString()));
    }

    // One workspace is kept across changes. Each lookup must see files added, removed or renamed
    // since the one before, so the index cannot be built once and kept.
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
        // After studio.desktop is removed the bundle must vanish; after the nested file is renamed
        // into its place, it must return.
        QVERIFY(QFile::remove(home("share/applications/lm/studio.desktop")));
        QVERIFY(!workspace.urlForApplication(QStringLiteral("ai.elementlabs.lmstudio")));
        QVERIFY(QFile::rename(nested, home("share/applications/lm/studio.desktop")));
        QCOMPARE(workspace.urlForApplication(QStringLiteral("ai.elementlabs.lmstudio")).value_or(QString()),
                 home("share/applications/lm/studio.desktop"));
        QVERIFY(QFile::remove(entry));
        QVERIFY(!workspace.urlForApplication(bundle));
    }

    // The icon is found by the entry's Icon name in the fixture's hicolor theme and comes back at
    // its full 128×128 size.
    void loadsIconsThroughTheTheme() {
        LinuxWorkspace workspace;
        const QImage icon = workspace.iconForFile(home(".local/share/applications/cursor.desktop"));
        QCOMPARE(icon.size(), QSize(128, 128));
        QCOMPARE(icon.pixelColor(64, 64), cursorIconColour);
        // The executable of an application shows the application's icon.
        const QString cursorProgram = program(QStringLiteral("cursor"), home("path-bin"));
        QCOMPARE(workspace.iconForFile(cursorProgram).pixelColor(1, 1), cursorIconColour);

        // An Icon= naming nothing, an unreadable entry, a command-line program without an entry,
        // and a missing file all yield a null image.
        QVERIFY(workspace.iconForFile(home("share/applications/windsurf.desktop")).isNull());
        QVERIFY(workspace.iconForFile(home(".local/share/applications/antigravity.desktop")).isNull());
        QVERIFY(workspace.iconForFile(home("path-bin/claude")).isNull());
        QVERIFY(workspace.iconForFile(home("nothing-here")).isNull());
        // A broken image file under the right name is no icon either.
        m_home->writeFile(QStringLiteral("share/icons/hicolor/64x64/apps/qoder.png"), "not a png");
        m_home->writeFile(QStringLiteral("share/applications/qoder.desktop"),
                          application("Exec=qoder\nIcon=qoder\n"));
        QVERIFY(workspace.iconForFile(home("share/applications/qoder.desktop")).isNull());
    }

    // FIFOs planted under the names of a desktop entry or an icon are passed over: reading
    // them would wait for a writer and stall the refresh.
    void fifosNeverStallTheWorkspace() {
        LinuxWorkspace workspace;
        const FifoTrap entry(home(".local/share/applications/trae-cn.desktop"));
        QVERIFY(entry.isValid());
        std::optional<QString> installed;
        // The trae-cn entry is a FIFO, so the bundle it would name must count as not installed.
        QVERIFY(
            entry.finishes([&] { installed = workspace.urlForApplication(QStringLiteral("cn.trae.app")); }));
        QVERIFY(!installed);
        // The index was built past the FIFO: the other entries are there.
        QCOMPARE(workspace.urlForApplication(cursorBundle).value_or(QString()),
                 home(".local/share/applications/cursor.desktop"));

        const FifoTrap icon(home("share/icons/hicolor/128x128/apps/claude-desktop.png"));
        QVERIFY(icon.isValid());
        const QString claudeEntry =
            m_home->writeFile(QStringLiteral("share/applications/claude-desktop.desktop"),
                              application("Exec=claude-desktop\nIcon=claude-desktop\n"));
        // image starts as a non-null 1×1 image, so the null check below shows that iconForFile
        // really returned a null image.
        QImage image(1, 1, QImage::Format_ARGB32);
        QVERIFY(icon.finishes([&] { image = workspace.iconForFile(claudeEntry); }));
        QVERIFY(image.isNull());

        // A desktop file outside the application folders is read as it is.
        const FifoTrap stray(home("Downloads/stray.desktop"));
        QVERIFY(stray.isValid());
        QVERIFY(stray.finishes([&] { image = workspace.iconForFile(stray.path()); }));
        QVERIFY(image.isNull());
    }

    void findsProcessesByExactName() {
        LinuxWorkspace workspace;
        const qint32 claude = pidOf(start(QStringLiteral("claude")));
        // Other processes named claude may run on this machine; the answer is the lowest.
        const std::optional<qint32> found = workspace.firstProcessNamed(QStringLiteral("claude"));
        QVERIFY(found);
        // Another claude on the machine may have a lower pid, so only <= is checked. The found
        // pid's name is read back to confirm it.
        QVERIFY(*found <= claude);
        QCOMPARE(processName(*found), QByteArray("claude"));
        // A prefix of the name does not match; names are compared exactly.
        QVERIFY(!workspace.firstProcessNamed(QStringLiteral("claud")));

        // The kernel keeps 15 bytes of a name: those find it, the whole name does not (pgrep -x).
        const qint32 longName = pidOf(start(QStringLiteral("velomar-test-long-name")));
        // velomar-test-long-name has 22 characters, so comm keeps only the first 15,
        // "velomar-test-lo", and only that form finds the process.
        QCOMPARE(workspace.firstProcessNamed(QStringLiteral("velomar-test-lo")),
                 std::optional<qint32>(longName));
        QVERIFY(!workspace.firstProcessNamed(QStringLiteral("velomar-test-long-name")));
    }

    void runningApplicationsAreMainProcessesOfKnownApplications() {
        LinuxWorkspace workspace;
        const qint32 claude = pidOf(start(QStringLiteral("claude")));
        // The same program, but started separately with a --type= argument. That argument alone
        // must mark it as a helper and keep it out of the list.
        const qint32 renderer = pidOf(start(QStringLiteral("cursor"), {"--type=renderer", "--lang=en-US"}));
        // The main instance. It forks one child that must be counted as part of it, not listed on
        // its own.
        const qint32 cursor = pidOf(start(QStringLiteral("cursor"), {"--enable-crash-reporter"}, true));
        const qint32 cursorChild = m_otherPids.last();
        const qint32 secondCursor = pidOf(start(QStringLiteral("cursor")));
        const qint32 unrelated = pidOf(start(QStringLiteral("not-an-agent")));
        // Started through a link of another name: the process is named after the link, the
        // executable after the program.
        QFile::remove(m_programs.path() + "/lmstudio-launcher");
        QVERIFY(QFile::link(program(QStringLiteral("lm-studio")), m_programs.path() + "/lmstudio-launcher"));
        const qint32 linked = pidOf(start(QStringLiteral("lmstudio-launcher")));
        // comm shows the link's name cut to 15 bytes, yet the workspace must name the lmstudio
        // bundle from the executable the link leads to.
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
            // Scan 0 checks the list already taken; scan 1 takes a fresh one from the same
            // workspace.
            const QList<RunningApplication> again = scan == 0 ? running : workspace.runningApplications();
            QVERIFY(findPid(again, linked));
            QCOMPARE(findPid(again, linked)->bundleIdentifier, QStringLiteral("ai.elementlabs.lmstudio"));
        }
        // The command-line agent never appears among applications, yet firstProcessNamed still
        // finds it.
        for (const RunningApplication& application : running)
            QVERIFY(application.bundleIdentifier != claudeCodeBundle);
        QVERIFY(workspace.firstProcessNamed(QStringLiteral("claude")));
    }

    // A command-line agent written for Node.js runs as a process named node (or bun, python3):
    // its entry script, the first argument that is not an interpreter option, tells which
    // agent it is, by the name it was started by or by the package its real path lies in.
    void findsAgentsRunningUnderAnInterpreter_data() {
        QTest::addColumn<QString>("interpreter");
        QTest::addColumn<QStringList>("arguments"); // "~" is the fixture home
        QTest::addColumn<QString>("workingFolder"); // relative to the home
        QTest::addColumn<QString>("expected");      // bundle identifier; empty: no application
        const QString gemini = QStringLiteral("com.google.gemini-cli");
        const QString codex = QStringLiteral("com.openai.codex");
        // The rows that must find an agent cover: an npm-style link, interpreter options placed
        // before the script, a package path, a link of another name, a script relative to the
        // working folder, and bun as interpreter. The rows that must find nothing have gemini only
        // as an argument after the script, an option's value, inline code or a module name, or use
        // a program that is no interpreter.
        QTest::newRow("gemini as npm links it") << "node" << QStringList{"~/npm/bin/gemini"} << "" << gemini;
        QTest::newRow("gemini relaunched with a larger heap")
            << "node" << QStringList{"--max-old-space-size=12052", "~/npm/bin/gemini", "--yolo"} << ""
            << gemini;
        QTest::newRow("gemini by its package path (npx)")
            << "node" << QStringList{"~/.npm/_npx/4f1c/node_modules/@google/gemini-cli/bundle/gemini.js"}
            << "" << gemini;
        QTest::newRow("codex through a link of another name")
            << "node" << QStringList{"~/bin/run-codex"} << "" << codex;
        QTest::newRow("relative script from the package folder")
            << "node" << QStringList{"bundle/gemini.js"} << "lib/node_modules/@google/gemini-cli" << gemini;
        QTest::newRow("under bun") << "bun" << QStringList{"~/npm/bin/gemini"} << "" << gemini;
        QTest::newRow("another script") << "node" << QStringList{"/srv/app/server.js", "gemini"} << ""
                                        << "";
        QTest::newRow("an option's value is not the script")
            << "node" << QStringList{"--require", "gemini", "/srv/app.js"} << ""
            << "";
        QTest::newRow("inline code") << "node" << QStringList{"-e", "gemini"} << ""
                                     << "";
        QTest::newRow("a module, not a script") << "python3" << QStringList{"-m", "gemini"} << ""
                                                << "";
        QTest::newRow("not an interpreter") << "sleepy" << QStringList{"~/npm/bin/gemini"} << ""
                                            << "";
    }
    void findsAgentsRunningUnderAnInterpreter() {
        QFETCH(QString, interpreter);
        QFETCH(QStringList, arguments);
        QFETCH(QString, workingFolder);
        QFETCH(QString, expected);
        // The fixture packages: entry scripts under lib/node_modules, reached through links in
        // npm/bin and bin.
        script(QStringLiteral("lib/node_modules/@google/gemini-cli/bundle/gemini.js"),
               "#!/usr/bin/env node\n");
        script(QStringLiteral("lib/node_modules/@openai/codex/bin/codex.js"), "#!/usr/bin/env node\n");
        QDir().mkpath(home("npm/bin"));
        QVERIFY(QFile::link(home("lib/node_modules/@google/gemini-cli/bundle/gemini.js"),
                            home("npm/bin/gemini")));
        QVERIFY(QFile::link(home("lib/node_modules/@openai/codex/bin/codex.js"), home("bin/run-codex")));
        // '~' in the table stands for the fixture home and is replaced in each argument here.
        for (QString& argument : arguments)
            argument.replace(QLatin1Char('~'), m_home->path());

        auto process = std::make_unique<QProcess>();
        // The working folder matters only for the relative-script row, whose path resolves from
        // the package folder.
        process->setWorkingDirectory(home(workingFolder));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The interpreter copy forks and prints its child's pid, giving two processes, so the test
        // can check that only the outer one is listed.
        environment.insert(QStringLiteral("VELOMAR_SLEEPER_FORK"), QStringLiteral("1"));
        process->setProcessEnvironment(environment);
        process->start(program(interpreter), arguments);
        QVERIFY(process->waitForStarted());
        QVERIFY(process->waitForReadyRead(10000));
        const qint32 child = process->readLine().trimmed().toInt(); // as gemini starts itself again
        m_otherPids.append(child);
        const qint32 pid = pidOf(process.get());
        m_processes.push_back(std::move(process));

        LinuxWorkspace workspace;
        const QList<RunningApplication> running = workspace.runningApplications();
        QVERIFY2(!findPid(running, child), "the process it starts is the same instance");
        const RunningApplication* found = findPid(running, pid);
        // An empty expected bundle means the pid must not be listed at all.
        QCOMPARE(found ? found->bundleIdentifier : QString(), expected);
    }

    // Gemini CLI installed by npm (its command on PATH) and running under node: installed,
    // running as the outer of its two processes, with an icon the theme has by its name.
    void geminiCliIsInstalledAndRunning() {
        // A blue icon in the theme under the name gemini-cli, checked by pixel below.
        QImage icon(128, 128, QImage::Format_ARGB32);
        icon.fill(QColor(30, 90, 220));
        QVERIFY(icon.save(home("share/icons/hicolor/128x128/apps/gemini-cli.png")));
        script(QStringLiteral("lib/node_modules/@google/gemini-cli/bundle/gemini.js"),
               "#!/usr/bin/env node\n");
        QVERIFY(
            QFile::link(home("lib/node_modules/@google/gemini-cli/bundle/gemini.js"), home("bin/gemini")));
        // The outer process of two, with an option before the script path; it, not the forked
        // child, must come back as the agent's pid.
        const qint32 gemini =
            pidOf(start(QStringLiteral("node"), {"--max-old-space-size=4096", home("bin/gemini")}, true));
        auto workspace = std::make_shared<LinuxWorkspace>();
        ApplicationIconCache icons;
        // One running map from a single scan is used both to resolve the agents and to detect
        // which ones run.
        const RunningMap running = buildRunningMap(workspace->runningApplications());
        QList<AIAgentApp> agents = defaultAgents(*workspace, icons, running);
        const auto found = std::find_if(agents.begin(), agents.end(),
                                        [](const AIAgentApp& agent) { return agent.name() == "GeminiCLI"; });
        QVERIFY(found != agents.end());
        QCOMPARE(found->id(), QStringLiteral("GeminiCLI_com.google.gemini-cli"));
        // The installed path is the link in ~/bin, not the script it leads to.
        QCOMPARE(found->appPath, home("bin/gemini"));
        QCOMPARE(found->icon.pixelColor(0, 0), QColor(30, 90, 220));
        // detectRunning is what fills isRunning and pid here, from the same running map.
        detectRunning(*workspace, *found, running);
        QVERIFY(found->isRunning);
        QCOMPARE(found->pid, std::optional<qint32>(gemini));
    }

    // Neither an application nor the command-line agent of another user is ours to show or to
    // signal.
    void skipsOtherUsersProcesses_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("application") << "cursor";
        QTest::newRow("command-line agent") << "claude";
    }
    void skipsOtherUsersProcesses() {
        QFETCH(QString, name);
        // Running a process under another uid takes root, so ordinary runs skip this test.
        if (::getuid() != 0)
            QSKIP("starting a process as another user needs root");
        // Others need search and read rights on the program folder, so that uid 65534 can exec the
        // copy.
        QFile::setPermissions(m_programs.path(),
                              QFile::permissions(m_programs.path()) | QFile::ExeOther | QFile::ReadOther);
        auto process = std::make_unique<QProcess>();
        // setpriv switches to uid and gid 65534 with no supplementary groups, then execs the copy,
        // which keeps the pid.
        process->start(QStringLiteral("setpriv"),
                       {"--reuid=65534", "--regid=65534", "--clear-groups", program(name)});
        QVERIFY(process->waitForStarted());
        const qint32 pid = pidOf(process.get());
        m_processes.push_back(std::move(process));
        QTRY_COMPARE(processName(pid), name.toUtf8()); // setpriv has exec'd the copy
        LinuxWorkspace workspace;
        QVERIFY(!listsPid(workspace.runningApplications(), pid));
        // firstProcessNamed may find some other process, but never this one.
        QVERIFY(workspace.firstProcessNamed(name) != std::optional<qint32>(pid));
    }

    // A process that has exited but was not collected by its parent yet (state Z) is not
    // running: neither as an application nor as the command-line agent.
    void processesThatHaveExitedDoNotRun_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("application") << "cursor";
        QTest::newRow("command-line agent") << "claude";
    }
    void processesThatHaveExitedDoNotRun() {
        QFETCH(QString, name);
        // Our own child, started without QProcess, so that nobody collects it until we do.
        const QByteArray path = QFile::encodeName(program(name));
        // The path is encoded before fork, so the child calls only execl and _exit and does no
        // allocation.
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(path.constData(), path.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        QVERIFY(child > 0);
        // The guard kills and reaps the child whatever happens, so no zombie outlives the test.
        const auto reap = qScopeGuard([child] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });
        // Waits for exec to replace the forked copy of the test, whose comm would still carry the
        // test's name.
        QTRY_COMPARE(processName(child), name.toUtf8());
        LinuxWorkspace workspace;
        // Running, it is found.
        QVERIFY(listsPid(workspace.runningApplications(), child) || name == QLatin1String("claude"));
        const auto running = workspace.firstProcessNamed(name);
        QVERIFY(running && *running <= child);

        ::kill(child, SIGKILL);
        // State Z means dead but not reaped: only this test may wait for the child, and it has not
        // yet.
        QTRY_COMPARE(processState(child), 'Z');
        QVERIFY(!listsPid(workspace.runningApplications(), child));
        QVERIFY(workspace.firstProcessNamed(name) != std::optional<qint32>(child));
    }

    // A daemon an agent starts for itself from its own executable (Codex's "codex app-server"
    // listener and its pid-update loop: no terminal, a session of their own) is not the agent,
    // so it outlives the agent without showing it as running.
    void backgroundHelpersAreNotTheApplication_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("ownSession");
        QTest::addColumn<bool>("listed");
        // According to these rows, the codex copy is left out only when it runs in a session of
        // its own and its first argument is app-server. An app-server run in its starter's
        // session, or app-server as a later argument, still counts as the agent.
        QTest::newRow("terminal interface") << QStringList{} << false << true;
        QTest::newRow("terminal interface in a session of its own") << QStringList{} << true << true;
        QTest::newRow("daemon") << QStringList{"app-server", "--listen", "unix://", "--managed-daemon"}
                                << true << false;
        QTest::newRow("pid-update loop")
            << QStringList{"app-server", "daemon", "pid-update-loop"} << true << false;
        QTest::newRow("the same, in its starter's session")
            << QStringList{"app-server", "daemon"} << false << true;
        QTest::newRow("another subcommand") << QStringList{"exec", "app-server"} << true << true;
    }
    void backgroundHelpersAreNotTheApplication() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, ownSession);
        QFETCH(bool, listed);
        auto process = std::make_unique<QProcess>();
        // setsid in the child before exec gives it a session of its own with no controlling
        // terminal.
        if (ownSession)
            process->setChildProcessModifier([] { ::setsid(); });
        process->start(program(QStringLiteral("codex")), arguments);
        QVERIFY(process->waitForStarted());
        const qint32 pid = pidOf(process.get());
        m_processes.push_back(std::move(process));
        // Waits for exec, so the scan sees codex and not the forked test.
        QTRY_COMPARE(processName(pid), QByteArray("codex"));

        LinuxWorkspace workspace;
        const QList<RunningApplication> running = workspace.runningApplications();
        const RunningApplication* found = findPid(running, pid);
        QCOMPARE(found != nullptr, listed);
        if (found)
            QCOMPARE(found->bundleIdentifier, QStringLiteral("com.openai.codex"));
        // Looked up by name, the same holds (another codex may run here with a lower pid).
        const std::optional<qint32> named = workspace.firstProcessNamed(QStringLiteral("codex"));
        if (listed)
            QVERIFY(named && *named <= pid);
        else
            QVERIFY(named != std::optional<qint32>(pid));
    }

    void findsApplicationsByTheirSystemdUnit() {
        // A fake cgroup tree. The workspace built with this folder takes its unit names and
        // cgroup.procs files from here instead of the system's.
        const QString slice = home("cgroup/app.slice");
        // A name of its own; only the app-gnome-goose scope that lists its pid ties it to the
        // goose bundle.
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
        // The other scope names an id that resolves to no bundle, so that process stays out.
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
        // ":97" is a display where no server is expected to answer.
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        const qint32 cursor = pidOf(start(QStringLiteral("cursor")));
        LinuxWorkspace workspace;
        const QList<RunningApplication> running = workspace.runningApplications();
        // Activation without a usable display must return instead of hanging. With an empty list,
        // a default RunningApplication is passed.
        workspace.unhideAndActivate(running.isEmpty() ? RunningApplication{} : running.first());
        // The environment is restored before the checks, so a failing QVERIFY does not leave
        // DISPLAY changed for later tests.
        qputenv("DISPLAY", savedDisplay);
        qputenv("WAYLAND_DISPLAY", savedWayland);
        QVERIFY(findPid(running, cursor));
        for (const RunningApplication& application : running)
            QVERIFY(!application.isActive);
    }

    // Against a real X server, with the test playing the window manager: it owns the root's
    // substructure redirection and keeps _NET_ACTIVE_WINDOW and _NET_CLIENT_LIST.
    void followsTheActiveWindowOnX11() {
        const auto desktop = startDesktop();
        if (!desktop)
            QSKIP("Xvfb is not installed or does not start");
        xcb_connection_t* wm = desktop->wm;
        const xcb_window_t root = desktop->root;
        const auto xserverPid = desktop->serverPid;

        // The window will belong to the forked child, so the workspace must walk up from the
        // window's pid to the main process to mark it active.
        const qint32 cursor = pidOf(start(QStringLiteral("cursor"), {}, true));
        const qint32 cursorChild = m_otherPids.last();
        const qint32 other = pidOf(start(QStringLiteral("windsurf")));
        // The active window belongs to a process below Cursor's main process.
        const xcb_window_t window = desktop->newWindow(cursorChild);
        setCardinal(wm, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, window);
        desktop->listClients({window});

        const auto restore = useDisplay(desktop->display);
        LinuxWorkspace workspace;
        // This runs after useDisplay, so the workspace connects to the Xvfb display set up above.
        QList<RunningApplication> running = workspace.runningApplications();
        QVERIFY(findPid(running, cursor));
        QVERIFY(findPid(running, cursor)->isActive);
        QVERIFY(findPid(running, other));
        QVERIFY(!findPid(running, other)->isActive);

        // Another window comes to the front.
        setCardinal(wm, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, XCB_WINDOW_NONE);
        running = workspace.runningApplications();
        QVERIFY(!findPid(running, cursor)->isActive);

        // Activation maps the unmapped window and asks the window manager to activate it.
        setCardinal(wm, window, "_NET_WM_PID", XCB_ATOM_CARDINAL, static_cast<uint32_t>(cursor));
        workspace.unhideAndActivate(*findPid(running, cursor));
        bool mapRequested = false;
        bool activationAsked = false;
        // Polls the window-manager connection until both a MapRequest for the window and a
        // pager-sourced _NET_ACTIVE_WINDOW message for it have arrived. The flags live outside the
        // lambda because the two events may come in separate polls.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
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
            }(),
            20000);

        // A display that stops answering is given up rather than waited for: the scan still
        // answers, with no application in front.
        setCardinal(wm, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, window);
        ::kill(xserverPid, SIGSTOP);
        const auto resume = qScopeGuard([xserverPid] { ::kill(xserverPid, SIGCONT); });
        // The scan runs on another thread and is waited on for at most 30 s, so a scan stuck on
        // the frozen display fails the check.
        auto scan = std::async(std::launch::async, [&workspace] { return workspace.runningApplications(); });
        QVERIFY2(scan.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
                 "the scan waited on a display that does not answer");
        running = scan.get();
        QVERIFY(findPid(running, cursor));
        QVERIFY(!findPid(running, cursor)->isActive);
    }

    // Which windows show an instance: its own or its descendants'; for a process in a terminal
    // with none of its own, the terminal emulator's (the nearest process above with windows).
    void choosesTheWindowsOfAnInstance_data() {
        QTest::addColumn<QList<int>>("tree");    // pairs: process, parent
        QTest::addColumn<QList<int>>("windows"); // pairs: window, owner
        QTest::addColumn<int>("pid");
        QTest::addColumn<bool>("inTerminal");
        QTest::addColumn<QList<int>>("chosen");
        // 10 is an application; 11 and 12 below it; 5 above. 30 is an agent in a shell (20)
        // in a terminal emulator (15).
        const QList<int> tree{10, 5, 11, 10, 12, 11, 5, 1, 30, 20, 20, 15, 15, 1};
        // Chosen windows keep the order of the client list.
        QTest::newRow("its own window") << tree << QList<int>{100, 10} << 10 << false << QList<int>{100};
        QTest::newRow("windows below it, not above")
            << tree << QList<int>{100, 12, 101, 5, 102, 11} << 10 << false << QList<int>{100, 102};
        QTest::newRow("its own beat its terminal's")
            << tree << QList<int>{200, 15, 201, 30} << 30 << true << QList<int>{201};
        // Window 201's owner, 99, is not in the tree and is ignored. The terminal 15 is the
        // nearest process above 30 that owns windows, past the shell 20.
        QTest::newRow("in a terminal: the terminal's windows")
            << tree << QList<int>{200, 15, 201, 99, 202, 15} << 30 << true << QList<int>{200, 202};
        QTest::newRow("not in a terminal: nothing above counts")
            << tree << QList<int>{200, 15} << 30 << false << QList<int>{};
        QTest::newRow("no window anywhere") << tree << QList<int>{201, 99} << 30 << true << QList<int>{};
        // A window whose owner is 0 matches no process.
        QTest::newRow("windows naming no process")
            << tree << QList<int>{300, 0} << 30 << true << QList<int>{};
        // 40 and 41 are each other's parent, so the walk up must stop instead of looping. Window 1
        // belongs to 42, outside the loop.
        QTest::newRow("a loop in the process tree")
            << QList<int>{40, 41, 41, 40} << QList<int>{1, 42} << 40 << true << QList<int>{};
    }
    void choosesTheWindowsOfAnInstance() {
        QFETCH(QList<int>, tree);
        QFETCH(QList<int>, windows);
        QFETCH(int, pid);
        QFETCH(bool, inTerminal);
        QFETCH(QList<int>, chosen);
        QHash<qint32, qint32> parents;
        // Each pair is read at i and i+1, so an unpaired last value is ignored.
        for (qsizetype i = 0; i + 1 < tree.size(); i += 2)
            parents.insert(tree[i], tree[i + 1]);
        QList<ClientWindow> clients;
        for (qsizetype i = 0; i + 1 < windows.size(); i += 2)
            clients.append({static_cast<quint32>(windows[i]), windows[i + 1]});
        const QList<quint32> found =
            WindowChoice::windowsOf(pid, inTerminal, clients, [&](qint32 child) -> std::optional<qint32> {
                if (!parents.contains(child))
                    return std::nullopt;
                return parents.value(child);
            });
        QList<int> foundWindows;
        for (const quint32 window : found)
            foundWindows << static_cast<int>(window);
        QCOMPARE(foundWindows, chosen);
    }

    // On a real X server: an application's window that a process below it owns; a command-line
    // agent's terminal (this test, holding a pseudo-terminal the agent runs in); nothing for a
    // process with no window and no terminal.
    void activatesTheWindowsShowingAnInstance() {
        const auto desktop = startDesktop();
        if (!desktop)
            QSKIP("Xvfb is not installed or does not start");
        // A pseudo-terminal master. O_NOCTTY keeps it from becoming the test's own controlling
        // terminal.
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(terminal >= 0);
        const auto closeTerminal = qScopeGuard([terminal] { ::close(terminal); });
        QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
        const QByteArray terminalPath = ::ptsname(terminal);

        const qint32 cursor = pidOf(start(QStringLiteral("cursor"), {}, true));
        const qint32 cursorChild = m_otherPids.last();
        auto inTerminal = std::make_unique<QProcess>();
        // In the child: a new session, then opening the slave and TIOCSCTTY make it the
        // controlling terminal, as a shell inside a terminal emulator would have.
        inTerminal->setChildProcessModifier([terminalPath] {
            ::setsid();
            const int fd = ::open(terminalPath.constData(), O_RDWR);
            ::ioctl(fd, TIOCSCTTY, 0);
        });
        inTerminal->start(program(QStringLiteral("claude")), {});
        QVERIFY(inTerminal->waitForStarted());
        const qint32 claude = pidOf(inTerminal.get());
        m_processes.push_back(std::move(inTerminal));
        auto alone = std::make_unique<QProcess>();
        // A session of its own and no terminal, and no window is ever made for it, so nothing can
        // show it.
        alone->setChildProcessModifier([] { ::setsid(); });
        alone->start(program(QStringLiteral("windsurf")), {});
        QVERIFY(alone->waitForStarted());
        const qint32 windsurf = pidOf(alone.get());
        m_processes.push_back(std::move(alone));

        const xcb_window_t cursorWindow = desktop->newWindow(cursorChild);
        // claude's parent is this test process, which owns this window, so the window plays the
        // terminal emulator's.
        const xcb_window_t terminalWindow =
            desktop->newWindow(static_cast<qint32>(QCoreApplication::applicationPid()));
        // A window whose owner lies beyond the pids Linux hands out; it must never be chosen.
        const xcb_window_t stranger = desktop->newWindow(0x7ffffff0);
        desktop->listClients({stranger, terminalWindow, cursorWindow});
        const auto restore = useDisplay(desktop->display);
        LinuxWorkspace workspace;

        const struct {
            qint32 pid;
            QList<xcb_window_t> windows;
        } cases[] = {{cursor, {cursorWindow}}, {claude, {terminalWindow}}, {windsurf, {}}};
        for (const auto& [pid, windows] : cases) {
            // Waits until each process has exec'd its program.
            QTRY_COMPARE(processName(pid).isEmpty(), false);
            // unhideAndActivate returns true only when it found windows to show.
            const bool shown =
                workspace.unhideAndActivate(RunningApplication{QStringLiteral("x"), pid, false, {}});
            QCOMPARE(shown, !windows.isEmpty());
            QList<xcb_window_t> asked;
            if (!windows.isEmpty())
                QTRY_VERIFY((asked += desktop->activationRequests()).size() >= windows.size());
            // Everything sent has arrived by the time the server answers this.
            handled(desktop->wm);
            // The short wait gives any late message time to be queued before the final drain.
            QTest::qWait(50);
            asked += desktop->activationRequests();
            QCOMPARE(asked, windows);
        }
    }

    void resolutionFindsTheFixtureAgents() {
        auto workspace = std::make_shared<LinuxWorkspace>();
        ApplicationIconCache icons;
        const qint32 cursor = pidOf(start(QStringLiteral("cursor")));
        start(QStringLiteral("claude"));

        // A single scan feeds both defaultAgents and each detectRunning, so all agents see the
        // same processes.
        const RunningMap running = buildRunningMap(workspace->runningApplications());
        QList<AIAgentApp> agents = defaultAgents(*workspace, icons, running);
        QHash<QString, AIAgentApp*> byName;
        for (AIAgentApp& agent : agents) {
            detectRunning(*workspace, agent, running);
            byName.insert(agent.name(), &agent);
        }
        QVERIFY(byName.contains("Cursor"));
        const AIAgentApp& cursorAgent = *byName.value("Cursor");
        // The id joins the agent's name and bundle with '_'.
        QCOMPARE(cursorAgent.id(), "Cursor_" + cursorBundle);
        QCOMPARE(cursorAgent.appPath, home(".local/share/applications/cursor.desktop"));
        QVERIFY(cursorAgent.isRunning);
        QCOMPARE(cursorAgent.pid, std::optional<qint32>(cursor));
        QCOMPARE(cursorAgent.activity.state, AgentState::idle);
        QCOMPARE(cursorAgent.icon.pixelColor(0, 0), cursorIconColour);

        QVERIFY(byName.contains("ClaudeCode"));
        const AIAgentApp& claudeCode = *byName.value("ClaudeCode");
        QVERIFY(claudeCode.isRunning);
        // A command-line agent's cpuPercent is the value AgentCpu::commandLineProgram, not a
        // figure from its process.
        QCOMPARE(claudeCode.cpuPercent, AgentCpu::commandLineProcess);
        // Which claude pid is picked is not fixed, since others may share the name; only the name
        // is checked.
        QCOMPARE(processName(claudeCode.pid.value_or(0)), QByteArray("claude"));

        QVERIFY(byName.contains("Windsurf"));
        QVERIFY(!byName.value("Windsurf")->isRunning);
        // The ChatGPT agent resolves through the alternative identifier com.openai.codex, meaning
        // the codex copy in path-bin.
        QCOMPARE(byName.value("ChatGPT")->id(), QStringLiteral("ChatGPT_com.openai.codex"));
        // The OpenCode entry is a Link and the Antigravity entry is unreadable, so neither agent
        // is listed.
        QVERIFY(!byName.contains("OpenCode"));
        QVERIFY(!byName.contains("Antigravity"));
    }

    void opensDesktopEntriesAsTheyAsk() {
        LinuxWorkspace workspace;
        const QString work = home("work dir");
        QVERIFY(QDir().mkpath(work));
        // The entry lies outside the application folders, and Path= names a folder with a blank in
        // it. The sh command writes its working directory to launched.txt there; %U is removed.
        const QString entry = m_home->writeFile(
            QStringLiteral("elsewhere/launch.desktop"),
            application("Exec=sh -c \"pwd > launched.txt\" %U\nPath=" + work.toUtf8() + "\n"));
        bool completed = false;
        // The completion callback may run before the command itself has; the marker file is polled
        // separately.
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
            script(QStringLiteral("path-bin/fake-terminal"),
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.ran\"\n");
        const QByteArray savedTerminal = qgetenv("TERMINAL");
        // TERMINAL names the emulator used below; its old value is restored at the end of the
        // test.
        qputenv("TERMINAL", QFile::encodeName(terminal));
        LinuxWorkspace workspace;
        const auto ranWith = [&]() -> QStringList {
            QFile ran(terminal + ".ran");
            if (!ran.open(QIODevice::ReadOnly))
                return {};
            return QString::fromUtf8(ran.readAll()).split('\n', Qt::SkipEmptyParts);
        };

        bool completed = false;
        // A bare program in path-bin is a command-line program, so it is run in the terminal after
        // -e.
        workspace.openApplication(home("path-bin/claude"), [&] { completed = true; });
        QTRY_VERIFY(completed);
        QTRY_COMPARE(ranWith(), (QStringList{"-e", home("path-bin/claude")}));
        QVERIFY(QFile::remove(terminal + ".ran"));

        const QString inTerminal = m_home->writeFile(QStringLiteral("elsewhere/top.desktop"),
                                                     application("Exec=top -d 5 %F\nTerminal=true\n"));
        completed = false;
        workspace.openApplication(inTerminal, [&] { completed = true; });
        QTRY_VERIFY(completed);
        // Terminal=true: the Exec words follow -e as separate arguments, with %F removed.
        QTRY_COMPARE(ranWith(), (QStringList{"-e", "top", "-d", "5"}));
        QVERIFY(QFile::remove(terminal + ".ran"));

        // Nothing exists there, or only a folder, executable bits and all (an application
        // bundle copied from a Mac): nothing is launched, the completion still runs.
        QVERIFY(QDir().mkpath(home("Applications/Windsurf.app/Contents")));
        for (const QString& path : {home("path-bin/missing"), home("Applications/Windsurf.app")}) {
            QVERIFY(!QFileInfo(path).isExecutable() || QFileInfo(path).isDir());
            completed = false;
            workspace.openApplication(path, [&] { completed = true; });
            QTRY_VERIFY(completed);
        }
        // 200 ms leaves room for a launch that must not happen before checking that no .ran file
        // appeared.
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
        // Both signals end the sleeper, which has no handler for them, so QProcess reports a crash
        // exit.
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        // Gone (and reaped): the signal cannot be sent any more.
        QVERIFY(!workspace.terminate(application));
        // A default RunningApplication has no process to signal, so the call must fail.
        QVERIFY(!workspace.forceTerminate(RunningApplication{}));
    }
};

QTEST_GUILESS_MAIN(TestLinuxWorkspace)
#include "tst_linuxworkspace.moc"
