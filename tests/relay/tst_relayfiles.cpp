/*
 * Checks installRelayScript, which takes an ordered list of source paths and the target script
 * path and returns a ScriptInstallation saying whether a script is present afterwards, which
 * source was copied and whether the copy failed. Each data row names source files to create or
 * leave absent, an earlier copy to place at the target, and the contents expected there
 * afterwards. The test builds the sources in a temporary folder and runs the installation once. It
 * then checks the target's contents, the three reported fields, and that the relay folder holds
 * nothing but the script.
 */
#include "relay/RelayFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Putting server.cjs into the relay folder: the first source there is, copied whole or not
// at all; without one, the copy left by an earlier run.
namespace {

// An unreadable or absent file gives "(missing)", so absence compares as an ordinary value against
// the expected column.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Comparing the byte count catches a short write; like QVERIFY, a failure here returns only
    // from this helper.
    QCOMPARE(file.write(contents), contents.size());
}

} // namespace

class TestRelayFiles : public QObject {
    Q_OBJECT

private slots:
    void installsTheScript_data();
    void installsTheScript();
};

void TestRelayFiles::installsTheScript_data() {
    QTest::addColumn<QStringList>(
        "sources"); // "name=contents" files made in the sources folder; "name" not made
    QTest::addColumn<QByteArray>("earlier");  // R/server.cjs before; empty: none
    QTest::addColumn<QByteArray>("expected"); // R/server.cjs after; "(missing)": none
    QTest::addColumn<QString>("copiedSource");
    QTest::addColumn<bool>("failed");

    // installed has contents, so it is chosen even though build exists too.
    QTest::newRow("installed copy first") << QStringList{"installed=new relay", "build=build relay"}
                                          << QByteArray() << QByteArray("new relay") << "installed" << false;
    QTest::newRow("build tree when not installed")
        << QStringList{"installed", "build=build relay"} << QByteArray() << QByteArray("build relay")
        << "build" << false;
    QTest::newRow("replaces an earlier copy")
        << QStringList{"installed", "build=build relay"} << QByteArray("old relay")
        << QByteArray("build relay") << "build" << false;
    // "installed=" makes a zero-byte file, and it is still picked, so the target ends up empty and
    // build is never used.
    QTest::newRow("an empty source is still a source")
        << QStringList{"installed=", "build=build relay"} << QByteArray("old relay") << QByteArray()
        << "installed" << false;
    // Neither source is made, so nothing is copied, the reported source is empty and the earlier
    // file stays as it was.
    QTest::newRow("no source: the earlier copy is used")
        << QStringList{"installed", "build"} << QByteArray("old relay") << QByteArray("old relay") << ""
        << false;
    QTest::newRow("no source, no earlier copy")
        << QStringList{"installed", "build"} << QByteArray() << QByteArray("(missing)") << "" << false;
    // A source that cannot be read (the kernel refuses reads of another view of memory).
    QTest::newRow("failed copy keeps the earlier copy")
        << QStringList{"/proc/self/mem"} << QByteArray("old relay") << QByteArray("old relay")
        << "/proc/self/mem" << true;
    // With no earlier copy and a failed copy the target must stay absent, and the listing at the
    // end shows that no partial file remains.
    QTest::newRow("failed copy, no earlier copy") << QStringList{"/proc/self/mem"} << QByteArray()
                                                  << QByteArray("(missing)") << "/proc/self/mem" << true;
}

void TestRelayFiles::installsTheScript() {
    QFETCH(QStringList, sources);
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, expected);
    QFETCH(QString, copiedSource);
    QFETCH(bool, failed);
    QTemporaryDir temporary;
    const QString relay = temporary.path() + QStringLiteral("/cloud-relay");
    QVERIFY(QDir().mkpath(relay));
    const QString script = relay + QStringLiteral("/server.cjs");
    // An empty earlier value means that no file is written, so these rows cannot start from an
    // empty earlier script.
    if (!earlier.isEmpty())
        writeFile(script, earlier);

    QStringList paths;
    for (const QString& source : sources) {
        // Absolute entries are passed on unchanged and no file is made for them, which is how
        // /proc/self/mem reaches the installer.
        if (source.startsWith(QLatin1Char('/'))) {
            paths += source;
            continue;
        }
        // For "build=build relay" the path is temporary/build holding "build relay"; for a bare
        // "installed" the path is passed on but no file is made.
        const QString path = temporary.path() + QLatin1Char('/') + source.section(QLatin1Char('='), 0, 0);
        if (source.contains(QLatin1Char('=')))
            writeFile(path, source.section(QLatin1Char('='), 1).toUtf8());
        paths += path;
    }

    const ScriptInstallation installation = installRelayScript(paths, script);

    QCOMPARE(readAll(script), expected);
    // present must be true exactly when the target can be read afterwards.
    QCOMPARE(installation.present, expected != "(missing)");
    // An empty source stays empty because nothing was copied, an absolute one stays as it is, and
    // a bare name becomes a path in the temporary folder.
    const QString expectedSource = copiedSource.isEmpty() || copiedSource.startsWith(QLatin1Char('/'))
                                       ? copiedSource
                                       : temporary.path() + QLatin1Char('/') + copiedSource;
    QCOMPARE(installation.source.value_or(QString()), expectedSource);
    QCOMPARE(!installation.failure.isEmpty(), failed);
    // Nothing half-written is left beside the script.
    const QStringList left = QDir(relay).entryList(QDir::Files | QDir::Hidden);
    // Hidden files are listed too, so a leftover temporary file beside the script would show up
    // here.
    QCOMPARE(left, installation.present ? QStringList{QStringLiteral("server.cjs")} : QStringList());
}

QTEST_GUILESS_MAIN(TestRelayFiles)
#include "tst_relayfiles.moc"
