#include "platform/linux/IconThemeLookup.h"

#include "platform/Paths.h"
#include "platform/unix/ReadOnlyFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

namespace {

constexpr int preferredSize = 128;
// Application icons are small; a larger file is not worth decoding for a 60 × 60 card.
constexpr qint64 maximumIconFileSize = 4 * 1024 * 1024;

// Theme sub-folders in order of preference: the sizes a 60 × 60 card icon is drawn from
// best first, then larger, then smaller.
const QStringList& sizeFolders() {
    static const QStringList folders = {
        QStringLiteral("128x128"),  QStringLiteral("96x96"),   QStringLiteral("64x64"),
        QStringLiteral("scalable"), QStringLiteral("256x256"), QStringLiteral("512x512"),
        QStringLiteral("72x72"),    QStringLiteral("48x48"),   QStringLiteral("32x32"),
    };
    return folders;
}

const QStringList& extensions() {
    static const QStringList list = {QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("xpm")};
    return list;
}

QStringList iconBaseDirectories() {
    QStringList bases{Paths::applicationSupportDirectory() + QStringLiteral("/icons")};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& data : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(data))
            bases.append(data + QStringLiteral("/icons"));
    }
    return bases;
}

QString existingWithExtension(const QString& stem) {
    for (const QString& extension : extensions()) {
        const QString candidate = stem + QLatin1Char('.') + extension;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

} // namespace

namespace IconThemeLookup {

QString findIconFile(const QString& iconValue) {
    if (iconValue.isEmpty())
        return {};
    if (QDir::isAbsolutePath(iconValue))
        return QFileInfo(iconValue).isFile() ? iconValue : QString();
    if (iconValue.contains(QLatin1Char('/')))
        return {}; // relative paths mean nothing here
    QString name = iconValue;
    for (const QString& extension : extensions()) {
        if (name.endsWith(QLatin1Char('.') + extension))
            name.chop(extension.size() + 1);
    }
    const QStringList bases = iconBaseDirectories();
    for (const QString& theme : {QStringLiteral("hicolor"), QStringLiteral("Adwaita")}) {
        for (const QString& size : sizeFolders()) {
            for (const QString& base : bases) {
                const QString found =
                    existingWithExtension(base + QLatin1Char('/') + theme + QLatin1Char('/') + size +
                                          QStringLiteral("/apps/") + name);
                if (!found.isEmpty())
                    return found;
            }
        }
    }
    return existingWithExtension(QStringLiteral("/usr/share/pixmaps/") + name);
}

QImage load(const QString& iconValue) {
    const QString file = findIconFile(iconValue);
    if (file.isEmpty())
        return {};
    // Read through ReadOnlyFile: a FIFO or device under an icon's name must not stall the
    // refresh, and the decoder only ever sees bytes already in memory.
    const std::optional<ReadOnlyFile> opened = ReadOnlyFile::open(file);
    std::optional<QByteArray> bytes = opened ? opened->readAll(maximumIconFileSize) : std::nullopt;
    if (!bytes)
        return {};
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QFileInfo(file).suffix().toLower().toLatin1());
    if (file.endsWith(QLatin1String(".svg")))
        reader.setScaledSize(QSize(preferredSize, preferredSize));
    return reader.read(); // a null image when the file is not an image
}

} // namespace IconThemeLookup
