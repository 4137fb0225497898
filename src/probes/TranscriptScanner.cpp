/*
 * Estimates a transcript's tokens and finds its model while the transcript is fed in pieces. Each
 * piece goes first to the UTF-8 validator, then whole to the model-marker search, and is then
 * split at line feeds. Every line piece adds its character count and source-marker flags, and each
 * line feed folds the line into the totals through finishLine. Short tails of earlier bytes carry
 * markers that are cut between pieces. figures() reads the state without changing it, so feeding
 * may go on afterwards.
 */
#include "probes/TranscriptScanner.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

constexpr std::string_view userSource = R"("source":"USER_EXPLICIT")";
constexpr std::string_view modelSource = R"("source":"MODEL")";
constexpr std::string_view modelMarker = "Model Selection` from None to ";
// This is one less than the longer source marker. A tail this long, plus as many leading bytes of
// the next piece, covers every marker split between the two pieces.
constexpr qsizetype sourceTailSize = std::max(userSource.size(), modelSource.size()) - 1;

bool contains(std::string_view text, std::string_view needle) {
    static const std::boyer_moore_horspool_searcher userSearcher(userSource.begin(), userSource.end());
    static const std::boyer_moore_horspool_searcher modelSearcher(modelSource.begin(), modelSource.end());
    // Only the two source markers may be passed here: any needle other than userSource is searched
    // for as modelSource.
    const auto& searcher = needle == userSource ? userSearcher : modelSearcher;
    return std::search(text.begin(), text.end(), searcher) != text.end();
}

// Characters of valid UTF-8 text: every byte that is not a continuation byte (10xxxxxx)
// starts one.
qint64 countCharacters(std::string_view text) {
    qint64 continuation = 0;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // Shifting left moves each byte's bit 6 under its bit 7, so the mask keeps only bytes with
        // bit 7 set and bit 6 clear. For "é" (0xC3 0xA9) only 0xA9 counts, and byte order does not
        // change the count.
        continuation += std::popcount(word & ~(word << 1) & 0x8080808080808080ULL);
    }
    for (; i < text.size(); ++i)
        continuation += (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    return static_cast<qint64>(text.size()) - continuation;
}

// The tokens one line adds to the input and output estimates.
void addLine(qint64 characters, bool userLine, bool modelLine, qint64& input, qint64& output) {
    // A 100-character user line adds 25; a 20-character user line adds its floor of 15; a line
    // with neither source marker adds nothing.
    const qint64 quarter = characters / 4;
    if (userLine)
        input += std::max<qint64>(quarter, 15);
    else if (modelLine)
        output += std::max<qint64>(quarter, 40);
}

// Appends `piece` to `tail` and keeps only the last `count` bytes (no allocation once the
// tail has grown to its size).
void keepLastBytes(std::string& tail, std::string_view piece, qsizetype count) {
    const size_t limit = static_cast<size_t>(count);
    // Only the last `count` bytes of the piece are appended, so even a huge piece never grows the
    // tail past twice its limit.
    tail.append(piece.substr(piece.size() - std::min(piece.size(), limit)));
    if (tail.size() > limit)
        tail.erase(0, tail.size() - limit);
}

} // namespace

void TranscriptScanner::feed(const char* data, qsizetype size) {
    m_utf8.feed(data, size);
    if (m_utf8.hasFailed())
        return; // nothing this transcript says counts any more
    std::string_view rest(data, static_cast<size_t>(size));
    // The marker search gets the whole piece, line feeds included, and keeps its own tail.
    feedModelSearch(rest);
    while (!rest.empty()) {
        const size_t lineFeed = rest.find('\n');
        if (lineFeed == std::string_view::npos) {
            feedLinePiece(rest, false);
            break;
        }
        feedLinePiece(rest.substr(0, lineFeed), true);
        finishLine();
        rest.remove_prefix(lineFeed + 1);
    }
}

std::unique_ptr<StreamScanner> TranscriptScanner::clone() const {
    return std::make_unique<TranscriptScanner>(*this);
}

void TranscriptScanner::feedLinePiece(std::string_view piece, bool endsLine) {
    m_lineCharacters += countCharacters(piece);
    // A user line stays a user line whatever else it holds.
    if (!m_lineHasUserSource) {
        // A marker may have begun in an earlier piece of the same line.
        if (!m_lineTail.empty()) {
            // This is reached only while no user marker has been seen, so assigning here cannot
            // drop an earlier match.
            const std::string seam = m_lineTail + std::string(piece.substr(0, sourceTailSize));
            m_lineHasUserSource = contains(seam, userSource);
            m_lineHasModelSource = m_lineHasModelSource || contains(seam, modelSource);
        }
        m_lineHasUserSource = m_lineHasUserSource || contains(piece, userSource);
        if (!m_lineHasUserSource && !m_lineHasModelSource)
            m_lineHasModelSource = contains(piece, modelSource);
    }
    // A finished line needs no tail, because finishLine clears it.
    if (!endsLine)
        keepLastBytes(m_lineTail, piece, sourceTailSize);
}

void TranscriptScanner::finishLine() {
    addLine(m_lineCharacters, m_lineHasUserSource, m_lineHasModelSource, m_inputTokens, m_outputTokens);
    m_lineCharacters = 0;
    m_lineHasUserSource = false;
    m_lineHasModelSource = false;
    m_lineTail.clear();
}

void TranscriptScanner::feedModelSearch(std::string_view piece) {
    if (m_markerFound) {
        feedAfterMarker(piece);
        return;
    }
    static const std::boyer_moore_horspool_searcher markerSearcher(modelMarker.begin(), modelMarker.end());
    // First a marker cut between the previous piece and this one, then one inside this piece.
    const std::string seam = m_markerTail + std::string(piece.substr(0, modelMarker.size() - 1));
    const auto inSeam = std::search(seam.begin(), seam.end(), markerSearcher);
    size_t after = std::string_view::npos;
    if (inSeam != seam.end()) {
        // Converts the match end from seam offsets to piece offsets. With the 30-byte marker, a
        // 29-byte tail and a match at seam index 20, the marker ends at 50, which is byte 21 of
        // the piece.
        after = static_cast<size_t>(inSeam - seam.begin()) + modelMarker.size() - m_markerTail.size();
    } else {
        const auto inPiece = std::search(piece.begin(), piece.end(), markerSearcher);
        if (inPiece != piece.end())
            after = static_cast<size_t>(inPiece - piece.begin()) + modelMarker.size();
    }
    if (after == std::string_view::npos) {
        keepLastBytes(m_markerTail, piece, static_cast<qsizetype>(modelMarker.size() - 1));
        return;
    }
    m_markerFound = true;
    m_markerTail.clear();
    feedAfterMarker(piece.substr(after));
}

void TranscriptScanner::feedAfterMarker(std::string_view piece) {
    if (piece.empty())
        return;
    // Offsets below count from the first byte after the marker, across all pieces.
    const qint64 base = m_afterMarkerSize;
    if (!m_closingAt) {
        // Handles a ")." cut between pieces: the ")" was the previous piece's last byte, at offset
        // base - 1.
        if (m_afterMarkerEndsWithParenthesis && piece.front() == '.') {
            m_closingAt = base - 1;
        } else if (const size_t closing = piece.find(")."); closing != std::string_view::npos) {
            m_closingAt = base + static_cast<qint64>(closing);
        }
    }
    if (!m_lineFeedAt) {
        if (const size_t lineFeed = piece.find('\n'); lineFeed != std::string_view::npos)
            m_lineFeedAt = base + static_cast<qint64>(lineFeed);
    }
    // Enough to hold a candidate of maxModelBytes and the ". " or ")." that ends it.
    const qsizetype room = maxModelBytes + 2 - static_cast<qsizetype>(m_afterMarker.size());
    if (room > 0)
        m_afterMarker.append(piece.substr(0, static_cast<size_t>(room)));
    m_afterMarkerEndsWithParenthesis = piece.back() == ')';
    m_afterMarkerSize += static_cast<qint64>(piece.size());
}

std::optional<QString> TranscriptScanner::modelName() const {
    if (!m_markerFound)
        return std::nullopt;
    const std::string_view after(m_afterMarker);
    QByteArray candidate;
    if (m_closingAt) {
        // A ")." anywhere after the marker wins over the first-line ". " rule. A ")." lying past
        // maxModelBytes rejects the name rather than cutting it.
        if (*m_closingAt > maxModelBytes)
            return std::nullopt;
        // Keeps the ")" but not the ".": after "m1 (fast). Done", closingAt is 8 and the candidate
        // is "m1 (fast)".
        candidate = QByteArray(after.data(), static_cast<qsizetype>(*m_closingAt)) + ')';
    } else if (m_lineFeedAt) {
        // substr clamps to the stored bytes, so a line feed beyond them leaves only the kept
        // prefix to search.
        const std::string_view firstLine = after.substr(0, static_cast<size_t>(*m_lineFeedAt));
        const size_t stop = firstLine.find(". ");
        if (stop == std::string_view::npos || stop > static_cast<size_t>(maxModelBytes))
            return std::nullopt;
        candidate = QByteArray(firstLine.data(), static_cast<qsizetype>(stop));
    } else {
        return std::nullopt;
    }
    const QString name = QString::fromUtf8(candidate).trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<TranscriptFigures> TranscriptScanner::figures() const {
    if (!m_utf8.isValid())
        return std::nullopt;
    TranscriptFigures figures;
    figures.modelName = modelName();
    // Works on a copy of the totals, so the unfinished line is not counted twice if feeding
    // continues.
    figures.inputTokens = m_inputTokens;
    figures.outputTokens = m_outputTokens;
    // The unfinished last line counts as it stands.
    addLine(m_lineCharacters, m_lineHasUserSource, m_lineHasModelSource, figures.inputTokens,
            figures.outputTokens);
    return figures;
}
