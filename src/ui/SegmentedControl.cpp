/*
 * A row of checkable segments on a rounded track, drawn by the control, with one raised face for
 * the chosen segment. No button group is used: `setCurrentIndex` keeps the segments exclusive by
 * setting every segment's checked state itself. Each click goes through `setCurrentIndex`.
 */
#include "ui/SegmentedControl.h"

#include "ui/Theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

namespace {

constexpr double trackRadius = 6;

// One segment: its title, on a raised face when chosen.
class Segment : public QAbstractButton {
public:
    Segment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setCheckable(true);
        setFocusPolicy(Qt::NoFocus);
        setFont(Theme::font(12, QFont::Medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // 20 px of padding beside the title and a fixed height of 22; the expanding policy shares any
    // spare width among the segments.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 20, 22}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colors = palette();
        if (isChecked()) {
            painter.setPen(QPen(Theme::withOpacity(Theme::primary(colors), 0.12), 1));
            // In a dark palette the face is 22% of the primary colour; in a light one it is white.
            painter.setBrush(Theme::isDark(colors) ? Theme::withOpacity(Theme::primary(colors), 0.22)
                                                   : QColor(Qt::white));
            // Inset 1.5 px with a radius 1.5 smaller (4.5), so the face's corners follow the
            // track's curve.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), trackRadius - 1.5,
                                    trackRadius - 1.5);
        }
        painter.setPen(isChecked() ? Theme::primary(colors) : Theme::secondary(colors));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

SegmentedControl::SegmentedControl(const QStringList& titles, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* segment = new Segment(titles[i], this);
        // The first segment starts checked, matching `m_current`'s initial 0.
        segment->setChecked(i == 0);
        connect(segment, &QAbstractButton::clicked, this,
                [this, i] { setCurrentIndex(static_cast<int>(i)); });
        m_segments << segment;
        row->addWidget(segment);
    }
}

QAbstractButton* SegmentedControl::segment(int index) const {
    // `QList::value` returns null for an index outside the list, including any index when there
    // are no titles.
    return m_segments.value(index);
}

void SegmentedControl::setCurrentIndex(int index) {
    if (index < 0 || index >= m_segments.size())
        return;
    // This runs before the same-index return because a click has already toggled a checked segment
    // off; re-checking it here keeps one segment chosen.
    for (qsizetype i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(i == index);
    // Re-choosing the current segment emits nothing.
    if (index == m_current)
        return;
    m_current = index;
    emit currentIndexChanged(index);
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withOpacity(Theme::primary(palette()), 0.08));
    painter.drawRoundedRect(rect(), trackRadius, trackRadius);
}
