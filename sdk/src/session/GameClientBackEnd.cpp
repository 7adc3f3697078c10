// CGameClient and the back end: the login of KQ_SdkInit (on the session
// thread), the status events to the host and the back-end event reports (on
// the report pool's thread).

#include "GameClient.h"

#include "HttpCurl.h"
#include "LogExcerpt.h"
#include "ReportEvent.h"
#include "SdkLoading.h"
#include "SdkStatus.h"
#include "SendMsgToBsTask.h"
#include "ServerPcInfo.h"
#include "ThreadPool.h"
#include "displaymodes.h"
#include "tracery.h"

#include <cstring>
#include <vector>

namespace {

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

uint64_t CGameClient::InitGeneration() {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    return m_nInitGeneration;
}

void CGameClient::EndLoginAttempt(uint64_t generation) {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    if (generation == m_nInitGeneration) m_bLoginPending = false;
}

bool CGameClient::Login(uint64_t generation) {
    SdkLoadingInfo info;
    std::string baseUrl;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        info.channelId = m_init.channelId;
        info.deviceSerial = m_init.deviceSerial;
        info.token = m_init.token;
        baseUrl = m_init.baseUrl;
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
        LOG_ERROR("as url: %s code = %d", baseUrl.c_str(), rc);  // log text fixed by the design
        // An attempt that an un-initialisation overtook tells its failure to
        // nobody: the host of a newer init may already be listening.
        RaiseLoginStatus(generation, sdkstatus::kInitConnectFail, rc);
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
    // Log text fixed by the design.
    LOG_ERROR("ua->bs: sdkLoading is error. code = %d, msg = SDK authentication failed, \t\t\t\tverification of the "
              "provided authentication information failed",
              sdkstatus::kInitAuthFail);
    RaiseLoginStatus(generation, sdkstatus::kInitAuthFail, status);
    return false;
}

void CGameClient::SetBeforeLoginToldHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    m_beforeLoginTold = std::move(hook);
}

void CGameClient::BeforeLoginTold() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> loginLock(m_loginMutex);
        hook = m_beforeLoginTold;
    }
    if (hook) hook();
}

bool CGameClient::IsCurrentLogin(uint64_t generation) {
    std::lock_guard<std::mutex> loginLock(m_loginMutex);
    return generation == m_nInitGeneration && m_bRunning;
}

void CGameClient::RaiseStatus(int code, int variant, int number, const char* text) {
    char buf[sdkstatus::kTextSize];
    sdkstatus::FormatText(buf, sizeof buf, code, variant, number, text);
    m_callback.OnStatusEvent(code, buf, static_cast<int>(sdkstatus::kTextSize));
}

bool CGameClient::RaiseLoginStatus(uint64_t generation, int code, int number) {
    BeforeLoginTold();
    char buf[sdkstatus::kTextSize];
    sdkstatus::FormatText(buf, sizeof buf, code, 0, number);
    // Asked within the delivery: an un-initialisation that has not yet
    // cleared the running flag waits for this delivery when it disables the
    // holder; one that has, makes it tell nothing.
    return m_callback.OnStatusEventIf(code, buf, static_cast<int>(sdkstatus::kTextSize),
                                      [this, generation] { return IsCurrentLogin(generation); });
}

void CGameClient::RaiseMonitorCount(int count) {
    char buf[sdkstatus::kMonitorBufferSize] = {0};
    sdkstatus::FormatText(buf, sdkstatus::kTextSize, sdkstatus::kMonitorCount, 0, count);
    int32_t n = count;
    std::memcpy(buf + sdkstatus::kTextSize, &n, sizeof n);
    m_callback.OnStatusEvent(sdkstatus::kMonitorCount, buf, 8);
}

bool CGameClient::ReportEvent(int kind, const std::string& text) {
    std::string host;
    std::string body;
    if (!BuildReport(kind, text, &host, &body)) return false;
    QueueReport(host, body);
    return true;
}

bool CGameClient::BuildReport(int kind, const std::string& text, std::string* host, std::string* body) {
    if (reportevent::ReportCodeText(kind) == nullptr) return false;
    reportevent::T_ReportInfo info;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        info.channelId = ChannelIdHeld();
        info.scId = ScIdHeld();
        info.deviceSerial = m_init.deviceSerial;
        info.token = TokenHeld();
        *host = BsHostHeld();
    }
    {
        CServerPcInfo pcInfo;
        info.model = pcInfo.GetSystemModule();
    }
    PrimaryScreenSize(&info.screenWidth, &info.screenHeight);
    if (!reportevent::BuildReportBody(kind, text, info, body)) return false;
    LOG_INFO("strBody:%s", body->c_str());  // log text fixed by the design
    return true;
}

void CGameClient::QueueReport(const std::string& host, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_poolMutex);
    // Only a started pool takes the task over.
    if (m_pReportPool != nullptr && m_bPoolStarted) {
        m_pReportPool->AddTask(new CSendMsgToBsTask(host, body, reportevent::kReportTries));
    }
}

void CGameClient::BuildStopReportIfDue() {
    std::lock_guard<std::mutex> lock(m_stopReportMutex);
    if (!m_bStopReportDue) return;
    m_bStopReportDue = false;
    const int type = m_nGameType.load();
    const std::string text = "gs->ua: Stop Game Succ. type = " + std::to_string(type);  // wire text fixed by the design
    const int kind = type == emGameTypeHangUp || type == emGameTypeTakenAway ? emReportGameEvent : emReportGameQuit;
    m_bStopReportBuilt = BuildReport(kind, text, &m_strStopReportHost, &m_strStopReportBody);
}

bool CGameClient::TakeStopReport(std::string* host, std::string* body) {
    std::lock_guard<std::mutex> lock(m_stopReportMutex);
    if (!m_bStopReportBuilt) return false;
    m_bStopReportBuilt = false;
    *host = std::move(m_strStopReportHost);
    *body = std::move(m_strStopReportBody);
    m_strStopReportHost.clear();
    m_strStopReportBody.clear();
    return true;
}
