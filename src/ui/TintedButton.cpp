/*
 * A flat button that draws a symbol pixmap and one line of text, both in the same tint, over an
 * optional rounded background made from that tint. The Look given at construction stays fixed and
 * drives both size and painting. setContent changes what is shown, and it recomputes the tooltip,
 * because the tooltip depends on whether the label was cut.
 */
#include "ui/TintedButton.h"

#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QPainter>

#include <cmath>

TintedButton::TintedButton(const Look& look, QWidget* parent) : QAbstractButton(parent), m_look(look) {
    setFont(look.font);
    // Clicking does not take keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TintedButton::setContent(const QString& symbolName, const QString& label, const QColor& tint) {
    if (symbolName == m_symbolName && label == m_label && tint == m_tint)
        return;
    // Only the label changes the width; the symbol box comes from the Look, and the tint only
    // colours.
    const bool resized = label != m_label;
    m_symbolName = symbolName;
    m_label = label;
    m_tint = tint;
    // Reapplies the stored help so that the tooltip follows the new label.
    setHelp(m_help);
    if (resized)
        updateGeometry();
    update();
}

void TintedButton::setHelp(const QString& help) {
    m_help = help;
    // A label cut to fit shows in full as the tooltip; otherwise the help text is shown.
    setToolTip(shownLabel() != m_label ? m_label : m_help);
}

QString TintedButton::shownLabel() const {
    QString line = m_label;
    // Newlines become spaces because the label is drawn on a single line. ElideMiddle keeps both
    // ends of the text.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (m_look.maximumTextWidth > 0)
        return fontMetrics().elidedText(line, Qt::ElideMiddle, m_look.maximumTextWidth);
    return line;
}

QSize TintedButton::sizeHint() const {
    const int symbol = Symbols::boxSize(m_look.symbolPoints);
    const int text = fontMetrics().horizontalAdvance(shownLabel());
    const int contentHeight = std::max(symbol, fontMetrics().height());
    // For example, symbolPoints 11 gives a 13-pixel box; with spacing 5, text 60 and padding 10
    // the width is 13 + 5 + 60 + 20 = 98. The height is 28 unless the Look's height is 0.
    return {static_cast<int>(std::ceil(symbol + m_look.spacing + text + 2 * m_look.paddingX)),
            m_look.height > 0 ? m_look.height : contentHeight};
}

void TintedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pressed button dims both background and content.
    if (isDown())
        painter.setOpacity(0.6);
    if (m_look.fillOpacity > 0 || m_look.borderOpacity > 0) {
        painter.setPen(m_look.borderOpacity > 0 ? QPen(Theme::withOpacity(m_tint, m_look.borderOpacity), 1)
                                                : QPen(Qt::NoPen));
        painter.setBrush(Theme::withOpacity(m_tint, m_look.fillOpacity));
        // The half-pixel inset puts the 1-pixel border on pixel centres, so it is not cut off at
        // the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_look.cornerRadius,
                                m_look.cornerRadius);
    }
    const int symbol = Symbols::boxSize(m_look.symbolPoints);
    double x = m_look.paddingX;
    // The symbol box is vertically centred and always reserved, even when the pixmap is null, so
    // the text keeps its place.
    painter.drawPixmap(QPointF(x, (height() - symbol) / 2.0),
                       Symbols::pixmap(m_symbolName, symbol, m_tint, devicePixelRatioF()));
    x += symbol + m_look.spacing;
    painter.setPen(m_tint);
    painter.setFont(font());
    // The text gets the rest of the width, after the symbol and spacing.
    painter.drawText(QRectF(x, 0, width() - x, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownLabel());
}
