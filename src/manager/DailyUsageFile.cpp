#include "manager/DailyUsageFile.h"

#include "platform/Paths.h"
#include "platform/unix/DurableSave.h"
#include "platform/unix/ReadOnlyFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

QString setAsidePrefix(const QString& path) {
    return QFileInfo(path).fileName() + QStringLiteral(".corrupt-");
}

// The names of the copies kept beside the store at path, newest first.
QStringList setAsideCopiesNewestFirst(const QString& path) {
    QStringList copies = QDir(QFileInfo(path).absolutePath())
                             .entryList({setAsidePrefix(path) + QLatin1Char('*')},
                                        QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    std::sort(copies.begin(), copies.end(), std::greater<>());
    return copies;
}

} // namespace

struct DailyUsageFile::Examined {
    enum Kind { valid, missing, unreadable, invalid };
    Kind kind = missing;
    std::optional<DailyUsageStore> store;
    QString reason;
};

DailyUsageFile::DailyUsageFile(QString path) : m_path(std::move(path)) {}

QString DailyUsageFile::defaultPath() {
    return Paths::applicationSupportDirectory() + QStringLiteral("/AIAgentManager/today_usage.json");
}

DailyUsageFile::Examined DailyUsageFile::examine() const {
    ReadOnlyFile::Opening opening = ReadOnlyFile::openExplained(m_path);
    if (!opening.file) {
        switch (opening.failure) {
        case ReadOnlyFile::Failure::missing:
            return {Examined::missing, std::nullopt, opening.reason};
        case ReadOnlyFile::Failure::notRegularFile:
            return {Examined::invalid, std::nullopt, opening.reason};
        case ReadOnlyFile::Failure::permissionDenied:
        case ReadOnlyFile::Failure::otherError:
            return {Examined::unreadable, std::nullopt, opening.reason};
        }
    }
    const std::optional<FileStamp> stamp = opening.file->stamp();
    if (!stamp)
        return {Examined::unreadable, std::nullopt, QStringLiteral("its size cannot be read")};
    if (stamp->size > maxFileSize)
        return {Examined::invalid, std::nullopt, QStringLiteral("far too large")};
    const std::optional<QByteArray> bytes = opening.file->readAll(maxFileSize);
    if (!bytes)
        return {Examined::unreadable, std::nullopt, QStringLiteral("read error")};
    std::optional<DailyUsageStore> store = decodeDailyUsageStore(*bytes);
    if (!store)
        return {Examined::invalid, std::nullopt, QStringLiteral("not a valid store")};
    return {Examined::valid, std::move(store), QString()};
}

std::optional<DailyUsageStore> DailyUsageFile::read() const {
    return examine().store;
}

DailyUsageFile::Loaded DailyUsageFile::load() {
    Examined found = examine();
    switch (found.kind) {
    case Examined::valid:
        return {std::move(found.store), LoadStatus::restored, QString()};
    case Examined::missing:
        return {std::nullopt, LoadStatus::missing, QString()};
    case Examined::unreadable:
        m_keepOff = true;
        return {std::nullopt, LoadStatus::unreadable, found.reason};
    case Examined::invalid:
        break;
    }
    if (const std::optional<QString> aside = setAside()) {
        pruneSetAsideCopies();
        return {std::nullopt, LoadStatus::setAside, *aside};
    }
    // What cannot be moved aside must not be written over either.
    m_keepOff = true;
    return {std::nullopt, LoadStatus::unreadable,
            found.reason + QStringLiteral(", and it could not be moved aside")};
}

std::optional<QString> DailyUsageFile::setAside() const {
    const QFileInfo file(m_path);
    // The time of the move, in UTC so that names sort in the order the copies were made. A copy
    // made in the same millisecond, or under a clock that was ahead, would sort before the newest
    // one, and pruning would then take the newest: such a copy is named after the newest instead.
    QString name = setAsidePrefix(m_path) +
                   QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    const QStringList copies = setAsideCopiesNewestFirst(m_path);
    if (!copies.isEmpty() && name <= copies.first())
        name = copies.first();
    const QString stem = file.absolutePath() + QLatin1Char('/') + name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString aside =
            attempt == 0 ? stem : stem + QStringLiteral("-%1").arg(attempt, 2, 10, QChar('0'));
        if (QFileInfo(aside).exists() || QFileInfo(aside).isSymLink())
            continue;
        // QFile::rename refuses to replace an existing name, so no copy is ever overwritten.
        return QFile::rename(m_path, aside) ? std::optional(aside) : std::nullopt;
    }
    return std::nullopt;
}

void DailyUsageFile::pruneSetAsideCopies() const {
    QDir folder(QFileInfo(m_path).absolutePath());
    const QStringList copies = setAsideCopiesNewestFirst(m_path);
    for (qsizetype i = keptSetAsideCopies; i < copies.size(); ++i)
        folder.remove(copies.at(i));
}

void DailyUsageFile::createFolder() const {
    QStringList missing;
    for (QString folder = QFileInfo(m_path).absolutePath(); !QFileInfo::exists(folder);
         folder = QFileInfo(folder).absolutePath()) {
        missing.prepend(folder);
        if (QDir(folder).isRoot())
            break;
    }
    for (const QString& folder : missing)
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

DailyUsageFile::Saved DailyUsageFile::save(const DailyUsageStore& store) {
    if (m_keepOff)
        return {false, QStringLiteral("the file there could not be read at start and is left as it is")};
    const QByteArray data = encodeDailyUsageStore(store);

    if (QFileInfo(m_path).isSymLink()) {
        // Writing through a link would change a file anywhere; the link itself goes.
        if (!QFile::remove(m_path))
            return {false, QStringLiteral("a symbolic link is in the way and cannot be removed")};
    } else if (const std::optional<ReadOnlyFile> current = ReadOnlyFile::open(m_path);
               current && current->readAll(data.size()) == data) {
        // A save follows every refresh; when the file already holds these very bytes, writing
        // and syncing them again every few seconds would only wear the disk.
        return {};
    }

    createFolder();
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return {false, file.errorString()};
    // QSaveFile follows a link it finds when opening; one that appeared since the check above
    // ends this save, and the next one removes it.
    if (QFileInfo(m_path).isSymLink()) {
        file.cancelWriting();
        return {false, QStringLiteral("a symbolic link appeared at the path")};
    }
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return {false, error};
    }
    if (const std::optional<QString> error = commitDurably(file))
        return {false, *error};
    return {};
}
