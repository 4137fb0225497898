#include "ui/PopoverPanel.h"

#include "ui/PopoverContentView.h"
#include "ui/Theme.h"

#include <QCloseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A hairline round the frameless popup, drawn above the content, so it stands off whatever
// lies behind it.
class PanelEdge : public QWidget {
public:
    explicit PanelEdge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Theme::withOpacity(Theme::primary(palette()), 0.25));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

PopoverPanel::PopoverPanel(PopoverContentView* content, Kind kind) : m_content(content), m_kind(kind) {
    setObjectName(QStringLiteral("popoverPanel"));
    if (kind == Kind::popup) {
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        // A press outside closes the popup and goes no further: on the tray icon it must not
        // open the panel again at once.
        setAttribute(Qt::WA_NoMouseReplay);
    } else {
        setWindowFlags(Qt::Window);
        setWindowTitle(QStringLiteral("Velomar"));
    }
    setFixedSize(panelWidth, panelHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    if (kind == Kind::popup) {
        auto* edge = new PanelEdge(this);
        edge->setGeometry(rect());
        edge->raise();
    }
}

void PopoverPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_kind == Kind::popup)
        emit closed();
}

void PopoverPanel::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (m_kind == Kind::window && event->isAccepted())
        emit closed();
}
