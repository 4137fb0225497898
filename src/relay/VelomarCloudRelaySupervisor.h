#pragma once

#include "platform/ServiceManager.h"
#include "relay/NodeRuntime.h"
#include "relay/RelayFiles.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// Makes sure a local copy of the cloud relay runs on this computer. ensureRunning() asks the
// relay's status endpoint once; when nothing answers, it finds a Node.js runtime, puts
// server.cjs into the relay folder, has the system's service manager keep it running, and
// when the relay still does not answer a second later, starts it as a detached process of
// its own. Nothing is checked again afterwards and nothing is ever stopped: the relay
// outlives the application.
//
// Lives on the main thread, where its signals arrive and its log lines are written; the
// blocking part of a start (file copy, the service manager's tools) runs on the thread pool.
class VelomarCloudRelaySupervisor : public QObject {
    Q_OBJECT

public:
    using Logger = std::function<void(const QString& line)>;

    static constexpr quint16 defaultPort = 8765;
    static inline const QString serviceLabel = QStringLiteral("com.velomar.cloudrelay");

    struct Options {
        quint16 port = defaultPort;
        QUrl healthUrl; // http://127.0.0.1:<port>/api/device/status when empty
        std::chrono::milliseconds healthTimeout{1500};
        std::chrono::milliseconds recheckDelay{1000};
        NodeSearch nodeSearch;
        QStringList scriptSources;
        RelayLocations relay;
        std::shared_ptr<ServiceManager> serviceManager; // none: straight to the fallback
        Logger log;                                     // standard output when empty

        // This platform's service manager and the standard places, on `port`.
        static Options standard(quint16 port = defaultPort);
    };

    // How one ensureRunning() ended.
    enum class Outcome {
        AlreadyRunning,
        RuntimeMissing,
        ScriptMissing,
        StartedByServiceManager,
        SpawnedChild,
        ChildStillRunning,
        SpawnFailed,
    };
    Q_ENUM(Outcome)

    // The process-wide supervisor with the standard options on the port the environment
    // asks for (relaySupervisorSetting()), created on first use on the main thread and
    // deleted with the application object.
    static VelomarCloudRelaySupervisor& shared();

    explicit VelomarCloudRelaySupervisor(Options options, QObject* parent = nullptr);
    ~VelomarCloudRelaySupervisor() override;

    // Starts the sequence and returns at once; `finished` reports how it ended. A call while
    // a sequence is under way does nothing.
    void ensureRunning();

    // Asks the status endpoint (no cache, no proxy, bounded by the health timeout) and calls
    // `completion` on the main thread: true when it answers 200 or 401.
    void checkHealth(std::function<void(bool running)> completion);

    // Starts the relay detached: working directory `workingDir`, standard input from the
    // null device, output appended to the folder's two logs. Does nothing while the process
    // started earlier still runs this runtime.
    Outcome spawnChildProcess(const QString& nodePath, const QString& scriptPath, const QString& workingDir);

    // The relay process started by spawnChildProcess(), if one was.
    std::optional<qint64> childProcessId() const { return m_childProcessId; }

    quint16 port() const { return m_options.port; }
    QUrl healthUrl() const;

signals:
    void finished(VelomarCloudRelaySupervisor::Outcome outcome);

private:
    struct Preparation;

    void startRelayService();
    void continueStart(const Preparation& preparation);
    void finish(Outcome outcome);
    void log(const QString& message) const;
    QProcessEnvironment childEnvironment(const QString& workingDir) const;
    ServiceJob serviceJob(const QString& nodePath) const;

    Options m_options;
    QNetworkAccessManager* m_network;
    bool m_sequenceRunning = false;
    std::optional<qint64> m_childProcessId;
    QString m_childRuntime;
};

// What the environment asks of the supervisor: VELOMAR_RELAY_SUPERVISOR=off turns it off,
// VELOMAR_RELAY_PORT=<n> points it at another port. `problem` explains a value that was not
// understood (the default is used instead).
struct RelaySupervisorSetting {
    bool enabled = true;
    quint16 port = VelomarCloudRelaySupervisor::defaultPort;
    QString problem;
};
RelaySupervisorSetting relaySupervisorSetting(const QProcessEnvironment& environment);
