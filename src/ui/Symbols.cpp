/*
 * Turns symbol names into tinted pixmaps. A name is first looked up as an SVG resource and
 * rendered into a square image at device resolution; if there is none, a desktop theme icon is
 * painted instead. Every pixel then takes the requested colour while keeping its own coverage. Two
 * function-local caches sit in front of this: one holds parsed renderers per name for the life of
 * the process, and one holds finished pixmaps per name, size, colour and ratio, and is emptied at
 * once when it reaches 256 entries.
 */
#include "ui/Symbols.h"

#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace {

// The Qt resource path of a drawing, for example ":/symbols/bolt.fill.svg" for "bolt.fill".
QString drawingPath(const QString& name) {
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// Icon theme names standing in for a drawing we do not ship.
QString themeFallback(const QString& name) {
    // Built once, on the first call. value() returns an empty string for an unlisted name, and
    // draw treats that as having no fallback.
    static const QHash<QString, QString> names{
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start")},
        {QStringLiteral("stop.circle.fill"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("go-down")},
        {QStringLiteral("arrow.up.circle"), QStringLiteral("go-up")},
        {QStringLiteral("macwindow.on.rectangle"), QStringLiteral("window-new")},
        {QStringLiteral("iphone.radiowaves.left.and.right"), QStringLiteral("phone")},
        {QStringLiteral("ipad.and.iphone"), QStringLiteral("phone")},
    };
    return names.value(name);
}

// The ratio is kept as a rounded integer so that nearly equal reals share an entry: 1.25 and
// 1.2500001 both give 125.
struct CacheKey {
    QString name;
    int size;
    QRgb color;
    int scaledRatio; // devicePixelRatio × 100

    bool operator==(const CacheKey&) const = default;
};

// QHash finds this overload by argument-dependent lookup. It hashes the same four fields that
// operator== compares, so equal keys land in the same bucket.
size_t qHash(const CacheKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.name, key.size, key.color, key.scaledRatio);
}

// Enough for every symbol of the panel in each colour it takes; cleared when full.
constexpr qsizetype maximumCachedPixmaps = 256;

// A function-local static, so the cache is created on first use.
QHash<QString, std::shared_ptr<QSvgRenderer>>& renderers() {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    return cache;
}

std::shared_ptr<QSvgRenderer> rendererFor(const QString& name) {
    auto& cache = renderers();
    // A cached null renderer is returned as well, so a name without a valid drawing is checked and
    // parsed only once. hasDrawing relies on the same cache.
    if (const auto found = cache.constFind(name); found != cache.constEnd())
        return *found;
    std::shared_ptr<QSvgRenderer> renderer;
    if (QFile::exists(drawingPath(name))) {
        renderer = std::make_shared<QSvgRenderer>(drawingPath(name));
        // An unparsable SVG is dropped, and the name then behaves as if no drawing were shipped,
        // falling back to the theme icon.
        if (!renderer->isValid())
            renderer.reset();
    }
    cache.insert(name, renderer);
    return renderer;
}

// SourceIn keeps each pixel's existing alpha and replaces its colour, so anti-aliased edges stay
// smooth in the new tint. The image is taken by value and painted in place.
QImage tinted(QImage image, const QColor& color) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QPixmap draw(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    // Rounds up to whole device pixels, so 11 at ratio 1.5 gives 17. A size of zero still yields a
    // 1×1 image.
    const int devicePixels = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    QImage image(devicePixels, devicePixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (const auto renderer = rendererFor(name)) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer->render(&painter, QRectF(0, 0, devicePixels, devicePixels));
    } else {
        const QIcon icon = QIcon::fromTheme(themeFallback(name));
        // This null pixmap is cached by Symbols::pixmap like any other result, so the theme lookup
        // is not repeated.
        if (themeFallback(name).isEmpty() || icon.isNull())
            return {};
        QPainter painter(&image);
        icon.paint(&painter, image.rect());
    }
    QPixmap pixmap = QPixmap::fromImage(tinted(std::move(image), color));
    // With this ratio set, the pixmap paints at about `size` logical pixels while holding the
    // denser image.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace

namespace Symbols {

// Rounds to the nearest pixel, for example 11 points gives 13.2, so 13, and 14 points gives 16.8,
// so 17.
int boxSize(double points) {
    // A symbol stands a little taller than the text of the same size.
    return static_cast<int>(std::lround(points * 1.2));
}

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    static QHash<CacheKey, QPixmap> cache;
    // The colour is keyed by its rgba value, so equal colours built in different specs share an
    // entry.
    const CacheKey key{name, size, color.rgba(), static_cast<int>(std::lround(devicePixelRatio * 100))};
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // The whole cache is cleared rather than single entries evicted; the next calls redraw and
    // refill it.
    if (cache.size() >= maximumCachedPixmaps)
        cache.clear();
    const QPixmap result = draw(name, size, color, devicePixelRatio);
    cache.insert(key, result);
    return result;
}

// True only for a shipped, valid SVG. A theme fallback does not count.
bool hasDrawing(const QString& name) {
    return rendererFor(name) != nullptr;
}

} // namespace Symbols
