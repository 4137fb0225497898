/*
 * Converts between the companion wire format and CompanionMessage or CompanionAgentPayload using
 * nlohmann JSON. Encoding uses ordered_json so keys come out in insertion order, and every encoder
 * ends in dumpJson, which writes compact text. An envelope is written either whole by
 * encodeCompanionMessage or in two parts: an agent array, then a head into which that array is
 * spliced, the two matching byte for byte. Decoding parses without exceptions and checks each
 * field through small reader helpers, rejecting the whole message on any type mismatch.
 */
#include "companion/CompanionMessage.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <limits>

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// toStdString yields UTF-8, which is what nlohmann expects in string values.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// Keys follow the payload's field order. Empty optionals are left out rather than written as null,
// and the decoder accepts either form.
ordered_json encodeAgent(const CompanionAgentPayload& agent) {
    ordered_json object = ordered_json::object();
    object["id"] = utf8(agent.id);
    object["name"] = utf8(agent.name);
    object["displayName"] = utf8(agent.displayName);
    object["bundleId"] = utf8(agent.bundleId);
    object["isRunning"] = agent.isRunning;
    if (agent.pid)
        object["pid"] = *agent.pid;
    object["state"] = utf8(agent.state);
    if (agent.currentTask)
        object["currentTask"] = utf8(*agent.currentTask);
    if (agent.modelName)
        object["modelName"] = utf8(*agent.modelName);
    object["inputTokens"] = agent.inputTokens;
    object["outputTokens"] = agent.outputTokens;
    object["todayTokens"] = agent.todayTokens;
    object["historyTokens"] = agent.historyTokens;
    object["tokensPerSec"] = agent.tokensPerSec;
    if (agent.iconBase64)
        object["iconBase64"] = utf8(*agent.iconBase64);
    return object;
}

// Each reader answers nullopt when the key is missing or has the wrong type. "Optional"
// readers answer an empty inner optional for a missing or null key, and nullopt (a failure)
// for a present value of the wrong type.

const json* member(const json& object, const char* key) {
    // find leaves the object untouched and reports absence as a null pointer, which each reader
    // turns into its own missing-key answer.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<QString> requiredString(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// Accepts integers held either as unsigned or as signed by nlohmann. An unsigned value above
// qint64's maximum, such as 2^63, is refused rather than wrapped to a negative number.
// Floating-point values such as 3.0 are refused as well.
std::optional<qint64> asInt64(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<qint64> requiredInt(const json& object, const char* key) {
    const json* value = member(object, key);
    return value ? asInt64(*value) : std::nullopt;
}

std::optional<bool> requiredBool(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

// An outer nullopt means the key held a wrong type; an engaged outer with an empty inner means the
// key was missing or null.
template <typename T> using Optional = std::optional<std::optional<T>>;

Optional<QString> optionalString(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || value->is_null())
        return std::optional<QString>();
    if (!value->is_string())
        return std::nullopt;
    return std::optional<QString>(QString::fromStdString(value->get_ref<const std::string&>()));
}

Optional<qint64> optionalInt(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || value->is_null())
        return std::optional<qint64>();
    const auto number = asInt64(*value);
    if (!number)
        return std::nullopt;
    return std::optional<qint64>(*number);
}

// All readers run before any check, so the single combined test below decides. Any failure,
// including a wrong-typed optional key, rejects the agent.
std::optional<CompanionAgentPayload> decodeAgent(const json& object) {
    if (!object.is_object())
        return std::nullopt;
    CompanionAgentPayload agent;
    const auto id = requiredString(object, "id");
    const auto name = requiredString(object, "name");
    const auto displayName = requiredString(object, "displayName");
    const auto bundleId = requiredString(object, "bundleId");
    const auto isRunning = requiredBool(object, "isRunning");
    const auto pid = optionalInt(object, "pid");
    const auto state = requiredString(object, "state");
    const auto currentTask = optionalString(object, "currentTask");
    const auto modelName = optionalString(object, "modelName");
    const auto inputTokens = requiredInt(object, "inputTokens");
    const auto outputTokens = requiredInt(object, "outputTokens");
    const auto todayTokens = requiredInt(object, "todayTokens");
    const auto historyTokens = requiredInt(object, "historyTokens");
    const auto tokensPerSec = requiredInt(object, "tokensPerSec");
    const auto iconBase64 = optionalString(object, "iconBase64");
    if (!id || !name || !displayName || !bundleId || !isRunning || !pid || !state || !currentTask ||
        !modelName || !inputTokens || !outputTokens || !todayTokens || !historyTokens || !tokensPerSec ||
        !iconBase64)
        return std::nullopt;
    agent.id = *id;
    agent.name = *name;
    agent.displayName = *displayName;
    agent.bundleId = *bundleId;
    agent.isRunning = *isRunning;
    // The inner optional is kept, so a missing or null pid stays empty rather than becoming zero.
    agent.pid = *pid;
    agent.state = *state;
    agent.currentTask = *currentTask;
    agent.modelName = *modelName;
    agent.inputTokens = *inputTokens;
    agent.outputTokens = *outputTokens;
    agent.todayTokens = *todayTokens;
    agent.historyTokens = *historyTokens;
    agent.tokensPerSec = *tokensPerSec;
    agent.iconBase64 = *iconBase64;
    return agent;
}

// An indent of -1 gives compact output with no spaces or newlines; ensure_ascii false writes
// non-ASCII characters as raw UTF-8 instead of escapes.
QByteArray dumpJson(const ordered_json& value) {
    // Texts come from QString, so they are valid UTF-8; replace rather than throw regardless.
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Copies the model's fields into the wire struct. The state becomes its raw string through
// agentStateRawValue, and the icon text comes from the shared encoder, which may do the encoding
// during this call.
CompanionAgentPayload CompanionAgentPayload::fromAgent(const AIAgentApp& agent, AgentIconEncoder& icons) {
    CompanionAgentPayload payload;
    payload.id = agent.id();
    payload.name = agent.name();
    payload.displayName = agent.displayName;
    payload.bundleId = agent.bundleId();
    payload.isRunning = agent.isRunning;
    if (agent.pid)
        payload.pid = *agent.pid;
    const AgentActivity& activity = agent.activity;
    payload.state = agentStateRawValue(activity.state);
    payload.currentTask = activity.currentTask;
    payload.modelName = activity.modelName;
    payload.inputTokens = activity.inputTokens;
    payload.outputTokens = activity.outputTokens;
    payload.todayTokens = activity.todayTokens;
    payload.historyTokens = activity.historyTokens;
    payload.tokensPerSec = activity.tokensPerSec;
    // When both encodings fail, iconBase64 stays empty, so the key is left out when sent.
    payload.iconBase64 = icons.base64(agent.id(), agent.icon);
    return payload;
}

QList<CompanionAgentPayload> CompanionAgentPayload::fromAgents(const QList<AIAgentApp>& agents,
                                                               AgentIconEncoder& icons) {
    QList<CompanionAgentPayload> payloads;
    payloads.reserve(agents.size());
    for (const AIAgentApp& agent : agents)
        payloads.append(fromAgent(agent, icons));
    return payloads;
}

CompanionMessage::CompanionMessage(QString type, std::optional<QList<CompanionAgentPayload>> agents,
                                   std::optional<QString> action, std::optional<QString> targetId)
    : type(std::move(type)), timestamp(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0),
      agents(std::move(agents)), action(std::move(action)), targetId(std::move(targetId)) {}

// The key order here (type, timestamp, agents, action, targetId) must stay in step with
// encodeCompanionEnvelope, which relies on agents coming right after timestamp.
QByteArray encodeCompanionMessage(const CompanionMessage& message) {
    ordered_json object = ordered_json::object();
    object["type"] = utf8(message.type);
    object["timestamp"] = message.timestamp;
    if (message.agents) {
        ordered_json list = ordered_json::array();
        for (const CompanionAgentPayload& agent : *message.agents)
            list.push_back(encodeAgent(agent));
        object["agents"] = std::move(list);
    }
    if (message.action)
        object["action"] = utf8(*message.action);
    if (message.targetId)
        object["targetId"] = utf8(*message.targetId);
    return dumpJson(object);
}

QByteArray encodeCompanionAgentArray(const QList<CompanionAgentPayload>& agents) {
    ordered_json list = ordered_json::array();
    for (const CompanionAgentPayload& agent : agents)
        list.push_back(encodeAgent(agent));
    return dumpJson(list);
}

// Only the head goes through dumpJson, so the type and timestamp are formatted exactly as
// encodeCompanionMessage formats them; the ready-made array is then spliced in.
QByteArray encodeCompanionEnvelope(const QString& type, double timestamp, const QByteArray& agentsJson) {
    ordered_json head = ordered_json::object();
    head["type"] = utf8(type);
    head["timestamp"] = timestamp;
    QByteArray text = dumpJson(head);
    // "agents" comes right after the timestamp: reopen the object and append the array.
    text.chop(1);
    // Of the 12 extra bytes, 11 are used: ten for ,"agents": and one for the closing brace.
    text.reserve(text.size() + agentsJson.size() + 12);
    text.append(",\"agents\":").append(agentsJson).append('}');
    return text;
}

std::optional<CompanionMessage> decodeCompanionMessage(QByteArrayView text) {
    // With exceptions off, malformed text parses to a discarded value. That value fails the
    // is_object test below, so bad input returns nullopt instead of throwing.
    const json object = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!object.is_object())
        return std::nullopt;

    const auto type = requiredString(object, "type");
    const json* timestamp = member(object, "timestamp");
    const auto action = optionalString(object, "action");
    const auto targetId = optionalString(object, "targetId");
    // The timestamp may be any JSON number. Integers such as 1700000000 are read as double below.
    if (!type || !timestamp || !timestamp->is_number() || !action || !targetId)
        return std::nullopt;

    CompanionMessage message;
    message.type = *type;
    message.timestamp = timestamp->get<double>();
    message.action = *action;
    message.targetId = *targetId;

    // A missing or null agents key leaves agents unset. A value that is not an array, or a single
    // undecodable element, rejects the whole message.
    if (const json* agents = member(object, "agents"); agents && !agents->is_null()) {
        if (!agents->is_array())
            return std::nullopt;
        QList<CompanionAgentPayload> list;
        list.reserve(static_cast<qsizetype>(agents->size()));
        for (const json& element : *agents) {
            auto agent = decodeAgent(element);
            if (!agent)
                return std::nullopt;
            list.append(std::move(*agent));
        }
        message.agents = std::move(list);
    }
    return message;
}
