/*
 * Table-driven check of prettyHostnameFromMachineInfo: each row pairs raw machine-info bytes with
 * the name expected back, and a null expected string stands for no name at all. Rows cover double
 * and single quoting, backslash escapes, a missing final line feed, repeated assignments, empty
 * quotes, comment lines, a longer key ending in the same name, and an empty file.
 */
#include "platform/linux/LinuxHost.h"

#include <QTest>

// The computer's name for the DNS-SD service comes from /etc/machine-info when it has one.
class TestMachineInfo : public QObject {
    Q_OBJECT

private slots:
    void prettyHostname_data();
    void prettyHostname();
};

void TestMachineInfo::prettyHostname_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("expected"); // null: no name

    QTest::newRow("double quotes with escapes")
        << QByteArray("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's \\\"Work\\\" Laptop\"\n")
        << QStringLiteral("Ada's \"Work\" Laptop");
    QTest::newRow("single quotes") << QByteArray("PRETTY_HOSTNAME='Büro PC'\n") << QStringLiteral("Büro PC");
    QTest::newRow("unquoted, no final line feed")
        << QByteArray("PRETTY_HOSTNAME=kitchen") << QStringLiteral("kitchen");
    QTest::newRow("later assignment wins")
        << QByteArray("PRETTY_HOSTNAME=old\nPRETTY_HOSTNAME=\"new\"\n") << QStringLiteral("new");
    QTest::newRow("empty value") << QByteArray("PRETTY_HOSTNAME=\"\"\n") << QString();
    QTest::newRow("commented out") << QByteArray("# PRETTY_HOSTNAME=x\nICON_NAME=computer\n") << QString();
    QTest::newRow("similar key") << QByteArray("NOT_PRETTY_HOSTNAME=x\n") << QString();
    QTest::newRow("empty file") << QByteArray() << QString();
}

void TestMachineInfo::prettyHostname() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, expected);
    const std::optional<QString> name = prettyHostnameFromMachineInfo(contents);
    // A null expected demands an empty optional rather than an empty string; otherwise value_or
    // supplies a placeholder so a missing name fails the comparison instead of throwing.
    if (expected.isNull())
        QVERIFY(!name);
    else
        QCOMPARE(name.value_or(QStringLiteral("<none>")), expected);
}

QTEST_GUILESS_MAIN(TestMachineInfo)
#include "tst_machineinfo.moc"
