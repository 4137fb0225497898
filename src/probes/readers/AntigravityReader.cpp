#include "probes/readers/AgentReaders.h"

#include "probes/IncrementalFileReader.h"
#include "probes/ProbeSteps.h"
#include "probes/TranscriptScanner.h"

// Antigravity names its latest conversation in an SQLite database of summaries; the
// conversation's transcript gives the model and token figures, its folder's last change whether
// the agent is at work.

using namespace ProbeSteps;

namespace {

struct AntigravityRead {
    std::optional<SqliteRow> latestConversation;
    bool complete = true;
};

std::optional<AntigravityRead> readAntigravitySummaries() {
    static DatabaseCache<AntigravityRead> cache(2);
    return queryDatabase(cache, agentPath("~/.gemini/antigravity/conversation_summaries.db"), 0,
                         [](const SqliteDatabase& database) {
                             const SqliteQueryResult result = database.queryRow(
                                 "SELECT conversation_id, title, step_count, last_modified_time FROM "
                                 "conversation_summaries ORDER BY last_modified_time DESC LIMIT 1;");
                             return AntigravityRead{result.row, result.completed};
                         });
}

// A conversation identifier names one folder inside the brain folder; anything that would
// lead elsewhere is not one.
bool isSingleFolderName(const QString& identifier) {
    return !identifier.isEmpty() && identifier != QLatin1String(".") && identifier != QLatin1String("..") &&
           !identifier.contains(QLatin1Char('/')) && !identifier.contains(QChar(0));
}

IncrementalFileReader& transcriptReader() {
    static IncrementalFileReader reader(4, transcriptChunkSize);
    return reader;
}

// Follows the conversation the summaries name: its transcript gives the model and token
// figures, its folder's last change whether the agent is at work.
void probeConversation(AIAgentApp& agent, const ProbeContext& context, const QString& identifier) {
    if (!isSingleFolderName(identifier))
        return;

    const QString folder = agentPath("~/.gemini/antigravity/brain/") + identifier;
    const std::optional<TranscriptScanner> transcript = transcriptReader().scanAs(
        folder + QStringLiteral("/.system_generated/logs/transcript.jsonl"), TranscriptScanner());
    if (const std::optional<TranscriptFigures> figures = transcript ? transcript->figures() : std::nullopt) {
        if (figures->modelName)
            agent.activity.modelName = *figures->modelName;
        agent.activity.inputTokens = figures->inputTokens;
        agent.activity.outputTokens = figures->outputTokens;
        const qint64 spent = saturatingAdd(figures->inputTokens, figures->outputTokens);
        raiseTo(agent.activity.todayTokens, spent);
        raiseTo(agent.activity.historyTokens, spent);
    }

    const std::optional<FileStamp> folderStamp = FileStamp::of(folder);
    if (!folderStamp || !agent.isRunning)
        return;
    const double ageSeconds = static_cast<double>(context.now.toMSecsSinceEpoch()) / 1000.0 -
                              (static_cast<double>(folderStamp->modifiedSeconds) +
                               static_cast<double>(folderStamp->modifiedNanoseconds) / 1e9);
    applyActivity(agent, ageSeconds < 20.0 || agent.cpuPercent > 4.0, 118);
}

} // namespace

void AgentReaders::probeAntigravity(AIAgentApp& agent, const ProbeContext& context) {
    agent.activity.modelName = QStringLiteral("Gemini 3.8 Flash (High)");
    const std::optional<AntigravityRead> read = readAntigravitySummaries();
    if (!read || !read->latestConversation)
        return;
    const SqliteRow& conversation = *read->latestConversation;
    if (const std::optional<QString> title = conversation.text(1)) {
        const auto steps = static_cast<qint32>(conversation.integer(2));
        agent.activity.currentTask =
            *title + QStringLiteral(" (第") + QString::number(steps) + QStringLiteral("步)");
    }
    probeConversation(agent, context, conversation.text(0).value_or(QString()));
}
