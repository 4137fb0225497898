/*
 * Keeps one parser and one padded buffer per instance and reuses them across lines; `parse` copies
 * each line into the buffer before iterating it. The static helpers turn on-demand values into
 * text, a non-negative count or a boolean.
 */
#include "probes/JsonLineParser.h"

#include "probes/JsonLinesFollower.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace simdjson;

// The parser's capacity matches the longest line the follower hands over.
JsonLineParser::JsonLineParser() : m_parser(JsonLinesFollower::maxLineBytes) {}

simdjson_result<ondemand::object> JsonLineParser::parse(std::string_view line) {
    // Lines in the tens of kilobytes are common; the room an occasional huge one took is given
    // back.
    if (m_buffer.capacity() > (1 << 20) && line.size() < (1 << 16)) {
        // When the buffer is over 1 MiB and the line under 64 KiB, both the buffer and the parser
        // are replaced to give their memory back.
        std::string().swap(m_buffer);
        m_parser = ondemand::parser(JsonLinesFollower::maxLineBytes);
    }
    // The buffer only grows. Its size counts the padding, because the parser may read that far
    // past the line's end.
    if (m_buffer.size() < line.size() + SIMDJSON_PADDING)
        m_buffer.resize(line.size() + SIMDJSON_PADDING);
    std::memcpy(m_buffer.data(), line.data(), line.size());
    if (m_parser.iterate(m_buffer.data(), line.size(), m_buffer.size()).get(m_document) != SUCCESS)
        return INCORRECT_TYPE;
    return m_document.get_object();
}

std::optional<std::string_view> JsonLineParser::text(ondemand::value value) {
    std::string_view result;
    if (value.get_string().get(result) != SUCCESS)
        return std::nullopt;
    return result;
}

std::optional<qint64> JsonLineParser::count(ondemand::value value) {
    ondemand::number_type type;
    if (value.get_number_type().get(type) != SUCCESS)
        return std::nullopt;
    if (type == ondemand::number_type::signed_integer) {
        int64_t number = 0;
        if (value.get_int64().get(number) != SUCCESS)
            return std::nullopt;
        // Negative integers count as zero.
        return number < 0 ? 0 : number;
    }
    if (type == ondemand::number_type::unsigned_integer)
        return std::numeric_limits<qint64>::max();
    double number = 0;
    if (value.get_double().get(number) != SUCCESS || !std::isfinite(number))
        return std::nullopt;
    // Zero and below give 0. Values from 9.2e18 are capped, and others are truncated, e.g. 12.7
    // gives 12.
    if (number <= 0)
        return 0;
    return number >= 9.2e18 ? std::numeric_limits<qint64>::max() : static_cast<qint64>(number);
}

bool JsonLineParser::isTrue(ondemand::value value) {
    bool result = false;
    return value.get_bool().get(result) == SUCCESS && result;
}
