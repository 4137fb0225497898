#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

// A button whose label is a symbol and a text in one tint, on a rounded rectangle filled and
// outlined with that tint (or bare): the header's cloud and stop-all buttons, the footer's
// cloud link. Plain text; a text wider than the maximum is cut in the middle.
class TintedButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
    Q_PROPERTY(QString label READ label)
    Q_PROPERTY(QColor tint READ tint)

public:
    struct Look {
        QFont font{};
        double symbolPoints = 11;
        int spacing = 5;
        double paddingX = 10;
        int height = 28; // 0: as tall as the content
        double cornerRadius = 6;
        double fillOpacity = 0;   // of the tint; 0 with borderOpacity 0: no background
        double borderOpacity = 0; // of the tint, line width 1
        int maximumTextWidth = 0; // 0: no limit
    };

    explicit TintedButton(const Look& look, QWidget* parent = nullptr);

    const QString& symbolName() const { return m_symbolName; }
    const QString& label() const { return m_label; }
    const QColor& tint() const { return m_tint; }
    void setContent(const QString& symbolName, const QString& label, const QColor& tint);
    // The tooltip; a label cut to fit shows in full there instead.
    void setHelp(const QString& help);
    // The label as drawn, cut to the maximum width.
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
    QString m_symbolName;
    QString m_label;
    QColor m_tint;
    QString m_help;
};
