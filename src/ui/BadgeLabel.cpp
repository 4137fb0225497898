/*
 * Paints a badge as a filled rounded shape holding an optional symbol and one line of text, sized
 * exactly to that content plus padding. The text and colour setters return early on an unchanged
 * value and otherwise repaint. A text change also asks the layout for new geometry when the size
 * hint moves.
 */
#include "ui/BadgeLabel.h"

#include "ui/Symbols.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

BadgeLabel::BadgeLabel(const Look& look, QWidget* parent) : QWidget(parent), m_look(look) {
    setFont(look.font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BadgeLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    const QSize before = sizeHint();
    m_text = text;
    // The layout is asked again only when the size really moved, so text of equal width causes no
    // relayout.
    if (sizeHint() != before)
        updateGeometry();
    update();
}

void BadgeLabel::setColors(const QColor& text, const QColor& fill) {
    if (text == m_textColor && fill == m_fillColor)
        return;
    m_textColor = text;
    m_fillColor = fill;
    update();
}

QString BadgeLabel::shownText() const {
    QString line = m_text;
    // Line breaks become spaces so the badge stays one line; with a width limit, the middle is
    // elided, keeping the text's start and end.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (m_look.maximumTextWidth > 0)
        return fontMetrics().elidedText(line, Qt::ElideMiddle, m_look.maximumTextWidth);
    return line;
}

QSize BadgeLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    int width = metrics.horizontalAdvance(shownText());
    int height = metrics.height();
    if (!m_look.symbolName.isEmpty()) {
        const int symbol = Symbols::boxSize(m_look.symbolPoints);
        width += symbol + m_look.spacing;
        height = std::max(height, symbol);
    }
    // Padding counts on both sides, and the fractional total is rounded up so the drawn content is
    // never cut.
    return {static_cast<int>(std::ceil(width + 2 * m_look.paddingX)),
            static_cast<int>(std::ceil(height + 2 * m_look.paddingY))};
}

void BadgeLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    // A negative radius means half the height: a 20-pixel tall badge gets radius 10, giving
    // semicircular ends.
    const double radius = m_look.cornerRadius < 0 ? shape.height() / 2 : m_look.cornerRadius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fillColor);
    painter.drawRoundedRect(shape, radius, radius);

    double x = m_look.paddingX;
    if (!m_look.symbolName.isEmpty()) {
        const int symbol = Symbols::boxSize(m_look.symbolPoints);
        painter.drawPixmap(QPointF(x, (height() - symbol) / 2.0),
                           Symbols::pixmap(m_look.symbolName, symbol, m_textColor, devicePixelRatioF()));
        x += symbol + m_look.spacing;
    }
    painter.setPen(m_textColor);
    painter.setFont(font());
    // The text box runs from after the symbol to the right padding, one pixel wider so the last
    // glyph is not clipped by rounding.
    painter.drawText(QRectF(x, 0, width() - x - m_look.paddingX + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
