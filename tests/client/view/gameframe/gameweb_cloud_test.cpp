// A cloud game from the portal to the screen, under Xvfb: the portal page
// calls PlayGame, the cloud window opens with its start page and then shows
// the game machine's moving picture (read back from the screen); XTest keys
// and clicks reach the game machine; closing the window stops the game at
// the game machine and at the back end, and the page hears GameOut. Also the
// routing's answers and the quit question with scripted answers. The queue:
// a start answered 201 polls, reports to the page, opens the countdown, and
// Start plays; the page's cancel posts one cancel. A reconnect and a
// take-over attach to the game machine.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../../support/TempDir.h"
#include "BackendServer.h"
#include "CloudGame.h"
#include "CloudPortalFixture.h"
#include "CloudQueue.h"
#include "GameMachine.h"
#include "LockFolder.h"
#include "MessageServer.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "Wait.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/ciphersettings.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"
#include "websocket.h"
#include "SignallingClient.h"

// X11 last: its macros (Bool, Status, None) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using kqservice::BackendServer;
using kqservice::CloudGame;
using kqservice::CloudGameOptions;
using kqservice::CloudQueue;
using kqservice::GameMachine;
using kqservice::InputPacket;
using kqservice::MessageServer;
using kqservice::PortalSite;

namespace {

using testsupport::RunJs;

class GameWebCloudTest : public gameframetest::CloudPortalFixture {
protected:
    void SetUp() override {
        CloudPortalFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        queue.reset(new CloudQueue(options));
        queue->Install(backend);
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, dpy);
    }
    void TearDown() override {
        if (dpy) {
            XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_a), False, 0);
            XCloseDisplay(dpy);
        }
        GameWeb::setQuestionHook(nullptr);
        CloudPortalFixture::TearDown();
    }
    // Bright and dark bars of the test picture along the game area's middle
    // row, as the screen has them.
    bool showsBars(QWidget* area) {
        const QPoint p = area->mapToGlobal(QPoint(0, 0));
        const QImage image =
            QGuiApplication::primaryScreen()->grabWindow(0, p.x(), p.y(), area->width(), area->height()).toImage();
        if (image.isNull()) return false;
        int bright = 0, dark = 0;
        const int y = image.height() / 2;
        for (int x = 4; x < image.width() - 4; x += 8) {
            const QRgb rgb = image.pixel(x, y);
            const int luma = (qRed(rgb) * 299 + qGreen(rgb) * 587 + qBlue(rgb) * 114) / 1000;
            if (luma > 150) ++bright;
            if (luma > 10 && luma < 110) ++dark;
        }
        return bright > 4 && dark > 4;
    }
    QImage grab(QWidget* area) {
        const QPoint p = area->mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()->grabWindow(0, p.x(), p.y(), area->width(), area->height()).toImage();
    }
    size_t packets(InputPacket::Type type) {
        size_t n = 0;
        for (const InputPacket& p : machine->InputPackets()) {
            if (p.type == type && !p.resend) ++n;
        }
        return n;
    }
    void clickAt(const QPoint& global) {
        XTestFakeMotionEvent(dpy, -1, global.x(), global.y(), 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XFlush(dpy);
    }

    // What the player's quit, made while the back end held the play reply,
    // came to.
    struct HeldQuit {
        QString answer;          // PlayGame's
        bool done = false;       // the player quit
        bool closed = false;     // the client closed
        bool cloudGone = false;  // the cloud window was gone right after
    };
    // Starts the cloud game with the play reply `held`, held by the back end
    // until the player quits. The start waits in a local event loop: the
    // player's quit comes from within it, as soon as the back end holds the
    // request, and then lets the reply go.
    HeldQuit quitWhilePlayIsHeld(kqservice::ScriptedReply held) {
        std::promise<void> release;
        held.release = release.get_future().share();
        backend.PushReply("/kqapi/playGame", held);
        GameWeb::setQuestionHook([](const QString&) { return 0x400; });  // OK
        HeldQuit quit;
        QTimer player;
        QObject::connect(&player, &QTimer::timeout, [&] {
            if (quit.done || backend.RequestsTo("/kqapi/playGame").size() != 1) return;
            quit.done = true;
            QPointer<GameCloud> cloud(view->gameCloud());
            quit.closed = cloud && view->closeClient();
            quit.cloudGone = cloud.isNull();
            release.set_value();
        });
        player.start(10);
        quit.answer = call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'");
        WaitFor([&] { return quit.done; });
        player.stop();
        return quit;
    }
    std::unique_ptr<CloudQueue> queue;
    Display* dpy = nullptr;
};

}  // namespace

TEST_F(GameWebCloudTest, CloudGameFromThePortalToTheScreenAndBack) {
    makeSignedIn();
    machine->SetPicture(640, 360, std::chrono::milliseconds(16));
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    QPointer<GameCloud> cloud(view->gameCloud());
    EXPECT_EQ("1", call("ExistsWindow", "''"));

    // Start progress, then the game.
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
        << "start page: " << (cloud ? cloud->processInfo()->text().toStdString() : std::string("closed"));
    ASSERT_EQ(1u, backend.RequestsTo("/kqapi/playGame").size());
    EXPECT_EQ("sc-1", cloud->child()->scId());
    EXPECT_TRUE(cloud->isVisible());
    EXPECT_EQ(100, cloud->progressBar()->value());
    QWidget* area = cloud->gameArea();
    ASSERT_TRUE(WaitFor([&] { return showsBars(area); })) << "the game machine's picture is not on the screen";
    const QImage first = grab(area);
    EXPECT_TRUE(WaitFor([&] { return grab(area) != first; })) << "the picture does not move";

    // Input: a click gives the game window focus; keys follow.
    const QPoint centre = area->mapToGlobal(QPoint(area->width() / 2, area->height() / 2));
    bool keysArrived = false;
    for (int attempt = 0; attempt < 10 && !keysArrived; ++attempt) {
        const size_t mice = packets(InputPacket::Mouse);
        clickAt(centre);
        EXPECT_TRUE(WaitFor([&] { return packets(InputPacket::Mouse) > mice; }, 3000));
        const size_t keys = packets(InputPacket::Keyboard);
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_a), True, 0);
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_a), False, 0);
        XFlush(dpy);
        keysArrived = WaitFor([&] { return packets(InputPacket::Keyboard) >= keys + 2; }, 2000);
    }
    EXPECT_TRUE(keysArrived) << "keys did not reach the game machine";

    // Closing: the library's window goes, the game machine is told to stop
    // (by KQ_ExitGame, before the stop request starts), the back end hears
    // of it, and the page hears GameOut. The two travel through independent
    // servers, so the order is checked without racing them: the stop
    // request's handler waits for "stop_game" to have reached the game
    // machine. Had the client sent the stop request first and only then
    // (after its reply) "stop_game", the wait would run out.
    // (The probe runs on the back end's thread: it waits without Qt.)
    game->SetStopProbe([this] {
        return testsupport::WaitUntil([this] { return !machine->ReceivedWithId("stop_game").empty(); },
                                      std::chrono::seconds(15));
    });
    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    EXPECT_EQ(nullptr, view->gameCloud());
    EXPECT_TRUE(WaitFor([&] { return !machine->ReceivedWithId("stop_game").empty(); }));
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    EXPECT_EQ("sc-1", game->StoppedSessions()[0]);
    EXPECT_EQ(std::vector<bool>{true}, game->StopProbeResults()) << "stop_game was not sent before the stop request";
    ASSERT_TRUE(WaitFor([this] {
        return RunJs(view->page(), "portal.messages.some(m => m.signal === 'GameOut')").toBool();
    }));
    EXPECT_EQ(QString(R"({"con_type":"cloud","sc_id":"sc-1"})"),
              RunJs(view->page(), "portal.messages.filter(m => m.signal === 'GameOut')[0].text").toString());
    EXPECT_EQ("0", call("ExistsWindow", "''"));
}

// The game area (the host window of the library's game window, which follows
// every size it is given and draws its picture again at each) has the size
// the game shows at from the library window's making on, during the pause
// before the play request: not a size of its own first and the game's as the
// game shows, nor the start page's window size, each a first draw at a new
// size for the library's window. Read from the X server: the size the
// area's window had when the library's window was made, and every size it
// was given from then until the picture showed.
TEST_F(GameWebCloudTest, TheGameAreaHasTheGamesSizeFromTheLibraryWindowsMakingOn) {
    makeSignedIn();
    machine->SetPicture(640, 360, std::chrono::milliseconds(16));
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    QPointer<GameCloud> cloud(view->gameCloud());
    const ::Window area = static_cast<::Window>(cloud->child()->winId());
    XSelectInput(dpy, area, StructureNotifyMask);
    std::vector<std::string> sizes;
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(dpy, area, &root, &x, &y, &width, &height, &border, &depth));
    sizes.push_back(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
        << "start page: " << (cloud ? cloud->processInfo()->text().toStdString() : std::string("closed"));
    ASSERT_TRUE(WaitFor([&] { return showsBars(cloud->gameArea()); })) << "the picture is not on the screen";
    XSync(dpy, False);
    XEvent event;
    while (XCheckTypedWindowEvent(dpy, area, ConfigureNotify, &event)) {
        const std::string size =
            std::to_string(event.xconfigure.width) + "x" + std::to_string(event.xconfigure.height);
        if (sizes.back() != size) sizes.push_back(size);
    }
    const QSize shown = cloud->child()->size();
    const std::string final = std::to_string(shown.width()) + "x" + std::to_string(shown.height());
    EXPECT_EQ(std::vector<std::string>{final}, sizes);
    XSelectInput(dpy, area, NoEventMask);
    XFlush(dpy);
}

// The library's window of a start is made during the client's pause before
// the play request, not after it (it sends nothing, and the request then
// follows the pause at once). Closed during that pause, the view goes, no
// play request goes out, and the pause ends with it.
TEST_F(GameWebCloudTest, TheGameWindowIsMadeDuringThePauseBeforeThePlayRequest) {
    makeSignedIn();
    GameWeb::setCloudStartPauseMs(20000);
    bool looked = false;
    bool windowMade = false;
    size_t playsThen = 0;
    // The pause runs in a nested loop inside the bridge's call: the look is
    // made from a timer there.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        GameCloud* cloud = view->gameCloud();
        if (!cloud || looked) return;
        looked = true;
        windowMade = cloud->child()->windowHandle() != nullptr;
        playsThen = backend.RequestsTo("/kqapi/playGame").size();
        cloud->slotsClose();
    });
    probe.start(5);
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    ASSERT_TRUE(WaitFor([&] { return looked && view->gameCloud() == nullptr; }));
    probe.stop();
    EXPECT_TRUE(windowMade) << "the game window was not made during the pause";
    EXPECT_EQ(0u, playsThen);
    EXPECT_TRUE(backend.RequestsTo("/kqapi/playGame").empty());
    GameWeb::setCloudStartPauseMs(10);
}

TEST_F(GameWebCloudTest, RoutingAnswers) {
    makeSignedIn();
    QStringList tips;
    QObject::connect(view.data(), &GameWeb::signShowNewsTip, view.data(),
                     [&](QString text, bool) { tips << text; });
    struct Case {
        const char* method;
        const char* json;
        const char* answer;
    } cases[] = {
        {"PlayGame", "'not json'", "0"},
        {"PlayGame", "'[1]'", "0"},
        {"PlayGame", "'{\"type\":1}'", "0"},
        {"PlayGame", "'{\"game_key\":\"k\",\"type\":4}'", "0"},
        {"PlayGame", "'{\"game_key\":\"k\",\"type\":0}'", "1"},
        {"PlayGame", "'{\"game_key\":\"k\",\"type\":5}'", "0"},
        {"PlayGame", "'{\"game_key\":\"k\",\"type\":2}'", "1"},
        {"PlayGame", "'{\"game_key\":\"k\",\"type\":3}'", "1"},
        {"ReconGame", "'{\"game_key\":\"k\"}'", "0"},
        {"TakeGame", "'{\"sc_id\":\"s\"}'", "0"},
        {"QueueFinish", "'{}'", "0"},
        {"QueueFinish", "'{\"play_queue_id\":\"q\"}'", "1"},
        {"QueueCancel", "''", "1"},
        {"ExistsWindow", "''", "0"},
        {"ActivateWindow", "''", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.answer, call(c.method, c.json)) << c.method << " " << c.json;
    }
    EXPECT_EQ(nullptr, view->gameCloud());
    // Game types the routing does not know get their tip (the page's answer
    // is "1" up to 3).
    EXPECT_EQ((QStringList{QString::fromUtf8("启动游戏类型错误[4]"), QString::fromUtf8("启动游戏类型错误[0]"),
                           QString::fromUtf8("启动游戏类型错误[5]")}),
              tips);
    // Only the arcade and H5 requests (types 2 and 3) opened a window and
    // asked the back end.
    EXPECT_EQ(2u, backend.RequestsTo("/kqapi/playGame").size());
}

TEST_F(GameWebCloudTest, QuitQuestionDecidesAndEndsTheSessionFirst) {
    makeSignedIn();
    game->SetFailure(500, "busy");  // the view stays open on its start page
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    QPointer<GameCloud> cloud(view->gameCloud());
    ASSERT_TRUE(WaitFor([&] { return cloud->processInfo()->text().contains("500"); }));

    QStringList asked;
    GameWeb::setQuestionHook([&](const QString& q) {
        asked << q;
        return 0x10000;  // No
    });
    EXPECT_FALSE(view->closeClient());
    EXPECT_EQ(QStringList{QString::fromUtf8("当前处于云游戏中，确定继续退出？")}, asked);
    EXPECT_FALSE(cloud.isNull());

    GameWeb::setQuestionHook([&](const QString& q) {
        asked << q;
        return 0x400;  // OK
    });
    EXPECT_TRUE(view->closeClient());
    EXPECT_TRUE(cloud.isNull());  // ended before closeClient returned
    EXPECT_EQ(nullptr, view->gameCloud());
    EXPECT_EQ(2, asked.size());
}

// The player quits while the start waits for its play reply: the reply that
// comes afterwards still ends the session it opened at the back end.
TEST_F(GameWebCloudTest, QuitWhileThePlayReplyIsHeldStillStopsItsSession) {
    makeSignedIn();
    const HeldQuit quit = quitWhilePlayIsHeld(kqservice::ScriptedReply::Json(
        CloudGame::PlayReply(CloudGame::EncryptResult(CloudGame::SessionResult(options, "sc-7"), kKey, kIv))));
    EXPECT_EQ("1", quit.answer);
    ASSERT_TRUE(quit.done);
    EXPECT_TRUE(quit.closed);
    EXPECT_TRUE(quit.cloudGone);
    EXPECT_EQ(nullptr, view->gameCloud());
    ASSERT_TRUE(WaitFor([this] { return !game->StoppedSessions().empty(); }))
        << "the session of the late play reply was never stopped";
    EXPECT_EQ(std::vector<std::string>{"sc-7"}, game->StoppedSessions());
    const auto stops = backend.RequestsTo("/kqapi/stopGame");
    ASSERT_EQ(1u, stops.size());
    EXPECT_EQ("sc-7", PortalSite::FormField(stops[0].body, "sc_id"));
}

// The same quit, but the held reply opens a queue (status 201): the queue the
// back end opened after the window had gone is cancelled, with its id.
TEST_F(GameWebCloudTest, QuitWhileThePlayReplyIsHeldCancelsTheQueueItOpens) {
    makeSignedIn();
    const HeldQuit quit = quitWhilePlayIsHeld(kqservice::ScriptedReply::Json(CloudGame::QueueReply("queue-9", 3)));
    EXPECT_EQ("1", quit.answer);
    ASSERT_TRUE(quit.done);
    EXPECT_TRUE(quit.closed);
    EXPECT_EQ(nullptr, view->gameCloud());
    ASSERT_TRUE(WaitFor([this] { return !queue->CancelledQueues().empty(); }))
        << "the queue of the late play reply was never cancelled";
    EXPECT_EQ(std::vector<std::string>{"queue-9"}, queue->CancelledQueues());
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/cancelQueue").size());
    EXPECT_TRUE(backend.RequestsTo("/kqapi/playQueue").empty()) << "nobody polls a queue of a closed window";
}

namespace {

QStringList PageQueueInfo(QWebEnginePage* page) {
    return RunJs(page, "portal.messages.filter(m => m.signal === 'QueueInfo').map(m => m.text)").toStringList();
}

}  // namespace

TEST_F(GameWebCloudTest, QueuedStartPollsReportsCountsDownAndStartPlays) {
    makeSignedIn();
    machine->SetPicture(640, 360, std::chrono::milliseconds(16));
    game->SetQueueRounds(1);
    queue->SetPositions({2, 1});
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    QPointer<GameCloud> cloud(view->gameCloud());
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->queueing(); }));
    EXPECT_FALSE(cloud->isVisible());
    cloud->child()->setQueueInterval(30);
    cloud->setCountdownInterval(60000);  // the test presses Start

    // Polls until the queue is done, then the question page.
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->countdownActive(); }));
    EXPECT_TRUE(cloud->isVisible());
    EXPECT_EQ(1, cloud->pages()->currentIndex());
    EXPECT_EQ((std::vector<std::string>{"queue-1", "queue-1", "queue-1"}), queue->PolledQueues());

    // The page heard every report: the opening one, two positions, done.
    ASSERT_TRUE(WaitFor([&] { return PageQueueInfo(view->page()).size() >= 4; }));
    const QStringList reports = PageQueueInfo(view->page());
    ASSERT_EQ(4, reports.size());
    EXPECT_TRUE(reports[0].contains(R"("first":true)")) << reports[0].toStdString();
    EXPECT_TRUE(reports[1].contains(R"("queue_pos":2)")) << reports[1].toStdString();
    EXPECT_TRUE(reports[2].contains(R"("queue_pos":1)")) << reports[2].toStdString();
    EXPECT_TRUE(reports[2].contains(R"("jump_url":"http://web2.example.test/more")")) << reports[2].toStdString();
    EXPECT_TRUE(reports[3].contains(R"("expire":30)")) << reports[3].toStdString();
    EXPECT_TRUE(reports[3].contains(R"("queue":false)")) << reports[3].toStdString();

    // Start: the play request again with the queue's id, and the game.
    cloud->startButton()->click();
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
        << "start page: " << (cloud ? cloud->processInfo()->text().toStdString() : std::string("closed"));
    const auto plays = backend.RequestsTo("/kqapi/playGame");
    ASSERT_EQ(2u, plays.size());
    EXPECT_EQ("queue-1", PortalSite::FormField(plays[1].body, "play_queue_id"));
    EXPECT_EQ("sc-1", cloud->child()->scId());
    ASSERT_TRUE(WaitFor([&] { return showsBars(cloud->gameArea()); }));

    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    EXPECT_TRUE(queue->CancelledQueues().empty());
}

TEST_F(GameWebCloudTest, PortalCancelPostsOneCancelAndClosesTheView) {
    makeSignedIn();
    game->SetQueueRounds(1);
    queue->SetPositions({5, 5, 5, 5});
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    QPointer<GameCloud> cloud(view->gameCloud());
    ASSERT_TRUE(WaitFor([&] { return cloud && !queue->PolledQueues().empty() && !cloud->child()->pollInFlight(); }));
    EXPECT_EQ("1", call("QueueCancel", "''"));
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    EXPECT_EQ(nullptr, view->gameCloud());
    EXPECT_EQ(std::vector<std::string>{"queue-1"}, queue->CancelledQueues());
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/cancelQueue").size());

    // A refused cancel leaves the view and its queue.
    queue->SetCancelReply(500, "no");
    game->SetQueueRounds(1);
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    cloud = view->gameCloud();
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->queueing() && !cloud->child()->pollInFlight(); }));
    EXPECT_EQ("0", call("QueueCancel", "''"));
    EXPECT_FALSE(cloud.isNull());
    EXPECT_TRUE(cloud->child()->queueing());

    // Quitting the client while the view still queues cancels the queue once
    // more, from the view's destruction.
    GameWeb::setQuestionHook([](const QString&) { return 0x400; });  // OK
    EXPECT_TRUE(view->closeClient());
    EXPECT_TRUE(cloud.isNull());
    EXPECT_EQ(3u, backend.RequestsTo("/kqapi/cancelQueue").size());
}

TEST_F(GameWebCloudTest, AutoStartOpensTheCountdownAndStartPlays) {
    makeSignedIn();
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1,\"isAuto\":true}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    QPointer<GameCloud> cloud(view->gameCloud());
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->countdownActive(); }));
    EXPECT_TRUE(cloud->isVisible());
    EXPECT_EQ(1, cloud->pages()->currentIndex());
    EXPECT_EQ(0u, backend.RequestsTo("/kqapi/playGame").size());
    cloud->startButton()->click();
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
        << "start page: " << (cloud ? cloud->processInfo()->text().toStdString() : std::string("closed"));
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/playGame").size());
    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
}

namespace {

struct AttachCase {
    const char* method;
    const char* command;  // what the game machine receives
    int state;            // the session state once accepted
};

}  // namespace

class GameWebAttachTest : public GameWebCloudTest, public ::testing::WithParamInterface<AttachCase> {};

TEST_P(GameWebAttachTest, AttachesToTheGameMachinesSession) {
    const AttachCase c = GetParam();
    makeSignedIn();
    machine->SetPicture(640, 360, std::chrono::milliseconds(16));
    EXPECT_EQ("1", call(c.method, "'{\"game_key\":\"cloud-demo\",\"sc_id\":\"sc-run\"}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    QPointer<GameCloud> cloud(view->gameCloud());
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
        << "start page: " << (cloud ? cloud->processInfo()->text().toStdString() : std::string("closed"));
    EXPECT_EQ(c.state, cloud->child()->sessionState());
    EXPECT_EQ(1u, machine->ReceivedWithId(c.command).size());
    EXPECT_TRUE(machine->ReceivedWithId("start_game").empty());
    EXPECT_EQ(0u, backend.RequestsTo("/kqapi/playGame").size());
    const auto attach = backend.RequestsTo(std::string("/kqapi/") + c.command);
    ASSERT_EQ(1u, attach.size());
    EXPECT_EQ("sc-run", PortalSite::FormField(attach[0].body, "sc_id"));
    ASSERT_TRUE(WaitFor([&] { return showsBars(cloud->gameArea()); }));

    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    EXPECT_EQ("sc-run", game->StoppedSessions()[0]);
}

INSTANTIATE_TEST_SUITE_P(ReconnectAndTakeOver, GameWebAttachTest,
                         ::testing::Values(AttachCase{"ReconGame", "reconPlayGame", 4},
                                           AttachCase{"TakeGame", "takePlayGame", 3}),
                         [](const ::testing::TestParamInfo<AttachCase>& info) {
                             return std::string(info.param.method);
                         });

TEST_F(GameWebCloudTest, TakeOverMovesTheRunningSessionFromAnotherDevice) {
    testsupport::SignallingClient other;
    ASSERT_TRUE(other.Connect(ms.Url()));
    ASSERT_TRUE(other.Send(MessageServer::BuildRegister("ua", "SN-OTHER", "t")));
    ASSERT_TRUE(ms.WaitForRegistered("SN-OTHER"));
    // The start command as a session sends it.
    ASSERT_TRUE(other.Send(std::string("{\"id\":\"start_game\",\"from\":\"SN-OTHER\",\"to\":\"") + kMachine +
                           "\",\"gp_num\":\"0\",\"play_config\":\"c\",\"control_version\":\"2.0\"}"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return machine->Client() == "SN-OTHER"; }));

    makeSignedIn();
    machine->SetPicture(640, 360, std::chrono::milliseconds(16));
    EXPECT_EQ("1", call("TakeGame", "'{\"game_key\":\"cloud-demo\",\"sc_id\":\"sc-run\"}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    QPointer<GameCloud> cloud(view->gameCloud());
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
        << "start page: " << (cloud ? cloud->processInfo()->text().toStdString() : std::string("closed"));
    EXPECT_NE("SN-OTHER", machine->Client());
    EXPECT_FALSE(machine->Client().empty());
    EXPECT_TRUE(WaitFor([&] { return other.Has("\"id\":\"taken_away\""); }));
    ASSERT_TRUE(WaitFor([&] { return showsBars(cloud->gameArea()); }));
    EXPECT_EQ(3, cloud->child()->sessionState());
    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
}
