/*
 * Sets up the application shell. On launch it runs the optional relay callback, extends the icon
 * theme search paths, builds the panel, chooses tray or window mode, and then follows manager
 * refreshes. In tray mode the tray icon toggles the panel, which is placed against the icon's
 * geometry or the pointer. In window mode the panel is shown at once, and its closed signal quits
 * the application. The tooltip title, signalled when it changes, and the badge icon are recomputed
 * from the manager's running count.
 */
#include "ui/AppDelegate.h"

#include "manager/AIAgentManager.h"
#include "platform/unix/ConsoleOutput.h"
#include "ui/PopoverContentView.h"
#include "ui/PopoverPanel.h"
#include "ui/PopoverPlacement.h"
#include "ui/StatusIcon.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <cstdio>

namespace {

// Icons missing from our own drawings come from the desktop's theme, or a common one.
void setUpIconTheme() {
    // Appends each standard data directory's icons folder not already listed, keeping the existing
    // search paths first.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dataDir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = dataDir + QStringLiteral("/icons");
        if (!paths.contains(icons))
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

} // namespace

AppDelegate::AppDelegate(AIAgentManager& manager, VelomarCompanionServer* companionServer,
                         VelomarCloudClient* cloudClient, Options options, QObject* parent)
    : QObject(parent), m_manager(manager), m_companionServer(companionServer), m_cloudClient(cloudClient),
      m_options(std::move(options)) {}

AppDelegate::~AppDelegate() {
    // The panel is made without a parent, so the shell deletes it; it is still null if launching
    // never finished.
    delete m_popover;
}

void AppDelegate::applicationDidFinishLaunching() {
    if (m_options.ensureRelayRunning)
        m_options.ensureRelayRunning();
    setUpIconTheme();

    // Window mode applies when forced or when there is no tray; the panel's kind is set once here
    // and never changes.
    const bool useTray = !m_options.forceWindow && QSystemTrayIcon::isSystemTrayAvailable();
    auto* content = new PopoverContentView(m_manager, m_companionServer, m_cloudClient);
    m_popover = new PopoverPanel(content, useTray ? PopoverPanel::Kind::popup : PopoverPanel::Kind::window);

    if (useTray) {
        // Only the quit button ends the program.
        QApplication::setQuitOnLastWindowClosed(false);
        m_statusItem = new QSystemTrayIcon(this);
        updateStatusButton();
        connect(m_statusItem, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // There is no menu: either button opens the panel.
                    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                        togglePopover();
                });
        m_statusItem->show();
    } else {
        if (!m_options.forceWindow)
            log(QStringLiteral("No system tray found: Velomar opens as a window; closing it quits."));
        updateStatusButton();
        connect(m_popover, &PopoverPanel::closed, qApp, &QCoreApplication::quit);
        m_popover->show();
    }
    // Connected after the first update, so every later count comes from a refresh.
    connect(&m_manager, &AIAgentManager::didRefresh, this, &AppDelegate::onManagerUpdated);
}

bool AppDelegate::isWindowMode() const {
    return m_popover && m_popover->kind() == PopoverPanel::Kind::window;
}

void AppDelegate::updateStatusButton() {
    const int running = m_manager.runningCount();
    const QString title = StatusIcon::title(running);
    if (title != m_statusTitle) {
        m_statusTitle = title;
        emit statusTitleChanged(title);
    }
    // A negative count clamps to 0; the initial m_statusBadge of -1 matches no clamped value, so
    // the first call always sets an icon.
    const int badge = std::max(0, running);
    if (!m_statusItem)
        return;
    // Redrawn only when the count changed: a tray host repaints (or a bus message goes out)
    // for every new icon.
    if (badge != m_statusBadge) {
        m_statusBadge = badge;
        m_statusItem->setIcon(StatusIcon::icon(badge));
    }
    // The tooltip is set on every call, even when the icon was not redrawn.
    m_statusItem->setToolTip(QStringLiteral("Velomar") + m_statusTitle);
}

void AppDelegate::onManagerUpdated() {
    updateStatusButton();
}

void AppDelegate::togglePopover() {
    if (!m_popover)
        return;
    if (isPopoverShown())
        closePopover();
    else
        showPopover();
}

void AppDelegate::showPopover() {
    if (!m_popover)
        return;
    if (isWindowMode()) {
        m_popover->show();
        return;
    }
    // With no usable tray geometry, the anchor becomes a 1 × 1 rectangle at the pointer.
    QRect anchor = m_statusItem ? m_statusItem->geometry() : QRect();
    if (!anchor.isValid() || anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    // Uses the anchor's screen, else the primary one; with no screen at all, the panel's own size
    // serves as the area, so placement still has a bound.
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), m_popover->size());
    m_popover->move(popoverPosition(anchor, m_popover->size(), area));
    m_popover->show();
}

void AppDelegate::closePopover() {
    // A window-mode panel is left open here; only the tray popup is hidden.
    if (m_popover && !isWindowMode())
        m_popover->hide();
}

bool AppDelegate::isPopoverShown() const {
    return m_popover && m_popover->isVisible();
}

void AppDelegate::log(const QString& line) const {
    if (m_options.log) {
        m_options.log(line);
        return;
    }
    // Without a log callback, the line is written to standard output as UTF-8.
    writeConsoleLine(stdout, line.toUtf8());
}
