/*
 * Implements the fake workspace. Setters store the test's canned answers, and the Workspace
 * overrides read them back, each under the one mutex m_mutex, so a test thread and a worker thread
 * can share one instance. Query overrides bump counters in m_calls, and action overrides append
 * their arguments there; calls() hands back a copy and clearCalls() resets it.
 * runningApplications() is the only method that waits on a condition: off the main thread it
 * sleeps on m_released while holdWorkerQueries() is in effect, until releaseWorkerQueries() wakes
 * it.
 */
#include "fakes/FakeWorkspace.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

void FakeWorkspace::setHome(const QString& home) {
    QMutexLocker lock(&m_mutex);
    m_home = home;
}

void FakeWorkspace::addFile(const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_files.insert(path);
}

void FakeWorkspace::setApplication(const QString& bundleIdentifier, const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_applications.insert(bundleIdentifier, path);
}

void FakeWorkspace::setBundleIdentifierAt(const QString& path, const QString& bundleIdentifier) {
    QMutexLocker lock(&m_mutex);
    m_bundleIdentifiers.insert(path, bundleIdentifier);
}

void FakeWorkspace::setIcon(const QString& path, const QImage& icon) {
    QMutexLocker lock(&m_mutex);
    m_icons.insert(path, icon);
}

void FakeWorkspace::setRunning(const QList<RunningApplication>& applications) {
    QMutexLocker lock(&m_mutex);
    m_running = applications;
}

// An empty pid removes the entry, so firstProcessNamed answers nullopt for that name again.
void FakeWorkspace::setProcessNamed(const QString& name, std::optional<qint32> pid) {
    QMutexLocker lock(&m_mutex);
    if (pid)
        m_processes.insert(name, *pid);
    else
        m_processes.remove(name);
}

void FakeWorkspace::setTerminateResult(bool result) {
    QMutexLocker lock(&m_mutex);
    m_terminateResult = result;
}

void FakeWorkspace::setActivateResult(bool result) {
    QMutexLocker lock(&m_mutex);
    m_activateResult = result;
}

void FakeWorkspace::holdWorkerQueries() {
    QMutexLocker lock(&m_mutex);
    m_holdWorkerQueries = true;
}

void FakeWorkspace::releaseWorkerQueries() {
    QMutexLocker lock(&m_mutex);
    m_holdWorkerQueries = false;
    // The flag is cleared under the lock before waking, so each woken waiter rechecks it and sees
    // false. wakeAll lets several blocked workers go at once.
    m_released.wakeAll();
}

FakeWorkspace::Calls FakeWorkspace::calls() const {
    QMutexLocker lock(&m_mutex);
    // Returns a copy taken under the lock, so the test reads a consistent snapshot while a worker
    // keeps recording.
    return m_calls;
}

void FakeWorkspace::clearCalls() {
    QMutexLocker lock(&m_mutex);
    // Resets every list to empty and every counter to zero through the default member
    // initializers.
    m_calls = {};
}

QString FakeWorkspace::homeDirectory() const {
    QMutexLocker lock(&m_mutex);
    return m_home;
}

bool FakeWorkspace::fileExists(const QString& path) const {
    QMutexLocker lock(&m_mutex);
    return m_files.contains(path);
}

std::optional<QString> FakeWorkspace::urlForApplication(const QString& bundleIdentifier) const {
    QMutexLocker lock(&m_mutex);
    // constFind tells a missing key apart from a stored value; an unknown bundle identifier gives
    // nullopt.
    const auto found = m_applications.constFind(bundleIdentifier);
    if (found == m_applications.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> FakeWorkspace::bundleIdentifierOfApplication(const QString& path) const {
    QMutexLocker lock(&m_mutex);
    const auto found = m_bundleIdentifiers.constFind(path);
    if (found == m_bundleIdentifiers.constEnd())
        return std::nullopt;
    return *found;
}

QImage FakeWorkspace::iconForFile(const QString& path) const {
    QMutexLocker lock(&m_mutex);
    // Counted even when no icon was set for the path; m_calls is mutable so that const queries can
    // record.
    ++m_calls.iconQueries;
    // An unset path yields a null QImage.
    return m_icons.value(path);
}

QList<RunningApplication> FakeWorkspace::runningApplications() const {
    QMutexLocker lock(&m_mutex);
    ++m_calls.runningQueries;
    // Compares against the application's main thread, so a QCoreApplication must exist. Calls from
    // the main thread never wait, which keeps the test thread from deadlocking on its own hold.
    const bool onWorker = QThread::currentThread() != QCoreApplication::instance()->thread();
    // The loop guards against spurious wakeups. wait() releases m_mutex while sleeping, so the
    // test can call setRunning or releaseWorkerQueries in the meantime.
    while (onWorker && m_holdWorkerQueries)
        m_released.wait(&m_mutex);
    // Answers with the list as it stands at release, so a test can change it during the hold.
    return m_running;
}

std::optional<qint32> FakeWorkspace::firstProcessNamed(const QString& name) const {
    QMutexLocker lock(&m_mutex);
    ++m_calls.processQueries;
    const auto found = m_processes.constFind(name);
    if (found == m_processes.constEnd())
        return std::nullopt;
    return *found;
}

void FakeWorkspace::openApplication(const QString& path, std::function<void()> completion) {
    {
        // The lock covers only the recording and is released before the completion is scheduled.
        QMutexLocker lock(&m_mutex);
        m_calls.opened.append(path);
    }
    if (completion)
        QTimer::singleShot(0, std::move(completion));
}

bool FakeWorkspace::terminate(const RunningApplication& application) {
    QMutexLocker lock(&m_mutex);
    // Recorded whatever result is configured.
    m_calls.terminated.append(application.processIdentifier);
    return m_terminateResult;
}

bool FakeWorkspace::forceTerminate(const RunningApplication& application) {
    QMutexLocker lock(&m_mutex);
    m_calls.forceTerminated.append(application.processIdentifier);
    // Always reports success.
    return true;
}

bool FakeWorkspace::unhideAndActivate(const RunningApplication& application) {
    QMutexLocker lock(&m_mutex);
    m_calls.activated.append(application.processIdentifier);
    return m_activateResult;
}

void FakeWorkspace::activateThroughScript(const QString& bundleIdentifier) {
    QMutexLocker lock(&m_mutex);
    m_calls.scripted.append(bundleIdentifier);
}

bool FakeWorkspace::sendSignal(qint32 processIdentifier, int signal) {
    QMutexLocker lock(&m_mutex);
    // Records the pid and signal as a pair and always reports success.
    m_calls.signalsSent.append({processIdentifier, signal});
    return true;
}
