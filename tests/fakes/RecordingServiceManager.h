#pragma once

#include "platform/ServiceManager.h"

#include <QList>
#include <QMutex>

#include <functional>

// A service manager that installs nothing: it keeps every job it is given and answers with a
// result chosen by the test. Safe to call from any thread.
class RecordingServiceManager : public ServiceManager {
public:
    explicit RecordingServiceManager(ServiceInstallResult result = {true, {}});

    // Runs on the installing thread after the job was recorded (a test may "start" a relay).
    void setOnInstall(std::function<void()> onInstall);

    ServiceInstallResult installAndStart(const ServiceJob& job) override;
    QList<ServiceJob> jobs() const;

private:
    mutable QMutex m_mutex;
    ServiceInstallResult m_result;
    std::function<void()> m_onInstall;
    QList<ServiceJob> m_jobs;
};
