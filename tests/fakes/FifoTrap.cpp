#include "fakes/FifoTrap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

FifoTrap::FifoTrap(QString path) : m_path(std::move(path)) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_valid = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0;
}

bool FifoTrap::finishes(const std::function<void()>& work, std::chrono::milliseconds patience) const {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&work, &done] {
        work();
        done.set_value();
    });
    const bool inTime = finished.wait_for(patience) == std::future_status::ready;
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // The work waits in open() for a writer: come as one and leave at once, so that it
        // reads an end of file.
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    worker.join();
    return inTime;
}
