/*
 * Data-driven tests of the three peer bounds. CompanionMessageFramer is fed chunks and must emit
 * only top-level JSON objects, skip junk up to the next line feed, and refuse for good once a
 * pending object or junk line passes its byte limit. CommandRateLimiter, given arrival times, must
 * admit by a sliding one-second window. A worst-case update is built from the catalog and measured
 * against maxUnsentBytes.
 */
#include "companion/CommandRateLimiter.h"
#include "companion/CompanionClientConnection.h"
#include "companion/CompanionMessage.h"
#include "companion/CompanionMessageFramer.h"
#include "model/AgentCatalog.h"
#include "probes/AIAgentProber.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>

using namespace std::chrono_literals;

// The bounds that keep one companion peer from costing unbounded memory or time: how the
// inbound stream is cut into messages, how many commands a client may send, and how large the
// biggest update can get against what a client may have waiting.
class TestCompanionBounds : public QObject {
    Q_OBJECT

private slots:
    void framer_data();
    void framer();
    void framerLimit_data();
    void framerLimit();
    void rateLimiter_data();
    void rateLimiter();
    void largestUpdateFitsTheUnsentBound();
};

// Each row feeds reads in order; objects is the concatenated output expected, and receivedLine the
// expected hasReceivedLine().
void TestCompanionBounds::framer_data() {
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("objects");
    QTest::addColumn<bool>("receivedLine");

    QTest::newRow("lines") << QList<QByteArray>{"{\"a\":1}\n{\"b\":2}\n"}
                           << QList<QByteArray>{"{\"a\":1}", "{\"b\":2}"} << true;
    QTest::newRow("no line feeds, across reads") << QList<QByteArray>{"{\"a\":", "1}{\"b\"", ":2}"}
                                                 << QList<QByteArray>{"{\"a\":1}", "{\"b\":2}"} << true;
    // Braces and brackets inside strings, plus an escaped quote, must not close the object, so the
    // framer has to track string and escape state.
    QTest::newRow("nested, with closing marks in strings")
        << QList<QByteArray>{R"({"x":{"y":[1,"]}"],"z":"\"}\\"},"w":"{"})"}
        << QList<QByteArray>{R"({"x":{"y":[1,"]}"],"z":"\"}\\"},"w":"{"})"} << true;
    // Here the backslash escapes a backslash, so the next quote closes the string. The second
    // object then starts with no separator.
    QTest::newRow("escaped backslash before a quote ends the string")
        << QList<QByteArray>{R"({"s":"\\"}{"t":1})"} << QList<QByteArray>{R"({"s":"\\"})", R"({"t":1})"}
        << true;
    // The read ends right after a backslash. The escape must carry into the next read, or that
    // read's first quote would end the string early.
    QTest::newRow("escape split across reads")
        << QList<QByteArray>{R"({"s":"\)", R"("}"})"} << QList<QByteArray>{R"({"s":"\"}"})"} << true;
    // The line feed discards the partial object; the following object is emitted even without a
    // trailing line feed.
    QTest::newRow("a line feed drops an unfinished object")
        << QList<QByteArray>{"{\"a\":\n{\"b\":2}"} << QList<QByteArray>{"{\"b\":2}"} << true;
    // A leading x makes the whole line junk, so both objects before the line feed are skipped
    // across the read boundary, leaving only the last.
    QTest::newRow("junk skips to the line feed")
        << QList<QByteArray>{"x {\"a\":1}", "{\"b\":2}\n{\"c\":3}"} << QList<QByteArray>{"{\"c\":3}"} << true;
    // Only objects count at top level: the array line is dropped even though it contains an
    // object. Non-blank lines still set receivedLine.
    QTest::newRow("arrays and texts are junk")
        << QList<QByteArray>{"[{\"a\":1}]\n\"{}\"\n"} << QList<QByteArray>{} << true;
    // Lines of only spaces, carriage returns or tabs do not count as received lines.
    QTest::newRow("blank lines are no lines")
        << QList<QByteArray>{"\n \r\n\t\n"} << QList<QByteArray>{} << false;
    QTest::newRow("an unfinished object is no line yet")
        << QList<QByteArray>{"{\"a\":"} << QList<QByteArray>{} << false;
}

void TestCompanionBounds::framer() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, objects);
    QFETCH(bool, receivedLine);
    // A 1024-byte limit is far above every row here, so only framing is under test.
    CompanionMessageFramer framer(1024);
    QList<QByteArray> found;
    for (const QByteArray& read : reads) {
        const auto pieces = framer.append(read);
        // An empty result means refusal, and no row here should be refused.
        QVERIFY(pieces);
        found += *pieces;
    }
    QCOMPARE(found, objects);
    QCOMPARE(framer.hasReceivedLine(), receivedLine);
}

void TestCompanionBounds::framerLimit_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    // The object is 6 + 92 + 2 = 100 bytes, exactly the limit framerLimit sets.
    const QByteArray object = "{\"a\":\"" + QByteArray(92, 'x') + "\"}"; // 100 bytes
    QTest::newRow("object of the limit") << object << true;
    QTest::newRow("object one byte over") << "{\"a\":\"" + QByteArray(93, 'x') + "\"}" << false;
    // The limit applies per object, not to the total: 5000 bytes of back-to-back objects pass.
    QTest::newRow("many objects of the limit, back to back") << object.repeated(50) << true;
    // The line feed resets the count, so the object after a 100-byte junk line is accepted.
    QTest::newRow("junk line of the limit") << QByteArray(100, 'j') + "\n" + object << true;
    QTest::newRow("junk one byte over") << QByteArray(101, 'j') << false;
    // Whitespace without a line feed still counts toward the limit.
    QTest::newRow("white space one byte over") << QByteArray(101, ' ') << false;
    // Each line feed resets the count, so any number of blank lines is accepted.
    QTest::newRow("endless blank lines") << QByteArray(5000, '\n') << true;
}

void TestCompanionBounds::framerLimit() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    CompanionMessageFramer framer(100);
    // One byte at a time: the limit holds however the bytes arrive.
    bool refused = false;
    for (const char c : bytes)
        refused = refused || !framer.append(QByteArrayView(&c, 1));
    QCOMPARE(!refused, accepted);
    // Once refused, always refused.
    if (refused)
        QVERIFY(!framer.append("{}"));
}

void TestCompanionBounds::rateLimiter_data() {
    // Each arrival is a millisecond offset passed to admit(); admitted lists the expected answer
    // for each arrival.
    QTest::addColumn<QList<int>>("arrivals"); // milliseconds
    QTest::addColumn<QList<bool>>("admitted");

    // These expectations assume maxCommandsPerSecond is ten.
    QList<int> burst(11, 0);
    QList<bool> tenOfEleven(10, true);
    tenOfEleven << false;
    QTest::newRow("ten at once, the eleventh dropped") << burst << tenOfEleven;

    QList<int> steady;
    // Fifty arrivals 100 ms apart. At 1000 ms the arrival at 0 must already have aged out, so an
    // arrival exactly one second old no longer counts.
    for (int t = 0; t < 5000; t += 100)
        steady << t;
    QTest::newRow("ten a second, steadily, all admitted") << steady << QList<bool>(steady.size(), true);

    // Any window of one second, not calendar seconds: ten at 0.9 s leave no room before 1.9 s.
    QList<int> sliding(10, 900);
    // At 1000 and 1899 ms the ten from 900 ms are under a second old, so both are dropped. At 1900
    // ms they are exactly one second old and free their room.
    sliding << 1000 << 1899 << 1900;
    QList<bool> slidingAdmitted(10, true);
    slidingAdmitted << false << false << true;
    QTest::newRow("sliding window") << sliding << slidingAdmitted;

    // Dropped commands take no room.
    QList<int> flood(10, 0);
    QList<bool> floodAdmitted(10, true);
    // A hundred drops at 1, 11, … 991 ms. If drops took room, the ones near 991 would block 1000
    // ms; instead the ten from 0 expire, and both arrivals at 1000 ms are admitted.
    for (int t = 1; t < 1000; t += 10) {
        flood << t;
        floodAdmitted << false;
    }
    flood << 1000 << 1000;
    floodAdmitted << true << true;
    QTest::newRow("a flood does not push the window on") << flood << floodAdmitted;
}

void TestCompanionBounds::rateLimiter() {
    QFETCH(QList<int>, arrivals);
    QFETCH(QList<bool>, admitted);
    // The real connection constant and a 1 s window make the test follow the server's setting.
    CommandRateLimiter limiter(CompanionClientConnection::maxCommandsPerSecond, 1s);
    QList<bool> found;
    for (const int t : arrivals)
        found << limiter.admit(std::chrono::milliseconds(t));
    QCOMPARE(found, admitted);
}

// The largest update the server can send: every catalog agent running, with task and model
// texts of the longest kept length made of the characters JSON writes longest (control
// characters, six bytes each), and icons of noise, which JPEG compresses least. A client must
// be able to have several of them waiting before it counts as stuck.
void TestCompanionBounds::largestUpdateFitsTheUnsentBound() {
    QString longest;
    // Twice the kept length makes limitedText cut. Each U+0001 is written by JSON as a six-byte
    // escape.
    for (qsizetype i = 0; i < AIAgentProber::maxTextLength * 2; ++i)
        longest += QChar(0x01);
    // A fixed seed makes the noise, and so the icon sizes, the same on every run.
    QRandomGenerator random(42);
    AgentIconEncoder icons;
    QList<CompanionAgentPayload> payloads;
    int index = 0;
    for (const AgentCatalogRow& row : supportedAgentCatalog()) {
        // Every pixel, alpha included, gets 32 random bits.
        QImage noise(512, 512, QImage::Format_ARGB32);
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = random.generate();
        }
        AIAgentApp agent(row.name + QLatin1Char('_') + row.bundle, row.name, row.display, row.bundle,
                         row.path, index++, noise);
        agent.isRunning = true;
        // The largest pid and the most negative 64-bit counts give the longest decimal forms of
        // those fields.
        agent.pid = std::numeric_limits<qint32>::max();
        agent.activity = {AgentState::inferencing,
                          AIAgentProber::limitedText(longest),
                          AIAgentProber::limitedText(longest),
                          std::numeric_limits<qint64>::min(),
                          std::numeric_limits<qint64>::min(),
                          std::numeric_limits<qint64>::min(),
                          std::numeric_limits<qint64>::min(),
                          std::numeric_limits<qint64>::min()};
        payloads.append(CompanionAgentPayload::fromAgent(agent, icons));
    }
    // Every catalog row must have yielded a payload.
    QCOMPARE(payloads.size(), supportedAgentCatalog().size());
    const QByteArray update =
        encodeCompanionMessage(CompanionMessage(QStringLiteral("update"), payloads)) + '\n';
    qsizetype iconBytes = 0;
    for (const CompanionAgentPayload& payload : payloads)
        iconBytes += payload.iconBase64.value_or(QString()).size();
    qInfo("largest update: %lld bytes (icons %lld bytes); unsent bound per client: %lld bytes",
          static_cast<long long>(update.size()), static_cast<long long>(iconBytes),
          static_cast<long long>(CompanionClientConnection::maxUnsentBytes));
    // Two texts per agent, each at least maxTextLength characters of six bytes, set a floor.
    // Passing it shows the escape-heavy texts survived into the message.
    QVERIFY(update.size() >
            payloads.size() * 2 * 6 * AIAgentProber::maxTextLength); // the texts really are the longest
    // Four of the largest updates together must fit within maxUnsentBytes.
    QVERIFY2(update.size() * 4 <= CompanionClientConnection::maxUnsentBytes,
             "fewer than four of the largest updates fit in what a client may have waiting");
}

QTEST_GUILESS_MAIN(TestCompanionBounds)
#include "tst_companionbounds.moc"
