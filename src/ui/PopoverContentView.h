#pragma once

#include <QPointer>
#include <QWidget>

class AgentCardList;
class AIAgentManager;
class CloudSheetFrame;
class MacCloudAccountPopover;
class PopoverFooter;
class PopoverHeader;
class QScrollArea;
class VelomarCloudClient;
class VelomarCompanionServer;
class VisualEffectBackground;

// What the panel shows, top to bottom: the header, the scrolling list of agent cards and the
// footer; over them, while `showCloudSheet` holds, the account panel hanging from the header's
// cloud button. A view of the manager, the LAN server and the cloud client: its only state of
// its own is `showCloudSheet`, which outlives closing and reopening the panel. The account
// panel itself is made anew for each showing, so nothing typed into it outlives one.
class PopoverContentView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showCloudSheet READ showCloudSheet WRITE setShowCloudSheet NOTIFY showCloudSheetChanged)

public:
    static constexpr int width = 720;

    PopoverContentView(AIAgentManager& manager, VelomarCompanionServer* companionServer,
                       VelomarCloudClient* cloudClient, QWidget* parent = nullptr);
    ~PopoverContentView() override;

    bool showCloudSheet() const { return m_showCloudSheet; }
    void setShowCloudSheet(bool show);
    // The account panel on screen, if any.
    MacCloudAccountPopover* cloudSheet() const;

    AgentCardList* cardList() const { return m_cards; }
    QScrollArea* scrollArea() const { return m_scrollArea; }

signals:
    void showCloudSheetChanged(bool show);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void presentCloudSheet();
    void dismissCloudSheet();
    void placeCloudSheet();

    AIAgentManager& m_manager;
    VelomarCloudClient* m_cloudClient;
    VisualEffectBackground* m_background;
    PopoverHeader* m_header;
    QScrollArea* m_scrollArea;
    AgentCardList* m_cards;
    PopoverFooter* m_footer;
    QPointer<CloudSheetFrame> m_sheet;
    bool m_showCloudSheet = false;
};
