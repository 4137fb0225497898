#pragma once

#include <QWidget>

class MacCloudAccountPopover;
class VelomarCloudClient;

// The bubble the account panel hangs in, inside the main panel: a rounded box with an arrow on
// its top edge pointing at the button it belongs to. It takes the account panel's height as
// that changes (a message appears, the view switches).
class CloudSheetFrame : public QWidget {
    Q_OBJECT

public:
    CloudSheetFrame(VelomarCloudClient& cloudClient, QWidget* parent);

    MacCloudAccountPopover* accountPanel() const { return m_panel; }
    // Hangs the bubble under `anchor` (in the parent's coordinates), inside the parent.
    void placeUnder(const QRect& anchor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitToPanel();

    MacCloudAccountPopover* m_panel;
    int m_arrowX = 0;
};
