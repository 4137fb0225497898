#include "ui/VisualEffectBackground.h"

#include "ui/Theme.h"

#include <QPainter>

VisualEffectBackground::VisualEffectBackground(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VisualEffectBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The window colour, then the same colour at 92 % above it: solid either way here.
    painter.fillRect(rect(), Theme::windowBackground(palette()));
}
