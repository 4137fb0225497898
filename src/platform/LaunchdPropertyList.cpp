/*
 * Writes a launchd job's property list as XML text by hand. Every string value goes through
 * escaped() and stringElement(). The job is rejected as a whole when it holds a control character,
 * because XML 1.0 cannot carry most of them.
 */
#include "platform/LaunchdPropertyList.h"

namespace {

QByteArray escaped(const QString& text) {
    // toHtmlEscaped covers &, <, > and the double quote; the apostrophe is added so that any
    // string is escaped the same way.
    return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&apos;")).toUtf8();
}

QByteArray stringElement(const QString& text) {
    return "<string>" + escaped(text) + "</string>";
}

} // namespace

std::optional<QByteArray> launchdPropertyList(const ServiceJob& job) {
    if (job.holdsControlCharacter())
        return std::nullopt;
    const QByteArray key = "    <key>";
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n"
                      "<dict>\n";
    text += key + "Label</key>\n    " + stringElement(job.label) + '\n';
    text += key + "ProgramArguments</key>\n    <array>\n";
    for (const QString& argument : job.programArguments)
        text += "        " + stringElement(argument) + '\n';
    text += "    </array>\n";
    text += key + "WorkingDirectory</key>\n    " + stringElement(job.workingDirectory) + '\n';
    text += key + "RunAtLoad</key>\n    <true/>\n";
    text += key + "KeepAlive</key>\n    <true/>\n";
    text += key + "StandardOutPath</key>\n    " + stringElement(job.standardOutPath) + '\n';
    text += key + "StandardErrorPath</key>\n    " + stringElement(job.standardErrorPath) + '\n';
    // The EnvironmentVariables dict is left out entirely when there are no variables, instead of
    // writing an empty dict.
    if (!job.environment.isEmpty()) {
        text += key + "EnvironmentVariables</key>\n    <dict>\n";
        for (const auto& [name, value] : job.environment)
            text += "        <key>" + escaped(name) + "</key>\n        " + stringElement(value) + '\n';
        text += "    </dict>\n";
    }
    text += "</dict>\n</plist>\n";
    return text;
}
