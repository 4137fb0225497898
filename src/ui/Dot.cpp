/*
 * Paints an antialiased filled circle in a fixed box, with an optional ring over its edge. It
 * ignores mouse events, so presses reach whatever lies beneath it.
 */
#include "ui/Dot.h"

#include <QPainter>

#include <cmath>

Dot::Dot(double diameter, const QColor& color, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_color(color) {
    // The box is rounded up so a fractional diameter such as 7.5 gets an 8-pixel box and is not
    // clipped.
    const int side = static_cast<int>(std::ceil(diameter));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Dot::setColor(const QColor& color) {
    // An unchanged colour returns without scheduling a repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void Dot::setOutline(const QColor& color, double width) {
    m_outlineColor = color;
    m_outlineWidth = width;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(0, 0, m_diameter, m_diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(circle);
    // A width of zero, the default, means no ring is drawn.
    if (m_outlineWidth > 0) {
        // A pen straddles its path, so insetting by half its width keeps the whole ring inside the
        // filled circle. For example, a width of 2 insets 1 pixel.
        const double inset = m_outlineWidth / 2;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(m_outlineColor, m_outlineWidth));
        painter.drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
    }
}
