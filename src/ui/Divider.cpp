/*
 * Paints a one-pixel line in the primary text colour at 0.2 times the requested opacity,
 * stretching across its layout.
 */
#include "ui/Divider.h"

#include "ui/Theme.h"

#include <QPainter>

namespace {

// A separator line is the text colour, faintly.
constexpr double separatorOpacity = 0.2;

} // namespace

Divider::Divider(double opacity, QWidget* parent) : QWidget(parent), m_opacity(opacity) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // For example, Divider(0.3) fills at 0.2 × 0.3 = 0.06 opacity.
    painter.fillRect(rect(), Theme::withOpacity(Theme::primary(palette()), separatorOpacity * m_opacity));
}
