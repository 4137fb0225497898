#include "platform/unix/ConsoleOutput.h"

#include <cerrno>
#include <unistd.h>

void writeConsoleText(std::FILE* stream, const QByteArray& text) {
    // The stream's lock keeps this process's other writers to the stream out until the text
    // is out; what they buffered before goes first.
    flockfile(stream);
    std::fflush(stream);
    const int descriptor = fileno(stream);
    const char* data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        data += written;
        left -= written;
    }
    funlockfile(stream);
}

void writeConsoleLine(std::FILE* stream, const QByteArray& line) {
    QByteArray text;
    text.reserve(line.size() + 1);
    text.append(line).append('\n');
    writeConsoleText(stream, text);
}
