#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

#include <optional>

// The icons of installed applications by path, so that the workspace is asked once per
// application and not on every refresh. Entries are never removed: there is at most one per
// installed agent. Safe to use from the refresh worker and the main thread at once.
class ApplicationIconCache {
public:
    // The icon the workspace shows for the application at `appPath`; when that file shows
    // none, the icon of the application installed for `bundleId`. None when nothing exists at
    // the path (the record then keeps its empty placeholder); such paths are not remembered.
    std::optional<QImage> iconFor(const Workspace& workspace, const QString& appPath,
                                  const QString& bundleId);

private:
    QMutex m_mutex;
    QHash<QString, QImage> m_icons;
};
