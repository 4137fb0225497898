/*
 * Records each job under a mutex and returns the configured result, running the optional install
 * hook outside the lock.
 */
#include "fakes/RecordingServiceManager.h"

RecordingServiceManager::RecordingServiceManager(ServiceInstallResult result) : m_result(std::move(result)) {}

void RecordingServiceManager::setOnInstall(std::function<void()> onInstall) {
    QMutexLocker lock(&m_mutex);
    m_onInstall = std::move(onInstall);
}

ServiceInstallResult RecordingServiceManager::installAndStart(const ServiceJob& job) {
    std::function<void()> onInstall;
    ServiceInstallResult result;
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.append(job);
        onInstall = m_onInstall;
        result = m_result;
    }
    // The hook is copied under the lock and run after it is released, so the hook may call jobs()
    // or setOnInstall() without deadlocking on the non-recursive mutex.
    if (onInstall)
        onInstall();
    return result;
}

QList<ServiceJob> RecordingServiceManager::jobs() const {
    QMutexLocker lock(&m_mutex);
    return m_jobs;
}
