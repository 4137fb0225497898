/*
 * Splits incoming chunks at line feeds and carries any partial line across calls in m_pending.
 * Once a line would exceed the limit, the framer fails permanently.
 */
#include "companion/CompanionLineFramer.h"

#include <utility>

CompanionLineFramer::CompanionLineFramer(qsizetype maxLineLength) : m_maxLineLength(maxLineLength) {}

std::optional<QList<QByteArray>> CompanionLineFramer::append(QByteArrayView bytes) {
    if (m_failed)
        return std::nullopt;
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype feed = bytes.indexOf('\n', start);
        if (feed < 0)
            break;
        const QByteArrayView piece = bytes.sliced(start, feed - start);
        // The limit covers the carried bytes plus this piece. With limit 4, pending "ab" and piece
        // "cd" total 4, which passes and yields "abcd"; a piece "cde" would total 5 and fail.
        if (m_pending.size() + piece.size() > m_maxLineLength) {
            m_failed = true;
            m_pending.clear();
            return std::nullopt;
        }
        if (m_pending.isEmpty()) {
            // A line feed with nothing before it, neither carried nor new, yields no line.
            if (!piece.isEmpty())
                lines.append(piece.toByteArray());
        } else {
            m_pending.append(piece);
            lines.append(std::exchange(m_pending, {}));
        }
        start = feed + 1;
    }
    const QByteArrayView rest = bytes.sliced(start);
    if (m_pending.size() + rest.size() > m_maxLineLength) {
        m_failed = true;
        m_pending.clear();
        return std::nullopt;
    }
    m_pending.append(rest);
    return lines;
}

std::optional<QByteArray> CompanionLineFramer::takeUnfinished() {
    if (m_pending.isEmpty())
        return std::nullopt;
    return std::exchange(m_pending, {});
}
