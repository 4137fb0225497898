#pragma once

#include <QWidget>

// The panel's backdrop, below everything else in it. Without a blur every desktop offers, it
// is the window colour, solid.
class VisualEffectBackground : public QWidget {
    Q_OBJECT

public:
    explicit VisualEffectBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
