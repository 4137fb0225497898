#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>

// A card's square icon button in one of three looks: filled (solid tint, white symbol),
// destructive (stronger tint) or plain. The caller attaches the tooltip.
class ActionButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
    Q_PROPERTY(QColor fillColor READ fillColor)
    Q_PROPERTY(QColor borderColor READ borderColor)
    Q_PROPERTY(QColor symbolColor READ symbolColor)

public:
    ActionButton(const QString& icon, const QColor& color, bool isDestructive, bool filled,
                 std::function<void()> action, QWidget* parent = nullptr);
    ActionButton(const QString& icon, const QColor& color, std::function<void()> action,
                 QWidget* parent = nullptr);

    const QString& symbolName() const { return m_icon; }
    QColor fillColor() const;
    QColor borderColor() const;
    QColor symbolColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
    bool m_isDestructive;
    bool m_filled;
};
