/*
 * Checks findNodePath against a throwaway folder tree that stands in for the fixed runtime places,
 * an nvm versions folder and the PATH folders. Each data row lists fixture entries for build() to
 * create, the three fixed candidates, the PATH folders and the expected result, all relative to
 * the tree. The test function makes every path absolute under a QTemporaryDir and fills a
 * NodeSearch with them. It then compares the path found with the expected one, mapping "nothing
 * found" to a sentinel string so that a miss compares like any other value.
 */
#include "relay/NodeRuntime.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Finding the Node.js runtime the relay runs on: fixed places first, then nvm's newest
// version, then the PATH, and only ever an executable file.
namespace {

// Fixture entries, relative to a temporary folder: "x:path" an executable file, "f:path" a
// plain file, "d:path" a folder, "l:path>target" a link.
void build(const QString& root, const QStringList& entries) {
    for (const QString& entry : entries) {
        // The first two characters are the kind and the rest is the path, so "x:local/node" gives
        // kind "x:" and path "local/node".
        const QString kind = entry.left(2);
        QString path = entry.mid(2);
        // Only the folder is made for a "d:" entry, so "d:brew/node" leaves a directory where the
        // search looks for a file.
        if (kind == QLatin1String("d:")) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + path));
            continue;
        }
        QString target;
        if (kind == QLatin1String("l:")) {
            // For "l:brew/node>real/node" the target becomes "real/node" and the path "brew/node";
            // the target need not exist, which is how a link to nothing is made.
            target = path.section(QLatin1Char('>'), 1);
            path = path.section(QLatin1Char('>'), 0, 0);
        }
        const QString full = root + QLatin1Char('/') + path;
        // Parent folders are made first, so a nested entry such as "nvm/v20.11.1/bin/node" needs
        // no separate "d:" entries.
        QVERIFY(QDir().mkpath(QFileInfo(full).absolutePath()));
        if (kind == QLatin1String("l:")) {
            // QFile::link(target, linkName) makes a symbolic link at full that points at the
            // target under the same root.
            QVERIFY(QFile::link(root + QLatin1Char('/') + target, full));
            continue;
        }
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The contents are only a shell header; the permissions set below are what separate an
        // "x:" entry from an "f:" entry.
        file.write("#!/bin/sh\n");
        file.close();
        const auto plain = QFile::ReadOwner | QFile::WriteOwner;
        // An "x:" file gets execute for owner, group and others, while an "f:" file keeps only
        // read and write, so it exists but is not executable.
        QVERIFY(file.setPermissions(kind == QLatin1String("x:")
                                        ? plain | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther
                                        : plain));
    }
}

// Prefixes each relative path with the root; an empty list gives an empty list, which is how the
// last row passes no PATH folders.
QStringList under(const QString& root, const QStringList& paths) {
    QStringList full;
    for (const QString& path : paths)
        full += root + QLatin1Char('/') + path;
    return full;
}

} // namespace

class TestNodeRuntime : public QObject {
    Q_OBJECT

private slots:
    void findsTheRuntime_data();
    void findsTheRuntime();
};

void TestNodeRuntime::findsTheRuntime_data() {
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QStringList>("pathDirectories");
    QTest::addColumn<QString>("expected"); // relative to the fixture; empty: none

    // Every row passes these three candidates in this order, so their order is the priority the
    // first rows check.
    const QStringList fixed{QStringLiteral("local/node"), QStringLiteral("brew/node"),
                            QStringLiteral("usr/node")};
    const QStringList path{QStringLiteral("path1"), QStringLiteral("path2")};

    QTest::newRow("first fixed place")
        << QStringList{"x:local/node", "x:usr/node"} << fixed << path << "local/node";
    QTest::newRow("passes over what is not an executable file")
        << QStringList{"f:local/node", "d:brew/node", "x:usr/node"} << fixed << path << "usr/node";
    QTest::newRow("a link to a runtime")
        << QStringList{"x:real/node", "l:brew/node>real/node"} << fixed << path << "brew/node";
    QTest::newRow("a link to nothing")
        << QStringList{"l:local/node>gone/node", "x:usr/node"} << fixed << path << "usr/node";
    QTest::newRow("fixed places before nvm")
        << QStringList{"x:usr/node", "x:nvm/v20.11.1/bin/node"} << fixed << path << "usr/node";
    // Compared as text, "v9.11.2" would sort above "v10.0.0"; the expected result shows that the
    // search compares the version numbers.
    QTest::newRow("nvm: highest version by number, not by name")
        << QStringList{"x:nvm/v9.11.2/bin/node", "x:nvm/v10.0.0/bin/node", "x:nvm/v8.17.0/bin/node"} << fixed
        << path << "nvm/v10.0.0/bin/node";
    QTest::newRow("nvm: minor and patch by number")
        << QStringList{"x:nvm/v20.9.0/bin/node", "x:nvm/v20.10.0/bin/node", "x:nvm/v20.10.1/bin/node"}
        << fixed << path << "nvm/v20.10.1/bin/node";
    // v22.1.0 has no bin/node and v21.0.0's node is not executable, so the search must drop to
    // v20.1.0 and not stop at the newest name.
    QTest::newRow("nvm: newest without bin/node is passed over")
        << QStringList{"d:nvm/v22.1.0", "f:nvm/v21.0.0/bin/node", "x:nvm/v20.1.0/bin/node"} << fixed << path
        << "nvm/v20.1.0/bin/node";
    QTest::newRow("nvm: names that are not versions are passed over")
        << QStringList{"x:nvm/system/bin/node", "x:nvm/v99.x/bin/node", "x:nvm/v18.19.0/bin/node"} << fixed
        << path << "nvm/v18.19.0/bin/node";
    // "d:nvm" makes the versions folder exist but stay empty, so the search reaches PATH, where
    // path1/node is a plain file and path2/node wins.
    QTest::newRow("PATH after nvm, in order")
        << QStringList{"d:nvm", "f:path1/node", "x:path2/node"} << fixed << path << "path2/node";
    QTest::newRow("PATH folder holding a folder named node")
        << QStringList{"d:path1/node", "x:path2/node"} << fixed << path << "path2/node";
    QTest::newRow("nothing anywhere") << QStringList{"d:path1", "f:local/node"} << fixed << path << "";
    QTest::newRow("no PATH folders means no PATH lookup") << QStringList{} << fixed << QStringList{} << "";
}

void TestNodeRuntime::findsTheRuntime() {
    QFETCH(QStringList, fixture);
    QFETCH(QStringList, candidates);
    QFETCH(QStringList, pathDirectories);
    QFETCH(QString, expected);
    QTemporaryDir root;
    build(root.path(), fixture);
    // QVERIFY inside build() returns only from build(), so a failed fixture is caught here before
    // the search runs on a half-built tree.
    if (QTest::currentTestFailed())
        return;

    NodeSearch search;
    search.candidates = under(root.path(), candidates);
    // The nvm folder is always root/nvm, even in rows that never create it, so a missing versions
    // folder is covered as well.
    search.nvmVersionsDirectory = root.path() + QStringLiteral("/nvm");
    search.pathDirectories = under(root.path(), pathDirectories);

    const QString none = QStringLiteral("(none)");
    // value_or turns an empty result into "(none)", and an empty expectation becomes the same
    // string, so an expected miss compares equal.
    QCOMPARE(findNodePath(search).value_or(none),
             expected.isEmpty() ? none : root.path() + QLatin1Char('/') + expected);
}

QTEST_GUILESS_MAIN(TestNodeRuntime)
#include "tst_noderuntime.moc"
