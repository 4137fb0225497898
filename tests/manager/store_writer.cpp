// Saves the daily usage store over and over, for tests that interrupt saves from outside.
//   store_writer PATH loop     save a large and a small store in turns until killed
//   store_writer PATH limited  save a large store under a tiny file-size limit; exit 0 when
//                              the save reports failure, 1 when it claims success
#include "manager/DailyUsageFile.h"

#include <csignal>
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
} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3)
        return 2;
    const DailyUsageFile file(QString::fromLocal8Bit(argv[1]));
    if (std::strcmp(argv[2], "limited") == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        return file.save(storeWithKeys(2000, 7)) ? 1 : 0;
    }
    for (qint64 round = 0;; ++round)
        file.save(storeWithKeys(round % 2 ? 3 : 4000, round));
}
