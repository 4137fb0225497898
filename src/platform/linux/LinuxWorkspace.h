#pragma once

#include "platform/Workspace.h"

// The workspace on Linux: desktop entries, /proc, X11 and signals.
class LinuxWorkspace final : public Workspace {
public:
    LinuxWorkspace();
    ~LinuxWorkspace() override;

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
    void unhideAndActivate(const RunningApplication& application) override;
    void activateThroughScript(const QString& bundleIdentifier) override;
    bool sendSignal(qint32 processIdentifier, int signal) override;
};
