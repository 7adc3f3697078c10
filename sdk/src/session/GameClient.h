// CGameClient: the object behind a session handle.
//
// Holds what KQ_SdkInit gave the session, the start parameters of its game,
// the state of that game and its connections, the callback holder and the
// per-session parts: input (CInputSender), statistics (CStreamStats and
// CServicePoster), clipboard and file transfer (CFileTransSession), drive
// sharing (CDriveShare) and drive redirection (CDriverRedirection). It is the
// sink of its message-server socket (CWebSocketImpl), of its windows' input
// (GameCallBack) and the link of its input sender (CInputSender::Link).
//
// Threads. Every callback of the library, and the thread it runs on:
//   host threads       every KQ_ export. KQ_SdkInit and KQ_SdkUnInit wait for
//                      neither the session thread nor the socket reader, so
//                      any host callback may call them; called where an
//                      un-initialisation under way waits (the SDL event
//                      thread, a delivery), they do not wait for it either.
//   session thread     m_runThread, started by KQ_SdkInit (StartRunLoop) and
//                      joined by the next StartRunLoop or by the destructor:
//                      the login (50000, 50001, 50002), the stop (FinishStop:
//                      50012), the time-outs (50004, 50007, 50010), the ping,
//                      the deferred window closes. Leaving its loop it joins
//                      the socket reader (m_ms.Delete).
//   link set-up        the streaming link's one-time set-up of the process,
//                      started by the session thread after a login
//                      (PrepareLink) on a thread of the registry's
//                      (CGameDispatch::StartLinkSetUp), which the process's
//                      exit stops and joins. Touches nothing of the session:
//                      the session's deletion does not wait for it.
//   socket reader      one per message-server connection, owned by CWebSocket:
//                      OnOpen, RecvMsg with every signalling handler (their
//                      statuses, StartLink), OnClose, OnError. Joined by
//                      m_ms.Stop / m_ms.Delete (not when called on it).
//   link thread        one per streaming link (per game-machine key), owned by
//                      Streamlink: OnRtcEvent, so SendRtcSdp, connect and
//                      error codes (50006, 50007, 50008), data-channel
//                      messages (window kinds 1 to 3, host type 2), video
//                      frames (window kind 0; first frame 50009) and
//                      statistics (host type 1). Joined by StopRtc (not when
//                      called on it), from FinishStop, EndOnLinkTimeout,
//                      EndDroppedLink, SdkUnInit and the destructor.
//   SDL event thread   process-wide (CGameSDLSingleton): the windows' input
//                      (GameCallBack: OnMouse, OnKeyboard, OnGamePad,
//                      SendDeviceState) and each window's own host callback.
//                      A window close asked for on it is deferred to the
//                      session thread (CloseOwnedWin).
//   resend threads     two, in CInputSender: started by KQ_SdkInit, stopped by
//                      KQ_SdkUnInit, joined by the next start or first thing
//                      in the destructor.
//   report pool        one worker (CThreadPool) posting back-end reports: made
//                      by KQ_SdkInit, stopped (joined) by KQ_SdkUnInit.
//   poster threads     CServicePoster's statistics posts, joined by it.
//   deleter thread     KQ_DestroySdkClass's (CGameDispatch::StartDeleter): it
//                      un-initialises until the session thread has finished
//                      and no export runs, then deletes the session. Asked
//                      from a host callback, it starts once the callback has
//                      returned.
// Host callbacks (types 0 to 2) and window messages go through m_callback,
// which holds no lock while the host runs; disabling it waits for the
// deliveries of other threads.
//
// Locks ("->": may be taken while holding it):
//   m_initMutex    one KQ_SdkInit / KQ_SdkUnInit at a time: held across an
//                  init's work (-> m_runMutex, m_poolMutex, m_loginMutex,
//                  m_winMutex, the holder's), and by an un-initialisation only
//                  to mark itself under way and done: it joins the report
//                  pool, closes the main window (waits for the event thread
//                  and the holder's deliveries) and, off the link thread,
//                  joins the link without it. No host callback runs under it.
//   m_loginMutex   init generation and login result (-> m_textMutex,
//                  m_poolMutex, m_winMutex).
//   m_textMutex    m_init, m_params, m_bGameParams. Leaf.
//   m_runMutex     running and run-finished flags, m_runThread (joins an
//                  ended session thread).
//   m_poolMutex    the report pool, held while a task is added.
//   m_winMutex     owned windows, deferred ones, the main window (->
//                  m_wakeMutex). Never held while SDL, a window or the holder
//                  is called.
//   m_wakeMutex    the session thread's wake-up. Leaf.
// CMsConnection's lock guards the socket pointer only. The game's state is
// atomics, read and written without a lock.
//
// How a game ends. Each transition below is the only code that makes its
// change; tests call the same functions. Status is m_nGameStatus, type
// m_nGameType; flags not named keep their value.
//
//   transition              caller                 status type flags after
//   ArmGame(type, pads)     the start calls         2     type  started; !ms !link !frame
//   RequestStop()           KQ_ExitGame, stop ack   -     -     stop
//   FinishStop()            session thread (stop)   0     -     !started !ms !link !frame
//                                                               !dropped !stop; key ""; link,
//                                                               socket stopped; 50012
//   IdleWhileStopping()     KQ_ExitGame, stop due   0     -     !started !ms !frame
//   DropGame()              EndOnReply, link loss   0     -     !started !ms dropped
//   EndOnReply(...)         refusing replies        0     -     as DropGame; report; status;
//                                                               with endLink also !link !frame,
//                                                               link stopped
//   EndOnLinkLoss(code)     link errors 402-404     0     -     !link !frame, as DropGame
//   EndOnMsTimeout()        session thread, 20 s    -     -     !started !ms !link; socket
//                                                               stopped; 50004
//   EndOnLinkTimeout()      session thread, 180 s   -     -     !started !ms; link, socket
//                                                               stopped; 50007
//   EndDroppedLink()        a start after a drop    -     -     !dropped; old key's link stopped
//   MarkHungUp()            KQ_HangUpGame sent      -     4     -
//   MarkRestarted()         KQ_RestartGame sent     -     6     -
//   MarkTakenAway()         "taken_away" 200        -     5     -
//   Reset()                 KQ_SdkUnInit, creation  0     0     all clear; records empty
// (started m_bGameStarted, ms m_bMsConnected, link m_bConnected, frame
// m_bAwaitFirstFrame, stop m_bStopRequested, dropped m_bDropped.) A stop of a
// hung-up or taken-away game is reported as a game event, others as a quit.
// The game's drive requests end with it: FinishStop, DropGame (so EndOnReply
// and EndOnLinkLoss), EndOnLinkTimeout, EndDroppedLink and SdkUnInit tell the
// drive handler its link ended (CDriverRedirection::EndLink, before the link
// is stopped), and StartLink that a new one starts: what the old game queued
// is dropped unanswered and no reply of it reaches the next game's link.
#pragma once

#include "CallBackHolder.h"
#include "DriveShare.h"
#include "DriverRedirection.h"
#include "FileTransSession.h"
#include "GameCallBack.h"
#include "InputSender.h"
#include "MsConnection.h"
#include "PlayParams.h"
#include "ReplyOrder.h"
#include "ServicePoster.h"
#include "SessionClock.h"
#include "SignalMessages.h"
#include "StreamStats.h"
#include "streamlink.h"
#include "websocket.h"
#include "winkqsdk.h"

#include <Poco/Runnable.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class CThreadPool;
class CGameMsgCallBack;
class CGameWin;

// Game status (m_nGameStatus).
enum E_GAME_STATUS {
    emGameIdle = 0,
    emGameStarting = 1,
    emWaitMsConnect = 2,
    emMsRegistered = 3,
    emStartGameCmd = 4,
    emRtcStarted = 5,
};

// Game type.
enum E_GAME_TYPE {
    emGameTypeNone = 0,
    emGameTypeStart = 1,
    emGameTypeTakeOver = 2,
    emGameTypeReconnect = 3,
    emGameTypeHangUp = 4,
    emGameTypeTakenAway = 5,
    emGameTypeRestart = 6,
};

// Back-end report kinds.
enum E_REPORT_KIND {
    emReportGaming = 0,
    emReportGameQuit = 1,
    emReportGameEvent = 2,
};

// What KQ_SdkInit gave the session. Its token and channel id are also the
// defaults of every game's start parameters.
struct T_SdkInitValues {
    std::string baseUrl;
    std::string channelId;
    std::string deviceSerial;
    std::string token;
};

class CGameClient : public Poco::Runnable,
                    public CWebSocketImpl,
                    public GameCallBack,
                    public CInputSender::Link,
                    public CFileTransSession::Link,
                    public DriverRedirectionCallBack,
                    public CDriveShare::Host {
public:
    using Clock = CSessionClock;
    using TimePoint = CSessionClock::TimePoint;

    // Time-outs of the session thread.
    static constexpr std::chrono::seconds kMsConnectTimeout{20};
    static constexpr std::chrono::seconds kRtcConnectTimeout{180};
    static constexpr std::chrono::seconds kFirstFrameTimeout{180};
    static constexpr std::chrono::seconds kMsReconnectInterval{10};
    static constexpr std::chrono::seconds kPingInterval{30};
    static constexpr int kLoginTimeoutSeconds = 3;
    // How long a drive reply waits for room on the link before it fails.
    static constexpr int kDriveReplyWaitMs = 30000;

    CGameClient();
    ~CGameClient() override;
    CGameClient(const CGameClient&) = delete;
    CGameClient& operator=(const CGameClient&) = delete;

    // --- the session thread (GameClientRun.cpp) -----------------------------
    // Its body: passes until an un-initialisation, then, when an init came
    // meanwhile, passes again for it (see StartRunLoop).
    void run() override;
    // No loop runs and none is about to (the session may then be deleted).
    bool IsRunFinished() const;
    // Passes the session thread has begun (for observers that wait a pass).
    uint64_t PassCount() const { return m_nPasses.load(); }
    // Has the session thread run a pass soon: whatever changes what a pass
    // does calls this. Between passes the thread sleeps until woken or until
    // its next time-out is due.
    void WakeRunLoop();
    bool IsRunning() const { return m_bRunning.load(); }
    // Runs on the session thread each time a login's result is about to be
    // told to the host (a test holds the thread there). Empty for none.
    void SetBeforeLoginToldHook(std::function<void()> hook);
    // Runs on the thread of the streaming link's one-time set-up before the
    // set-up (a test holds it there). Process-wide, as the set-up is. Empty
    // for none.
    static void SetLinkSetUpHook(std::function<void()> hook);

    // --- KQ_SdkInit / KQ_SdkUnInit (GameClient.cpp) ---------------------------
    bool SdkInit(const char* baseUrl, const char* channelId, const char* deviceSerial, const char* token,
                 SdkEventCallBack callback, void* user);
    // KQ_SdkUnInit asked for where the un-initialisation under way waits (the
    // SDL event thread, a host callback's delivery) returns true at once, as
    // that one does what it asks for; KQ_SdkInit asked for there returns
    // false, changing nothing. Asked for on any other thread, either waits
    // for the un-initialisation's end.
    bool SdkUnInit();
    // Puts the session back to its defaults.
    void Reset();

    // Calls of exports that are running on this session (the registry counts
    // them; the session is not deleted while any runs).
    std::atomic<int>& ApiRefs() { return m_nApiRefs; }
    CCallBackHolder& CallBackHolder() { return m_callback; }
    // Sessions alive in this process.
    static int LiveCount();

    // --- status events and back-end reports (GameClientBackEnd.cpp) -----------
    // Raises a status event through the callback holder (see SdkStatus.h for
    // codes, variants and which take a number or a text).
    void RaiseStatus(int code, int variant = 0, int number = 0, const char* text = nullptr);
    // Raises a status of the login of `generation` (50000, 50001, 50002) if
    // that login is still the one the session waits for when the event is
    // delivered (see CCallBackHolder::OnStatusEventIf): one that an
    // un-initialisation overtakes, even right before, reaches no host, and
    // above all not the host of a newer init. True when it still counted.
    bool RaiseLoginStatus(uint64_t generation, int code, int number = 0);
    // Raises 50041 with the monitor count after the text buffer.
    void RaiseMonitorCount(int count);
    // Back-end event report: false for an unknown kind.
    bool ReportEvent(int kind, const std::string& text);
    // The report's host and body from the texts in force (logged as
    // ReportEvent logs it); false for an unknown kind.
    bool BuildReport(int kind, const std::string& text, std::string* host, std::string* body);
    // Queues a built report on the report pool; nothing without a pool.
    void QueueReport(const std::string& host, const std::string& body);
    // The last stop report of a game ("gs->ua: Stop Game Succ."): built once
    // per stop, by whichever comes first of the stop sequence and
    // KQ_SdkUnInit, while the session still holds its texts; posted by the
    // one that takes it (see FinishStop and SdkUnInit).
    void BuildStopReportIfDue();
    bool TakeStopReport(std::string* host, std::string* body);

    // --- how a game ends (GameClientTransitions.cpp; table above) -------------
    void ArmGame(int gameType, int gamepadCount);
    void RequestStop() {
        {
            std::lock_guard<std::mutex> lock(m_stopReportMutex);
            m_bStopReportDue = true;
        }
        m_bStopRequested.store(true);
        WakeRunLoop();
    }
    void FinishStop();
    // The game's state and link end (FinishStop runs this before the
    // socket's join and again after it).
    void EndGameAndLink(const std::string& key);
    // The pause before the stop closes the socket (100 ms; tests lengthen it).
    static void SetSocketClosePauseMs(int ms);
    // The stop request is over (FinishStop, Reset): wakes starts waiting for it.
    void EndStopRequest();
    // A start made while the game before is still being stopped waits for
    // the stop's end when its thread can (not the session thread, not a
    // library thread inside a callback: the stop may wait for those). True
    // when no stop is pending any more, and from the callback of the stop's
    // own 50012, which ends the request.
    bool WaitForStopEnd();
    // How long a start waits for the end of the game before.
    static constexpr std::chrono::seconds kStopEndWait{10};
    void IdleWhileStopping();
    void DropGame();
    // Reports the event (format with the code and the message), drops the
    // game and raises status with the code. With endLink the game's link
    // ends too (EndLinkOfDroppedGame), before the status is raised.
    void EndOnReply(const char* format, int code, const std::string& msg, int status, bool endLink = false);
    // Stops the link under `key` (when it is this session's) of a game just
    // dropped: !link !frame, held messages dropped; the game stays dropped.
    void EndLinkOfDroppedGame(const std::string& key);
    // The link's error 402, 403 (offer or answer failed) or 404 (link lost).
    void EndOnLinkLoss(int code);
    void EndOnMsTimeout();
    void EndOnLinkTimeout();
    // Nothing when the session was not dropped.
    void EndDroppedLink();
    void MarkHungUp() { m_nGameType.store(emGameTypeHangUp); }
    void MarkRestarted() { m_nGameType.store(emGameTypeRestart); }
    void MarkTakenAway() { m_nGameType.store(emGameTypeTakenAway); }
    // The link's media connection came up (connect time, awaiting first frame).
    void SetLinkConnected();
    // The first video frame arrived: true when it was awaited.
    bool TakeFirstFrame() { return m_bAwaitFirstFrame.exchange(false); }

    // --- game launch and stop: KQ_StartGame ... KQ_ExitGame (GameClientGame.cpp)
    bool StartGame(const char* params, int gamepadCount, SdkEventCallBack callback, void* user);
    bool TakePlayGame(const char* params, int gamepadCount, SdkEventCallBack callback, void* user);
    bool ReconPlayGame(const char* params, int gamepadCount, SdkEventCallBack callback, void* user);
    bool HangUpGame(const char* hangUpConfig);
    bool RestartGame(const char* saveTime, const char* saveEnable);
    bool StopGame(const std::string& reason);

    // --- game windows (GameClientWin.cpp) --------------------------------------
    // A new window inside the native parent (an X11 window id as a pointer);
    // the session owns it until KQ_CloseWin, the stop of a game (main window)
    // or its own end.
    CGameWin* CreateWin(void* parent, bool isMain, SdkEventCallBack callback, void* user);
    // Returns when no frame, message or event of the window is delivered any
    // more. A null window is only logged (the host callback stays on); another
    // window the session does not own (already closed, never created) is
    // logged and, with is-main set, switches the host callback off as the
    // close of a main window does. Always true.
    bool CloseWin(void* window, bool isMain);
    // Closes the main window as KQ_CloseWin with is-main set does.
    void CloseMainWindow();
    // The window the game-start calls hand to the callback holder.
    void SetMainWindow(CGameMsgCallBack* window);
    // The window when this session owns it, held for the caller's use.
    // `window` is a handle from CreateWin, or the native host window one of
    // the session's windows was created in (the main window first).
    std::shared_ptr<CGameWin> FindWin(void* window);
    size_t WindowCount();

    // --- the streaming link (GameClientLink.cpp) -------------------------------
    void OnRtcEvent(EmCallbackEvent event, void* data, int64_t size, int extra);
    // Relays a local offer (isOffer) or candidate of the link as "rtc_sdp".
    void SendRtcSdp(const char* text, bool isOffer);
    // Connect codes 200 / 600, error codes 402 / 403 / 404.
    void WebrtcConnectProc(int code);
    void WebrtcErrorProc(int code);
    // First-frame detection, then the frame goes to the main window.
    void OnVideoFrame(const RtcVideoFrameEvent& frame);
    // One data-channel message of the game machine (0xA3, module, payload).
    // linkKey: the key of the link the message came on (empty: the game's).
    // bytes: the message's own buffer when the link hands it over (a drive
    // request's is then moved into the drive queue instead of copied), and
    // buffers the link's pool it goes back to once written.
    void OnDataChannel(const uint8_t* data, size_t size, int extra, const std::string& linkKey = std::string(),
                       std::vector<uint8_t>* bytes = nullptr,
                       const std::shared_ptr<streamlink::BufferPool>& buffers = nullptr);
    // The senders of data-channel messages that must not be lost (input,
    // clipboard and file transfer) while the link's data channel opens: they
    // hold their messages from the link's start, send them in order when the
    // channel opens, and drop them when the link or the game goes.
    void HoldUntilChannelOpen();
    void SendHeldOnChannelOpen();
    void DropHeldMessages();

    // --- input (GameClientInput.cpp) --------------------------------------------
    // GameCallBack: the windows' sink.
    void OnMouse(int posx, int posy, int width, int height, int8_t relativex, int8_t relativey, uint8_t btn,
                 int8_t wheel) override;
    void OnKeyboard(std::list<T_KeyboardEvent> keys) override;
    int OnGamePad(uint8_t player, uint16_t wButtons, uint8_t bLeftTrigger, uint8_t bRightTrigger, int16_t LX,
                  int16_t LY, int16_t RX, int16_t RY) override;
    int SendDeviceState() override;
    // CInputSender::Link.
    bool CanSendInput() override;
    int InjectInput(const uint8_t* data, int size) override;
    bool HasSignalling() override;
    int SendSignalling(const std::string& text) override;
    std::string DeviceSerial() override { return GetDeviceSerial(); }
    std::string GameMachineKey() override { return GetGlKey(); }
    int16_t KeyState(int virtualKey) override;
    int ControlVersion() override { return m_nControlVersion.load(); }
    // The host's input exports: each true when its packet left.
    bool SetMouseData(int posx, int posy, int width, int height, uint8_t relativex, uint8_t relativey, uint8_t btn,
                      uint8_t wheel);
    bool SetKeyboardData(std::list<T_KeyboardEvent> keys);
    bool SetTouchData(int a, int b, int c, const std::list<T_TouchPoint>& points);
    bool SendTextToGs(uint8_t type, const char* text, int length);
    CInputSender& Input() { return m_input; }

    // --- in-game commands and options (GameClientCommands.cpp) ------------------
    // Each returns whether its message left (refusals are logged).
    bool SetVideoLevel(const char* config);
    bool SetRoomHandle(const char* config);
    bool SetClipboardStatus(const char* config);
    bool SendRunas(const char* runPath, const char* runArgs);
    bool ManualSave(const char* config);
    bool GetMonitorNum();
    bool SetMonitorId(int monitorId);
    bool SetMouseMode(int mode);
    bool SetEnableAudioPlay(bool enable);
    bool SetEncodecFormat(int format);  // name fixed by the design
    bool UseH265() const { return m_bUseH265.load(); }

    // --- statistics (GameClientStats.cpp) -----------------------------------------
    // One statistics event of the link `key` (on the link's thread).
    void SendNetWorkToApp(const std::string& key, const char* text);  // name fixed by the design
    CServicePoster& Poster() { return m_poster; }
    CStreamStats& Stats() { return m_stats; }
    bool IsServiceInfoPending() const { return m_poster.IsServiceInfoPending(); }

    // --- clipboard and file transfer, drive sharing and redirection ---------------
    // One outgoing packet of the clipboard and file-transfer manager (its
    // fan-out over the sessions is CGameDispatch's); `sent` as
    // CFileTransSession says.
    int FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, const std::string& target,
                              bool* sent = nullptr) {
        return m_fileTrans.FileTransDataCallBack(data, length, tag, target, sent);
    }
    // A received module-9 packet.
    void OnFileTransMessage(const uint8_t* data, size_t size) { m_fileTrans.OnGameMessage(data, size); }
    // CFileTransSession::Link (with GameMachineKey above).
    bool IsSessionRunning() override { return m_bRunning.load(); }
    bool IsLinkConnected() override { return m_bConnected.load(); }
    CFileTransSession& FileTrans() { return m_fileTrans; }
    // KQ_UpanServer, KQ_LoadUpan, KQ_UnLoadUpan.
    int UpanServer(bool install) { return m_driveShare.UpanServer(install); }  // name fixed by the design
    int LoadUpan(const char* drivePath, const char* json) { return m_driveShare.LoadUpan(drivePath, json); }
    int UnLoadUpan(const char* drivePath, const char* json) { return m_driveShare.UnLoadUpan(drivePath, json); }
    // The session's shares go (a window close, the session's end).
    void RemoveAllConnect() { m_driveShare.RemoveAllConnect(); }
    CDriveShare& DriveShare() { return m_driveShare; }
    CDriverRedirection& DriverRedirection() { return m_driverRedirection; }
    // CDriveShare::Host (GameClientDrive.cpp).
    int DriveShareGuard() override;
    void DriveShareStatus(int code, int variant, const std::string& text) override;
    void DriveShareParams(std::string* shareIp, std::string* shareToken, std::string* scId) override;
    int DriveShareService(bool install) override;
    T_ShareAccount DriveShareAccount() override;
    bool SendDriveMapping(const std::string& config, const std::string& ip, int port, const std::string& user,
                          const std::string& password) override;
    bool SendDriveUnmapping(const std::string& config) override;
    // DriverRedirectionCallBack: a drive reply to the game machine, sent on
    // the data channel while the link is connected; -1 otherwise
    // (GameClientLink.cpp).
    int driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) override;  // name fixed by the design
    // The drive queue has room again: each hold is let go on the link it
    // held, never on a later link of the key (on the drive worker).
    void OnDriveQueueRoom(uint32_t holds) override;

    // --- signalling (GameClientSignal.cpp) -------------------------------------------
    // CWebSocketImpl.
    int RecvMsg(std::string text) override;
    int OnOpen() override;
    int OnClose() override;
    int OnError(std::string text) override;
    bool SendPing();
    // Sends the start command of the game type; on sending, *error holds the
    // message. False (with the reason in *error, or untouched when there is
    // no connection) when nothing was sent.
    bool SendStartCmd(std::string* error, int gameType);
    // Sends "stop_game" to the key; on sending, appends a blank and the
    // message to *reason. False without a connection.
    bool SendStopGame(std::string* reason, const std::string& key);
    bool SendStopGame(std::string* reason) { return SendStopGame(reason, GetGlKey()); }
    // Sends one text on the message-server socket; 0 when sent.
    int SendSignal(const std::string& text);

    // Handlers of the received messages (GameClientHandlers.cpp; 0 done or
    // ignored, -1 a required field is missing).
    int OnRegisterAck(const signalmsg::T_SignalMessage& msg);
    int OnStartGameAck(const signalmsg::T_SignalMessage& msg);
    int OnRestartGameAck(const signalmsg::T_SignalMessage& msg);
    int OnRtcSdpMsg(const signalmsg::T_SignalMessage& msg);
    int OnStopGameAck(const signalmsg::T_SignalMessage& msg);
    int OnSetRateLevel(const signalmsg::T_SignalMessage& msg);
    int OnServerErr(const signalmsg::T_SignalMessage& msg);
    int OnServerWarning(const signalmsg::T_SignalMessage& msg);
    int OnStopSession(const signalmsg::T_SignalMessage& msg);
    int OnSetHangUpTimer(const signalmsg::T_SignalMessage& msg);
    int OnTakenAway(const signalmsg::T_SignalMessage& msg);
    int OnManualSave(const signalmsg::T_SignalMessage& msg);
    int OnMonitor(const signalmsg::T_SignalMessage& msg);
    int OnUniltransAck(const signalmsg::T_SignalMessage& msg);

    // --- the game's state --------------------------------------------------------
    int GameStatus() const { return m_nGameStatus.load(); }
    int GameType() const { return m_nGameType.load(); }
    // Tests place a state with these; the library changes state only through
    // the transitions and the progress of a start.
    void SetGameStatus(int status) { m_nGameStatus.store(status); }
    void SetGameType(int type) { m_nGameType.store(type); }
    bool IsLoggedIn() const { return m_bLoggedIn.load(); }
    bool IsConnected() const { return m_bConnected.load(); }
    bool IsGameStarted() const { return m_bGameStarted.load(); }
    bool IsStopRequested() const { return m_bStopRequested.load(); }
    bool IsMsConnected() const { return m_bMsConnected.load(); }
    void SetMsConnected(bool on) {
        m_bMsConnected.store(on);
        WakeRunLoop();
    }
    bool IsAwaitingFirstFrame() const { return m_bAwaitFirstFrame.load(); }
    bool IsDropped() const { return m_bDropped.load(); }

    // The texts in force (copies), derived from KQ_SdkInit's values and the
    // game's start parameters (GameClient.cpp).
    std::string GetDeviceSerial() const;
    std::string GetGlKey() const;
    std::string GetScId() const;
    std::string GetMsUrl() const;
    // Sets the game machine's key of the current start parameters.
    void SetGlKey(const std::string& key);

private:
    // --- the texts in force; m_textMutex held --------------------------------------
    // The game's parameters count once a game was started since the last
    // KQ_SdkInit; before, KQ_SdkInit's values do.
    const std::string& BsHostHeld() const { return m_bGameParams ? m_params.bsHost : m_init.baseUrl; }
    const std::string& ChannelIdHeld() const { return m_bGameParams ? m_params.channelId : m_init.channelId; }
    const std::string& TokenHeld() const { return m_bGameParams ? m_params.token : m_init.token; }
    std::string ScIdHeld() const { return m_bGameParams ? m_params.scId : std::string(); }

    // Reads the start parameters into a fresh record (nothing of the session
    // changes).
    bool ReadPlayParams(const char* text, playparams::T_PlayParams* out);
    // Makes the record the current game's start parameters.
    void CommitPlayParams(const playparams::T_PlayParams& params);
    // Arms the callback holder for a game start (callback, user, window).
    void ArmCallBacks(SdkEventCallBack callback, void* user);
    // The common part of TakePlayGame and ReconPlayGame once the channel is
    // logged in: waits for the end of a stop under way (WaitForStopEnd);
    // refused while a game runs, when that wait is not possible, or for
    // unreadable parameters; otherwise the game of gameType is armed.
    bool JoinPlayGame(const char* text, int gamepadCount, SdkEventCallBack callback, void* user, int gameType);
    // Starts the streaming link when the game machine accepted the start.
    void StartLink();
    // Common reading of a game machine's reply, with its logs; false when the
    // body or its code is missing.
    bool ReadReply(const signalmsg::T_SignalMessage& msg, signalmsg::T_SignalReply* reply);
    // A report text: the format filled with the reply's code and message.
    static std::string FormatReply(const char* format, int code, const std::string& msg);
    bool IsPeer(const signalmsg::T_SignalMessage& msg) const;
    // Records a request to the machine `key` whose reply, of id `replyId`,
    // is owed to the game armed now; the ticket withdraws it when it was not
    // sent.
    uint64_t OweReply(const std::string& replyId, const std::string& key);
    // Which game's request a reply to this device answers (CReplyOrder), the
    // request then owed no more: none owed (a machine's own message), the game
    // armed now, or one armed before it (the machine read that game's request
    // late, and its reply is that game's, whatever the session does now).
    enum ReplyMatch { emReplyUnasked, emReplyThisGame, emReplyEarlierGame };
    ReplyMatch MatchReply(const signalmsg::T_SignalMessage& msg);
    void LogEarlierGamesReply(const signalmsg::T_SignalMessage& msg);
    // True (logged) when the reply answers a request of an earlier game.
    bool AnswersEarlierGame(const signalmsg::T_SignalMessage& msg);
    // okStatus for a reply code of 200, else failStatus with the code.
    void RaiseOutcome(int code, int okStatus, int failStatus);
    // A peer's reply that only tells success or failure, raised with
    // RaiseOutcome (a handler's result).
    int OnOutcomeReply(const signalmsg::T_SignalMessage& msg, int okStatus, int failStatus);
    // Requirements of the in-game exports, each logging its refusal.
    // Logged in, no stop pending (else stoppingRefusal is logged) and the
    // streaming link connected.
    bool RequireGameRunning(const char* stoppingRefusal = "The game has not quit, cannot restart the game");
    // A message-server socket that is connected.
    bool RequireMsConnected();
    // Sends a built in-game command; false (logged) when it was not built or
    // did not leave.
    bool SendCommand(const char* name, bool built, const std::string& text);
    // Closes one owned window: out of the event thread's registry, host
    // callbacks off, main reference cleared when it is the main window,
    // closed; deleted with its last holder.
    void CloseOwnedWin(std::shared_ptr<CGameWin> window, bool isMain);
    // Windows whose close was asked for on the SDL event thread itself (where
    // a window cannot be closed, nor the holder disabled): done by the session
    // thread's next pass or the next window call from another thread.
    void CloseDeferredWins();

    // With m_initMutex held: waits until no un-initialisation is under way;
    // false at once, without waiting, on a thread that one waits for.
    bool WaitForUnInitEnd(std::unique_lock<std::mutex>& initLock);
    // The work of KQ_SdkUnInit, without m_initMutex, marked under way.
    void UnInitWork();

    // Sets the running flag and starts the session thread unless its loop is
    // still alive (then that loop serves the init). False when no thread
    // could be had; then `error` holds the system's error number.
    bool StartRunLoop(int* error);
    // The passes of one initialisation: until an un-initialisation (the
    // running flag cleared or the epoch moved on), then the socket is closed.
    void RunPasses(uint64_t epoch);
    // After a login: starts the streaming link's one-time set-up of the
    // process (GStreamer, the DTLS certificate, the decoder's library) on a
    // thread of the registry's (CGameDispatch::StartLinkSetUp), once.
    void PrepareLink();
    // The back-end login of `generation`, on the session thread.
    bool Login(uint64_t generation);
    uint64_t InitGeneration();
    // The attempt of `generation` is still the one the session waits for (no
    // un-initialisation or newer init since): only then are its events raised.
    bool IsCurrentLogin(uint64_t generation);
    // Clears login-pending unless a newer init asked for another login.
    void EndLoginAttempt(uint64_t generation);
    void BeforeLoginTold();
    static void SleepMs(int ms);
    // Sleeps until WakeRunLoop or until `deadline` (a CSessionClock time;
    // TimePoint::max() for none). With a test clock set the time may jump at
    // any moment, so then the sleep ends after kTestClockPoll at the latest.
    void WaitForWork(TimePoint deadline);
    static constexpr std::chrono::milliseconds kTestClockPoll{10};
    // The shortest sleep between passes while a time-out or a ping is due.
    static constexpr std::chrono::milliseconds kRetryPause{10};

    static int64_t ToTicks(TimePoint t) { return t.time_since_epoch().count(); }
    static TimePoint FromTicks(int64_t n) { return TimePoint(TimePoint::duration(n)); }

    std::atomic<bool> m_bUseH265{false};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bLoggedIn{false};
    std::atomic<bool> m_bStopRequested{false};
    // A KQ_ExitGame is between its look at the game and its stop request:
    // another thread's call meanwhile finds the stop taken.
    std::atomic<bool> m_bStopCalling{false};
    // Set on the session thread while FinishStop delivers 50012.
    std::atomic<bool> m_bStopEventDelivering{false};
    std::atomic<bool> m_bLoginPending{false};
    std::atomic<bool> m_bGameStarted{false};
    std::atomic<bool> m_bAwaitFirstFrame{false};
    std::atomic<bool> m_bMsConnected{false};
    // The game was dropped by a reply or a link error while its link or
    // socket may still run: a following stop still stops them.
    std::atomic<bool> m_bDropped{false};
    std::atomic<int> m_nGameStatus{emGameIdle};
    std::atomic<int> m_nGameType{emGameTypeNone};
    std::atomic<int> m_nGamepadCount{0};
    std::atomic<int> m_nControlVersion{0};
    std::atomic<int64_t> m_startTime{0};  // ticks of CSessionClock
    std::atomic<int64_t> m_connectTime{0};

    mutable std::mutex m_textMutex;
    T_SdkInitValues m_init;
    playparams::T_PlayParams m_params;  // the current game's start parameters
    bool m_bGameParams = false;         // m_params counts (see BsHostHeld)

    // Serialises KQ_SdkInit, the reset and taking a login's result, so that a
    // login that finishes after an un-initialisation changes nothing.
    std::mutex m_loginMutex;
    uint64_t m_nInitGeneration = 0;
    std::function<void()> m_beforeLoginTold;  // m_loginMutex

    CCallBackHolder m_callback;

    // One KQ_SdkInit or KQ_SdkUnInit at a time: an init holds the lock across
    // its work, an un-initialisation marks itself under way and works without
    // it, as it waits for the event thread and for deliveries whose host
    // callbacks may call either export (see WaitForUnInitEnd).
    std::mutex m_initMutex;
    std::condition_variable m_initCv;
    bool m_bUnInitUnderWay = false;  // m_initMutex
    // Guards the loop's end against an init: the running flag's setting by
    // an init, the loop's last look at it, and the finished flag.
    mutable std::mutex m_runMutex;
    bool m_bRunFinished = true;
    std::thread m_runThread;
    // The streaming link's one-time set-up was asked for (PrepareLink; the
    // session thread only).
    bool m_bLinkSetUpAsked = false;
    std::atomic<bool> m_bRunning{false};
    // Moved on by every un-initialisation, so that the loop notices one even
    // when an init has set the running flag again before its next check.
    std::atomic<uint64_t> m_nRunEpoch{0};
    std::atomic<int> m_nApiRefs{0};
    std::atomic<uint64_t> m_nPasses{0};
    // Games armed so far: the session thread paces reconnects of one game
    // only, and a newly armed game opens its socket at once.
    std::atomic<uint64_t> m_nGamesArmed{0};
    // The start commands, stops and offers whose replies are owed, with the
    // game (m_nGamesArmed) each was sent for.
    CReplyOrder m_replyOrder;
    // The game (m_nGamesArmed) whose link was started on a start
    // acknowledgement that may have been an earlier game's: its own, when it
    // comes, is not told again if it accepts, and ends the game and that link
    // if it refuses.
    std::atomic<uint64_t> m_nStartTakenEarly{0};
    // The game (m_nGamesArmed) that ended on a start refusal that may have
    // been an earlier game's: its own answer, when it comes, is not told.
    std::atomic<uint64_t> m_nStartRefusedEarly{0};
    std::mutex m_stopEndMutex;  // the wait for a stop's end. Leaf.
    std::condition_variable m_stopEndCv;
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;
    bool m_bWakePending = false;  // guarded by m_wakeMutex

    std::mutex m_poolMutex;
    CThreadPool* m_pReportPool = nullptr;
    // The last stop report (-> m_textMutex, m_poolMutex): due from the stop
    // request until it is built; built until it is posted or queued.
    std::mutex m_stopReportMutex;
    bool m_bStopReportDue = false;
    bool m_bStopReportBuilt = false;
    std::string m_strStopReportHost;
    std::string m_strStopReportBody;
    bool m_bPoolStarted = false;

    CMsConnection m_ms;  // the message-server socket

    // Game windows the session owns, by handle, and the main window (one of
    // them, or a window a test gave).
    std::mutex m_winMutex;
    std::map<CGameWin*, std::shared_ptr<CGameWin>> m_wins;
    std::list<std::shared_ptr<CGameWin>> m_deferredWins;
    CGameMsgCallBack* m_pMainWin = nullptr;
    std::atomic<bool> m_bCloseDeferred{false};   // deferred windows or a deferred disable wait
    std::atomic<bool> m_bDisablePending{false};  // the holder is to be disabled off the event thread

    CStreamStats m_stats;
    CServicePoster m_poster;  // joins its threads when it goes
    CFileTransSession m_fileTrans{*this};
    // The links the drive holds, one entry per hold: the key and the link's
    // number. A drive message is handed to the drive and its hold recorded
    // under m_driveHoldLock, which OnDriveQueueRoom takes too, so a hold is
    // on record before the drive can hand it back, and each release goes to
    // the link its hold went to: a link that ended (the game before) took its
    // holds with it, and the key's next link is not let go of holds it never
    // had (its own holds then still hold it).
    std::mutex m_driveHoldLock;
    std::deque<std::pair<std::string, uint64_t>> m_driveHolds;
    CDriverRedirection m_driverRedirection{this};
    // After the handler it serves shares to, so it goes first.
    CDriveShare m_driveShare{this, &m_driverRedirection};
    // Last: its resend threads use the members above (stopped and joined
    // first thing in the destructor).
    CInputSender m_input{*this};
};
