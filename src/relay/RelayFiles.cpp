/*
 * Installs the relay script into the relay folder and names the files kept there. RelayLocations
 * derives every path from one directory. installRelayScript() picks the first existing source and
 * copies it through copyThroughTemporaryFile(), which streams into a QSaveFile in 64 KiB chunks
 * and hands the finished file to commitDurably(). A returned string is an error message; an empty
 * optional means the copy went through.
 */
#include "relay/RelayFiles.h"

#include "platform/Paths.h"
#include "platform/unix/DurableSave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// The bundled relay is a few megabytes at most; a far larger file is not it.
constexpr qint64 scriptSizeLimit = 64 * 1024 * 1024;

std::optional<QString> copyThroughTemporaryFile(const QString& source, const QString& target) {
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return input.errorString();
    // Refuses early when the reported size already exceeds the limit. The running total below
    // still enforces the limit if the file grows while it is read.
    if (input.size() > scriptSizeLimit)
        return QStringLiteral("larger than %1 bytes").arg(scriptSizeLimit);
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly))
        return output.errorString();
    qint64 total = 0;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = input.read(chunk.data(), chunk.size());
        if (got < 0) {
            // cancelWriting discards the temporary file, so the target keeps its previous
            // contents.
            output.cancelWriting();
            return input.errorString();
        }
        if (got == 0)
            break;
        total += got;
        if (total > scriptSizeLimit || output.write(chunk.constData(), got) != got) {
            output.cancelWriting();
            // The running total tells the two failures apart: an oversized source gets the size
            // message, a short write gets the output's own error.
            return total > scriptSizeLimit ? QStringLiteral("larger than %1 bytes").arg(scriptSizeLimit)
                                           : output.errorString();
        }
    }
    return commitDurably(output);
}

} // namespace

QString RelayLocations::script() const {
    return directory + QStringLiteral("/server.cjs");
}

QString RelayLocations::standardOutLog() const {
    return directory + QStringLiteral("/relay.log");
}

QString RelayLocations::standardErrorLog() const {
    return directory + QStringLiteral("/relay_err.log");
}

QString RelayLocations::dataDirectory() const {
    return directory + QStringLiteral("/data");
}

RelayLocations RelayLocations::standard() {
    return {Paths::applicationSupportDirectory() + QStringLiteral("/Velomar/cloud-relay")};
}

QStringList standardRelayScriptSources() {
    return {QDir::cleanPath(QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../share/velomar/cloud-relay/server.cjs")),
            QStringLiteral(VELOMAR_BUILD_RELAY_SCRIPT)};
}

ScriptInstallation installRelayScript(const QStringList& sources, const QString& script) {
    ScriptInstallation installation;
    for (const QString& source : sources) {
        // A missing script has an empty canonical path, so any existing source differs from it and
        // is copied.
        const QFileInfo info(source);
        if (!info.isFile())
            continue;
        // Never copy a file over itself.
        if (info.canonicalFilePath() != QFileInfo(script).canonicalFilePath()) {
            installation.source = source;
            if (const auto failure = copyThroughTemporaryFile(source, script))
                installation.failure = *failure;
        }
        // Only the first existing source is considered. Even when it is the script itself and
        // nothing is copied, later sources are not tried.
        break;
    }
    // present reflects the target after the attempt, so a failed copy over an earlier script still
    // counts as present.
    installation.present = QFileInfo(script).isFile();
    return installation;
}
