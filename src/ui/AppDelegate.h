#pragma once

#include <QObject>
#include <QString>

#include <functional>

class AIAgentManager;
class PopoverContentView;
class PopoverPanel;
class QSystemTrayIcon;
class VelomarCloudClient;
class VelomarCompanionServer;

// The tray application's shell. Once launching has finished it has the local cloud relay
// checked first, then puts the status icon into the tray, its count kept in step with every
// refresh of the manager, and makes the panel (once, reused for every showing) that a click on
// the icon opens below it and a second click, or a click anywhere outside, closes. Opening it
// never brings the program to the front. Without a tray, or when asked, the panel is a window
// instead, and closing it ends the program; otherwise only the panel's quit button does.
class AppDelegate : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusTitleChanged)

public:
    struct Options {
        // The panel as a window even when a tray exists.
        bool forceWindow = false;
        // Makes sure the local cloud relay runs; called before any user interface exists.
        std::function<void()> ensureRelayRunning;
        // Receives the one line saying the panel is a window for want of a tray; standard
        // output when empty.
        std::function<void(const QString& line)> log;
    };

    AppDelegate(AIAgentManager& manager, VelomarCompanionServer* companionServer,
                VelomarCloudClient* cloudClient, Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();

    void togglePopover();
    void showPopover();
    void closePopover();
    bool isPopoverShown() const;

    // Absent until launching has finished; the tray icon stays absent in window mode.
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    PopoverPanel* popover() const { return m_popover; }
    bool isWindowMode() const;

    // " 3" with three agents running, empty with none (the tooltip shows it after the name).
    const QString& statusTitle() const { return m_statusTitle; }
    // The count drawn on the tray icon's badge (0: no badge).
    int statusBadge() const { return m_statusBadge; }

signals:
    void statusTitleChanged(const QString& title);

private:
    void updateStatusButton();
    void onManagerUpdated();
    void log(const QString& line) const;

    AIAgentManager& m_manager;
    VelomarCompanionServer* m_companionServer;
    VelomarCloudClient* m_cloudClient;
    Options m_options;
    QSystemTrayIcon* m_statusItem = nullptr;
    PopoverPanel* m_popover = nullptr;
    QString m_statusTitle;
    int m_statusBadge = -1;
};
