/*
 * Reads a password line byte by byte from standard input. On a terminal an EchoOff guard turns
 * echo off, keeping ECHONL so the final line feed still shows. It also installs SIGINT and SIGTERM
 * handlers that restore the saved settings, and undoes both when it leaves scope.
 */
#include "platform/unix/PasswordInput.h"

#include "platform/unix/ConsoleOutput.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// A line longer than this is cut: no password the relay accepts comes near it.
constexpr qsizetype maxLineBytes = 64 * 1024;

// Shared with the signal handler: the settings to put back, and whether a restore is still owed.
termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;

void restoreEcho() {
    if (echoIsOff) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoIsOff = 0;
    }
}

// Puts the echo back before the signal's default action ends the process.
void restoreEchoAndDie(int signalNumber) {
    restoreEcho();
    // Going back to the default action before raising makes the re-raised signal end the process
    // instead of calling this handler again.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

struct EchoOff {
    EchoOff() {
        // Without settings to save, echo is left alone and no handler is installed.
        if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        termios silent = savedTerminal;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;
        previousInt = std::signal(SIGINT, restoreEchoAndDie);
        previousTerm = std::signal(SIGTERM, restoreEchoAndDie);
        // echoIsOff becomes 1 only when tcsetattr succeeded, so a failed switch is never undone.
        echoIsOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0 ? 1 : 0;
    }
    ~EchoOff() {
        restoreEcho();
        std::signal(SIGINT, previousInt);
        std::signal(SIGTERM, previousTerm);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    void (*previousInt)(int) = SIG_DFL;
    void (*previousTerm)(int) = SIG_DFL;
};

std::optional<QByteArray> readLine() {
    QByteArray line;
    bool readAny = false;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF)
            break;
        readAny = true;
        if (c == '\n')
            break;
        // Bytes past the limit are still read and dropped, so the tail of an over-long line does
        // not become the next input.
        if (line.size() < maxLineBytes)
            line.append(static_cast<char>(c));
    }
    if (!readAny)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

std::optional<QString> readPassword(const QString& prompt) {
    std::optional<QByteArray> line;
    if (isatty(STDIN_FILENO)) {
        // Echo goes off before the prompt shows: whatever is typed after it stays unseen.
        const EchoOff echoOff;
        writeConsoleText(stderr, prompt.toUtf8());
        line = readLine();
    } else {
        line = readLine();
    }
    if (!line)
        return std::nullopt;
    return QString::fromUtf8(*line);
}
