#include "probes/AIAgentProber.h"

#include "probes/IncrementalFileReader.h"
#include "probes/ProbeSteps.h"
#include "probes/TextSearchScanner.h"
#include "probes/TranscriptScanner.h"

#include <QFile>

#include <limits>
#include <utility>

// The readers that follow an agent's plain files: Antigravity's conversation transcript and
// folder, Cline's session folders and task files, and Doubao's logs.

using namespace ProbeSteps;

namespace {

// Transcripts are read in pieces of this size, however large they grow.
constexpr qsizetype transcriptChunkSize = 1 << 20;

// ---------------------------------------------------------------------------------------------
// Antigravity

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

// ---------------------------------------------------------------------------------------------
// Cline

struct ClineTask {
    std::optional<QString> model;
    std::optional<QString> prompt;
    std::optional<QString> workspaceRoot;
};

// The newest entry of the sessions folder: hidden entries never count, an entry whose date
// cannot be read counts as the oldest, and of equal dates the first listed wins.
std::optional<QString> newestClineSession(const QString& sessionsPath) {
    const Directory directory = openDirectory(sessionsPath);
    if (!directory)
        return std::nullopt;
    constexpr std::pair<qint64, qint64> distantPast(std::numeric_limits<qint64>::min(), 0);
    std::optional<QByteArray> newest;
    std::pair<qint64, qint64> newestDate = distantPast;
    forEachEntry(directory.get(), [&](const char* name) {
        if (name[0] == '.')
            return;
        const std::optional<FileStamp> stamp = FileStamp::ofEntry(dirfd(directory.get()), name);
        const std::pair<qint64, qint64> date =
            stamp ? std::pair(stamp->modifiedSeconds, stamp->modifiedNanoseconds) : distantPast;
        if (!newest || date > newestDate) {
            newest = QByteArray(name);
            newestDate = date;
        }
    });
    if (!newest)
        return std::nullopt;
    return sessionsPath + QLatin1Char('/') + QFile::decodeName(*newest);
}

// The session's task file: the first listed ".json" that is not a ".messages." file.
std::optional<QString> clineTaskFile(const QString& sessionPath) {
    const Directory directory = openDirectory(sessionPath);
    if (!directory)
        return std::nullopt;
    std::optional<QString> chosen;
    forEachEntry(directory.get(), [&](const char* name) {
        const QString candidate = QFile::decodeName(name);
        if (!chosen && candidate.endsWith(QLatin1String(".json")) &&
            !candidate.contains(QLatin1String(".messages.")))
            chosen = candidate;
    });
    if (!chosen)
        return std::nullopt;
    return sessionPath + QLatin1Char('/') + *chosen;
}

std::optional<ClineTask> readClineTask(const QString& path) {
    static StampedCache<FileStamp, ClineTask> cache(4);
    return readJsonFile(cache, path, [](const Json& object) {
        return ClineTask{jsonText(object, "model"), jsonText(object, "prompt"),
                         jsonText(object, "workspace_root")};
    });
}

// "provider/kimi-k3" is shown as "Kimi-K3"; other names in capitals.
QString clineModelName(const QString& model) {
    const qsizetype slash = model.indexOf(QLatin1Char('/'));
    QString name = (slash >= 0 ? model.mid(slash + 1) : model).toUpper();
    name.replace(QLatin1String("KIMI-K3"), QLatin1String("Kimi-K3"));
    return name;
}

// The user's words in a prompt that wraps them as "<tag …>words</user_input>". A prompt with
// a closing tag but no opening one (its first "</user_input" comes before the end of its
// first ">") gives the text before that closing tag.
QString clinePromptText(const QString& prompt) {
    static const QLatin1String closingTag("</user_input");
    const qsizetype tagEnd = prompt.indexOf(QLatin1Char('>'));
    const qsizetype closing = prompt.indexOf(closingTag);
    QString text = prompt;
    if (tagEnd >= 0 && closing >= 0)
        text = closing >= tagEnd + 1 ? prompt.mid(tagEnd + 1, closing - tagEnd - 1) : prompt.left(closing);
    return text.trimmed();
}

// ---------------------------------------------------------------------------------------------
// Doubao

// Whether the newest "saman_*.log" mentions the project; none when there is no such log or it
// is not UTF-8 text.
std::optional<bool> newestDoubaoLogMentionsProject() {
    const QString folder = agentPath("~/Library/Application Support/DoubaoWork/sdk_storage/log");
    const Directory directory = openDirectory(folder);
    if (!directory)
        return std::nullopt;
    std::optional<QString> newest;
    forEachEntry(directory.get(), [&](const char* name) {
        const QString candidate = QFile::decodeName(name);
        if (candidate.startsWith(QLatin1String("saman_")) && candidate.endsWith(QLatin1String(".log")) &&
            (!newest || *newest < candidate))
            newest = candidate;
    });
    if (!newest)
        return std::nullopt;
    static IncrementalFileReader reader(2, transcriptChunkSize);
    const std::optional<TextSearchScanner> scan =
        reader.scanAs(folder + QLatin1Char('/') + *newest, TextSearchScanner("/DuziVedu"));
    return scan ? scan->found() : std::nullopt;
}

} // namespace

// -------------------------------------------------------------------------------------------------

// Follows the conversation the summaries name: its transcript gives the model and token
// figures, its folder's last change whether the agent is at work.
void AIAgentProber::probeAntigravityConversation(AIAgentApp& agent, const ProbeContext& context,
                                                 const QString& identifier) {
    if (!isSingleFolderName(identifier))
        return;

    const QString folder = agentPath("~/.gemini/antigravity/brain/") + identifier;
    const std::optional<TranscriptScanner> transcript = transcriptReader().scanAs(
        folder + QStringLiteral("/.system_generated/logs/transcript.jsonl"), TranscriptScanner());
    if (const std::optional<TranscriptFigures> figures = transcript ? transcript->figures() : std::nullopt) {
        if (figures->modelName)
            agent.modelName = *figures->modelName;
        agent.inputTokens = figures->inputTokens;
        agent.outputTokens = figures->outputTokens;
        const qint64 spent = saturatingAdd(figures->inputTokens, figures->outputTokens);
        raiseTo(agent.todayTokens, spent);
        raiseTo(agent.historyTokens, spent);
    }

    const std::optional<FileStamp> folderStamp = FileStamp::of(folder);
    if (!folderStamp || !agent.isRunning)
        return;
    const double ageSeconds = static_cast<double>(context.now.toMSecsSinceEpoch()) / 1000.0 -
                              (static_cast<double>(folderStamp->modifiedSeconds) +
                               static_cast<double>(folderStamp->modifiedNanoseconds) / 1e9);
    applyActivity(agent, ageSeconds < 20.0 || agent.cpuPercent > 4.0, 118);
}

void AIAgentProber::probeCline(AIAgentApp& agent) {
    agent.displayName = QStringLiteral("Cline");
    agent.modelName = QStringLiteral("Kimi-K3 (Cline)");

    const std::optional<QString> session = newestClineSession(agentPath("~/.cline/data/sessions"));
    const std::optional<QString> taskFile = session ? clineTaskFile(*session) : std::nullopt;
    if (const std::optional<ClineTask> task = taskFile ? readClineTask(*taskFile) : std::nullopt) {
        if (const std::optional<QString> model = nonEmpty(task->model))
            agent.modelName = clineModelName(*model);
        if (const std::optional<QString> prompt = nonEmpty(task->prompt)) {
            QString text = clinePromptText(*prompt);
            if (const std::optional<QString> root = nonEmpty(task->workspaceRoot))
                text += QLatin1String(" (") + lastPathComponent(*root) + QLatin1Char(')');
            agent.currentTask = text;
        }
    }

    if (agent.isRunning) {
        if (!agent.currentTask)
            agent.currentTask = QStringLiteral("自主编码智能体执行中 (Autonomous Agent)");
        applyRunningFigures(agent, 48200, 210000, 32100, 16100);
        applyActivity(agent, agent.cpuPercent > 3.0, 88);
    } else {
        applyStoppedFigures(agent, 210000);
    }
}

void AIAgentProber::probeDoubao(AIAgentApp& agent) {
    agent.modelName = QStringLiteral("豆包 2.1 Turbo");
    if (agent.isRunning) {
        // The newest log is checked for the project, but the label below is the same either
        // way: nothing in the log is reliable enough yet to name the task.
        [[maybe_unused]] const std::optional<bool> mentionsProject = newestDoubaoLogMentionsProject();
        agent.currentTask =
            QStringLiteral("工作记录与任务进度汇报 (") + QStringLiteral("DuziVedu") + QLatin1Char(')');
        applyRunningFigures(agent, 34500, 186200, 28100, 6400);
        applyActivity(agent, agent.cpuPercent > 4.0, 75);
    } else {
        applyStoppedFigures(agent, 186200);
    }
}
