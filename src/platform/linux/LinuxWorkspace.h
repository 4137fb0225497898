#pragma once

#include "platform/Workspace.h"
#include "platform/linux/ApplicationProcessScanner.h"
#include "platform/linux/CgroupScopes.h"
#include "platform/linux/DesktopEntryIndex.h"
#include "platform/linux/X11Session.h"

#include <QHash>
#include <QMutex>

struct LinuxIdentity;

// The workspace on Linux: installed applications from the desktop entries and PATH (through
// the identity table), running applications from one /proc scan per call, the frontmost
// application and window activation through X11, icons from the icon theme, signals.
class LinuxWorkspace final : public Workspace {
public:
    // `appSliceDirectory`: where the user manager keeps application units; found on first
    // use when empty (tests point it at a fixture).
    explicit LinuxWorkspace(QString appSliceDirectory = QString());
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
    bool unhideAndActivate(const RunningApplication& application) override;
    void activateThroughScript(const QString& bundleIdentifier) override;
    bool sendSignal(qint32 processIdentifier, int signal) override;

private:
    static std::optional<DesktopEntry> installedEntry(const DesktopEntryIndex::Snapshot& index,
                                                      const LinuxIdentity& identity);
    std::optional<DesktopEntry> desktopEntryAt(const QString& path) const;
    QImage iconOf(const DesktopEntry& entry) const;
    QImage iconOfBundle(const DesktopEntryIndex::Snapshot& index, const QString& bundleIdentifier) const;

    DesktopEntryIndex m_index;
    CgroupScopes m_cgroupScopes;
    mutable X11Session m_x11;
    mutable QMutex m_scanMutex; // one /proc scan at a time, sharing what the last one learned
    mutable ApplicationProcessScanner::ExecutableCache m_executableCache;
    mutable QMutex m_iconMutex;
    mutable QHash<QString, QImage> m_icons; // by desktop file and Icon= value
};
