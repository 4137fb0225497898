#include "fakes/TestHome.h"
#include "manager/DailyUsageFile.h"
#include "manager/DailyUsageStore.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/wait.h>

namespace {

QList<AIAgentApp> listedAgents() {
    auto make = [](const QString& name, const QString& bundle) {
        return AIAgentApp(name + "_" + bundle, name, name, bundle, QStringLiteral("/nowhere"));
    };
    return {make("Goose", "com.block.goose"), make("First", "com.dup"), make("Second", "com.dup")};
}

QByteArray storeText(const QString& date, const QByteArray& today, const QByteArray& history) {
    return R"({"dateString":")" + date.toUtf8() + R"(","agentTodayTokens":)" + today +
           R"(,"agentHistoryTokens":)" + history + "}";
}

QString yesterday() {
    return QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
}

QString storeWriter() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/store_writer");
}

} // namespace

class TestDailyUsageStore : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> m_home;

private slots:
    void init() { m_home = std::make_unique<TestHome>(); }
    void cleanup() { m_home.reset(); }

    void defaultPathIsInTheDataHome() {
        QCOMPARE(DailyUsageFile::defaultPath(), m_home->dataHome() + "/AIAgentManager/today_usage.json");
    }

    void load_data() {
        QTest::addColumn<QByteArray>("contents"); // "<none>": no file
        QTest::addColumn<QList<qint64>>("today"); // per listed agent
        QTest::addColumn<QList<qint64>>("history");
        QTest::addColumn<bool>("movedAside");

        const QString today = DailyUsageStore::todayString();
        const QList<qint64> zeros{0, 0, 0};
        QTest::newRow("no file") << QByteArray("<none>") << zeros << zeros << false;
        QTest::newRow("today's counts") << storeText(today, R"({"com.block.goose":5,"com.dup":7})",
                                                     R"({"com.block.goose":50,"com.dup":70})")
                                        << QList<qint64>{5, 7, 7} << QList<qint64>{50, 70, 70} << false;
        QTest::newRow("yesterday restores only totals")
            << storeText(yesterday(), R"({"com.block.goose":5})", R"({"com.block.goose":50})") << zeros
            << QList<qint64>{50, 0, 0} << false;
        QTest::newRow("unknown identifiers restore nothing")
            << storeText(today, R"({"com.other":5})", R"({"com.other":50})") << zeros << zeros << false;
        QTest::newRow("identifiers compare exactly")
            << storeText(today, R"({"COM.BLOCK.GOOSE":5})", R"({})") << zeros << zeros << false;
        QTest::newRow("missing history key") << QByteArray(R"({"dateString":")" + today.toUtf8() +
                                                           R"(","agentTodayTokens":{"com.block.goose":5}})")
                                             << zeros << zeros << true;
        QTest::newRow("count as text")
            << storeText(today, R"({"com.block.goose":"5"})", R"({})") << zeros << zeros << true;
        QTest::newRow("count as fraction")
            << storeText(today, R"({"com.block.goose":1.5})", R"({})") << zeros << zeros << true;
        QTest::newRow("date as number")
            << QByteArray(R"({"dateString":20260101,"agentTodayTokens":{},"agentHistoryTokens":{}})") << zeros
            << zeros << true;
        QTest::newRow("malformed JSON") << QByteArray("{\"dateString\":\"2026-") << zeros << zeros << true;
        QTest::newRow("empty file") << QByteArray() << zeros << zeros << true;
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe garbage", 12) << zeros << zeros << true;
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
        const DailyUsageFile file(DailyUsageFile::defaultPath());
        if (contents != "<none>")
            m_home->writeFile(QStringLiteral(".local/share/AIAgentManager/today_usage.json"), contents);

        QList<AIAgentApp> agents = listedAgents();
        if (const auto store = file.load())
            store->applyTo(agents, DailyUsageStore::todayString());
        for (int i = 0; i < agents.size(); ++i) {
            QCOMPARE(agents[i].activity.todayTokens, today[i]);
            QCOMPARE(agents[i].activity.historyTokens, history[i]);
        }

        // Whatever could not be read is kept beside the store, byte for byte.
        const QString aside = file.path() + QStringLiteral(".corrupt");
        QCOMPARE(QFile::exists(aside), movedAside);
        if (movedAside) {
            QFile kept(aside);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), contents);
            QVERIFY(!QFile::exists(file.path()));
        }
        // Reading alone never moves anything.
        QVERIFY(!file.read() || !movedAside);
    }

    void saveWritesListedAgentsOnly() {
        QList<AIAgentApp> agents = listedAgents();
        agents[0].activity.todayTokens = 11;
        agents[0].activity.historyTokens = 111;
        agents[1].activity.todayTokens = 22;
        agents[2].activity.todayTokens = 33; // same identifier, later in the list: wins
        agents[2].activity.historyTokens = 333;
        const DailyUsageFile file(DailyUsageFile::defaultPath());
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents, QStringLiteral("2026-12-12"))));

        const auto saved = file.read();
        QVERIFY(saved);
        QCOMPARE(saved->dateString, QStringLiteral("2026-12-12"));
        QCOMPARE(saved->agentTodayTokens, (QHash<QString, qint64>{{"com.block.goose", 11}, {"com.dup", 33}}));
        QCOMPARE(saved->agentHistoryTokens,
                 (QHash<QString, qint64>{{"com.block.goose", 111}, {"com.dup", 333}}));

        // Saving again replaces the whole file: identifiers no longer listed are gone.
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents.mid(0, 1), QStringLiteral("2026-12-13"))));
        QCOMPARE(file.read()->agentTodayTokens.keys(), QStringList{"com.block.goose"});
    }

    void unchangedStoreIsNotRewritten() {
        const DailyUsageFile file(DailyUsageFile::defaultPath());
        const DailyUsageStore store =
            DailyUsageStore::fromAgents(listedAgents(), QStringLiteral("2026-12-12"));
        QVERIFY(file.save(store));
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        {
            QFile written(file.path());
            QVERIFY(written.open(QIODevice::ReadWrite));
            QVERIFY(written.setFileTime(old, QFileDevice::FileModificationTime));
        }
        QVERIFY(file.save(store));
        QCOMPARE(QFileInfo(file.path()).lastModified(), old);

        // Anything else on disk is replaced: other counts, or a damaged file of the same size.
        QList<AIAgentApp> agents = listedAgents();
        agents[0].activity.todayTokens = 5;
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents, QStringLiteral("2026-12-12"))));
        QCOMPARE(file.read()->agentTodayTokens.value(QStringLiteral("com.block.goose")), 5);
        const qint64 size = QFileInfo(file.path()).size();
        m_home->writeFile(QStringLiteral(".local/share/AIAgentManager/today_usage.json"),
                          QByteArray(size, ' '));
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents, QStringLiteral("2026-12-12"))));
        QVERIFY(file.read().has_value());
    }

    void roundTripOfLargeCounts() {
        DailyUsageStore store;
        store.dateString = QStringLiteral("2026-12-12");
        store.agentTodayTokens = {{"a", std::numeric_limits<qint64>::max()}, {"中文.标识", -4}};
        store.agentHistoryTokens = {{"a", 0}};
        QCOMPARE(decodeDailyUsageStore(encodeDailyUsageStore(store)), std::optional(store));
    }

    void killedSavesNeverLeaveAPartialFile() {
        const QString path = DailyUsageFile::defaultPath();
        const DailyUsageFile file(path);
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            writer.start(storeWriter(), {path, QStringLiteral("loop")});
            QVERIFY(writer.waitForStarted());
            QTRY_VERIFY(QFile::exists(path));
            QTest::qWait(QRandomGenerator::global()->bounded(1, 40));
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());
            const auto store = file.read();
            QVERIFY2(store.has_value(), "the store was left unreadable by a killed save");
            QVERIFY(store->agentTodayTokens.size() == 3 || store->agentTodayTokens.size() == 4000);
        }
    }

    void failedSaveLeavesThePreviousFileWhole() {
        const QString path = DailyUsageFile::defaultPath();
        const DailyUsageFile file(path);
        QList<AIAgentApp> agents = listedAgents();
        agents[0].activity.historyTokens = 424242;
        QVERIFY(file.save(DailyUsageStore::fromAgents(agents, QStringLiteral("2026-12-12"))));
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray previous = before.readAll();

        // A file-size limit makes the write fail part way, as a full disk would.
        QProcess writer;
        writer.start(storeWriter(), {path, QStringLiteral("limited")});
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitCode(), 0); // the save said it failed
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), previous);
    }

    // What an agent's own records held travels with its total, so that after a restart the
    // total is not replaced by the records' a second time. Older files lack the key and still
    // restore their counts; an unusable entry costs only itself.
    void countedTokensTravelWithTheTotals_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QList<qint64>>("history");
        QTest::addColumn<QList<qint64>>("counted"); // -1: none
        const QByteArray today = DailyUsageStore::todayString().toUtf8();
        const QByteArray head = "{\"dateString\":\"" + today +
                                "\",\"agentTodayTokens\":{},"
                                "\"agentHistoryTokens\":{\"com.block.goose\":50,\"com.dup\":70}";
        QTest::newRow("with the key")
            << QByteArray(head + ",\"agentCountedTokens\":{\"com.block.goose\":40}}")
            << QList<qint64>{50, 70, 70} << QList<qint64>{40, -1, -1};
        QTest::newRow("without the key")
            << QByteArray(head + "}") << QList<qint64>{50, 70, 70} << QList<qint64>{-1, -1, -1};
        QTest::newRow("unusable key")
            << QByteArray(head + ",\"agentCountedTokens\":{\"com.block.goose\":\"40\"}}")
            << QList<qint64>{50, 70, 70} << QList<qint64>{-1, -1, -1};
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
        QVERIFY(again);
        QList<AIAgentApp> restored = listedAgents();
        again->applyTo(restored, DailyUsageStore::todayString());
        for (int i = 0; i < agents.size(); ++i)
            QCOMPARE(restored[i].countedTokens, agents[i].countedTokens);
    }
};

QTEST_GUILESS_MAIN(TestDailyUsageStore)
#include "tst_dailyusagestore.moc"
