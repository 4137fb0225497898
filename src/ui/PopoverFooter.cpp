/*
 * The panel's bottom row: a dot and status line that follow the manager's running count, a cloud
 * link whose symbol, text and colour follow the cloud client's login state and email, and a fixed
 * slogan. The constructor builds the row, connects the manager's and cloud client's change signals
 * to the two apply methods, then calls both once to fill the row. Clicking the link only re-emits
 * it as `cloudLinkClicked`; the footer opens nothing itself.
 */
#include "ui/PopoverFooter.h"

#include "cloud/VelomarCloudClient.h"
#include "manager/AIAgentManager.h"
#include "ui/CloudStatusLook.h"
#include "ui/Dot.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/TintedButton.h"

#include <QHBoxLayout>
#include <QPainter>

using Theme::SystemColor;

namespace {

// The address in the link comes from the account: a long one is cut in the middle so the
// status line and the slogan keep their room.
constexpr int maximumLinkTextWidth = 300;

} // namespace

// `cloudClient` may be null: then no cloud signal is connected and the link keeps the logged-out
// look set once at the end of the constructor.
PopoverFooter::PopoverFooter(AIAgentManager& manager, VelomarCloudClient* cloudClient, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_cloudClient(cloudClient) {
    setObjectName(QStringLiteral("popoverFooter"));
    const QPalette& colors = palette();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 9, 16, 9);
    row->setSpacing(8);

    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    // Starts with an invalid colour; `applyRunningCount` at the end of the constructor gives it
    // its real one.
    m_dot = new Dot(6, QColor(), this);
    m_dot->setObjectName(QStringLiteral("footerDot"));
    status->addWidget(m_dot, 0, Qt::AlignVCenter);
    // The longest text of the footer gives way first, cut with "…", when the link is long.
    m_status = new TextLabel(QString(), Theme::font(10), Theme::secondary(colors), this);
    m_status->setObjectName(QStringLiteral("footerStatus"));
    m_status->setMode(TextLabel::Mode::elided);
    status->addWidget(m_status, 0, Qt::AlignVCenter);
    row->addLayout(status);
    // With one stretch of the same factor on each side, the link sits in the middle of the free
    // room between the status line and the slogan.
    row->addStretch(1);

    // `maximumTextWidth` caps the link's text at `maximumLinkTextWidth` (300 px), so a long
    // account address cannot push the other two items off the row.
    m_cloudLink = new TintedButton({.font = Theme::font(10, QFont::DemiBold),
                                    .symbolPoints = 10,
                                    .paddingX = 0,
                                    .height = 0,
                                    .maximumTextWidth = maximumLinkTextWidth},
                                   this);
    m_cloudLink->setObjectName(QStringLiteral("footerCloudLink"));
    connect(m_cloudLink, &QAbstractButton::clicked, this, &PopoverFooter::cloudLinkClicked);
    row->addWidget(m_cloudLink, 0, Qt::AlignVCenter);
    row->addStretch(1);

    auto* slogan = new TextLabel(QStringLiteral("纯净 Token 统计模式 · 拒绝虚假积分"), Theme::font(9),
                                 Theme::withOpacity(Theme::secondary(colors), 0.7), this);
    slogan->setObjectName(QStringLiteral("slogan"));
    row->addWidget(slogan, 0, Qt::AlignVCenter);

    // Both signals lead to the same recount from `runningCount()`, so the dot and text match the
    // manager after either kind of change.
    connect(&m_manager, &AIAgentManager::runningCountChanged, this, &PopoverFooter::applyRunningCount);
    connect(&m_manager, &AIAgentManager::agentsChanged, this, &PopoverFooter::applyRunningCount);
    if (m_cloudClient) {
        connect(m_cloudClient, &VelomarCloudClient::isLoggedInChanged, this, &PopoverFooter::applyCloudState);
        connect(m_cloudClient, &VelomarCloudClient::userEmailChanged, this, &PopoverFooter::applyCloudState);
    }
    // The signals fire only on change, so these two calls give the row its first state.
    applyRunningCount();
    applyCloudState();
}

void PopoverFooter::applyRunningCount() {
    const int running = m_manager.runningCount();
    const QPalette& colors = palette();
    // For example, 3 running gives a green dot and the text with "3" in it; 0 gives a grey dot at
    // 40% opacity and the idle text.
    m_dot->setColor(running > 0 ? Theme::system(SystemColor::green, colors)
                                : Theme::withOpacity(Theme::system(SystemColor::gray, colors), 0.4));
    m_status->setText(running > 0 ? QStringLiteral("已接管 ") + QString::number(running) +
                                        QStringLiteral(" 款活跃 AI 智能体（实时任务与 Token 探针已就绪）")
                                  : QStringLiteral("全部智能体处于休眠就绪状态"));
    // The label elides, so the tooltip holds the full text.
    m_status->setToolTip(m_status->text());
}

void PopoverFooter::applyCloudState() {
    // A null client counts as logged out, with an empty email passed to `cloudLinkLook`.
    const bool loggedIn = m_cloudClient && m_cloudClient->isLoggedIn();
    const CloudStatusLook look =
        cloudLinkLook(loggedIn, m_cloudClient ? m_cloudClient->userEmail() : QString());
    m_cloudLink->setContent(look.symbolName, look.text, Theme::system(look.color, palette()));
}

void PopoverFooter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A faint wash, 2% of the primary colour, over the whole footer and nothing else.
    painter.fillRect(rect(), Theme::withOpacity(Theme::primary(palette()), 0.02));
}
