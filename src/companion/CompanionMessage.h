#pragma once

#include "companion/AgentIconEncoder.h"
#include "model/AIAgentApp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// One agent as a companion peer sees it.
struct CompanionAgentPayload {
    QString id;
    QString name;
    QString displayName;
    QString bundleId;
    bool isRunning = false;
    std::optional<qint64> pid;
    QString state; // raw value of AgentState
    std::optional<QString> currentTask;
    std::optional<QString> modelName;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    qint64 todayTokens = 0;
    qint64 historyTokens = 0;
    qint64 tokensPerSec = 0;
    std::optional<QString> iconBase64;

    // The icon text comes from `icons`, which encodes the agent's icon when it has not
    // encoded that very image before.
    static CompanionAgentPayload fromAgent(const AIAgentApp& agent, AgentIconEncoder& icons);
    static QList<CompanionAgentPayload> fromAgents(const QList<AIAgentApp>& agents, AgentIconEncoder& icons);

    bool operator==(const CompanionAgentPayload&) const = default;
};

// The envelope of every message on the LAN link and the cloud relay link.
struct CompanionMessage {
    QString type;
    double timestamp = 0; // seconds since 1970-01-01 UTC
    std::optional<QList<CompanionAgentPayload>> agents;
    std::optional<QString> action;
    std::optional<QString> targetId;

    // Stamped with the current wall-clock time.
    CompanionMessage(QString type, std::optional<QList<CompanionAgentPayload>> agents = std::nullopt,
                     std::optional<QString> action = std::nullopt,
                     std::optional<QString> targetId = std::nullopt);

    bool operator==(const CompanionMessage&) const = default;

private:
    CompanionMessage() = default;
    friend std::optional<CompanionMessage> decodeCompanionMessage(QByteArrayView json);
};

// Compact JSON, keys in declaration order, absent optionals left out (never null). No
// trailing line feed.
QByteArray encodeCompanionMessage(const CompanionMessage& message);

// The two halves of that encoding for a message without action and target, so one agent
// array can serve envelopes of several types: the array alone, and the envelope around an
// array already encoded.
QByteArray encodeCompanionAgentArray(const QList<CompanionAgentPayload>& agents);
QByteArray encodeCompanionEnvelope(const QString& type, double timestamp, const QByteArray& agentsJson);

// The two halves of that encoding for a message without action and target, so one agent
// array can serve envelopes of several types: the array alone, and the envelope around an
// array already encoded.
QByteArray encodeCompanionAgentArray(const QList<CompanionAgentPayload>& agents);
QByteArray encodeCompanionEnvelope(const QString& type, double timestamp, const QByteArray& agentsJson);

// Strict: a JSON object whose required keys are present with their JSON types; unknown keys
// are ignored, optional keys may be missing or null. One bad agent fails the whole message.
std::optional<CompanionMessage> decodeCompanionMessage(QByteArrayView json);
