/*
 * Refuses any job field or environment name or value that contains a character of the Unicode
 * control category, such as tab, line feed or NUL. Each text is checked character by character.
 */
#include "platform/ServiceJob.h"

#include <algorithm>

namespace {

// Qt reports Other_Control for the C0 range U+0000–U+001F, DEL and the C1 range U+007F–U+009F, so
// a tab is refused as surely as a line feed.
bool isControlCharacter(QChar character) {
    return character.category() == QChar::Other_Control;
}

bool holdsControl(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), isControlCharacter);
}

} // namespace

bool ServiceJob::holdsControlCharacter() const {
    const auto anyHolds = [](const QStringList& texts) {
        return std::any_of(texts.cbegin(), texts.cend(), holdsControl);
    };
    // The single-valued fields go into one temporary list so the same helper covers them.
    if (anyHolds({label, description, workingDirectory, standardOutPath, standardErrorPath}) ||
        anyHolds(programArguments))
        return true;
    return std::any_of(environment.cbegin(), environment.cend(), [](const QPair<QString, QString>& variable) {
        return holdsControl(variable.first) || holdsControl(variable.second);
    });
}
