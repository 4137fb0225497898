#include "ui/AgentCardList.h"

#include "ui/AIAgentCardView.h"

#include <QVBoxLayout>

AgentCardList::AgentCardList(AIAgentManager& manager, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("agentCards"));
    m_layout->setContentsMargins(16, 12, 16, 12);
    m_layout->setSpacing(10);
    m_layout->addStretch(1);
}

void AgentCardList::setAgents(const QList<AIAgentApp>& agents) {
    QList<AIAgentCardView*> order;
    order.reserve(agents.size());
    QHash<QString, AIAgentCardView*> kept;
    for (const AIAgentApp& agent : agents) {
        // Two records with one id would share a card; the second is left out.
        if (kept.contains(agent.id()))
            continue;
        AIAgentCardView* card = m_cards.take(agent.id());
        if (card)
            card->setAgent(agent);
        else
            card = new AIAgentCardView(agent, m_manager, this);
        kept.insert(agent.id(), card);
        order << card;
    }
    // Later, not now: the list may change from inside a card's own button handler.
    for (AIAgentCardView* gone : std::as_const(m_cards)) {
        m_layout->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    m_cards = std::move(kept);

    if (order != m_order) {
        // Only the order changed: the same widgets, re-stacked.
        for (AIAgentCardView* card : std::as_const(order))
            m_layout->removeWidget(card);
        for (qsizetype i = 0; i < order.size(); ++i) {
            m_layout->insertWidget(static_cast<int>(i), order[i]);
            order[i]->show();
        }
        m_order = std::move(order);
    }
}
