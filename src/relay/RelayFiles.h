#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The local relay's folder R and what lives in it.
struct RelayLocations {
    QString directory;

    QString script() const;           // R/server.cjs
    QString standardOutLog() const;   // R/relay.log
    QString standardErrorLog() const; // R/relay_err.log
    QString dataDirectory() const;    // R/data: the relay's account store

    // $XDG_DATA_HOME/Velomar/cloud-relay
    static RelayLocations standard();
};

// Where a fresh copy of the relay script may come from, in order: the copy installed beside
// the program (<prefix>/share/velomar/cloud-relay/server.cjs), then the build tree's.
QStringList standardRelayScriptSources();

// What installRelayScript() did.
struct ScriptInstallation {
    bool present = false;          // the script exists now
    std::optional<QString> source; // the source copied, when one was
    QString failure;               // why copying the chosen source failed, if it did
};

// Copies the first of `sources` that exists over `script`, through a temporary file beside it
// that replaces the script only once it is complete: a failed copy leaves the earlier script
// in place. Without a source, an earlier script is kept as it is.
ScriptInstallation installRelayScript(const QStringList& sources, const QString& script);
