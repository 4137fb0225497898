/*
 * Searches streamed bytes for one needle, carrying needle-length-minus-one trailing bytes between
 * pieces so that a match split across pieces is still found.
 */
#include "probes/TextSearchScanner.h"

#include <string_view>
#include <utility>

TextSearchScanner::TextSearchScanner(std::string needle) : m_needle(std::move(needle)) {}

void TextSearchScanner::feed(const char* data, qsizetype size) {
    m_utf8.feed(data, size);
    // The validator is fed before this early return, so found() still reflects validity.
    if (m_found || m_utf8.hasFailed() || m_needle.empty())
        return;
    const std::string_view piece(data, static_cast<size_t>(size));
    // A 3-byte needle keeps 2 bytes: tail "ab" and piece "cz" give seam "abcz", which finds "abc".
    const size_t keep = m_needle.size() - 1;
    const std::string seam = m_tail + std::string(piece.substr(0, keep));
    m_found = seam.find(m_needle) != std::string::npos || piece.find(m_needle) != std::string_view::npos;
    m_tail.append(piece.substr(piece.size() - std::min(piece.size(), keep)));
    if (m_tail.size() > keep)
        m_tail.erase(0, m_tail.size() - keep);
}

std::unique_ptr<StreamScanner> TextSearchScanner::clone() const {
    return std::make_unique<TextSearchScanner>(*this);
}

std::optional<bool> TextSearchScanner::found() const {
    if (!m_utf8.isValid())
        return std::nullopt;
    return m_found || m_needle.empty();
}
