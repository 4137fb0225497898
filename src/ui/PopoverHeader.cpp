/*
 * The panel's top row: a logo, the title with a running badge and a companion badge, a subtitle,
 * and the cloud, refresh, stop-all and quit buttons. The constructor lays these out, connects the
 * manager's, LAN server's and cloud client's change signals to three apply methods, then calls
 * each once so the row starts out current. Each apply method reads the current value from its
 * source and sets text, colours and visibility; none keeps state of its own. The cloud button's
 * click leaves as `cloudButtonClicked`, while refresh, stop-all and quit act directly through
 * their handlers.
 */
#include "ui/PopoverHeader.h"

#include "cloud/VelomarCloudClient.h"
#include "companion/VelomarCompanionServer.h"
#include "manager/AIAgentManager.h"
#include "ui/BadgeLabel.h"
#include "ui/CloudStatusLook.h"
#include "ui/HeaderButton.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"
#include "ui/TintedButton.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using Theme::SystemColor;

namespace {

// An image "logo.png" among the resources takes the symbol's place.
const QString logoResource = QStringLiteral(":/velomar/logo.png");

// The logo image: 26 × 26, rounded, with a faint shadow.
class LogoImage : public QWidget {
public:
    // Two pixels taller than the 26 × 26 image, leaving room for the shadow drawn 1 px below it.
    LogoImage(const QImage& image, QWidget* parent) : QWidget(parent), m_image(image) {
        setFixedSize(26, 28);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF box(0, 0, 26, 26);
        QPainterPath shape;
        shape.addRoundedRect(box, 6, 6);
        // The shadow is the same rounded shape moved down 1 px, in black at alpha 31; it is drawn
        // before the clip is set, so its lower edge shows beneath the image.
        painter.fillPath(shape.translated(0, 1), QColor(0, 0, 0, 31));
        painter.setClipPath(shape);
        // Fitted with its aspect kept and centred in the box: a 52 × 26 image becomes 26 × 13 with
        // its top left at (0, 6.5), leaving clear bands above and below.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted),
                          m_image);
    }

private:
    QImage m_image;
};

} // namespace

// `companionServer` and `cloudClient` may each be null; their badge or button then keeps the state
// given by the first apply call.
PopoverHeader::PopoverHeader(AIAgentManager& manager, VelomarCompanionServer* companionServer,
                             VelomarCloudClient* cloudClient, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_companionServer(companionServer), m_cloudClient(cloudClient) {
    setObjectName(QStringLiteral("popoverHeader"));
    const QPalette& colors = palette();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    row->addWidget(buildLogo(), 0, Qt::AlignVCenter);

    auto* identity = new QVBoxLayout;
    identity->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* title =
        new TextLabel(QStringLiteral("Velomar"), Theme::font(14, QFont::Bold), Theme::primary(colors), this);
    title->setObjectName(QStringLiteral("title"));
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    // Its text and colours come only from `applyRunningCount`.
    m_runningBadge =
        new BadgeLabel({.font = Theme::font(10, QFont::DemiBold), .paddingX = 7, .paddingY = 2.5}, this);
    m_runningBadge->setObjectName(QStringLiteral("runningBadge"));
    titleRow->addWidget(m_runningBadge, 0, Qt::AlignVCenter);
    const BadgeLabel::Look companion{.font = Theme::font(10, QFont::Medium),
                                     .paddingX = 6,
                                     .paddingY = 2.5,
                                     .symbolName = QStringLiteral("ipad.and.iphone"),
                                     .symbolPoints = 10,
                                     .spacing = 3};
    // Hidden until `applyCompanionCount` finds at least one client.
    m_companionBadge = new BadgeLabel(companion, this);
    m_companionBadge->setObjectName(QStringLiteral("companionBadge"));
    titleRow->addWidget(m_companionBadge, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    identity->addLayout(titleRow);
    auto* subtitle = new TextLabel(QStringLiteral("实时任务探测 · 今日与历史 Token 统计 · 进程调度"),
                                   Theme::font(10), Theme::secondary(colors), this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    identity->addWidget(subtitle);
    row->addLayout(identity);
    row->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const TintedButton::Look cloudLook{
        .font = Theme::font(11, QFont::DemiBold), .fillOpacity = 0.12, .borderOpacity = 0.30};
    // Its symbol, text and colour are set by `applyCloudState`.
    m_cloudButton = new TintedButton(cloudLook, this);
    m_cloudButton->setObjectName(QStringLiteral("cloudButton"));
    m_cloudButton->setHelp(QStringLiteral("打开远程云控控制台：登录或注册账号以支持移动端随时随地远程控制"));
    connect(m_cloudButton, &QAbstractButton::clicked, this, &PopoverHeader::cloudButtonClicked);
    buttons->addWidget(m_cloudButton);

    m_refreshButton = new HeaderButton(
        QStringLiteral("arrow.clockwise"), QStringLiteral("重新探测并刷新"), [this] { m_manager.refresh(); },
        this);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    buttons->addWidget(m_refreshButton);

    const TintedButton::Look stopLook{
        .font = Theme::font(11, QFont::DemiBold), .spacing = 4, .fillOpacity = 0.10, .borderOpacity = 0.25};
    m_stopAllButton = new TintedButton(stopLook, this);
    m_stopAllButton->setObjectName(QStringLiteral("stopAllButton"));
    // Its content never changes; only its visibility does, in `applyRunningCount`.
    m_stopAllButton->setContent(QStringLiteral("stop.circle.fill"), QStringLiteral("全部关闭"),
                                Theme::system(SystemColor::red, colors));
    m_stopAllButton->setHelp(QStringLiteral("一键关闭所有运行中的 AI 软件"));
    // Calls the manager straight away, with no confirmation step.
    connect(m_stopAllButton, &QAbstractButton::clicked, this, [this] { m_manager.terminateAllRunning(); });
    buttons->addWidget(m_stopAllButton);

    // Ends the program at once, without asking.
    m_quitButton = new HeaderButton(
        QStringLiteral("power"), QStringLiteral("退出 Velomar"), [] { QCoreApplication::quit(); }, this);
    m_quitButton->setObjectName(QStringLiteral("quitButton"));
    buttons->addWidget(m_quitButton);
    row->addLayout(buttons);

    connect(&m_manager, &AIAgentManager::runningCountChanged, this, &PopoverHeader::applyRunningCount);
    connect(&m_manager, &AIAgentManager::agentsChanged, this, &PopoverHeader::applyRunningCount);
    // Without a server nothing is connected here, and `applyCompanionCount` reads the count as 0,
    // so the badge stays hidden.
    if (m_companionServer)
        connect(m_companionServer, &VelomarCompanionServer::connectedClientsCountChanged, this,
                &PopoverHeader::applyCompanionCount);
    if (m_cloudClient) {
        connect(m_cloudClient, &VelomarCloudClient::isLoggedInChanged, this, &PopoverHeader::applyCloudState);
        connect(m_cloudClient, &VelomarCloudClient::isWebSocketConnectedChanged, this,
                &PopoverHeader::applyCloudState);
    }
    // Signals fire only on change, so these calls set each part's first state.
    applyRunningCount();
    applyCompanionCount();
    applyCloudState();
}

QWidget* PopoverHeader::buildLogo() {
    QImage image;
    // Checked first so a missing resource is not loaded; an image that fails to load stays null
    // and also falls back to the symbol.
    if (QFile::exists(logoResource))
        image.load(logoResource);
    QWidget* logo =
        image.isNull() ? static_cast<QWidget*>(new SymbolView(QStringLiteral("sparkles.rectangle.stack.fill"),
                                                              16, Theme::accent(palette()), this))
                       : new LogoImage(image, this);
    logo->setObjectName(QStringLiteral("logo"));
    return logo;
}

void PopoverHeader::applyRunningCount() {
    const QPalette& colors = palette();
    const int running = m_manager.runningCount();
    const bool any = running > 0;
    // Shows the number even at 0, unlike the companion badge, which hides.
    m_runningBadge->setText(QString::number(running) + QStringLiteral(" 个运行中"));
    // Green text on a 12% green fill while anything runs; otherwise secondary text on a 12% grey
    // fill.
    m_runningBadge->setColors(
        any ? Theme::system(SystemColor::green, colors) : Theme::secondary(colors),
        Theme::withOpacity(Theme::system(any ? SystemColor::green : SystemColor::gray, colors), 0.12));
    // Stop-all is offered only while at least one agent runs.
    m_stopAllButton->setVisible(any);
}

void PopoverHeader::applyCompanionCount() {
    const int clients = m_companionServer ? m_companionServer->connectedClientsCount() : 0;
    // Text and colours change only for a positive count; at 0 the badge is hidden and keeps its
    // last text unseen.
    if (clients > 0) {
        const QColor blue = Theme::system(SystemColor::blue, palette());
        m_companionBadge->setText(QString::number(clients) + QStringLiteral(" 伴侣在线"));
        m_companionBadge->setColors(blue, Theme::withOpacity(blue, 0.12));
    }
    m_companionBadge->setVisible(clients > 0);
}

void PopoverHeader::applyCloudState() {
    // A null client counts as neither logged in nor connected; `cloudButtonLook` picks the
    // button's look from the two flags.
    const bool loggedIn = m_cloudClient && m_cloudClient->isLoggedIn();
    const bool connected = m_cloudClient && m_cloudClient->isWebSocketConnected();
    const CloudStatusLook look = cloudButtonLook(loggedIn, connected);
    m_cloudButton->setContent(look.symbolName, look.text, Theme::system(look.color, palette()));
}
