#pragma once

#include "probes/StreamScanner.h"
#include "probes/Utf8Validator.h"

#include <optional>
#include <string>

// Looks for one piece of text in a UTF-8 file read piece by piece.
class TextSearchScanner final : public StreamScanner {
public:
    explicit TextSearchScanner(std::string needle);

    void feed(const char* data, qsizetype size) override;
    std::unique_ptr<StreamScanner> clone() const override;

    // Whether the text so far contains the needle; none unless that text is valid UTF-8 ending
    // on a whole character.
    std::optional<bool> found() const;

private:
    std::string m_needle;
    std::string m_tail; // last bytes seen, for a needle cut between pieces
    bool m_found = false;
    Utf8Validator m_utf8;
};
