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

// A graphical display this process can open windows on: an X server that accepts the
// connection, or a Wayland compositor's socket.
bool hasGraphicalDisplay();

} // namespace Host
