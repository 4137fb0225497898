/*
 * Checks how AIAgentProber::probe fills an AIAgentApp from SQLite databases and JSON files that
 * each test lays out under its own TestHome. Every test first writes its files with runSql or
 * TestHome::writeFile, then builds an agent with makeAgent, then calls probe with a ProbeContext
 * that fixes the current time and, where a test needs it, the random draw. Results are checked
 * field by field or as a whole ProbedFields snapshot taken before and after. Several tests probe
 * the same agent more than once, to show which fields carry over from one probe to the next and
 * which are replaced. One test calls SqliteDatabase::forEachRow directly to check its row, time
 * and length bounds.
 */
#include "ProbeTestSupport.h"
#include "fakes/TestHome.h"
#include "probes/AIAgentProber.h"
#include "probes/SqliteDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

// The readers that take their figures from the agents' SQLite databases, against databases
// the tests build through the SQLite C API.
class SqliteReadersTest : public QObject {
    Q_OBJECT

private slots:
    // Each slot whose name ends in _data adds the rows that QTest runs its partner slot with, once
    // per row. The partner reads the columns back with QFETCH, by the same names and types.
    void workBuddySession_data();
    void workBuddySession();
    void workBuddyActivity_data();
    void workBuddyActivity();
    void workBuddyCountsTodayFromLocalMidnight();
    void workBuddySumsReplaceOnlyWhenPositive();
    void workBuddyFailuresChangeNothing_data();
    void workBuddyFailuresChangeNothing();
    void queriesAreBounded_data();
    void queriesAreBounded();
    void rowByRowReadsAreBounded_data();
    void rowByRowReadsAreBounded();
    void lockedDatabaseYieldsNothingUntilReleased();
    void changesShowOnTheNextProbe_data();
    void changesShowOnTheNextProbe();

    void qoderModel_data();
    void qoderModel();
    void qoderChoosesDatabase_data();
    void qoderChoosesDatabase();
    void qoderRunningAndStopped();

    void traeModel_data();
    void traeModel();
    void traeDisplayNameAndDatabaseChoice_data();
    void traeDisplayNameAndDatabaseChoice();
    void traeProjectLabel_data();
    void traeProjectLabel();
    void traeActivityAddsTenEachBusyProbe();
    void traeStopped();

    void stepFunModelMode_data();
    void stepFunModelMode();
    void stepFunScreenContext_data();
    void stepFunScreenContext();
    void stepFunStopped();

    void antigravitySummary_data();
    void antigravitySummary();
};

namespace {

// Computed once, when the program starts. Tests set files' modification times to this, so the time
// is old against every `now` used later and does not look like a write made just now.
const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);

// Gives a SQL literal for an optional text. std::nullopt becomes NULL. Any other value is quoted,
// with each quote inside it doubled, so O'Neil becomes 'O''Neil'. An empty QString becomes the
// empty text literal and not NULL, and the "empty" and "NULL" data rows rely on that difference.
QString sqlText(const std::optional<QString>& value) {
    if (!value)
        return QStringLiteral("NULL");
    QString quoted = *value;
    return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// Creates every missing parent folder of the path, so that the caller's runSql or writeFile can
// create the file itself. The path is returned unchanged.
QString prepared(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

// ---- WorkBuddy

QString workBuddyPath(const TestHome& home) {
    return prepared(home.path() + QStringLiteral("/.workbuddy/workbuddy.db"));
}

// first() creates the sessions table and last() creates session_usage. Tests that want only one of
// the two tables take that entry alone.
const QStringList workBuddySchema = {
    QStringLiteral("CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT, model TEXT, status TEXT, "
                   "updated_at INTEGER)"),
    QStringLiteral(
        "CREATE TABLE session_usage (session_id TEXT, used INTEGER, size INTEGER, updated_at INTEGER)"),
};

// The status is always 'done'. Title and model go through sqlText, so a row can hold NULL or empty
// text. updatedAt is whatever the caller passes, in milliseconds since the epoch in the tests
// below.
QString sessionRow(const QString& id, const std::optional<QString>& title,
                   const std::optional<QString>& model, qint64 updatedAt) {
    return QStringLiteral("INSERT INTO sessions VALUES ('%1', %2, %3, 'done', %4)")
        .arg(id, sqlText(title), sqlText(model))
        .arg(updatedAt);
}

// `used` is placed into the SQL as written, so callers can pass "NULL", "0" or "-7". The size
// column is fixed at 128000.
QString usageRow(const QString& sessionId, const QString& used, qint64 updatedAt) {
    return QStringLiteral("INSERT INTO session_usage VALUES ('%1', %2, 128000, %3)")
        .arg(sessionId, used)
        .arg(updatedAt);
}

// Fills each probed field with its own value (11, 22, 33, 44 and 5). A test can then tell whether
// the prober replaced a field or left it as it came in.
AIAgentApp workBuddyAgent(bool running, double cpu = 0) {
    AIAgentApp agent =
        makeAgent(QStringLiteral("WorkBuddy"), QStringLiteral("com.tencent.workbuddy.mac"), running, cpu);
    agent.activity.currentTask = QStringLiteral("incoming task");
    agent.activity.modelName = QStringLiteral("incoming model");
    agent.activity.inputTokens = 11;
    agent.activity.outputTokens = 22;
    agent.activity.todayTokens = 33;
    agent.activity.historyTokens = 44;
    agent.activity.tokensPerSec = 5;
    return agent;
}

// ---- Qoder

enum QoderDatabase { china = 1, international = 2, legacy = 4 };

// The enumerators are separate bits so that qoderChoosesDatabase can name any mix of present
// databases in one int.
QString qoderPath(const TestHome& home, QoderDatabase which) {
    switch (which) {
    case china:
        return prepared(home.configHome() + QStringLiteral("/com.qodercn.app.stable/main.sqlite"));
    case international:
        return prepared(home.configHome() + QStringLiteral("/com.qoder.app.stable/main.sqlite"));
    case legacy:
        break;
    }
    // Reached for legacy and for any value that matches no case. This path hangs off the home
    // folder itself, not the config home.
    return prepared(home.path() + QStringLiteral("/.qoder/main.sqlite"));
}

// Every call issues CREATE TABLE, so it is meant for a database that does not exist yet.
void writeQoder(const QString& path, const QStringList& rows) {
    runSql(path, QStringList{QStringLiteral(
                     "CREATE TABLE chat_sessions (title TEXT, model TEXT, updated_at INTEGER, "
                     "deleted_at INTEGER)")} +
                     rows);
}

// ---- Trae

QString traePath(const TestHome& home, const char* folder) {
    return prepared(home.configHome() + QLatin1Char('/') + QLatin1String(folder) +
                    QStringLiteral("/User/globalStorage/state.vscdb"));
}

void writeTrae(const QString& path, const QList<std::pair<QString, std::optional<QString>>>& items) {
    // With ON CONFLICT REPLACE, inserting a key that is already present replaces the earlier row.
    // A key therefore always holds the last value written for it. Values are inserted as text even
    // though the column is declared BLOB.
    QStringList statements{
        QStringLiteral("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")};
    for (const auto& [key, value] : items)
        statements
            << QStringLiteral("INSERT INTO ItemTable VALUES (%1, %2)").arg(sqlText(key), sqlText(value));
    runSql(path, statements);
}

// The full keys the reader looks up. traeModel also adds a shorter key that matches the end of the
// selection key, to show that only the full key is taken.
const QString traeSelectionKey = QStringLiteral("icube.AI.agent.model.recent_user_selection_by_agent_label");
const QString traeMaxModeKey = QStringLiteral("icube.AI.agent.model.max_mode_by_agent_model");

// ---- StepFun

QString stepFunFolder(const TestHome& home) {
    // Only the folder is returned here. Callers pass the full file path through prepared so its
    // parent folders get created.
    return home.configHome() + QStringLiteral("/stepfun-desktop");
}

} // namespace

// ------------------------------------------------------------------------------------------------
// WorkBuddy

void SqliteReadersTest::workBuddySession_data() {
    // The incoming figures from workBuddyAgent are 11 input and 22 output tokens. Rows that expect
    // those numbers show that the probe kept them.
    QTest::addColumn<QString>("used");
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<std::optional<QString>>("model");
    QTest::addColumn<qint64>("expectedInput");
    QTest::addColumn<qint64>("expectedOutput");
    QTest::addColumn<QString>("expectedTask");
    QTest::addColumn<QString>("expectedModel");

    const std::optional<QString> title = QStringLiteral("重构登录模块");
    const std::optional<QString> model = QStringLiteral("glm-4.6");
    // With 100 used, an 80/20 split would give 80 and 20. The expected 100 and 50 show that each
    // side is raised to a minimum instead.
    QTest::newRow("100 raised to the minimums")
        << "100" << title << model << 100LL << 50LL << *title << *model;
    QTest::newRow("1000 split 80/20") << "1000" << title << model << 800LL << 200LL << *title << *model;
    // 80 % of 1234567 is 987653.6 and 20 % is 246913.4. Both are cut down to whole numbers, not
    // rounded.
    QTest::newRow("fractions truncated")
        << "1234567" << title << model << 987653LL << 246913LL << *title << *model;
    // Both a zero and a NULL usage leave the incoming 11 and 22 in place.
    QTest::newRow("0 leaves the figures") << "0" << title << model << 11LL << 22LL << *title << *model;
    QTest::newRow("NULL leaves the figures") << "NULL" << title << model << 11LL << 22LL << *title << *model;
    // A NULL or empty title or model keeps the incoming task and model, while the usage figures
    // are still split.
    QTest::newRow("NULL texts leave task and model")
        << "1000" << std::optional<QString>() << std::optional<QString>() << 800LL << 200LL << "incoming task"
        << "incoming model";
    QTest::newRow("empty texts leave task and model")
        << "1000" << std::optional<QString>(QString()) << std::optional<QString>(QString()) << 800LL << 200LL
        << "incoming task"
        << "incoming model";
}

void SqliteReadersTest::workBuddySession() {
    QFETCH(QString, used);
    QFETCH(std::optional<QString>, title);
    QFETCH(std::optional<QString>, model);
    QFETCH(qint64, expectedInput);
    QFETCH(qint64, expectedOutput);
    QFETCH(QString, expectedTask);
    QFETCH(QString, expectedModel);

    TestHome home;
    const QDateTime now = QDateTime::currentDateTime();
    // The "old" session and its usage are stamped at 1000 ms after the epoch, and s1 one minute
    // before now. The expected task and model come from s1, the most recently updated session. The
    // usage of s1 is also stamped at 1000, so the split does not depend on the time of the usage
    // row.
    runSql(workBuddyPath(home),
           workBuddySchema + QStringList{
                                 sessionRow("old", QStringLiteral("older"), QStringLiteral("m"), 1000),
                                 usageRow("old", "5", 1000),
                                 sessionRow("s1", title, model, now.toMSecsSinceEpoch() - 60000),
                                 usageRow("s1", used, 1000),
                             });
    // The agent is not running, yet task, model and split figures are still read from the
    // database.
    AIAgentApp agent = workBuddyAgent(false);
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.currentTask, expectedTask);
    QCOMPARE(agent.activity.modelName, expectedModel);
    QCOMPARE(agent.activity.inputTokens, expectedInput);
    QCOMPARE(agent.activity.outputTokens, expectedOutput);
    QCOMPARE(agent.displayName, QStringLiteral("Catalog WorkBuddy")); // no name of its own
}

void SqliteReadersTest::workBuddyActivity_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<qint64>("updatedMSecsAgo");
    QTest::addColumn<double>("cpu");
    QTest::addColumn<AgentState>("expectedState");
    QTest::addColumn<qint64>("expectedRate");

    // The draw is fixed at 17 of 0…45.
    QTest::newRow("updated 29 999 ms ago, idle CPU")
        << true << 29999LL << 0.0 << AgentState::inferencing << 107LL;
    // At exactly 30000 ms the session no longer counts as recent by itself, so the CPU decides.
    // 4.0 % gives idle and 4.1 % gives inferencing, so the CPU has to be strictly above 4.0.
    QTest::newRow("updated 30 000 ms ago at 4.0 %") << true << 30000LL << 4.0 << AgentState::idle << 0LL;
    QTest::newRow("updated 30 000 ms ago at 4.1 %")
        << true << 30000LL << 4.1 << AgentState::inferencing << 107LL;
    // A negative age (updated one minute in the future) counts as recent and gives inferencing.
    QTest::newRow("updated in the future") << true << -60000LL << 0.0 << AgentState::inferencing << 107LL;
    // For a stopped agent the rate stays at the incoming 5 from workBuddyAgent, and the draw is
    // not checked.
    QTest::newRow("stopped: untouched") << false << 0LL << 0.0 << AgentState::stopped << 5LL;
}

void SqliteReadersTest::workBuddyActivity() {
    QFETCH(bool, running);
    QFETCH(qint64, updatedMSecsAgo);
    QFETCH(double, cpu);
    QFETCH(AgentState, expectedState);
    QFETCH(qint64, expectedRate);

    TestHome home;
    const QDateTime now = QDateTime::currentDateTime();
    runSql(workBuddyPath(home),
           workBuddySchema + QStringList{sessionRow("s", QStringLiteral("t"), QStringLiteral("m"),
                                                    now.toMSecsSinceEpoch() - updatedMSecsAgo)});
    AIAgentApp agent = workBuddyAgent(running, cpu);
    std::pair<qint64, qint64> drawnRange(-1, -1);
    // The draw records the range it was asked for and always returns low + 17. This keeps the rate
    // fixed, and the test can then check the bounds the prober asked for.
    ProbeContext context{now, [&drawnRange](qint64 low, qint64 high) {
                             drawnRange = {low, high};
                             return low + 17;
                         }};
    AIAgentProber::probe(agent, context);
    QCOMPARE(agent.activity.state, expectedState);
    QCOMPARE(agent.activity.tokensPerSec, expectedRate);
    // The range is checked only on inferencing rows. On the other rows it may still be (-1, -1).
    if (expectedState == AgentState::inferencing)
        QCOMPARE(drawnRange, (std::pair<qint64, qint64>(0, 45)));
}

void SqliteReadersTest::workBuddyCountsTodayFromLocalMidnight() {
    TestHome home;
    const QDate day(2024, 3, 10);
    const QDateTime now(day, QTime(15, 0));
    // Local midnight of the test day. Usage stamped exactly at midnight counts as today, and usage
    // one millisecond earlier does not.
    const qint64 midnight = day.startOfDay().toMSecsSinceEpoch();
    runSql(workBuddyPath(home),
           workBuddySchema + QStringList{
                                 sessionRow("s", QStringLiteral("t"), QStringLiteral("m"), midnight),
                                 usageRow("s", "300", midnight),
                                 usageRow("s", "4000", midnight - 1),
                                 usageRow("s", "20", midnight + 3600000),
                             });
    AIAgentApp agent = workBuddyAgent(true);
    AIAgentProber::probe(agent, contextAt(now));
    // Today counts 300 + 20 = 320, the two rows at or after midnight. History counts all three
    // rows: 4000 + 300 + 20 = 4320.
    QCOMPARE(agent.activity.todayTokens, 320);
    QCOMPARE(agent.activity.historyTokens, 4320);
}

void SqliteReadersTest::workBuddySumsReplaceOnlyWhenPositive() {
    TestHome home;
    const QDateTime now = QDateTime::currentDateTime();
    // Only the tables exist, so both sums over session_usage come out NULL.
    runSql(workBuddyPath(home), workBuddySchema);

    AIAgentApp agent = workBuddyAgent(true);
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.todayTokens, 33); // both sums are NULL
    QCOMPARE(agent.activity.historyTokens, 44);

    // runSql on the existing file only adds these rows. The schema is already there and is not
    // created again.
    runSql(workBuddyPath(home),
           {usageRow("s", "7", now.toMSecsSinceEpoch()), usageRow("s", "-7", now.toMSecsSinceEpoch())});
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.todayTokens, 33); // both sums are 0
    QCOMPARE(agent.activity.historyTokens, 44);

    runSql(workBuddyPath(home), {usageRow("s", "12", now.toMSecsSinceEpoch())});
    // Today is raised well above the database's 12 so that the probe's overwrite can be seen.
    agent.activity.todayTokens = 999999;
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.todayTokens, 12); // the database's figure, even when lower
    QCOMPARE(agent.activity.historyTokens, 12);
}

void SqliteReadersTest::workBuddyFailuresChangeNothing_data() {
    QTest::addColumn<QString>("kind");
    // workBuddyPath has already made the .workbuddy folder, so only the file itself is missing.
    QTest::newRow("missing database") << "missing";
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("no session_usage table") << "no usage table";
    QTest::newRow("a folder in its place") << "folder";
}

void SqliteReadersTest::workBuddyFailuresChangeNothing() {
    QFETCH(QString, kind);
    TestHome home;
    const QString path = workBuddyPath(home);
    // Sets up the failure for every kind except "missing". In "no usage table" the sessions table
    // holds a readable row, and the probe must still leave every field as it came in.
    if (kind == QLatin1String("garbage"))
        home.writeFile(QStringLiteral(".workbuddy/workbuddy.db"), QByteArray(4096, 'x'));
    else if (kind == QLatin1String("empty"))
        home.writeFile(QStringLiteral(".workbuddy/workbuddy.db"), QByteArray());
    else if (kind == QLatin1String("folder"))
        QDir().mkpath(path);
    else if (kind == QLatin1String("no usage table"))
        runSql(path, {workBuddySchema.first(), sessionRow("s", QStringLiteral("t"), QStringLiteral("m"), 0)});

    // Runs both the running and the stopped agent, with CPU at 9, and takes a snapshot before the
    // probe to compare with after.
    for (const bool running : {true, false}) {
        AIAgentApp agent = workBuddyAgent(running, 9);
        const ProbedFields before = ProbedFields::of(agent);
        AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
        QCOMPARE(ProbedFields::of(agent), before);
    }
}

void SqliteReadersTest::queriesAreBounded_data() {
    QTest::addColumn<QStringList>("sessions"); // statements that make the sessions table or view
    QTest::addColumn<bool>("sessionRead");
    // hex(zeroblob(n)) gives 2n '0' characters, which become 'x' and are then cut to `length`. For
    // 1024 * 1024 + 1 = 1048577, n = 524289, so 1048578 characters are cut to 1048577.
    const auto titled = [](int length) {
        return QStringList{
            workBuddySchema.first(),
            QStringLiteral("INSERT INTO sessions VALUES ('s', substr(replace(hex(zeroblob(%1)), "
                           "'0', 'x'), 1, %2), 'm', 'done', 1)")
                .arg(length / 2 + 1)
                .arg(length)};
    };
    // Every row the query looks at comes from a recursive expression without an end.
    QTest::newRow("view that never ends")
        << QStringList{QStringLiteral(
               "CREATE VIEW sessions AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
               "i + 1 FROM n) SELECT 'id' || i AS id, 'endless' AS title, 'm' AS model, "
               "'done' AS status, i AS updated_at FROM n")}
        << false;
    // The limit holds for a whole row too, so the rest of the row needs a little room.
    QTest::newRow("title just under 1 MiB") << titled(1024 * 1024 - 1024) << true;
    // 1048577 characters is one over 1 MiB, so the session row is not copied. The first row,
    // 1047552 characters, leaves room for the rest of its row under the same limit.
    QTest::newRow("title over 1 MiB") << titled(1024 * 1024 + 1) << false;
}

// A query that would run forever is interrupted, a value over the length limit is not copied:
// that query yields nothing, and the reader's other queries still give their figures.
void SqliteReadersTest::queriesAreBounded() {
    QFETCH(QStringList, sessions);
    QFETCH(bool, sessionRead);
    TestHome home;
    const QString path = workBuddyPath(home);
    const QDateTime now = QDateTime::currentDateTime();
    // The usage row of 700 is stamped now. Whichever sessions setup a row uses, the usage figures
    // have to come through.
    runSql(path,
           sessions + QStringList{workBuddySchema.last(), usageRow("s", "700", now.toMSecsSinceEpoch())});

    AIAgentApp agent = workBuddyAgent(true, 0);
    // The probe goes through probeOrGiveUp so that the endless view tests the query bound on its
    // own terms.
    probeOrGiveUp(agent, contextAt(now));
    if (sessionRead) {
        // Only the opening characters are checked, which avoids comparing a title of about a
        // megabyte in full.
        QVERIFY(agent.activity.currentTask.value_or(QString()).startsWith(QStringLiteral("xxxx")));
        QCOMPARE(agent.activity.modelName, QStringLiteral("m"));
    } else {
        QCOMPARE(agent.activity.currentTask, QStringLiteral("incoming task"));
        QCOMPARE(agent.activity.modelName, QStringLiteral("incoming model"));
    }
    // Even when the sessions query yields nothing, the sums over session_usage still replace today
    // and history.
    QCOMPARE(agent.activity.todayTokens, 700);
    QCOMPARE(agent.activity.historyTokens, 700);
}

void SqliteReadersTest::rowByRowReadsAreBounded_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("callerMsPerRow"); // time the caller spends on each row
    QTest::addColumn<bool>("ranToItsEnd");
    QTest::addColumn<int>("rows");
    // The recursion has no stop, so the query yields rows without end unless a WHERE, a LIMIT or a
    // bound cuts it.
    const QString endless =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n");
    // No row matches, so SQLite keeps searching until the query budget interrupts it. The read
    // reports that it did not end, with zero rows seen.
    QTest::newRow("no row ever found") << endless + " WHERE i < 0" << 0 << false << 0;
    // Rows come at once here, so the read stops at the 1000-row bound that forEachRow is given,
    // and still reports not ended.
    QTest::newRow("rows without end, up to the row bound") << endless << 0 << false << 1000;
    // 20 rows of 10 ms each are four times the budget: the caller's time is not SQLite's. Each
    // row takes SQLite long enough for the budget to be looked at while it is found.
    QTest::newRow("a slow caller") << endless + " WHERE i % 5000 = 0 LIMIT 20" << 10 << true << 20;
    // The first row 'a' is delivered. The second is 2 × 524289 = 1048578 characters, two over 1
    // MiB, so the read stops after one row.
    QTest::newRow("a value over 1 MiB")
        << QStringLiteral("SELECT 'a' UNION ALL SELECT hex(zeroblob(524289))") << 0 << false << 1;
}

// Reading row by row, finding each row has the query budget and the value length limit; the
// number of rows is the caller's bound.
void SqliteReadersTest::rowByRowReadsAreBounded() {
    QFETCH(QString, query);
    QFETCH(int, callerMsPerRow);
    QFETCH(bool, ranToItsEnd);
    QFETCH(int, rows);
    TestHome home;
    const QString path = home.path() + QStringLiteral("/any.db");
    // The table only makes the file a valid database for open(). None of the queries use it.
    runSql(path, {QStringLiteral("CREATE TABLE t (x)")});
    const std::optional<SqliteDatabase> database = SqliteDatabase::open(path);
    QVERIFY(database);
    const QByteArray sql = query.toUtf8();
    int seen = 0;
    bool ended = false;
    runOrGiveUp("a row-by-row read", [&] {
        // Passes the query, an empty set of arguments, a bound of 1000 rows, and a callback that
        // counts the rows and may sleep. The returned bool says whether the rows ran out on their
        // own.
        ended = database->forEachRow(sql.constData(), {}, 1000, [&](const SqliteRow&) {
            ++seen;
            if (callerMsPerRow > 0)
                QThread::msleep(static_cast<unsigned long>(callerMsPerRow));
        });
    });
    QCOMPARE(ended, ranToItsEnd);
    QCOMPARE(seen, rows);
}

void SqliteReadersTest::lockedDatabaseYieldsNothingUntilReleased() {
    TestHome home;
    const QString path = workBuddyPath(home);
    const QDateTime now = QDateTime::currentDateTime();
    runSql(path, workBuddySchema +
                     QStringList{sessionRow("s", QStringLiteral("locked out"), QStringLiteral("m"), 0),
                                 usageRow("s", "1000", now.toMSecsSinceEpoch())});
    // Set to an old time before the lock is taken, so that the second probe sees the same file
    // with the same stamp as the first.
    setModified(path, anHourAgo);

    sqlite3* holder = nullptr;
    QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // While the exclusive transaction is open, readers on other connections cannot read the file.
    // The probe must then leave every field as it was.
    QCOMPARE(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    AIAgentApp agent = workBuddyAgent(false);
    const ProbedFields before = ProbedFields::of(agent);
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(ProbedFields::of(agent), before);
    // Ending the transaction and closing the handle release the lock before the second probe.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    // The lock left no trace: the same unchanged file now gives its figures.
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.currentTask, QStringLiteral("locked out"));
    QCOMPARE(agent.activity.todayTokens, 1000);
}

void SqliteReadersTest::changesShowOnTheNextProbe_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<bool>("restoreStamp");
    // Rewritten in place: same size, new modification time.
    QTest::newRow("rollback journal") << "DELETE" << false;
    // Only the write-ahead log changes; the database file stays as it was.
    QTest::newRow("write-ahead log") << "WAL" << false;
    // Changed within the same second and given back its old time: only the age of the
    // modification time tells that the first read may have raced the write.
    QTest::newRow("same stamp, changed just now") << "DELETE" << true;
}

void SqliteReadersTest::changesShowOnTheNextProbe() {
    QFETCH(QString, journal);
    QFETCH(bool, restoreStamp);
    TestHome home;
    const QString path = workBuddyPath(home);
    const QDateTime now = QDateTime::currentDateTime();
    // The journal mode is set before the schema, so the database is created in that mode.
    runSql(path, QStringList{QStringLiteral("PRAGMA journal_mode=") + journal} + workBuddySchema +
                     QStringList{sessionRow("s", QStringLiteral("first title"), QStringLiteral("m"), 0)});

    sqlite3* writer = nullptr;
    QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Turning off automatic checkpoints keeps WAL changes out of the main file. The SELECT makes
    // this connection read the database, and that happens before the stamps below are set.
    sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; SELECT count(*) FROM sessions;", nullptr, nullptr,
                 nullptr);
    // Normal rows get an old stamp. The restoreStamp row gives the file the probe's own `now`, so
    // its modification time is as young as it can be.
    const QDateTime stamp = restoreStamp ? now : anHourAgo;
    setModified(path, stamp);
    // The -wal file exists only in WAL mode, and it gets the same stamp as the database.
    if (QFileInfo::exists(path + QStringLiteral("-wal")))
        setModified(path + QStringLiteral("-wal"), stamp);

    AIAgentApp agent = workBuddyAgent(false);
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.currentTask, QStringLiteral("first title"));

    // The writer stays open across both probes. In WAL mode the update then reaches only the log.
    QCOMPARE(sqlite3_exec(writer, "UPDATE sessions SET title = 'other title'", nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Puts the stamp back after the update, so that neither the size nor the modification time of
    // the file shows the change.
    if (restoreStamp)
        setModified(path, stamp);
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.currentTask, QStringLiteral("other title"));
    // Closed only after the second probe, so the WAL case is read while the log still holds the
    // change.
    sqlite3_close(writer);
}

// ------------------------------------------------------------------------------------------------
// Qoder

void SqliteReadersTest::qoderModel_data() {
    QTest::addColumn<std::optional<QString>>("model");
    QTest::addColumn<QString>("expected");
    // Only the exact lower-case "auto" means the default. "Auto" with a capital is kept as a model
    // name.
    QTest::newRow("auto keeps the default") << std::optional<QString>(QStringLiteral("auto")) << "Qoder Auto";
    QTest::newRow("Auto is a name") << std::optional<QString>(QStringLiteral("Auto")) << "Auto";
    QTest::newRow("empty keeps the default") << std::optional<QString>(QString()) << "Qoder Auto";
    QTest::newRow("NULL keeps the default") << std::optional<QString>() << "Qoder Auto";
    QTest::newRow("named model") << std::optional<QString>(QStringLiteral("claude-sonnet-4"))
                                 << "claude-sonnet-4";
}

void SqliteReadersTest::qoderModel() {
    QFETCH(std::optional<QString>, model);
    QFETCH(QString, expected);
    TestHome home;
    // The "deleted" session has the highest updated_at (9) but a deleted_at value. "latest" at 2
    // is the newest row that is not deleted, and it beats "older" at 1.
    writeQoder(
        qoderPath(home, international),
        {QStringLiteral("INSERT INTO chat_sessions VALUES ('older', 'old-model', 1, NULL)"),
         QStringLiteral("INSERT INTO chat_sessions VALUES ('deleted', 'gone', 9, 5)"),
         QStringLiteral("INSERT INTO chat_sessions VALUES ('latest', %1, 2, NULL)").arg(sqlText(model))});
    AIAgentApp agent = makeAgent(QStringLiteral("Qoder"), QStringLiteral("com.qoder.app"), true, 1);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.modelName, expected);
    QCOMPARE(agent.activity.currentTask, QStringLiteral("latest")); // deleted sessions never count
}

void SqliteReadersTest::qoderChoosesDatabase_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("present");
    QTest::addColumn<QString>("expectedTask");
    // QoderCN takes the china database and falls back to the international one.
    QTest::newRow("QoderCN, only international") << "QoderCN" << int(international) << "international";
    QTest::newRow("QoderCN, both") << "QoderCN" << (china | international) << "china";
    // Qoder and any other name take international first, then china, then legacy.
    QTest::newRow("Qoder, both") << "Qoder" << (china | international) << "international";
    QTest::newRow("Qoder, china and legacy") << "Qoder" << (china | legacy) << "china";
    QTest::newRow("Qoder, only legacy") << "Qoder" << int(legacy) << "legacy";
    QTest::newRow("other name, international and legacy")
        << "QoderNightly" << (international | legacy) << "international";
}

void SqliteReadersTest::qoderChoosesDatabase() {
    QFETCH(QString, name);
    QFETCH(int, present);
    QFETCH(QString, expectedTask);
    TestHome home;
    const std::pair<QoderDatabase, const char*> databases[] = {
        {china, "china"}, {international, "international"}, {legacy, "legacy"}};
    for (const auto& [which, title] : databases) {
        // Writes only the databases whose bit is set in `present`. Each holds one session titled
        // after its database, and that title shows which one was read.
        if (present & which)
            writeQoder(qoderPath(home, which),
                       {QStringLiteral("INSERT INTO chat_sessions VALUES ('%1', 'm', 1, NULL)")
                            .arg(QLatin1String(title))});
    }
    // The agent is stopped, so the chosen database shows up only through the task.
    AIAgentApp agent = makeAgent(name, QStringLiteral("com.qoder.app"), false);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.currentTask, expectedTask);
}

void SqliteReadersTest::qoderRunningAndStopped() {
    TestHome home;
    // Runs at 3.0 and 3.5 % CPU with no database present. Only 3.5 counts as busy, so busy needs
    // CPU strictly above 3.0.
    for (const double cpu : {3.0, 3.5}) {
        AIAgentApp agent = makeAgent(QStringLiteral("QoderCN"), QStringLiteral("com.qodercn.app"), true, cpu);
        // An empty task, not a missing one, is passed in. The expected snapshot shows it replaced
        // by fixed text.
        agent.activity.currentTask = QString();
        agent.activity.todayTokens = 5;
        agent.activity.historyTokens = 1'000'000;
        AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
        const bool busy = cpu > 3.0;
        // Fields in ProbedFields order: display name, state, task, model, input, output, today,
        // history, rate. Today is 18400 + 10200 = 28600, replacing the incoming 5. History keeps
        // the incoming 1,000,000. The rate is 78 only when busy.
        const ProbedFields expected{QStringLiteral("Qoder CN"),
                                    busy ? AgentState::inferencing : AgentState::idle,
                                    QStringLiteral("智能全栈编程与上下文分析"),
                                    QStringLiteral("Qoder Auto"),
                                    18400,
                                    10200,
                                    28600,
                                    1'000'000,
                                    busy ? 78 : 0};
        QCOMPARE(ProbedFields::of(agent), expected);
    }

    // Stopped: the task the database names stays; state and rate are not touched.
    writeQoder(qoderPath(home, legacy),
               {QStringLiteral("INSERT INTO chat_sessions VALUES ('写测试', 'auto', 1, NULL)")});
    // For a stopped agent: input stays 1 and rate stays 3, output and today go to 0, and history
    // is set to 92500.
    AIAgentApp agent = makeAgent(QStringLiteral("Qoder"), QStringLiteral("com.qoder.app"), false);
    agent.activity.todayTokens = 500;
    agent.activity.tokensPerSec = 3;
    agent.activity.inputTokens = 1;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    const ProbedFields expected{QStringLiteral("Qoder"),
                                AgentState::stopped,
                                QStringLiteral("写测试"),
                                QStringLiteral("Qoder Auto"),
                                1,
                                0,
                                0,
                                92500,
                                3};
    QCOMPARE(ProbedFields::of(agent), expected);
}

// ------------------------------------------------------------------------------------------------
// Trae

void SqliteReadersTest::traeModel_data() {
    QTest::addColumn<std::optional<QString>>("selection");
    QTest::addColumn<std::optional<QString>>("maxMode");
    QTest::addColumn<QString>("expected");

    const auto text = [](const char* value) { return std::optional<QString>(QString::fromUtf8(value)); };
    const std::optional<QString> none;
    // Takes the text after the first "__", drops the "-Official" suffix and writes the name in its
    // display casing. "(Max)" is added because the max mode value is a JSON object.
    QTest::newRow("after __, -Official dropped, max mode")
        << text(R"({"solo_agent_lite":{"modelId":"byted__deepseek-v4-pro-Official"}})")
        << text(R"({"a":true})") << "DeepSeek-V4-Pro (Max)";
    // A "//" separator works like "__", a trailing "_null" is dropped, and the case of the rest is
    // kept. With no max-mode entry there is no "(Max)".
    QTest::newRow("after //, _null dropped, case kept")
        << text(R"({"solo_work_lite":{"modelId":"custom//My-Model_null"}})") << none << "My-Model";
    // The text "false" as max mode adds no suffix.
    QTest::newRow("only the first __ splits")
        << text(R"({"solo_agent_lite":{"modelId":"p__glm-5.2__v2"}})") << text("false") << "GLM-5.2";
    // With no separator the whole id is used, and the trailing "-0925" part is dropped.
    QTest::newRow("no separator") << text(R"({"solo_agent_lite":{"modelId":"Seed-2.1-Turbo-0925"}})") << none
                                  << "Seed-2.1-Turbo";
    // Upper-case "TRUE" adds no suffix, while the fallback rows show that "true" in lower case
    // does.
    QTest::newRow("kimi") << text(R"({"solo_agent_lite":{"modelId":"m__KIMI-K3"}})") << text("TRUE")
                          << "Kimi-K3";
    // An entry for the agent label that is not a dictionary stops the lookup. The work entry is
    // not tried, and the fixed fallback model is shown.
    QTest::newRow("agent entry that is no dictionary wins over the work entry")
        << text(R"({"solo_agent_lite":"x","solo_work_lite":{"modelId":"m__glm-5.3"}})") << none
        << "DeepSeek-V4-Flash (Max)";
    QTest::newRow("model id of the wrong type")
        << text(R"({"solo_agent_lite":{"modelId":42}})") << text("true") << "DeepSeek-V4-Flash (Max)";
    QTest::newRow("empty model id") << text(R"({"solo_agent_lite":{"modelId":""}})") << text("true")
                                    << "DeepSeek-V4-Flash (Max)";
    // Every row from here to the end gives the same fallback model text: one because of broken
    // JSON, one because of a NULL value.
    QTest::newRow("not JSON") << text("{solo_agent_lite") << text("true") << "DeepSeek-V4-Flash (Max)";
    QTest::newRow("NULL value") << none << text("true") << "DeepSeek-V4-Flash (Max)";
}

void SqliteReadersTest::traeModel() {
    QFETCH(std::optional<QString>, selection);
    QFETCH(std::optional<QString>, maxMode);
    QFETCH(QString, expected);
    TestHome home;
    // The shorter key ends with the full selection key's text and names a model no row expects. An
    // unrelated key is also present.
    QList<std::pair<QString, std::optional<QString>>> items{
        {traeSelectionKey, selection},
        // A shorter matching key loses to the longer one.
        {QStringLiteral("AI.agent.model.recent_user_selection_by_agent_label"),
         QStringLiteral(R"({"solo_agent_lite":{"modelId":"x__seed-code"}})")},
        {QStringLiteral("unrelated"), QStringLiteral("true")},
    };
    if (maxMode)
        items.append({traeMaxModeKey, maxMode});
    // This is the folder that TraeWork reads, as traeDisplayNameAndDatabaseChoice shows.
    writeTrae(traePath(home, "TRAE SOLO CN"), items);

    // The agent is stopped, and the model is read all the same.
    AIAgentApp agent = makeAgent(QStringLiteral("TraeWork"), QStringLiteral("cn.trae.solo.app"), false);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.modelName, expected);
}

void SqliteReadersTest::traeDisplayNameAndDatabaseChoice_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("incomingDisplay");
    QTest::addColumn<QString>("expectedDisplay");
    QTest::addColumn<QString>("expectedModel");
    // All three databases are present, each naming a different model.
    QTest::newRow("TraeCode reads the international one") << "TraeCode"
                                                          << "x"
                                                          << "TraeCode"
                                                          << "GLM-5.2";
    // "Trae CN" reads its own folder.
    QTest::newRow("Trae CN reads the Chinese one") << "Trae CN"
                                                   << "x"
                                                   << "Trae CN"
                                                   << "GLM-5.3";
    // TraeWork reads the "TRAE SOLO CN" folder and keeps the display name it came with.
    QTest::newRow("TraeWork reads SOLO, keeps a display name") << "TraeWork"
                                                               << "Mine"
                                                               << "Mine"
                                                               << "Seed-Code";
    // An empty incoming display name is replaced by the agent's name.
    QTest::newRow("an empty display name is filled") << "TraeWork"
                                                     << ""
                                                     << "TraeWork"
                                                     << "Seed-Code";
}

void SqliteReadersTest::traeDisplayNameAndDatabaseChoice() {
    QFETCH(QString, name);
    QFETCH(QString, incomingDisplay);
    QFETCH(QString, expectedDisplay);
    QFETCH(QString, expectedModel);
    TestHome home;
    // Each folder gets its own model id, so the model that comes out shows which database the
    // agent read.
    const std::pair<const char*, const char*> databases[] = {
        {"TRAE SOLO CN", "seed-code"}, {"Trae CN", "glm-5.3"}, {"Trae", "glm-5.2"}};
    for (const auto& [folder, model] : databases)
        writeTrae(traePath(home, folder),
                  {{traeSelectionKey,
                    QStringLiteral(R"({"solo_agent_lite":{"modelId":"x__%1"}})").arg(QLatin1String(model))}});

    AIAgentApp agent = makeAgent(name, QStringLiteral("com.trae.app"), false);
    // Overrides whatever display name makeAgent gave, so the test controls what comes in.
    agent.displayName = incomingDisplay;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.displayName, expectedDisplay);
    QCOMPARE(agent.activity.modelName, expectedModel);
}

void SqliteReadersTest::traeProjectLabel_data() {
    QTest::addColumn<QByteArray>("workspace");
    QTest::addColumn<QString>("expectedLabel");
    // The label is the last folder of the first entry's path. The trailing slash is ignored and
    // later entries are not used.
    QTest::newRow("last folder of the path")
        << QByteArray(R"({"folders":[{"path":"/Users/me/work/blog/"},{"path":"/x"}]})") << "blog";
    // With no workspace file and for each broken shape below, the fixed fallback label is used.
    QTest::newRow("no file") << QByteArray() << "Quillory-Trae";
    QTest::newRow("not an array of dictionaries")
        << QByteArray(R"({"folders":[{"path":"/a/b"},5]})") << "Quillory-Trae";
    QTest::newRow("path of the wrong type") << QByteArray(R"({"folders":[{"path":7}]})") << "Quillory-Trae";
    QTest::newRow("empty array") << QByteArray(R"({"folders":[]})") << "Quillory-Trae";
    QTest::newRow("not JSON") << QByteArray("{\"folders\":") << "Quillory-Trae";
}

void SqliteReadersTest::traeProjectLabel() {
    QFETCH(QByteArray, workspace);
    QFETCH(QString, expectedLabel);
    TestHome home;
    // The file goes into the SOLO folder even though the agent is "Trae CN", so that folder's
    // workspace is what the label comes from.
    if (!workspace.isEmpty())
        home.writeFile(QStringLiteral(".config/TRAE SOLO CN/solo-lite-default-workspace/workspace.json"),
                       workspace);
    // A running agent at 1 % CPU, with no databases written, so the task's fixed text is always
    // shown.
    AIAgentApp agent = makeAgent(QStringLiteral("Trae CN"), QStringLiteral("cn.trae.app"), true, 1);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.currentTask,
             QStringLiteral("审查Changelog与代码质量并启动服务 (%1)").arg(expectedLabel));
}

void SqliteReadersTest::traeActivityAddsTenEachBusyProbe() {
    TestHome home;
    AIAgentApp agent = makeAgent(QStringLiteral("TraeCode"), QStringLiteral("com.trae.app"), true, 5.0);
    // At 5.0 % the agent is idle and gets fixed figures: 42100 + 26320 = 68420 for today.
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent),
             (ProbedFields{QStringLiteral("TraeCode"), AgentState::idle,
                           QStringLiteral("审查Changelog与代码质量并启动服务 (Quillory-Trae)"),
                           QStringLiteral("DeepSeek-V4-Flash (Max)"), 42100, 26320, 68420, 324800, 0}));

    // 5.5 % is above the 5.0 line, so this probe counts as busy. The rate becomes 82, and output,
    // today and history each go up by 10.
    agent.cpuPercent = 5.5;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.state, AgentState::inferencing);
    QCOMPARE(agent.activity.tokensPerSec, 82);
    QCOMPARE(agent.activity.outputTokens, 26330);
    QCOMPARE(agent.activity.todayTokens, 68430);
    QCOMPARE(agent.activity.historyTokens, 324810);
    // A second busy probe adds another 10 to today and history, so the figures build on what the
    // last probe left.
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.todayTokens, 68440);
    QCOMPARE(agent.activity.historyTokens, 324820);
}

void SqliteReadersTest::traeStopped() {
    TestHome home;
    AIAgentApp agent = makeAgent(QStringLiteral("TraeWork"), QStringLiteral("cn.trae.solo.app"), false);
    agent.activity.currentTask = QStringLiteral("old");
    agent.activity.todayTokens = 70000;
    agent.activity.tokensPerSec = 82;
    agent.activity.inputTokens = 1;
    agent.activity.outputTokens = 2;
    // Stopped: the task is cleared to nullopt, today and rate go to 0, input and output keep 1 and
    // 2, and history is set to 324800.
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent),
             (ProbedFields{QStringLiteral("Catalog TraeWork"), AgentState::stopped, std::nullopt,
                           QStringLiteral("DeepSeek-V4-Flash (Max)"), 1, 2, 0, 324800, 0}));
}

// ------------------------------------------------------------------------------------------------
// StepFun

void SqliteReadersTest::stepFunModelMode_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("expected");
    // Any modelMode that contains "pro", in any case, gives the pro model text.
    QTest::newRow("pro in any case") << QByteArray(R"({"modelMode":"step-2-PRO"})") << "Step-2 Pro";
    QTest::newRow("other mode") << QByteArray(R"({"modelMode":"vision"})") << "Step-1V";
    // This row and every one below it fall back to the same default as "pro".
    QTest::newRow("not text") << QByteArray(R"({"modelMode":5})") << "Step-2 Pro";
    QTest::newRow("no entry") << QByteArray(R"({"theme":"dark"})") << "Step-2 Pro";
    QTest::newRow("array at the top") << QByteArray(R"([{"modelMode":"vision"}])") << "Step-2 Pro";
    // Bytes that do not parse as JSON.
    QTest::newRow("not JSON") << QByteArray("\xff\xfe{") << "Step-2 Pro";
    QTest::newRow("no file") << QByteArray() << "Step-2 Pro";
}

void SqliteReadersTest::stepFunModelMode() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, expected);
    TestHome home;
    // An empty settings value means no file is written, which covers the "no file" row.
    if (!settings.isEmpty())
        home.writeFile(QStringLiteral(".config/stepfun-desktop/setting.json"), settings);
    AIAgentApp agent = makeAgent(QStringLiteral("StepFun"), QStringLiteral("com.stepfun.desktop"), false);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.modelName, expected);
    QCOMPARE(agent.displayName, QStringLiteral("阶跃 AI"));
}

void SqliteReadersTest::stepFunScreenContext_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("expectedTask");
    // Columns are app name, window title and timestamp. `older`, at timestamp 1, loses to any row
    // at 2.
    const QString insert = QStringLiteral("INSERT INTO context_data VALUES (%1, %2, %3)");
    const QString older = insert.arg(QStringLiteral("'Old'"), QStringLiteral("'old'"), QStringLiteral("1"));
    // With an empty title, only the app name appears in the parentheses.
    QTest::newRow("application only")
        << QStringList{older, insert.arg("'Safari'", "''", "2")} << "屏幕感知协同 (Safari)";
    QTest::newRow("application and title")
        << QStringList{older, insert.arg("'Safari'", "'Docs'", "2")} << "屏幕感知协同 (Safari - Docs)";
    // A NULL app with a title gives an empty app part, so the text starts with " - ".
    QTest::newRow("title only") << QStringList{insert.arg("NULL", "'Docs'", "2")} << "屏幕感知协同 ( - Docs)";
    // When both app and title are empty or NULL, or there are no rows, a fixed task text is used
    // in place of the parenthesised one.
    QTest::newRow("both empty") << QStringList{older, insert.arg("''", "''", "2")}
                                << "多模态屏幕感知与智能协同";
    QTest::newRow("both NULL") << QStringList{insert.arg("NULL", "NULL", "2")} << "多模态屏幕感知与智能协同";
    QTest::newRow("no rows") << QStringList() << "多模态屏幕感知与智能协同";
}

void SqliteReadersTest::stepFunScreenContext() {
    QFETCH(QStringList, rows);
    QFETCH(QString, expectedTask);
    TestHome home;
    // Goes through prepared so that the db folder under the StepFun folder exists before runSql.
    const QString path = prepared(stepFunFolder(home) + QStringLiteral("/db/desktop-share.db"));
    runSql(path,
           QStringList{QStringLiteral("CREATE TABLE context_data (front_app_name TEXT, window_title TEXT, "
                                      "timestamp INTEGER)")} +
               rows);
    AIAgentApp agent = makeAgent(QStringLiteral("StepFun"), QStringLiteral("com.stepfun.desktop"), true, 3.5);
    agent.activity.historyTokens = 200000;
    // Running at 3.5 %, so inferencing with rate 68. Today is 21200 + 5600 = 26800, and the
    // incoming history of 200000 is kept.
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent),
             (ProbedFields{QStringLiteral("阶跃 AI"), AgentState::inferencing, expectedTask,
                           QStringLiteral("Step-2 Pro"), 21200, 5600, 26800, 200000, 68}));
}

void SqliteReadersTest::stepFunStopped() {
    TestHome home;
    AIAgentApp agent = makeAgent(QStringLiteral("StepFun"), QStringLiteral("com.stepfun.desktop"), false);
    agent.activity.currentTask = QStringLiteral("old");
    agent.activity.todayTokens = 9;
    agent.activity.tokensPerSec = 68;
    // Stopped: the task is cleared, today and rate go to 0, and history is set to 115000.
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent),
             (ProbedFields{QStringLiteral("阶跃 AI"), AgentState::stopped, std::nullopt,
                           QStringLiteral("Step-2 Pro"), 0, 0, 0, 115000, 0}));
}

// ------------------------------------------------------------------------------------------------
// Antigravity, database step

void SqliteReadersTest::antigravitySummary_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("running");
    QTest::addColumn<std::optional<QString>>("expectedTask");
    // The title is followed by the step count in parentheses.
    QTest::newRow("title and steps") << "'修复登录'"
                                     << "12" << true
                                     << std::optional<QString>(QStringLiteral("修复登录 (第12步)"));
    QTest::newRow("also when stopped")
        << "'修复登录'"
        << "12" << false << std::optional<QString>(QStringLiteral("修复登录 (第12步)"));
    // An empty title still gives the step part, with a leading space.
    QTest::newRow("empty title") << "''"
                                 << "12" << true << std::optional<QString>(QStringLiteral(" (第12步)"));
    // A NULL title leaves the incoming "old" task.
    QTest::newRow("NULL title keeps the task")
        << "NULL"
        << "12" << true << std::optional<QString>(QStringLiteral("old"));
    // 4294967308 is 2^32 + 12. Only the low 32 bits are kept, which gives 12.
    QTest::newRow("steps read as 32 bits")
        << "'t'"
        << "4294967308" << true << std::optional<QString>(QStringLiteral("t (第12步)"));
    // A NULL step count reads as 0.
    QTest::newRow("NULL steps") << "'t'"
                                << "NULL" << true << std::optional<QString>(QStringLiteral("t (第0步)"));
}

void SqliteReadersTest::antigravitySummary() {
    QFETCH(QString, title);
    QFETCH(QString, steps);
    QFETCH(bool, running);
    QFETCH(std::optional<QString>, expectedTask);
    TestHome home;
    // The row with NULL id has last_modified_time 2 and wins over "older" at 1.
    runSql(prepared(home.path() + QStringLiteral("/.gemini/antigravity/conversation_summaries.db")),
           {QStringLiteral(
                "CREATE TABLE conversation_summaries (conversation_id TEXT, title TEXT, step_count INTEGER, "
                "last_modified_time INTEGER)"),
            QStringLiteral("INSERT INTO conversation_summaries VALUES ('older', 'older', 1, 1)"),
            // No conversation identifier: the transcript and state steps do not run.
            QStringLiteral("INSERT INTO conversation_summaries VALUES (NULL, %1, %2, 2)").arg(title, steps)});
    AIAgentApp agent =
        makeAgent(QStringLiteral("Antigravity"), QStringLiteral("com.google.antigravity"), running, 50);
    // Sets the task and rate before the snapshot, so `expected` carries them and the probe has to
    // leave the rate alone.
    agent.activity.currentTask = QStringLiteral("old");
    agent.activity.tokensPerSec = 3;
    // The snapshot is taken before the probe. Only the task and model are expected to change, and
    // state and rate stay as they were even at 50 % CPU.
    ProbedFields expected = ProbedFields::of(agent);
    expected.activity.currentTask = expectedTask;
    expected.activity.modelName = QStringLiteral("Gemini 3.8 Flash (High)");

    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);
}

// Creates a Qt core application with no GUI and runs every private slot of SqliteReadersTest.
QTEST_GUILESS_MAIN(SqliteReadersTest)
#include "tst_sqlitereaders.moc"
