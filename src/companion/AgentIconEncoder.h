#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

#include <optional>

// Turns agent icons into the text peers receive: the icon drawn at 60 × 60, encoded as JPEG
// (quality 80, PNG when JPEG fails) and written in Base64 without line breaks.
//
// Each agent's text is remembered together with the image it was made from, so an icon that
// has not been replaced is encoded once, however often the list is sent; a copy of a record
// still holding its old icon never gets the new icon's text. At most one text per agent id is
// kept. Safe to use from several threads at once.
class AgentIconEncoder {
public:
    // None when neither encoding produced data.
    std::optional<QString> base64(const QString& agentId, const QImage& icon);

private:
    struct Entry {
        qint64 imageKey = 0;
        QString text;
    };
    QMutex m_mutex;
    QHash<QString, Entry> m_texts;
};
