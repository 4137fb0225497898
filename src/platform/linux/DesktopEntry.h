#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The keys of one desktop entry's [Desktop Entry] group that launching, matching and icons use.
struct DesktopEntry {
    QString id;       // desktop-file id, e.g. "cursor" or "kde4-konsole"
    QString filePath; // where the .desktop file is
    QString type;
    QString name;
    QString exec;
    QString tryExec;
    QString icon;
    QString workingDirectory; // Path=
    bool terminal = false;
    bool noDisplay = false;
    bool hidden = false;

    // The contents of a .desktop file, or nothing when it is not a well-formed entry: the
    // first group must be [Desktop Entry], every other line a comment, a group header or
    // key=value, and Type must be present. Values are unescaped (\s \n \t \r \\).
    static std::optional<DesktopEntry> parse(const QByteArray& contents, const QString& id,
                                             const QString& filePath);
};
