#pragma once

#include <QColor>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>

// Text drawn as plain text, whatever it contains: names, tasks, addresses and server messages
// come from outside and must never be read as markup. One line at its natural width, one line
// cut with an ellipsis to the room it gets, or wrapped onto at most a few lines.
class TextLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QColor color READ color)

public:
    enum class Mode {
        natural, // one line, as wide as the text, never cut
        elided,  // one line, cut at the end with "…" when too wide
        wrapped, // wrapped at the width it gets, at most maxLines lines, the last one cut
    };

    explicit TextLabel(QWidget* parent = nullptr);
    TextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);
    void setMode(Mode mode, int maxLines = 1);
    // Extra pixels between wrapped lines.
    void setLineSpacing(int extra);
    void setAlignment(Qt::Alignment alignment);

    // The lines as drawn at the current width, cut as shown.
    QStringList visibleLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QStringList linesFor(int width) const;
    QSize computeSizeHint() const;
    int lineHeight() const;
    void textChanged();

    QString m_text;
    QString m_oneLine; // m_text with line breaks as spaces
    QColor m_color;
    Mode m_mode = Mode::natural;
    int m_maxLines = 1;
    int m_lineSpacing = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QSize m_hint;
    int m_lineHeight = 0;
    mutable int m_cachedWidth = -1;
    mutable QStringList m_cachedLines;
    // The lines laid out once for drawing, until text, width or font change.
    QList<QStaticText> m_drawnLines;
    int m_drawnWidth = -1;
};
