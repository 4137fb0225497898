// What the relay snapshot adds to a refresh's publish step on the main thread: 27 agents with
// icons (unchanged since the last refresh), the LAN server with 4 clients, and the cloud client
// logged in to a relay on 127.0.0.1. The peers (the relay and the LAN clients) run on a
// thread of their own, so the main thread's CPU time is the host's alone.
//
// Figures (per refresh): main-thread CPU with the LAN link alone, with both links sharing one
// encoding, and the cost of encoding the snapshot on the main thread instead; the bytes of one
// snapshot.
#include "cloud/CloudSettings.h"
#include "cloud/VelomarCloudClient.h"
#include "companion/AgentIconEncoder.h"
#include "companion/CompanionAgentList.h"
#include "companion/CompanionMessage.h"
#include "companion/VelomarCompanionServer.h"
#include "model/AgentCatalog.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <memory>

namespace {

constexpr int lanClientCount = 4;

QImage agentIcon(int index) {
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    QLinearGradient gradient(0, 0, 128, 128);
    gradient.setColorAt(0, QColor::fromHsv((index * 13) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((index * 29 + 120) % 360, 180, 90));
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(64, 64), 20 + index, 30 - index / 2);
    return image;
}

QList<AIAgentApp> agentsWithIcons() {
    QList<AIAgentApp> agents;
    int index = 0;
    for (const AgentCatalogRow& row : supportedAgentCatalog()) {
        const bool running = index % 3 == 0;
        AIAgentApp agent(row.name + QLatin1Char('_') + row.bundle, row.name, row.display, row.bundle,
                         row.path, index, agentIcon(index));
        agent.isRunning = running;
        agent.pid = running ? std::optional<qint32>(1000 + index) : std::nullopt;
        agent.cpuPercent = running ? 2.5 : 0;
        agent.activity = {running ? AgentState::inferencing : AgentState::stopped,
                          QStringLiteral("重构支付模块并补全测试"),
                          QStringLiteral("claude-sonnet-4"),
                          38000 + index,
                          17000,
                          1'250'000,
                          98'000'000,
                          92};
        agents.append(agent);
        ++index;
    }
    return agents;
}

double mainThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The relay and the LAN clients, living on the peers' thread; they only count what arrives.
class Peers : public QObject {
public:
    std::atomic<qint64> relayMessages{0};
    std::atomic<qint64> relayBytes{0};
    std::atomic<qint64> lanLines{0};
    std::atomic<quint16> relayPort{0};

    void start(quint16 lanPort) {
        m_relay = new QWebSocketServer(QStringLiteral("bench relay"), QWebSocketServer::NonSecureMode, this);
        m_relay->listen(QHostAddress::LocalHost, 0);
        connect(m_relay, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = m_relay->nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
                    relayBytes += text.toUtf8().size();
                    ++relayMessages;
                    wakeMainThread();
                });
            }
        });
        for (int i = 0; i < lanClientCount; ++i) {
            auto* socket = new QTcpSocket(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                lanLines += socket->readAll().count('\n');
                wakeMainThread();
            });
            socket->connectToHost(QHostAddress::LocalHost, lanPort);
        }
        relayPort = m_relay->serverPort();
    }

private:
    // The main thread sleeps in its event loop until something arrives here.
    static void wakeMainThread() {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    }

    QWebSocketServer* m_relay = nullptr;
};

// Sleeps in the event loop (no spinning, so its CPU time is what the host did) until done.
void waitUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Both links up, as in a running host: the LAN server with its clients and a confirmed relay link.
struct Host {
    QTemporaryDir settingsDir;
    QThread peersThread;
    Peers* peers = new Peers;
    AgentIconEncoder icons; // the manager's, for the list both links are given
    VelomarCompanionServer server{nullptr, [](const QString&) {}};
    std::unique_ptr<VelomarCloudClient> client;

    explicit Host(bool withRelay) {
        server.setListenAddress(QHostAddress::LocalHost);
        server.start(0);
        waitUntil([this] { return server.isRunning(); });
        peers->moveToThread(&peersThread);
        QObject::connect(&peersThread, &QThread::finished, peers, &QObject::deleteLater);
        peersThread.start();
        QMetaObject::invokeMethod(peers, [p = peers, port = server.port()] { p->start(port); });
        waitUntil(
            [this] { return peers->relayPort != 0 && server.connectedClientsCount() == lanClientCount; });
        waitUntil([this] { return peers->lanLines == lanClientCount; }); // the snapshots
        if (!withRelay)
            return;
        const QString settingsPath = settingsDir.filePath(QStringLiteral("Velomar.ini"));
        CloudSettings(settingsPath)
            .setStrings(
                {{CloudSettings::relayUrlKey, QStringLiteral("http://127.0.0.1:%1").arg(peers->relayPort)},
                 {CloudSettings::emailKey, QStringLiteral("bench@example.com")},
                 {CloudSettings::tokenKey, QStringLiteral("bench-token")}});
        VelomarCloudClient::Options options;
        options.settingsPath = settingsPath;
        options.log = [](const QString&) {};
        client = std::make_unique<VelomarCloudClient>(options);
        waitUntil([this] { return client->isWebSocketConnected(); });
    }
    ~Host() {
        client.reset();
        peersThread.quit();
        peersThread.wait();
    }
};

// The manager's publish step for the two links, until every peer holds what was sent; the
// main thread's CPU for it.
void publish(Host& host, const QList<AIAgentApp>& agents, qint64 round) {
    const SharedCompanionAgentList list = CompanionAgentList::fromAgents(agents, host.icons);
    host.server.broadcast(list);
    if (host.client)
        host.client->sendSnapshot(list);
    waitUntil([&] {
        return host.peers->lanLines >= lanClientCount * (round + 1) &&
               (!host.client || host.peers->relayMessages >= round);
    });
}

void runPublish(benchmark::State& state, bool withRelay) {
    Host host(withRelay);
    const QList<AIAgentApp> agents = agentsWithIcons();
    CompanionAgentPayload::fromAgents(agents, host.icons); // icons encoded once, as after the first refresh
    qint64 round = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double before = mainThreadCpuMs();
        publish(host, agents, ++round);
        cpu += mainThreadCpuMs() - before;
    }
    state.counters["main_thread_cpu_ms"] = cpu / static_cast<double>(state.iterations());
    if (withRelay)
        state.counters["snapshot_bytes"] =
            static_cast<double>(host.peers->relayBytes) / static_cast<double>(host.peers->relayMessages);
}

void BM_PublishLanOnly(benchmark::State& state) {
    runPublish(state, false);
}
BENCHMARK(BM_PublishLanOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PublishLanAndRelay(benchmark::State& state) {
    runPublish(state, true);
}
BENCHMARK(BM_PublishLanAndRelay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// For comparison: the snapshot built and sent on the main thread, a second encoding beside
// the LAN server's.
void BM_SnapshotEncodedOnTheMainThread(benchmark::State& state) {
    const QList<AIAgentApp> agents = agentsWithIcons();
    AgentIconEncoder icons;
    CompanionAgentPayload::fromAgents(agents, icons);
    for (auto _ : state) {
        const QByteArray json = encodeCompanionMessage(
            CompanionMessage(QStringLiteral("snapshot"), CompanionAgentPayload::fromAgents(agents, icons)));
        benchmark::DoNotOptimize(QString::fromUtf8(json).toUtf8().data());
    }
}
BENCHMARK(BM_SnapshotEncodedOnTheMainThread)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
