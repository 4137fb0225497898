#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class BusyIndicator;
class Dot;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SegmentedControl;
class SymbolView;
class TextLabel;
class VelomarCloudClient;

// The account panel under the cloud button: registers or logs in with an address and a
// password, sets the relay address, and once logged in shows the account and the relay link,
// reconnects, logs out and tells how to pair the phone. All account work is the cloud
// client's; the panel collects the input, calls the client and shows the outcome. A new panel
// is made for every presentation, so a typed password never outlives it.
class MacCloudAccountPopover : public QWidget {
    Q_OBJECT

public:
    explicit MacCloudAccountPopover(VelomarCloudClient& cloudClient, QWidget* parent = nullptr);
    ~MacCloudAccountPopover() override;

    bool isRegisterMode() const { return m_isRegisterMode; }
    void setRegisterMode(bool registerMode);
    const std::optional<QString>& errorText() const { return m_errorText; }
    const std::optional<QString>& successText() const { return m_successText; }

    // Sends the form, as the submit button does (when the submit rule allows it).
    void submit();

private:
    void buildHeader(QVBoxLayout* panel);
    QWidget* buildLoggedInView();
    void buildForm(QVBoxLayout* panel);
    QLineEdit* makeField(const QString& objectName, const QString& placeholder, double fontSize);
    void setRelayUrl(const QString& relayUrl);
    void applyLoginState();
    void applyAccountState();
    void applyConnecting();
    void applyTexts();

    VelomarCloudClient& m_cloudClient;
    QString m_relayUrl;
    bool m_isRegisterMode = false;
    std::optional<QString> m_errorText;
    std::optional<QString> m_successText;

    SymbolView* m_headerSymbol = nullptr;
    TextLabel* m_subtitle = nullptr;
    // Logged in
    QWidget* m_loggedInView = nullptr;
    TextLabel* m_accountEmail = nullptr;
    Dot* m_connectionDot = nullptr;
    TextLabel* m_statusMessage = nullptr;
    QLineEdit* m_loggedInRelayField = nullptr;
    TextLabel* m_phoneHintText = nullptr;
    // Form
    QList<QWidget*> m_formElements;
    SegmentedControl* m_modeControl = nullptr;
    QLineEdit* m_emailField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QLineEdit* m_relayField = nullptr;
    TextLabel* m_errorLabel = nullptr;
    TextLabel* m_successLabel = nullptr;
    QPushButton* m_submitButton = nullptr;
    BusyIndicator* m_submitActivity = nullptr;
    TextLabel* m_submitLabel = nullptr;
};
