#pragma once

#include <QString>

#include <optional>

// Facts about this computer and its network stack.
namespace Host {

// The name people know this computer by; nothing when the system has none.
std::optional<QString> computerName();

// Turns on TCP keep-alive for a connected socket, probing after `idleSeconds` without
// traffic. False when the system refused.
bool enableTcpKeepAlive(qintptr socketDescriptor, int idleSeconds);

} // namespace Host
