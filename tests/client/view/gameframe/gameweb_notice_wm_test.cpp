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
    bool loopRuns(int more) {
        const int from = RunJs(view->page(), "window.ticks").toInt();
        return WaitFor([&] { return RunJs(view->page(), "window.ticks").toInt() >= from + more; });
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
    testsupport::QtWarnings warnings;
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    struct Case {
        const char* kind;  // the page's tries[kind]
        QString told;      // what the player is told of one try
    };
    const Case cases[] = {
        {"data", QString::fromUtf8("无法在此打开该链接：\n") + "data:text/plain,again"},
        {"alert", "again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        PageNotice::setRepeatMs(-1);
        ASSERT_TRUE(showPortal());
        const QUrl portal = view->url();
        RunJs(view->page(), QString("window.kind = '%1'").arg(c.kind));
        int x = 0, y = 0;
        ASSERT_TRUE(input.Origin(view->winId(), &x, &y));
        input.Click(x + view->width() / 2, y + view->height() / 2);
        // The web engine hands on the first ten of a burst of downloads.
        ASSERT_TRUE(WaitFor([&] { return downloadsAsked >= 10; })) << downloadsAsked << " downloads asked";
        ASSERT_TRUE(WaitFor([] { return BoxesOnServer().size() == 1; })) << "no box on the screen";
        ASSERT_TRUE(loopRuns(20));
        ASSERT_EQ(1, BoxesOnServer().size());

        QPointer<AppMessageBox> box(BoxesOnServer().first());
        ASSERT_TRUE(CloseBoxAsPlayer(input, box));
        ASSERT_TRUE(WaitFor([&] { return box.isNull(); })) << "the box stayed";
        for (int round = 1; round <= 3; ++round) {
            ASSERT_TRUE(loopRuns(10));
            EXPECT_EQ(0, BoxesOnServer().size()) << "the box came back after " << round * 10 << " tries";
            if (!BoxesOnServer().isEmpty()) {
                QPointer<AppMessageBox> again(BoxesOnServer().first());
                CloseBoxAsPlayer(input, again);
                WaitFor([&] { return again.isNull(); });
            }
        }
        EXPECT_EQ(portal, view->url());
        EXPECT_TRUE(view->bridgeAttached());

        // Another refusal (a window the page asks for) is told at once.
        RunJs(view->page(), "stopLoop(); window.open('" + portal.toString() + "?tab')");
        ASSERT_TRUE(WaitFor([] { return BoxesOnServer().size() == 1; })) << "the player was not told";
        QPointer<AppMessageBox> other(BoxesOnServer().first());
        EXPECT_EQ(QString::fromUtf8("此触发无效，请稍后再试"), other->form()->labInfo->text());
        ASSERT_TRUE(CloseBoxAsPlayer(input, other));
        ASSERT_TRUE(WaitFor([&] { return other.isNull(); }));

        // Once the page has left a refusal alone for the repeat time (none,
        // here), the same refusal shows again.
        PageNotice::setRepeatMs(0);
        RunJs(view->page(), "tries[kind]()");
        ASSERT_TRUE(WaitFor([] { return BoxesOnServer().size() == 1; })) << "the player was not told";
        EXPECT_EQ(OutsideTextShown(c.told), BoxesOnServer().first()->form()->labInfo->text());
        delete view.data();
        ASSERT_TRUE(WaitFor([] { return BoxesOnServer().isEmpty(); })) << "the box stayed after its view";
    }
    EXPECT_EQ("", testsupport::WarningsButFrameRace(warnings).join("\n").toStdString());
}

}  // namespace
