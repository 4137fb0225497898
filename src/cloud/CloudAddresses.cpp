#include "cloud/CloudAddresses.h"

#include <QRegularExpression>

namespace {

// The relay address as a base for paths: without trailing slashes, which would give "//api"
// and "//relay" (routes no relay serves, and a link that could never open).
QString base(const QString& relayServerUrl) {
    QString text = relayServerUrl;
    while (text.endsWith(QLatin1Char('/')) && !text.endsWith(QLatin1String("://")))
        text.chop(1);
    return text;
}

// A URL the client may use: parsed strictly, and naming a host ("http://" or "ws:///relay"
// parse as valid URLs without one).
std::optional<QUrl> usableUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

namespace CloudAddresses {

QString normalizedRelayUrl(const QString& typed) {
    const QString trimmed = typed.trimmed();
    if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://")))
        return trimmed;
    return QStringLiteral("http://") + trimmed;
}

QString normalizedEmail(const QString& typed) {
    return typed.trimmed().toLower();
}

std::optional<QUrl> accountRequestUrl(const QString& relayServerUrl, const QString& path) {
    return usableUrl(base(relayServerUrl) + path);
}

std::optional<QUrl> relayLinkUrl(const QString& relayServerUrl, const QString& token,
                                 const QString& computerName) {
    const QString scheme = relayServerUrl.toLower().startsWith(QLatin1String("https")) ? QStringLiteral("wss")
                                                                                       : QStringLiteral("ws");
    QString address = base(relayServerUrl);
    address.remove(QStringLiteral("https://"));
    address.remove(QStringLiteral("http://"));
    return usableUrl(scheme + QStringLiteral("://") + address + QStringLiteral("/relay?token=") +
                     encodedQueryValue(token) + QStringLiteral("&role=host&name=") +
                     encodedQueryValue(computerName));
}

QString encodedQueryValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString withoutToken(QString line, const QString& token) {
    static const QRegularExpression queryToken(QStringLiteral("token=[^&#\\s]*"));
    line.replace(queryToken, QStringLiteral("token=<token>"));
    if (!token.isEmpty()) {
        line.replace(token, QStringLiteral("<token>"));
        line.replace(encodedQueryValue(token), QStringLiteral("<token>"));
    }
    return line;
}

} // namespace CloudAddresses
