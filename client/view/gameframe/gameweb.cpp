#include "view/gameframe/gameweb.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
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
#include "other/webchannelidle.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/configbridge.h"
#include "view/gameframe/gamewebpage.h"
#include "view/gameframe/gamewebshared.h"
#include "view/gameframe/portalbridge.h"
#include "view/gameframe/portalwire.h"
#include "view/gamewidget/gamearcade.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gameh5.h"
#include "winkqsdk.h"

using namespace gamewebshared;

// What the files of the portal view share (gamewebshared.h).
namespace gamewebshared {

std::atomic<int> g_stepMs{100};

std::mutex g_liveMutex;
std::map<std::uintptr_t, void*> g_loginTickets;

std::uintptr_t NewLoginTicket(void* view) {
    static std::uintptr_t last = 0;
    const std::uintptr_t ticket = ++last;
    g_loginTickets[ticket] = view;
    return ticket;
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

std::string PageExcerpt(const QString& text) {
    return tracery::Excerpt(tracery::MaskSecrets(text.toUtf8().toStdString()));
}

std::string ProtectText(const std::string& plain) {
    if (plain.empty()) return std::string();
    std::string sealed;
    if (!win::DataProtection::Protect(plain, &sealed)) return std::string();
    return sealed;
}

}  // namespace gamewebshared

namespace {

// Service addresses used when the common configuration file names none: the
// local service of this installation (scripts/run writes the same into a run
// folder's configuration).
const char kDefaultPortalUrl[] = "http://127.0.0.1:18080/portal/";
const char kDefaultBsUrl[] = "http://127.0.0.1:18080";
const char kDefaultAsUrl[] = "http://127.0.0.1:18080";

const char kUserAgentSuffix[] = " Vellmar/PC/%1 %2";

const char kWindowRefused[] = "此触发无效，请稍后再试";

QMutex g_folderMutex;
QString g_programFolder;

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction

GameWeb::GameWeb(QWidget* parent) : QWebEngineView(parent) {
    qRegisterMetaType<T_UPDATE>("T_UPDATE");
    qRegisterMetaType<T_GameCloudParam>("T_GameCloudParam");
    qRegisterMetaType<E_GAMECLOUD_TYPE>("E_GAMECLOUD_TYPE");
    qRegisterMetaType<E_FeaturesType>("E_FeaturesType");
    initFolder();
    // The portal's page is asked for first: the web engine fetches and lays
    // it out on threads of its own while the rest is built here. The session
    // handle (whose first creation starts and, with the clipboard's release,
    // stops the library's clipboard threads) is needed only once the page
    // signs in or starts a game, after this constructor has returned.
    initWeb();
    initData();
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
        for (auto it = g_loginTickets.begin(); it != g_loginTickets.end();)
            it = it->second == this ? g_loginTickets.erase(it) : std::next(it);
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
    // The back end's addresses were read with the page (initWeb).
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
    new WebChannelIdle(m_pChannel);  // no 50 ms wake-ups while the page is idle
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
    const GameWebPage::MainNavigation navigation = m_pPage->takeMainNavigation();
    const QUrl& target = navigation.last;
    if (ok) {
        // The error page's own load keeps it the error page; any web page
        // that loaded ends it.
        if (PortalWire::isBrowserUrl(m_pPage->url())) {
            m_bLoadError = false;
            m_lastLoadedUrl = m_pPage->url();
        }
        // The portal's address that led elsewhere gives a page without the
        // bridge: nobody can sign in there, which the player is told.
        if (!target.isEmpty() && PortalWire::sameOrigin(m_netUrl, navigation.start) &&
            !PortalWire::sameOrigin(m_netUrl, target)) {
            showPortalNotice(target);
        } else if (!target.isEmpty() && PortalWire::sameOrigin(m_netUrl, target) && m_pPortalNotice) {
            m_pPortalNotice->hide();
        }
        return;
    }
    // A load that another one replaced is no failure to show. Neither is a
    // navigation the page refused (another scheme, a link handed to the
    // browser), one that never led to a page of its own (an answer without
    // content, a download) while the page it left is still shown, nor a page
    // of another origin that failed (the portal is a retry away): only a
    // failed load of the portal replaces the page.
    if (m_iLoadsUnderWay > 0 || target.isEmpty() || !PortalWire::sameOrigin(m_netUrl, target)) return;
    const bool pageKept = !m_bLoadError && !m_lastLoadedUrl.isEmpty() && m_pPage->url() == m_lastLoadedUrl &&
                          target.adjusted(QUrl::RemoveFragment) != m_lastLoadedUrl.adjusted(QUrl::RemoveFragment);
    if (pageKept) {
        LOG_TRACE("navigation ended without a page, the portal stays: %s",
                  target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
        return;
    }
    LOG_ERROR("portal cannot be loaded: %s",
              target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
    // No base address: the error page is no page of the portal's origin, so
    // the bridge stays detached; its retry link loads the portal again.
    m_pPage->setHtml(PortalWire::loadErrorPage(m_netUrl));
    m_bLoadError = true;
    // The error page tells what happened now; a notice about a site the
    // portal's address led to before would cover it with an older story.
    if (m_pPortalNotice) m_pPortalNotice->hide();
}

void GameWeb::showPortalNotice(const QUrl& landed) {
    const QString address = landed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    LOG_ERROR("portal address led to another origin, sign-in unavailable: %s", address.toUtf8().constData());
    if (!m_pPortalNotice) {
        m_pPortalNotice = new QLabel(this);
        m_pPortalNotice->setObjectName(QStringLiteral("labPortalNotice"));
        m_pPortalNotice->setTextFormat(Qt::PlainText);  // the address is outside text
        m_pPortalNotice->setWordWrap(true);
        m_pPortalNotice->setAlignment(Qt::AlignCenter);
        m_pPortalNotice->setStyleSheet(QStringLiteral(
            "QLabel#labPortalNotice{background-color:#C0392B;color:#FFFFFF;font-size:14px;padding:8px;}"));
    }
    m_pPortalNotice->setText(
        QString::fromUtf8("门户地址跳转到了其他网站（%1），此页面无法登录和启动游戏，请稍后刷新重试或联系客服。")
            .arg(landed.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                     .toString()));
    m_pPortalNotice->setGeometry(0, 0, width(), m_pPortalNotice->heightForWidth(width()));
    m_pPortalNotice->show();
    m_pPortalNotice->raise();
}

void GameWeb::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    if (m_pPortalNotice) m_pPortalNotice->setGeometry(0, 0, width(), m_pPortalNotice->heightForWidth(width()));
}

void GameWeb::slotsRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus terminationStatus,
                                           int exitCode) {
    LOG_ERROR("render process exited width code:[%d, %d]", static_cast<int>(terminationStatus), exitCode);
    QPointer<GameWeb> self(this);
    AppMessageBox* box = new AppMessageBox(nullptr);
    box->setMessage(QString("Render process exited width code: %1\nDo you want to reload the page?").arg(exitCode), 1,
                    0);
    // A dialog of the portal's window, centred on the view whoever moves
    // that window.
    KeepOverWindow(box, this);
    // The question is about this view's page: it goes with the view.
    connect(this, &QObject::destroyed, box, &QDialog::reject);
    const int answer = box->exec();
    delete box;
    if (!self) return;  // the view went while the question was open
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
        // A page of a web address is named without its query; any other (the
        // error page's data: address holds the portal's whole address, keys
        // and all, in its retry link) only by its scheme.
        const bool web = url.scheme() == "http" || url.scheme() == "https";
        const QString named =
            web ? url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment) : url.scheme() + ":";
        LOG_ERROR("bridge detached: the page is not the portal (%s)", named.toUtf8().constData());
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
    // A dialog of the portal's window, that moves with it.
    KeepOverWindow(box, this);
    connect(box, &QDialog::finished, box, &QObject::deleteLater);
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}
