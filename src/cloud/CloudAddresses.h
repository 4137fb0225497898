#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The addresses the cloud client forms from what the user typed and what it stored. Pure
// functions: no settings, no network.
namespace CloudAddresses {

// The relay address as stored: trimmed, with "http://" put in front unless it starts with
// "http://" or "https://" (compared case-sensitively).
QString normalizedRelayUrl(const QString& typed);

// The account's e-mail address as sent and stored: trimmed and lower-cased.
QString normalizedEmail(const QString& typed);

// The relay address (without trailing slashes) with the path appended as plain text
// ("/api/auth/login"), when that is a valid URL with a host.
std::optional<QUrl> accountRequestUrl(const QString& relayServerUrl, const QString& path);

// The host's relay link: "ws" (or "wss" for an "https" relay) + "://" + the relay address
// without its scheme and trailing slashes + "/relay?token=…&role=host&name=…", token and computer name each
// percent-encoded as a query value. Nothing when that is not a valid URL with a host.
std::optional<QUrl> relayLinkUrl(const QString& relayServerUrl, const QString& token,
                                 const QString& computerName);

// Every byte but the unreserved characters (letters, digits, "-", ".", "_", "~") as %XX of
// its UTF-8 form, so the value reaches the relay intact whatever it holds.
QString encodedQueryValue(const QString& value);

// A log line with the token in every form it may take in a line (as is, percent-encoded, as
// the value of a "token=" query item) replaced by "<token>".
QString withoutToken(QString line, const QString& token);

} // namespace CloudAddresses
