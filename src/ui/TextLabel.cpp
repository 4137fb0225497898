/*
 * A plain-text label widget that lays its text out in one of three modes and paints it line by
 * line. Every change of text, mode, spacing or font goes through textChanged. It rebuilds the
 * one-line copy, the line height and the size hint, and resets both width caches. linesFor splits
 * the text for one width and remembers that width. paintEvent turns those lines into prepared
 * QStaticText objects and rebuilds them only when the width differs. resizeEvent empties both
 * caches.
 */
#include "ui/TextLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace {

// Line breaks and other control characters as spaces, for texts shown on one line.
QString asOneLine(const QString& text) {
    // '\n', '\r' and '\t' are in the Other_Control category; the Unicode line and paragraph
    // separators are not, so they are checked by name. "a\nb" becomes "a b".
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return line;
}

} // namespace

// Even with no text, this gives a hint of one line's height.
TextLabel::TextLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    textChanged();
}

// textChanged runs again once text and colour are stored, so the hint reflects the given font and
// text.
TextLabel::TextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : TextLabel(parent) {
    setFont(font);
    m_color = color;
    m_text = text;
    textChanged();
}

void TextLabel::setText(const QString& text) {
    // Equal text skips relayout and repaint.
    if (text == m_text)
        return;
    m_text = text;
    textChanged();
}

void TextLabel::setColor(const QColor& color) {
    // Colour only affects painting, so geometry is left alone.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

// A maxLines below 1 is raised to 1. Natural mode is fixed at its text width, elided mode may
// shrink to minimumSizeHint, and wrapped mode asks for its height by width.
void TextLabel::setMode(Mode mode, int maxLines) {
    m_mode = mode;
    m_maxLines = std::max(1, maxLines);
    switch (mode) {
    case Mode::natural:
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        break;
    case Mode::elided:
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        break;
    case Mode::wrapped: {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        break;
    }
    }
    textChanged();
}

void TextLabel::setLineSpacing(int extra) {
    m_lineSpacing = extra;
    textChanged();
}

void TextLabel::setAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void TextLabel::textChanged() {
    const QSize before = m_hint;
    m_oneLine = asOneLine(m_text);
    // -1 matches no real width, so the next query lays out again.
    m_cachedWidth = -1;
    m_drawnWidth = -1;
    m_lineHeight = fontMetrics().height();
    // Wrapped labels ask for new geometry even when the hint is unchanged, since their height at
    // the width they actually get may differ.
    m_hint = computeSizeHint();
    // A new layout of the panel only when this label needs another size.
    if (m_hint != before || m_mode == Mode::wrapped)
        updateGeometry();
    update();
}

int TextLabel::lineHeight() const {
    return m_lineHeight;
}

QStringList TextLabel::linesFor(int width) const {
    // The cache is keyed on width only. Changes of text, mode, spacing, font or size reset it
    // before it could go stale.
    if (width == m_cachedWidth)
        return m_cachedLines;
    QStringList lines;
    const QFontMetrics metrics = fontMetrics();
    if (m_mode != Mode::wrapped) {
        // Natural mode returns the full line even when it is wider than `width`.
        lines << (m_mode == Mode::elided ? metrics.elidedText(m_oneLine, Qt::ElideRight, width) : m_oneLine);
    } else {
        QString text = m_text;
        // QTextLayout forces a break at U+2028, so explicit newlines become hard breaks.
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(text, font());
        QTextOption option;
        // A single word wider than the width is split instead of overflowing.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // With maxLines 2, the first line is laid out normally. The second takes everything
            // from its start onward, flattened to one line and elided. With maxLines 1 the first
            // line is already the last.
            if (lines.size() == m_maxLines - 1) {
                // The last line shown takes the rest of the text, cut to fit.
                lines << metrics.elidedText(asOneLine(text.mid(line.textStart())), Qt::ElideRight, width);
                break;
            }
            // trimmed() drops the spaces at which the line broke.
            lines << asOneLine(text.mid(line.textStart(), line.textLength())).trimmed();
        }
        layout.endLayout();
        // Empty text still yields one line, so the height is one line tall.
        if (lines.isEmpty())
            lines << QString();
    }
    m_cachedWidth = width;
    m_cachedLines = lines;
    return lines;
}

QStringList TextLabel::visibleLines() const {
    return linesFor(width());
}

QSize TextLabel::sizeHint() const {
    return m_hint;
}

QSize TextLabel::computeSizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int natural = metrics.horizontalAdvance(m_oneLine) + 1;
    if (m_mode == Mode::wrapped) {
        // The width is capped at 240, so a 500-pixel text hints 240 wide and as tall as it wraps
        // there.
        const int width = std::max(1, std::min(natural, 240));
        return {width, heightForWidth(width)};
    }
    return {natural, lineHeight()};
}

QSize TextLabel::minimumSizeHint() const {
    if (m_mode == Mode::natural)
        return sizeHint();
    // An elided label may shrink to about two ellipsis widths.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2, lineHeight()};
}
bool TextLabel::hasHeightForWidth() const {
    return m_mode == Mode::wrapped;
}

int TextLabel::heightForWidth(int width) const {
    if (m_mode != Mode::wrapped)
        return lineHeight();
    const auto count = linesFor(width).size();
    // For example, 3 lines of height 17 with spacing 2 give 51 + 4 = 55.
    return static_cast<int>(count) * lineHeight() + static_cast<int>(count - 1) * m_lineSpacing;
}

void TextLabel::paintEvent(QPaintEvent*) {
    // This is separate from m_cachedWidth, since heightForWidth may lay out at other widths
    // between paints.
    if (m_drawnWidth != width()) {
        m_drawnLines.clear();
        for (const QString& line : linesFor(width())) {
            QStaticText text(line);
            text.setTextFormat(Qt::PlainText); // never markup
            text.prepare(QTransform(), font());
            m_drawnLines << text;
        }
        m_drawnWidth = width();
    }
    QPainter painter(this);
    painter.setPen(m_color);
    painter.setFont(font());
    const int height = lineHeight();
    const auto count = static_cast<int>(m_drawnLines.size());
    const int total = count * height + (count - 1) * m_lineSpacing;
    // Any alignment without AlignTop centres the block vertically. A block taller than the widget
    // gets a negative y and overflows evenly at the top and bottom.
    int y = m_alignment & Qt::AlignTop ? 0 : (this->height() - total) / 2;
    for (const QStaticText& line : std::as_const(m_drawnLines)) {
        const double lineWidth = line.size().width();
        double x = 0;
        if (m_alignment & Qt::AlignRight)
            x = width() - lineWidth;
        else if (m_alignment & Qt::AlignHCenter)
            x = (width() - lineWidth) / 2;
        // Each line is centred within its line height.
        painter.drawStaticText(QPointF(x, y + (height - line.size().height()) / 2), line);
        y += height + m_lineSpacing;
    }
}

void TextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        textChanged();
    QWidget::changeEvent(event);
}

void TextLabel::resizeEvent(QResizeEvent* event) {
    // A new width invalidates both the split lines and the prepared ones.
    m_cachedWidth = -1;
    m_drawnWidth = -1;
    QWidget::resizeEvent(event);
}
