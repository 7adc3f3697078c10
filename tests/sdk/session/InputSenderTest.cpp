// The session's input path: when packets go out, their sequence numbers, the
// resend cycles of keyboard and gamepad state, and the resend threads.
#include "InputSender.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Records every packet and signalling message the sender hands over.
class RecordingLink : public CInputSender::Link {
public:
    std::atomic<bool> canSend{true};
    std::atomic<int> version{0};
    std::atomic<bool> signalling{true};
    int16_t caps = 1;
    int16_t num = -127;

    bool CanSendInput() override { return canSend; }
    int InjectInput(const uint8_t* data, int size) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.emplace_back(data, data + size);
        m_cv.notify_all();
        return 42;
    }
    int ControlVersion() override {
        if (onVersion) onVersion();
        return version;
    }
    // Called at every look at the version (each packet built); set before
    // any thread sends.
    std::function<void()> onVersion;
    bool HasSignalling() override { return signalling; }
    int SendSignalling(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signals.push_back(text);
        return 7;
    }
    std::string DeviceSerial() override { return "SN-1"; }
    std::string GameMachineKey() override { return "gl-1"; }
    int16_t KeyState(int vk) override { return vk == 0x14 ? caps : vk == 0x90 ? num : 0; }

    std::vector<Bytes> Packets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    std::vector<Bytes> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Bytes> out;
        out.swap(m_packets);
        return out;
    }
    std::vector<std::string> Signals() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_signals;
    }
    // Waits until `pred` holds for the packets (polling guard for the thread tests).
    template <typename Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return testsupport::WaitUntil(m_cv, lock, [&] { return pred(m_packets); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Bytes> m_packets;
    std::vector<std::string> m_signals;
};

std::list<T_KeyboardEvent> Keys(std::initializer_list<T_KeyboardEvent> k) { return std::list<T_KeyboardEvent>(k); }

Bytes KeyboardBytes(uint8_t kind, std::initializer_list<T_KeyboardEvent> keys) {
    Bytes b{1, static_cast<uint8_t>(3 * keys.size() + 4), kind, 1};
    for (const T_KeyboardEvent& k : keys) {
        b.push_back(static_cast<uint8_t>(k.key >> 8));
        b.push_back(static_cast<uint8_t>(k.key));
        b.push_back(k.down ? 1 : 0);
    }
    b.push_back(0xFF);
    return b;
}

int CountKind(const std::vector<Bytes>& packets, uint8_t kind) {
    int n = 0;
    for (const Bytes& p : packets) n += p.size() > 2 && p[2] == kind;
    return n;
}

class InputSenderTest : public ::testing::Test {
protected:
    RecordingLink link;
    CPacketSequence sequence;
    CInputSender sender{link, sequence};

    // n resend cycles of each kind; the packets they sent.
    std::vector<Bytes> KeyboardTicks(int n) {
        for (int i = 0; i < n; ++i) sender.KeyboardResendTick();
        return link.Take();
    }
    std::vector<Bytes> PadTicks(int n) {
        for (int i = 0; i < n; ++i) sender.GamePadResendTick();
        return link.Take();
    }
};

}  // namespace

TEST_F(InputSenderTest, VersionTwoNumbersMouseKeyboardAndPadPacketsAndWraps) {
    link.version = 2;
    for (int i = 0; i < 86; ++i) {
        sender.OnMouse(1, 1, 10, 10, 0, 0, 0, 0);
        sender.OnKeyboard(Keys({{0x41, 1}}));
        sender.OnGamePad(0, 1, 0, 0, 0, 0, 0, 0);
    }
    sender.KeyboardResendTick();  // the 259th numbered packet, a resend
    // Touch and text carry 1 and take no number.
    sender.SendTouch(0, 0, 0, {});
    sender.SendText(1, "a", 1);
    sender.OnMouse(1, 1, 10, 10, 0, 0, 0, 0);

    const std::vector<Bytes> packets = link.Packets();
    ASSERT_EQ(262u, packets.size());
    for (int i = 0; i < 259; ++i) ASSERT_EQ(static_cast<uint8_t>(i % 256), packets[i][0]) << i;
    EXPECT_EQ(6, packets[258][2]);
    EXPECT_EQ(1, packets[259][0]);  // touch
    EXPECT_EQ(1, packets[260][0]);  // text
    EXPECT_EQ(3, packets[261][0]);  // numbering went on where it was
}

TEST_F(InputSenderTest, OtherVersionsAlwaysSendOne) {
    for (int version : {0, 1}) {
        link.version = version;
        sender.OnMouse(1, 1, 10, 10, 0, 0, 0, 0);
        sender.OnKeyboard(Keys({{0x41, 1}}));
        sender.OnGamePad(0, 1, 0, 0, 0, 0, 0, 0);
        sender.KeyboardResendTick();
        sender.GamePadResendTick();
    }
    const std::vector<Bytes> packets = link.Packets();
    ASSERT_EQ(10u, packets.size());
    for (const Bytes& p : packets) EXPECT_EQ(1, p[0]);
    EXPECT_EQ(0, sequence.Next());  // untouched
}

TEST_F(InputSenderTest, NothingGoesOutOrIsStoredWhileTheSessionMayNotSend) {
    link.canSend = false;
    sender.OnMouse(1, 1, 10, 10, 0, 0, 0, 0);
    EXPECT_TRUE(sender.OnKeyboard(Keys({{0x41, 1}})));
    EXPECT_EQ(0, sender.OnGamePad(0, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(sender.SendTouch(1, 2, 3, {{1, 2, 3, 4}}));
    EXPECT_TRUE(sender.SendText(1, "abc", 3));
    EXPECT_FALSE(sender.SendText(1, "abc", -1));  // the length is checked first
    EXPECT_FALSE(sender.KeyboardResendTick());
    EXPECT_TRUE(link.Packets().empty());

    bool updated = true;
    EXPECT_TRUE(sender.KeyboardState(&updated).empty());
    EXPECT_FALSE(updated);
    sender.GamePadState(&updated);
    EXPECT_FALSE(updated);

    link.canSend = true;
    sender.OnMouse(1, 1, 0, 10, 0, 0, 0, 0);  // no width
    sender.OnMouse(1, 1, 10, 0, 0, 0, 0, 0);  // no height
    EXPECT_TRUE(link.Packets().empty());
    EXPECT_EQ(42, sender.OnGamePad(0, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(sender.SendTouch(1, 2, 3, {{1, 2, 3, 4}}));
    EXPECT_EQ(2u, link.Packets().size());
}

TEST_F(InputSenderTest, ReleasingTheOnlyHeldKeySendsFiveResends) {
    sender.OnKeyboard(Keys({{0x41, 1}}));
    EXPECT_EQ((std::vector<Bytes>{KeyboardBytes(1, {{0x41, 1}})}), link.Take());
    // Held: resent every cycle.
    EXPECT_EQ(std::vector<Bytes>(10, KeyboardBytes(6, {{0x41, 1}})), KeyboardTicks(10));

    sender.OnKeyboard(Keys({{0x41, 0}}));
    EXPECT_EQ((std::vector<Bytes>{KeyboardBytes(1, {{0x41, 0}})}), link.Take());
    EXPECT_EQ(std::vector<Bytes>(5, KeyboardBytes(6, {{0x41, 0}})), KeyboardTicks(20));
}

TEST_F(InputSenderTest, ReleasingOneOfTwoKeysStaysHeld) {
    sender.OnKeyboard(Keys({{0x41, 1}, {0x42, 1}}));
    sender.OnKeyboard(Keys({{0x41, 1}, {0x42, 0}}));
    link.Take();
    EXPECT_EQ(std::vector<Bytes>(30, KeyboardBytes(6, {{0x41, 1}, {0x42, 0}})), KeyboardTicks(30));
    // Held is decided only when a new state arrives.
    sender.OnKeyboard(Keys({{0x41, 0}}));
    link.Take();
    EXPECT_EQ(5u, KeyboardTicks(30).size());
}

TEST_F(InputSenderTest, EmptyKeyListSendsNothingEvenFromTheResendCycle) {
    sender.OnKeyboard(Keys({{0x41, 1}}));
    sender.OnKeyboard({});
    bool updated = false;
    EXPECT_TRUE(sender.KeyboardState(&updated).empty());
    EXPECT_TRUE(updated);
    EXPECT_EQ(1u, link.Take().size());
    EXPECT_TRUE(KeyboardTicks(10).empty());
}

TEST_F(InputSenderTest, OverLongListsAreRefusedAndLeaveTheState) {
    sender.OnKeyboard(Keys({{0x41, 1}}));
    link.Take();
    std::list<T_KeyboardEvent> many(inputpacket::kMaxKeyboardEntries + 1, T_KeyboardEvent{0x42, 1});
    EXPECT_FALSE(sender.OnKeyboard(many));
    EXPECT_TRUE(link.Packets().empty());
    EXPECT_EQ(1u, sender.KeyboardState().size());
    many.pop_back();
    EXPECT_TRUE(sender.OnKeyboard(many));
    ASSERT_EQ(1u, link.Packets().size());
    EXPECT_EQ(3 * inputpacket::kMaxKeyboardEntries + 5, link.Take()[0].size());

    std::list<T_TouchPoint> points(inputpacket::kMaxTouchPoints + 1, T_TouchPoint{1, 1, 1, 1});
    EXPECT_FALSE(sender.SendTouch(0, 0, 0, points));
    EXPECT_FALSE(sender.SendText(1, std::string(254, 'x').c_str(), 254));
    EXPECT_FALSE(sender.SendText(1, nullptr, 2));
    EXPECT_TRUE(link.Packets().empty());
    EXPECT_TRUE(sender.SendText(1, std::string(253, 'x').c_str(), 253));
    EXPECT_EQ(256u, link.Take()[0].size());
}

TEST_F(InputSenderTest, StickThresholdDecidesHeld) {
    struct Case {
        const char* name;
        uint16_t buttons;
        uint8_t lt, rt;
        int16_t lx, ly, rx, ry;
        bool held;
    };
    const Case cases[] = {
        {"all resting", 0, 0, 0, 0, 0, 0, 0, false},
        {"everything at 9", 0, 9, 9, 9, -9, 9, -9, false},
        {"LX at 10", 0, 0, 0, 10, 0, 0, 0, true},
        {"LY at -10", 0, 0, 0, 0, -10, 0, 0, true},
        {"RX at -10", 0, 0, 0, 0, 0, -10, 0, true},
        {"RY at 10", 0, 0, 0, 0, 0, 0, 10, true},
        {"left trigger at 10", 0, 10, 0, 0, 0, 0, 0, true},
        {"right trigger at 10", 0, 0, 10, 0, 0, 0, 0, true},
        {"LX at -32768", 0, 0, 0, -32768, 0, 0, 0, true},
        {"a button", 0x1000, 0, 0, 0, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        sender.BeginGamePadResend();
        sender.OnGamePad(1, c.buttons, c.lt, c.rt, c.lx, c.ly, c.rx, c.ry);
        link.Take();
        const std::vector<Bytes> sent = PadTicks(12);
        EXPECT_EQ(c.held ? 12u : 5u, sent.size()) << c.name;
        for (const Bytes& p : sent) EXPECT_EQ(8, p[2]) << c.name;
    }
}

TEST_F(InputSenderTest, ResendCyclesSkipWhileTheLinkIsDownAndResume) {
    sender.OnGamePad(0, 0, 0, 0, 0, 0, 0, 0);  // a release: 5 resends due
    link.Take();
    EXPECT_EQ(2u, PadTicks(2).size());
    link.canSend = false;
    EXPECT_TRUE(PadTicks(10).empty());
    link.canSend = true;
    EXPECT_EQ(3u, PadTicks(10).size());
}

// While the data channel opens, what the player does waits and counts as
// handed over; when it opens it goes first, in order, and the resend cycles
// (skipped meanwhile) go on from the state they hold.
TEST_F(InputSenderTest, InputWaitsForTheDataChannelAndGoesInOrderWhenItOpens) {
    // Each call's result for its packet: 0 while it waits, the link's (42) once open.
    auto play = [&](int result) {
        EXPECT_EQ(result, sender.OnMouse(5, 5, 10, 10, 0, 0, 1, 0).injected);  // press
        EXPECT_EQ(result, sender.OnMouse(5, 5, 10, 10, 0, 0, 0, 0).injected);  // release
        EXPECT_EQ(result, sender.OnKeyboard(Keys({{0x41, 1}})).injected);
        EXPECT_EQ(result, sender.OnKeyboard(Keys({{0x41, 0}})).injected);
        EXPECT_EQ(result, sender.OnGamePad(0, 0x10, 0, 0, 0, 0, 0, 0));
        EXPECT_EQ(result, sender.SendTouch(1, 0, 0, {}).injected);
        EXPECT_EQ(result, sender.SendText(9, "go", 2).injected);
    };
    sender.HoldUntilChannelOpen();
    play(0);
    EXPECT_TRUE(link.Packets().empty());
    EXPECT_EQ(7u, sender.HeldInputCount());
    EXPECT_TRUE(KeyboardTicks(10).empty());
    EXPECT_TRUE(PadTicks(10).empty());

    EXPECT_EQ(7u, sender.SendHeldInput());
    const std::vector<Bytes> held = link.Take();
    EXPECT_EQ(0u, sender.HeldInputCount());
    // The resends follow: the key's release five times, the held pad button on.
    EXPECT_EQ(std::vector<Bytes>(5, KeyboardBytes(6, {{0x41, 0}})), KeyboardTicks(10));
    EXPECT_EQ(10u, PadTicks(10).size());

    // The open channel takes the same packets straight away.
    play(42);
    EXPECT_EQ(held, link.Take());
    EXPECT_EQ(0u, sender.HeldInputCount());
}

TEST_F(InputSenderTest, WaitingInputIsDroppedWhenTheLinkGoesOrStartsAgain) {
    sender.HoldUntilChannelOpen();
    sender.OnKeyboard(Keys({{0x41, 1}}));
    sender.DropHeldInput();
    EXPECT_EQ(0u, sender.SendHeldInput());
    // Not held any more: input goes straight to the link.
    sender.OnKeyboard(Keys({{0x42, 1}}));
    EXPECT_EQ((std::vector<Bytes>{KeyboardBytes(1, {{0x42, 1}})}), link.Take());

    // A new link: what waited for the one before never reaches it.
    sender.HoldUntilChannelOpen();
    sender.OnKeyboard(Keys({{0x43, 1}}));
    sender.HoldUntilChannelOpen();
    sender.OnKeyboard(Keys({{0x44, 1}}));
    EXPECT_EQ(1u, sender.SendHeldInput());
    EXPECT_EQ((std::vector<Bytes>{KeyboardBytes(1, {{0x44, 1}})}), link.Take());
}

// Input from several threads while the channel opens: nothing is lost and no
// thread's packets overtake one another, before, during or after the
// opening.
TEST(InputSenderThreads, NothingIsLostOrReorderedAcrossTheChannelsOpening) {
    RecordingLink link;
    CPacketSequence sequence;
    CInputSender sender(link, sequence);
    sender.HoldUntilChannelOpen();
    constexpr int kThreads = 3;
    constexpr int kPerThread = 150;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            started.fetch_add(1);
            for (int i = 0; i < kPerThread; ++i) {
                sender.OnKeyboard(Keys({{static_cast<uint16_t>(t << 8 | i), 1}}));
            }
        });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    sender.SendHeldInput();
    for (std::thread& t : threads) t.join();

    std::vector<int> next(kThreads, 0);
    const std::vector<Bytes> packets = link.Packets();
    ASSERT_EQ(static_cast<size_t>(kThreads * kPerThread), packets.size());
    for (const Bytes& p : packets) {
        const int t = p[4];
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(next[t], p[5]) << "thread " << t;
        next[t] = p[5] + 1;
    }
}

TEST_F(InputSenderTest, DeviceStateGoesOutOnlyWithAMessageServerConnection) {
    EXPECT_EQ(7, sender.SendDeviceState());
    ASSERT_EQ(1u, link.Signals().size());
    EXPECT_EQ(
        "{\"id\":\"uniltrans\",\"from\": \"SN-1\",\"to\":\"gl-1\",\"body\":{\"type\":\"DeviceState\","
        "\"capslock\":1,\"numlock\":-127}}",
        link.Signals()[0]);
    link.signalling = false;
    EXPECT_EQ(0, sender.SendDeviceState());
    EXPECT_EQ(1u, link.Signals().size());
}

// A new state's first send and the resend cycle race: the cycle woken by
// the new state must not repeat it before the first send has left, or the
// game machine sees the repeat first. The first send is held up while it
// builds its packet, long enough for a resend cycle to run.
TEST(InputSenderThreads, AResendNeverOvertakesTheFirstSendOfItsState) {
    struct Case {
        const char* name;
        uint8_t firstKind, resendKind;
        std::function<void(CInputSender&)> press;
    };
    const std::vector<Case> cases = {
        {"keyboard", 1, 6, [](CInputSender& s) { s.OnKeyboard(Keys({{0x41, 1}})); }},
        {"gamepad", 3, 8, [](CInputSender& s) { s.OnGamePad(0, 0x10, 0, 0, 0, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> sleeps{0};
        std::atomic<std::thread::id> pressing{std::thread::id()};
        RecordingLink link;
        CPacketSequence sequence;
        CInputSender sender(link, sequence);
        const auto kinds = [&] {
            std::vector<uint8_t> out;
            for (const Bytes& p : link.Packets())
                if (p.size() > 2) out.push_back(p[2]);
            return out;
        };
        // The first send stalls until a resend cycle has slept its period
        // after the press and had time to send, or a resend has gone.
        link.onVersion = [&] {
            if (std::this_thread::get_id() != pressing.load()) return;
            const int slept = sleeps.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < deadline && sleeps.load() <= slept &&
                   CountKind(link.Packets(), c.resendKind) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        sender.SetResendSleep([&](std::chrono::milliseconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++sleeps;
        });
        sender.StartResendThreads();
        // Both cycles have slept once and wait for input.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return sleeps.load() >= 2; }));
        pressing = std::this_thread::get_id();
        c.press(sender);
        pressing = std::thread::id();
        ASSERT_TRUE(link.WaitFor([&](const std::vector<Bytes>& p) { return CountKind(p, c.resendKind) >= 1; }));
        sender.StopResendThreads();
        sender.JoinResendThreads();
        const std::vector<uint8_t> seen = kinds();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(c.firstKind, seen.front()) << ::testing::PrintToString(seen);
    }
}

TEST(InputSenderThreads, ResendThreadsRepeatHeldStateAndStopOnRequest) {
    // Each thread sleeps only after it has cleared its state: once both have
    // slept, input reaches their cycles. (Declared before the sender, which
    // joins the threads that use them.)
    std::mutex sleepersMutex;
    std::set<std::thread::id> sleepers;
    RecordingLink link;
    CPacketSequence sequence;
    CInputSender sender(link, sequence);
    sender.SetResendSleep([&](std::chrono::milliseconds) {
        {
            std::lock_guard<std::mutex> lock(sleepersMutex);
            sleepers.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    auto bothSlept = [&] {
        return testsupport::WaitUntil([&] {
            std::lock_guard<std::mutex> lock(sleepersMutex);
            return sleepers.size() >= 2;
        });
    };
    sender.StartResendThreads();
    ASSERT_TRUE(sender.KeyboardResendRunning());
    ASSERT_TRUE(sender.GamePadResendRunning());

    ASSERT_TRUE(bothSlept());
    sender.OnKeyboard(Keys({{0x41, 1}}));
    sender.OnGamePad(0, 0x10, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(link.WaitFor([](const std::vector<Bytes>& p) { return CountKind(p, 6) >= 3 && CountKind(p, 8) >= 3; }));

    // Released: exactly five more resends of each, however long we wait.
    sender.OnKeyboard(Keys({{0x41, 0}}));
    sender.OnGamePad(0, 0, 0, 0, 0, 0, 0, 0);
    const Bytes released = KeyboardBytes(6, {{0x41, 0}});
    auto releasedResends = [&](const std::vector<Bytes>& p) {
        int n = 0;
        for (const Bytes& b : p) n += b == released;
        return n;
    };
    ASSERT_TRUE(link.WaitFor([&](const std::vector<Bytes>& p) { return releasedResends(p) >= 5; }));
    sender.StopResendThreads();
    sender.JoinResendThreads();
    EXPECT_EQ(5, releasedResends(link.Packets()));
    EXPECT_FALSE(sender.KeyboardResendRunning());

    // A start right after a stop joins the stopped threads and runs new ones.
    link.Take();
    sender.StartResendThreads();
    sender.StopResendThreads();
    sender.StartResendThreads();
    EXPECT_TRUE(sender.KeyboardResendRunning());
    EXPECT_TRUE(sender.GamePadResendRunning());
    sender.StopResendThreads();
    sender.JoinResendThreads();

    // Stopped threads send nothing; a new start runs again. An idle thread
    // sleeps once and then waits for input, so the record is cleared while
    // no thread runs: each new thread's one sleep is then seen.
    {
        std::lock_guard<std::mutex> lock(sleepersMutex);
        sleepers.clear();
    }
    sender.StartResendThreads();
    ASSERT_TRUE(bothSlept());
    sender.OnKeyboard(Keys({{0x43, 1}}));
    ASSERT_TRUE(link.WaitFor([](const std::vector<Bytes>& p) { return CountKind(p, 6) >= 2; }));
    // The destructor stops and joins them.
}
