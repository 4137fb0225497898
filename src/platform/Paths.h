#pragma once

#include <QString>

// Where things live on this platform. Every function reads the environment on each call,
// so tests can point HOME and the XDG variables at temporary folders.
namespace Paths {

// The user's home directory.
QString homeDirectory();

// The program's own data folder (today_usage.json, the relay's folder).
QString applicationSupportDirectory();

// Where desktop applications built on Electron keep their per-user files.
QString agentApplicationSupportDirectory();

// The folder for the program's settings file.
QString settingsDirectory();

// Expands an agent file path written the macOS way: "~/Library/Application Support/…" lands
// in agentApplicationSupportDirectory(), any other "~/…" under the home directory. Other
// paths are returned unchanged.
QString expandAgentPath(const QString& path);

} // namespace Paths
