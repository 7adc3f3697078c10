// What the game machine sends on the data channel, through a running session
// into its main game window on a real X server: a rumble request reaches the
// SDL joystick of that player (a virtual joystick whose rumble hook records
// it), the remote cursor's picture becomes the window's cursor, a hidden
// cursor switches the window to relative mouse mode, and a remote position
// moves the pointer inside the window. With the mouse-picture option off the
// position and the picture go to the window's host callback instead.

#include "GameTestSupport.h"
#include "VirtualPad.h"

#include "Display.h"
#include "GameWin.h"
#include "WindowTestSupport.h"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace gametest;
using wintest::OnSdl;
using wintest::XHost;

// The rumble requests a virtual joystick received. SDL itself stops a rumble
// when its time is up (a request of 0, 0): those are left out.
struct RumbleLog {
    std::mutex lock;
    std::vector<std::pair<int, int>> requests;
    static int OnRumble(void* user, Uint16 low, Uint16 high) {
        auto* log = static_cast<RumbleLog*>(user);
        std::lock_guard<std::mutex> guard(log->lock);
        if (low != 0 || high != 0) log->requests.emplace_back(low, high);
        return 0;
    }
    std::vector<std::pair<int, int>> Requests() {
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }
};

// The data-channel messages of the game machine (0xA3, module, big-endian
// fields).
std::vector<uint8_t> RumbleMessage(uint8_t player, uint16_t low, uint16_t high) {
    return {0xA3, 0x04, player, 0x00, 0x01, 0x00, 0x02, static_cast<uint8_t>(low >> 8), static_cast<uint8_t>(low),
            static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high)};
}

std::vector<uint8_t> CursorMessage(uint8_t type, uint8_t hotX, uint8_t hotY, const std::vector<uint8_t>& picture) {
    std::vector<uint8_t> m(5 + picture.size());
    m[0] = 0xA3;
    m[1] = 0x06;
    m[2] = type;
    m[3] = hotX;
    m[4] = hotY;
    std::copy(picture.begin(), picture.end(), m.begin() + 5);
    return m;
}

std::vector<uint8_t> MousePosMessage(uint16_t x, uint16_t y) {
    return {0xA3, 0x07, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x), static_cast<uint8_t>(y >> 8),
            static_cast<uint8_t>(y)};
}

class WinWireDataChannel : public GameFixture {
protected:
    static constexpr int kW = 320;
    static constexpr int kH = 240;

    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
        CGameWin::SetClosePauseMs(0);
        GameFixture::SetUp();
        m_xhost = std::make_unique<XHost>(400, 120, kW, kH);
        ASSERT_TRUE(m_xhost->ok());
        // The pointer starts outside the game window, wherever a test before
        // this one in the process left it: a pointer entering an unfocused
        // window gives it the window's own arrow, which some checks tell
        // from SDL's.
        XWarpPointer(m_xhost->display(), None, DefaultRootWindow(m_xhost->display()), 0, 0, 0, 0, 1, 1);
        XSync(m_xhost->display(), False);
    }
    void TearDown() override {
        if (m_xhost) {
            OnSdl([] { SDL_SetRelativeMouseMode(SDL_FALSE); });
            DetachPad();
            GameFixture::TearDown();
        }
        m_xhost.reset();
    }
    CGameWin* CreateMain() {
        auto* win = static_cast<CGameWin*>(
            KQ_CreateWin(m_handle, m_xhost->parent(), true, HostRecorder::CallBack, &m_winHost));
        if (win != nullptr) KQ_SetEnableClipCursor(m_handle, win, false);
        return win;
    }
    // Starts the game and waits for the first frame (which also sets the
    // window's drawing area: the 64 x 48 picture fills the 320 x 240 window).
    void Start() {
        ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
        // A first message-server connection that stalls is retried after 10 s.
        ASSERT_TRUE(m_host.WaitForCode(50009, 25s)) << ::testing::PrintToString(m_host.Codes());
    }
    // The first frame can come before the game machine's data channel is
    // open: a message waits for it.
    void Send(const std::vector<uint8_t>& message) {
        ASSERT_TRUE(WaitUntil([&] { return m_machine.SendData(message) == 0; })) << "the data channel never opened";
    }

    // A virtual joystick of a layout the window takes (1 hat, 6 axes, 16
    // buttons) whose rumble goes to `log`.
    void AttachPad(RumbleLog* log) {
        OnSdl([&] {
            const int index = testsupport::AttachVirtualPad("winwire test pad", 6, 16, 1, &RumbleLog::OnRumble, log);
            if (index >= 0) m_padInstance = SDL_JoystickGetDeviceInstanceID(index);
        });
    }
    void DetachPad() {
        if (m_padInstance < 0) return;
        OnSdl([&] {
            for (int i = 0; i < SDL_NumJoysticks(); ++i) {
                if (SDL_JoystickGetDeviceInstanceID(i) == m_padInstance) {
                    SDL_JoystickDetachVirtual(i);
                    break;
                }
            }
        });
        m_padInstance = -1;
    }
    std::vector<testsupport::HostEvent> PadEvents(int code) {
        std::vector<testsupport::HostEvent> out;
        for (auto& e : m_winHost.OfType(SDK_EVENT_GAMEPAD))
            if (e.pad.code == code) out.push_back(e);
        return out;
    }

    bool InRelativeMode() {
        bool on = false;
        OnSdl([&] { on = SDL_GetRelativeMouseMode() == SDL_TRUE; });
        return on;
    }
    SDL_Cursor* Arrow() {
        SDL_Cursor* c = nullptr;
        OnSdl([&] { c = SDL_GetDefaultCursor(); });
        return c;
    }
    SDL_Cursor* Current() {
        SDL_Cursor* c = nullptr;
        OnSdl([&] { c = SDL_GetCursor(); });
        return c;
    }
    // The pointer as the X server has it, in the game window's coordinates.
    std::pair<int, int> Pointer(CGameWin* win) {
        ::Window root, child;
        int rx, ry, wx = -1, wy = -1;
        unsigned mask;
        XQueryPointer(m_xhost->display(), win->GetNativeWindow(), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {wx, wy};
    }
    bool PointerAt(CGameWin* win, int x, int y) { return Pointer(win) == std::make_pair(x, y); }
    void PutPointer(CGameWin* win, int x, int y) {
        OnSdl([&] {
            if (SDL_Window* w = SDL_GetWindowFromID(win->GetWindowId())) SDL_WarpMouseInWindow(w, x, y);
        });
    }

    std::unique_ptr<XHost> m_xhost;
    HostRecorder m_winHost;
    int m_padInstance = -1;
};

TEST_F(WinWireDataChannel, RumbleReachesThePlayersJoystickOnlyWithTheMotorOption) {
    using Requests = std::vector<std::pair<int, int>>;
    CGameWin* win = CreateMain();
    ASSERT_NE(win, nullptr);
    // Remote cursor messages go to the host callback: each one sent after
    // rumble requests shows the window has handled those (one channel, in
    // order).
    ASSERT_TRUE(KQ_SetEnableMousePicture(m_handle, win, false));
    size_t markers = 0;
    auto handled = [&] {
        Send(CursorMessage(2, 0, 0, {}));
        ++markers;
        return WaitUntil([&] { return m_winHost.OfType(SDK_EVENT_REMOTE_MOUSE_STYLE).size() == markers; });
    };
    RumbleLog log;
    AttachPad(&log);
    ASSERT_GE(m_padInstance, 0) << SDL_GetError();
    ASSERT_TRUE(WaitUntil([&] { return PadEvents(50034).size() == 1; }));
    ASSERT_EQ(PadEvents(50034)[0].pad.player, 0);
    Start();

    // Motor option off (the default): the request is dropped by the window.
    Send(RumbleMessage(0, 0x1111, 0x2222));
    ASSERT_TRUE(handled());
    EXPECT_EQ(log.Requests(), Requests{});

    // On: player 0's pad rumbles with the request's low and high motors; a
    // player with no pad has nothing to rumble.
    ASSERT_TRUE(KQ_SetEnableGamePadMotor(m_handle, win, true));
    Send(RumbleMessage(3, 0x3333, 0x4444));
    Send(RumbleMessage(0, 0x1234, 0xABCD));
    ASSERT_TRUE(handled());
    EXPECT_TRUE(WaitUntil([&] { return !log.Requests().empty(); }));
    EXPECT_EQ(log.Requests(), (Requests{{0x1234, 0xABCD}}));

    // Off again: no further rumble.
    ASSERT_TRUE(KQ_SetEnableGamePadMotor(m_handle, win, false));
    Send(RumbleMessage(0, 0x5555, 0x6666));
    ASSERT_TRUE(handled());
    EXPECT_EQ(log.Requests(), (Requests{{0x1234, 0xABCD}}));

    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

TEST_F(WinWireDataChannel, RemoteCursorPictureHiddenCursorAndPosition) {
    CGameWin* win = CreateMain();
    ASSERT_NE(win, nullptr);
    Start();
    wintest::SyntheticFocus(*win, true);
    ASSERT_TRUE(win->HasFocus());

    // A hidden cursor (a picture shorter than 20 bytes): relative mouse mode.
    Send(CursorMessage(2, 0, 0, {}));
    EXPECT_TRUE(WaitUntil([&] { return InRelativeMode(); })) << "hidden cursor did not turn relative mode on";

    // A picture: relative mode off and a colour cursor of it is shown.
    EXPECT_EQ(Current(), Arrow());
    Send(CursorMessage(2, 3, 4, wintest::EncodePng(16, 16, 0xFF0000FF)));
    EXPECT_TRUE(WaitUntil([&] { return !InRelativeMode() && Current() != Arrow() && Current() != nullptr; }))
        << "the cursor picture was not shown";

    // A remote position warps the pointer to that point of the picture
    // (5000 / 10000 and 2500 / 10000 of 320 x 240).
    for (const auto& c : {std::make_tuple(5000, 5000, 160, 120), std::make_tuple(2500, 7500, 80, 180)}) {
        const int rx = std::get<0>(c), ry = std::get<1>(c), wx = std::get<2>(c), wy = std::get<3>(c);
        SCOPED_TRACE(::testing::Message() << rx << "," << ry);
        EXPECT_TRUE(WaitUntil([&] {
            PutPointer(win, 10, 10);
            Send(MousePosMessage(static_cast<uint16_t>(rx), static_cast<uint16_t>(ry)));
            return WaitUntil([&] { return PointerAt(win, wx, wy); }, 200ms);
        }));
    }

    // Hidden again, then a new picture: the pointer comes back at the last
    // remote position.
    Send(CursorMessage(2, 0, 0, std::vector<uint8_t>(10, 0)));
    EXPECT_TRUE(WaitUntil([&] { return InRelativeMode(); }));
    // Meanwhile the local pointer was moved elsewhere.
    XWarpPointer(m_xhost->display(), None, win->GetNativeWindow(), 0, 0, 0, 0, 300, 20);
    XSync(m_xhost->display(), False);
    ASSERT_TRUE(PointerAt(win, 300, 20));
    Send(CursorMessage(2, 1, 1, wintest::EncodePng(8, 8, 0x00FF00FF)));
    // (The new colour cursor may take the freed one's address: it is told from
    // SDL's arrow.)
    EXPECT_TRUE(WaitUntil([&] { return !InRelativeMode() && Current() != Arrow() && Current() != nullptr; }));
    EXPECT_TRUE(WaitUntil([&] { return PointerAt(win, 80, 180); }))
        << "the pointer is at " << ::testing::PrintToString(Pointer(win));

    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

TEST_F(WinWireDataChannel, MousePictureOffHandsPositionAndPictureToTheHost) {
    CGameWin* win = CreateMain();
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(KQ_SetEnableMousePicture(m_handle, win, false));
    Start();
    wintest::SyntheticFocus(*win, true);
    const std::vector<uint8_t> png = wintest::EncodePng(8, 8, 0x0000FFFF);
    Send(MousePosMessage(1234, 4321));
    Send(CursorMessage(2, 5, 6, png));
    Send(CursorMessage(2, 0, 0, {}));
    ASSERT_TRUE(WaitUntil([&] { return m_winHost.OfType(SDK_EVENT_REMOTE_MOUSE_STYLE).size() == 2; }));
    auto positions = m_winHost.OfType(SDK_EVENT_REMOTE_MOUSE_POS);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].pos.x, 1234);
    EXPECT_EQ(positions[0].pos.y, 4321);
    EXPECT_EQ(positions[0].user, &m_winHost);
    auto styles = m_winHost.OfType(SDK_EVENT_REMOTE_MOUSE_STYLE);
    EXPECT_EQ(styles[0].styleType, 2);
    EXPECT_EQ(styles[0].styleLength, static_cast<int>(png.size()));
    EXPECT_EQ(styles[1].styleLength, 0);
    // The window's own cursor is left alone.
    EXPECT_FALSE(InRelativeMode());
    EXPECT_EQ(Current(), Arrow());
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

}  // namespace
