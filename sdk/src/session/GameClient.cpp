// CGameClient's life: construction, destruction, KQ_SdkInit, KQ_SdkUnInit,
// the reset, and the session's texts derived from its two records.

#include "GameClient.h"

#include "GameDispatch.h"
#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "ReportEvent.h"
#include "RtcClientMap.h"
#include "SdkStatus.h"
#include "SendMsgToBsTask.h"
#include "ThreadPool.h"
#include "registry.h"
#include "tracery.h"

#include <cerrno>

namespace {

std::atomic<int> g_liveSessions{0};

constexpr const char* kWebClientKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WebClient\\Parameters";
constexpr const char* kFileSizeLimitName = "FileSizeLimitInBytes";

}  // namespace

constexpr std::chrono::seconds CGameClient::kMsConnectTimeout;
constexpr std::chrono::seconds CGameClient::kRtcConnectTimeout;
constexpr std::chrono::seconds CGameClient::kFirstFrameTimeout;
constexpr std::chrono::seconds CGameClient::kMsReconnectInterval;
constexpr std::chrono::seconds CGameClient::kStopEndWait;
constexpr std::chrono::seconds CGameClient::kPingInterval;
constexpr std::chrono::milliseconds CGameClient::kTestClockPoll;
constexpr std::chrono::milliseconds CGameClient::kRetryPause;

CGameClient::CGameClient() {
    LOG_TRACE("CGameClient::CGameClient is start");  // log text fixed by the design
    Reset();
    // Process-wide objects the first session makes: the streaming-key
    // registry (which initialises the streaming library) and the SDL
    // event-thread owner (which starts the SDL thread; without a display SDL
    // stays uninitialised and windows show nothing, the session works on).
    CRtcClientMap::GetInstance();
    CGameSDLSingleton::GetInstance();
    g_liveSessions.fetch_add(1);
}

CGameClient::~CGameClient() {
    // First the input resend threads, which use the session's link.
    m_input.StopResendThreads();
    m_input.JoinResendThreads();
    LOG_TRACE("CGameClient::~CGameClient is out");  // log text fixed by the design
    // Windows still open (a host that did not close them): closed before the
    // session, their input sink, goes.
    std::map<CGameWin*, std::shared_ptr<CGameWin>> windows;
    {
        std::lock_guard<std::mutex> lock(m_winMutex);
        windows.swap(m_wins);
        m_pMainWin = nullptr;
    }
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
    // No link delivers drive requests now: the handler's worker ends while
    // the session it answers through is whole.
    m_driverRedirection.Shutdown();
    LOG_TRACE("CGameClient::~CGameClient is out 1");  // log text fixed by the design
    RemoveAllConnect();
    LOG_TRACE("CGameClient::~CGameClient is out 2");  // log text fixed by the design
    // The load worker, the local server and the agent end here, while the
    // session they call is whole.
    m_driveShare.Shutdown();
    LOG_TRACE("CGameClient::~CGameClient is out 3");  // log text fixed by the design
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

void CGameClient::Reset() {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    ++m_nInitGeneration;
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        m_pReportPool = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_winMutex);
        m_pMainWin = nullptr;
    }
    m_bLoginPending = false;
    m_bConnected = false;
    DropHeldMessages();
    m_bLoggedIn = false;
    m_bGameStarted = false;
    EndStopRequest();
    m_bAwaitFirstFrame = false;
    m_bUseH265 = false;
    {
        // No token, TURN or message-server secret stays behind.
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_init = T_SdkInitValues();
        m_params = playparams::T_PlayParams();
        m_bGameParams = false;
    }
    m_nGameStatus = emGameIdle;
    m_bMsConnected = false;
    m_nGameType = emGameTypeNone;
    m_bDropped = false;
    m_poster.SetServiceInfoPending(false);
}

bool CGameClient::SdkInit(const char* baseUrl, const char* channelId, const char* deviceSerial, const char* token,
                          SdkEventCallBack callback, void* user) {
    LOG_TRACE("sdkLoading start....");  // log text fixed by the design
    T_SdkInitValues values;
    values.baseUrl = baseUrl != nullptr ? baseUrl : "";
    values.channelId = channelId != nullptr ? channelId : "";
    values.deviceSerial = deviceSerial != nullptr ? deviceSerial : "";
    values.token = token != nullptr ? token : "";
    if (values.baseUrl.empty() || values.token.empty() || values.deviceSerial.empty()) {
        LOG_ERROR("Parameter error");
        return false;
    }
    std::unique_lock<std::mutex> initLock(m_initMutex);
    if (!WaitForUnInitEnd(initLock)) {
        LOG_ERROR("sdkLoading: the session is being un-initialised, this init is refused");
        return false;
    }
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
            initLock.unlock();  // the host may init again from its callback
            RaiseStatus(sdkstatus::kInitConnectFail, 0, error);
            return false;
        }
        std::lock_guard<std::mutex> lock(m_poolMutex);
        m_pReportPool = pool;
        m_bPoolStarted = started;
    }
    m_input.StartResendThreads();

    m_callback.SetCallBack(callback, user);
    m_callback.SetEnable(true);

    {
        std::lock_guard<std::mutex> loginLock(m_loginMutex);
        {
            // KQ_SdkInit's values count again until the next game start.
            std::lock_guard<std::mutex> lock(m_textMutex);
            m_init = std::move(values);
            m_bGameParams = false;
        }
        m_bLoggedIn = false;
        ++m_nInitGeneration;
        m_bLoginPending = true;
    }
    WakeRunLoop();

    if (!win::Registry::SetDword(kWebClientKey, kFileSizeLimitName, 0xFFFFFFFFu)) {
        // Log text fixed by the design.
        LOG_ERROR("write [%s] keys fail ! %s, code = %ld", kFileSizeLimitName, kWebClientKey,
                  static_cast<long>(errno));
    }
    LOG_TRACE("sdkLoading end....");  // log text fixed by the design
    return true;
}

bool CGameClient::WaitForUnInitEnd(std::unique_lock<std::mutex>& initLock) {
    if (!m_bUnInitUnderWay) return true;
    // The un-initialisation under way waits for the event thread's handler
    // (the main window's close) and for the callback holder's deliveries: a
    // call made there would wait for what waits for it.
    if (CGameSDLSingleton::GetInstance()->IsSdlThread() || CCallBackHolder::DeliveringOnThisThread()) return false;
    m_initCv.wait(initLock, [this] { return !m_bUnInitUnderWay; });
    return true;
}

bool CGameClient::SdkUnInit() {
    {
        std::unique_lock<std::mutex> initLock(m_initMutex);
        if (!WaitForUnInitEnd(initLock)) {
            // Asked from a callback the running un-initialisation waits for:
            // that one does what this call asks for.
            LOG_WARNING("sdkUnLoading: already under way");
            return true;
        }
        m_bUnInitUnderWay = true;
    }
    UnInitWork();
    {
        std::lock_guard<std::mutex> initLock(m_initMutex);
        m_bUnInitUnderWay = false;
        m_initCv.notify_all();
    }
    return true;
}

void CGameClient::UnInitWork() {
    LOG_TRACE("sdkUnLoading start....");  // log text fixed by the design
    {
        // The loop leaves its passes at its next check (it does not wait for
        // anything of this call, nor this call for it).
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_bRunning = false;
        m_nRunEpoch.fetch_add(1);
    }
    WakeRunLoop();
    // A game that is stopping (the host quits right after KQ_ExitGame) still
    // gets its last stop report, built now while the session holds its
    // sc_id and token, and posted below since the pool is about to go.
    BuildStopReportIfDue();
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
        m_driverRedirection.EndLink();
        StopRtc(key);
    }
    Reset();
    std::string host;
    std::string body;
    if (TakeStopReport(&host, &body)) {
        CSendMsgToBsTask last(host, body, reportevent::kReportTries);
        last.Run();
    }
    LOG_TRACE("sdkUnLoading end....");  // log text fixed by the design
}

// ---------------------------------------------------------------------------
// The texts in force

std::string CGameClient::GetDeviceSerial() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_init.deviceSerial;
}
std::string CGameClient::GetGlKey() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_params.glKey;
}
std::string CGameClient::GetScId() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return ScIdHeld();
}
std::string CGameClient::GetMsUrl() const {
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_params.msUrl;
}
void CGameClient::SetGlKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_params.glKey = key;
}
