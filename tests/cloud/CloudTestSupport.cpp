/*
 * Helpers shared by the cloud tests: client options with short timings, a blocking login, seeded
 * login settings and file permission bits.
 */
#include "CloudTestSupport.h"

#include "cloud/CloudSettings.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

VelomarCloudClient::Options testClientOptions(LogCapture& log, std::optional<QString> computerName) {
    VelomarCloudClient::Options options;
    options.log = log.sink();
    // The name is captured by value, so every call returns the same name, or none.
    options.computerName = [computerName] { return computerName; };
    options.requestTimeout = 10s;
    options.reconnectDelay = 300ms;
    options.link.handshakeTimeout = 1s;
    options.link.pingInterval = 200ms;
    options.link.silenceLimit = 1s;
    options.link.closeGrace = 500ms;
    return options;
}

std::optional<CloudAccountResult> loginAndWait(VelomarCloudClient& client, const QString& email,
                                               const QString& password, bool registration) {
    std::optional<CloudAccountResult> result;
    // Captures `result` by reference; it stays alive until after the wait.
    const auto done = [&result](const CloudAccountResult& outcome) { result = outcome; };
    if (registration)
        client.registerAccount(email, password, done);
    else
        client.login(email, password, done);
    // The caller checks the result; a missing one is its failure to report.
    (void)QTest::qWaitFor([&result] { return result.has_value(); }, 10000);
    // nullopt when no completion arrives within 10 s.
    return result;
}

void saveLogin(const QString& settingsPath, const QString& relayUrl, const QString& email,
               const QString& token) {
    CloudSettings settings(settingsPath);
    // A failed QVERIFY returns only from this helper, so the calling test continues unless it
    // checks QTest::currentTestFailed().
    QVERIFY(settings.setStrings({{CloudSettings::relayUrlKey, relayUrl},
                                 {CloudSettings::emailKey, email},
                                 {CloudSettings::tokenKey, token}}));
}

int fileMode(const QString& path) {
    struct stat info {};
    // Returns -1 when stat fails, for example for a missing path.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file-type bits and keeps permissions plus setuid, setgid and sticky, so a
    // 0600 file gives 0600.
    return static_cast<int>(info.st_mode & 07777);
}
