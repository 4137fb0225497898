#include "ui/Theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <array>
#include <cmath>

namespace {

struct ColorPair {
    QRgb light;
    QRgb dark;
};

// The familiar system tints, in the order of Theme::SystemColor.
constexpr std::array<ColorPair, 6> systemColors{{
    {qRgb(52, 199, 89), qRgb(48, 209, 88)},     // green
    {qRgb(255, 149, 0), qRgb(255, 159, 10)},    // orange
    {qRgb(0, 122, 255), qRgb(10, 132, 255)},    // blue
    {qRgb(255, 59, 48), qRgb(255, 69, 58)},     // red
    {qRgb(142, 142, 147), qRgb(152, 152, 157)}, // gray
    {qRgb(175, 82, 222), qRgb(191, 90, 242)},   // purple
}};

// How much of the window text a secondary label keeps.
constexpr double secondaryOpacity = 0.55;

double logicalDpi() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96.0;
}

} // namespace

namespace Theme {

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QColor system(SystemColor color, const QPalette& palette) {
    const ColorPair& pair = systemColors[static_cast<size_t>(color)];
    return QColor(isDark(palette) ? pair.dark : pair.light);
}

QColor primary(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}

QColor secondary(const QPalette& palette) {
    return withOpacity(primary(palette), secondaryOpacity);
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

QColor windowBackground(const QPalette& palette) {
    return palette.color(QPalette::Window);
}

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QFont font(double pixelSize, QFont::Weight weight, FontDesign design) {
    QFont result = design == FontDesign::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                    : QGuiApplication::font();
    // A point size that comes out at exactly this many logical pixels, fractions included.
    result.setPointSizeF(pixelSize * 72.0 / logicalDpi());
    result.setWeight(weight);
    return result;
}

int px(double points) {
    return static_cast<int>(std::lround(points));
}

} // namespace Theme
