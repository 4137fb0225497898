/*
 * Reads and writes string settings in an INI file through a short-lived QSettings for each call,
 * so every read sees what is on disk. Before any write, prepareFile() creates the folder as 0700
 * and the file as 0600, and narrows either one when its permissions are looser. sync() then
 * flushes and turns a QSettings error into lastError(). A write whose preparation fails touches no
 * value.
 */
#include "cloud/CloudSettings.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr QFileDevice::Permissions privateFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Any of these bits set on a path counts as not private.
constexpr QFileDevice::Permissions groupAndOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther | QFileDevice::ExeOther;

// Takes every permission away from group and others, and gives the owner what `wanted` says.
bool makePrivate(const QString& path, QFileDevice::Permissions wanted) {
    // Leaves the mode alone when group and others have nothing and the owner has at least
    // `wanted`; otherwise it replaces the whole mode. For example, a file at 0644 becomes 0600,
    // while one at 0700 is left as it is.
    const QFileDevice::Permissions current = QFile::permissions(path);
    if ((current & groupAndOthers) == 0 && (current & wanted) == wanted)
        return true;
    return QFile::setPermissions(path, wanted);
}

} // namespace

QString CloudSettings::defaultPath() {
    return Paths::settingsDirectory() + QStringLiteral("/Velomar.ini");
}

CloudSettings::CloudSettings(QString path) : m_path(std::move(path)) {}

std::optional<QString> CloudSettings::string(const QString& key) const {
    const QSettings settings(m_path, QSettings::IniFormat);
    const QVariant value = settings.value(key);
    // A missing key gives an invalid QVariant and so nothing; the client's constructor still
    // rejects empty strings itself.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

bool CloudSettings::setStrings(const QList<QPair<QString, QString>>& values) {
    // Preparation comes first, so the file already exists with private permissions before
    // QSettings writes the token into it.
    if (!prepareFile())
        return false;
    QSettings settings(m_path, QSettings::IniFormat);
    // Values are set in order, so a key given twice keeps the later value.
    for (const auto& [key, value] : values)
        settings.setValue(key, value);
    return sync(settings);
}

bool CloudSettings::remove(const QStringList& keys) {
    if (!prepareFile())
        return false;
    QSettings settings(m_path, QSettings::IniFormat);
    for (const QString& key : keys)
        settings.remove(key);
    return sync(settings);
}

// QSettings replaces the file through a temporary copy that takes over the permissions of
// the file it replaces, so a file created private stays private in every later version.
bool CloudSettings::prepareFile() {
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir dir;
    if (!dir.exists(folder)) {
        // mkpath creates the parent chain with default permissions, and only the last folder is
        // made with privateFolder; for a/b/c.ini, a gets the default mode and b gets 0700.
        if (!dir.mkpath(QFileInfo(folder).absolutePath()) || !dir.mkdir(folder, privateFolder)) {
            m_lastError = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
    }
    // Runs on a folder that already existed too, so one made earlier with wider permissions is
    // narrowed.
    if (!makePrivate(folder, privateFolder)) {
        m_lastError = QStringLiteral("cannot make %1 private").arg(folder);
        return false;
    }
    QFile file(m_path);
    // NewOnly with privateFile creates the file as 0600 from the start, so it never exists with
    // default permissions; a file that already exists is not opened and is only narrowed below.
    if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, privateFile)) {
        m_lastError = QStringLiteral("cannot create %1: %2").arg(m_path, file.errorString());
        return false;
    }
    file.close();
    if (!makePrivate(m_path, privateFile)) {
        m_lastError = QStringLiteral("cannot make %1 private").arg(m_path);
        return false;
    }
    return true;
}

bool CloudSettings::sync(QSettings& settings) {
    // The status is checked after an explicit sync, so a write that failed is reported here rather
    // than lost when the QSettings object is destroyed.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        m_lastError = QStringLiteral("cannot write %1").arg(m_path);
        return false;
    }
    return true;
}
