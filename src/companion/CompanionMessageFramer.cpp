/*
 * Splits a byte stream into whole JSON objects by counting braces and brackets outside strings,
 * and carries an unfinished object's bytes in m_pending from one append to the next. append walks
 * each byte once. A line feed or a completed object calls endPiece, which resets the per-piece
 * state so the next byte starts afresh. Going over the piece limit sets m_failed, and from then on
 * every append returns nothing.
 */
#include "companion/CompanionMessageFramer.h"

#include <utility>

namespace {

bool isJsonWhiteSpace(char c) {
    // Line feed is left out because append handles it before any other test, as the end of a
    // piece.
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

CompanionMessageFramer::CompanionMessageFramer(qsizetype maxPieceLength) : m_maxPieceLength(maxPieceLength) {}

void CompanionMessageFramer::endPiece() {
    m_pending.clear();
    m_pieceLength = 0;
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
    m_junk = false;
}

std::optional<QList<QByteArray>> CompanionMessageFramer::append(QByteArrayView bytes) {
    if (m_failed)
        return std::nullopt;
    QList<QByteArray> objects;
    // Where the unfinished object starts in `bytes`; it began in an earlier read when 0 and
    // m_pending already holds its first bytes.
    qsizetype objectStart = m_depth > 0 ? 0 : -1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            // Whatever is unfinished here can never become a whole object.
            if (m_junk || m_depth > 0)
                m_receivedLine = true;
            endPiece();
            objectStart = -1;
            continue;
        }
        // The count covers white space and junk as well as object bytes, but not line feeds. Once
        // the count goes over the limit, the framer stays failed.
        if (++m_pieceLength > m_maxPieceLength) {
            m_failed = true;
            m_pending.clear();
            return std::nullopt;
        }
        if (m_depth == 0) {
            if (m_junk || isJsonWhiteSpace(c))
                continue;
            if (c == '{') {
                m_depth = 1;
                objectStart = i;
            } else {
                m_junk = true;
            }
            continue;
        }
        // Braces inside strings do not count: in {"a":"}"} the quoted brace is skipped, so the
        // depth reaches 0 only at the last byte.
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        switch (c) {
        case '"':
            m_inString = true;
            break;
        case '{':
        case '[':
            ++m_depth;
            break;
        case '}':
        case ']':
            if (--m_depth == 0) {
                m_pending.append(bytes.sliced(objectStart, i + 1 - objectStart));
                objects.append(std::exchange(m_pending, {}));
                m_receivedLine = true;
                endPiece();
                objectStart = -1;
            }
            break;
        default:
            break;
        }
    }
    // An object still open at the end of the read keeps its bytes from objectStart for the next
    // append.
    if (objectStart >= 0)
        m_pending.append(bytes.sliced(objectStart));
    return objects;
}
