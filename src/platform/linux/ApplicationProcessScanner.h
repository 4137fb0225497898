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
    };
    using ExecutableCache = QHash<qint32, KnownExecutable>;

    // `executables`: executable base name -> bundle identifier of the application it is.
    explicit ApplicationProcessScanner(const QHash<QByteArray, QString>& executables);

    // Processes of `owner` only that have not exited. `scoped` names processes already known to belong to an
    // application (from its cgroup unit), whatever their names. `cache` is read and replaced.
    Result scan(const QHash<qint32, QString>& scoped, uid_t owner, ExecutableCache& cache) const;

private:
    QString bundleForName(int procDirectory, const char* pid, qint32 pidNumber, const QByteArray& processName,
                          const ExecutableCache& previous, ExecutableCache& next) const;

    QHash<QByteArray, QString> m_executables;
    // The kernel keeps 15 bytes of a process name: names by those first bytes.
    QHash<QByteArray, QList<QByteArray>> m_namesByProcessName;
};
