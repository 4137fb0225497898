// Probe pass over all 27 catalog agents against a generated home holding every reader's files
// at realistic-to-large sizes: a 100 MB Antigravity transcript, a WorkBuddy database with
// 200 000 usage rows, 2 000 Cline sessions. Measures a cold read of the transcript (two passes:
// one refresh reads at most 64 MiB of it), a pass with nothing changed and a pass after 100 KB
// were appended to the transcript.
#include "model/AgentCatalog.h"
#include "probes/AIAgentProber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The transcript size in bytes, 100 × 1024 × 1024 = 104 857 600. It sets both how large
// writeTranscript makes each copy and how many bytes BM_ColdTranscriptPass reports per iteration.
constexpr qint64 transcriptSize = 100LL * 1024 * 1024;
// Usage rows in the generated database. writeWorkBuddy adds one session row for every ten usage
// rows, so 200 000 usage rows give 20 000 sessions.
constexpr int usageRows = 200000;
constexpr int clineSessions = 2000;

// Created by buildFixtureHome and deleted at the end of main. Every path helper dereferences it,
// so none of them may run before buildFixtureHome.
QTemporaryDir* fixtureHome = nullptr;

QString homePath(const QString& relative) {
    return fixtureHome->path() + QLatin1Char('/') + relative;
}

// Must agree with the XDG_CONFIG_HOME that buildFixtureHome sets. An empty relative path gives the
// .config folder itself, with a trailing slash.
QString configPath(const QString& relative) {
    return homePath(QStringLiteral(".config/") + relative);
}

// Creates any missing parent folders first. If the open fails, nothing is written and no error is
// reported.
void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
}

// Sets both the access and modification times to one hour before now, at whole-second precision.
// It works on folders as well as files. A flag of 0 makes it follow symbolic links.
void setOld(const QString& path) {
    const struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Runs one or more semicolon-separated statements. It passes no row callback and no error-message
// pointer.
void exec(sqlite3* database, const char* sql) {
    sqlite3_exec(database, sql, nullptr, nullptr, nullptr);
}

// sqlite3_open creates the file if it is missing. The caller owns the returned handle and must
// close it.
sqlite3* createDatabase(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* database = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &database);
    return database;
}

// Writes every row inside a single transaction, between the BEGIN at the end of the schema script
// and the COMMIT further down. This keeps 200 000 inserts from each being committed on its own.
void writeWorkBuddy() {
    sqlite3* database = createDatabase(homePath(QStringLiteral(".workbuddy/workbuddy.db")));
    exec(database,
         "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT, model TEXT, status TEXT, updated_at "
         "INTEGER);"
         "CREATE TABLE session_usage (session_id TEXT, used INTEGER, size INTEGER, updated_at INTEGER);"
         "BEGIN");
    // Both statements are prepared once. Each one is reset after every step so it can be bound
    // again.
    sqlite3_stmt* session = nullptr;
    sqlite3_stmt* usage = nullptr;
    sqlite3_prepare_v2(database, "INSERT INTO sessions VALUES (?, ?, 'glm-4.6', 'done', ?)", -1, &session,
                       nullptr);
    sqlite3_prepare_v2(database, "INSERT INTO session_usage VALUES (?, ?, 128000, ?)", -1, &usage, nullptr);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int row = 0; row < usageRows; ++row) {
        const QByteArray id = "session-" + QByteArray::number(row / 10);
        // Rows are one minute apart, oldest first. Row 0 is 200 000 minutes (about 139 days)
        // before now, and the last row is one minute before now.
        const qint64 at = now - qint64(usageRows - row) * 60000;
        // Only the first of each group of ten rows inserts its session. For example, rows 0–9 all
        // use the id session-0, and row 0 creates that session.
        if (row % 10 == 0) {
            const QByteArray title = "任务 " + QByteArray::number(row);
            // SQLITE_TRANSIENT makes SQLite copy the text, because the bound QByteArrays change on
            // the next loop pass.
            sqlite3_bind_text(session, 1, id.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(session, 2, title.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(session, 3, at);
            sqlite3_step(session);
            sqlite3_reset(session);
        }
        sqlite3_bind_text(usage, 1, id.constData(), -1, SQLITE_TRANSIENT);
        // The used values cycle through 500 to 3 499, against a fixed size of 128000.
        sqlite3_bind_int64(usage, 2, 500 + row % 3000);
        sqlite3_bind_int64(usage, 3, at);
        sqlite3_step(usage);
        sqlite3_reset(usage);
    }
    sqlite3_finalize(session);
    sqlite3_finalize(usage);
    exec(database, "COMMIT");
    sqlite3_close(database);
}

void writeSmallDatabases() {
    sqlite3* qoder = createDatabase(configPath(QStringLiteral("com.qoder.app.stable/main.sqlite")));
    // The recursive CTE counts from 1 to 5 000 and inserts one row per number, with no deleted_at
    // value.
    exec(qoder, "CREATE TABLE chat_sessions (title TEXT, model TEXT, updated_at INTEGER, deleted_at INTEGER);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                "INSERT INTO chat_sessions SELECT 'chat ' || i, 'auto', i, NULL FROM n;");
    sqlite3_close(qoder);
    sqlite3* trae = createDatabase(configPath(QStringLiteral("TRAE SOLO CN/User/globalStorage/state.vscdb")));
    // Fills the table with 3 000 filler keys, each holding the hex text of 200 random bytes (400
    // characters). The reader's two keys are then added among them.
    exec(trae,
         "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
         "INSERT INTO ItemTable SELECT 'workbench.key.' || i, hex(randomblob(200)) FROM n;"
         "INSERT INTO ItemTable VALUES ('icube.AI.agent.model.recent_user_selection_by_agent_label', "
         "'{\"solo_agent_lite\":{\"modelId\":\"byted__deepseek-v4-pro-Official\"}}');"
         "INSERT INTO ItemTable VALUES ('icube.AI.agent.model.max_mode_by_agent_model', '{\"x\":true}');");
    sqlite3_close(trae);
    // 20 000 context rows, with timestamps 1 to 20 000.
    sqlite3* stepFun = createDatabase(configPath(QStringLiteral("stepfun-desktop/db/desktop-share.db")));
    exec(stepFun, "CREATE TABLE context_data (front_app_name TEXT, window_title TEXT, timestamp INTEGER);"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                  "INSERT INTO context_data SELECT 'Safari', 'Page ' || i, i FROM n;");
    sqlite3_close(stepFun);
    sqlite3* summaries =
        createDatabase(homePath(QStringLiteral(".gemini/antigravity/conversation_summaries.db")));
    exec(summaries,
         "CREATE TABLE conversation_summaries (conversation_id TEXT, title TEXT, step_count INTEGER, "
         "last_modified_time INTEGER);"
         "INSERT INTO conversation_summaries VALUES ('conversation', '重构', 12, 1);");
    sqlite3_close(summaries);
    // Plain JSON settings files that sit beside the databases above.
    writeFile(configPath(QStringLiteral("TRAE SOLO CN/solo-lite-default-workspace/workspace.json")),
              R"({"folders":[{"path":"/home/me/blog"}]})");
    writeFile(configPath(QStringLiteral("stepfun-desktop/setting.json")), R"({"modelMode":"pro"})");
}

QString transcriptPath() {
    return homePath(
        QStringLiteral(".gemini/antigravity/brain/conversation/.system_generated/logs/transcript.jsonl"));
}

// JSON Lines in the transcript's shape, written in bounded pieces.
void writeTranscript(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // A header line written once, before the repeated block.
    file.write("{\"text\":\"Model Selection` from None to Gemini 3 Pro (High). \"}\n");
    // 120 copies of one character above U+007F, so this line carries multi-byte UTF-8.
    const QByteArray user = R"({"source":"USER_EXPLICIT","type":"message","text":")" +
                            QString(120, QChar(0x4E2D)).toUtf8() + "\"}\n";
    const QByteArray model =
        R"({"source":"MODEL","type":"message","text":")" + QByteArray(1400, 'x') + "\"}\n";
    const QByteArray tool =
        R"({"source":"SYSTEM","type":"tool_result","content":")" + QByteArray(600, 'y') + "\"}\n";
    // The block grows by whole groups of four lines until it passes 1 MiB, so it always ends on a
    // line boundary.
    QByteArray block;
    while (block.size() < 1024 * 1024)
        block += user + model + tool + model;
    // Writes whole blocks until the file reaches size. The last write is cut to the remaining
    // bytes, so the file size counts the header line too.
    while (file.size() < size)
        file.write(block.left(std::min<qint64>(block.size(), size - file.size())));
}

// Each session folder gets a 2 002-byte messages file (2 000 spaces then an empty array) and a
// task file that names a model and a prompt.
void writeCline() {
    for (int session = 0; session < clineSessions; ++session) {
        const QString folder = homePath(QStringLiteral(".cline/data/sessions/session-%1").arg(session));
        writeFile(folder + QStringLiteral("/session.messages.json"), QByteArray(2000, ' ') + "[]");
        writeFile(folder + QStringLiteral("/task.json"),
                  R"({"model":"openrouter/kimi-k3","prompt":"<user_input>Fix bug )" +
                      QByteArray::number(session) + R"(</user_input>","workspace_root":"/home/me/proj"})");
        // Set after both files are written, because creating them updates the folder's
        // modification time.
        setOld(folder);
    }
}

// Repeats one log line until the text reaches 10 MiB, then writes it as a single file.
void writeDoubao() {
    QByteArray log;
    while (log.size() < 10 * 1024 * 1024)
        log += "2024-05-02 10:00:00 INFO upload chunk done /Users/me/DuziVedu/notes.md\n";
    writeFile(configPath(QStringLiteral("DoubaoWork/sdk_storage/log/saman_2024-05-02.log")), log);
}

// HOME and XDG_CONFIG_HOME are set before anything is written, so the probes resolve their files
// under this folder. The times are aged only after every write, because later writes into shared
// folders would otherwise refresh them.
void buildFixtureHome() {
    fixtureHome = new QTemporaryDir();
    qputenv("HOME", QFile::encodeName(fixtureHome->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configPath(QString())));
    writeWorkBuddy();
    writeSmallDatabases();
    writeTranscript(transcriptPath(), transcriptSize);
    // An identical second copy of the transcript. swapTranscript needs it to give the live path a
    // new file.
    writeTranscript(transcriptPath() + QStringLiteral(".spare"), transcriptSize);
    writeCline();
    writeDoubao();
    // Nothing has changed for an hour, as for agents at rest.
    for (const QString& path :
         {homePath(".workbuddy/workbuddy.db"), configPath("com.qoder.app.stable/main.sqlite"),
          configPath("TRAE SOLO CN/User/globalStorage/state.vscdb"),
          configPath("stepfun-desktop/db/desktop-share.db"),
          homePath(".gemini/antigravity/conversation_summaries.db"), transcriptPath(),
          homePath(".gemini/antigravity/brain/conversation"),
          configPath("TRAE SOLO CN/solo-lite-default-workspace/workspace.json"),
          configPath("stepfun-desktop/setting.json"),
          configPath("DoubaoWork/sdk_storage/log/saman_2024-05-02.log")})
        setOld(path);
    // The task files are aged apart from their folders, which writeCline already aged.
    for (int session = 0; session < clineSessions; ++session)
        setOld(homePath(QStringLiteral(".cline/data/sessions/session-%1/task.json").arg(session)));
}

// Builds one agent per catalog row, in catalog order. Each agent is marked running with active
// focus and 2% CPU, and gets pid 1000 plus its index.
QList<AIAgentApp> catalogAgents() {
    QList<AIAgentApp> agents;
    qint64 index = 0;
    for (const AgentCatalogRow& row : supportedAgentCatalog()) {
        AIAgentApp agent(row.name + QLatin1Char('_') + row.bundle, row.name, row.display, row.bundle,
                         row.path, index);
        agent.isRunning = true;
        agent.pid = 1000 + int(index);
        agent.cpuPercent = 2.0;
        agent.activity.state = AgentState::activeFocus;
        agents.append(agent);
        ++index;
    }
    return agents;
}

// Probes every agent in place. The state left on each agent carries over into the next pass.
void probeAll(QList<AIAgentApp>& agents) {
    for (AIAgentApp& agent : agents)
        AIAgentProber::probe(agent);
}

// Resident set size figures of this process from /proc/self/status, in KB.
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

// Starts the peak resident set size over from the current size (Linux: VmHWM).
void resetPeakRss() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// A transcript with a new identity: the next read starts from nothing.
void swapTranscript() {
    // Three renames swap the live and spare files through a temporary name. The path keeps
    // identical contents but points to a different file each time.
    const QByteArray live = QFile::encodeName(transcriptPath());
    const QByteArray spare = live + ".spare";
    const QByteArray parked = live + ".parked";
    std::rename(live.constData(), parked.constData());
    std::rename(spare.constData(), live.constData());
    std::rename(parked.constData(), spare.constData());
}

void BM_ColdTranscriptPass(benchmark::State& state) {
    QList<AIAgentApp> agents = catalogAgents();
    for (auto _ : state) {
        // The swap is left out of the timing, so only the probe passes are measured.
        state.PauseTiming();
        swapTranscript();
        state.ResumeTiming();
        // 100 MB take two refreshes of at most 64 MiB each.
        probeAll(agents);
        probeAll(agents);
    }
    // Reports only the transcript bytes, although each pass also probes every other agent.
    state.SetBytesProcessed(state.iterations() * transcriptSize);
}

void BM_UnchangedPass(benchmark::State& state) {
    QList<AIAgentApp> agents = catalogAgents();
    // A warm-up pass, so the timed passes find every file already read.
    probeAll(agents);
    for (auto _ : state)
        probeAll(agents);
}

// The part of an unchanged pass that goes to listing 2 000 Cline sessions with their dates.
void BM_UnchangedClineOnly(benchmark::State& state) {
    QList<AIAgentApp> agents = catalogAgents();
    // Keeps only the agent whose name equals that literal, so the loop times that single reader.
    agents.removeIf([](const AIAgentApp& agent) { return agent.name() != QLatin1String("Cline"); });
    probeAll(agents);
    for (auto _ : state)
        probeAll(agents);
}

void BM_Appended100KBPass(benchmark::State& state) {
    QList<AIAgentApp> agents = catalogAgents();
    probeAll(agents);
    // Each line is 946 bytes. The cut at 102 400 bytes keeps 108 whole lines and 232 bytes of a
    // 109th.
    QByteArray chunk;
    while (chunk.size() < 100 * 1024)
        chunk += R"({"source":"MODEL","type":"message","text":")" + QByteArray(900, 'z') + "\"}\n";
    chunk.truncate(100 * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        // Opened, written and closed while timing is paused. Closing before ResumeTiming puts the
        // data in the file before the probes look at it.
        QFile file(transcriptPath());
        if (file.open(QIODevice::Append))
            file.write(chunk);
        file.close();
        state.ResumeTiming();
        probeAll(agents);
    }
}

} // namespace

// Fixed at 5 iterations because each one reads a new 100 MB copy over two passes. The two copies
// alternate, since each swap exchanges them.
BENCHMARK(BM_ColdTranscriptPass)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnchangedClineOnly)->Unit(benchmark::kMicrosecond);
// 200 iterations add 200 × 100 KiB = 20 MiB to the live transcript.
BENCHMARK(BM_Appended100KBPass)->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Runs after benchmark::Initialize, which consumes the benchmark's own flags, and before every
    // measurement.
    buildFixtureHome();

    // The very first pass: every reader cold, every cache empty (and the first 64 MiB of the
    // transcript read).
    QList<AIAgentApp> agents = catalogAgents();
    // The peak is reset first, so VmHWM minus the VmRSS read next gives how much memory the first
    // pass added at its peak.
    resetPeakRss();
    const long rssBefore = statusKilobytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    probeAll(agents);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("first cold pass over %lld agents: %.1f ms, peak RSS %+ld KB over the %ld KB before it\n",
                static_cast<long long>(agents.size()), milliseconds, statusKilobytes("VmHWM:") - rssBefore,
                rssBefore);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deleting the QTemporaryDir removes the fixture folder by default.
    delete fixtureHome;
    return 0;
}
