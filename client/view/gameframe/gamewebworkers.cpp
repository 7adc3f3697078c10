// GameWeb's workers: the session handle and its session token, the client
// init and the user info.

#include "view/gameframe/gameweb.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "config/config.h"
#include "other/algorithm.h"
#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/ciphersettings.h"
#include "other/displaysettings.h"
#include "other/httpclient.h"
#include "other/stringfunc.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/gamewebshared.h"
#include "view/gameframe/portalwire.h"
#include "view/gamewidget/gamecloud.h"
#include "winkqsdk.h"

using namespace gamewebshared;

namespace {

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---------------------------------------------------------------------------
// Session handle and session token

void SdkInitCallBack(int type, void* data, void* user) {
    if (type != SDK_EVENT_STATUS || data == nullptr) return;
    const SdkStatusEvent* event = static_cast<const SdkStatusEvent*>(data);
    const std::string text = event->text != nullptr ? AnsiToUtf8(event->text) : std::string();
    if (event->code == 50000) {
        LOG_DEBUG("SDK CallBack >>> %d %s", event->code, text.c_str());
    } else if (event->code == 50001 || event->code == 50002) {
        LOG_ERROR("SDK CallBack >>> %d %s", event->code, text.c_str());
    } else {
        return;
    }
    // The user pointer is the ticket of the init this login belongs to.
    const auto ticket = reinterpret_cast<std::uintptr_t>(user);
    std::lock_guard<std::mutex> lock(g_liveMutex);
    const auto it = g_loginTickets.find(ticket);
    if (it == g_loginTickets.end()) return;
    auto* view = static_cast<GameWeb*>(it->second);
    g_loginTickets.erase(it);  // a login reports once
    view->onLibraryLogin(ticket, event->code);
}

void GameWeb::onLibraryLogin(std::uintptr_t ticket, int code) {
    std::uintptr_t unreported = ticket;
    m_nUnreportedTicket.compare_exchange_strong(unreported, 0);
    if (ticket != m_nLoginTicket.load()) {
        // A login with a session the view no longer uses (the page signed in
        // as another user since): neither the latest session's login nor
        // its failure. A session token that waited for it to end logs in.
        LOG_WARNING("library login %d of an earlier session ignored", code);
        QMetaObject::invokeMethod(
            this, [this] { initAfterEarlierLogin(); }, Qt::QueuedConnection);
        return;
    }
    if (code == 50000) {
        m_nBackoffSteps = 10;
        m_bLibraryLoggedIn = true;
        // A start that waits for the login goes on at once. (The call goes
        // with this view if it is deleted first.)
        QMetaObject::invokeMethod(
            this, [this] {
                if (m_pLoginWait) m_pLoginWait->quit();
            },
            Qt::QueuedConnection);
        return;
    }
    m_bLibraryLoggedIn = false;
    // A failed library login: a new session token after the back-off, which
    // doubles up to 60 s.
    const int backoff = m_nBackoffSteps.load();
    m_nRetryAtMs = NowMs() + static_cast<long long>(backoff) * g_stepMs.load();
    m_nBackoffSteps = std::min(backoff * 2, 600);
    m_nLoginFailures.fetch_add(1);
    m_bNeedCloudToken = true;
    LOG_WARNING("library login failed (%d): new session token in %d ms", code, backoff * g_stepMs.load());
}

void GameWeb::initGameCloudThread() {
    for (;;) {
        if (m_bStopCloudToken) {
            LOG_TRACE("initGameCloudThread end1");
            return;
        }
        if (waitSteps(50, m_bStopCloudToken)) {
            LOG_TRACE("initGameCloudThread end2");
            return;
        }
        if (!m_bNeedCloudToken) continue;
        if (NowMs() < m_nRetryAtMs.load()) continue;
        int code = 0;
        QString msg;
        QString token;
        {
            QMutexLocker lock(&m_mutex);
            m_strCloudToken.clear();
        }
        std::string askedWith;
        const bool ok = getCloudToken(code, msg, token, askedWith);
        if (!ok) {
            LOG_ERROR("get game cloud token is error, code = %d msg = %s", code, msg.toUtf8().constData());
            continue;
        }
        if (token.isEmpty()) {
            LOG_WARNING("get game cloud token is empty, code = %d msg = %s", code, msg.toUtf8().constData());
            continue;
        }
        {
            QMutexLocker lock(&m_mutex);
            // The page signed in again (or out) while the back end answered:
            // the session is the earlier user's, and the library logging in
            // with it would play and bill as that user. The next turn asks
            // with the login token of now.
            if (m_strUserToken.toStdString() != askedWith) {
                LOG_WARNING("session token of an earlier sign-in dropped: the page signed in again since");
                m_bNeedCloudToken = true;
                continue;
            }
            m_strCloudToken = token;
            m_bNeedCloudToken = false;
        }
        emit signInitGameCloud(token);
        LOG_TRACE("init game cloud sdk is success");
    }
}

GameWeb::WorkerCopy GameWeb::workerCopy() const {
    QMutexLocker lock(&m_mutex);
    return WorkerCopy{m_strAsUrl, m_strBsUrl, m_strUserToken.toStdString(), m_stDeviceInfo};
}

bool GameWeb::postWorkerForm(const std::string& url, const std::map<std::string, std::string>& form,
                             const T_DeviceInfo& device, std::string* body, std::string* received, bool* refused) {
    std::string error;
    bool octet = false;
    if (refused != nullptr) *refused = false;
    if (!HttpClient::instance().post(url, form, *body, error, octet, &m_cancel)) {
        LOG_ERROR("http post is error. %s", error.c_str());  // log text fixed by the design
        if (refused != nullptr) *refused = HttpClient::refusedForSize(error);
        return false;
    }
    *received = *body;
    if (octet) {
        *body = Algorithm::instance().encryptionAndDecryption(*body, device.sn, CipherSettings::replyKey(), true, 0);
    }
    return true;
}

bool GameWeb::getCloudToken(int& code, QString& msg, QString& token, std::string& askedWith) {
    msg = QString::fromUtf8("内部错误");
    const WorkerCopy copy = workerCopy();
    const std::string& userToken = copy.userToken;
    askedWith = userToken;
    const T_DeviceInfo& device = copy.device;
    const std::string url = copy.asUrl.toStdString() + "/kqapi/getToken";
    LOG_TRACE("get token url : %s", url.c_str());
    const PortalWire::Form form = PortalWire::tokenForm(device, userToken);
    LogForm("--------------------- ua get cloud token  ----------------------",
            "--------------------- ua get cloud token end ----------------------", form);
    if (userToken.empty()) {
        code = 158000;
        LOG_WARNING("user_token is empty");
        return false;
    }
    std::string body;
    std::string received;
    if (!postWorkerForm(url, form, device, &body, &received)) {
        code = 158001;
        return false;
    }
    if (!body.empty() && HttpClient::logWrites(0)) {
        LOG_TRACE("post get cloud token response : %s", HttpClient::replyExcerpt(body, &PortalWire::maskReply).c_str());
    }
    std::string msgText;
    std::string tokenText;
    std::string exception;
    const bool ok = PortalWire::parseTokenReply(body, code, msgText, tokenText, exception);
    msg = QString::fromStdString(msgText);
    if (code == 158007) LOG_ERROR("get bs token exception: %s", exception.c_str());
    if (ok) token = QString::fromStdString(tokenText);
    return ok;
}

void GameWeb::initAfterEarlierLogin() {
    if (m_strDeferredInitToken.isEmpty() || !m_pGameCloud || !m_bCloudAwaitsLogin || m_bStopCloudToken) return;
    // The library's login ends with its report and clears its flag right
    // after: the init follows a few steps later, so that it is not taken
    // for a repeat of the login just ended (and dropped).
    QTimer::singleShot(5 * g_stepMs.load(), this, [this] {
        if (m_strDeferredInitToken.isEmpty() || !m_pGameCloud || !m_bCloudAwaitsLogin || m_bStopCloudToken) return;
        slotsInitGameCloud(m_strDeferredInitToken);
    });
}

void GameWeb::slotsInitGameCloud(QString token) {
    {
        // The page signed in again (or out) after the worker sent this
        // session on: it is the earlier user's, and logging in with it would
        // play and bill as that user until the next turn's session came.
        QMutexLocker lock(&m_mutex);
        if (m_bNeedCloudToken || token != m_strCloudToken) {
            LOG_WARNING("session token of an earlier sign-in dropped: the page signed in again since");
            if (token == m_strDeferredInitToken) m_strDeferredInitToken.clear();
            return;
        }
    }
    if (m_pGameCloud && !m_bCloudAwaitsLogin) {
        // A login replaces the session's host callback with this view's and
        // starts the session over: the open cloud game would lose its events
        // (its start would never complete) while it streams. The login waits
        // until the game's view has gone; a newer token replaces this one.
        m_strDeferredInitToken = token;
        m_nLoginTicket = 0;  // the library's login is not of this session
        LOG_TRACE("init game cloud sdk deferred until the cloud game ends");
        return;
    }
    // The library takes no new login while one is under way: it would keep
    // the earlier session (another user's, after a sign-in) and report that
    // login as if it were this one.
    const std::uintptr_t earlier = m_nUnreportedTicket.load();
    if (earlier != 0) {
        if (m_pGameCloud) {
            // A start waits for this login with the session's window made,
            // which ending the library's session would close: this login
            // follows once the earlier one has reported.
            m_strDeferredInitToken = token;
            m_nLoginTicket = 0;
            LOG_TRACE("init game cloud sdk deferred until the earlier login has ended");
            return;
        }
        // Nothing holds the session: the earlier login is ended, its outcome
        // told to nobody, and the library takes this one.
        LOG_TRACE("init game cloud sdk ends the earlier login under way");
        KQ_SdkUnInit(m_pSdk);
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_loginTickets.erase(earlier);
        m_nUnreportedTicket = 0;
    }
    m_strDeferredInitToken.clear();
    LOG_TRACE("init game cloud sdk");
    const QByteArray url = m_strAsUrl.toUtf8();
    const QByteArray tokenBytes = token.toUtf8();
    std::string sn;
    {
        QMutexLocker lock(&m_mutex);
        sn = m_stDeviceInfo.sn;
    }
    std::uintptr_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        ticket = NewLoginTicket(this);
    }
    m_bLibraryLoggedIn = false;
    // Set before the call: the library may report on its threads before the
    // call has returned.
    m_nLoginTicket = ticket;
    m_nUnreportedTicket = ticket;
    if (!KQ_SdkInit(m_pSdk, url.constData(), "", sn.c_str(), tokenBytes.constData(), SdkInitCallBack,
                    reinterpret_cast<void*>(ticket))) {
        // Nothing under way: a report that came (the session thread could
        // not start) has been handled.
        std::uintptr_t unreported = ticket;
        m_nUnreportedTicket.compare_exchange_strong(unreported, 0);
        m_bNeedCloudToken = true;
        LOG_WARNING("init game cloud sdk is error");
        return;
    }
    LOG_TRACE("init game cloud sdk is success");
}

// ---------------------------------------------------------------------------
// Client init and user info

bool GameWeb::workerRetry(const char* worker, int& failures, int& waitSteps) {
    ++failures;
    if (failures >= kClientInitAttempts) {
        LOG_ERROR("%s given up after %d failed attempts", worker, failures);
        return false;
    }
    if (failures > 1) waitSteps = std::min(waitSteps * 2, kClientInitMaxWaitSteps);
    LOG_WARNING("%s attempt %d of %d failed: next one in %d ms", worker, failures, kClientInitAttempts,
                waitSteps * g_stepMs.load());
    return true;
}

bool GameWeb::clientInitThread() {
    bool first = true;
    int failures = 0;
    int wait = kClientInitFirstWaitSteps;
    for (;;) {
        if (m_bStopClientInit) return false;
        if (!first && waitSteps(wait, m_bStopClientInit)) return false;
        first = false;
        const WorkerCopy copy = workerCopy();
        const std::string& userToken = copy.userToken;
        const T_DeviceInfo& device = copy.device;
        const std::string url = copy.bsUrl.toStdString() + "/api/clientInit";
        LOG_TRACE("get client init data url : %s", url.c_str());
        LOG_TRACE("get client init data sn : %s", device.sn.c_str());
        const PortalWire::Form form = PortalWire::userForm(device, userToken);
        LogForm("--------------------- get client init info ----------------------",
                "---------------------get client init info end ----------------------", form);
        std::string body;
        std::string received;
        bool refused = false;
        if (!postWorkerForm(url, form, device, &body, &received, &refused)) {
            // The back end would send the same reply again.
            if (refused) {
                LOG_ERROR("client init reply refused for its size: not asked again");
                return false;
            }
            if (!workerRetry("client init", failures, wait)) return false;
            continue;
        }
        if (body.empty()) {
            LOG_ERROR("get client init data response is error: %s", tracery::Excerpt(received).c_str());
            return false;
        }
        if (HttpClient::logWrites(0)) {
            LOG_TRACE("get client init data response : %s",
                      HttpClient::replyExcerpt(body, &PortalWire::maskReply).c_str());
        }
        QStringList adverts;
        PortalWire::LogLines log;
        const PortalWire::InitResult result = PortalWire::parseClientInitReply(body, adverts, log);
        LogLines(log);
        if (result == PortalWire::InitResult::Retry) {
            if (!workerRetry("client init", failures, wait)) return false;
            continue;
        }
        if (result == PortalWire::InitResult::Unusable) return false;
        emit signAdvertisingInfo(adverts);
        return true;
    }
}

void GameWeb::slotsGetUserInfo() { m_tasks << QtConcurrent::run([this] { getUserInfo(); }); }

bool GameWeb::getUserInfo() {
    bool first = true;
    int failures = 0;
    int wait = kClientInitFirstWaitSteps;
    for (;;) {
        if (m_bStopUserInfo) return false;
        if (!first && waitSteps(wait, m_bStopUserInfo)) return false;
        first = false;
        const WorkerCopy copy = workerCopy();
        const std::string& userToken = copy.userToken;
        const T_DeviceInfo& device = copy.device;
        const std::string url = copy.bsUrl.toStdString() + "/api/user/info";
        LOG_TRACE("get user info url : %s", url.c_str());
        const PortalWire::Form form = PortalWire::userForm(device, userToken);
        LogForm("--------------------- get user info ----------------------",
                "---------------------get user info end ----------------------", form);
        if (userToken.empty()) {
            LOG_WARNING("user_token is empty");
            return false;
        }
        std::string body;
        std::string received;
        if (!postWorkerForm(url, form, device, &body, &received)) return false;
        if (body.empty()) {
            LOG_ERROR("post get user info response is error: %s", tracery::Excerpt(received).c_str());
            return false;
        }
        if (HttpClient::logWrites(0)) {
            LOG_TRACE("post get user info response : %s", HttpClient::replyExcerpt(body, &PortalWire::maskReply).c_str());
        }
        std::string userId;
        std::string deviceId;
        PortalWire::LogLines log;
        const PortalWire::UserResult result = PortalWire::parseUserInfoReply(body, userId, deviceId, log);
        LogLines(log);
        if (result == PortalWire::UserResult::Retry) {
            if (!workerRetry("user info", failures, wait)) return false;
            continue;
        }
        if (result == PortalWire::UserResult::Failed) return false;
        if (!PortalWire::isSafeUserId(userId)) {
            LOG_ERROR("user id from the back end refused: not a safe file name");
            return false;
        }
        bool changed = false;
        {
            QMutexLocker lock(&m_mutex);
            // Asked for a sign-in that the page has replaced (or ended)
            // since: the reply names the earlier user, whose settings file
            // must not become this run's. The new sign-in has a task of its
            // own.
            if (m_strUserToken.toStdString() != userToken) {
                LOG_WARNING("user info of an earlier sign-in dropped: the page signed in again since");
                return false;
            }
            m_strDeviceId = QString::fromStdString(deviceId);
            if (m_strUserName != QString::fromStdString(userId)) {
                m_strUserName = QString::fromStdString(userId);
                changed = true;
            }
        }
        if (changed) {
            Config::instance().initUserConf(userId, m_strDataPath.toStdString());
            if (!win::Registry::SetString(kTervaneToolsKey, "user", userId)) {
                LOG_ERROR("write user to key failed");
            }
            LOG_TRACE("write user from key. user = %s", userId.c_str());
            emit signUserChanged();
        }
        emit signSetGlobalShortCut(0);
        return true;
    }
}
