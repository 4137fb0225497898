/*
 * Tests how AIAgentProber::probe fills an agent's activity from files it finds in a throwaway
 * TestHome: Antigravity's conversation summary database and transcripts, Cline's session folders
 * and task files, and Doubao's log folder. Each test writes files with the helpers in the
 * anonymous namespaces, builds an agent with preset figures, probes it with contextAt(now) and
 * compares single fields or the whole ProbedFields record. Data-driven tests pair a `_data` slot,
 * which declares columns and rows, with a slot of the same name that reads them through QFETCH.
 * Several tests also drive IncrementalFileReader directly and check that its budgeted, incremental
 * scans end with the same figures as a whole-file scan.
 */
#include "ProbeTestSupport.h"
#include "fakes/TestHome.h"
#include "probes/AIAgentProber.h"
#include "probes/IncrementalFileReader.h"
#include "probes/ProbeSteps.h"
#include "probes/TranscriptScanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using ProbeSteps::transcriptChunkSize;

// The readers that take their figures from transcripts, session folders and logs.
class FileReadersTest : public QObject {
    Q_OBJECT

private slots:
    // QTest runs each slot once per row its `_data` slot adds; slots without one run once.
    void antigravityTokens_data();
    void antigravityTokens();
    void antigravityModel_data();
    void antigravityModel();
    void antigravityInvalidTextGivesNoModelNoTokens_data();
    void antigravityInvalidTextGivesNoModelNoTokens();
    void antigravityDayFiguresOnlyRise();
    void antigravityState_data();
    void antigravityState();
    void antigravityReadsOnlyInsideItsFolder();
    void antigravityGrowingTranscriptMatchesFreshRead();
    void antigravityHugeTranscriptIsReadOverSeveralProbes();
    void transcriptReadIsBoundedPerScan();
    void lastBytesTellWhetherATranscriptChanged_data();
    void lastBytesTellWhetherATranscriptChanged();

    void clineModel_data();
    void clineModel();
    void clineTask_data();
    void clineTask();
    void clineLongTextsAreCut_data();
    void clineLongTextsAreCut();
    void clineNewestVisibleSession();
    void clineUnusableTaskFileKeepsDefaults();
    void clineStopped();
    void clineTaskFileIsBounded_data();
    void clineTaskFileIsBounded();
    void clineFailedParseIsRememberedUntilTheFileChanges();

    void doubao_data();
    void doubao();
};

namespace {

// Written as the summary row's conversation_id and also used as the brain folder's name, so the
// prober finds the transcript only when both agree.
const QString conversation = QStringLiteral("c0ffee-42");
// The model name the tests expect when the transcript names no model, names it in a shape the
// reader rejects, or cannot be read at all.
const QString defaultGeminiModel = QStringLiteral("Gemini 3.8 Flash (High)");

QString antigravityFolder(const TestHome& home) {
    // The conversation's folder sits under the home's .gemini/antigravity/brain.
    return home.path() + QStringLiteral("/.gemini/antigravity/brain/") + conversation;
}

QString transcriptPath(const TestHome& home) {
    // The transcript lies two levels below the conversation folder, in .system_generated/logs.
    return antigravityFolder(home) + QStringLiteral("/.system_generated/logs/transcript.jsonl");
}

void writeSummary(const TestHome& home, const QString& identifier) {
    // The summary database sits beside the brain folder, in .gemini/antigravity.
    const QString path = home.path() + QStringLiteral("/.gemini/antigravity/conversation_summaries.db");
    // SQLite creates no parent directories, so the folder must exist before the database is
    // opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Dropping the table first makes a second call replace the one row instead of adding another,
    // as antigravityReadsOnlyInsideItsFolder relies on; title 'Plan' with step_count 3 is what the
    // tests expect to see as the task "Plan (第3步)".
    runSql(
        path,
        {QStringLiteral("DROP TABLE IF EXISTS conversation_summaries"),
         QStringLiteral("CREATE TABLE conversation_summaries (conversation_id TEXT, title TEXT, step_count "
                        "INTEGER, last_modified_time INTEGER)"),
         QStringLiteral("INSERT INTO conversation_summaries VALUES ('%1', 'Plan', 3, 1)").arg(identifier)});
}

// An Antigravity home whose latest conversation has `transcript`; its folder is `ageSeconds` old.
void writeAntigravity(const TestHome& home, const QByteArray& transcript, int ageSeconds = 3600) {
    // The summary is written first so the prober can name the conversation whose folder holds the
    // transcript.
    writeSummary(home, conversation);
    // writeFile takes a path relative to the home, so the home path and its slash are cut off the
    // front.
    home.writeFile(transcriptPath(home).mid(home.path().size() + 1), transcript);
    // The age is set after the transcript is written, since creating the file inside the folder
    // would otherwise reset the folder's time to now.
    setModified(antigravityFolder(home), QDateTime::currentDateTime().addSecs(-ageSeconds));
}

// A transcript line of exactly `characters` characters holding `source`, padded with `pad`.
QByteArray line(const char* source, int characters, const QString& pad = QStringLiteral("a")) {
    QString text = QStringLiteral("{\"source\":\"%1\",\"text\":\"").arg(QLatin1String(source));
    const QString end = QStringLiteral("\"}");
    // Characters are counted as Unicode scalar values through toUcs4, so a wide pad such as 中 or
    // an emoji still adds exactly one character per pass.
    while (text.toUcs4().size() + end.size() < characters)
        text += pad;
    return (text + end).toUtf8();
}

AIAgentApp antigravityAgent(bool running, double cpu = 0) {
    // The preset figures 1 to 5 are all different and non-zero, so a test can tell which fields
    // the probe replaced and which it kept.
    AIAgentApp agent =
        makeAgent(QStringLiteral("Antigravity"), QStringLiteral("com.google.antigravity"), running, cpu);
    agent.activity.inputTokens = 1;
    agent.activity.outputTokens = 2;
    agent.activity.todayTokens = 3;
    agent.activity.historyTokens = 4;
    agent.activity.tokensPerSec = 5;
    return agent;
}

// Cline
QString clineSessions(const TestHome& home) {
    // Cline keeps one folder per session under .cline/data/sessions in the home.
    return home.path() + QStringLiteral("/.cline/data/sessions");
}

// A session folder holding a message log and the task file, modified `ageSeconds` ago.
void writeClineSession(const TestHome& home, const QString& session, const QByteArray& task, int ageSeconds) {
    const QString folder = clineSessions(home) + QLatin1Char('/') + session;
    // A decoy: the message log names a model and prompt that no test expects, so reading it
    // instead of the task file fails every Cline test.
    home.writeFile(folder.mid(home.path().size() + 1) + QStringLiteral("/") + session +
                       QStringLiteral(".messages.json"),
                   R"({"model":"wrong/file","prompt":"wrong file"})");
    // The task file is named after the session, <session>.json, inside the session's folder.
    home.writeFile(
        folder.mid(home.path().size() + 1) + QStringLiteral("/") + session + QStringLiteral(".json"), task);
    // The folder's time is set last, since writing the two files into it would reset it; the tests
    // rank sessions by this age.
    setModified(folder, QDateTime::currentDateTime().addSecs(-ageSeconds));
}

QByteArray clineTaskJson(const QString& model, const QString& prompt, const QString& root = QString()) {
    // `prompt` is pasted in as a raw JSON value, so a row can hand in a number or a quoted string;
    // model and root are pasted between quotes without escaping and must hold no quote or
    // backslash.
    QByteArray json = "{\"model\":\"" + model.toUtf8() + "\",\"prompt\":" + prompt.toUtf8();
    if (!root.isEmpty())
        json += ",\"workspace_root\":\"" + root.toUtf8() + "\"";
    return json + "}";
}

AIAgentApp clineAgent(bool running, double cpu = 0) {
    // Today, history and rate are preset to 7, 8 and 9 so a test can see them replaced by the
    // figures the prober sets for Cline.
    AIAgentApp agent = makeAgent(QStringLiteral("Cline"), QStringLiteral("bot.cline.app"), running, cpu);
    agent.activity.todayTokens = 7;
    agent.activity.historyTokens = 8;
    agent.activity.tokensPerSec = 9;
    return agent;
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Antigravity

void FileReadersTest::antigravityTokens_data() {
    // The rows expect a line's characters divided by four and rounded down, with a floor of 15 for
    // a user line and 40 for a model line: 400 characters give 100, 103 give 25, and the
    // 36-character line asked for as 20 gives 9, raised to 15.
    QTest::addColumn<QByteArray>("transcript");
    QTest::addColumn<qint64>("expectedInput");
    QTest::addColumn<qint64>("expectedOutput");

    QTest::newRow("user line of 100") << line("USER_EXPLICIT", 100) << 25LL << 0LL;
    QTest::newRow("user line of 20 raised to 15") << line("USER_EXPLICIT", 20) << 15LL << 0LL;
    QTest::newRow("user line of 103 truncated") << line("USER_EXPLICIT", 103) << 25LL << 0LL;
    QTest::newRow("model line of 100 raised to 40") << line("MODEL", 100) << 0LL << 40LL;
    QTest::newRow("model line of 400") << line("MODEL", 400) << 0LL << 100LL;
    // A MODEL line carrying a USER_EXPLICIT marker as well, padded with spaces to 100 bytes,
    // counts as 25 input tokens and no output.
    QTest::newRow("both markers count as user input")
        << QByteArray(line("MODEL", 60) + R"(,"source":"USER_EXPLICIT")").leftJustified(100, ' ') << 25LL
        << 0LL;
    // Each 中 is three UTF-8 bytes but one character, so the 200-character line still gives 50
    // tokens.
    QTest::newRow("characters, not bytes") << line("USER_EXPLICIT", 200, QStringLiteral("中")) << 50LL << 0LL;
    // Unicode scalar values: an emoji is one character, as a person counts it.
    QTest::newRow("emoji count once") << line("USER_EXPLICIT", 200, QStringLiteral("😀")) << 50LL << 0LL;
    QTest::newRow("other lines add nothing")
        << QByteArray(R"({"source":"SYSTEM","text":"hello"})") << 0LL << 0LL;
    // Worked through: the user line of 100 gives 25, the blank line nothing, the model line of 400
    // gives 100, and the unterminated user line of 36 characters gives 9, raised to 15, so input
    // is 25 + 15 = 40.
    QTest::newRow("several lines, last without line feed")
        << line("USER_EXPLICIT", 100) + "\n\n" + line("MODEL", 400) + "\n" + line("USER_EXPLICIT", 8) << 40LL
        << 100LL;
    // An empty file is read as no tokens, so only the floors in the checks below keep today and
    // history at their presets.
    QTest::newRow("empty transcript") << QByteArray() << 0LL << 0LL;
}

void FileReadersTest::antigravityTokens() {
    QFETCH(QByteArray, transcript);
    QFETCH(qint64, expectedInput);
    QFETCH(qint64, expectedOutput);
    TestHome home;
    writeAntigravity(home, transcript);
    // The transcript figures are expected whether or not the agent's process runs.
    for (const bool running : {true, false}) {
        AIAgentApp agent = antigravityAgent(running);
        AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
        QCOMPARE(agent.activity.inputTokens, expectedInput);
        QCOMPARE(agent.activity.outputTokens, expectedOutput);
        // Today and history are checked against the larger of the preset and the transcript's sum,
        // since the prober never lowers them.
        QCOMPARE(agent.activity.todayTokens, std::max<qint64>(3, expectedInput + expectedOutput));
        QCOMPARE(agent.activity.historyTokens, std::max<qint64>(4, expectedInput + expectedOutput));
        // The task comes from the summary row's title and step count, independent of the
        // transcript's contents.
        QCOMPARE(agent.activity.currentTask, QStringLiteral("Plan (第3步)"));
    }
}

void FileReadersTest::antigravityModel_data() {
    QTest::addColumn<QByteArray>("transcript");
    QTest::addColumn<QString>("expectedModel");

    // Expected names begin after the "Model Selection` from None to " marker with leading spaces
    // dropped and run up to the next ")." (the ")" kept), which may lie on a later line; without
    // any ")." the rows accept a name only when its first line holds ". " and ends with a line
    // feed.
    QTest::newRow("up to ).") << QByteArray("x\nModel Selection` from None to  Gemini 3 Pro (High). Next\n")
                              << "Gemini 3 Pro (High)";
    QTest::newRow("no ). : up to . on its line")
        << QByteArray("Model Selection` from None to Claude Sonnet 4. Switched\nmore") << "Claude Sonnet 4";
    QTest::newRow(").  on a later line wins")
        << QByteArray("Model Selection` from None to Flash\nthen (x). end") << "Flash\nthen (x)";
    QTest::newRow("no ). and no line feed")
        << QByteArray("Model Selection` from None to Flash. ") << defaultGeminiModel;
    QTest::newRow("first line without . ")
        << QByteArray("Model Selection` from None to Flash\nNext. x") << defaultGeminiModel;
    QTest::newRow("first marker counts")
        << QByteArray("Model Selection` from None to A (1). Model Selection` from "
                      "None to B (2). ")
        << "A (1)";
    // Without the backquote the text is not the marker, so the default stays.
    QTest::newRow("no marker") << QByteArray("Model Selection from None to X (1). \n") << defaultGeminiModel;
    // Dropping the spaces leaves nothing but ")" before the ".", and that lone ")" is taken as the
    // name.
    QTest::newRow("nothing but space before ).")
        << QByteArray("Model Selection` from None to   ). \n") << ")";
    // A 5000-character candidate is rejected, so the default is kept.
    QTest::newRow("a name longer than any model name")
        << QByteArray("Model Selection` from None to ") + QByteArray(5000, 'x') + QByteArray(" (1). \n")
        << defaultGeminiModel;
}

void FileReadersTest::antigravityModel() {
    QFETCH(QByteArray, transcript);
    QFETCH(QString, expectedModel);
    TestHome home;
    // The first-run age of an hour keeps the state checks out of the way; only the model is
    // compared.
    writeAntigravity(home, transcript);
    AIAgentApp agent = antigravityAgent(true);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.modelName, expectedModel);
}

void FileReadersTest::antigravityInvalidTextGivesNoModelNoTokens_data() {
    QTest::addColumn<QByteArray>("transcript");
    // A transcript with a marker and a user line of 400 characters that, read on its own, would
    // give a model and 100 input tokens.
    const QByteArray valid = "Model Selection` from None to X (1). \n" + line("USER_EXPLICIT", 400) + "\n";
    // Each row appends a byte sequence that is not valid UTF-8; the rows expect the whole
    // transcript to count for nothing then, not only its last line.
    QTest::newRow("stray byte") << valid + "\xff\n";
    QTest::newRow("overlong encoding") << valid + "\xc0\xaf\n";
    QTest::newRow("encoded surrogate") << valid + "\xed\xa0\x80\n";
    QTest::newRow("character cut at the end") << valid + "\xe4\xb8";
}

void FileReadersTest::antigravityInvalidTextGivesNoModelNoTokens() {
    QFETCH(QByteArray, transcript);
    TestHome home;
    // The folder is 5 seconds old, well within the 19 seconds for which a running agent is counted
    // as inferencing.
    writeAntigravity(home, transcript, 5);
    AIAgentApp agent = antigravityAgent(true);
    // Captured before the probe, so every field not changed below must keep its preset, the tokens
    // included.
    ProbedFields expected = ProbedFields::of(agent);
    expected.activity.modelName = defaultGeminiModel;
    expected.activity.currentTask = QStringLiteral("Plan (第3步)");
    expected.activity.state = AgentState::inferencing; // the folder step still runs
    expected.activity.tokensPerSec = 118;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);
}

// Today and history are only ever raised: the preset 1000 for today exceeds the transcript's 100
// and is kept, while history's 50 is replaced by 100.
void FileReadersTest::antigravityDayFiguresOnlyRise() {
    TestHome home;
    writeAntigravity(home, line("MODEL", 400)); // 100 tokens
    AIAgentApp agent = antigravityAgent(false);
    agent.activity.todayTokens = 1000;
    agent.activity.historyTokens = 50;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.todayTokens, 1000);
    QCOMPARE(agent.activity.historyTokens, 100);
}

void FileReadersTest::antigravityState_data() {
    QTest::addColumn<bool>("withTranscript");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<double>("cpu");
    QTest::addColumn<AgentState>("expectedState");
    QTest::addColumn<qint64>("expectedRate");
    // The rows expect a running agent whose folder changed 19 seconds ago to be inferencing even
    // at no CPU use; after 25 seconds it needs more than 4.0 %, so 4.0 is idle and 4.5
    // inferencing.
    QTest::newRow("changed 19 s ago at 0 %") << true << true << 19 << 0.0 << AgentState::inferencing << 118LL;
    QTest::newRow("changed 25 s ago at 4.0 %") << true << true << 25 << 4.0 << AgentState::idle << 0LL;
    QTest::newRow("changed 25 s ago at 4.5 %")
        << true << true << 25 << 4.5 << AgentState::inferencing << 118LL;
    // Without a transcript the recent folder alone makes the agent inferencing.
    QTest::newRow("no transcript") << false << true << 1 << 0.0 << AgentState::inferencing << 118LL;
    // A stopped agent keeps its preset rate of 5 instead of getting 0 or 118.
    QTest::newRow("stopped") << true << false << 1 << 0.0 << AgentState::stopped << 5LL;
}

void FileReadersTest::antigravityState() {
    QFETCH(bool, withTranscript);
    QFETCH(bool, running);
    QFETCH(int, ageSeconds);
    QFETCH(double, cpu);
    QFETCH(AgentState, expectedState);
    QFETCH(qint64, expectedRate);
    TestHome home;
    // Written directly, as writeAntigravity always creates a transcript and this test needs a case
    // without one.
    writeSummary(home, conversation);
    if (withTranscript)
        home.writeFile(transcriptPath(home).mid(home.path().size() + 1), line("MODEL", 100));
    // Without a transcript nothing has made the conversation folder yet, and setModified needs it
    // to exist.
    QDir().mkpath(antigravityFolder(home));
    const QDateTime now = QDateTime::currentDateTime();
    // The folder's age is set after the transcript is written, since writing into the folder
    // resets its time.
    setModified(antigravityFolder(home), now.addSecs(-ageSeconds));
    AIAgentApp agent = antigravityAgent(running, cpu);
    AIAgentProber::probe(agent, contextAt(now));
    QCOMPARE(agent.activity.state, expectedState);
    QCOMPARE(agent.activity.tokensPerSec, expectedRate);
    // A MODEL line of 100 characters gives the 40-token floor; without a transcript the preset 2
    // stays.
    QCOMPARE(agent.activity.outputTokens, withTranscript ? 40 : 2);
}

void FileReadersTest::antigravityReadsOnlyInsideItsFolder() {
    TestHome home;
    // An identifier that climbs out of the brain folder, with a transcript waiting there.
    writeSummary(home, QStringLiteral("../../elsewhere"));
    // brain/../../elsewhere resolves to .gemini/elsewhere, so this is the transcript the climbing
    // identifier points at; reading it would give 100 output tokens.
    home.writeFile(QStringLiteral(".gemini/elsewhere/.system_generated/logs/transcript.jsonl"),
                   line("MODEL", 400));
    AIAgentApp agent = antigravityAgent(true, 1);
    // Only the model and task may change: the tokens and the state must keep the values
    // antigravityAgent and makeAgent gave them.
    ProbedFields expected = ProbedFields::of(agent);
    expected.activity.modelName = defaultGeminiModel;
    expected.activity.currentTask = QStringLiteral("Plan (第3步)");
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);

    // A FIFO where the transcript should be: opening it must not wait for a writer.
    writeSummary(home, conversation);
    const QString path = transcriptPath(home);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A FIFO opened for reading in blocking mode waits until a writer opens it, so a reader that
    // opens it as a regular file would hang the test here.
    QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    // The FIFO yields no transcript, so the preset output of 2 stays.
    QCOMPARE(agent.activity.outputTokens, 2);
    QCOMPARE(agent.activity.state, AgentState::inferencing); // the folder was just made
}

void FileReadersTest::antigravityGrowingTranscriptMatchesFreshRead() {
    TestHome home;
    const QByteArray user = line("USER_EXPLICIT", 120);
    // A MODEL line padded with 中, so its bytes after the 26-character prefix come in three-byte
    // characters that later steps can split.
    const QByteArray model = line("MODEL", 900, QStringLiteral("中"));
    // The transcript starts with one user line and ends partway into the model marker.
    const QByteArray start = user + "\nModel Selection` fr";
    writeAntigravity(home, start);
    const QString path = transcriptPath(home);
    // A separate reader whose whole-file scan, taken after each step, is the reference the
    // prober's result must equal.
    const IncrementalFileReader freshReader(1, 1 << 16);
    const auto append = [&path](const QByteArray& bytes) {
        // The file is closed, and so flushed, when the lambda returns, before the next probe reads
        // it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(bytes);
    };

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Each append ends inside something: the model marker, the ")." after the name, a source
    // marker, a character.
    const QList<Step> steps{
        {"unchanged", [] {}},
        {"appended inside the model marker", [&] { append("om None to Gemini 3 (Pro)"); }},
        {"appended inside a source marker", [&] { append(".x\n" + model.left(12)); }},
        {"appended inside a character", [&] { append(model.mid(12, 18)); }},
        {"appended the rest of the line", [&] { append(model.mid(30) + "\n" + user); }},
        {"appended again", [&] { append("\n" + model + "\n"); }},
        {"truncated", [&] { QVERIFY(QFile::resize(path, start.size() + 50)); }},
        {"replaced",
         [&] {
             // The replacement is written elsewhere in the home and renamed over the transcript,
             // so the same path now names a different file with other contents.
             home.writeFile(QStringLiteral("replacement"),
                            user + "\nModel Selection` from None to Other (9). \n");
             QVERIFY(::rename(QFile::encodeName(home.path() + QStringLiteral("/replacement")).constData(),
                              QFile::encodeName(path).constData()) == 0);
         }},
        {"rewritten in place, same size",
         [&] {
             // Opening for ReadWrite does not truncate, so writing back the same number of bytes
             // keeps the size; only the contents change.
             QFile file(path);
             QVERIFY(file.open(QIODevice::ReadWrite));
             QByteArray contents = file.readAll();
             // "Other" and "Xther" have the same length, so the file's size stays the same and
             // only its bytes tell the change.
             contents.replace("Other", "Xther");
             file.seek(0);
             file.write(contents);
         }},
    };
    for (const Step& step : steps) {
        // Steps run in order and each builds on the file the previous one left.
        step.change();
        // A fresh agent for each step, so presets 1 and 2 show through whenever the transcript
        // gives no figures.
        AIAgentApp agent = antigravityAgent(true);
        AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
        const std::optional<TranscriptScanner> fresh = freshReader.scanWholeAs(path, TranscriptScanner());
        QVERIFY(fresh);
        const std::optional<TranscriptFigures> figures = fresh->figures();
        QCOMPARE(agent.activity.modelName,
                 figures ? figures->modelName.value_or(defaultGeminiModel) : defaultGeminiModel);
        QCOMPARE(agent.activity.inputTokens, figures ? figures->inputTokens : 1);
        QCOMPARE(agent.activity.outputTokens, figures ? figures->outputTokens : 2);
        // The first 12 bytes of the model line plus the next 18 reach byte 30, which lies inside
        // the second 中, so the file ends in a cut character.
        if (QByteArrayView(step.what) == "appended inside a character")
            QVERIFY(!figures); // not valid UTF-8 as it stands
        if (QByteArrayView(step.what) == "rewritten in place, same size")
            QCOMPARE(agent.activity.modelName, QStringLiteral("Xther (9)"));
        if (QByteArrayView(step.what) == "appended again") {
            // Worked out by hand: two user lines of 120, two model lines of 900.
            QCOMPARE(agent.activity.inputTokens, 60);
            QCOMPARE(agent.activity.outputTokens, 450);
            // The first marker's name was completed by the ".x" of the third step; the marker is
            // not repeated, so the name stays.
            QCOMPARE(agent.activity.modelName, QStringLiteral("Gemini 3 (Pro)"));
        }
    }
}

// A transcript far larger than one refresh may read: the first probes keep the figures the
// record came with, and once the reader has gone through the whole file they are those of a
// whole read. The file is sparse, so it takes no room on the disk.
void FileReadersTest::antigravityHugeTranscriptIsReadOverSeveralProbes() {
    TestHome home;
    writeAntigravity(home, QByteArray());
    const QString path = transcriptPath(home);
    // The budget is the number of bytes one probe may read from a transcript.
    const qint64 budget = IncrementalFileReader::defaultBytesPerScan;
    // Growing an empty file by resize leaves a hole that reads as zero bytes, which the rows
    // before did not reject as invalid text.
    QVERIFY(QFile::resize(path, 2 * budget + 100));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // Lines of 400 and 800 ASCII characters, with their line feeds 1203 bytes, so the file is
        // 2 × budget + 1303 bytes.
        file.write("\n" + line("USER_EXPLICIT", 400) + "\n" + line("MODEL", 800) + "\n");
    }
    const qint64 size = QFileInfo(path).size();
    const std::optional<TranscriptScanner> whole =
        IncrementalFileReader(1, transcriptChunkSize).scanWholeAs(path, TranscriptScanner());
    QVERIFY(whole && whole->figures());

    // Rounded up: for the size above this is 3, so two probes read without result and the third
    // finishes the file.
    const qint64 probesNeeded = (size + budget - 1) / budget;
    AIAgentApp agent = antigravityAgent(true);
    // Until the last chunk is read the prober has no figures and keeps the presets 1 and 2.
    for (qint64 probe = 1; probe < probesNeeded; ++probe) {
        AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
        QCOMPARE(agent.activity.inputTokens, 1);
        QCOMPARE(agent.activity.outputTokens, 2);
    }
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.inputTokens, whole->figures()->inputTokens);
    QCOMPARE(agent.activity.outputTokens, whole->figures()->outputTokens);
    // Proves the whole read found the user line, so the equality above is not just presets
    // matching presets.
    QVERIFY(agent.activity.inputTokens > 1);
}

namespace {

// A transcript of `lines` lines: one of the user's, then the model's, about 1 KiB each.
QByteArray transcriptOfLines(int lines) {
    QByteArray text = line("USER_EXPLICIT", 1000) + "\n";
    for (int i = 1; i < lines; ++i)
        text += line("MODEL", 1000 + i % 7) + "\n";
    return text;
}

void rewriteInPlace(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile file(path);
    // ReadWrite keeps the contents and size; only `bytes.size()` bytes at `at` are overwritten.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(at));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// One scan reads no more than its budget and the next goes on from there, also while the file
// grows; the figures come once the whole file has been read, and equal those of a whole read.
void FileReadersTest::transcriptReadIsBoundedPerScan() {
    TestHome home;
    const QString path = home.writeFile(QStringLiteral("transcript.jsonl"), transcriptOfLines(300));
    constexpr qint64 budget = 128 * 1024;
    // The third argument is the per-scan budget of 128 KiB; the 300-line file of about 300 KiB
    // needs several scans.
    IncrementalFileReader reader(2, 4096, budget);
    int emptyScans = 0;
    std::optional<TranscriptScanner> scanned;
    // scanAs returns nothing until a scan has reached the end of the file.
    while (!(scanned = reader.scanAs(path, TranscriptScanner()))) {
        ++emptyScans;
        // Guards against a reader that never finishes, which would otherwise loop forever.
        QVERIFY(emptyScans < 100);
        // Growing the file between scans checks that the reader goes on with the new bytes instead
        // of starting over.
        if (emptyScans == 2) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(transcriptOfLines(60));
        }
    }
    // Every byte was read once, and after the file grew its old end was compared once.
    const qint64 charged = QFileInfo(path).size() + IncrementalFileReader::comparedTailSize;
    // Rounded-up scans minus the one that returns figures: a charge of 300 KiB with a budget of
    // 128 KiB would take 3 scans, 2 of them empty.
    QCOMPARE(emptyScans, (charged + budget - 1) / budget - 1);
    // The reference comes from a whole-file read of the same final file.
    const std::optional<TranscriptScanner> whole = reader.scanWholeAs(path, TranscriptScanner());
    QVERIFY(whole);
    QCOMPARE(scanned->figures(), whole->figures());

    // A shared budget: what one file took is not there for the next.
    ReadBudget shared(budget);
    // The small file of about 40 KiB fits in the shared budget and is scanned to its end at once.
    QVERIFY(reader.scanAs(home.writeFile(QStringLiteral("small.jsonl"), transcriptOfLines(40)),
                          TranscriptScanner(), shared));
    QVERIFY(shared.remaining() < budget);
    // The next file of about 120 KiB does not fit in the roughly 88 KiB left after the first, so
    // this scan stops short and returns nothing.
    QVERIFY(!reader.scanAs(home.writeFile(QStringLiteral("other.jsonl"), transcriptOfLines(120)),
                           TranscriptScanner(), shared));
}

void FileReadersTest::lastBytesTellWhetherATranscriptChanged_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("readAgain");
    // Same size, new time: an agent that only touches its transcript costs one look at its end.
    QTest::newRow("start rewritten, same size, last 64 KiB kept") << "start" << false;
    // The changed bytes lie within the compared end of the file, so the reader notices them and
    // reads the file again.
    QTest::newRow("end rewritten, same size") << "end" << true;
    QTest::newRow("grew") << "grow" << true;
    // Growth alone would send the reader on from the old end; rewriting that end as well must make
    // it read the file again.
    QTest::newRow("grew, its old end rewritten") << "end and grow" << true;
}

void FileReadersTest::lastBytesTellWhetherATranscriptChanged() {
    QFETCH(QString, change);
    QFETCH(bool, readAgain);
    TestHome home;
    const QByteArray text = transcriptOfLines(200);
    const QString path = home.writeFile(QStringLiteral("transcript.jsonl"), text);
    // An older time before the first scan, so the later setModified gives the file a new time.
    setModified(path, QDateTime::currentDateTime().addSecs(-60));
    IncrementalFileReader reader(2, 4096);
    // The first scan reads the whole 200-line file, about 200 KiB, within the default budget.
    const std::optional<TranscriptScanner> before = reader.scanAs(path, TranscriptScanner());
    QVERIFY(before && before->figures());

    // Each change lowers a count: a user's line or the model's last line loses its marker.
    if (change.contains(QLatin1String("start")))
        rewriteInPlace(path, text.indexOf("USER_EXPLICIT"), "user_explicit");
    if (change.contains(QLatin1String("end")))
        rewriteInPlace(path, text.lastIndexOf("MODEL"), "model");
    if (change.contains(QLatin1String("grow"))) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(line("MODEL", 900) + "\n");
    }
    // Every case changes the file's time, so the rows test what the reader does once the time
    // alone says the file changed.
    setModified(path, QDateTime::currentDateTime().addSecs(-30));

    const std::optional<TranscriptScanner> whole = reader.scanWholeAs(path, TranscriptScanner());
    QVERIFY(whole && whole->figures());
    // Makes sure each change really alters the figures, or the check below could not tell a
    // re-read from a kept result.
    QVERIFY(whole->figures() != before->figures());
    const std::optional<TranscriptScanner> after = reader.scanAs(path, TranscriptScanner());
    QVERIFY(after);
    // Rows marked not to read again expect the figures from before the change, even though a whole
    // read now gives others.
    QCOMPARE(after->figures(), readAgain ? whole->figures() : before->figures());
}

// ------------------------------------------------------------------------------------------------
// Cline

void FileReadersTest::clineModel_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("expected");
    // The rows expect the part after the first slash upper-cased, except that "kimi" comes out as
    // "Kimi"; a model with no slash is upper-cased whole.
    QTest::newRow("provider and kimi-k3") << "openrouter/kimi-k3"
                                          << "Kimi-K3";
    QTest::newRow("only the first slash") << "moonshot/kimi-k3/turbo"
                                          << "Kimi-K3/TURBO";
    QTest::newRow("no slash, upper-cased whole") << "gpt-4o"
                                                 << "GPT-4O";
    // An empty model leaves the agent's default name "Kimi-K3 (Cline)".
    QTest::newRow("empty keeps the default") << ""
                                             << "Kimi-K3 (Cline)";
}

void FileReadersTest::clineModel() {
    QFETCH(QString, model);
    QFETCH(QString, expected);
    TestHome home;
    // The session is a minute old and the agent not running, so only the model is checked.
    writeClineSession(home, QStringLiteral("s1"), clineTaskJson(model, QStringLiteral("\"p\"")), 60);
    AIAgentApp agent = clineAgent(false);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.modelName, expected);
}

void FileReadersTest::clineTask_data() {
    QTest::addColumn<QString>("prompt"); // JSON value
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("expected");
    // The rows expect the <user_input> wrapper to be dropped, a closing tag alone to be cut off,
    // and the rest trimmed; a ">" without a closing tag stays part of the text.
    QTest::newRow("wrapped, trimmed") << R"("<user_input mode=\"act\">\n  修复登录  \n</user_input>")"
                                      << ""
                                      << "修复登录";
    QTest::newRow("plain, trimmed") << R"("  plain prompt ")"
                                    << ""
                                    << "plain prompt";
    QTest::newRow("closing tag only") << R"("fix it </user_input>")"
                                      << ""
                                      << "fix it";
    QTest::newRow("> without closing tag") << R"("a > b")"
                                           << ""
                                           << "a > b";
    // With a workspace root the task gets the root's last folder name in parentheses, a trailing
    // slash ignored; the opening "<task>" tag is dropped as well.
    QTest::newRow("with workspace") << R"("<task>Ship</user_input>")"
                                    << "/home/u/proj/"
                                    << "Ship (proj)";
    // A prompt that is not a string, or is empty, gives the default task even with a workspace
    // root.
    QTest::newRow("prompt of the wrong type") << "5"
                                              << "/home/u/proj"
                                              << "自主编码智能体执行中 (Autonomous Agent)";
    QTest::newRow("empty prompt") << R"("")"
                                  << "/home/u/proj"
                                  << "自主编码智能体执行中 (Autonomous Agent)";
}

void FileReadersTest::clineTask() {
    QFETCH(QString, prompt);
    QFETCH(QString, root);
    QFETCH(QString, expected);
    TestHome home;
    writeClineSession(home, QStringLiteral("s1"), clineTaskJson(QStringLiteral("a/kimi-k3"), prompt, root),
                      60);
    // 3.0 % counts as idle and 3.5 % as inferencing, so the threshold lies between them.
    for (const double cpu : {3.0, 3.5}) {
        AIAgentApp agent = clineAgent(true, cpu);
        AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
        const bool busy = cpu > 3.0;
        QCOMPARE(
            ProbedFields::of(agent),
            (ProbedFields{QStringLiteral("Cline"), busy ? AgentState::inferencing : AgentState::idle,
                          expected, QStringLiteral("Kimi-K3"), 32100, 16100, 48200, 210000, busy ? 88 : 0}));
    }
}

// Whatever an agent's file holds, a task or model text keeps its first 1,000 characters, cut
// between characters, so no record (and no update to peers) grows with the file.
void FileReadersTest::clineLongTextsAreCut_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("expectedTask");
    QTest::addColumn<QString>("expectedModel");

    // One rocket emoji, encoded here by its UTF-8 bytes.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x9A\x80"); // one character, two UTF-16 units
    // A 2 MiB prompt still fits below the 4 MiB limit on task files, so it is read and then cut.
    const QString twoMegabytes(2 * 1024 * 1024, QLatin1Char('p'));
    QTest::newRow("2 MB prompt") << twoMegabytes << "m" << twoMegabytes.left(1000) << "M";
    QTest::newRow("exactly 1,000 characters")
        << QString(1000, QLatin1Char('a')) << "m" << QString(1000, QLatin1Char('a')) << "M";
    QTest::newRow("Chinese") << QString(5000, QChar(0x4EE3)) << "m" << QString(1000, QChar(0x4EE3)) << "M";
    // The emoji is the 1000th character, so the expected task keeps it whole and is 1001 UTF-16
    // units long.
    QTest::newRow("a two-unit character as the 1,000th is kept whole")
        << QString(999, QLatin1Char('a')) + emoji + "tail"
        << "m" << QString(999, QLatin1Char('a')) + emoji << "M";
    // 1500 emoji are 3000 UTF-16 units; the expected 1000 emoji are 2000 units, so the cut counts
    // characters.
    QTest::newRow("characters, not units, are counted")
        << emoji.repeated(1500) << "m" << emoji.repeated(1000) << "M";
    // The model is cut to 1000 characters after its "x/" provider is dropped and the rest
    // upper-cased.
    QTest::newRow("long model") << "p"
                                << "x/" + QString(300000, QLatin1Char('k')) << "p"
                                << QString(1000, QLatin1Char('K'));
}

void FileReadersTest::clineLongTextsAreCut() {
    QFETCH(QString, prompt);
    QFETCH(QString, model);
    QFETCH(QString, expectedTask);
    QFETCH(QString, expectedModel);
    TestHome home;
    // The texts hold no character JSON would escape.
    writeClineSession(home, QStringLiteral("s1"), clineTaskJson(model, '"' + prompt + '"'), 60);
    AIAgentApp agent = clineAgent(true, 1);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    // value_or turns a missing field into an empty string, so a missing text fails the comparison
    // instead of being skipped.
    QCOMPARE(agent.activity.currentTask.value_or(QString()), expectedTask);
    QCOMPARE(agent.activity.modelName.value_or(QString()), expectedModel);
}

void FileReadersTest::clineNewestVisibleSession() {
    TestHome home;
    // The sessions are written out of order, so picking the first or last written would not pass;
    // only the folder ages, 600, 60 and 300 seconds, rank them.
    writeClineSession(home, QStringLiteral("old"),
                      clineTaskJson(QStringLiteral("old"), QStringLiteral("\"old\"")), 600);
    writeClineSession(home, QStringLiteral("newest"),
                      clineTaskJson(QStringLiteral("new"), QStringLiteral("\"new\"")), 60);
    writeClineSession(home, QStringLiteral("middle"),
                      clineTaskJson(QStringLiteral("mid"), QStringLiteral("\"mid\"")), 300);
    // Hidden entries are never chosen, however recent.
    writeClineSession(home, QStringLiteral(".hidden"),
                      clineTaskJson(QStringLiteral("hid"), QStringLiteral("\"hid\"")), 1);
    // A plain file among the session folders, also hidden, which must not be taken for a session.
    home.writeFile(QStringLiteral(".cline/data/sessions/.DS_Store"), "x");
    AIAgentApp agent = clineAgent(true, 1);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    // "new" has no slash and is upper-cased whole, which shows the 60-second session was chosen.
    QCOMPARE(agent.activity.modelName, QStringLiteral("NEW"));
    QCOMPARE(agent.activity.currentTask, QStringLiteral("new"));
}

void FileReadersTest::clineUnusableTaskFileKeepsDefaults() {
    // A JSON array instead of an object, a file cut off inside an object, and bytes that are not
    // valid text: each must leave the defaults in place.
    const QByteArray tasks[] = {"[\"not\", \"a dictionary\"]", "{\"model\": ", "\xff\xfe"};
    for (const QByteArray& task : tasks) {
        // A fresh home for each case, so no session from the previous case is around.
        TestHome home;
        writeClineSession(home, QStringLiteral("s"), task, 60);
        AIAgentApp agent = clineAgent(true, 1);
        AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
        QCOMPARE(agent.activity.modelName, QStringLiteral("Kimi-K3 (Cline)"));
        QCOMPARE(agent.activity.currentTask, QStringLiteral("自主编码智能体执行中 (Autonomous Agent)"));
    }
    // A session that is a file, not a folder.
    TestHome home;
    // The only entry is a file, not a folder, so there is no session folder to read a task file
    // from.
    home.writeFile(QStringLiteral(".cline/data/sessions/lonely.json"),
                   clineTaskJson(QStringLiteral("x"), QStringLiteral("\"y\"")));
    AIAgentApp agent = clineAgent(false);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.modelName, QStringLiteral("Kimi-K3 (Cline)"));
}

void FileReadersTest::clineStopped() {
    TestHome home;
    writeClineSession(home, QStringLiteral("s"),
                      clineTaskJson(QStringLiteral("p/kimi-k3"), QStringLiteral("\"task\"")), 60);
    AIAgentApp agent = clineAgent(false);
    agent.activity.inputTokens = 1;
    agent.activity.outputTokens = 2;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    // The model still follows the newest session.
    QCOMPARE(ProbedFields::of(agent),
             (ProbedFields{QStringLiteral("Cline"), AgentState::stopped, std::nullopt,
                           QStringLiteral("Kimi-K3"), 1, 2, 0, 210000, 0}));
}

void FileReadersTest::clineTaskFileIsBounded_data() {
    QTest::addColumn<QByteArray>("task");
    QTest::addColumn<bool>("read");
    // Builds a task file of exactly `size` bytes, the valid model first and padding inside a
    // string after it.
    const auto padded = [](qint64 size) {
        const QByteArray head = R"({"model":"p/kimi-k3","pad":")";
        const QByteArray tail = R"("})";
        return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
    };
    // `depth` arrays and objects inside one another, the task object included.
    const auto nested = [](int depth) {
        // The task object is one level and `depth - 1` brackets add the rest, so nested(64) is 64
        // levels deep.
        return R"({"model":"p/kimi-k3","deep":)" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') +
               "}";
    };
    QTest::newRow("4 MiB") << padded(4 * 1024 * 1024) << true;
    // One byte past 4 MiB and the file is not read, so the default model stays.
    QTest::newRow("4 MiB and a byte") << padded(4 * 1024 * 1024 + 1) << false;
    QTest::newRow("nested 64 deep") << nested(64) << true;
    QTest::newRow("nested 65 deep") << nested(65) << false;
    // A million unclosed brackets must be rejected by the depth bound without descending into
    // them.
    QTest::newRow("a million [") << QByteArray(1000000, '[') << false;
    // Brackets inside a string are text and add no depth, so this file is read.
    QTest::newRow("brackets in text do not nest")
        << R"({"model":"p/kimi-k3","text":")" + QByteArray(100, '[') + R"("})" << true;
    // The `\"` does not end the string, so the braces after it are still text; `\\` is an escaped
    // backslash and the quote after it ends the string.
    QTest::newRow("brackets after an escaped quote")
        << R"({"model":"p/kimi-k3","text":"\")" + QByteArray(100, '{') + R"(\\"})" << true;
}

// Task files are read up to 4 MiB and 64 levels of nesting; anything beyond is no task file.
void FileReadersTest::clineTaskFileIsBounded() {
    QFETCH(QByteArray, task);
    QFETCH(bool, read);
    TestHome home;
    writeClineSession(home, QStringLiteral("s"), task, 60);
    AIAgentApp agent = clineAgent(true, 1);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    // Read files give "Kimi-K3" from the model; rejected ones keep the default name.
    QCOMPARE(agent.activity.modelName, read ? QStringLiteral("Kimi-K3") : QStringLiteral("Kimi-K3 (Cline)"));
}

// A task file that could not be parsed is not parsed again on every refresh: the failure is
// remembered like a result, by the file's stamp.
void FileReadersTest::clineFailedParseIsRememberedUntilTheFileChanges() {
    TestHome home;
    const QByteArray valid = clineTaskJson(QStringLiteral("p/kimi-k3"), QStringLiteral("\"task\""));
    QByteArray broken = valid;
    // Replacing the closing brace with a space keeps the size, so the file differs from the valid
    // one only in its contents.
    broken.back() = ' '; // no closing brace, same size
    writeClineSession(home, QStringLiteral("s"), broken, 60);
    const QString taskFile = clineSessions(home) + QStringLiteral("/s/s.json");
    const QDateTime modified = QDateTime::currentDateTime().addSecs(-3600);
    // The task file's own time is set, apart from its folder's, so it can be restored exactly
    // after the mend.
    setModified(taskFile, modified);
    AIAgentApp agent = clineAgent(true, 1);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.modelName, QStringLiteral("Kimi-K3 (Cline)"));

    // Mended in place with the same size and time: to the reader the file is unchanged.
    rewriteInPlace(taskFile, 0, valid);
    // Restoring the time makes the mended file's size and time match the failed one's.
    setModified(taskFile, modified);
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    // The remembered failure is used again: the file is not parsed, so the default model stays.
    QCOMPARE(agent.activity.modelName, QStringLiteral("Kimi-K3 (Cline)"));

    // One second later is a new stamp, so the file is parsed and its model read.
    setModified(taskFile, modified.addSecs(1));
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(agent.activity.modelName, QStringLiteral("Kimi-K3"));
}

// ------------------------------------------------------------------------------------------------
// Doubao

void FileReadersTest::doubao_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<double>("cpu");
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<ProbedFields>("expected");
    // The rows expect the same task, model and figures for every running agent, so the log's
    // contents, its encoding or its absence leave them unchanged.
    const QString task = QStringLiteral("工作记录与任务进度汇报 (DuziVedu)");
    const QString model = QStringLiteral("豆包 2.1 Turbo");
    // The rows expect this display name, not the "DoubaoWork" the agent is made with.
    const QString display = QStringLiteral("Catalog DoubaoWork");
    // 4.0 % counts as idle and 4.5 % as inferencing with a rate of 75.
    QTest::newRow("running at 4.0 %, log naming the project")
        << true << 4.0 << QByteArray("open /Users/x/DuziVedu/plan.md\n")
        << ProbedFields{display, AgentState::idle, task, model, 28100, 6400, 34500, 186200, 0};
    QTest::newRow("running at 4.5 %, log about something else")
        << true << 4.5 << QByteArray("nothing here\n")
        << ProbedFields{display, AgentState::inferencing, task, model, 28100, 6400, 34500, 186200, 75};
    QTest::newRow("running, log not UTF-8")
        << true << 4.5 << QByteArray("\xff\xff")
        << ProbedFields{display, AgentState::inferencing, task, model, 28100, 6400, 34500, 186200, 75};
    QTest::newRow("running, no log") << true << 1.0 << QByteArray()
                                     << ProbedFields{display, AgentState::idle, task, model, 28100, 6400,
                                                     34500,   186200,           0};
    // A stopped agent has no task, keeps input and output at the presets 1 and 2, and gets 0 for
    // today and rate.
    QTest::newRow("stopped") << false << 0.0 << QByteArray("x")
                             << ProbedFields{
                                    display, AgentState::stopped, std::nullopt, model, 1, 2, 0, 186200, 0};
}

void FileReadersTest::doubao() {
    QFETCH(bool, running);
    QFETCH(double, cpu);
    QFETCH(QByteArray, log);
    QFETCH(ProbedFields, expected);
    TestHome home;
    if (!log.isEmpty()) {
        // Three log files beside each other: two whose names share a prefix and differ in the part
        // after it, and one of another name.
        home.writeFile(QStringLiteral(".config/DoubaoWork/sdk_storage/log/saman_2024-05-01.log"), "old");
        home.writeFile(QStringLiteral(".config/DoubaoWork/sdk_storage/log/saman_2024-05-02.log"), log);
        home.writeFile(QStringLiteral(".config/DoubaoWork/sdk_storage/log/other.log"), "x");
    }
    AIAgentApp agent =
        makeAgent(QStringLiteral("DoubaoWork"), QStringLiteral("com.work.pc.doubao"), running, cpu);
    // The presets differ from every expected value, so each field the probe replaces is seen
    // changed.
    agent.activity.currentTask = QStringLiteral("old");
    agent.activity.inputTokens = 1;
    agent.activity.outputTokens = 2;
    agent.activity.todayTokens = 3;
    agent.activity.historyTokens = 4;
    agent.activity.tokensPerSec = 5;
    AIAgentProber::probe(agent, contextAt(QDateTime::currentDateTime()));
    QCOMPARE(ProbedFields::of(agent), expected);
}

// Builds a main function that runs the suite under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(FileReadersTest)
#include "tst_filereaders.moc"
