#pragma once

#include "model/AIAgentApp.h"

#include <QHash>
#include <QList>
#include <QWidget>

class AIAgentCardView;
class AIAgentManager;
class QVBoxLayout;

// The cards of the agent list, one per agent in the manager's order. A new list updates the
// cards in place, keyed by agent id: a card is made only for a new agent and removed only with
// its agent, and the layout is touched only when the order changes, so scrolling and the
// pointer's place stay put across refreshes.
class AgentCardList : public QWidget {
    Q_OBJECT

public:
    explicit AgentCardList(AIAgentManager& manager, QWidget* parent = nullptr);

    void setAgents(const QList<AIAgentApp>& agents);
    // The cards, top to bottom.
    const QList<AIAgentCardView*>& cards() const { return m_order; }

private:
    AIAgentManager& m_manager;
    QVBoxLayout* m_layout;
    QHash<QString, AIAgentCardView*> m_cards;
    QList<AIAgentCardView*> m_order;
};
