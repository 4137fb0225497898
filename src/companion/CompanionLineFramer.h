#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Cuts an inbound byte stream into lines at each line feed (0x0A). Bytes after the last line
// feed are kept until the rest of their line arrives, so a line cut across two reads is not
// lost; a line longer than the limit is refused rather than kept growing.
class CompanionLineFramer {
public:
    explicit CompanionLineFramer(qsizetype maxLineLength);

    // The complete, non-empty lines that `bytes` finishes, in order, without their line
    // feeds. Nothing (and the framer is spent) once a line exceeds the limit, finished or not.
    std::optional<QList<QByteArray>> append(QByteArrayView bytes);

    // At the end of the stream: the unfinished line, if it has any bytes; the framer is empty
    // afterwards.
    std::optional<QByteArray> takeUnfinished();

private:
    qsizetype m_maxLineLength;
    QByteArray m_pending;
    bool m_failed = false;
};
