#include "probes/readers/AgentReaders.h"

#include "platform/unix/DirectoryListing.h"
#include "probes/IncrementalFileReader.h"
#include "probes/ProbeSteps.h"
#include "probes/TextSearchScanner.h"

#include <QFile>

// Doubao's work client writes "saman_*.log" files; the shown task and figures are fixed.

using namespace ProbeSteps;

namespace {

// Whether the newest "saman_*.log" mentions the project; none when there is no such log or it
// is not UTF-8 text.
std::optional<bool> newestDoubaoLogMentionsProject() {
    const QString folder = agentPath("~/Library/Application Support/DoubaoWork/sdk_storage/log");
    const std::optional<DirectoryListing> directory = DirectoryListing::open(folder);
    if (!directory)
        return std::nullopt;
    std::optional<QString> newest;
    directory->forEachEntry([&](const char* name) {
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

void AgentReaders::probeDoubao(AIAgentApp& agent) {
    agent.activity.modelName = QStringLiteral("豆包 2.1 Turbo");
    if (agent.isRunning) {
        // The newest log is checked for the project, but the label below is the same either
        // way: nothing in the log is reliable enough yet to name the task.
        [[maybe_unused]] const std::optional<bool> mentionsProject = newestDoubaoLogMentionsProject();
        agent.activity.currentTask =
            QStringLiteral("工作记录与任务进度汇报 (") + QStringLiteral("DuziVedu") + QLatin1Char(')');
        applyRunningFigures(agent, 34500, 186200, 28100, 6400);
        applyActivity(agent, agent.cpuPercent > 4.0, 75);
    } else {
        applyStoppedFigures(agent, 186200);
    }
}
