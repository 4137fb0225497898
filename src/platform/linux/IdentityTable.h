#pragma once

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The Linux identities that stand for one bundle identifier: what the desktop shows as the
// application (desktop-entry ids, Flatpak application ids) and the executables it runs as.
struct LinuxIdentity {
    QString bundleIdentifier;
    QStringList desktopIds;
    QStringList flatpakIds;
    QStringList executables;
    // False for command-line agents: their processes are never a running application, they
    // are found by name (firstProcessNamed) and installed where PATH finds the executable.
    bool runsAsApplication = true;
    // Background helpers the agent starts for itself from its own executable: the argument
    // forms (what follows the program, compared from the start) that mark one. A process of
    // this identity with such arguments, no terminal and a session of its own is not the
    // agent: it is neither shown as the running agent nor signalled by quit.
    QList<QStringList> helperArguments;

    // Agents that run as a script under an interpreter (a process named node, say): the base
    // names the script is started by (the command on PATH), and package folders its real path
    // lies in ("/@google/gemini-cli/").
    QStringList scripts;
    QStringList scriptPackages;
    // Icon names looked up in the icon theme when no desktop entry gives an icon (command-line
    // agents have none).
    QStringList iconNames;

    // The command line (argv[0] first) goes on after the program with one of the helper forms.
    bool hasHelperArguments(const QByteArrayList& commandLine) const;
};

namespace IdentityTable {

// Every catalog bundle identifier and every alternative identifier resolution asks for, in
// that order; rows without any identity are never installed on Linux.
const QList<LinuxIdentity>& rows();

// The row of an identifier, compared without letter case, like the running map does.
const LinuxIdentity* forBundleIdentifier(const QString& bundleIdentifier);
// The bundle identifier whose row lists the desktop-entry or Flatpak id (exact).
std::optional<QString> bundleForDesktopId(const QString& desktopId);
// The bundle identifier whose row lists the executable name (exact).
std::optional<QString> bundleForExecutable(const QString& executable);

// Process names of the interpreters command-line agents are written for.
const QStringList& interpreters();

} // namespace IdentityTable
