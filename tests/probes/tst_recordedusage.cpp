#include "ProbeTestSupport.h"
#include "RecordedUsageFixtures.h"

#include "fakes/TestHome.h"
#include "manager/DailyUsageStore.h"
#include "probes/AIAgentProber.h"
#include "probes/UsageLedger.h"
#include "probes/UsageReport.h"
#include "probes/readers/AgentReaders.h"
#include "probes/readers/RecordedFigures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace RecordedUsageFixtures;

// Session B of the Claude Code fixture, relative to the home.
const QString claudeSessionB =
    QStringLiteral(".claude/projects/-home-u-beta/22222222-2222-4222-8222-222222222222.jsonl");

using ReadUsage = UsageReading (*)(const UsageQuery&);
Q_DECLARE_METATYPE(ReadUsage)

char* toString(const DailyTokens& day) {
    return qstrdup(QStringLiteral("%1 in %2 out %3")
                       .arg(day.day.toString(Qt::ISODate))
                       .arg(day.tokens.input)
                       .arg(day.tokens.output)
                       .toUtf8()
                       .constData());
}

char* toString(const TokenCounts& counts) {
    return qstrdup(QStringLiteral("in %1 out %2").arg(counts.input).arg(counts.output).toUtf8().constData());
}

namespace {

// The process's time zone for the life of the object (midnight is a local matter).
class TimeZone {
public:
    explicit TimeZone(const QByteArray& zone)
        : m_saved(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimeZone() {
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_saved;
    bool m_wasSet;
};

QDateTime localNoon(int year, int month, int day) {
    return QDateTime(QDate(year, month, day), QTime(12, 0));
}

// Reads until the records have been read to their end.
UsageReading readWhole(ReadUsage read, const QDateTime& now, std::optional<QString> runningSession = {},
                       qint64 budget = 64LL * 1024 * 1024) {
    UsageQuery query;
    query.now = now;
    query.withDays = true;
    query.runningSession = std::move(runningSession);
    query.budgetBytes = budget;
    UsageReading reading = read(query);
    for (int call = 0; call < 10000 && reading.hasRecords && !reading.ready; ++call)
        reading = read(query);
    return reading;
}

DailyTokens day(int year, int month, int dayOfMonth, qint64 input, qint64 output) {
    return {QDate(year, month, dayOfMonth), {input, output}};
}

void appendFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Everything a reading says, for "the same reading" comparisons.
QString describe(const UsageReading& reading) {
    QString text = QStringLiteral("records %1 ready %2 today %3/%4 total %5/%6")
                       .arg(reading.hasRecords)
                       .arg(reading.ready)
                       .arg(reading.today.input)
                       .arg(reading.today.output)
                       .arg(reading.total.input)
                       .arg(reading.total.output);
    if (reading.session)
        text += QStringLiteral(" session %1 '%2' %3 %4/%5")
                    .arg(reading.session->id, reading.session->title, reading.session->model)
                    .arg(reading.session->tokens.input)
                    .arg(reading.session->tokens.output);
    for (const DailyTokens& day : reading.days)
        text += QStringLiteral(" | %1 %2/%3")
                    .arg(day.day.toString(Qt::ISODate))
                    .arg(day.tokens.input)
                    .arg(day.tokens.output);
    return text;
}

const char* const claudeSessionA = "11111111-1111-4111-8111-111111111111";

} // namespace

// The readers of the command-line agents' own usage records, against record files and
// databases in the shapes the agents write, built here with figures worked out by hand.
class RecordedUsageTest : public QObject {
    Q_OBJECT

private slots:
    void ledgerKeepsOneCopy_data();
    void ledgerKeepsOneCopy();
    void ledgerSplitsDaysInEveryZone_data();
    void ledgerSplitsDaysInEveryZone();
    void claudeCodeDays_data();
    void claudeCodeDays();
    void claudeCodeRecord_data();
    void claudeCodeRecord();
    void claudeConfigFolders();
    void codexDays_data();
    void codexDays();
    void codexTitleFromStateDatabase();
    void geminiDays_data();
    void geminiDays();
    void geminiOlderWholeChat();
    void openCodeDays_data();
    void openCodeDays();
    void openCodeReadsWhatTheWriterHolds();
    void openCodeDatabaseDamaged_data();
    void openCodeDatabaseDamaged();
    void appendedRecordsEqualAFreshReading_data();
    void appendedRecordsEqualAFreshReading();
    void removedOrRewrittenRecordsAreReadAnew();
    void linkedRecordFileIsFollowed();
    void firstReadingSpreadOverCalls();
    void overlongLineIsSkipped();
    void countedTotals_data();
    void countedTotals();
    void restartKeepsTheTotal();
    void withoutRecordsTheProfileStays_data();
    void withoutRecordsTheProfileStays();
    void rateAndStateWhileRunning();
    void usageCommand();
};

// Of the copies of one response the ledger keeps the larger (growing snapshots) or the smaller
// (a replay without history), and among equal copies the same one in whichever order they come.
void RecordedUsageTest::ledgerKeepsOneCopy_data() {
    QTest::addColumn<bool>("keepLarger");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<TokenCounts>("expectedTotal");
    for (const bool reversed : {false, true}) {
        const char* order = reversed ? "reversed" : "in order";
        QTest::addRow("larger, %s", order) << true << reversed << TokenCounts{5, 120};
        QTest::addRow("smaller, %s", order) << false << reversed << TokenCounts{5, 3};
    }
}

void RecordedUsageTest::ledgerKeepsOneCopy() {
    QFETCH(bool, keepLarger);
    QFETCH(bool, reversed);
    QFETCH(TokenCounts, expectedTotal);
    QList<std::pair<UsageEntry, std::optional<std::uint64_t>>> entries = {
        {{1000, {5, 3}, QStringLiteral("m"), QStringLiteral("b")}, usageKey("r1")},
        {{2000, {5, 120}, QStringLiteral("m"), QStringLiteral("b")}, usageKey("r1")},
        // The same response in two sessions, at the same time: it stays with session "a".
        {{3000, {7, 7}, QStringLiteral("m"), QStringLiteral("b")}, usageKey("r2")},
        {{3000, {7, 7}, QStringLiteral("m"), QStringLiteral("a")}, usageKey("r2")},
        // Without a key every entry counts.
        {{4000, {1, 1}, QStringLiteral("m"), QStringLiteral("c")}, std::nullopt},
        {{4000, {1, 1}, QStringLiteral("m"), QStringLiteral("c")}, std::nullopt},
    };
    if (reversed)
        std::reverse(entries.begin(), entries.end());
    UsageLedger ledger(keepLarger ? UsageLedger::Duplicates::keepLarger
                                  : UsageLedger::Duplicates::keepSmaller);
    for (const auto& [entry, key] : entries)
        ledger.add(entry, key);
    QCOMPARE(ledger.total(), (TokenCounts{expectedTotal.input + 7 + 2, expectedTotal.output + 7 + 2}));
    QCOMPARE(ledger.session(QStringLiteral("a"))->tokens, (TokenCounts{7, 7}));
    QCOMPARE(ledger.session(QStringLiteral("b"))->tokens, expectedTotal);
}

// Every zone's midnight falls on a quarter hour: the last millisecond before local midnight and
// midnight itself land on different days, in zones with whole, half and three-quarter hours.
void RecordedUsageTest::ledgerSplitsDaysInEveryZone_data() {
    QTest::addColumn<QByteArray>("zone");
    for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Kolkata", "Asia/Kathmandu", "America/St_Johns"})
        QTest::newRow(zone) << QByteArray(zone);
}

void RecordedUsageTest::ledgerSplitsDaysInEveryZone() {
    QFETCH(QByteArray, zone);
    const TimeZone timeZone(zone);
    const qint64 midnight = QDateTime(QDate(2026, 3, 10), QTime(0, 0)).toMSecsSinceEpoch();
    UsageLedger ledger(UsageLedger::Duplicates::keepLarger);
    ledger.add({midnight - 1, {10, 1}, QStringLiteral("m"), QStringLiteral("s")}, std::nullopt);
    ledger.add({midnight, {200, 20}, QStringLiteral("m"), QStringLiteral("s")}, std::nullopt);
    ledger.add({midnight + 86400000LL - 1, {3000, 300}, QStringLiteral("m"), QStringLiteral("s")},
               std::nullopt);
    // The next midnight (no daylight saving change in these zones on the 10th) is the 11th's.
    ledger.add({midnight + 86400000LL, {40000, 4000}, QStringLiteral("m"), QStringLiteral("s")},
               std::nullopt);
    const QList<DailyTokens> expected = {day(2026, 3, 9, 10, 1), day(2026, 3, 10, 3200, 320),
                                         day(2026, 3, 11, 40000, 4000)};
    QCOMPARE(ledger.days(), expected);
    const auto [from, to] = localDaySpan(localNoon(2026, 3, 10));
    QCOMPARE(ledger.between(from, to), (TokenCounts{3200, 320}));
}

// The Claude Code home of writeClaudeProjects, per day. Input counts cache writes and reads.
//   A1 (two block lines, and a copy in session B): 100 + 1000 + 2000 = 3100 in, 50 out, 22:30Z on 9 March
//   A2: 10 + 3000 = 3010 in, 20 out, 23:30Z on 9 March (00:30 on the 10th in Berlin)
//   A3 (snapshots with 3, then 120 output): 5 + 400 = 405 in, 120 out, 08:00Z on the 10th
//   SUB1 (subagent): 30 + 500 = 530 in, 40 out; B1: 200 + 10000 = 10200 in, 300 out;
//   B2 (twice, no request id): 1 in, 2 out; the synthetic note adds nothing.
void RecordedUsageTest::claudeCodeDays_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<DailyTokens>>("expected");
    QTest::addColumn<TokenCounts>("today"); // at noon on the 10th
    QTest::newRow("UTC") << QByteArray("UTC")
                         << QList<DailyTokens>{day(2026, 3, 9, 6110, 70), day(2026, 3, 10, 11136, 462)}
                         << TokenCounts{11136, 462};
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin")
                            << QList<DailyTokens>{day(2026, 3, 9, 3100, 50), day(2026, 3, 10, 14146, 482)}
                            << TokenCounts{14146, 482};
}

void RecordedUsageTest::claudeCodeDays() {
    QFETCH(QByteArray, zone);
    QFETCH(QList<DailyTokens>, expected);
    QFETCH(TokenCounts, today);
    const TimeZone timeZone(zone);
    TestHome home;
    writeClaudeProjects(home);
    const UsageReading reading = readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10));
    QVERIFY(reading.hasRecords);
    QCOMPARE(reading.days, expected);
    QCOMPARE(reading.today, today);
    QCOMPARE(reading.total, (TokenCounts{17246, 532}));
}

// What a probe makes of the records: the first reading replaces whatever figures the record
// came with (here those of the fixed profile); the running process's session (named in
// sessions/<pid>.json) gives input, output, model and title.
void RecordedUsageTest::claudeCodeRecord_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("sessionFile");
    QTest::addColumn<ProbedFields>("expected");
    // Session A: A1 3100/50 (the copy in B is the same response), A2 3010/20, A3 405/120,
    // SUB1 530/40: 7045 in, 230 out; its newest model outside the subagent is Sonnet's.
    const AgentActivity runningA{AgentState::inferencing,
                                 QStringLiteral("Login fix"),
                                 QStringLiteral("claude-sonnet-4-5-20250929"),
                                 7045,
                                 230,
                                 14628,
                                 17778,
                                 0};
    // Without the file, the newest session: B, B1 10200/300, B2 1/2; no title of its own.
    const AgentActivity runningB{AgentState::idle,
                                 std::nullopt,
                                 QStringLiteral("claude-opus-4-1-20250805"),
                                 10201,
                                 302,
                                 14628,
                                 17778,
                                 0};
    const AgentActivity stoppedB{AgentState::stopped,
                                 std::nullopt,
                                 QStringLiteral("claude-opus-4-1-20250805"),
                                 10201,
                                 302,
                                 14628,
                                 17778,
                                 0};
    QTest::newRow("running, its session busy") << true << true << ProbedFields{"Claude Code", runningA};
    QTest::newRow("running, session unknown") << true << false << ProbedFields{"Claude Code", runningB};
    QTest::newRow("stopped") << false << false << ProbedFields{"Claude Code", stoppedB};
}

void RecordedUsageTest::claudeCodeRecord() {
    QFETCH(bool, running);
    QFETCH(bool, sessionFile);
    QFETCH(ProbedFields, expected);
    const TimeZone timeZone("Europe/Berlin");
    TestHome home;
    writeClaudeProjects(home);
    if (sessionFile)
        home.writeFile(QStringLiteral(".claude/sessions/4242.json"), line({{"pid", 4242},
                                                                           {"sessionId", claudeSessionA},
                                                                           {"name", "alpha-3f"},
                                                                           {"nameSource", "derived"},
                                                                           {"status", "busy"}}));
    AIAgentApp agent = makeAgent(QStringLiteral("ClaudeCode"), QStringLiteral("com.anthropic.claude-code"),
                                 running, running ? 2.5 : 0);
    // What the fixed profile left in earlier cycles.
    agent.activity.todayTokens = 32000;
    agent.activity.historyTokens = 110000;
    agent.activity.currentTask = QStringLiteral("终端全自主编程与代码重构");
    for (int call = 0; call < 3; ++call) // the same figures however often it is asked
        AIAgentProber::probe(agent, contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(ProbedFields::of(agent), expected);
    QCOMPARE(agent.countedTokens, std::optional<qint64>(17778));
}

// $CLAUDE_CONFIG_DIR may list several folders, separated by commas; each folder counts once.
void RecordedUsageTest::claudeConfigFolders() {
    const TimeZone timeZone("UTC");
    TestHome home;
    writeClaudeProjects(home, QStringLiteral("work-claude"));
    home.writeFile(QStringLiteral("home-claude/projects/-p/33333333-3333-4333-8333-333333333333.jsonl"),
                   line(claudeAssistant("msg_C1", "req_C1", "claude-sonnet-4-5", 7, 8, 0, 0,
                                        "2026-03-10T09:00:00.000Z", "33333333-3333-4333-8333-333333333333")));
    // Also a copy of the default folder's, which the variable replaces.
    writeClaudeProjects(home);
    const QString first = home.path() + QStringLiteral("/work-claude");
    qputenv("CLAUDE_CONFIG_DIR",
            (first + QStringLiteral(" , ") + home.path() + QStringLiteral("/home-claude,") + first +
             QStringLiteral("/,relative/folder"))
                .toUtf8());
    const UsageReading reading = readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10));
    qputenv("CLAUDE_CONFIG_DIR", "");
    QCOMPARE(reading.total, (TokenCounts{17246 + 7, 532 + 8}));
}

// The Codex home of writeCodexRollouts. A response's tokens are what the running total gained:
//   22:30Z on 9 March: 5000 in (4000 cached, included), 300 out (100 reasoning, included)
//   23:30Z: 11000 - 5000 = 6000 in, 500 - 300 = 200 out (00:30 on the 10th in Berlin)
//   the fork replays both, then 08:00Z on the 10th: 18000 - 11000 = 7000 in, 100 out.
void RecordedUsageTest::codexDays_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<DailyTokens>>("expected");
    QTest::newRow("UTC") << QByteArray("UTC")
                         << QList<DailyTokens>{day(2026, 3, 9, 11000, 500), day(2026, 3, 10, 7000, 100)};
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin")
                            << QList<DailyTokens>{day(2026, 3, 9, 5000, 300), day(2026, 3, 10, 13000, 300)};
}

void RecordedUsageTest::codexDays() {
    QFETCH(QByteArray, zone);
    QFETCH(QList<DailyTokens>, expected);
    const TimeZone timeZone(zone);
    TestHome home;
    writeCodexRollouts(home);
    const UsageReading reading = readWhole(AgentReaders::readCodexUsage, localNoon(2026, 3, 10));
    QCOMPARE(reading.days, expected);
    QCOMPARE(reading.total, (TokenCounts{18000, 600}));
    // The fork is the newest session; what it spent itself is its one response.
    QVERIFY(reading.session);
    QCOMPARE(reading.session->id, QStringLiteral("019cd000-0000-7000-8000-00000000000b"));
    QCOMPARE(reading.session->tokens, (TokenCounts{7000, 100}));
    QCOMPARE(reading.session->model, QStringLiteral("gpt-5.5-codex"));
}

// The title comes from the state database when it names the session shown, else from the
// session's first prompt; a $CODEX_HOME moves everything.
void RecordedUsageTest::codexTitleFromStateDatabase() {
    const TimeZone timeZone("UTC");
    TestHome home;
    writeCodexRollouts(home);
    // A first session alone: its first prompt names it.
    QDir(home.path() + QStringLiteral("/.codex/sessions/2026/03/10")).removeRecursively();
    AIAgentApp agent = makeAgent(QStringLiteral("ChatGPT"), QStringLiteral("com.openai.codex"), true, 0.8);
    AIAgentProber::probe(agent, contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(agent.activity.currentTask, std::optional<QString>(QStringLiteral("Fix the login bug")));
    QCOMPARE(agent.activity.modelName, std::optional<QString>(QStringLiteral("gpt-5.5-codex-mini")));
    QCOMPARE(agent.activity.historyTokens, 11500);

    runSql(
        home.path() + QStringLiteral("/.codex/state_5.sqlite"),
        {QStringLiteral("CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, "
                        "updated_at INTEGER, source TEXT, model_provider TEXT, cwd TEXT, title TEXT, "
                        "tokens_used INTEGER DEFAULT 0);"),
         QStringLiteral(
             "INSERT INTO threads VALUES ('019cd000-0000-7000-8000-00000000000a', '', 1, 2, 'cli', "
             "'openai', '/home/u/alpha', 'Login bug, renamed', 11500);"),
         // Older rows of other sessions do not name the one shown.
         QStringLiteral(
             "INSERT INTO threads VALUES ('other', '', 1, 1, 'cli', 'openai', '/', 'Other', 5);")});
    AIAgentProber::probe(agent, contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(agent.activity.currentTask, std::optional<QString>(QStringLiteral("Login bug, renamed")));

    // $CODEX_HOME elsewhere: the default folder is not read.
    qputenv("CODEX_HOME", QFile::encodeName(home.path() + QStringLiteral("/elsewhere")));
    home.writeFile(QStringLiteral("elsewhere/sessions/2026/03/10/rollout-2026-03-10T09-00-00-c.jsonl"),
                   line(codexMeta("2026-03-10T09:00:00.000Z", "c")) +
                       line(codexTokenCount("2026-03-10T09:00:01.000Z", 40, 0, 2, 0)));
    const UsageReading moved = readWhole(AgentReaders::readCodexUsage, localNoon(2026, 3, 10));
    qputenv("CODEX_HOME", "");
    QCOMPARE(moved.total, (TokenCounts{40, 2}));
}

// The Gemini CLI chats of writeGeminiChats. Input counts tool-use prompts (cached ones are
// already in it), output counts thoughts:
//   g-1 (written twice): 7000 in, 80 + 25 = 105 out, 22:30Z on 9 March
//   s-g-1 (subagent): 3000 in, 20 out, 22:30:02Z; g-2: 7200 + 12 = 7212 in, 40 out, 23:30Z
//   g-3 (rewound, spent all the same): 7300 in, 10 + 5 = 15 out, 08:00Z on the 10th.
void RecordedUsageTest::geminiDays_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<DailyTokens>>("expected");
    QTest::newRow("UTC") << QByteArray("UTC")
                         << QList<DailyTokens>{day(2026, 3, 9, 17212, 165), day(2026, 3, 10, 7300, 15)};
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin")
                            << QList<DailyTokens>{day(2026, 3, 9, 10000, 125), day(2026, 3, 10, 14512, 55)};
}

void RecordedUsageTest::geminiDays() {
    QFETCH(QByteArray, zone);
    QFETCH(QList<DailyTokens>, expected);
    const TimeZone timeZone(zone);
    TestHome home;
    writeGeminiChats(home);
    const UsageReading reading = readWhole(AgentReaders::readGeminiCliUsage, localNoon(2026, 3, 10));
    QCOMPARE(reading.days, expected);
    QCOMPARE(reading.total, (TokenCounts{24512, 180}));
    // The subagent's tokens count in its parent's session; the summary names it.
    QVERIFY(reading.session);
    QCOMPARE(reading.session->id, QStringLiteral("0e0e0e0e-1111-4222-8333-444455556666"));
    QCOMPARE(reading.session->title, QStringLiteral("Login bug summary"));
    QCOMPARE(reading.session->tokens, (TokenCounts{24512, 180}));
    QCOMPARE(reading.session->model, QStringLiteral("gemini-2.5-flash"));
}

// A chat of the older format (one document) counts; the same chat copied to JSON Lines by a
// newer version counts once.
void RecordedUsageTest::geminiOlderWholeChat() {
    const TimeZone timeZone("UTC");
    TestHome home;
    const QByteArray older = R"({
  "sessionId": "0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6",
  "projectHash": "c8fe726b",
  "messages": [
    {"id": "u-1", "timestamp": "2026-03-09T22:29:55.000Z", "type": "user", "content": "Explain the build"},
    {"id": "g-1", "timestamp": "2026-03-09T22:30:00.000Z", "type": "gemini", "content": "CMake.",
     "tokens": {"input": 15327, "output": 23, "cached": 11526, "thoughts": 919, "tool": 7, "total": 16276},
     "model": "gemini-2.5-pro"},
    {"id": "g-2", "timestamp": "2026-03-10T08:00:00.000Z", "type": "gemini", "content": "ctest.",
     "tokens": {"input": 16000, "output": 40, "cached": 15000, "thoughts": 0, "tool": 0, "total": 16040},
     "model": "gemini-2.5-flash"}
  ]
}
)";
    home.writeFile(QStringLiteral(".gemini/tmp/c8fe726b/chats/session-2026-03-09T22-29-0d1e2f3a.json"),
                   older);
    // 15327 + 7 in, 23 + 919 out; 16000 in, 40 out.
    UsageReading reading = readWhole(AgentReaders::readGeminiCliUsage, localNoon(2026, 3, 10));
    QCOMPARE(reading.days, (QList<DailyTokens>{day(2026, 3, 9, 15334, 942), day(2026, 3, 10, 16000, 40)}));
    QCOMPARE(reading.session->title, QStringLiteral("Explain the build"));

    // Resumed by a newer version: copied to JSON Lines beside it, then one more reply.
    QByteArray copied = line(geminiHeader("0d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6"));
    copied +=
        line(geminiReply("g-1", "2026-03-09T22:30:00.000Z", "gemini-2.5-pro", 15327, 23, 11526, 919, 7));
    copied +=
        line(geminiReply("g-2", "2026-03-10T08:00:00.000Z", "gemini-2.5-flash", 16000, 40, 15000, 0, 0));
    copied += line(geminiReply("g-3", "2026-03-10T09:00:00.000Z", "gemini-2.5-flash", 100, 1, 0, 0, 0));
    home.writeFile(QStringLiteral(".gemini/tmp/c8fe726b/chats/session-2026-03-09T22-29-0d1e2f3a.jsonl"),
                   copied);
    reading = readWhole(AgentReaders::readGeminiCliUsage, localNoon(2026, 3, 10));
    QCOMPARE(reading.total, (TokenCounts{15334 + 16000 + 100, 942 + 40 + 1}));
}

// OpenCode's database of writeOpenCodeDatabase. Input counts cache reads and writes, output
// counts reasoning:
//   msg_a1: 26 + 30015 + 2015 = 32056 in, 55 out, 22:29:56Z on 9 March
//   msg_a4 (subagent's session): 12 + 1000 = 1012 in, 20 out, 22:29:57Z
//   msg_a2: 30 + 31000 + 500 = 31530 in, 60 out, 23:30Z (00:30 on the 10th in Berlin)
//   msg_a3: 909 + 4096 = 5005 in, 45 + 30 = 75 out, 10:00Z on the 10th.
void RecordedUsageTest::openCodeDays_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QList<DailyTokens>>("expected");
    QTest::newRow("UTC") << QByteArray("UTC")
                         << QList<DailyTokens>{day(2026, 3, 9, 64598, 135), day(2026, 3, 10, 5005, 75)};
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin")
                            << QList<DailyTokens>{day(2026, 3, 9, 33068, 75), day(2026, 3, 10, 36535, 135)};
}

void RecordedUsageTest::openCodeDays() {
    QFETCH(QByteArray, zone);
    QFETCH(QList<DailyTokens>, expected);
    const TimeZone timeZone(zone);
    TestHome home;
    writeOpenCodeDatabase(home);
    const UsageReading reading = readWhole(AgentReaders::readOpenCodeUsage, localNoon(2026, 3, 10));
    QCOMPARE(reading.days, expected);
    QCOMPARE(reading.total, (TokenCounts{69603, 210}));
    // The session changed last is the one shown.
    QVERIFY(reading.session);
    QCOMPARE(reading.session->title, QStringLiteral("Write the release notes"));
    QCOMPARE(reading.session->tokens, (TokenCounts{5005, 75}));
    QCOMPARE(reading.session->model, QStringLiteral("gpt-5"));
}

// OpenCode keeps its database open and its write-ahead log unmerged: what the log holds counts,
// and a session whose row changed is read again, without counting its messages twice: a
// message written with an older time than those already read (its row's sums tell), a
// response first written without tokens and completed later, a row changed with an older time
// than the newest row's; a session removed no longer counts.
void RecordedUsageTest::openCodeReadsWhatTheWriterHolds() {
    const TimeZone timeZone("UTC");
    TestHome home;
    writeOpenCodeDatabase(home);
    const QString path = home.dataHome() + QStringLiteral("/opencode/opencode.db");
    QCOMPARE(readWhole(AgentReaders::readOpenCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{69603, 210}));

    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &writer), SQLITE_OK);
    const auto exec = [writer](const char* sql) {
        QCOMPARE(sqlite3_exec(writer, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    };
    exec("PRAGMA wal_autocheckpoint=0;");
    // 1773136800000 ms is 10:00Z on 10 March; updated at 1 ms, before anything read so far.
    exec(
        R"(INSERT INTO message VALUES ('msg_a5', 'ses_rel', 1, 1, '{"role":"assistant","tokens":{"input":100,"output":7,"reasoning":3,"cache":{"read":0,"write":0}},"modelID":"gpt-5","time":{"created":1773136800000}}');)");
    exec("UPDATE session SET tokens_input = tokens_input + 100, tokens_output = tokens_output + 7, "
         "tokens_reasoning = tokens_reasoning + 3, time_updated = time_updated + 1 WHERE id = 'ses_rel';");
    QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
    UsageReading reading = readWhole(AgentReaders::readOpenCodeUsage, localNoon(2026, 3, 10));
    QCOMPARE(reading.total, (TokenCounts{69703, 220}));
    QCOMPARE(reading.today, (TokenCounts{5105, 85}));

    // 11:00Z: the response starts, and 5 s later it is complete.
    exec(R"(INSERT INTO message VALUES ('msg_a6', 'ses_rel', 1773140400000, 1773140400000, )"
         R"('{"role":"assistant","modelID":"gpt-5","time":{"created":1773140400000}}');)");
    exec("UPDATE session SET time_updated = time_updated + 1 WHERE id = 'ses_rel';");
    QCOMPARE(readWhole(AgentReaders::readOpenCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{69703, 220}));
    exec(
        R"(UPDATE message SET time_updated = 1773140405000, data = '{"role":"assistant","tokens":{"input":50,)"
        R"("output":5,"reasoning":0,"cache":{"read":1000,"write":0}},"modelID":"gpt-5",)"
        R"("time":{"created":1773140400000,"completed":1773140405000}}' WHERE id = 'msg_a6';)");
    exec("UPDATE session SET tokens_input = tokens_input + 50, tokens_output = tokens_output + 5, "
         "tokens_cache_read = tokens_cache_read + 1000, time_updated = time_updated + 1 WHERE id = "
         "'ses_rel';");
    reading = readWhole(AgentReaders::readOpenCodeUsage, localNoon(2026, 3, 10));
    QCOMPARE(reading.total, (TokenCounts{69703 + 1050, 225}));
    QCOMPARE(reading.today, (TokenCounts{5105 + 1050, 90}));
    QCOMPARE(reading.session->tokens, (TokenCounts{5105 + 1050, 90}));

    // An older session's row changes with a time before the newest row's (another clock):
    // 10 in, 1 out more.
    exec(
        R"(INSERT INTO message VALUES ('msg_a7', 'ses_fix', 1773100000000, 1773100000000, '{"role":)"
        R"("assistant","tokens":{"input":10,"output":1},"time":{"created":1773100000000,"completed":1}}');)");
    exec("UPDATE session SET tokens_input = tokens_input + 10, tokens_output = tokens_output + 1, "
         "time_updated = 1773100000000 WHERE id = 'ses_fix';");
    QCOMPARE(readWhole(AgentReaders::readOpenCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{69703 + 1050 + 10, 226}));

    // A session removed takes its messages along (the subagent's: 1012 in, 20 out).
    exec("DELETE FROM message WHERE session_id = 'ses_sub'; DELETE FROM session WHERE id = 'ses_sub';");
    reading = readWhole(AgentReaders::readOpenCodeUsage, localNoon(2026, 3, 10));
    sqlite3_close(writer);
    QCOMPARE(reading.total, (TokenCounts{69703 + 1050 + 10 - 1012, 206}));
}

// What cannot be read of an OpenCode database costs only itself: without a message table the
// database is not the record we know (the profile stays); a message too large to hold is
// passed over and the others count.
void RecordedUsageTest::openCodeDatabaseDamaged_data() {
    QTest::addColumn<QString>("damage"); // SQL run on the database of writeOpenCodeDatabase
    QTest::addColumn<bool>("hasRecords");
    QTest::addColumn<TokenCounts>("total");
    QTest::newRow("no message table") << "DROP TABLE message;" << false << TokenCounts{};
    QTest::newRow("a message of 2 MiB")
        << R"(INSERT INTO message VALUES ('msg_big', 'ses_fix', 1, 1, '{"role":"assistant","tokens":)"
           R"({"input":5,"output":5},"time":{"created":1773136800000},"pad":"' || hex(zeroblob(1048576)) || '"}');)"
        << true << TokenCounts{69603, 210};
    // Too large even to be told apart: that session's reading fails, the other sessions count.
    QTest::newRow("a message over 16 MiB")
        << R"(INSERT INTO message VALUES ('msg_huge', 'ses_fix', 1, 1, '{"role":"assistant","pad":"' || )"
           R"(hex(zeroblob(8 * 1048576 + 1)) || '"}');)"
        << true << TokenCounts{6017, 95};
}

void RecordedUsageTest::openCodeDatabaseDamaged() {
    QFETCH(QString, damage);
    QFETCH(bool, hasRecords);
    QFETCH(TokenCounts, total);
    const TimeZone timeZone("UTC");
    TestHome home;
    writeOpenCodeDatabase(home);
    runSql(home.dataHome() + QStringLiteral("/opencode/opencode.db"), {damage});
    const UsageReading reading = readWhole(AgentReaders::readOpenCodeUsage, localNoon(2026, 3, 10));
    QCOMPARE(reading.hasRecords, hasRecords);
    QCOMPARE(reading.ready, hasRecords);
    QCOMPARE(reading.total, total);
    AIAgentApp agent =
        makeAgent(QStringLiteral("OpenCode"), QStringLiteral("ai.opencode.desktop"), true, 2.5);
    AIAgentProber::probe(agent, contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(agent.activity.modelName == QStringLiteral("DeepSeek-Coder"), !hasRecords);
}

// Reading what was appended since the last reading gives what one reading of the whole files
// gives, wherever the appends cut the lines.
void RecordedUsageTest::appendedRecordsEqualAFreshReading_data() {
    QTest::addColumn<int>("agent"); // 0 Claude Code, 1 Codex, 2 Gemini CLI
    // Where the last file is cut for the first reading, in bytes from the end of the whole file
    // (the new line included): within the new line, or (900) in a line before it.
    QTest::addColumn<int>("cut");
    for (const int agent : {0, 1, 2}) {
        const char* name = agent == 0 ? "Claude Code" : agent == 1 ? "Codex" : "Gemini CLI";
        for (const int cut : {1, 37, 400, 900})
            QTest::addRow("%s, cut %d bytes before the end", name, cut) << agent << cut;
    }
}

void RecordedUsageTest::appendedRecordsEqualAFreshReading() {
    QFETCH(int, agent);
    QFETCH(int, cut);
    const TimeZone timeZone("Europe/Berlin");
    const ReadUsage read = agent == 0   ? AgentReaders::readClaudeCodeUsage
                           : agent == 1 ? AgentReaders::readCodexUsage
                                        : AgentReaders::readGeminiCliUsage;
    const auto write = [agent](const TestHome& home) {
        if (agent == 0)
            writeClaudeProjects(home);
        else if (agent == 1)
            writeCodexRollouts(home);
        else
            writeGeminiChats(home);
    };
    const auto extra = [agent]() -> QByteArray {
        if (agent == 0)
            return line(claudeAssistant("msg_A9", "req_A9", "claude-sonnet-4-5", 9, 90, 0, 900,
                                        "2026-03-10T11:00:00.000Z", claudeSessionA));
        if (agent == 1)
            return line(codexTokenCount("2026-03-10T11:00:00.000Z", 19000, 15000, 690, 150));
        return line(geminiReply("g-9", "2026-03-10T11:00:00.000Z", "gemini-2.5-flash", 9, 90, 0, 0, 0));
    };
    const QString newest =
        agent == 0 ? claudeSessionB
        : agent == 1
            ? QStringLiteral(".codex/sessions/2026/03/10/"
                             "rollout-2026-03-10T08-00-00-019cd000-0000-7000-8000-00000000000b.jsonl")
            : QStringLiteral(".gemini/tmp/alpha/chats/session-2026-03-09T22-29-0e0e0e0e.jsonl");

    // Followed: the files as they were, then the rest of the last one and a new line.
    TestHome followed;
    write(followed);
    const QString path = followed.path() + QLatin1Char('/') + newest;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll() + (agent == 2 ? QByteArray("\n") : QByteArray()) + extra();
    file.close();
    const QByteArray first = whole.left(whole.size() - cut);
    followed.writeFile(newest, first);
    const UsageReading before = readWhole(read, localNoon(2026, 3, 10));
    QVERIFY(before.ready);
    appendFile(path, whole.mid(first.size(), cut / 2 + 1));
    readWhole(read, localNoon(2026, 3, 10));
    appendFile(path, whole.mid(first.size() + cut / 2 + 1));
    const UsageReading after = readWhole(read, localNoon(2026, 3, 10));

    // Fresh: the same files, whole, read once by a reader that has never seen them.
    TestHome fresh;
    write(fresh);
    fresh.writeFile(newest, whole);
    const UsageReading once = readWhole(read, localNoon(2026, 3, 10));

    QCOMPARE(describe(after), describe(once));
    QVERIFY(after.total.total() > before.total.total());
}

// A record file that is removed, rewritten shorter or replaced by another file makes the reader
// count everything anew: nothing of the old contents stays, nothing counts twice.
void RecordedUsageTest::removedOrRewrittenRecordsAreReadAnew() {
    const TimeZone timeZone("UTC");
    TestHome home;
    writeClaudeProjects(home);
    const QString beta = home.path() + QLatin1Char('/') + claudeSessionB;
    QCOMPARE(readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{17246, 532}));

    // Replaced (a new file renamed over it) by a longer one whose first response says 400 output
    // instead of 300, with one more response (7 in, 8 out): read from its start, not from where
    // the old file ended.
    QFile original(beta);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray replacement = original.readAll();
    original.close();
    const qsizetype firstLineFeed = replacement.indexOf('\n');
    replacement.replace(
        0, firstLineFeed + 1,
        line(claudeAssistant("msg_B1", "req_B1", "claude-opus-4-1-20250805", 200, 400, 0, 10000,
                             "2026-03-10T10:00:05.000Z", "22222222-2222-4222-8222-222222222222")));
    replacement += line(claudeAssistant("msg_B3", "req_B3", "claude-opus-4-1-20250805", 7, 8, 0, 0,
                                        "2026-03-10T10:10:00.000Z", "22222222-2222-4222-8222-222222222222"));
    home.writeFile(QStringLiteral("replacement.jsonl"), replacement);
    QCOMPARE(std::rename(QFile::encodeName(home.path() + QStringLiteral("/replacement.jsonl")).constData(),
                         QFile::encodeName(beta).constData()),
             0);
    QCOMPARE(readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{17246 + 7, 532 + 100 + 8}));

    // Rewritten shorter: only B1 is left of session B (the copy of A1 still counts in A).
    home.writeFile(claudeSessionB,
                   line(claudeAssistant("msg_B1", "req_B1", "claude-opus-4-1-20250805", 200, 300, 0, 10000,
                                        "2026-03-10T10:00:05.000Z", "22222222-2222-4222-8222-222222222222")));
    QCOMPARE(readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{17245, 530}));

    QVERIFY(QFile::remove(beta));
    QCOMPARE(readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{7045, 230}));
}

// A record file that is a link to a file elsewhere: what is appended to its target counts at
// the next reading, although nothing changes in the folder the link is in.
void RecordedUsageTest::linkedRecordFileIsFollowed() {
    const TimeZone timeZone("UTC");
    TestHome home;
    writeClaudeProjects(home);
    const QString beta = home.path() + QLatin1Char('/') + claudeSessionB;
    const QString target = home.path() + QStringLiteral("/elsewhere/beta.jsonl");
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QVERIFY(QFile::rename(beta, target));
    QVERIFY(QFile::link(target, beta));
    QCOMPARE(readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{17246, 532}));

    appendFile(target,
               line(claudeAssistant("msg_B9", "req_B9", "claude-opus-4-1-20250805", 7, 8, 0, 0,
                                    "2026-03-10T10:10:00.000Z", "22222222-2222-4222-8222-222222222222")));
    QCOMPARE(readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10)).total,
             (TokenCounts{17246 + 7, 532 + 8}));
}

// A first reading larger than one call's budget is spread over several calls; until it is
// whole, nothing partial is shown.
void RecordedUsageTest::firstReadingSpreadOverCalls() {
    const TimeZone timeZone("UTC");
    TestHome home;
    writeClaudeProjects(home);
    UsageQuery query;
    query.now = localNoon(2026, 3, 10);
    query.budgetBytes = 600;
    int calls = 0;
    UsageReading reading;
    do {
        reading = AgentReaders::readClaudeCodeUsage(query);
        ++calls;
        if (!reading.ready) {
            QVERIFY(reading.hasRecords);
            QCOMPARE(reading.total, TokenCounts{});
        }
    } while (!reading.ready && calls < 100);
    QVERIFY2(calls > 3, qPrintable(QString::number(calls)));
    QCOMPARE(reading.total, (TokenCounts{17246, 532}));
}

// A line longer than the reader holds is passed over whole; the lines after it count.
void RecordedUsageTest::overlongLineIsSkipped() {
    const TimeZone timeZone("UTC");
    TestHome home;
    Json huge = claudeAssistant("msg_H", "req_H", "claude-sonnet-4-5", 1000000, 1000000, 0, 0,
                                "2026-03-10T09:00:00.000Z", claudeSessionA);
    huge["message"]["content"][0]["text"] = std::string(5 * 1024 * 1024, 'x');
    home.writeFile(QStringLiteral(".claude/projects/-p/%1.jsonl").arg(QLatin1String(claudeSessionA)),
                   line(huge) + line(claudeAssistant("msg_S", "req_S", "claude-sonnet-4-5", 3, 4, 0, 0,
                                                     "2026-03-10T09:00:01.000Z", claudeSessionA)));
    QCOMPARE(readWhole(AgentReaders::readClaudeCodeUsage, localNoon(2026, 3, 10)).total, (TokenCounts{3, 4}));
}

// Today's count is always the records'. The first time the records give figures they replace
// the record's (a fixed profile's floors, here); after that the total grows by what the
// records gain and never shrinks when the agent deletes old records.
void RecordedUsageTest::countedTotals_data() {
    QTest::addColumn<qint64>("history");
    QTest::addColumn<std::optional<qint64>>("counted");
    QTest::addColumn<qint64>("recordsToday");
    QTest::addColumn<qint64>("recordsTotal");
    QTest::addColumn<qint64>("expectedHistory");
    QTest::newRow("first reading replaces the profile's floor")
        << qint64(110000) << std::optional<qint64>() << qint64(500) << qint64(2000) << qint64(2000);
    QTest::newRow("records grew") << qint64(2000) << std::optional<qint64>(2000) << qint64(800)
                                  << qint64(2300) << qint64(2300);
    QTest::newRow("old records deleted")
        << qint64(2300) << std::optional<qint64>(2300) << qint64(800) << qint64(1500) << qint64(2300);
    QTest::newRow("grew after the deletion")
        << qint64(2300) << std::optional<qint64>(1500) << qint64(900) << qint64(1600) << qint64(2400);
    QTest::newRow("never below the records")
        << qint64(100) << std::optional<qint64>(50) << qint64(0) << qint64(5000) << qint64(5050);
}

void RecordedUsageTest::countedTotals() {
    QFETCH(qint64, history);
    QFETCH(std::optional<qint64>, counted);
    QFETCH(qint64, recordsToday);
    QFETCH(qint64, recordsTotal);
    QFETCH(qint64, expectedHistory);
    AIAgentApp agent =
        makeAgent(QStringLiteral("ClaudeCode"), QStringLiteral("com.anthropic.claude-code"), true);
    agent.activity.todayTokens = 32000;
    agent.activity.historyTokens = history;
    agent.countedTokens = counted;
    AgentReaders::applyCountedTotals(agent, recordsToday, recordsTotal);
    QCOMPARE(agent.activity.todayTokens, recordsToday);
    QCOMPARE(agent.activity.historyTokens, expectedHistory);
    QCOMPARE(agent.countedTokens, std::optional<qint64>(recordsTotal));
}

// The replacement happens once: stored and restored with the counts, it is not done again
// after a restart, so a session Claude Code cleaned up meanwhile does not take the total down.
void RecordedUsageTest::restartKeepsTheTotal() {
    const TimeZone timeZone("UTC");
    TestHome home;
    writeClaudeProjects(home);
    const auto claudeCode = [] {
        return QList<AIAgentApp>{
            makeAgent(QStringLiteral("ClaudeCode"), QStringLiteral("com.anthropic.claude-code"), true, 2.5)};
    };
    QList<AIAgentApp> before = claudeCode();
    before[0].activity.historyTokens = 110000; // the profile's floor, restored from an older file
    AIAgentProber::probe(before[0], contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(before[0].activity.historyTokens, 17778);

    const std::optional<DailyUsageStore> stored = decodeDailyUsageStore(
        encodeDailyUsageStore(DailyUsageStore::fromAgents(before, QStringLiteral("2026-03-10"))));
    QVERIFY(stored);
    QCOMPARE(stored->agentCountedTokens.value(QStringLiteral("com.anthropic.claude-code")), 17778);

    // Meanwhile session B (10201 in, 302 out; A1's copy counts in A) was removed.
    QVERIFY(QFile::remove(home.path() + QLatin1Char('/') + claudeSessionB));
    QList<AIAgentApp> after = claudeCode();
    stored->applyTo(after, QStringLiteral("2026-03-10"));
    AIAgentProber::probe(after[0], contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(after[0].activity.historyTokens, 17778);
    QCOMPARE(after[0].countedTokens, std::optional<qint64>(17778 - 10503));
    QCOMPARE(after[0].activity.todayTokens, 11598 - 10503);

    // A file from before the key existed restores the counts and replaces them once, as before.
    const std::optional<DailyUsageStore> older = decodeDailyUsageStore(
        R"({"dateString":"2026-03-10","agentTodayTokens":{"com.anthropic.claude-code":32000},)"
        R"("agentHistoryTokens":{"com.anthropic.claude-code":110000}})");
    QVERIFY(older);
    QList<AIAgentApp> upgraded = claudeCode();
    older->applyTo(upgraded, QStringLiteral("2026-03-10"));
    QCOMPARE(upgraded[0].countedTokens, std::nullopt);
    AIAgentProber::probe(upgraded[0], contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(upgraded[0].activity.historyTokens, 17778 - 10503);
}

// An agent that keeps no records where we look shows what it showed before: the fixed profile
// (Gemini CLI has none and just runs). Once its figures were the records', they stay real.
void RecordedUsageTest::withoutRecordsTheProfileStays_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bundle");
    QTest::addColumn<std::optional<QString>>("model");
    QTest::addColumn<qint64>("today");
    QTest::newRow("Claude Code") << "ClaudeCode"
                                 << "com.anthropic.claude-code"
                                 << std::optional<QString>(QStringLiteral("Claude 3.7 Sonnet (Thinking CLI)"))
                                 << qint64(32000);
    QTest::newRow("Codex") << "ChatGPT"
                           << "com.openai.codex" << std::optional<QString>(QStringLiteral("GPT-4o mini"))
                           << qint64(22000);
    QTest::newRow("OpenCode") << "OpenCode"
                              << "ai.opencode.desktop"
                              << std::optional<QString>(QStringLiteral("DeepSeek-Coder")) << qint64(8000);
    QTest::newRow("Gemini CLI") << "GeminiCLI"
                                << "com.google.gemini-cli" << std::optional<QString>() << qint64(0);
}

void RecordedUsageTest::withoutRecordsTheProfileStays() {
    QFETCH(QString, name);
    QFETCH(QString, bundle);
    QFETCH(std::optional<QString>, model);
    QFETCH(qint64, today);
    TestHome home;
    AIAgentApp agent = makeAgent(name, bundle, true, 2.5);
    AIAgentProber::probe(agent, contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(agent.activity.modelName, model);
    QCOMPARE(agent.activity.todayTokens, today);
    QCOMPARE(agent.countedTokens, std::nullopt);

    AIAgentApp counted = makeAgent(name, bundle, true, 2.5);
    counted.activity.historyTokens = 5000;
    counted.countedTokens = 5000;
    AIAgentProber::probe(counted, contextAt(localNoon(2026, 3, 10)));
    QCOMPARE(counted.activity.todayTokens, 0);
    QCOMPARE(counted.activity.historyTokens, 5000);
}

// While the agent runs, the output of the last ten seconds of entries gives the rate and the
// state; older entries leave it idle.
void RecordedUsageTest::rateAndStateWhileRunning() {
    TestHome home;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto at = [&now](int secondsAgo) {
        return now.addSecs(-secondsAgo).toString(Qt::ISODateWithMs).toStdString();
    };
    home.writeFile(
        QStringLiteral(".claude/projects/-p/%1.jsonl").arg(QLatin1String(claudeSessionA)),
        line(claudeAssistant("msg_1", "req_1", "m", 10, 400, 0, 0, at(30).c_str(), claudeSessionA)) +
            line(claudeAssistant("msg_2", "req_2", "m", 10, 500, 0, 0, at(6).c_str(), claudeSessionA)) +
            line(claudeAssistant("msg_3", "req_3", "m", 10, 230, 0, 0, at(2).c_str(), claudeSessionA)));
    AIAgentApp agent =
        makeAgent(QStringLiteral("ClaudeCode"), QStringLiteral("com.anthropic.claude-code"), true, 2.5);
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.state, AgentState::inferencing);
    QCOMPARE(agent.activity.tokensPerSec, (500 + 230) / 10);

    AIAgentProber::probe(agent, contextAt(now.addSecs(20)));
    QCOMPARE(agent.activity.state, AgentState::idle);
    QCOMPARE(agent.activity.tokensPerSec, 0);
}

// velomar --usage [--json] prints the records' figures per agent and day.
void RecordedUsageTest::usageCommand() {
    TestHome home;
    writeClaudeProjects(home);
    writeCodexRollouts(home);
    QProcess velomar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    velomar.setProcessEnvironment(environment);
    velomar.start(QStringLiteral(VELOMAR_BINARY), {QStringLiteral("--usage"), QStringLiteral("--json")});
    QVERIFY(velomar.waitForFinished(60000));
    QCOMPARE(velomar.exitCode(), 0);
    const auto report = nlohmann::json::parse(velomar.readAllStandardOutput().toStdString());
    const auto& agents = report.at("agents");
    QCOMPARE(agents.size(), size_t(4));
    QCOMPARE(agents[0].at("displayName").get<std::string>(), std::string("Claude Code"));
    QCOMPARE(
        agents[0].at("days").dump(),
        std::string(R"([{"date":"2026-03-09","inputTokens":3100,"outputTokens":50,"totalTokens":3150},)"
                    R"({"date":"2026-03-10","inputTokens":14146,"outputTokens":482,"totalTokens":14628}])"));
    QCOMPARE(agents[0].at("totals").at("totalTokens").get<qint64>(), 17778);
    QCOMPARE(agents[1].at("totals").at("inputTokens").get<qint64>(), 18000);
    QCOMPARE(agents[2].at("hasRecords").get<bool>(), false);

    velomar.start(QStringLiteral(VELOMAR_BINARY), {QStringLiteral("--usage")});
    QVERIFY(velomar.waitForFinished(60000));
    const QString table = QString::fromUtf8(velomar.readAllStandardOutput());
    QVERIFY2(
        table.contains(QRegularExpression(QStringLiteral("Claude Code +2026-03-10 +14,146 +482 +14,628"))),
        qPrintable(table));
    QVERIFY2(table.contains(QRegularExpression(QStringLiteral("Gemini CLI +no records"))), qPrintable(table));

    velomar.start(QStringLiteral(VELOMAR_BINARY), {QStringLiteral("--json")});
    QVERIFY(velomar.waitForFinished(60000));
    QCOMPARE(velomar.exitCode(), 2);
}

QTEST_GUILESS_MAIN(RecordedUsageTest)
#include "tst_recordedusage.moc"
