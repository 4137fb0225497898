#pragma once

#include <QWidget>

class AIAgentManager;
class Dot;
class TextLabel;
class TintedButton;
class VelomarCloudClient;

// The bottom of the panel: the running status line with its dot, the cloud link (which opens
// the account panel) and the slogan.
class PopoverFooter : public QWidget {
    Q_OBJECT

public:
    PopoverFooter(AIAgentManager& manager, VelomarCloudClient* cloudClient, QWidget* parent = nullptr);

    TintedButton* cloudLink() const { return m_cloudLink; }

signals:
    void cloudLinkClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyRunningCount();
    void applyCloudState();

    AIAgentManager& m_manager;
    VelomarCloudClient* m_cloudClient;
    Dot* m_dot = nullptr;
    TextLabel* m_status = nullptr;
    TintedButton* m_cloudLink = nullptr;
};
