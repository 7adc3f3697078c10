// CGameClient: the object behind a session handle.
//
// Holds the login parameters, the state of the current game and its
// connections, the callback holder and the per-session components. Its
// session thread (run, on Poco's default thread pool) is a loop of 10 ms
// passes that performs the back-end login, connects and pings the message
// server, watches the time-outs of a game start and carries out the stop of a
// game. Other threads hand it work through atomic flags.
//
// The session is the sink of its message-server socket (CWebSocketImpl):
// it registers, sends the start command of the game type, dispatches every
// received message by its "id" and, when the game machine accepts the start,
// starts the streaming link and relays its offer and candidates as "rtc_sdp".
// Streamlink's events for the game machine's key come in through OnRtcEvent.
//
// The session is also its windows' input sink (GameCallBack) and the link of
// its input sender (CInputSender::Link): input packets leave on the streaming
// link under the game machine's key. It owns the game windows it created
// (KQ_CreateWin), keeps one of them as its main window, turns the link's
// statistics events into host texts and back-end reports, and answers the
// in-game exports.
//
// Still to come with their own work: the clipboard and file transfer, the
// drive sharing and the drive redirection. Where the session calls into them,
// the hooks below say so.
#pragma once

#include "CallBackHolder.h"
#include "GameCallBack.h"
#include "InputSender.h"
#include "PlayParams.h"
#include "ServicePoster.h"
#include "StreamStats.h"
#include "SessionClock.h"
#include "SignalMessages.h"
#include "streamlink.h"
#include "websocket.h"
#include "winkqsdk.h"

#include <Poco/Runnable.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <condition_variable>
#include <thread>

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

class CGameClient : public Poco::Runnable, public CWebSocketImpl, public GameCallBack, public CInputSender::Link {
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

    CGameClient();
    ~CGameClient() override;
    CGameClient(const CGameClient&) = delete;
    CGameClient& operator=(const CGameClient&) = delete;

    // The session thread's body: passes until an un-initialisation, then,
    // when an init came meanwhile, passes again for it (see StartRunLoop).
    void run() override;
    // No loop runs and none is about to (the session may then be deleted).
    bool IsRunFinished() const;
    // Passes the session thread has begun (for observers that wait a pass).
    uint64_t PassCount() const { return m_nPasses.load(); }
    // Has the session thread run a pass soon: whatever changes what a pass
    // does (a login, a stop, a game's or a link's state, a deferred window
    // close, an un-initialisation) calls this. Between passes the thread
    // sleeps until woken or until its next time-out is due.
    void WakeRunLoop();
    bool IsRunning() const { return m_bRunning.load(); }

    // KQ_SdkInit / KQ_SdkUnInit. Neither waits for the session thread or any
    // other library thread, so both may be called from any host callback
    // (un-initialise, then initialise again, on the thread of the callback).
    bool SdkInit(const char* baseUrl, const char* channelId, const char* deviceSerial, const char* token,
                 SdkEventCallBack callback, void* user);
    bool SdkUnInit();
    // Puts the session back to its defaults.
    void Reset();

    // The back-end login, on the session thread. True when it succeeded.
    bool sdkLoading();

    // Calls of exports that are running on this session (the registry counts
    // them; the session is not deleted while any runs).
    std::atomic<int>& ApiRefs() { return m_nApiRefs; }

    // Raises a status event through the callback holder (see SdkStatus.h for
    // codes, variants and which take a number or a text).
    void RaiseStatus(int code, int variant = 0, int number = 0, const char* text = nullptr);
    // Raises 50041 with the monitor count after the text buffer.
    void RaiseMonitorCount(int count);

    // Back-end event report: false for an unknown kind.
    bool ReportEvent(int kind, const std::string& text);

    CCallBackHolder& CallBackHolder() { return m_callback; }

    // Arms the session thread for a game (the common part of the three game
    // start calls): status 1, the type, message server not connected, the
    // start time, status 2, the gamepad count, then game-started.
    void ArmGame(int gameType, int gamepadCount);

    // Closes the main window as KQ_CloseWin with is-main set does: the
    // callback holder is disabled (no delivery running or to come) and the
    // window references are cleared.
    void CloseMainWindow();

    // The streaming link's events for this session's key (RtcCallBack).
    void OnRtcEvent(EmCallbackEvent event, void* data, int64_t size, int extra);
    // Relays a local offer (isOffer) or candidate of the link as "rtc_sdp".
    void SendRtcSdp(const char* text, bool isOffer);
    // Link state: connect codes 200 / 600, error codes 402 / 403 / 404.
    void WebrtcConnectProc(int code);
    void WebrtcErrorProc(int code);
    // First-frame detection, then the frame goes to the main window.
    void OnVideoFrame(const RtcVideoFrameEvent& frame);
    // One data-channel message of the game machine (0xA3, module, payload).
    void OnDataChannel(const uint8_t* data, size_t size, int extra);

    // --- game launch and stop (KQ_StartGame ... KQ_ExitGame) ---------------
    bool StartGame(const char* params, int gamepadCount, SdkEventCallBack callback, void* user);
    bool TakePlayGame(const char* params, int gamepadCount, SdkEventCallBack callback, void* user);
    bool ReconPlayGame(const char* params, int gamepadCount, SdkEventCallBack callback, void* user);
    bool HangUpGame(const char* hangUpConfig);
    bool RestartGame(const char* saveTime, const char* saveEnable);
    bool StopGame(const std::string& reason);

    // The session's main game window (KQ_CreateWin with is-main set); the
    // game-start calls hand it to the callback holder.
    void SetMainWindow(CGameMsgCallBack* window);

    // --- game windows (KQ_CreateWin, KQ_CloseWin and the pass-throughs) -----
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
    // The window when this session owns it, held for the caller's use (null
    // otherwise).
    std::shared_ptr<CGameWin> FindWin(void* window);
    size_t WindowCount();

    // --- input (GameCallBack: the windows' sink) -----------------------------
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

    CInputSender& Input() { return m_input; }

    // --- in-game exports -------------------------------------------------------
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
    bool SetEncodecFormat(int format);
    bool SetMouseData(int posx, int posy, int width, int height, uint8_t relativex, uint8_t relativey, uint8_t btn,
                      uint8_t wheel);
    bool SetKeyboardData(std::list<T_KeyboardEvent> keys);
    bool SetTouchData(int a, int b, int c, const std::list<T_TouchPoint>& points);
    bool SendTextToGs(uint8_t type, const char* text, int length);

    // --- statistics --------------------------------------------------------------
    // One statistics event of the link `key` (on the link's thread).
    void SendNetWorkToApp(const std::string& key, const char* text);
    CServicePoster& Poster() { return m_poster; }
    CStreamStats& Stats() { return m_stats; }

    // --- signalling (CWebSocketImpl and the senders) -------------------------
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

    // Handlers of the received messages (0 done or ignored, -1 a required
    // field is missing).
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

    bool IsServiceInfoPending() const { return m_poster.IsServiceInfoPending(); }
    // The start parameters of the current game (a copy).
    playparams::T_PlayParams GetPlayParams() const;
    // One outgoing clipboard or file-transfer packet (fan-out of the
    // registry): put on this session's link when it is meant for it.
    int FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, const std::string& target);

    // --- state shared with the signalling, link and input work -------------
    int GameStatus() const { return m_nGameStatus.load(); }
    void SetGameStatus(int status) { m_nGameStatus.store(status); }
    int GameType() const { return m_nGameType.load(); }
    void SetGameType(int type) { m_nGameType.store(type); }
    bool IsLoggedIn() const { return m_bLoggedIn.load(); }
    bool IsConnected() const { return m_bConnected.load(); }
    bool IsGameStarted() const { return m_bGameStarted.load(); }
    bool IsStopRequested() const { return m_bStopRequested.load(); }
    void RequestStop() {
        m_bStopRequested.store(true);
        WakeRunLoop();
    }
    bool IsMsConnected() const { return m_bMsConnected.load(); }
    void SetMsConnected(bool on) {
        m_bMsConnected.store(on);
        WakeRunLoop();
    }
    bool IsAwaitingFirstFrame() const { return m_bAwaitFirstFrame.load(); }
    bool UseH265() const { return m_bUseH265.load(); }
    void SetUseH265(bool on) { m_bUseH265.store(on); }
    int GamepadCount() const { return m_nGamepadCount.load(); }
    // The streaming link's media connection came up / went down (connect
    // time, awaiting-first-frame).
    void SetLinkConnected();
    void SetLinkDisconnected() {
        m_bConnected.store(false);
        WakeRunLoop();
    }
    // The first video frame arrived: true when it was awaited.
    bool TakeFirstFrame() { return m_bAwaitFirstFrame.exchange(false); }

    // Texts (copies; guarded).
    std::string GetBaseUrl() const;
    std::string GetBsHost() const;
    std::string GetChannelId() const;
    std::string GetToken() const;
    std::string GetDeviceSerial() const;
    std::string GetGlKey() const;
    std::string GetScId() const;
    std::string GetMsUrl() const;
    void SetGlKey(const std::string& key);
    void SetScId(const std::string& scId);
    void SetMsUrl(const std::string& url);
    void SetBsHost(const std::string& host);

    // Sessions alive in this process.
    static int LiveCount();

private:
    // Message-server socket: made when the session thread starts, deleted
    // when it ends. Senders on other threads hold a reference while they send.
    void MsSocketCreate();
    int MsSocketConnect(const std::string& url);
    void MsSocketStop();
    void MsSocketDelete();
    bool MsSocketExists() const;
    std::shared_ptr<CWebSocket> MsSocket() const;

    // A drop: message server not connected, idle, game not started. The link
    // and the socket stay until a stop.
    void Drop();
    // A reply that ends the game: its event (format with the code and the
    // message) is reported, the game dropped and status raised with the code.
    void DropOnReply(const char* format, int code, const std::string& msg, int status);
    // Reads the start parameters into a fresh record (nothing of the session
    // changes).
    bool ReadPlayParams(const char* text, playparams::T_PlayParams* out);
    // Makes the record the current game's start parameters.
    void CommitPlayParams(const playparams::T_PlayParams& params);
    // A start after a drop: the dropped game's link is stopped (its socket is
    // connected again by the session thread for the new game) and the mark
    // cleared. Nothing when the session was not dropped.
    void EndDroppedLink();
    // Arms the callback holder for a game start (callback, user, window).
    void ArmCallBacks(SdkEventCallBack callback, void* user);
    // The common part of TakePlayGame and ReconPlayGame once the channel is
    // logged in: refused while a game runs or stops, or for unreadable
    // parameters; otherwise the game of gameType is armed.
    bool JoinPlayGame(const char* text, int gamepadCount, SdkEventCallBack callback, void* user, int gameType);
    // Starts the streaming link when the game machine accepted the start.
    void StartLink();
    // The lock-key state goes to the game machine when the link connects
    // (with the input packets).
    void SendLockKeyState();
    // Common reading of a game machine's reply, with its logs; false when the
    // body or its code is missing.
    bool ReadReply(const signalmsg::T_SignalMessage& msg, signalmsg::T_SignalReply* reply);
    bool IsPeer(const signalmsg::T_SignalMessage& msg) const;
    // okStatus for a reply code of 200, else failStatus with the code.
    void RaiseOutcome(int code, int okStatus, int failStatus);
    // A peer's reply that only tells success or failure, raised with
    // RaiseOutcome (a handler's result).
    int OnOutcomeReply(const signalmsg::T_SignalMessage& msg, int okStatus, int failStatus);
    // Guards of the in-game exports (each logs its refusal; GuardA logs
    // stoppingRefusal while the game stops).
    bool GuardA(const char* stoppingRefusal = "The game has not quit, cannot restart the game");
    bool GuardB();
    // Sends a built in-game command; false (logged) when it was not built or
    // did not leave.
    bool SendCommand(const char* name, bool built, const std::string& text);
    // Closes one owned window: out of the event thread's registry, host
    // callbacks off, main references cleared when it is the main window,
    // closed; deleted with its last holder.
    void CloseOwnedWin(std::shared_ptr<CGameWin> window, bool isMain);
    // Windows whose close was asked for on the SDL event thread itself (where
    // a window cannot be closed, nor the holder disabled): done by the session
    // thread's next pass or the next window call from another thread.
    void CloseDeferredWins();

    // Sets the running flag and starts the session thread unless its loop is
    // still alive (then that loop serves the init). The thread is the
    // session's own (joined when the next one starts or the session goes), so
    // the number of sessions is bounded only by the machine. False when no
    // thread could be had; then `error` holds the system's error number.
    bool StartRunLoop(int* error);
    // The passes of one initialisation: until an un-initialisation (the
    // running flag cleared or the epoch moved on), then the socket is closed.
    void RunPasses(uint64_t epoch);

    // Steps of the session thread's pass.
    bool Login(uint64_t generation);
    uint64_t InitGeneration();
    // The attempt of `generation` is still the one the session waits for (no
    // un-initialisation or newer init since): only then are its events raised.
    bool IsCurrentLogin(uint64_t generation);
    // Clears login-pending unless a newer init asked for another login.
    void EndLoginAttempt(uint64_t generation);
    void StopSequence();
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
    std::atomic<bool> m_bLoginPending{false};
    std::atomic<bool> m_bGameStarted{false};
    std::atomic<bool> m_bAwaitFirstFrame{false};
    std::atomic<bool> m_bMsConnected{false};
    std::atomic<int> m_nGameStatus{emGameIdle};
    std::atomic<int> m_nGameType{emGameTypeNone};
    std::atomic<int> m_nGamepadCount{0};
    std::atomic<int64_t> m_startTime{0};    // ticks of CSessionClock
    std::atomic<int64_t> m_connectTime{0};

    // Login parameters and the start parameters the session thread reads.
    mutable std::mutex m_textMutex;
    std::string m_strChannelId;
    std::string m_strBaseUrl;
    std::string m_strBsHost;
    std::string m_strToken;
    std::string m_strDeviceSerial;
    std::string m_strGlKey;
    std::string m_strScId;
    std::string m_strMsUrl;
    // KQ_SdkInit's own token and channel id (the defaults of every game's
    // start parameters; the effective ones above may come from them).
    std::string m_strInitToken;
    std::string m_strInitChannelId;
    playparams::T_PlayParams m_params;

    // Serialises KQ_SdkInit, the reset and taking a login's result, so that a
    // login that finishes after an un-initialisation changes nothing.
    std::mutex m_loginMutex;
    uint64_t m_nInitGeneration = 0;

    CCallBackHolder m_callback;
    void* m_pUser = nullptr;
    std::atomic<CGameMsgCallBack*> m_pMainWin{nullptr};

    std::mutex m_initMutex;  // one KQ_SdkInit / KQ_SdkUnInit at a time
    // Guards the loop's end against an init: the running flag's setting by
    // an init, the loop's last look at it, and the finished flag.
    mutable std::mutex m_runMutex;
    bool m_bRunFinished = true;
    std::thread m_runThread;  // the session thread
    std::atomic<bool> m_bRunning{false};
    // Moved on by every un-initialisation, so that the loop notices one even
    // when an init has set the running flag again before its next check.
    std::atomic<uint64_t> m_nRunEpoch{0};
    std::atomic<int> m_nApiRefs{0};
    std::atomic<uint64_t> m_nPasses{0};
    std::mutex m_wakeMutex;
    std::condition_variable m_wakeCv;
    bool m_bWakePending = false;  // guarded by m_wakeMutex

    std::mutex m_poolMutex;  // the report pool may be used by any thread
    CThreadPool* m_pReportPool = nullptr;
    bool m_bPoolStarted = false;

    mutable std::mutex m_socketMutex;
    std::shared_ptr<CWebSocket> m_pWebSocket;

    std::atomic<int> m_nControlVersion{0};
    // The game was dropped by a reply or a link error while its link or
    // socket may still run: a following stop still stops them.
    std::atomic<bool> m_bDropped{false};

    // Game windows the session owns, by handle; the main one among them.
    std::mutex m_winMutex;
    std::map<CGameWin*, std::shared_ptr<CGameWin>> m_wins;
    std::list<std::shared_ptr<CGameWin>> m_deferredWins;
    std::atomic<bool> m_bCloseDeferred{false};   // deferred windows or a deferred disable wait
    std::atomic<bool> m_bDisablePending{false};  // the holder is to be disabled off the event thread
    CGameWin* m_pMainGameWin = nullptr;

    // Statistics and their posts (the poster joins its threads when it goes).
    CStreamStats m_stats;
    CServicePoster m_poster;
    // Last: its resend threads use the members above (stopped and joined
    // first thing in the destructor).
    CInputSender m_input{*this};
};
