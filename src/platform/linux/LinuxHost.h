#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// The PRETTY_HOSTNAME value of /etc/machine-info text (shell-style assignments, the value
// possibly quoted); nothing when it is missing or empty.
std::optional<QString> prettyHostnameFromMachineInfo(QByteArrayView contents);
