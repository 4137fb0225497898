#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where to look for a Node.js runtime to run the relay with, in this order.
struct NodeSearch {
    QStringList candidates;       // paths tried first, in order
    QString nvmVersionsDirectory; // nvm's "versions/node" folder: its newest version with bin/node
    QStringList pathDirectories;  // then "node" in these folders (the PATH), in order

    // /usr/local/bin/node, /opt/homebrew/bin/node, /usr/bin/node, nvm's folder ($NVM_DIR or
    // ~/.nvm), then the PATH of this process.
    static NodeSearch standard();
};

// The first runtime the search finds: an executable file, not merely an existing path.
std::optional<QString> findNodePath(const NodeSearch& search);

// bin/node of the highest version in nvm's versions folder ("v9.1.0" is older than
// "v10.0.0") that has one; names that are not versions are passed over.
std::optional<QString> newestNvmNode(const QString& versionsDirectory);
