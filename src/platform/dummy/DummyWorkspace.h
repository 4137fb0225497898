#pragma once

#include "platform/Workspace.h"

// The workspace of a system this program has no platform layer for: nothing is installed,
// nothing runs, and every request is refused. The program still builds and serves an empty
// agent list there; tests of the layers above use it to link without any system library.
class DummyWorkspace final : public Workspace {
public:
    QString homeDirectory() const override;
    bool fileExists(const QString& path) const override;
    std::optional<QString> urlForApplication(const QString& bundleIdentifier) const override;
    std::optional<QString> bundleIdentifierOfApplication(const QString& path) const override;
    QImage iconForFile(const QString& path) const override;
    QList<RunningApplication> runningApplications() const override;
    std::optional<qint32> firstProcessNamed(const QString& name) const override;

    void openApplication(const QString& path, std::function<void()> completion) override;
    bool terminate(const RunningApplication& application) override;
    bool forceTerminate(const RunningApplication& application) override;
    bool unhideAndActivate(const RunningApplication& application) override;
    void activateThroughScript(const QString& bundleIdentifier) override;
    bool sendSignal(qint32 processIdentifier, int signal) override;
};
