#include "ui/PopoverPlacement.h"

#include <algorithm>

namespace {

// Between the indicator and the panel.
constexpr int gap = 4;

} // namespace

QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& screen) {
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + 1 + gap;
    const bool roomBelow = y + size.height() <= screen.bottom() + 1;
    const bool roomAbove = anchor.top() - gap - size.height() >= screen.top();
    if (!roomBelow && roomAbove)
        y = anchor.top() - gap - size.height();
    // Inside the screen; a panel larger than the screen keeps its top left corner on it.
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - size.width()));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - size.height()));
    return {x, y};
}
