// The side tool bar of a running cloud game: a frameless, translucent window
// of its own, owned by the cloud-game window and floating over its right-hand
// side. Folded it is one round 30 x 30 button; unfolded a 60-pixel column of
// buttons (full screen or leave it, picture quality, repair, cloud saves,
// hang-up, game-account assistant, settings, exit), 560 px high, or 630 px
// when the assistant is offered (a plain play launch that names a game
// platform).
//
// The bar holds no session logic: each button raises one signal, which the
// cloud-game window answers (popups, modal dialogs, full screen, repair,
// exit); the window sets the checkable buttons back through uncheckButton,
// uncheckPopups and collapse.
//
// GUI thread only. All connections are direct: a click runs its receiver,
// and any modal dialog the receiver opens, inside the slot. The bar is
// destroyed with its parent window.
#pragma once

#include <QPoint>
#include <QWidget>

#include "other/gamecloudparam.h"

class QPushButton;
class QToolButton;

class GameSetting : public QWidget {
    Q_OBJECT
public:
    // Takes its own copy of the launch record; folded and not shown.
    GameSetting(T_GameCloudParam param, QWidget* parent);

    // Clicks one checked button off, as a user click would: 0 quality,
    // 1 hang-up, 2 cloud saves, 3 settings, 4 assistant. An unchecked button
    // or another type changes nothing.
    void uncheckButton(int type);
    // Folds an unfolded bar; a folded bar is left alone.
    void collapse();
    // Closes both popups (the quality and hang-up buttons clicked off).
    void uncheckPopups();

    bool folded() const { return m_bFolded; }
    bool fullScreen() const { return m_bFullScreen; }
    // The window went to full screen or left it by another road than the
    // bar's buttons (the window manager): the bar offers the way back, as
    // after its own button, without asking for it again.
    void showFullScreenState(bool on);
    int expire() const { return m_iExpire; }
    // Whether the game-account assistant is offered for this launch.
    bool assistantOffered() const;
    // The unfolded height for this launch.
    int unfoldedHeight() const { return assistantOffered() ? 630 : 560; }

    // The top-left corners of the quality and hang-up buttons, where their
    // popups are placed from (the screen's coordinates).
    QPoint displayButtonCorner() const;
    QPoint hungupButtonCorner() const;

    QWidget* background() const { return m_pBackground; }
    QWidget* foldedBackground() const { return m_pBackground2; }

signals:
    void signGameTopTip(bool bShow);
    void signFullScreen(bool bFull);
    void signGSDisplay(bool bShow, QPoint pos);
    void signGSHungup(bool bShow, QPoint pos);
    void signGSSets();
    void signGSExit();
    void signGSArchive();
    void signGSAssistant();
    void signGSRepair();

public slots:
    void slotsGSSet();
    void slotsGSFullScreen();
    void slotsGSReFullScreen();
    void slotsGSDisplay();
    void slotsGSArchive();
    void slotsGSRepair();
    void slotsGSHungup();
    void slotsGSVirKeyboard();
    void slotsGSAssistant();
    void slotsGSExit();
    void slotsGSSets();
    void slotsUsersUpdate(int expire);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildForm();
    QToolButton* addToolButton(const char* name, const QString& text, bool checkable, bool textUnderIcon);
    // The button's top-left corner in the parent's coordinates (the screen,
    // for a window of its own).
    QPoint buttonCorner(QWidget* button) const;

    QWidget* m_pBackground = nullptr;   // widgetGSBackground: the unfolded panel
    QWidget* m_pBackground2 = nullptr;  // widgetGSBackground2: the folded panel
    QPushButton* m_pBtnSet = nullptr;
    QPushButton* m_pBtnSet2 = nullptr;
    QToolButton* m_pBtnFullScreen = nullptr;
    QToolButton* m_pBtnReFullScreen = nullptr;
    QToolButton* m_pBtnDisplay = nullptr;
    QToolButton* m_pBtnRepair = nullptr;
    QToolButton* m_pBtnArchive = nullptr;
    QToolButton* m_pBtnHungup = nullptr;
    QToolButton* m_pBtnVirKeyboard = nullptr;
    QToolButton* m_pBtnAssistant = nullptr;
    QToolButton* m_pBtnSets = nullptr;
    QToolButton* m_pBtnExit = nullptr;

    int m_iExpire = 0;
    bool m_bFullScreen = false;
    bool m_bFolded = false;
    T_GameCloudParam m_stParam;
};
