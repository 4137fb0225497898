#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The one place where the panel's look is mapped onto this desktop: sizes given in points are
// logical pixels; the named colours (green, orange, blue, red, gray, purple) take their light or
// dark values from the palette's brightness; "primary" is the window text, "secondary" the
// window text at reduced opacity, "accent" the palette's highlight.
namespace Theme {

enum class SystemColor { green, orange, blue, red, gray, purple };

enum class FontDesign { standard, monospaced, rounded };

// A dark palette: its window colour is darker than its text.
bool isDark(const QPalette& palette);

QColor system(SystemColor color, const QPalette& palette);
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor accent(const QPalette& palette);
QColor windowBackground(const QPalette& palette);

// `color` at `opacity` (0…1) of its own alpha.
QColor withOpacity(QColor color, double opacity);

// The font of the given size in logical pixels (fractions allowed), weight and design.
QFont font(double pixelSize, QFont::Weight weight = QFont::Normal, FontDesign design = FontDesign::standard);

// A length in points as whole logical pixels.
int px(double points);

} // namespace Theme
