#pragma once

#include "cloud/CloudError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <variant>

// What the host and the relay service exchange, as free functions over bytes.
namespace CloudMessages {

// The body of a register or login request: {"email":…,"password":…}.
QByteArray accountRequestBody(const QString& email, const QString& password);

// A register or login answer: the issued token (possibly empty), or why there is none.
// Whatever the HTTP status: a JSON object with an "error" string is a refusal (-3) even
// beside a "token"; a "token" string is a success; any other object is -4; anything that is
// not a JSON object is -2.
std::variant<QString, CloudError> parseAccountReply(QByteArrayView body);

// The relay confirms the host's link.
struct HostConnected {
    bool operator==(const HostConnected&) const = default;
};

// A companion's command: a string "action", and "targetId" when that is a string.
struct Command {
    QString action;
    std::optional<QString> targetId;
    bool operator==(const Command&) const = default;
};

// monostate: anything else, which the host ignores.
using RelayMessage = std::variant<std::monostate, HostConnected, Command>;

// One message from the relay, as UTF-8 JSON text. A "type" of "hostConnected" wins over an
// "action" in the same object.
RelayMessage parseRelayMessage(QByteArrayView utf8);

// The text of bytes that are valid UTF-8 as a whole; nothing otherwise.
std::optional<QString> strictUtf8(QByteArrayView bytes);

} // namespace CloudMessages
