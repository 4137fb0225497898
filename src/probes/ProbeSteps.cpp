/*
 * Small shared helpers for the agent readers. They cover path expansion, figures that are raised
 * or added without overflow, and the writing of activity figures onto an agent. JSON parsing goes
 * through a byte-level nesting check before the JSON library parses anything.
 */
#include "probes/ProbeSteps.h"

#include "platform/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace ProbeSteps {

QString agentPath(const char* path) {
    return Paths::expandAgentPath(QString::fromUtf8(path));
}

bool pathExists(const QString& path) {
    return FileStamp::of(path).has_value();
}

// Only ever raises the value, never lowers it.
void raiseTo(qint64& value, qint64 floor) {
    value = std::max(value, floor);
}

// Compares against the headroom before adding, so nothing overflows: max minus 5 plus 10 gives
// max. `amount` must not be negative, or the headroom itself overflows.
qint64 saturatingAdd(qint64 value, qint64 amount) {
    return value > std::numeric_limits<qint64>::max() - amount ? std::numeric_limits<qint64>::max()
                                                               : value + amount;
}

void applyActivity(AIAgentApp& agent, bool busy, qint64 busyRate) {
    // State and rate are set together, so an idle agent never keeps a rate.
    agent.activity.state = busy ? AgentState::inferencing : AgentState::idle;
    agent.activity.tokensPerSec = busy ? busyRate : 0;
}

void applyRunningFigures(AIAgentApp& agent, qint64 dayFloor, qint64 historyFloor, qint64 inputTokens,
                         qint64 outputTokens) {
    raiseTo(agent.activity.todayTokens, dayFloor);
    raiseTo(agent.activity.historyTokens, historyFloor);
    agent.activity.inputTokens = inputTokens;
    agent.activity.outputTokens = outputTokens;
}

void applyStoppedFigures(AIAgentApp& agent, qint64 historyFloor, bool zeroRate) {
    // Today's count is cleared rather than raised, unlike the total.
    agent.activity.todayTokens = 0;
    agent.activity.currentTask.reset();
    raiseTo(agent.activity.historyTokens, historyFloor);
    if (zeroRate)
        agent.activity.tokensPerSec = 0;
}

QString lastPathComponent(const QString& path) {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // For "/a/b//", trailing slashes go first and "b" is returned. A path without a slash gives
    // itself, since lastIndexOf returns -1.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<QString> nonEmpty(std::optional<QString> text) {
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> jsonText(const Json& object, const char* key) {
    const auto entry = object.find(key);
    // A number or other non-text value gives none rather than being converted.
    if (entry == object.end() || !entry->is_string())
        return std::nullopt;
    return QString::fromStdString(entry->get_ref<const std::string&>());
}

bool jsonDepthWithin(QByteArrayView bytes, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Brackets count only outside strings. The escape flag keeps \" from ending a string. Closing
    // brackets only lower the depth, so unbalanced input is left to the parser.
    for (const char byte : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (byte == '\\')
                escaped = true;
            else if (byte == '"')
                inString = false;
        } else if (byte == '"') {
            inString = true;
        } else if (byte == '[' || byte == '{') {
            // With maxDepth 64, the 65th unclosed "[" or "{" returns false at once.
            if (++depth > maxDepth)
                return false;
        } else if (byte == ']' || byte == '}') {
            --depth;
        }
    }
    return true;
}

bool withJsonObject(QByteArrayView bytes, const std::function<void(const Json& object)>& use) {
    if (!jsonDepthWithin(bytes, maxJsonDepth))
        return false;
    // Without exceptions, invalid JSON yields a discarded value, which is no object and so returns
    // false.
    const Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return false;
    use(parsed);
    return true;
}

} // namespace ProbeSteps
