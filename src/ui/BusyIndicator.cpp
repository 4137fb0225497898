/*
 * Draws a spinner of eight spokes, each fainter the further it trails a moving head spoke. A 100
 * ms timer advances the head and repaints. showEvent starts the timer and hideEvent stops it, so
 * the animation runs only while the widget is shown.
 */
#include "ui/BusyIndicator.h"

#include "ui/Theme.h"

#include <QPainter>

namespace {

constexpr int spokes = 8;

} // namespace

BusyIndicator::BusyIndicator(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The head wraps from 7 back to 0.
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double radius = width() / 2.0;
    const QColor color = Theme::primary(palette());
    for (int i = 0; i < spokes; ++i) {
        // age is how many steps spoke i trails the head. For example, step 2 and i 7 give (2 - 7 +
        // 8) % 8 = 3, so opacity is 1 - 0.33 = 0.67. Adding spokes keeps the left operand
        // non-negative before the modulo.
        const int age = (m_step - i + spokes) % spokes;
        // The pen width grows with the radius but never drops below 1.5. With the 11-pixel side
        // used on the submit button, radius/4 is about 1.4, so the width is 1.5.
        painter.setPen(QPen(Theme::withOpacity(color, 1.0 - age * 0.11), std::max(1.5, radius / 4),
                            Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(360.0 * i / spokes);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.restore();
    }
}

void BusyIndicator::showEvent(QShowEvent* event) {
    m_timer.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QWidget::hideEvent(event);
}
