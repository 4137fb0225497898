#pragma once

#include "probes/StreamScanner.h"
#include "probes/Utf8Validator.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// What a conversation transcript says about the model and the tokens spent.
struct TranscriptFigures {
    // None when the transcript names no model in a usable form.
    std::optional<QString> modelName;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    bool operator==(const TranscriptFigures& other) const = default;
};

// Reads a JSON Lines conversation transcript piece by piece, in bounded memory, however long
// the file or its lines are.
//
// Tokens are estimated per line: a line's length in characters (Unicode scalar values) over
// four, at least 15 for a line of the user's ("source":"USER_EXPLICIT") and at least 40 for a
// line of the model's ("source":"MODEL"). Lines end at line feeds; the text after the last one
// is a line too. The model is what follows the first "Model Selection` from None to ": up to
// the first ")." (with the ")"), or else, on that first line, up to the first ". ".
class TranscriptScanner final : public StreamScanner {
public:
    // A model candidate longer than this many bytes is no model name; a hostile or mangled
    // transcript must not make the reader hold an arbitrary amount of text.
    static constexpr qsizetype maxModelBytes = 1024;

    void feed(const char* data, qsizetype size) override;
    std::unique_ptr<StreamScanner> clone() const override;

    // The figures for all text fed so far; none unless that text is valid UTF-8 ending on a
    // whole character.
    std::optional<TranscriptFigures> figures() const;

private:
    void feedLinePiece(std::string_view piece, bool endsLine);
    void finishLine();
    void feedModelSearch(std::string_view piece);
    void feedAfterMarker(std::string_view piece);
    std::optional<QString> modelName() const;

    Utf8Validator m_utf8;

    // Complete lines.
    qint64 m_inputTokens = 0;
    qint64 m_outputTokens = 0;
    // The line in progress.
    qint64 m_lineCharacters = 0;
    bool m_lineHasUserSource = false;
    bool m_lineHasModelSource = false;
    std::string m_lineTail; // last bytes of the line, for a source marker cut between pieces

    // The model marker and the text after it.
    bool m_markerFound = false;
    std::string m_markerTail;  // last bytes before the marker, for a marker cut between pieces
    std::string m_afterMarker; // the first bytes after the marker
    qint64 m_afterMarkerSize = 0;
    std::optional<qint64> m_closingAt;  // first ")." after the marker
    std::optional<qint64> m_lineFeedAt; // first line feed after the marker
    bool m_afterMarkerEndsWithParenthesis = false;
};
