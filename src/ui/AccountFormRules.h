#pragma once

#include <QString>

// The account form's own rules, apart from its widgets.
namespace AccountFormRules {

// The shortest password the form sends, in characters as a person counts them.
constexpr int minimumPasswordLength = 6;

// Characters as a person counts them (grapheme clusters): "é" typed as e + accent is one, so is
// an emoji with a skin tone, though each takes several UTF-16 units.
int userPerceivedLength(const QString& text);

// The form can be sent: an address (blanks count), a password of at least six characters, and
// no request in flight.
bool canSubmit(const QString& email, const QString& password, bool isConnecting);

// A server's message as the form shows it: at most this many characters (the label also cuts
// it after a few lines).
constexpr int maximumMessageLength = 600;
QString boundedMessage(const QString& message);

} // namespace AccountFormRules
