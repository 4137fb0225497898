#pragma once

#include "cloud/VelomarCloudClient.h"
#include "companion/LogCapture.h"

#include <QString>

#include <optional>

// Options for a client under test: logging into `log`, a fixed computer name and timings
// short enough for tests (reconnect after 300 ms, a silent link dead after 1 s).
VelomarCloudClient::Options
testClientOptions(LogCapture& log, std::optional<QString> computerName = QStringLiteral("Test Host"));

// Calls login or registerAccount and waits for the completion (at most 10 s).
std::optional<CloudAccountResult> loginAndWait(VelomarCloudClient& client, const QString& email,
                                               const QString& password, bool registration = false);

// Writes the three settings a logged-in panel leaves behind.
void saveLogin(const QString& settingsPath, const QString& relayUrl, const QString& email,
               const QString& token);

// The permission bits of a file or folder (0600 and the like).
int fileMode(const QString& path);
