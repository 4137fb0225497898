/*
 * Converts the daily usage store to and from its JSON text with nlohmann::json, and moves its
 * counts between the store and a list of agents. Saving goes fromAgents, then
 * encodeDailyUsageStore; restoring goes decodeDailyUsageStore, then applyTo. Each count map
 * becomes a JSON object keyed by bundle identifier, and countsToJson and countsFromJson do that in
 * both directions. Decoding fails as a whole when a required part is bad, but a bad optional
 * counted map is dropped alone.
 */
#include "manager/DailyUsageStore.h"

#include <QDate>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json countsToJson(const QHash<QString, qint64>& counts) {
    json object = json::object();
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        object[it.key().toStdString()] = it.value();
    return object;
}

// Accepts only an object whose values are all JSON integers; a single string, float or other value
// rejects the whole map.
std::optional<QHash<QString, qint64>> countsFromJson(const json& object) {
    if (!object.is_object())
        return std::nullopt;
    QHash<QString, qint64> counts;
    for (const auto& [key, value] : object.items()) {
        if (!value.is_number_integer())
            return std::nullopt;
        // Unsigned values above INT64_MAX cannot fit a qint64, so 2^63 is rejected rather than
        // wrapped. Negative integers pass.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return std::nullopt;
        counts.insert(QString::fromStdString(key), value.get<std::int64_t>());
    }
    return counts;
}

} // namespace

DailyUsageStore DailyUsageStore::fromAgents(const QList<AIAgentApp>& agents, const QString& dateString) {
    DailyUsageStore store;
    store.dateString = dateString;
    for (const AIAgentApp& agent : agents) {
        store.agentTodayTokens.insert(agent.bundleId(), agent.activity.todayTokens);
        store.agentHistoryTokens.insert(agent.bundleId(), agent.activity.historyTokens);
        // The remove matters when two agents share a bundle identifier: if the first has counted
        // tokens and the second has none, the second's missing value replaces the first's, as it
        // does for the other two maps.
        if (agent.countedTokens)
            store.agentCountedTokens.insert(agent.bundleId(), *agent.countedTokens);
        else
            store.agentCountedTokens.remove(agent.bundleId());
    }
    return store;
}

void DailyUsageStore::applyTo(QList<AIAgentApp>& agents, const QString& today) const {
    // The date strings are compared as text, so both must use the same "yyyy-MM-dd" form; a store
    // from yesterday restores only totals.
    const bool fromToday = dateString == today;
    for (AIAgentApp& agent : agents) {
        if (fromToday) {
            if (const auto found = agentTodayTokens.constFind(agent.bundleId());
                found != agentTodayTokens.constEnd())
                agent.activity.todayTokens = *found;
        }
        if (const auto found = agentHistoryTokens.constFind(agent.bundleId());
            found != agentHistoryTokens.constEnd()) {
            agent.activity.historyTokens = *found;
            // Only together with the total it belongs to.
            if (const auto counted = agentCountedTokens.constFind(agent.bundleId());
                counted != agentCountedTokens.constEnd())
                agent.countedTokens = *counted;
        }
    }
}

QString DailyUsageStore::todayString() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

QByteArray encodeDailyUsageStore(const DailyUsageStore& store) {
    json object = {{"dateString", store.dateString.toStdString()},
                   {"agentTodayTokens", countsToJson(store.agentTodayTokens)},
                   {"agentHistoryTokens", countsToJson(store.agentHistoryTokens)}};
    if (!store.agentCountedTokens.isEmpty())
        object["agentCountedTokens"] = countsToJson(store.agentCountedTokens);
    // Compact output with no indentation. Invalid UTF-8 in a name is replaced instead of throwing.
    // Object keys come out sorted because nlohmann::json keeps objects in a std::map, so the same
    // store always encodes to the same bytes.
    return QByteArray::fromStdString(object.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<DailyUsageStore> decodeDailyUsageStore(QByteArrayView text) {
    // With exceptions off, a parse error yields a discarded value, which is not an object and so
    // returns nullopt.
    const json object = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!object.is_object())
        return std::nullopt;
    const auto date = object.find("dateString");
    const auto today = object.find("agentTodayTokens");
    const auto history = object.find("agentHistoryTokens");
    if (date == object.end() || !date->is_string() || today == object.end() || history == object.end())
        return std::nullopt;
    auto todayCounts = countsFromJson(*today);
    auto historyCounts = countsFromJson(*history);
    if (!todayCounts || !historyCounts)
        return std::nullopt;
    // An unusable optional entry costs only itself: the counts are still restored.
    const auto counted = object.find("agentCountedTokens");
    // A present but malformed "agentCountedTokens" gives nullopt here, which becomes an empty map
    // below.
    std::optional<QHash<QString, qint64>> countedCounts =
        counted != object.end() ? countsFromJson(*counted) : std::nullopt;
    return DailyUsageStore{QString::fromStdString(date->get<std::string>()), std::move(*todayCounts),
                           std::move(*historyCounts), countedCounts.value_or(QHash<QString, qint64>())};
}
