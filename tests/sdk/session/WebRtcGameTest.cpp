// A cloud game through the KQ_ API over the WebRTC link: the session's link
// runs on webrtcbin and the local service's game machine answers as a
// webrtcbin peer (H.264 of its test picture, an Opus tone, the data channel),
// all on 127.0.0.1. First frame, decoded frames at the picture's size, input
// packets over the data channel, statistics from the link, audio buffers
// arriving, and a clean stop.

#include "GameTestSupport.h"

#include "SdkStatus.h"
#include "streamlink.h"

#include <json/json.h>

namespace {

using namespace gametest;

class WebRtcGame : public GameFixture {
protected:
    void SetUp() override {
        m_transport = RtcTransport();
        SetRtcTransport(kRtcTransportWebRtc);
        SetRtcIceAddresses({"127.0.0.1"});
        SetRtcStatsInterval(200);
        GameFixture::SetUp();
    }
    void TearDown() override {
        GameFixture::TearDown();
        SetRtcStatsInterval(1000);
        SetRtcIceAddresses({});
        SetRtcTransport(m_transport);
    }
    int m_transport = kRtcTransportWebRtc;
};

Json::Value JsonOf(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST_F(WebRtcGame, PlaysAGameOverWebrtcbin) {
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kFirstFrame)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_TRUE(m_host.WaitForCode(sdkstatus::kLinkConnected));

    // Decoded frames at the test picture's size (64 x 48), close to what the
    // machine encoded: H.264 keeps the bars within a few levels.
    ASSERT_TRUE(m_window.WaitForFrames(10));
    RecordedFrame frame = m_window.LastFrame();
    EXPECT_EQ(frame.width, 64);
    EXPECT_EQ(frame.height, 48);
    ASSERT_EQ(frame.y.size(), 64u * 48u);
    int dark = 0, bright = 0;
    for (uint8_t v : frame.y) {
        dark += v < 110;
        bright += v > 150;
    }
    // Bars of two levels, half the picture each (the rest is edges).
    EXPECT_GT(dark, 64 * 48 / 4);
    EXPECT_GT(bright, 64 * 48 / 4);

    // Input over the data channel reaches the machine as input packets.
    ASSERT_TRUE(KQ_SendTextToGs(m_handle, 5, "webrtc", 6));
    ASSERT_TRUE(WaitUntil([&] {
        for (const kqservice::InputPacket& p : m_machine.InputPackets())
            if (p.type == kqservice::InputPacket::Text && p.text == "webrtc") return true;
        return false;
    }));

    // The machine's data-channel messages reach the window.
    ASSERT_EQ(m_machine.SendData({0xA3, 0x07, 0x00, 0x64, 0x13, 0x88}), 0);
    ASSERT_TRUE(WaitUntil([&] { return !m_window.MousePositions().empty(); }));
    EXPECT_EQ(m_window.MousePositions().back().x, 100);
    EXPECT_EQ(m_window.MousePositions().back().y, 5000);

    // Statistics from the link with plausible figures: the machine sends 50
    // frames a second; one interval may see a burst after a stall on a loaded
    // machine, so some interval (not every one) shows a rate near that.
    Json::Value last;
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& text : m_host.NetworkInfo()) {
            Json::Value v = JsonOf(text);
            if (v["FrameWidthReceived"].asInt() == 64 && v["ReceiveFPS"].asInt() > 0 &&
                v["ReceiveFPS"].asInt() <= 120 && v["RTT"].asInt() >= 0 && v["RTT"].asInt() < 1000) {
                last = v;
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(last["CodecName"].asString(), "H264");
    EXPECT_NE(last["Decoder"].asString(), "raw");
    EXPECT_EQ(last["FrameHeightReceived"].asInt(), 48);

    // The tone arrives as decoded audio.
    ASSERT_TRUE(WaitUntil([&] { return RtcAudioBuffers(kKey) > 5; }));

    // A clean stop: the link ends with the game.
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(m_machine.WaitFor("stop_game", 1));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty(); }));
    EXPECT_EQ(StopRtc(kKey), -1);
    EXPECT_EQ(RtcAudioBuffers(kKey), -1);
    for (int code : m_host.Codes()) EXPECT_NE(code, 50012);
}

}  // namespace
