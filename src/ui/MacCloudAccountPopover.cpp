/*
 * Builds the account panel's two views, a login/register form and a logged-in summary, and keeps
 * them in step with the cloud client through its change signals. A login change swaps the views
 * and resets the relay fields and messages. A change of address, status or link refreshes the
 * summary. A connecting change or typed credentials re-evaluate the submit button. submit checks
 * the rule, clears old messages, saves the relay address, and calls login or registerAccount. Its
 * completion stores a success or error text only if the panel still exists. Those texts are shown
 * only while logged out.
 */
#include "ui/MacCloudAccountPopover.h"

#include "cloud/VelomarCloudClient.h"
#include "ui/AccountFormRules.h"
#include "ui/BusyIndicator.h"
#include "ui/Divider.h"
#include "ui/Dot.h"
#include "ui/SegmentedControl.h"
#include "ui/SymbolView.h"
#include "ui/TextLabel.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using Theme::SystemColor;

namespace {

// Fixed width; CloudSheetFrame measures the layout's height at this width.
constexpr int panelWidth = 320;
// A server's message wraps and is cut after this many lines.
constexpr int errorLines = 4;

// The phone hint: a faint blue rounded box.
class HintBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints only the background; the hint's child layout supplies its content.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(Theme::system(SystemColor::blue, palette()), 0.08));
        painter.drawRoundedRect(rect(), 6, 6);
    }
};

QPushButton* makeButton(const QString& text, double fontSize, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFont(Theme::font(fontSize));
    // With auto-default off, focusing this button never makes it the default.
    button->setAutoDefault(false);
    return button;
}

TextLabel* makeCaption(const QString& text, double fontSize, QWidget* parent) {
    // The caption colour is taken from the parent's palette at creation.
    return new TextLabel(text, Theme::font(fontSize, QFont::Medium), Theme::secondary(parent->palette()),
                         parent);
}

} // namespace

MacCloudAccountPopover::MacCloudAccountPopover(VelomarCloudClient& cloudClient, QWidget* parent)
    : QWidget(parent), m_cloudClient(cloudClient) {
    setObjectName(QStringLiteral("cloudAccountPanel"));
    setFixedWidth(panelWidth);
    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(16, 16, 16, 16);
    panel->setSpacing(14);
    buildHeader(panel);
    panel->addWidget(new Divider(1.0, this));
    m_loggedInView = buildLoggedInView();
    panel->addWidget(m_loggedInView);
    // The form comes last; its build ends with setRegisterMode, which needs the submit label it
    // creates.
    buildForm(panel);

    // Connections are made only after both views exist, because each apply method touches widgets
    // in both of them.
    connect(&m_cloudClient, &VelomarCloudClient::isLoggedInChanged, this,
            &MacCloudAccountPopover::applyLoginState);
    connect(&m_cloudClient, &VelomarCloudClient::userEmailChanged, this,
            &MacCloudAccountPopover::applyAccountState);
    connect(&m_cloudClient, &VelomarCloudClient::statusMessageChanged, this,
            &MacCloudAccountPopover::applyAccountState);
    connect(&m_cloudClient, &VelomarCloudClient::isWebSocketConnectedChanged, this,
            &MacCloudAccountPopover::applyAccountState);
    connect(&m_cloudClient, &VelomarCloudClient::isConnectingChanged, this,
            &MacCloudAccountPopover::applyConnecting);
    // This is the initial sync. applyLoginState also runs setRelayUrl, applyAccountState and
    // applyTexts. applyConnecting sets the spinner and the submit button.
    applyLoginState();
    applyConnecting();
}

MacCloudAccountPopover::~MacCloudAccountPopover() {
    // The typed password leaves memory with the panel.
    m_passwordField->clear();
}

void MacCloudAccountPopover::buildHeader(QVBoxLayout* panel) {
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // The symbol name and colour stay empty until applyLoginState fills them in.
    m_headerSymbol = new SymbolView(QString(), 20, QColor(), this);
    m_headerSymbol->setObjectName(QStringLiteral("accountSymbol"));
    header->addWidget(m_headerSymbol, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(new TextLabel(QStringLiteral("Velomar 广域网云控"), Theme::font(14, QFont::Bold),
                                    Theme::primary(palette()), this));
    m_subtitle = new TextLabel(QString(), Theme::font(11), Theme::secondary(palette()), this);
    m_subtitle->setObjectName(QStringLiteral("accountSubtitle"));
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    panel->addLayout(header);
}

QLineEdit* MacCloudAccountPopover::makeField(const QString& objectName, const QString& placeholder,
                                             double fontSize) {
    auto* field = new QLineEdit(this);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setFont(Theme::font(fontSize));
    return field;
}

QWidget* MacCloudAccountPopover::buildLoggedInView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("loggedInView"));
    auto* rows = new QVBoxLayout(view);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);

    auto* account = new QHBoxLayout;
    account->addWidget(makeCaption(QStringLiteral("绑定账号:"), 12, view), 0, Qt::AlignVCenter);
    m_accountEmail =
        new TextLabel(QString(), Theme::font(12, QFont::DemiBold), Theme::primary(palette()), view);
    m_accountEmail->setObjectName(QStringLiteral("accountEmail"));
    // Elided, so a long address stays on one line in the fixed-width panel.
    m_accountEmail->setMode(TextLabel::Mode::elided);
    account->addWidget(m_accountEmail, 1, Qt::AlignVCenter);
    rows->addLayout(account);

    auto* connection = new QHBoxLayout;
    connection->addWidget(makeCaption(QStringLiteral("连接状态:"), 12, view), 0, Qt::AlignVCenter);
    auto* state = new QHBoxLayout;
    state->setSpacing(4);
    // Its colour is set by applyAccountState from the link state.
    m_connectionDot = new Dot(8, QColor(), view);
    m_connectionDot->setObjectName(QStringLiteral("connectionDot"));
    state->addWidget(m_connectionDot, 0, Qt::AlignVCenter);
    m_statusMessage = new TextLabel(QString(), Theme::font(11), QColor(), view);
    m_statusMessage->setObjectName(QStringLiteral("statusMessage"));
    m_statusMessage->setMode(TextLabel::Mode::elided);
    state->addWidget(m_statusMessage, 1, Qt::AlignVCenter);
    connection->addLayout(state, 1);
    rows->addLayout(connection);

    auto* relay = new QVBoxLayout;
    relay->setSpacing(4);
    relay->addWidget(makeCaption(QStringLiteral("云中继服务器:"), 11, view));
    auto* relayRow = new QHBoxLayout;
    m_loggedInRelayField = makeField(QStringLiteral("loggedInRelayField"), QStringLiteral("服务器地址"), 11);
    // makeField parents the field to the panel; reparenting it to view makes it hide along with
    // the logged-in view.
    m_loggedInRelayField->setParent(view);
    // textEdited fires only for user edits, not for setText. So setRelayUrl copying the address
    // into this field does not call back into itself.
    connect(m_loggedInRelayField, &QLineEdit::textEdited, this, &MacCloudAccountPopover::setRelayUrl);
    relayRow->addWidget(m_loggedInRelayField, 1);
    auto* save = makeButton(QStringLiteral("保存"), 11, QStringLiteral("saveRelayButton"), view);
    // Saves m_relayUrl, which holds the latest edit from either relay field.
    connect(save, &QPushButton::clicked, this, [this] { m_cloudClient.saveRelayUrl(m_relayUrl); });
    relayRow->addWidget(save);
    relay->addLayout(relayRow);
    rows->addLayout(relay);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* reconnect = makeButton(QStringLiteral("重新迻录"), 12, QStringLiteral("reconnectButton"), view);
    connect(reconnect, &QPushButton::clicked, this, [this] { m_cloudClient.reconnectWebSocket(); });
    buttons->addWidget(reconnect);
    buttons->addStretch(1);
    auto* logout = makeButton(QStringLiteral("退出登录"), 12, QStringLiteral("logoutButton"), view);
    // The button's palette is copied and only ButtonText is changed, so its other colour roles are
    // kept.
    QPalette red = logout->palette();
    red.setColor(QPalette::ButtonText, Theme::system(SystemColor::red, palette()));
    logout->setPalette(red);
    connect(logout, &QPushButton::clicked, this, [this] { m_cloudClient.logout(); });
    buttons->addWidget(logout);
    rows->addSpacing(4);
    rows->addLayout(buttons);

    auto* hint = new HintBox(view);
    hint->setObjectName(QStringLiteral("phoneHint"));
    auto* hintRows = new QVBoxLayout(hint);
    hintRows->setContentsMargins(8, 8, 8, 8);
    hintRows->setSpacing(4);
    auto* hintTitle = new QHBoxLayout;
    hintTitle->setSpacing(4);
    const QColor blue = Theme::system(SystemColor::blue, palette());
    hintTitle->addWidget(new SymbolView(QStringLiteral("iphone.radiowaves.left.and.right"), 11, blue, hint),
                         0, Qt::AlignVCenter);
    hintTitle->addWidget(
        new TextLabel(QStringLiteral("手机远程使用提示"), Theme::font(11, QFont::Bold), blue, hint), 0,
        Qt::AlignVCenter);
    hintTitle->addStretch(1);
    hintRows->addLayout(hintTitle);
    m_phoneHintText = new TextLabel(QString(), Theme::font(10), Theme::secondary(palette()), hint);
    m_phoneHintText->setObjectName(QStringLiteral("phoneHintText"));
    // Wraps over several lines, since this text embeds the account address.
    m_phoneHintText->setMode(TextLabel::Mode::wrapped, 8);
    m_phoneHintText->setLineSpacing(2);
    hintRows->addWidget(m_phoneHintText);
    rows->addWidget(hint);
    return view;
}

void MacCloudAccountPopover::buildForm(QVBoxLayout* panel) {
    m_modeControl =
        new SegmentedControl({QStringLiteral("登录已有账号"), QStringLiteral("注册新账号")}, this);
    m_modeControl->setObjectName(QStringLiteral("modeControl"));
    m_modeControl->segment(0)->setObjectName(QStringLiteral("loginModeButton"));
    m_modeControl->segment(1)->setObjectName(QStringLiteral("registerModeButton"));
    // Index 1 is the register segment and index 0 is login.
    connect(m_modeControl, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { setRegisterMode(index == 1); });
    panel->addWidget(m_modeControl);

    auto* fields = new QWidget(this);
    auto* fieldRows = new QVBoxLayout(fields);
    fieldRows->setContentsMargins(0, 0, 0, 0);
    fieldRows->setSpacing(8);
    m_emailField = makeField(
        QStringLiteral("emailField"),
        QStringLiteral("邮箱账号 (例如 ") + QStringLiteral("name@example.com") + QStringLiteral(")"), 12);
    m_passwordField = makeField(QStringLiteral("passwordField"), QStringLiteral("密码 (至少 6 位)"), 12);
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_relayField = makeField(QStringLiteral("relayField"), QStringLiteral("云中继地址"), 11);
    // The fields are moved into one container so they show and hide together through
    // m_formElements.
    for (QLineEdit* field : {m_emailField, m_passwordField, m_relayField}) {
        field->setParent(fields);
        fieldRows->addWidget(field);
    }
    // textChanged catches every change, typed or set, so the submit rule is re-evaluated each
    // time.
    connect(m_emailField, &QLineEdit::textChanged, this, &MacCloudAccountPopover::applyConnecting);
    connect(m_passwordField, &QLineEdit::textChanged, this, &MacCloudAccountPopover::applyConnecting);
    // As with the other relay field, only user edits propagate, so copying the address in between
    // the fields does not loop.
    connect(m_relayField, &QLineEdit::textEdited, this, &MacCloudAccountPopover::setRelayUrl);
    panel->addWidget(fields);

    m_errorLabel =
        new TextLabel(QString(), Theme::font(11), Theme::system(SystemColor::red, palette()), this);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    // A server message wraps and is cut after errorLines lines.
    m_errorLabel->setMode(TextLabel::Mode::wrapped, errorLines);
    panel->addWidget(m_errorLabel);
    m_successLabel =
        new TextLabel(QString(), Theme::font(11), Theme::system(SystemColor::green, palette()), this);
    m_successLabel->setObjectName(QStringLiteral("successText"));
    m_successLabel->setMode(TextLabel::Mode::wrapped, 2);
    panel->addWidget(m_successLabel);

    m_submitButton = new QPushButton(this);
    m_submitButton->setObjectName(QStringLiteral("submitButton"));
    // This is the panel's default button; with auto-default off, focus never moves the default
    // elsewhere.
    m_submitButton->setDefault(true);
    m_submitButton->setAutoDefault(false);
    m_submitButton->setFixedHeight(28);
    // The button has its own layout: stretches on both sides centre the spinner and label. Both
    // ignore the mouse, so presses reach the button.
    auto* label = new QHBoxLayout(m_submitButton);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(6);
    label->addStretch(1);
    // The spinner's timer runs only while it is visible, which applyConnecting toggles.
    m_submitActivity = new BusyIndicator(11, m_submitButton);
    m_submitActivity->setObjectName(QStringLiteral("submitActivity"));
    m_submitActivity->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(m_submitActivity, 0, Qt::AlignVCenter);
    m_submitLabel = new TextLabel(QString(), Theme::font(12, QFont::DemiBold), QColor(), m_submitButton);
    m_submitLabel->setObjectName(QStringLiteral("submitLabel"));
    m_submitLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(m_submitLabel, 0, Qt::AlignVCenter);
    label->addStretch(1);
    connect(m_submitButton, &QPushButton::clicked, this, &MacCloudAccountPopover::submit);
    panel->addWidget(m_submitButton);

    // These three hide when logged in. The error and success labels are governed separately by
    // applyTexts.
    m_formElements = {m_modeControl, fields, m_submitButton};
    // Starts in login mode, which also gives the submit label its first text.
    setRegisterMode(false);
}

void MacCloudAccountPopover::setRegisterMode(bool registerMode) {
    m_isRegisterMode = registerMode;
    m_modeControl->setCurrentIndex(registerMode ? 1 : 0);
    m_submitLabel->setText(registerMode ? QStringLiteral("立即注册并绑定")
                                        : QStringLiteral("登录并绑定本台 Mac"));
    // The button has no text of its own, so its accessible name repeats the label's.
    m_submitButton->setAccessibleName(m_submitLabel->text());
}

void MacCloudAccountPopover::setRelayUrl(const QString& relayUrl) {
    // Stored first, so Save and submit use the latest address.
    m_relayUrl = relayUrl;
    // Both relay fields edit the one address.
    for (QLineEdit* field : {m_relayField, m_loggedInRelayField}) {
        // The field that emitted the edit already matches and is skipped, so its cursor is not
        // reset by setText.
        if (field->text() != relayUrl)
            field->setText(relayUrl);
    }
}

void MacCloudAccountPopover::applyLoginState() {
    const bool loggedIn = m_cloudClient.isLoggedIn();
    m_headerSymbol->setSymbolName(loggedIn ? QStringLiteral("cloud.fill")
                                           : QStringLiteral("cloud.badge.waveform.fill"));
    m_headerSymbol->setColor(loggedIn ? Theme::system(SystemColor::green, palette())
                                      : Theme::accent(palette()));
    m_subtitle->setText(loggedIn ? QStringLiteral("已绑定账号，支持 iPhone/iPad 远程控制")
                                 : QStringLiteral("注册或登录账号，打破局域网限制"));
    // Logged in shows only the summary; logged out shows only the form elements.
    m_loggedInView->setVisible(loggedIn);
    for (QWidget* element : std::as_const(m_formElements))
        element->setVisible(!loggedIn);
    // Whichever relay field comes on screen shows the client's address, replacing an unsaved edit.
    setRelayUrl(m_cloudClient.relayServerUrl());
    // Texts are refreshed last, so a message left over from the form hides once logged in.
    applyAccountState();
    applyTexts();
}

void MacCloudAccountPopover::applyAccountState() {
    const QString& email = m_cloudClient.userEmail();
    m_accountEmail->setText(email);
    // Green when the relay link is up, orange otherwise. The dot and the status message share this
    // colour.
    const QColor state = Theme::system(
        m_cloudClient.isWebSocketConnected() ? SystemColor::green : SystemColor::orange, palette());
    m_connectionDot->setColor(state);
    m_statusMessage->setText(m_cloudClient.statusMessage());
    m_statusMessage->setColor(state);
    // The hint repeats the bound address so the phone can log in with the same account.
    m_phoneHintText->setText(
        QStringLiteral("在您的 iPhone / iPad 打开 Velomar 伴侣，点击右上角头像登录相同账号（") + email +
        QStringLiteral("），即可在外随时随地通过 4G/5G 远程监控、查看活跃任务与一键关闭 Mac 智能体。"));
}

void MacCloudAccountPopover::applyConnecting() {
    // The spinner shows only while the client is connecting.
    const bool connecting = m_cloudClient.isConnecting();
    m_submitActivity->setVisible(connecting);
    // This is the same rule submit() checks, so the button's enabled state and a direct submit
    // call agree.
    const bool enabled =
        AccountFormRules::canSubmit(m_emailField->text(), m_passwordField->text(), connecting);
    m_submitButton->setEnabled(enabled);
    // The label is a separate widget, so it gets the active or disabled button-text colour from
    // here rather than from the button.
    m_submitLabel->setColor(
        palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
}

void MacCloudAccountPopover::applyTexts() {
    // value_or gives empty text when no message is set.
    m_errorLabel->setText(m_errorText.value_or(QString()));
    // A message shows only if one is set and the user is logged out. A login therefore hides the
    // success text that the completion just stored.
    m_errorLabel->setVisible(m_errorText.has_value() && !m_cloudClient.isLoggedIn());
    m_successLabel->setText(m_successText.value_or(QString()));
    m_successLabel->setVisible(m_successText.has_value() && !m_cloudClient.isLoggedIn());
}

void MacCloudAccountPopover::submit() {
    const QString email = m_emailField->text();
    const QString password = m_passwordField->text();
    // The same rule as the button's enabled state; an invalid call does nothing and leaves old
    // messages in place.
    if (!AccountFormRules::canSubmit(email, password, m_cloudClient.isConnecting()))
        return;
    // Old messages are cleared and hidden before a new request starts.
    m_errorText.reset();
    m_successText.reset();
    applyTexts();
    // The relay address in the form is saved before the account call is made.
    m_cloudClient.saveRelayUrl(m_relayUrl);
    // The mode is captured now, so switching modes while the request runs does not change which
    // success text is shown.
    const bool registration = m_isRegisterMode;
    // The QPointer becomes null if the panel is deleted, for example when the sheet is dismissed
    // or the popover hides. A late result is then dropped.
    auto completion = [panel = QPointer(this), registration](const CloudAccountResult& result) {
        if (!panel)
            return;
        if (result.isSuccess())
            panel->m_successText =
                (registration ? QStringLiteral("注册成功并已登录: ") : QStringLiteral("登录成功: ")) +
                result.email();
        else
            panel->m_errorText = AccountFormRules::boundedMessage(result.error().message);
        panel->applyTexts();
    };
    if (registration)
        m_cloudClient.registerAccount(email, password, std::move(completion));
    else
        m_cloudClient.login(email, password, std::move(completion));
}
