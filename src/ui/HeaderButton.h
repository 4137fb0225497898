#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

// A square icon button of the panel's header: the symbol in the secondary colour on a faint
// rounded square, with a tooltip.
class HeaderButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)

public:
    HeaderButton(const QString& icon, const QString& help, std::function<void()> action,
                 QWidget* parent = nullptr);

    const QString& symbolName() const { return m_icon; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
};
