// The in-game controls of a running cloud game, end to end under Xvfb: the
// portal starts a cloud game against the local service (back end, message
// server, game machine); the user's stored picture quality is asked for when
// the start completes; a quality change, a restart and a manual save reach
// the game machine; a hang-up reaches the back end and the game machine,
// closes the window, saves the user's settings and sends no stop request;
// a hang-up the game machine refuses still gets its stop request; a failed
// or missing answer to the stored level's request sends no level and leaves the
// window's close as it is; a member level refused meanwhile leaves the stored
// level to come.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "../../../support/TempDir.h"
#include "BackendServer.h"
#include "CloudControls.h"
#include "CloudGame.h"
#include "CloudPortalFixture.h"
#include "GameMachine.h"
#include "LockFolder.h"
#include "MessageServer.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/ciphersettings.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

using kqservice::BackendServer;
using kqservice::CloudControls;
using kqservice::CloudGame;
using kqservice::GameMachine;
using kqservice::MessageServer;
using kqservice::PortalSite;
using testsupport::RunJs;

namespace {

using gameframetest::Has;

class GameWebCloudControlsTest : public gameframetest::RunningCloudFixture {
protected:
    // The first line of the test's log folder that holds `text`.
    std::string LogLineWith(const std::string& text) const {
        const QString folder = QString::fromStdString(tmp / "log");
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            QFile f(folder + "/" + name);
            if (!f.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& line : f.readAll().split('\n')) {
                if (line.toStdString().find(text) != std::string::npos) return line.toStdString();
            }
        }
        return std::string();
    }
};

}  // namespace

TEST_F(GameWebCloudControlsTest, QualityRestartSaveAndHangUpReachTheGameMachineAndTheBackEnd) {
    // The portal's user has picture quality 7 stored.
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "7"}, {"show_picture_info", "1"}});
    startGame();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(kqservice::PortalOptions().userToken, userToken());

    // The start asked for the stored level, and the game machine got it. (A
    // load that landed only after the start would have asked for the
    // default level first and for the stored one then.)
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->userInfoLoaded(); }));
    auto lastGrade = [&] {
        const auto grades = backend.RequestsTo("/kqapi/displayGrade");
        return grades.empty() ? std::string() : PortalSite::FormField(grades.back().body, "display_grade");
    };
    ASSERT_TRUE(WaitFor([&] { return lastGrade() == "7"; }));
    const size_t asked = backend.RequestsTo("/kqapi/displayGrade").size();
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_rate_level").size() == asked; }));
    EXPECT_EQ("sc-1", PortalSite::FormField(backend.RequestsTo("/kqapi/displayGrade").back().body, "sc_id"));
    EXPECT_TRUE(Has(machine->ReceivedWithId("set_rate_level"), "level_config"));
    EXPECT_TRUE(cloud->child()->pictureInfoShown());
    // (The game machine's answer to it may come before the test listens for
    // tips: the start completes inside the portal's own waits.)

    // A quality change.
    cloud->child()->slotsVideoLevelChange(6, 7, 0);
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_rate_level").size() == asked + 1; }));
    EXPECT_EQ(asked + 1, backend.RequestsTo("/kqapi/displayGrade").size());
    EXPECT_EQ("6", lastGrade());
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("已为您切换 光速 画质")); }))
        << tips.join("|").toStdString();
    // Stored once the game machine has switched.
    EXPECT_TRUE(WaitFor([&] { return cloud->child()->userInfo().display_grade == 6; }));

    // Restart and manual save go straight to the game machine. The
    // restart's success is a success in the log too.
    SetLogPath_((tmp / "log").c_str(), 0);
    cloud->child()->slotsRestartGame();
    EXPECT_EQ(2, cloud->child()->sessionState());
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("restart_game").size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("重启游戏成功")); }));
    const std::string restarted = LogLineWith("SDK CallBack >>> 50020");
    EXPECT_NE(std::string::npos, restarted.find("[DEBUG]")) << restarted;
    cloud->child()->slotsManulSave(QString::fromUtf8("{\"slot\":\"存档一\"}"));
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("manual_save").size() == 1; }));
    EXPECT_TRUE(Has(machine->ReceivedWithId("manual_save"), "slot"));
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("手动保存存储成功")); }));

    // The hang-up: the back end's consent, the game machine's confirmation,
    // the window closes, the settings are saved and no stop request is sent.
    cloud->child()->slotsHangUpGame(1800, 1);
    EXPECT_EQ(5, cloud->child()->sessionState());
    const auto hangUps = backend.RequestsTo("/kqapi/scHangUp");
    ASSERT_EQ(1u, hangUps.size());
    EXPECT_EQ("1800", PortalSite::FormField(hangUps[0].body, "hang_up_timer"));
    EXPECT_EQ("sc-1", PortalSite::FormField(hangUps[0].body, "sc_id"));
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_hang_up_timer").size() == 1; }));
    EXPECT_TRUE(Has(machine->ReceivedWithId("set_hang_up_timer"), "hang_up_config"));
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }, 40000));
    const auto saved = backend.RequestsTo("/users/saveUserConfig");
    ASSERT_EQ(1u, saved.size());
    EXPECT_EQ("6", PortalSite::FormField(saved[0].body, "display_grade"));
    EXPECT_EQ("1800", PortalSite::FormField(saved[0].body, "handle_up_time"));
    EXPECT_EQ("1", PortalSite::FormField(saved[0].body, "show_picture_info"));
    EXPECT_TRUE(game->StoppedSessions().empty());
    EXPECT_EQ("6", controls.UserConfig(kqservice::PortalOptions().userToken)["display_grade"]);
}

// The stored level is asked for as the game is shown, and the GUI thread
// does not wait for the back end's answer: the back end holds the reply
// until the GUI thread has run again (at most 20 s), and the level still
// reaches the game machine. A change the player makes while that reply is
// on its way wins: the late reply of the stored level is not sent on.
TEST_F(GameWebCloudControlsTest, TheStoredLevelIsAskedWithoutHoldingTheWindowAndAPickMadeMeanwhileWins) {
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "7"}});
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool guiRan = false;      // the GUI thread ran while the reply was held
        bool pickMade = false;    // the player's pick was made meanwhile
        bool arrived = false;     // the stored level's request came
        bool heldTillGui = false; // it was answered only once the GUI thread ran
    };
    auto hold = std::make_shared<Hold>();
    // Only the first request (the start's stored level) is held.
    auto first = std::make_shared<std::atomic<bool>>(true);
    backend.SetHandler("/kqapi/displayGrade", [hold, first](const kqservice::RecordedRequest& r) {
        if (first->exchange(false)) {
            std::unique_lock<std::mutex> lock(hold->mutex);
            hold->arrived = true;
            hold->changed.notify_all();
            hold->heldTillGui = hold->changed.wait_for(lock, std::chrono::seconds(20),
                                                       [&] { return hold->guiRan && hold->pickMade; });
        }
        return kqservice::ScriptedReply::Json(CloudControls::LevelReply(CloudControls::LevelConfig(
            PortalSite::FormField(r.body, "sc_id"), PortalSite::FormField(r.body, "display_grade"))));
    });
    // While the reply is held, the GUI thread runs: a timer of its own
    // fires, and the player picks level 6.
    QTimer gui;
    bool picked = false;
    QObject::connect(&gui, &QTimer::timeout, [&] {
        {
            std::lock_guard<std::mutex> lock(hold->mutex);
            if (!hold->arrived || picked) return;
            hold->guiRan = true;
        }
        if (!cloud || !cloud->child()->storedVideoLevelAsked()) return;
        picked = true;
        cloud->child()->slotsVideoLevelChange(6, 7, 0);
        std::lock_guard<std::mutex> lock(hold->mutex);
        hold->pickMade = true;
        hold->changed.notify_all();
    });
    gui.start(5);
    startGame();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return picked; })) << "the GUI thread did not run while the reply was held";
    ASSERT_TRUE(WaitFor([&] { return backend.RequestsTo("/kqapi/displayGrade").size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return cloud && !cloud->child()->storedVideoLevelAsked(); }));
    gui.stop();
    {
        std::lock_guard<std::mutex> lock(hold->mutex);
        EXPECT_TRUE(hold->heldTillGui);
    }
    const auto grades = backend.RequestsTo("/kqapi/displayGrade");
    EXPECT_EQ("7", PortalSite::FormField(grades[0].body, "display_grade"));
    EXPECT_EQ("6", PortalSite::FormField(grades[1].body, "display_grade"));
    // The pick reached the game machine; the stored level's late reply did
    // not follow it.
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("已为您切换 光速 画质")); }))
        << tips.join("|").toStdString();
    // The stored level's reply has been handled (its queued call ran); a
    // message sent after it reaches the game machine after anything it sent.
    QCoreApplication::sendPostedEvents();
    cloud->child()->slotsManulSave(QString::fromUtf8("{}"));
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("manual_save").size() == 1; }));
    const auto sent = machine->ReceivedWithId("set_rate_level");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].text.find("display_grade\\\":\\\"6")) << sent[0].text;
    EXPECT_EQ(6, cloud->child()->userInfo().display_grade);
}

// A member level the player picks while the stored level's reply is on its
// way is refused on the spot, with no request: it changes nothing, so the
// stored level that comes afterwards still reaches the game machine.
TEST_F(GameWebCloudControlsTest, ARefusedPickMadeWhileTheStoredLevelIsAskedLeavesTheStoredLevel) {
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "7"}});
    std::promise<void> release;
    kqservice::ScriptedReply stored =
        kqservice::ScriptedReply::Json(CloudControls::LevelReply(CloudControls::LevelConfig("sc-1", "7")));
    stored.release = release.get_future().share();
    backend.PushReply("/kqapi/displayGrade", stored);
    ASSERT_NO_FATAL_FAILURE(showGame());
    ASSERT_TRUE(WaitFor([&] { return backend.RequestsTo("/kqapi/displayGrade").size() == 1; }));
    ASSERT_TRUE(cloud->child()->storedVideoLevelAsked());
    // Level 9 is for members; the player is none (no time left).
    cloud->child()->slotsVideoLevelChange(9, 7, 0);
    ASSERT_TRUE(WaitFor([&] { return tips.join("|").contains(QString::fromUtf8("会员才允许切换至")); }))
        << tips.join("|").toStdString();
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return !cloud->child()->storedVideoLevelAsked(); }));
    EXPECT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_rate_level").size() == 1; }))
        << "the stored level did not reach the game machine";
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/displayGrade").size());
}

TEST_F(GameWebCloudControlsTest, HangUpTheGameMachineRefusesStillStopsTheGame) {
    machine->SetReply("set_hang_up_timer", 500, "refused");
    startGame();
    ASSERT_FALSE(HasFailure());
    cloud->child()->setSessionState(1);
    cloud->child()->slotsHangUpGame(300, 0);
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_hang_up_timer").size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("游戏挂机失败[50023]")); }));
    EXPECT_EQ(1, cloud->child()->sessionState());
    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    EXPECT_EQ("sc-1", game->StoppedSessions()[0]);
}

namespace {

// The back end's answer to the stored level's request, asked for as the game
// is shown, as it may come: a refusal, a text that is no JSON, an error page,
// or no answer before the player closes the window.
struct StoredLevelAnswer {
    const char* name;
    const char* body;
    int status;
    const char* contentType;
    bool held;  // no answer until the window has closed
};
const StoredLevelAnswer kStoredLevelAnswers[] = {
    {"Refused", "{\"code\":500,\"msg\":\"busy\",\"data\":{}}", 200, "application/json", false},
    {"NoJson", "{\"code\":200,\"data\":", 200, "application/json", false},
    {"ErrorPage", "<html>down</html>", 503, "text/html", false},
    {"HeldPastTheClose", "{\"code\":500,\"msg\":\"late\",\"data\":{}}", 200, "application/json", true},
};

class GameWebCloudStoredLevelTest : public GameWebCloudControlsTest,
                                    public ::testing::WithParamInterface<StoredLevelAnswer> {};

}  // namespace

// A failed answer sends no level to the game machine and tells the player;
// the game runs on. A window closed while the request waits goes at once
// (the request is cut), its game is stopped at the back end, and a reply let
// through afterwards sets nothing off. Any Qt warning fails the test.
TEST_P(GameWebCloudStoredLevelTest, AFailedOrMissingAnswerLeavesTheGameAndTheCloseAlone) {
    const StoredLevelAnswer& answer = GetParam();
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "7"}});
    kqservice::ScriptedReply reply = kqservice::ScriptedReply::Json(answer.body, answer.status);
    reply.contentType = answer.contentType;
    std::promise<void> release;
    if (answer.held) reply.release = release.get_future().share();
    // Before the fixture's own handler of that path.
    backend.PushReply("/kqapi/displayGrade", reply);
    if (answer.held) {
        // The start as the fixture makes it, but for its wait for the stored
        // level's answer.
        ASSERT_NO_FATAL_FAILURE(showGame());
        ASSERT_TRUE(WaitFor([&] { return backend.RequestsTo("/kqapi/displayGrade").size() == 1; }));
        ASSERT_TRUE(cloud->child()->storedVideoLevelAsked());
        cloud->slotsClose();
        ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
        release.set_value();
    } else {
        startGame();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(1u, backend.RequestsTo("/kqapi/displayGrade").size());
        ASSERT_TRUE(WaitFor([&] { return tips.join("|").contains(QString::fromUtf8("画质失败")); }))
            << tips.join("|").toStdString();
        ASSERT_TRUE(cloud && cloud->child()->gameShown());
        cloud->slotsClose();
        ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    }
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    EXPECT_EQ("sc-1", game->StoppedSessions()[0]);
    EXPECT_TRUE(machine->ReceivedWithId("set_rate_level").empty()) << "a failed level was sent on";
}

INSTANTIATE_TEST_SUITE_P(Answers, GameWebCloudStoredLevelTest, ::testing::ValuesIn(kStoredLevelAnswers),
                         [](const ::testing::TestParamInfo<StoredLevelAnswer>& info) { return info.param.name; });
