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

} // namespace

AgentIconView::AgentIconView(QWidget* parent) : QWidget(parent), m_dot(new Dot(dotDiameter, QColor(), this)) {
    setFixedSize(side, side);
    m_dot->setObjectName(QStringLiteral("runningDot"));
    m_dot->move(side - dotDiameter - dotInset, side - dotDiameter - dotInset);
    applyDotColors();
}

void AgentIconView::setIcon(const QImage& icon) {
    if (icon.cacheKey() == m_iconKey)
        return;
    m_icon = icon;
    m_iconKey = icon.cacheKey();
    m_rendered = QPixmap();
    update();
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
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, side, side);
    QPainterPath clip;
    clip.addRoundedRect(box.adjusted(0.5, 0, -0.5, -1), cornerRadius, cornerRadius);
    // The shadow: 8 % black, one pixel down.
    painter.fillPath(clip.translated(0, 1), QColor(0, 0, 0, 20));
    if (!m_icon.isNull()) {
        const QSizeF fitted = QSizeF(m_icon.size()).scaled(box.size() - QSizeF(1, 1), Qt::KeepAspectRatio);
        const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2 + 0.5), fitted);
        painter.setClipPath(clip);
        painter.drawImage(target, m_icon);
    }
    m_rendered = pixmap;
}

void AgentIconView::paintEvent(QPaintEvent*) {
    if (m_rendered.isNull() || !qFuzzyCompare(m_rendered.devicePixelRatio(), devicePixelRatioF()))
        renderIcon();
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_rendered);
}

void AgentIconView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyDotColors();
    QWidget::changeEvent(event);
}
