#include "platform/linux/SystemdUnitFile.h"

#include <QRegularExpression>

namespace {

// How a quoted word is read back: systemd undoes the backslash escapes inside double quotes
// and the doubled "%" (specifiers) everywhere, the doubled "$" only in a command's arguments
// (variable expansion). The program's own path is taken literally after that.
enum class Word { Program, Argument, Assignment };

QString quotedWord(const QString& text, Word kind) {
    QString word = QStringLiteral("\"");
    for (const QChar character : text) {
        if (character == QLatin1Char('\\') || character == QLatin1Char('"'))
            word += QLatin1Char('\\');
        else if (character == QLatin1Char('%') || (kind == Word::Argument && character == QLatin1Char('$')))
            word += character;
        word += character;
    }
    return word + QLatin1Char('"');
}

// systemd refuses to run a program whose path holds a quote or a backslash, however quoted.
bool isRunnableProgramPath(const QString& path) {
    return !path.contains(QLatin1Char('"')) && !path.contains(QLatin1Char('\'')) &&
           !path.contains(QLatin1Char('\\'));
}

// A setting whose value is the rest of the line (paths, the description): systemd trims
// white space at both ends and joins a line ending in a backslash with the next one.
std::optional<QString> plainValue(const QString& text) {
    if (text.isEmpty())
        return text;
    if (text.front().isSpace() || text.back().isSpace() || text.back() == QLatin1Char('\\'))
        return std::nullopt;
    return QString(text).replace(QLatin1Char('%'), QLatin1String("%%"));
}

bool isVariableName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

} // namespace

QString systemdUnitName(const QString& label) {
    return label + QStringLiteral(".service");
}

std::optional<QByteArray> systemdUnitFile(const ServiceJob& job) {
    if (job.holdsControlCharacter() || job.programArguments.isEmpty() ||
        !isRunnableProgramPath(job.programArguments.first()))
        return std::nullopt;
    const auto description = plainValue(job.description);
    const auto workingDirectory = plainValue(job.workingDirectory);
    const auto standardOut = plainValue(job.standardOutPath);
    const auto standardError = plainValue(job.standardErrorPath);
    if (!description || !workingDirectory || !standardOut || !standardError)
        return std::nullopt;

    for (const auto& variable : job.environment) {
        if (!isVariableName(variable.first))
            return std::nullopt;
    }

    QStringList command{quotedWord(job.programArguments.first(), Word::Program)};
    for (const QString& argument : job.programArguments.mid(1))
        command += quotedWord(argument, Word::Argument);

    QString text = QStringLiteral("[Unit]\nDescription=") + *description + QStringLiteral("\n\n[Service]\n");
    text += QStringLiteral("ExecStart=") + command.join(QLatin1Char(' ')) + QLatin1Char('\n');
    text += QStringLiteral("WorkingDirectory=") + *workingDirectory + QLatin1Char('\n');
    for (const auto& [name, value] : job.environment)
        text += QStringLiteral("Environment=") +
                quotedWord(name + QLatin1Char('=') + value, Word::Assignment) + QLatin1Char('\n');
    text += QStringLiteral("Restart=always\nRestartSec=10\n");
    text += QStringLiteral("StandardOutput=append:") + *standardOut + QLatin1Char('\n');
    text += QStringLiteral("StandardError=append:") + *standardError + QLatin1Char('\n');
    text += QStringLiteral("\n[Install]\nWantedBy=default.target\n");
    return text.toUtf8();
}
