#pragma once

#include "platform/ServiceJob.h"

#include <QString>

#include <memory>

// What became of an installation; `detail` says why it failed, in one line.
struct ServiceInstallResult {
    bool succeeded = false;
    QString detail;
};

// The per-user service manager of this platform (a systemd user unit on Linux, a launchd
// agent on macOS).
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // Writes the job's description where the service manager looks for it, replacing an
    // earlier one, and asks the service manager to load and start it. Waits for the service
    // manager's tools, each for a bounded time: call it off the main thread.
    virtual ServiceInstallResult installAndStart(const ServiceJob& job) = 0;
};

// This platform's service manager (defined by the platform directory CMake picks).
std::unique_ptr<ServiceManager> createPlatformServiceManager();
