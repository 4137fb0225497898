/*
 * Draws the tray icon: the status symbol, with a green count badge in the lower right whenever at
 * least one agent runs, and builds a `QIcon` from that drawing at several sizes.
 */
#include "ui/StatusIcon.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QString statusSymbol = QStringLiteral("sparkles.rectangle.stack.fill");

// Readable on light and dark panels alike.
const QColor symbolColor(0, 122, 255);
const QColor badgeColor(48, 209, 88);

} // namespace

namespace StatusIcon {

QString title(int runningCount) {
    // Zero or a negative count gives an empty title; 3 gives " 3".
    if (runningCount < 1)
        return QString();
    return QLatin1Char(' ') + QString::number(runningCount);
}

QImage image(int runningCount, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    painter.drawPixmap(0, 0, Symbols::pixmap(statusSymbol, size, symbolColor));
    if (runningCount < 1)
        return image;

    // The badge: the count, white and bold on a green capsule in the lower right corner, with a
    // ring of clear space so it stands off the symbol.
    const QString text = runningCount > 99 ? QStringLiteral("99+") : QString::number(runningCount);
    QFont font = Theme::font(size * 0.5, QFont::Bold);
    // Half the icon size, at least 6 px: 16 gives 8 px and 32 gives 16 px.
    font.setPixelSize(std::max(6, static_cast<int>(size * 0.5)));
    const QFontMetricsF metrics(font);
    const double height = size * 0.62;
    // At least as wide as it is high, so one digit gives a circle: at size 32, the height is
    // 19.84.
    const double width = std::max(height, metrics.horizontalAdvance(text) + size * 0.22);
    const QRectF badge(size - width, size - height, width, height);
    QPainterPath capsule;
    capsule.addRoundedRect(badge, height / 2, height / 2);
    // Stroking in clear mode erases a ring along the capsule's outline, at least 1 px wide, before
    // the capsule is filled over it.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.strokePath(capsule, QPen(Qt::black, std::max(1.0, size / 12.0)));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillPath(capsule, badgeColor);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, text);
    return image;
}

QIcon icon(int runningCount) {
    QIcon result;
    // The same count is drawn at each of these six sizes.
    for (const int size : {16, 22, 24, 32, 48, 64})
        result.addPixmap(QPixmap::fromImage(image(runningCount, size)));
    return result;
}

} // namespace StatusIcon
