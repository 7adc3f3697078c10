// CGameClient's transitions of a game: its arming by a start call and every
// way it ends (the table in GameClient.h). Each is the one place of its change.

#include "GameClient.h"

#include "RtcClientMap.h"
#include "SdkStatus.h"
#include "tracery.h"

#include <atomic>

void CGameClient::ArmGame(int gameType, int gamepadCount) {
    // Counted before any state the session thread reads: a pass that sees
    // this game's status also sees it as a new game, and so never takes its
    // socket for an earlier game's (which would let its reconnects skip
    // their pause).
    m_nGamesArmed.fetch_add(1);
    m_nGameStatus = emGameStarting;
    m_nGameType = gameType;
    m_bMsConnected = false;
    // The new game's link is not up before its own connect event: until then
    // the link calls refuse and the link time-out runs.
    m_bConnected = false;
    DropHeldMessages();
    m_bAwaitFirstFrame = false;
    m_startTime = ToTicks(Clock::Now());
    m_nGameStatus = emWaitMsConnect;
    m_nGamepadCount = gamepadCount;
    m_bGameStarted = true;
    WakeRunLoop();
}

void CGameClient::SetLinkConnected() {
    m_connectTime = ToTicks(Clock::Now());
    m_bAwaitFirstFrame = true;
    m_bConnected = true;
    WakeRunLoop();
}

namespace {
std::atomic<int> g_socketClosePauseMs{100};
}  // namespace

void CGameClient::SetSocketClosePauseMs(int ms) { g_socketClosePauseMs = ms > 0 ? ms : 0; }

void CGameClient::EndGameAndLink(const std::string& key) {
    m_nGameStatus = emGameIdle;
    m_bConnected = false;
    m_bMsConnected = false;
    // Before the link stops: a request the game queued is not carried out
    // once the worker's reply on the stopped link fails.
    m_driverRedirection.EndLink();
    // Links are known by the game machine's key alone. Another session of
    // this process that plays on the same machine may have started its own
    // under it meanwhile (this one un-initialised while its stop ran): that
    // link is not this stop's to end.
    if (CRtcClientMap::GetInstance()->Find(key) == this) StopRtc(key);
    DropHeldMessages();
    m_bGameStarted = false;
    m_bAwaitFirstFrame = false;
    m_bDropped = false;
}

void CGameClient::FinishStop() {
    // The report is built first: a KQ_SdkUnInit during the steps below
    // clears the texts it carries (and then posts it itself).
    BuildStopReportIfDue();
    const std::string key = GetGlKey();
    EndGameAndLink(key);
    if (m_ms.Exists()) {
        SleepMs(g_socketClosePauseMs.load());
        m_ms.Stop();
        // The socket's thread has ended. A handler on it that had passed its
        // stop check just before the stop was asked for went on meanwhile:
        // it may have moved the status on after the idle above (the start
        // command sent) or started the link after it was stopped (the start
        // acknowledged). Left so, the session would refuse every later start
        // and a link would run for no game; both end here, as above.
        EndGameAndLink(key);
    }
    std::string host;
    std::string body;
    if (TakeStopReport(&host, &body)) QueueReport(host, body);
    SetGlKey("");
    // The stop's work is done: a start made from the callback of 50012 (on
    // this thread) is taken and ends the stop request itself; one made on
    // another thread meanwhile still waits, so that no new game is armed
    // before its host was told of the end of the game before.
    const uint64_t armed = m_nGamesArmed.load();
    m_bStopEventDelivering = true;
    RaiseStatus(sdkstatus::kGameStopped);
    m_bStopEventDelivering = false;
    LOG_TRACE("gs->ua: Stop Game Succ");
    // The stop stays pending until here, so that a game start made meanwhile
    // waits (or is refused) instead of losing its key and socket to this
    // sequence. A game started from the callback ended it already, and may
    // have asked for its own stop since.
    if (m_nGamesArmed.load() == armed) EndStopRequest();
}

void CGameClient::EndStopRequest() {
    {
        std::lock_guard<std::mutex> lock(m_stopEndMutex);
        m_bStopRequested = false;
    }
    m_stopEndCv.notify_all();
}

bool CGameClient::WaitForStopEnd() {
    if (!m_bStopRequested) return true;
    bool onRunThread;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        // Without a running session thread nobody ends the stop.
        if (m_bRunFinished) return false;
        onRunThread = m_runThread.get_id() == std::this_thread::get_id();
    }
    if (onRunThread && m_bStopEventDelivering) {
        // From the callback of the stop's 50012: the stop is over but for
        // this delivery.
        EndStopRequest();
        return true;
    }
    if (onRunThread || CCallBackHolder::DeliveringOnThisThread()) return false;
    LOG_TRACE("a start waits for the end of the game before");
    std::unique_lock<std::mutex> lock(m_stopEndMutex);
    return m_stopEndCv.wait_for(lock, kStopEndWait, [this] { return !m_bStopRequested; });
}

void CGameClient::IdleWhileStopping() {
    m_bMsConnected = false;
    m_nGameStatus = emGameIdle;
    m_bGameStarted = false;
    m_bAwaitFirstFrame = false;
    LOG_TRACE("change game state is init");  // log text fixed by the design
}

void CGameClient::DropGame() {
    // The mark first: a start that sees the session idle also sees it.
    m_bDropped = true;
    // The game's drive requests are not served any more.
    m_driverRedirection.EndLink();
    m_bMsConnected = false;
    m_nGameStatus = emGameIdle;
    m_bGameStarted = false;
}

void CGameClient::EndOnReply(const char* format, int code, const std::string& msg, int status, bool endLink) {
    ReportEvent(emReportGameEvent, FormatReply(format, code, msg));
    // The key before the drop: a start made once the session is idle puts
    // its own in place.
    const std::string key = GetGlKey();
    DropGame();
    // Before the status: a host that starts again from its callback finds no
    // link of this game left. The game stays dropped, so that the host's stop
    // still ends its connection.
    if (endLink) EndLinkOfDroppedGame(key);
    RaiseStatus(status, 0, code);
}

void CGameClient::EndLinkOfDroppedGame(const std::string& key) {
    LOG_TRACE("the link of the dropped game %s ends", key.c_str());
    if (!key.empty() && CRtcClientMap::GetInstance()->Find(key) == this) StopRtc(key);
    // The link's thread has ended: nothing sets these again.
    m_bConnected = false;
    m_bAwaitFirstFrame = false;
    DropHeldMessages();
}

void CGameClient::EndOnLinkLoss(int code) {
    // The link is gone: it counts as connected no more (the link calls
    // refuse, and a later start's link time-out runs), and no first frame is
    // awaited. The state changes before the event is raised, so that a host
    // that starts again from its callback finds the session idle; the mark
    // comes before the status, so that a start that sees the session idle
    // also sees what is left of this game to end.
    m_bConnected = false;
    m_bAwaitFirstFrame = false;
    DropHeldMessages();
    DropGame();
    WakeRunLoop();
    if (code != kRtcErrorDisconnected) {
        ReportEvent(emReportGameQuit, "gs->ua: offer/answer set/create failed [403]");  // wire text fixed by the design
        RaiseStatus(sdkstatus::kLinkFail, sdkstatus::kLinkFailError);
        // Wire text fixed by the design.
        ReportEvent(emReportGameEvent, "ua->gs: offer/answer set/create failed[403]. Stop Game");
    } else {
        RaiseStatus(sdkstatus::kLinkLost);
        // Wire text fixed by the design.
        ReportEvent(emReportGameEvent, "ua->gs: Webrtc disconnect width gs. Stop Game");
    }
}

void CGameClient::EndOnMsTimeout() {
    m_ms.Stop();
    m_bConnected = false;
    m_bMsConnected = false;
    ReportEvent(emReportGameEvent, "ua->gs: ms timeout, establishment failed");
    m_bGameStarted = false;
    RaiseStatus(sdkstatus::kMsTimeout);
    LOG_ERROR("ua->gs: ms timeout, establishment failed");
}

void CGameClient::EndOnLinkTimeout() {
    m_ms.Stop();
    m_bMsConnected = false;
    m_driverRedirection.EndLink();
    StopRtc(GetGlKey());
    DropHeldMessages();
    ReportEvent(emReportGameEvent, "ua->gs: rtc timeout, establishment failed");
    RaiseStatus(sdkstatus::kLinkFail, sdkstatus::kLinkFailTimeout);
    m_bGameStarted = false;
    LOG_ERROR("ua->gs: rtc timeout, establishment failed");
}

void CGameClient::EndDroppedLink() {
    if (!m_bDropped.exchange(false)) return;
    // The key is still the dropped game's: its link (which may still run and
    // raise events under that key) ends before the new game takes over. From
    // the link's own callback the end follows as soon as the callback returns.
    const std::string key = GetGlKey();
    if (key.empty()) return;
    LOG_TRACE("the link of the dropped game %s ends before the new start", key.c_str());
    // What it asked of the drive since the game was dropped goes with it.
    m_driverRedirection.EndLink();
    StopRtc(key);
}
