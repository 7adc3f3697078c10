// A cloud game's start against a login of the session library, under Xvfb
// with the whole local service: a sign-in whose session token arrives while
// a game starts must not take the game's events from its window (the start
// completes, and the library login waits until the game has ended), and a
// start page whose first picture never comes is given up at the start
// time-out: the window tells the player, closes, and the game is stopped;
// a start that failed keeps its failure on the page, with no watch left;
// the start page shown while the start waits for the login, closed while the
// play reply is held, still ends the session the reply opened.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStringList>
#include <QTimer>

#include <future>
#include <string>
#include <vector>

#include "BackendServer.h"
#include "CloudGame.h"
#include "CloudPortalFixture.h"
#include "GameMachine.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

// Last: X11's names (None, Bool, Status) would clash with Qt's.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using kqservice::ScriptedReply;

namespace {

const char kLogin[] = "/api/handle/sdkLoading";

// The back end's answer to a login: 200 lets the library log in.
ScriptedReply LoginReply(int status) {
    return ScriptedReply::Json(status == 200 ? R"({"status":200,"msg":"ok"})"
                                             : "{\"status\":" + std::to_string(status) + ",\"msg\":\"refused\"}");
}

class GameWebCloudLoginTest : public gameframetest::CloudPortalFixture {
protected:
    void TearDown() override {
        // A held reply ends with the server at the latest.
        if (!released) gate.set_value();
        if (dpy) XCloseDisplay(dpy);
        dpy = nullptr;
        CloudPortalFixture::TearDown();
        GameCloud::setStartTimeoutsMs(180000, 180000);
        GameWeb::setCloudLoginWaitMs(20000);
    }
    // The back end holds the next login until release().
    void holdLogin() { backend.PushReply(kLogin, heldLogin()); }
    // The back end holds every login until release() (a sign-in may log in
    // more than once).
    void holdEveryLogin() { backend.SetReply(kLogin, heldLogin()); }
    // The back end answers every login with `status` at once.
    void answerLogins(int status = 200) { backend.SetReply(kLogin, LoginReply(status)); }
    void release() {
        released = true;
        gate.set_value();
    }
    // A new portal on the screen, signed in, once the library has logged in
    // once more than `since` times.
    void openSignedIn(size_t since) {
        view = new GameWeb();
        view->resize(900, 600);
        view->show();
        ASSERT_TRUE(WaitFor([this] { return testsupport::PortalReady(view->page()); }));
        testsupport::RunJs(view->page(), "portal.signIn()");
        ASSERT_TRUE(WaitFor([&] { return logins() > since; })) << "the library did not log in";
    }
    size_t logins() const { return backend.RequestsTo(kLogin).size(); }

    // The player's side of the X server: a connection of the test's own
    // (`dpy`), closed when the test ends.
    void openDisplay() {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, dpy);
    }
    // Whether `w` is on the screen, in the X server's word.
    bool viewable(QWidget* w) const {
        XWindowAttributes attributes;
        return w->isVisible() && XGetWindowAttributes(dpy, static_cast<::Window>(w->winId()), &attributes) &&
               attributes.map_state == IsViewable;
    }
    // The close button of `window` while it is shown, else null.
    static QWidget* shownCloseButton(GameCloud* window) {
        auto* close = window->findChild<QWidget*>("btnGCClose");
        return close && close->isVisible() ? close : nullptr;
    }
    // The player's click at the middle of `w`, through the X server.
    void click(QWidget* w) {
        const QPoint at = w->mapToGlobal(w->rect().center());
        XTestFakeMotionEvent(dpy, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XFlush(dpy);
    }

    std::promise<void> gate;
    bool released = false;
    Display* dpy = nullptr;

private:
    // A successful login's reply, held until release().
    ScriptedReply heldLogin() {
        ScriptedReply reply = LoginReply(200);
        reply.release = gate.get_future().share();
        return reply;
    }
};

// The sign-in's session token comes while the game waits for its first
// picture. Before, the library login it set off replaced the game's host
// callback: the first picture never reached the window, which stayed at its
// start page while the game streamed. The login's reply is held, so the
// login cannot finish before the game is shown.
TEST_F(GameWebCloudLoginTest, SignInDuringAStartLeavesTheGameItsEvents) {
    makeSignedIn();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(1u, logins());
    machine->SetPicture(320, 180, std::chrono::milliseconds(33));
    machine->SetStreaming(false);
    holdLogin();
    play();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->progressBar()->value() == 80; }, 40000))
        << "the link did not connect";

    // Signed in again with another user token: a new session token.
    bool tokenHandled = false;
    QObject::connect(
        view.data(), &GameWeb::signInitGameCloud, view.data(), [&] { tokenHandled = true; }, Qt::QueuedConnection);
    ASSERT_EQ("1", call("SetUserToken", "'{\"user_token\":\"second-user-token\"}'"));
    ASSERT_TRUE(WaitFor([&] { return tokenHandled; })) << "no new session token";

    // The game goes on: its first picture completes the start.
    machine->SetStreaming(true);
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
        << "the start page stayed at " << (cloud ? cloud->progressBar()->value() : -1) << " %";
    EXPECT_FALSE(cloud->startWatchActive());
    EXPECT_EQ(1u, logins()) << "the session logged in again while its game ran";

    // The login that waited runs once the game has ended.
    release();
    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return logins() == 2; })) << "the waiting login never ran";
    EXPECT_NE(std::string::npos, backend.RequestsTo(kLogin)[1].body.find(kqservice::PortalOptions().sessionToken));
}

// The player plays as soon as the portal has signed in, while the session
// library's login is still under way (a client just started: its session
// token comes within seconds, the login's reply after it). Before, the play
// request took a session at the back end and the library refused the start
// ("start game is error 150006"): the player saw [150006] and, the failed
// window holding the login back, could not play until closing it. The start
// now waits for the login: the play request goes out only once the library
// can start what it brings. A login that keeps failing ends the wait at its
// bound, with the refusal as before.
TEST_F(GameWebCloudLoginTest, APlayBeforeTheLibraryLoggedInWaitsForTheLogin) {
    const struct {
        const char* name;
        bool loginSucceeds;
    } cases[] = {{"the login succeeds", true}, {"the login keeps failing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gate = std::promise<void>();
        released = false;
        if (c.loginSucceeds) {
            holdEveryLogin();
        } else {
            answerLogins(500);
            GameWeb::setCloudLoginWaitMs(1500);
        }
        const size_t loginsBefore = logins();
        const size_t playsBefore = backend.RequestsTo("/kqapi/playGame").size();
        const size_t stopsBefore = game->StoppedSessions().size();
        ASSERT_NO_FATAL_FAILURE(openSignedIn(loginsBefore));
        machine->SetPicture(320, 180, std::chrono::milliseconds(33));
        // The start waits in a local event loop: the login is let go from
        // within it, once the start waits for it or (the fault) once the
        // play request has gone out, with the play requests counted then.
        size_t playsAtRelease = 0;
        QString pageAtRelease;
        QTimer player;
        QObject::connect(&player, &QTimer::timeout, [&] {
            if (released || !c.loginSucceeds || !view || !view->gameCloud()) return;
            const size_t plays = backend.RequestsTo("/kqapi/playGame").size();
            if (!view->cloudAwaitsLogin() && plays == playsBefore) return;
            // The refusal, if any, comes with the play reply.
            if (plays > playsBefore && !WaitFor([&] { return view->gameCloud()->processInfo()->text().contains("["); }, 5000))
                return;
            playsAtRelease = plays;
            pageAtRelease = view->gameCloud()->processInfo()->text();
            release();
        });
        player.start(10);
        play();
        ASSERT_FALSE(HasFatalFailure());
        if (c.loginSucceeds) {
            ASSERT_TRUE(WaitFor([&] { return released; }));
            player.stop();
            answerLogins();
            EXPECT_EQ(playsBefore, playsAtRelease)
                << "the play request went out before the library could start the game; the page said: "
                << pageAtRelease.toStdString();
            EXPECT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
                << "the start page says: " << (cloud ? cloud->processInfo()->text().toStdString() : "closed");
        } else {
            EXPECT_TRUE(WaitFor([&] { return cloud && cloud->processInfo()->text().contains("[150006]"); }))
                << "the start page says: " << (cloud ? cloud->processInfo()->text().toStdString() : "closed");
            answerLogins();
            GameWeb::setCloudLoginWaitMs(20000);
        }
        if (cloud) cloud->slotsClose();
        ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
        const size_t plays = backend.RequestsTo("/kqapi/playGame").size();
        EXPECT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == stopsBefore + (plays - playsBefore); }))
            << "a session taken was not stopped";
        delete view.data();
    }
}

// The library has logged in with the first user's session when the page
// signs in as another user, and the player plays at once, before that
// user's session has come. The start must wait for the login with it: it
// went on at once, and the game played with the earlier user's session
// (the library's token of the game, its reports and statistics).
TEST_F(GameWebCloudLoginTest, APlayRightAfterASignInAsAnotherUserWaitsForThatUsersLogin) {
    makeSignedIn();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(1u, logins());
    // The second user's session token is held until release().
    std::shared_future<void> held = gate.get_future().share();
    backend.SetHandler("/kqapi/getToken", [held](const kqservice::RecordedRequest& r) {
        const std::string token = kqservice::PortalSite::FormField(r.body, "user_token");
        ScriptedReply reply =
            ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{"token":"session-of-)" + token + "\"}}");
        reply.release = held;
        return reply;
    });
    ASSERT_EQ("1", call("SetUserToken", "'{\"user_token\":\"second\"}'"));
    machine->SetPicture(320, 180, std::chrono::milliseconds(33));
    const size_t playsBefore = backend.RequestsTo("/kqapi/playGame").size();
    // From within the start: the session is let go once the start waits
    // for the login or (the fault) once the play request has gone out.
    size_t playsAtRelease = 0;
    QTimer player;
    QObject::connect(&player, &QTimer::timeout, [&] {
        if (released || !view || !view->gameCloud()) return;
        const size_t plays = backend.RequestsTo("/kqapi/playGame").size();
        if (!view->cloudAwaitsLogin() && plays == playsBefore) return;
        playsAtRelease = plays;
        release();
    });
    player.start(10);
    play();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return released; }));
    player.stop();
    EXPECT_EQ(playsBefore, playsAtRelease) << "the play request went out before the library logged in as the "
                                              "user the page signed in last";
    EXPECT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
        << "the start page says: " << (cloud ? cloud->processInfo()->text().toStdString() : "closed");
    const auto loginsNow = backend.RequestsTo(kLogin);
    ASSERT_EQ(2u, loginsNow.size());
    EXPECT_NE(std::string::npos, loginsNow[1].body.find("session-of-second"));
    if (cloud) cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    EXPECT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
}

// The page signs in as another user while the library's first login, with
// the earlier user's session, waits for the back end's reply; that login
// succeeds once the second user's session has come and before the play,
// before that session has come, or while the play waits for its login. The
// library takes no new login while one is under way: asked to log in with
// the second user's session then, it kept the first one's. And the earlier
// login's success, coming after the sign-in, was taken for the second
// user's: the play went out at once, or the wait for the login ended, and
// the game played with the earlier user's session (its start, reports and
// statistics). A play must wait for a login with the session of the user
// the page signed in last.
TEST_F(GameWebCloudLoginTest, ALateLoginOfTheEarlierUserDoesNotStartTheNewUsersPlay) {
    enum When { BeforeThePlay, BeforeTheNewSession, WhileThePlayWaits };
    const struct {
        const char* name;
        When when;
    } cases[] = {
        {"it succeeds once the new session has come, before the play", BeforeThePlay},
        {"it succeeds before the new session comes", BeforeTheNewSession},
        {"it succeeds while the play waits for the new session's login", WhileThePlayWaits},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HeldRelease& firstLogin = heldReply();
        testsupport::HeldRelease& secondSession = heldReply();
        // Each user's session token names its user; the second user's is
        // held until the test lets it go.
        const std::shared_future<void> sessionHeld = secondSession.future();
        backend.SetHandler("/kqapi/getToken", [sessionHeld](const kqservice::RecordedRequest& r) {
            const std::string token = kqservice::PortalSite::FormField(r.body, "user_token");
            ScriptedReply reply =
                ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{"token":"session-of-)" + token + "\"}}");
            if (token == "second") reply.release = sessionHeld;
            return reply;
        });
        ScriptedReply login = LoginReply(200);
        login.release = firstLogin.future();
        backend.PushReply(kLogin, login);
        backend.ClearRequests();
        const size_t stopsBefore = game->StoppedSessions().size();
        ASSERT_NO_FATAL_FAILURE(openSignedIn(0));
        bool sessionHandled = false;
        QObject::connect(
            view.data(), &GameWeb::signInitGameCloud, view.data(), [&] { sessionHandled = true; },
            Qt::QueuedConnection);
        ASSERT_EQ("1", call("SetUserToken", "'{\"user_token\":\"second\"}'"));
        // The earlier login's success comes well within the library's 3 s
        // for the reply.
        if (c.when == BeforeThePlay) {
            secondSession.release();
            ASSERT_TRUE(WaitFor([&] { return sessionHandled; })) << "no session token for the second user";
            firstLogin.release();
        } else if (c.when == BeforeTheNewSession) {
            firstLogin.release();
        }
        // From within the start, once it waits for the login or (the fault)
        // once the play request has gone out: the second user's session
        // comes, then the earlier login's success.
        QTimer player;
        QObject::connect(&player, &QTimer::timeout, [&] {
            if (!view || !view->gameCloud()) return;
            if (!view->cloudAwaitsLogin() && backend.RequestsTo("/kqapi/playGame").empty()) return;
            secondSession.release();
            if (sessionHandled) firstLogin.release();
        });
        player.start(10);
        machine->SetPicture(320, 180, std::chrono::milliseconds(33));
        play();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
            << "the start page says: " << (cloud ? cloud->processInfo()->text().toStdString() : "closed");
        player.stop();
        // What reached the back end, in order: the second user's login came
        // before the play request.
        int secondLogin = -1;
        int firstPlay = -1;
        const auto requests = backend.Requests();
        for (size_t i = 0; i < requests.size(); ++i) {
            if (secondLogin < 0 && requests[i].path == kLogin &&
                requests[i].body.find("session-of-second") != std::string::npos)
                secondLogin = static_cast<int>(i);
            if (firstPlay < 0 && requests[i].path == "/kqapi/playGame") firstPlay = static_cast<int>(i);
        }
        EXPECT_GE(firstPlay, 0) << "no play request";
        EXPECT_GE(secondLogin, 0) << "the library never logged in with the second user's session";
        if (secondLogin >= 0 && firstPlay >= 0) {
            EXPECT_LT(secondLogin, firstPlay)
                << "the play request went out before the library logged in as the second user";
        }
        // The earlier login was answered, not given up by the library.
        EXPECT_EQ(0, view->loginFailures());
        if (cloud) cloud->slotsClose();
        ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
        EXPECT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == stopsBefore + 1; }));
        // Signed out: the next view starts without a user.
        EXPECT_EQ("1", call("SetUserToken", "'{\"user_token\":\"\"}'"));
        delete view.data();
    }
}

// A start whose first picture never comes: at the start time-out the window
// says so, closes, and the game is stopped at the back end (no game streams
// and is billed behind a start page).
TEST_F(GameWebCloudLoginTest, StartPageEndsAtTheStartTimeOut) {
    // The link has its full time (a loaded machine may take seconds); the
    // first picture a short one.
    GameCloud::setStartTimeoutsMs(180000, 1500);
    makeSignedIn();
    ASSERT_FALSE(HasFatalFailure());
    machine->SetStreaming(false);
    play();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->progressBar()->value() == 80; }, 40000))
        << "the link did not connect";
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }, 30000)) << "the start page stayed";
    EXPECT_TRUE(tips.contains(QString::fromUtf8("服务连接超时，即将退出游戏[50010]"))) << tips.join("|").toStdString();
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    EXPECT_EQ("sc-1", game->StoppedSessions()[0]);
}

// A start that fails (the message server refuses the registration: 50005)
// ends there: its failure stays on the start page until the player closes
// the window, and no start watch is left to replace it with a time-out tip
// and close the window later.
TEST_F(GameWebCloudLoginTest, AFailedStartStaysOnItsPageWithoutAWatch) {
    makeSignedIn();
    ASSERT_FALSE(HasFatalFailure());
    ms.SetRegisterReply(401, "refused");
    play();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        WaitFor([&] { return cloud && cloud->processInfo()->text().contains(QString::fromUtf8("认证异常")); }, 40000))
        << "no failure on the start page: " << (cloud ? cloud->processInfo()->text().toStdString() : "closed");
    EXPECT_FALSE(cloud->startWatchActive()) << "the ended start still has its watch";
    EXPECT_TRUE(cloud->isVisible());
    EXPECT_TRUE(tips.isEmpty()) << tips.join("|").toStdString();

    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
}

// The player pressed "Cloud game" before the session library had logged
// in: while the start waits for the login (up to its bound, 20 s) the
// window shows its start page, and the player's close ends the start
// without a play request. Before, nothing showed for as long as the wait
// lasted: the press seemed lost, and a second press only called the hidden
// window forward.
TEST_F(GameWebCloudLoginTest, TheWaitForTheLoginShowsTheStartPageAndItsCloseEndsTheStart) {
    holdEveryLogin();
    GameWeb::setCloudLoginWaitMs(8000);
    ASSERT_NO_FATAL_FAILURE(openDisplay());
    ASSERT_NO_FATAL_FAILURE(openSignedIn(0));
    const size_t playsBefore = backend.RequestsTo("/kqapi/playGame").size();
    // The player, from within the start's wait: once the window is on the
    // screen (the X server's word), a click on its close button.
    bool shown = false;
    QString page;
    QTimer player;
    QObject::connect(&player, &QTimer::timeout, [&] {
        if (shown || !view || !view->cloudAwaitsLogin() || !view->gameCloud()) return;
        GameCloud* c = view->gameCloud();
        QWidget* close = viewable(c) ? shownCloseButton(c) : nullptr;
        if (!close) return;
        shown = true;
        page = c->processInfo()->text();
        click(close);
    });
    player.start(20);
    ASSERT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    player.stop();
    EXPECT_TRUE(shown) << "no window on the screen while the start waited for the login";
    EXPECT_EQ("正在启动游戏，请稍候...", page.toStdString());
    EXPECT_TRUE(WaitFor([&] { return view->gameCloud() == nullptr; }, 10000)) << "the window stayed";
    EXPECT_EQ(playsBefore, backend.RequestsTo("/kqapi/playGame").size())
        << "a play request went out for a window the player had closed";
}

// The same wait, but the login comes and the play request goes out while the
// start page is on the screen; the back end holds its reply, and the player
// closes the window (its close button, through the X server) meanwhile. The
// reply that comes after the window has gone still ends the session it
// opened at the back end: nothing is left running for a player who walked
// away.
TEST_F(GameWebCloudLoginTest, TheWindowsCloseWhileThePlayReplyIsHeldStillStopsItsSession) {
    holdEveryLogin();
    std::promise<void> playGate;
    bool playReleased = false;
    ScriptedReply playReply = ScriptedReply::Json(kqservice::CloudGame::PlayReply(
        kqservice::CloudGame::EncryptResult(kqservice::CloudGame::SessionResult(options, "sc-held"), kKey, kIv)));
    playReply.release = playGate.get_future().share();
    backend.PushReply("/kqapi/playGame", playReply);
    GameWeb::setCloudLoginWaitMs(20000);
    ASSERT_NO_FATAL_FAILURE(openDisplay());
    ASSERT_NO_FATAL_FAILURE(openSignedIn(0));
    // The player, from within the start: once the start page is on the
    // screen the login is let through; once the play request has reached the
    // back end, a click on the close button; once the window has gone, the
    // back end answers.
    QPointer<GameCloud> window;
    bool clicked = false;
    QTimer player;
    QObject::connect(&player, &QTimer::timeout, [&] {
        if (!view) return;
        if (!released && view->cloudAwaitsLogin() && view->gameCloud() && viewable(view->gameCloud())) {
            window = view->gameCloud();
            release();
            return;
        }
        if (!clicked && window && backend.RequestsTo("/kqapi/playGame").size() == 1 && viewable(window)) {
            QWidget* close = shownCloseButton(window);
            if (!close) return;
            clicked = true;
            click(close);
            return;
        }
        if (clicked && !window && !playReleased) {
            playReleased = true;
            playGate.set_value();
        }
    });
    player.start(10);
    ASSERT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    const bool closed = WaitFor([&] { return playReleased; });
    player.stop();
    if (!playReleased) playGate.set_value();
    EXPECT_TRUE(released) << "no start page on the screen while the start waited for the login";
    EXPECT_TRUE(clicked) << "the play request did not go out while the start page was on the screen";
    ASSERT_TRUE(closed) << "the window stayed after its close";
    EXPECT_EQ(nullptr, view->gameCloud());
    ASSERT_TRUE(WaitFor([this] { return !game->StoppedSessions().empty(); }))
        << "the session of the late play reply was never stopped";
    EXPECT_EQ(std::vector<std::string>{"sc-held"}, game->StoppedSessions());
    const auto stops = backend.RequestsTo("/kqapi/stopGame");
    ASSERT_EQ(1u, stops.size());
    EXPECT_EQ("sc-held", kqservice::PortalSite::FormField(stops[0].body, "sc_id"));
}

}  // namespace
