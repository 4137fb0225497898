/*
 * Host answers where there is no platform support: a computer name from Qt, and no keep-alive and
 * no display.
 */
#include "platform/Host.h"

#include <QSysInfo>

namespace Host {

std::optional<QString> computerName() {
    const QString hostName = QSysInfo::machineHostName().trimmed();
    // A host name made only of whitespace counts as none.
    if (hostName.isEmpty())
        return std::nullopt;
    return hostName;
}

bool enableTcpKeepAlive(qintptr, int) {
    return false;
}

bool hasGraphicalDisplay() {
    return false;
}

} // namespace Host
