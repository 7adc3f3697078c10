// The portal view telling the player what its page did that the client does
// not do, under a window manager (openbox on the test's own Xvfb), the boxes
// counted and closed through the X server: a portal that repeats a refusal
// every 50 ms, one that tells more while a box is open. The real portal view, its
// page served by the local service's back end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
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
#include "ui_appmessagebox.h"
#include "view/gameframe/gameweb.h"

// X11 last: its macros (Bool, Status, None) clash with Qt's names.
#include "NoticeBoxes.h"
#include "RepeatedRefusal.h"

#include <X11/Xatom.h>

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
// started (its count of tries in window.ticks); the player's first click
// (on a cover over the whole page) starts it.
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
  }, {once: true});
})())";

using testsupport::FrameOnScreen;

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
        if (!WaitFor([this] { return PortalReady(view->page()); }))
            return ::testing::AssertionFailure() << "the portal page did not connect to the bridge";
        RunJs(view->page(), kRepeater);
        return ::testing::AssertionSuccess();
    }

    testsupport::TempDir tmp;
    BackendServer backend;
    QPointer<GameWeb> view;
};

// The player clicks in a portal that then repeats one refusal every 50 ms: a data address as its location, an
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

// The page tells the player one thing and, while that box is open, another:
// once, over and over, or once while it repeats the first; two others; three
// others; a download it starts, refused.
// The player closes the box through the X server: what came while it was
// open shows then, each text once, one box at a time. Once the last is
// closed, what the page goes on repeating stays closed (the repeat rule),
// and the next new text shows at once. Before, a text that came while a box
// was open was taken as shown: the player never learnt of it.
TEST_F(GameWebNoticeTest, ANoticeThatCameWhileAnotherWasOpenShowsOnceThatIsClosed) {
    testsupport::QtWarnings warnings;
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    const auto shownTexts = [] {
        QStringList texts;
        for (AppMessageBox* box : BoxesOnServer()) texts << box->form()->labInfo->text();
        return texts;
    };
    // The page repeats `what` every 50 ms from now on (its tries counted in
    // window.ticks).
    const auto loopOf = [](const char* what) {
        return QString("window.loop = setInterval(() => { ticks++; alert('%1'); }, 50);").arg(what);
    };
    const struct {
        const char* name;
        QString whileOpen;  // run while the first box is open
        QStringList after;  // the boxes that show after it, in turn
    } cases[] = {
        {"another once", "alert('second')", {"second"}},
        {"another over and over", "alert('second');" + loopOf("second"), {"second"}},
        {"the first over and over, another once", loopOf("first") + "alert('second')", {"second"}},
        {"two others, each twice",
         "alert('second'); alert('third'); alert('second'); alert('third')",
         {"second", "third"}},
        // More than a loop's row: the page tells nothing while they show.
        {"three others at once", "alert('second'); alert('third'); alert('fourth')", {"second", "third", "fourth"}},
        {"a download refused",
         "const a = document.createElement('a'); a.href = 'data:text/plain,saved'; a.download = 'saved.txt';"
         "document.body.appendChild(a); a.click();",
         {QString::fromUtf8("无法在此下载该文件：\nsaved.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(showPortal());
        int downloads = 0;
        QObject::connect(view->page()->profile(), &QWebEngineProfile::downloadRequested, view,
                         [&](QWebEngineDownloadItem* item) {
                             if (item && item->page() == view->page()) ++downloads;
                         });
        RunJs(view->page(), "window.ticks = 0; setTimeout(() => alert('first'), 0)");
        ASSERT_TRUE(WaitFor([&] { return shownTexts() == QStringList{"first"}; }))
            << shownTexts().join("|").toStdString();
        // The page's alerts have been handed on once its script has run; a
        // download once the web engine has handed it on (refused then).
        RunJs(view->page(), c.whileOpen + "; window.told = true");
        ASSERT_TRUE(RunJs(view->page(), "window.told === true").toBool());
        if (c.whileOpen.contains("download")) {
            ASSERT_TRUE(WaitFor([&] { return downloads == 1; })) << "the download was not handed on";
        }
        EXPECT_EQ(QStringList{"first"}, shownTexts());
        for (const QString& next : c.after) {
            QPointer<AppMessageBox> open(BoxesOnServer().value(0));
            ASSERT_TRUE(open);
            ASSERT_TRUE(CloseBoxAsPlayer(input, open));
            ASSERT_TRUE(WaitFor([&] { return open.isNull(); })) << "the box stayed";
            EXPECT_TRUE(WaitFor([&] { return shownTexts() == QStringList{next}; }))
                << "expected " << next.toStdString() << ", shown: " << shownTexts().join("|").toStdString();
        }
        QPointer<AppMessageBox> last(BoxesOnServer().value(0));
        ASSERT_TRUE(last);
        ASSERT_TRUE(CloseBoxAsPlayer(input, last));
        ASSERT_TRUE(WaitFor([&] { return last.isNull(); })) << "the box stayed";
        // A page that repeats goes on a while: nothing comes back.
        if (c.whileOpen.contains("setInterval")) {
            ASSERT_TRUE(testsupport::PageLoopRuns(view->page(), 10));
            EXPECT_EQ(QStringList{}, shownTexts()) << "a closed text came back";
        }
        RunJs(view->page(), "clearInterval(window.loop); setTimeout(() => alert('new'), 0)");
        EXPECT_TRUE(WaitFor([&] { return shownTexts() == QStringList{"new"}; }))
            << "shown: " << shownTexts().join("|").toStdString();
        EXPECT_TRUE(view->bridgeAttached());
    }
    EXPECT_EQ("", testsupport::WarningsButFrameRace(warnings).join("\n").toStdString());
}

// The page's render process ends and the view asks the player whether to
// reload the page. The question is a dialog of the portal's window under the
// window manager (WM_TRANSIENT_FOR), opens centred on the portal and stays
// centred on it when that window moves; the player answers where the X
// server shows it: Yes reloads the page, No leaves it. When the view goes
// while the question is open, the question goes with it. Before, the
// question was a window of its own, left where the portal had been, and
// outlived its view (whose reload a late Yes then reached).
TEST_F(GameWebNoticeTest, TheRenderProcessQuestionIsADialogOfThePortalsWindow) {
    qRegisterMetaType<QWebEnginePage::RenderProcessTerminationStatus>();
    testsupport::QtWarnings warnings;
    struct Case {
        const char* name;
        enum { Yes, No, ViewGoes } answer;
    };
    const Case cases[] = {{"yes", Case::Yes}, {"no", Case::No}, {"the view goes", Case::ViewGoes}};
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    Display* d = testsupport::TestXServer();
    ASSERT_NE(nullptr, d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(showPortal());
        view->move(300, 150);
        RunJs(view->page(), "window.before = 'kept'");
        const unsigned long portal = view->winId();
        ASSERT_TRUE(WaitFor([&] { return testsupport::ViewableOnServer(portal); }));
        bool played = false;
        // The player, inside the question's own loop.
        const auto player = [&] {
            QPointer<AppMessageBox> box;
            struct End {
                QPointer<AppMessageBox>& box;
                bool& played;
                ~End() {
                    if (box && box->isVisible()) box->on_btnMenu_Cancel_clicked();
                    played = true;
                }
            } end{box, played};
            ASSERT_TRUE(WaitFor([&] {
                const auto shown = testsupport::BoxesOnServer();
                if (shown.size() == 1) box = shown.front();
                return box != nullptr;
            })) << "no question on the screen";
            EXPECT_EQ(QString("Render process exited width code: 139\nDo you want to reload the page?"),
                      box->form()->labInfo->text());
            EXPECT_EQ(portal, testsupport::TransientFor(box->winId())) << "not a dialog of the portal's window";
            const auto offCentre = [&] {
                return FrameOnScreen(d, box->winId()).center() - FrameOnScreen(d, portal).center();
            };
            const auto centred = [&] { return offCentre().manhattanLength() <= 4; };
            EXPECT_TRUE(WaitFor(centred, 5000)) << "opened " << offCentre().x() << "," << offCentre().y();
            // The portal's window moved through the X server (the window
            // manager moves it).
            const QPoint was = testsupport::OnScreen(portal).topLeft();
            XMoveWindow(d, portal, was.x() - 140, was.y() + 80);
            XFlush(d);
            ASSERT_TRUE(WaitFor([&] { return testsupport::OnScreen(portal).topLeft() != was; }, 5000))
                << "the portal's window did not move";
            EXPECT_TRUE(WaitFor(centred, 5000)) << "after the move " << offCentre().x() << "," << offCentre().y();
            if (c.answer == Case::ViewGoes) {
                delete view.data();
                EXPECT_TRUE(WaitFor([&] { return !box || !testsupport::ViewableOnServer(box->winId()); }, 5000))
                    << "the question outlived its view";
                return;
            }
            // The answer, clicked where the X server shows the button.
            QWidget* button =
                c.answer == Case::Yes ? static_cast<QWidget*>(box->form()->btnOk) : box->form()->btnCancel;
            int x = 0, y = 0;
            ASSERT_TRUE(input.Origin(box->winId(), &x, &y));
            const QPoint at = QPoint(x, y) + button->mapTo(box, QPoint(button->width() / 2, button->height() / 2));
            input.Click(at.x(), at.y());
            EXPECT_TRUE(WaitFor([&] { return !box || !box->isVisible(); }, 5000)) << "the answer did not end it";
        };
        ASSERT_TRUE(QMetaObject::invokeMethod(
            view, "slotsRenderProcessTerminated", Qt::QueuedConnection,
            Q_ARG(QWebEnginePage::RenderProcessTerminationStatus, QWebEnginePage::CrashedTerminationStatus),
            Q_ARG(int, 139)));
        QTimer::singleShot(0, player);
        ASSERT_TRUE(WaitFor([&] { return played; }, 60000));
        if (c.answer == Case::ViewGoes) {
            EXPECT_TRUE(view.isNull());
            continue;
        }
        if (c.answer == Case::Yes) {
            EXPECT_TRUE(WaitFor([&] {
                return PortalReady(view->page()) && RunJs(view->page(), "window.before").toString() != "kept";
            })) << "the page was not reloaded";
        } else {
            WaitFor([] { return false; }, 300);
            EXPECT_EQ("kept", RunJs(view->page(), "window.before").toString()) << "the page was reloaded";
        }
    }
    EXPECT_EQ("", testsupport::WarningsButFrameRace(warnings).join("\n").toStdString());
}

}  // namespace
