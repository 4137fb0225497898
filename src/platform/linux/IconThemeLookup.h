#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

// Finds and loads the image a desktop entry's Icon= names: an absolute path, or a name looked
// up in the hicolor and Adwaita themes ($XDG_DATA_HOME/icons, each $XDG_DATA_DIRS/icons) and
// then /usr/share/pixmaps. Uses only QImage, so it works without a GUI application and from
// any thread.
namespace IconThemeLookup {

// The file for an Icon= value, preferring sizes around 64–128 pixels; empty when none exists.
QString findIconFile(const QString& iconValue);

// The loaded image (SVG drawn at 128 × 128); a null image when nothing loads.
QImage load(const QString& iconValue);

} // namespace IconThemeLookup
