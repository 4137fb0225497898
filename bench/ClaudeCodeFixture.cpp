/*
 * Generates synthetic transcript folders as JSON lines. A seeded Writer builds each kind of line
 * (typed prompts, tool results, attachments, assistant content blocks) from random hex, uuids and
 * word-salad prose. write() assembles one file per session under projects/ until it reaches a
 * randomly chosen size, and tallies bytes, files, responses and duplicated lines in Written.
 * sessionLines uses the same Writer for an in-memory tail of a running session. Every value comes
 * from one mt19937, so the same seed, `now` and order of draws give the same output, and any added
 * or reordered draw shifts everything after it.
 */
#include "ClaudeCodeFixture.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <random>
#include <string>

namespace {

// The sonnet entry appears twice, so models[between(0, 2)] picks it two times in three.
const char* const models[] = {"claude-opus-4-1-20250805", "claude-sonnet-4-5-20250929",
                              "claude-sonnet-4-5-20250929"};
// Used only for sidechain responses in subagent files.
constexpr const char* subagentModel = "claude-haiku-4-5-20251001";

class Writer {
public:
    // All randomness flows through m_random, so the order in which methods are called decides the
    // output.
    explicit Writer(quint32 seed) : m_random(seed) {}

    // Both bounds are inclusive.
    qint64 between(qint64 low, qint64 high) {
        return std::uniform_int_distribution<qint64>(low, high)(m_random);
    }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_random) < p; }

    std::string hex(int digits) {
        static const char alphabet[] = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < digits; ++i)
            text += alphabet[between(0, 15)];
        return text;
    }
    // The 8-4-4-4-12 layout is 36 characters, with the version digit fixed at 4 and the variant
    // digit at 8.
    std::string uuid() { return hex(8) + '-' + hex(4) + "-4" + hex(3) + "-8" + hex(3) + '-' + hex(12); }

    // Prose of about `bytes` bytes as it stands inside a JSON string (escaped line feeds).
    std::string prose(qint64 bytes) {
        static const char* const words[] = {
            "the", "function", "returns", "a",     "value", "when", "config", "file",     "is",     "missing",
            "we",  "should",   "handle",  "error", "path",  "test", "build",  "refactor", "module", "import"};
        std::string text;
        text.reserve(static_cast<size_t>(bytes) + 16);
        // The loop stops at the first word that reaches `bytes`, so it can overshoot by one word
        // and separator: at most "refactor" plus the two-character "\\n", well inside the 16
        // reserved. The separator is a backslash and n, so the text needs no further escaping
        // inside a JSON string.
        while (static_cast<qint64>(text.size()) < bytes) {
            text += words[between(0, 19)];
            text += chance(0.04) ? "\\n" : " ";
        }
        return text;
    }

    static std::string stamp(qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    }

    // cwd and session are pasted unescaped, so they must not contain quotes or backslashes.
    // parentUuid is random and not linked to any earlier line.
    std::string userPrompt(qint64 ms, const std::string& session, const std::string& cwd) {
        return R"({"parentUuid":")" + uuid() + R"(","isSidechain":false,"promptId":")" + uuid() +
               R"(","type":"user","message":{"role":"user","content":")" + prose(between(60, 1500)) +
               R"("},"uuid":")" + uuid() + R"(","timestamp":")" + stamp(ms) +
               R"(","permissionMode":"default","origin":{"kind":"human"},"promptSource":"typed","userType":"external","entrypoint":"cli","cwd":")" +
               cwd + R"(","sessionId":")" + session + R"(","version":"2.1.346","gitBranch":"main"})" + "\n";
    }

    // Its content of 800 to 30000 bytes makes these the largest lines after attachments.
    std::string toolResult(qint64 ms, const std::string& session, const std::string& cwd) {
        return R"({"parentUuid":")" + uuid() +
               R"(","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" +
               hex(24) + R"(","type":"tool_result","content":")" + prose(between(800, 30000)) +
               R"(","is_error":false}]},"uuid":")" + uuid() + R"(","timestamp":")" + stamp(ms) +
               R"(","toolUseResult":{"stdout":"","stderr":"","interrupted":false},"userType":"external","cwd":")" +
               cwd + R"(","sessionId":")" + session + R"(","version":"2.1.346","gitBranch":"main"})" + "\n";
    }

    // Its content of 20000 to 62000 bytes is written once at the start of each session.
    std::string attachment(qint64 ms, const std::string& session) {
        return R"({"type":"attachment","attachment":{"type":"prompt_snapshot","content":")" +
               prose(between(20000, 62000)) + R"("},"uuid":")" + uuid() + R"(","timestamp":")" + stamp(ms) +
               R"(","sessionId":")" + session + R"("})" + "\n";
    }

    // Carries no timestamp or uuid.
    std::string small(const std::string& session) {
        return R"({"type":"permission-mode","permissionMode":"default","sessionId":")" + session + R"("})" +
               "\n";
    }

    // Token counts drawn once per response and repeated on each of its block lines.
    struct Usage {
        qint64 input, cacheWrite, cacheRead, output;
    };

    // cacheWrite is written both as cache_creation_input_tokens and as the 5-minute ephemeral
    // figure, with the 1-hour figure fixed at 0, so the two agree.
    std::string block(const std::string& id, const std::string& request, const char* model,
                      const Usage& usage, const std::string& content, qint64 ms, const std::string& session,
                      const std::string& cwd, bool sidechain) {
        return R"({"parentUuid":")" + uuid() + R"(","isSidechain":)" + (sidechain ? "true" : "false") +
               R"(,"message":{"id":")" + id + R"(","type":"message","role":"assistant","model":")" + model +
               R"(","content":[)" + content +
               R"(],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":)" +
               std::to_string(usage.input) + R"(,"cache_creation_input_tokens":)" +
               std::to_string(usage.cacheWrite) + R"(,"cache_read_input_tokens":)" +
               std::to_string(usage.cacheRead) + R"(,"output_tokens":)" + std::to_string(usage.output) +
               R"(,"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":0,"ephemeral_5m_input_tokens":)" +
               std::to_string(usage.cacheWrite) + R"(}}},"requestId":")" + request +
               R"(","type":"assistant","uuid":")" + uuid() + R"(","timestamp":")" + stamp(ms) +
               R"(","userType":"external","entrypoint":"cli","cwd":")" + cwd + R"(","sessionId":")" +
               session + R"(","version":"2.1.346","gitBranch":"main"})" + "\n";
    }

    // One response: one line per content block, all with the response's ids and usage; now and
    // then a line written twice.
    std::string response(qint64& ms, const std::string& session, const std::string& cwd, const char* model,
                         bool sidechain, int& duplicates) {
        // Drawn once per response, so every block line of it carries the same message id and
        // request id.
        const std::string id = "msg_01" + hex(22);
        const std::string request = "req_011" + hex(21);
        // cacheWrite is 0 in about 70 % of responses.
        const Usage usage{between(1, 60), chance(0.3) ? between(100, 6000) : 0, between(8000, 160000),
                          between(20, 2200)};
        std::string lines;
        const int blocks = static_cast<int>(between(1, 3));
        for (int b = 0; b < blocks; ++b) {
            std::string content;
            // A thinking block only leads a three-block response. The last block is an Edit
            // tool_use with 60 % chance, and every other block is text. For example, with blocks =
            // 2, b = 0 is text and b = 1 is tool_use or text.
            if (b == 0 && blocks == 3)
                content = R"({"type":"thinking","thinking":")" + prose(between(400, 3000)) +
                          R"(","signature":")" + hex(120) + R"("})";
            else if (b == blocks - 1 && chance(0.6))
                content =
                    R"({"type":"tool_use","id":"toolu_)" + hex(24) +
                    R"(","name":"Edit","input":{"file_path":"/home/user/work/src/main.cpp","old_string":")" +
                    prose(between(100, 3000)) + R"(","new_string":")" + prose(between(100, 3000)) + R"("}})";
            else
                content = R"({"type":"text","text":")" + prose(between(80, 2000)) + R"("})";
            // ms is the caller's clock, advanced 50 to 400 ms per block, so timestamps rise along
            // the file.
            ms += between(50, 400);
            const std::string line = block(id, request, model, usage, content, ms, session, cwd, sidechain);
            lines += line;
            // The copy is byte-identical, uuid and timestamp included, and is counted through the
            // caller's duplicates.
            if (chance(0.05)) {
                lines += line;
                ++duplicates;
            }
        }
        return lines;
    }

private:
    std::mt19937 m_random;
};

// Creates missing parent folders. Returns false if the open fails or fewer bytes are written.
bool writeFile(const QString& path, const std::string& contents) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents.data(), static_cast<qint64>(contents.size())) ==
               static_cast<qint64>(contents.size());
}

} // namespace

ClaudeCodeFixture::Written ClaudeCodeFixture::write(const QString& configFolder, const QDateTime& now) const {
    Writer writer(seed);
    Written written;
    // projects and sessionsPerProject must be nonzero. With the defaults, 48 × 7 = 336 sessions
    // share 130 MiB, about 405699 bytes each.
    const int sessions = projects * sessionsPerProject;
    const qint64 perSession = targetBytes / sessions;
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // Sixty days in milliseconds.
    const qint64 span = 60LL * 24 * 3600 * 1000;
    qint64 newestStart = 0;
    for (int index = 0; index < sessions; ++index) {
        // Sessions go round-robin over projects: indices 0..47 take one project each, then the
        // cycle repeats.
        const int project = index % projects;
        const std::string cwd = "/home/user/work/project-" + std::to_string(project);
        const QString folder =
            configFolder + QStringLiteral("/projects/-home-user-work-project-%1").arg(project);
        const std::string session = writer.uuid();
        // Spread over two months; the last sessions run today.
        qint64 ms = index >= sessions - 3
                        ? nowMs - (sessions - index) * 3600LL * 1000 / 2
                        : nowMs - span + span * index / sessions + writer.between(0, 3600000);
        // With 336 sessions, the last three start 1.5, 1 and 0.5 hours before now. Each other
        // session starts index/336 of the way through the 60 days, plus up to an hour. Its size is
        // 30 % to 170 % of the share, which averages out to the share.
        const qint64 size = writer.between(perSession * 3 / 10, perSession * 17 / 10);
        std::string text = writer.small(session) + writer.attachment(ms, session);
        // The last exchange can carry the file past `size`.
        while (static_cast<qint64>(text.size()) < size) {
            ms += writer.between(5000, 90000);
            text += writer.chance(0.5) ? writer.userPrompt(ms, session, cwd)
                                       : writer.toolResult(ms, session, cwd);
            ms += writer.between(2000, 30000);
            text += writer.response(ms, session, cwd, models[writer.between(0, 2)], false,
                                    written.duplicateLines);
            ++written.responses;
        }
        const QString path =
            folder + QLatin1Char('/') + QString::fromStdString(session) + QStringLiteral(".jsonl");
        writeFile(path, text);
        written.bytes += static_cast<qint64>(text.size());
        ++written.files;
        // ms is now the time of the session's last line. Using >= lets a later index win a tie.
        // Subagent files never become newestTranscript.
        if (ms >= newestStart) {
            newestStart = ms;
            written.newestTranscript = path;
        }
        // About one session in five gets a subagent file in a folder named after the session. It
        // holds six exchanges as sidechain lines, and its clock starts ten minutes before the
        // session's last line.
        if (writer.chance(0.2)) {
            std::string subagent;
            qint64 at = ms - 600000;
            for (int response = 0; response < 6; ++response) {
                subagent += writer.toolResult(at, session, cwd);
                subagent += writer.response(at, session, cwd, subagentModel, true, written.duplicateLines);
                ++written.responses;
            }
            writeFile(
                folder + QLatin1Char('/') + QString::fromStdString(session) +
                    QStringLiteral("/subagents/agent-a%1.jsonl").arg(QString::fromStdString(writer.hex(16))),
                subagent);
            written.bytes += static_cast<qint64>(subagent.size());
            ++written.files;
        }
    }
    return written;
}

// Uses its own Writer, so the lines do not depend on write(). They start one minute before `now`,
// use only the first model, and the duplicate count is discarded.
QByteArray ClaudeCodeFixture::sessionLines(qint64 bytes, const QDateTime& now, quint32 seed) {
    Writer writer(seed);
    int duplicates = 0;
    const std::string session = writer.uuid();
    const std::string cwd = "/home/user/work/project-0";
    qint64 ms = now.toMSecsSinceEpoch() - 60000;
    std::string text;
    while (static_cast<qint64>(text.size()) < bytes) {
        text += writer.toolResult(ms, session, cwd);
        text += writer.response(ms, session, cwd, models[0], false, duplicates);
    }
    return QByteArray::fromStdString(text);
}
