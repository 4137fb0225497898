/*
 * Answers every Workspace query as if nothing were installed or running. Files never exist,
 * lookups give nothing, icons are null and every request returns false. Only homeDirectory reads
 * the real environment, through Paths, and openApplication still reports completion.
 */
#include "platform/dummy/DummyWorkspace.h"

#include "platform/Paths.h"

#include <QTimer>

// Each call makes a fresh instance. The type holds no state, so separate instances behave alike.
std::shared_ptr<Workspace> createPlatformWorkspace() {
    return std::make_shared<DummyWorkspace>();
}

QString DummyWorkspace::homeDirectory() const {
    return Paths::homeDirectory();
}

// False even for paths that exist, so callers treat every agent file as missing.
bool DummyWorkspace::fileExists(const QString&) const {
    return false;
}

std::optional<QString> DummyWorkspace::urlForApplication(const QString&) const {
    return std::nullopt;
}

std::optional<QString> DummyWorkspace::bundleIdentifierOfApplication(const QString&) const {
    return std::nullopt;
}

QImage DummyWorkspace::iconForFile(const QString&) const {
    return QImage();
}

// An empty list, so the layers above find no instances and serve an empty agent list.
QList<RunningApplication> DummyWorkspace::runningApplications() const {
    return {};
}

std::optional<qint32> DummyWorkspace::firstProcessNamed(const QString&) const {
    return std::nullopt;
}

void DummyWorkspace::openApplication(const QString&, std::function<void()> completion) {
    // The attempt is over at once; the caller still hears of it from its event loop.
    if (completion)
        QTimer::singleShot(0, std::move(completion));
}

bool DummyWorkspace::terminate(const RunningApplication&) {
    return false;
}

bool DummyWorkspace::forceTerminate(const RunningApplication&) {
    return false;
}

bool DummyWorkspace::unhideAndActivate(const RunningApplication&) {
    return false;
}

void DummyWorkspace::activateThroughScript(const QString&) {}

bool DummyWorkspace::sendSignal(qint32, int) {
    return false;
}
