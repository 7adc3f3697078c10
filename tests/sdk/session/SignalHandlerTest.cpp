// The session's reaction to every message of the message-server connection:
// each received text goes through CGameClient::RecvMsg on a logged-in session
// in a given status, and the table says what the handler returns, which
// status events it raises, and the status it leaves.

#include "GameTestSupport.h"

#include "SdkStatus.h"
#include "displaymodes.h"
#include "registry.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

namespace {

using namespace gametest;

// Drives a real, logged-in session with hand-written JSON messages and checks what comes out:
// return value, recorded host events, session status and reports posted to a scripted back end.
// The fixture logs in once per test, the helpers build the message texts, and each test sets key
// and status itself before calling RecvMsg directly, so no message server takes part. Most checks
// read the result right after the call. Posted reports and the stop are carried out elsewhere, so
// the tests wait for those.
constexpr const char* kKey = "gk";
// Used twice: as the serial the session logs in with and as the "to" of the messages built by Gs,
// so the two agree.
constexpr const char* kSerial = "SN-T";

class SignalHandlers : public ::testing::Test {
protected:
    // The order matters: the registry folder is redirected before the handle exists, and both
    // replies are scripted before KQ_SdkInit starts talking to the back end.
    void SetUp() override {
        m_registry = Poco::TemporaryFile::tempName();
        win::Registry::SetFolder(m_registry);
        ASSERT_TRUE(m_backend.StartHttp());
        m_backend.SetReply("/api/handle/sdkLoading", kqservice::ScriptedReply::Json(R"({"status":200})"));
        m_backend.SetReply("/api/handle/report", kqservice::ScriptedReply::Json(R"({"status":200})"));
        m_handle = KQ_CreatSdkClass(0);
        ASSERT_TRUE(
            KQ_SdkInit(m_handle, m_backend.HttpUrl().c_str(), "", kSerial, "tok", HostRecorder::CallBack, &m_host));
        // Login completes through the callback, not in KQ_SdkInit's return value. Without this
        // wait a test could set a status while the login is still changing the session.
        ASSERT_TRUE(m_host.WaitForCode(50000));
        // Drops the events of the login, so that a test comparing the whole code list sees only
        // what its own messages caused.
        m_host.Clear();
    }
    // The session is closed while the back end and the recorder still exist, since it holds the
    // URL of one and a pointer to the other.
    void TearDown() override {
        KQ_SdkUnInit(m_handle);
        KQ_DestroySdkClass(m_handle);
        m_backend.Stop();
        Poco::File registry(m_registry);
        // tempName only makes up a path, so the folder exists only if something was stored in it.
        if (registry.exists()) registry.remove(true);
    }
    // Reaches the class behind the C handle, because RecvMsg and the status setters are not called
    // through the KQ_ functions here.
    CGameClient* Client() const { return static_cast<CGameClient*>(m_handle); }

    kqservice::BackendServer m_backend;
    HostRecorder m_host;
    void* m_handle = nullptr;
    std::string m_registry;
};

// A message of the game machine to this session.
std::string Gs(const std::string& id, const std::string& body, const std::string& from = kKey) {
    // The body is pasted in as raw JSON, unescaped, and an empty one leaves the key out
    // altogether: Gs("set_rate_level", "") gives {"id":"set_rate_level","from":"gk","to":"SN-T"}.
    return "{\"id\":\"" + id + "\",\"from\":\"" + from + "\",\"to\":\"" + kSerial + "\"" +
           (body.empty() ? std::string() : ",\"body\":" + body) + "}";
}
// The extra text must bring its own leading comma: Body(200, ",\"type\":\"Other\"") gives
// {"code":200,"msg":"m","type":"Other"}.
std::string Body(int code, const std::string& extra = "") {
    return "{\"code\":" + std::to_string(code) + ",\"msg\":\"m\"" + extra + "}";
}

struct Case {
    const char* name;
    int statusBefore;
    std::string text;
    int result;
    // Compared as a whole and in order; an empty list demands that no event is raised.
    std::vector<int> codes;
    int statusAfter;
    const char* lastText;  // the last event's text, when given
};

TEST_F(SignalHandlers, EveryHandlerReacts) {
    using namespace sdkstatus;
    // Rows with the same id vary one thing at a time. A result of -1 marks a text that could not
    // be used (no JSON, no id, a register_ack lacking code or msg at top level), while a refusal
    // by the other side still returns 0. Refused starts, restarts and registrations end in
    // emGameIdle; a refused rate level, hang-up, save or monitor switch leaves the game running. A
    // missing code reads as 0 for set_rate_level, hence "[0]", but makes a start ack count for
    // nothing.
    const Case cases[] = {
        {"register ok while playing", emStartGameCmd, R"({"id":"register_ack","code":200,"msg":"ok"})", 0,
         {kMsRegistered}, emStartGameCmd, nullptr},
        {"register ok, start command cannot go", emMsRegistered, R"({"id":"register_ack","code":"200","msg":"ok"})", 0,
         {kMsRegistered}, emMsRegistered, "启动游戏消息交换成功"},
        {"register refused without msg", emStartGameCmd, R"({"id":"register_ack","code":403})", -1, {}, emStartGameCmd,
         nullptr},
        {"register refused", emStartGameCmd, R"({"id":"register_ack","code":403,"msg":"no"})", 0, {kMsAuthFail},
         emGameIdle, "启动游戏失败，消息交换签名认证异常[403]"},
        {"register code in a body", emStartGameCmd, R"({"id":"register_ack","body":{"code":200,"msg":"ok"}})", -1, {},
         emStartGameCmd, nullptr},
        {"start ack while registered", emMsRegistered, Gs("start_game", Body(200, ",\"control_version\":\"2.0\"")), 0,
         {kGameStarted}, emMsRegistered, "游戏启动成功"},
        {"start refused", emStartGameCmd, Gs("takePlayGame", Body(500)), 0, {kStartRefused}, emGameIdle, "启动游戏失败[500]"},
        {"start ack of another machine", emStartGameCmd, Gs("start_game", Body(200), "other"), 0, {}, emStartGameCmd,
         nullptr},
        {"start ack without body", emStartGameCmd, Gs("reconPlayGame", ""), 0, {}, emStartGameCmd, nullptr},
        {"start ack without code", emStartGameCmd, Gs("start_game", R"({"msg":"x"})"), 0, {}, emStartGameCmd, nullptr},
        {"restart ok", emRtcStarted, Gs("restart_game", Body(200)), 0, {kRestartSucc}, emRtcStarted, "重启游戏成功"},
        {"restart refused", emRtcStarted, Gs("restart_game", Body(500)), 0, {kRestartFail}, emGameIdle, "重启游戏失败[500]"},
        {"rtc_sdp before the start command", emMsRegistered, Gs("rtc_sdp", R"({"type":"answer","sdp":"v=0"})"), 0, {},
         emMsRegistered, nullptr},
        {"rate level ok", emRtcStarted, Gs("set_rate_level", Body(200)), 0, {kLevelSucc}, emRtcStarted, "服务等级切换成功"},
        {"rate level without body", emRtcStarted, Gs("set_rate_level", ""), 0, {kLevelFail}, emRtcStarted,
         "服务等级切换失败[0]"},
        {"rate level without code", emRtcStarted, Gs("set_rate_level", R"({"msg":"x"})"), 0, {kLevelFail}, emRtcStarted,
         "服务等级切换失败[0]"},
        {"rate level refused", emRtcStarted, Gs("set_rate_level", Body(400)), 0, {kLevelFail}, emRtcStarted,
         "服务等级切换失败[400]"},
        {"server warning", emRtcStarted, Gs("server_warning", Body(500)), 0, {}, emRtcStarted, nullptr},
        {"server error ok", emRtcStarted, Gs("server_err", Body(200)), 0, {}, emRtcStarted, nullptr},
        {"server error 511", emRtcStarted, Gs("server_err", Body(511)), 0, {kRunFail, kServerError}, emGameIdle,
         "游戏退出[511]"},
        {"server error 512", emRtcStarted, Gs("server_err", Body(512)), 0, {kRunAbnormal, kServerError}, emGameIdle,
         "游戏退出[512]"},
        {"server error 500", emRtcStarted, Gs("server_err", Body(500)), 0, {kServerError}, emGameIdle, "游戏退出[500]"},
        {"stop session even with 200", emRtcStarted, Gs("stop_session", Body(200)), 0, {kMsSessionEnd}, emGameIdle,
         "游戏退出[200]"},
        {"stop session while idle", emGameIdle, Gs("stop_session", Body(500)), 0, {}, emGameIdle, nullptr},
        {"hang-up ok", emRtcStarted, Gs("set_hang_up_timer", Body(200)), 0, {kHangUpSucc}, emRtcStarted, "游戏挂机成功"},
        {"hang-up refused", emRtcStarted, Gs("set_hang_up_timer", Body(401)), 0, {kHangUpFail}, emRtcStarted,
         "游戏挂机失败[401]"},
        {"taken away refused", emRtcStarted, Gs("taken_away", Body(500)), 0, {kTakeOverFail}, emRtcStarted,
         "游戏被接管失败[500]"},
        {"manual save ok", emRtcStarted, Gs("manual_save", Body(200)), 0, {kSaveSucc}, emRtcStarted, "存档保存成功"},
        {"manual save refused", emRtcStarted, Gs("manual_save", Body(1)), 0, {kSaveFail}, emRtcStarted, "存档保存失败[1]"},
        {"monitor count", emRtcStarted,
         R"({"id":"monitor","from":"gk","to":"SN-T","monitor":2,"body":{"code":500,"msg":""}})", 0, {kMonitorCount},
         emRtcStarted, "成功获取显示器个数[2]"},
        {"monitor switched", emRtcStarted, Gs("monitor", Body(200)), 0, {kMonitorSwitchSucc}, emRtcStarted, "切换显示器成功"},
        {"monitor switch refused", emRtcStarted, Gs("monitor", Body(500)), 0, {kMonitorSwitchFail}, emRtcStarted,
         "切换显示器失败[500]"},
        {"drive mapped", emRtcStarted, Gs("uniltrans_ack", Body(200, ",\"type\":\"DirMappingRet\"")), 0,
         {kDriveMountSucc}, emRtcStarted, "磁盘挂载成功"},
        {"drive unmap refused", emRtcStarted, Gs("uniltrans", Body(500, ",\"type\":\"DelMappingRet\"")), 0,
         {kDriveUnmountFail}, emRtcStarted, "磁盘卸载失败"},
        {"uniltrans of another type", emRtcStarted, Gs("uniltrans_ack", Body(200, ",\"type\":\"Other\"")), 0, {},
         emRtcStarted, nullptr},
        {"uniltrans without type", emRtcStarted, Gs("uniltrans_ack", Body(200)), 0, {}, emRtcStarted, nullptr},
        {"ping ack", emRtcStarted, R"({"id":"ping_ack"})", 0, {}, emRtcStarted, nullptr},
        {"unknown id", emRtcStarted, Gs("whatever", Body(200)), 0, {}, emRtcStarted, nullptr},
        {"not JSON", emRtcStarted, "{\"id\":", -1, {}, emRtcStarted, nullptr},
        {"no id", emRtcStarted, R"({"code":200})", -1, {}, emRtcStarted, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one session, so the recorder, key, type and status are set afresh;
        // otherwise a row that ends idle would change the outcome of the next.
        m_host.Clear();
        Client()->SetGlKey(kKey);
        Client()->SetGameType(emGameTypeStart);
        Client()->SetGameStatus(c.statusBefore);
        EXPECT_EQ(Client()->RecvMsg(c.text), c.result);
        // Read without waiting, so a handler has to raise its events before RecvMsg returns.
        EXPECT_EQ(m_host.Codes(), c.codes);
        EXPECT_EQ(Client()->GameStatus(), c.statusAfter);
        // back() on an empty list is undefined, and a missing event has already failed the
        // comparison of codes above.
        if (c.lastText != nullptr && !m_host.Statuses().empty()) {
            EXPECT_EQ(m_host.Statuses().back().text, c.lastText);
        }
    }
}

// Reports of the handlers as the back end receives them.
TEST_F(SignalHandlers, HandlersReportToTheBackEnd) {
    Client()->SetGlKey(kKey);
    Client()->SetGameStatus(3);
    Client()->RecvMsg(R"({"id":"register_ack","code":200,"msg":"ok"})");
    Client()->RecvMsg(Gs("set_rate_level", R"({"msg":"x"})"));
    Client()->RecvMsg(Gs("server_warning", Body(503)));
    Client()->SetGameStatus(5);
    Client()->RecvMsg(Gs("stop_session", R"({"code":7,"msg":"bye"})"));
    const std::vector<std::string> expected = {
        "ua->gs: send start game cmd is error. msg = ",
        "gs->ua: set video level is error. code = 0, msg = x",
        "gs->ua: server_err ack is error. code: 503 msg: m",
        "gs->ua: stop_session ack. code: 7 msg: bye",
    };
    // One more than the reports, because the total also counts the request made by the login in
    // SetUp.
    ASSERT_TRUE(m_backend.WaitForRequests(1 + expected.size()));
    auto requests = m_backend.RequestsTo("/api/handle/report");
    // Must be fatal, as the loop below indexes the requests by the expected entries and thereby
    // also checks their order.
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The closing quote is part of the search, so the entire body value has to match. The
        // first entry thus proves that nothing follows "msg = ".
        EXPECT_NE(requests[i].body.find("\"body\":\"" + expected[i] + "\""), std::string::npos) << requests[i].body;
        EXPECT_NE(requests[i].body.find("\"code\":\"game_event\""), std::string::npos) << requests[i].body;
    }
}

TEST_F(SignalHandlers, StartAckSetsTheProtocolVersionOnlyOnSuccess) {
    Client()->SetGlKey(kKey);
    Client()->SetGameStatus(3);
    Client()->RecvMsg(Gs("start_game", Body(200, ",\"control_version\":\"2.0\"")));
    EXPECT_EQ(Client()->ControlVersion(), 2);
    // A refused ack naming "1.0" must not replace the 2 already taken from "2.0".
    Client()->RecvMsg(Gs("start_game", Body(500, ",\"control_version\":\"1.0\"")));
    EXPECT_EQ(Client()->ControlVersion(), 2);
    // The refusal left the session idle, so the status is put back before another start ack is
    // tried.
    Client()->SetGameStatus(3);
    Client()->RecvMsg(Gs("start_game", Body(200)));
    // A successful ack without control_version yields 1 instead of keeping the 2 of the earlier
    // start.
    EXPECT_EQ(Client()->ControlVersion(), 1);
}

TEST_F(SignalHandlers, TakenAwayAndStopGameAck) {
    Client()->SetGlKey(kKey);
    Client()->SetGameStatus(5);
    Client()->RecvMsg(Gs("taken_away", Body(200)));
    EXPECT_EQ(Client()->GameType(), emGameTypeTakenAway);
    EXPECT_EQ(m_host.Codes(), std::vector<int>{50028});

    // "stop_game_ack" while idle, or before the game machine acknowledged
    // this game's start (it then answers the stop of the game before), is
    // ignored; otherwise it asks for the stop, which the session thread
    // carries out.
    for (int status : {0, 1, 2, 3, 4}) {
        Client()->SetGameStatus(status);
        Client()->RecvMsg(R"({"id":"stop_game_ack","from":"gk","to":"SN-T"})");
        EXPECT_FALSE(Client()->IsStopRequested()) << "status " << status;
    }
    Client()->SetGameStatus(5);
    Client()->RecvMsg(R"({"id":"stop_game_ack","from":"gk","to":"SN-T"})");
    // RecvMsg only requests the stop; this event tells that the session thread has carried it out.
    ASSERT_TRUE(m_host.WaitForCode(50012));
    // Checked without polling, so the status has to be idle before the event goes out.
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    // Polled, since the request flag may be cleared a little after the event is heard.
    EXPECT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested(); }));
    // Reports arrive on their own time, and both entries must exist before they are indexed: first
    // the request to stop, then its completion.
    ASSERT_TRUE(WaitUntil([&] { return m_backend.RequestsTo("/api/handle/report").size() >= 2; }));
    auto requests = m_backend.RequestsTo("/api/handle/report");
    EXPECT_NE(requests[0].body.find("\"body\":\"gs->ua: GS CallStop Game.\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("\"code\":\"game_quit\""), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"body\":\"gs->ua: Stop Game Succ. type = 5\""), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"code\":\"game_event\""), std::string::npos);
}

}  // namespace
