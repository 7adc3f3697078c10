// In-game work of a session against the local service: the input packets of
// the KQ_ exports and of the input sink as the game machine receives them
// through the loopback link, the in-game commands as the game machine
// receives them and the status events of its replies, and the guards of the
// in-game exports.

#include "GameTestSupport.h"

#include "JsonText.h"
#include "ManualClock.h"
#include "streamlink.h"
#include "tracery.h"

#include <json/json.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

using testsupport::JsonOf;

namespace {

using namespace gametest;
using kqservice::InputPacket;

// The monitor counts of the 50041 events the host received.
std::vector<int> MonitorCounts(const HostRecorder& host) {
    std::vector<int> counts;
    for (const testsupport::HostEvent& e : host.Statuses()) {
        if (e.code == 50041) counts.push_back(e.monitorCount);
    }
    return counts;
}

std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes) { return {bytes.begin() + 1, bytes.end()}; }

class InGame : public GameFixture {
protected:
    void Start() {
        ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
        // A first message-server connection that stalls is retried after 10 s.
        ASSERT_TRUE(m_host.WaitForCode(50009, 25s)) << ::testing::PrintToString(m_host.Codes());
        ASSERT_TRUE(m_machine.WaitLinkUp());
        // The first frame can come before this end's data channel opens (a
        // second game in a process starts faster); the tests' first input
        // packets go once it is open, which the session reports.
        ASSERT_TRUE(
            WaitForReport("game_event", "gs-ua: Game successfully established. Webrtc data channel connect succ"));
    }
    // Packets of a type received so far.
    std::vector<InputPacket> Of(InputPacket::Type type) {
        std::vector<InputPacket> out;
        for (InputPacket& p : m_machine.InputPackets()) {
            if (p.type == type) out.push_back(p);
        }
        return out;
    }
    bool WaitPackets(InputPacket::Type type, size_t n) {
        return WaitUntil([&] { return Of(type).size() >= n; });
    }
    // Resends after the last first-send packet of the type whose entries
    // (keyboard) match.
    size_t ResendsAfterLast(InputPacket::Type type, const std::function<bool(const InputPacket&)>& match) {
        std::vector<InputPacket> all = Of(type);
        size_t last = all.size();
        for (size_t i = 0; i < all.size(); ++i) {
            if (!all[i].resend) last = i;
        }
        size_t n = 0;
        for (size_t i = last + 1; i < all.size(); ++i) {
            if (all[i].resend && match(all[i])) ++n;
        }
        return n;
    }
};

// ---------------------------------------------------------------------------
// Input packets through the loopback link

TEST_F(InGame, MouseTouchAndTextArriveAsTheirExactBytes) {
    Start();
    // Buttons beyond the three are cut; relative values travel as signed bytes.
    EXPECT_TRUE(KQ_SetMouseData(m_handle, 960, 540, 1920, 1080, 3, 0xFE, 0xFF, 0xFF));
    EXPECT_TRUE(KQ_SetMouseData(m_handle, 1921, 0, 1920, 1080, 0, 0, 1, 1));
    ASSERT_TRUE(WaitPackets(InputPacket::Mouse, 2));
    std::vector<InputPacket> mouse = Of(InputPacket::Mouse);
    EXPECT_EQ(Tail(mouse[0].bytes), (std::vector<uint8_t>{11, 2, 8, 0x13, 0x88, 0x13, 0x88, 3, 0xFE, 7, 0xFF}));
    EXPECT_EQ(mouse[1].x, 10005);
    EXPECT_EQ(mouse[1].btn, 1);
    EXPECT_EQ(mouse[1].wheel, 1);

    std::list<T_TouchPoint> points{{1, 2, 0x0102, 0x0304}, {7, 31, 1000, 2000}};
    EXPECT_TRUE(KQ_SetTouchData(m_handle, 9, 2, 5, points));
    EXPECT_TRUE(KQ_SetTouchData(m_handle, 1, 0, 0, {}));
    ASSERT_TRUE(WaitPackets(InputPacket::Touch, 2));
    std::vector<InputPacket> touch = Of(InputPacket::Touch);
    EXPECT_EQ(touch[0].bytes, (std::vector<uint8_t>{1, 16, 0, 0, 9, (2 << 5) | 5, (1 << 5) | 2, 0x01, 0x02, 0x03,
                                                   0x04, (7 << 5) | 31, 0x03, 0xE8, 0x07, 0xD0, 0}));
    EXPECT_EQ(touch[1].bytes, (std::vector<uint8_t>{1, 6, 0, 0, 1, 0, 0}));

    EXPECT_TRUE(KQ_SendTextToGs(m_handle, 5, "hi\xd6\xd0", 4));
    ASSERT_TRUE(WaitPackets(InputPacket::Text, 1));
    EXPECT_EQ(Of(InputPacket::Text)[0].bytes, (std::vector<uint8_t>{1, 6, 5, 'h', 'i', 0xD6, 0xD0}));

    // The largest text that fits the length byte goes whole; one more is refused.
    const std::string longest(253, 'x');
    EXPECT_TRUE(KQ_SendTextToGs(m_handle, 9, longest.c_str(), 253));
    ASSERT_TRUE(WaitPackets(InputPacket::Text, 2));
    const InputPacket big = Of(InputPacket::Text)[1];
    EXPECT_EQ(big.bytes.size(), 256u);
    EXPECT_EQ(big.length, 255);
    EXPECT_EQ(big.text, longest);
    const std::string tooLong(254, 'y');
    EXPECT_FALSE(KQ_SendTextToGs(m_handle, 9, tooLong.c_str(), 254));
    EXPECT_FALSE(KQ_SendTextToGs(m_handle, 9, "abc", -1));
    // Nothing else followed: the machine still holds two texts.
    EXPECT_TRUE(KQ_SendTextToGs(m_handle, 1, "end", 3));
    ASSERT_TRUE(WaitPackets(InputPacket::Text, 3));
    EXPECT_EQ(Of(InputPacket::Text)[2].text, "end");
}

TEST_F(InGame, KeyboardIsResentWhileHeldAndFiveTimesAfterRelease) {
    Start();
    EXPECT_TRUE(KQ_SetKeyboardData(m_handle, {{0x41, 1}}));
    ASSERT_TRUE(WaitPackets(InputPacket::Keyboard, 4));  // the first send and resends
    std::vector<InputPacket> keys = Of(InputPacket::Keyboard);
    EXPECT_FALSE(keys[0].resend);
    EXPECT_EQ(Tail(keys[0].bytes), (std::vector<uint8_t>{7, 1, 1, 0x00, 0x41, 1, 0xFF}));
    for (size_t i = 1; i < keys.size(); ++i) {
        EXPECT_TRUE(keys[i].resend);
        EXPECT_EQ(keys[i].kind, 6);
        EXPECT_EQ(keys[i].keys, (std::vector<std::pair<uint16_t, uint8_t>>{{0x41, 1}}));
    }

    EXPECT_TRUE(KQ_SetKeyboardData(m_handle, {{0x41, 0}}));
    auto released = [](const InputPacket& p) {
        return p.keys == std::vector<std::pair<uint16_t, uint8_t>>{{0x41, 0}};
    };
    ASSERT_TRUE(WaitUntil([&] { return ResendsAfterLast(InputPacket::Keyboard, released) >= 5; }));
    // No sixth resend of the release.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ResendsAfterLast(InputPacket::Keyboard, released), 5u);
    EXPECT_EQ(Of(InputPacket::Keyboard).back().keys, (std::vector<std::pair<uint16_t, uint8_t>>{{0x41, 0}}));

    // An empty list sends nothing.
    const size_t before = Of(InputPacket::Keyboard).size();
    EXPECT_TRUE(KQ_SetKeyboardData(m_handle, {}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Of(InputPacket::Keyboard).size(), before);
}

TEST_F(InGame, GamePadFromTheInputSinkIsSentAndResent) {
    Start();
    EXPECT_EQ(Client()->OnGamePad(1, 0x1234, 10, 250, 1000, -1000, 10, -32768), 0);
    ASSERT_TRUE(WaitPackets(InputPacket::GamePad, 3));
    std::vector<InputPacket> pads = Of(InputPacket::GamePad);
    EXPECT_EQ(Tail(pads[0].bytes),
              (std::vector<uint8_t>{16, 3, 2, 1, 0x12, 0x34, 10, 250, 0x03, 0xE8, 0xFC, 0x18, 0x00, 0x0A, 0x80, 0x00}));
    EXPECT_TRUE(pads[1].resend);
    EXPECT_EQ(Tail(pads[1].bytes)[1], 8);
    // A stick resting below 10 counts as released: five more, then silence.
    EXPECT_EQ(Client()->OnGamePad(1, 0, 0, 0, 9, -9, 0, 0), 0);
    auto resting = [](const InputPacket& p) { return p.wButtons == 0 && p.lx == 9 && p.ly == -9; };
    ASSERT_TRUE(WaitUntil([&] { return ResendsAfterLast(InputPacket::GamePad, resting) >= 5; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ResendsAfterLast(InputPacket::GamePad, resting), 5u);
}

// The game machine acknowledges with control version "2.0": mouse, keyboard
// and gamepad packets number themselves from the process-wide counter, touch
// and text always carry 1.
TEST_F(InGame, SequenceNumbersFollowTheControlVersion) {
    Start();
    ASSERT_EQ(Client()->ControlVersion(), 2);
    for (int i = 0; i < 20; ++i) KQ_SetMouseData(m_handle, i, i, 100, 100, 0, 0, 0, 0);
    KQ_SendTextToGs(m_handle, 3, "t", 1);
    KQ_SetTouchData(m_handle, 0, 0, 0, {});
    ASSERT_TRUE(WaitPackets(InputPacket::Mouse, 20));
    ASSERT_TRUE(WaitPackets(InputPacket::Touch, 1));
    ASSERT_TRUE(WaitPackets(InputPacket::Text, 1));
    std::vector<InputPacket> mouse = Of(InputPacket::Mouse);
    for (size_t i = 1; i < mouse.size(); ++i) {
        EXPECT_EQ(static_cast<uint8_t>(mouse[i - 1].sequence + 1), mouse[i].sequence) << i;
    }
    EXPECT_EQ(Of(InputPacket::Touch)[0].sequence, 1);
    EXPECT_EQ(Of(InputPacket::Text)[0].sequence, 1);
}

TEST_F(InGame, WithoutControlVersionTwoEveryPacketCarriesOne) {
    m_machine.SetControlVersion("");
    Start();
    ASSERT_EQ(Client()->ControlVersion(), 1);
    for (int i = 0; i < 5; ++i) KQ_SetMouseData(m_handle, i, i, 100, 100, 0, 0, 0, 0);
    KQ_SetKeyboardData(m_handle, {{0x20, 0}});
    ASSERT_TRUE(WaitPackets(InputPacket::Mouse, 5));
    ASSERT_TRUE(WaitPackets(InputPacket::Keyboard, 1));
    for (const InputPacket& p : m_machine.InputPackets()) EXPECT_EQ(p.sequence, 1);
}

TEST_F(InGame, LockKeyStateGoesToTheGameMachineWhenTheLinkConnects) {
    Start();
    ASSERT_TRUE(m_machine.WaitFor("uniltrans", 1));
    const Json::Value msg = JsonOf(m_machine.ReceivedWithId("uniltrans")[0].text);
    EXPECT_EQ(msg["from"].asString(), kSerial);
    EXPECT_EQ(msg["to"].asString(), kKey);
    EXPECT_EQ(msg["body"]["type"].asString(), "DeviceState");
    EXPECT_TRUE(msg["body"]["capslock"].isInt());
    EXPECT_TRUE(msg["body"]["numlock"].isInt());
    // The sink's call sends it again.
    EXPECT_EQ(Client()->SendDeviceState(), 0);
    EXPECT_TRUE(m_machine.WaitFor("uniltrans", 2));
}

// The serial and the key travel as JSON texts: a quote or a backslash in
// them leaves the lock-key message readable, with the values as they are.
TEST_F(InGame, LockKeyStateOfASerialThatNeedsEscaping) {
    const std::string serial = "SN-\"quoted\"\\x";
    HostRecorder host;
    void* handle = KQ_CreatSdkClass(0);
    ASSERT_NE(handle, nullptr);
    // Un-initialised and destroyed on every way out, before its host goes.
    struct Session {
        void* handle;
        ~Session() {
            KQ_SdkUnInit(handle);
            KQ_DestroySdkClass(handle);
        }
    } session{handle};
    ASSERT_TRUE(KQ_SdkInit(handle, m_backend.HttpUrl().c_str(), "", serial.c_str(), "tok-init",
                           HostRecorder::CallBack, &host));
    ASSERT_TRUE(host.WaitForCode(50000));
    ASSERT_TRUE(KQ_StartGame(handle, Params().c_str(), 0, HostRecorder::CallBack, &host));
    EXPECT_TRUE(host.WaitForCode(50006, 25s)) << ::testing::PrintToString(host.Codes());
    EXPECT_TRUE(m_machine.WaitFor("uniltrans", 1));
    const std::vector<kqservice::GameMachineMessage> received = m_machine.ReceivedWithId("uniltrans");
    if (!received.empty()) {
        const Json::Value msg = JsonOf(received[0].text);
        EXPECT_EQ(msg["from"].asString(), serial);
        EXPECT_EQ(msg["to"].asString(), kKey);
        EXPECT_EQ(msg["body"]["type"].asString(), "DeviceState");
    }
}

// ---------------------------------------------------------------------------
// In-game commands

TEST_F(InGame, EachCommandReachesTheGameMachineAndItsReplyTheHost) {
    m_machine.SetMonitorCount(3);
    Start();
    EXPECT_TRUE(MonitorCounts(m_host).empty());  // only the one asked for below
    m_host.Clear();

    EXPECT_TRUE(KQ_SetVideoLevel(m_handle, "{\"level\":2}"));
    ASSERT_TRUE(m_machine.WaitFor("set_rate_level", 1));
    EXPECT_EQ(JsonOf(m_machine.ReceivedWithId("set_rate_level")[0].text)["level_config"].asString(), "{\"level\":2}");
    EXPECT_TRUE(m_host.WaitForCode(50018));

    EXPECT_TRUE(KQ_SetRoomHandle(m_handle, "room-cfg"));
    ASSERT_TRUE(m_machine.WaitFor("set_handle_enable", 1));
    EXPECT_EQ(JsonOf(m_machine.ReceivedWithId("set_handle_enable")[0].text)["handle_config"].asString(), "room-cfg");

    EXPECT_TRUE(KQ_ManualSave(m_handle, "save-cfg", 8));
    ASSERT_TRUE(m_machine.WaitFor("manual_save", 1));
    EXPECT_EQ(JsonOf(m_machine.ReceivedWithId("manual_save")[0].text)["save_config"].asString(), "save-cfg");
    EXPECT_TRUE(m_host.WaitForCode(50039));

    EXPECT_TRUE(KQ_GetMonitorNum(m_handle));
    ASSERT_TRUE(m_host.WaitForCode(50041));
    EXPECT_EQ(MonitorCounts(m_host), std::vector<int>{3});
    EXPECT_TRUE(KQ_SetMonitorId(m_handle, 1));
    EXPECT_TRUE(m_host.WaitForCode(50043));
    m_machine.SetReply("monitor", 500, "no such monitor");
    EXPECT_TRUE(KQ_SetMonitorId(m_handle, 9));
    EXPECT_TRUE(m_host.WaitForCode(50044));
    const std::vector<kqservice::GameMachineMessage> monitors = m_machine.ReceivedWithId("monitor");
    ASSERT_EQ(monitors.size(), 3u);
    EXPECT_EQ(JsonOf(monitors[0].text)["opt"].asString(), "get");
    EXPECT_EQ(JsonOf(monitors[1].text)["monitorid"].asString(), "1");
    EXPECT_EQ(JsonOf(monitors[2].text)["monitorid"].asString(), "9");

    EXPECT_TRUE(KQ_SetMouseMode(m_handle, 2));
    ASSERT_TRUE(m_machine.WaitFor("mousemode", 1));
    const Json::Value mode = JsonOf(m_machine.ReceivedWithId("mousemode")[0].text);
    EXPECT_EQ(mode["sc_id"].asString(), "12345");
    EXPECT_TRUE(mode["mode"].isInt());
    EXPECT_EQ(mode["mode"].asInt(), 2);

    EXPECT_TRUE(KQ_SendRunas(m_handle, "C:\\game\\run.exe", 16, "-x \"quoted\"", 12));
    ASSERT_TRUE(m_machine.WaitFor("runas", 1));
    const Json::Value runas = JsonOf(m_machine.ReceivedWithId("runas")[0].text);
    EXPECT_EQ(runas["run_path"].asString(), "C:\\game\\run.exe");
    EXPECT_EQ(runas["run_args"].asString(), "-x \"quoted\"");
    // The arguments carry a game-platform login: they reach the machine
    // whole, and the log line of the outgoing message masks them.
    EXPECT_TRUE(KQ_SendRunas(m_handle, "kqshell://steam", 15, "c2VjcmV0LWxvZ2lu Xg==", 21));
    ASSERT_TRUE(m_machine.WaitFor("runas", 2));
    EXPECT_EQ(JsonOf(m_machine.ReceivedWithId("runas")[1].text)["run_args"].asString(), "c2VjcmV0LWxvZ2lu Xg==");
    {
        std::ifstream in(tracery::CurrentLogFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string log = text.str();
        EXPECT_NE(log.find("\"run_path\":\"kqshell://steam\",\"run_args\":\"***\""), std::string::npos);
        EXPECT_EQ(log.find("c2VjcmV0LWxvZ2lu"), std::string::npos);
    }

    const size_t uniltrans = m_machine.ReceivedWithId("uniltrans").size();
    EXPECT_TRUE(KQ_SetClipboardStatus(m_handle, "clip-on", 7));
    ASSERT_TRUE(m_machine.WaitFor("uniltrans", uniltrans + 1));
    const Json::Value clip = JsonOf(m_machine.ReceivedWithId("uniltrans").back().text);
    EXPECT_EQ(clip["body"]["type"].asString(), "clipboardctrl");
    EXPECT_EQ(clip["body"]["config"].asString(), "clip-on");

    EXPECT_TRUE(KQ_SetEnableAudioPlay(m_handle, false));
    EXPECT_TRUE(KQ_SetEnableAudioPlay(m_handle, true));
}

TEST_F(InGame, ConfigurationTooLongForItsMessageIsRefused) {
    Start();
    const std::string big(1100, 'c');
    EXPECT_FALSE(KQ_SetVideoLevel(m_handle, big.c_str()));
    EXPECT_FALSE(KQ_ManualSave(m_handle, big.c_str(), 1100));
    EXPECT_TRUE(KQ_SetVideoLevel(m_handle, "small"));
    ASSERT_TRUE(m_machine.WaitFor("set_rate_level", 1));
    EXPECT_EQ(m_machine.ReceivedWithId("set_rate_level").size(), 1u);
    EXPECT_TRUE(m_machine.ReceivedWithId("manual_save").empty());
}

// Guard table: every in-game export with the session logged in but no game,
// then with the link up but the message server gone.
struct Export {
    const char* name;
    std::function<bool(void*)> call;
    bool needsMessageServer;  // sends a signalling message
};

std::vector<Export> InGameExports() {
    return {
        {"KQ_SetVideoLevel", [](void* h) { return KQ_SetVideoLevel(h, "l"); }, true},
        {"KQ_SetRoomHandle", [](void* h) { return KQ_SetRoomHandle(h, "r"); }, true},
        {"KQ_SetClipboardStatus", [](void* h) { return KQ_SetClipboardStatus(h, "c", 1); }, true},
        {"KQ_SendRunas", [](void* h) { return KQ_SendRunas(h, "p", 1, "a", 1); }, true},
        {"KQ_ManualSave", [](void* h) { return KQ_ManualSave(h, "s", 1); }, true},
        {"KQ_GetMonitorNum", [](void* h) { return KQ_GetMonitorNum(h); }, true},
        {"KQ_SetMonitorId", [](void* h) { return KQ_SetMonitorId(h, 1); }, true},
        {"KQ_SetMouseMode", [](void* h) { return KQ_SetMouseMode(h, 1); }, true},
        {"KQ_SetEnableAudioPlay", [](void* h) { return KQ_SetEnableAudioPlay(h, true); }, false},
        {"KQ_SetMouseData", [](void* h) { return KQ_SetMouseData(h, 1, 1, 10, 10, 0, 0, 0, 0); }, false},
        {"KQ_SetKeyboardData", [](void* h) { return KQ_SetKeyboardData(h, {{0x41, 0}}); }, false},
        {"KQ_SetTouchData", [](void* h) { return KQ_SetTouchData(h, 0, 0, 0, {}); }, false},
        {"KQ_SendTextToGs", [](void* h) { return KQ_SendTextToGs(h, 1, "t", 1); }, false},
    };
}

TEST_F(InGame, WithoutALinkNothingLeavesAndEveryExportSaysSo) {
    for (const Export& e : InGameExports()) EXPECT_FALSE(e.call(m_handle)) << e.name;
    // The decoder choice is local and always taken.
    EXPECT_TRUE(KQ_SetEncodecFormat(m_handle, 1));
    EXPECT_TRUE(Client()->UseH265());
    EXPECT_TRUE(KQ_SetEncodecFormat(m_handle, 2));
    EXPECT_FALSE(Client()->UseH265());
    Passes(2);
    EXPECT_TRUE(m_machine.Received().size() <= 1u);  // at most its own register_ack
    EXPECT_TRUE(m_machine.DataReceived().empty());
}

TEST_F(InGame, AfterTheMessageServerDroppedOnlyTheDataChannelExportsSend) {
    testsupport::ManualClock clock;  // no reconnect of the message server meanwhile
    Start();
    ASSERT_TRUE(m_ms.Drop(kSerial));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsMsConnected(); }));
    const size_t received = m_machine.Received().size();
    for (const Export& e : InGameExports()) EXPECT_EQ(e.call(m_handle), !e.needsMessageServer) << e.name;
    // What went over the link arrived; no command did.
    EXPECT_TRUE(WaitPackets(InputPacket::Text, 1));
    EXPECT_TRUE(WaitPackets(InputPacket::Touch, 1));
    EXPECT_EQ(m_machine.Received().size(), received);
}

// A lost link counts as connected no more: every export that needs it
// refuses (also those of the data channel and the local audio switch).
TEST_F(InGame, AfterTheLinkIsLostEveryExportSaysSo) {
    Start();
    EXPECT_TRUE(KQ_SetEnableAudioPlay(m_handle, true));
    m_machine.DropLink();
    ASSERT_TRUE(m_host.WaitForCode(50008));
    for (const Export& e : InGameExports()) EXPECT_FALSE(e.call(m_handle)) << e.name;
}

TEST_F(InGame, AfterExitNothingIsSent) {
    Start();
    EXPECT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GameStatus() == emGameIdle; }));
    for (const Export& e : InGameExports()) EXPECT_FALSE(e.call(m_handle)) << e.name;
}

}  // namespace
