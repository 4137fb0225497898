#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

// A workspace whose answers a test sets up and whose requests it records. Safe to use from
// the refresh worker and the test thread at once.
class FakeWorkspace final : public Workspace {
public:
    // --- what the fake answers (set before use) ---
    void setHome(const QString& home);
    void addFile(const QString& path);
    void setApplication(const QString& bundleIdentifier, const QString& path);
    void setBundleIdentifierAt(const QString& path, const QString& bundleIdentifier);
    void setIcon(const QString& path, const QImage& icon);
    void setRunning(const QList<RunningApplication>& applications);
    void setProcessNamed(const QString& name, std::optional<qint32> pid);
    void setTerminateResult(bool result);
    // Whether unhideAndActivate finds a window to show (it does unless told otherwise).
    void setActivateResult(bool result);
    // While held, runningApplications() called off the main thread (by a refresh worker) waits
    // until released, as a slow scan would.
    void holdWorkerQueries();
    void releaseWorkerQueries();

    // --- what was asked of it ---
    struct Calls {
        QStringList opened;
        QList<qint32> terminated;
        QList<qint32> forceTerminated;
        QList<qint32> activated;
        QStringList scripted;
        QList<QPair<qint32, int>> signalsSent;
        int runningQueries = 0;
        int processQueries = 0;
        int iconQueries = 0;
    };
    Calls calls() const;
    void clearCalls();

    QString homeDirectory() const override;
    bool fileExists(const QString& path) const override;
    std::optional<QString> urlForApplication(const QString& bundleIdentifier) const override;
    std::optional<QString> bundleIdentifierOfApplication(const QString& path) const override;
    QImage iconForFile(const QString& path) const override;
    QList<RunningApplication> runningApplications() const override;
    std::optional<qint32> firstProcessNamed(const QString& name) const override;
    void openApplication(const QString& path, std::function<void()> completion) override;
    bool terminate(const RunningApplication& application) override;
    bool forceTerminate(const RunningApplication& application) override;
    bool unhideAndActivate(const RunningApplication& application) override;
    void activateThroughScript(const QString& bundleIdentifier) override;
    bool sendSignal(qint32 processIdentifier, int signal) override;

private:
    mutable QMutex m_mutex;
    QString m_home = QStringLiteral("/home/tester");
    QSet<QString> m_files;
    QHash<QString, QString> m_applications;
    QHash<QString, QString> m_bundleIdentifiers;
    QHash<QString, QImage> m_icons;
    QList<RunningApplication> m_running;
    QHash<QString, qint32> m_processes;
    bool m_terminateResult = true;
    bool m_activateResult = true;
    bool m_holdWorkerQueries = false;
    mutable QWaitCondition m_released;
    mutable Calls m_calls;
};
