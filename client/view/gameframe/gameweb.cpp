#include "view/gameframe/gameweb.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWindow>
#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "config/config.h"
#include "dataprotection.h"
#include "other/algorithm.h"
#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/appversion.h"
#include "other/ciphersettings.h"
#include "other/displaysettings.h"
#include "other/httpclient.h"
#include "other/processfunc.h"
#include "other/stringfunc.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/configbridge.h"
#include "view/gameframe/gamewebpage.h"
#include "view/gameframe/launchwire.h"
#include "view/gameframe/portalbridge.h"
#include "view/gameframe/portalwire.h"
#include "view/gamewidget/gamebase/queuerequest.h"
#include "view/gameframe/updatewire.h"
#include "view/gamewidget/gamearcade.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"
#include "view/gamewidget/gameh5.h"
#include "winkqsdk.h"

namespace {

// Service addresses used when the common configuration file names none: the
// local service of this installation (scripts/run writes the same into a run
// folder's configuration).
const char kDefaultPortalUrl[] = "http://127.0.0.1:18080/portal/";
const char kDefaultBsUrl[] = "http://127.0.0.1:18080";
const char kDefaultAsUrl[] = "http://127.0.0.1:18080";

const char kUserAgentSuffix[] = " Vellmar/PC/%1 %2";
const char kParamError[] = "参数错误";
// Tip of a setting or token that the store could not write.
const char kStoreFailed[] = "保存失败";
// Indices of the configuration and token codes beyond the argument checks:
// a key outside the known ones, a content the files cannot hold, a write the
// store refused (family * 1000 + index).
constexpr int kKeyRefusedIndex = 6;
constexpr int kContentRefusedIndex = 7;
constexpr int kStoreFailedIndex = 8;
const char kWindowRefused[] = "此触发无效，请稍后再试";

std::atomic<int> g_stepMs{100};

QMutex g_folderMutex;
QString g_programFolder;

// Views whose library callback may still arrive: the callback looks its user
// pointer up here under the lock, and the destructor removes the view before
// it releases the handle.
std::mutex g_liveMutex;
std::set<void*> g_liveViews;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LogLines(const PortalWire::LogLines& lines) {
    for (const auto& line : lines) {
        switch (line.first) {
            case PortalWire::Trace:
                LOG_TRACE("%s", line.second.c_str());
                break;
            case PortalWire::Debug:
                LOG_DEBUG("%s", line.second.c_str());
                break;
            case PortalWire::Info:
                LOG_INFO("%s", line.second.c_str());
                break;
            case PortalWire::Warning:
                LOG_WARNING("%s", line.second.c_str());
                break;
            default:
                LOG_ERROR("%s", line.second.c_str());
                break;
        }
    }
}

void LogForm(const char* head, const char* tail, const PortalWire::Form& form) {
    LOG_TRACE("%s", head);
    for (const std::string& line : PortalWire::formLogLines(form)) LOG_TRACE("%s", line.c_str());
    LOG_TRACE("%s", tail);
}

// A bridge argument read as a JSON object. On failure: the failure text for
// the page ("参数错误" or "参数错误-<parser error>") and the log line.
enum class ArgResult { Object, NotObject, NotJson };
ArgResult ParseArgument(const QString& parameter, QJsonObject& object, QString& failure) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(parameter.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        failure = QString("%1-%2").arg(QString::fromUtf8(kParamError)).arg(static_cast<int>(error.error));
        return ArgResult::NotJson;
    }
    if (!doc.isObject()) {
        failure = QString::fromUtf8(kParamError);
        return ArgResult::NotObject;
    }
    object = doc.object();
    return ArgResult::Object;
}

// A member's text through its variant form (strings as they stand, numbers
// and booleans in their text form).
QString TextMember(const QJsonObject& object, const char* key) { return object.value(key).toVariant().toString(); }

std::string ProtectText(const std::string& plain) {
    if (plain.empty()) return std::string();
    std::string sealed;
    if (!win::DataProtection::Protect(plain, &sealed)) return std::string();
    return sealed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

GameWeb::GameWeb(QWidget* parent) : QWebEngineView(parent) {
    qRegisterMetaType<T_UPDATE>("T_UPDATE");
    qRegisterMetaType<T_GameCloudParam>("T_GameCloudParam");
    qRegisterMetaType<E_GAMECLOUD_TYPE>("E_GAMECLOUD_TYPE");
    qRegisterMetaType<E_FeaturesType>("E_FeaturesType");
    initFolder();
    initData();
    initWeb();
    initConnect();
    initDeviceInfo();
    startThreads();
    initAutoStart();
    QTimer::singleShot(500, this, [this] { emit signGetUserInfo(); });
}

GameWeb::~GameWeb() {
    LOG_TRACE("GameWeb::~GameWeb start");
    // The arcade and H5 windows have no parent: they go with the portal, so
    // that no web page of theirs outlives the web engine's profile.
    delete m_pGameArcade.data();
    delete m_pGameH5.data();
    m_bStopClientInit = true;
    m_bStopUserInfo = true;
    m_bStopUpdate = true;
    m_bStopCloudToken = true;
    wakeWorkers();
    // Requests under way end now instead of running to their time-outs.
    m_cancel.cancel();
    for (QFuture<void>& task : m_tasks) task.waitForFinished();
    m_tasks.clear();
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_liveViews.erase(this);
    }
    // An open cloud view ends its session before the library goes.
    endCloudView();
    KQ_SdkUnInit(m_pSdk);
    KQ_DestroySdkClass(m_pSdk);
    m_pSdk = nullptr;
    // The channel must not outlive the object it publishes.
    if (m_pPage != nullptr) m_pPage->setWebChannel(nullptr);
    if (m_pChannel != nullptr && m_pBridge != nullptr) m_pChannel->deregisterObject(m_pBridge);
    LOG_TRACE("GameWeb::~GameWeb end");
}

void GameWeb::setWaitStepMs(int ms) { g_stepMs = ms > 0 ? ms : 1; }

int GameWeb::waitStepMs() { return g_stepMs.load(); }

void GameWeb::setProgramFolder(const QString& folder) {
    QMutexLocker lock(&g_folderMutex);
    g_programFolder = folder;
}

QString GameWeb::programFolder() {
    QMutexLocker lock(&g_folderMutex);
    return g_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_programFolder;
}

T_DeviceInfo GameWeb::deviceInfo() const {
    QMutexLocker lock(&m_mutex);
    return m_stDeviceInfo;
}

QString GameWeb::userName() const {
    QMutexLocker lock(&m_mutex);
    return m_strUserName;
}

QString GameWeb::deviceId() const {
    QMutexLocker lock(&m_mutex);
    return m_strDeviceId;
}

bool GameWeb::hasCloudToken() const {
    QMutexLocker lock(&m_mutex);
    return !m_strCloudToken.isEmpty();
}

bool GameWeb::bridgeAttached() const { return m_bBridgeAttached; }

void GameWeb::initFolder() {
    const QString app = programFolder();
    struct Folder {
        const char* name;
        QString* member;
        const char* log;
    } folders[] = {{"/data/", &m_strDataPath, "data path: %s"},
                   {"/conf/", &m_strConfPath, "conf path: %s"},
                   {"/setup/", &m_strSetupPath, "setup path: %s"}};
    for (const Folder& f : folders) {
        const QString path = app + f.name;
        if (!QDir().mkpath(path)) {
            LOG_ERROR("init folder is error. err = %s", ("mkpath===cannot create " + path).toUtf8().constData());
            return;
        }
        *f.member = path;
        LOG_TRACE(f.log, path.toUtf8().constData());
    }
}

void GameWeb::initData() {
    m_strNetUrl.clear();
    m_strBsUrl.clear();
    m_strAsUrl.clear();
    m_strUpdateUrl.clear();
    m_strCloudToken.clear();
    m_strUserToken.clear();
    m_pGameCloud = nullptr;
    m_pGameArcade = nullptr;
    m_pGameH5 = nullptr;
    m_bStopClientInit = false;
    m_bStopUserInfo = false;
    m_bStopCloudToken = false;
    m_bStopUpdate = false;
    m_bNeedCloudToken = true;

    // The session handle; clipboard and file transfer stay off in this client.
    const int logLevel = atoi(Config::instance().getValue(false, "Other", "log_level", "4").c_str());
    m_pSdk = KQ_CreatSdkClass(logLevel);
    KQ_ReleaseClipboard(m_pSdk);
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_liveViews.insert(this);
    }

    m_strUserName.clear();
    std::string user;
    if (win::Registry::GetString(kTervaneToolsKey, "user", &user) && !user.empty()) {
        if (PortalWire::isSafeUserId(user)) {
            LOG_TRACE("read user from key. user = %s", user.c_str());
            m_strUserName = QString::fromStdString(user);
            Config::instance().initUserConf(user, m_strDataPath.toStdString());
        } else {
            LOG_ERROR("the stored user id is refused as a file name");
        }
    }

    const std::string stored = Config::instance().getValue(false, "CLISetting", "user_token", "");
    std::string token;
    if (!stored.empty() && !win::DataProtection::Unprotect(stored, &token)) {
        // A token stored in the clear is taken as it stands and from now on
        // kept protected.
        token = stored;
        const std::string sealed = ProtectText(token);
        const bool ok = !sealed.empty() && Config::instance().setValue(false, "CLISetting", "user_token", sealed);
        LOG_TRACE("stored user token protected: %s", ok ? "success" : "failed");
    }
    m_strUserToken = QString::fromStdString(token);
    LOG_TRACE("user_token = %s", PortalWire::maskToken(token).c_str());
}

void GameWeb::initWeb() {
    m_pPage = new GameWebPage(this);
    setPage(m_pPage);

    // The suffix is added once per profile, however many views are built.
    QWebEngineProfile* profile = m_pPage->profile();
    const QString suffix = tr(kUserAgentSuffix)
                               .arg(QString::fromStdString(GetVersionCode()))
                               .arg(QString::fromStdString(GetVersionName()));
    const QString agent = profile->httpUserAgent();
    if (!agent.endsWith(suffix)) profile->setHttpUserAgent(agent + suffix);

    m_pBridge = new PortalBridge(this);
    m_pChannel = new QWebChannel(m_pPage);
    m_pChannel->registerObject("interactObj", m_pBridge);

    Config& config = Config::instance();
    const std::string type = config.getValue(false, "Network", "net_url_type", "1");
    const bool publicUrls = PortalWire::publicBackEnd(type);
    auto read = [&config](const char* key, const char* def) {
        return QString::fromStdString(config.getValue(false, "Network", key, def));
    };
    if (publicUrls) {
        m_strNetUrl = read("public_url", kDefaultPortalUrl);
        m_strBsUrl = read("public_bs_url", kDefaultBsUrl);
        m_strAsUrl = read("public_as_url", kDefaultAsUrl);
        m_strUpdateUrl = read("public_update_url", m_strAsUrl.toStdString().c_str());
    } else {
        m_strNetUrl = read("private_url", "");
        m_strBsUrl = read("private_bs_url", "");
        m_strAsUrl = read("private_as_url", "");
        m_strUpdateUrl = read("private_update_url", "");
    }
    m_netUrl = QUrl(m_strNetUrl, QUrl::TolerantMode);
    m_pPage->setAllowedOrigin(m_netUrl);
    LOG_TRACE("netUrl: %s", m_netUrl.toString().toUtf8().constData());
    LOG_TRACE("strBsUrl: %s", m_strBsUrl.toUtf8().constData());
    LOG_TRACE("load url: %s", m_strNetUrl.toUtf8().constData());
    load(QUrl(m_strNetUrl, QUrl::TolerantMode));
    setContextMenuPolicy(Qt::NoContextMenu);
}

void GameWeb::initConnect() {
    connect(m_pPage, SIGNAL(linkHovered(QString)), this, SLOT(OnlinkHovered(QString)));
    connect(this, SIGNAL(urlChanged(QUrl)), this, SLOT(slotsUrlChanged(QUrl)));
    connect(this, &QWebEngineView::loadStarted, this, [this] { ++m_iLoadsUnderWay; });
    connect(this, SIGNAL(loadFinished(bool)), this, SLOT(slotsLoadFinished(bool)));
    connect(this, SIGNAL(renderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus, int)), this,
            SLOT(slotsRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus, int)));
    connect(this, SIGNAL(signGetUserInfo()), this, SLOT(slotsGetUserInfo()));
    connect(this, SIGNAL(signPlayGame(T_GameCloudParam, E_GAMECLOUD_TYPE)), this,
            SLOT(slotsPlayGame(T_GameCloudParam, E_GAMECLOUD_TYPE)));
    connect(this, SIGNAL(signInitGameCloud(QString)), this, SLOT(slotsInitGameCloud(QString)), Qt::QueuedConnection);
    // The bridge follows the page: attached while it shows the portal.
    connect(m_pPage, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) { updateBridge(url); });
    updateBridge(m_pPage->url().isEmpty() ? m_netUrl : m_pPage->url());
}

void GameWeb::initDeviceInfo() {
    const std::string cpuId = SystemInfo::getCpuId();
    const std::string baseboard = SystemInfo::getBaseboardSerial();
    const std::string bios = SystemInfo::getBiosSerial();
    const std::string mac = SystemInfo::getMacAddress();
    std::string sn = SystemInfo::computeDeviceSerial(cpuId, baseboard, bios, mac);
    std::string stored;
    if (!win::Registry::GetString(kTervaneToolsKey, "sn", &stored) || stored.empty()) {
        if (win::Registry::SetString(kTervaneToolsKey, "sn", sn)) {
            LOG_TRACE("write sn from key. sn = %s", sn.c_str());
        } else {
            LOG_ERROR("sn cannot be stored under %s; using the computed one", kTervaneToolsKey);
        }
    } else {
        LOG_TRACE("read sn from key. sn = %s", stored.c_str());
        sn = stored;
    }

    T_DeviceInfo info;
    info.sn = sn;
    info.cpu = SystemInfo::getCpuName();
    const std::string name = Config::instance().getValue(false, "CLISetting", "device_name", "");
    info.device_name = name.empty() ? SystemInfo::getComputerName() : Utf8ToAnsi(name);
    info.model = SystemInfo::getBiosVersion();
    info.version_code = GetVersionCode();
    info.version_name = GetVersionName();
    info.os = SystemInfo::getModel();
    info.manufacturer = SystemInfo::getBiosManufacturer();
    info.pixel = SystemInfo::getScreenSize();
    {
        QMutexLocker lock(&m_mutex);
        m_stDeviceInfo = info;
    }
    LOG_TRACE("------------------- system info -------------------------");
    LOG_TRACE("name :       %s", AnsiToUtf8(info.device_name).c_str());
    LOG_TRACE("cpu:         %s", cpuId.c_str());
    LOG_TRACE("baseboard:   %s", baseboard.c_str());
    LOG_TRACE("bios:        %s", bios.c_str());
    LOG_TRACE("mac:         %s", mac.c_str());
    LOG_TRACE("model :      %s", AnsiToUtf8(info.model).c_str());
    LOG_TRACE("sn :         %s", info.sn.c_str());
    LOG_TRACE("verCode :    %s", info.version_code.c_str());
    LOG_TRACE("verName :    %s", info.version_name.c_str());
    LOG_TRACE("%s", std::string(57, '-').c_str());
}

void GameWeb::startThreads() {
    m_tasks << QtConcurrent::run([this] { initGameCloudThread(); });
    // The client init and the update check start once the constructor has
    // returned, so that the owner has connected signAdvertisingInfo and
    // signNotifyUpdate before their first (immediate) answers can emit them.
    QTimer::singleShot(0, this, [this] {
        if (!m_bStopClientInit) m_tasks << QtConcurrent::run([this] { clientInitThread(); });
        if (!m_bStopUpdate) m_tasks << QtConcurrent::run([this] { checkUpdateThread(); });
    });
}

void GameWeb::initAutoStart() {
    const std::string stored = Config::instance().getValue(true, "CLISetting", "auto_start", "1");
    SetAutoRun(ConfigBridge::autoStartOn(QString::fromStdString(stored)));
}

bool GameWeb::waitSteps(int steps, const std::atomic<bool>& stop) {
    // One sleep for the whole wait: stepping through it to look at the flag
    // woke each worker ten times a second while the client sat idle.
    const auto wait = std::chrono::milliseconds(static_cast<long long>(std::max(steps, 0)) * g_stepMs.load());
    std::unique_lock<std::mutex> lock(m_waitMutex);
    return m_waitCv.wait_for(lock, wait, [&stop] { return stop.load(); });
}

void GameWeb::wakeWorkers() {
    // Taking the lock orders the flags set before this call with a worker
    // that is between its test of the flag and its sleep.
    { std::lock_guard<std::mutex> lock(m_waitMutex); }
    m_waitCv.notify_all();
}

// ---------------------------------------------------------------------------
// Page slots

void GameWeb::OnlinkHovered(QString url) { Q_UNUSED(url); }

void GameWeb::slotsUrlChanged(QUrl url) { Q_UNUSED(url); }

void GameWeb::slotsLoadFinished(bool ok) {
    LOG_TRACE("load finished is %s", ok ? "suc" : "err");
    if (m_iLoadsUnderWay > 0) --m_iLoadsUnderWay;
    // A load that another one replaced is no failure to show; neither is a
    // page of another origin that failed (the portal is a retry away).
    if (ok || m_iLoadsUnderWay > 0 || !PortalWire::sameOrigin(m_netUrl, m_pPage->requestedUrl())) {
        m_bLoadError = false;
        return;
    }
    LOG_ERROR("portal cannot be loaded: %s",
              m_pPage->requestedUrl().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
    // No base address: the error page is no page of the portal's origin, so
    // the bridge stays detached; its retry link loads the portal again.
    m_pPage->setHtml(PortalWire::loadErrorPage(m_netUrl));
    m_bLoadError = true;
}

void GameWeb::slotsRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus terminationStatus,
                                           int exitCode) {
    LOG_ERROR("render process exited width code:[%d, %d]", static_cast<int>(terminationStatus), exitCode);
    AppMessageBox* box = new AppMessageBox(nullptr);
    box->setMessage(QString("Render process exited width code: %1\nDo you want to reload the page?").arg(exitCode), 1,
                    0);
    CenterWidgetOn(box, this);
    const int answer = box->exec();
    delete box;
    if (answer == 0x4000) {
        QTimer::singleShot(0, this, [this] { reload(); });
    }
}

void GameWeb::updateBridge(const QUrl& url) {
    const bool portal = PortalWire::sameOrigin(m_netUrl, url);
    if (portal == m_bBridgeAttached) return;
    m_bBridgeAttached = portal;
    m_pPage->setWebChannel(portal ? m_pChannel : nullptr);
    if (!portal) {
        LOG_ERROR("bridge detached: the page is not the portal (%s)",
                  url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
    }
}

QWebEngineView* GameWeb::createWindow(QWebEnginePage::WebWindowType type) {
    LOG_TRACE("WebWindowType = %d", static_cast<int>(type));
    // The window's address comes with its first navigation: a hidden view
    // takes it and the portal decides where it goes, so another origin never
    // replaces the portal. Nothing here may wait on the user: the web engine
    // is in the middle of opening the window (window.open arrives as a tab).
    QWebEngineView* catcher = new QWebEngineView();
    GameWebPage* page = new GameWebPage(catcher);
    QPointer<GameWeb> self(this);
    QPointer<QWebEngineView> guard(catcher);
    page->setPopupHandler([self, guard, type](const QUrl& url) {
        if (self) self->openPopupUrl(url, type);
        if (guard) guard->deleteLater();
    });
    catcher->setPage(page);
    // Never shown; gone with the view at the latest.
    connect(this, &QObject::destroyed, catcher, &QObject::deleteLater);
    return catcher;
}

void GameWeb::openPopupUrl(const QUrl& url, QWebEnginePage::WebWindowType type) {
    const bool sameOrigin = PortalWire::sameOrigin(m_netUrl, url);
    if (sameOrigin && type == QWebEnginePage::WebBrowserWindow) {
        LOG_TRACE("window of the portal shown in the portal view: %s", url.toString().toUtf8().constData());
        load(url);
        return;
    }
    if (!sameOrigin && PortalWire::isBrowserUrl(url)) {
        LOG_TRACE("window of another origin goes to the browser");
        QDesktopServices::openUrl(url);
        return;
    }
    LOG_ERROR("create window is error. WebWindowType = %d", static_cast<int>(type));
    if (!sameOrigin) LOG_ERROR("window refused: %s", url.toString(QUrl::RemoveUserInfo).toUtf8().constData());
    // Told without a nested event loop: the box is window-modal and deletes
    // itself when it is closed.
    AppMessageBox* box = new AppMessageBox(nullptr);
    box->setMessage(QString::fromUtf8(kWindowRefused), 0, 0);
    CenterWidgetOn(box, this);
    connect(box, &QDialog::finished, box, &QObject::deleteLater);
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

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
    std::lock_guard<std::mutex> lock(g_liveMutex);
    if (g_liveViews.count(user) != 0) static_cast<GameWeb*>(user)->onLibraryLogin(event->code);
}

void GameWeb::onLibraryLogin(int code) {
    if (code == 50000) {
        m_nBackoffSteps = 10;
        return;
    }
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
        const bool ok = getCloudToken(code, msg, token);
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
            m_strCloudToken = token;
        }
        m_bNeedCloudToken = false;
        emit signInitGameCloud(token);
        LOG_TRACE("init game cloud sdk is success");
    }
}

GameWeb::WorkerCopy GameWeb::workerCopy() const {
    QMutexLocker lock(&m_mutex);
    return WorkerCopy{m_strAsUrl, m_strBsUrl, m_strUserToken.toStdString(), m_stDeviceInfo};
}

bool GameWeb::postWorkerForm(const std::string& url, const std::map<std::string, std::string>& form,
                             const T_DeviceInfo& device, std::string* body, std::string* received) {
    std::string error;
    bool octet = false;
    if (!HttpClient::instance().post(url, form, *body, error, octet, &m_cancel)) {
        LOG_ERROR("http post is error. %s", error.c_str());  // log text fixed by the design
        return false;
    }
    *received = *body;
    if (octet) {
        *body = Algorithm::instance().encryptionAndDecryption(*body, device.sn, CipherSettings::replyKey(), true, 0);
    }
    return true;
}

bool GameWeb::getCloudToken(int& code, QString& msg, QString& token) {
    msg = QString::fromUtf8("内部错误");
    const WorkerCopy copy = workerCopy();
    const std::string& userToken = copy.userToken;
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

void GameWeb::slotsInitGameCloud(QString token) {
    if (m_pGameCloud) {
        // A login replaces the session's host callback with this view's and
        // starts the session over: the open cloud game would lose its events
        // (its start would never complete) while it streams. The login waits
        // until the game's view has gone; a newer token replaces this one.
        m_strDeferredInitToken = token;
        LOG_TRACE("init game cloud sdk deferred until the cloud game ends");
        return;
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
    if (!KQ_SdkInit(m_pSdk, url.constData(), "", sn.c_str(), tokenBytes.constData(), SdkInitCallBack, this)) {
        m_bNeedCloudToken = true;
        LOG_WARNING("init game cloud sdk is error");
        return;
    }
    LOG_TRACE("init game cloud sdk is success");
}

// ---------------------------------------------------------------------------
// Client init and user info

bool GameWeb::clientInitThread() {
    bool first = true;
    for (;;) {
        if (m_bStopClientInit) return false;
        if (!first && waitSteps(9, m_bStopClientInit)) return false;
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
        if (!postWorkerForm(url, form, device, &body, &received)) continue;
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
        if (result == PortalWire::InitResult::Retry) continue;
        if (result == PortalWire::InitResult::Unusable) return false;
        emit signAdvertisingInfo(adverts);
        return true;
    }
}

// ---------------------------------------------------------------------------
// Update check

void GameWeb::checkUpdateThread() {
    const long long intervalMs =
        UpdateWire::intervalMs(Config::instance().getValue(false, "Other", "update", "3600000"));
    const long long stepCount = intervalMs / 100;
    // The counter starts high so that the first check comes at once with
    // the default interval; later checks wait the whole interval.
    long long counter = 36000;
    for (;;) {
        if (m_bStopUpdate) return;
        ++counter;
        if (counter < stepCount && waitSteps(static_cast<int>(stepCount - counter), m_bStopUpdate)) return;
        counter = 0;
        T_UPDATE stUpdate;
        if (!getUpdateInfo(stUpdate)) continue;
        std::string registryCode;
        win::Registry::GetString(kTervaneToolsKey, "Code", &registryCode);
        if (!registryCode.empty()) LOG_TRACE("read code from key. code = %s", registryCode.c_str());  // log text fixed by the design
        const int ownCode = UpdateWire::leadingInt(GetVersionCode());
        const int installed = UpdateWire::installedCode(registryCode, ownCode);
        if (!UpdateWire::isNewer(stUpdate.version_code, installed)) continue;
        const QString name = UpdateWire::installerFileName(QString::fromStdString(stUpdate.version_url));
        if (name.isEmpty() || m_strSetupPath.isEmpty()) {
            LOG_ERROR("update version url is refused: %s", stUpdate.version_url.c_str());
            continue;
        }
        const QString filePath = m_strSetupPath + name;
        LOG_TRACE("update file path = %s", filePath.toUtf8().constData());  // log text fixed by the design
        emit signNotifyUpdate(stUpdate, filePath);
    }
}

bool GameWeb::getUpdateInfo(T_UPDATE& stUpdate) {
    const WorkerCopy copy = workerCopy();
    const T_DeviceInfo& device = copy.device;
    const std::string url = m_strUpdateUrl.toStdString() + "/api/version/retval";
    LOG_TRACE("get update data url : %s", url.c_str());  // log text fixed by the design
    LOG_TRACE("get update data sn : %s", device.sn.c_str());  // log text fixed by the design
    if (!UpdateWire::isAllowedUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode))) {
        LOG_ERROR("update url is refused: only https, or http to a loopback address");
        return false;
    }
    const UpdateWire::Form form = UpdateWire::requestForm(device);
    LogForm("--------------------- update info info ----------------------",
            "---------------------update info end ----------------------", form);
    std::string body;
    std::string received;
    if (!postWorkerForm(url, form, device, &body, &received)) return false;
    if (body.empty()) {
        LOG_ERROR("post update response is error: %s", tracery::Excerpt(received).c_str());  // log text fixed by the design
        return false;
    }
    if (HttpClient::logWrites(0)) {
        // Log text fixed by the design.
        LOG_TRACE("post update response : %s", HttpClient::replyExcerpt(body, &PortalWire::maskReply).c_str());
    }
    UpdateWire::LogLines log;
    const bool ok = UpdateWire::parseReply(body, &stUpdate, log);
    LogLines(log);
    return ok;
}

void GameWeb::slotsGetUserInfo() { m_tasks << QtConcurrent::run([this] { getUserInfo(); }); }

bool GameWeb::getUserInfo() {
    bool first = true;
    for (;;) {
        if (m_bStopUserInfo) return false;
        if (!first && waitSteps(9, m_bStopUserInfo)) return false;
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
        if (result == PortalWire::UserResult::Retry) continue;
        if (result == PortalWire::UserResult::Failed) return false;
        if (!PortalWire::isSafeUserId(userId)) {
            LOG_ERROR("user id from the back end refused: not a safe file name");
            return false;
        }
        bool changed = false;
        {
            QMutexLocker lock(&m_mutex);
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

// ---------------------------------------------------------------------------
// Launch routing (the game views come later: nothing is ever open)

void GameWeb::slotsBtnClicked(E_FeaturesType id) {
    LOG_TRACE("Title bar sub-button switch. id = %d", static_cast<int>(id));
    if (id == E_FEATURES_BACK) {
        back();
    } else if (id == E_FEATURES_REFRESH) {
        reload();
    }
}

namespace {

GameWeb::QuestionHook g_questionHook;
int g_cloudStartPauseMs = 1000;

// The number of the screen that holds the widget (0 when none does).
int ScreenNumberOf(const QWidget* widget) {
    const QWidget* top = widget->window();
    QScreen* s = top->windowHandle() ? top->windowHandle()->screen() : nullptr;
    if (!s) s = QGuiApplication::screenAt(top->geometry().center());
    const int index = QGuiApplication::screens().indexOf(s);
    return index < 0 ? 0 : index;
}

// One quit question; true unless the user answered No. `open` holds the box
// while it is open, so that a stop signal can answer it.
bool AskToQuit(QWidget* reference, const char* text, QPointer<QDialog>* open) {
    const QString question = QString::fromUtf8(text);
    int result = 0;
    if (g_questionHook) {
        result = g_questionHook(question);
    } else {
        auto* box = new AppMessageBox(nullptr);
        box->setMessage(question, 1, 0);
        CenterWidgetOn(box, reference);
        *open = box;
        result = box->exec();
        *open = nullptr;
        delete box;
    }
    return result != 0x10000;
}

}  // namespace

GameCloud* GameWeb::gameCloud() const { return m_pGameCloud.data(); }
GameArcade* GameWeb::gameArcade() const { return m_pGameArcade.data(); }
GameH5* GameWeb::gameH5() const { return m_pGameH5.data(); }

void GameWeb::setQuestionHook(QuestionHook hook) { g_questionHook = std::move(hook); }
void GameWeb::setCloudStartPauseMs(int ms) { g_cloudStartPauseMs = ms > 0 ? ms : 0; }

void GameWeb::slotsPlayGame(T_GameCloudParam stGameCloudParam, E_GAMECLOUD_TYPE eGameType) {
    const int screen = ScreenNumberOf(this);
    const int type = stGameCloudParam.game_type;
    if (type == 1) {
        if (m_pGameCloud) {
            if (m_pGameCloud->isMinimized()) m_pGameCloud->showNormal();
            m_pGameCloud->activateWindow();
            return;
        }
        stGameCloudParam.sdk_handle = m_pSdk;
        m_pGameCloud = new GameCloud(stGameCloudParam, nullptr);
        m_pGameCloud->moveToScreenCenter(screen, 400, 200);
        // A login that waited for this game runs once its view has gone.
        connect(m_pGameCloud.data(), &QObject::destroyed, this, [this] {
            QTimer::singleShot(0, this, [this] {
                if (m_strDeferredInitToken.isEmpty() || m_pGameCloud || m_bStopCloudToken) return;
                slotsInitGameCloud(m_strDeferredInitToken);
            });
        });
        connect(m_pGameCloud.data(), SIGNAL(signGameClose(QString, int)), this, SLOT(slotsGameClose(QString, int)),
                Qt::QueuedConnection);
        connect(m_pGameCloud.data(), SIGNAL(signLaunchRechargePage(QString)), this,
                SLOT(slotsLaunchRechargePage(QString)));
        connect(m_pGameCloud.data(), SIGNAL(signLoadArchive()), this, SLOT(slotsLoadArchive()));
        connect(this, SIGNAL(signQueueFinish(QString)), m_pGameCloud.data(), SIGNAL(signQueueFinish(QString)));
        // Queue, reconnect and take-over: the page hears every queue report.
        connect(m_pGameCloud.data(), &GameCloud::signGameQueueInfo, this,
                [this](T_QueueInfo info, bool bFirst, bool bQueue) {
                    const QString text = QueueRequest::queueInfoJson(info, bFirst, bQueue);
                    LOG_TRACE("QueueInfo: %s", text.toUtf8().constData());
                    if (m_bBridgeAttached) emit QueueInfo(text);
                });
        QPointer<GameCloud> cloud(m_pGameCloud);
        QPointer<GameWeb> self(this);
        if (g_cloudStartPauseMs > 0) {
            QEventLoop loop;
            QTimer::singleShot(g_cloudStartPauseMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (!self || !cloud) return;  // closed (and deleted) during the pause
        const std::string decode = Config::instance().getValue(true, "CLISetting", "decode_type", "auto");
        KQ_SetEncodecFormat(m_pSdk, decode == "H264" ? 0 : 1);
        if (eGameType == E_GAMECLOUD_RECON) {
            cloud->reconGame();
        } else if (eGameType == E_GAMECLOUD_TAKE) {
            cloud->takeGame();
        } else if (stGameCloudParam.isAuto) {
            cloud->startQueueDown();
        } else {
            cloud->startGame();
        }
        return;
    }
    if (type == 2) {
        if (m_pGameArcade) return;  // one arcade game at a time (a hidden one counts)
        m_pGameArcade = new GameArcade(stGameCloudParam, nullptr);
        m_pGameArcade->moveToScreenCenter(screen, 400, 200);
        m_pGameArcade->show();
        connect(m_pGameArcade.data(), SIGNAL(signGameClose(QString, int)), this, SLOT(slotsGameClose(QString, int)),
                Qt::QueuedConnection);
        m_pGameArcade->startGame();
        return;
    }
    if (type == 3) {
        if (m_pGameH5) return;  // one H5 game at a time
        m_pGameH5 = new GameH5(stGameCloudParam, nullptr);
        m_pGameH5->moveToScreenCenter(screen, 400, 200);
        m_pGameH5->show();
        connect(m_pGameH5.data(), SIGNAL(signGameClose(QString, int)), this, SLOT(slotsGameClose(QString, int)),
                Qt::QueuedConnection);
        m_pGameH5->startGame();
        return;
    }
    LOG_ERROR("start game type is error. type = %d", type);
    emit signShowNewsTip(QString::fromUtf8("启动游戏类型错误[%1]").arg(type), false);
}

void GameWeb::slotsGameClose(QString sc_id, int type) {
    LOG_TRACE("game close %d", type);
    if (type == 2 || type == 3) {
        // A repeated report finds no view and deletes nothing.
        GameView* view =
            type == 2 ? static_cast<GameView*>(m_pGameArcade.data()) : static_cast<GameView*>(m_pGameH5.data());
        if (type == 2) m_pGameArcade = nullptr;
        if (type == 3) m_pGameH5 = nullptr;
        if (view) view->deleteLater();
        return;
    }
    if (type != 1) return;
    if (m_pGameCloud) {
        m_pGameCloud->deleteLater();
        m_pGameCloud = nullptr;
    }
    if (!sc_id.isEmpty()) sendGameOut("cloud", sc_id);
}

void GameWeb::slotsGameQuit(int type) {
    if (type == 1 && m_pGameCloud) m_pGameCloud->gameQuit();
    if (type == 2 && m_pGameArcade) m_pGameArcade->gameQuit();
    if (type == 3 && m_pGameH5) m_pGameH5->gameQuit();
}

bool GameWeb::gameQueueCancel() {
    if (!m_pGameCloud) return true;
    QPointer<GameCloud> cloud(m_pGameCloud);
    if (!cloud->queueCancel()) return false;
    // The cancel waited in a local event loop: the view may have gone.
    if (cloud) slotsGameQuit(1);
    return true;
}

void GameWeb::endCloudView() {
    if (!m_pGameCloud) return;
    QPointer<GameCloud> cloud(m_pGameCloud);
    m_pGameCloud = nullptr;
    cloud->gameQuit();
    if (!cloud) return;
    cloud->deleteLater();
    // The deletion runs now, whatever event loop is running: the view's
    // destructor ends the session at the library and the back end.
    QCoreApplication::sendPostedEvents(cloud.data(), QEvent::DeferredDelete);
}

void GameWeb::endFileView(int type) {
    QPointer<GameView> view =
        type == 2 ? static_cast<GameView*>(m_pGameArcade.data()) : static_cast<GameView*>(m_pGameH5.data());
    if (!view) return;
    slotsGameQuit(type);
    if (type == 2) m_pGameArcade = nullptr;
    if (type == 3) m_pGameH5 = nullptr;
    if (!view) return;
    view->deleteLater();
    // Deleted now, whatever event loop runs: the destructor drops a download
    // under way and posts the stop request before the client goes.
    QCoreApplication::sendPostedEvents(view.data(), QEvent::DeferredDelete);
}

void GameWeb::slotsLaunchRechargePage(QString expire) {
    const QString text = QString::fromUtf8(QJsonDocument(QJsonObject{{"expire", expire}}).toJson(QJsonDocument::Indented));
    LOG_TRACE("SendLaunchRechargePage: %s", text.toUtf8().constData());
    if (m_bBridgeAttached) emit SendLaunchRechargePage(text);
    emit signActiveShow();
}

void GameWeb::slotsLoadArchive() {
    if (m_bBridgeAttached) emit SendLoadArchive("{}");
}

bool GameWeb::closeClient(bool ask) {
    LOG_TRACE("closing start");
    // Every question first; the games are closed only when none was refused.
    // A stop signal while a question is open answers it (stopAsking) and
    // skips the ones after it.
    auto declined = [&](bool running, const char* question) {
        return ask && running && !m_bStopAsking && !AskToQuit(this, question, &m_pQuitQuestion) && !m_bStopAsking;
    };
    if (declined(m_pGameCloud, "当前处于云游戏中，确定继续退出？")) return false;
    if (declined(m_pGameArcade, "当前处于街机游戏中，确定继续退出？")) return false;
    if (declined(m_pGameH5, "当前处于H5游戏中，确定继续退出")) return false;
    // The view's close report reaches slotsGameClose (and the page) later.
    endCloudView();
    endFileView(2);
    endFileView(3);
    // The emulators this client started, each checked to be still the
    // program it was started as; never a process found by its name.
    EmulatorProcess::endAll();
    LOG_TRACE("close client end2");
    return true;
}

void GameWeb::stopAsking() {
    m_bStopAsking = true;
    if (m_pQuitQuestion) m_pQuitQuestion->done(QMessageBox::Yes);
}

// ---------------------------------------------------------------------------
// Bridge

bool GameWeb::bridgeAllowed(const char* method) const {
    const QUrl url = m_pPage != nullptr ? m_pPage->url() : QUrl();
    if (m_bBridgeAttached && PortalWire::sameOrigin(m_netUrl, url)) return true;
    LOG_ERROR("bridge call %s refused: the page is not the portal (%s)", method,
              url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
    return false;
}

QString GameWeb::logOnly(const char* method, const QString& parameter, const char* format) {
    if (!bridgeAllowed(method)) return "0";
    if (format != nullptr) {
        LOG_TRACE(format, parameter.toUtf8().constData());
    } else {
        LOG_TRACE("%s : %s", method, parameter.toUtf8().constData());
    }
    return "0";
}

void GameWeb::sendH5ErrorMsg(QString code, QString text) {
    const QString message = PortalWire::h5ErrorMsg(code, text);
    LOG_ERROR("send h5 error msg: %s", message.toUtf8().constData());
    if (m_bBridgeAttached) emit SendH5Msg(message);
}

void GameWeb::sendH5Tips(QString text) {
    const QString message = PortalWire::h5Tips(text);
    LOG_TRACE("send h5 msg: %s", message.toUtf8().constData());
    if (m_bBridgeAttached) emit SendH5Msg(message);
}

void GameWeb::sendNetStatus(QString text) {
    if (m_bBridgeAttached) emit SendH5Msg(PortalWire::netStatus(text));
}

void GameWeb::sendGameOut(QString con_type, QString sc_id) {
    const QString message = PortalWire::gameOut(con_type, sc_id);
    LOG_TRACE("send game out: %s", message.toUtf8().constData());
    if (m_bBridgeAttached) emit GameOut(message);
}

namespace {

// The argument checks of the configuration methods: "key" and "is_server"
// (and "content" for writes) in a JSON object. `family` is the code family.
bool CheckConfigArgument(GameWeb* view, const QString& parameter, int family, bool needContent, QJsonObject& object) {
    QString failure;
    const ArgResult parsed = ParseArgument(parameter, object, failure);
    const int base = family * 1000;
    const int notObject = needContent ? 4 : 3;
    if (parsed == ArgResult::NotJson) {
        view->sendH5ErrorMsg(QString::number(base + notObject + 1), failure);
        LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
        return false;
    }
    if (parsed == ArgResult::NotObject) {
        view->sendH5ErrorMsg(QString::number(base + notObject), failure);
        LOG_ERROR("json parse is error. ");
        return false;
    }
    const char* keys[] = {"key", "is_server", "content"};
    for (int i = 0; i < (needContent ? 3 : 2); ++i) {
        if (!object.contains(keys[i])) {
            view->sendH5ErrorMsg(QString::number(base + i + 1), QString::fromUtf8(kParamError));
            LOG_ERROR("Parse message failed! Cannot get [%s]", keys[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

bool GameWeb::bridgeKeyAllowed(int family, const QString& key) {
    if (ConfigBridge::isAcceptableKey(key)) return true;
    sendH5ErrorMsg(QString::number(family * 1000 + kKeyRefusedIndex), QString::fromUtf8(kParamError));
    LOG_ERROR("config key refused: %s", key.toUtf8().constData());
    return false;
}

QString GameWeb::readBridgeSetting(const QString& key, int section) {
    const auto where = static_cast<ConfigBridge::Section>(section);
    const std::string name = ConfigBridge::sectionName(where).toStdString();
    const std::string k = key.toStdString();
    QString value;
    if (where == ConfigBridge::Section::Client && ConfigBridge::isDeviceFact(key)) {
        QMutexLocker lock(&m_mutex);
        const T_DeviceInfo& d = m_stDeviceInfo;
        const std::string& fact = key == "sn"             ? d.sn
                                  : key == "model"        ? d.model
                                  : key == "version_code" ? d.version_code
                                  : key == "version_name" ? d.version_name
                                                          : d.os;
        return QString::fromStdString(fact);
    }
    if (ConfigBridge::inCommonFile(where, key)) {
        std::string held;
        {
            QMutexLocker lock(&m_mutex);
            held = m_stDeviceInfo.device_name;
        }
        return QString::fromStdString(Config::instance().getValue(false, name, k, held));
    }
    const std::string fallback = (where == ConfigBridge::Section::Client && key == "auto_start") ? "1" : "";
    value = QString::fromStdString(Config::instance().getValue(true, name, k, fallback));
    if (key == "pixel" && where != ConfigBridge::Section::Other) value = ConfigBridge::pixelToPage(value);
    if (ConfigBridge::isSecretKey(key) && !value.isEmpty()) {
        std::string plain;
        if (win::DataProtection::Unprotect(value.toStdString(), &plain)) value = QString::fromStdString(plain);
    }
    return value;
}

QString GameWeb::SetConfigToTool(QString strParameter) {
    if (!bridgeAllowed("SetConfigToTool")) return "0";
    {
        // The content is shown only when it is no secret.
        QJsonObject shown;
        QString ignored;
        QString line = strParameter;
        if (ParseArgument(strParameter, shown, ignored) == ArgResult::Object &&
            ConfigBridge::isSecretKey(TextMember(shown, "key"))) {
            shown["content"] = ConfigBridge::loggedValue(TextMember(shown, "key"), TextMember(shown, "content"));
            line = QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
        }
        LOG_TRACE("set config to tool param = %s", tracery::MaskSecrets(line.toStdString()).c_str());
    }
    QJsonObject object;
    if (!CheckConfigArgument(this, strParameter, 101, true, object)) return "0";
    const QString key = TextMember(object, "key");
    QString content = TextMember(object, "content");
    if (!bridgeKeyAllowed(101, key)) return "0";
    if (!ConfigBridge::isAcceptableContent(content)) {
        sendH5ErrorMsg(QString::number(101000 + kContentRefusedIndex), QString::fromUtf8(kParamError));
        LOG_ERROR("config content refused for %s", key.toUtf8().constData());
        return "0";
    }
    const ConfigBridge::Section where = ConfigBridge::sectionOf(object.value("is_server"));
    const std::string section = ConfigBridge::sectionName(where).toStdString();
    bool userFile = true;
    if (key == "pixel" && where != ConfigBridge::Section::Other) content = ConfigBridge::pixelToStore(content);
    if (where == ConfigBridge::Section::Client && key == "auto_start") {
        content = ConfigBridge::autoStartToStore(content);
        SetAutoRun(content == "1");
    }
    if (ConfigBridge::inCommonFile(where, key)) {
        userFile = false;
        QMutexLocker lock(&m_mutex);
        m_stDeviceInfo.device_name = content.toStdString();
    }
    bool stored = false;
    if (ConfigBridge::isSecretKey(key) && !content.isEmpty()) {
        const std::string sealed = ProtectText(content.toStdString());
        stored = !sealed.empty() && Config::instance().setValue(userFile, section, key.toStdString(), sealed);
    } else {
        stored = Config::instance().setValue(userFile, section, key.toStdString(), content.toStdString());
    }
    if (!stored) {
        sendH5ErrorMsg(QString::number(101000 + kStoreFailedIndex), QString::fromUtf8(kStoreFailed));
        LOG_ERROR("set config to tool failed: %s", key.toUtf8().constData());
        return "0";
    }
    LOG_TRACE("set config to tool is success");
    return "1";
}

QString GameWeb::GetConfigFormTool(QString strParameter) {
    if (!bridgeAllowed("GetConfigFormTool")) return "0";
    LOG_TRACE("GetConfigFormTool {%s}", strParameter.toUtf8().constData());
    QJsonObject object;
    if (!CheckConfigArgument(this, strParameter, 102, false, object)) return "0";
    const QString key = TextMember(object, "key");
    if (!bridgeKeyAllowed(102, key)) return "0";
    const QString value =
        readBridgeSetting(key, static_cast<int>(ConfigBridge::sectionOf(object.value("is_server"))));
    LOG_TRACE("get config from tool: %s = %s", key.toUtf8().constData(),
              ConfigBridge::loggedValue(key, value).toUtf8().constData());
    return value;
}

QString GameWeb::GetMultiConfigFormTool(QString strParameter) {
    if (!bridgeAllowed("GetMultiConfigFormTool")) return "0";
    LOG_TRACE("GetMultiConfigFormTool {%s}", strParameter.toUtf8().constData());
    QJsonObject object;
    if (!CheckConfigArgument(this, strParameter, 103, false, object)) return "0";
    const int section = static_cast<int>(ConfigBridge::sectionOf(object.value("is_server")));
    QJsonObject answer;
    QJsonObject logged;
    // Names the store cannot hold (the empty one included) answer an empty
    // value without reaching the files.
    for (const QString& name : TextMember(object, "key").split(',')) {
        const QString value = ConfigBridge::isAcceptableKey(name) ? readBridgeSetting(name, section) : QString();
        answer[name] = value;
        logged[name] = ConfigBridge::loggedValue(name, value);
    }
    static std::atomic<unsigned> calls{0};
    if (calls.fetch_add(1) % 20 == 0) {
        LOG_TRACE("get multi config from tool: %s", QJsonDocument(logged).toJson(QJsonDocument::Compact).constData());
    }
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

QString GameWeb::ApplyForConnect(QString strParameter) { return logOnly("ApplyForConnect", strParameter); }
QString GameWeb::CloseConnect(QString strParameter) { return logOnly("CloseConnect", strParameter); }

QString GameWeb::SetUserToken(QString strParameter) {
    if (!bridgeAllowed("SetUserToken")) return "0";
    LOG_TRACE("set user token param : %s", tracery::MaskSecrets(strParameter.toStdString()).c_str());
    QJsonObject object;
    QString failure;
    const ArgResult parsed = ParseArgument(strParameter, object, failure);
    if (parsed == ArgResult::NotJson) {
        sendH5ErrorMsg("106003", failure);
        LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
        return "0";
    }
    if (parsed == ArgResult::NotObject) {
        sendH5ErrorMsg("106002", failure);
        LOG_ERROR("json parse is error. ");
        return "0";
    }
    if (!object.contains("user_token")) LOG_TRACE("Parse message failed! Cannot get [user_token]");
    const QString token = TextMember(object, "user_token");
    {
        QMutexLocker lock(&m_mutex);
        if (token == m_strUserToken) {
            LOG_WARNING("token is same data. token = %s", PortalWire::maskToken(token.toStdString()).c_str());
        }
        if (m_strCloudToken.isEmpty() || m_strUserToken != token) m_bNeedCloudToken = true;
        m_strUserToken = token;
    }
    if (!token.isEmpty()) emit signGetUserInfo();
    bool stored = false;
    const std::string sealed = ProtectText(token.toStdString());
    if (token.isEmpty() || !sealed.empty()) {
        stored = Config::instance().setValue(false, "CLISetting", "user_token", sealed);
    }
    LOG_TRACE("write token is %s. token = %s", stored ? "success" : "failed",
              PortalWire::maskToken(token.toStdString()).c_str());
    // The token is held for this run either way; the page learns that it
    // will not survive a restart.
    if (!stored) sendH5ErrorMsg(QString::number(106000 + kStoreFailedIndex), QString::fromUtf8(kStoreFailed));
    return "1";
}

QString GameWeb::SetCertificate(QString strParameter) {
    return logOnly("SetCertificate", strParameter.isEmpty() ? strParameter : QString("***"));
}
QString GameWeb::GetCertificate(QString strParameter) {
    return logOnly("GetCertificate", strParameter.isEmpty() ? strParameter : QString("***"));
}
QString GameWeb::AgreeApplyConnect(QString strParameter) { return logOnly("AgreeApplyConnect", strParameter); }
QString GameWeb::RefuseApplyConnect(QString strParameter) { return logOnly("RefuseApplyConnect", strParameter); }
QString GameWeb::PasswdVerify(QString strParameter) {
    return logOnly("PasswdVerify", QString(strParameter.size(), '*'));
}
QString GameWeb::PasswdVerifyCancel(QString strParameter) { return logOnly("PasswdVerifyCancel", strParameter); }

QString GameWeb::UserLogout(QString strParameter) {
    if (!bridgeAllowed("UserLogout")) return "0";
    LOG_TRACE("UserLogout --- %s", strParameter.toUtf8().constData());
    slotsGameQuit(1);
    slotsGameQuit(2);
    slotsGameQuit(3);
    QPointer<GameWeb> self(this);
    for (int i = 0; i < 9; ++i) {
        if (AppInit::sleep(100)) break;
    }
    if (!self) return "1";
    if (strParameter != "close") {
        LOG_TRACE("clear token");
        {
            QMutexLocker lock(&m_mutex);
            m_strUserToken.clear();
        }
        Config::instance().setValue(false, "CLISetting", "user_token", "");
    }
    return "1";
}

QString GameWeb::H5MsgToMs(QString strParameter) { return logOnly("H5MsgToMs", strParameter); }
QString GameWeb::GetProcessInfo() { return logOnly("GetProcessInfo", QString(), "GetProcessInfo%s"); }
QString GameWeb::CreateRoom(QString strParameter) { return logOnly("CreateRoom", strParameter); }
QString GameWeb::ResetRoom(QString strParameter) { return logOnly("ResetRoom", strParameter); }
QString GameWeb::JoinGameRoom(QString strParameter) { return logOnly("JoinGameRoom", strParameter); }
QString GameWeb::QuitGameRoom(QString strParameter) { return logOnly("QuitGameRoom", strParameter); }
QString GameWeb::OutGameRoom(QString strParameter) { return logOnly("OutGameRoom", strParameter); }
QString GameWeb::CloseGameRoom(QString strParameter) { return logOnly("CloseGameRoom", strParameter); }
QString GameWeb::GetControlInfo(QString strParameter) { return logOnly("GetControlInfo", strParameter); }
QString GameWeb::SetControlInfo(QString strParameter) { return logOnly("SetControlInfo", strParameter); }
QString GameWeb::SqliteExec(QString strParameter) { return logOnly("SqliteExec", strParameter); }
QString GameWeb::SqliteExec2(QString strParameter) { return logOnly("SqliteExec2", strParameter); }
QString GameWeb::GetMsStatus() { return logOnly("GetMsStatus", QString(), "GetMsStatus :%s"); }

QString GameWeb::ClearCache() {
    if (!bridgeAllowed("ClearCache")) return "0";
    QWebEngineProfile* profile = m_pPage != nullptr ? m_pPage->profile() : nullptr;
    if (profile == nullptr) {
        LOG_TRACE("get web engine profile ptr is null");
        return "0";
    }
    profile->clearHttpCache();
    LOG_TRACE("clear cache is suc");
    return "1";
}

QString GameWeb::GetRoomGameStatus(QString strParameter) { return logOnly("GetRoomGameStatus", strParameter); }
QString GameWeb::SetAvatar(QString strParameter) { return logOnly("SetAvatar", strParameter); }

QString GameWeb::IsWin7() {
    if (!bridgeAllowed("IsWin7")) return "0";
    LOG_ERROR("IsWin7 = %d", 0);
    return "0";
}

QString GameWeb::launch(const char* method, const QString& parameter, int kind) {
    if (!bridgeAllowed(method)) return "0";
    LOG_TRACE("%s {%s}", method, parameter.toUtf8().constData());
    T_GameCloudParam record;
    {
        QMutexLocker lock(&m_mutex);
        record = LaunchWire::defaults(m_strAsUrl, m_stDeviceInfo, m_strUserToken, m_strDeviceId, kind);
    }
    QString failure;
    switch (LaunchWire::read(parameter, kind, record, failure)) {
        case LaunchWire::NotJson:
            LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
            return "0";
        case LaunchWire::NotObject:
            LOG_ERROR("json parse is error. ");
            return "0";
        case LaunchWire::MissingKey:
            LOG_ERROR("Parse message failed! Cannot get [%s]", failure.toUtf8().constData());
            return "0";
        case LaunchWire::Ok:
            break;
    }
    // Every launch is routed: one of a game type the routing does not know
    // gets its tip there.
    emit signPlayGame(record, static_cast<E_GAMECLOUD_TYPE>(kind));
    return kind == 0 ? LaunchWire::playAnswer(record) : QString("1");
}

QString GameWeb::PlayGame(QString strParameter) { return launch("PlayGame", strParameter, 0); }
QString GameWeb::ReconGame(QString strParameter) { return launch("ReconGame", strParameter, 1); }
QString GameWeb::TakeGame(QString strParameter) { return launch("TakeGame", strParameter, 2); }

QString GameWeb::ToBrowser(QString strParameter) {
    if (!bridgeAllowed("ToBrowser")) return "0";
    LOG_TRACE("ToBrowser {%s}", strParameter.toUtf8().constData());
    QJsonObject object;
    QString failure;
    const ArgResult parsed = ParseArgument(strParameter, object, failure);
    if (parsed == ArgResult::NotJson) {
        LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
        return "0";
    }
    if (parsed == ArgResult::NotObject) {
        LOG_ERROR("json parse is error. ");
        return "0";
    }
    if (!object.contains("url")) {
        LOG_ERROR("Parse message failed! Cannot get [url]");
        return "0";
    }
    const QString text = TextMember(object, "url");
    if (text.isEmpty()) {
        LOG_ERROR("to browser url is empty");
        return "0";
    }
    const QUrl url = QUrl::fromUserInput(text);
    if (!PortalWire::isBrowserUrl(url) || url.scheme().toLower() != QUrl(text).scheme().toLower()) {
        LOG_ERROR("to browser url refused: only http and https addresses open");
        return "0";
    }
    QDesktopServices::openUrl(url);
    return "1";
}

QString GameWeb::ToDialog(QString strParameter) { return logOnly("ToDialog", strParameter, "ToDialog {%s}"); }

QString GameWeb::SetShortCut(QString strParameter) {
    if (!bridgeAllowed("SetShortCut")) return "0";
    LOG_TRACE("SetShortCut {%s}", strParameter.toUtf8().constData());
    emit signSetGlobalShortCut(0);
    emit signSetGlobalShortCut(1);
    emit signSetGlobalShortCut(2);
    return "1";
}

QString GameWeb::GetMaxResolution(QString strParameter) {
    Q_UNUSED(strParameter);
    if (!bridgeAllowed("GetMaxResolution")) return "0";
    int width = 0;
    int height = 0;
    if (!DisplaySettings::getMaxResolution(0, width, height)) {
        width = 0;
        height = 0;
    }
    // The page reads the members in this order: width first (a JSON object
    // would sort them).
    const QString answer = QString("{\"width\":\"%1\",\"height\":\"%2\"}").arg(width).arg(height);
    LOG_TRACE("GetMaxResolution %s", answer.toUtf8().constData());
    return answer;
}

QString GameWeb::GetVersion(QString strParameter) {
    Q_UNUSED(strParameter);
    if (!bridgeAllowed("GetVersion")) return "0";
    std::string version;
    if (win::Registry::GetString(kTervaneToolsKey, "Version", &version) && !version.empty()) {
        LOG_TRACE("read code from key. code = %s", version.c_str());
    } else {
        version.clear();
    }
    LOG_TRACE("GetVersion %s", version.c_str());
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"version", QString::fromStdString(version)}}).toJson(QJsonDocument::Compact));
}

QString GameWeb::ActivateKeyboard(QString strParameter) {
    return logOnly("ActivateKeyboard", strParameter, "ActivateKeyboard {%s}");
}

QString GameWeb::QueueCancel(QString strParameter) {
    if (!bridgeAllowed("QueueCancel")) return "0";
    LOG_TRACE("QueueCancel {%s}", strParameter.toUtf8().constData());
    return m_pGameCloud == nullptr || gameQueueCancel() ? "1" : "0";
}

QString GameWeb::QueueFinish(QString strParameter) {
    if (!bridgeAllowed("QueueFinish")) return "0";
    LOG_TRACE("QueueFinish {%s}", strParameter.toUtf8().constData());
    QJsonObject object;
    QString failure;
    if (ParseArgument(strParameter, object, failure) != ArgResult::Object) {
        LOG_ERROR("json parse is error. %s", failure.toUtf8().constData());
        return "0";
    }
    if (!object.contains("play_queue_id")) {
        LOG_ERROR("Parse message failed! Cannot get [play_queue_id]");
        return "0";
    }
    emit signQueueFinish(TextMember(object, "play_queue_id"));
    return "1";
}

QString GameWeb::ExistsWindow(QString strParameter) {
    Q_UNUSED(strParameter);
    if (!bridgeAllowed("ExistsWindow")) return "0";
    if (m_pGameCloud != nullptr) {
        LOG_TRACE("ExistsWindow true");
        return "1";
    }
    LOG_TRACE("ExistsWindow false");
    return "0";
}

QString GameWeb::ActivateWindow(QString strParameter) {
    Q_UNUSED(strParameter);
    if (!bridgeAllowed("ActivateWindow")) return "0";
    if (m_pGameCloud) {
        if (m_pGameCloud->isMinimized()) {
            m_pGameCloud->showNormal();
            LOG_TRACE("ActivateWindow showNormal");
        }
        m_pGameCloud->activateWindow();
        m_pGameCloud->show();
        LOG_TRACE("ActivateWindow show");
    }
    return "1";
}
