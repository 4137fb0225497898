#pragma once

#include <QString>

#include <optional>

// The account panel's operations for machines without a tray: `--login` and `--register`
// (password from standard input) and `--logout`. They use the same client operations and
// leave the same settings behind as the panel; a running instance picks the login up at its
// next start.
struct AccountCommand {
    enum class Kind { login, registration, logout };

    Kind kind = Kind::login;
    QString email;
    // Saved as the relay address first, as the panel does with its address field.
    std::optional<QString> relayUrl;
};

// Runs the command and prints the panel's text for the outcome (success on standard output,
// failure on standard error). Returns the exit status: 0 on success, 1 on refusal.
int runAccountCommand(const AccountCommand& command);
