#pragma once

#include <simdjson.h>

#include <QtGlobal>

#include <optional>
#include <string>
#include <string_view>

// Parses one line of an agent's JSON Lines records on demand: the reader walks the fields it
// needs, once, in the order they stand, and everything else is skipped without being decoded.
// Records run to hundreds of megabytes, so this is the one place where that speed matters.
class JsonLineParser {
public:
    JsonLineParser();

    // The line as an object; none when it is not a JSON object. Valid until the next parse.
    simdjson::simdjson_result<simdjson::ondemand::object> parse(std::string_view line);

    // A value as text, as a count of tokens (a number not below zero; fractions are cut), as a
    // boolean; none for any other type.
    static std::optional<std::string_view> text(simdjson::ondemand::value value);
    static std::optional<qint64> count(simdjson::ondemand::value value);
    static bool isTrue(simdjson::ondemand::value value);

private:
    simdjson::ondemand::parser m_parser;
    simdjson::ondemand::document m_document;
    std::string m_buffer; // the line and the padding the parser reads past its end
};
