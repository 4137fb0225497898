/*
 * Writes recorded-usage fixtures in four layouts into a TestHome: JSONL project logs, JSONL
 * rollouts, JSONL chats and an SQLite database. Each set mixes lines a reader must count with
 * lines it must not: repeated copies of one response, streaming snapshots, cumulative totals
 * replayed by a fork, malformed lines and a half-written last line without a newline. Small Json
 * builders produce one record each; the write functions arrange them in order and hand the bytes
 * to TestHome::writeFile.
 */
#include "RecordedUsageFixtures.h"

#include "ProbeTestSupport.h"

#include <QDir>
#include <QFile>

namespace RecordedUsageFixtures {

namespace {

// Fixed session ids appear both in file names and in each line's session field, tying lines to
// their session.
constexpr const char* sessionA = "11111111-1111-4111-8111-111111111111";
constexpr const char* sessionB = "22222222-2222-4222-8222-222222222222";

// total_tokens is input plus output only, e.g. 5000 and 300 give 5300; cache writes are always 0
// here.
Json codexUsage(qint64 input, qint64 cached, qint64 output, qint64 reasoning) {
    return {
        {"input_tokens", input},   {"cached_input_tokens", cached},        {"cache_write_input_tokens", 0},
        {"output_tokens", output}, {"reasoning_output_tokens", reasoning}, {"total_tokens", input + output}};
}

} // namespace

// Compact dump plus newline makes one complete JSONL line; the half-written tails are appended
// raw, without this.
QByteArray line(const Json& object) {
    return QByteArray::fromStdString(object.dump()) + '\n';
}

Json claudeAssistant(const char* messageId, const char* requestId, const char* model, qint64 input,
                     qint64 output, qint64 cacheWrite, qint64 cacheRead, const char* timestamp,
                     const char* session, bool sidechain) {
    // A null message or request id leaves the key out entirely rather than writing a JSON null.
    Json message = Json::object();
    if (messageId)
        message["id"] = messageId;
    message["type"] = "message";
    message["role"] = "assistant";
    message["model"] = model;
    message["content"] = Json::array({{{"type", "text"}, {"text", "Let me look at that."}}});
    message["stop_reason"] = "end_turn";
    message["usage"] = {{"input_tokens", input},
                        {"cache_creation_input_tokens", cacheWrite},
                        {"cache_read_input_tokens", cacheRead},
                        {"output_tokens", output},
                        {"service_tier", "standard"}};
    // parentUuid and uuid are the same for every line, so only message and request ids can tell
    // copies apart.
    Json entry = {{"parentUuid", "p"}, {"isSidechain", sidechain}, {"message", message}};
    if (requestId)
        entry["requestId"] = requestId;
    entry["type"] = "assistant";
    entry["uuid"] = "u";
    entry["timestamp"] = timestamp;
    entry["sessionId"] = session;
    entry["version"] = "2.1.346";
    return entry;
}

Json claudeUserPrompt(const char* text, const char* timestamp, const char* session) {
    return {{"parentUuid", nullptr},
            {"isSidechain", false},
            {"type", "user"},
            {"message", {{"role", "user"}, {"content", text}}},
            {"uuid", "u"},
            {"timestamp", timestamp},
            {"origin", {{"kind", "human"}}},
            {"promptSource", "typed"},
            {"sessionId", session}};
}

void writeClaudeProjects(const TestHome& home, const QString& configFolder) {
    const QString projects = configFolder + QStringLiteral("/projects/");
    QByteArray alpha;
    alpha += line(claudeUserPrompt("Fix the login bug please", "2026-03-09T22:29:55.000Z", sessionA));
    // One response, two content blocks: two lines, the same ids and usage.
    alpha += line(claudeAssistant("msg_A1", "req_A1", "claude-sonnet-4-5-20250929", 100, 50, 1000, 2000,
                                  "2026-03-09T22:30:00.000Z", sessionA));
    alpha += line(claudeAssistant("msg_A1", "req_A1", "claude-sonnet-4-5-20250929", 100, 50, 1000, 2000,
                                  "2026-03-09T22:30:01.000Z", sessionA));
    alpha += line(claudeAssistant("msg_A2", "req_A2", "claude-sonnet-4-5-20250929", 10, 20, 0, 3000,
                                  "2026-03-09T23:30:00.000Z", sessionA));
    // A line that is not JSON in mid-file; the lines after it must still be read.
    alpha += "this line is no JSON\n";
    // Streaming snapshots: the output grows to its final count.
    alpha += line(claudeAssistant("msg_A3", "req_A3", "claude-sonnet-4-5-20250929", 5, 3, 400, 0,
                                  "2026-03-10T08:00:00.000Z", sessionA));
    alpha += line(claudeAssistant("msg_A3", "req_A3", "claude-sonnet-4-5-20250929", 5, 120, 400, 0,
                                  "2026-03-10T08:00:02.000Z", sessionA));
    // A title record with no message and no usage.
    alpha += line({{"type", "custom-title"}, {"customTitle", "Login fix"}, {"sessionId", sessionA}});
    // A note Claude Code writes itself after an API error: no tokens, no model.
    alpha += line(
        claudeAssistant("msg_SYN", nullptr, "<synthetic>", 0, 0, 0, 0, "2026-03-10T08:05:00.000Z", sessionA));
    // A half-written last line, no closing braces and no newline; its 99999 input tokens would
    // show in any total that counted it.
    alpha += R"({"type":"assistant","message":{"id":"msg_T","usage":{"input_tokens":99999)";
    // Counting each message once and the streamed one at its last snapshot, this file's assistant
    // lines sum to 100 + 10 + 5 = 115 input and 50 + 20 + 120 = 190 output tokens.
    home.writeFile(projects + QStringLiteral("-home-u-alpha/%1.jsonl").arg(QLatin1String(sessionA)), alpha);

    // A subagent log kept in a folder named after its session, with isSidechain set and a
    // different model.
    home.writeFile(
        projects + QStringLiteral("-home-u-alpha/%1/subagents/agent-a1.jsonl").arg(QLatin1String(sessionA)),
        line(claudeAssistant("msg_SUB1", "req_SUB1", "claude-haiku-4-5-20251001", 30, 40, 0, 500,
                             "2026-03-10T08:01:00.000Z", sessionA, true)));

    QByteArray beta;
    beta += line(claudeAssistant("msg_B1", "req_B1", "claude-opus-4-1-20250805", 200, 300, 0, 10000,
                                 "2026-03-10T10:00:05.000Z", sessionB));
    // Through a gateway that sends no request id: the message id alone tells the copies apart.
    beta += line(claudeAssistant("msg_B2", nullptr, "claude-opus-4-1-20250805", 1, 2, 0, 0,
                                 "2026-03-10T10:05:00.000Z", sessionB));
    beta += line(claudeAssistant("msg_B2", nullptr, "claude-opus-4-1-20250805", 1, 2, 0, 0,
                                 "2026-03-10T10:05:00.500Z", sessionB));
    // History copied from the first session.
    beta += line(claudeAssistant("msg_A1", "req_A1", "claude-sonnet-4-5-20250929", 100, 50, 1000, 2000,
                                 "2026-03-09T22:30:00.000Z", sessionB));
    // Beta's last line repeats an alpha response with the same ids, usage and timestamp, under the
    // other session.
    home.writeFile(projects + QStringLiteral("-home-u-beta/%1.jsonl").arg(QLatin1String(sessionB)), beta);
}

// session_id and id carry the same value.
Json codexMeta(const char* timestamp, const char* session) {
    return {{"timestamp", timestamp},
            {"type", "session_meta"},
            {"payload",
             {{"session_id", session},
              {"id", session},
              {"timestamp", timestamp},
              {"cwd", "/home/u/alpha"},
              {"originator", "codex-tui"},
              {"cli_version", "0.171.0"},
              {"model_provider", "openai"}}}};
}

Json codexTurnContext(const char* timestamp, const char* model) {
    return {{"timestamp", timestamp},
            {"type", "turn_context"},
            {"payload", {{"turn_id", "t"}, {"cwd", "/home/u/alpha"}, {"model", model}, {"summary", "auto"}}}};
}

Json codexUserMessage(const char* timestamp, const char* text) {
    return {{"timestamp", timestamp},
            {"type", "event_msg"},
            {"payload",
             {{"type", "item_completed"},
              {"thread_id", "t"},
              {"item",
               {{"type", "UserMessage"},
                {"id", "u1"},
                {"content",
                 Json::array({{{"type", "text"}, {"text", text}, {"text_elements", Json::array()}}})}}}}}};
}

// total_token_usage is cumulative over the session; last_token_usage is always zeros here.
Json codexTokenCount(const char* timestamp, qint64 input, qint64 cached, qint64 output, qint64 reasoning) {
    return {{"timestamp", timestamp},
            {"type", "event_msg"},
            {"payload",
             {{"type", "token_count"},
              {"info",
               {{"total_token_usage", codexUsage(input, cached, output, reasoning)},
                {"last_token_usage", codexUsage(0, 0, 0, 0)},
                {"model_context_window", 258400}}},
              {"rate_limits", {{"limit_id", "codex"}}}}}};
}

// A usage event whose info is null, before any usage exists.
Json codexTokenCountWithoutInfo(const char* timestamp) {
    return {
        {"timestamp", timestamp},
        {"type", "event_msg"},
        {"payload", {{"type", "token_count"}, {"info", nullptr}, {"rate_limits", {{"limit_id", "codex"}}}}}};
}

Json codexUsageRecord(const char* timestamp, const char* session, qint64 input, qint64 output) {
    return {{"timestamp", timestamp},
            {"type", "token_usage_record"},
            {"payload",
             {{"thread_id", session},
              {"session_id", session},
              {"response_id", "resp"},
              {"usage", codexUsage(input, 0, output, 0)}}}};
}

void writeCodexRollouts(const TestHome& home) {
    const char* first = "019cd000-0000-7000-8000-00000000000a";
    const char* fork = "019cd000-0000-7000-8000-00000000000b";
    QByteArray rollout;
    rollout += line(codexMeta("2026-03-09T22:29:50.000Z", first));
    // The null-info event comes before any turn, so no model is known yet.
    rollout += line(codexTokenCountWithoutInfo("2026-03-09T22:29:50.500Z"));
    rollout += line(codexTurnContext("2026-03-09T22:29:55.000Z", "gpt-5.5-codex"));
    rollout += line(codexUserMessage("2026-03-09T22:29:55.100Z", "Fix the login bug"));
    // Both kinds of usage line for one response: only the totals count.
    rollout += line(codexUsageRecord("2026-03-09T22:30:00.000Z", first, 5000, 300));
    // The cumulative count for the same response as the usage record just before, one millisecond
    // later.
    rollout += line(codexTokenCount("2026-03-09T22:30:00.001Z", 5000, 4000, 300, 100));
    rollout += line(codexTokenCount("2026-03-09T22:30:03.000Z", 5000, 4000, 300, 100)); // sent again
    rollout += line(codexTurnContext("2026-03-09T23:29:59.000Z", "gpt-5.5-codex-mini"));
    // Cumulative again: over the previous 5000/4000/300/100 this turn adds 6000 input, 5000
    // cached, 200 output and 0 reasoning, under the mini model set just above.
    rollout += line(codexTokenCount("2026-03-09T23:30:00.001Z", 11000, 9000, 500, 100));
    // A half-written last line with no newline.
    rollout += R"({"timestamp":"2026-03-09T23:31:00.000Z","type":"event_msg","payload":{"type":"token_co)";
    home.writeFile(QStringLiteral(".codex/sessions/2026/03/09/rollout-2026-03-09T22-29-50-%1.jsonl")
                       .arg(QLatin1String(first)),
                   rollout);

    QByteArray forked;
    // The fork's meta is later than the replayed lines that follow, which keep their original
    // timestamps.
    forked += line(codexMeta("2026-03-10T08:00:00.000Z", fork));
    forked += line(codexTurnContext("2026-03-09T22:29:55.000Z", "gpt-5.5-codex"));
    forked += line(codexTokenCount("2026-03-09T22:30:00.001Z", 5000, 4000, 300, 100));  // replayed
    forked += line(codexTokenCount("2026-03-09T23:30:00.001Z", 11000, 9000, 500, 100)); // replayed
    forked += line(codexTurnContext("2026-03-10T08:00:05.000Z", "gpt-5.5-codex"));
    // Over the replayed 11000/9000/500/100, the fork's own turn adds 7000 input, 6000 cached, 100
    // output and 50 reasoning.
    forked += line(codexTokenCount("2026-03-10T08:00:10.001Z", 18000, 15000, 600, 150));
    home.writeFile(QStringLiteral(".codex/sessions/2026/03/10/rollout-2026-03-10T08-00-00-%1.jsonl")
                       .arg(QLatin1String(fork)),
                   forked);
}

// Start and last-updated times are equal; the project hash is a fixed value on every header.
Json geminiHeader(const char* session, const char* kind) {
    return {{"sessionId", session},
            {"projectHash", "3f1e0a8a5d0b6e33c1c0f2a6c9bb6b59f2f4b0f5b0e1c1f8d3a7e9b2c4d6f8a0"},
            {"startTime", "2026-03-09T22:29:50.000Z"},
            {"lastUpdated", "2026-03-09T22:29:50.000Z"},
            {"kind", kind}};
}

Json geminiUser(const char* id, const char* timestamp, const char* text) {
    return {
        {"id", id}, {"timestamp", timestamp}, {"type", "user"}, {"content", Json::array({{{"text", text}}})}};
}

// total leaves cached out: for g-1 it is 7000 + 80 + 25 + 0 = 7105.
Json geminiReply(const char* id, const char* timestamp, const char* model, qint64 input, qint64 output,
                 qint64 cached, qint64 thoughts, qint64 tool) {
    return {{"id", id},
            {"timestamp", timestamp},
            {"type", "gemini"},
            {"content", "Done."},
            {"thoughts", Json::array()},
            {"tokens",
             {{"input", input},
              {"output", output},
              {"cached", cached},
              {"thoughts", thoughts},
              {"tool", tool},
              {"total", input + output + thoughts + tool}}},
            {"model", model}};
}

void writeGeminiChats(const TestHome& home) {
    const char* session = "0e0e0e0e-1111-4222-8333-444455556666";
    QByteArray chat;
    chat += line(geminiHeader(session));
    // A $set record carrying a messages array with an injected context message, not a prompt the
    // user typed.
    chat +=
        line({{"$set",
               {{"messages", Json::array({geminiUser("ctx-1", "2026-03-09T22:29:50.001Z",
                                                     "<session_context>\n(elided)\n</session_context>")})},
                {"lastUpdated", "2026-03-09T22:29:50.001Z"}}}});
    chat += line(geminiUser("u-1", "2026-03-09T22:29:55.000Z", "Fix the login bug"));
    chat += line(geminiReply("g-1", "2026-03-09T22:30:00.000Z", "gemini-2.5-pro", 7000, 80, 2048, 25, 0));
    // Same id, timestamp and usage as the line before, with a toolCalls list added; it counts
    // once.
    Json again = geminiReply("g-1", "2026-03-09T22:30:00.000Z", "gemini-2.5-pro", 7000, 80, 2048, 25, 0);
    again["toolCalls"] = Json::array({{{"id", "list_directory_1"}, {"name", "list_directory"}}});
    chat += line(again); // written again whole when its tool call was added
    // A tool-token count without thoughts: total 7200 + 40 + 0 + 12 = 7252.
    chat += line(geminiReply("g-2", "2026-03-09T23:30:00.000Z", "gemini-2.5-flash", 7200, 40, 7000, 0, 12));
    chat += line(geminiUser("u-3", "2026-03-10T08:00:00.000Z", "Undo that"));
    chat += line(geminiReply("g-3", "2026-03-10T08:00:05.000Z", "gemini-2.5-flash", 7300, 10, 0, 5, 0));
    // The rewind comes after g-3's reply, whose tokens were already used.
    chat += line({{"$rewindTo", "u-3"}}); // spent all the same
    chat += line({{"$set", {{"summary", "Login bug summary"}, {"lastUpdated", "2026-03-10T08:01:00.000Z"}}}});
    // A half-written last reply with no newline.
    chat += R"({"id":"g-4","timestamp":"2026-03-10T08:02:00.000Z","type":"gemini","tok)";
    home.writeFile(QStringLiteral(".gemini/tmp/alpha/chats/session-2026-03-09T22-29-0e0e0e0e.jsonl"), chat);

    QByteArray subagent;
    // A header of the subagent kind, in a folder named after the parent session.
    subagent += line(geminiHeader("5ub5ub5u-0000-4000-8000-000000000001", "subagent"));
    subagent += line(geminiReply("s-g-1", "2026-03-09T22:30:02.000Z", "gemini-2.5-flash", 3000, 20, 0, 0, 0));
    home.writeFile(QStringLiteral(".gemini/tmp/alpha/chats/%1/5ub5ub5u-0000-4000-8000-000000000001.jsonl")
                       .arg(QLatin1String(session)),
                   subagent);
}

void writeOpenCodeDatabase(const TestHome& home) {
    const QString folder = home.dataHome() + QStringLiteral("/opencode");
    QDir().mkpath(folder);
    // ISO text to epoch milliseconds, as a decimal string for the SQL text.
    const auto ms = [](const char* iso) {
        return QString::number(
            QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch());
    };
    // One session row: %9 appears twice, so time_created equals time_updated; a parent id is
    // quoted, a missing one becomes SQL NULL.
    const auto session = [&](const char* id, const char* title, const char* parent, qint64 input,
                             qint64 output, qint64 reasoning, qint64 cacheRead, qint64 cacheWrite,
                             const char* updated) {
        return QStringLiteral(
                   "INSERT INTO session (id, project_id, parent_id, slug, directory, title, version, "
                   "tokens_input, tokens_output, tokens_reasoning, tokens_cache_read, tokens_cache_write, "
                   "model, time_created, time_updated) VALUES ('%1', 'global', %2, 'brave-otter', "
                   "'/home/u/alpha', '%3', '1.19.5', %4, %5, %6, %7, %8, '{}', %9, %9);")
            .arg(QLatin1String(id),
                 parent ? QStringLiteral("'%1'").arg(QLatin1String(parent)) : QStringLiteral("NULL"),
                 QLatin1String(title))
            .arg(input)
            .arg(output)
            .arg(reasoning)
            .arg(cacheRead)
            .arg(cacheWrite)
            .arg(ms(updated));
    };
    const auto message = [&](const char* id, const char* sessionId, const char* role, const char* created,
                             const char* model, qint64 input, qint64 output, qint64 reasoning,
                             qint64 cacheRead, qint64 cacheWrite) {
        // Only assistant messages get tokens, model and provider; their total adds all five
        // counts.
        Json data = {{"role", role}};
        if (QByteArray(role) == "assistant") {
            data["tokens"] = {{"total", input + output + reasoning + cacheRead + cacheWrite},
                              {"input", input},
                              {"output", output},
                              {"reasoning", reasoning},
                              {"cache", {{"write", cacheWrite}, {"read", cacheRead}}}};
            data["modelID"] = model;
            data["providerID"] = "anthropic";
        }
        // The creation time is stored as a JSON number as well as in the row's column.
        data["time"] = {{"created", ms(created).toLongLong()}};
        return QStringLiteral("INSERT INTO message (id, session_id, time_created, time_updated, data) VALUES "
                              "('%1', '%2', %3, %3, '%4');")
            .arg(QLatin1String(id), QLatin1String(sessionId), ms(created),
                 QString::fromStdString(data.dump()));
    };
    // WAL journal mode, then the schema and rows. ses_fix's totals equal its two replies (26 + 30
    // = 56, 55 + 60 = 115, 30015 + 31000 = 61015, 2015 + 500 = 2515); its subagent ses_sub keeps
    // its own totals apart.
    runSql(
        folder + QStringLiteral("/opencode.db"),
        {QStringLiteral("PRAGMA journal_mode=WAL;"),
         QStringLiteral(
             "CREATE TABLE session (id text PRIMARY KEY, project_id text NOT NULL, parent_id text, "
             "slug text NOT NULL, directory text NOT NULL, title text NOT NULL, version text NOT NULL, "
             "cost real DEFAULT 0 NOT NULL, tokens_input integer DEFAULT 0 NOT NULL, "
             "tokens_output integer DEFAULT 0 NOT NULL, tokens_reasoning integer DEFAULT 0 NOT NULL, "
             "tokens_cache_read integer DEFAULT 0 NOT NULL, tokens_cache_write integer DEFAULT 0 NOT "
             "NULL, model text, time_created integer NOT NULL, time_updated integer NOT NULL);"),
         QStringLiteral("CREATE TABLE message (id text PRIMARY KEY, session_id text NOT NULL, time_created "
                        "integer NOT NULL, time_updated integer NOT NULL, data text NOT NULL);"),
         QStringLiteral("CREATE INDEX message_session_time_created_id_idx ON message (session_id, "
                        "time_created, id);"),
         session("ses_fix", "Fix the login bug", nullptr, 56, 115, 0, 61015, 2515, "2026-03-09T23:30:05Z"),
         message("msg_u1", "ses_fix", "user", "2026-03-09T22:29:55Z", "", 0, 0, 0, 0, 0),
         message("msg_a1", "ses_fix", "assistant", "2026-03-09T22:29:56Z", "claude-sonnet-4-5", 26, 55, 0,
                 30015, 2015),
         message("msg_a2", "ses_fix", "assistant", "2026-03-09T23:30:00Z", "claude-sonnet-4-5", 30, 60, 0,
                 31000, 500),
         session("ses_rel", "Write the release notes", nullptr, 909, 45, 30, 4096, 0, "2026-03-10T10:00:08Z"),
         message("msg_a3", "ses_rel", "assistant", "2026-03-10T10:00:02Z", "gpt-5", 909, 45, 30, 4096, 0),
         session("ses_sub", "Look around (@general subagent)", "ses_fix", 12, 20, 0, 1000, 0,
                 "2026-03-09T22:29:59Z"),
         message("msg_a4", "ses_sub", "assistant", "2026-03-09T22:29:57Z", "claude-haiku-4-5", 12, 20, 0,
                 1000, 0)});
}

} // namespace RecordedUsageFixtures
