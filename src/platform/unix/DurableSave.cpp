/*
 * Flushes the save file's buffer, forces the data to disk with fsync, and only then lets QSaveFile
 * move it over the target; a failure at either earlier step cancels writing.
 */
#include "platform/unix/DurableSave.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

std::optional<QString> commitDurably(QSaveFile& file) {
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    int status = 0;
    do {
        status = ::fsync(static_cast<int>(file.handle()));
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        // errno is read before cancelWriting() runs and may change it.
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}
