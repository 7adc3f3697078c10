// The window of one cloud game. It first shows a start page (a text and a
// progress bar) while its session widget (GameCloudChild) obtains a session
// and the session library connects; when the first picture has arrived it
// becomes the 1280 x 750 game window: a title bar with minimise, maximise,
// restore and close, and the game area filled by the session widget, into
// which the library draws. An information label floats over the game area
// and follows it (placeOverlays).
//
// GUI thread only. startGame waits for the play request in a local event
// loop, and a completed start re-enters the event loop for up to a second:
// the window may be closed and deleted meanwhile, which both notice
// (QPointer) and then return without touching it. The portal host deletes
// the window (deleteLater) after signGameClose; the destructor closes the
// session (window, game, back-end stop) and then deletes the session widget.
#pragma once

#include <QPointer>

#include "other/gamecloudparam.h"
#include "other/queueinfo.h"
#include "view/gamewidget/gamebase/gameview.h"

class FloatingLabel;
class GameCloudChild;
class GameSetting;
class GameSettingDisplay;
class GameSettingHungup;
class GameSettingSets;
class GameSettingArchive;
class GameTopTip;
class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class WindowHotKey;

class GameCloud : public GameView {
    Q_OBJECT
public:
    explicit GameCloud(T_GameCloudParam param, QWidget* parent = nullptr);
    ~GameCloud() override;

    // Creates the library's window and starts a session; false when busy,
    // queued (the window hides) or failed (the failure on the start page).
    bool startGame();
    // Makes the library's window now, ahead of the start (the client's pause
    // before it): the next startGame, reconGame or takeGame uses it instead
    // of making one.
    void prepareWindow();
    // Closes the window (the client quits).
    void gameQuit();
    // Places the floating windows over the game area (screen coordinates):
    // the label, the tool bar with its open popups, the account strip.
    void placeOverlays();
    // The floating windows' places for a game area at `gameTopLeft` (screen)
    // in a window `width` wide: information label, tool bar, account strip.
    static QPoint labelPlace(const QPoint& gameTopLeft, int width);
    static QPoint toolBarPlace(const QPoint& gameTopLeft, int width);
    // The tool bar's place as placeOverlays gives it for a bar `barHeight`
    // high (folded or unfolded) over the game area `game` (screen
    // coordinates): toolBarPlace, unless the bar would end below the game
    // area or below `area`, the available area of the window's screen (an
    // empty area: no screen known); then it moves up just enough, never
    // above the game area's top. A bar higher than the game area starts at
    // the area's top, moved up only as far as the screen needs, never above
    // `area`'s top.
    static QPoint toolBarPlaceWithin(const QRect& game, int width, int barHeight, const QRect& area);
    static QPoint topTipPlace(const QPoint& gameTopLeft, int width);

    GameCloudChild* child() const { return m_pChild; }
    const T_GameCloudParam& param() const { return m_stParam; }
    bool sessionWindowInactive() const { return m_bWinInactive; }
    QWidget* gameArea() const { return m_pGameView; }
    QWidget* titleBar() const { return m_pTitle; }
    QLabel* processInfo() const { return m_pProcessInfo; }
    QProgressBar* progressBar() const { return m_pProgress; }
    FloatingLabel* infoLabel() const { return m_pInfoLabel; }
    QStackedWidget* pages() const { return m_pStack; }
    QPushButton* maxButton() const { return m_pBtnMax; }
    QPushButton* restoreButton() const { return m_pBtnRestore; }
    QPushButton* minButton() const { return m_pBtnMin; }
    // The time a completed start blocks before it shows the game (1000 ms;
    // tests shorten it).
    void setCompletionPause(int ms) { m_iCompletionPauseMs = ms; }
    // How long a click that gives the game window its activation back holds
    // the GUI thread (500 ms).
    void setReactivatePause(int ms) { m_iReactivatePauseMs = ms; }
    // The start time-out, as the session library keeps it: a start whose
    // link has not connected within it, or whose first picture has not come
    // within it of the connection, is given up. The window keeps the same
    // watch (180 s each unless set; tests shorten them), so that its start
    // page never outlives a start whose library events went astray: it then
    // tells the player, closes, and the game stops at the game machine and
    // the back end.
    static void setStartTimeoutsMs(int linkMs, int firstPictureMs);
    bool startWatchActive() const;

    void windowStateChanged(Qt::WindowStates states) override;
    // While the game shows, as the tool bar's full-screen buttons.
    void fullScreenByWindowManager(bool on) override;

    // Queue, reconnect and take-over.
    // The countdown of a finished queue or of an automatic start (isAuto):
    // the question page with "请点击开始游戏（%1S）" once a tick, closing on
    // the tick after 1; Start plays, Cancel closes. Start uses the busy flag,
    // so a second click while a start runs sends nothing.
    //
    // Opens the 30-second countdown of an automatic start.
    void startQueueDown();
    // Cancels the back-end queue; true when the back end confirmed it.
    bool queueCancel();
    // Attach to the session named by the launch record's sc_id: creates the
    // library's window, asks the back end and hands the start parameters to
    // the library. False when busy or refused (the failure on the start page).
    bool reconGame();
    bool takeGame();
    // The countdown's tick (1000 ms; tests shorten it).
    void setCountdownInterval(int ms) { m_iCountdownMs = ms > 0 ? ms : 1; }
    int countdown() const { return m_iCountdown; }
    bool countdownActive() const;
    bool busy() const { return m_bBusy; }
    QLabel* gameInfo() const { return m_pGameInfo; }
    QPushButton* startButton() const { return m_pBtnStart; }
    QPushButton* cancelButton() const { return m_pBtnCancel; }

signals:
    void signGameQueueInfo(T_QueueInfo stQueueInfo, bool bFirst, bool bQueue);

public slots:
    void slotsQueueDownTimeout();
    void slotsBtnGCStart();
    void slotsBtnGCCancel();
    void slotsQueueDown(int expire_time);
    void slotsGameViewShow(bool bSuc);

private:
    // Made by the constructor: the queue's connections.
    void connectQueue();
    bool attachGame(bool take);
    int m_iCountdownMs = 1000;

public:
signals:
    void signStartGameProcess(int code, QString msg, int persent, int gameType, bool bComplete);
    void signLaunchRechargePage(QString expire);
    void signLoadArchive();
    void signQueueFinish(QString playQueueId);

public slots:
    void slotsMaximized();
    void slotsRestored();
    void slotsClose();
    void slotsWindowDeactivate();
    void slotsFullScreen(bool bFull);
    void slotsStartGameProcess(int code, QString msg, int persent, int gameType, bool bComplete);
    void slotsShowFloatingInfo(QString text);
    // Per-user settings: the account strip's membership value (0: not a
    // member); the first one makes membership known.
    void slotsExpireChanged(int expire);
    void slotsUserInfoLoaded(bool late);

    // The in-game tool bar (created hidden with the window, shown once the
    // game is shown), its two popups (created on their first showing) and
    // its modal dialogs (created for each opening, deleted after their run).
    // The account strip (created hidden with the window) is shown while the
    // bar is unfolded. The bar and the strip hide with the window and come
    // back with it as they were.
public:
    GameSetting* toolBar() const { return m_pSetting; }
    GameTopTip* topTip() const { return m_pTopTip; }
    GameSettingDisplay* displayPopup() const { return m_pGSDisplay; }
    GameSettingHungup* hungupPopup() const { return m_pGSHungup; }
    int expire() const { return m_iExpire; }
    // The popups' places beside a tool-bar button whose corner is `button`
    // (screen coordinates).
    static QPoint displayPopupPlace(const QPoint& button) { return QPoint(button.x() - 410, button.y()); }
    static QPoint hungupPopupPlace(const QPoint& button) { return QPoint(button.x() - 210, button.y()); }

signals:
    void signVolumn(bool bOn);
    void signMotor(bool bOn);
    void signInternet(bool bOn);
    void signDisplay(bool bOn);

public slots:
    void slotsGameTopTip(bool bShow);
    void slotsGSDisplay(bool bShow, QPoint pos);
    void slotsGSHungup(bool bShow, QPoint pos);
    void slotsGSSets();
    void slotsGSArchive();
    void slotsGSAssistant();
    void slotsGSRepair();
    void slotsGSSVolumn(bool bVolumn);
    void slotsGSSMotor(bool bMotor);
    void slotsGSSInternet(bool bInternet);
    void slotsGSSDisplay(bool bDisplay);
    void slotsUsersUpdate(int expire);

private:
    // Made by the constructor: the tool bar and its connections.
    void connectToolBar();
    // Shows or hides the tool bar (Alt+0); a bar that hides closes its popups.
    void toggleToolBar();
    // Alt+0 for the window while the game shows, wherever the keyboard is
    // inside it (the game window included).
    void takeToolBarKey();
    QPointer<WindowHotKey> m_pToolBarKey;
    // Places the open popups beside their buttons, where the bar is now.
    void placePopups();
    // Runs a dialog of this window modally and returns its result; the
    // game's mouse and keys are held while it runs (see m_iDialogsOpen).
    int execDialog(QDialog* dlg);
    // Runs a tool-bar dialog modally, then deletes it and unchecks its
    // button; touches nothing when the window went during the run.
    void runToolDialog(QDialog* dlg, int button);
    // The dialogs of this window that run; the game's mouse and keys are
    // held from the start of one until none runs and the window has the
    // activation again, whoever had it meanwhile.
    int m_iDialogsOpen = 0;
    bool m_bInputHeld = false;
    void releaseInputHold();
    GameSetting* m_pSetting = nullptr;
    GameTopTip* m_pTopTip = nullptr;
    // The bar and the strip were visible when the window hid.
    bool m_bBarWithWindow = false;
    bool m_bBackgroundSet = false;
    bool m_bTipWithWindow = false;
    // The bar was shown and not yet exposed (see eventFilter).
    bool m_bBarPlaceUnchecked = false;
    GameSettingDisplay* m_pGSDisplay = nullptr;
    // Checks the quality popup's button of the level in force, unless the
    // popup waits for an answer.
    void showLevelInForce();
    GameSettingHungup* m_pGSHungup = nullptr;
    QPointer<GameSettingSets> m_pGSSets;
    QPointer<GameSettingArchive> m_pGSArchive;
    bool m_bRepairAsking = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    // While the start page shows: the window grows to show its text whole
    // (a wrapped failure text), about its centre and within the available
    // area of its screen.
    void fitStartPage();
    // The start completed: the start page stays on the screen through the
    // pause (the GUI thread goes on: the player may drag or close the
    // window), then the window becomes the game window without leaving the
    // screen.
    void completeStart(int gameType);
    void showGame();
    bool m_bCompleting = false;  // a completed start's pause runs
    // The game's place and size, asked for while the player held a drag:
    // a window manager's move gives the window back the size and place it
    // had when the move started at its next motion and at its end, whatever
    // the program asked for meanwhile. Asked for again once the button is
    // let go (see keepGamePlace).
    void keepGamePlace();
    QTimer* m_pGamePlaceWatch = nullptr;
    QRect m_gamePlace;
    int m_iGamePlaceQuietTicks = 0;
    bool m_bGamePlaceLetGo = false;
    bool m_bGamePlaceReturned = false;  // the window manager's return put right since
    unsigned m_iCompletionRun = 0;      // a failure ends the pause that runs
    void setInactive();
    // The window has the activation again (see m_bDialogActive).
    void windowActivated();
    // Posts an activation message to the session widget's native window,
    // where the session library's game window lives.
    void postToSessionWindow(uint32_t message, uintptr_t wParam);
    // The start watch: armed when the library accepted a start (again when
    // the link connects), stopped when the start ends: the game is shown, a
    // failure is reported, or the window closes. On expiry the start is given up as the library's own time-outs
    // give it up.
    void armStartWatch(bool linkUp);
    void slotsStartTimedOut();
    QTimer* m_pStartWatch = nullptr;
    bool m_bStartLinkUp = false;

    // Per-user settings: the stored picture quality asked for once the game
    // is shown; a member level waits until membership is known.
    void requestSavedQuality();
    // A start's library window: the one prepareWindow made, or a new one.
    void takeWindow();
    // Makes the library's window in a game area that has the size the game
    // shows at (see showGame).
    void makeLibraryWindow();
    bool m_bExpireKnown = false;
    bool m_bQualityPending = false;

    T_GameCloudParam m_stParam;
    bool m_bBusy = false;
    // prepareWindow made the library's window and no start has used it yet.
    bool m_bWinPrepared = false;
    bool m_bWinInactive = false;
    // A dialog of this window (the bar's settings, the repair question) took
    // the activation: when the window has it again, the game gets the keys.
    bool m_bDialogActive = false;
    bool m_bClosing = false;
    int m_iExpire = 0;
    int m_iCountdown = 0;
    int m_iCompletionPauseMs = 1000;
    int m_iReactivatePauseMs = 500;
    QTimer* m_pCountdown = nullptr;
    GameCloudChild* m_pChild = nullptr;  // owned
    FloatingLabel* m_pInfoLabel = nullptr;
    QWidget* m_pTitle = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QPushButton* m_pBtnMin = nullptr;
    QPushButton* m_pBtnMax = nullptr;
    QPushButton* m_pBtnRestore = nullptr;
    QPushButton* m_pBtnClose = nullptr;
    QWidget* m_pGameView = nullptr;
    QStackedWidget* m_pStack = nullptr;
    QLabel* m_pProcessInfo = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pGameInfo = nullptr;
    QPushButton* m_pBtnStart = nullptr;
    QPushButton* m_pBtnCancel = nullptr;
};
