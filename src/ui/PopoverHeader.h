#pragma once

#include <QWidget>

class AIAgentManager;
class BadgeLabel;
class HeaderButton;
class TintedButton;
class VelomarCloudClient;
class VelomarCompanionServer;

// The top of the panel: the logo, "Velomar" with the running and companion badges and the
// subtitle, then the cloud, refresh, stop-all and quit buttons. Follows the manager's running
// count, the LAN server's client count and the cloud client's account state as each changes.
class PopoverHeader : public QWidget {
    Q_OBJECT

public:
    PopoverHeader(AIAgentManager& manager, VelomarCompanionServer* companionServer,
                  VelomarCloudClient* cloudClient, QWidget* parent = nullptr);

    TintedButton* cloudButton() const { return m_cloudButton; }

signals:
    void cloudButtonClicked();

private:
    QWidget* buildLogo();
    void applyRunningCount();
    void applyCompanionCount();
    void applyCloudState();

    AIAgentManager& m_manager;
    VelomarCompanionServer* m_companionServer;
    VelomarCloudClient* m_cloudClient;
    BadgeLabel* m_runningBadge = nullptr;
    BadgeLabel* m_companionBadge = nullptr;
    TintedButton* m_cloudButton = nullptr;
    HeaderButton* m_refreshButton = nullptr;
    TintedButton* m_stopAllButton = nullptr;
    HeaderButton* m_quitButton = nullptr;
};
