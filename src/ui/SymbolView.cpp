/*
 * Paints one tinted symbol in a square box fixed at construction; the two setters repaint only
 * when the value really changes.
 */
#include "ui/SymbolView.h"

#include "ui/Symbols.h"

#include <QPainter>

SymbolView::SymbolView(const QString& symbolName, double points, const QColor& color, QWidget* parent)
    : QWidget(parent), m_symbolName(symbolName), m_color(color) {
    const int side = Symbols::boxSize(points);
    setFixedSize(side, side);
}

void SymbolView::setSymbolName(const QString& name) {
    if (name == m_symbolName)
        return;
    m_symbolName = name;
    update();
}

void SymbolView::setColor(const QColor& color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The symbol is drawn at the widget's width and device pixel ratio.
    painter.drawPixmap(0, 0, Symbols::pixmap(m_symbolName, width(), m_color, devicePixelRatioF()));
}
