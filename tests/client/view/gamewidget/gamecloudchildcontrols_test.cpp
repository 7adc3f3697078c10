// The cloud session widget's in-game controls, idle limit, information
// overlay, user settings and cost loop. Offscreen, with the real session
// library (a handle that is never initialised, so every command to the game
// machine is refused) and the local service's back end. Each timer slot is
// called directly: one call is one tick, so no test waits out real seconds.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

#include "BackendServer.h"
#include "CloudBackend.h"
#include "CloudControls.h"
#include "CloudControlsFixture.h"
#include "PortalSite.h"
#include "QtWaitFor.h"
#include "view/gamewidget/gamecloudchild.h"
#include "winkqsdk.h"

using kqservice::CloudControls;
using kqservice::PortalSite;
using testsupport::WaitForQt;

namespace {

// Feeds the widget a status code through its static callback. The first argument and the struct
// behind the pointer must agree: this file passes 0 with an SdkStatusEvent, 1 with an
// SdkNetworkInfo and 3 with a T_MouseEvent.
void ControlsStatus(GameCloudChild& child, int code) {
    SdkStatusEvent e{code, "t", SDK_STATUS_TEXT_SIZE};
    GameCloudChild::sdkCallBack(0, &e, &child);
}

// Takes the first argument of each recorded emission in order, so comparing the result with a list
// checks the number and order of tips as well as their text.
QStringList Tips(const QSignalSpy& spy) {
    QStringList tips;
    for (const auto& args : spy) tips << args[0].toString();
    return tips;
}

// The tips a widget shows, collected on the GUI thread whichever thread
// emitted them.
class TipLog : public QObject {
public:
    explicit TipLog(GameCloudChild* child) {
        // The queued connection runs the lambda in the thread that owns this object. Appending and
        // reading then share one thread and need no lock, but nothing arrives until that thread's
        // event loop runs.
        connect(
            child, &GameCloudChild::signShowNewsTip, this, [this](QString text, bool, bool) { tips << text; },
            Qt::QueuedConnection);
    }
    QStringList tips;
};

}  // namespace

class GameCloudChildControls : public gamewidgettest::CloudControlsFixture {
protected:
    // The base SetUp runs first, so nothing it does to m_param can overwrite these two values.
    // Tests find "sc-7" again in the requests and in the stopped sessions.
    void SetUp() override {
        CloudControlsFixture::SetUp();
        m_param.sn = "SN-1";
        m_param.sc_id = "sc-7";
    }

    // Counts the requests the back end has recorded for one path. The result is unsigned, hence
    // the 0u and 1u in the comparisons.
    size_t Sent(const char* path) const { return m_cloud.backend.RequestsTo(path).size(); }
};

TEST_F(GameCloudChildControls, MemberOnlyChoicesAreRefusedWithoutARequest) {
    GameCloudChild child(m_param);
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    QSignalSpy level(&child, &GameCloudChild::signVideoLevelChange);

    // The arguments are the wanted level, the current level and the membership value. With 0 for
    // the last, level 10 is refused and the stored grade becomes the current level, 7.
    child.slotsVideoLevelChange(10, 7, 0);
    EXPECT_EQ(QStringList{QString::fromUtf8("会员才允许切换至 蓝光 画质")}, Tips(tips));
    ASSERT_EQ(1, level.size());
    EXPECT_FALSE(level[0][0].toBool());
    EXPECT_EQ(7, child.userInfo().display_grade);
    EXPECT_EQ(QString::fromUtf8("蓝光"), child.qualityName());

    // A start's own request keeps the stored level.
    child.changeVideoLevel(9, 8, 0, true);
    // Still 7 and not the 8 just passed as current level: with the last argument true, the refusal
    // does not write the stored grade.
    EXPECT_EQ(7, child.userInfo().display_grade);

    // The time is in seconds and the tip in minutes: 600 / 60 = 10.
    child.slotsHangUpGame(600, 0);
    EXPECT_EQ(QString::fromUtf8("会员才允许挂机 10 分钟"), Tips(tips).last());
    EXPECT_EQ(0u, Sent("/kqapi/displayGrade"));
    EXPECT_EQ(0u, Sent("/kqapi/scHangUp"));
}

TEST_F(GameCloudChildControls, AMembershipValueOfZeroOrBelowIsNoMembership) {
    const struct {
        int expire;
        bool member;
    } cases[] = {{0, false}, {-1, false}, {-20261231, false}};
    for (const auto& c : cases) {
        // A new widget for each value starts the spies empty, so a count of 1 belongs to this
        // value alone.
        GameCloudChild child(m_param);
        QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
        QSignalSpy level(&child, &GameCloudChild::signVideoLevelChange);
        child.slotsVideoLevelChange(9, 8, c.expire);
        ASSERT_EQ(1, level.size()) << c.expire;
        EXPECT_FALSE(level[0][0].toBool()) << c.expire;
        EXPECT_EQ(QString::fromUtf8("会员才允许切换至 超清 画质"), Tips(tips).last()) << c.expire;
        child.slotsHangUpGame(600, c.expire);
        EXPECT_EQ(QString::fromUtf8("会员才允许挂机 10 分钟"), Tips(tips).last()) << c.expire;
    }
    // The back end outlives the widgets of the loop, so these zeros cover the three membership
    // values together.
    EXPECT_EQ(0u, Sent("/kqapi/displayGrade"));
    EXPECT_EQ(0u, Sent("/kqapi/scHangUp"));
}

TEST_F(GameCloudChildControls, QualityRequestTheLibraryRefusesIs160004) {
    GameCloudChild child(m_param);
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    QSignalSpy level(&child, &GameCloudChild::signVideoLevelChange);
    // Any membership value above zero passes the check, be it 20261231 here or 1 in the next test.
    // The request therefore reaches the back end, and only the library's refusal afterwards makes
    // the change fail.
    child.slotsVideoLevelChange(10, 8, 20261231);
    ASSERT_EQ(1u, Sent("/kqapi/displayGrade"));
    EXPECT_EQ("10", PortalSite::FormField(m_cloud.backend.RequestsTo("/kqapi/displayGrade")[0].body, "display_grade"));
    // The tip joins two sources: "success" is the message of the back end's good reply, 160004 the
    // widget's own code for the library's refusal.
    EXPECT_EQ(QStringList{QString::fromUtf8("切换 蓝光 画质失败[success][160004]")}, Tips(tips));
    ASSERT_EQ(1, level.size());
    EXPECT_FALSE(level[0][0].toBool());
    EXPECT_EQ(8, child.userInfo().display_grade);  // unchanged by a failure
}

// The rows follow the reply's shape: no status gives an internal error with code 0, status 200
// without data fails without a tip, 200 with empty data gives 160003, and another status passes on
// its own message and code.
TEST_F(GameCloudChildControls, QualityReplyFailures) {
    struct Case {
        const char* reply;
        const char* tip;  // "" for none
    } cases[] = {
        {R"({"msg":"x"})", "切换 高清 画质失败[内部错误][0]"},
        {R"({"status":200})", ""},
        {R"({"status":200,"msg":"no config","data":{}})", "切换 高清 画质失败[no config][160003]"},
        {R"({"status":4003,"msg":"busy"})", "切换 高清 画质失败[busy][4003]"},
    };
    for (const Case& c : cases) {
        // The reply has to be queued before the slot runs. The checks follow the call without a
        // wait, so the request must be settled by the time the slot returns.
        m_cloud.backend.PushReply("/kqapi/displayGrade", kqservice::ScriptedReply::Json(c.reply));
        GameCloudChild child(m_param);
        QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
        QSignalSpy level(&child, &GameCloudChild::signVideoLevelChange);
        child.slotsVideoLevelChange(8, 7, 1);
        // An empty tip stands for no emission at all, so it becomes an empty list and not a list
        // holding one empty string.
        const QStringList expected = std::string(c.tip).empty() ? QStringList() : QStringList{QString::fromUtf8(c.tip)};
        EXPECT_EQ(expected, Tips(tips)) << c.reply;
        // The level signal comes once for each row, even the one without a tip, so a listener
        // hears that the attempt has ended.
        EXPECT_EQ(1, level.size()) << c.reply;
    }
}

TEST_F(GameCloudChildControls, HangUpRefusedByTheBackEndKeepsTheState) {
    m_controls.SetFailure("/kqapi/scHangUp", 4001, "余额不足");
    GameCloudChild child(m_param);
    child.setSessionState(1);
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    // 300 seconds is accepted without membership, unlike the 600 refused above, so the request
    // goes out and the back end's own failure decides the result.
    child.slotsHangUpGame(300, 0);
    EXPECT_EQ(QStringList{QString::fromUtf8("游戏挂机失败，余额不足[4001]")}, Tips(tips));
    EXPECT_EQ(1, child.sessionState());
    EXPECT_EQ(300, child.userInfo().handle_up_time);
}

TEST_F(GameCloudChildControls, HangUpTheLibraryCannotSendStillStopsTheGame) {
    GameCloudChild child(m_param);
    child.setSessionState(1);
    child.slotsHangUpGame(1800, 1);
    ASSERT_EQ(1u, Sent("/kqapi/scHangUp"));
    EXPECT_EQ("1800", PortalSite::FormField(m_cloud.backend.RequestsTo("/kqapi/scHangUp")[0].body, "hang_up_timer"));
    // The new time is stored once the back end has agreed, although the library then refuses the
    // command and the session state stays at 1.
    EXPECT_EQ(1800, child.userInfo().handle_up_time);
    EXPECT_EQ(1, child.sessionState());  // KQ_HangUpGame refused: not hung up
    // A later 50023 status does not turn the refused hang-up into a hung-up session either.
    ControlsStatus(child, 50023);
    EXPECT_EQ(1, child.sessionState());
    // Because the state never left 1, closing still stops the session on the service. A widget
    // wrongly marked as hung up could leave the game running.
    child.closeGame();
    EXPECT_EQ(std::vector<std::string>{"sc-7"}, m_cloud.game->StoppedSessions());
}

TEST_F(GameCloudChildControls, DirectCommandsSetStateAndSettings) {
    GameCloudChild child(m_param);
    child.setSessionState(1);
    child.slotsRestartGame();
    EXPECT_EQ(2, child.sessionState());
    // The restart has already left the state at 2. Moving it to 4 first proves that the next 2
    // comes from slotsGameLoad.
    child.setSessionState(4);
    child.slotsGameLoad("2026-01-01", "1");
    EXPECT_EQ(2, child.sessionState());
    // These two calls have no check of their own; they show that the slots return normally when
    // the library refuses the command.
    child.slotsManulSave(QString::fromUtf8("存档"));
    child.slotsRunas("a", 1, "b", 1);

    child.slotsAudioPlay(false);
    child.slotsGamePadMotor(false);
    child.slotsInternetInfo(true);
    child.slotsScreenDisplay(true);
    const T_UserInfo info = child.userInfo();
    EXPECT_EQ(0, info.audio);
    EXPECT_EQ(0, info.handle_shock);
    EXPECT_EQ(1, info.show_network_info);
    EXPECT_EQ(1, info.show_picture_info);
    // The switches must change both the stored setting, which is saved at close, and the flag the
    // overlay reads.
    EXPECT_TRUE(child.networkInfoShown());
    EXPECT_TRUE(child.pictureInfoShown());
}

TEST(GameCloudChildIdle, WarningsThenCloseOverFiveIdleMinutes) {
    GameCloudChild child{T_GameCloudParam()};
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    QSignalSpy closes(&child, &GameCloudChild::signClose);
    child.slotsFreeTime(true, 5);
    // Five minutes are 300 ticks. Warnings fall at 180, 210, 240 and 270, which leaves 120, 90, 60
    // and 30 seconds; tick 299 is the last one before the close.
    for (int s = 1; s <= 299; ++s) child.slotsFreeTimeTimeout();
    const QStringList warned = {
        QString::fromUtf8("若不继续操控当前游戏，120秒后将自动退出"),
        QString::fromUtf8("若不继续操控当前游戏，90秒后将自动退出"),
        QString::fromUtf8("若不继续操控当前游戏，60秒后将自动退出"),
        QString::fromUtf8("若不继续操控当前游戏，30秒后将自动退出"),
    };
    EXPECT_EQ(warned, Tips(tips));
    EXPECT_EQ(0, closes.size());
    child.slotsFreeTimeTimeout();  // 300 s
    EXPECT_EQ(1, closes.size());
    EXPECT_EQ(QString::fromUtf8("若不继续操控当前游戏，0秒后将自动退出"), Tips(tips).last());
    child.slotsFreeTimeTimeout();  // every later tick asks again
    EXPECT_EQ(2, closes.size());
}

TEST(GameCloudChildIdle, InputStartsTheCountAgain) {
    GameCloudChild child{T_GameCloudParam()};
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    child.slotsFreeTime(true, 5);
    // 200 ticks pass the warning at 180 but not the one at 210, so exactly one tip is due.
    for (int s = 1; s <= 200; ++s) child.slotsFreeTimeTimeout();
    EXPECT_EQ(1, tips.size());  // at 180
    T_MouseEvent mouse{1, 1, 10, 10, 0, 0, 1, 0};
    GameCloudChild::sdkCallBack(3, &mouse, &child);
    // Counted from zero again, 179 ticks stay just below the first warning. Had the mouse event
    // not reset the count, the 210 warning would have come on the tenth tick.
    for (int s = 1; s <= 179; ++s) child.slotsFreeTimeTimeout();
    EXPECT_EQ(1, tips.size());
    child.slotsFreeTimeTimeout();
    EXPECT_EQ(2, tips.size());
    EXPECT_EQ(QString::fromUtf8("若不继续操控当前游戏，120秒后将自动退出"), Tips(tips).last());
}

TEST(GameCloudChildIdle, NotArmedNoWarning) {
    GameCloudChild child{T_GameCloudParam()};
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    child.slotsFreeTime(false, 5);
    EXPECT_EQ(0, child.idleCounter());
    // The limit never armed is 0 seconds: the widget's own timer is what
    // stays off; nothing else calls the tick.
    child.slotsFreeTime(true, 0);
    EXPECT_EQ(0, tips.size());
}

TEST(GameCloudChildOverlay, TextAndOneShotPoorNetworkTip) {
    T_GameCloudParam p;
    p.sc_id = "abc";
    GameCloudChild child(p);
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    QSignalSpy info(&child, &GameCloudChild::signShowFloatingInfo);
    ControlsStatus(child, 50006);  // running: statistics are taken
    const char* json = R"({"RTT":23,"Packetslost":1.5,"ReceiveFPS":60,"FrameWidthReceived":1920,)"
                       R"("FrameHeightReceived":1080})";
    // The length excludes the terminating zero. The text is a literal, so the pointer stays valid
    // for the whole call.
    SdkNetworkInfo stats{json, static_cast<int>(strlen(json))};
    GameCloudChild::sdkCallBack(1, &stats, &child);

    child.slotsShowInfoTimeout();
    ASSERT_EQ(1, info.size());
    EXPECT_EQ(QString(), info[0][0].toString());  // both switches off
    EXPECT_EQ(0, tips.size());                    // no 50009 yet

    child.slotsInternetInfo(true);
    child.slotsScreenDisplay(true);
    // This status is what makes the next overlay tick show the poor network tip. The tick uses it
    // up, so the tick after that adds no second tip.
    ControlsStatus(child, 50009);
    child.slotsShowInfoTimeout();
    // The statistics are formatted from the JSON: a loss of 1.5 is shown with two decimals as
    // 1.50%, and width and height become 1920x1080P.
    EXPECT_EQ(QString::fromUtf8("会话ID: abc\n网络延迟：23ms\n网络丢包：1.50%\n分辨率：1920x1080P\n帧率：60fps"),
              info.last()[0].toString());
    ASSERT_EQ(1, tips.size());
    EXPECT_EQ(QString::fromUtf8("当前网络质量较差，建议调整分辨率和帧率"), tips[0][0].toString());
    child.slotsShowInfoTimeout();
    EXPECT_EQ(1, tips.size());
}

TEST_F(GameCloudChildControls, SettingsLoadAtStartAndSaveAtClose) {
    // The settings must be in place before the widget exists, because its constructor already
    // starts the load.
    m_controls.SetUserConfig(
        "user-token",
        {{"display_grade", "10"}, {"show_network_info", "2"}, {"show_picture_info", "1"}, {"handle_shock", "0"}});
    GameCloudChild child(m_param);
    ASSERT_TRUE(WaitForQt([&] { return child.userInfoLoaded(); }));
    EXPECT_EQ(10, child.userInfo().display_grade);
    EXPECT_EQ(2, child.userInfo().show_network_info);
    // The loaded settings have no audio entry, so the widget's default of 1 remains.
    EXPECT_EQ(1, child.userInfo().audio);
    // Loading keeps the raw values; applying them turns the 2 into 0 and sets the overlay flags.
    child.applyUserInfo();
    EXPECT_EQ(0, child.userInfo().show_network_info);  // 2 counts as off
    EXPECT_TRUE(child.pictureInfoShown());
    child.slotsInternetInfo(true);
    child.saveUserConfig();
    const auto saved = m_cloud.backend.RequestsTo("/users/saveUserConfig");
    ASSERT_EQ(1u, saved.size());
    const std::string& body = saved[0].body;
    EXPECT_EQ("10", PortalSite::FormField(body, "display_grade"));
    EXPECT_EQ("1", PortalSite::FormField(body, "show_network_info"));
    EXPECT_EQ("1", PortalSite::FormField(body, "show_picture_info"));
    EXPECT_EQ("0", PortalSite::FormField(body, "handle_shock"));
    // This was not among the loaded settings either: the save also writes values that are still at
    // their default.
    EXPECT_EQ("300", PortalSite::FormField(body, "handle_up_time"));
    EXPECT_EQ("", PortalSite::FormField(body, "display_scale"));
}

TEST_F(GameCloudChildControls, SettingsThatNeverArrivedAreNotSaved) {
    m_controls.SetFailure("/users/getUserConfig", 500, "down");
    GameCloudChild child(m_param);
    // This waits for the request, not for the handling of its reply. Saving must be refused in
    // both cases, or defaults would overwrite the user's stored settings.
    ASSERT_TRUE(WaitForQt([&] { return Sent("/users/getUserConfig") == 1; }));
    child.saveUserConfig();
    EXPECT_FALSE(child.userInfoLoaded());
    EXPECT_EQ(0u, Sent("/users/saveUserConfig"));
}

TEST_F(GameCloudChildControls, LoadLandingAfterTheStartIsAppliedThen) {
    kqservice::ScriptedReply slow =
        kqservice::ScriptedReply::Json(CloudControls::UserConfigReply({{"show_picture_info", "1"}}));
    // The delay leaves time for applyUserInfo to run before the settings arrive, which is the
    // order under test.
    slow.delay = std::chrono::milliseconds(200);
    m_cloud.backend.PushReply("/users/getUserConfig", slow);
    GameCloudChild child(m_param);
    QSignalSpy loaded(&child, &GameCloudChild::signUserInfoLoaded);
    child.applyUserInfo();  // the start completes first
    EXPECT_FALSE(child.pictureInfoShown());
    ASSERT_TRUE(WaitForQt([&] { return loaded.size() == 1; }));
    EXPECT_TRUE(loaded[0][0].toBool());
    // There was no second applyUserInfo call: the widget remembers the early one and applies the
    // settings as they land.
    EXPECT_TRUE(child.pictureInfoShown());
}

TEST_F(GameCloudChildControls, CostLoopPostsWhileInGameAndShowsLowBalance) {
    m_controls.SetCost(200, 0, "m");
    auto child = std::make_unique<GameCloudChild>(m_param);
    // The step has to be shortened before setInGame starts the loop, or the wait below would run
    // at the normal pace.
    child->setCostStepMs(1);
    TipLog log(child.get());
    EXPECT_EQ(0u, Sent("/userGame/cost"));
    child->setInGame(true);
    // Two tips mean at least two rounds of the loop. The loop keeps running meanwhile, so the
    // number of requests is checked as a minimum.
    ASSERT_TRUE(WaitForQt([&] { return log.tips.size() >= 2; }));
    EXPECT_EQ(QString::fromUtf8("余额不足，请前往充值"), log.tips[0]);
    const auto sent = m_cloud.backend.RequestsTo("/userGame/cost");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ("sc-7", PortalSite::FormField(sent[0].body, "sc_id"));
    EXPECT_EQ("1", PortalSite::FormField(sent[0].body, "game_type"));
    child.reset();  // the destructor waits for the loop
}

TEST(GameCloudChildRunas, ARunasTheLibraryRefusesTellsThePlayer) {
    // No session: the library refuses the message.
    GameCloudChild child{T_GameCloudParam()};
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    // With no session the library refuses the message at once, and the slot must report that
    // itself since no later status would.
    child.slotsRunas("kqshell://steam", 15, "Xg== Xg==", 9);
    ASSERT_EQ(1, tips.count());
    EXPECT_EQ(QString::fromUtf8("上号失败，请稍后重试"), tips.at(0).at(0).toString());
    EXPECT_FALSE(tips.at(0).at(1).toBool());
}
