// CGameClient's game launch and stop: KQ_StartGame, KQ_TakePlayGame,
// KQ_ReconPlayGame, KQ_HangUpGame, KQ_RestartGame and KQ_ExitGame. A start
// call only prepares the session and arms its thread; a stop call sends
// "stop_game" and marks the session for stopping.

#include "GameClient.h"

#include "tracery.h"

bool CGameClient::ReadPlayParams(const char* text, playparams::T_PlayParams* out) {
    if (text == nullptr) {
        LOG_ERROR("Parse message failed! (%s)", "");
        return false;
    }
    playparams::T_PlayParamsDefaults defaults;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        defaults.baseUrl = m_init.baseUrl;
        defaults.token = m_init.token;
        defaults.channelId = m_init.channelId;
    }
    if (!playparams::ParsePlayParams(text, defaults, out)) return false;
    // The key is also the "to"/"from" of every signalling message and the
    // key of the link: the log shows a tag of it wherever it appears.
    tracery::AddSecretValue(out->glKey);
    return true;
}

void CGameClient::CommitPlayParams(const playparams::T_PlayParams& params) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_params = params;
    m_bGameParams = true;
}

void CGameClient::ArmCallBacks(SdkEventCallBack callback, void* user) {
    // A disable still pending from a close on the SDL event thread belongs to
    // the game before: this start's callbacks stay on.
    m_bDisablePending = false;
    CGameMsgCallBack* main;
    {
        std::lock_guard<std::mutex> lock(m_winMutex);
        main = m_pMainWin;
    }
    m_callback.SetCallBack(callback, user);
    m_callback.SetWindow(main);
    m_callback.SetEnable(true);
}

bool CGameClient::StartGame(const char* text, int gamepadCount, SdkEventCallBack callback, void* user) {
    LOG_TRACE("StartGame start....");  // log text fixed by the design
    playparams::T_PlayParams params;
    if (!ReadPlayParams(text, &params)) return false;
    if (!m_bLoggedIn) {
        LOG_ERROR("Channel has not been initialized");
        std::string reason;
        SendStopGame(&reason, params.glKey);
        ReportEvent(emReportGameQuit, "sdk channel is not init");  // wire text fixed by the design
        return false;
    }
    if (!WaitForStopEnd()) {
        LOG_ERROR("The game has not quit, cannot start the game");
        return false;
    }
    // Taken, not only looked at: of two starts made at once on different
    // threads one is refused, instead of both arming the one game with each
    // other's parameters and callback.
    int status = emGameIdle;
    if (!m_nGameStatus.compare_exchange_strong(status, emGameStarting)) {
        LOG_ERROR("The game state is wrong and cannot continue. status = %d", status);
        std::string reason;
        SendStopGame(&reason, params.glKey);
        // Wire text fixed by the design.
        ReportEvent(emReportGameQuit, "The game state is wrong and cannot continue. status = " + std::to_string(status));
        return false;
    }
    EndDroppedLink();
    CommitPlayParams(params);
    ArmCallBacks(callback, user);
    ArmGame(emGameTypeStart, gamepadCount);
    ReportEvent(emReportGaming, "start play game");  // wire text fixed by the design
    LOG_TRACE("StartGame end....");  // log text fixed by the design
    return true;
}

bool CGameClient::JoinPlayGame(const char* text, int gamepadCount, SdkEventCallBack callback, void* user,
                               int gameType) {
    if (!WaitForStopEnd()) {
        LOG_ERROR("The game has not quit, cannot restart the game");
        return false;
    }
    // Taken before the callback is: a start refused because another one on
    // another thread got here first leaves that game's callback alone.
    int status = emGameIdle;
    if (!m_nGameStatus.compare_exchange_strong(status, emGameStarting)) {
        LOG_ERROR("The game state is wrong and cannot continue. status = %d", status);
        return false;
    }
    ArmCallBacks(callback, user);
    playparams::T_PlayParams params;
    if (!ReadPlayParams(text, &params)) {
        // Refused: the session is idle again, so a later start is possible.
        m_nGameStatus = emGameIdle;
        return false;
    }
    EndDroppedLink();
    CommitPlayParams(params);
    ArmGame(gameType, gamepadCount);
    return true;
}

bool CGameClient::TakePlayGame(const char* text, int gamepadCount, SdkEventCallBack callback, void* user) {
    LOG_TRACE("TakePlayGame start....");  // log text fixed by the design
    if (!m_bLoggedIn) {
        LOG_ERROR("Channel has not been initialized");
        std::string reason;
        SendStopGame(&reason);
        ReportEvent(emReportGameQuit, "sdk channel is not init");  // wire text fixed by the design
        return false;
    }
    if (!JoinPlayGame(text, gamepadCount, callback, user, emGameTypeTakeOver)) return false;
    ReportEvent(emReportGaming, "start take play game");  // wire text fixed by the design
    LOG_TRACE("TakePlayGame end....");  // log text fixed by the design
    return true;
}

bool CGameClient::ReconPlayGame(const char* text, int gamepadCount, SdkEventCallBack callback, void* user) {
    LOG_TRACE("ReconPlayGame start....");  // log text fixed by the design
    if (!m_bLoggedIn) {
        LOG_ERROR("Channel has not been initialized");
        return false;
    }
    if (!JoinPlayGame(text, gamepadCount, callback, user, emGameTypeReconnect)) return false;
    ReportEvent(emReportGaming, "start recon play game");  // wire text fixed by the design
    LOG_TRACE("ReconPlayGame end....");  // log text fixed by the design
    return true;
}

bool CGameClient::HangUpGame(const char* hangUpConfig) {
    LOG_TRACE("HangUpGame start....");  // log text fixed by the design
    if (!RequireGameRunning("The game has quit, cannot hang up the game") || !RequireMsConnected()) return false;
    std::string text;
    if (!signalmsg::BuildSetHangUpTimer(GetDeviceSerial(), GetGlKey(), hangUpConfig != nullptr ? hangUpConfig : "",
                                        &text)) {
        LOG_ERROR("HangUpGame: the configuration does not fit its message");
        return false;
    }
    if (SendSignal(text) != 0) {
        LOG_ERROR("HangUpGame: set_hang_up_timer not sent");
        return false;
    }
    // Only a hang-up that went out changes how the game is stopped.
    MarkHungUp();
    ReportEvent(emReportGaming, "start hangup play game");  // wire text fixed by the design
    LOG_TRACE("HangUpGame end....");  // log text fixed by the design
    return true;
}

bool CGameClient::RestartGame(const char* saveTime, const char* saveEnable) {
    LOG_TRACE("RestartGame start....");  // log text fixed by the design
    std::string text;
    if (!signalmsg::BuildRestartGame(GetDeviceSerial(), GetGlKey(), saveTime != nullptr ? saveTime : "",
                                     saveEnable != nullptr ? saveEnable : "", &text)) {
        LOG_ERROR("RestartGame: the texts do not fit the message");
        return false;
    }
    if (SendSignal(text) != 0) {
        LOG_ERROR("RestartGame: restart_game not sent");
        return false;
    }
    // Only a restart that went out changes the game's type (how a stop is
    // reported, which command a new registration sends).
    MarkRestarted();
    ReportEvent(emReportGaming, "restart play game");  // wire text fixed by the design
    LOG_TRACE("RestartGame end....");  // log text fixed by the design
    return true;
}

bool CGameClient::StopGame(const std::string& reasonText) {
    LOG_TRACE("StopGame start....");  // log text fixed by the design
    std::string reason = reasonText;
    const int status = m_nGameStatus.load();
    if (m_bStopRequested || status == emGameIdle) {
        if (status != emGameIdle) {
            IdleWhileStopping();
        } else if (!m_bStopRequested && m_bDropped) {
            // A game dropped by a reply or a link error still has its link and
            // socket: the session thread stops them now.
            LOG_TRACE("StopGame: stopping the link and socket of a dropped game");
            // Off before the session thread is woken: it raises 50012.
            m_callback.SwitchOff();
            RequestStop();
            CloseMainWindow();
        }
        return true;
    }
    // One call sends the stop and reports it: a call of another thread made
    // before this one has asked for the stop finds it taken, as it does
    // once the stop is asked for.
    bool calling = false;
    if (!m_bStopCalling.compare_exchange_strong(calling, true)) {
        LOG_TRACE("StopGame: the stop of this game is under way on another thread");
        return true;
    }
    const int type = m_nGameType.load();
    if (type == emGameTypeHangUp || type == emGameTypeTakenAway) {
        ReportEvent(emReportGameEvent, reason);
    } else {
        SendStopGame(&reason);
        ReportEvent(emReportGameQuit, reason);
    }
    // The host's callbacks are off before the session thread is woken for
    // the stop, whose 50012 must reach no host (the close below then waits
    // for deliveries in flight, where it may wait).
    m_callback.SwitchOff();
    RequestStop();
    m_bStopCalling = false;
    CloseMainWindow();
    m_driveShare.StopShareBridge();
    LOG_TRACE("CGameClient::StopGame end");
    return true;
}
