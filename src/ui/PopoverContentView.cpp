/*
 * Lays out the main panel over a background that is resized to the full rect. From top to bottom:
 * header, divider, a scrolling agent-card list capped at 560 pixels, divider, footer. The header's
 * cloud button and the footer's link both toggle m_showCloudSheet. While the flag is set and the
 * view is visible, a CloudSheetFrame holding a new account panel hangs under the cloud button.
 * While it is up, an application-wide event filter closes it on any press inside the view but
 * outside the sheet and the two cloud controls. Hiding the view destroys the sheet but keeps the
 * flag, so the next showing builds it again.
 */
#include "ui/PopoverContentView.h"

#include "manager/AIAgentManager.h"
#include "ui/AgentCardList.h"
#include "ui/CloudSheetFrame.h"
#include "ui/Divider.h"
#include "ui/PopoverFooter.h"
#include "ui/PopoverHeader.h"
#include "ui/TintedButton.h"
#include "ui/VisualEffectBackground.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The list never grows beyond this height of its own.
constexpr int maximumListHeight = 560;

// True for the ancestor itself or any descendant of it; a null for either argument gives false.
bool isInside(const QWidget* widget, const QWidget* ancestor) {
    return widget && ancestor && (widget == ancestor || ancestor->isAncestorOf(widget));
}

} // namespace

PopoverContentView::PopoverContentView(AIAgentManager& manager, VelomarCompanionServer* companionServer,
                                       VelomarCloudClient* cloudClient, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_cloudClient(cloudClient) {
    setObjectName(QStringLiteral("popoverContent"));
    setFixedWidth(width);
    m_background = new VisualEffectBackground(this);
    // Not in the layout: it is lowered so other children paint over it, and resizeEvent keeps it
    // the view's full size.
    m_background->lower();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_header = new PopoverHeader(manager, companionServer, cloudClient, this);
    stack->addWidget(m_header);
    stack->addWidget(new Divider(0.3, this));

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("agentList"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The card list takes the viewport's width and scrolls only vertically.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setMaximumHeight(maximumListHeight);
    // Both the viewport and the list are left unfilled, so the background shows through.
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_cards = new AgentCardList(manager, m_scrollArea);
    m_cards->setAutoFillBackground(false);
    m_scrollArea->setWidget(m_cards);
    stack->addWidget(m_scrollArea, 1);

    stack->addWidget(new Divider(0.3, this));
    m_footer = new PopoverFooter(manager, cloudClient, this);
    stack->addWidget(m_footer);

    connect(m_header, &PopoverHeader::cloudButtonClicked, this,
            [this] { setShowCloudSheet(!m_showCloudSheet); });
    connect(m_footer, &PopoverFooter::cloudLinkClicked, this,
            [this] { setShowCloudSheet(!m_showCloudSheet); });
    connect(&m_manager, &AIAgentManager::agentsChanged, this,
            [this] { m_cards->setAgents(m_manager.agents()); });
    m_cards->setAgents(m_manager.agents());
}

PopoverContentView::~PopoverContentView() {
    // Removes the filter in case the sheet is still up when the view is destroyed.
    qApp->removeEventFilter(this);
}

void PopoverContentView::setShowCloudSheet(bool show) {
    // Repeated requests for the current state do nothing and emit no signal.
    if (show == m_showCloudSheet)
        return;
    m_showCloudSheet = show;
    // While hidden, only the flag changes; showEvent presents the sheet later.
    if (show && isVisible())
        presentCloudSheet();
    else if (!show)
        dismissCloudSheet();
    emit showCloudSheetChanged(show);
}

MacCloudAccountPopover* PopoverContentView::cloudSheet() const {
    return m_sheet ? m_sheet->accountPanel() : nullptr;
}

void PopoverContentView::presentCloudSheet() {
    // At most one sheet at a time, and none without a cloud client.
    if (m_sheet || !m_cloudClient)
        return;
    // Each presentation builds a new frame and account panel.
    m_sheet = new CloudSheetFrame(*m_cloudClient, this);
    // Placed before it is shown, so it never appears at a stale position.
    placeCloudSheet();
    // Raised above the list and header, which come earlier among the view's children.
    m_sheet->raise();
    m_sheet->show();
    // A press anywhere else in the panel dismisses the account panel.
    qApp->installEventFilter(this);
}

void PopoverContentView::dismissCloudSheet() {
    // The filter is removed before the sheet is deleted, so it never runs without a sheet.
    qApp->removeEventFilter(this);
    delete m_sheet;
}

void PopoverContentView::placeCloudSheet() {
    if (!m_sheet)
        return;
    const TintedButton* button = m_header->cloudButton();
    // The button's top-left is mapped into this view's coordinates, which placeUnder expects.
    m_sheet->placeUnder(QRect(button->mapTo(this, QPoint(0, 0)), button->size()));
}

bool PopoverContentView::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees every object's events; only mouse presses on widgets count, and only while a
    // sheet exists.
    if (event->type() == QEvent::MouseButtonPress && m_sheet && watched->isWidgetType()) {
        const auto* target = static_cast<QWidget*>(watched);
        // The two cloud controls toggle the panel themselves.
        if (isInside(target, this) && !isInside(target, m_sheet) &&
            !isInside(target, m_header->cloudButton()) && !isInside(target, m_footer->cloudLink()))
            setShowCloudSheet(false);
    }
    // The event is never consumed, so the press still reaches its target.
    return QWidget::eventFilter(watched, event);
}

void PopoverContentView::showEvent(QShowEvent* event) {
    // The base handler runs first, then a sheet requested while hidden is presented.
    QWidget::showEvent(event);
    if (m_showCloudSheet)
        presentCloudSheet();
}

void PopoverContentView::hideEvent(QHideEvent* event) {
    // The flag stays; the next showing builds a fresh account panel.
    dismissCloudSheet();
    QWidget::hideEvent(event);
}

void PopoverContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_background->setGeometry(rect());
    // Keeps the sheet under the cloud button when the view changes size.
    placeCloudSheet();
}
