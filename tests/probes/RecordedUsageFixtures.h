#pragma once

#include "fakes/TestHome.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

// Record files of the command-line agents, in the shapes their current versions write (field
// names, nesting and order as observed), built by the tests in a throwaway home.
namespace RecordedUsageFixtures {

using Json = nlohmann::ordered_json;

QByteArray line(const Json& object);

// Claude Code: one assistant line of a response (every content block of a response is a line
// of its own with the same ids and usage). Null ids are left out.
Json claudeAssistant(const char* messageId, const char* requestId, const char* model, qint64 input,
                     qint64 output, qint64 cacheWrite, qint64 cacheRead, const char* timestamp,
                     const char* session, bool sidechain = false);
Json claudeUserPrompt(const char* text, const char* timestamp, const char* session);

// Codex: the lines of a rollout.
Json codexMeta(const char* timestamp, const char* session);
Json codexTurnContext(const char* timestamp, const char* model);
Json codexUserMessage(const char* timestamp, const char* text);
// A running total; input counts cached input, output counts reasoning. Null: "info": null.
Json codexTokenCount(const char* timestamp, qint64 input, qint64 cached, qint64 output, qint64 reasoning);
Json codexTokenCountWithoutInfo(const char* timestamp);
Json codexUsageRecord(const char* timestamp, const char* session, qint64 input, qint64 output);

// Gemini CLI: a chat's lines.
Json geminiHeader(const char* session, const char* kind = "main");
Json geminiUser(const char* id, const char* timestamp, const char* text);
Json geminiReply(const char* id, const char* timestamp, const char* model, qint64 input, qint64 output,
                 qint64 cached, qint64 thoughts, qint64 tool);

// The Claude Code home of the record tests: two projects, a subagent, duplicated streaming
// lines, a response copied into a second session, entries on both sides of midnight in Berlin
// (22:30 and 23:30 UTC on 9 March), a non-JSON line and a truncated last line. `configFolder`
// relative to the home.
void writeClaudeProjects(const TestHome& home, const QString& configFolder = QStringLiteral(".claude"));

// The Codex home of the record tests: a session across midnight in Berlin with a re-sent total
// and an "info": null count, and a fork that replays its history before a response of its own.
void writeCodexRollouts(const TestHome& home);

// The Gemini CLI folder of the record tests: a chat with a message written twice, a rewind, a
// summary, a truncated last line, and a subagent's chat.
void writeGeminiChats(const TestHome& home);

// OpenCode's database (the tables and columns it reads), in WAL mode: two sessions across
// midnight in Berlin and a subagent's session.
void writeOpenCodeDatabase(const TestHome& home);

} // namespace RecordedUsageFixtures
