// Gamepads through SDL virtual joysticks: plugging, player indexes, replay to
// later windows, state sent to the sink and host, and rumble.
#include <gtest/gtest.h>

#include <atomic>
#include <list>

#include "VirtualPad.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

// Atomic because the rumble callback writes from the SDL event thread while the test thread polls.
struct RumbleLog {
    std::atomic<int> calls{0};
    std::atomic<int> low{0};
    std::atomic<int> high{0};
};

int OnRumble(void* user, Uint16 low, Uint16 high) {
    auto* log = static_cast<RumbleLog*>(user);
    log->low = low;
    log->high = high;
    // Counted last, so that a test which sees the new count also sees the strengths belonging to
    // it.
    ++log->calls;
    return 0;
}

struct VirtualPad {
    int instanceId = -1;
    SDL_Joystick* joy = nullptr;  // the test's own handle, to set values
};

// Attaches a virtual pad and opens a second handle to it on the event thread. The instance ID is
// kept because a device index can shift when pads come and go. If attaching fails, the pad keeps
// ID -1 and a null handle.
VirtualPad Attach(int hats, int axes, int buttons, RumbleLog* log = nullptr) {
    VirtualPad pad;
    OnSdl([&] {
        const int index = testsupport::AttachVirtualPad("window test pad", axes, buttons, hats, &OnRumble, log);
        if (index < 0) return;
        pad.joy = SDL_JoystickOpen(index);
        pad.instanceId = SDL_JoystickInstanceID(pad.joy);
    });
    return pad;
}

// Closes the test's handle, then looks the device index up again by instance ID, since the index
// from attaching may be out of date. The loop stops at the match because detaching changes the
// list it walks.
void Detach(VirtualPad& pad) {
    OnSdl([&] {
        if (pad.joy) SDL_JoystickClose(pad.joy);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == pad.instanceId) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
    });
    // TearDown detaches every pad again, including one a test has already unplugged; the null
    // handle keeps it from being closed twice.
    pad.joy = nullptr;
}

// Picks the host's gamepad events of one code, oldest first. In these tests 50034 follows
// plugging, 50035 unplugging, and 50036 carries the mapped state.
std::vector<HostEvent> PadEvents(OpenedWin& w, int code) {
    std::vector<HostEvent> out;
    for (auto& e : w.host.OfType(SDK_EVENT_GAMEPAD))
        if (e.pad.code == code) out.push_back(e);
    return out;
}

class PadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here bypasses the test body, but TearDown still runs, so it has to cope with an
        // empty pad list and null pointers.
        if (!HaveDisplay()) GTEST_SKIP() << "no X display";
        host = std::make_unique<XHost>(20, 700, 160, 120);
        ASSERT_TRUE(host->ok());
        opened = OpenGameWin(host->parent());
        ASSERT_TRUE(opened->win->IsOpen());
    }
    void TearDown() override {
        // Pads go first, while the window and event thread can still handle their removal; the
        // game window goes before the host window that contains it.
        for (auto& p : pads) Detach(p);
        opened.reset();
        host.reset();
    }
    VirtualPad& Plug(int hats, int axes, int buttons, RumbleLog* log = nullptr) {
        pads.push_back(Attach(hats, axes, buttons, log));
        return pads.back();
    }
    // Values are set on the event thread, as all of the fixture's joystick calls are.
    void Set(VirtualPad& p, const std::function<void(SDL_Joystick*)>& fn) {
        OnSdl([&] { fn(p.joy); });
    }

    std::unique_ptr<XHost> host;
    std::unique_ptr<OpenedWin> opened;
    // Tests keep the reference returned by Plug while plugging more pads; a vector could move its
    // elements and leave it dangling.
    std::list<VirtualPad> pads;  // stable references
};

TEST_F(PadTest, PluggedPadSendsItsWholeStateWhileFocused) {
    VirtualPad& pad = Plug(1, 6, 11);
    ASSERT_GE(pad.instanceId, 0);
    ASSERT_TRUE(WaitUntil([&] { return PadEvents(*opened, 50034).size() == 1; }));
    EXPECT_EQ(PadEvents(*opened, 50034)[0].pad.add, 1);
    EXPECT_EQ(PadEvents(*opened, 50034)[0].pad.player, 0);

    // Without a focused window pad values go nowhere.
    SyntheticFocus(*opened->win, false);
    // Cleared after the focus loss was handled, so whatever the sink holds later was sent without
    // focus.
    opened->sink.Clear();
    Set(pad, [](SDL_Joystick* j) { SDL_JoystickSetVirtualAxis(j, 0, 1000); });
    // Nothing signals that an event was not sent, so the test gives it a short time to turn up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(opened->sink.Pads().empty());

    SyntheticFocus(*opened->win, true);
    Set(pad, [](SDL_Joystick* j) { SDL_JoystickSetVirtualButton(j, 0, SDL_PRESSED); });
    ASSERT_TRUE(WaitUntil([&] { return !opened->sink.Pads().empty(); }));
    EXPECT_EQ(opened->sink.Pads().back().buttons, 0x1000);
    EXPECT_EQ(opened->sink.Pads().back().player, 0);
    // Every change sends the whole state.
    Set(pad, [](SDL_Joystick* j) { SDL_JoystickSetVirtualAxis(j, 1, -32768); });
    // Reading back() is fine here, since the wait above made sure that at least one call was
    // recorded.
    ASSERT_TRUE(WaitUntil([&] { return opened->sink.Pads().back().ly == 32767; }));
    PadCall c = opened->sink.Pads().back();
    // Only the axis changed this time, so the button bit proves that the earlier press was sent
    // along again.
    EXPECT_EQ(c.buttons, 0x1000);
    EXPECT_EQ(c.lt, 0);

    Set(pad, [](SDL_Joystick* j) { SDL_JoystickSetVirtualAxis(j, 4, 32767); });
    ASSERT_TRUE(WaitUntil([&] { return opened->sink.Pads().back().lt == 255; }));
    Set(pad, [](SDL_Joystick* j) { SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_RIGHTDOWN); });
    ASSERT_TRUE(WaitUntil([&] { return (opened->sink.Pads().back().buttons & 0x000F) == 0x000A; }));
    auto state = PadEvents(*opened, 50036);
    ASSERT_FALSE(state.empty());
    // Button 0 gives 0x1000 and the right-down hat 0x000A, together 0x100A.
    EXPECT_EQ(state.back().pad.wButtons, 0x100A);
    EXPECT_EQ(state.back().pad.bLeftTrigger, 255);

    // The gamepad option gates the state.
    ASSERT_TRUE(opened->win->setEnableGamePad(false));
    size_t before = opened->sink.Pads().size();
    Set(pad, [](SDL_Joystick* j) { SDL_JoystickSetVirtualButton(j, 1, SDL_PRESSED); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(opened->sink.Pads().size(), before);
}

TEST_F(PadTest, UnknownLayoutIsRefused) {
    Plug(2, 6, 11);
    Plug(1, 8, 11);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(PadEvents(*opened, 50034).empty());
    // Refused pads send no plug event to the host but still count in GetGamePadNum.
    EXPECT_EQ(opened->win->GetGamePadNum(), 2);
}

TEST_F(PadTest, PlayerIndexesAndUnplugging) {
    VirtualPad& first = Plug(1, 6, 11);
    Plug(0, 6, 16);
    ASSERT_TRUE(WaitUntil([&] { return PadEvents(*opened, 50034).size() == 2; }));
    EXPECT_EQ(PadEvents(*opened, 50034)[1].pad.player, 1);
    // Read before the unplugging, which must drop that pad's stored plug event; otherwise windows
    // opened later would be offered a pad that is gone.
    size_t stored = CGameSDLSingleton::GetInstance()->StoredPadEventCount();
    Detach(first);
    ASSERT_TRUE(WaitUntil([&] { return PadEvents(*opened, 50035).size() == 1; }));
    EXPECT_EQ(CGameSDLSingleton::GetInstance()->StoredPadEventCount(), stored - 1);
    EXPECT_EQ(PadEvents(*opened, 50035)[0].pad.player, 0);
    Plug(1, 4, 12);
    ASSERT_TRUE(WaitUntil([&] { return PadEvents(*opened, 50034).size() == 3; }));
    // The new pad takes index 0, freed by the first one, although its layout differs and the
    // second pad still holds 1.
    EXPECT_EQ(PadEvents(*opened, 50034)[2].pad.player, 0);
}

TEST_F(PadTest, RumbleNeedsTheMotorOptionAndAPadOfThatPlayer) {
    RumbleLog log;
    Plug(1, 6, 16, &log);
    ASSERT_TRUE(WaitUntil([&] { return PadEvents(*opened, 50034).size() == 1; }));
    // The first field is the player, and the last two are the low and high motor strengths that
    // the callback receives.
    T_GamePadMotor m{0, 0, 0, 1000, 2000};
    opened->win->OnMessage(3, &m);
    // Waiting for an empty task lets a rumble queued before it run first, so a count of 0 means
    // that none was made.
    OnSdl([] {});  // a rumble is made on the event thread
    EXPECT_EQ(log.calls, 0);
    ASSERT_TRUE(opened->win->setEnableGamePadMotor(true));
    opened->win->OnMessage(3, &m);
    ASSERT_TRUE(WaitUntil([&] { return log.calls > 0; }));
    EXPECT_EQ(log.low, 1000);
    EXPECT_EQ(log.high, 2000);
    int calls = log.calls;
    // No pad has player index 3, so the count must stay as it was even with the motor option on.
    T_GamePadMotor other{3, 0, 0, 500, 500};
    opened->win->OnMessage(3, &other);
    OnSdl([] {});
    EXPECT_EQ(log.calls, calls);
}

TEST_F(PadTest, WindowCreatedLaterIsOfferedTheAttachedPad) {
    Plug(1, 6, 11);
    ASSERT_TRUE(WaitUntil([&] { return PadEvents(*opened, 50034).size() == 1; }));
    ASSERT_GE(CGameSDLSingleton::GetInstance()->StoredPadEventCount(), 1u);
    // Starts at x 200, clear of the first host, which covers 20 to 180.
    XHost host2(200, 700, 160, 120);
    // The pad was plugged before this window existed, so its plug event can only come from the
    // replay that OpenGameWin asks for.
    auto later = OpenGameWin(host2.parent());
    ASSERT_TRUE(later->win->IsOpen());
    ASSERT_TRUE(WaitUntil([&] { return PadEvents(*later, 50034).size() == 1; }));
    later.reset();
}

}  // namespace
