/*
 * Checks that systemdUnitFile and launchdPropertyList write a ServiceJob so its paths and
 * environment come back unchanged when the text is read the way each service manager reads it. Two
 * small readers in the anonymous namespace do the reading: readUnit applies systemd's specifier,
 * quoting and variable rules to each setting, and readPropertyList collects top-level keys,
 * strings, true values and the nested environment dictionary. The folder rows from addPathRows
 * feed three tests. Others pin the exact property list layout, the environment in both formats,
 * and inputs that both writers, or only the unit writer, must refuse. Where systemd-analyze is
 * installed, units are also run through it.
 */
#include "platform/LaunchdPropertyList.h"
#include "platform/linux/SystemdUnitFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

// The two job descriptions that keep the relay alive: the systemd user unit and the launchd
// property list. Paths come from the user's folders and may hold anything a file name can;
// each format must carry them back unchanged.
namespace {

// Builds the job every test starts from: the runtime and folder/server.cjs as arguments, the
// folder as working directory and two log files inside it. Tests then change single fields of the
// returned copy.
ServiceJob relayJob(const QString& runtime, const QString& folder) {
    ServiceJob job;
    job.label = QStringLiteral("com.velomar.cloudrelay");
    job.description = QStringLiteral("Velomar cloud relay");
    job.programArguments = {runtime, folder + QStringLiteral("/server.cjs")};
    job.workingDirectory = folder;
    job.standardOutPath = folder + QStringLiteral("/relay.log");
    job.standardErrorPath = folder + QStringLiteral("/relay_err.log");
    return job;
}

// --- reading a unit back the way systemd documents it -------------------------------------

// "%%" is a literal "%"; every other specifier would have been expanded by systemd.
std::optional<QString> withoutSpecifiers(const QString& value) {
    QString result;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('%')) {
            // A '%' at the very end or followed by anything but '%' is one systemd would have
            // expanded, so the value cannot be read back literally. Example: "100%%" gives "100%",
            // while "50%" and "%h" fail.
            if (i + 1 >= value.size() || value[i + 1] != QLatin1Char('%'))
                return std::nullopt;
            // Skips the first '%' of the pair so exactly one is kept.
            ++i;
        }
        result += value[i];
    }
    return result;
}

// Words of a command line or assignment list: separated by white space, double quotes
// group, a backslash takes the next character literally.
std::optional<QStringList> unquotedWords(const QString& value) {
    QStringList words;
    QString word;
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\')) {
            // A backslash as the last character has nothing to escape, so the whole value is
            // rejected.
            if (++i >= value.size())
                return std::nullopt;
            word += value[i];
            inWord = true;
        } else if (c == QLatin1Char('"')) {
            // Quotes are dropped and only toggle grouping; they may open mid-word, so a"b c"d is
            // the single word "ab cd".
            quoted = !quoted;
            inWord = true;
        } else if (c.isSpace() && !quoted) {
            if (inWord)
                words += word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote fails the whole value.
    if (quoted)
        return std::nullopt;
    if (inWord)
        words += word;
    return words;
}

// Settings as "Section/Key" → values in order, with systemd's handling of each key applied;
// or what systemd would not read as written.
struct Unit {
    // Every setting as its section, a '/', and its key, in file order; ExecStart and Environment
    // add one entry per word.
    QList<QPair<QString, QString>> settings;
    // Non-empty only when readUnit stopped early, in which case settings is empty.
    QString fault;

    // Collects all values of one key in file order; empty when the key never appears.
    QStringList values(const QString& key) const {
        QStringList found;
        for (const auto& [name, value] : settings) {
            if (name == key)
                found += value;
        }
        return found;
    }
};

Unit readUnit(const QByteArray& text) {
    Unit unit;
    QString section;
    // Splits on line feeds only; a line starting with '[' names the section by dropping its first
    // and last characters.
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' (-1) and lines that start with '=' (0).
        if (equals <= 0)
            continue;
        const QString key = section + QLatin1Char('/') + line.left(equals);
        // Only the value is trimmed; any spaces before '=' stay part of the key and would make it
        // miss.
        const QString raw = line.mid(equals + 1).trimmed();
        const bool command = key == QLatin1String("Service/ExecStart");
        // Every key other than ExecStart and Environment is one value with only specifiers
        // decoded.
        if (!command && key != QLatin1String("Service/Environment")) {
            const auto plain = withoutSpecifiers(raw);
            if (!plain)
                return {{}, QStringLiteral("unescaped specifier: ") + line};
            unit.settings.append({key, *plain});
            continue;
        }
        // Each word of ExecStart or Environment becomes its own entry, so ExecStart reads back as
        // program followed by arguments.
        const auto words = unquotedWords(raw);
        if (!words)
            return {{}, QStringLiteral("unbalanced quoting: ") + line};
        for (qsizetype i = 0; i < words->size(); ++i) {
            auto plain = withoutSpecifiers(words->at(i));
            if (!plain)
                return {{}, QStringLiteral("unescaped specifier: ") + line};
            // A command's arguments also undergo variable expansion: "$$" is a literal "$".
            // The program's path does not.
            if (command && i > 0) {
                // Dropping every "$$" first leaves only a '$' systemd would expand: "$HOME $$x"
                // fails on $HOME, while "$$x" reads back as "$x".
                if (QString(*plain).remove(QStringLiteral("$$")).contains(QLatin1Char('$')))
                    return {{}, QStringLiteral("unescaped variable: ") + line};
                plain->replace(QStringLiteral("$$"), QStringLiteral("$"));
            }
            unit.settings.append({key, *plain});
        }
    }
    return unit;
}

// --- reading a property list back ----------------------------------------------------------

struct PropertyList {
    QStringList keys;                   // top-level keys in order
    QMap<QString, QStringList> strings; // key → its string, or its array's strings
    // Keys whose value was <true/>, in order.
    QStringList trueKeys;
    // Key and string pairs from dictionaries nested below the top level.
    QMap<QString, QString> environment;
};

// Tracks dict nesting: keys and strings at depth 1 belong to the top-level dict, anything deeper
// fills environment. An array does not change the depth, so its strings all land under the last
// top-level key, which is how ProgramArguments becomes a list.
std::optional<PropertyList> readPropertyList(const QByteArray& text) {
    PropertyList list;
    QXmlStreamReader xml(text);
    QString key, environmentKey;
    int dictDepth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("dict")) {
                ++dictDepth;
            } else if (name == QLatin1String("key")) {
                const QString text = xml.readElementText();
                if (dictDepth == 1) {
                    key = text;
                    list.keys += text;
                } else {
                    environmentKey = text;
                }
            } else if (name == QLatin1String("string")) {
                const QString text = xml.readElementText();
                if (dictDepth == 1)
                    list.strings[key] += text;
                else
                    list.environment.insert(environmentKey, text);
            } else if (name == QLatin1String("true")) {
                list.trueKeys += key;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("dict")) {
            --dictDepth;
        }
    }
    // Any XML error, such as a raw '&' or '<' from a path, makes the whole list unreadable.
    if (xml.hasError())
        return std::nullopt;
    return list;
}

} // namespace

// The three path tests share addPathRows as their data; the other tests build their own jobs.
class TestServiceJobTexts : public QObject {
    Q_OBJECT

private slots:
    void unitFileCarriesPaths_data() { addPathRows(); }
    void unitFileCarriesPaths();
    void unitFilePassesSystemdAnalyze_data() { addPathRows(); }
    void unitFilePassesSystemdAnalyze();
    void propertyListCarriesPaths_data() { addPathRows(); }
    void propertyListCarriesPaths();
    void propertyListLayout();
    void environmentInBothFormats();
    void controlCharactersAreRefused_data();
    void controlCharactersAreRefused();
    void unitRefusesWhatSystemdWouldChange_data();
    void unitRefusesWhatSystemdWouldChange();

private:
    static void addPathRows();
    // Lives as long as the test object, so all rows share one root; only its path is used and
    // nothing is created below it.
    QTemporaryDir m_root;
};

// Folder names chosen to hit each escaping rule: '%' and specifiers, '$' variables, quotes and
// backslashes for command-line splitting, '&', '<', '>' and "]]>" for XML, and non-ASCII text; the
// last row combines most of them.
void TestServiceJobTexts::addPathRows() {
    QTest::addColumn<QString>("folderName"); // the relay folder, below a temporary folder

    QTest::newRow("plain") << QStringLiteral("cloud-relay");
    QTest::newRow("space") << QStringLiteral("Application Support/cloud-relay");
    QTest::newRow("ampersand") << QStringLiteral("R&D/cloud-relay");
    QTest::newRow("angle brackets") << QStringLiteral("a<b>c/cloud-relay");
    QTest::newRow("percent") << QStringLiteral("100%/cloud-relay");
    QTest::newRow("specifier") << QStringLiteral("%h %n/cloud-relay");
    QTest::newRow("quotes") << QStringLiteral("say \"hi\" it's/cloud-relay");
    QTest::newRow("dollar") << QStringLiteral("$HOME ${USER} $$/cloud-relay");
    QTest::newRow("backslash") << QStringLiteral("back\\slash\\n/cloud-relay");
    QTest::newRow("non-ASCII") << QStringLiteral("数据 é/cloud-relay");
    QTest::newRow("XML section end") << QStringLiteral("]]>/cloud-relay");
    QTest::newRow("all at once") << QStringLiteral("a b & < > % \" ' $ \\ ;/cloud-relay");
}

namespace {

// systemd refuses to run a program whose path holds a quote or a backslash.
bool runnableBySystemd(const QString& path) {
    // Used only for the runtime path; rows such as "quotes" and "backslash" make it false.
    return !path.contains(QLatin1Char('"')) && !path.contains(QLatin1Char('\'')) &&
           !path.contains(QLatin1Char('\\'));
}

void checkUnitCarries(const QByteArray& unitText, const QString& runtime, const QString& folder) {
    const Unit unit = readUnit(unitText);
    // On a fault readUnit returns no settings, so the fault message is reported before the
    // comparisons fail less clearly.
    QVERIFY2(unit.fault.isEmpty(), qPrintable(unit.fault));
    QCOMPARE(unit.values(QStringLiteral("Service/ExecStart")),
             (QStringList{runtime, folder + QStringLiteral("/server.cjs")}));
    QCOMPARE(unit.values(QStringLiteral("Service/WorkingDirectory")), QStringList{folder});
    // Log paths must come back with an "append:" prefix, and no Environment line may appear for
    // this job.
    QCOMPARE(unit.values(QStringLiteral("Service/StandardOutput")),
             QStringList{QStringLiteral("append:") + folder + QStringLiteral("/relay.log")});
    QCOMPARE(unit.values(QStringLiteral("Service/StandardError")),
             QStringList{QStringLiteral("append:") + folder + QStringLiteral("/relay_err.log")});
    QCOMPARE(unit.values(QStringLiteral("Service/Restart")), QStringList{QStringLiteral("always")});
    QCOMPARE(unit.values(QStringLiteral("Service/RestartSec")), QStringList{QStringLiteral("10")});
    QCOMPARE(unit.values(QStringLiteral("Install/WantedBy")), QStringList{QStringLiteral("default.target")});
    QCOMPARE(unit.values(QStringLiteral("Unit/Description")),
             QStringList{QStringLiteral("Velomar cloud relay")});
    QCOMPARE(unit.values(QStringLiteral("Service/Environment")), QStringList());
}

// Runs systemd-analyze verify on the unit; the program path must exist and be executable.
void checkSystemdAccepts(const QString& analyze, const QByteArray& unitText, const QString& folder) {
    const QString unitPath = folder + QStringLiteral("/com.velomar.cloudrelay.service");
    QFile file(unitPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write would leave verify checking a truncated unit.
    QCOMPARE(file.write(unitText), unitText.size());
    file.close();

    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, {QStringLiteral("verify"), unitPath});
    // Waits up to 60000 ms, one minute; a hang fails the row.
    QVERIFY(verify.waitForFinished(60000));
    const QString output = QString::fromUtf8(verify.readAll());
    // Where systemd-analyze cannot start its manager, the row is skipped instead of failed.
    if (output.contains(QLatin1String("Failed to initialize manager")))
        QSKIP("systemd-analyze cannot run here");
    // Warnings count too: a nonzero exit or any output fails, and the unit text is appended to the
    // message.
    QVERIFY2(verify.exitCode() == 0 && output.trimmed().isEmpty(), qPrintable(output + "\n" + unitText));
}

} // namespace

void TestServiceJobTexts::unitFileCarriesPaths() {
    QFETCH(QString, folderName);
    const QString folder = m_root.path() + QLatin1Char('/') + folderName;

    // The relay's files may be anywhere.
    const QString plainRuntime = m_root.path() + QStringLiteral("/bin/node");
    const auto unit = systemdUnitFile(relayJob(plainRuntime, folder));
    QVERIFY(unit);
    checkUnitCarries(*unit, plainRuntime, folder);
    // Stops after a failure so the second half does not report the same fault again.
    if (QTest::currentTestFailed())
        return;

    // The runtime too, except where systemd would refuse to run it.
    const QString runtime = folder + QStringLiteral("/bin/node");
    const auto runtimeUnit = systemdUnitFile(relayJob(runtime, folder));
    // A unit must exist exactly when runnableBySystemd holds: the "quotes" row gets none, the
    // "percent" row gets one.
    QCOMPARE(runtimeUnit.has_value(), runnableBySystemd(runtime));
    if (runtimeUnit)
        checkUnitCarries(*runtimeUnit, runtime, folder);
}

void TestServiceJobTexts::unitFilePassesSystemdAnalyze() {
    QFETCH(QString, folderName);
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");

    // A fresh temporary folder per row, because here the directories and runtimes are really
    // created and must not collide between rows.
    QTemporaryDir base;
    const QString folder = base.path() + QLatin1Char('/') + folderName;
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/bin")));
    QVERIFY(QDir().mkpath(base.path() + QStringLiteral("/bin")));
    const QString plainRuntime = base.path() + QStringLiteral("/bin/node");
    const QString runtime = folder + QStringLiteral("/bin/node");
    // Copies of /bin/true give both runtime paths a real program.
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), plainRuntime));
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), runtime));

    const auto unit = systemdUnitFile(relayJob(plainRuntime, folder));
    QVERIFY(unit);
    // The unit file goes into base, outside the odd folder, so only its contents vary per row.
    checkSystemdAccepts(analyze, *unit, base.path());
    // Rows whose runtime systemd would refuse have no second unit to verify.
    if (QTest::currentTestFailed() || !runnableBySystemd(runtime))
        return;
    const auto runtimeUnit = systemdUnitFile(relayJob(runtime, folder));
    QVERIFY(runtimeUnit);
    checkSystemdAccepts(analyze, *runtimeUnit, base.path());
}

void TestServiceJobTexts::propertyListCarriesPaths() {
    QFETCH(QString, folderName);
    const QString folder = m_root.path() + QLatin1Char('/') + folderName;
    const QString runtime = folder + QStringLiteral("/bin/node");
    // Unlike the unit, the property list must accept the runtime inside the odd folder for every
    // row, quotes and backslashes included.
    const auto text = launchdPropertyList(relayJob(runtime, folder));
    QVERIFY(text);
    const auto list = readPropertyList(*text);
    // A parse failure prints the generated text.
    QVERIFY2(list, text->constData());

    // Key order is fixed, and no EnvironmentVariables key appears for a job without variables.
    QCOMPARE(list->keys, (QStringList{QStringLiteral("Label"), QStringLiteral("ProgramArguments"),
                                      QStringLiteral("WorkingDirectory"), QStringLiteral("RunAtLoad"),
                                      QStringLiteral("KeepAlive"), QStringLiteral("StandardOutPath"),
                                      QStringLiteral("StandardErrorPath")}));
    QCOMPARE(list->strings.value(QStringLiteral("Label")),
             QStringList{QStringLiteral("com.velomar.cloudrelay")});
    QCOMPARE(list->strings.value(QStringLiteral("ProgramArguments")),
             (QStringList{runtime, folder + QStringLiteral("/server.cjs")}));
    QCOMPARE(list->strings.value(QStringLiteral("WorkingDirectory")), QStringList{folder});
    QCOMPARE(list->strings.value(QStringLiteral("StandardOutPath")),
             QStringList{folder + QStringLiteral("/relay.log")});
    QCOMPARE(list->strings.value(QStringLiteral("StandardErrorPath")),
             QStringList{folder + QStringLiteral("/relay_err.log")});
    // RunAtLoad and KeepAlive are the only <true/> values, in that order.
    QCOMPARE(list->trueKeys, (QStringList{QStringLiteral("RunAtLoad"), QStringLiteral("KeepAlive")}));
}

void TestServiceJobTexts::propertyListLayout() {
    const QString folder = QStringLiteral("/Users/ann/Library/Application Support/Velomar/cloud-relay");
    const auto text = launchdPropertyList(relayJob(QStringLiteral("/opt/homebrew/bin/node"), folder));
    QVERIFY(text);
    // Byte-for-byte expected output: XML declaration, doctype, four spaces of indent per level,
    // arrays nested one level further, and a final line feed.
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "    <key>Label</key>\n"
        "    <string>com.velomar.cloudrelay</string>\n"
        "    <key>ProgramArguments</key>\n"
        "    <array>\n"
        "        <string>/opt/homebrew/bin/node</string>\n"
        "        <string>/Users/ann/Library/Application Support/Velomar/cloud-relay/server.cjs</string>\n"
        "    </array>\n"
        "    <key>WorkingDirectory</key>\n"
        "    <string>/Users/ann/Library/Application Support/Velomar/cloud-relay</string>\n"
        "    <key>RunAtLoad</key>\n"
        "    <true/>\n"
        "    <key>KeepAlive</key>\n"
        "    <true/>\n"
        "    <key>StandardOutPath</key>\n"
        "    <string>/Users/ann/Library/Application Support/Velomar/cloud-relay/relay.log</string>\n"
        "    <key>StandardErrorPath</key>\n"
        "    <string>/Users/ann/Library/Application Support/Velomar/cloud-relay/relay_err.log</string>\n"
        "</dict>\n"
        "</plist>\n";
    QCOMPARE(*text, expected);
}

void TestServiceJobTexts::environmentInBothFormats() {
    ServiceJob job = relayJob(QStringLiteral("/usr/bin/node"),
                              QStringLiteral("/home/ann/.local/share/Velomar/cloud-relay"));
    // The second value mixes quotes, '&', '%' and '$' so each format's escaping is exercised.
    job.environment = {{QStringLiteral("PORT"), QStringLiteral("9000")},
                       {QStringLiteral("VELOMAR_NOTE"), QStringLiteral("a \"b\" & 100% $x")}};

    const auto unit = systemdUnitFile(job);
    QVERIFY(unit);
    // Each variable must read back as one NAME=value word; since readUnit decodes specifiers and
    // splits words in Environment, the writer has to double '%' and quote the spaces, while '$' is
    // taken as written there.
    QCOMPARE(readUnit(*unit).values(QStringLiteral("Service/Environment")),
             (QStringList{QStringLiteral("PORT=9000"), QStringLiteral("VELOMAR_NOTE=a \"b\" & 100% $x")}));

    const auto text = launchdPropertyList(job);
    QVERIFY(text);
    const auto list = readPropertyList(*text);
    QVERIFY(list);
    // EnvironmentVariables comes after the seven keys checked in propertyListCarriesPaths, making
    // eight.
    QCOMPARE(list->keys.last(), QStringLiteral("EnvironmentVariables"));
    QCOMPARE(list->keys.size(), 8);
    // Variables sit in the nested dict, so readPropertyList puts them in environment rather than
    // strings.
    QCOMPARE(list->environment,
             (QMap<QString, QString>{{QStringLiteral("PORT"), QStringLiteral("9000")},
                                     {QStringLiteral("VELOMAR_NOTE"), QStringLiteral("a \"b\" & 100% $x")}}));
}

// Rows name the field that gets the bad value and cover C0 controls, NUL, DEL and a C1 control;
// the first and last rows would each start a new setting or section if written unchanged.
void TestServiceJobTexts::controlCharactersAreRefused_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    QTest::newRow("line feed in the folder")
        << "workingDirectory" << QStringLiteral("/tmp/a\nExecStartPre=/bin/rm");
    QTest::newRow("carriage return in the runtime") << "runtime" << QStringLiteral("/usr/bin/node\r");
    QTest::newRow("tab in the script") << "script" << QStringLiteral("/tmp/a\tb/server.cjs");
    QTest::newRow("NUL in the log") << "log" << QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b");
    QTest::newRow("DEL in the folder") << "workingDirectory" << QStringLiteral("/tmp/a\x7f");
    QTest::newRow("C1 control in the folder") << "workingDirectory" << QStringLiteral("/tmp/a") + QChar(0x85);
    QTest::newRow("line feed in a variable") << "environment" << QStringLiteral("1\n[Install]");
}

void TestServiceJobTexts::controlCharactersAreRefused() {
    QFETCH(QString, field);
    QFETCH(QString, value);
    ServiceJob job = relayJob(QStringLiteral("/usr/bin/node"), QStringLiteral("/tmp/relay"));
    // Only one field changes per row; any other field name sets PORT to the value.
    if (field == QLatin1String("workingDirectory"))
        job.workingDirectory = value;
    else if (field == QLatin1String("runtime"))
        job.programArguments[0] = value;
    else if (field == QLatin1String("script"))
        job.programArguments[1] = value;
    else if (field == QLatin1String("log"))
        job.standardErrorPath = value;
    else
        job.environment = {{QStringLiteral("PORT"), value}};

    // Both writers must return no text at all.
    QVERIFY(!systemdUnitFile(job));
    QVERIFY(!launchdPropertyList(job));
    // The same job without the control character is fine.
    QVERIFY(systemdUnitFile(relayJob(QStringLiteral("/usr/bin/node"), QStringLiteral("/tmp/relay"))));
}

// Cases a property list could hold but systemd's reading of a unit would alter or reject; only
// systemdUnitFile is checked.
void TestServiceJobTexts::unitRefusesWhatSystemdWouldChange_data() {
    QTest::addColumn<QString>("workingDirectory");
    QTest::addColumn<QString>("variable");

    QTest::newRow("backslash at the end (continues the line)") << QStringLiteral("/tmp/relay\\") << "PORT";
    QTest::newRow("space at the end (trimmed)") << QStringLiteral("/tmp/relay ") << "PORT";
    QTest::newRow("variable name with a space") << QStringLiteral("/tmp/relay") << "MY PORT";
    QTest::newRow("variable name with =") << QStringLiteral("/tmp/relay") << "A=B";
    QTest::newRow("empty variable name") << QStringLiteral("/tmp/relay") << "";
}

void TestServiceJobTexts::unitRefusesWhatSystemdWouldChange() {
    QFETCH(QString, workingDirectory);
    QFETCH(QString, variable);
    ServiceJob job = relayJob(QStringLiteral("/usr/bin/node"), QStringLiteral("/tmp/relay"));
    job.workingDirectory = workingDirectory;
    job.environment = {{variable, QStringLiteral("9000")}};
    // Each row changes only the working directory or the variable name, so refusal can only come
    // from that change.
    QVERIFY(!systemdUnitFile(job));
}

QTEST_GUILESS_MAIN(TestServiceJobTexts)
#include "tst_servicejobtexts.moc"
