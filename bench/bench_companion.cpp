// The companion LAN server's broadcast: 27 agents with icons, encoded once and sent to 32
// loopback clients. Figures: time and bytes per update, CPU per broadcast (the caller's
// conversion plus the server thread's encoding and writes; the clients' reading is not
// counted), the cost of icons that changed against icons served from their cache, and memory
// over 10 000 broadcasts.
#include "companion/CompanionMessage.h"
#include "companion/VelomarCompanionServer.h"
#include "model/AgentCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPainter>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int clientCount = 32;

// An icon that JPEG has some work with: a gradient and a shape, different per agent.
QImage iconFor(int index, int variant = 0) {
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    QLinearGradient gradient(0, 0, 128, 128);
    gradient.setColorAt(0, QColor::fromHsv((index * 13 + variant * 7) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((index * 29 + 120) % 360, 180, 90));
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPoint(64, 64), 20 + index, 30 - index / 2);
    return image;
}

QList<AIAgentApp> catalogAgents() {
    QList<AIAgentApp> agents;
    int index = 0;
    for (const AgentCatalogRow& row : supportedAgentCatalog()) {
        const bool running = index % 3 == 0;
        AIAgentApp agent(row.name + QLatin1Char('_') + row.bundle, row.name, row.display, row.bundle,
                         row.path, index, iconFor(index));
        agent.isRunning = running;
        agent.pid = running ? std::optional<qint32>(1000 + index) : std::nullopt;
        agent.cpuPercent = running ? 2.5 : 0;
        agent.activity = {running ? AgentState::inferencing : AgentState::stopped,
                          QStringLiteral("Refactor the payment module and write tests"),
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

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// CPU time of the thread with this name (as the kernel keeps it, 15 characters at most).
double namedThreadCpuMs(const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.left(15))
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

double residentKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// 32 loopback clients that read everything and count whole lines.
class Clients {
public:
    explicit Clients(quint16 port) {
        for (int i = 0; i < clientCount; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QObject::connect(socket.get(), &QTcpSocket::readyRead, [this, s = socket.get()] {
                const QByteArray bytes = s->readAll();
                m_bytes += bytes.size();
                m_lines += bytes.count('\n');
            });
            socket->connectToHost(QHostAddress::LocalHost, port);
            m_sockets.push_back(std::move(socket));
        }
    }
    // Runs the event loop until every client has `perClient` lines.
    void waitForLines(qint64 perClient) {
        while (m_lines < perClient * clientCount)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    qint64 lines() const { return m_lines; }
    qint64 bytes() const { return m_bytes; }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    qint64 m_lines = 0;
    qint64 m_bytes = 0;
};

struct ServerWithClients {
    VelomarCompanionServer server{nullptr, [](const QString&) {}};
    std::unique_ptr<Clients> clients;

    ServerWithClients() {
        server.setListenAddress(QHostAddress::LocalHost);
        server.start(0);
        while (!server.isRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        clients = std::make_unique<Clients>(server.port());
        clients->waitForLines(1); // the snapshots
    }
};

// Converting the records, icons unchanged since the last broadcast: served from the cache.
void BM_PayloadConversion_IconsCached(benchmark::State& state) {
    const QList<AIAgentApp> agents = catalogAgents();
    AgentIconEncoder icons;
    CompanionAgentPayload::fromAgents(agents, icons); // fills the icon cache
    for (auto _ : state)
        benchmark::DoNotOptimize(CompanionAgentPayload::fromAgents(agents, icons));
}
BENCHMARK(BM_PayloadConversion_IconsCached)->Unit(benchmark::kMicrosecond);

// The same with every icon replaced before each conversion: 27 renders and JPEG encodings.
void BM_PayloadConversion_IconsChanged(benchmark::State& state) {
    QList<AIAgentApp> agents = catalogAgents();
    AgentIconEncoder icons;
    std::vector<QImage> variants[2];
    for (int i = 0; i < agents.size(); ++i) {
        variants[0].push_back(iconFor(i, 1));
        variants[1].push_back(iconFor(i, 2));
    }
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < agents.size(); ++i)
            agents[i].icon = variants[round % 2][static_cast<size_t>(i)];
        ++round;
        state.ResumeTiming();
        benchmark::DoNotOptimize(CompanionAgentPayload::fromAgents(agents, icons));
    }
}
BENCHMARK(BM_PayloadConversion_IconsChanged)->Unit(benchmark::kMicrosecond);

// Conversion plus the one encoding of the "update" line, on one thread.
void BM_EncodeUpdate(benchmark::State& state) {
    const QList<AIAgentApp> agents = catalogAgents();
    AgentIconEncoder icons;
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray line = encodeCompanionMessage(
            CompanionMessage(QStringLiteral("update"), CompanionAgentPayload::fromAgents(agents, icons)));
        bytes = line.size() + 1;
        benchmark::DoNotOptimize(line.data());
    }
    state.counters["bytes_per_update"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeUpdate)->Unit(benchmark::kMicrosecond);

// One broadcast until all 32 clients hold the whole line (real time), and the server's CPU
// for it: the caller's conversion and the server thread's encoding and writes.
void BM_BroadcastTo32Clients(benchmark::State& state) {
    ServerWithClients f;
    const QList<AIAgentApp> agents = catalogAgents();
    qint64 delivered = 1;
    double callerCpu = 0;
    const qint64 bytesBefore = f.clients->bytes();
    const double serverCpuBefore = namedThreadCpuMs("com.velomar.companion.server");
    for (auto _ : state) {
        const double before = threadCpuMs();
        f.server.broadcast(agents);
        callerCpu += threadCpuMs() - before;
        f.clients->waitForLines(++delivered);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double serverCpu = namedThreadCpuMs("com.velomar.companion.server") - serverCpuBefore;
    state.counters["bytes_per_update"] =
        static_cast<double>(f.clients->bytes() - bytesBefore) / iterations / clientCount;
    state.counters["caller_cpu_ms"] = callerCpu / iterations;
    state.counters["server_thread_cpu_ms"] = serverCpu / iterations;
    state.counters["server_cpu_ms_per_broadcast"] = (callerCpu + serverCpu) / iterations;
}
BENCHMARK(BM_BroadcastTo32Clients)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Resident memory after 10 000 broadcasts to 32 clients, against after the first 1 000.
void BM_MemoryOver10000Broadcasts(benchmark::State& state) {
    for (auto _ : state) {
        ServerWithClients f;
        const QList<AIAgentApp> agents = catalogAgents();
        qint64 delivered = 1;
        for (int i = 0; i < 1000; ++i) {
            f.server.broadcast(agents);
            f.clients->waitForLines(++delivered);
        }
        const double warm = residentKb();
        for (int i = 0; i < 10000; ++i) {
            f.server.broadcast(agents);
            f.clients->waitForLines(++delivered);
        }
        state.counters["rss_after_1000_kb"] = warm;
        state.counters["rss_growth_over_10000_kb"] = residentKb() - warm;
    }
}
BENCHMARK(BM_MemoryOver10000Broadcasts)->Unit(benchmark::kSecond)->Iterations(1);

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
