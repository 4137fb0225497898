#include "manager/DailyUsageFile.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

DailyUsageFile::DailyUsageFile(QString path) : m_path(std::move(path)) {}

QString DailyUsageFile::defaultPath() {
    return Paths::applicationSupportDirectory() + QStringLiteral("/AIAgentManager/today_usage.json");
}

std::optional<DailyUsageStore> DailyUsageFile::read() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file holds a few dozen counts; anything far larger is not ours to parse.
    constexpr qint64 sizeLimit = 16 * 1024 * 1024;
    if (file.size() > sizeLimit)
        return std::nullopt;
    return decodeDailyUsageStore(file.readAll());
}

std::optional<DailyUsageStore> DailyUsageFile::load() const {
    auto store = read();
    if (!store && QFileInfo::exists(m_path)) {
        const QString aside = m_path + QStringLiteral(".corrupt");
        QFile::remove(aside);
        QFile::rename(m_path, aside);
    }
    return store;
}

bool DailyUsageFile::save(const DailyUsageStore& store) const {
    const QByteArray data = encodeDailyUsageStore(store);
    // A save follows every refresh; when the file already holds these very bytes, writing
    // and syncing them again every few seconds would only wear the disk.
    if (QFile current(m_path);
        current.open(QIODevice::ReadOnly) && current.size() == data.size() && current.readAll() == data)
        return true;

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
