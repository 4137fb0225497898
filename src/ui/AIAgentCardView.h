#pragma once

#include "model/AIAgentApp.h"

#include <QColor>
#include <QWidget>

class ActionButton;
class AgentIconView;
class AIAgentManager;
class BadgeLabel;
class QHBoxLayout;
class SymbolView;
class TextLabel;

// One agent's row in the panel: icon and running dot, name with process, model and speed
// badges, what it does now, its token counts, and the buttons to focus and close it (running)
// or launch it (stopped), which call the manager. A view of one agent value, updated in place
// when a new value arrives.
class AIAgentCardView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString agentId READ agentId)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor)
    Q_PROPERTY(QColor borderColor READ borderColor)

public:
    AIAgentCardView(const AIAgentApp& agent, AIAgentManager& manager, QWidget* parent = nullptr);

    const AIAgentApp& agent() const { return m_agent; }
    const QString& agentId() const { return m_agent.id(); }
    // Shows another value of the same agent (or of another: the view has no state of its own).
    void setAgent(const AIAgentApp& agent);

    QColor backgroundColor() const;
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QHBoxLayout* buildNameRow();
    QHBoxLayout* buildActivityRow();
    QHBoxLayout* buildTokenRow();
    QWidget* buildTotals();
    QHBoxLayout* buildButtons();
    void applyAgent();

    AIAgentApp m_agent;
    AIAgentManager& m_manager;
    AgentIconView* m_icon = nullptr;
    TextLabel* m_name = nullptr;
    BadgeLabel* m_pidBadge = nullptr;
    BadgeLabel* m_modelBadge = nullptr;
    BadgeLabel* m_speedBadge = nullptr;
    SymbolView* m_activitySymbol = nullptr;
    TextLabel* m_activityText = nullptr;
    TextLabel* m_inputTokens = nullptr;
    TextLabel* m_outputTokens = nullptr;
    TextLabel* m_todayLabel = nullptr;
    TextLabel* m_todayTokens = nullptr;
    TextLabel* m_historyLabel = nullptr;
    TextLabel* m_historyTokens = nullptr;
    SymbolView* m_inputSymbol = nullptr;
    SymbolView* m_outputSymbol = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    ActionButton* m_focusButton = nullptr;
    ActionButton* m_closeButton = nullptr;
    ActionButton* m_launchButton = nullptr;
};
