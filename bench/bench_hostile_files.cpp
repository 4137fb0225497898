// What hostile or broken agents' files cost one refresh: a probe pass over all 26 catalog agents
// against a home whose WorkBuddy database holds a view that never ends, whose Antigravity
// transcript is a 20 GB sparse file, and other homes with a 100 MB database value or a
// settings file full of "[". Each refresh is bounded in time (the query budget, the read budget
// per transcript) and in memory (the value length limit, the JSON size and depth limits).
#include "model/AgentCatalog.h"
#include "probes/AIAgentProber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

constexpr qint64 sparseTranscriptSize = 20LL * 1000 * 1000 * 1000;

void exec(const QString& path, const char* sql) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* database = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &database);
    char* error = nullptr;
    if (sqlite3_exec(database, sql, nullptr, nullptr, &error) != SQLITE_OK)
        std::fprintf(stderr, "fixture: %s\n", error);
    sqlite3_free(error);
    sqlite3_close(database);
}

void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
}

void setOld(const QString& path) {
    const struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// A home of its own for each case; HOME and XDG_CONFIG_HOME point at it while it is probed.
class FixtureHome {
public:
    FixtureHome() {
        m_dir.setAutoRemove(true);
        use();
    }
    void use() const {
        qputenv("HOME", QFile::encodeName(m_dir.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/.config")));
    }
    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

private:
    QTemporaryDir m_dir;
};

QList<AIAgentApp> catalogAgents() {
    QList<AIAgentApp> agents;
    qint64 index = 0;
    for (const AgentCatalogRow& row : supportedAgentCatalog()) {
        AIAgentApp agent(row.name + QLatin1Char('_') + row.bundle, row.name, row.display, row.bundle,
                         row.path, index++);
        agent.isRunning = true;
        agent.cpuPercent = 2.0;
        agent.activity.state = AgentState::activeFocus;
        agents.append(agent);
    }
    return agents;
}

void probeAll(QList<AIAgentApp>& agents) {
    for (AIAgentApp& agent : agents)
        AIAgentProber::probe(agent);
}

// WorkBuddy's sessions are a view over a recursive expression without an end.
void writeEndlessView(const FixtureHome& home) {
    exec(home.path(QStringLiteral(".workbuddy/workbuddy.db")),
         "CREATE VIEW sessions AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
         "SELECT 'id' || i AS id, 'endless' AS title, 'm' AS model, 'done' AS status, i AS updated_at FROM n;"
         "CREATE TABLE session_usage (session_id TEXT, used INTEGER, size INTEGER, updated_at INTEGER);"
         "INSERT INTO session_usage VALUES ('id1', 700, 1, 1);");
    setOld(home.path(QStringLiteral(".workbuddy/workbuddy.db")));
}

QString sparseTranscriptPath(const FixtureHome& home) {
    return home.path(
        QStringLiteral(".gemini/antigravity/brain/conversation/.system_generated/logs/transcript.jsonl"));
}

// Antigravity's latest conversation has a 20 GB transcript of which only the last line was ever
// written: the rest is a hole that reads as zeros.
void writeSparseTranscript(const FixtureHome& home) {
    exec(home.path(QStringLiteral(".gemini/antigravity/conversation_summaries.db")),
         "CREATE TABLE conversation_summaries (conversation_id TEXT, title TEXT, step_count INTEGER, "
         "last_modified_time INTEGER);"
         "INSERT INTO conversation_summaries VALUES ('conversation', 'huge', 1, 1);");
    const QString path = sparseTranscriptPath(home);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(sparseTranscriptSize - 64) &&
        file.seek(sparseTranscriptSize - 64))
        file.write("\n{\"source\":\"USER_EXPLICIT\",\"text\":\"the last line\"}\n");
    setOld(path);
}

FixtureHome* endlessViewHome = nullptr;
FixtureHome* sparseTranscriptHome = nullptr;

void BM_CycleWithEndlessView(benchmark::State& state) {
    endlessViewHome->use();
    QList<AIAgentApp> agents = catalogAgents();
    for (auto _ : state)
        probeAll(agents);
}

// Each cycle reads the next part of the transcript; a fresh reader state is not needed, as
// 20 GB take hundreds of cycles.
void BM_CycleWith20GBSparseTranscript(benchmark::State& state) {
    sparseTranscriptHome->use();
    QList<AIAgentApp> agents = catalogAgents();
    for (auto _ : state)
        probeAll(agents);
}

long statusKilobytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    }
    return -1;
}

void resetPeakRss() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// One probe pass in a home made by `write`: its time and how far it raised the peak resident size.
void reportPass(const char* what, const std::function<void(const FixtureHome&)>& write) {
    FixtureHome home;
    write(home);
    QList<AIAgentApp> agents = catalogAgents();
    resetPeakRss();
    const long before = statusKilobytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    probeAll(agents);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: one pass %.1f ms, peak RSS %+ld KB\n", what, milliseconds,
                statusKilobytes("VmHWM:") - before);
}

// Cycles until the 20 GB transcript has been read to its end, and the time they took together.
void reportSparseTranscriptConvergence() {
    FixtureHome home;
    writeSparseTranscript(home);
    QList<AIAgentApp> agents = catalogAgents();
    agents.removeIf([](const AIAgentApp& agent) { return agent.name() != QLatin1String("Antigravity"); });
    const qint64 incoming = agents.first().activity.inputTokens;
    int cycles = 0;
    double slowest = 0;
    const auto start = std::chrono::steady_clock::now();
    while (agents.first().activity.inputTokens == incoming && cycles < 10000) {
        const auto cycleStart = std::chrono::steady_clock::now();
        probeAll(agents);
        slowest = std::max(
            slowest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cycleStart).count());
        ++cycles;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("20 GB sparse transcript: figures after %d cycles (%.1f s of probing in all, slowest "
                "cycle %.1f ms); input tokens %lld\n",
                cycles, seconds, slowest, static_cast<long long>(agents.first().activity.inputTokens));
}

} // namespace

BENCHMARK(BM_CycleWithEndlessView)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CycleWith20GBSparseTranscript)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    reportPass("WorkBuddy database with a 100 MB title", [](const FixtureHome& home) {
        exec(
            home.path(QStringLiteral(".workbuddy/workbuddy.db")),
            "CREATE TABLE sessions (id TEXT, title TEXT, model TEXT, status TEXT, updated_at INTEGER);"
            "CREATE TABLE session_usage (session_id TEXT, used INTEGER, size INTEGER, updated_at INTEGER);"
            "INSERT INTO sessions VALUES ('s', replace(hex(zeroblob(50000000)), '0', 'x'), 'm', 'done', 1);");
    });
    reportPass("Cline task file of 16 MB of \"[\"", [](const FixtureHome& home) {
        writeFile(home.path(QStringLiteral(".cline/data/sessions/s/task.json")), QByteArray(16000000, '['));
    });
    reportPass("Cline task file of 4 MB of \"[\"", [](const FixtureHome& home) {
        writeFile(home.path(QStringLiteral(".cline/data/sessions/s/task.json")), QByteArray(4000000, '['));
    });
    reportSparseTranscriptConvergence();

    FixtureHome endless;
    writeEndlessView(endless);
    endlessViewHome = &endless;
    FixtureHome sparse;
    writeSparseTranscript(sparse);
    sparseTranscriptHome = &sparse;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
