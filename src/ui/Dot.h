#pragma once

#include <QColor>
#include <QWidget>

// A filled circle, optionally ringed (the running dots).
class Dot : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ color)

public:
    Dot(double diameter, const QColor& color, QWidget* parent = nullptr);

    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);
    // A ring of this width and colour drawn over the edge.
    void setOutline(const QColor& color, double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_diameter;
    QColor m_color;
    QColor m_outlineColor;
    double m_outlineWidth = 0;
};
