// The session widget of a cloud game: holds one session of the session
// library inside the cloud window's game area. It owns the library's game
// window (a native child of this widget's X11 window), runs the session's
// back-end requests (play, stop) on Qt's global thread pool while the GUI
// thread waits in a local event loop, calls the library's KQ_ functions and
// receives its host callback, and tells the window what to show through
// signals.
//
// Threads: the widget, its slots, its timers and every KQ_ call but the
// callback live on the GUI thread. The library calls sdkCallBack on its own
// threads, possibly at the same time; the handlers touch no widget: they
// change atomics (in game, running, overlay warning, game shown, session
// state, idle counter), the statistics texts and the quality name under the
// statistics lock, the held keys under the key lock, and reach the GUI
// thread only through queued signals.
//
// Two more pool tasks run beside the GUI thread: the user-settings load
// (started at construction, its result handed to the GUI thread by a queued
// call) and the cost loop (for the widget's whole life; it reads the launch
// record's copy under the cost lock and emits tips only). The destructor
// stops and waits for both.
//
// Lifetime: the requests run on copies of the launch record, so a pool task
// never touches the widget; after every wait the caller checks (QPointer)
// that the widget still exists before it writes the result back. The owner
// calls closeGame before it deletes the widget (with deleteLater); the
// destructor switches the library's window off if closeGame did not, so no
// callback can reach a deleted widget, then disconnects its signals before
// it waits for anything.
#pragma once

#include <QFuture>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "other/gamecloudparam.h"
#include "other/queueinfo.h"
#include "view/gamewidget/gamebase/queuerequest.h"
#include "view/gamewidget/gamebase/gameuserconfig.h"

struct SdkStatusEvent;
struct SdkNetworkInfo;
struct SdkDataBuffer;
struct T_MouseEvent;
struct stKeyboardEvent;
struct T_GamePadEvent;
class HttpCancel;
template <typename T>
class QFutureWatcher;

// The result of a request run on a pool thread.
typedef struct stFuncReturn {
    int code = 200;
    QString msg;
    QString data;
    int value1 = 0;
    int value2 = 0;
} T_FuncReturn;
Q_DECLARE_METATYPE(T_FuncReturn)

class GameCloudChild : public QWidget {
    Q_OBJECT
public:
    // What one status event does (see statusAction).
    struct StatusAction {
        enum Kind { Nothing, Progress, Tip, Complete } kind = Nothing;
        int progressCode = 0;  // Progress: the report's code (200: the start goes on)
        int percent = 0;       // Progress: the percentage
        QString tip;           // Tip: the text, "[code]" and the quality name filled in
        bool tipClose = false; // Tip: the window closes after the tip
        bool tipIsText = false;  // Tip: the tip is the event's own text
        int inGame = -1;       // -1 unchanged, 0 cleared, 1 set
        bool running = false;  // running := true
        bool takenAway = false;  // session state := 6
        int videoLevel = -1;   // -1 none; else an answer to a level asked: accepted when 1
        bool updateManual = false;
        bool error = false;    // logged at error level
        bool known = true;     // a code the widget handles
    };
    // Pure: the handling of a status code with the game shown or not.
    static StatusAction statusAction(int code, bool shown, const QString& quality);
    // Pure: the four statistics texts updated from one statistics JSON
    // object text (rtt, loss, resolution, fps); false when it is no object.
    static bool applyStatistics(const QByteArray& json, QString& rtt, QString& loss, QString& resolution,
                                QString& fps);
    // Only http and https URLs are opened.
    static bool isOpenableUrl(const QUrl& url);

    GameCloudChild(T_GameCloudParam param, QWidget* parent = nullptr);
    ~GameCloudChild() override;

    // Creates the library's game window in this widget's native window.
    void createWin();
    // Checks, the play request on the pool, then KQ_StartGame. Codes: 150001
    // no session handle, 150002 running, 150003 no user token, 150006
    // KQ_StartGame refused, the play request's codes, 201 queued.
    bool startGame(int& code, QString& msg);
    // Closes the library's window, ends the game, sends the stop request
    // unless the session was hung up (5) or taken over elsewhere (6). A stop
    // request that fails is sent again, three tries in all.
    bool closeGame();
    // The pause before the second try of the stop request (500 ms; the
    // third waits twice as long). Tests shorten it.
    static void setStopRetryPause(int ms);
    // Waits in a local event loop for a pool task and copies its result out.
    static void waitFuncReturn(QFuture<T_FuncReturn> future, T_FuncReturn& result);

    // The library's host callback (user: the widget).
    static void sdkCallBack(int type, void* data, void* user);

    void setInGame(bool on) {
        if (on) refreshCostRecord();
        m_bInGame = on;
    }
    void setGameShown(bool on) { m_bGameShown = on; }
    void setSessionState(int state) { m_iSessionState = state; }
    void setOverlayWarning(bool on) { m_bOverlayWarning = on; }
    void setClipCursor(bool on);
    // Holds the game's mouse and keyboard (true) or gives them back: while
    // a dialog of the host window is open, nothing the player does reaches
    // the game behind it.
    void holdInput(bool hold);
    void setQualityName(const QString& name);

    bool inGame() const { return m_bInGame; }
    bool gameShown() const { return m_bGameShown; }
    bool running() const { return m_bRunning; }
    bool overlayWarning() const { return m_bOverlayWarning; }
    int sessionState() const { return m_iSessionState; }
    int idleCounter() const { return m_iIdleCounter; }
    QString scIdText() const { return QString::fromStdString(m_stParam.sc_id); }
    std::string scId() const { return m_stParam.sc_id; }
    const T_GameCloudParam& param() const { return m_stParam; }
    void* windowHandle() const { return m_pWin; }
    // rtt, loss, resolution, fps.
    QStringList statistics() const;
    std::list<std::pair<uint16_t, uint8_t>> heldKeys() const;

    // Handlers of the callback kinds (public for the callback and tests).
    void sdkEvents(const SdkStatusEvent* event);
    void statisticsEvents(const SdkNetworkInfo* info);
    void openUrlEvents(const SdkDataBuffer* buffer);
    void mouseEvents(const T_MouseEvent* event);
    void keyboardEvents(const stKeyboardEvent* event);
    void gamepadEvents(const T_GamePadEvent* event);

    // Queue, reconnect and take-over.
    // The queue runs on the GUI thread: every poll is a pool task on a copy
    // of the launch record that only returns what it read; its result is
    // handled on the GUI thread (applyQueuePoll), which alone touches the
    // queueing flag, the queue timer and play_queue_id. A tick while a poll
    // is in flight starts nothing; a result that arrives after the queue
    // ended reports nothing. The destructor cancels a poll in flight, waits
    // for it, and cancels the back-end queue when it still runs.
    //
    // Opens the queue after a play reply 201: the opening report, the first
    // poll 10 ms later, then one poll per queue interval.
    void startQueue();
    // Cancels the back-end queue, waiting in a local event loop; true only
    // for a reply with status 200 (the queue then counts as ended).
    bool cancelQueue();
    // The cancel request (any thread; touches only its arguments).
    static bool requestCancelQueue(const T_GameCloudParam& record, int& code, QString& msg);
    // One queue poll (any thread; touches only its arguments).
    static QueueRequest::QueuePoll requestPlayQueue(const T_GameCloudParam& record, HttpCancel* cancel);
    // Reconnect / take over the session named by the record's sc_id: checks,
    // the back-end request on the pool, then KQ_ReconPlayGame /
    // KQ_TakePlayGame. Codes 151001-151004 / 152001-152004 and the
    // request's (154xxx / 155xxx, or the back end's status).
    bool reconPlayGame(int& code, QString& msg);
    bool takePlayGame(int& code, QString& msg);
    static bool requestReconPlayGame(T_GameCloudParam& record, int& code, QString& msg);
    static bool requestTakePlayGame(T_GameCloudParam& record, int& code, QString& msg);
    // The time between polls (10000 ms; tests shorten it).
    void setQueueInterval(int ms);
    bool queueing() const { return m_bQueueing; }
    bool queueTimerActive() const;
    bool pollInFlight() const { return m_bPollInFlight; }
    std::string playQueueId() const { return m_stParam.play_queue_id; }

public slots:
    void slotsQueueInfoTimeout();
    void slotsQueueFinish(QString playQueueId);

signals:
    void signGameQueueInfo(T_QueueInfo stQueueInfo, bool bFirst, bool bQueue);
    void signQueueDown(int expire_time);
    void signGameViewShow(bool bShow);

private:
    bool attachGame(bool take, int& code, QString& msg);
    void applyQueuePoll(const QueueRequest::QueuePoll& poll);
    void stopQueueTimer();
    // Called by the destructor: ends polling and cancels a queue still open.
    void endQueue();
    int m_iQueueIntervalMs = 10000;
    QFutureWatcher<QueueRequest::QueuePoll>* m_pPollWatcher = nullptr;
    std::shared_ptr<HttpCancel> m_pPollCancel;
    bool m_bPollInFlight = false;

public:
    // In-game controls (GUI thread). The hang-up request: the back end's
    // consent with the configuration text for the library in `config`.
    bool requestHangUp(int times, QString& config, int& code, QString& msg);
    // The picture-quality change; with `keepPreference` a refused member
    // level leaves the stored level as it is (a start's own request).
    void changeVideoLevel(int ivideolevel, int ivideolevelold, int expire, bool keepPreference);
    // The stored level asked for as the game is shown: the same change (a
    // refused member level keeps the stored one), but the back end's request
    // runs on the pool, so that the GUI thread puts the game's window on the
    // screen meanwhile. Its reply is handed to the library on the GUI thread
    // unless a newer change was made meanwhile (the player's pick wins) or
    // the widget is closing; the destructor cancels a request in flight and
    // waits for it. The level the last such ask sent or is sending, with no
    // change made since, is not asked for again (a late settings load that
    // holds the level the start asked for).
    void askStoredVideoLevel(int ivideolevel, int ivideolevelold, int expire);
    // Whether the stored level's request is on its way to the back end.
    // True from the ask until its reply was taken or dropped on the GUI
    // thread (the task may have ended with its reply still queued).
    bool storedVideoLevelAsked() const { return m_bQualityAskOpen; }
    // The picture-quality level in force: the launch record's until the game
    // machine reports a switch done (status 50018) for a level the library
    // accepted; a refused or failed switch leaves it. The stored preference
    // (userInfo().display_grade) may differ: a non-member's stored member
    // level is never in force.
    int videoLevel() const;
    QString qualityName() const;
    bool networkInfoShown() const { return m_bShowNetworkInfo; }
    bool pictureInfoShown() const { return m_bShowPictureInfo; }

    // Per-user settings (GUI thread). A copy of the record; the session's
    // toggles switched to it; the save at close (waits in a local event
    // loop; sends nothing when the load never landed, so the defaults never
    // replace the user's stored settings); whether the load has landed.
    T_UserInfo userInfo() const { return m_stUserInfo; }
    void applyUserInfo();
    void saveUserConfig();
    bool userInfoLoaded() const { return m_bUserInfoLoaded; }
    // Whether the player picked a level in this game (past the member
    // refusal): a stored level that comes later neither replaces it in the
    // record nor is asked for.
    bool levelPicked() const { return m_bLevelPicked; }
    // Cost loop: one step's sleep in ms (GameCost::kStepMs; tests shorten it).
    void setCostStepMs(int ms) { m_iCostStepMs = ms; }

public slots:
    // In-game controls.
    void slotsHangUpGame(int times, int expire);
    void slotsVideoLevelChange(int ivideolevel, int ivideolevelold, int expire);
    // The quality popup waited in vain for the answer to `ivideolevel`: the
    // player is told that the change did not take. A late answer from the
    // game machine still counts.
    void slotsVideoLevelTimeout(int ivideolevel);
    // The game machine's answer to a quality change (GUI thread, queued from
    // the library's): an accepted level becomes the stored preference, which
    // the close saves; a refused or unanswered one never does.
    void slotsVideoLevelAnswered(bool accepted);
    void slotsRestartGame();
    void slotsGameLoad(QString saveTime, QString saveEnable);
    void slotsManulSave(QString saveConfig);
    void slotsRunas(const char* path, int pathLen, const char* args, int argsLen);
    void slotsAudioPlay(bool on);
    void slotsGamePadMotor(bool on);
    void slotsInternetInfo(bool on);
    void slotsScreenDisplay(bool on);
    // Idle limit and information overlay: each call of a timeout slot is one
    // tick (the timers call them once a second; tests call them directly).
    void slotsFreeTime(bool bFreeOff, unsigned int iFreeTime);
    void slotsFreeTimeTimeout();
    void slotsControlTimeOut(int endTimes, bool bClose);
    void slotsShowInfoTimeout();

signals:
    // Idle limit and information overlay.
    void signControlTimeOut(int endTimes, bool bClose);
    void signShowFloatingInfo(QString text);
    // Per-user settings: the load has been merged into the record (GUI
    // thread); `late` when the start had already applied the record.
    void signUserInfoLoaded(bool late);
    void signClose();
    // The answer to the player's newest pick (or its refusal on the spot),
    // or an answer to no level asked: what the quality popup waits for.
    void signVideoLevelChange(bool);
    // The game machine's answer to another level: the start's stored level,
    // or a pick older than the newest one. The level in force has changed
    // with it; the popup goes on waiting for its own.
    void signOtherVideoLevelAnswer(bool accepted);
    void signStartGameProcess(int code, QString msg, int persent, int gameType, bool bComplete);
    void signShowNewsTip(QString content, bool bClose, bool bWait);
    void signFreeTime(bool bFreeOff, unsigned int iFreeTime);
    void signUpdateManual();
    void signOpenUrl(QUrl url);

private slots:
    void slotsOpenUrl(QUrl url);

private:
    // In-game controls.
    void initControls();
    void hangUpRefused();
    std::atomic<int> m_iStateBeforeHangUp{-1};  // -1: no hang-up pending
    // Picture quality: the level in force (0 until a switch is reported
    // done: the launch record's). Written by the status handler.
    std::atomic<int> m_iVideoLevel{0};
    // The levels the library accepted a switch to and the game machine has
    // not answered yet, oldest first: its answers come in the order of the
    // requests, each for the oldest one left. `pick`: the player's change
    // (the quality popup waits for its answer), not the start's stored
    // level. Added on the GUI thread, taken by the status handler.
    struct AskedLevel {
        unsigned id = 0;
        int level = 0;
        bool pick = false;
    };
    QMutex m_levelsMutex;
    std::deque<AskedLevel> m_levelsAsked;
    unsigned m_iLevelAskIds = 0;
    // The oldest level asked (false when none), and whether its answer is
    // the one the popup waits for: a pick with no newer pick after it.
    bool takeAskedLevel(AskedLevel& asked, bool& popupsOwn);
    // The quality change: a refused member level (true when refused); the
    // library's part once the back end has answered.
    bool refuseMemberLevel(int ivideolevel, int ivideolevelold, int expire, const QString& name, bool keepPreference);
    // True when the library took the level.
    bool sendVideoLevel(int ivideolevel, const QString& name, bool answered, const std::string& config, int code,
                        const QString& msg, bool pick);
    // Every change counts here (GUI thread); the stored level's request in
    // flight, its cancel switch.
    unsigned m_iQualityChanges = 0;
    unsigned m_iQualityAsks = 0;  // stored-level asks made
    // The level of the last stored-level ask and the change it counted as
    // (0: none, or its reply failed): the same level asked again with no
    // change since is on its way to the game machine already.
    bool m_bLevelPicked = false;
    int m_iStoredLevelAsked = 0;
    unsigned m_iStoredLevelChange = 0;
    QFuture<void> m_qualityAsk;
    std::shared_ptr<HttpCancel> m_pQualityCancel;
    bool m_bQualityAskOpen = false;
    void endQualityAsk();
    bool m_bShowNetworkInfo = false;            // GUI thread only
    bool m_bShowPictureInfo = false;
    unsigned int m_iFreeTime = 0;  // idle limit in seconds

    // Per-user settings and cost loop.
    void initUser();
    void finishUser();
    void userInfoArrived(const LoadedUserConfig& loaded);
    void refreshCostRecord();
    void costThread();
    T_UserInfo m_stUserInfo;  // GUI thread only
    bool m_bUserInfoLoaded = false;
    bool m_bUserInfoApplied = false;
    QFuture<void> m_userLoad;
    QFuture<void> m_costLoop;
    std::atomic<int> m_iCostStepMs{100};
    mutable QMutex m_costMutex;
    T_GameCloudParam m_costRecord;  // the loop's copy, under m_costMutex

    // A play request under way: its record and whether the widget closed
    // before the reply came. Whoever comes second of the reply and the close
    // ends what the reply opened, the session or the queue (see startGame
    // and closeGame).
    struct PendingStart {
        std::mutex mutex;
        std::shared_ptr<T_GameCloudParam> record;
        bool replied = false;  // the request returned (record holds the reply)
        bool queued = false;   // the reply opened a queue (status 201)
        bool closed = false;   // the widget was closed meanwhile
    };
    // Marks a play request under way as closed; true when its reply already
    // came (m_stParam then holds it, for the stop request; a queue it opened
    // counts as open, for the destructor's cancel).
    bool abandonPendingStart();
    std::shared_ptr<PendingStart> m_pPendingStart;  // GUI thread only
    bool m_bClosing = false;                        // closeGame has run

    T_GameCloudParam m_stParam;  // GUI thread only
    // Copied at construction for the input diagnostics on the library's
    // threads (the record itself changes on the GUI thread).
    const std::string m_strRoomId;
    const std::string m_strRoomUserId;
    void* m_pSdk = nullptr;  // not owned
    void* m_pWin = nullptr;
    bool m_bWinClosed = false;
    // holdInput's last word: a window made meanwhile starts held.
    bool m_bInputHeld = false;
    std::atomic<bool> m_bGameShown{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bInGame{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bOverlayWarning{false};
    std::atomic<bool> m_bQueueing{false};
    QTimer* m_pQueueTimer = nullptr;
    QTimer* m_pInfoTimer = nullptr;
    QTimer* m_pIdleTimer = nullptr;
    std::atomic<int> m_iIdleCounter{0};
    // The buttons of the last mouse report (the library's event thread).
    std::atomic<uint8_t> m_lastMouseButtons{0};
    std::atomic<int> m_iSessionState{0};
    mutable QMutex m_statMutex;  // the statistics texts and the quality name
    QString m_strRtt, m_strLoss, m_strResolution, m_strFps;
    QString m_strQualityName;
    mutable QMutex m_keyMutex;
    std::list<std::pair<uint16_t, uint8_t>> m_heldKeys;
};
