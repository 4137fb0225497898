/*
 * Paints a fixed 32-pixel square button as a rounded rectangle with a centred symbol. Its fill,
 * border and symbol colours all come from one colour and the filled or destructive choice. A click
 * runs the callback given at construction.
 */
#include "ui/ActionButton.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QPainter>

namespace {

constexpr int side = 32;
constexpr double symbolPoints = 11;
constexpr double cornerRadius = 7;

} // namespace

ActionButton::ActionButton(const QString& icon, const QColor& color, bool isDestructive, bool filled,
                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_color(color), m_isDestructive(isDestructive),
      m_filled(filled) {
    setFixedSize(side, side);
    // With no focus policy, a click does not pull keyboard focus away from other widgets.
    setFocusPolicy(Qt::NoFocus);
    // An empty function connects nothing, so clicks then only emit clicked.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

ActionButton::ActionButton(const QString& icon, const QColor& color, std::function<void()> action,
                           QWidget* parent)
    : ActionButton(icon, color, false, false, std::move(action), parent) {}

QColor ActionButton::fillColor() const {
    if (m_filled)
        return m_color;
    // An unfilled button uses the colour at 10 % opacity when destructive and 6 % otherwise; its
    // border uses 25 % or 15 %.
    return Theme::withOpacity(m_color, m_isDestructive ? 0.10 : 0.06);
}

QColor ActionButton::borderColor() const {
    if (m_filled)
        return Qt::transparent;
    return Theme::withOpacity(m_color, m_isDestructive ? 0.25 : 0.15);
}

QColor ActionButton::symbolColor() const {
    return m_filled ? QColor(Qt::white) : m_color;
}

QSize ActionButton::sizeHint() const {
    return {side, side};
}

void ActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // While pressed, the whole button, symbol included, is drawn at 60 % opacity.
    if (isDown())
        painter.setOpacity(0.6);
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(fillColor());
    // The half-pixel inset centres the 1-pixel border on whole pixels, so the widget's edge does
    // not cut it.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    const int symbol = Symbols::boxSize(symbolPoints);
    painter.drawPixmap((width() - symbol) / 2, (height() - symbol) / 2,
                       Symbols::pixmap(m_icon, symbol, symbolColor(), devicePixelRatioF()));
}
