#include "GameClient.h"

#include "GameDispatch.h"
#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "HttpCurl.h"
#include "ReportEvent.h"
#include "RtcClientMap.h"
#include "SdkLoading.h"
#include "SendMsgToBsTask.h"
#include "SdkStatus.h"
#include "ServerPcInfo.h"
#include "ThreadPool.h"
#include "displaymodes.h"
#include "registry.h"
#include "LogExcerpt.h"
#include "tracery.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_liveSessions{0};

constexpr const char* kWebClientKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WebClient\\Parameters";
constexpr const char* kFileSizeLimitName = "FileSizeLimitInBytes";

// The primary screen's size in pixels (0 x 0 when there is no screen).
void PrimaryScreenSize(int* width, int* height) {
    *width = 0;
    *height = 0;
    std::vector<win::MonitorDesc> monitors = win::EnumMonitors();
    if (monitors.empty()) return;
    const win::MonitorDesc* primary = &monitors.front();
    for (const win::MonitorDesc& m : monitors) {
        if (m.primary) {
            primary = &m;
            break;
        }
    }
    *width = primary->rect.right - primary->rect.left;
    *height = primary->rect.bottom - primary->rect.top;
}

}  // namespace

constexpr std::chrono::seconds CGameClient::kMsConnectTimeout;
constexpr std::chrono::seconds CGameClient::kRtcConnectTimeout;
constexpr std::chrono::seconds CGameClient::kFirstFrameTimeout;
constexpr std::chrono::seconds CGameClient::kMsReconnectInterval;
constexpr std::chrono::seconds CGameClient::kPingInterval;
constexpr std::chrono::milliseconds CGameClient::kTestClockPoll;
constexpr std::chrono::milliseconds CGameClient::kRetryPause;

CGameClient::CGameClient() {
    LOG_TRACE("CGameClient::CGameClient is start");
    Reset();
    m_bRunFinished = true;
    m_bRunning = false;
    // Process-wide objects the first session makes: the streaming-key
    // registry (which initialises the streaming library) and the SDL
    // event-thread owner (which starts the SDL thread; without a display SDL
    // stays uninitialised and windows show nothing, the session works on).
    // The drive-redirection handler comes with drive redirection.
    CRtcClientMap::GetInstance();
    CGameSDLSingleton::GetInstance();
    g_liveSessions.fetch_add(1);
}

CGameClient::~CGameClient() {
    // First the input resend threads, which use the session's link.
    m_input.StopResendThreads();
    m_input.JoinResendThreads();
    LOG_TRACE("CGameClient::~CGameClient is out");
    // Windows still open (a host that did not close them): closed before the
    // session, their input sink, goes.
    std::map<CGameWin*, std::shared_ptr<CGameWin>> windows;
    {
        std::lock_guard<std::mutex> lock(m_winMutex);
        windows.swap(m_wins);
        m_pMainGameWin = nullptr;
    }
    m_pMainWin = nullptr;
    m_callback.SetWindow(nullptr);
    for (auto& entry : windows) CloseOwnedWin(std::move(entry.second), false);
    CloseDeferredWins();
    CGameDispatch::GetInstance()->ClipboardUnInit();
    // Links still registered for this session are ended before it goes away:
    // ending a link waits for its callbacks, so none can reach a deleted
    // session.
    for (const std::string& key : CRtcClientMap::GetInstance()->RemoveClient(this)) {
        StopRtc(key);
    }
    LOG_TRACE("CGameClient::~CGameClient is out 1");
    LOG_TRACE("CGameClient::~CGameClient is out 2");
    LOG_TRACE("CGameClient::~CGameClient is out 3");
    m_callback.SetEnable(false);
    // The loop has ended (the session is deleted only then): its thread only
    // returns.
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        if (m_runThread.joinable()) m_runThread.join();
    }
    g_liveSessions.fetch_sub(1);
}

int CGameClient::LiveCount() { return g_liveSessions.load(); }

// ---------------------------------------------------------------------------
// Reset, init, un-init

void CGameClient::Reset() {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    ++m_nInitGeneration;
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        m_pReportPool = nullptr;
    }
    m_pUser = nullptr;
    m_pMainWin = nullptr;
    m_bLoginPending = false;
    m_bConnected = false;
    m_bLoggedIn = false;
    m_bGameStarted = false;
    m_bStopRequested = false;
    m_bAwaitFirstFrame = false;
    m_bUseH265 = false;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_strChannelId.clear();
        m_strBsHost.clear();
        m_strToken.clear();
        m_strInitToken.clear();
        m_strInitChannelId.clear();
        m_strGlKey.clear();
        m_params = playparams::T_PlayParams();  // no TURN or message-server secret stays behind
    }
    m_nGameStatus = emGameIdle;
    m_bMsConnected = false;
    m_nGameType = emGameTypeNone;
    m_bDropped = false;
    m_poster.SetServiceInfoPending(false);
    // The received messages are dispatched by their "id" (SignalIdOf), so
    // there is no handler table to rebuild.
}

bool CGameClient::SdkInit(const char* baseUrl, const char* channelId, const char* deviceSerial, const char* token,
                          SdkEventCallBack callback, void* user) {
    LOG_TRACE("sdkLoading start....");
    const std::string strBaseUrl = baseUrl != nullptr ? baseUrl : "";
    const std::string strChannelId = channelId != nullptr ? channelId : "";
    const std::string strSerial = deviceSerial != nullptr ? deviceSerial : "";
    const std::string strToken = token != nullptr ? token : "";
    if (strBaseUrl.empty() || strToken.empty() || strSerial.empty()) {
        LOG_ERROR("Parameter error");
        return false;
    }
    std::lock_guard<std::mutex> initLock(m_initMutex);
    if (m_bLoginPending) {
        LOG_WARNING("Initialization has started, please do not restart");
        return true;
    }

    bool hasPool;
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        hasPool = m_pReportPool != nullptr;
    }
    if (!hasPool) {
        CThreadPool* pool = new CThreadPool(1);
        const bool started = pool->ThreadPoolStart() == 1;
        int error = 0;
        if (!StartRunLoop(&error)) {
            pool->ThreadPoolStop();
            delete pool;
            // The host hears of it as of any init that cannot reach the back
            // end, with the system's error number in place of a transfer code.
            m_callback.SetCallBack(callback, user);
            m_callback.SetEnable(true);
            RaiseStatus(sdkstatus::kInitConnectFail, 0, error);
            return false;
        }
        std::lock_guard<std::mutex> lock(m_poolMutex);
        m_pReportPool = pool;
        m_bPoolStarted = started;
    }
    m_input.StartResendThreads();

    m_pUser = user;
    m_callback.SetCallBack(callback, user);
    m_callback.SetEnable(true);

    {
        std::lock_guard<std::mutex> loginLock(m_loginMutex);
        {
            std::lock_guard<std::mutex> lock(m_textMutex);
            m_strDeviceSerial = strSerial;
            m_strToken = strToken;
            m_strInitToken = strToken;
            m_strBaseUrl = strBaseUrl;
            m_strBsHost = strBaseUrl;
            m_strChannelId = strChannelId;
            m_strInitChannelId = strChannelId;
            m_strScId.clear();
        }
        m_bLoggedIn = false;
        ++m_nInitGeneration;
        m_bLoginPending = true;
    }
    WakeRunLoop();

    if (!win::Registry::SetDword(kWebClientKey, kFileSizeLimitName, 0xFFFFFFFFu)) {
        LOG_ERROR("write [%s] keys fail ! %s, code = %ld", kFileSizeLimitName, kWebClientKey,
                  static_cast<long>(errno));
    }
    LOG_TRACE("sdkLoading end....");
    return true;
}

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

bool CGameClient::SdkUnInit() {
    std::lock_guard<std::mutex> initLock(m_initMutex);
    LOG_TRACE("sdkUnLoading start....");
    {
        // The loop leaves its passes at its next check (it does not wait for
        // anything of this call, nor this call for it).
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_bRunning = false;
        m_nRunEpoch.fetch_add(1);
    }
    WakeRunLoop();
    m_input.StopResendThreads();
    CThreadPool* pool;
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        pool = m_pReportPool;
        m_pReportPool = nullptr;
    }
    if (pool != nullptr) {
        pool->ThreadPoolStop();
        delete pool;
    }
    CloseMainWindow();
    // A game that is still running loses its link now; its message-server
    // socket is closed by the session thread as it leaves its loop.
    const std::string key = GetGlKey();
    if (!key.empty()) {
        LOG_TRACE("sdkUnLoading stops the link of %s", key.c_str());
        StopRtc(key);
    }
    Reset();
    LOG_TRACE("sdkUnLoading end....");
    return true;
}

// ---------------------------------------------------------------------------
// Login

uint64_t CGameClient::InitGeneration() {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    return m_nInitGeneration;
}

void CGameClient::EndLoginAttempt(uint64_t generation) {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    if (generation == m_nInitGeneration) m_bLoginPending = false;
}

bool CGameClient::sdkLoading() { return Login(InitGeneration()); }

bool CGameClient::Login(uint64_t generation) {
    SdkLoadingInfo info;
    std::string baseUrl;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        info.channelId = m_strInitChannelId;
        info.deviceSerial = m_strDeviceSerial;
        info.token = m_strInitToken;
        baseUrl = m_strBaseUrl;
    }
    {
        CServerPcInfo pcInfo;
        info.model = pcInfo.GetSystemModule();
        info.timeStamp = pcInfo.GetTimeS();
    }
    PrimaryScreenSize(&info.screenWidth, &info.screenHeight);
    const std::string body = BuildSdkLoadingBody(info);

    std::string reply;
    const int rc = httpcurl::HttpSend(baseUrl, kSdkLoadingPath, body, reply, kLoginTimeoutSeconds);
    if (rc != 0) {
        LOG_ERROR("as url: %s code = %d", baseUrl.c_str(), rc);
        // An attempt that an un-initialisation overtook tells its failure to
        // nobody: the host of a newer init may already be listening.
        if (IsCurrentLogin(generation)) RaiseStatus(sdkstatus::kInitConnectFail, 0, rc);
        return false;
    }
    LOG_INFO("ua->bs: sdkLoading:%s", LogExcerpt(reply).c_str());
    int status = 0;
    if (!ParseSdkLoadingReply(reply, &status)) return false;
    if (status == 200) {
        std::lock_guard<std::mutex> loginLock(m_loginMutex);
        // A login that an un-initialisation or a newer init overtook counts
        // for nothing.
        if (generation != m_nInitGeneration || !m_bRunning) return false;
        m_bLoggedIn = true;
        return true;
    }
    LOG_ERROR("ua->bs: sdkLoading is error. code = %d, msg = SDK authentication failed, \t\t\t\tverification of the "
              "provided authentication information failed",
              sdkstatus::kInitAuthFail);
    if (IsCurrentLogin(generation)) RaiseStatus(sdkstatus::kInitAuthFail, 0, status);
    return false;
}

bool CGameClient::IsCurrentLogin(uint64_t generation) {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    return generation == m_nInitGeneration && m_bRunning;
}

// ---------------------------------------------------------------------------
// Events and reports

void CGameClient::RaiseStatus(int code, int variant, int number, const char* text) {
    char buf[sdkstatus::kTextSize];
    sdkstatus::FormatText(buf, sizeof buf, code, variant, number, text);
    m_callback.OnStatusEvent(code, buf, static_cast<int>(sdkstatus::kTextSize));
}

void CGameClient::RaiseMonitorCount(int count) {
    char buf[sdkstatus::kMonitorBufferSize] = {0};
    sdkstatus::FormatText(buf, sdkstatus::kTextSize, sdkstatus::kMonitorCount, 0, count);
    int32_t n = count;
    std::memcpy(buf + sdkstatus::kTextSize, &n, sizeof n);
    m_callback.OnStatusEvent(sdkstatus::kMonitorCount, buf, 8);
}

bool CGameClient::ReportEvent(int kind, const std::string& text) {
    if (reportevent::ReportCodeText(kind) == nullptr) return false;
    reportevent::T_ReportInfo info;
    std::string host;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        info.channelId = m_strChannelId;
        info.scId = m_strScId;
        info.deviceSerial = m_strDeviceSerial;
        info.token = m_strToken;
        host = m_strBsHost;
    }
    {
        CServerPcInfo pcInfo;
        info.model = pcInfo.GetSystemModule();
    }
    PrimaryScreenSize(&info.screenWidth, &info.screenHeight);
    std::string body;
    if (!reportevent::BuildReportBody(kind, text, info, &body)) return false;
    LOG_INFO("strBody:%s", body.c_str());

    std::lock_guard<std::mutex> lock(m_poolMutex);
    // Only a started pool takes the task over.
    if (m_pReportPool != nullptr && m_bPoolStarted) {
        m_pReportPool->AddTask(new CSendMsgToBsTask(host, body, reportevent::kReportTries));
    }
    return true;
}

int CGameClient::FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, const std::string& target) {
    if (!m_bRunning) {
        LOG_TRACE("FileTransDataCallBack %s 0000", target.c_str());
        return 0;
    }
    const std::string key = GetGlKey();
    if ((target == "alluser" || target == key) && !key.empty() && m_bConnected) {
        if (target == "alluser") {
            LOG_TRACE("FileTransDataCallBack %s 1111", key.c_str());
        } else {
            LOG_TRACE("FileTransDataCallBack %s 222", key.c_str());
        }
        return InjectRtcData(key, data, static_cast<int>(length));
    }
    LOG_TRACE("FileTransDataCallBack end %s", target.c_str());
    return -1;
}

// ---------------------------------------------------------------------------
// Game state

void CGameClient::ArmGame(int gameType, int gamepadCount) {
    m_nGameStatus = emGameStarting;
    m_nGameType = gameType;
    m_bMsConnected = false;
    // The new game's link is not up before its own connect event: until then
    // the link calls refuse and the link time-out runs.
    m_bConnected = false;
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

std::string CGameClient::GetBaseUrl() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strBaseUrl;
}
std::string CGameClient::GetBsHost() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strBsHost;
}
std::string CGameClient::GetChannelId() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strChannelId;
}
std::string CGameClient::GetToken() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strToken;
}
std::string CGameClient::GetDeviceSerial() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strDeviceSerial;
}
std::string CGameClient::GetGlKey() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strGlKey;
}
std::string CGameClient::GetScId() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strScId;
}
std::string CGameClient::GetMsUrl() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strMsUrl;
}
void CGameClient::SetGlKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strGlKey = key;
}
void CGameClient::SetScId(const std::string& scId) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strScId = scId;
}
void CGameClient::SetMsUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strMsUrl = url;
}
void CGameClient::SetBsHost(const std::string& host) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strBsHost = host;
}
playparams::T_PlayParams CGameClient::GetPlayParams() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_params;
}

// ---------------------------------------------------------------------------
// Message-server socket

void CGameClient::MsSocketCreate() {
    auto socket = std::make_shared<CWebSocket>(static_cast<CWebSocketImpl*>(this));
    std::lock_guard<std::mutex> lock(m_socketMutex);
    m_pWebSocket = std::move(socket);
}

std::shared_ptr<CWebSocket> CGameClient::MsSocket() const {
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_pWebSocket;
}

int CGameClient::MsSocketConnect(const std::string& url) {
    std::shared_ptr<CWebSocket> socket = MsSocket();
    if (!socket || url.empty()) return -1;
    std::vector<char> buf(url.begin(), url.end());
    buf.push_back('\0');
    return socket->WebSocketInitUrl(buf.data());
}

void CGameClient::MsSocketStop() {
    std::shared_ptr<CWebSocket> socket = MsSocket();
    if (socket) socket->StopWebSocket();
}

void CGameClient::MsSocketDelete() {
    std::shared_ptr<CWebSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        socket.swap(m_pWebSocket);
    }
    // Stopping joins the socket's thread: no callback reaches the session
    // afterwards. A sender that still holds the object deletes it.
    if (socket) socket->StopWebSocket();
}

bool CGameClient::MsSocketExists() const { return MsSocket() != nullptr; }

// ---------------------------------------------------------------------------
// Session thread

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

void CGameClient::StopSequence() {
    const std::string key = GetGlKey();
    m_nGameStatus = emGameIdle;
    m_bConnected = false;
    m_bMsConnected = false;
    StopRtc(key);
    m_bGameStarted = false;
    m_bAwaitFirstFrame = false;
    m_bDropped = false;
    if (MsSocketExists()) {
        SleepMs(100);
        MsSocketStop();
    }
    const int type = m_nGameType.load();
    const std::string text = "gs->ua: Stop Game Succ. type = " + std::to_string(type);
    ReportEvent(type == emGameTypeHangUp || type == emGameTypeTakenAway ? emReportGameEvent : emReportGameQuit, text);
    SetGlKey("");
    RaiseStatus(sdkstatus::kGameStopped);
    LOG_TRACE("gs->ua: Stop Game Succ");
    // The stop stays pending until here, so that a game start made meanwhile
    // is refused instead of losing its key and socket to this sequence.
    m_bStopRequested = false;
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
            LOG_TRACE("CGameClient::run is out");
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
    MsSocketCreate();
    bool socketStarted = false;
    TimePoint lastConnect{};
    TimePoint lastPing = Clock::Now();

    while (m_bRunning && m_nRunEpoch.load() == epoch) {
        m_nPasses.fetch_add(1);
        // 1. Login.
        if (m_bLoginPending) {
            const uint64_t generation = InitGeneration();
            if (Login(generation) && IsCurrentLogin(generation)) {
                RaiseStatus(sdkstatus::kInitSucc);
                LOG_TRACE("gs->ua: sdk init succ");
            }
            EndLoginAttempt(generation);
        }

        // Window closes asked for on the SDL event thread.
        CloseDeferredWins();

        // 2. Stop.
        if (m_bStopRequested) StopSequence();

        // 3. Connection work.
        if (m_bGameStarted && !m_bStopRequested) {
            const TimePoint now = Clock::Now();
            const TimePoint start = FromTicks(m_startTime.load());
            if (m_nGameStatus == emWaitMsConnect && !m_bMsConnected && now - start >= kMsConnectTimeout) {
                MsSocketStop();
                m_bConnected = false;
                m_bMsConnected = false;
                ReportEvent(emReportGameEvent, "ua->gs: ms timeout, establishment failed");
                m_bGameStarted = false;
                RaiseStatus(sdkstatus::kMsTimeout);
                LOG_ERROR("ua->gs: ms timeout, establishment failed");
                continue;
            }
            if (!m_bConnected && now - start >= kRtcConnectTimeout) {
                MsSocketStop();
                m_bMsConnected = false;
                StopRtc(GetGlKey());
                ReportEvent(emReportGameEvent, "ua->gs: rtc timeout, establishment failed");
                RaiseStatus(sdkstatus::kLinkFail, sdkstatus::kLinkFailTimeout);
                m_bGameStarted = false;
                LOG_ERROR("ua->gs: rtc timeout, establishment failed");
                continue;
            }
            if (!socketStarted) {
                if (MsSocketConnect(GetMsUrl()) != 0) {
                    SleepMs(10);
                    continue;
                }
                socketStarted = true;
                lastConnect = now;
            }
            if (!m_bMsConnected && socketStarted && now - lastConnect > kMsReconnectInterval) {
                socketStarted = false;
                SleepMs(10);
                continue;
            }
            if (m_bMsConnected && now - lastPing >= kPingInterval && MsSocketExists() && SendPing()) {
                lastPing = now;
            }
        }

        // 4. First-frame time-out.
        if (m_bAwaitFirstFrame && Clock::Now() - FromTicks(m_connectTime.load()) >= kFirstFrameTimeout) {
            m_bAwaitFirstFrame = false;
            RaiseStatus(sdkstatus::kFirstFrameTimeout);
            ReportEvent(emReportGameEvent, "ua->gs: rtc stream timeout. Stop Game");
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

    MsSocketStop();
    // Joins the socket's reader thread. A host callback running there may
    // itself have un-initialised and initialised the session again: no
    // export waits for this thread, so the callback returns and the join ends.
    MsSocketDelete();
}
