/*
 * Hangs the account panel inside a painted speech bubble. The panel sits inset by the shadow
 * margin and, at the top, also by the arrow height. An event filter on the panel refits the frame
 * whenever the panel's layout asks for a new size. placeUnder positions the frame below an anchor
 * inside the parent and records where the arrow should point. paintEvent draws the shadow, the
 * fill and the outline around that arrow position.
 */
#include "ui/CloudSheetFrame.h"

#include "ui/MacCloudAccountPopover.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int arrowHeight = 8;
constexpr int arrowHalfWidth = 9;
constexpr int shadow = 3; // room around the bubble for its shadow
constexpr double cornerRadius = 10;
constexpr int edgeMargin = 8; // from the main panel's edges

} // namespace

CloudSheetFrame::CloudSheetFrame(VelomarCloudClient& cloudClient, QWidget* parent)
    : QWidget(parent), m_panel(new MacCloudAccountPopover(cloudClient, this)) {
    setObjectName(QStringLiteral("cloudSheet"));
    // fitToPanel and paintEvent both assume this inset: shadow on each side, plus arrowHeight
    // above.
    m_panel->move(shadow, shadow + arrowHeight);
    m_panel->installEventFilter(this);
    fitToPanel();
}

void CloudSheetFrame::fitToPanel() {
    QLayout* layout = m_panel->layout();
    const int width = m_panel->width();
    // The height comes from the layout, measured at the panel's fixed width, so wrapped labels get
    // their full height. For example, a 320 x 400 panel gives a 326 x 414 frame.
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    m_panel->resize(width, height);
    resize(width + 2 * shadow, height + arrowHeight + 2 * shadow);
}

bool CloudSheetFrame::eventFilter(QObject* watched, QEvent* event) {
    // The account panel's layout asks for a new size whenever its content changes.
    if (watched == m_panel && event->type() == QEvent::LayoutRequest)
        fitToPanel();
    return QWidget::eventFilter(watched, event);
}

void CloudSheetFrame::placeUnder(const QRect& anchor) {
    const QWidget* host = parentWidget();
    const int anchorX = anchor.center().x();
    int x = anchorX - width() / 2;
    // The upper bound is raised to at least edgeMargin so clamp never gets a reversed range. In a
    // host narrower than the frame, the frame then sits at the left margin.
    x = std::clamp(x, edgeMargin, std::max(edgeMargin, host->width() - width() - edgeMargin));
    move(x, anchor.bottom() + 1);
    // This keeps the arrow off the rounded corners. With a width of 326, the arrow x stays within
    // 22..304 even when the frame is clamped away from the anchor.
    m_arrowX = std::clamp(anchorX - x, shadow + static_cast<int>(cornerRadius) + arrowHalfWidth,
                          width() - shadow - static_cast<int>(cornerRadius) - arrowHalfWidth);
    update();
}

void CloudSheetFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(shadow, shadow + arrowHeight, -shadow, -shadow);
    QPainterPath bubble;
    bubble.addRoundedRect(body, cornerRadius, cornerRadius);
    QPainterPath arrow;
    // The arrow's base starts one pixel inside the body so that its union with the rounded
    // rectangle leaves no seam.
    arrow.moveTo(m_arrowX - arrowHalfWidth, body.top() + 1);
    arrow.lineTo(m_arrowX, body.top() - arrowHeight);
    arrow.lineTo(m_arrowX + arrowHalfWidth, body.top() + 1);
    arrow.closeSubpath();
    bubble = bubble.united(arrow);

    // A soft shadow: the outline a few times, fainter each pixel out.
    for (int i = shadow; i > 0; --i)
        painter.strokePath(bubble.translated(0, 1), QPen(QColor(0, 0, 0, 10 + 6 * (shadow - i)), i * 2.0));
    // The fill covers the inner halves of the shadow strokes, so only the outer fringe stays
    // visible.
    painter.fillPath(bubble, Theme::windowBackground(palette()));
    painter.strokePath(bubble, QPen(Theme::withOpacity(Theme::primary(palette()), 0.15), 1));
}
