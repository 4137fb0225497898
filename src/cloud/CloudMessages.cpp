/*
 * Writes the JSON body for account requests and reads the service's JSON answers. Parsing never
 * throws: bad input yields a value that fails is_object, and members that are not strings count as
 * absent. Account replies check "error" before "token". Relay messages sort into hostConnected, a
 * command, or nothing.
 */
#include "cloud/CloudMessages.h"

#include <QStringDecoder>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json parseJson(QByteArrayView bytes) {
    // With exceptions off, bad bytes give a discarded value, which is_object rejects.
    return json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
}

std::optional<QString> stringMember(const json& object, const char* key) {
    const auto found = object.find(key);
    // A member of another type counts as absent: {"error": 5, "token": "x"} yields the token.
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string&>());
}

} // namespace

namespace CloudMessages {

QByteArray accountRequestBody(const QString& email, const QString& password) {
    // ordered_json keeps "email" before "password" in the output.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    // Invalid UTF-8 becomes U+FFFD rather than making dump throw.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::variant<QString, CloudError> parseAccountReply(QByteArrayView body) {
    const json object = parseJson(body);
    if (!object.is_object())
        return CloudError::malformedResponse();
    // An "error" string wins even when a token is also present.
    if (auto error = stringMember(object, "error"))
        return CloudError::refused(std::move(*error));
    if (auto token = stringMember(object, "token"))
        return std::move(*token);
    return CloudError::missingToken();
}

RelayMessage parseRelayMessage(QByteArrayView utf8) {
    const json object = parseJson(utf8);
    if (!object.is_object())
        return std::monostate{};
    // An absent "type" compares unequal, so the check falls through to "action".
    if (stringMember(object, "type") == QStringLiteral("hostConnected"))
        return HostConnected{};
    if (auto action = stringMember(object, "action"))
        return Command{std::move(*action), stringMember(object, "targetId")};
    return std::monostate{};
}

std::optional<QString> strictUtf8(QByteArrayView bytes) {
    // Stateless, with hasError checked, so any malformed byte rejects the whole text rather than
    // being replaced.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace CloudMessages
