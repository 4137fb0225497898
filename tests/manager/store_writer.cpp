// Saves the daily usage store under faults the tests cannot cause in their own process.
//   store_writer loop PATH               save a large and a small store in turns until killed
//   store_writer fault PATH KEYS FAULT   save a small store, then one of KEYS keys under FAULT:
//       size-limit  a file-size limit far below the store's size, SIGXFSZ ignored (as a
//                   service manager may set it)
//       full-disk   the file system holding PATH filled up first (the caller mounts a small one)
//     and print what happened, one "key value" line each: "before" and "after" (the file's
//     bytes in Base64 before and after the second save), "saved" (1 or 0), "error", and
//     "leftovers" (other files the save left in the folder).
#include "manager/DailyUsageFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

DailyUsageStore storeWithKeys(int keys, qint64 value) {
    DailyUsageStore store;
    store.dateString = QStringLiteral("2026-01-01");
    for (int i = 0; i < keys; ++i) {
        const QString bundle = QStringLiteral("com.example.agent%1").arg(i);
        store.agentTodayTokens.insert(bundle, value + i);
        store.agentHistoryTokens.insert(bundle, value * 2 + i);
    }
    return store;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void print(const char* key, const QByteArray& value) {
    std::printf("%s %s\n", key, value.constData());
}

// Writes into `path` until the file system holding it has no room left.
void fillFileSystem(const QString& path) {
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'f');
    while (filler.write(block) > 0) {
    }
    // Whatever fits of a smaller piece, so that not even one byte is left.
    while (filler.write("f", 1) > 0) {
    }
}

int saveUnderFault(const QString& path, int keys, const char* fault) {
    DailyUsageFile file(path);
    if (!file.save(storeWithKeys(2, 424242)))
        return 3;
    const QByteArray before = contents(path);

    const QString filler = QFileInfo(path).absolutePath() + QStringLiteral("/filler");
    if (std::strcmp(fault, "size-limit") == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 4;
    } else if (std::strcmp(fault, "full-disk") == 0) {
        fillFileSystem(filler);
    } else {
        return 2;
    }

    const DailyUsageFile::Saved saved = file.save(storeWithKeys(keys, 7));
    print("before", before.toBase64());
    print("after", contents(path).toBase64());
    print("saved", saved ? "1" : "0");
    print("error", saved.error.toUtf8());
    QStringList leftovers = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    leftovers.removeAll(QFileInfo(path).fileName());
    leftovers.removeAll(QStringLiteral("filler"));
    print("leftovers", leftovers.join(QLatin1Char(',')).toUtf8());
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "loop") == 0) {
        DailyUsageFile file(QString::fromLocal8Bit(argv[2]));
        for (qint64 round = 0;; ++round)
            file.save(storeWithKeys(round % 2 ? 3 : 4000, round));
    }
    if (argc == 5 && std::strcmp(argv[1], "fault") == 0)
        return saveUnderFault(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), argv[4]);
    return 2;
}
