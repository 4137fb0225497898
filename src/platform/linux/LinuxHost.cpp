/*
 * Reads the computer's display name and probes what the Linux host offers. computerName prefers
 * PRETTY_HOSTNAME from /etc/machine-info, parsed by prettyHostnameFromMachineInfo with the unquote
 * helper, and falls back to the kernel host name. enableTcpKeepAlive turns on keep-alive with an
 * idle time for a socket. hasGraphicalDisplay tries an X connection first, then looks for the
 * Wayland socket.
 */
#include "platform/linux/LinuxHost.h"
#include "platform/Host.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <xcb/xcb.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Undoes the shell quoting machine-info allows: "…" with backslash escapes, or '…' taken
// literally. Unquoted text is taken as it stands.
QByteArray unquote(QByteArrayView value) {
    // Single quotes: the contents are kept byte for byte, with no escape processing.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return value.sliced(1, value.size() - 2).toByteArray();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        const QByteArrayView inner = value.sliced(1, value.size() - 2);
        QByteArray result;
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // A backslash is dropped and the byte after it kept, so "a\"b" gives a"b; a lone
            // backslash at the end is kept as it is.
            if (inner[i] == '\\' && i + 1 < inner.size())
                ++i;
            result.append(inner[i]);
        }
        return result;
    }
    return value.toByteArray();
}

} // namespace

std::optional<QString> prettyHostnameFromMachineInfo(QByteArrayView contents) {
    static constexpr QByteArrayView key = "PRETTY_HOSTNAME=";
    std::optional<QString> found;
    for (const QByteArrayView rawLine : QByteArray(contents.toByteArray()).split('\n')) {
        const QByteArrayView line = rawLine.trimmed();
        if (!line.startsWith(key))
            continue;
        // A later assignment wins, as it would in a shell.
        const QString value = QString::fromUtf8(unquote(line.sliced(key.size()).trimmed())).trimmed();
        // An empty value clears an earlier one, so a final PRETTY_HOSTNAME= yields nothing.
        found = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    }
    return found;
}

namespace Host {

std::optional<QString> computerName() {
    QFile machineInfo(QStringLiteral("/etc/machine-info"));
    if (machineInfo.open(QIODevice::ReadOnly)) {
        // At most 64 KiB is read; a missing file or empty pretty name falls through to the host
        // name.
        if (auto pretty = prettyHostnameFromMachineInfo(machineInfo.read(64 * 1024)))
            return pretty;
    }
    const QString hostName = QSysInfo::machineHostName().trimmed();
    if (hostName.isEmpty())
        return std::nullopt;
    return hostName;
}

bool enableTcpKeepAlive(qintptr socketDescriptor, int idleSeconds) {
    const int fd = static_cast<int>(socketDescriptor);
    const int on = 1;
    // TCP_KEEPIDLE is set only if SO_KEEPALIVE succeeded; either failure returns false.
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0;
}

bool hasGraphicalDisplay() {
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        // A null display name makes xcb use $DISPLAY; the connection is only a probe and is closed
        // at once.
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const bool connected = connection && xcb_connection_has_error(connection) == 0;
        if (connection)
            xcb_disconnect(connection);
        if (connected)
            return true;
    }
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (wayland.isEmpty())
        return false;
    // A relative name is a socket in XDG_RUNTIME_DIR: wayland-0 becomes
    // $XDG_RUNTIME_DIR/wayland-0.
    const QString socket = wayland.startsWith(QLatin1Char('/'))
                               ? wayland
                               : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + wayland;
    return QFileInfo::exists(socket);
}

} // namespace Host
