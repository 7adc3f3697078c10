#include "view/gamewidget/gameh5child.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "other/appmessagebox.h"
#include "other/appversion.h"
#include "tracery.h"
#include "view/gameframe/gamewebpage.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gameh5.h"
#include "view/gamewidget/gameh5bridge.h"
#include "view/gamewidget/gameh5scheme.h"

namespace {

const char kUserAgentSuffix[] = " Vellmar/PC/%1 %2";  // user-agent text fixed by the design
const char kWindowRefused[] = "此触发无效，请稍后再试";

GameH5Child::RefusalHook g_refusalHook;

// Peer connections reach any host by UDP or TCP, past every request the
// interceptor sees: the game's page and its frames get none.
const char kNoPeerConnections[] = R"((function () {
  const names = ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel',
                 'RTCSessionDescription', 'RTCIceCandidate'];
  for (const name of names) {
    try { Object.defineProperty(window, name, {value: undefined, writable: false, configurable: false}); }
    catch (e) {}
  }
})();)";

// The game's page: navigations stay inside the game's folder.
class H5Page : public GameWebPage {
public:
    H5Page(GameH5Child* view) : GameWebPage(view), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (m_view->isGamePage(url)) return true;
        const QString scheme = url.scheme().toLower();
        if (type == NavigationTypeLinkClicked && isMainFrame && (scheme == "http" || scheme == "https")) {
            LOG_TRACE("link of the game goes to the browser");
            QDesktopServices::openUrl(url);
            return false;
        }
        LOG_ERROR("navigation of the game refused: %s",
                  url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
        return false;
    }

private:
    GameH5Child* m_view;
};

}  // namespace

void GameH5Child::setRefusalHook(RefusalHook hook) { g_refusalHook = std::move(hook); }

GameH5Child::GameH5Child(GameH5* owner, QWidget* parent) : QWebEngineView(parent), m_pOwner(owner) {
    auto* page = new H5Page(this);
    setPage(page);
    // The portal has given the shared profile the same suffix already; it is
    // appended once only.
    const QString suffix = QString(kUserAgentSuffix)
                               .arg(QString::fromStdString(GetVersionCode()), QString::fromStdString(GetVersionName()));
    QWebEngineProfile* profile = page->profile();
    if (!profile->httpUserAgent().endsWith(suffix)) profile->setHttpUserAgent(profile->httpUserAgent() + suffix);
    // The game reads its own folder and nothing else, and sends nothing away.
    GameH5Scheme::installOn(profile);
    m_pInterceptor = new GameH5Interceptor(this);
    page->setUrlRequestInterceptor(m_pInterceptor);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    QWebEngineScript noPeers;
    noPeers.setName("no-peer-connections");
    noPeers.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noPeers.setWorldId(QWebEngineScript::MainWorld);
    noPeers.setRunsOnSubFrames(true);
    noPeers.setSourceCode(QString::fromLatin1(kNoPeerConnections));
    page->scripts().insert(noPeers);
    m_pBridge = new GameH5Bridge(this);
    auto* channel = new QWebChannel(page);
    channel->registerObject("h5Obj", m_pBridge);  // bridge name fixed by the design
    page->setWebChannel(channel);
    setContextMenuPolicy(Qt::NoContextMenu);
}

GameH5Child::~GameH5Child() {
    if (!m_strHost.isEmpty()) GameH5Scheme::closeFolder(m_strGameFolder);
    LOG_TRACE(">>>>>>>>>>>> GameH5Child::~GameH5Child ");  // log text fixed by the design
}

void GameH5Child::setGameUrl(QString url) {
    if (!m_strHost.isEmpty()) GameH5Scheme::closeFolder(m_strGameFolder);
    m_strHost.clear();
    m_strGameFolder.clear();
    m_pInterceptor->setHost(QString());
    const QUrl parsed = QUrl::fromUserInput(url);
    const QString folder =
        parsed.isLocalFile() ? QFileInfo(QFileInfo(parsed.toLocalFile()).absolutePath()).canonicalFilePath() : QString();
    if (folder.isEmpty()) {
        LOG_ERROR("the game page is not a local file: %s",
                  parsed.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toUtf8().constData());
        setUrl(QUrl("about:blank"));
        return;
    }
    m_strGameFolder = folder;
    m_strHost = GameH5Scheme::openFolder(folder);
    m_pInterceptor->setHost(m_strHost);
    QUrl page;
    page.setScheme(GameH5Scheme::kScheme);
    page.setHost(m_strHost);
    page.setPath("/" + QFileInfo(parsed.toLocalFile()).fileName());
    setUrl(page);
}

bool GameH5Child::isGamePage(const QUrl& url) const {
    if (m_strHost.isEmpty()) return false;
    return url.scheme().toLower() == GameH5Scheme::kScheme && url.host().toLower() == m_strHost;
}

QString GameH5Child::GetShareData() {
    if (!isGamePage(page()->url())) {
        LOG_ERROR("GetShareData refused: the page is not the game's");
        return "0";
    }
    int code = 200;
    QString msg = QString::fromUtf8("内部错误");
    QString data;
    if (!m_pOwner) return "0";
    if (m_pOwner->requestShareData(code, msg, data)) return data;
    return "0";
}

QWebEngineView* GameH5Child::createWindow(QWebEnginePage::WebWindowType type) {
    LOG_TRACE("WebWindowType = %d", static_cast<int>(type));  // log text fixed by the design
    if (type == QWebEnginePage::WebBrowserWindow) return this;
    LOG_ERROR("create window is error. WebWindowType = %d", static_cast<int>(type));  // log text fixed by the design
    // Told once the web engine's call has returned: nothing here waits.
    QPointer<GameH5Child> self(this);
    QTimer::singleShot(0, this, [self] {
        const QString text = QString::fromUtf8(kWindowRefused);
        if (g_refusalHook) {
            g_refusalHook(text);
            return;
        }
        auto* box = new AppMessageBox();
        box->setMessage(text, 0, 0);
        if (self) CenterWidgetOn(box, self);
        box->exec();
        delete box;
    });
    return nullptr;
}
