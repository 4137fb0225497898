#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where a panel of `size` opens for an indicator at `anchor` (the tray icon, or the pointer as
// a 1 × 1 rectangle) on a screen whose usable area is `screen`: centred below the anchor, above
// it when the room below is too small (a tray at the bottom), and always inside the screen.
QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& screen);
