// The link's statistics as the host and the back end see them: a JSON text
// (host callback type 1) for every statistics event, a quality report on every
// 30th and the service information with it until the back end accepts it.

#include "GameTestSupport.h"

#include "JsonText.h"
#include "ManualClock.h"
#include "RtcClientMap.h"
#include "streamlink.h"

#include <json/json.h>

using testsupport::JsonOf;

namespace {

using namespace gametest;

constexpr const char* kQuality = "/api/handle/serviceQuality";
constexpr const char* kServiceInfo = "/api/handle/serviceInfo";

// The decoders the WebRTC link takes for H.264: hardware where present, else software.
bool IsH264Decoder(const std::string& name) { return name == "vah264dec" || name == "avdec_h264"; }

class Statistics : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        SetRtcStatsInterval(10);
        m_backend.SetReply(kQuality, kqservice::ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    }
    void TearDown() override {
        GameFixture::TearDown();
        SetRtcStatsInterval(1000);
    }
    void Start() {
        ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
        // A first message-server connection that stalls is retried after 10 s.
        ASSERT_TRUE(m_host.WaitForCode(50009, 25s)) << ::testing::PrintToString(m_host.Codes());
    }
    std::vector<Json::Value> Bodies(const char* path) const {
        std::vector<Json::Value> out;
        for (const kqservice::RecordedRequest& r : m_backend.RequestsTo(path)) out.push_back(JsonOf(r.body));
        return out;
    }
    // The statistics texts the host received, and how many.
    std::vector<std::string> Texts() const { return m_host.NetworkInfo(); }
    size_t TextCount() const { return m_host.CountOf(SDK_EVENT_NETWORK_INFO); }
};

TEST_F(Statistics, EveryEventGivesTheHostItsText) {
    Start();
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> texts = Texts();
        return !texts.empty() && JsonOf(texts.back())["FrameWidthReceived"].asInt() == 64;
    }));
    const Json::Value last = JsonOf(Texts().back());
    for (const char* key : {"RTT", "JitterBufferMs", "DecodeMs", "CurDelayMs", "ReceiveFPS", "DecodeFPS", "OutputFPS",
                            "FrameWidthReceived", "FrameHeightReceived", "PacketsReceived", "PacketsLost", "RBW",
                            "ESBW"}) {
        EXPECT_TRUE(last[key].isNumeric()) << key;
    }
    EXPECT_TRUE(last["Packetslost"].isDouble());
    EXPECT_TRUE(last["Packetslosts"].isDouble());
    EXPECT_EQ(last["FrameHeightReceived"].asInt(), 48);
    // The default WebRTC link's codec and the decoder it chose for it.
    EXPECT_EQ(last["CodecName"].asString(), "H264");
    EXPECT_TRUE(IsH264Decoder(last["Decoder"].asString())) << last["Decoder"];
    EXPECT_EQ(last["sc_id"].asString(), "12345");
    EXPECT_EQ(last["GS"].asString(), kKey);
    EXPECT_EQ(last["GS IP"].asString(), "127.0.0.1");
    EXPECT_EQ(last["localIP"].asString(), "");
    EXPECT_GT(last["PacketsReceived"].asUInt64(), 0u);
    // The texts are one line each, ending in a line feed.
    const std::string raw = Texts().back();
    EXPECT_EQ(raw.back(), '\n');
    EXPECT_EQ(raw.find('\n'), raw.size() - 1);
}

TEST_F(Statistics, ThirtiethEventsPostQualityReportsAndTheServiceInfoUntilAccepted) {
    m_backend.SetReply(kServiceInfo, kqservice::ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return m_backend.RequestsTo(kQuality).size() >= 3; }, 20s));
    // The host had its 30 texts before the first report.
    EXPECT_GE(TextCount(), 90u);
    // The service information goes with the first report whose event names
    // the link's candidate pair (on a loaded machine not always the first).
    ASSERT_TRUE(WaitUntil([&] { return m_backend.RequestsTo(kServiceInfo).size() >= 1; }, 20s));
    KQ_ExitGame(m_handle);
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested(); }));
    Client()->Poster().WaitIdle();

    const std::vector<Json::Value> quality = Bodies(kQuality);
    const Json::Value& q = quality[0];
    EXPECT_EQ(q["cpu"].asString(), "0");
    for (const char* key : {"RTT", "jitterBufferMs", "renderDelayMs", "decodeMs", "CurDelayMs", "ReceiveFPS",
                            "DecodeFPS", "OutputFPS", "Packetlost", "RBW", "ESBW", "model", "pixel", "t"}) {
        EXPECT_TRUE(q[key].isString()) << key;
    }
    EXPECT_TRUE(q["pliCount"].isUInt64());
    EXPECT_TRUE(q["packetsLost"].isUInt64());
    EXPECT_EQ(q["sc_id"].asString(), "12345");
    EXPECT_EQ(q["channel_id"].asString(), "chan-7");
    EXPECT_EQ(q["version_code"].asString(), "2040307");
    EXPECT_EQ(q["version_name"].asString(), "2.4.3.7");
    EXPECT_EQ(q["sn"].asString(), kSerial);
    EXPECT_EQ(q["manufacturer"].asString(), "Windows");
    EXPECT_EQ(q["device_id"].asString(), kKey);
    EXPECT_EQ(q["os"].asString(), "pc");
    EXPECT_EQ(q["decoder"].asString(), "[]");
    EXPECT_EQ(q["token"].asString(), "tok-game");

    // Accepted at once: one service information for the game.
    const std::vector<Json::Value> info = Bodies(kServiceInfo);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0]["local"].asString().rfind("host:127.0.0.1:", 0), 0u) << info[0]["local"];
    EXPECT_EQ(info[0]["remote"].asString().rfind("host:127.0.0.1:", 0), 0u) << info[0]["remote"];
    EXPECT_EQ(info[0]["turn"].asString(), "unknown");
    EXPECT_EQ(info[0]["connect_time"].asString(), "unknown");
    EXPECT_EQ(info[0]["android_version"].asString(), "PC: 2.4.3.7");
    // It carries the figures of the report event that posted it, a
    // thirtieth one. With the test's 10 ms interval a loaded machine may not
    // have decoded a frame by then; the first test shows the decoder and the
    // size once frames flow.
    const std::vector<std::string> texts = Texts();
    ASSERT_GE(texts.size(), 30u);
    bool fromAReport = false;
    for (size_t i = 29; i < texts.size() && !fromAReport; i += 30) {
        const Json::Value report = JsonOf(texts[i]);
        fromAReport = info[0]["video_decoder"].asString() == report["Decoder"].asString() &&
                      info[0]["video_pixel"].asString() ==
                          report["FrameWidthReceived"].asString() + "x" + report["FrameHeightReceived"].asString();
    }
    EXPECT_TRUE(fromAReport) << info[0];
    EXPECT_EQ(info[0]["device_id"].asString(), kKey);
    EXPECT_FALSE(Client()->IsServiceInfoPending());
}

TEST_F(Statistics, RefusedServiceInfoGoesAgainWithTheNextReport) {
    m_backend.SetReply(kServiceInfo, kqservice::ScriptedReply::Json(R"({"status":500,"msg":"busy"})"));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return m_backend.RequestsTo(kServiceInfo).size() >= 2; }, 20s));
    EXPECT_TRUE(Client()->IsServiceInfoPending());
    // A reply without "status" counts as accepted.
    m_backend.SetReply(kServiceInfo, kqservice::ScriptedReply::Json(R"({"msg":"ok"})"));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsServiceInfoPending(); }, 20s));
    const size_t posts = m_backend.RequestsTo(kServiceInfo).size();
    const size_t reports = m_backend.RequestsTo(kQuality).size();
    ASSERT_TRUE(WaitUntil([&] { return m_backend.RequestsTo(kQuality).size() >= reports + 2; }, 20s));
    EXPECT_EQ(m_backend.RequestsTo(kServiceInfo).size(), posts);
}

// A statistics event whose text is nested deeper than the JSON reader's
// limit, delivered as the link delivers its events: the process goes on, the
// event gives the host nothing, and the events after it are read as before.
TEST_F(Statistics, TextNestedTooDeepIsDroppedAndTheProcessGoesOn) {
    Start();
    ASSERT_TRUE(WaitUntil([&] { return TextCount() >= 1; }));
    const std::string deep = "{\"Rtt\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    RtcStatsEvent event;
    event.key = kKey;
    event.text = deep.c_str();
    RtcCallBack(emCallbackEvent_Statistics, &event, static_cast<int64_t>(deep.size()), 0);
    const size_t before = TextCount();
    ASSERT_TRUE(WaitUntil([&] { return TextCount() >= before + 2; }));
    for (const std::string& text : Texts()) EXPECT_TRUE(JsonOf(text).isObject()) << text;
}

// A new game on the same session counts its events from 0 again and sends
// its own service information.
TEST_F(Statistics, ANewLinkCountsFromZeroAndSendsItsServiceInfo) {
    testsupport::ManualClock clock;
    m_backend.SetReply(kServiceInfo, kqservice::ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return m_backend.RequestsTo(kServiceInfo).size() >= 1; }, 20s));
    KQ_ExitGame(m_handle);
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GameStatus() == emGameIdle; }));
    EXPECT_TRUE(m_machine.WaitFor("stop_game", 1));
    m_host.Clear();
    clock.Advance(11s);  // the message server is asked again at once
    Start();
    ASSERT_TRUE(WaitUntil([&] { return m_backend.RequestsTo(kServiceInfo).size() >= 2; }, 20s));
    EXPECT_LT(Client()->Stats().Counter(), 30);
}

}  // namespace
