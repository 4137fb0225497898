#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

// The symbols the panel draws, by the names the panel uses for them ("cloud.fill",
// "bolt.fill"…): our own monochrome SVG drawings, tinted when drawn. A name we ship no drawing
// for falls back to a similar icon of the desktop's icon theme, else nothing.
namespace Symbols {

// The square a symbol of the given point size occupies, in logical pixels.
int boxSize(double points);

// The symbol drawn in `color`, `size` logical pixels square, sharp at `devicePixelRatio`; a null
// pixmap when there is neither a drawing nor a theme icon for the name. Results are cached.
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// We ship a drawing for the name.
bool hasDrawing(const QString& name);

} // namespace Symbols
