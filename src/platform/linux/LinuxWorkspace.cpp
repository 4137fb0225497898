#include "platform/linux/LinuxWorkspace.h"

#include "platform/Paths.h"
#include "platform/linux/ApplicationProcessScanner.h"
#include "platform/linux/DesktopLauncher.h"
#include "platform/linux/IconThemeLookup.h"
#include "platform/linux/IdentityTable.h"
#include "platform/linux/ProcFs.h"
#include "platform/linux/WindowChoice.h"
#include "platform/unix/ReadOnlyFile.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// How far up the process tree the owner of the active window is looked for.
constexpr int maximumParentSteps = 64;
// Desktop entries are small; a larger file is not read whole.
constexpr qint64 maximumEntrySize = 256 * 1024;

bool isDesktopFile(const QString& path) {
    return path.endsWith(QLatin1String(".desktop"));
}

bool runsAsApplication(const QString& bundleIdentifier) {
    const LinuxIdentity* identity = IdentityTable::forBundleIdentifier(bundleIdentifier);
    return identity && identity->runsAsApplication;
}

// Executable base name -> bundle identifier, for every name a process of a known application
// may carry: the identity table's executables and the programs their desktop entries run.
QHash<QByteArray, QString> applicationExecutables(const DesktopEntryIndex::Snapshot& index) {
    QHash<QByteArray, QString> executables;
    for (auto it = index.idsByProgram.constBegin(); it != index.idsByProgram.constEnd(); ++it) {
        if (IdentityTable::bundleForExecutable(it.key()))
            continue; // the table decides for names it lists (claude is never an application)
        for (const QString& id : it.value()) {
            const auto bundle = IdentityTable::bundleForDesktopId(id);
            if (bundle && runsAsApplication(*bundle)) {
                executables.insert(QFile::encodeName(it.key()), *bundle);
                break;
            }
        }
    }
    for (const LinuxIdentity& identity : IdentityTable::rows()) {
        if (!identity.runsAsApplication)
            continue;
        for (const QString& executable : identity.executables)
            executables.insert(QFile::encodeName(executable), identity.bundleIdentifier);
    }
    return executables;
}

// The applications that run as scripts under an interpreter, from the identity table.
ApplicationProcessScanner::Scripts applicationScripts() {
    ApplicationProcessScanner::Scripts scripts;
    for (const QString& interpreter : IdentityTable::interpreters())
        scripts.interpreters.append(QFile::encodeName(interpreter));
    for (const LinuxIdentity& identity : IdentityTable::rows()) {
        if (!identity.runsAsApplication)
            continue;
        for (const QString& script : identity.scripts)
            scripts.byName.insert(QFile::encodeName(script), identity.bundleIdentifier);
        for (const QString& package : identity.scriptPackages)
            scripts.packages.append({QFile::encodeName(package), identity.bundleIdentifier});
    }
    return scripts;
}

} // namespace

std::shared_ptr<Workspace> createPlatformWorkspace() {
    return std::make_shared<LinuxWorkspace>();
}

LinuxWorkspace::LinuxWorkspace(QString appSliceDirectory) : m_cgroupScopes(std::move(appSliceDirectory)) {}
LinuxWorkspace::~LinuxWorkspace() = default;

QString LinuxWorkspace::homeDirectory() const {
    return Paths::homeDirectory();
}

bool LinuxWorkspace::fileExists(const QString& path) const {
    struct stat info;
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

std::optional<DesktopEntry> LinuxWorkspace::installedEntry(const DesktopEntryIndex::Snapshot& index,
                                                           const LinuxIdentity& identity) {
    for (const QStringList* ids : {&identity.desktopIds, &identity.flatpakIds}) {
        for (const QString& id : *ids) {
            const auto entry = index.byId.constFind(id);
            if (entry != index.byId.constEnd())
                return *entry;
        }
    }
    return std::nullopt;
}

std::optional<QString> LinuxWorkspace::urlForApplication(const QString& bundleIdentifier) const {
    const LinuxIdentity* identity = IdentityTable::forBundleIdentifier(bundleIdentifier);
    if (!identity)
        return std::nullopt;
    if (const auto entry = installedEntry(*m_index.current(), *identity))
        return entry->filePath;
    // Command-line agents, and applications installed without a desktop entry: on PATH, else
    // where these agents' own installers put them, which desktop sessions often leave off PATH.
    const QString home = Paths::homeDirectory();
    const QStringList userFolders{home + QStringLiteral("/.local/bin"), home + QStringLiteral("/bin")};
    for (const QStringList& folders : {QStringList(), userFolders}) {
        for (const QString& executable : identity->executables) {
            if (const QString found = QStandardPaths::findExecutable(executable, folders); !found.isEmpty())
                return found;
        }
    }
    return std::nullopt;
}

std::optional<QString> LinuxWorkspace::bundleIdentifierOfApplication(const QString& path) const {
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return std::nullopt;
    const auto index = m_index.current();
    if (isDesktopFile(path)) {
        const QString id = index->idByFilePath.value(path, DesktopEntryIndex::desktopIdFor(file.fileName()));
        return IdentityTable::bundleForDesktopId(id);
    }
    if (auto bundle = IdentityTable::bundleForExecutable(file.fileName()))
        return bundle;
    // A program that a known application's desktop entry runs, e.g. /usr/share/cursor/cursor.
    for (const QString& id : index->idsByProgram.value(file.fileName())) {
        if (auto bundle = IdentityTable::bundleForDesktopId(id))
            return bundle;
    }
    return std::nullopt;
}

std::optional<DesktopEntry> LinuxWorkspace::desktopEntryAt(const QString& path) const {
    const auto index = m_index.current();
    if (const auto id = index->idByFilePath.constFind(path); id != index->idByFilePath.constEnd())
        return index->byId.value(*id);
    // A desktop file outside the application folders: read it as it is.
    const std::optional<ReadOnlyFile> file = ReadOnlyFile::open(path);
    const std::optional<QByteArray> text = file ? file->readAll(maximumEntrySize) : std::nullopt;
    if (!text)
        return std::nullopt;
    return DesktopEntry::parse(*text, DesktopEntryIndex::desktopIdFor(QFileInfo(path).fileName()), path);
}

QImage LinuxWorkspace::iconOf(const DesktopEntry& entry) const {
    const QString key = entry.filePath + QLatin1Char('\n') + entry.icon;
    {
        QMutexLocker lock(&m_iconMutex);
        if (const auto cached = m_icons.constFind(key); cached != m_icons.constEnd())
            return *cached;
    }
    // Loaded outside the lock; two threads may both load the same icon once.
    const QImage icon = IconThemeLookup::load(entry.icon);
    QMutexLocker lock(&m_iconMutex);
    m_icons.insert(key, icon); // a broken Icon= is remembered too, not searched every time
    return icon;
}

QImage LinuxWorkspace::iconOfBundle(const DesktopEntryIndex::Snapshot& index,
                                    const QString& bundleIdentifier) const {
    const LinuxIdentity* identity = IdentityTable::forBundleIdentifier(bundleIdentifier);
    if (!identity)
        return {};
    if (const auto entry = installedEntry(index, *identity))
        return iconOf(*entry);
    // No desktop entry (a command-line agent): the theme may still have an icon by its name.
    for (const QString& name : identity->iconNames) {
        DesktopEntry named;
        named.icon = name;
        const QImage icon = iconOf(named);
        if (!icon.isNull())
            return icon;
    }
    return {};
}

QImage LinuxWorkspace::iconForFile(const QString& path) const {
    if (isDesktopFile(path)) {
        const auto entry = desktopEntryAt(path);
        return entry ? iconOf(*entry) : QImage();
    }
    const auto bundle = bundleIdentifierOfApplication(path);
    return bundle ? iconOfBundle(*m_index.current(), *bundle) : QImage();
}

QList<RunningApplication> LinuxWorkspace::runningApplications() const {
    const auto index = m_index.current();
    const uid_t owner = ::getuid();
    static const ApplicationProcessScanner::Scripts scripts = applicationScripts();
    const ApplicationProcessScanner scanner(applicationExecutables(*index), scripts);
    const QHash<qint32, QString> scoped = m_cgroupScopes.processesOfKnownApplications(owner);
    ApplicationProcessScanner::Result scan;
    {
        QMutexLocker lock(&m_scanMutex);
        scan = scanner.scan(scoped, owner, m_executableCache);
    }

    // The instance owning the active window's process: that process or one of its parents.
    qint32 activeInstance = 0;
    if (!scan.instances.isEmpty()) {
        QSet<qint32> instancePids;
        for (const ApplicationProcess& instance : scan.instances)
            instancePids.insert(instance.pid);
        std::optional<qint32> pid = m_x11.activeWindowProcess();
        for (int step = 0; pid && *pid > 1 && step < maximumParentSteps; ++step) {
            if (instancePids.contains(*pid)) {
                activeInstance = *pid;
                break;
            }
            const auto known = scan.processes.constFind(*pid);
            pid = known != scan.processes.constEnd() ? std::optional(known->parent) : ProcFs::parentOf(*pid);
        }
    }

    QList<RunningApplication> applications;
    for (const ApplicationProcess& instance : scan.instances) {
        RunningApplication application;
        application.bundleIdentifier = instance.bundleIdentifier;
        application.processIdentifier = instance.pid;
        application.isActive = instance.pid == activeInstance;
        application.icon = iconOfBundle(*index, instance.bundleIdentifier);
        applications.append(application);
    }
    return applications;
}

std::optional<qint32> LinuxWorkspace::firstProcessNamed(const QString& name) const {
    // The kernel keeps 15 bytes of a name, so a longer name never matches, as with pgrep -x.
    const QByteArray wanted = name.toUtf8();
    const uid_t owner = ::getuid();
    const auto bundle = IdentityTable::bundleForExecutable(name);
    const LinuxIdentity* identity = bundle ? IdentityTable::forBundleIdentifier(*bundle) : nullptr;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    const int procDirectory = ::dirfd(proc);
    std::optional<qint32> first;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        if (first && pid >= *first)
            continue;
        const auto processName = ProcFs::processName(procDirectory, entry->d_name);
        if (!processName || *processName != wanted)
            continue;
        // Another user's process is not ours to show or to signal; one that has exited (not
        // collected yet) no longer runs; a background helper is not the agent.
        const auto processOwner = ProcFs::ownerOf(procDirectory, entry->d_name);
        const auto status = ProcFs::status(procDirectory, entry->d_name);
        if (!processOwner || *processOwner != owner || !status || status->hasExited())
            continue;
        if (identity && !identity->helperArguments.isEmpty() && status->terminal == 0 &&
            status->session == pid) {
            const auto arguments = ProcFs::commandLine(procDirectory, entry->d_name);
            if (!arguments || identity->hasHelperArguments(*arguments))
                continue;
        }
        first = static_cast<qint32>(pid);
    }
    ::closedir(proc);
    return first;
}

void LinuxWorkspace::openApplication(const QString& path, std::function<void()> completion) {
    std::optional<LaunchCommand> launch;
    // Regular files only: a folder may carry the executable bit too (an application bundle
    // copied from a Mac, say), and is never run in a terminal.
    const QFileInfo file(path);
    if (!path.isEmpty() && file.isFile()) {
        if (isDesktopFile(path)) {
            if (const auto entry = desktopEntryAt(path))
                launch = DesktopLauncher::forDesktopEntry(
                    *entry, entry->terminal ? DesktopLauncher::findTerminal() : QString());
        } else if (file.isExecutable()) {
            launch = DesktopLauncher::forCommandLineProgram(path, DesktopLauncher::findTerminal());
        }
    }
    if (launch)
        QProcess::startDetached(launch->program, launch->arguments, launch->workingDirectory);
    if (completion)
        QTimer::singleShot(0, std::move(completion));
}

bool LinuxWorkspace::terminate(const RunningApplication& application) {
    return sendSignal(application.processIdentifier, SIGTERM);
}

bool LinuxWorkspace::forceTerminate(const RunningApplication& application) {
    return sendSignal(application.processIdentifier, SIGKILL);
}

bool LinuxWorkspace::unhideAndActivate(const RunningApplication& application) {
    const qint32 pid = application.processIdentifier;
    const auto windows = m_x11.clientWindows();
    if (!windows || pid <= 0)
        return false;
    const auto status = ProcFs::status(pid);
    const bool inTerminal = status && status->terminal != 0;
    const QList<quint32> chosen = WindowChoice::windowsOf(
        pid, inTerminal, *windows, [](qint32 child) { return ProcFs::parentOf(child); });
    if (chosen.isEmpty())
        return false;
    m_x11.activate(chosen);
    return true;
}

void LinuxWorkspace::activateThroughScript(const QString&) {
    // Linux desktops have no scripting host that activates an application by identifier;
    // unhideAndActivate and openApplication, which run around this step, do the work.
}

bool LinuxWorkspace::sendSignal(qint32 processIdentifier, int signal) {
    return processIdentifier > 0 && ::kill(processIdentifier, signal) == 0;
}
