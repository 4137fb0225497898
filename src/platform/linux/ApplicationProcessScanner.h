#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <sys/types.h>

// One process of a known application, as found in /proc.
struct ApplicationProcess {
    qint32 pid = 0;
    qint32 parent = 0;
    QString bundleIdentifier;
    // An Electron helper (--type=…), part of the application, or a background helper the
    // application started for itself (LinuxIdentity::helperArguments): never an instance.
    bool helper = false;
};

// One pass over /proc that finds the processes of known applications and, among them, the
// main process of each application instance.
class ApplicationProcessScanner {
public:
    struct Result {
        // Main processes, one per instance, in ascending pid order.
        QList<ApplicationProcess> instances;
        // Every matched process (instances and the processes below them) by pid.
        QHash<qint32, ApplicationProcess> processes;
    };

    // What an earlier scan learned of a process's executable: reading the exe link is the
    // dearest read of a scan, and a process keeps its executable until it execs, which also
    // renames it. Kept by the caller from one scan to the next.
    struct KnownExecutable {
        QByteArray processName;
        QByteArray executable; // empty when unreadable
        QString scriptBundle;  // an interpreter's: the application its script is, if any
    };
    using ExecutableCache = QHash<qint32, KnownExecutable>;

    // Applications that run as a script under an interpreter.
    struct Scripts {
        QList<QByteArray> interpreters;             // process names, e.g. "node"
        QHash<QByteArray, QString> byName;          // script base name -> bundle identifier
        QList<QPair<QByteArray, QString>> packages; // package folder in the path -> bundle identifier
    };

    // `executables`: executable base name -> bundle identifier of the application it is.
    explicit ApplicationProcessScanner(const QHash<QByteArray, QString>& executables, Scripts scripts = {});

    // The application whose script an interpreter runs with these arguments (argv[0] first):
    // the first argument that is not an option is the script, known by its base name or by a
    // package folder in its path or in its real path (relative paths from `workingFolder`).
    QString bundleForScript(const QByteArrayList& arguments, const QByteArray& workingFolder) const;

    // Processes of `owner` only that have not exited. `scoped` names processes already known to belong to an
    // application (from its cgroup unit), whatever their names. `cache` is read and replaced.
    Result scan(const QHash<qint32, QString>& scoped, uid_t owner, ExecutableCache& cache) const;

private:
    QString bundleForName(int procDirectory, const char* pid, qint32 pidNumber, const QByteArray& processName,
                          const ExecutableCache& previous, ExecutableCache& next) const;

    QString scriptBundleOf(int procDirectory, const char* pid) const;

    QHash<QByteArray, QString> m_executables;
    Scripts m_scripts;
    // The kernel keeps 15 bytes of a process name: names by those first bytes.
    QHash<QByteArray, QList<QByteArray>> m_namesByProcessName;
};
