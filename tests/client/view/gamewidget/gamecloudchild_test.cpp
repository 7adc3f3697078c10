// The cloud session widget: the status events over the game shown or not,
// statistics, URLs and held keys, the start's checks and play request, and
// the stop with the states that skip the back-end request. Offscreen, with
// the real session library (a handle that is never initialised, so it
// refuses to start) and the local service's back end.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <set>
#include <string>

#include "BackendServer.h"
#include "CloudBackend.h"
#include "CloudGame.h"
#include "PortalSite.h"
#include "keyhook.h"
#include "other/ciphersettings.h"
#include "other/httpclient.h"
#include "view/gamewidget/gamecloudchild.h"
#include "winkqsdk.h"

using kqservice::BackendServer;
using kqservice::CloudGame;
using kqservice::CloudGameOptions;
using kqservice::PortalSite;
using Action = GameCloudChild::StatusAction;

namespace {

constexpr const char* kKey = gamewidgettest::kResultKey;
constexpr const char* kIv = gamewidgettest::kResultIv;

// One row holds an event code, whether the game is shown when it arrives, and the action expected.
// The progress fields are compared for Progress rows and tip and close for Tip rows, so the zeros
// and empty strings in other rows are fillers that check nothing.
struct StatusCase {
    int code;
    bool shown;
    Action::Kind kind;
    int progressCode;
    int percent;
    const char* tip;
    bool close;
    // 1 where the event puts the player in the game, 0 where it takes them out, -1 where it
    // expects neither. Compared in every row, whatever the kind.
    int inGame;
};

}  // namespace

// Codes listed twice show where the shown flag decides: 50004 is start progress at 1 percent
// before the game is shown, but a closing tip with the code in brackets once it is. 50009
// completes either way.
TEST(GameCloudChildStatus, EventsOverShownAndNotShown) {
    const StatusCase cases[] = {
        {50000, false, Action::Nothing, 0, 0, "", false, -1},
        {50001, true, Action::Nothing, 0, 0, "", false, -1},
        {50003, false, Action::Progress, 200, 20, "", false, -1},
        {50003, true, Action::Progress, 200, 20, "", false, -1},
        {50004, false, Action::Progress, 50004, 1, "", false, 0},
        {50004, true, Action::Tip, 0, 0, "消息交换失败，即将退出游戏[50004]", true, 0},
        {50005, true, Action::Tip, 0, 0, "消息交换失败，即将退出游戏[50005]", true, 0},
        {50006, false, Action::Progress, 200, 80, "", false, -1},
        {50007, false, Action::Progress, 50007, 50, "", false, 0},
        {50007, true, Action::Tip, 0, 0, "服务连接超时，即将退出游戏[50007]", true, 0},
        {50008, false, Action::Progress, 50008, 1, "", false, 0},
        {50009, false, Action::Complete, 0, 0, "", false, 1},
        {50009, true, Action::Complete, 0, 0, "", false, 1},
        {50010, true, Action::Tip, 0, 0, "服务连接超时，即将退出游戏[50010]", true, 0},
        {50011, false, Action::Progress, 200, 50, "", false, -1},
        {50011, true, Action::Nothing, 0, 0, "", false, -1},  // never ends a game already shown
        {50012, true, Action::Nothing, 0, 0, "", false, 0},
        {50013, false, Action::Tip, 0, 0, "游戏退出", true, 0},
        {50014, true, Action::Tip, 0, 0, "游戏退出[50014]", true, 0},
        {50015, false, Action::Progress, 50015, 20, "", false, 0},
        {50015, true, Action::Tip, 0, 0, "游戏运行失败[50015]", true, 0},
        {50016, false, Action::Tip, 0, 0, "游戏运行失败[50016]", true, 0},
        {50017, true, Action::Tip, 0, 0, "游戏运行异常[50017]", true, -1},
        {50018, true, Action::Tip, 0, 0, "已为您切换 超清 画质", false, -1},
        {50019, true, Action::Tip, 0, 0, "切换 超清 画质失败[50019]", false, -1},
        {50020, true, Action::Tip, 0, 0, "重启游戏成功", false, -1},
        {50021, true, Action::Tip, 0, 0, "重启游戏运行失败[50021]", false, -1},
        {50022, true, Action::Tip, 0, 0, "游戏挂机成功，即将退出", true, -1},
        {50023, true, Action::Tip, 0, 0, "游戏挂机失败[50023]", false, -1},
        {50028, false, Action::Tip, 0, 0, "游戏成功被接管", true, -1},
        {50029, true, Action::Tip, 0, 0, "游戏被接管失败[50029]", false, -1},
        {50039, true, Action::Tip, 0, 0, "手动保存存储成功", false, -1},
        {50040, true, Action::Tip, 0, 0, "手动保存存档失败[50040]", false, -1},
        {50030, true, Action::Nothing, 0, 0, "", false, -1},
        {50041, false, Action::Nothing, 0, 0, "", false, -1},
    };
    for (const StatusCase& c : cases) {
        // The third argument is the name of the picture quality. It turns up in the tips of 50018
        // and 50019, which is why those rows contain it; the other rows must come out right
        // without it.
        const Action a = GameCloudChild::statusAction(c.code, c.shown, QString::fromUtf8("超清"));
        // Since the same code may stand in two rows, the label carries the shown state too, so a
        // failure names its row.
        const std::string label = std::to_string(c.code) + (c.shown ? " shown" : " not shown");
        EXPECT_EQ(c.kind, a.kind) << label;
        EXPECT_EQ(c.inGame, a.inGame) << label;
        if (c.kind == Action::Progress) {
            EXPECT_EQ(c.progressCode, a.progressCode) << label;
            EXPECT_EQ(c.percent, a.percent) << label;
        }
        if (c.kind == Action::Tip) {
            EXPECT_EQ(QString::fromUtf8(c.tip), a.tip) << label;
            EXPECT_EQ(c.close, a.tipClose) << label;
        }
    }
    // The flags the table has no column for. Nothing is the kind of 50030 as well as of 50011 over
    // a shown game, so the kind alone can't tell that a code was not recognised; known does.
    EXPECT_FALSE(GameCloudChild::statusAction(50030, false, "").known);
    EXPECT_TRUE(GameCloudChild::statusAction(50006, false, "").running);
    EXPECT_TRUE(GameCloudChild::statusAction(50028, true, "").takenAway);
    // A quality switch that worked gives videoLevel 1 and one that failed gives 0, though both
    // events show a tip that leaves the window open.
    EXPECT_EQ(1, GameCloudChild::statusAction(50018, true, "").videoLevel);
    EXPECT_EQ(0, GameCloudChild::statusAction(50019, true, "").videoLevel);
    EXPECT_TRUE(GameCloudChild::statusAction(50039, true, "").updateManual);
}

namespace {

// Raises a status event the way the library does: callback kind 0, a record, and the child as the
// user pointer. The record lives on this stack frame and is gone on return, so the tests rely on
// the child having handled it within the call.
void Status(GameCloudChild& child, int code, const char* text = "t") {
    SdkStatusEvent e{code, text, SDK_STATUS_TEXT_SIZE};
    GameCloudChild::sdkCallBack(0, &e, &child);
}

}  // namespace

// One child goes through a whole session, so the order counts: each step starts from the flags and
// signal counts the earlier ones left.
TEST(GameCloudChildEvents, CallbackDrivesSignalsFlagsAndState) {
    T_GameCloudParam p;
    GameCloudChild child(p);
    QSignalSpy progress(&child, &GameCloudChild::signStartGameProcess);
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    QSignalSpy freeTime(&child, &GameCloudChild::signFreeTime);

    Status(child, 50003, "\xB5\xC7\xC2\xBC");  // "登录" in code page 936
    ASSERT_EQ(1, progress.size());
    EXPECT_EQ(200, progress[0][0].toInt());
    EXPECT_EQ(QString::fromUtf8("登录"), progress[0][1].toString());
    EXPECT_EQ(20, progress[0][2].toInt());
    // Argument 4 tells a finished start from one still going: false here for 50003, true below for
    // 50009.
    EXPECT_FALSE(progress[0][4].toBool());

    Status(child, 50006);
    EXPECT_TRUE(child.running());
    Status(child, 50009);
    EXPECT_TRUE(progress.last()[4].toBool());
    // The signal reports 100 on completion, a figure that the status table leaves unchecked for
    // Complete rows.
    EXPECT_EQ(100, progress.last()[2].toInt());
    EXPECT_TRUE(child.inGame());
    EXPECT_TRUE(child.overlayWarning());
    ASSERT_EQ(1, freeTime.size());
    EXPECT_EQ(5u, freeTime[0][1].toUInt());

    // From here the callback must judge events as over a shown game. 50011 would otherwise emit
    // progress at 50 percent, and the unchanged count below proves it does not.
    child.setGameShown(true);
    const int before = progress.size();
    Status(child, 50011);
    EXPECT_EQ(before, progress.size());
    EXPECT_EQ(0, tips.size());

    // Leaving the game here is silent: the flag drops, yet no tip is raised.
    Status(child, 50012);
    EXPECT_FALSE(child.inGame());
    EXPECT_EQ(0, tips.size());

    Status(child, 50028);
    // State 6 is one of the two for which closeGame sends no stop request, as the service test
    // further down checks.
    EXPECT_EQ(6, child.sessionState());
    ASSERT_EQ(1, tips.size());
    EXPECT_TRUE(tips[0][1].toBool());
    EXPECT_TRUE(tips[0][2].toBool());

    GameCloudChild::sdkCallBack(0, nullptr, &child);  // a null record is ignored
    GameCloudChild::sdkCallBack(0, nullptr, nullptr);
    GameCloudChild::sdkCallBack(7, nullptr, &child);
}

// A paste of the game machine's files: its progress, its end and its
// failure reach the player as tips in the library's own words, and the game
// goes on.
TEST(GameCloudChildEvents, PasteProgressIsShownAsTipsAndTheGameGoesOn) {
    T_GameCloudParam p;
    GameCloudChild child(p);
    // Running and in the game first, so that the checks in the loop show the paste events leave
    // both flags alone. The spies are made after these two events and count from zero.
    Status(child, 50006);
    Status(child, 50009);
    child.setGameShown(true);
    QSignalSpy tips(&child, &GameCloudChild::signShowNewsTip);
    QSignalSpy progress(&child, &GameCloudChild::signStartGameProcess);
    const struct {
        int code;
        const char* text;      // as the library raises it, code page 936
        const char* expected;  // what the player reads
    } cases[] = {
        {50060, "\xd4\xb6\xb3\xcc\xce\xc4\xbc\xfe\xbb\xf1\xc8\xa1\xd6\xd0[0/1048576]", "远程文件获取中[0/1048576]"},
        {50060, "\xd4\xb6\xb3\xcc\xce\xc4\xbc\xfe\xbb\xf1\xc8\xa1\xd6\xd0[524288/1048576]",
         "远程文件获取中[524288/1048576]"},
        {50061, "\xd4\xb6\xb3\xcc\xce\xc4\xbc\xfe\xbb\xf1\xc8\xa1\xcd\xea\xb3\xc9", "远程文件获取完成"},
        {50062, "\xd4\xb6\xb3\xcc\xce\xc4\xbc\xfe\xbb\xf1\xc8\xa1\xca\xa7\xb0\xdc", "远程文件获取失败"},
    };
    for (const auto& c : cases) {
        const int before = tips.size();
        Status(child, c.code, c.text);
        // Exactly one new tip for each event, also for the second 50060: a repeated code with new
        // figures is passed on, not swallowed as a duplicate.
        ASSERT_EQ(before + 1, tips.size()) << c.code;
        EXPECT_EQ(QString::fromUtf8(c.expected), tips.last()[0].toString()) << c.code;
        EXPECT_FALSE(tips.last()[1].toBool()) << c.code << ": the game window stays open";
        EXPECT_TRUE(child.inGame()) << c.code;
        EXPECT_TRUE(child.running()) << c.code;
    }
    EXPECT_EQ(0, progress.size());
    EXPECT_TRUE(GameCloudChild::statusAction(50060, true, "").known);
    // Of the three paste codes just the failure, 50062, is marked as an error; progress and
    // completion are ordinary tips.
    EXPECT_FALSE(GameCloudChild::statusAction(50060, true, "").error);
    EXPECT_FALSE(GameCloudChild::statusAction(50061, true, "").error);
    EXPECT_TRUE(GameCloudChild::statusAction(50062, true, "").error);
}

// A value the report lacks shows as "--", each on its own: a height without a width still gives
// "x720". Loss gets two decimals, so 0.5 becomes "0.50". An array is valid JSON but has no fields,
// and ends like text that does not parse.
TEST(GameCloudChildEvents, StatisticsOnlyWhileRunning) {
    struct Case {
        const char* json;
        QStringList expected;  // rtt, loss, resolution, fps
    } cases[] = {
        {R"({"RTT":23,"Packetslost":0.5})", {"23", "0.50", "--", "--"}},
        {R"({"ReceiveFPS":59.5,"FrameWidthReceived":1920,"FrameHeightReceived":1080})", {"--", "--", "1920x1080", "59.5"}},
        {R"({"FrameHeightReceived":720})", {"--", "--", "x720", "--"}},
        {R"([1,2])", {"--", "--", "--", "--"}},
        {"not json", {"--", "--", "--", "--"}},
    };
    for (const Case& c : cases) {
        // A new child for each case, or figures from the one before could stand in for missing
        // ones.
        GameCloudChild child{T_GameCloudParam()};
        SdkNetworkInfo info{c.json, static_cast<int>(strlen(c.json))};
        GameCloudChild::sdkCallBack(1, &info, &child);
        // The same report is sent twice: before 50006 it must leave no trace, after it the figures
        // appear. This shows that the running flag, not the content, holds back the first.
        EXPECT_EQ(QStringList({"--", "--", "--", "--"}), child.statistics()) << "not running: " << c.json;
        Status(child, 50006);
        GameCloudChild::sdkCallBack(1, &info, &child);
        EXPECT_EQ(c.expected, child.statistics()) << c.json;
    }
}

TEST(GameCloudChildEvents, OnlyHttpAndHttpsUrlsOpen) {
    struct Case {
        const char* url;
        bool open;
    } cases[] = {{"http://127.0.0.1/x", true},  {"https://example.org/a?b=1", true}, {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false}, {"kqshell://run", false},           {"http://", false},
                 {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.open, GameCloudChild::isOpenableUrl(QUrl(c.url, QUrl::TolerantMode))) << c.url;
    }
    GameCloudChild child{T_GameCloudParam()};
    QSignalSpy opens(&child, &GameCloudChild::signOpenUrl);
    const std::string file = "file:///etc/passwd";
    SdkDataBuffer refused{file.data(), static_cast<int>(file.size())};
    // Put in the running state first, so the missing signal can't be put down to a session that
    // has not started.
    Status(child, 50006);
    GameCloudChild::sdkCallBack(2, &refused, &child);
    EXPECT_EQ(0, opens.size());
}

namespace {
// The key state provider is a plain function, which can't capture a test's local set, so it
// reaches the set through this pointer. Null means no key is down.
std::set<int>* g_down = nullptr;
bool FakeKeyDown(int vk) { return g_down && g_down->count(vk) > 0; }
}  // namespace

TEST(GameCloudChildEvents, HeldKeysFollowTheKeyState) {
    std::set<int> down;
    g_down = &down;
    win::SetKeyStateProvider(&FakeKeyDown);
    GameCloudChild child{T_GameCloudParam()};
    // The second value is 1 for a press and 0 for a release. The set in down is what the keyboard
    // is said to hold at that moment, and is changed separately from the events.
    auto key = [&](uint16_t k, uint8_t d) {
        T_KeyboardEvent e{k, d};
        GameCloudChild::sdkCallBack(4, &e, &child);
    };
    down = {0x41};
    key(0x41, 1);
    down = {0x41, 0x42};
    key(0x42, 1);
    EXPECT_EQ((std::list<std::pair<uint16_t, uint8_t>>{{0x41, 1}, {0x42, 1}}), child.heldKeys());
    // A key released while the window had no focus goes at the next event.
    down = {0x42};
    // The release of 0x43, which was never held, serves just as the next event: handling it drops
    // 0x41, no longer down, and keeps 0x42.
    key(0x43, 0);
    EXPECT_EQ((std::list<std::pair<uint16_t, uint8_t>>{{0x42, 1}}), child.heldKeys());
    // The set still has 0x42 down, so here it is the release event itself that removes the key.
    key(0x42, 0);
    EXPECT_TRUE(child.heldKeys().empty());
    // The provider outlives this test while the set is a local of it. Both are cleared before the
    // set goes, or a later key check would read a dead object.
    win::SetKeyStateProvider(nullptr);
    g_down = nullptr;
}

TEST(GameCloudChildEvents, InputResetsTheIdleCounter) {
    GameCloudChild child{T_GameCloudParam()};
    T_MouseEvent m{};
    GameCloudChild::sdkCallBack(3, &m, &child);
    T_GamePadEvent g{};
    g.code = 50034;
    GameCloudChild::sdkCallBack(5, &g, &child);
    EXPECT_EQ(0, child.idleCounter());
}

// Start and stop against the local service, with a real library handle that
// was never initialised.
class GameCloudChildService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cloud.Start());
        m_sdk = KQ_CreatSdkClass(0);
        ASSERT_NE(nullptr, m_sdk);
        m_param.as_url = m_backend.HttpUrl();
        m_param.sn = "SN-1";
        m_param.user_token = "user-token";
        m_param.sdk_handle = m_sdk;
    }
    // Runs after the test body, so children declared there are already destroyed when the handle
    // they were given goes.
    void TearDown() override {
        KQ_DestroySdkClass(m_sdk);
    }

    gamewidgettest::CloudBackend m_cloud;
    BackendServer& m_backend = m_cloud.backend;
    // A reference to the owning pointer, not to the game behind it, so it stays right even if the
    // pointer is filled after the fixture is built. Both references need m_cloud declared before
    // them.
    std::unique_ptr<CloudGame>& m_game = m_cloud.game;
    void* m_sdk = nullptr;
    // The base settings of a valid start. Tests that need something else copy them and change the
    // copy.
    T_GameCloudParam m_param;
};

TEST_F(GameCloudChildService, StartChecksComeBeforeAnyRequest) {
    // Each row breaks one condition and leaves the others good, so the code returned can be traced
    // to that condition.
    struct Case {
        bool handle;
        bool token;
        bool running;
        int code;
        const char* msg;
    } cases[] = {{false, true, false, 150001, "内部错误"},
                 {true, true, true, 150002, "请勿重复启动"},
                 {true, false, false, 150003, "请稍候重试"}};
    for (const Case& c : cases) {
        T_GameCloudParam p = m_param;
        if (!c.handle) p.sdk_handle = nullptr;
        if (!c.token) p.user_token.clear();
        GameCloudChild child(p);
        if (c.running) Status(child, 50006);
        int code = 0;
        QString msg;
        EXPECT_FALSE(child.startGame(code, msg));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(QString::fromUtf8(c.msg), msg);
    }
    // Counted after all three cases: a refused start must not have asked the back end for a
    // session.
    EXPECT_EQ(0u, m_backend.RequestsTo("/kqapi/playGame").size());
}

TEST_F(GameCloudChildService, PlayReplyReachesTheLibraryWhichRefusesWithoutInit) {
    GameCloudChild child(m_param);
    int code = 0;
    QString msg;
    EXPECT_FALSE(child.startGame(code, msg));
    EXPECT_EQ(150006, code);  // the handle was never initialised
    EXPECT_EQ(QString::fromUtf8("请稍候重试"), msg);
    // The play request itself succeeded, so the session id is kept although the library then
    // refused to start. The in-game flag and the state must not follow it.
    EXPECT_EQ("sc-1", child.scId());
    EXPECT_FALSE(child.inGame());
    EXPECT_EQ(0, child.sessionState());
    ASSERT_EQ(1u, m_backend.RequestsTo("/kqapi/playGame").size());
    EXPECT_EQ("2", PortalSite::FormField(m_backend.RequestsTo("/kqapi/playGame")[0].body, "input_mode"));
}

TEST_F(GameCloudChildService, QueuedPlayReturns201) {
    // Makes the back end answer the first play request with a place in the queue. The start then
    // fails with 201 and the queue id is kept in the child's parameters.
    m_game->SetQueueRounds(1);
    GameCloudChild child(m_param);
    int code = 0;
    QString msg;
    EXPECT_FALSE(child.startGame(code, msg));
    EXPECT_EQ(201, code);
    EXPECT_EQ("queue-1", child.param().play_queue_id);
}

// Two things stop the request: state 5 or 6, or an empty session id, as in the last row, whose
// state 1 would otherwise send it.
TEST_F(GameCloudChildService, StopRequestSkippedWhenHungUpOrTakenAway) {
    struct Case {
        int state;
        const char* scId;
        bool sent;
    } cases[] = {{0, "sc-a", true}, {1, "sc-b", true},  {2, "sc-c", true}, {3, "sc-d", true},
                 {4, "sc-e", true}, {5, "sc-f", false}, {6, "sc-g", false}, {1, "", false}};
    // The service's list grows over the loop, so the expected one does too: after the third case
    // it is sc-a, sc-b, sc-c. A skipped request leaves both as they were.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        T_GameCloudParam p = m_param;
        p.sc_id = c.scId;
        p.game_type = 1;
        GameCloudChild child(p);
        child.setSessionState(c.state);
        // Closing reports success whether or not a request was sent, and the child is no longer
        // running in either case.
        EXPECT_TRUE(child.closeGame());
        EXPECT_FALSE(child.running());
        if (c.sent) expected.push_back(c.scId);
        EXPECT_EQ(expected, m_game->StoppedSessions()) << "state " << c.state << " sc " << c.scId;
    }
}

TEST_F(GameCloudChildService, AFailedStopRequestIsTriedThreeTimesAtMost) {
    // The pause is static, shared by all children, so it is shortened for the whole test and set
    // again at its end.
    GameCloudChild::setStopRetryPause(1);
    const auto refused = kqservice::ScriptedReply::Json(CloudGame::StatusReply(500, "busy"));
    struct Case {
        int failures;  // replies refused before the back end's own answer
        size_t requests;
        std::vector<std::string> stopped;
    } cases[] = {{0, 1, {"sc-r"}}, {2, 3, {"sc-r"}}, {3, 3, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        // Requests are cleared for each case, so their count starts at zero. The list of stopped
        // sessions is not, hence stoppedBefore, from which only the new entries are compared.
        m_backend.ClearRequests();
        for (int i = 0; i < c.failures; ++i) m_backend.PushReply("/kqapi/stopGame", refused);
        T_GameCloudParam p = m_param;
        p.sc_id = "sc-r";
        p.game_type = 1;
        const size_t stoppedBefore = m_game->StoppedSessions().size();
        GameCloudChild child(p);
        // True even when all three tries were refused: a back end that won't answer does not keep
        // the window from closing.
        EXPECT_TRUE(child.closeGame());
        EXPECT_EQ(c.requests, m_backend.RequestsTo("/kqapi/stopGame").size());
        const std::vector<std::string> all = m_game->StoppedSessions();
        EXPECT_EQ(c.stopped, std::vector<std::string>(all.begin() + static_cast<long>(stoppedBefore), all.end()));
    }
    GameCloudChild::setStopRetryPause(500);
}

TEST_F(GameCloudChildService, ChildDeletedDuringThePlayRequestIsNotTouched) {
    kqservice::ScriptedReply slow = kqservice::ScriptedReply::Json(CloudGame::StatusReply(500, "slow"));
    // The reply takes 300 ms and the deletion is due at 50 ms, so the child goes while startGame
    // is still waiting.
    slow.delay = std::chrono::milliseconds(300);
    m_backend.PushReply("/kqapi/playGame", slow);
    auto* child = new GameCloudChild(m_param);
    // Becomes null when the child is destroyed, and so can be asked afterwards, when the raw
    // pointer may no longer be used.
    QPointer<GameCloudChild> guard(child);
    QTimer::singleShot(50, child, [child] { child->deleteLater(); });
    int code = 0;
    QString msg;
    // The wait has to process events for the timer and the deferred deletion to run inside this
    // call. On the way out startGame may not use its own members; code and msg belong to the test
    // and stay valid.
    EXPECT_FALSE(child->startGame(code, msg));
    EXPECT_TRUE(guard.isNull());
}
