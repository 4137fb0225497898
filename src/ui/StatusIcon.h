#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The tray's picture of the program: the status symbol, with the number of running agents on a
// badge when at least one runs (a Linux tray shows an icon, not a title).
namespace StatusIcon {

// The status item's title: empty below one running agent, else a space and the number.
QString title(int runningCount);

// The icon at one size (logical pixels).
QImage image(int runningCount, int size);

// The icon at the sizes trays ask for.
QIcon icon(int runningCount);

} // namespace StatusIcon
