/*
 * Paints an agent's 40-pixel icon tile and places a child dot widget in its lower right corner,
 * coloured by running state. The tile is rendered into a cached pixmap. The cache is cleared when
 * the image, the shown letter, the palette or the device pixel ratio changes, and it is redrawn on
 * the next paint. An image with the same cache key as the last one is ignored. An image with no
 * visible pixel is replaced by the trimmed name's uppercased first character, or "?" for a blank
 * name.
 */
#include "ui/AgentIconView.h"

#include "ui/Dot.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int side = 40;
constexpr double cornerRadius = 8;
constexpr int dotDiameter = 8;
constexpr int dotInset = 2; // the dot sits this far into the icon from its corner

// An icon with no pixel that can be seen: none at all, or the transparent placeholder a record
// starts with.
bool isBlank(const QImage& icon) {
    if (icon.isNull())
        return true;
    // Without alpha every pixel is opaque, so the image counts as visible without scanning it.
    if (!icon.hasAlphaChannel())
        return false;
    // Converting gives one known 32-bit layout, so each scan line can be read as QRgb values.
    const QImage pixels = icon.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (qAlpha(line[x]) != 0)
                return false;
        }
    }
    return true;
}

// The first character of a name, whole even outside the Basic Multilingual Plane.
QString initialOf(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    // A leading high surrogate takes its partner too, so the initial is never half a pair; a lone
    // high surrogate that is the whole string stays one unit.
    const qsizetype length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

} // namespace

AgentIconView::AgentIconView(QWidget* parent) : QWidget(parent), m_dot(new Dot(dotDiameter, QColor(), this)) {
    setFixedSize(side, side);
    m_dot->setObjectName(QStringLiteral("runningDot"));
    // Both coordinates are 40 − 8 − 2 = 30, so the dot ends 2 pixels inside the corner.
    m_dot->move(side - dotDiameter - dotInset, side - dotDiameter - dotInset);
    applyDotColors();
}

void AgentIconView::setIcon(const QImage& icon) {
    // A matching cache key means the same image data, so the cached tile and the blank check stay
    // valid.
    if (icon.cacheKey() == m_iconKey)
        return;
    m_icon = icon;
    m_iconKey = icon.cacheKey();
    m_iconIsBlank = isBlank(icon);
    m_rendered = QPixmap();
    update();
}

void AgentIconView::setName(const QString& name) {
    const QString initial = initialOf(name);
    if (initial == m_initial)
        return;
    m_initial = initial;
    // The letter is drawn only over a blank icon, so only then does the cached tile need
    // redrawing.
    if (m_iconIsBlank) {
        m_rendered = QPixmap();
        update();
    }
}

QString AgentIconView::shownInitial() const {
    return m_iconIsBlank ? m_initial : QString();
}

void AgentIconView::setRunning(bool running) {
    m_running = running;
    applyDotColors();
}

void AgentIconView::applyDotColors() {
    const QPalette& colors = palette();
    m_dot->setColor(Theme::system(m_running ? Theme::SystemColor::green : Theme::SystemColor::gray, colors));
    m_dot->setOutline(Theme::windowBackground(colors), 1.5);
}

// The icon is scaled and clipped once per image, not on every paint.
void AgentIconView::renderIcon() {
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels, e.g. 80 × 80 at ratio 2, and is tagged with the ratio
    // so it paints at 40 × 40 logical.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, side, side);
    QPainterPath clip;
    // The clip is 39 × 39, leaving the bottom pixel row for the same shape shifted one down as a
    // shadow.
    clip.addRoundedRect(box.adjusted(0.5, 0, -0.5, -1), cornerRadius, cornerRadius);
    // The shadow: 8 % black, one pixel down.
    painter.fillPath(clip.translated(0, 1), QColor(0, 0, 0, 20));
    if (m_iconIsBlank) {
        const QPalette& colors = palette();
        painter.fillPath(clip, Theme::withOpacity(Theme::primary(colors), 0.08));
        painter.setPen(Theme::secondary(colors));
        painter.setFont(Theme::font(18, QFont::Bold, Theme::FontDesign::rounded));
        painter.drawText(box.adjusted(0, 0, 0, -1), Qt::AlignCenter, m_initial);
    } else {
        // Fits the image into 39 × 39 while keeping its aspect: 128 × 64 becomes 39 × 19.5,
        // centred half a pixel above the box centre like the clip.
        const QSizeF fitted = QSizeF(m_icon.size()).scaled(box.size() - QSizeF(1, 1), Qt::KeepAspectRatio);
        const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2 + 0.5), fitted);
        painter.setClipPath(clip);
        painter.drawImage(target, m_icon);
    }
    m_rendered = pixmap;
}

void AgentIconView::paintEvent(QPaintEvent*) {
    // The tile is also rebuilt when the widget lands on a screen with another pixel ratio, since
    // the cache was drawn for the old one.
    if (m_rendered.isNull() || !qFuzzyCompare(m_rendered.devicePixelRatio(), devicePixelRatioF()))
        renderIcon();
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_rendered);
}

void AgentIconView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        applyDotColors();
        m_rendered = QPixmap(); // the letter's tile takes the palette's colours
    }
    QWidget::changeEvent(event);
}
