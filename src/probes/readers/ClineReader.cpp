#include "probes/readers/AgentReaders.h"

#include "platform/unix/DirectoryListing.h"
#include "probes/ProbeSteps.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

// Cline keeps one folder per session with a JSON task file: the newest session's task gives
// the model and the prompt; the shown figures are fixed.

using namespace ProbeSteps;

namespace {

struct ClineTask {
    std::optional<QString> model;
    std::optional<QString> prompt;
    std::optional<QString> workspaceRoot;
};

// The newest entry of the sessions folder: hidden entries never count, an entry whose date
// cannot be read counts as the oldest, and of equal dates the first listed wins.
std::optional<QString> newestClineSession(const QString& sessionsPath) {
    const std::optional<DirectoryListing> directory = DirectoryListing::open(sessionsPath);
    if (!directory)
        return std::nullopt;
    constexpr std::pair<qint64, qint64> distantPast(std::numeric_limits<qint64>::min(), 0);
    std::optional<QByteArray> newest;
    std::pair<qint64, qint64> newestDate = distantPast;
    directory->forEachEntry([&](const char* name) {
        if (name[0] == '.')
            return;
        const std::optional<FileStamp> stamp = directory->entryStamp(name);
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
    const std::optional<DirectoryListing> directory = DirectoryListing::open(sessionPath);
    if (!directory)
        return std::nullopt;
    std::optional<QString> chosen;
    directory->forEachEntry([&](const char* name) {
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
    static JsonFileCache<ClineTask> cache(4);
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

} // namespace

void AgentReaders::probeCline(AIAgentApp& agent) {
    agent.displayName = QStringLiteral("Cline");
    agent.activity.modelName = QStringLiteral("Kimi-K3 (Cline)");

    const std::optional<QString> session = newestClineSession(agentPath("~/.cline/data/sessions"));
    const std::optional<QString> taskFile = session ? clineTaskFile(*session) : std::nullopt;
    if (const std::optional<ClineTask> task = taskFile ? readClineTask(*taskFile) : std::nullopt) {
        if (const std::optional<QString> model = nonEmpty(task->model))
            agent.activity.modelName = clineModelName(*model);
        if (const std::optional<QString> prompt = nonEmpty(task->prompt)) {
            QString text = clinePromptText(*prompt);
            if (const std::optional<QString> root = nonEmpty(task->workspaceRoot))
                text += QLatin1String(" (") + lastPathComponent(*root) + QLatin1Char(')');
            agent.activity.currentTask = text;
        }
    }

    if (agent.isRunning) {
        if (!agent.activity.currentTask)
            agent.activity.currentTask = QStringLiteral("自主编码智能体执行中 (Autonomous Agent)");
        applyRunningFigures(agent, 48200, 210000, 32100, 16100);
        applyActivity(agent, agent.cpuPercent > 3.0, 88);
    } else {
        applyStoppedFigures(agent, 210000);
    }
}
