/*
 * Helpers shared by the probe tests: agent records and fixed clocks to probe with, a watchdog that
 * runs a probe on its own thread and ends the process if it never returns, an SQLite fixture
 * writer, a file-time setter, and a snapshot of every probed field with a QTest printer for failed
 * comparisons. Database and time helpers report problems through QTest macros, so they must be
 * called from a test function.
 */
#include "ProbeTestSupport.h"

#include "probes/AIAgentProber.h"

#include <QFile>
#include <QTest>

#include <chrono>
#include <future>
#include <thread>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

AIAgentApp makeAgent(const QString& name, const QString& bundleId, bool running, double cpuPercent) {
    // The id joins name and bundle id with an underscore; the path sits under /nonexistent so
    // nothing on disk matches it.
    AIAgentApp agent(name + QLatin1Char('_') + bundleId, name, QStringLiteral("Catalog ") + name, bundleId,
                     QStringLiteral("/nonexistent/") + name);
    agent.isRunning = running;
    // A fixed pid only for running agents; stopped ones get none and zero CPU.
    agent.pid = running ? std::optional<qint32>(4242) : std::nullopt;
    agent.cpuPercent = running ? cpuPercent : 0;
    agent.activity.state = running ? AgentState::activeFocus : AgentState::stopped;
    return agent;
}

ProbeContext contextAt(const QDateTime& now, qint64 draw) {
    // The random draw ignores chance: with draw 5, a request for 10..12 gives min(15, 12) = 12,
    // and the default draw 0 always gives `low`.
    return ProbeContext{now, [draw](qint64 low, qint64 high) { return std::min(low + draw, high); }};
}

void probeOrGiveUp(AIAgentApp& agent, const ProbeContext& context) {
    const QByteArray what = "the probe of " + agent.name().toUtf8();
    // Capturing by reference holds because runOrGiveUp either returns after the probe finished or
    // ends the process.
    runOrGiveUp(what.constData(), [&agent, &context] { AIAgentProber::probe(agent, context); });
}

void runOrGiveUp(const char* what, const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> result = task.get_future();
    // Detached because a thread stuck in endless work can be neither joined nor stopped; the moved
    // task lives on with the thread.
    std::thread(std::move(task)).detach();
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        qFatal("%s has not come back after 60 s", what);
    // get() rethrows on the test thread any exception the work threw.
    result.get();
}

void runSql(const QString& path, const QStringList& statements) {
    sqlite3* database = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &database,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    QVERIFY2(opened == SQLITE_OK, qPrintable(path));
    // Fixtures need no durability: skipping the syncs keeps the tests off a busy disk's queue.
    QCOMPARE(sqlite3_exec(database, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const QString& statement : statements) {
        char* error = nullptr;
        const int status = sqlite3_exec(database, statement.toUtf8().constData(), nullptr, nullptr, &error);
        // The message is copied before sqlite3_free releases `error`; with no error text it reads
        // just ": " and the statement.
        const QString message = QString::fromUtf8(error ? error : "") + QLatin1String(": ") + statement;
        sqlite3_free(error);
        if (status != SQLITE_OK) {
            // QFAIL returns from runSql, so the database is closed first.
            sqlite3_close(database);
            QFAIL(qPrintable(message));
        }
    }
    QCOMPARE(sqlite3_close(database), SQLITE_OK);
}

void setModified(const QString& path, const QDateTime& time) {
    const qint64 msecs = time.toMSecsSinceEpoch();
    // Access and modification times both get `time`; milliseconds split into seconds and
    // nanoseconds, e.g. 1500 ms becomes {1, 500000000}.
    const struct timespec times[2] = {{msecs / 1000, (msecs % 1000) * 1000000},
                                      {msecs / 1000, (msecs % 1000) * 1000000}};
    // Flags 0 follows a symbolic link to its target.
    QVERIFY2(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0, qPrintable(path));
}

ProbedFields ProbedFields::of(const AIAgentApp& agent) {
    return ProbedFields{agent.displayName, agent.activity};
}

// QTest uses this overload to print ProbedFields in failed QCOMPARE messages and frees the qstrdup
// copy with delete[].
char* toString(const ProbedFields& fields) {
    const AgentActivity& activity = fields.activity;
    // The first arg() call fills %1 to %4 with the strings; each numeric arg() then fills the
    // lowest remaining marker, %5 to %9 in turn.
    const QString text =
        QStringLiteral(
            "{display %1, state %2, task %3, model %4, in %5, out %6, today %7, history %8, rate %9}")
            .arg(fields.displayName, agentStateRawValue(activity.state),
                 activity.currentTask.value_or(QStringLiteral("<none>")),
                 activity.modelName.value_or(QStringLiteral("<none>")))
            .arg(activity.inputTokens)
            .arg(activity.outputTokens)
            .arg(activity.todayTokens)
            .arg(activity.historyTokens)
            .arg(activity.tokensPerSec);
    return qstrdup(text.toUtf8().constData());
}
