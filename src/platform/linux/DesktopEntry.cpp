/*
 * Parses a desktop entry file into a DesktopEntry. Each line is trimmed and checked, and group
 * headers decide whether key=value lines go into the entry. Values of the known keys in [Desktop
 * Entry] are unescaped before being stored, and any structural error rejects the whole file.
 */
#include "platform/linux/DesktopEntry.h"

#include <QList>

namespace {

// The general escape sequences of string values; other backslashes stay as they are (the
// Exec key has its own quoting on top of these).
QString unescapeValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out.append(QLatin1Char(' '));
            break;
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        case 't':
            out.append(QLatin1Char('\t'));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        case '\\':
            out.append(QLatin1Char('\\'));
            break;
        default:
            // Unknown sequences keep both characters, so "a\;b" stays "a\;b" for the Exec quoting
            // to handle.
            out.append(QLatin1Char('\\'));
            out.append(next);
        }
    }
    return out;
}

bool isTrue(const QString& value) {
    // Only these two spellings count as true; "True", "yes" or an empty value give false.
    return value == QLatin1String("true") || value == QLatin1String("1");
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::parse(const QByteArray& contents, const QString& id,
                                                const QString& filePath) {
    DesktopEntry entry;
    entry.id = id;
    entry.filePath = filePath;
    bool seenGroup = false;
    bool inMainGroup = false;
    bool seenMainGroup = false;
    bool seenType = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            if (!line.endsWith(']'))
                return std::nullopt;
            // Group names are matched exactly after the line is trimmed, so "[ Desktop Entry ]"
            // counts as a different group.
            const bool main = line == "[Desktop Entry]";
            if (!seenGroup && !main)
                return std::nullopt; // the main group must come first
            if (main && seenMainGroup)
                return std::nullopt; // a group appears once
            seenGroup = true;
            seenMainGroup = seenMainGroup || main;
            inMainGroup = main;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Checked before the group test, so lines in other groups must also be key=value; "=x" and
        // lines without '=' reject the file.
        if (!seenGroup || equals <= 0)
            return std::nullopt;
        if (!inMainGroup)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = unescapeValue(QString::fromUtf8(line.mid(equals + 1).trimmed()));
        // A repeated key overwrites the earlier value; a Type with an empty value still counts as
        // present.
        if (key == "Type") {
            entry.type = value;
            seenType = true;
        } else if (key == "Name") {
            entry.name = value;
        } else if (key == "Exec") {
            entry.exec = value;
        } else if (key == "TryExec") {
            entry.tryExec = value;
        } else if (key == "Icon") {
            entry.icon = value;
        } else if (key == "Path") {
            entry.workingDirectory = value;
        } else if (key == "Terminal") {
            entry.terminal = isTrue(value);
        } else if (key == "NoDisplay") {
            entry.noDisplay = isTrue(value);
        } else if (key == "Hidden") {
            entry.hidden = isTrue(value);
        }
        // Localized keys (Name[de]=…) and everything else are not needed here.
    }
    if (!seenGroup || !seenType)
        return std::nullopt;
    return entry;
}
