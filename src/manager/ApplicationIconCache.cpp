/*
 * The cache is read under the mutex and the workspace asked without it, so two threads asking for
 * one new path may both query the workspace, and the later insert stays.
 */
#include "manager/ApplicationIconCache.h"

std::optional<QImage> ApplicationIconCache::iconFor(const Workspace& workspace, const QString& appPath,
                                                    const QString& bundleId) {
    {
        QMutexLocker lock(&m_mutex);
        const auto found = m_icons.constFind(appPath);
        if (found != m_icons.constEnd())
            return *found;
    }
    if (!workspace.fileExists(appPath))
        return std::nullopt;
    QImage image = workspace.iconForFile(appPath);
    if (image.width() <= 0 || image.height() <= 0) {
        if (const auto installed = workspace.urlForApplication(bundleId); installed && *installed != appPath)
            image = workspace.iconForFile(*installed);
    }
    QMutexLocker lock(&m_mutex);
    m_icons.insert(appPath, image);
    return image;
}
