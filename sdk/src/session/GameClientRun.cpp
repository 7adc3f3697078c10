// CGameClient's session thread: its start by KQ_SdkInit, its passes (login,
// deferred window closes, the stop, the message-server connection and ping,
// the time-outs) and its sleep between them.

#include "GameClient.h"

#include "GameDispatch.h"
#include "SdkStatus.h"
#include "tracery.h"

#include <functional>
#include <mutex>
#include <system_error>

bool CGameClient::StartRunLoop(int* error) {
    std::lock_guard<std::mutex> lock(m_runMutex);
    m_bRunning = true;
    if (!m_bRunFinished) {
        // The loop of an earlier init has not ended yet: it may be on its way
        // out, or this very call may run on its thread or on a thread that its
        // exit joins (the message-server socket's reader, a link's thread,
        // from a host callback). Nothing waits for it here: seeing the running
        // flag set again when it has closed its socket, it starts over and
        // serves this init. So two loops never run at once and no init blocks.
        LOG_TRACE("sdkLoading: the running session thread serves this init");
        return true;
    }
    // The thread of a loop that has ended: it has let go of this lock and
    // only returns, so joining it here is short.
    if (m_runThread.joinable()) m_runThread.join();
    m_bRunFinished = false;
    try {
        m_runThread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        LOG_ERROR("session thread cannot start: %s", e.what());
        if (error != nullptr) *error = e.code().value();
        m_bRunFinished = true;
        m_bRunning = false;
        return false;
    }
    return true;
}

bool CGameClient::IsRunFinished() const {
    // Under the loop's lock: once this answers true the loop's thread has let
    // go of the lock and touches the session no more, so it may be deleted.
    std::lock_guard<std::mutex> lock(m_runMutex);
    return m_bRunFinished;
}

namespace {
std::mutex g_linkSetUpHookMutex;
std::function<void()>& LinkSetUpHook() {
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void CGameClient::SetLinkSetUpHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_linkSetUpHookMutex);
    LinkSetUpHook() = std::move(hook);
}

void CGameClient::PrepareLink() {
    // One attempt per session: a set-up that failed fails again.
    if (m_bLinkSetUpAsked || RtcPrepared() || RtcTransport() != kRtcTransportWebRtc) return;
    m_bLinkSetUpAsked = true;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_linkSetUpHookMutex);
        hook = LinkSetUpHook();
    }
    // A thread of its own: the set-up takes seconds (tens on a loaded
    // machine), and a game started meanwhile connects the message server and
    // goes on with its start as usual; its link, when the start is accepted,
    // waits for the set-up. The thread touches nothing of the session and is
    // the registry's: a host that destroys the session and exits at once
    // does not wait for the set-up, whose remaining steps the exit stops.
    // When it cannot start, the first link's start makes the set-up on its
    // way.
    CGameDispatch::GetInstance()->StartLinkSetUp([hook] {
        if (hook) hook();
        LOG_TRACE("the streaming link's one-time set-up starts");
        if (PrepareRtc() != 0) {
            LOG_ERROR("the streaming link cannot be set up (GStreamer or webrtcbin missing, or the process ends)");
            return;
        }
        LOG_TRACE("the streaming link's one-time set-up is done");
    });
}

void CGameClient::SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void CGameClient::WakeRunLoop() {
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_bWakePending = true;
    }
    m_wakeCv.notify_all();
}

void CGameClient::WaitForWork(TimePoint deadline) {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    const auto woken = [this] { return m_bWakePending; };
    if (Clock::HasSource()) {
        m_wakeCv.wait_for(lock, kTestClockPoll, woken);
    } else if (deadline == TimePoint::max()) {
        m_wakeCv.wait(lock, woken);
    } else {
        m_wakeCv.wait_until(lock, deadline, woken);
    }
    m_bWakePending = false;
}

void CGameClient::run() {
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        epoch = m_nRunEpoch.load();
    }
    for (;;) {
        RunPasses(epoch);
        std::lock_guard<std::mutex> lock(m_runMutex);
        if (!m_bRunning) {
            LOG_TRACE("CGameClient::run is out");  // log text fixed by the design
            // Last: once this is seen (under the lock), the session may be
            // deleted at any moment.
            m_bRunFinished = true;
            return;
        }
        // An init came after the un-initialisation that ended the passes:
        // serve it with a fresh socket.
        epoch = m_nRunEpoch.load();
        LOG_TRACE("CGameClient::run starts over for a new init");
    }
}

void CGameClient::RunPasses(uint64_t epoch) {
    m_ms.Create(this);
    bool socketStarted = false;
    TimePoint lastConnect{};
    uint64_t gameConnected = 0;  // the game (by arming) the socket was opened for
    TimePoint lastPing = Clock::Now();

    while (m_bRunning && m_nRunEpoch.load() == epoch) {
        m_nPasses.fetch_add(1);
        // 1. Login.
        if (m_bLoginPending) {
            const uint64_t generation = InitGeneration();
            const bool loggedIn = Login(generation);
            if (loggedIn && RaiseLoginStatus(generation, sdkstatus::kInitSucc)) {
                LOG_TRACE("gs->ua: sdk init succ");  // log text fixed by the design
            }
            EndLoginAttempt(generation);
            // A game may follow now: the link's one-time set-up of the
            // process starts here, and not on the first game's way from its
            // start to its offer.
            if (loggedIn) PrepareLink();
        }

        // Window closes asked for on the SDL event thread.
        CloseDeferredWins();

        // 2. Stop.
        if (m_bStopRequested) FinishStop();

        // 3. Connection work.
        if (m_bGameStarted && !m_bStopRequested) {
            const TimePoint now = Clock::Now();
            const TimePoint start = FromTicks(m_startTime.load());
            if (m_nGameStatus == emWaitMsConnect && !m_bMsConnected && now - start >= kMsConnectTimeout) {
                EndOnMsTimeout();
                continue;
            }
            if (!m_bConnected && now - start >= kRtcConnectTimeout) {
                EndOnLinkTimeout();
                continue;
            }
            // The pacing below spaces the reconnects of one game: a socket
            // opened for an earlier game does not hold back a new one.
            const uint64_t game = m_nGamesArmed.load();
            if (socketStarted && game != gameConnected) socketStarted = false;
            if (!socketStarted) {
                if (m_ms.Connect(GetMsUrl()) != 0) {
                    SleepMs(10);
                    continue;
                }
                socketStarted = true;
                gameConnected = game;
                lastConnect = now;
            }
            if (!m_bMsConnected && socketStarted && now - lastConnect > kMsReconnectInterval) {
                socketStarted = false;
                SleepMs(10);
                continue;
            }
            if (m_bMsConnected && now - lastPing >= kPingInterval && m_ms.Exists() && SendPing()) {
                lastPing = now;
            }
        }

        // 4. First-frame time-out. The flag is taken, not just cleared: a
        // first frame that arrives between the look at the clock and here
        // has taken it already, and then only its 50009 is raised.
        if (m_bAwaitFirstFrame && Clock::Now() - FromTicks(m_connectTime.load()) >= kFirstFrameTimeout &&
            m_bAwaitFirstFrame.exchange(false)) {
            RaiseStatus(sdkstatus::kFirstFrameTimeout);
            ReportEvent(emReportGameEvent, "ua->gs: rtc stream timeout. Stop Game");  // wire text fixed by the design
        }

        // 5. Sleep until something changes or the next time-out is due.
        TimePoint next = TimePoint::max();
        const auto due = [&next](TimePoint t) {
            if (t < next) next = t;
        };
        if (m_bGameStarted && !m_bStopRequested) {
            const TimePoint start = FromTicks(m_startTime.load());
            if (m_nGameStatus == emWaitMsConnect && !m_bMsConnected) due(start + kMsConnectTimeout);
            if (!m_bConnected) due(start + kRtcConnectTimeout);
            // The reconnect check passes once strictly more than the interval is over.
            if (!m_bMsConnected && socketStarted) {
                due(lastConnect + kMsReconnectInterval + std::chrono::milliseconds(1));
            }
            if (m_bMsConnected) due(lastPing + kPingInterval);
        }
        if (m_bAwaitFirstFrame) due(FromTicks(m_connectTime.load()) + kFirstFrameTimeout);
        // A step that is due but could not be done (a ping the socket did not
        // take) is tried again after a short pause, not at once.
        if (next != TimePoint::max()) {
            const TimePoint soonest = Clock::Now() + kRetryPause;
            if (next < soonest) next = soonest;
        }
        WaitForWork(next);
    }

    m_ms.Stop();
    // Joins the socket's reader thread. A host callback running there may
    // itself have un-initialised and initialised the session again: no
    // export waits for this thread, so the callback returns and the join ends.
    m_ms.Delete();
}
