/*
 * Posts a JSON body and turns the reply into either its raw body or a CloudError, with a size cap.
 * Both handlers share one Reading: readyRead collects at most one byte past the limit and aborts
 * once over it, while finished reads any remainder, applies the same limit, and tells HTTP answers
 * from transport failures. Both handlers run on `context`, and `done` is called only from
 * finished.
 */
#include "cloud/CloudAccountRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace CloudAccountRequest {

QNetworkReply* post(QNetworkAccessManager& network, const QUrl& url, const QByteArray& body,
                    std::chrono::milliseconds timeout, QObject* context, std::function<void(Outcome)> done) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Qt takes the transfer timeout as int milliseconds.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    QNetworkReply* reply = network.post(request, body);

    struct Reading {
        QByteArray body;
        bool tooLarge = false;
    };
    // Shared so that both handlers see one buffer and one flag for as long as either connection
    // lives.
    auto reading = std::make_shared<Reading>();
    QObject::connect(reply, &QNetworkReply::readyRead, context, [reply, reading] {
        if (reading->tooLarge)
            return;
        // Reads one byte past the limit at most: with 1,048,000 bytes held, up to 577 more gives
        // 1,048,577, which shows the excess without reading the whole reply.
        reading->body += reply->read(maxReplyBytes + 1 - reading->body.size());
        if (reading->body.size() > maxReplyBytes) {
            reading->tooLarge = true;
            reading->body.clear();
            // The abort leads to finished, where tooLarge becomes malformedResponse.
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, reading, done = std::move(done)] {
        reply->deleteLater();
        if (reading->tooLarge) {
            done(CloudError::malformedResponse());
            return;
        }
        // Picks up bytes readyRead did not consume; a closed reply is not read.
        if (reply->isOpen())
            reading->body += reply->read(maxReplyBytes + 1 - reading->body.size());
        if (reading->body.size() > maxReplyBytes) {
            done(CloudError::malformedResponse());
            return;
        }
        // Qt reports 4xx and 5xx answers as errors although their body arrived: an answer
        // with a status line is read, only a transfer without one is a transport error.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // A 401 or 409 with its body passes on as bytes for the parser to judge.
        if (!answered && reply->error() != QNetworkReply::NoError) {
            done(CloudError::transport(reply->error(), reply->errorString()));
            return;
        }
        // A body of exactly maxReplyBytes is accepted.
        done(std::move(reading->body));
    });
    return reply;
}

} // namespace CloudAccountRequest
