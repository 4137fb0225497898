/*
 * A square widget showing one tinted symbol, with a symbol name and colour that can change later.
 */
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// One symbol, tinted, in a square box sized for a point size.
class SymbolView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
    Q_PROPERTY(QColor color READ color)

public:
    // `points` only sets the fixed box size; it is not stored and cannot change afterwards.
    SymbolView(const QString& symbolName, double points, const QColor& color, QWidget* parent = nullptr);

    const QString& symbolName() const { return m_symbolName; }
    void setSymbolName(const QString& name);
    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbolName;
    QColor m_color;
};
