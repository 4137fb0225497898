#pragma once

#include <QWidget>

// A one-pixel separating line across the panel.
class Divider : public QWidget {
    Q_OBJECT

public:
    // `opacity` of the usual separator colour.
    explicit Divider(double opacity = 1.0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_opacity;
};
