// The portal view on a real X server (Xvfb) with the real web engine, the
// real session library and the local service in this process: the portal
// page and its bridge, the origin rule, the session token and the library's
// login, the client-init and user-info workers, and a prompt destruction.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "../../../support/TempDir.h"
#include "../../../support/ThreadWakeups.h"
#include "BackendServer.h"
#include "BrowserStandIn.h"
#include "CloudPortalFixture.h"
#include "LockFolder.h"
#include "PageDialogPlayer.h"
#include "PageDialogScript.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "QtWarnings.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/algorithm.h"
#include "other/appmessagebox.h"
#include "other/ciphersettings.h"
#include "other/outsidetext.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "tracery.h"
#include "ui_appmessagebox.h"
#include "view/gameframe/gameweb.h"
#include "view/gameframe/portalwire.h"

// X11 last: its macros (Bool, Status, None) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "XTestInput.h"
#include "XWindowFacts.h"

using kqservice::BackendServer;
using kqservice::PortalSite;
using kqservice::ScriptedReply;

// Takes the addresses that the desktop browser would be given.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

namespace {

template <typename F>
bool WaitFor(F done, int capMs = 20000) {
    return testsupport::WaitForQt(done, capMs);
}

using testsupport::PortalReady;
using testsupport::RunJs;

std::string ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::string();
    return f.readAll().toStdString();
}

using gameframetest::WebChannelScript;

// The desktop browser of a test: every http and https address goes to the
// recorder while the object lives.
using BrowserStandIn = testsupport::BrowserStandIn<BrowserRecorder>;

// The message boxes on screen.
QList<AppMessageBox*> VisibleBoxes() {
    QList<AppMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        AppMessageBox* box = qobject_cast<AppMessageBox*>(w);
        if (box != nullptr && box->isVisible()) boxes << box;
    }
    return boxes;
}

// `text` as a script's string literal.
QString JsString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Where the X server shows a widget's window.
QRect OnScreenOf(QWidget* w) { return testsupport::OnScreen(w->window()->winId()); }

// Qt's messages while the object lives (they are passed on as well).
class QtMessages {
public:
    QtMessages() {
        s_self = this;
        m_previous = qInstallMessageHandler(&QtMessages::Handle);
    }
    ~QtMessages() {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList containing(const QString& part) const {
        QMutexLocker lock(&m_mutex);
        return m_texts.filter(part);
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        QtMessages* self = s_self;
        if (self != nullptr) {
            {
                QMutexLocker lock(&self->m_mutex);
                self->m_texts << text;
            }
            if (self->m_previous != nullptr) self->m_previous(type, context, text);
        }
    }
    static QtMessages* s_self;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_texts;
};
QtMessages* QtMessages::s_self = nullptr;

const char kUserKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools";

// Starts `site` serving a portal of its own (another origin than the
// fixture's back end).
bool StartPortalSite(BackendServer& site) {
    if (!site.StartHttp()) return false;
    PortalSite::InstallPortal(site, WebChannelScript().toStdString());
    return true;
}

// `from` answers "/go" with a redirect to `to`.
void RedirectGo(BackendServer& from, const std::string& to) {
    from.SetRawHandler("/go", [to](const kqservice::RecordedRequest&, Poco::Net::HTTPServerResponse& r) {
        r.redirect(to, Poco::Net::HTTPResponse::HTTP_FOUND);
    });
}

class GameWebTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        ASSERT_TRUE(gameframetest::ServePortal(tmp, backend));
        portal = backend.HttpUrl() + "/portal/";
        writeConfig("");
    }
    void TearDown() override {
        delete view.data();
        backend.Stop();
        gameframetest::ForgetTestFolders();
    }
    // The common file: the local service's addresses, trace logging, and the
    // given stored user token line (empty: none).
    void writeConfig(const std::string& tokenLine) {
        ASSERT_TRUE(gameframetest::WriteSettings(tmp, gameframetest::NetworkLines(portal, backend.HttpUrl()) +
                                                          networkLines + "[Other]\nlog_level=0\n" + otherLines +
                                                          "[CLISetting]\n" + tokenLine + "\n"));
    }
    void storeToken(const std::string& token) {
        std::string sealed;
        ASSERT_TRUE(win::DataProtection::Protect(token, &sealed));
        writeConfig("user_token=" + sealed);
    }
    GameWeb* make(bool waitForPortal = true) {
        view = new GameWeb();
        // The library sets the log folder when its handle is made; the test
        // reads its own.
        SetLogPath_((tmp / "log").c_str(), 0);
        view->resize(900, 600);
        view->show();
        if (waitForPortal) {
            EXPECT_TRUE(WaitFor([this] { return PortalReady(view->page()); }))
                << "the portal page did not connect to the bridge";
        }
        return view.data();
    }
    std::string log() const {
        std::string all;
        for (const QString& f : QDir(QString::fromStdString(tmp / "log")).entryList(QDir::Files))
            all += ReadFile(QString::fromStdString(tmp / "log/") + f);
        return all;
    }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Answers the portal's address on `from` ("/go") with a redirect to `to`,
    // writes the common file for it and makes the view without waiting for
    // a portal.
    void makeThroughRedirect(BackendServer& from, const std::string& to) {
        RedirectGo(from, to);
        portal = from.HttpUrl() + "/go";
        writeConfig("");
        make(false);
    }
    // Makes the view on a portal address at which nothing answers: the port
    // `late` had, stopped again. Returns that port, 0 where `late` did not
    // start.
    uint16_t makeOnAClosedPort(BackendServer& late) {
        if (!late.StartHttp()) return 0;
        const uint16_t port = late.HttpPort();
        late.Stop();
        portal = "http://127.0.0.1:" + std::to_string(port) + "/portal/";
        writeConfig("");
        make(false);
        return port;
    }
    size_t count(const char* path) const { return backend.RequestsTo(path).size(); }
    std::string storedToken() const { return Config::instance().getValue(false, "CLISetting", "user_token", ""); }

    testsupport::TempDir tmp;
    BackendServer backend;
    std::string portal;
    QPointer<GameWeb> view;
    // More lines of the common file's [Network] and [Other] sections.
    std::string networkLines;
    std::string otherLines;
};

TEST_F(GameWebTest, PortalPageSignsInAndTheLibraryLogsIn) {
    make();
    EXPECT_TRUE(view->bridgeAttached());
    const QString agent = RunJs(view->page(), "portal.userAgent").toString();
    EXPECT_TRUE(agent.endsWith(" Vellmar/PC/1050305 1.5.3")) << agent.toStdString();
    EXPECT_FALSE(agent.endsWith(" Vellmar/PC/1050305 1.5.3 Vellmar/PC/1050305 1.5.3"));

    RunJs(view->page(), "portal.signIn()");
    ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.calls.length").toInt() == 1; }));
    EXPECT_EQ("1", RunJs(view->page(), "portal.calls[0].answer").toString());

    // The token worker: the form in key order, then the library's login.
    ASSERT_TRUE(WaitFor([this] { return count("/kqapi/getToken") >= 1; }));
    const auto tokenRequest = backend.RequestsTo("/kqapi/getToken")[0];
    const T_DeviceInfo device = view->deviceInfo();
    EXPECT_EQ(0u, tokenRequest.body.find("manufacturer="));
    EXPECT_NE(std::string::npos, tokenRequest.body.find("&os=pc&pixel="));
    EXPECT_NE(std::string::npos,
              tokenRequest.body.find("&sn=" + device.sn +
                                     "&user_token=local-user-token&version_code=1050305&version_name=1.5.3"));
    ASSERT_TRUE(WaitFor([this] { return count("/api/handle/sdkLoading") >= 1; }));
    EXPECT_NE(std::string::npos, backend.RequestsTo("/api/handle/sdkLoading")[0].body.find("local-session-token"));
    ASSERT_TRUE(WaitFor([this] { return logHas("SDK CallBack >>> 50000"); }));
    EXPECT_FALSE(view->needCloudToken());

    // The user-info task names the user.
    std::string user;
    ASSERT_TRUE(WaitFor([&] { return win::Registry::GetString(kUserKey, "user", &user) && user == "user_1001"; }));
    EXPECT_EQ("device-1001", view->deviceId().toStdString());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(tmp / "app/data/user_1001/user_1001")));

    // The token is stored protected and is in no log.
    const std::string stored = storedToken();
    EXPECT_EQ(0u, stored.find("kqdp1:"));
    std::string plain;
    ASSERT_TRUE(win::DataProtection::Unprotect(stored, &plain));
    EXPECT_EQ("local-user-token", plain);
    EXPECT_EQ(std::string::npos, log().find("local-user-token"));
    EXPECT_EQ(std::string::npos, log().find("local-session-token"));

    // A failure reaches the page as a message; log-only methods answer "0"
    // and mask what may be a password.
    RunJs(view->page(), "portal.call('SetUserToken', '[1]')");
    ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.messages.length").toInt() >= 1; }));
    EXPECT_EQ("SendH5Msg", RunJs(view->page(), "portal.messages[0].signal").toString());
    EXPECT_EQ(QString::fromUtf8(R"({"info":"参数错误 [106002]","key":"msg_tips"})"),
              RunJs(view->page(), "portal.messages[0].text").toString());
    RunJs(view->page(), "portal.call('PasswdVerify', 'pw-secret'); portal.call('PlayGame', '{\"game_key\":\"k\",\"type\":9}')");
    ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.calls.length").toInt() == 4; }));
    EXPECT_EQ("0", RunJs(view->page(), "portal.calls[2].answer").toString());
    EXPECT_EQ("0", RunJs(view->page(), "portal.calls[3].answer").toString());
    EXPECT_TRUE(logHas("PasswdVerify : *********"));
    EXPECT_FALSE(logHas("pw-secret"));
}

TEST_F(GameWebTest, ThePageSeesTheBridgeWithoutTheWidgetsProperties) {
    QtMessages messages;
    make();
    EXPECT_EQ(QStringList(), messages.containing("has no notify signal"));
    EXPECT_EQ("function", RunJs(view->page(), "typeof portal.bridge.SetUserToken").toString());
    EXPECT_EQ("object", RunJs(view->page(), "typeof portal.bridge.SendH5Msg").toString());
    EXPECT_EQ("undefined", RunJs(view->page(), "typeof portal.bridge.windowOpacity").toString());
    EXPECT_EQ("undefined", RunJs(view->page(), "typeof portal.bridge.slotsLoadFinished").toString());
    // A signal of the view reaches the page through the bridge.
    view->sendH5Tips("hello page");
    ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.messages.length").toInt() >= 1; }));
    EXPECT_EQ("SendH5Msg", RunJs(view->page(), "portal.messages[0].signal").toString());
    EXPECT_TRUE(RunJs(view->page(), "portal.messages[0].text").toString().contains("hello page"));
}

TEST_F(GameWebTest, AnotherOriginGetsNoAnswer) {
    BackendServer other;
    ASSERT_TRUE(StartPortalSite(other));
    make();
    QSignalSpy loaded(view.data(), SIGNAL(loadFinished(bool)));
    view->load(QUrl(QString::fromStdString(other.HttpUrl() + "/portal/")));
    ASSERT_TRUE(WaitFor([&] { return loaded.count() >= 1; }));
    EXPECT_FALSE(view->bridgeAttached());
    EXPECT_TRUE(WaitFor([this] {
        return RunJs(view->page(), "document.getElementById('status').textContent").toString() ==
               "not shown inside the client: no bridge";
    }));
    EXPECT_FALSE(PortalReady(view->page()));
    // Called all the same, the bridge refuses.
    QString answer;
    ASSERT_TRUE(QMetaObject::invokeMethod(view.data(), "SetUserToken", Q_RETURN_ARG(QString, answer),
                                          Q_ARG(QString, "{\"user_token\":\"foreign\"}")));
    EXPECT_EQ("0", answer);
    EXPECT_EQ("", storedToken());
    EXPECT_TRUE(logHas("bridge call SetUserToken refused"));

    // Back on the portal the bridge answers again.
    view->load(QUrl(QString::fromStdString(portal)));
    EXPECT_TRUE(WaitFor([this] { return PortalReady(view->page()); }));
    EXPECT_TRUE(view->bridgeAttached());
}

// The portal's address redirects to another origin (a sign-in page, http to
// https): that page loads, without the bridge. A frame of another origin in
// the portal (a payment frame) loads too, and the portal keeps its bridge.
TEST_F(GameWebTest, RedirectsAndFramesOfAnotherOriginLoadWithoutTheBridge) {
    BackendServer other;
    ASSERT_TRUE(StartPortalSite(other));
    ScriptedReply pay;
    pay.body = "<html><body>pay here</body></html>";
    pay.contentType = "text/html";
    other.SetReply("/pay", pay);
    const std::string target = other.HttpUrl() + "/portal/";
    makeThroughRedirect(backend, target);
    ASSERT_TRUE(WaitFor([&] {
        return RunJs(view->page(), "document.getElementById('status') && "
                                   "document.getElementById('status').textContent")
                   .toString() == "not shown inside the client: no bridge";
    })) << "the redirected page did not load; the view shows " << view->url().toString().toStdString();
    EXPECT_EQ(QUrl(QString::fromStdString(target)), view->url());
    EXPECT_FALSE(view->bridgeAttached());
    EXPECT_FALSE(view->showsLoadError());

    // Back on the portal itself: a frame of the other origin loads inside it.
    view->load(QUrl(QString::fromStdString(backend.HttpUrl() + "/portal/")));
    ASSERT_TRUE(WaitFor([this] { return PortalReady(view->page()); }));
    RunJs(view->page(), QString("var f = document.createElement('iframe'); f.src = '%1/pay';"
                                "document.body.appendChild(f);")
                            .arg(QString::fromStdString(other.HttpUrl())));
    EXPECT_TRUE(WaitFor([&] { return other.RequestsTo("/pay").size() == 1; })) << "the frame was refused";
    EXPECT_TRUE(view->bridgeAttached());
    EXPECT_TRUE(PortalReady(view->page()));
}

// The portal's address leads, by a redirect, to a page of another origin:
// that page has no bridge, so the player is told over it (plain text, on
// the screen) and the address it went to is logged. Back on the portal the
// notice goes.
TEST_F(GameWebTest, APortalAddressThatRedirectsElsewhereTellsThePlayer) {
    BackendServer other;
    ASSERT_TRUE(StartPortalSite(other));
    const std::string target = other.HttpUrl() + "/portal/";
    makeThroughRedirect(backend, target + "?ticket=secret");
    ASSERT_TRUE(WaitFor([this] { return view->portalNotice() && view->portalNotice()->isVisible(); }))
        << "the player was not told; the view shows " << view->url().toString().toStdString();
    QLabel* notice = view->portalNotice();
    EXPECT_EQ(Qt::PlainText, notice->textFormat());
    EXPECT_TRUE(notice->text().contains(QString::fromStdString(other.HttpUrl()))) << notice->text().toStdString();
    EXPECT_TRUE(logHas("portal address led to another origin, sign-in unavailable: " + target));
    EXPECT_FALSE(logHas("ticket=secret"));
    EXPECT_FALSE(view->bridgeAttached());
    EXPECT_FALSE(view->showsLoadError());
    // Across the top of the page, on the screen.
    EXPECT_EQ(QRect(0, 0, view->width(), notice->height()), notice->geometry());
    const QPoint corner = notice->mapToGlobal(QPoint(4, 4));
    EXPECT_TRUE(WaitFor([&] {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), 2, 2).toImage();
        return !shot.isNull() && shot.pixel(0, 0) == qRgb(0xC0, 0x39, 0x2B);
    })) << "the notice is not on the screen";

    view->load(QUrl(QString::fromStdString(backend.HttpUrl() + "/portal/")));
    ASSERT_TRUE(WaitFor([this] { return PortalReady(view->page()); }));
    EXPECT_FALSE(notice->isVisible());
}

// The portal's address led elsewhere and the player was told to refresh:
// once the back end sends its portal again, the title bar's refresh loads
// the portal (with its bridge), not the other site once more.
TEST_F(GameWebTest, RefreshAfterThePortalLedElsewhereLoadsThePortal) {
    BackendServer other;
    ASSERT_TRUE(StartPortalSite(other));
    const std::string target = other.HttpUrl() + "/portal/";
    makeThroughRedirect(backend, target);
    ASSERT_TRUE(WaitFor([this] { return view->portalNotice() && view->portalNotice()->isVisible(); }))
        << "the player was not told; the view shows " << view->url().toString().toStdString();
    EXPECT_EQ(QUrl(QString::fromStdString(target)), view->url());
    EXPECT_FALSE(view->bridgeAttached());

    const std::string home = backend.HttpUrl() + "/portal/";
    RedirectGo(backend, home);
    ASSERT_TRUE(QMetaObject::invokeMethod(view.data(), "slotsBtnClicked", Q_ARG(E_FeaturesType, E_FEATURES_REFRESH)));
    ASSERT_TRUE(WaitFor([this] {
        return PortalWire::sameOrigin(QUrl(QString::fromStdString(backend.HttpUrl())), view->url()) &&
               PortalReady(view->page());
    })) << "the refresh did not load the portal; the view shows "
        << view->url().toString().toStdString();
    EXPECT_TRUE(WaitFor([this] { return view->bridgeAttached(); }));
    EXPECT_FALSE(view->portalNotice()->isVisible());
}

// The portal's address led elsewhere, and when the player refreshes the
// portal cannot be reached at all: the error page says so, and the notice
// about the other site no longer covers it.
TEST_F(GameWebTest, APortalThatLedElsewhereAndThenFailsShowsTheErrorPageAlone) {
    BackendServer other;
    ASSERT_TRUE(StartPortalSite(other));
    BackendServer late;
    ASSERT_TRUE(late.StartHttp());
    const std::string target = other.HttpUrl() + "/portal/";
    makeThroughRedirect(late, target);
    ASSERT_TRUE(WaitFor([this] { return view->portalNotice() && view->portalNotice()->isVisible(); }));
    late.Stop();
    ASSERT_TRUE(QMetaObject::invokeMethod(view.data(), "slotsBtnClicked", Q_ARG(E_FeaturesType, E_FEATURES_REFRESH)));
    ASSERT_TRUE(WaitFor([this] {
        return view->showsLoadError() && RunJs(view->page(), "document.getElementById('retry') !== null").toBool();
    })) << "no error page; the view shows "
        << view->url().toString().toStdString();
    EXPECT_FALSE(view->portalNotice()->isVisible());
}

// A portal that cannot be reached shows the player the failure and a retry
// (a picture on the screen, clicked through the X server); once the service
// answers, the retry loads the portal with its bridge.
TEST_F(GameWebTest, UnreachablePortalShowsAnErrorPageWithARetry) {
    BackendServer late;
    const uint16_t port = makeOnAClosedPort(late);
    ASSERT_NE(0, port) << late.LastError();
    ASSERT_TRUE(WaitFor([this] { return view->showsLoadError(); })) << "no error page";
    ASSERT_TRUE(WaitFor([this] {
        return RunJs(view->page(), "document.getElementById('retry') !== null").toBool();
    }));
    EXPECT_EQ(QString::fromUtf8("无法连接到服务器，请检查网络后重试"),
              RunJs(view->page(), "document.getElementById('message').textContent").toString());
    EXPECT_EQ(QString::fromUtf8("重试"), RunJs(view->page(), "document.getElementById('retry').textContent").toString());
    EXPECT_FALSE(view->bridgeAttached());

    // The retry button as the player sees it: green, where the page has it.
    const QVariantList box = RunJs(view->page(),
                                   "(function(){var r = document.getElementById('retry').getBoundingClientRect();"
                                   "return [r.left, r.top, r.width, r.height];})()")
                                 .toList();
    ASSERT_EQ(4, box.size());
    const QRect local(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt());
    ASSERT_FALSE(local.isEmpty());
    const QPoint centre = view->mapToGlobal(local.center());
    ASSERT_TRUE(WaitFor([&] {
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, centre.x() - 30, centre.y() - 3, 8, 6).toImage();
        return !shot.isNull() && shot.pixel(2, 2) == qRgb(0x14, 0x8e, 0x35);
    })) << "no green retry button on the screen";

    ASSERT_TRUE(late.StartHttp(port)) << late.LastError();
    PortalSite::InstallDefaults(late);
    PortalSite::InstallPortal(late, WebChannelScript().toStdString());
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    input.Click(centre.x(), centre.y());
    ASSERT_TRUE(WaitFor([this] { return PortalReady(view->page()); }))
        << "the retry did not load the portal; the page is at " << view->page()->url().toString().toStdString()
        << (view->showsLoadError() ? ", an error page" : "") << ", the server had " << late.RequestCount()
        << " requests";
    EXPECT_TRUE(view->bridgeAttached());
    EXPECT_FALSE(view->showsLoadError());
}

// The portal's address carries a key in its query and cannot be reached:
// the error page's retry link holds the address (percent-encoded in the
// page's own address), and no log line gives the key away.
TEST_F(GameWebTest, AnUnreachablePortalsKeyStaysOutOfTheLog) {
    BackendServer late;
    ASSERT_TRUE(late.StartHttp()) << late.LastError();
    const uint16_t port = late.HttpPort();
    late.Stop();
    portal = "http://127.0.0.1:" + std::to_string(port) + "/portal/?token=key-in-the-query-7731";
    writeConfig("");
    make(false);
    ASSERT_TRUE(WaitFor([this] { return view->showsLoadError(); })) << "no error page";
    ASSERT_TRUE(WaitFor([this] { return logHas("bridge detached"); }));
    EXPECT_EQ(std::string::npos, log().find("key-in-the-query-7731")) << log();
}

// The title bar's refresh over the error page retries the portal; the error
// page stays what the view reports until then.
TEST_F(GameWebTest, RefreshOverTheErrorPageLoadsThePortal) {
    BackendServer late;
    const uint16_t port = makeOnAClosedPort(late);
    ASSERT_NE(0, port) << late.LastError();
    ASSERT_TRUE(WaitFor([this] {
        return view->showsLoadError() && RunJs(view->page(), "document.getElementById('retry') !== null").toBool();
    })) << "no error page";
    QApplication::processEvents();
    EXPECT_TRUE(view->showsLoadError());
    EXPECT_FALSE(view->bridgeAttached());

    ASSERT_TRUE(late.StartHttp(port)) << late.LastError();
    PortalSite::InstallDefaults(late);
    PortalSite::InstallPortal(late, WebChannelScript().toStdString());
    ASSERT_TRUE(QMetaObject::invokeMethod(view.data(), "slotsBtnClicked", Q_ARG(E_FeaturesType, E_FEATURES_REFRESH)));
    ASSERT_TRUE(WaitFor([this] { return PortalReady(view->page()); })) << "the refresh did not load the portal";
    EXPECT_EQ(QUrl(QString::fromStdString(portal)), view->url());
    EXPECT_TRUE(view->bridgeAttached());
    EXPECT_FALSE(view->showsLoadError());
}

TEST_F(GameWebTest, WindowsOfAnotherOriginGoToTheBrowser) {
    BrowserStandIn browser;
    make();
    const QUrl portalUrl(QString::fromStdString(portal));
    struct Case {
        const char* name;
        const char* script;
        const char* url;
    };
    // window.open arrives as a tab, with window features as a dialog, and a
    // link to a new window as a tab.
    const Case cases[] = {
        {"window.open", "window.open('http://127.0.0.1:9/news?id=1')", "http://127.0.0.1:9/news?id=1"},
        {"window.open with features", "window.open('https://other.invalid/pay', '', 'width=300,height=200')",
         "https://other.invalid/pay"},
        {"link to a new window",
         "var a = document.createElement('a'); a.href = 'https://other.invalid/help'; a.target = '_blank';"
         "document.body.appendChild(a); a.click();",
         "https://other.invalid/help"},
    };
    int opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunJs(view->page(), QString::fromUtf8(c.script));
        ASSERT_TRUE(WaitFor([&] { return browser.recorder.urls.size() == opened + 1; }));
        EXPECT_EQ(QUrl(QString::fromUtf8(c.url)), browser.recorder.urls[opened]);
        ++opened;
        EXPECT_EQ(portalUrl, view->url());
        EXPECT_TRUE(view->bridgeAttached());
        EXPECT_TRUE(PortalReady(view->page()));
        EXPECT_TRUE(VisibleBoxes().isEmpty());
    }
    // The portal still answers its page.
    RunJs(view->page(), "portal.signIn()");
    ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.calls.length").toInt() == 1; }));
    EXPECT_EQ("1", RunJs(view->page(), "portal.calls[0].answer").toString());
}

// Links of the signed-in portal that leave it without a page of their own
// (another origin in the same window, which goes to the browser, directly or
// by a redirect; a mail, ftp or data address; a download, of the server's or
// made by the page; an answer without content), each clicked through the X
// server: the portal stays, with its bridge, and no error page replaces it.
// Before, a link the client does not open (mail, ftp, data) and a download
// ended with a log line only: the player clicked and nothing happened. The
// player is told now, in the client's box (as plain text, a dialog of the
// portal's window), which the player closes.
TEST_F(GameWebTest, LinksThatLeaveNoPageKeepThePortalAndItsBridge) {
    BrowserStandIn browser;
    ScriptedReply nothing;
    nothing.status = 204;
    nothing.contentType = "text/plain";
    backend.SetReply("/nothing", nothing);
    ScriptedReply file;
    file.body = "saved bytes";
    file.contentType = "application/octet-stream";
    file.headers.push_back({"Content-Disposition", "attachment; filename=\"save.bin\""});
    backend.SetReply("/file", file);
    ScriptedReply plain;
    plain.body = "plain bytes";
    plain.contentType = "text/plain";
    backend.SetReply("/plain.txt", plain);
    backend.SetRawHandler("/away", [](const kqservice::RecordedRequest&, Poco::Net::HTTPServerResponse& r) {
        r.redirect("http://127.0.0.1:9/away", Poco::Net::HTTPResponse::HTTP_FOUND);
    });
    make();
    RunJs(view->page(), "portal.signIn()");
    ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.calls.length").toInt() == 1; }));
    const QUrl portalUrl(QString::fromStdString(portal));
    const std::string self = backend.HttpUrl();
    const QString link = QString::fromUtf8("无法在此打开该链接：\n");
    const QString download = QString::fromUtf8("无法在此下载该文件：\n");
    // A data address carries its whole content: the log gets an excerpt.
    const std::string longData(200000, 'z');
    struct Case {
        const char* name;
        std::string href;
        QString download;                // the link's download attribute; null: none
        std::function<bool()> followed;  // the link was acted on (where no notice tells it)
        QString told;                    // what the player is told (before it is fit to be shown); empty: nothing
    };
    const Case cases[] = {
        {"another origin", "http://127.0.0.1:9/news", QString(),
         [&] { return browser.recorder.urls.contains(QUrl("http://127.0.0.1:9/news")); }, QString()},
        {"mail address", "mailto:help@example.invalid?subject=<b>hi</b>", QString(), nullptr,
         link + "mailto:help@example.invalid"},
        {"ftp address", "ftp://127.0.0.1:9/pub/readme.txt", QString(), nullptr,
         link + "ftp://127.0.0.1:9/pub/readme.txt"},
        {"data address", "data:text/html,<b>x</b>", QString(), nullptr, link + "data:text/html,%3Cb%3Ex%3C/b%3E"},
        {"long data address", "data:text/plain," + longData, QString(), nullptr,
         link + QString::fromStdString("data:text/plain," + longData)},
        {"download", self + "/file", QString(), nullptr, download + "save.bin"},
        {"download attribute", self + "/plain.txt", "<i>notes</i>.txt", nullptr, download + "<i>notes</i>.txt"},
        {"download of the page's data", "data:text/plain,made%20here", "made.txt", nullptr, download + "made.txt"},
        {"no content", self + "/nothing", QString(), [&] { return count("/nothing") == 1; }, QString()},
        {"redirect to another origin", self + "/away", QString(),
         [&] { return browser.recorder.urls.contains(QUrl("http://127.0.0.1:9/away")); }, QString()},
    };
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    int answered = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantList box =
            RunJs(view->page(), QString("(function(){var a = document.createElement('a');"
                                        "a.id = 'leave'; a.href = %1; a.textContent = 'leave';"
                                        "if (%2 !== null) a.download = %2;"
                                        "a.style = 'position:fixed;left:20px;top:20px;width:200px;height:60px;"
                                        "display:block;background:#08f;z-index:99';"
                                        "document.body.appendChild(a);"
                                        "var r = a.getBoundingClientRect();"
                                        "return [r.left, r.top, r.width, r.height];})()")
                                    .arg(JsString(QString::fromStdString(c.href)),
                                         c.download.isNull() ? QString("null") : JsString(c.download)))
                .toList();
        ASSERT_EQ(4, box.size());
        const QPoint centre =
            view->mapToGlobal(QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt()).center());
        input.Click(centre.x(), centre.y());
        if (c.told.isEmpty()) {
            ASSERT_TRUE(WaitFor(c.followed)) << "the click did not follow the link";
        } else {
            ASSERT_TRUE(WaitFor([] { return VisibleBoxes().size() == 1; })) << "the player was not told";
            AppMessageBox* told = VisibleBoxes().first();
            EXPECT_EQ(OutsideTextShown(c.told).toStdString(), told->form()->labInfo->text().toStdString());
            EXPECT_EQ(Qt::PlainText, told->form()->labInfo->textFormat());
            ASSERT_TRUE(WaitFor([&] { return !OnScreenOf(told).isEmpty(); }));
            EXPECT_EQ(view->window()->winId(), testsupport::TransientFor(told->winId()));
            // The player closes it.
            QPointer<AppMessageBox> gone(told);
            ASSERT_TRUE(testsupport::ClickOnWidget(input, told->form()->btnOk));
            ASSERT_TRUE(WaitFor([&] { return gone.isNull(); })) << "the box stayed";
        }
        QApplication::processEvents();
        EXPECT_TRUE(VisibleBoxes().isEmpty());
        EXPECT_FALSE(view->showsLoadError());
        EXPECT_EQ(portalUrl, view->url());
        EXPECT_TRUE(view->bridgeAttached());
        ASSERT_TRUE(PortalReady(view->page()));
        // The bridge answers both ways: a call of the page, a signal of the view.
        RunJs(view->page(), "portal.signIn()");
        ++answered;
        ASSERT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() == answered; }));
        EXPECT_EQ("1", RunJs(view->page(), QString("portal.calls[%1].answer").arg(answered - 1)).toString());
        const int before = RunJs(view->page(), "portal.messages.length").toInt();
        view->sendH5Tips(QString("after %1").arg(c.name));
        ASSERT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.messages.length").toInt() == before + 1; }));
        RunJs(view->page(), "document.getElementById('leave').remove()");
    }
    EXPECT_TRUE(logHas("navigation refused (not http or https): data:text/plain,zzz"));
    EXPECT_FALSE(logHas(std::string(4096, 'z')));
}

TEST_F(GameWebTest, PortalPageInANewTabOpensNothingAndTellsTheUser) {
    BrowserStandIn browser;
    make();
    const QUrl portalUrl(QString::fromStdString(portal));
    RunJs(view->page(), QString::fromStdString("window.open('" + portal + "?tab=1')"));
    ASSERT_TRUE(WaitFor([] { return VisibleBoxes().size() == 1; }));
    AppMessageBox* box = VisibleBoxes().first();
    EXPECT_EQ(QString::fromUtf8("此触发无效，请稍后再试"), box->form()->labInfo->text());
    EXPECT_TRUE(browser.recorder.urls.isEmpty());
    EXPECT_EQ(portalUrl, view->url());
    EXPECT_TRUE(view->bridgeAttached());
    EXPECT_TRUE(logHas("create window is error. WebWindowType = 1"));
    // Closed, the box goes away by itself.
    QPointer<AppMessageBox> gone(box);
    box->on_btnOk_clicked();
    EXPECT_TRUE(WaitFor([&] { return gone.isNull(); }));
}

// The portal asks for its own dialogs in clicks of the player's: a question
// and a prompt, twice, then an alert with a text of its own (markup, a path,
// 4,000 characters without a space, a line break and a control character;
// the page's side is PageDialogScript's, as for the H5 game). Before, the question and
// the prompt were answered "no" without asking (their dialogs ran a loop
// inside the web engine's call, under which a quit deleted the view). They
// ask the player again, in the client's box over the portal's window (modal
// to it only), the page's texts as plain text: the answers the player clicks
// (and types) through the X server reach the page, yes and no. The alert is
// told in the client's box, as plain text, without a loop of its own (the
// page goes on at once); the view going (as at quit) takes the box with it.
TEST_F(GameWebTest, ThePortalsDialogsHoldNoLoopAndGoWithTheView) {
    make();
    const QString said = testsupport::AlertSaid();
    const QVariantList area =
        RunJs(view->page(),
              testsupport::AskingButtonScript("position:fixed;left:20px;top:20px;width:200px;height:60px;z-index:99"))
            .toList();
    ASSERT_EQ(4, area.size());
    const QPoint centre =
        view->mapToGlobal(QRect(area[0].toInt(), area[1].toInt(), area[2].toInt(), area[3].toInt()).center());
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    testsupport::PageDialogPlayer player(testsupport::AskingAnswers());
    for (int round = 1; round <= 2; ++round) {
        input.Click(centre.x(), centre.y());
        ASSERT_TRUE(WaitFor([&] { return RunJs(view->page(), "window.answers.length").toInt() == round; }))
            << round;
    }
    EXPECT_EQ(testsupport::AskingAnswered(), RunJs(view->page(), "window.answers.join(',')").toString().toStdString());
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectAskedTwice(player.shown, view->window()->windowHandle()));
    ASSERT_TRUE(WaitFor([] { return VisibleBoxes().isEmpty(); })) << "a question's box stayed";

    input.Click(centre.x(), centre.y());
    ASSERT_TRUE(WaitFor([] { return VisibleBoxes().size() == 1; }));
    EXPECT_TRUE(RunJs(view->page(), "window.afterAlert === true").toBool());
    QApplication::processEvents();
    ASSERT_EQ(1, VisibleBoxes().size());
    AppMessageBox* box = VisibleBoxes().first();
    EXPECT_EQ(Qt::PlainText, box->form()->labInfo->textFormat());
    EXPECT_EQ(OutsideTextShown(said), box->form()->labInfo->text());
    EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
    EXPECT_TRUE(view->bridgeAttached());

    QPointer<AppMessageBox> shown(box);
    delete view.data();
    EXPECT_TRUE(WaitFor([&] { return shown.isNull(); }));
}

// The portal asks the player for a file (an <input type="file"> clicked by
// the player). Before, the file chooser was refused (no file, the player
// told "此触发无效"): its dialog ran a loop inside the web engine's call, and
// a quit meanwhile deleted the view under it. The file dialog opens again, a
// dialog of the portal's window (modal to it only): cancelled, the page gets
// no file; a file the player picks (typed into the dialog through the X
// server) reaches the page.
TEST_F(GameWebTest, APortalAskingForAFileGetsNoneAndThePlayerIsTold) {
    make();
    QTemporaryDir picked(QDir::tempPath() + "/kqpick-XXXXXX");
    ASSERT_TRUE(picked.isValid());
    const QString file = picked.filePath("picked-7.txt");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("seven");
    }
    testsupport::PageDialogPlayer player({{false, ""}, {true, file.toStdString()}});
    const QVariantList area =
        RunJs(view->page(),
              "(function(){const f = document.createElement('input'); f.type = 'file'; window.picker = f;"
              "f.style.cssText = 'position:fixed;left:20px;top:20px;width:200px;height:60px;z-index:99';"
              "f.addEventListener('click', () => { window.asked = (window.asked || 0) + 1; });"
              "document.body.appendChild(f);"
              "const r = f.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];})()")
            .toList();
    ASSERT_EQ(4, area.size());
    const QPoint centre =
        view->mapToGlobal(QRect(area[0].toInt(), area[1].toInt(), area[2].toInt(), area[3].toInt()).center());
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    input.Click(centre.x(), centre.y());
    ASSERT_TRUE(WaitFor([&] { return player.shown.size() == 1 && !QApplication::activeModalWidget(); }));
    ASSERT_TRUE(WaitFor([&] { return RunJs(view->page(), "window.asked === 1").toBool(); }));
    EXPECT_TRUE(RunJs(view->page(), "window.picker.files.length === 0").toBool());
    input.Click(centre.x(), centre.y());
    ASSERT_TRUE(WaitFor([&] { return RunJs(view->page(), "window.picker.files.length === 1").toBool(); }));
    EXPECT_EQ("picked-7.txt", RunJs(view->page(), "window.picker.files[0].name").toString().toStdString());
    ASSERT_EQ(2u, player.shown.size());
    for (const auto& shown : player.shown) {
        EXPECT_EQ(Qt::WindowModal, shown.modality);
        EXPECT_EQ(view->window()->windowHandle(), shown.over);
    }
    EXPECT_TRUE(VisibleBoxes().isEmpty());
    EXPECT_TRUE(view->bridgeAttached());
}

namespace {

using testsupport::OnScreen;
using testsupport::TransientFor;
using testsupport::TestXServer;

}  // namespace

// The boxes the portal opens (a refused window, the page's alert) belong to
// the window the portal is in: the X server has each as a dialog of that
// window (so a window manager keeps it with the window and minimises it with
// it), and it stays centred on the portal whoever moves the window (here
// the test, as a window manager would). Before, they had no owner: the main
// window could be dragged or minimised away from them, and they stayed on
// the screen, always on top, over whatever was there.
TEST_F(GameWebTest, ThePortalsBoxesStayWithItsWindow) {
    make();
    view->move(100, 80);
    ASSERT_TRUE(WaitFor([&] { return OnScreen(view->winId()).topLeft() == QPoint(100, 80); }));
    struct Case {
        const char* name;
        QString script;
    };
    const Case cases[] = {
        {"refused window", QString::fromStdString("window.open('" + portal + "?tab=1')")},
        {"alert", "setTimeout(() => alert('hello'), 0)"},
    };
    int x = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunJs(view->page(), c.script);
        ASSERT_TRUE(WaitFor([] { return VisibleBoxes().size() == 1; }));
        AppMessageBox* box = VisibleBoxes().first();
        ASSERT_TRUE(WaitFor([&] { return !OnScreen(box->winId()).isEmpty(); }));
        EXPECT_EQ(view->window()->winId(), TransientFor(box->winId()));
        const auto offCentre = [&] { return OnScreen(box->winId()).center() - OnScreen(view->winId()).center(); };
        const auto near = [&] { return std::abs(offCentre().x()) <= 2 && std::abs(offCentre().y()) <= 2; };
        EXPECT_TRUE(WaitFor(near, 5000)) << "opened " << offCentre().x() << "," << offCentre().y();
        XMoveWindow(TestXServer(), view->window()->winId(), x, 200);
        XFlush(TestXServer());
        ASSERT_TRUE(WaitFor([&] { return OnScreen(view->winId()).topLeft() == QPoint(x, 200); }));
        EXPECT_TRUE(WaitFor(near, 5000)) << "after the move " << offCentre().x() << "," << offCentre().y();
        QPointer<AppMessageBox> gone(box);
        box->on_btnOk_clicked();
        ASSERT_TRUE(WaitFor([&] { return gone.isNull(); }));
        x += 100;
    }
}

TEST_F(GameWebTest, EveryTokenFailureCodeIsLoggedAndRetried) {
    storeToken("user-token-1");
    // Seven failing replies, then the default grant.
    backend.PushReply("/kqapi/getToken", ScriptedReply::Json("{}", 500));
    ScriptedReply garbled;
    garbled.body = "not enciphered";
    garbled.contentType = "application/octet-stream";
    backend.PushReply("/kqapi/getToken", garbled);
    backend.PushReply("/kqapi/getToken", ScriptedReply::Json(R"({"msg":"m"})"));
    backend.PushReply("/kqapi/getToken", ScriptedReply::Json(R"({"status":200})"));
    backend.PushReply("/kqapi/getToken", ScriptedReply::Json(R"({"status":500,"msg":"busy"})"));
    backend.PushReply("/kqapi/getToken", ScriptedReply::Json(R"({"status":"200","msg":"ok","data":{}})"));
    backend.PushReply("/kqapi/getToken", ScriptedReply::Json("not json"));
    make(false);
    ASSERT_TRUE(WaitFor([this] { return count("/api/handle/sdkLoading") >= 1; }));
    EXPECT_EQ(8u, count("/kqapi/getToken"));
    const std::string text = log();
    for (int code = 158001; code <= 158007; ++code) {
        EXPECT_NE(std::string::npos, text.find("get game cloud token is error, code = " + std::to_string(code)))
            << code;
    }
    EXPECT_NE(std::string::npos, text.find("get bs token exception: "));
    EXPECT_NE(std::string::npos, text.find("code = 158005 msg = busy"));
    EXPECT_EQ(std::string::npos, text.find("user-token-1"));
}

TEST_F(GameWebTest, EncipheredTokenReplyIsRead) {
    storeToken("user-token-2");
    backend.SetHandler("/kqapi/getToken", [](const kqservice::RecordedRequest& r) {
        const std::string sn = PortalSite::FormField(r.body, "sn");
        ScriptedReply reply;
        reply.body = Algorithm::instance().encryptionAndDecryption(
            R"({"status":200,"msg":"ok","data":{"token":"octet-session"}})", sn, CipherSettings::replyKey(), false);
        reply.contentType = "application/octet-stream";
        return reply;
    });
    make(false);
    ASSERT_TRUE(WaitFor([this] { return count("/api/handle/sdkLoading") >= 1; }));
    EXPECT_NE(std::string::npos, backend.RequestsTo("/api/handle/sdkLoading")[0].body.find("octet-session"));
}

TEST_F(GameWebTest, WithoutALoginTokenNothingIsAskedFor) {
    make(false);
    ASSERT_TRUE(WaitFor([this] {
        const std::string text = log();
        const std::string line = "get game cloud token is error, code = 158000 msg = 内部错误";
        const size_t first = text.find(line);
        return first != std::string::npos && text.find(line, first + 1) != std::string::npos;
    }));
    EXPECT_EQ(0u, count("/kqapi/getToken"));
    EXPECT_EQ(0u, count("/api/user/info")) << "no user info without a login token";
}

TEST_F(GameWebTest, StoredPlainTokenIsUsedAndStoredProtected) {
    writeConfig("user_token=plain-token-3");
    make(false);
    EXPECT_EQ(0u, storedToken().find("kqdp1:"));
    std::string plain;
    ASSERT_TRUE(win::DataProtection::Unprotect(storedToken(), &plain));
    EXPECT_EQ("plain-token-3", plain);
    ASSERT_TRUE(WaitFor([this] { return count("/kqapi/getToken") >= 1; }));
    EXPECT_NE(std::string::npos, backend.RequestsTo("/kqapi/getToken")[0].body.find("user_token=plain-token-3"));
}

TEST_F(GameWebTest, LibraryLoginRefusedAsksForANewToken) {
    storeToken("user-token-4");
    backend.PushReply("/api/handle/sdkLoading", ScriptedReply::Json(R"({"status":401,"msg":"no"})"));
    make(false);
    ASSERT_TRUE(WaitFor([this] { return logHas("SDK CallBack >>> 50002"); }));
    ASSERT_TRUE(WaitFor([this] { return count("/kqapi/getToken") >= 2; }));
    ASSERT_TRUE(WaitFor([this] { return logHas("SDK CallBack >>> 50000"); }));
    EXPECT_EQ(1, view->loginFailures());
    EXPECT_EQ(2u, count("/api/handle/sdkLoading"));
}

TEST_F(GameWebTest, ClientInitReplies) {
    struct Case {
        const char* name;
        ScriptedReply first;
        int requests;  // requests when it is over
        const char* adverts;
    };
    const Case cases[] = {
        {"error status with advertisements",
         ScriptedReply::Json(R"({"status":500,"msg":"bad","data":{"adv":{"interval":7,"list":["x","y"]}}})"), 1,
         "7|x|y"},
        {"not JSON", ScriptedReply::Json("<html>"), 1, ""},
        {"no status", ScriptedReply::Json(R"({"msg":"ok"})"), 2, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.ClearRequests();
        // The reply waits until the test listens for the signal.
        std::promise<void> listening;
        ScriptedReply first = c.first;
        first.release = listening.get_future().share();
        backend.PushReply("/api/clientInit", first);
        make(false);
        QSignalSpy adverts(view.data(), SIGNAL(signAdvertisingInfo(QStringList)));
        listening.set_value();
        ASSERT_TRUE(WaitFor([&] { return count("/api/clientInit") >= static_cast<size_t>(c.requests); }));
        // The token worker's second pass (100 steps) comes well after the
        // client-init worker has decided (a retry follows in 9 steps).
        ASSERT_TRUE(WaitFor([this] {
            const std::string text = log();
            const size_t first = text.find("code = 158000");
            return first != std::string::npos && text.find("code = 158000", first + 1) != std::string::npos;
        }));
        EXPECT_EQ(static_cast<size_t>(c.requests), count("/api/clientInit"));
        if (*c.adverts) {
            ASSERT_TRUE(WaitFor([&] { return adverts.count() == 1; }));
            QString joined = adverts[0][0].toStringList().join("|");
            EXPECT_TRUE(joined.startsWith(QString::fromUtf8(c.adverts))) << joined.toStdString();
        } else {
            EXPECT_EQ(0, adverts.count());
        }
        delete view.data();
        QDir(QString::fromStdString(tmp / "log")).removeRecursively();
    }
}

// A client-init reply refused for its size (one that streams without end)
// is not asked for again; a failure that may pass (the server's error) is
// asked again after growing waits, a bounded number of times, and logged
// when given up. The waits run on 1 ms steps.
TEST_F(GameWebTest, ClientInitRetriesAreBoundedAndASizeRefusalIsNotRetried) {
    struct StepRestore {
        ~StepRestore() { GameWeb::setWaitStepMs(100); }
    } restore;
    GameWeb::setWaitStepMs(1);
    std::atomic<bool> done{false};
    backend.SetRawHandler("/api/clientInit",
                          [&done](const kqservice::RecordedRequest&, Poco::Net::HTTPServerResponse& r) {
                              r.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
                              r.setContentType("application/json");
                              r.setChunkedTransferEncoding(true);
                              std::ostream& out = r.send();
                              const std::string piece(64 * 1024, ' ');
                              try {
                                  // Until the client goes (bounded for the test).
                                  for (int i = 0; i < 1024 && out.good() && !done; ++i) {
                                      out << piece;
                                      out.flush();
                                  }
                              } catch (...) {}
                          });
    make(false);
    ASSERT_TRUE(WaitFor([this] { return logHas("client init reply refused for its size: not asked again"); }));
    EXPECT_EQ(1u, count("/api/clientInit"));
    delete view.data();
    done = true;

    backend.ClearRequests();
    QDir(QString::fromStdString(tmp / "log")).removeRecursively();
    ScriptedReply unavailable = ScriptedReply::Json("{}", 503);
    backend.ClearScript("/api/clientInit");
    backend.SetReply("/api/clientInit", unavailable);
    make(false);
    ASSERT_TRUE(WaitFor([this] {
        return logHas("client init given up after " + std::to_string(GameWeb::kClientInitAttempts) +
                      " failed attempts");
    }));
    EXPECT_EQ(static_cast<size_t>(GameWeb::kClientInitAttempts), count("/api/clientInit"));
    // The waits grew: each retry says how long it waits.
    EXPECT_TRUE(logHas("client init attempt 1 of 8 failed: next one in 9 ms"));
    EXPECT_TRUE(logHas("client init attempt 2 of 8 failed: next one in 18 ms"));
    EXPECT_TRUE(logHas("client init attempt 7 of 8 failed: next one in 576 ms"));
}

TEST_F(GameWebTest, UserInfoReplies) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* user;  // the registry's "user" afterwards
        int requests;
        // What the worker logs once it has decided on the reply ("": nothing
        // of its own); the other workers' requests say nothing about that.
        const char* decided;
    };
    const Case cases[] = {
        {"hostile user id",
         ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{"user_info":{"sn_user_id":"../x","device_id":"d"}}})"),
         "", 1, "user id from the back end refused"},
        {"error status", ScriptedReply::Json(R"({"status":403,"msg":"no"})"), "", 1, ""},
        {"not JSON then good", ScriptedReply::Json("nonsense"), "user_1001", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.ClearRequests();
        win::Registry::DeleteValue(kUserKey, "user");
        storeToken("user-token-5");
        // The reply waits until the test listens for the signal.
        std::promise<void> listening;
        ScriptedReply reply = c.reply;
        reply.release = listening.get_future().share();
        backend.PushReply("/api/user/info", reply);
        make(false);
        QSignalSpy hotKey(view.data(), SIGNAL(signSetGlobalShortCut(uint)));
        listening.set_value();
        ASSERT_TRUE(WaitFor([&] { return count("/api/user/info") >= static_cast<size_t>(c.requests); }));
        ASSERT_TRUE(WaitFor([this] { return logHas("code = 158000") || count("/kqapi/getToken") >= 1; }));
        if (*c.decided) {
            ASSERT_TRUE(WaitFor([&] { return logHas(c.decided); }));
        }
        std::string user;
        if (*c.user) {
            ASSERT_TRUE(WaitFor([&] { return win::Registry::GetString(kUserKey, "user", &user) && user == c.user; }));
            EXPECT_TRUE(WaitFor([&] { return hotKey.count() == 1; }));
        } else {
            EXPECT_FALSE(win::Registry::GetString(kUserKey, "user", &user) && !user.empty());
            EXPECT_EQ(0, hotKey.count());
            EXPECT_TRUE(view->userName().isEmpty());
        }
        EXPECT_EQ(static_cast<size_t>(c.requests), count("/api/user/info"));
        delete view.data();
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tmp / "app/x")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tmp / "app/data/x")));
}

// A user-info reply that never becomes usable (no JSON, as a proxy's page
// in front of the back end sends) is asked again after growing waits, a
// bounded number of times, and logged when given up. The waits run on 1 ms
// steps.
TEST_F(GameWebTest, UserInfoRetriesAreBounded) {
    struct StepRestore {
        ~StepRestore() { GameWeb::setWaitStepMs(100); }
    } restore;
    GameWeb::setWaitStepMs(1);
    storeToken("user-token-5");
    backend.SetReply("/api/user/info", ScriptedReply::Json("<html>busy</html>"));
    make(false);
    ASSERT_TRUE(WaitFor([this] {
        return logHas("user info given up after " + std::to_string(GameWeb::kClientInitAttempts) + " failed attempts");
    })) << count("/api/user/info")
        << " requests so far";
    EXPECT_EQ(static_cast<size_t>(GameWeb::kClientInitAttempts), count("/api/user/info"));
    EXPECT_TRUE(logHas("user info attempt 1 of 8 failed: next one in 9 ms"));
    EXPECT_TRUE(logHas("user info attempt 7 of 8 failed: next one in 576 ms"));
    std::string user;
    EXPECT_FALSE(win::Registry::GetString(kUserKey, "user", &user) && !user.empty());
}

// The page signs in as one user and, while the back end still answers that
// sign-in, as another (or signs out). Each reply names the user whose token
// it was asked with: "session-of-<token>" and "user_<token>". The first
// user's replies are held until the second user's are in.
class LateSignInReplies : public GameWebTest {
protected:
    void SetUp() override {
        GameWebTest::SetUp();
        if (IsSkipped()) return;
        GameWeb::setWaitStepMs(10);
        held = release.get_future().share();
        for (const char* path : {"/kqapi/getToken", "/api/user/info"}) {
            const bool session = std::string(path) == "/kqapi/getToken";
            backend.SetHandler(path, [this, session](const kqservice::RecordedRequest& r) {
                const std::string token = PortalSite::FormField(r.body, "user_token");
                ScriptedReply reply = ScriptedReply::Json(
                    session ? R"({"status":200,"msg":"ok","data":{"token":"session-of-)" + token + "\"}}"
                            : R"({"status":200,"msg":"ok","data":{"user_info":{"sn_user_id":"user_)" + token +
                                  R"(","device_id":"device-)" + token + "\"}}}");
                if (token == "first") reply.release = held;
                return reply;
            });
        }
    }
    void TearDown() override {
        releaseFirst();
        GameWebTest::TearDown();
        GameWeb::setWaitStepMs(100);
    }
    void signIn(const char* token) {
        RunJs(view->page(), QString("portal.call('SetUserToken', JSON.stringify({user_token: '%1'}))").arg(token));
    }
    bool asked(const char* path, const char* token) const {
        for (const auto& r : backend.RequestsTo(path))
            if (PortalSite::FormField(r.body, "user_token") == token) return true;
        return false;
    }
    void releaseFirst() {
        if (!released) release.set_value();
        released = true;
    }
    std::string user() const {
        std::string name;
        return win::Registry::GetString(kUserKey, "user", &name) ? name : std::string();
    }
    // The library logs in with the second user's session, and never did
    // with the first user's.
    void loggedInAsTheSecondUserOnly() {
        ASSERT_TRUE(WaitFor([this] {
            for (const auto& r : backend.RequestsTo("/api/handle/sdkLoading"))
                if (r.body.find("session-of-second") != std::string::npos) return true;
            return false;
        })) << "the library never logged in as the user the page signed in last";
        for (const auto& r : backend.RequestsTo("/api/handle/sdkLoading"))
            EXPECT_EQ(std::string::npos, r.body.find("session-of-first")) << "logged in as the earlier user";
    }

    std::promise<void> release;
    std::shared_future<void> held;
    bool released = false;
};

TEST_F(LateSignInReplies, TheLibraryLogsInWithTheSessionOfTheLatestSignIn) {
    make();
    signIn("first");
    ASSERT_TRUE(WaitFor([this] { return asked("/kqapi/getToken", "first"); }));
    signIn("second");
    releaseFirst();
    // The first user's session token is in (logged in with, or dropped);
    // the second user's follows.
    ASSERT_TRUE(WaitFor([this] { return count("/api/handle/sdkLoading") >= 1; }));
    ASSERT_NO_FATAL_FAILURE(loggedInAsTheSecondUserOnly());
    EXPECT_TRUE(WaitFor([this] { return logHas("SDK CallBack >>> 50000"); }));
    EXPECT_FALSE(view->needCloudToken());
}

// The first user's session token is in and on its way to the GUI thread
// when the page signs in as another user: the queued login must not log the
// library in as the earlier user in the meantime.
TEST_F(LateSignInReplies, ASessionOnItsWayWhenThePageSignsInAgainLogsNobodyIn) {
    make();
    signIn("first");
    ASSERT_TRUE(WaitFor([this] { return asked("/kqapi/getToken", "first"); }));
    releaseFirst();
    // The GUI thread takes no events until the worker has sent the session on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!logHas("init game cloud sdk is success") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(logHas("init game cloud sdk is success")) << "the first session never came";
    QString answer;
    ASSERT_TRUE(QMetaObject::invokeMethod(view.data(), "SetUserToken", Q_RETURN_ARG(QString, answer),
                                          Q_ARG(QString, "{\"user_token\":\"second\"}")));
    EXPECT_EQ("1", answer);
    ASSERT_NO_FATAL_FAILURE(loggedInAsTheSecondUserOnly());
}

TEST_F(LateSignInReplies, TheUserInfoOfAnEarlierSignInNamesNoUser) {
    struct Case {
        const char* name;
        const char* then;   // the page's call after the first sign-in
        const char* user;   // the user named once every reply is in
    };
    const Case cases[] = {
        {"signed in as another user", "portal.call('SetUserToken', JSON.stringify({user_token: 'second'}))",
         "user_second"},
        {"signed out", "portal.call('UserLogout', 'logout')", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.ClearRequests();
        win::Registry::DeleteValue(kUserKey, "user");
        writeConfig("");  // no token stored by the case before
        make();
        signIn("first");
        ASSERT_TRUE(WaitFor([this] { return asked("/api/user/info", "first"); }));
        const int calls = RunJs(view->page(), "portal.calls.length").toInt();
        RunJs(view->page(), c.then);
        ASSERT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() > calls; }));
        if (*c.user) {
            ASSERT_TRUE(WaitFor([&] { return user() == c.user; }));
        }
        releaseFirst();
        // The first user's reply is read (taken, or dropped as stale).
        ASSERT_TRUE(WaitFor([this] { return user() == "user_first" || logHas("user info of an earlier sign-in"); }));
        QTest::qWait(100);
        EXPECT_EQ(c.user, user());
        EXPECT_EQ(c.user, view->userName().toStdString());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(tmp / "app/data/user_first")))
            << "the earlier user's settings were made";
        delete view.data();
        release = std::promise<void>();
        held = release.get_future().share();
        released = false;
    }
}

TEST_F(GameWebTest, DestroyingTheViewMidRequestReturnsPromptly) {
    storeToken("user-token-6");
    ScriptedReply stall = ScriptedReply::Json(R"({"status":200,"msg":"ok"})");
    stall.delay = std::chrono::seconds(60);
    backend.SetReply("/api/clientInit", stall);
    backend.SetReply("/api/user/info", stall);
    backend.SetReply("/kqapi/getToken", stall);
    make(false);
    ASSERT_TRUE(WaitFor([this] {
        return count("/api/clientInit") >= 1 && count("/api/user/info") >= 1 && count("/kqapi/getToken") >= 1;
    }));
    QElapsedTimer t;
    t.start();
    delete view.data();
    const qint64 ms = t.elapsed();
    RecordProperty("destroy_ms", static_cast<int>(ms));
    // A destructor that waited for its workers would take the stalled
    // requests' 30 s reply time-out; cancelled, they end at once. The bound
    // is far from both so that a loaded machine cannot fail the test.
    EXPECT_LT(ms, 10000) << "destruction took " << ms << " ms";
    EXPECT_TRUE(logHas("GameWeb::~GameWeb end"));
}

// Voluntary sleeps so far of every thread of Qt's global pool, where the
// view's workers run.
long PoolThreadSleeps() {
    long total = 0;
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Thread (pooled)") continue;
        const long n = testsupport::VoluntarySwitches(static_cast<pid_t>(tid.toInt()));
        if (n > 0) total += n;
    }
    return total;
}

// Puts the workers' step back to its usual length at the end of a test.
struct StepRestore {
    ~StepRestore() { GameWeb::setWaitStepMs(100); }
};

TEST_F(GameWebTest, IdleWorkersSleepUntilTheirNextTurn) {
    // 10 ms steps: the token worker's turn comes every 0.5 s, the update
    // check's every 6 minutes. A worker that woke at every step to look at
    // its stop flag would go to sleep about 200 times in the second below.
    const StepRestore restore;
    GameWeb::setWaitStepMs(10);
    make();
    ASSERT_TRUE(WaitFor([this] { return count("/api/clientInit") >= 1 && count("/api/version/retval") >= 1; }));
    QTest::qWait(200);  // the workers are back in their waits
    const long before = PoolThreadSleeps();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 1000) QTest::qWait(50);
    const long sleeps = PoolThreadSleeps() - before;
    EXPECT_LT(sleeps, 20) << "the pool's threads went to sleep " << sleeps << " times in " << t.elapsed() << " ms";
}

TEST_F(GameWebTest, DestroyingTheViewEndsTheWorkersLongWaitsAtOnce) {
    // Steps of a minute: the token worker waits 50 minutes between turns and
    // the update check an hour after its first check.
    const StepRestore restore;
    GameWeb::setWaitStepMs(60000);
    make(false);
    ASSERT_TRUE(WaitFor([this] { return count("/api/clientInit") >= 1 && count("/api/version/retval") >= 1; }));
    QTest::qWait(200);  // the workers are in their waits
    QElapsedTimer t;
    t.start();
    delete view.data();
    const qint64 ms = t.elapsed();
    // A wait that ran to the end of its step would take a minute.
    EXPECT_LT(ms, 20000) << "destruction took " << ms << " ms";
}

}  // namespace

#include "gameweb_test.moc"

// The configuration bridge through the page: sections, translations, device
// facts, the start-with-the-session entry, and hostile keys and contents
// refused with the files unchanged.
class ConfigBridgeThroughPage : public GameWebTest {
protected:
    void SetUp() override {
        GameWebTest::SetUp();
        if (IsSkipped()) return;
        make();
        Config::instance().initUserConf("tester", tmp / "app/data");
        userFile = QString::fromStdString(Config::instance().userFilePath());
        commonFile = QString::fromStdString(tmp / "conf/Vantconf.cfg");
    }
    // Calls a bridge method from the page and returns its answer.
    QString call(const QString& method, const QString& argument) {
        const int before = RunJs(view->page(), "portal.calls.length").toInt();
        const QString args = QString::fromUtf8(QJsonDocument(QJsonArray{method, argument}).toJson(QJsonDocument::Compact));
        RunJs(view->page(), "portal.call.apply(portal, " + args + ")");
        EXPECT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() > before; }));
        return RunJs(view->page(), QString("portal.calls[%1].answer").arg(before)).toString();
    }
    QString set(const QString& key, const QJsonValue& isServer, const QString& content) {
        return call("SetConfigToTool",
                    QJsonDocument(QJsonObject{{"key", key}, {"is_server", isServer}, {"content", content}})
                        .toJson(QJsonDocument::Compact));
    }
    QString get(const QString& key, const QJsonValue& isServer) {
        return call("GetConfigFormTool",
                    QJsonDocument(QJsonObject{{"key", key}, {"is_server", isServer}}).toJson(QJsonDocument::Compact));
    }
    int messageCount() { return RunJs(view->page(), "portal.messages.length").toInt(); }
    QString lastMessage() {
        EXPECT_TRUE(WaitFor([this] { return messageCount() > 0; }));
        return RunJs(view->page(), "portal.messages[portal.messages.length - 1].text").toString();
    }
    std::string user(const std::string& section, const std::string& key) {
        return Config::instance().getValue(true, section, key, "<none>");
    }
    bool autoStartEntry() {
        return QFile::exists(QString::fromUtf8(qgetenv("XDG_CONFIG_HOME")) + "/autostart/" +
                             QCoreApplication::applicationName() + ".desktop");
    }

    QString userFile;
    QString commonFile;
};

TEST_F(ConfigBridgeThroughPage, SectionsTranslationsAndDeviceFacts) {
    struct Write {
        const char* key;
        QJsonValue isServer;
        const char* content;
        const char* section;
        const char* stored;
        const char* readBack;
    } table[] = {
        {"pixel", 0, "4k", "CLISetting", "2160P", "4K"},
        {"pixel", 1, "2K", "SVRSetting", "1440P", "2K"},
        {"pixel", 2, "4K", "Other", "4K", "4K"},
        {"fps", "1", "60", "SVRSetting", "60", "60"},
        {"fps", 0, "30", "CLISetting", "30", "30"},
        {"mute", -1, "1", "Other", "1", "1"},
        {"mute", "x", "5", "CLISetting", "5", "5"},
        {"mute", true, "1", "SVRSetting", "1", "1"},
        {"mute", false, "0", "CLISetting", "0", "0"},
        // Keys of the page's own, and values that start with a bracket.
        {"volume", 0, "80", "CLISetting", "80", "80"},
        {"theme", 1, "dark", "SVRSetting", "dark", "dark"},
        {"window_pos", 2, "[60,30]", "Other", "[60,30]", "[60,30]"},
        {"key_1", 0, "Ctrl+Shift+F1", "CLISetting", "Ctrl+Shift+F1", "Ctrl+Shift+F1"},
        {"auto_start", 1, "1", "SVRSetting", "1", "1"},
    };
    for (const Write& w : table) {
        SCOPED_TRACE(std::string(w.key) + " in " + w.section);
        EXPECT_EQ("1", set(w.key, w.isServer, QString::fromUtf8(w.content)));
        EXPECT_EQ(w.stored, user(w.section, w.key));
        EXPECT_EQ(QString::fromUtf8(w.readBack), get(w.key, w.isServer));
    }
    // A stored "1440p" is answered as it stands.
    ASSERT_TRUE(Config::instance().setValue(true, "CLISetting", "pixel", "1440p"));
    EXPECT_EQ("1440p", get("pixel", 0));

    // Device facts come from the record; writing one changes nothing read.
    const T_DeviceInfo device = view->deviceInfo();
    EXPECT_EQ("1", set("sn", 0, "x"));
    EXPECT_EQ(QString::fromStdString(device.sn), get("sn", 0));
    EXPECT_EQ("1050305", get("version_code", 0));
    EXPECT_EQ("1.5.3", get("version_name", 0));
    EXPECT_EQ("pc", get("os", 0));

    // The device name lives in the common file and in the record.
    EXPECT_EQ("1", set("device_name", 0, QString::fromUtf8("客厅")));
    EXPECT_EQ(QString::fromUtf8("客厅").toStdString(), Config::instance().getValue(false, "CLISetting", "device_name", ""));
    EXPECT_EQ("<none>", user("CLISetting", "device_name"));
    EXPECT_EQ(QString::fromUtf8("客厅").toStdString(), view->deviceInfo().device_name);
    EXPECT_EQ(QString::fromUtf8("客厅"), get("device_name", 0));

    // Several at once: names in order, the empty name answered empty.
    EXPECT_EQ(QString(R"({"":"","pixel":"1440p","sn":"%1"})").arg(QString::fromStdString(device.sn)),
              call("GetMultiConfigFormTool", R"({"key":"pixel,,sn","is_server":0})"));
    EXPECT_EQ(R"({"auto_start":"1","pixel":"2K"})",
              call("GetMultiConfigFormTool", R"({"key":"pixel,auto_start","is_server":"1"})"));
    EXPECT_EQ(R"({"a=b":"","theme":"dark","volume":""})",
              call("GetMultiConfigFormTool", R"({"key":"theme,volume,a=b","is_server":1})"));
    EXPECT_EQ(0, messageCount());
}

TEST_F(ConfigBridgeThroughPage, AutoStartAndPassword) {
    EXPECT_EQ("1", set("auto_start", 0, "1"));
    EXPECT_EQ("1", user("CLISetting", "auto_start"));
    EXPECT_TRUE(autoStartEntry());
    EXPECT_EQ("1", set("auto_start", 0, "true"));
    EXPECT_EQ("0", user("CLISetting", "auto_start"));
    EXPECT_FALSE(autoStartEntry());
    EXPECT_EQ("0", get("auto_start", 0));

    // The password is stored protected and read back in the clear; no log
    // shows it.
    EXPECT_EQ("1", set("password", 1, "pw-9f3k"));
    const std::string stored = user("SVRSetting", "password");
    EXPECT_EQ(0u, stored.find("kqdp1:"));
    EXPECT_EQ("pw-9f3k", get("password", 1));
    EXPECT_TRUE(call("GetMultiConfigFormTool", R"({"key":"password","is_server":1})").contains("pw-9f3k"));
    EXPECT_FALSE(logHas("pw-9f3k"));
    // Every secret-named key of the page is kept the same way.
    EXPECT_EQ("1", set("share_token", 2, "st-51ab"));
    EXPECT_EQ(0u, user("Other", "share_token").find("kqdp1:"));
    EXPECT_EQ("st-51ab", get("share_token", 2));
    EXPECT_FALSE(logHas("st-51ab"));
}

TEST_F(ConfigBridgeThroughPage, HostileKeysAndContentsLeaveTheFilesUnchanged) {
    ASSERT_EQ("1", set("fps", 0, "60"));
    const std::string userBefore = ReadFile(userFile);
    const std::string commonBefore = ReadFile(commonFile);
    struct Hostile {
        const char* key;
        QString content;
        const char* code;
    } table[] = {
        {"fps\n[CLISetting]\nuser_token", "x", "101006"},
        {"", "x", "101006"},
        {"a=b", "x", "101006"},
        {"../x", "x", "101006"},
        {"音量", "x", "101006"},
        {"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "x", "101006"},  // 65
        {"fps", "60\n[CLISetting]\nuser_token=x", "101007"},
        {"fps", "60\r\nx=1", "101007"},
        {"fps", QString("60") + QChar(0) + "x", "101007"},
        {"fps", QString(4097, '6'), "101007"},
        {"device_name", "a\nb", "101007"},
    };
    for (const Hostile& h : table) {
        SCOPED_TRACE(h.key);
        const int before = messageCount();
        EXPECT_EQ("0", set(QString::fromUtf8(h.key), 0, h.content));
        ASSERT_TRUE(WaitFor([&] { return messageCount() > before; }));
        EXPECT_TRUE(lastMessage().contains(QString("[%1]").arg(h.code))) << lastMessage().toStdString();
    }
    EXPECT_EQ("0", get("a=b", 0));
    EXPECT_TRUE(lastMessage().contains("[102006]")) << lastMessage().toStdString();
    EXPECT_EQ("0", call("SetConfigToTool", R"({"key":"fps","is_server":0})"));
    EXPECT_TRUE(lastMessage().contains("[101003]"));
    EXPECT_EQ(userBefore, ReadFile(userFile));
    EXPECT_EQ(commonBefore, ReadFile(commonFile));
    EXPECT_EQ("60", get("fps", 0));
}

// The page calls every method that takes a text with 64 KiB arguments: a
// text that is no JSON, and JSON objects whose every member is 64 KiB (a
// game type no routing knows and no session, so that nothing starts). Each call is
// answered, and the log gets an excerpt of each argument, not the argument:
// before, every call wrote it whole, so a page's large arguments filled the
// log's files and rotated away what the log held before. (The arguments are
// far above an excerpt's size yet small enough that the web channel's own
// parsing of some twenty megabytes stays a few seconds of CPU: at 1 MiB it
// was twenty seconds, more than a loaded machine gave the test.)
TEST_F(ConfigBridgeThroughPage, HugeArgumentsReachTheLogAsExcerpts) {
    const QStringList methods = {
        "SetConfigToTool", "GetConfigFormTool", "GetMultiConfigFormTool", "ApplyForConnect", "CloseConnect",
        "SetUserToken", "SetCertificate", "GetCertificate", "AgreeApplyConnect", "RefuseApplyConnect",
        "PasswdVerify", "PasswdVerifyCancel", "H5MsgToMs", "CreateRoom", "ResetRoom", "JoinGameRoom",
        "QuitGameRoom", "OutGameRoom", "CloseGameRoom", "GetControlInfo", "SetControlInfo", "SqliteExec",
        "SqliteExec2", "GetRoomGameStatus", "SetAvatar", "PlayGame", "ReconGame", "TakeGame", "ToBrowser",
        "ToDialog", "SetShortCut", "GetMaxResolution", "GetVersion", "ActivateKeyboard", "QueueCancel",
        "QueueFinish", "ExistsWindow", "ActivateWindow"};
    RunJs(view->page(),
          "var big = 'k'.repeat(1 << 16); var bigJson = JSON.stringify({key: big, is_server: big, content: big, "
          "user_token: big, game_key: big, type: 9, url: big, play_queue_id: big});");
    const size_t before = log().size();
    const int calls = RunJs(view->page(), "portal.calls.length").toInt();
    for (const QString& method : methods) {
        RunJs(view->page(), QString("portal.call('%1', big); portal.call('%1', bigJson)").arg(method));
    }
    const int expected = calls + 2 * methods.size();
    ASSERT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() == expected; }, 60000))
        << RunJs(view->page(), "portal.calls.length").toInt() << " of " << expected << " calls answered";
    const size_t grown = log().size() - before;
    EXPECT_LT(grown, 1u << 20) << "the log grew by " << grown << " bytes for " << methods.size() * 2 << " calls";
}

// The page calls each method with no argument, an object or an array where
// a text belongs, and the methods that read no argument with one of any
// kind. Every call is answered: "0" where the method needs a text, which it
// refuses without acting on it (no sign-out, no queue cancelled, nothing
// written), and its usual answer where it reads none; and Qt writes no
// warning. Before, the web channel warned ("Could not convert argument",
// "No candidates found") and the page got no answer it could read.
TEST_F(ConfigBridgeThroughPage, ArgumentsThatAreNoTextAreRefusedWithoutAWarning) {
    testsupport::QtWarnings warnings;
    const std::string fpsBefore = user("CLISetting", "fps");
    const QStringList needText = {
        "SetConfigToTool", "GetConfigFormTool", "GetMultiConfigFormTool", "ApplyForConnect", "CloseConnect",
        "SetUserToken", "SetCertificate", "GetCertificate", "AgreeApplyConnect", "RefuseApplyConnect",
        "PasswdVerify", "PasswdVerifyCancel", "UserLogout", "H5MsgToMs", "CreateRoom", "ResetRoom",
        "JoinGameRoom", "QuitGameRoom", "OutGameRoom", "CloseGameRoom", "GetControlInfo", "SetControlInfo",
        "SqliteExec", "SqliteExec2", "GetRoomGameStatus", "SetAvatar", "PlayGame", "ReconGame", "TakeGame",
        "ToBrowser", "ToDialog", "ActivateKeyboard", "QueueCancel", "QueueFinish"};
    // Methods that read no argument, and the answer each gives.
    const QList<QPair<QString, QString>> readNone = {
        {"GetMaxResolution", call("GetMaxResolution", "")}, {"GetVersion", call("GetVersion", "")},
        {"SetShortCut", "1"}, {"ExistsWindow", "0"}, {"ActivateWindow", "1"}, {"GetProcessInfo", "0"},
        {"GetMsStatus", "0"},
        {"ClearCache", "1"}, {"IsWin7", "0"}};
    RunJs(view->page(), "window.kinds = {none: [], object: [{key: 'fps', is_server: 0, content: '1'}], "
                        "array: [['fps']], number: [7], nothing: [null]}; window.answers = {};"
                        "window.ask = function (method, kind) {"
                        "  var args = kinds[kind].slice();"
                        "  args.push(function (answer) { answers[method + ' ' + kind] = String(answer); });"
                        "  portal.bridge[method].apply(portal.bridge, args); };");
    int expected = 0;
    for (const QString& method : needText) {
        for (const char* kind : {"none", "object", "array"}) {
            RunJs(view->page(), QString("ask('%1', '%2')").arg(method, kind));
            ++expected;
        }
    }
    for (const auto& entry : readNone) {
        for (const char* kind : {"none", "object", "array", "number", "nothing"}) {
            RunJs(view->page(), QString("ask('%1', '%2')").arg(entry.first, kind));
            ++expected;
        }
    }
    EXPECT_TRUE(WaitFor([&] { return RunJs(view->page(), "Object.keys(answers).length").toInt() == expected; }))
        << RunJs(view->page(), "Object.keys(answers).length").toInt() << " of " << expected << " calls answered";
    const QVariantMap answers = RunJs(view->page(), "answers").toMap();
    for (const QString& method : needText) {
        for (const char* kind : {"none", "object", "array"}) {
            const QString key = method + " " + kind;
            EXPECT_EQ("0", answers.value(key, "<no answer>").toString().toStdString()) << key.toStdString();
        }
    }
    for (const auto& entry : readNone) {
        const QString& usual = entry.second;
        for (const char* kind : {"none", "object", "array", "number", "nothing"}) {
            const QString key = entry.first + " " + kind;
            EXPECT_EQ(usual.toStdString(), answers.value(key, "<no answer>").toString().toStdString())
                << key.toStdString();
        }
    }
    EXPECT_EQ(fpsBefore, user("CLISetting", "fps")) << "a setting was written";
    EXPECT_FALSE(logHas("UserLogout --- ")) << "the page was signed out";
    EXPECT_EQ("", warnings.textsBut("js").join("\n").toStdString());
}

// A multi-read of many names (the answer is built on the GUI thread: it
// must not cost in proportion to the square of their count) answers each
// name once, repeated ones included, the known ones with their values.
TEST_F(ConfigBridgeThroughPage, AMultiReadOfManyNamesAnswersEachOnce) {
    ASSERT_EQ("1", set("fps", 0, "60"));
    QStringList names;
    for (int i = 0; i < 20000; ++i) names << QString("n%1").arg((i * 7919) % 20000);
    names << "fps" << "n5" << "";
    const QString answer =
        call("GetMultiConfigFormTool",
             QJsonDocument(QJsonObject{{"key", names.join(',')}, {"is_server", 0}}).toJson(QJsonDocument::Compact));
    const QJsonObject values = QJsonDocument::fromJson(answer.toUtf8()).object();
    EXPECT_EQ(20002, values.size());
    EXPECT_EQ("60", values.value("fps").toString().toStdString());
    EXPECT_TRUE(values.contains("n19999"));
    EXPECT_EQ("", values.value("n5").toString().toStdString());
}

TEST_F(ConfigBridgeThroughPage, AnOversizedOrMultiLineUserTokenIsRefusedAndNotStored) {
    const std::string tokenBefore = storedToken();
    const std::string commonBefore = ReadFile(commonFile);
    // The 16 MiB call is slow work all the way: the page builds the string
    // and the web channel's script turns it into JSON twice, the renderer
    // hands 32 MiB of text to the browser process, the web channel parses it
    // and the bridge parses and refuses it (1.5 s of it). 7.7 s on a machine
    // at load 40, up to 13 s with five such tests side by side, beyond 20 s
    // at load 60 beside other builds: its answer gets 120 s.
    struct Case {
        const char* name;
        const char* token;  // a script giving the token
        int answerCapMs;    // how long the call's answer may take
    } table[] = {
        {"16 MiB", "'t'.repeat(16 * 1024 * 1024)", 120000},
        {"one byte too many", "'t'.repeat(4097)", 20000},
        {"a line break", "'tok\\n[CLISetting]\\nx=1'", 20000},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const int calls = RunJs(view->page(), "portal.calls.length").toInt();
        const int before = messageCount();
        RunJs(view->page(), QString("portal.call('SetUserToken', JSON.stringify({user_token: %1}))").arg(c.token));
        ASSERT_TRUE(
            WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() > calls; }, c.answerCapMs));
        EXPECT_EQ("0", RunJs(view->page(), QString("portal.calls[%1].answer").arg(calls)).toString());
        ASSERT_TRUE(WaitFor([&] { return messageCount() > before; }));
        EXPECT_TRUE(lastMessage().contains("[106007]")) << lastMessage().toStdString();
    }
    EXPECT_EQ(tokenBefore, storedToken());
    EXPECT_EQ(commonBefore, ReadFile(commonFile));
    // A token of the largest size is taken.
    EXPECT_EQ("1", call("SetUserToken", QString("{\"user_token\":\"%1\"}").arg(QString(4096, 'k'))));
}

TEST_F(ConfigBridgeThroughPage, AWriteTheStoreRefusesAnswersZero) {
    // A value that looks like a section line stays a value.
    EXPECT_EQ("1", set("fps", 0, "[SVRSetting]"));
    EXPECT_EQ("[SVRSetting]", user("CLISetting", "fps"));
    EXPECT_EQ("1", user("SVRSetting", "safe_mode"));
    // A file the store cannot replace (a folder stands in its place).
    ASSERT_TRUE(QFile::remove(userFile));
    ASSERT_TRUE(QDir().mkpath(userFile));
    const int before = messageCount();
    EXPECT_EQ("0", set("fps", 0, "60"));
    ASSERT_TRUE(WaitFor([&] { return messageCount() > before; }));
    EXPECT_TRUE(lastMessage().contains("[101008]")) << lastMessage().toStdString();
}

TEST_F(GameWebTest, ATokenTheStoreCannotWriteIsReportedToThePage) {
    make();
    // The data protection's folder cannot be made (a file is in its way):
    // the token cannot be stored protected, so it is not stored at all.
    QFile blocker(QString::fromStdString(tmp / "blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    win::DataProtection::SetFolder(tmp / "blocker/protect");
    RunJs(view->page(), "portal.signIn()");
    ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.calls.length").toInt() == 1; }));
    EXPECT_EQ("1", RunJs(view->page(), "portal.calls[0].answer").toString());
    ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.messages.length").toInt() >= 1; }));
    EXPECT_EQ(QString::fromUtf8(R"({"info":"保存失败 [106008]","key":"msg_tips"})"),
              RunJs(view->page(), "portal.messages[0].text").toString());
    EXPECT_EQ("", storedToken());
    // The token is still used for this run.
    ASSERT_TRUE(WaitFor([this] { return count("/kqapi/getToken") >= 1; }));
    EXPECT_NE(std::string::npos, backend.RequestsTo("/kqapi/getToken")[0].body.find("user_token=local-user-token"));
}

TEST_F(ConfigBridgeThroughPage, MaxResolutionAndVersionAnswerTheirTemplates) {
    const QString resolution = call("GetMaxResolution", "ignored");
    EXPECT_TRUE(QRegularExpression(R"(^\{"width":"\d+","height":"\d+"\}$)").match(resolution).hasMatch())
        << resolution.toStdString();
    EXPECT_EQ(R"({"version":""})", call("GetVersion", "ignored"));
    ASSERT_TRUE(win::Registry::SetString(kUserKey, "Version", "1.5.4"));
    EXPECT_EQ(R"({"version":"1.5.4"})", call("GetVersion", ""));
}

// ---------------------------------------------------------------------------
// Update check

class UpdateCheckTest : public GameWebTest {
protected:
    void SetUp() override {
        GameWebTest::SetUp();
        if (IsSkipped()) return;
        // The shortest interval (60 s = 600 steps) at 1 ms a step: a check
        // every 0.6 s, so a second request shows the first one was decided.
        GameWeb::setWaitStepMs(1);
        otherLines = "update=60000\n";
        writeConfig("");
    }
    std::string installerUrl() const { return backend.HttpUrl() + "/files/setup_1050306.sh"; }
    // Offers the client's own code plus `step` from the local service.
    void offer(int step) {
        kqservice::PortalOptions options;
        options.versionStep = step;
        options.installerUrl = installerUrl();
        options.installerMd5 = "0123456789ABCDEF0123456789ABCDEF";
        PortalSite::InstallDefaults(backend, options);
    }
};

TEST_F(UpdateCheckTest, OnlyAHigherCodeThanTheInstalledOneIsPassedOn) {
    struct Case {
        const char* name;
        int step;
        const char* registryCode;  // nullptr: no value
        bool notice;
    } cases[] = {
        {"higher, no Code", 1, nullptr, true},
        {"equal", 0, nullptr, false},
        {"lower", -1, nullptr, false},
        {"higher, Code equal to the offer", 1, "1050306", false},
        {"higher, Code below the offer", 1, "1050305", true},
        {"higher, unreadable Code counts as the program's", 1, "abc", true},
        {"equal, older Code in the registry", 0, "1050000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.ClearRequests();
        win::Registry::DeleteValue(kUserKey, "Code");
        if (c.registryCode != nullptr) {
            ASSERT_TRUE(win::Registry::SetString(kUserKey, "Code", c.registryCode));
        }
        offer(c.step);
        // The first reply waits until the test listens for the signal.
        ScriptedReply held = ScriptedReply::Json(PortalSite::VersionReply(
            1050305 + c.step, "v", installerUrl(), "0123456789ABCDEF0123456789ABCDEF", false));
        held.delay = std::chrono::milliseconds(200);
        backend.PushReply("/api/version/retval", held);
        make(false);
        QSignalSpy notices(view.data(), SIGNAL(signNotifyUpdate(T_UPDATE, QString)));
        ASSERT_TRUE(WaitFor([this] { return count("/api/version/retval") >= 2; }));
        const auto request = backend.RequestsTo("/api/version/retval")[0];
        EXPECT_EQ("1050305", PortalSite::FormField(request.body, "version_code"));
        EXPECT_EQ("", PortalSite::FormField(request.body, "user_token"));
        EXPECT_EQ(view->deviceInfo().sn, PortalSite::FormField(request.body, "sn"));
        if (c.notice) {
            // Offered again at every check while the installed code is lower.
            ASSERT_TRUE(WaitFor([&] { return notices.count() >= 2; }));
            const T_UPDATE update = notices[0][0].value<T_UPDATE>();
            EXPECT_EQ(1050305 + c.step, update.version_code);
            EXPECT_EQ(installerUrl(), update.version_url);
            EXPECT_EQ("0123456789ABCDEF0123456789ABCDEF", update.md5);
            EXPECT_EQ(QString::fromStdString(tmp / "app/setup/setup_1050306.sh"), notices[0][1].toString());
        } else {
            EXPECT_EQ(0, notices.count());
        }
        delete view.data();
    }
    win::Registry::DeleteValue(kUserKey, "Code");
}

TEST_F(UpdateCheckTest, BadRepliesAreLoggedAndTheNextCheckAsksAgain) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* line;
    };
    const Case cases[] = {
        {"error status", ScriptedReply::Json(R"({"status":500,"msg":"busy"})"), "get update info is error. busy"},
        {"no data", ScriptedReply::Json(R"({"status":200,"msg":"ok"})"), "Parse message failed! Cannot get [data]"},
        {"no md5",
         ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{"version_code":9999999,"version_name":"",)"
                             R"("version_url":"","title":"","content":"","is_tip":0,"is_force_upgrade":0,)"
                             R"("is_hot_upgrade":0}})"),
         "Parse message failed! Cannot get [md5]"},
        {"not JSON", ScriptedReply::Json("<html>"), "get update exception: "},
        {"empty", ScriptedReply::Json(""), "post update response is error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.ClearRequests();
        offer(1);
        ScriptedReply held = c.reply;
        held.delay = std::chrono::milliseconds(200);
        backend.PushReply("/api/version/retval", held);
        make(false);
        QSignalSpy notices(view.data(), SIGNAL(signNotifyUpdate(T_UPDATE, QString)));
        ASSERT_TRUE(WaitFor([this] { return count("/api/version/retval") >= 2; }));
        ASSERT_TRUE(WaitFor([&] { return logHas(c.line); }));
        // The failed check ends alone: the next one offers the update.
        ASSERT_TRUE(WaitFor([&] { return notices.count() >= 1; }));
        delete view.data();
        QDir(QString::fromStdString(tmp / "log")).removeRecursively();
    }
}

TEST_F(UpdateCheckTest, EncipheredReplyIsRead) {
    backend.SetHandler("/api/version/retval", [this](const kqservice::RecordedRequest& r) {
        const std::string sn = PortalSite::FormField(r.body, "sn");
        ScriptedReply reply;
        reply.body = Algorithm::instance().encryptionAndDecryption(
            PortalSite::VersionReply(1050306, "1.5.4", installerUrl(), "AB", true), sn, CipherSettings::replyKey(),
            false);
        reply.contentType = "application/octet-stream";
        return reply;
    });
    make(false);
    QSignalSpy notices(view.data(), SIGNAL(signNotifyUpdate(T_UPDATE, QString)));
    ASSERT_TRUE(WaitFor([&] { return notices.count() >= 1; }));
    const T_UPDATE update = notices[0][0].value<T_UPDATE>();
    EXPECT_EQ("1.5.4", update.version_name);
    EXPECT_TRUE(update.is_force_upgrade);
}

TEST_F(UpdateCheckTest, UnsafeAddressesAreRefused) {
    // A version URL whose name would leave the setup folder: no notice.
    const std::string reply = PortalSite::VersionReply(1050306, "v", backend.HttpUrl() + "/a/%2e%2e", "AB", false);
    backend.SetHandler("/api/version/retval",
                       [reply](const kqservice::RecordedRequest&) { return ScriptedReply::Json(reply); });
    make(false);
    QSignalSpy notices(view.data(), SIGNAL(signNotifyUpdate(T_UPDATE, QString)));
    ASSERT_TRUE(WaitFor([this] { return count("/api/version/retval") >= 2; }));
    EXPECT_TRUE(WaitFor([this] { return logHas("update version url is refused"); })) << log();
    EXPECT_EQ(0, notices.count());
    delete view.data();

    // An update address other than https or loopback http is never asked.
    backend.ClearRequests();
    networkLines = "public_update_url=" + backend.HttpUrl().replace(0, 16, "http://localhost") + "\n";
    writeConfig("");
    make(false);
    ASSERT_TRUE(WaitFor([&] {
        const std::string text = log();
        const size_t first = text.find("update url is refused");
        return first != std::string::npos && text.find("update url is refused", first + 1) != std::string::npos;
    }));
    EXPECT_EQ(0u, count("/api/version/retval"));
}
