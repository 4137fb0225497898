/*
 * Builds a shared, read-only agent list for one publish step. Its agents array is serialised
 * lazily, once, so envelopes of several types reuse the same JSON bytes.
 */
#include "companion/CompanionAgentList.h"

#include <QDateTime>

SharedCompanionAgentList CompanionAgentList::fromAgents(const QList<AIAgentApp>& agents,
                                                        AgentIconEncoder& icons) {
    return std::make_shared<const CompanionAgentList>(
        CompanionAgentPayload::fromAgents(agents, icons),
        static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

CompanionAgentList::CompanionAgentList(QList<CompanionAgentPayload> payloads, double timestamp)
    : m_payloads(std::move(payloads)), m_timestamp(timestamp) {}

const QByteArray& CompanionAgentList::agentsJson() const {
    // With call_once, the first caller builds the array while concurrent callers wait; later calls
    // just return the stored bytes.
    std::call_once(m_encoded, [this] { m_agentsJson = encodeCompanionAgentArray(m_payloads); });
    return m_agentsJson;
}

QByteArray CompanionAgentList::envelope(const QString& type) const {
    return encodeCompanionEnvelope(type, m_timestamp, agentsJson());
}
