/*
 * Installs a job as a systemd user service: renders the unit text, writes it atomically into the
 * unit folder, then runs systemctl twice, daemon-reload so the user manager reads the new or
 * changed file, then enable --now to enable and start it. Each step stops at the first failure and
 * reports one line naming what went wrong. runSystemctl resolves the program, runs it with no
 * input and bounds each wait by the configured timeout.
 */
#include "platform/linux/SystemdServiceManager.h"

#include "platform/Paths.h"
#include "platform/linux/SystemdUnitFile.h"
#include "platform/unix/DurableSave.h"

#include <QDir>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// systemctl explains a failure in its first line; keep the report to one bounded line.
QString firstLine(const QByteArray& output) {
    // Trimming first keeps leading blank lines from giving an empty report; at most 200 characters
    // are kept.
    constexpr qsizetype limit = 200;
    const QString text = QString::fromUtf8(output).trimmed();
    return text.section(QLatin1Char('\n'), 0, 0).left(limit);
}

} // namespace

SystemdServiceManager::Options SystemdServiceManager::Options::standard() {
    Options options;
    // $XDG_CONFIG_HOME/systemd/user: the user manager's own folder for units of the user.
    options.unitDirectory = Paths::agentApplicationSupportDirectory() + QStringLiteral("/systemd/user");
    return options;
}

SystemdServiceManager::SystemdServiceManager(Options options) : m_options(std::move(options)) {}

ServiceInstallResult SystemdServiceManager::installAndStart(const ServiceJob& job) {
    const auto text = systemdUnitFile(job);
    if (!text)
        return {false, QStringLiteral("the job holds a value a unit file cannot carry")};

    const QString unitName = systemdUnitName(job.label);
    const QString unitPath = m_options.unitDirectory + QLatin1Char('/') + unitName;
    QDir().mkpath(m_options.unitDirectory);
    QSaveFile file(unitPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(*text) != text->size()) {
        // cancelWriting discards the temporary file, so an existing unit at unitPath stays as it
        // was.
        file.cancelWriting();
        return {false, QStringLiteral("cannot write %1: %2").arg(unitPath, file.errorString())};
    }
    if (const std::optional<QString> error = commitDurably(file))
        return {false, QStringLiteral("cannot write %1: %2").arg(unitPath, *error)};

    // The reload must come before enable, or the manager would act on its old view of the unit;
    // the loop returns at the first failing command.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--user"), QStringLiteral("daemon-reload")},
          QStringList{QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"),
                      unitName}}) {
        if (const auto failure = runSystemctl(arguments))
            return {false, *failure};
    }
    return {true, {}};
}

std::optional<QString> SystemdServiceManager::runSystemctl(const QStringList& arguments) const {
    const QString commandLine = QStringLiteral("systemctl ") + arguments.join(QLatin1Char(' '));
    const QString program = QDir::isAbsolutePath(m_options.systemctl)
                                ? m_options.systemctl
                                : QStandardPaths::findExecutable(m_options.systemctl);
    if (program.isEmpty())
        return QStringLiteral("%1: systemctl not found").arg(commandLine);

    QProcess process;
    // Input is the null device, so systemctl reads end of file rather than the caller's input.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // The timeout bounds each wait separately: the start, the finish, and the wait after a kill.
    const int timeout = static_cast<int>(m_options.commandTimeout.count());
    if (!process.waitForStarted(timeout))
        return QStringLiteral("%1: %2").arg(commandLine, process.errorString());
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished(timeout);
        // A timeout of 10000 ms reads "no answer within 10 s".
        return QStringLiteral("%1: no answer within %2 s, ended").arg(commandLine).arg(timeout / 1000.0);
    }
    // A crash has no meaningful exit code, so it is reported through errorString.
    if (process.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("%1: %2").arg(commandLine, process.errorString());
    if (process.exitCode() != 0) {
        return QStringLiteral("%1: exit status %2: %3")
            .arg(commandLine)
            .arg(process.exitCode())
            .arg(firstLine(process.readAllStandardError()));
    }
    return std::nullopt;
}

std::unique_ptr<ServiceManager> createPlatformServiceManager() {
    return std::make_unique<SystemdServiceManager>();
}
