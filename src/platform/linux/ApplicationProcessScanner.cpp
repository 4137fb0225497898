/*
 * Walks /proc once and names each process's application from its cgroup scope, its process name,
 * its executable link, its argv[0] or, for an interpreter, its script. It then keeps only
 * processes of the given owner whose status shows they have not exited. For unknown names and
 * interpreters, bundleForName stores what it read in the next ExecutableCache, and scan swaps that
 * cache in at the end, so those reads come back only when a pid's name changes. A second pass
 * picks the instances: matched processes that are not helpers and whose parent is not a matched
 * process of the same application.
 */
#include "platform/linux/ApplicationProcessScanner.h"

#include "platform/linux/IdentityTable.h"
#include "platform/linux/ProcFs.h"

#include <QFile>

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// A 17-byte executable name such as "abcdefghijklmnopq" is filed under "abcdefghijklmno".
constexpr qsizetype processNameLength = 15;

bool isElectronHelper(const QByteArrayList& arguments) {
    // argv[0] is skipped, so only a later argument starting with "--type=" marks a helper. An
    // empty list begins at its end and gives false.
    return std::any_of(arguments.begin() + (arguments.isEmpty() ? 0 : 1), arguments.end(),
                       [](const QByteArray& argument) { return argument.startsWith("--type="); });
}

// A daemon the application started for itself (see LinuxIdentity::helperArguments): it
// outlives the application, so it must not stand for it.
bool isBackgroundHelper(const QString& bundle, qint32 pid, const QByteArrayList& arguments,
                        const ProcFs::Status& status) {
    const LinuxIdentity* identity = IdentityTable::forBundleIdentifier(bundle);
    // Besides the application's helper arguments, the process must have no controlling terminal
    // and lead its own session, with a session id equal to its pid.
    return identity && identity->hasHelperArguments(arguments) && status.terminal == 0 &&
           status.session == pid;
}

QByteArray baseName(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // "/usr/bin/node" gives "node". A path without a slash comes back whole.
    return slash < 0 ? path : path.mid(slash + 1);
}

// Interpreter options that take the next argument as their value (node, bun, python).
bool takesValue(const QByteArray& option) {
    static const QList<QByteArray> options = {
        "-r",      "--require", "--import", "--loader", "--experimental-loader", "-C", "--conditions",
        "--title", "-W",        "-X",       "--preload"};
    // Only whole arguments match, so "--require=x.js" skips nothing extra.
    return options.contains(option);
}

} // namespace

ApplicationProcessScanner::ApplicationProcessScanner(const QHash<QByteArray, QString>& executables,
                                                     Scripts scripts)
    : m_executables(executables), m_scripts(std::move(scripts)) {
    // Names of 15 bytes or fewer are filed under themselves, so lookup by a process name finds
    // them directly.
    for (auto it = executables.constBegin(); it != executables.constEnd(); ++it)
        m_namesByProcessName[it.key().left(processNameLength)].append(it.key());
}

QString ApplicationProcessScanner::bundleForScript(const QByteArrayList& arguments,
                                                   const QByteArray& workingFolder) const {
    QByteArray script;
    // For ["node", "--require", "x.js", "server.js"], --require also skips x.js, and server.js
    // becomes the script.
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QByteArray& argument = arguments[index];
        if (argument == "-e" || argument == "--eval" || argument == "-p" || argument == "--print" ||
            argument == "-c" || argument == "-m")
            return {}; // code given inline or a module: no script file
        if (argument.startsWith('-')) {
            if (takesValue(argument))
                ++index;
            continue;
        }
        script = argument;
        break;
    }
    // Nothing but options, or no arguments after argv[0], names no script.
    if (script.isEmpty())
        return {};
    if (const auto byName = m_scripts.byName.constFind(baseName(script));
        byName != m_scripts.byName.constEnd())
        return *byName;
    // Started by a path of its own (npx, a package's bin/ file): the package tells.
    QByteArray path = script.startsWith('/') ? script : workingFolder + '/' + script;
    char resolved[PATH_MAX];
    // If the path does not resolve, only the path as written is searched.
    if (::realpath(path.constData(), resolved))
        path += '\n' + QByteArray(resolved);
    for (const auto& [package, bundle] : m_scripts.packages) {
        if (path.contains(package))
            return bundle;
    }
    return {};
}

QString ApplicationProcessScanner::scriptBundleOf(int procDirectory, const char* pid) const {
    const auto arguments = ProcFs::commandLine(procDirectory, pid);
    // A command line that cannot be read, for example because the process is gone, gives no
    // application.
    if (!arguments)
        return {};
    return bundleForScript(*arguments, ProcFs::workingFolder(procDirectory, pid).value_or(QByteArray()));
}

QString ApplicationProcessScanner::bundleForName(int procDirectory, const char* pid, qint32 pidNumber,
                                                 const QByteArray& processName,
                                                 const ExecutableCache& previous,
                                                 ExecutableCache& next) const {
    // The cached script bundle is reused only when the same pid still has the same name. Otherwise
    // the command line is read again. Either way the entry goes into `next`, even when no
    // application was found.
    if (m_scripts.interpreters.contains(processName)) {
        // The arguments of a process stay as they were until it execs, which renames it too.
        auto known = previous.constFind(pidNumber);
        if (known == previous.constEnd() || known->processName != processName)
            known = next.insert(pidNumber, {processName, {}, scriptBundleOf(procDirectory, pid)});
        else
            next.insert(pidNumber, *known);
        return known->scriptBundle;
    }
    const auto names = m_namesByProcessName.constFind(processName);
    if (names == m_namesByProcessName.constEnd()) {
        // Started through a link of another name, or renamed: the executable may still tell.
        auto known = previous.constFind(pidNumber);
        if (known == previous.constEnd() || known->processName != processName) {
            const auto executable = ProcFs::executableBaseName(procDirectory, pid);
            // An unreadable exe link is stored as empty, so a later scan does not try it again
            // while the name stays the same.
            known = next.insert(pidNumber, {processName, executable.value_or(QByteArray()), {}});
        } else {
            next.insert(pidNumber, *known);
        }
        return known->executable.isEmpty() ? QString() : m_executables.value(known->executable);
    }
    // The process name is itself a full executable name, either up to 15 bytes long or exactly one
    // of the names filed under it.
    if (names->contains(processName))
        return m_executables.value(processName);
    // A name cut to 15 bytes: the executable or argv[0] must carry the whole name.
    QList<QByteArray> wholeNames;
    // These reads are repeated on every scan, because nothing is cached for truncated names.
    if (const auto executable = ProcFs::executableBaseName(procDirectory, pid))
        wholeNames.append(*executable);
    if (const auto arguments = ProcFs::commandLine(procDirectory, pid); arguments && !arguments->isEmpty())
        wholeNames.append(baseName(arguments->first()));
    for (const QByteArray& name : wholeNames) {
        if (names->contains(name))
            return m_executables.value(name);
    }
    return {};
}

ApplicationProcessScanner::Result ApplicationProcessScanner::scan(const QHash<qint32, QString>& scoped,
                                                                  uid_t owner, ExecutableCache& cache) const {
    Result result;
    // This cache holds every pid whose name went through bundleForName in this pass, matched or
    // not and whatever its owner. Processes found through `scoped` are left out.
    ExecutableCache nextCache; // only processes that still exist
    DIR* proc = ::opendir("/proc");
    // If /proc cannot be opened, the result is empty and the caller's cache is left as it was.
    if (!proc)
        return result;
    // The ProcFs reads resolve relative to this open directory.
    const int procDirectory = ::dirfd(proc);
    while (const dirent* entry = ::readdir(proc)) {
        const char* pidText = entry->d_name;
        // Only names starting with 1–9 can be pids. This skips ".", "..", "self" and similar
        // entries.
        if (*pidText < '1' || *pidText > '9')
            continue;
        char* end = nullptr;
        const long pid = std::strtol(pidText, &end, 10);
        // strtol must use up the whole name, so an entry like "12abc" is skipped.
        if (*end != '\0')
            continue;

        // A process named in `scoped` keeps that application whatever its name, and its name is
        // never read.
        QString bundle = scoped.value(static_cast<qint32>(pid));
        if (bundle.isEmpty()) {
            const auto name = ProcFs::processName(procDirectory, pidText);
            if (!name)
                continue; // gone since the listing
            bundle = bundleForName(procDirectory, pidText, static_cast<qint32>(pid), *name, cache, nextCache);
            if (bundle.isEmpty())
                continue;
        }
        // Vanishing processes and other users' processes drop out at any of these reads.
        const auto processOwner = ProcFs::ownerOf(procDirectory, pidText);
        if (!processOwner || *processOwner != owner)
            continue;
        const auto status = ProcFs::status(procDirectory, pidText);
        if (!status || status->hasExited())
            continue;
        const auto arguments = ProcFs::commandLine(procDirectory, pidText);
        if (!arguments)
            continue;
        ApplicationProcess process;
        process.pid = static_cast<qint32>(pid);
        process.parent = status->parent;
        process.bundleIdentifier = bundle;
        process.helper =
            isElectronHelper(*arguments) || isBackgroundHelper(bundle, process.pid, *arguments, *status);
        result.processes.insert(process.pid, process);
    }
    ::closedir(proc);
    // Pids that did not appear in this pass drop out of the cache here.
    cache = std::move(nextCache);

    // A process started by a process of the same application is part of that instance.
    for (const ApplicationProcess& process : std::as_const(result.processes)) {
        // Helpers are never instances, but they stay in `processes`, so a same-application child
        // of a helper is not an instance either.
        if (process.helper)
            continue;
        const auto parent = result.processes.constFind(process.parent);
        // If process 100 of X starts process 120 of X, only 100 is an instance. If 120's parent
        // belongs to Y or was not matched, 120 is an instance of its own.
        if (parent != result.processes.constEnd() && parent->bundleIdentifier == process.bundleIdentifier)
            continue;
        result.instances.append(process);
    }
    // QHash iteration order is arbitrary, so the instances are sorted by pid to get the ascending
    // order.
    std::sort(result.instances.begin(), result.instances.end(),
              [](const ApplicationProcess& a, const ApplicationProcess& b) { return a.pid < b.pid; });
    return result;
}
