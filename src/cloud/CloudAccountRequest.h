#pragma once

#include "cloud/CloudError.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <variant>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// One POST of a JSON body to an account endpoint.
namespace CloudAccountRequest {

// Replies larger than this are refused as malformed rather than read on.
constexpr qint64 maxReplyBytes = 1024 * 1024;

// The body of an HTTP answer, whatever its status (a refusal comes as 401, 409 or 500 with
// its reason in the body); or the error of a transfer that brought no HTTP answer (or a body
// over the limit).
using Outcome = std::variant<QByteArray, CloudError>;

// Sends the request; `done` runs once, on `context`'s thread, unless `context` is destroyed
// first. The reply belongs to the network manager and deletes itself once finished; a
// context that goes away before the answer should abort it.
QNetworkReply* post(QNetworkAccessManager& network, const QUrl& url, const QByteArray& body,
                    std::chrono::milliseconds timeout, QObject* context, std::function<void(Outcome)> done);

} // namespace CloudAccountRequest
