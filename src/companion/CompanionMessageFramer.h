#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// Cuts an inbound byte stream into the pieces that may each hold one envelope: the JSON
// objects it carries, whether each is ended by a line feed (0x0A) or not. Peers that frame
// every message as one JSON text without a line feed (as the relay link does) are served at
// once, not when they disconnect; a line feed still ends whatever came before it, so a
// malformed line never swallows the next one.
//
// An object is handed over as soon as its closing brace arrives; bytes of an object that is not
// finished yet are kept (a message cut across two reads is not lost), up to a limit. Bytes
// outside an object other than white space are junk: they and anything after them are skipped
// up to the next line feed, as a line that fails to decode would be.
class CompanionMessageFramer {
public:
    explicit CompanionMessageFramer(qsizetype maxPieceLength);

    // The whole objects that `bytes` completes, in order. Nothing (and the framer is spent)
    // once the bytes since the last line feed or the last whole object exceed the limit.
    std::optional<QList<QByteArray>> append(QByteArrayView bytes);

    // A line or a whole object has been received (blank lines do not count).
    bool hasReceivedLine() const { return m_receivedLine; }

private:
    // Forgets the unfinished piece: at a line feed, or after a whole object.
    void endPiece();

    qsizetype m_maxPieceLength;
    QByteArray m_pending;        // the unfinished object's bytes
    qsizetype m_pieceLength = 0; // bytes since the last line feed or whole object
    int m_depth = 0;             // open braces and brackets of the unfinished object
    bool m_inString = false;     // inside a string of the unfinished object
    bool m_escaped = false;      // just after a backslash in that string
    bool m_junk = false;         // skipping to the next line feed
    bool m_receivedLine = false;
    bool m_failed = false;
};
