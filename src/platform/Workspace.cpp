/*
 * Keeps one process-wide Workspace behind a mutex, created by createPlatformWorkspace on the first
 * request unless setShared has already put one in place.
 */
#include "platform/Workspace.h"

#include <QMutex>

namespace {
QMutex sharedMutex;
std::shared_ptr<Workspace> sharedWorkspace;
} // namespace

Workspace& Workspace::shared() {
    return *sharedPointer();
}

std::shared_ptr<Workspace> Workspace::sharedPointer() {
    QMutexLocker lock(&sharedMutex);
    // The check and the creation happen under the lock, so two threads asking at once still get
    // the same instance.
    if (!sharedWorkspace)
        sharedWorkspace = createPlatformWorkspace();
    return sharedWorkspace;
}

void Workspace::setShared(std::shared_ptr<Workspace> workspace) {
    QMutexLocker lock(&sharedMutex);
    sharedWorkspace = std::move(workspace);
}
