/*
 * Draws one agent as a fixed-height card. The card shows an icon; the name with pid, model and
 * speed badges; an activity line; input and output token figures; today's and historical totals;
 * and buttons to focus, close or launch the agent. The constructor builds the rows through the
 * build helpers, which store each child widget in a member, then applyAgent() fills all of them
 * from m_agent. setAgent() reruns applyAgent() only when the agent or its icon changed, and a
 * palette change reruns it to pick up new colors. paintEvent() draws a background pixmap shared
 * through a small cache.
 */
#include "ui/AIAgentCardView.h"

#include "manager/AIAgentManager.h"
#include "ui/ActionButton.h"
#include "ui/AgentIconView.h"
#include "ui/BadgeLabel.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

using Theme::FontDesign;
using Theme::SystemColor;

namespace {

constexpr double cornerRadius = 9;
// A model name comes from the agent's own files: a very long one is cut in the middle.
constexpr int maximumModelBadgeWidth = 220;

// Appends the token unit to a formatted count: prefix P and text X give P + X + " T". The totals
// pass an empty prefix.
QString withTokenUnit(const QString& prefix, const QString& formatted) {
    return prefix + formatted + QStringLiteral(" T");
}

// Setting an equal font still costs a relayout; a refresh rarely changes it.
void setFontIfChanged(QWidget* widget, const QFont& font) {
    if (widget->font() != font)
        widget->setFont(font);
}

// The rounded, translucent card shape, drawn once per look and shared by every card of that
// size: filling it anew on each repaint of each card is most of a refresh's painting.
QPixmap cardBackground(QSize size, const QColor& fill, const QColor& border, qreal ratio) {
    // Colors are keyed by their RGBA value, and the device pixel ratio is part of the key. A card
    // shown at another density therefore gets its own pixmap.
    struct Key {
        QSize size;
        QRgb fill;
        QRgb border;
        qreal ratio;
        bool operator==(const Key&) const = default;
    };
    // Function-local and shared by every card; looked up by a linear scan over a short list.
    static QList<QPair<Key, QPixmap>> cache;
    const Key key{size, fill.rgba(), border.rgba(), ratio};
    for (const auto& [cached, pixmap] : std::as_const(cache)) {
        if (cached == key)
            return pixmap;
    }
    // Sized in device pixels and tagged with the ratio. A 300×80 card at ratio 2 is 600×160 pixels
    // but paints as 300×80.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // Inset by half a pixel so the 1-pixel pen lies on pixel centers inside the pixmap instead of
    // being half clipped at its edges.
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius,
                            cornerRadius);
    // Two looks (running or not) at a size or two: a handful of entries at most.
    if (cache.size() >= 8)
        cache.removeFirst();
    // After the eviction above, the list never holds more than eight entries, and the newest goes
    // last.
    cache.append({key, pixmap});
    return pixmap;
}

} // namespace

// m_agent and m_manager are set before any build helper runs, since the button callbacks capture
// this to reach them.
AIAgentCardView::AIAgentCardView(const AIAgentApp& agent, AIAgentManager& manager, QWidget* parent)
    : QWidget(parent), m_agent(agent), m_manager(manager) {
    setObjectName(QStringLiteral("agentCard"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    m_icon = new AgentIconView(this);
    m_icon->setObjectName(QStringLiteral("agentIcon"));
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    // The three text rows stack on the left and take the stretch; totals and buttons sit to their
    // right at natural width.
    text->addLayout(buildNameRow());
    text->addLayout(buildActivityRow());
    text->addLayout(buildTokenRow());
    row->addLayout(text, 1);

    auto* right = new QHBoxLayout;
    right->setSpacing(14);
    right->addWidget(buildTotals(), 0, Qt::AlignVCenter);
    right->addLayout(buildButtons());
    row->addLayout(right);

    // Every child exists at this point, so applyAgent() can fill them all. Without this call the
    // card would show empty labels, because a setAgent() with the same agent skips applyAgent().
    applyAgent();
}

QHBoxLayout* AIAgentCardView::buildNameRow() {
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_name = new TextLabel(QString(), Theme::font(13, QFont::Bold), QColor(), this);
    m_name->setObjectName(QStringLiteral("nameLabel"));
    nameRow->addWidget(m_name, 0, Qt::AlignVCenter);

    m_pidBadge = new BadgeLabel({.font = Theme::font(9, QFont::Normal, FontDesign::monospaced),
                                 .paddingX = 4,
                                 .paddingY = 1,
                                 .cornerRadius = 3},
                                this);
    m_pidBadge->setObjectName(QStringLiteral("pidBadge"));
    nameRow->addWidget(m_pidBadge, 0, Qt::AlignVCenter);

    m_modelBadge = new BadgeLabel({.font = Theme::font(9, QFont::Medium, FontDesign::rounded),
                                   .paddingX = 5,
                                   .paddingY = 1,
                                   .cornerRadius = 3,
                                   .maximumTextWidth = maximumModelBadgeWidth},
                                  this);
    m_modelBadge->setObjectName(QStringLiteral("modelBadge"));
    nameRow->addWidget(m_modelBadge, 0, Qt::AlignVCenter);

    // The speed badge carries a bolt symbol before its text, 2 points apart.
    m_speedBadge = new BadgeLabel({.font = Theme::font(9, QFont::Bold, FontDesign::monospaced),
                                   .paddingX = 5,
                                   .paddingY = 1,
                                   .symbolName = QStringLiteral("bolt.fill"),
                                   .symbolPoints = 7,
                                   .spacing = 2},
                                  this);
    m_speedBadge->setObjectName(QStringLiteral("speedBadge"));
    nameRow->addWidget(m_speedBadge, 0, Qt::AlignVCenter);
    nameRow->addStretch(1);
    return nameRow;
}

QHBoxLayout* AIAgentCardView::buildActivityRow() {
    auto* activity = new QHBoxLayout;
    activity->setSpacing(5);
    // Symbol name, text and color start empty; applyAgent() chooses them from the agent's state.
    m_activitySymbol = new SymbolView(QString(), 8, QColor(), this);
    m_activitySymbol->setObjectName(QStringLiteral("activitySymbol"));
    activity->addWidget(m_activitySymbol, 0, Qt::AlignVCenter);
    m_activityText = new TextLabel(QString(), Theme::font(11), QColor(), this);
    m_activityText->setObjectName(QStringLiteral("activityText"));
    // Elided, so a long task shortens to the space the row gives it rather than widening the card.
    m_activityText->setMode(TextLabel::Mode::elided);
    activity->addWidget(m_activityText, 1, Qt::AlignVCenter);
    return activity;
}

QHBoxLayout* AIAgentCardView::buildTokenRow() {
    const QFont figures = Theme::font(9.5, QFont::Normal, FontDesign::monospaced);
    auto* tokens = new QHBoxLayout;
    tokens->setSpacing(12);
    // The lambda writes the new widgets through references into the member pointers, so
    // m_inputSymbol and the others are set by the calls below.
    const auto addFigure = [&](SymbolView*& symbol, TextLabel*& label, const QString& symbolName,
                               const QString& objectName) {
        auto* pair = new QHBoxLayout;
        pair->setSpacing(3);
        symbol = new SymbolView(symbolName, 8.5, QColor(), this);
        label = new TextLabel(QString(), figures, QColor(), this);
        label->setObjectName(objectName);
        pair->addWidget(symbol, 0, Qt::AlignVCenter);
        pair->addWidget(label, 0, Qt::AlignVCenter);
        tokens->addLayout(pair);
    };
    addFigure(m_inputSymbol, m_inputTokens, QStringLiteral("arrow.down.circle"),
              QStringLiteral("inputTokens"));
    addFigure(m_outputSymbol, m_outputTokens, QStringLiteral("arrow.up.circle"),
              QStringLiteral("outputTokens"));
    tokens->addStretch(1);
    return tokens;
}

QWidget* AIAgentCardView::buildTotals() {
    auto* totals = new QWidget(this);
    auto* rows = new QVBoxLayout(totals);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(3);
    // Caption and figure are parented to the totals widget, and the leading stretch right-aligns
    // each row.
    const auto addRow = [&](TextLabel*& caption, TextLabel*& figure, const QString& captionText,
                            const QFont& figureFont, const QString& objectName) {
        auto* row = new QHBoxLayout;
        row->setSpacing(3);
        row->addStretch(1);
        caption = new TextLabel(captionText, Theme::font(9.5), QColor(), totals);
        figure = new TextLabel(QString(), figureFont, QColor(), totals);
        figure->setObjectName(objectName);
        row->addWidget(caption, 0, Qt::AlignVCenter);
        row->addWidget(figure, 0, Qt::AlignVCenter);
        rows->addLayout(row);
    };
    // The captions are fixed here; applyAgent() only recolors them and fills the figures.
    addRow(m_todayLabel, m_todayTokens, QStringLiteral("今日:"),
           Theme::font(11, QFont::Bold, FontDesign::monospaced), QStringLiteral("todayTokens"));
    addRow(m_historyLabel, m_historyTokens, QStringLiteral("历史:"),
           Theme::font(10, QFont::Medium, FontDesign::monospaced), QStringLiteral("historyTokens"));
    return totals;
}

QHBoxLayout* AIAgentCardView::buildButtons() {
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    const QPalette& colors = palette();
    // Each callback acts on m_agent as it is at the moment of the click, so it follows later
    // setAgent() calls.
    m_focusButton = new ActionButton(
        QStringLiteral("macwindow.on.rectangle"), Theme::primary(colors),
        [this] { m_manager.bringToFront(m_agent); }, this);
    m_focusButton->setObjectName(QStringLiteral("focusButton"));
    m_focusButton->setToolTip(QStringLiteral("展开并置顶窗口"));
    m_closeButton = new ActionButton(
        QStringLiteral("xmark"), Theme::system(SystemColor::red, colors), true, false,
        [this] { m_manager.terminateApp(m_agent); }, this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setToolTip(QStringLiteral("快速关闭此应用"));
    m_launchButton = new ActionButton(
        QStringLiteral("play.fill"), Theme::accent(colors), false, true,
        [this] { m_manager.launchApp(m_agent); }, this);
    m_launchButton->setObjectName(QStringLiteral("launchButton"));
    m_launchButton->setToolTip(QStringLiteral("启动此应用"));
    m_buttons->addWidget(m_focusButton);
    m_buttons->addWidget(m_closeButton);
    m_buttons->addWidget(m_launchButton);
    return m_buttons;
}

// The refresh is skipped only when both the agent's equality and the icon's cache key match.
void AIAgentCardView::setAgent(const AIAgentApp& agent) {
    // Most cards are unchanged by a refresh: nothing a person sees differs, nothing is redone.
    const bool unchanged = agent == m_agent && agent.icon.cacheKey() == m_agent.icon.cacheKey();
    // m_agent takes the new copy even when nothing visible changed, so later clicks and repaints
    // use it.
    m_agent = agent;
    if (!unchanged)
        applyAgent();
}

void AIAgentCardView::applyAgent() {
    const QPalette& colors = palette();
    const QColor secondary = Theme::secondary(colors);
    const QColor accent = Theme::accent(colors);
    const QColor green = Theme::system(SystemColor::green, colors);
    const bool running = m_agent.isRunning;
    const AgentActivity& activity = m_agent.activity;

    m_icon->setIcon(m_agent.icon);
    m_icon->setName(m_agent.displayName);
    m_icon->setRunning(running);
    m_name->setText(m_agent.displayName);
    m_name->setColor(Theme::primary(colors));

    // A pid left over from before the agent stopped is not shown.
    const bool showsPid = running && m_agent.pid.has_value();
    if (showsPid) {
        // Text and colors are set only while the badge is shown; a hidden badge keeps its last
        // text.
        m_pidBadge->setText(QStringLiteral("PID: ") + QString::number(*m_agent.pid));
        m_pidBadge->setColors(secondary, Theme::withOpacity(secondary, 0.12));
    }
    m_pidBadge->setVisible(showsPid);

    // An empty model name still shows its (empty) badge.
    if (activity.modelName) {
        m_modelBadge->setText(*activity.modelName);
        m_modelBadge->setColors(accent, Theme::withOpacity(accent, 0.10));
    }
    m_modelBadge->setVisible(activity.modelName.has_value());

    // A speed of zero or below leaves the text untouched and hides the badge.
    if (activity.tokensPerSec > 0) {
        m_speedBadge->setText(QString::number(activity.tokensPerSec) + QStringLiteral(" T/s"));
        m_speedBadge->setColors(green, Theme::withOpacity(green, 0.15));
    }
    m_speedBadge->setVisible(activity.tokensPerSec > 0);

    // A task counts only when it is present and non-empty.
    const bool hasTask = activity.currentTask && !activity.currentTask->isEmpty();
    // Three states, with stopped taking precedence. A stopped agent shows the dashed, not-started
    // line even when currentTask is set. A running agent with a task shows the orange bolt and the
    // task. A running agent without one shows the green idle check mark.
    if (!running) {
        m_activitySymbol->setSymbolName(QStringLiteral("circle.dashed"));
        m_activitySymbol->setColor(Theme::withOpacity(secondary, 0.6));
        m_activityText->setText(QStringLiteral("未启动"));
        setFontIfChanged(m_activityText, Theme::font(11));
        m_activityText->setColor(Theme::withOpacity(secondary, 0.6));
    } else if (hasTask) {
        m_activitySymbol->setSymbolName(QStringLiteral("bolt.fill"));
        m_activitySymbol->setColor(Theme::system(SystemColor::orange, colors));
        m_activityText->setText(QStringLiteral("任务: ") + *activity.currentTask);
        // Only the task line uses the medium weight; the other two states return to the regular
        // font.
        setFontIfChanged(m_activityText, Theme::font(11, QFont::Medium));
        m_activityText->setColor(Theme::withOpacity(Theme::primary(colors), 0.9));
    } else {
        m_activitySymbol->setSymbolName(QStringLiteral("checkmark.circle.fill"));
        m_activitySymbol->setColor(green);
        m_activityText->setText(QStringLiteral("监听待命中"));
        setFontIfChanged(m_activityText, Theme::font(11));
        m_activityText->setColor(secondary);
    }

    // Token colors are set on every apply because they come from the palette, which changeEvent()
    // can replace.
    m_inputSymbol->setColor(Theme::system(SystemColor::blue, colors));
    m_outputSymbol->setColor(Theme::system(SystemColor::purple, colors));
    m_inputTokens->setText(withTokenUnit(QStringLiteral("入: "), m_agent.formattedInputTokens()));
    m_inputTokens->setColor(secondary);
    m_outputTokens->setText(withTokenUnit(QStringLiteral("出: "), m_agent.formattedOutputTokens()));
    m_outputTokens->setColor(secondary);

    m_todayLabel->setColor(secondary);
    m_todayTokens->setText(withTokenUnit(QString(), m_agent.formattedTodayTokens()));
    m_todayTokens->setColor(Theme::system(SystemColor::orange, colors));
    m_historyLabel->setColor(Theme::withOpacity(secondary, 0.8));
    m_historyTokens->setText(withTokenUnit(QString(), m_agent.formattedHistoryTokens()));
    m_historyTokens->setColor(secondary);

    // Focus and close appear only for a running agent, launch only for a stopped one.
    m_focusButton->setVisible(running);
    m_closeButton->setVisible(running);
    m_launchButton->setVisible(!running);
    // The background depends on isRunning through backgroundColor() and borderColor(), so the card
    // is repainted.
    update();
}

// Running cards use the primary color at 4% opacity, stopped ones at 1.5%.
QColor AIAgentCardView::backgroundColor() const {
    return Theme::withOpacity(Theme::primary(palette()), m_agent.isRunning ? 0.04 : 0.015);
}

// Running cards get an accent border at 18% opacity, stopped ones a primary border at 6%.
QColor AIAgentCardView::borderColor() const {
    return m_agent.isRunning ? Theme::withOpacity(Theme::accent(palette()), 0.18)
                             : Theme::withOpacity(Theme::primary(palette()), 0.06);
}

void AIAgentCardView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The whole pixmap is drawn at the origin; the clip keeps painting to the region the event
    // asks for.
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, cardBackground(size(), backgroundColor(), borderColor(), devicePixelRatioF()));
}

void AIAgentCardView::changeEvent(QEvent* event) {
    // Colors are read from the palette only in applyAgent(), so a palette change has to refill
    // every child. The base handler still runs afterwards.
    if (event->type() == QEvent::PaletteChange)
        applyAgent();
    QWidget::changeEvent(event);
}
