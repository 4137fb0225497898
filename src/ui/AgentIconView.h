#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

class Dot;

// An agent's icon, 40 × 40 with rounded corners and a faint shadow, and its running dot in the
// lower right corner: green while the agent runs, gray otherwise. An agent without an icon (a
// command-line agent the icon theme does not know) shows the first letter of its name instead.
class AgentIconView : public QWidget {
    Q_OBJECT

public:
    explicit AgentIconView(QWidget* parent = nullptr);

    void setIcon(const QImage& icon);
    void setName(const QString& name);
    void setRunning(bool running);
    Dot* runningDot() const { return m_dot; }
    // The letter shown in place of an icon with nothing to see; empty while the icon shows.
    QString shownInitial() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void renderIcon();
    void applyDotColors();

    QImage m_icon;
    qint64 m_iconKey = -1;
    bool m_iconIsBlank = true;
    QString m_initial;
    QPixmap m_rendered;
    bool m_running = false;
    Dot* m_dot;
};
