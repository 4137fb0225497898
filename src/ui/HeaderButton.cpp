/*
 * Paints a fixed 28-pixel header button: a faint rounded square tinted from the primary colour,
 * with the symbol centred in the secondary colour, all at reduced opacity while pressed. An
 * optional action is run on each click.
 */
#include "ui/HeaderButton.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QPainter>

namespace {

constexpr int side = 28;
constexpr double symbolPoints = 11;
constexpr double cornerRadius = 6;

} // namespace

HeaderButton::HeaderButton(const QString& icon, const QString& help, std::function<void()> action,
                           QWidget* parent)
    : QAbstractButton(parent), m_icon(icon) {
    setToolTip(help);
    setFixedSize(side, side);
    setFocusPolicy(Qt::NoFocus);
    // An empty action is not connected, so clicking then only emits clicked.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize HeaderButton::sizeHint() const {
    return {side, side};
}

void HeaderButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        painter.setOpacity(0.6);
    const QColor primary = Theme::primary(palette());
    painter.setPen(QPen(Theme::withOpacity(primary, 0.12), 1));
    painter.setBrush(Theme::withOpacity(primary, 0.06));
    // The half-pixel inset centres the 1-pixel pen on pixel rows, so the outline is not clipped at
    // the widget's edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    const int symbol = Symbols::boxSize(symbolPoints);
    // The pixmap is centred using the box side computed for the 11-point symbol. The device pixel
    // ratio is passed along with it.
    painter.drawPixmap((width() - symbol) / 2, (height() - symbol) / 2,
                       Symbols::pixmap(m_icon, symbol, Theme::secondary(palette()), devicePixelRatioF()));
}
