// The H5 game's web view telling the player what it refused, under a window
// manager (openbox on the test's own Xvfb), the boxes counted and closed
// through the X server: a game page that repeats a refusal every 50 ms. And
// the H5 window itself under that window manager: a progress page that the
// window manager maximised, then the game shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>

#include <memory>
#include <string>

#include "../../../support/TempDir.h"
#include "QtWait.h"
#include "QtWarnings.h"
#include "other/outsidetext.h"
#include "other/pagedialogs.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gameh5.h"
#include "view/gamewidget/gameh5child.h"

// X11 last: its macros (Bool, Status, None) clash with Qt's names.
#include "NoticeBoxes.h"
#include "RepeatedRefusal.h"

namespace {

using testsupport::BoxesOnServer;
using testsupport::CloseBoxAsPlayer;
using testsupport::RunJs;

template <typename F>
bool WaitFor(F done, int capMs = 20000) {
    return testsupport::WaitForQt(done, capMs);
}

// The game: one try of a kind (window.kind) every 50 ms once started (its
// count of tries in window.ticks); the player's first click starts it.
const char kGamePage[] = R"(<!doctype html><html><head><meta charset="utf-8"></head><body>
<div style="position:fixed;left:0;top:0;width:100vw;height:100vh;background:#246"></div>
<script>
window.ticks = 0;
window.loop = 0;
window.kind = 'alert';
window.tries = {
  picture: () => { location = 'pic.svg?v=2'; },
  alert: () => alert('again'),
  counted: () => { location = 'pic.svg?t=' + ticks; },
  countedAlert: () => alert('again ' + ticks),
  namedDownload: () => {
    const a = document.createElement('a');
    a.href = 'pic.svg';
    a.download = 'f' + ticks + '.svg';
    a.click();
  },
};
window.startLoop = () => { loop = setInterval(() => { ticks++; tries[kind](); }, 50); };
window.stopLoop = () => clearInterval(loop);
document.addEventListener('click', () => { startLoop(); }, {once: true});
window.game = true;
</script></body></html>)";

class GameH5NoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        folder = QString::fromStdString(tmp.path()) + "/g1";
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile page(folder + "/index.html");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(kGamePage);
        page.close();
        QFile picture(folder + "/pic.svg");
        ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
        picture.write("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        picture.close();
    }
    void TearDown() override {
        PageNotice::setRepeatMs(-1);
        window.reset();
    }
    // A window with the game's view, the game loaded.
    ::testing::AssertionResult showGame() {
        window.reset(new QWidget);
        window->setWindowTitle("H5 game");
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new GameH5Child(nullptr);
        layout->addWidget(view);
        window->resize(800, 500);
        window->show();
        view->setGameUrl(folder + "/index.html");
        if (!WaitFor([&] { return RunJs(view->page(), "window.game === true").toBool(); }))
            return ::testing::AssertionFailure() << "the game's page did not load";
        return ::testing::AssertionSuccess();
    }

    testsupport::TempDir tmp;
    QString folder;
    std::unique_ptr<QWidget> window;
    QPointer<GameH5Child> view;
};

// The player clicks in a game that then repeats one refusal every 50 ms: a file of the game that cannot be a page
// as its location, an alert. The X server shows one box, the player closes
// it, and while the page goes on repeating, it does not come back. Before, it came back the moment the player closed
// it, for as long as the game ran: the player could not get out. Another refusal shows at once; the same one shows
// again once the page has left it alone. (A mail address set as the location by a script's timer never reaches the
// client: the web engine launches unknown schemes only from the player's own clicks.)
TEST_F(GameH5NoticeTest, ARefusalThePageRepeatsDoesNotComeBackOnceClosed) {
    testsupport::PlayRepeatedRefusals(
        {{"picture", QString::fromUtf8("无法在此打开该链接：\n") + "pic.svg?v=2"}, {"alert", "again"}},
        [&](testsupport::RepeatedRefusal* round) {
            if (!showGame()) return false;
            round->view = view;
            round->page = view->page();
            // A window the page asks for.
            round->otherScript = "stopLoop(); window.open('')";
            round->otherTold = QString::fromUtf8("此触发无效，请稍后再试");
            return true;
        },
        [] {}, [&] { window.reset(); });
}

// The game repeats its refusal every 50 ms with a new text each time: a count
// in the link's query or in the alert, a new name for the download. Each
// text is another, so the repeat rule alone never holds it: the box came
// back the moment the player closed it, for as long as the game ran (the
// page's own texts, the link's query shown since the notice names it). The
// player closes what comes through the X server: at most three boxes in a
// row, then none while the page goes on.
TEST_F(GameH5NoticeTest, ARefusalWithANewTextEachTimeStopsComingBackOnceClosed) {
    testsupport::QtWarnings warnings;
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    for (const char* kind : {"counted", "countedAlert", "namedDownload"}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(showGame());
        RunJs(view->page(), QString("window.kind = '%1'").arg(kind));
        int x = 0, y = 0;
        ASSERT_TRUE(input.Origin(view->winId(), &x, &y));
        input.Click(x + view->width() / 2, y + view->height() / 2);
        const bool shown = WaitFor([] { return BoxesOnServer().size() == 1; });
        if (!shown) {
            int nx = 0, ny = 0;
            input.Origin(view->winId(), &nx, &ny);
            ADD_FAILURE() << "no box on the screen; the page's tries: "
                          << RunJs(view->page(), "window.ticks").toInt() << ", the view clicked at " << x << "," << y
                          << " and now at " << nx << "," << ny;
            return;
        }
        int closed = 0;
        int quietRounds = 0;
        // Rounds of ten tries: the player closes the box each time one
        // shows, until three rounds in a row show none.
        for (int round = 0; quietRounds < 3 && round < 12; ++round) {
            ASSERT_TRUE(testsupport::PageLoopRuns(view->page(), 10));
            const QList<AppMessageBox*> boxes = BoxesOnServer();
            ASSERT_GE(1, boxes.size()) << "two boxes at once";
            if (boxes.isEmpty()) {
                ++quietRounds;
                continue;
            }
            quietRounds = 0;
            QPointer<AppMessageBox> box(boxes.first());
            ASSERT_TRUE(CloseBoxAsPlayer(input, box));
            ASSERT_TRUE(WaitFor([&] { return box.isNull(); })) << "the box stayed";
            ++closed;
        }
        EXPECT_EQ(3, quietRounds) << "the box kept coming back (" << closed << " closed)";
        EXPECT_LE(closed, 3);
        RunJs(view->page(), "stopLoop()");
        window.reset();
        ASSERT_TRUE(WaitFor([] { return BoxesOnServer().isEmpty(); })) << "the box stayed after its page";
    }
    EXPECT_EQ("", testsupport::WarningsButFrameRace(warnings).join("\n").toStdString());
}

}  // namespace

namespace {

// The window manager is asked, as a task list or pager asks it, to add or
// take away a window's maximised state.
void MaximiseByTheWindowManager(unsigned long id, bool on) {
    Display* d = testsupport::TestXServer();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = on ? 1 : 0;
    ev.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    ev.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    ev.xclient.data.l[3] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
}

// The window's size as the X server has it.
QSize SizeOnServer(const QWidget* window) { return testsupport::OnScreen(window->winId()).size(); }

}  // namespace

// The H5 window of the game in `folder` (moved into a program folder of its
// own), showing its progress, maximised by the window manager; `screen` is
// the maximised size on the X server.
class GameH5ProgressTest : public GameH5NoticeTest {
protected:
    void TearDown() override {
        GameH5NoticeTest::TearDown();
        GameFiles::setProgramFolder(QString());
    }
    void progressMaximisedByTheWindowManager(std::unique_ptr<GameH5>& h5, QSize& screen) {
        const QString program = QString::fromStdString(tmp.path()) + "/app";
        ASSERT_TRUE(QDir().mkpath(program + "/h5"));
        ASSERT_TRUE(QDir().rename(folder, program + "/h5/g1"));
        GameFiles::setProgramFolder(program);
        T_GameCloudParam record;
        record.game_key = "g1";
        h5 = std::make_unique<GameH5>(record);
        h5->setCompletionPause(10);
        h5->moveToScreenCenter(0, 400, 200);
        h5->show();
        ASSERT_TRUE(WaitFor([&] { return testsupport::ViewableOnServer(h5->winId()); }));
        screen = h5->screen()->availableGeometry().size() * h5->devicePixelRatioF();
        MaximiseByTheWindowManager(h5->winId(), true);
        ASSERT_TRUE(WaitFor([&] { return SizeOnServer(h5.get()) == screen && h5->isMaximized(); }));
    }
};

// The window manager maximises the H5 window while it shows its progress (the
// game being fetched): the game window then opens at its own size, as the X
// server shows it, with maximise offered (not restore as well), and the
// player's maximise and restore work. Before, the window stayed maximised
// at the window manager, offering both buttons, and restore did nothing.
TEST_F(GameH5ProgressTest, AGameShownAfterTheWindowManagerMaximisedItsProgressOpensAtItsSize) {
    std::unique_ptr<GameH5> h5;
    QSize screen;
    ASSERT_NO_FATAL_FAILURE(progressMaximisedByTheWindowManager(h5, screen));
    ASSERT_TRUE(h5->unpackGame(false));
    ASSERT_TRUE(WaitFor([&] { return h5->gameArea()->isVisible(); }));
    const QSize game = QSize(1280, 760) * h5->devicePixelRatioF();
    EXPECT_TRUE(WaitFor([&] { return testsupport::ViewableOnServer(h5->winId()) && SizeOnServer(h5.get()) == game; }))
        << SizeOnServer(h5.get()).width() << "x" << SizeOnServer(h5.get()).height();
    EXPECT_TRUE(h5->minButton()->isVisible());
    EXPECT_TRUE(h5->maxButton()->isVisible());
    EXPECT_FALSE(h5->restoreButton()->isVisible());
    // The player's maximise and restore.
    h5->maxButton()->click();
    // The window manager's word of the new state has reached the window.
    EXPECT_TRUE(WaitFor([&] { return SizeOnServer(h5.get()) == screen && h5->isMaximized(); }));
    EXPECT_TRUE(h5->restoreButton()->isVisible());
    EXPECT_FALSE(h5->maxButton()->isVisible());
    h5->restoreButton()->click();
    EXPECT_TRUE(WaitFor([&] { return SizeOnServer(h5.get()) == game; }));
    EXPECT_TRUE(h5->maxButton()->isVisible());
    EXPECT_FALSE(h5->restoreButton()->isVisible());
    h5.reset();
}

// The player maximises the progress page, then minimises it, and the game
// arrives meanwhile; the player brings the window back (as a task list
// does): the game shows at its own size, maximise offered, and the player's
// maximise and restore work.
TEST_F(GameH5ProgressTest, AGameShownWhileItsMaximisedProgressIsMinimisedComesBackAtItsSize) {
    std::unique_ptr<GameH5> h5;
    QSize screen;
    ASSERT_NO_FATAL_FAILURE(progressMaximisedByTheWindowManager(h5, screen));
    Display* d = testsupport::TestXServer();
    XIconifyWindow(d, h5->winId(), DefaultScreen(d));
    XFlush(d);
    ASSERT_TRUE(WaitFor([&] { return !testsupport::ViewableOnServer(h5->winId()) && h5->isMinimized(); }));
    ASSERT_TRUE(h5->unpackGame(false));
    ASSERT_TRUE(WaitFor([&] { return h5->gameArea()->isVisible(); }));
    QTest::qWait(500);
    // The task list's click.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = h5->winId();
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
    const QSize game = QSize(1280, 760).boundedTo(screen) * h5->devicePixelRatioF();
    EXPECT_TRUE(WaitFor([&] { return testsupport::ViewableOnServer(h5->winId()) && SizeOnServer(h5.get()) == game; }))
        << SizeOnServer(h5.get()).width() << "x" << SizeOnServer(h5.get()).height() << " viewable "
        << testsupport::ViewableOnServer(h5->winId());
    EXPECT_TRUE(h5->maxButton()->isVisible());
    EXPECT_FALSE(h5->restoreButton()->isVisible());
    h5->maxButton()->click();
    EXPECT_TRUE(WaitFor([&] { return SizeOnServer(h5.get()) == screen && h5->isMaximized(); }));
    h5->restoreButton()->click();
    EXPECT_TRUE(WaitFor([&] { return SizeOnServer(h5.get()) == game; }));
    h5.reset();
}
