// A cloud game's start under Xvfb with the whole local service: a start
// page whose first picture never comes is given up at the start time-out:
// the window tells the player, closes, and the game is stopped.
#include <gtest/gtest.h>

#include <QPointer>
#include <QProgressBar>
#include <QStringList>

#include <string>

#include "BackendServer.h"
#include "CloudGame.h"
#include "CloudPortalFixture.h"
#include "GameMachine.h"
#include "QtWait.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

namespace {

class GameWebCloudLoginTest : public gameframetest::CloudPortalFixture {
protected:
    void TearDown() override {
        CloudPortalFixture::TearDown();
        GameCloud::setStartTimeoutsMs(180000, 180000);
    }
    // Starts a cloud game from the portal; the window, with its tips
    // recorded.
    void play() {
        ASSERT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
        ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
        cloud = view->gameCloud();
        QObject::connect(
            cloud->child(), &GameCloudChild::signShowNewsTip, cloud, [this](QString text, bool, bool) { tips << text; },
            Qt::QueuedConnection);
    }
    QPointer<GameCloud> cloud;
    QStringList tips;
};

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

}  // namespace
