// The readers of the command-line agents' own usage records against a generated home: a
// 130 MB Claude Code folder (ClaudeCodeFixture), Codex rollouts, an OpenCode database and
// Gemini CLI chats of a busy user. Measures the first reading of the Claude Code records (time
// and the memory it adds), a pass over every catalog agent with nothing changed, and passes
// after 100 KB of new records.
//
//   bench_recordedusage --write-claude-fixture <folder>   writes only the Claude Code folder
//                                                         (for the comparison with ccusage)
#include "ClaudeCodeFixture.h"

#include "model/AgentCatalog.h"
#include "probes/AIAgentProber.h"
#include "probes/readers/AgentReaders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Filled by buildFixtureHome. The appended benchmark appends to its newestTranscript, and the cold
// read reports its byte total.
QTemporaryDir* fixtureHome = nullptr;
ClaudeCodeFixture::Written claudeWritten;
// Counts the cold reads so that each one gets a folder link with a new name.
int coldLinks = 0;
// Set each time writeCodex writes a rollout, so it ends as the last one written. The appended
// benchmark grows that file.
QString codexRollout;
QString geminiChat;

QString homePath(const QString& relative) {
    return fixtureHome->path() + QLatin1Char('/') + relative;
}

// Truncates by default. Passing QIODevice::Append instead adds to the end of an existing file.
void writeFile(const QString& path, const QByteArray& contents,
               QIODevice::OpenMode mode = QIODevice::Truncate) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | mode))
        file.write(contents);
}

// An ISO 8601 UTC time with milliseconds. For example, 0 gives 1970-01-01T00:00:00.000Z.
QByteArray stamp(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
}

// Builds one token-count event from running totals. Cached input is 80% of the input, rounded
// down, reasoning is a third of the output, and the total is input plus output. For example, 9000
// and 300 give 7200 cached, 100 reasoning and a total of 9300. The same object is used for both
// the total and the last usage.
QByteArray codexTokenCount(qint64 ms, qint64 input, qint64 output) {
    const QByteArray usage =
        R"({"input_tokens":)" + QByteArray::number(input) + R"(,"cached_input_tokens":)" +
        QByteArray::number(input * 8 / 10) + R"(,"cache_write_input_tokens":0,"output_tokens":)" +
        QByteArray::number(output) + R"(,"reasoning_output_tokens":)" + QByteArray::number(output / 3) +
        R"(,"total_tokens":)" + QByteArray::number(input + output) + "}";
    return R"({"timestamp":")" + stamp(ms) +
           R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" + usage +
           R"(,"last_token_usage":)" + usage +
           R"(,"model_context_window":258400},"rate_limits":{"limit_id":"codex","primary":null}}})" + "\n";
}

// The time and totals are passed by reference, so the next call continues from where this one
// ended. Each response moves the time on 20 s and adds 9 000 input and 300 output tokens. It
// writes a 3 000-character tool output and then two token counts 3 s apart with equal totals.
QByteArray codexLines(qint64& ms, qint64& input, qint64& output, int responses) {
    QByteArray lines;
    for (int response = 0; response < responses; ++response) {
        ms += 20000;
        lines += R"({"timestamp":")" + stamp(ms) +
                 R"(","type":"response_item","payload":{"type":"function_call_output","output":")" +
                 QByteArray(3000, 'o') + "\"}}\n";
        input += 9000;
        output += 300;
        lines += codexTokenCount(ms, input, output);
        lines += codexTokenCount(ms + 3000, input, output); // sent again with rate limits
    }
    return lines;
}

// 40 sessions start 36 h apart. The first starts 1 440 h (60 days) before now. Each one's 120
// responses span 40 minutes.
void writeCodex(const QDateTime& now) {
    for (int session = 0; session < 40; ++session) {
        qint64 ms = now.toMSecsSinceEpoch() - (40 - session) * 36LL * 3600 * 1000;
        qint64 input = 0, output = 0;
        // The suffix runs from 10 to 49, so every id has the same length.
        const QByteArray id = "019cd000-0000-7000-8000-0000000000" + QByteArray::number(10 + session);
        QByteArray text = R"({"timestamp":")" + stamp(ms) + R"(","type":"session_meta","payload":{"id":")" +
                          id + R"(","cwd":"/home/user/work","base_instructions":{"text":")" +
                          QByteArray(8000, 'i') + "\"}}}\n";
        text += R"({"timestamp":")" + stamp(ms) +
                R"(","type":"turn_context","payload":{"turn_id":"t","model":"gpt-5.5-codex"}})" + "\n";
        text += codexLines(ms, input, output, 120);
        // Uses the time after the responses were added, in local time. This date picks the
        // year/month/day folder.
        const QDate day = QDateTime::fromMSecsSinceEpoch(ms).date();
        codexRollout =
            homePath(QStringLiteral(".codex/sessions/%1/rollout-2026-01-01T00-00-00-%2.jsonl")
                         .arg(day.toString(QStringLiteral("yyyy/MM/dd")), QString::fromLatin1(id)));
        writeFile(codexRollout, text);
    }
}

QByteArray geminiReply(int index, qint64 ms) {
    return R"({"id":"g-)" + QByteArray::number(index) + R"(","timestamp":")" + stamp(ms) +
           R"(","type":"gemini","content":")" + QByteArray(1500, 'g') +
           R"(","thoughts":[],"tokens":{"input":9000,"output":300,"cached":8000,"thoughts":40,"tool":0,"total":9340},"model":"gemini-2.5-pro"})" +
           "\n";
}

// 30 chats start 48 h apart, the first 60 days before now. Each has 150 user messages 30 s apart,
// with a reply 5 s after each one. The chats are spread over five project folders by chat % 5, and
// geminiChat ends as chat 29's file.
void writeGemini(const QDateTime& now) {
    for (int chat = 0; chat < 30; ++chat) {
        qint64 ms = now.toMSecsSinceEpoch() - (30 - chat) * 48LL * 3600 * 1000;
        QByteArray text =
            R"({"sessionId":"s)" + QByteArray::number(chat) + R"(","projectHash":"p","kind":"main"})" + "\n";
        for (int message = 0; message < 150; ++message) {
            ms += 30000;
            text += R"({"id":"u-)" + QByteArray::number(message) + R"(","timestamp":")" + stamp(ms) +
                    R"(","type":"user","content":[{"text":")" + QByteArray(400, 'u') + "\"}]}\n";
            text += geminiReply(message, ms + 5000);
        }
        geminiChat =
            homePath(QStringLiteral(".gemini/tmp/project%1/chats/session-%2.jsonl").arg(chat % 5).arg(chat));
        writeFile(geminiChat, text);
    }
}

void exec(sqlite3* database, const std::string& sql) {
    sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr);
}

QString openCodeDatabase() {
    return homePath(QStringLiteral(".local/share/opencode/opencode.db"));
}

// Uses WAL journaling and writes all 300 sessions of 40 messages in one transaction. The message
// time moves on 30 s per message across all sessions, so the 12 000 messages cover 100 h, ending
// about 200 h before now.
void writeOpenCode(const QDateTime& now) {
    QDir().mkpath(QFileInfo(openCodeDatabase()).absolutePath());
    sqlite3* database = nullptr;
    sqlite3_open(QFile::encodeName(openCodeDatabase()).constData(), &database);
    exec(database,
         "PRAGMA journal_mode=WAL; CREATE TABLE session (id text PRIMARY KEY, title text NOT NULL, "
         "tokens_input integer, tokens_output integer, tokens_reasoning integer, tokens_cache_read integer, "
         "tokens_cache_write integer, model text, time_created integer, time_updated integer);"
         "CREATE TABLE message (id text PRIMARY KEY, session_id text NOT NULL, time_created integer, "
         "time_updated integer, data text NOT NULL);"
         "CREATE INDEX message_session_time_created_id_idx ON message (session_id, time_created, id);"
         "BEGIN;");
    qint64 ms = now.toMSecsSinceEpoch() - 300LL * 3600 * 1000;
    for (int session = 0; session < 300; ++session) {
        const std::string id = "ses_" + std::to_string(session);
        // Inserted with zero totals, then updated below once its messages exist.
        exec(database, "INSERT INTO session VALUES ('" + id + "', 'Session " + std::to_string(session) +
                           "', 0, 0, 0, 0, 0, '{}', " + std::to_string(ms) + ", " + std::to_string(ms) +
                           ");");
        for (int message = 0; message < 40; ++message) {
            ms += 30000;
            exec(
                database,
                "INSERT INTO message VALUES ('msg_" + std::to_string(session) + "_" +
                    std::to_string(message) + "', '" + id + "', " + std::to_string(ms) + ", " +
                    std::to_string(ms) +
                    R"(, '{"role":"assistant","tokens":{"input":20,"output":300,"reasoning":40,"cache":{"read":9000,"write":100}},"modelID":"claude-sonnet-4-5","time":{"created":)" +
                    std::to_string(ms) + R"(,"completed":)" + std::to_string(ms + 4000) + "}}');");
        }
        // The row sums its messages, as OpenCode keeps it.
        exec(database, "UPDATE session SET time_updated = " + std::to_string(ms) +
                           ", tokens_input = 800, tokens_output = 12000, tokens_reasoning = 1600, "
                           "tokens_cache_read = 360000, tokens_cache_write = 4000 WHERE id = '" +
                           id + "';");
    }
    exec(database, "COMMIT;");
    sqlite3_close(database);
}

void buildFixtureHome() {
    fixtureHome = new QTemporaryDir();
    // HOME and the XDG folders point at the fixture, and the readers' own folder overrides are
    // cleared. Every reader therefore looks only at default locations inside it.
    qputenv("HOME", QFile::encodeName(fixtureHome->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(homePath(QStringLiteral(".config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(homePath(QStringLiteral(".local/share"))));
    qunsetenv("CLAUDE_CONFIG_DIR");
    qunsetenv("CODEX_HOME");
    qunsetenv("GEMINI_CLI_HOME");
    // A single now is shared by every writer, so all the fixtures end at the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    claudeWritten = ClaudeCodeFixture().write(homePath(QStringLiteral(".claude")), now);
    writeCodex(now);
    writeGemini(now);
    writeOpenCode(now);
    std::printf("fixture: Claude Code %.1f MB in %d files (%d responses, %d duplicate lines)\n",
                double(claudeWritten.bytes) / 1e6, claudeWritten.files, claudeWritten.responses,
                claudeWritten.duplicateLines);
}

// Each agent gets pid 1000 plus its index, 2.5% CPU and the idle state.
QList<AIAgentApp> catalogAgents() {
    QList<AIAgentApp> agents;
    qint64 index = 0;
    for (const AgentCatalogRow& row : supportedAgentCatalog()) {
        // The Codex command-line agent stands where the ChatGPT row finds it.
        const QString bundle =
            row.name == QLatin1String("ChatGPT") ? QStringLiteral("com.openai.codex") : row.bundle;
        AIAgentApp agent(row.name + QLatin1Char('_') + bundle, row.name, row.display, bundle, row.path,
                         index);
        agent.isRunning = true;
        agent.pid = 1000 + int(index);
        agent.cpuPercent = 2.5;
        agent.activity.state = AgentState::idle;
        agents.append(agent);
        ++index;
    }
    return agents;
}

void probeAll(QList<AIAgentApp>& agents) {
    for (AIAgentApp& agent : agents)
        AIAgentProber::probe(agent);
}

// Passes until every reader's first reading is whole (each reads at most 64 MiB per pass).
int probeUntilWhole(QList<AIAgentApp>& agents) {
    int passes = 0;
    do {
        probeAll(agents);
        ++passes;
    } while (!std::all_of(agents.begin(), agents.end(), [](const AIAgentApp& agent) {
        const bool records =
            agent.name() == QLatin1String("ClaudeCode") || agent.name() == QLatin1String("ChatGPT") ||
            agent.name() == QLatin1String("OpenCode") || agent.name() == QLatin1String("GeminiCLI");
        return !records || agent.countedTokens;
    }) && passes < 100);
    return passes;
}

// Returns the number after the field name in kB, or -1 if the file can't be opened or the field is
// missing.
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

// Writing 5 to clear_refs resets VmHWM to the current resident size.
void resetPeakRss() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// The Claude Code records read from nothing: a new folder name for the same files each time.
void BM_ClaudeCodeColdRead(benchmark::State& state) {
    qint64 total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString link = homePath(QStringLiteral("claude-cold-%1").arg(++coldLinks));
        QFile::link(homePath(QStringLiteral(".claude")), link);
        qputenv("CLAUDE_CONFIG_DIR", QFile::encodeName(link));
        // The query time is taken while timing is paused.
        UsageQuery query;
        query.now = QDateTime::currentDateTime();
        state.ResumeTiming();
        UsageReading reading;
        // Calls the reader again until a reading reports ready. A first reading can need several
        // calls.
        do
            reading = AgentReaders::readClaudeCodeUsage(query);
        while (!reading.ready);
        // Only the last iteration's total is kept for the tokens counter.
        total = reading.total.total();
    }
    // Cleared so the benchmarks that follow use the default folder.
    qunsetenv("CLAUDE_CONFIG_DIR");
    state.SetBytesProcessed(state.iterations() * claudeWritten.bytes);
    state.counters["tokens"] = double(total);
}

void BM_UnchangedPass(benchmark::State& state) {
    QList<AIAgentApp> agents = catalogAgents();
    // Reads every record reader to the end first, so the timed passes see nothing new.
    probeUntilWhole(agents);
    for (auto _ : state)
        probeAll(agents);
}

// 100 KB of new records in one agent's running session, then a pass over every agent.
void BM_Appended100KBPass(benchmark::State& state) {
    QList<AIAgentApp> agents = catalogAgents();
    probeUntilWhole(agents);
    // Each run (repetitions too) goes on where the last one ended: new ids, later times, the
    // same running totals, as the agents themselves would write.
    static qint64 codexMs = QDateTime::currentMSecsSinceEpoch() - 3600000, codexInput = 10'000'000,
                  codexOutput = 500'000;
    static int geminiIndex = 1000;
    static int openCodeIndex = 0;
    static qint64 openCodeMs = QDateTime::currentMSecsSinceEpoch() - 3600000;
    static quint32 claudeSeed = 0;
    qint64 appended = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QDateTime now = QDateTime::currentDateTime();
        QByteArray chunk;
        switch (state.range(0)) {
        case 0:
            // The seed is raised before each call, so every chunk is generated from a new seed.
            chunk = ClaudeCodeFixture::sessionLines(100 * 1024, now, ++claudeSeed);
            writeFile(claudeWritten.newestTranscript, chunk, QIODevice::Append);
            break;
        case 1:
            // Adds whole responses until the chunk reaches 100 KiB, so it can exceed that by up to
            // one response's lines. The appended counter uses the real size.
            while (chunk.size() < 100 * 1024)
                chunk += codexLines(codexMs, codexInput, codexOutput, 1);
            writeFile(codexRollout, chunk, QIODevice::Append);
            break;
        case 2:
            while (chunk.size() < 100 * 1024)
                chunk += geminiReply(geminiIndex++, now.toMSecsSinceEpoch());
            writeFile(geminiChat, chunk, QIODevice::Append);
            break;
        default: {
            // OpenCode: 100 KB of message rows in one session, as its server writes them.
            sqlite3* database = nullptr;
            sqlite3_open(QFile::encodeName(openCodeDatabase()).constData(), &database);
            exec(database, "BEGIN;");
            // Runs 100 times, since bytes steps by 1 024 from 0 up to 102 400. Each message counts
            // as one nominal KiB.
            for (qint64 bytes = 0; bytes < 100 * 1024; bytes += 1024) {
                // Each message at a time of its own, later than the last (OpenCode writes
                // them as the responses come).
                openCodeMs += 30;
                const std::string ms = std::to_string(openCodeMs);
                exec(
                    database,
                    "INSERT INTO message VALUES ('msg_new_" + std::to_string(openCodeIndex++) +
                        "', 'ses_299', " + ms + ", " + ms +
                        R"(, '{"role":"assistant","tokens":{"input":20,"output":300,"reasoning":0,"cache":{"read":9000,"write":0}},"modelID":"claude-sonnet-4-5","time":{"created":)" +
                        ms + R"(,"completed":)" + ms + R"(},"text":")" + std::string(780, 'x') + "\"}');");
            }
            // Adds 100 messages' worth of tokens to the session row in the same transaction: 2 000
            // input, 30 000 output and 900 000 cache reads. It also moves time_updated on by 1 ms.
            exec(database,
                 "UPDATE session SET time_updated = time_updated + 1, tokens_input = tokens_input + " +
                     std::to_string(20 * 100) + ", tokens_output = tokens_output + " +
                     std::to_string(300 * 100) + ", tokens_cache_read = tokens_cache_read + " +
                     std::to_string(9000 * 100) + " WHERE id = 'ses_299'; COMMIT;");
            sqlite3_close(database);
            // Only the size matters: it records 100 KiB for the appended counter.
            chunk.resize(100 * 1024);
        }
        }
        appended += chunk.size();
        state.ResumeTiming();
        probeAll(agents);
    }
    // The average KiB appended per timed iteration.
    state.counters["KB_appended"] = double(appended) / 1024.0 / double(state.iterations());
}

} // namespace

// The cold read runs 3 times, and the appended benchmark runs 30 times for each argument 0 to 3.
BENCHMARK(BM_ClaudeCodeColdRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Appended100KBPass)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30)
    ->ArgName("agent")
    ->DenseRange(0, 3);

int main(int argc, char** argv) {
    // With exactly this flag and a folder, it writes only the fixture and exits before the
    // benchmark library parses any arguments.
    if (argc == 3 && std::string(argv[1]) == "--write-claude-fixture") {
        const ClaudeCodeFixture::Written written =
            ClaudeCodeFixture().write(QString::fromLocal8Bit(argv[2]), QDateTime::currentDateTime());
        std::printf("%lld bytes in %d files, %d responses, %d duplicate lines\n",
                    static_cast<long long>(written.bytes), written.files, written.responses,
                    written.duplicateLines);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    buildFixtureHome();

    // The very first passes: every reader cold, every cache empty, until every reading is whole.
    QList<AIAgentApp> agents = catalogAgents();
    // The peak is reset before the baseline is read, so VmHWM minus VmRSS gives the extra memory
    // all the first passes needed at their peak.
    resetPeakRss();
    const long rssBefore = statusKilobytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const int passes = probeUntilWhole(agents);
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "first reading of every agent's records: %d passes, %.1f ms, peak RSS %+ld KB over the %ld KB "
        "before it\n",
        passes, milliseconds, statusKilobytes("VmHWM:") - rssBefore, rssBefore);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete fixtureHome;
    return 0;
}
