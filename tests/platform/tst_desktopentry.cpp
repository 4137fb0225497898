/*
 * Unit tests for the parsing layer of the Linux workspace, fed only literal data with no files or
 * processes. DesktopEntry::parse turns key-file text into fields, DesktopExec expands an Exec line
 * into an argument list or names the program it runs, and DesktopLauncher turns an entry or a
 * command-line program into a program plus arguments. CgroupScopes reads desktop ids out of
 * systemd unit names, and IdentityTable maps bundle identifiers to Linux desktop ids and
 * executables, and back. Each data-driven slot pairs a _data table with a checker that QFETCHes
 * the row; an empty expected value in those tables means the call must return nothing.
 */
#include "model/AgentCatalog.h"
#include "platform/linux/CgroupScopes.h"
#include "platform/linux/DesktopEntry.h"
#include "platform/linux/DesktopEntryIndex.h"
#include "platform/linux/DesktopExec.h"
#include "platform/linux/DesktopLauncher.h"
#include "platform/linux/IdentityTable.h"

#include <QSet>
#include <QTest>

// The pure parts of the Linux workspace: desktop-entry parsing, Exec lines, unit names and
// the identity table.
class TestDesktopEntry : public QObject {
    Q_OBJECT

private slots:
    void parsesTheMainGroup() {
        // Only the [Desktop Entry] group counts. The action group after it must not override Name
        // or Exec, the localized Name[de] must not replace Name, and the comment line before the
        // header is skipped. The "\s" in the Icon value is the key-file escape for a space, so the
        // result is "co de". NoDisplay=1 shows that 1 is accepted as true alongside the word true.
        const QByteArray text = "# comment\n"
                                "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Cursor\n"
                                "Name[de]=Zeiger\n"
                                "Exec=/usr/share/cursor/cursor %F\n"
                                "Icon=co\\sde\n"
                                "Path=/tmp/work\n"
                                "Terminal=true\n"
                                "NoDisplay=1\n"
                                "\n"
                                "[Desktop Action new-window]\n"
                                "Name=Other\n"
                                "Exec=something-else\n";
        const auto entry =
            DesktopEntry::parse(text, QStringLiteral("cursor"), QStringLiteral("/a/cursor.desktop"));
        QVERIFY(entry);
        QCOMPARE(entry->name, QStringLiteral("Cursor"));
        QCOMPARE(entry->exec, QStringLiteral("/usr/share/cursor/cursor %F"));
        QCOMPARE(entry->icon, QStringLiteral("co de"));
        QCOMPARE(entry->workingDirectory, QStringLiteral("/tmp/work"));
        QVERIFY(entry->terminal);
        QVERIFY(entry->noDisplay);
        QVERIFY(!entry->hidden);
    }

    // Each row must make parse return nothing. The rows cover: no main group, another group before
    // it, a key line without '=', an unclosed header, no Type key, the main group appearing twice,
    // and non-text bytes.
    void rejectsMalformedEntries_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no group") << QByteArray("Type=Application\nExec=x\n");
        QTest::newRow("other group first") << QByteArray("[Other]\nA=b\n[Desktop Entry]\nType=Application\n");
        QTest::newRow("line without =") << QByteArray("[Desktop Entry]\nType=Application\nExec x\n");
        QTest::newRow("open group header") << QByteArray("[Desktop Entry\nType=Application\n");
        QTest::newRow("no Type") << QByteArray("[Desktop Entry]\nExec=x\n");
        QTest::newRow("main group twice")
            << QByteArray("[Desktop Entry]\nType=Application\n[X]\nA=b\n[Desktop Entry]\n");
        // The explicit length of 10 keeps the bytes after the embedded NUL, which the char-pointer
        // constructor alone would cut off.
        QTest::newRow("binary") << QByteArray("\x7f"
                                              "ELF\x02\x01\x01\0\0\0",
                                              10);
    }
    void rejectsMalformedEntries() {
        QFETCH(QByteArray, text);
        QVERIFY(!DesktopEntry::parse(text, QStringLiteral("x"), QStringLiteral("/x.desktop")));
    }

    // Field codes are handled while the line is split into arguments. File and URL codes and the
    // deprecated ones vanish, %i becomes the two arguments "--icon" and the entry's Icon, %c
    // becomes the Name, %k the file path and %% a single percent. Inside double quotes a backslash
    // escapes ", `, $ and \, and % is literal. An unknown code, a trailing %, an unclosed quote,
    // or a line that leaves no program makes the result malformed.
    void expandsExecLines_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("expected"); // empty: malformed
        QTest::newRow("plain") << "cursor" << QStringList{"cursor"};
        QTest::newRow("file codes dropped")
            << "/opt/app/bin %F --new %u %U %f" << QStringList{"/opt/app/bin", "--new"};
        QTest::newRow("deprecated codes dropped") << "app %d %D %n %N %v %m" << QStringList{"app"};
        // A code inside a word removes only itself, so "--file=%f" keeps its prefix as "--file=".
        QTest::newRow("code inside argument") << "app --file=%f" << QStringList{"app", "--file="};
        QTest::newRow("percent kept") << "app 100%%" << QStringList{"app", "100%"};
        QTest::newRow("icon") << "app %i" << QStringList{"app", "--icon", "the-icon"};
        QTest::newRow("name and location")
            << "app --title=%c %k" << QStringList{"app", "--title=The App", "/apps/the.desktop"};
        QTest::newRow("quoted with blanks")
            << "\"/opt/My App/run\" \"a b\" c" << QStringList{"/opt/My App/run", "a b", "c"};
        QTest::newRow("escapes in quotes") << "sh -c \"echo \\\"\\$HOME\\\" \\\\ \\`x\\`\""
                                           << QStringList{"sh", "-c", "echo \"$HOME\" \\ `x`"};
        QTest::newRow("percent inside quotes is literal")
            << "sh -c \"echo %f\"" << QStringList{"sh", "-c", "echo %f"};
        QTest::newRow("empty quoted argument") << "app \"\"" << QStringList{"app", ""};
        QTest::newRow("extra blanks") << "  app   x  " << QStringList{"app", "x"};
        QTest::newRow("open quote") << "app \"x" << QStringList{};
        QTest::newRow("unknown code") << "app %z" << QStringList{};
        QTest::newRow("trailing percent") << "app %" << QStringList{};
        QTest::newRow("only a code") << "%U" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    // The fixed icon, name and file path are what %i, %c and %k expand to in the table. On a row
    // that must be malformed, the failure message shows whatever list came back, joined with '|'.
    void expandsExecLines() {
        QFETCH(QString, exec);
        QFETCH(QStringList, expected);
        DesktopEntry entry;
        entry.exec = exec;
        entry.icon = QStringLiteral("the-icon");
        entry.name = QStringLiteral("The App");
        entry.filePath = QStringLiteral("/apps/the.desktop");
        const auto command = DesktopExec::commandLine(entry);
        if (expected.isEmpty())
            QVERIFY2(!command, qPrintable(command.value_or(QStringList()).join(QLatin1Char('|'))));
        else
            QCOMPARE(command.value_or(QStringList{"<malformed>"}), expected);
    }

    // programName follows the Exec line past env and its VAR=value assignments to the real
    // program, and yields only that program's file name. A flatpak launcher, an interpreter
    // running a script, and a malformed line all give nothing.
    void namesTheProgramAnEntryRuns_data() {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QString>("program"); // empty: none
        QTest::newRow("path") << "/usr/share/cursor/cursor %F"
                              << "cursor";
        QTest::newRow("env") << "env FOO=1 BAR=2 /opt/Windsurf/windsurf"
                             << "windsurf";
        QTest::newRow("flatpak") << "/usr/bin/flatpak run --command=goose io.github.block.Goose"
                                 << "";
        QTest::newRow("interpreter") << "python3 /opt/x/main.py"
                                     << "";
        QTest::newRow("malformed") << "\"open"
                                   << "";
    }
    void namesTheProgramAnEntryRuns() {
        QFETCH(QString, exec);
        QFETCH(QString, program);
        DesktopEntry entry;
        entry.exec = exec;
        QCOMPARE(DesktopExec::programName(entry).value_or(QString()), program);
    }

    // Without Terminal=true, the Exec line itself becomes program and arguments, with %U removed
    // and the entry's Path kept as working directory.
    void launchesEntriesAsTheyAsk() {
        DesktopEntry entry;
        entry.exec = QStringLiteral("htop --tree %U");
        entry.workingDirectory = QStringLiteral("/srv");
        auto launch = DesktopLauncher::forDesktopEntry(entry, QStringLiteral("/usr/bin/xterm"));
        QVERIFY(launch);
        QCOMPARE(launch->program, QStringLiteral("htop"));
        QCOMPARE(launch->arguments, QStringList{QStringLiteral("--tree")});
        QCOMPARE(launch->workingDirectory, QStringLiteral("/srv"));

        // With Terminal=true, the given emulator becomes the program and the command follows it.
        // For the gnome-terminal path the separator is "--", while the xterm path below gets "-e",
        // so the form depends on the emulator named.
        entry.terminal = true;
        launch = DesktopLauncher::forDesktopEntry(entry, QStringLiteral("/usr/bin/gnome-terminal"));
        QVERIFY(launch);
        QCOMPARE(launch->program, QStringLiteral("/usr/bin/gnome-terminal"));
        QCOMPARE(launch->arguments, (QStringList{"--", "htop", "--tree"}));
        QCOMPARE(launch->workingDirectory, QStringLiteral("/srv"));
        // A terminal program without a terminal emulator is not started at all.
        QVERIFY(!DesktopLauncher::forDesktopEntry(entry, QString()));
        // A command-line program needs an emulator just the same; with xterm it is passed after -e
        // as one argument.
        QVERIFY(!DesktopLauncher::forCommandLineProgram(QStringLiteral("/usr/bin/claude"), QString()));
        QCOMPARE(DesktopLauncher::forCommandLineProgram(QStringLiteral("/usr/bin/claude"), "/usr/bin/xterm")
                     ->arguments,
                 (QStringList{"-e", "/usr/bin/claude"}));
    }

    // A desktop id is the path below the applications folder with ".desktop" removed and each '/'
    // turned into '-', so "kde4/konsole.desktop" gives "kde4-konsole".
    void desktopIdsFollowTheRelativePath() {
        QCOMPARE(DesktopEntryIndex::desktopIdFor(QStringLiteral("cursor.desktop")), QStringLiteral("cursor"));
        QCOMPARE(DesktopEntryIndex::desktopIdFor(QStringLiteral("kde4/konsole.desktop")),
                 QStringLiteral("kde4-konsole"));
    }

    // Only units that start with "app-" and end in an instance part (-number for scopes, @id for
    // services) name an application. The bare id comes first, then the id with its launcher prefix
    // when one is named (gnome, kde and flatpak in these rows). systemd's \x2d escape is decoded
    // to '-'. A slice, a session scope, or a unit with no instance part gives nothing.
    void readsApplicationUnitNames_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("gnome scope") << "app-gnome-cursor-4242.scope"
                                     << QStringList{"cursor", "gnome-cursor"};
        QTest::newRow("escaped dash")
            << "app-gnome-lm\\x2dstudio-77.scope" << QStringList{"lm-studio", "gnome-lm-studio"};
        QTest::newRow("kde service") << "app-kde-windsurf@a1b2c3.service"
                                     << QStringList{"windsurf", "kde-windsurf"};
        QTest::newRow("service without launcher") << "app-cursor@1.service" << QStringList{"cursor"};
        QTest::newRow("flatpak") << "app-flatpak-io.github.block.Goose-12345.scope"
                                 << QStringList{"io.github.block.Goose", "flatpak-io.github.block.Goose"};
        QTest::newRow("not an application") << "session-2.scope" << QStringList{};
        QTest::newRow("slice") << "app.slice" << QStringList{};
        QTest::newRow("no instance part") << "app-cursor.scope" << QStringList{};
    }
    void readsApplicationUnitNames() {
        QFETCH(QString, unit);
        QFETCH(QStringList, ids);
        QCOMPARE(CgroupScopes::desktopIdsOfUnit(unit), ids);
    }

    // Every bundle of the supported catalog, and each alternative identifier listed here, must
    // resolve to a Linux identity.
    void identityTableCoversTheCatalog() {
        for (const AgentCatalogRow& row : supportedAgentCatalog())
            QVERIFY2(IdentityTable::forBundleIdentifier(row.bundle), qPrintable(row.bundle));
        for (const char* alternative : {"com.openai.codex", "com.cursor.Cursor", "com.exafunction.windsurf",
                                        "com.anthropic.claude", "com.moonshot.kimi", "com.tencent.codebuddy"})
            QVERIFY2(IdentityTable::forBundleIdentifier(QString::fromUtf8(alternative)), alternative);

        // Each identity stands for one bundle only, or the reverse lookup would be ambiguous.
        QSet<QString> desktopIds, executables;
        // Flatpak ids are checked in the same set as desktop ids, so one string may not appear in
        // both lists, even across rows.
        for (const LinuxIdentity& row : IdentityTable::rows()) {
            for (const QString& id : row.desktopIds + row.flatpakIds) {
                QVERIFY2(!desktopIds.contains(id), qPrintable(id));
                desktopIds.insert(id);
            }
            for (const QString& executable : row.executables) {
                QVERIFY2(!executables.contains(executable), qPrintable(executable));
                executables.insert(executable);
            }
        }

        // The command-line agent's identity does not run as an application, yet its executable
        // still maps back to it. The upper-case lookup shows that bundle identifiers are matched
        // regardless of letter case.
        const LinuxIdentity* claudeCode =
            IdentityTable::forBundleIdentifier(QStringLiteral("com.anthropic.claude-code"));
        QVERIFY(!claudeCode->runsAsApplication);
        QCOMPARE(IdentityTable::bundleForExecutable(QStringLiteral("claude")),
                 QStringLiteral("com.anthropic.claude-code"));
        QCOMPARE(IdentityTable::bundleForDesktopId(QStringLiteral("io.github.block.Goose")),
                 QStringLiteral("com.block.goose"));
        QCOMPARE(
            IdentityTable::forBundleIdentifier(QStringLiteral("COM.TODESKTOP.230313MZL4W4U92"))->desktopIds,
            QStringList{QStringLiteral("cursor")});
    }
};

QTEST_GUILESS_MAIN(TestDesktopEntry)
#include "tst_desktopentry.moc"
