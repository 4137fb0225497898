/*
 * Implements the supervisor's start sequence and reads its settings from the environment.
 * ensureRunning() sets a guard and probes the status endpoint with checkHealth(). If nothing
 * answers, startRelayService() hands the blocking work to the thread pool: runtime search, script
 * copy and service installation. The Preparation it fills is posted back to continueStart() on the
 * main thread, which logs, waits recheckDelay, probes again and falls back to spawnChildProcess().
 * Each path ends in finish(), which clears the guard and emits finished.
 */
#include "relay/VelomarCloudRelaySupervisor.h"

#include "platform/DetachedProcess.h"
#include "platform/unix/ConsoleOutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

namespace {

const QString prefix = QStringLiteral("[RelaySupervisor] ");

void writeToStandardOutput(const QString& line) {
    writeConsoleLine(stdout, line.toUtf8());
}

// Describes the relay for the service manager: node runs relay.script() inside the relay folder,
// with output going to its two logs. PORT is added only for a non-default port: 9000 gives
// PORT=9000, while 8765 adds nothing.
ServiceJob relayServiceJob(const QString& nodePath, const RelayLocations& relay, quint16 port) {
    ServiceJob job;
    job.label = VelomarCloudRelaySupervisor::serviceLabel;
    job.description = QStringLiteral("Velomar cloud relay");
    job.programArguments = {nodePath, relay.script()};
    job.workingDirectory = relay.directory;
    job.standardOutPath = relay.standardOutLog();
    job.standardErrorPath = relay.standardErrorLog();
    // The relay keeps its data in ./data under its working directory and listens on 8765
    // unless told otherwise.
    if (port != VelomarCloudRelaySupervisor::defaultPort)
        job.environment.append({QStringLiteral("PORT"), QString::number(port)});
    return job;
}

// An empty value counts as on, so an unset variable leaves the supervisor enabled. Case and
// surrounding spaces are ignored: " OFF " gives false, and "maybe" gives nullopt.
std::optional<bool> parseSwitch(const QString& value) {
    const QString word = value.trimmed().toLower();
    if (word.isEmpty() || word == QLatin1String("on") || word == QLatin1String("1") ||
        word == QLatin1String("true") || word == QLatin1String("yes"))
        return true;
    if (word == QLatin1String("off") || word == QLatin1String("0") || word == QLatin1String("false") ||
        word == QLatin1String("no"))
        return false;
    return std::nullopt;
}

} // namespace

// The result of the blocking part of a start, handed back to the main thread.
struct VelomarCloudRelaySupervisor::Preparation {
    std::optional<QString> nodePath;
    ScriptInstallation script;
    std::optional<ServiceInstallResult> service; // when the service manager was asked
};

VelomarCloudRelaySupervisor::Options VelomarCloudRelaySupervisor::Options::standard(quint16 port) {
    Options options;
    options.port = port;
    options.nodeSearch = NodeSearch::standard();
    options.scriptSources = standardRelayScriptSources();
    options.relay = RelayLocations::standard();
    options.serviceManager = createPlatformServiceManager();
    return options;
}

// The QPointer empties when the application object deletes the instance, so a later call builds a
// new one. The port is read from the environment only at creation.
VelomarCloudRelaySupervisor& VelomarCloudRelaySupervisor::shared() {
    static QPointer<VelomarCloudRelaySupervisor> instance;
    if (!instance) {
        const quint16 port = relaySupervisorSetting(QProcessEnvironment::systemEnvironment()).port;
        instance = new VelomarCloudRelaySupervisor(Options::standard(port), QCoreApplication::instance());
    }
    return *instance;
}

VelomarCloudRelaySupervisor::VelomarCloudRelaySupervisor(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_network(new QNetworkAccessManager(this)) {
    // The relay is on this computer: a proxy from the environment must not stand in for it.
    m_network->setProxy(QNetworkProxy::NoProxy);
}

VelomarCloudRelaySupervisor::~VelomarCloudRelaySupervisor() = default;

QUrl VelomarCloudRelaySupervisor::healthUrl() const {
    if (!m_options.healthUrl.isEmpty())
        return m_options.healthUrl;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_options.port);
    url.setPath(QStringLiteral("/api/device/status"));
    return url;
}

void VelomarCloudRelaySupervisor::log(const QString& message) const {
    const QString line = prefix + message;
    if (m_options.log)
        m_options.log(line);
    else
        writeToStandardOutput(line);
}

void VelomarCloudRelaySupervisor::checkHealth(std::function<void(bool running)> completion) {
    const QUrl url = healthUrl();
    // Even an invalid URL answers through a zero-delay timer, so completion never runs inside
    // checkHealth() itself.
    if (!url.isValid()) {
        QTimer::singleShot(0, this, [completion = std::move(completion)] { completion(false); });
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // The status of this very endpoint counts, not of wherever it might redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    // One bound for the whole answer, however slowly it trickles in.
    QTimer::singleShot(m_options.healthTimeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, this, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        // Qt reports 401 as an error; the status code is what tells whether the relay answered.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        completion(status == 200 || status == 401);
    });
}

void VelomarCloudRelaySupervisor::ensureRunning() {
    // The guard is cleared only by finish(), so each path of the sequence has to end there or
    // later calls are ignored.
    if (m_sequenceRunning)
        return;
    m_sequenceRunning = true;
    // The probe may answer after the supervisor is gone; the QPointer turns that into a no-op.
    QPointer<VelomarCloudRelaySupervisor> self(this);
    checkHealth([self](bool running) {
        if (!self)
            return;
        if (running) {
            self->log(QStringLiteral("Cloud relay service is already running on port %1.").arg(self->port()));
            self->finish(Outcome::AlreadyRunning);
            return;
        }
        self->log(QStringLiteral("Cloud relay service is not running. Initiating auto-start..."));
        self->startRelayService();
    });
}

void VelomarCloudRelaySupervisor::startRelayService() {
    QPointer<VelomarCloudRelaySupervisor> self(this);
    // Options are captured by value, so the pool thread never reads m_options. self is
    // dereferenced only back on the main thread.
    QThreadPool::globalInstance()->start([self, search = m_options.nodeSearch,
                                          sources = m_options.scriptSources, relay = m_options.relay,
                                          manager = m_options.serviceManager, port = m_options.port] {
        Preparation preparation;
        preparation.nodePath = findNodePath(search);
        if (preparation.nodePath) {
            // The folder has to exist before the QSaveFile in installRelayScript() can create its
            // temporary file beside the script.
            QDir().mkpath(relay.directory);
            preparation.script = installRelayScript(sources, relay.script());
            // Without a present script or a configured manager, service stays empty.
            // continueStart() then goes on to the recheck without a service warning.
            if (preparation.script.present && manager)
                preparation.service =
                    manager->installAndStart(relayServiceJob(*preparation.nodePath, relay, port));
        }
        // The application object outlives the supervisor, so it can carry the hop back.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, preparation = std::move(preparation)] {
                if (self)
                    self->continueStart(preparation);
            },
            Qt::QueuedConnection);
    });
}

// Checks run in this order. A missing runtime ends the sequence. A copy failure is only logged,
// since an earlier script may remain. A missing script ends it. A failed service start is logged
// before the fallback.
void VelomarCloudRelaySupervisor::continueStart(const Preparation& preparation) {
    if (!preparation.nodePath) {
        log(QStringLiteral("Warning: Node.js runtime not found on this Mac."));
        finish(Outcome::RuntimeMissing);
        return;
    }
    // failure is filled only after a source was chosen, so source holds a value whenever this
    // branch runs.
    if (!preparation.script.failure.isEmpty()) {
        log(QStringLiteral("Could not copy %1 to %2: %3")
                .arg(*preparation.script.source, m_options.relay.script(), preparation.script.failure));
    }
    if (!preparation.script.present) {
        log(QStringLiteral("server.cjs could not be located."));
        finish(Outcome::ScriptMissing);
        return;
    }
    if (preparation.service && !preparation.service->succeeded)
        log(QStringLiteral("The service manager did not start the relay: %1")
                .arg(preparation.service->detail));

    const QString nodePath = *preparation.nodePath;
    // The timer's context is this, so the timer is dropped if the supervisor is destroyed during
    // the delay. The probe uses a QPointer for the same reason.
    QTimer::singleShot(m_options.recheckDelay, this, [this, nodePath] {
        checkHealth([self = QPointer(this), nodePath](bool running) {
            if (!self)
                return;
            if (running) {
                self->log(QStringLiteral("Successfully launched via launchd!"));
                self->finish(Outcome::StartedByServiceManager);
                return;
            }
            const RelayLocations& relay = self->m_options.relay;
            // If the relay is still silent after the delay, node is started directly, and whatever
            // spawnChildProcess() returns becomes the sequence's outcome.
            self->finish(self->spawnChildProcess(nodePath, relay.script(), relay.directory));
        });
    });
}

VelomarCloudRelaySupervisor::Outcome
VelomarCloudRelaySupervisor::spawnChildProcess(const QString& nodePath, const QString& scriptPath,
                                               const QString& workingDir) {
    // A child from an earlier sequence is not started twice. It counts as running when
    // DetachedProcess::isRunning confirms its id for the runtime that launched it.
    if (m_childProcessId && DetachedProcess::isRunning(*m_childProcessId, m_childRuntime))
        return Outcome::ChildStillRunning;

    // Log paths come from workingDir, not from m_options.relay, so a caller's folder gets its own
    // logs.
    const RelayLocations folder{workingDir};
    DetachedProcess::Launch launch;
    launch.program = nodePath;
    launch.arguments = {scriptPath};
    launch.workingDirectory = workingDir;
    launch.standardOutputPath = folder.standardOutLog();
    launch.standardErrorPath = folder.standardErrorLog();
    launch.environment = childEnvironment(workingDir);
    const DetachedProcess::StartResult started = DetachedProcess::start(launch);
    if (!started.processId) {
        log(QStringLiteral("Could not start the relay process: %1").arg(started.error));
        return Outcome::SpawnFailed;
    }
    // The id and runtime are recorded only on success, for the next call's check above.
    m_childProcessId = started.processId;
    m_childRuntime = nodePath;
    log(QStringLiteral("Spawned child Process PID: %1").arg(*started.processId));
    return Outcome::SpawnedChild;
}

QProcessEnvironment VelomarCloudRelaySupervisor::childEnvironment(const QString& workingDir) const {
    // The child would otherwise inherit whatever PORT or data folder this process was given.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Unlike the service job, this always sets PORT, even to the default, and points the data
    // folder at workingDir/data.
    environment.insert(QStringLiteral("PORT"), QString::number(m_options.port));
    environment.insert(QStringLiteral("VELOMAR_RELAY_DATA_DIR"), RelayLocations{workingDir}.dataDirectory());
    return environment;
}

void VelomarCloudRelaySupervisor::finish(Outcome outcome) {
    // The guard is cleared before the signal, so a slot may call ensureRunning() again at once.
    m_sequenceRunning = false;
    emit finished(outcome);
}

RelaySupervisorSetting relaySupervisorSetting(const QProcessEnvironment& environment) {
    RelaySupervisorSetting setting;
    QStringList problems;
    // An absent variable reads as empty, which parseSwitch() takes as on.
    const QString enabled = environment.value(QStringLiteral("VELOMAR_RELAY_SUPERVISOR"));
    if (const auto on = parseSwitch(enabled))
        setting.enabled = *on;
    else
        problems += QStringLiteral("VELOMAR_RELAY_SUPERVISOR=%1 is neither on nor off").arg(enabled);

    const QString port = environment.value(QStringLiteral("VELOMAR_RELAY_PORT")).trimmed();
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // toUInt accepts a leading plus sign, so that case is rejected separately. "0" and "70000"
        // fail the range check and leave the default port.
        if (ok && number >= 1 && number <= 65535 && !port.startsWith(QLatin1Char('+')))
            setting.port = static_cast<quint16>(number);
        else
            problems += QStringLiteral("VELOMAR_RELAY_PORT=%1 is not a port number (1-65535)").arg(port);
    }
    // The messages are joined with "; " when both values are rejected; the result is empty when
    // everything was understood.
    setting.problem = problems.join(QStringLiteral("; "));
    return setting;
}
