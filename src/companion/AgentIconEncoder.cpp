/*
 * Produces the Base64 icon text for each agent. It first looks in a cache keyed by agent id,
 * checked against the image's cache key; on a miss it redraws the icon at a fixed size, encodes it
 * as JPEG with a PNG fallback, and stores the result. The mutex is held only for the lookup and
 * the store, so two callers can encode the same icon at once, and the later insert replaces the
 * earlier.
 */
#include "companion/AgentIconEncoder.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

namespace {

constexpr int encodedIconSide = 60;
constexpr int jpegQuality = 80;

// Writes into an in-memory buffer. An empty result counts as failure even when the writer reports
// success.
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

std::optional<QString> AgentIconEncoder::base64(const QString& agentId, const QImage& icon) {
    {
        QMutexLocker lock(&m_mutex);
        const auto cached = m_texts.constFind(agentId);
        if (cached != m_texts.constEnd() && !cached->text.isEmpty() && cached->imageKey == icon.cacheKey())
            return cached->text;
    }

    // An icon without pixels leaves the canvas empty; it is still sent.
    QImage canvas(encodedIconSide, encodedIconSide, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    if (icon.width() > 0 && icon.height() > 0) {
        QPainter painter(&canvas);
        // Source mode copies the scaled pixels, alpha included, onto the canvas instead of
        // blending them over the transparent fill.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, encodedIconSide, encodedIconSide), icon, icon.rect());
    }

    auto data = encode(canvas, "jpeg", jpegQuality);
    if (!data)
        data = encode(canvas, "png", -1);
    if (!data)
        return std::nullopt;

    const QString text = QString::fromLatin1(data->toBase64());
    QMutexLocker lock(&m_mutex);
    m_texts.insert(agentId, {icon.cacheKey(), text});
    return text;
}
