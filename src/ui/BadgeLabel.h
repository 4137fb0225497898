#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// A short text, optionally after a symbol, on a filled rounded shape: the running and companion
// badges of the header, the process, model and speed badges of a card. Always its natural
// size (the text is cut only beyond a maximum width). Plain text.
class BadgeLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QColor textColor READ textColor)
    Q_PROPERTY(QColor fillColor READ fillColor)
    Q_PROPERTY(QString symbolName READ symbolName)

public:
    struct Look {
        QFont font{};
        double paddingX = 0;
        double paddingY = 0;
        double cornerRadius = -1; // below zero: a capsule
        QString symbolName{};     // none when empty
        double symbolPoints = 0;
        int spacing = 0;          // between symbol and text
        int maximumTextWidth = 0; // 0: no limit
    };

    explicit BadgeLabel(const Look& look, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    const QColor& textColor() const { return m_textColor; }
    const QColor& fillColor() const { return m_fillColor; }
    void setColors(const QColor& text, const QColor& fill);
    const QString& symbolName() const { return m_look.symbolName; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shownText() const;

    Look m_look;
    QString m_text;
    QColor m_textColor;
    QColor m_fillColor;
};
