/*
 * Drives the companion server from the main thread: each public call is queued to the worker on
 * m_thread, and the worker's signals come back queued to update isRunning, port and the client
 * count. The DNS-SD advertisement is published once the listener reports ready on its bound port.
 * It is withdrawn on stop, on cancellation and on destruction. A listener failure on a preferred
 * port arms m_retryTimer, which restarts the server on any free port.
 */
#include "companion/VelomarCompanionServer.h"

#include "platform/Host.h"
#include "platform/unix/ConsoleOutput.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdio>

namespace {

// This is the 0.1 s retry delay for a failed preferred port.
constexpr int retryDelayMs = 100;
const QString logPrefix = QStringLiteral("[Velomar Host] ");

} // namespace

VelomarCompanionServer& VelomarCompanionServer::shared() {
    // QPointer goes null when the instance is deleted, so a call after that builds a new one.
    static QPointer<VelomarCompanionServer> instance;
    if (!instance) {
        instance = new VelomarCompanionServer(&createPlatformServiceAdvertiser);
        // Deleted with the application, while the event loops it needs still exist.
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

// m_log is declared before m_worker, so the worker is built with the logger already chosen here.
VelomarCompanionServer::VelomarCompanionServer(const AdvertiserFactory& makeAdvertiser, Logger log,
                                               QObject* parent)
    : QObject(parent), m_log(log ? std::move(log) : Logger(&VelomarCompanionServer::logToStandardOutput)),
      m_worker(new CompanionServerWorker(m_log)) {
    // The advertiser's lines get the prefix added here, while the worker adds its own.
    if (makeAdvertiser)
        m_advertiser = makeAdvertiser([log = m_log](const QString& line) { log(logPrefix + line); });
    m_thread.setObjectName(QStringLiteral("com.velomar.companion.server"));
    // The worker has no parent, as moving an object to another thread requires.
    m_worker->moveToThread(&m_thread);
    // Deleted on its own thread as that thread ends. Not through deleteLater: when the server
    // goes with the application, events are no longer delivered and the worker, its listener
    // and its clients would never be freed.
    connect(
        &m_thread, &QThread::finished, &m_thread, [worker = m_worker] { delete worker; },
        Qt::DirectConnection);

    // Queued: the worker's news is applied here, on the main thread, in the order it happened.
    connect(m_worker, &CompanionServerWorker::listenerStateChanged, this,
            &VelomarCompanionServer::applyListenerState, Qt::QueuedConnection);
    connect(m_worker, &CompanionServerWorker::stopped, this, &VelomarCompanionServer::applyStopped,
            Qt::QueuedConnection);
    connect(m_worker, &CompanionServerWorker::clientsCountChanged, this,
            &VelomarCompanionServer::setConnectedClientsCount, Qt::QueuedConnection);
    connect(
        m_worker, &CompanionServerWorker::actionReceived, this,
        [this](const QString& action, const std::optional<QString>& targetId) {
            if (m_onActionReceived)
                m_onActionReceived(action, targetId);
        },
        Qt::QueuedConnection);

    // A retry calls start(0), which stops first and then listens on any free port.
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryDelayMs);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { start(0); });

    m_thread.start();
}

VelomarCompanionServer::~VelomarCompanionServer() {
    // Connections and the listener close with the worker, on their own thread.
    m_thread.quit();
    m_thread.wait();
    if (m_advertiser)
        m_advertiser->withdraw();
}

void VelomarCompanionServer::start(quint16 preferredPort) {
    stop();
    // The name is worked out again on every start, for the advertisement sent once the listener is
    // ready.
    m_serviceName = serviceNamePrefix + Host::computerName().value_or(fallbackComputerName);
    // The address is copied now, so a setListenAddress after this call does not change this
    // listener.
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, address = m_listenAddress, preferredPort] {
            worker->startListening(address, preferredPort);
        },
        Qt::QueuedConnection);
}

void VelomarCompanionServer::stop() {
    // A pending retry is cancelled, so a stopped server does not start itself again.
    m_retryTimer.stop();
    if (m_advertiser)
        m_advertiser->withdraw();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->stop(); }, Qt::QueuedConnection);
}

void VelomarCompanionServer::broadcast(const QList<AIAgentApp>& agents) {
    // Icons are rendered and encoded (or taken from their cache) here, off the server's thread.
    broadcast(CompanionAgentList::fromAgents(agents, m_icons));
}

void VelomarCompanionServer::broadcast(const SharedCompanionAgentList& agents) {
    // The shared list is captured into the lambda and handed to the worker's thread as it is.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, agents] { worker->broadcast(agents); }, Qt::QueuedConnection);
}

void VelomarCompanionServer::setOnActionReceived(ActionHandler handler) {
    m_onActionReceived = std::move(handler);
}

void VelomarCompanionServer::setListenAddress(const QHostAddress& address) {
    m_listenAddress = address;
}

void VelomarCompanionServer::logToStandardOutput(const QString& line) {
    writeConsoleLine(stdout, line.toUtf8());
}

void VelomarCompanionServer::applyListenerState(CompanionServerWorker::ListenerState state, quint16 port,
                                                bool retry) {
    switch (state) {
    case CompanionServerWorker::ListenerState::ready:
        setRunning(true);
        setPort(port);
        if (m_advertiser)
            m_advertiser->advertise(m_serviceName, serviceType, port);
        break;
    case CompanionServerWorker::ListenerState::failed:
        // Only a failure on a preferred port asks for a retry, so the retry on port 0 happens
        // once.
        setRunning(false);
        if (retry)
            m_retryTimer.start();
        break;
    case CompanionServerWorker::ListenerState::cancelled:
        setRunning(false);
        if (m_advertiser)
            m_advertiser->withdraw();
        break;
    }
    emit changed();
}

void VelomarCompanionServer::applyStopped() {
    setRunning(false);
    // The worker's stop emits no client count, so the count is cleared here.
    setConnectedClientsCount(0);
}

void VelomarCompanionServer::setRunning(bool running) {
    // The signal fires only on a real change; the count and port setters below work the same way.
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged(running);
}

void VelomarCompanionServer::setConnectedClientsCount(int count) {
    if (m_connectedClientsCount == count)
        return;
    m_connectedClientsCount = count;
    emit connectedClientsCountChanged(count);
}

void VelomarCompanionServer::setPort(quint16 port) {
    if (m_port == port)
        return;
    m_port = port;
    emit portChanged(port);
}
