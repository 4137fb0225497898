#pragma once

#include <QWidget>

class PopoverContentView;

// The frameless 720 × 560 panel that holds the popover content. As a popup it closes on a
// press outside it (including one on the tray icon, which is not passed on, so that press
// closes rather than reopens it) and on Escape; as a window (no tray, or asked for) it is an
// ordinary window whose closing ends the program.
class PopoverPanel : public QWidget {
    Q_OBJECT

public:
    enum class Kind { popup, window };
    static constexpr int panelWidth = 720;
    static constexpr int panelHeight = 560;

    PopoverPanel(PopoverContentView* content, Kind kind);

    Kind kind() const { return m_kind; }
    PopoverContentView* content() const { return m_content; }

signals:
    // The popup went away (any way); the window was closed.
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    PopoverContentView* m_content;
    Kind m_kind;
};
