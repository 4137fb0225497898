/*
 * Picks the X11 windows of one process by walking up the parent chain from each window's owner,
 * with a terminal fallback that walks upward from the process itself. Parent lookups go through
 * the caller's ParentOf and are cached for the call.
 */
#include "platform/linux/WindowChoice.h"

#include <QHash>

namespace {

// How far up the process tree a window's owner or a terminal is looked for.
constexpr int maximumParentSteps = 64;

} // namespace

namespace WindowChoice {

QList<quint32> windowsOf(qint32 pid, bool inTerminal, const QList<ClientWindow>& windows,
                         const ParentOf& parentOf) {
    if (pid <= 0)
        return {};
    // Each process's parent is asked once, however many windows it owns.
    QHash<qint32, std::optional<qint32>> parents;
    // Misses are cached too, so a pid whose parent is unknown is asked only once.
    const auto parent = [&](qint32 child) {
        auto known = parents.constFind(child);
        if (known == parents.constEnd())
            known = parents.insert(child, parentOf(child));
        return *known;
    };
    const auto isAtOrBelow = [&](qint32 owner) {
        std::optional<qint32> at = owner;
        // Stops with true at the target pid, with false at init or an unknown parent, and gives up
        // after 64 steps.
        for (int step = 0; at && *at > 0 && step < maximumParentSteps; ++step) {
            if (*at == pid)
                return true;
            if (*at == 1)
                return false;
            at = parent(*at);
        }
        return false;
    };

    QList<quint32> chosen;
    for (const ClientWindow& window : windows) {
        if (window.pid > 0 && isAtOrBelow(window.pid))
            chosen.append(window.window);
    }
    if (!chosen.isEmpty() || !inTerminal)
        return chosen;

    // Only windows owned by the ancestor itself count, nearest first: for agent 500 under shell
    // 400 under terminal 300, the terminal's windows are returned; init is never chosen.
    std::optional<qint32> above = parent(pid);
    for (int step = 0; above && *above > 1 && step < maximumParentSteps; ++step) {
        for (const ClientWindow& window : windows) {
            if (window.pid == *above)
                chosen.append(window.window);
        }
        if (!chosen.isEmpty())
            return chosen;
        above = parent(*above);
    }
    return chosen;
}

} // namespace WindowChoice
