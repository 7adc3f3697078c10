// The local service's own portal page in the portal view, played as a user
// does under Xvfb: XTest clicks on the page's buttons start the cloud test
// game (on the service's game platform, so the in-game account assistant is
// offered), the page keeps the session the client left, and its reconnect
// and take-over buttons bring a session back (real client, session library
// and local service).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QWebChannel>
#include <QWebEnginePage>

#include <memory>
#include <string>
#include <vector>

#include "CloudPortalFixture.h"
#include "CloudQueue.h"
#include "GameMachine.h"
#include "QtWait.h"
#include "view/gameframe/portalbridge.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

// X11 last: its macros (None, Unsorted, ...) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using testsupport::RunJs;

namespace {

class GameWebLocalPortalTest : public gameframetest::CloudPortalFixture {
protected:
    void SetUp() override {
        CloudPortalFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        queue.reset(new kqservice::CloudQueue(options));
        queue->Install(backend);
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, dpy);
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
        CloudPortalFixture::TearDown();
    }
    // Clicks the page's element with that id through the X server, at its
    // middle as the page lays it out.
    void clickButton(const char* id) {
        const QString rect =
            RunJs(view->page(),
                  QString("JSON.stringify(document.getElementById('%1').getBoundingClientRect())").arg(id))
                .toString();
        const QJsonObject r = QJsonDocument::fromJson(rect.toUtf8()).object();
        ASSERT_GT(r.value("width").toDouble(), 0) << id << ": " << rect.toStdString();
        const QPoint at =
            view->mapToGlobal(QPoint(static_cast<int>(r.value("x").toDouble() + r.value("width").toDouble() / 2),
                                     static_cast<int>(r.value("y").toDouble() + r.value("height").toDouble() / 2)));
        XTestFakeMotionEvent(dpy, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XFlush(dpy);
    }
    // Waits until a cloud game window shows the game; it is kept in `cloud`.
    void waitForGame() {
        ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
        cloud = view->gameCloud();
        ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000))
            << "start page: " << (cloud ? cloud->processInfo()->text().toStdString() : std::string("closed"));
    }
    // Leaves the game (its window closes) and waits for the page to hear it.
    void leaveGame(int gameOuts) {
        cloud->slotsClose();
        ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
        ASSERT_TRUE(WaitFor([&] {
            return RunJs(view->page(), "portal.messages.filter(m => m.signal === 'GameOut').length").toInt() >=
                   gameOuts;
        }));
    }

    std::unique_ptr<kqservice::CloudQueue> queue;
    Display* dpy = nullptr;
};

}  // namespace

TEST_F(GameWebLocalPortalTest, CloudGameOffersTheAssistantAndThePageKeepsTheSessionItLeft) {
    makeSignedIn();
    machine->SetPicture(320, 180, std::chrono::milliseconds(33));

    // "Cloud game": a fresh start on the service's platform.
    clickButton("game-cloud");
    waitForGame();
    EXPECT_EQ("sc-1", cloud->child()->scId());
    QAbstractButton* assistant = cloud->toolBar()->findChild<QAbstractButton*>("btnGSAssistant");
    ASSERT_NE(nullptr, assistant);
    EXPECT_TRUE(cloud->toolBar()->assistantOffered());
    EXPECT_FALSE(assistant->isHidden()) << "no account assistant: the page named no game platform";

    // Left: the page keeps the session for its way back.
    leaveGame(1);
    EXPECT_EQ(QString("sc-1"), RunJs(view->page(), "document.getElementById('session').value").toString());
}

// A session left earlier (here typed into the page): Reconnect and Take over
// each bring it to this client on the same game machine.
TEST_F(GameWebLocalPortalTest, ReconnectAndTakeOverBringTheSessionBack) {
    const struct {
        const char* button;
        const char* command;
        bool take;
    } cases[] = {{"game-recon", "reconPlayGame", false}, {"game-take", "takePlayGame", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        makeSignedIn();
        machine->SetPicture(320, 180, std::chrono::milliseconds(33));
        RunJs(view->page(), "document.getElementById('session').value = 'sc-7'");
        clickButton(c.button);
        waitForGame();
        EXPECT_EQ(std::vector<std::string>{"sc-7"}, c.take ? queue->TakenOver() : queue->Reconnected());
        EXPECT_TRUE(gameframetest::Has(machine->ReceivedWithId(c.command), c.command));
        EXPECT_EQ("sc-7", cloud->child()->scId());
        leaveGame(1);
        EXPECT_TRUE(backend.RequestsTo("/kqapi/playGame").empty());
        delete view.data();
    }
}

TEST_F(GameWebLocalPortalTest, ReconnectWithoutASessionSaysSoAndStartsNothing) {
    makeSignedIn();
    clickButton("game-recon");
    ASSERT_TRUE(WaitFor([this] {
        return RunJs(view->page(), "document.getElementById('messages').textContent.indexOf('no session yet') >= 0")
            .toBool();
    }));
    EXPECT_EQ(nullptr, view->gameCloud());
    EXPECT_TRUE(queue->Reconnected().empty());
}

namespace {

// The timers of the portal's web channel and of the objects it made.
int ChannelTimers(QWebChannel* channel) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    int timers = dispatcher->registeredTimers(channel).size();
    for (QObject* child : channel->children()) timers += dispatcher->registeredTimers(child).size();
    return timers;
}

}  // namespace

// A signed-in page that does nothing leaves the GUI thread asleep: its web
// channel keeps no timer running, and still carries signals, calls and
// property changes to the page.
TEST_F(GameWebLocalPortalTest, AnIdlePageKeepsNoChannelTimerRunning) {
    makeSignedIn();
    QWebChannel* channel = view->page()->webChannel();
    ASSERT_NE(nullptr, channel);
    // A round trip after the page's start: the page's word that it is idle,
    // sent before this call, has reached the channel.
    EXPECT_FALSE(call("GetVersion", "''").isEmpty());
    EXPECT_TRUE(WaitFor([&] { return ChannelTimers(channel) == 0; }, 10000))
        << ChannelTimers(channel) << " channel timers on an idle page";

    // A property change still reaches the page, and the channel then goes
    // quiet again.
    auto* bridge = view->findChild<PortalBridge*>();
    ASSERT_NE(nullptr, bridge);
    bridge->setObjectName("interactObjRenamed");
    EXPECT_TRUE(
        WaitFor([&] { return RunJs(view->page(), "portal.bridge.objectName").toString() == "interactObjRenamed"; }));
    EXPECT_TRUE(WaitFor([&] { return ChannelTimers(channel) == 0; }, 10000));
    // Signals too.
    const int before = RunJs(view->page(), "portal.messages.length").toInt();
    emit bridge->SendH5Msg("{}");
    EXPECT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.messages.length").toInt() > before; }));
}
