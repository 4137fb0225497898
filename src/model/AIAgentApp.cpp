#include "model/AIAgentApp.h"

#include "platform/Workspace.h"

#include <QBuffer>
#include <QHash>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>

namespace {

// Icons by application path, so the workspace is asked once per application. Never shrinks:
// it holds one entry per installed agent at most.
struct AppIconCache {
    QMutex mutex;
    QHash<QString, QImage> images;
};

// Base64 icon texts by agent id, so broadcasts don't re-encode unchanged icons. Each text
// remembers which image it was made from: a copy of the record encoding its old icon while
// another copy is given a new one must not leave the old text in place of the new.
struct IconCache {
    struct Entry {
        qint64 imageKey = 0;
        QString text;
    };
    QMutex mutex;
    QHash<QString, Entry> texts;
};

AppIconCache& appIconCache() {
    static AppIconCache cache;
    return cache;
}

IconCache& iconCache() {
    static IconCache cache;
    return cache;
}

constexpr int emptyIconSide = 40;
constexpr int encodedIconSide = 60;
constexpr int jpegQuality = 80;

QImage emptyIcon() {
    QImage image(emptyIconSide, emptyIconSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage iconForConstruction(const QString& appPath) {
    AppIconCache& cache = appIconCache();
    {
        QMutexLocker lock(&cache.mutex);
        const auto found = cache.images.constFind(appPath);
        if (found != cache.images.constEnd())
            return *found;
    }
    Workspace& workspace = Workspace::shared();
    if (!workspace.fileExists(appPath))
        return emptyIcon();
    const QImage image = workspace.iconForFile(appPath);
    QMutexLocker lock(&cache.mutex);
    cache.images.insert(appPath, image);
    return image;
}

std::optional<QByteArray> encode(const QImage& image, const char* format, int quality) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image) || data.isEmpty())
        return std::nullopt;
    return data;
}

} // namespace

AIAgentApp::AIAgentApp(QString id, QString name, QString displayName, QString bundleId, QString appPath,
                       qint64 sortOrder, bool isRunning, std::optional<qint32> pid, double cpuPercent,
                       AgentState state, std::optional<QString> currentTask, std::optional<QString> modelName,
                       qint64 inputTokens, qint64 outputTokens, qint64 todayTokens, qint64 historyTokens,
                       qint64 tokensPerSec, std::optional<QImage> icon)
    : displayName(std::move(displayName)), appPath(std::move(appPath)), isRunning(isRunning), pid(pid),
      cpuPercent(cpuPercent), state(state), currentTask(std::move(currentTask)),
      modelName(std::move(modelName)), inputTokens(inputTokens), outputTokens(outputTokens),
      todayTokens(todayTokens), historyTokens(historyTokens), tokensPerSec(tokensPerSec),
      sortOrder(sortOrder), lastProbedTime(QDateTime::currentDateTime()), m_id(std::move(id)),
      m_name(std::move(name)), m_bundleId(std::move(bundleId)) {
    m_icon = icon ? *icon : iconForConstruction(this->appPath);
}

void AIAgentApp::setIcon(const QImage& icon) {
    const bool sameImage = icon.cacheKey() == m_icon.cacheKey();
    m_icon = icon;
    if (sameImage)
        return;
    IconCache& cache = iconCache();
    QMutexLocker lock(&cache.mutex);
    cache.texts.remove(m_id);
}

std::optional<QString> AIAgentApp::iconBase64() const {
    IconCache& cache = iconCache();
    {
        QMutexLocker lock(&cache.mutex);
        const auto cached = cache.texts.constFind(m_id);
        if (cached != cache.texts.constEnd() && !cached->text.isEmpty() &&
            cached->imageKey == m_icon.cacheKey())
            return cached->text;
    }

    QImage source = m_icon;
    if (source.width() <= 0 || source.height() <= 0) {
        Workspace& workspace = Workspace::shared();
        if (workspace.fileExists(appPath)) {
            source = workspace.iconForFile(appPath);
        } else if (const auto url = workspace.urlForApplication(m_bundleId)) {
            source = workspace.iconForFile(*url);
        }
    }

    QImage canvas(encodedIconSide, encodedIconSide, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    if (!source.isNull()) {
        QPainter painter(&canvas);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, encodedIconSide, encodedIconSide), source, source.rect());
    }

    auto data = encode(canvas, "jpeg", jpegQuality);
    if (!data)
        data = encode(canvas, "png", -1);
    if (!data)
        return std::nullopt;

    const QString text = QString::fromLatin1(data->toBase64());
    QMutexLocker lock(&cache.mutex);
    cache.texts.insert(m_id, {m_icon.cacheKey(), text});
    return text;
}

QString AIAgentApp::formatTokenNumber(qint64 n) {
    if (n >= 1'000'000)
        return QString::asprintf("%.2fM", static_cast<double>(n) / 1'000'000.0);
    if (n >= 1'000)
        return QString::asprintf("%.1fk", static_cast<double>(n) / 1'000.0);
    return QString::number(n);
}

bool AIAgentApp::operator==(const AIAgentApp& other) const {
    return m_id == other.m_id && isRunning == other.isRunning && pid == other.pid && state == other.state &&
           displayName == other.displayName && currentTask == other.currentTask &&
           modelName == other.modelName && inputTokens == other.inputTokens &&
           outputTokens == other.outputTokens && todayTokens == other.todayTokens &&
           historyTokens == other.historyTokens && tokensPerSec == other.tokensPerSec;
}
