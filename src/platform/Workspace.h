#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One running application as the workspace reports it: the main process of one instance.
struct RunningApplication {
    QString bundleIdentifier; // empty when the application has no known identifier
    qint32 processIdentifier = 0;
    bool isActive = false; // the frontmost application
    QImage icon;           // null when the application has none
};

// The running applications, installed applications, their icons and the requests the
// agent manager sends them. Everything above the platform layer talks to the system
// through this interface; tests substitute a fake.
//
// Implementations must be safe to call from the refresh worker and the main thread at once.
class Workspace {
public:
    virtual ~Workspace() = default;

    virtual QString homeDirectory() const = 0;
    // A file or directory exists at the path.
    virtual bool fileExists(const QString& path) const = 0;
    // Where the application with this identifier is installed, if anywhere.
    virtual std::optional<QString> urlForApplication(const QString& bundleIdentifier) const = 0;
    // The identifier of the application installed at the path (the reverse of urlForApplication).
    virtual std::optional<QString> bundleIdentifierOfApplication(const QString& path) const = 0;
    // The icon the desktop shows for a file or an application; a null image when there is none.
    virtual QImage iconForFile(const QString& path) const = 0;
    // Running applications, one entry per application instance (its main process).
    virtual QList<RunningApplication> runningApplications() const = 0;
    // The lowest process id whose process name is exactly `name`, like `pgrep -x name`, among
    // the user's own processes that have not exited.
    virtual std::optional<qint32> firstProcessNamed(const QString& name) const = 0;

    // Opens (launches or re-opens) the application at the path and brings it forward. Only a
    // regular executable file (or the platform's application bundle) is opened. The completion runs on the
    // calling thread's event loop once the attempt is over, successful or not; it may be empty.
    virtual void openApplication(const QString& path, std::function<void()> completion) = 0;
    // Asks the application to quit; false when the request cannot be made.
    virtual bool terminate(const RunningApplication& application) = 0;
    virtual bool forceTerminate(const RunningApplication& application) = 0;
    // Shows the application's windows and brings them to the front; false when it has no
    // window to show (then nothing happened).
    virtual bool unhideAndActivate(const RunningApplication& application) = 0;
    // Runs the desktop's scripting host to activate and reopen an application by identifier.
    // Platforms without a scripting host do nothing.
    virtual void activateThroughScript(const QString& bundleIdentifier) = 0;
    // kill(2); false when the signal could not be sent.
    virtual bool sendSignal(qint32 processIdentifier, int signal) = 0;
};

// This platform's workspace (defined by the platform implementation the program links). The
// program makes one and hands it to whoever needs it; nothing reaches for it globally.
std::shared_ptr<Workspace> createPlatformWorkspace();
