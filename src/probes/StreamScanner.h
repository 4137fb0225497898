#pragma once

#include <QtGlobal>

#include <memory>

// Something that reads a file's bytes in order, one piece at a time, and keeps what it needs
// to go on later from where it stopped. Feeding the same bytes in any split gives the same
// state.
class StreamScanner {
public:
    virtual ~StreamScanner() = default;
    virtual void feed(const char* data, qsizetype size) = 0;
    virtual std::unique_ptr<StreamScanner> clone() const = 0;
};
