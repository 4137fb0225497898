/*
 * Form rules without widgets: the password's length counted in graphemes, whether the form may
 * submit, and a cap on a server message's length.
 */
#include "ui/AccountFormRules.h"

#include <QTextBoundaryFinder>

namespace AccountFormRules {

int userPerceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Each step crosses one grapheme, so two code points that form one cluster count 1, and empty
    // text counts 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool canSubmit(const QString& email, const QString& password, bool isConnecting) {
    return !email.isEmpty() && userPerceivedLength(password) >= minimumPasswordLength && !isConnecting;
}

QString boundedMessage(const QString& message) {
    if (message.size() <= maximumMessageLength)
        return message;
    // Never split a surrogate pair.
    qsizetype end = maximumMessageLength;
    // With the cap at 600, if unit 599 begins a pair, only 599 units are kept before the ellipsis.
    if (message.at(end - 1).isHighSurrogate())
        --end;
    return message.left(end) + QStringLiteral("…");
}

} // namespace AccountFormRules
