/*
 * Tests for the daily usage store, both as JSON text (encode and decode) and as a file on disk
 * (read, load, save). Each test runs in a fresh TestHome, so every default path points into a
 * private folder. The agent lists hold two entries that share one identifier, which shows how
 * duplicates behave on load and save. A load either restores a store, reports the file missing or
 * unreadable, or moves the damaged file aside. The store is then applied to agents. Kills and
 * failing saves run in the separate store_writer program.
 */
#include "fakes/FifoTrap.h"
#include "fakes/FilePermissionsEnforced.h"
#include "fakes/TestHome.h"
#include "manager/DailyUsageFile.h"
#include "manager/DailyUsageStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Two of the three agents share "com.dup". On load both get the same counts; on save the later
// one's counts win. The first constructor argument joins name and bundle, so it differs even where
// bundles repeat.
QList<AIAgentApp> listedAgents() {
    auto make = [](const QString& name, const QString& bundle) {
        return AIAgentApp(name + "_" + bundle, name, name, bundle, QStringLiteral("/nowhere"));
    };
    return {make("Goose", "com.block.goose"), make("First", "com.dup"), make("Second", "com.dup")};
}

// Joins JSON by plain concatenation with no escaping, so the date and both maps must already be
// valid JSON. For example, ("2026-12-12", "{}", "{}") gives
// {"dateString":"2026-12-12","agentTodayTokens":{},"agentHistoryTokens":{}}.
QByteArray storeText(const QString& date, const QByteArray& today, const QByteArray& history) {
    return R"({"dateString":")" + date.toUtf8() + R"(","agentTodayTokens":)" + today +
           R"(,"agentHistoryTokens":)" + history + "}";
}

// Uses the same yyyy-MM-dd form as the test dates, so a store dated this way is never today's.
QString yesterday() {
    return QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
}

// Expects the helper program beside the test binary; it is run in "loop" and "fault" modes.
QString storeWriter() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/store_writer");
}

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The set-aside copies beside the store, newest first.
QStringList setAsideCopies(const QString& storePath) {
    // The pattern needs the dash after ".corrupt", so a copy under the bare ".corrupt" name is
    // never counted. The names are sorted ascending.
    QStringList copies = QDir(QFileInfo(storePath).absolutePath())
                             .entryList({QFileInfo(storePath).fileName() + QStringLiteral(".corrupt-*")},
                                        QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    // Reversing the name order gives newest first, but only as long as names sort by the time they
    // were made.
    std::reverse(copies.begin(), copies.end());
    return copies;
}

// Permission bits of a file or folder other than the owner's.
bool privateToOwner(const QString& path) {
    // lstat does not follow a symbolic link. If lstat fails, the answer is false, so a missing
    // path never counts as private.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 077) == 0;
}

// Gives only the first agent a history, which makes a store that differs from one built from the
// plain list.
QList<AIAgentApp> agentsWithHistory(qint64 history) {
    QList<AIAgentApp> agents = listedAgents();
    agents[0].activity.historyTokens = history;
    return agents;
}

} // namespace

class TestDailyUsageStore : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

private slots:
    // A new home per test keeps files left by one test from reaching the next; cleanup deletes it.
    void init() { m_home = std::make_unique<TestHome>(); }
    void cleanup() { m_home.reset(); }

    // The store lives under the data home, in an AIAgentManager folder.
    void defaultPathIsInTheDataHome() {
        QCOMPARE(DailyUsageFile::defaultPath(), m_home->dataHome() + "/AIAgentManager/today_usage.json");
    }

    void load_data() {
        QTest::addColumn<QByteArray>("contents"); // "<none>": no file
        QTest::addColumn<QList<qint64>>("today"); // per listed agent
        QTest::addColumn<QList<qint64>>("history");
        QTest::addColumn<bool>("movedAside"); // else the file stays where it is

        const QString today = DailyUsageStore::todayString();
        const QList<qint64> zeros{0, 0, 0};
        // No file is not damage: the status is missing, nothing is moved, and every count stays
        // zero.
        QTest::newRow("no file") << QByteArray("<none>") << zeros << zeros << false;
        // Both agents listed under "com.dup" get the one entry's 7 and 70.
        QTest::newRow("today's counts") << storeText(today, R"({"com.block.goose":5,"com.dup":7})",
                                                     R"({"com.block.goose":50,"com.dup":70})")
                                        << QList<qint64>{5, 7, 7} << QList<qint64>{50, 70, 70} << false;
        // With a stale date, today's 5 is dropped and the history of 50 is kept.
        QTest::newRow("yesterday restores only totals")
            << storeText(yesterday(), R"({"com.block.goose":5})", R"({"com.block.goose":50})") << zeros
            << QList<qint64>{50, 0, 0} << false;
        QTest::newRow("unknown identifiers restore nothing")
            << storeText(today, R"({"com.other":5})", R"({"com.other":50})") << zeros << zeros << false;
        // An identifier that differs only in letter case matches no agent.
        QTest::newRow("identifiers compare exactly")
            << storeText(today, R"({"COM.BLOCK.GOOSE":5})", R"({})") << zeros << zeros << false;
        // One missing key makes the whole file unusable, so it is set aside rather than partly
        // restored.
        QTest::newRow("missing history key") << QByteArray(R"({"dateString":")" + today.toUtf8() +
                                                           R"(","agentTodayTokens":{"com.block.goose":5}})")
                                             << zeros << zeros << true;
        // A string, a fraction or a numeric date each fails the type check, and the file is set
        // aside.
        QTest::newRow("count as text")
            << storeText(today, R"({"com.block.goose":"5"})", R"({})") << zeros << zeros << true;
        QTest::newRow("count as fraction")
            << storeText(today, R"({"com.block.goose":1.5})", R"({})") << zeros << zeros << true;
        QTest::newRow("date as number")
            << QByteArray(R"({"dateString":20260101,"agentTodayTokens":{},"agentHistoryTokens":{}})") << zeros
            << zeros << true;
        QTest::newRow("malformed JSON") << QByteArray("{\"dateString\":\"2026-") << zeros << zeros << true;
        QTest::newRow("empty file") << QByteArray() << zeros << zeros << true;
        // The explicit length keeps the leading NUL byte from cutting the data short.
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe garbage", 12) << zeros << zeros << true;
        // Unknown keys such as "v" are skipped, and the known ones are still restored.
        QTest::newRow("extra keys ignored")
            << QByteArray(R"({"v":2,"dateString":")" + today.toUtf8() +
                          R"(","agentTodayTokens":{"com.block.goose":5},"agentHistoryTokens":{}})")
            << QList<qint64>{5, 0, 0} << zeros << false;
    }
    void load() {
        QFETCH(QByteArray, contents);
        QFETCH(QList<qint64>, today);
        QFETCH(QList<qint64>, history);
        QFETCH(bool, movedAside);
        // The path is fixed before the file is written, and load reads whatever is there at that
        // moment.
        DailyUsageFile file(DailyUsageFile::defaultPath());
        if (contents != "<none>")
            m_home->writeFile(QStringLiteral(".local/share/AIAgentManager/today_usage.json"), contents);

        QList<AIAgentApp> agents = listedAgents();
        const DailyUsageFile::Loaded loaded = file.load();
        // A file that was set aside yields no store, so the agents keep their zero counts.
        if (loaded.store)
            loaded.store->applyTo(agents, DailyUsageStore::todayString());
        for (int i = 0; i < agents.size(); ++i) {
            QCOMPARE(agents[i].activity.todayTokens, today[i]);
            QCOMPARE(agents[i].activity.historyTokens, history[i]);
        }

        // Whatever could not be read is kept beside the store, byte for byte.
        const QStringList copies = setAsideCopies(file.path());
        // Exactly one copy appears per damaged load.
        QCOMPARE(copies.size(), movedAside ? 1 : 0);
        if (movedAside) {
            QCOMPARE(loaded.status, DailyUsageFile::LoadStatus::setAside);
            QCOMPARE(loaded.detail,
                     QFileInfo(file.path()).absolutePath() + QLatin1Char('/') + copies.first());
            QCOMPARE(::contents(loaded.detail), contents);
            // The damaged file is moved rather than copied, so nothing remains under the store's
            // name.
            QVERIFY(!QFile::exists(file.path()));
        } else {
            QCOMPARE(loaded.status, contents == "<none>" ? DailyUsageFile::LoadStatus::missing
                                                         : DailyUsageFile::LoadStatus::restored);
        }
        // Reading alone never moves anything.
        QVERIFY(!file.read() || !movedAside);
    }

    // Each damaged file is kept under a name of its own (the first may hold the only good
    // totals), up to the newest few.
    void setAsideCopiesAreNeverOverwritten() {
        DailyUsageFile file(DailyUsageFile::defaultPath());
        // Two rounds more than are kept forces pruning. With K kept, rounds 0 to K+1 leave copies
        // holding K+1 down to 2.
        constexpr int damaged = DailyUsageFile::keptSetAsideCopies + 2;
        for (int round = 0; round < damaged; ++round) {
            // There is no closing brace, so every round is malformed and set aside.
            m_home->writeFile(QStringLiteral(".local/share/AIAgentManager/today_usage.json"),
                              "{\"damaged\":" + QByteArray::number(round));
            QCOMPARE(file.load().status, DailyUsageFile::LoadStatus::setAside);
        }
        // A copy kept by an earlier version under the old fixed name is not touched.
        m_home->writeFile(QStringLiteral(".local/share/AIAgentManager/today_usage.json.corrupt"), "old");

        const QStringList copies = setAsideCopies(file.path());
        QCOMPARE(copies.size(), DailyUsageFile::keptSetAsideCopies);
        const QString folder = QFileInfo(file.path()).absolutePath() + QLatin1Char('/');
        for (int i = 0; i < copies.size(); ++i)
            QCOMPARE(::contents(folder + copies[i]), "{\"damaged\":" + QByteArray::number(damaged - 1 - i));
        // The bare ".corrupt" name falls outside the copy pattern, so pruning leaves it alone.
        QCOMPARE(::contents(folder + QStringLiteral("today_usage.json.corrupt")), QByteArray("old"));
    }

    // Copies named under a clock that was ahead (or made within one millisecond) must not make
    // the newest copy sort as the oldest, where the next pruning would take it.
    void newestCopySurvivesPruningWhateverTheClock() {
        DailyUsageFile file(DailyUsageFile::defaultPath());
        const QString store = QStringLiteral(".local/share/AIAgentManager/today_usage.json");
        for (int i = 0; i < DailyUsageFile::keptSetAsideCopies; ++i)
            m_home->writeFile(store + QStringLiteral(".corrupt-29991231T235959.99%1Z").arg(i), "ahead");
        m_home->writeFile(store, "{\"newest\":");
        // The new copy is the one the test tracks, while the folder already holds the full number
        // of copies.
        QCOMPARE(file.load().status, DailyUsageFile::LoadStatus::setAside);

        const QStringList copies = setAsideCopies(file.path());
        QCOMPARE(copies.size(), DailyUsageFile::keptSetAsideCopies);
        const QString folder = QFileInfo(file.path()).absolutePath() + QLatin1Char('/');
        // The new copy's name must sort after every future-dated name, or pruning would take it
        // first.
        QCOMPARE(::contents(folder + copies.first()), QByteArray("{\"newest\":"));
    }

    // A file this user may not read is not damaged: it stays where it is, and nothing is saved
    // over it.
    void unreadableFileIsLeftAlone() {
        DailyUsageFile file(DailyUsageFile::defaultPath());
        // A valid file is saved first, so the test can show that the refused load and save leave
        // these exact bytes.
        QVERIFY(
            file.save(DailyUsageStore::fromAgents(agentsWithHistory(424242), QStringLiteral("2026-12-12"))));
        const QByteArray previous = ::contents(file.path());
        // Write-only: not readable, yet a save could replace it.
        QVERIFY(QFile::setPermissions(file.path(), QFileDevice::WriteOwner));
        {
            // The load and save below run while asUser exists.
            const FilePermissionsEnforced asUser;
            const DailyUsageFile::Loaded loaded = file.load();
            QCOMPARE(loaded.status, DailyUsageFile::LoadStatus::unreadable);
            QVERIFY(!loaded.store);
            // The detail carries the error text, which must mention the denial.
            QVERIFY2(loaded.detail.contains(QStringLiteral("denied")), qPrintable(loaded.detail));
            // The save is refused too, even though the write-only mode would let a replacement
            // through.
            QVERIFY(!file.save(DailyUsageStore::fromAgents(listedAgents(), QStringLiteral("2026-12-13"))));
        }
        // Read permission is restored only so the test itself can compare the bytes.
        QVERIFY(QFile::setPermissions(file.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(::contents(file.path()), previous);
        // An unreadable file is not damaged, so no copy is made.
        QVERIFY(setAsideCopies(file.path()).isEmpty());
    }

    // A FIFO under the store's name never stalls reading or saving: it is no store, and it is
    // moved aside or replaced like one.
    void fifoAtThePathNeverStalls() {
        DailyUsageFile file(DailyUsageFile::defaultPath());
        const DailyUsageStore store =
            DailyUsageStore::fromAgents(agentsWithHistory(7), QStringLiteral("2026-12-12"));
        {
            const FifoTrap fifo(file.path());
            QVERIFY(fifo.isValid());
            // read starts out holding a value, so finding it empty proves that read ran and
            // returned nothing.
            std::optional<DailyUsageStore> read = DailyUsageStore{};
            DailyUsageFile::Saved saved;
            // Both calls run inside fifo.finishes, and the test requires that call to report true.
            QVERIFY(fifo.finishes([&] {
                read = file.read();
                saved = file.save(store);
            }));
            QVERIFY(!read);
            // The save succeeds by putting a regular file where the FIFO was, and that file then
            // reads back as the store.
            QVERIFY(saved);
            QCOMPARE(file.read(), std::optional(store));
        }
        // The regular file is removed first so that a second FIFO can take its name.
        QVERIFY(QFile::remove(file.path()));
        const FifoTrap fifo(file.path());
        QVERIFY(fifo.isValid());
        DailyUsageFile::Loaded loaded;
        QVERIFY(fifo.finishes([&] { loaded = file.load(); }));
        // During load the FIFO is treated like a damaged file and moved aside.
        QCOMPARE(loaded.status, DailyUsageFile::LoadStatus::setAside);
        QVERIFY(file.save(store));
        QCOMPARE(file.read(), std::optional(store));
    }

    void saveWritesListedAgentsOnly() {
        QList<AIAgentApp> agents = listedAgents();
        agents[0].activity.todayTokens = 11;
        agents[0].activity.historyTokens = 111;
        agents[1].activity.todayTokens = 22;
        agents[2].activity.todayTokens = 33; // same identifier, later in the list: wins
        agents[2].activity.historyTokens = 333;
        DailyUsageFile file(DailyUsageFile::defaultPath());
        // Duplicate identifiers are allowed in the agents passed in; the next checks show how they
        // collapse.
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents, QStringLiteral("2026-12-12"))));

        const auto saved = file.read();
        QVERIFY(saved);
        QCOMPARE(saved->dateString, QStringLiteral("2026-12-12"));
        // Two keys, not three: "com.dup" holds the later agent's 33 and 333.
        QCOMPARE(saved->agentTodayTokens, (QHash<QString, qint64>{{"com.block.goose", 11}, {"com.dup", 33}}));
        QCOMPARE(saved->agentHistoryTokens,
                 (QHash<QString, qint64>{{"com.block.goose", 111}, {"com.dup", 333}}));

        // Saving again replaces the whole file: identifiers no longer listed are gone.
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents.mid(0, 1), QStringLiteral("2026-12-13"))));
        // Only the first agent was saved, so the earlier "com.dup" entry is gone, not merged.
        QCOMPARE(file.read()->agentTodayTokens.keys(), QStringList{"com.block.goose"});
    }

    void unchangedStoreIsNotRewritten() {
        DailyUsageFile file(DailyUsageFile::defaultPath());
        const DailyUsageStore store =
            DailyUsageStore::fromAgents(listedAgents(), QStringLiteral("2026-12-12"));
        QVERIFY(file.save(store));
        // A time three days back cannot match a rewrite made now, so an unchanged modification
        // time proves the second save skipped writing.
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        {
            QFile written(file.path());
            QVERIFY(written.open(QIODevice::ReadWrite));
            QVERIFY(written.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QVERIFY(file.save(store));
        // The equal store left the file untouched.
        QCOMPARE(QFileInfo(file.path()).lastModified(), old);

        // Anything else on disk is replaced: other counts, or a damaged file of the same size.
        QList<AIAgentApp> agents = listedAgents();
        agents[0].activity.todayTokens = 5;
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents, QStringLiteral("2026-12-12"))));
        QCOMPARE(file.read()->agentTodayTokens.value(QStringLiteral("com.block.goose")), 5);
        // Spaces of the same size would fool a size-only check; the save must compare content and
        // rewrite.
        const qint64 size = QFileInfo(file.path()).size();
        m_home->writeFile(QStringLiteral(".local/share/AIAgentManager/today_usage.json"),
                          QByteArray(size, ' '));
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents, QStringLiteral("2026-12-12"))));
        // After that rewrite the file parses again.
        QVERIFY(file.read().has_value());
    }

    void roundTripOfLargeCounts() {
        DailyUsageStore store;
        store.dateString = QStringLiteral("2026-12-12");
        // The largest qint64 is above 2^53, which a double cannot hold exactly, so the value must
        // survive encoding exactly. A non-ASCII key and a negative count must survive too.
        store.agentTodayTokens = {{"a", std::numeric_limits<qint64>::max()}, {"中文.标识", -4}};
        store.agentHistoryTokens = {{"a", 0}};
        QCOMPARE(decodeDailyUsageStore(encodeDailyUsageStore(store)), std::optional(store));
    }

    void killedSavesNeverLeaveAPartialFile() {
        const QString path = DailyUsageFile::defaultPath();
        const DailyUsageFile file(path);
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            // In "loop" mode the helper saves to the path again and again until it is killed.
            writer.start(storeWriter(), {QStringLiteral("loop"), path});
            QVERIFY(writer.waitForStarted());
            // Waiting for the file makes the kill land after at least one save has finished.
            QTRY_VERIFY(QFile::exists(path));
            // A random pause of 1 to 39 milliseconds spreads the kills across different points of
            // a save.
            QTest::qWait(QRandomGenerator::global()->bounded(1, 40));
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());
            const auto store = file.read();
            QVERIFY2(store.has_value(), "the store was left unreadable by a killed save");
            // The test accepts only a whole store of 3 or 4000 entries; anything else would mean a
            // partly written file.
            QVERIFY(store->agentTodayTokens.size() == 3 || store->agentTodayTokens.size() == 4000);
        }
    }

    // A save that cannot be completed, because of a file-size limit or a full file system,
    // reports the failure and leaves the previous file byte for byte. A small store fits in
    // the save's buffer, so its write "succeeds" and the error shows only when the buffer goes
    // out; a large one fails while being written.
    void failedSaveLeavesThePreviousFileWhole_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("keys");
        // 3 keys fit the buffer, and 2000 keys overflow it while writing, matching the two cases
        // in the comment above.
        QTest::newRow("file-size limit, buffered") << "size-limit" << 3;
        QTest::newRow("file-size limit, written through") << "size-limit" << 2000;
        QTest::newRow("full file system, buffered") << "full-disk" << 3;
        QTest::newRow("full file system, written through") << "full-disk" << 2000;
    }
    void failedSaveLeavesThePreviousFileWhole() {
        QFETCH(QString, fault);
        QFETCH(int, keys);
        // A folder of its own is needed so the tmpfs can be mounted over it without hiding
        // anything else.
        const QString folder = m_home->path() + QStringLiteral("/store");
        QVERIFY(QDir().mkpath(folder));
        // The helper's arguments are its mode, the store path, the number of keys and the kind of
        // fault.
        const QStringList writerArguments{QStringLiteral("fault"),
                                          folder + QStringLiteral("/today_usage.json"), QString::number(keys),
                                          fault};
        QProcess writer;
        if (fault == QLatin1String("full-disk")) {
            // A small file system of its own, mounted in a private mount namespace that ends
            // with the writer.
            const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
            if (unshare.isEmpty())
                QSKIP("unshare(1) is not installed: no private file system to fill");
            // unshare runs sh as a mapped root in a new mount namespace. There $0 is the folder
            // and "$@" is the writer with its arguments. sh mounts a 256 KiB tmpfs on the folder
            // and then execs the writer.
            writer.start(unshare,
                         QStringList{QStringLiteral("--mount"), QStringLiteral("--map-root-user"),
                                     QStringLiteral("sh"), QStringLiteral("-c"),
                                     QStringLiteral("mount -t tmpfs -o size=256k velomar-test \"$0\" && "
                                                    "exec \"$@\""),
                                     folder, storeWriter()} +
                             writerArguments);
        } else {
            writer.start(storeWriter(), writerArguments);
        }
        QVERIFY(writer.waitForFinished(60000));
        const QByteArray errors = writer.readAllStandardError();
        // The mount can be refused where user namespaces are not allowed; that is a skip, not a
        // failure.
        if (fault == QLatin1String("full-disk") && writer.exitCode() != 0 && errors.contains("mount"))
            QSKIP(
                qPrintable(QStringLiteral("no private file system here: ") + QString::fromLocal8Bit(errors)));
        QVERIFY2(writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0, errors.constData());

        // Each output line is split at its first space into a key and a value.
        QHash<QByteArray, QByteArray> report;
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            // A space at position 0 or no space at all (empty lines) gives no entry.
            if (space > 0)
                report.insert(line.left(space), line.mid(space + 1));
        }
        // The helper reports "0" for a failed save and must also report an error.
        QCOMPARE(report.value("saved"), QByteArray("0"));
        QVERIFY(!report.value("error").isEmpty());
        QVERIFY(!report.value("before").isEmpty());
        // The before and after snapshots are equal, so the failed save left the previous file as
        // it was.
        QCOMPARE(report.value("after"), report.value("before"));
        QCOMPARE(report.value("leftovers"), QByteArray()); // the unfinished new file is gone too
        // The tmpfs goes away with the namespace, so only the size-limit file can still be read
        // from here. The report gives "before" in Base64.
        if (fault == QLatin1String("size-limit"))
            QCOMPARE(::contents(writerArguments[1]).toBase64(), report.value("before"));
    }

    // The store is never written through a symbolic link: the link is replaced by the file,
    // and what it pointed at stays as it was (or absent).
    void saveReplacesSymbolicLinks_data() {
        QTest::addColumn<QByteArray>("target"); // "<none>": the link leads nowhere
        QTest::newRow("link to another file") << QByteArray("precious, not ours");
        QTest::newRow("dangling link") << QByteArray("<none>");
        // "<same>" is replaced below with the exact bytes of the store being saved.
        QTest::newRow("link to the same store") << QByteArray("<same>");
    }
    void saveReplacesSymbolicLinks() {
        QFETCH(QByteArray, target);
        DailyUsageFile file(DailyUsageFile::defaultPath());
        const DailyUsageStore store =
            DailyUsageStore::fromAgents(agentsWithHistory(99), QStringLiteral("2026-12-12"));
        const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere/target.json");
        if (target == "<same>")
            target = encodeDailyUsageStore(store);
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        if (target != "<none>")
            m_home->writeFile(QStringLiteral("elsewhere/target.json"), target);
        QVERIFY(QDir().mkpath(QFileInfo(file.path()).absolutePath()));
        // The link is made at the store's path and points at the file elsewhere, which may not
        // exist.
        QVERIFY(QFile::link(elsewhere, file.path()));

        QVERIFY(file.save(store));
        // The store's path is now a regular file, not the link.
        QVERIFY(!QFileInfo(file.path()).isSymLink());
        QCOMPARE(file.read(), std::optional(store));
        // A dangling link must not lead the save to create its target.
        if (target == "<none>")
            QVERIFY(!QFileInfo::exists(elsewhere));
        else
            QCOMPARE(::contents(elsewhere), target);
    }

    // Folders made for the store are the user's alone, whatever the umask lets through.
    void createdFoldersArePrivate() {
        // A 022 umask would leave new folders readable by others, so the save itself must narrow
        // the permissions. The guard restores the mask.
        const mode_t previousMask = ::umask(022);
        const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });
        const QString top = m_home->path() + QStringLiteral("/new");
        // All three folders above the file are missing, so the save must create each one.
        DailyUsageFile file(top + QStringLiteral("/data/AIAgentManager/today_usage.json"));
        QVERIFY(file.save(DailyUsageStore::fromAgents(listedAgents(), QStringLiteral("2026-12-12"))));
        for (const QString& folder :
             {top, top + QStringLiteral("/data"), top + QStringLiteral("/data/AIAgentManager")})
            QVERIFY2(privateToOwner(folder), qPrintable(folder));
        // A folder that already exists is the user's business and keeps its permissions.
        QVERIFY(QFile::setPermissions(top, QFile::permissions(top) | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther));
        // Calling createFolder on folders that already exist leaves the widened permissions as
        // they are.
        file.createFolder();
        QVERIFY(!privateToOwner(top));
    }

    // What an agent's own records held travels with its total, so that after a restart the
    // total is not replaced by the records' a second time. Older files lack the key and still
    // restore their counts; an unusable entry costs only itself.
    void countedTokensTravelWithTheTotals_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QList<qint64>>("history");
        // -1 stands for no counted value, that is, std::nullopt.
        QTest::addColumn<QList<qint64>>("counted"); // -1: none
        const QByteArray today = DailyUsageStore::todayString().toUtf8();
        const QByteArray head = "{\"dateString\":\"" + today +
                                "\",\"agentTodayTokens\":{},"
                                "\"agentHistoryTokens\":{\"com.block.goose\":50,\"com.dup\":70}";
        // Only goose has a counted value. Both "com.dup" agents have history but no counted value.
        QTest::newRow("with the key")
            << QByteArray(head + ",\"agentCountedTokens\":{\"com.block.goose\":40}}")
            << QList<qint64>{50, 70, 70} << QList<qint64>{40, -1, -1};
        QTest::newRow("without the key")
            << QByteArray(head + "}") << QList<qint64>{50, 70, 70} << QList<qint64>{-1, -1, -1};
        // A string count drops only that counted entry; the histories still load.
        QTest::newRow("unusable key")
            << QByteArray(head + ",\"agentCountedTokens\":{\"com.block.goose\":\"40\"}}")
            << QList<qint64>{50, 70, 70} << QList<qint64>{-1, -1, -1};
        // Goose's 40 is dropped because goose has no history entry; "com.dup" keeps 60 beside its
        // 70.
        QTest::newRow("only with its total")
            << QByteArray("{\"dateString\":\"" + today +
                          "\",\"agentTodayTokens\":{},\"agentHistoryTokens\":{\"com.dup\":70},"
                          "\"agentCountedTokens\":{\"com.block.goose\":40,\"com.dup\":60}}")
            << QList<qint64>{0, 70, 70} << QList<qint64>{-1, 60, 60};
    }
    void countedTokensTravelWithTheTotals() {
        QFETCH(QByteArray, contents);
        QFETCH(QList<qint64>, history);
        QFETCH(QList<qint64>, counted);
        // The text is decoded directly, with no file involved.
        const std::optional<DailyUsageStore> store = decodeDailyUsageStore(contents);
        QVERIFY(store);
        QList<AIAgentApp> agents = listedAgents();
        store->applyTo(agents, DailyUsageStore::todayString());
        for (int i = 0; i < agents.size(); ++i) {
            QCOMPARE(agents[i].activity.historyTokens, history[i]);
            QCOMPARE(agents[i].countedTokens,
                     counted[i] < 0 ? std::nullopt : std::optional<qint64>(counted[i]));
        }
        // Saved again, the file says the same.
        const std::optional<DailyUsageStore> again = decodeDailyUsageStore(
            encodeDailyUsageStore(DailyUsageStore::fromAgents(agents, store->dateString)));
        // Encoding the applied agents and decoding them again must give every agent the same
        // counted value, including none.
        QVERIFY(again);
        QList<AIAgentApp> restored = listedAgents();
        again->applyTo(restored, DailyUsageStore::todayString());
        for (int i = 0; i < agents.size(); ++i)
            QCOMPARE(restored[i].countedTokens, agents[i].countedTokens);
    }
};

// A non-GUI application object is enough, since these tests need no widgets.
QTEST_GUILESS_MAIN(TestDailyUsageStore)
#include "tst_dailyusagestore.moc"
