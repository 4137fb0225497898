#include "platform/DetachedProcess.h"

// No way to start a program that outlives this one, and so none of ours runs.
namespace DetachedProcess {

StartResult start(const Launch&) {
    return {std::nullopt, QStringLiteral("this platform cannot start detached programs")};
}

bool isRunning(qint64, const QString&) {
    return false;
}

} // namespace DetachedProcess
