/*
 * Turns a desktop entry's Exec line into an argument list in two passes. tokenize splits the line
 * into arguments made of quoted and unquoted segments. commandLine then expands field codes in
 * unquoted segments only and drops arguments that expand to nothing. programName runs commandLine
 * and takes the program's base name, skipping env and its options and refusing generic launchers.
 */
#include "platform/linux/DesktopExec.h"

#include <QFileInfo>
#include <QSet>

namespace {

// One stretch of an argument as written: quoted text is literal, unquoted text may hold
// field codes.
struct Segment {
    QString text;
    bool quoted = false;
};
using Token = QList<Segment>;

// Splits the line at unquoted blanks, applying the quoting rules inside double quotes.
std::optional<QList<Token>> tokenize(const QString& line) {
    QList<Token> tokens;
    Token current;
    bool inQuotes = false;
    // Starts a new segment whenever quoting changes, so a"b"c gives three segments in one
    // argument.
    const auto append = [&](QChar c, bool quoted) {
        if (current.isEmpty() || current.last().quoted != quoted)
            current.append({QString(), quoted});
        current.last().text.append(c);
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"'))
                inQuotes = false;
            else if (c == QLatin1Char('\\') && i + 1 < line.size() &&
                     QStringLiteral("\"`$\\").contains(line.at(i + 1)))
                append(line.at(++i), true);
            else
                append(c, true);
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            // A second quote right after a quoted stretch, as in "x""y", continues the same
            // segment and gives xy.
            if (current.isEmpty() || !current.last().quoted)
                current.append({QString(), true}); // "" is an empty argument, not none
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            // Runs of blanks produce no empty arguments; only spaces and tabs separate.
            if (!current.isEmpty())
                tokens.append(current);
            current.clear();
        } else {
            append(c, false);
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (!current.isEmpty())
        tokens.append(current);
    return tokens;
}

// Expands the field codes of unquoted text; false on an unknown or unfinished code.
bool expandFieldCodes(const QString& text, const DesktopEntry& entry, QString& out) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('%')) {
            out.append(c);
            continue;
        }
        // A lone trailing '%' is an unfinished code.
        if (i + 1 == text.size())
            return false;
        // Characters outside Latin-1 become 0 here and fall into the default case.
        switch (text.at(++i).toLatin1()) {
        case '%':
            out.append(QLatin1Char('%'));
            break;
        case 'f':
        case 'F':
        case 'u':
        case 'U':
        case 'd':
        case 'D':
        case 'n':
        case 'N':
        case 'v':
        case 'm':
        // Inside a longer argument %i simply vanishes.
        case 'i':  // only meaningful as an argument of its own, handled by the caller
            break; // launched without files; deprecated codes are removed
        case 'c':
            out.append(entry.name);
            break;
        case 'k':
            out.append(entry.filePath);
            break;
        default:
            return false;
        }
    }
    return true;
}

bool isAssignment(const QString& argument) {
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    // "FOO=bar" is an assignment; "/opt/a=b" is not, since a '/' comes before the '='; "=x" is not
    // either.
    return equals > 0 && !argument.left(equals).contains(QLatin1Char('/'));
}

} // namespace

namespace DesktopExec {

std::optional<QStringList> commandLine(const DesktopEntry& entry) {
    const std::optional<QList<Token>> tokens = tokenize(entry.exec);
    if (!tokens)
        return std::nullopt;
    QStringList arguments;
    for (const Token& token : *tokens) {
        // A standalone unquoted %i becomes "--icon <icon>", or nothing when the entry has no icon.
        if (token.size() == 1 && !token.first().quoted && token.first().text == QLatin1String("%i")) {
            if (!entry.icon.isEmpty())
                arguments << QStringLiteral("--icon") << entry.icon;
            continue;
        }
        QString argument;
        bool quoted = false;
        for (const Segment& segment : token) {
            quoted = quoted || segment.quoted;
            if (segment.quoted)
                argument.append(segment.text);
            else if (!expandFieldCodes(segment.text, entry, argument))
                return std::nullopt;
        }
        // An argument that was only a file or URL code disappears with it.
        if (!argument.isEmpty() || quoted)
            arguments.append(argument);
    }
    // Exec=%f leaves no argument at all and Exec="" leaves an empty program name; both are
    // rejected.
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<QString> programName(const DesktopEntry& entry) {
    static const QSet<QString> launchers = {
        QStringLiteral("flatpak"),  QStringLiteral("snap"),    QStringLiteral("sh"),
        QStringLiteral("bash"),     QStringLiteral("dash"),    QStringLiteral("zsh"),
        QStringLiteral("python"),   QStringLiteral("python3"), QStringLiteral("node"),
        QStringLiteral("electron"), QStringLiteral("java"),    QStringLiteral("gtk-launch"),
        QStringLiteral("xdg-open"), QStringLiteral("env"),     QStringLiteral("AppRun"),
    };
    const std::optional<QStringList> arguments = commandLine(entry);
    if (!arguments)
        return std::nullopt;
    qsizetype index = 0;
    // For "env GDK_BACKEND=x11 /opt/foo/foo" this skips the assignment and any options starting
    // with '-', so the name becomes "foo".
    if (QFileInfo(arguments->at(0)).fileName() == QLatin1String("env")) {
        index = 1;
        while (index < arguments->size() &&
               (isAssignment(arguments->at(index)) || arguments->at(index).startsWith(QLatin1Char('-'))))
            ++index;
    }
    if (index >= arguments->size())
        return std::nullopt;
    const QString name = QFileInfo(arguments->at(index)).fileName();
    // The set is checked against the chosen program, so "env" with nothing after it or "sh -c …"
    // gives nothing.
    if (name.isEmpty() || launchers.contains(name))
        return std::nullopt;
    return name;
}

} // namespace DesktopExec
