// A cloud game end to end through the KQ_ API against the local service: the
// session registers with the message server, sends the start command, starts
// the streaming link when the game machine accepts, relays offer, answer and
// candidates as "rtc_sdp", receives the test picture, and stops; then the
// other ways a game goes (take-over, reconnect, hang-up, restart, taken away,
// server error, link and message-server drops).

#include "GameTestSupport.h"

#include "GameDispatch.h"

#include "ManualClock.h"
#include "SdkStatus.h"
#include "SignalMessages.h"
#include "streamlink.h"
#include "tracery.h"

#include "websocket.h"
#include "SignallingClient.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace {

using namespace gametest;
using testsupport::ManualClock;

class Game : public GameFixture {};

std::vector<int> Filter(const std::vector<int>& codes, const std::vector<int>& wanted) {
    std::vector<int> out;
    for (int c : codes) {
        for (int w : wanted) {
            if (c == w) out.push_back(c);
        }
    }
    return out;
}

// How far a decoded frame is from the machine's test picture. The link's
// timestamps are the receiver's, so the picture's time is found as the shift
// of the bars and gradients (0 to 255, its whole period) that fits best.
struct PictureMatch {
    int shift = -1;
    double lumaError = 1e9;    // mean absolute difference per luma sample
    double chromaError = 1e9;  // the same over the chroma samples
};

// H.264 at the machine's rate keeps the mean difference within a few levels
// (at 64 x 48 it is mostly exact; sharp bar edges and the chroma's wrap may
// ring a little at a lower rate).
constexpr double kCodecError = 6.0;

PictureMatch MatchTestPicture(const RecordedFrame& frame) {
    PictureMatch best;
    const size_t chromaSize = static_cast<size_t>(frame.width / 2) * (frame.height / 2);
    std::vector<uint8_t> uv;  // NV12's chroma as I420 planes: u then v
    if (frame.format == kRtcFormatNV12 && frame.u.size() == 2 * chromaSize) {
        uv.resize(2 * chromaSize);
        for (size_t i = 0; i < chromaSize; ++i) {
            uv[i] = frame.u[2 * i];
            uv[chromaSize + i] = frame.u[2 * i + 1];
        }
    } else if (frame.format == kRtcFormatI420 && frame.u.size() == chromaSize && frame.v.size() == chromaSize) {
        uv = frame.u;
        uv.insert(uv.end(), frame.v.begin(), frame.v.end());
    } else {
        return best;
    }
    if (frame.y.size() != static_cast<size_t>(frame.width) * frame.height) return best;
    for (int shift = 0; shift < 256; ++shift) {
        std::vector<uint8_t> y, u, v;
        kqservice::GameMachine::TestPicture(static_cast<uint32_t>(shift) * 10, frame.width, frame.height, &y, &u, &v);
        double luma = 0, chroma = 0;
        for (size_t i = 0; i < y.size(); ++i) luma += std::abs(int(y[i]) - int(frame.y[i]));
        for (size_t i = 0; i < chromaSize; ++i) {
            chroma += std::abs(int(u[i]) - int(uv[i]));
            chroma += std::abs(int(v[i]) - int(uv[chromaSize + i]));
        }
        luma /= static_cast<double>(y.size());
        chroma /= static_cast<double>(2 * chromaSize);
        if (luma + chroma < best.lumaError + best.chromaError) best = {shift, luma, chroma};
    }
    return best;
}

// A process where no link has started yet (the group runs alone): the
// link's one-time set-up (GStreamer, the DTLS certificate, the decoder's
// library) is done once the session has logged in, before any game, so that
// the first game's link does not make it between its start and its offer.
class LinkSetUp : public GameFixture {
protected:
    void SetUp() override {
        // Asked before the fixture logs in; the skip comes after its set-up,
        // which its tear-down expects.
        const bool earlier = RtcPrepared();
        GameFixture::SetUp();
        if (earlier) GTEST_SKIP() << "a link started earlier in this process";
    }
};

TEST_F(LinkSetUp, IsDoneOnceTheSessionHasLoggedInBeforeAnyGame) {
    // Started once the login's status went out, on a thread of its own.
    EXPECT_TRUE(WaitUntil([] { return RtcPrepared(); }));
    // The first game then streams as every other one.
    StartAndStream();
}

// The link's set-up of the process, after the login, held (it takes tens of
// seconds on a loaded machine): a game started meanwhile is not held back
// with it. Its message-server connection, registration and start command go
// out at once, so the 20 s time-out of the message server measures the
// message server alone; its link, once the start is accepted, waits for the
// set-up, and the game then streams.
class LinkSetUpHeld : public GameFixture {
protected:
    void SetUp() override {
        const bool earlier = RtcPrepared();
        CGameClient::SetLinkSetUpHook([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_reached = true;
            m_cv.notify_all();
            // Never for ever: a session thread held here would hold the
            // fixture's tear-down too.
            m_cv.wait_for(lock, std::chrono::seconds(60), [this] { return m_released; });
        });
        m_waitForLinkSetUp = false;
        GameFixture::SetUp();
        if (earlier) GTEST_SKIP() << "a link started earlier in this process";
    }
    void TearDown() override {
        Release();
        // The set-up's thread is the registry's, not the session's: its
        // hook, which waits on this fixture, has returned once it ends.
        EXPECT_TRUE(CGameDispatch::GetInstance()->JoinDeleters(std::chrono::seconds(120)));
        CGameClient::SetLinkSetUpHook(nullptr);
        GameFixture::TearDown();
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_cv.notify_all();
    }
    bool Reached() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_reached; });
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_reached = false;
    bool m_released = false;
};

TEST_F(LinkSetUpHeld, AGameStartedMeanwhileMeetsTheMessageServerAtOnce) {
    ASSERT_TRUE(Reached());
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    EXPECT_TRUE(m_host.WaitForCode(sdkstatus::kMsRegistered)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_TRUE(m_machine.WaitFor("start_game", 1));
    EXPECT_FALSE(RtcPrepared());
    Release();
    // The set-up, released, is made first (over 30 s on a loaded machine);
    // the game then streams as any other.
    ASSERT_TRUE(WaitUntil([] { return RtcPrepared(); }, kLinkSetUpLimit));
    ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kFirstFrame)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_TRUE(m_machine.IsLinkUp());
}

TEST_F(Game, WholeGameFromStartToFirstFrameAndExit) {
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
    const std::vector<int> started = {sdkstatus::kMsRegistered, sdkstatus::kGameStarted, sdkstatus::kLinkConnected,
                                      sdkstatus::kFirstFrame};
    EXPECT_EQ(Filter(m_host.Codes(), started), started);
    EXPECT_EQ(Client()->GameStatus(), emRtcStarted);
    EXPECT_EQ(Client()->ControlVersion(), 2);
    EXPECT_TRUE(Client()->IsServiceInfoPending());

    // Registration and the start command as the servers received them.
    auto registers = m_ms.ReceivedWithId("register");
    ASSERT_GE(registers.size(), 2u);  // the game machine's and the session's
    std::string expected;
    ASSERT_TRUE(signalmsg::BuildRegister(kSerial, kMsToken, &expected));
    EXPECT_EQ(registers.back().text, expected);
    auto starts = m_machine.ReceivedWithId("start_game");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_TRUE(signalmsg::BuildStartGame(kSerial, kKey, 2, kPlayConfig, &expected));
    EXPECT_EQ(starts[0].text, expected);

    // Offer and candidate relayed; the answer and the machine's candidate
    // relayed back; the link is up on both ends.
    auto sdps = m_machine.ReceivedWithId("rtc_sdp");
    ASSERT_GE(sdps.size(), 2u);
    EXPECT_NE(sdps[0].text.find("\"type\":\"offer\""), std::string::npos) << sdps[0].text;
    EXPECT_NE(sdps[1].text.find("\"type\":\"candidate\""), std::string::npos) << sdps[1].text;
    size_t fromMachine = 0;
    for (const auto& r : m_ms.ReceivedWithId("rtc_sdp")) {
        if (r.uid == kKey) {
            EXPECT_TRUE(r.relayed);
            ++fromMachine;
        }
    }
    EXPECT_GE(fromMachine, 2u);  // the answer and the machine's candidates
    EXPECT_TRUE(m_machine.IsLinkUp());
    EXPECT_TRUE(Client()->IsConnected());

    // The picture arrives as the machine drew it, within what H.264 changes.
    ASSERT_TRUE(m_window.WaitForFrames(3));
    RecordedFrame frame = m_window.LastFrame();
    ASSERT_EQ(frame.width, 64);
    ASSERT_EQ(frame.height, 48);
    const PictureMatch match = MatchTestPicture(frame);
    EXPECT_LE(match.lumaError, kCodecError) << "shift " << match.shift;
    EXPECT_LE(match.chromaError, kCodecError) << "shift " << match.shift;
    EXPECT_EQ(m_host.Codes().size(), 4u) << "50009 only once";

    EXPECT_TRUE(WaitForReport("gaming", "start play game"));
    EXPECT_TRUE(WaitForReport("game_event", "gs-ua: Game successfully established. Webrtc Connect Succ"));
    EXPECT_TRUE(
        WaitForReport("game_event", "gs-ua: Game successfully established. Webrtc data channel connect succ"));
    EXPECT_TRUE(WaitForReport("game_event", "Video stream received successfully"));
    // Reports go to "bs_host" with the game's sc_id and token.
    auto reports = Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports[0].raw.find("\"sc_id\":12345"), std::string::npos) << reports[0].raw;
    EXPECT_NE(reports[0].raw.find("\"token\":\"tok-game\""), std::string::npos);
    EXPECT_NE(reports[0].raw.find("\"channel_id\":\"chan-7\""), std::string::npos);

    // Exit: "stop_game" reaches the machine, link and socket stop, 50012 is
    // not delivered.
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(m_machine.WaitFor("stop_game", 1));
    ASSERT_TRUE(signalmsg::BuildStopGame(kSerial, kKey, &expected));
    EXPECT_EQ(m_machine.ReceivedWithId("stop_game")[0].text, expected);
    ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty(); }));
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    EXPECT_EQ(StopRtc(kKey), -1);  // no link left under the key
    EXPECT_TRUE(WaitUntil([&] { return !m_ms.IsRegistered(kSerial); }));
    EXPECT_TRUE(WaitForReport("game_quit", "ua->gs: User Stop Game " + expected));
    EXPECT_TRUE(WaitForReport("game_quit", "gs->ua: Stop Game Succ. type = 1"));
    for (int code : m_host.Codes()) EXPECT_NE(code, 50012);
}

// The loopback raw transport, chosen explicitly, carries the machine's
// picture byte for byte; the frame's timestamp is the machine's own.
class RawGame : public GameFixture {
protected:
    void SetUp() override {
        m_transport = RtcTransport();
        SetRtcTransport(kRtcTransportRaw);
        GameFixture::SetUp();
    }
    void TearDown() override {
        GameFixture::TearDown();
        SetRtcTransport(m_transport);
    }
    int m_transport = kRtcTransportWebRtc;
};

TEST_F(RawGame, PictureArrivesByteForByte) {
    StartAndStream();
    ASSERT_TRUE(m_window.WaitForFrames(3));
    RecordedFrame frame = m_window.LastFrame();
    ASSERT_EQ(frame.width, 64);
    ASSERT_EQ(frame.height, 48);
    EXPECT_EQ(frame.format, kRtcFormatI420);
    std::vector<uint8_t> y, u, v;
    kqservice::GameMachine::TestPicture(static_cast<uint32_t>(frame.timestamp), 64, 48, &y, &u, &v);
    EXPECT_EQ(frame.y, y);
    EXPECT_EQ(frame.u, u);
    EXPECT_EQ(frame.v, v);
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(m_machine.WaitFor("stop_game", 1));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty(); }));
}

// Start parameters whose play_config asks the game machine for a picture.
std::string WithPicture(const std::string& params, int width, int height, int fps) {
    Json::Value p;
    std::istringstream in(params);
    Json::CharReaderBuilder reader;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(reader, in, &p, &errors)) << errors;
    p["play_config"] = kqservice::GameMachine::BuildPlayConfig(width, height, fps);
    return Json::writeString(Json::StreamWriterBuilder(), p);
}

// The picture a start asks for is the one that arrives: its size, and the
// game-like picture at the frame's own time, byte for byte.
class RawPicture : public RawGame {
protected:
    void ExpectAskedPicture(int width, int height) {
        ASSERT_TRUE(KQ_StartGame(m_handle, WithPicture(Params(), width, height, 60).c_str(), 2, HostRecorder::CallBack,
                                 &m_host));
        ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
        ASSERT_TRUE(m_window.WaitForFrames(3));
        const kqservice::GameMachine::PictureSettings asked = m_machine.Picture();
        EXPECT_EQ(width, asked.width);
        EXPECT_EQ(height, asked.height);
        EXPECT_NEAR(60.0, asked.fps, 0.01);
        EXPECT_TRUE(asked.gameLike);
        const RecordedFrame frame = m_window.LastFrame();
        ASSERT_EQ(width, frame.width);
        ASSERT_EQ(height, frame.height);
        std::vector<uint8_t> y, u, v;
        kqservice::GameMachine::GamePicture(static_cast<uint32_t>(frame.timestamp), width, height, &y, &u, &v);
        EXPECT_TRUE(frame.y == y) << "luma differs at timestamp " << frame.timestamp;
        EXPECT_TRUE(frame.u == u && frame.v == v) << "chroma differs at timestamp " << frame.timestamp;
        ASSERT_TRUE(KQ_ExitGame(m_handle));
    }
};

TEST_F(RawPicture, PlayConfigAsks1280x720At60) { ExpectAskedPicture(1280, 720); }

TEST_F(RawPicture, PlayConfigAsks1920x1080At60) { ExpectAskedPicture(1920, 1080); }

// Over WebRTC the full-HD picture is encoded and decoded at its size.
TEST_F(Game, FullHdPictureArrivesAtItsSizeOverWebRtc) {
    ASSERT_TRUE(
        KQ_StartGame(m_handle, WithPicture(Params(), 1920, 1080, 60).c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
    ASSERT_TRUE(m_window.WaitForFrames(3));
    const RecordedFrame frame = m_window.LastFrame();
    EXPECT_EQ(1920, frame.width);
    EXPECT_EQ(1080, frame.height);
    ASSERT_TRUE(KQ_ExitGame(m_handle));
}

TEST_F(Game, DataChannelMessagesReachWindowAndHost) {
    StartAndStream();
    // Frames go on arriving meanwhile (also one on its way after the stream
    // stops, however late): only the window's other kinds are counted.
    const size_t base = m_window.NonFrameMessages();
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    std::vector<uint8_t> cursor = {0xA3, 0x06, 2, 3, 4};
    cursor.insert(cursor.end(), png.begin(), png.end());
    const std::vector<std::vector<uint8_t>> messages = {
        {0xA3, 0x07, 0x00, 0x64, 0x13, 0x88},                          // mouse 100, 5000
        {0xA3, 0x07, 0x00, 0x64},                                      // too short: dropped
        {0xA3, 0x0B, 0x00, 0x00},                                      // empty URL: logged only
        {0xA3, 0x0B, 0x00, 0x09, 'h', 'i'},                            // URL past the end: dropped
        {0xA3, 0x0B, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'},             // URL "hello"
        {0xA3, 0x05, 0x01},                                            // unknown module
        {0xA2, 0x07, 0x00, 0x01, 0x00, 0x01},                          // not 0xA3
        {0xA3, 0x04, 0x01, 0x00, 0x01, 0x00, 0x02, 0x12, 0x34, 0xAB, 0xCD},  // rumble
        cursor,
    };
    // The first frame says nothing of the machine's end of the data channel,
    // which may open a moment later on a loaded machine: the first message
    // goes once the channel takes it (a refused one is not queued).
    ASSERT_TRUE(WaitUntil([&] { return m_machine.SendData(messages.front()) == 0; }));
    for (size_t i = 1; i < messages.size(); ++i) ASSERT_EQ(m_machine.SendData(messages[i]), 0);
    // A last mouse position closes the batch: the link keeps the order and
    // hands every message to the session on its one thread, so once the last
    // has arrived every message before it has been handled (no waiting for
    // what might still come).
    ASSERT_EQ(m_machine.SendData({0xA3, 0x07, 0x00, 0x01, 0x00, 0x02}), 0);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<T_MousePos> positions = m_window.MousePositions();
        return !positions.empty() && positions.back().x == 1 && positions.back().y == 2;
    }));
    EXPECT_EQ(m_window.NonFrameMessages(), base + 4);
    auto mouse = m_window.MousePositions();
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0].x, 100);
    EXPECT_EQ(mouse[0].y, 5000);
    EXPECT_EQ(m_host.Data(), std::vector<std::string>{"hello"});
    auto rumbles = m_window.Rumbles();
    ASSERT_EQ(rumbles.size(), 1u);
    EXPECT_EQ(rumbles[0].index, 1);
    EXPECT_EQ(rumbles[0].left, 1);
    EXPECT_EQ(rumbles[0].right, 2);
    EXPECT_EQ(rumbles[0].low, 0x1234);
    EXPECT_EQ(rumbles[0].high, 0xABCD);
    auto cursors = m_window.Cursors();
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_EQ(cursors[0].first.type, 2);
    EXPECT_EQ(cursors[0].first.hotX, 3);
    EXPECT_EQ(cursors[0].first.hotY, 4);
    EXPECT_EQ(cursors[0].first.length, static_cast<int32_t>(png.size()));
    EXPECT_EQ(cursors[0].second, png);
}

TEST_F(Game, TakeOverAndReconnectSendTheirCommands) {
    struct Case {
        bool (*call)(void*, const char*, int, SdkEventCallBack, void*);
        const char* id;
        const char* report;
    };
    const Case cases[] = {
        {KQ_TakePlayGame, "takePlayGame", "start take play game"},
        {KQ_ReconPlayGame, "reconPlayGame", "start recon play game"},
    };
    ManualClock clock;
    size_t stops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_host.Clear();
        m_machine.SetControlVersion("");
        ASSERT_TRUE(c.call(m_handle, Params().c_str(), 1, HostRecorder::CallBack, &m_host));
        ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
        EXPECT_EQ(Client()->ControlVersion(), 1);
        auto cmds = m_machine.ReceivedWithId(c.id);
        ASSERT_EQ(cmds.size(), 1u);
        std::string expected;
        if (std::string(c.id) == "takePlayGame") {
            ASSERT_TRUE(signalmsg::BuildTakePlayGame(kSerial, kKey, 1, kPlayConfig, &expected));
        } else {
            ASSERT_TRUE(signalmsg::BuildReconPlayGame(kSerial, kKey, 1, kPlayConfig, &expected));
        }
        EXPECT_EQ(cmds[0].text, expected);
        EXPECT_TRUE(WaitForReport("gaming", c.report));
        ASSERT_TRUE(KQ_ExitGame(m_handle));
        ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle && !Client()->IsStopRequested(); }))
            << Client()->GameStatus() << Client()->IsStopRequested() << Client()->GetGlKey();
        // The machine must have taken this game's "stop_game" before the next
        // game starts: the stop travels on the old socket and the next start
        // on a new one, which the message server relays on their own threads,
        // so a stop relayed late would end the next game's link instead.
        // The machine handles its messages in order on one thread, so once
        // the stop is recorded, the next command is handled after it.
        ASSERT_TRUE(m_machine.WaitFor("stop_game", ++stops));
        // The next game connects once the last attempt lies 10 s back.
        clock.Advance(11s);
    }
}

// The game machine's key is a secret: a whole game at trace level (start,
// signalling both ways, the link on both ends, stop) leaves no copy of it in
// the log, only its tag.
TEST_F(Game, TraceLogHoldsNoGameMachineKey) {
    const std::string key = "gl-quiet-key-5d1e";
    kqservice::GameMachine machine{key};
    ASSERT_TRUE(machine.Start(m_ms.Url()));
    ASSERT_TRUE(KQ_StartGame(m_handle, Params(key).c_str(), 1, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(machine.WaitFor("stop_game", 1));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
    machine.Stop();

    const std::string file = tracery::CurrentLogFile();
    ASSERT_FALSE(file.empty());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    // The lines that carry it were written, with the tag in its place.
    EXPECT_NE(log.find("streamlink [gl-q\xe2\x80\xa6]"), std::string::npos);
    EXPECT_NE(log.find("\"to\":\"gl-q\xe2\x80\xa6\""), std::string::npos);
    size_t at = log.find(key);
    EXPECT_EQ(at, std::string::npos) << log.substr(at == std::string::npos ? 0 : log.rfind('\n', at) + 1, 300);
}

TEST_F(Game, TakeOverFromAnotherDevice) {
    testsupport::SignallingClient other;
    ASSERT_TRUE(other.Connect(m_ms.Url()));
    ASSERT_TRUE(other.Send(kqservice::MessageServer::BuildRegister("ua", "SN-OTHER", "t")));
    ASSERT_TRUE(m_ms.WaitForRegistered("SN-OTHER"));
    std::string start;
    ASSERT_TRUE(signalmsg::BuildStartGame("SN-OTHER", kKey, 0, "c", &start));
    ASSERT_TRUE(other.Send(start));
    ASSERT_TRUE(WaitUntil([&] { return m_machine.Client() == "SN-OTHER"; }));

    ASSERT_TRUE(KQ_TakePlayGame(m_handle, Params().c_str(), 1, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_EQ(m_machine.Client(), kSerial);
    EXPECT_TRUE(WaitUntil([&] { return other.Has("\"id\":\"taken_away\""); }));
    ASSERT_TRUE(m_window.WaitForFrames(2));
}

TEST_F(Game, HangUpThenExitSendsNoStopGame) {
    StartAndStream();
    ASSERT_TRUE(KQ_HangUpGame(m_handle, "hang-cfg"));
    ASSERT_TRUE(m_host.WaitForCode(50022));
    auto hang = m_machine.ReceivedWithId("set_hang_up_timer");
    ASSERT_EQ(hang.size(), 1u);
    std::string expected;
    ASSERT_TRUE(signalmsg::BuildSetHangUpTimer(kSerial, kKey, "hang-cfg", &expected));
    EXPECT_EQ(hang[0].text, expected);
    EXPECT_TRUE(WaitForReport("gaming", "start hangup play game"));
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    EXPECT_TRUE(WaitForReport("game_event", "gs->ua: Stop Game Succ. type = 4"));
    EXPECT_TRUE(HasReport("game_event", "ua->gs: User Stop Game"));
    EXPECT_TRUE(m_machine.ReceivedWithId("stop_game").empty());
    EXPECT_EQ(StopRtc(kKey), -1);
}

// A host that quits during a game ends the session right after the exit:
// the last stop report still carries the game's sc_id and token and reaches
// the back end, although the un-initialisation stops the report pool and
// clears the session at once.
TEST_F(Game, ExitThenUnInitStillPostsTheLastStopReport) {
    StartAndStream();
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(KQ_SdkUnInit(m_handle));
    ASSERT_TRUE(WaitForReport("game_quit", "gs->ua: Stop Game Succ. type = 1"));
    int last = 0;
    for (const Report& r : Reports()) {
        if (r.body != "gs->ua: Stop Game Succ. type = 1") continue;
        ++last;
        EXPECT_NE(r.raw.find("\"sc_id\":12345"), std::string::npos) << r.raw;
        EXPECT_NE(r.raw.find("\"token\":\"tok-game\""), std::string::npos) << r.raw;
        EXPECT_NE(r.raw.find("\"sn\":\"" + std::string(kSerial) + "\""), std::string::npos) << r.raw;
    }
    EXPECT_EQ(last, 1);
}

// A host that destroys its session and exits from a callback of its
// starting game, on each of the library's threads that raises one there: the
// message server's registration (50003, on the socket's reader) and the
// link's connection and first frame (50006, 50009, on the link's thread).
// The process ends with the host's own code, and no deletion runs on past
// the library's exit work (the child's own exit handler, which runs after
// it, checks): the deletion would wait for the session thread, which waits
// for the reader, and for the link's end, none of which can come while the
// exiting thread is inside its callback. The child ends in that handler:
// the test's own service runs in it and goes on answering the session's
// reports through the exit, where its threads meet the process's static
// destructors (seen once beside stress-ng: a thread of the service ended the
// child by std::terminate), which is no part of what is tried here.
TEST_F(Game, DestroyAndExitFromACallbackOfTheStartingGameEndAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int when : {sdkstatus::kMsRegistered, sdkstatus::kLinkConnected, sdkstatus::kFirstFrame}) {
        SCOPED_TRACE(when);
        EXPECT_EXIT(
            {
                struct Exiter {
                    void* handle = nullptr;
                    int when = 0;
                    static void AfterExitWork() {
                        _exit(CGameDispatch::GetInstance()->JoinDeleters(0ms) ? 0 : 8);
                    }
                    static void CallBack(int type, void* data, void* user) {
                        auto* e = static_cast<Exiter*>(user);
                        if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != e->when) return;
                        std::atexit(&AfterExitWork);
                        CGameDispatch::MoveExitWorkFirst();
                        KQ_DestroySdkClass(e->handle);
                        std::exit(0);
                    }
                } exiter;
                exiter.handle = m_handle;
                exiter.when = when;
                if (!KQ_StartGame(m_handle, Params().c_str(), 2, &Exiter::CallBack, &exiter)) _exit(3);
                std::this_thread::sleep_for(testsupport::kWaitLimit);
                _exit(4);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(Game, HangUpRefusedRaises50023AndNeedsALink) {
    EXPECT_FALSE(KQ_HangUpGame(m_handle, "x"));  // no game
    StartAndStream();
    m_machine.SetReply("set_hang_up_timer", 500, "no");
    ASSERT_TRUE(KQ_HangUpGame(m_handle, "x"));
    ASSERT_TRUE(m_host.WaitForCode(50023));
    EXPECT_EQ(m_host.Statuses().back().text, "游戏挂机失败[500]");
}

TEST_F(Game, RestartSendsItsTextsAndReportsTheReply) {
    StartAndStream();
    ASSERT_TRUE(KQ_RestartGame(m_handle, "10", "1"));
    ASSERT_TRUE(m_host.WaitForCode(50020));
    auto restart = m_machine.ReceivedWithId("restart_game");
    ASSERT_EQ(restart.size(), 1u);
    std::string expected;
    ASSERT_TRUE(signalmsg::BuildRestartGame(kSerial, kKey, "10", "1", &expected));
    EXPECT_EQ(restart[0].text, expected);
    EXPECT_TRUE(WaitForReport("gaming", "restart play game"));

    m_machine.SetReply("restart_game", 503, "busy");
    ASSERT_TRUE(KQ_RestartGame(m_handle, "10", "0"));
    ASSERT_TRUE(m_host.WaitForCode(50021));
    EXPECT_EQ(m_host.Statuses().back().text, "重启游戏失败[503]");
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    EXPECT_TRUE(WaitForReport("game_event", "gs->ua: restart game ack is error. code: 503 msg: busy"));
}

// A restart that did not go out leaves the game what it was: its stop is
// still reported as the stop of a started game.
TEST_F(Game, RestartThatIsNotSentLeavesTheGameType) {
    StartAndStream();
    const std::string tooLong(2000, '9');  // no room in the message's buffer
    EXPECT_FALSE(KQ_RestartGame(m_handle, tooLong.c_str(), "1"));
    EXPECT_EQ(Client()->GameType(), emGameTypeStart);
    EXPECT_TRUE(m_machine.ReceivedWithId("restart_game").empty());
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    EXPECT_TRUE(WaitForReport("game_quit", "gs->ua: Stop Game Succ. type = 1"));
    EXPECT_FALSE(HasReport("game_quit", "gs->ua: Stop Game Succ. type = 6"));
}

TEST_F(Game, RestartWithoutAConnectionReportsFailure) {
    void* other = KQ_CreatSdkClass(0);
    EXPECT_FALSE(KQ_RestartGame(other, "1", "1"));  // never initialised: no socket
    KQ_DestroySdkClass(other);
    // A session whose socket is not connected sends nothing either, and its
    // game type stays.
    EXPECT_FALSE(KQ_RestartGame(m_handle, "1", "1"));
    EXPECT_FALSE(HasReport("gaming", "restart play game"));
    EXPECT_EQ(Client()->GameType(), emGameTypeNone);
}

// KQ_CloseWin without a window closes nothing, so the host keeps hearing
// from the session, main flag or not.
TEST_F(Game, CloseWinWithoutAWindowLeavesTheHostCallbackOn) {
    StartAndStream();
    EXPECT_TRUE(KQ_CloseWin(m_handle, nullptr, true));
    EXPECT_TRUE(KQ_CloseWin(m_handle, nullptr, false));
    ASSERT_TRUE(KQ_HangUpGame(m_handle, "hang-cfg"));
    EXPECT_TRUE(m_host.WaitForCode(50022));
    // The frames still reach the main window.
    const size_t frames = m_window.FrameCount();
    EXPECT_TRUE(m_window.WaitForFrames(frames + 2));
}

TEST_F(Game, TakenAwayThenExitSendsNoStopGame) {
    StartAndStream();
    ASSERT_TRUE(m_machine.SendToClient("taken_away", 200, "another device"));
    ASSERT_TRUE(m_host.WaitForCode(50028));
    EXPECT_EQ(Client()->GameType(), emGameTypeTakenAway);
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    EXPECT_TRUE(WaitForReport("game_event", "gs->ua: Stop Game Succ. type = 5"));
    EXPECT_TRUE(HasReport("game_event", "ua->gs: User Stop Game"));
    EXPECT_TRUE(m_machine.ReceivedWithId("stop_game").empty());
}

// After a drop the link and the socket still run; the exit stops them.
TEST_F(Game, ServerErrorDropsTheGameAndExitStopsLinkAndSocket) {
    StartAndStream();
    ASSERT_TRUE(m_machine.SendToClient("server_err", 511, "crashed"));
    ASSERT_TRUE(m_host.WaitForCode(50014));
    const std::vector<int> dropped = {sdkstatus::kRunFail, sdkstatus::kServerError};
    EXPECT_EQ(Filter(m_host.Codes(), dropped), dropped);
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    EXPECT_TRUE(WaitForReport("game_event", "gs->ua: server_err ack is error. code: 511 msg: crashed"));
    EXPECT_TRUE(m_ms.IsRegistered(kSerial));
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    EXPECT_TRUE(WaitForReport("game_quit", "gs->ua: Stop Game Succ. type = 1"));
    EXPECT_EQ(StopRtc(kKey), -1);
    EXPECT_TRUE(WaitUntil([&] { return !m_ms.IsRegistered(kSerial); }));
    EXPECT_TRUE(m_machine.ReceivedWithId("stop_game").empty());
}

TEST_F(Game, LinkDropRaises50008AndExitStopsTheRest) {
    StartAndStream();
    m_machine.DropLink();
    ASSERT_TRUE(m_host.WaitForCode(50008));
    // The session goes idle right after the event.
    EXPECT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle && !Client()->IsGameStarted(); }));
    EXPECT_TRUE(WaitForReport("game_event", "ua->gs: Webrtc disconnect width gs. Stop Game"));
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    EXPECT_TRUE(WaitUntil([&] { return !m_ms.IsRegistered(kSerial); }));
    EXPECT_EQ(StopRtc(kKey), -1);
    // A start while the stop is still being carried out is refused.
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested(); }));
    // Idle again: a new game starts.
    ManualClock clock;
    clock.Advance(11s);
    m_host.Clear();
    StartAndStream();
}

// webrtcbin may take longer than ten seconds over the game machine's answer
// on a loaded machine (the first link's one-time set-up; held here past ten
// seconds): the machine waits for it, and the game comes up.
TEST_F(Game, AnAnswerSlowerThanTenSecondsStillStartsTheGame) {
    ManualClock clock;
    m_machine.SetAnswerTrouble(11000, false);
    ASSERT_NO_FATAL_FAILURE(StartAndStream());
    ASSERT_TRUE(m_window.WaitForFrames(1));
}

// A game machine that cannot make its answer tells the session's link at
// once: the link fails (50007) long before the 180 s link time-out, which
// the stopped clock keeps from coming at all.
TEST_F(Game, AnAnswerThatCannotBeMadeFailsTheLinkAtOnce) {
    ManualClock clock;
    m_machine.SetAnswerTrouble(0, true);
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50007)) << ::testing::PrintToString(m_host.Codes());
    for (int code : m_host.Codes()) EXPECT_NE(code, 50009);
}

// A lost link no longer counts as connected: the link exports refuse, and a
// reconnect whose link never comes up ends with 50007 at the link time-out.
TEST_F(Game, LostLinkIsNotConnectedAndAReconnectWithoutALinkTimesOut) {
    ManualClock clock;
    StartAndStream();
    ASSERT_TRUE(KQ_SetEnableAudioPlay(m_handle, true));
    m_machine.DropLink();
    ASSERT_TRUE(m_host.WaitForCode(50008));
    EXPECT_FALSE(Client()->IsConnected());
    EXPECT_FALSE(KQ_SetEnableAudioPlay(m_handle, false));
    EXPECT_FALSE(KQ_SetMouseData(m_handle, 1, 1, 10, 10, 0, 0, 0, 0));
    EXPECT_FALSE(KQ_SetKeyboardData(m_handle, {{0x41, 1}}));
    EXPECT_FALSE(KQ_SendTextToGs(m_handle, 1, "t", 1));

    // The game machine takes the reconnect but never answers it: no link.
    m_machine.SetAnswer("reconPlayGame", false);
    clock.Advance(11s);  // the message server is asked again at once
    m_host.Clear();
    ASSERT_TRUE(KQ_ReconPlayGame(m_handle, Params().c_str(), 1, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_machine.WaitFor("reconPlayGame", 1));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emStartGameCmd; }));
    EXPECT_FALSE(KQ_SetEnableAudioPlay(m_handle, true));
    clock.Advance(179s);
    Passes();
    for (int code : m_host.Codes()) EXPECT_NE(code, 50007);
    clock.Advance(1s);
    ASSERT_TRUE(m_host.WaitForCode(50007));
    EXPECT_EQ(m_host.Statuses().back().text, "启动游戏失败，服务连接失败或超时");
    EXPECT_TRUE(WaitForReport("game_event", "ua->gs: rtc timeout, establishment failed"));
}

// A new start after a drop ends the dropped game's link, which otherwise
// would go on streaming into the session under its old key.
TEST_F(Game, NewStartAfterADropEndsTheDroppedLink) {
    ManualClock clock;
    kqservice::GameMachine second{"gl-key-8"};
    ASSERT_TRUE(second.Start(m_ms.Url()));
    StartAndStream();
    ASSERT_TRUE(m_machine.SendToClient("server_err", 500, "broken"));
    ASSERT_TRUE(m_host.WaitForCode(50014));
    EXPECT_TRUE(m_machine.IsLinkUp());  // a drop by a reply leaves the link
    clock.Advance(11s);
    m_host.Clear();
    ASSERT_TRUE(KQ_StartGame(m_handle, Params("gl-key-8").c_str(), 0, HostRecorder::CallBack, &m_host));
    EXPECT_TRUE(WaitUntil([&] { return !m_machine.IsLinkUp(); }));
    EXPECT_EQ(StopRtc(kKey), -1);  // no link left under the old key
    ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_TRUE(second.IsLinkUp());
    EXPECT_EQ(Client()->GetGlKey(), "gl-key-8");
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(second.WaitFor("stop_game", 1));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested(); }));
    second.Stop();
}

// A game machine still busy with the game before answers that game's stop
// only after the next game's start command has come in: the message server
// hands the late "stop_game_ack" to the device's newest connection, the new
// game's. It comes before the new start's acknowledgement and answers the
// stop before, so the new game goes on to its first frame.
TEST_F(Game, LateStopAckOfTheGameBeforeDoesNotEndTheNextStart) {
    StartAndStream();
    m_machine.SetAckStop(false);
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(m_machine.WaitFor("stop_game", 1));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
    m_host.Clear();

    m_machine.SetAnswer("start_game", false);  // wire text fixed by the design
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_machine.WaitFor("start_game", 2));
    // Wire texts fixed by the design.
    ASSERT_TRUE(
        m_machine.SendRaw(std::string(R"({"id":"stop_game_ack","from":")") + kKey + R"(","to":")" + kSerial + R"("})"));
    ASSERT_TRUE(m_machine.SendRaw(std::string(R"({"id":"start_game","from":")") + kKey + R"(","to":")" + kSerial +
                                  R"(","body":{"code":200,"msg":"success","control_version":"2.0"}})"));
    ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_EQ(Filter(m_host.Codes(), {50012}), std::vector<int>{});
    EXPECT_FALSE(HasReport("game_quit", "gs->ua: GS CallStop Game."));
    EXPECT_TRUE(m_machine.IsLinkUp());

    // A stop_game_ack once the game runs still ends it.
    m_host.Clear();
    ASSERT_TRUE(
        m_machine.SendRaw(std::string(R"({"id":"stop_game_ack","from":")") + kKey + R"(","to":")" + kSerial + R"("})"));
    ASSERT_TRUE(m_host.WaitForCode(50012));
    EXPECT_TRUE(WaitForReport("game_quit", "gs->ua: GS CallStop Game."));
}

// A host that starts its next game from the callback that tells it the game
// machine ended the game before (50012 on the session thread): the start is
// taken (the stop's work is done by then) and the new game runs to its
// picture; a stop asked from the same callback ends that new game.
struct NextGameHost {
    void* handle = nullptr;
    std::string params;
    bool exitToo = false;
    HostRecorder* recorder = nullptr;
    std::atomic<bool> triggered{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> started{false};
    std::atomic<bool> exited{false};

    static void CallBack(int type, void* data, void* user) {
        auto* self = static_cast<NextGameHost*>(user);
        HostRecorder::CallBack(type, data, self->recorder);
        if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != sdkstatus::kGameStopped ||
            self->triggered.exchange(true))
            return;
        self->started = KQ_StartGame(self->handle, self->params.c_str(), 0, CallBack, self);
        if (self->exitToo) self->exited = KQ_ExitGame(self->handle);
        self->returned = true;
    }
};

class GameNextFromStop : public GameFixture, public ::testing::WithParamInterface<bool> {
protected:
    NextGameHost m_next;  // outlives the session's callbacks
};

TEST_P(GameNextFromStop, StartsFromTheCallbackOfTheGameMachinesStop) {
    m_next.handle = m_handle;
    m_next.params = Params();
    m_next.exitToo = GetParam();
    m_next.recorder = &m_host;
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 0, NextGameHost::CallBack, &m_next));
    ASSERT_TRUE(m_host.WaitForCode(50009, 25s)) << ::testing::PrintToString(m_host.Codes());
    // Wire texts fixed by the design.
    ASSERT_TRUE(m_machine.SendToClient("stop_game_ack", 200, "success"));
    ASSERT_TRUE(WaitUntil([&] { return m_next.returned.load(); }, 30s)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_TRUE(m_next.started.load()) << ::testing::PrintToString(m_host.Codes());
    if (!m_next.exitToo) {
        ASSERT_TRUE(m_host.WaitForCode(50009, 25s, 2)) << ::testing::PrintToString(m_host.Codes());
        EXPECT_FALSE(Client()->IsStopRequested());
        EXPECT_TRUE(m_machine.IsLinkUp());
        ASSERT_TRUE(KQ_ExitGame(m_handle));
    } else {
        EXPECT_TRUE(m_next.exited.load());
    }
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GameStatus() == emGameIdle; }));
}

INSTANTIATE_TEST_SUITE_P(ThenExit, GameNextFromStop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("AndExits") : std::string("AndPlays");
                         });

// A host that un-initialises and initialises the session again from a status
// callback, on whatever library thread the callback runs: the signalling
// thread (50003, 50011) or the link's thread (50006, 50009). The calls
// return (no export waits for the thread it is called on), the new init logs
// in, and a new game runs.
struct ReInitHost {
    void* handle = nullptr;
    int trigger = 0;
    std::string url;
    std::string serial;
    HostRecorder* before = nullptr;
    HostRecorder* after = nullptr;
    std::atomic<bool> triggered{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> unInit{false};
    std::atomic<bool> init{false};

    static void CallBack(int type, void* data, void* user) {
        auto* self = static_cast<ReInitHost*>(user);
        if (type == SDK_EVENT_STATUS && static_cast<SdkStatusEvent*>(data)->code == self->trigger &&
            !self->triggered.exchange(true)) {
            self->unInit = KQ_SdkUnInit(self->handle);
            self->init = KQ_SdkInit(self->handle, self->url.c_str(), "", self->serial.c_str(), "tok-again",
                                    HostRecorder::CallBack, self->after);
            self->returned = true;
            return;
        }
        HostRecorder::CallBack(type, data, self->before);
    }
};

// The hosts are members: they outlive the session's callbacks, which end
// with the fixture's un-initialisation.
class GameReInit : public GameFixture, public ::testing::WithParamInterface<int> {
protected:
    ReInitHost m_reinit;
    HostRecorder m_after;
};

TEST_P(GameReInit, FromACallbackOnALibraryThreadReturnsAndLogsInAgain) {
    ReInitHost& reinit = m_reinit;
    HostRecorder& after = m_after;
    reinit.handle = m_handle;
    reinit.trigger = GetParam();
    reinit.url = m_backend.HttpUrl();
    reinit.serial = kSerial;
    reinit.before = &m_host;
    reinit.after = &after;
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 0, ReInitHost::CallBack, &reinit));
    if (!WaitUntil([&] { return reinit.returned.load(); }, 30s)) {
        // The callback's thread is stuck inside the library for good; the
        // process cannot end normally (the test's clean-up would wait too).
        std::fprintf(stderr, "re-initialising from the callback of %d never returned: deadlock\n", GetParam());
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_TRUE(reinit.unInit);
    EXPECT_TRUE(reinit.init);
    ASSERT_TRUE(after.WaitForCode(50000, 20s)) << ::testing::PrintToString(after.Codes());
    EXPECT_TRUE(Client()->IsLoggedIn());
    EXPECT_TRUE(Client()->IsRunning());
    // The game the callback cut short is gone; a new one runs to its picture.
    ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle; }));
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 0, HostRecorder::CallBack, &after));
    ASSERT_TRUE(after.WaitForCode(50009, 25s)) << ::testing::PrintToString(after.Codes());
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GameStatus() == emGameIdle; }));
}

INSTANTIATE_TEST_SUITE_P(StatusEvents, GameReInit,
                         ::testing::Values(sdkstatus::kMsRegistered, sdkstatus::kGameStarted, sdkstatus::kLinkConnected,
                                           sdkstatus::kFirstFrame),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

TEST_F(Game, MessageServerDropReconnectsWithoutASecondStart) {
    ManualClock clock;
    StartAndStream();
    ASSERT_TRUE(m_ms.Drop(kSerial));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsMsConnected(); }));
    // The drop reaches the client before the server's own end of the
    // connection has let the registration go.
    ASSERT_TRUE(WaitUntil([&] { return !m_ms.IsRegistered(kSerial); }));
    Passes();
    EXPECT_FALSE(m_ms.IsRegistered(kSerial));
    clock.Advance(11s);
    ASSERT_TRUE(m_host.WaitForCode(50003, 10s, 2));
    ASSERT_TRUE(m_ms.WaitForRegistered(kSerial));
    EXPECT_EQ(Client()->GameStatus(), emRtcStarted);
    EXPECT_EQ(m_machine.ReceivedWithId("start_game").size(), 1u);
    // The link went on meanwhile.
    const size_t frames = m_window.FrameCount();
    EXPECT_TRUE(m_window.WaitForFrames(frames + 2));
}

TEST_F(Game, PingsTheMessageServerEvery30Seconds) {
    ManualClock clock;
    StartAndStream();
    Passes();
    EXPECT_TRUE(m_ms.ReceivedWithId("ping").empty());
    clock.Advance(30s);
    ASSERT_TRUE(m_ms.WaitForMessages("ping", 1));
    std::string expected;
    ASSERT_TRUE(signalmsg::BuildPing(kSerial, "12345", "room-3", &expected));
    EXPECT_EQ(m_ms.ReceivedWithId("ping")[0].text, expected);
    Passes();
    EXPECT_EQ(m_ms.ReceivedWithId("ping").size(), 1u);
}

TEST_F(Game, RefusedStartAndRegistration) {
    m_machine.SetReply("start_game", 500, "busy");
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 0, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50015));
    EXPECT_EQ(m_host.Statuses().back().text, "启动游戏失败[500]");
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    EXPECT_TRUE(WaitForReport("game_event", "gs->ua: start game ack is error. code: 500 msg: busy"));
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GetGlKey().empty(); }));

    ManualClock clock;
    clock.Advance(11s);
    m_host.Clear();
    m_ms.PushRegisterReply(403, "bad token");
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 0, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50005));
    EXPECT_EQ(m_host.Statuses().back().text, "启动游戏失败，消息交换签名认证异常[403]");
    EXPECT_TRUE(WaitForReport("game_event", "ms->ua: start game ack is error. code: 403 msg: bad token"));
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
}

TEST_F(Game, StartGuards) {
    // Not JSON, or a fatal member missing: refused, nothing changes.
    EXPECT_FALSE(KQ_StartGame(m_handle, "not json", 0, HostRecorder::CallBack, &m_host));
    EXPECT_FALSE(KQ_StartGame(m_handle, nullptr, 0, HostRecorder::CallBack, &m_host));
    // Take-over and reconnect with unusable parameters leave the session idle.
    EXPECT_FALSE(KQ_TakePlayGame(m_handle, "{}", 0, HostRecorder::CallBack, &m_host));
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    EXPECT_FALSE(KQ_ReconPlayGame(m_handle, "[1]", 0, HostRecorder::CallBack, &m_host));
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    EXPECT_TRUE(KQ_ExitGame(m_handle));  // idle: nothing to do
    StartAndStream();
    // A second start while the game runs is refused with the status and
    // leaves the running game's parameters alone.
    EXPECT_FALSE(KQ_StartGame(m_handle, Params("gl-other").c_str(), 0, HostRecorder::CallBack, &m_host));
    EXPECT_EQ(Client()->GetGlKey(), kKey);
    EXPECT_TRUE(WaitForReport("game_quit", "The game state is wrong and cannot continue. status = 5"));
    EXPECT_FALSE(KQ_ReconPlayGame(m_handle, Params().c_str(), 0, HostRecorder::CallBack, &m_host));
}

TEST_F(Game, StartBeforeLoginIsRefusedAndReported) {
    void* other = KQ_CreatSdkClass(0);
    m_backend.SetReply("/api/handle/sdkLoading", kqservice::ScriptedReply::Json(R"({"status":401})"));
    HostRecorder host;
    ASSERT_TRUE(KQ_SdkInit(other, m_backend.HttpUrl().c_str(), "", "SN-OTHER", "tok", HostRecorder::CallBack, &host));
    ASSERT_TRUE(host.WaitForCode(50002));
    const size_t before = Reports().size();
    EXPECT_FALSE(KQ_ReconPlayGame(other, Params().c_str(), 0, HostRecorder::CallBack, &host));
    EXPECT_FALSE(KQ_StartGame(other, Params().c_str(), 0, HostRecorder::CallBack, &host));
    EXPECT_TRUE(WaitForReport("game_quit", "sdk channel is not init"));
    EXPECT_EQ(Reports().size(), before + 1);
    KQ_SdkUnInit(other);
    KQ_DestroySdkClass(other);
}

// The pause between message-server attempts spaces the reconnects of one
// game. A new game after one that ended (by the player's exit or by a
// refusing reply) opens its socket at once: with the session's clock
// standing still no pause can pass, and the new game still plays.
TEST_F(Game, NewGameOpensItsSocketWithoutWaitingForTheReconnectPause) {
    struct Ending {
        const char* name;
        std::function<void()> end;
    };
    const Ending endings[] = {
        {"exit",
         [this] {
             ASSERT_TRUE(KQ_ExitGame(m_handle));
             ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested(); }));
             // The next start must not overtake this stop at the machine.
             ASSERT_TRUE(m_machine.WaitFor("stop_game", 1));
         }},
        {"server error",
         [this] {
             ASSERT_TRUE(m_machine.SendToClient("server_err", 500, "broken"));
             ASSERT_TRUE(m_host.WaitForCode(50014));
         }},
    };
    ManualClock clock;
    StartAndStream();
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        ending.end();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(Client()->GameStatus(), emGameIdle);
        const size_t accepted = m_ms.AcceptedConnections();
        m_host.Clear();
        ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 0, HostRecorder::CallBack, &m_host));
        ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kFirstFrame)) << ::testing::PrintToString(m_host.Codes());
        EXPECT_EQ(m_ms.AcceptedConnections(), accepted + 1);
    }
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested(); }));
}

// A reconnect or take-over that the player starts as soon as the window of the
// game before has closed comes while the library is still ending that game
// (its link, its socket, the stop report): the start waits for that end and
// then runs, instead of being refused.
TEST_F(Game, ReconnectAndTakeOverRightAfterAnExitWaitForItsEnd) {
    struct Case {
        bool (*call)(void*, const char*, int, SdkEventCallBack, void*);
        const char* id;
    };
    const Case cases[] = {
        {KQ_ReconPlayGame, "reconPlayGame"},
        {KQ_TakePlayGame, "takePlayGame"},
    };
    StartAndStream();
    size_t stops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(KQ_ExitGame(m_handle));
        // The stop's message reaches the machine before the new game's
        // command (they travel on different sockets).
        ASSERT_TRUE(m_machine.WaitFor("stop_game", ++stops));
        m_host.Clear();
        EXPECT_TRUE(c.call(m_handle, Params().c_str(), 1, HostRecorder::CallBack, &m_host));
        EXPECT_FALSE(Client()->IsStopRequested());
        ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kFirstFrame)) << ::testing::PrintToString(m_host.Codes());
        EXPECT_EQ(m_machine.ReceivedWithId(c.id).size(), 1u);
    }
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested(); }));
}

// A host that un-initialises its session right after the game's exit and
// plays on at once with a new session on the same game machine: the first
// session's stop, still running (its pause before the socket's close is
// lengthened here, so that the new game's link is up before the stop ends),
// ends its own link only, never the one the new session started under the
// same machine key.
TEST_F(Game, AStopStillRunningAfterAnUnInitLeavesTheNextSessionsLinkAlone) {
    StartAndStream();
    struct PauseLength {
        PauseLength() { CGameClient::SetSocketClosePauseMs(5000); }
        ~PauseLength() { CGameClient::SetSocketClosePauseMs(100); }
    } pause;
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    // The session thread has begun the stop and is in its pause.
    ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle; }));
    KQ_SdkUnInit(m_handle);

    HostRecorder next;
    gametest::RecordingWindow window;
    void* second = KQ_CreatSdkClass(0);
    ASSERT_NE(second, nullptr);
    static_cast<CGameClient*>(second)->SetMainWindow(&window);
    ASSERT_TRUE(
        KQ_SdkInit(second, m_backend.HttpUrl().c_str(), "", kSerial, "tok-init", HostRecorder::CallBack, &next));
    ASSERT_TRUE(next.WaitForCode(50000));
    next.Clear();
    ASSERT_TRUE(KQ_StartGame(second, Params().c_str(), 0, HostRecorder::CallBack, &next));
    EXPECT_TRUE(next.WaitForCode(sdkstatus::kFirstFrame)) << ::testing::PrintToString(next.Codes());
    // The first session's stop has run to its end.
    EXPECT_TRUE(WaitUntil([&] { return Client()->IsRunFinished(); }));
    EXPECT_TRUE(m_machine.IsLinkUp());
    // Its pictures go on.
    EXPECT_TRUE(window.WaitForFrames(window.FrameCount() + 10)) << ::testing::PrintToString(next.Codes());

    KQ_ExitGame(second);
    KQ_SdkUnInit(second);
    KQ_DestroySdkClass(second);
}

}  // namespace
