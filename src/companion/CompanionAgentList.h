#pragma once

#include "companion/AgentIconEncoder.h"
#include "companion/CompanionMessage.h"
#include "model/AIAgentApp.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

// The agent list of one publish step as every peer link sends it: converted once on the
// caller's thread, its JSON built once on first use (by whichever thread asks first) and
// shared by the LAN update and the relay snapshot. Immutable once made, so it can be handed
// to any thread.
class CompanionAgentList {
public:
    // Stamped with the current wall-clock time; icons not encoded before are encoded here.
    static std::shared_ptr<const CompanionAgentList> fromAgents(const QList<AIAgentApp>& agents,
                                                                AgentIconEncoder& icons);

    CompanionAgentList(QList<CompanionAgentPayload> payloads, double timestamp);

    const QList<CompanionAgentPayload>& payloads() const { return m_payloads; }
    double timestamp() const { return m_timestamp; }

    // The "agents" array as JSON text. Built on the first call; a concurrent caller waits for
    // that one build rather than making its own.
    const QByteArray& agentsJson() const;

    // The envelope of this list with the given type, byte for byte what encodeCompanionMessage
    // writes for the same type, timestamp and agents. No trailing line feed.
    QByteArray envelope(const QString& type) const;

private:
    QList<CompanionAgentPayload> m_payloads;
    double m_timestamp;
    mutable std::once_flag m_encoded;
    mutable QByteArray m_agentsJson;
};

using SharedCompanionAgentList = std::shared_ptr<const CompanionAgentList>;
