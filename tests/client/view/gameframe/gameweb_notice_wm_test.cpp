// The portal view telling the player what its page did that the client does
// not do, under a window manager (openbox on the test's own Xvfb), the boxes
// counted and closed through the X server: a portal that repeats a refusal
// every 50 ms and starts fifty downloads at once. The real portal view, its
// page served by the local service's back end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <string>

#include "../../../support/TempDir.h"
#include "BackendServer.h"
#include "CloudPortalFixture.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "QtWarnings.h"
#include "other/outsidetext.h"
#include "other/pagedialogs.h"
#include "view/gameframe/gameweb.h"

// X11 last: its macros (Bool, Status, None) clash with Qt's names.
#include "NoticeBoxes.h"
#include "RepeatedRefusal.h"

namespace {

using kqservice::BackendServer;
using kqservice::PortalSite;
using testsupport::BoxesOnServer;
using testsupport::CloseBoxAsPlayer;
using testsupport::PortalReady;
using testsupport::RunJs;

template <typename F>
bool WaitFor(F done, int capMs = 20000) {
    return testsupport::WaitForQt(done, capMs);
}

// Put into the portal page: one try of a kind (window.kind) every 50 ms once
// started (its count of tries in window.ticks), and fifty downloads of its
// own data at once, each a file of another name; the player's first click
// (on a cover over the whole page) starts both.
const char kRepeater[] = R"((() => {
  window.ticks = 0;
  window.tries = {
    data: () => { location = 'data:text/plain,again'; },
    alert: () => alert('again'),
  };
  window.startLoop = () => { window.loop = setInterval(() => { ticks++; tries[kind](); }, 50); };
  window.stopLoop = () => clearInterval(window.loop);
  const cover = document.createElement('div');
  cover.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;background:#246;z-index:99';
  document.body.appendChild(cover);
  cover.addEventListener('click', () => {
    startLoop();
    for (let i = 0; i < 50; i++) {
      const a = document.createElement('a');
      a.href = 'data:text/plain,saved%20' + i;
      a.download = 'd' + i + '.txt';
      document.body.appendChild(a);
      a.click();
    }
  }, {once: true});
})())";

class GameWebNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        ASSERT_TRUE(gameframetest::ServePortal(tmp, backend));
        ASSERT_TRUE(gameframetest::WriteSettings(
            tmp, gameframetest::NetworkLines(backend.HttpUrl() + "/portal/", backend.HttpUrl()) +
                     "[Other]\nlog_level=0\n"));
    }
    void TearDown() override {
        PageNotice::setRepeatMs(-1);
        delete view.data();
        backend.Stop();
        gameframetest::ForgetTestFolders();
    }
    ::testing::AssertionResult showPortal() {
        delete view.data();
        view = new GameWeb();
        view->resize(900, 600);
        view->show();
        downloadsAsked = 0;
        QObject::connect(view->page()->profile(), &QWebEngineProfile::downloadRequested, view,
                         [this](QWebEngineDownloadItem* item) {
                             if (item && item->page() == view->page()) ++downloadsAsked;
                         });
        if (!WaitFor([this] { return PortalReady(view->page()); }))
            return ::testing::AssertionFailure() << "the portal page did not connect to the bridge";
        RunJs(view->page(), kRepeater);
        return ::testing::AssertionSuccess();
    }

    testsupport::TempDir tmp;
    BackendServer backend;
    QPointer<GameWeb> view;
    int downloadsAsked = 0;
};

// The player clicks in a portal that then starts fifty downloads at once and
// repeats one refusal every 50 ms: a data address as its location, an
// alert. The X server shows one box, the player closes it, and while the
// page goes on repeating, it does not come back. Before, it came back the
// moment the player closed it, for as long as the page ran: the player could
// not get out. Another refusal shows at once; the same one shows again once
// the page has left it alone. The portal keeps its page and its bridge.
TEST_F(GameWebNoticeTest, ARefusalThePortalRepeatsDoesNotComeBackOnceClosed) {
    QUrl portal;
    testsupport::PlayRepeatedRefusals(
        {{"data", QString::fromUtf8("无法在此打开该链接：\n") + "data:text/plain,again"}, {"alert", "again"}},
        [&](testsupport::RepeatedRefusal* round) {
            if (!showPortal()) return false;
            portal = view->url();
            round->view = view;
            round->page = view->page();
            round->downloadsAsked = &downloadsAsked;
            // A window the page asks for.
            round->otherScript = "stopLoop(); window.open('" + portal.toString() + "?tab')";
            round->otherTold = QString::fromUtf8("此触发无效，请稍后再试");
            return true;
        },
        [&] {
            EXPECT_EQ(portal, view->url());
            EXPECT_TRUE(view->bridgeAttached());
        },
        [&] { delete view.data(); });
}

}  // namespace
