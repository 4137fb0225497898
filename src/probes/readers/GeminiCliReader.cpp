#include "probes/readers/AgentReaders.h"

#include "probes/JsonLineParser.h"
#include "probes/ProbeSteps.h"
#include "probes/readers/RecordedFigures.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

// Gemini CLI records each chat as JSON Lines in tmp/<project>/chats/ of its folder
// ($GEMINI_CLI_HOME/.gemini, else ~/.gemini): a header line naming the session, then the
// messages; a message is written again whole, same id, whenever it changes (tool calls or
// tokens added), and the last copy holds the final tokens. "$set" lines patch the session (its
// "summary" is the title), "$rewindTo" drops messages from the conversation but not from what
// was spent. Subagents' chats sit in chats/<parent session>/. Older versions wrote a chat as
// one JSON document (session-*.json) with the messages in an array; a resumed one is copied to
// JSON Lines beside it, so a message counts once per session across files.

using namespace ProbeSteps;
using namespace simdjson;

namespace {

enum TitleRank { firstPrompt = 1, summary = 2 };

QString geminiFolder() {
    const QString configured = qEnvironmentVariable("GEMINI_CLI_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return QDir::cleanPath(configured) + QStringLiteral("/.gemini");
    return agentPath("~/.gemini");
}

bool isChatsFolder(const QString& folder) {
    return folder.endsWith(QLatin1String("/chats")) ||
           QFileInfo(folder).dir().dirName() == QLatin1String("chats");
}

class GeminiCliUsage final : public JsonLinesUsage {
public:
    explicit GeminiCliUsage(const QString& folder)
        : JsonLinesUsage(layout(folder), UsageLedger::Duplicates::keepLarger) {}

private:
    struct Chat {
        QString sessionId; // from the header: with a message id, the key of a message
        QString shownAs;   // the session its tokens are shown under (a subagent's parent's)
    };

    static JsonLinesFollower::Layout layout(const QString& folder) {
        JsonLinesFollower::Layout layout;
        layout.roots = {folder + QStringLiteral("/tmp")};
        layout.maxDepth = 3; // tmp/<project>/chats/<parent session>
        layout.isRecordFile = [](const QString& folder, const QString& name) {
            return isChatsFolder(folder) && name.endsWith(QLatin1String(".jsonl"));
        };
        layout.isWholeFile = [](const QString& folder, const QString& name) {
            return folder.endsWith(QLatin1String("/chats")) && name.startsWith(QLatin1String("session-")) &&
                   name.endsWith(QLatin1String(".json"));
        };
        return layout;
    }

    void startOver() override { m_chats.clear(); }

    // The session a chat's header names: the key of its messages, and for a main chat the
    // session its tokens are shown under (a subagent's folder is named after it).
    void named(int file, const QString& session) {
        Chat& current = chat(file);
        current.sessionId = session;
        if (QFileInfo(follower().filePath(file)).dir().dirName() == QLatin1String("chats"))
            current.shownAs = session;
    }

    Chat& chat(int file) {
        if (static_cast<size_t>(file) >= m_chats.size())
            m_chats.resize(static_cast<size_t>(file) + 1);
        Chat& chat = m_chats[static_cast<size_t>(file)];
        if (chat.shownAs.isEmpty()) {
            const QFileInfo path(follower().filePath(file));
            // chats/<parent session>/<session>.jsonl belongs to the parent's session.
            chat.shownAs = path.dir().dirName() == QLatin1String("chats") ? path.completeBaseName()
                                                                          : path.dir().dirName();
            chat.sessionId = chat.shownAs;
        }
        return chat;
    }

    void line(int file, std::string_view text) override {
        if (follower().isWholeFile(file))
            wholeChat(file, text);
        else
            chatLine(file, text);
    }

    void chatLine(int file, std::string_view text) {
        ondemand::object object;
        if (m_parser.parse(text).get(object) != SUCCESS)
            return;
        Message message;
        for (auto field : object) {
            ondemand::raw_json_string key;
            ondemand::value value;
            if (field.key().get(key) != SUCCESS || field.value().get(value) != SUCCESS)
                return;
            if (key == "sessionId") {
                message.headerSession = JsonLineParser::text(value).value_or(std::string_view());
            } else if (key == "id") {
                message.id = JsonLineParser::text(value).value_or(std::string_view());
            } else if (key == "type") {
                message.type = JsonLineParser::text(value).value_or(std::string_view());
            } else if (key == "timestamp") {
                message.timestamp = JsonLineParser::text(value).value_or(std::string_view());
            } else if (key == "model") {
                message.model = JsonLineParser::text(value).value_or(std::string_view());
            } else if (key == "tokens") {
                message.tokens = tokens(value);
            } else if (key == "content") {
                message.prompt = promptText(value);
            } else if (key == "$set") {
                patch(file, value);
                return;
            }
        }
        if (!message.headerSession.empty() && message.id.empty()) {
            named(file,
                  QString::fromUtf8(message.headerSession.data(), qsizetype(message.headerSession.size())));
            return;
        }
        record(file, message);
    }

    struct Message {
        std::string_view headerSession, id, type, timestamp, model;
        std::optional<TokenCounts> tokens;
        std::optional<std::string> prompt;
    };

    void record(int file, const Message& message) {
        Chat& current = chat(file);
        if (message.type == "user" && message.prompt) {
            if (!ledger().hasTitle(current.shownAs)) {
                const QString text = AgentReaders::oneLine(*message.prompt);
                // The context block Gemini CLI sends first is not a prompt.
                if (!text.isEmpty() && !text.startsWith(QLatin1Char('<')))
                    ledger().setTitle(current.shownAs, text, firstPrompt, true);
            }
            return;
        }
        if (message.type != "gemini" || message.id.empty() || !message.tokens)
            return;
        const std::optional<qint64> time = parseIsoTimeMs(message.timestamp);
        if (!time)
            return;
        UsageEntry entry;
        entry.timeMs = *time;
        entry.tokens = *message.tokens;
        entry.model = QString::fromUtf8(message.model.data(), qsizetype(message.model.size()));
        entry.session = current.shownAs;
        ledger().add(entry, usageKey(current.sessionId.toStdString() + '\n' + std::string(message.id)));
    }

    // input already counts cached prompt tokens; output leaves out thoughts.
    static std::optional<TokenCounts> tokens(ondemand::value value) {
        ondemand::object object;
        if (value.get_object().get(object) != SUCCESS)
            return std::nullopt;
        std::optional<qint64> input, output, thoughts, tool;
        for (auto field : object) {
            ondemand::raw_json_string key;
            ondemand::value item;
            if (field.key().get(key) != SUCCESS || field.value().get(item) != SUCCESS)
                return std::nullopt;
            if (key == "input")
                input = JsonLineParser::count(item);
            else if (key == "output")
                output = JsonLineParser::count(item);
            else if (key == "thoughts")
                thoughts = JsonLineParser::count(item);
            else if (key == "tool")
                tool = JsonLineParser::count(item);
        }
        if (!input || !output)
            return std::nullopt;
        TokenCounts counts{*input, *output};
        counts += TokenCounts{tool.value_or(0), thoughts.value_or(0)};
        return counts;
    }

    // A prompt's text: a string, or the first text part of a list of parts.
    static std::optional<std::string> promptText(ondemand::value value) {
        ondemand::json_type type;
        if (value.type().get(type) != SUCCESS)
            return std::nullopt;
        if (type == ondemand::json_type::string) {
            const auto text = JsonLineParser::text(value);
            return text ? std::optional<std::string>(*text) : std::nullopt;
        }
        ondemand::array parts;
        if (value.get_array().get(parts) != SUCCESS)
            return std::nullopt;
        for (auto part : parts) {
            ondemand::object object;
            ondemand::value text;
            if (part.get_object().get(object) == SUCCESS &&
                object.find_field_unordered("text").get(text) == SUCCESS) {
                const auto found = JsonLineParser::text(text);
                return found ? std::optional<std::string>(*found) : std::nullopt;
            }
        }
        return std::nullopt;
    }

    void patch(int file, ondemand::value value) {
        ondemand::object object;
        if (value.get_object().get(object) != SUCCESS)
            return;
        ondemand::value title;
        if (object.find_field_unordered("summary").get(title) == SUCCESS) {
            if (const auto text = JsonLineParser::text(title))
                ledger().setTitle(chat(file).shownAs, AgentReaders::oneLine(*text), summary, false);
        }
    }

    // A chat of the older format: one document with the messages in an array.
    void wholeChat(int file, std::string_view text) {
        withJsonObject(
            QByteArray::fromRawData(text.data(), qsizetype(text.size())), [&](const Json& document) {
                if (const std::optional<QString> session = nonEmpty(jsonText(document, "sessionId")))
                    named(file, *session);
                if (const std::optional<QString> title = nonEmpty(jsonText(document, "summary")))
                    ledger().setTitle(chat(file).shownAs, oneLineOf(*title), summary, false);
                const auto messages = document.find("messages");
                if (messages == document.end() || !messages->is_array())
                    return;
                for (const Json& item : *messages) {
                    if (!item.is_object())
                        continue;
                    // Through the same path as a line, from the message's own text.
                    const std::string line = item.dump(-1, ' ', false, Json::error_handler_t::replace);
                    chatLine(file, line);
                }
            });
    }

    static QString oneLineOf(const QString& text) { return AgentReaders::oneLine(text.toStdString()); }

    JsonLineParser m_parser;
    std::vector<Chat> m_chats;
};

std::shared_ptr<GeminiCliUsage> geminiUsage() {
    const QString folder = geminiFolder();
    return usageSourceFor<GeminiCliUsage>(QStringLiteral("gemini\n") + folder, folder);
}

} // namespace

UsageReading AgentReaders::readGeminiCliUsage(const UsageQuery& query) {
    return geminiUsage()->read(query);
}

void AgentReaders::probeGeminiCli(AIAgentApp& agent, const ProbeContext& context) {
    UsageQuery query;
    query.now = context.now;
    switch (applyRecordedUsage(agent, geminiUsage()->read(query))) {
    case RecordedOutcome::noRecords:
        // No invented figures for an agent that never had a profile: it just runs or not.
        applyFallback(agent);
        return;
    case RecordedOutcome::notReady:
    case RecordedOutcome::applied:
        return;
    }
}
