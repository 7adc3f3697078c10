// The remote cursor: hidden cursor and relative mode, pictures as colour
// cursors, remote positions warping the pointer, the host-drawn cursor
// (kinds 6 and 7) and the pointer clip.
#include <gtest/gtest.h>

#include <thread>

#include <SDL2/SDL_syswm.h>

#include "WindowTestSupport.h"
#include "childwindow.h"

using namespace wintest;

namespace {

class CursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display";
        host = std::make_unique<XHost>(300, 560, 320, 240);
        ASSERT_TRUE(host->ok());
        opened = OpenGameWin(host->parent());
        ASSERT_TRUE(opened->win->IsOpen());
        // The draw rectangle comes with the first frame or size event.
        FrameData f = MakeI420(64, 48, kGreen);
        opened->win->OnMessage(0, &f.frame);
        OnSdl([] {});  // drawn: the event thread has run the draw posted before
    }
    void TearDown() override {
        if (opened) OnSdl([] { SDL_SetRelativeMouseMode(SDL_FALSE); });
        opened.reset();
        host.reset();
    }
    bool InRelativeMode() {
        bool on = false;
        OnSdl([&] { on = SDL_GetRelativeMouseMode() == SDL_TRUE; });
        return on;
    }
    SDL_Cursor* Current() {
        SDL_Cursor* c = nullptr;
        OnSdl([&] { c = SDL_GetCursor(); });
        return c;
    }
    void Style(uint8_t type, const std::vector<uint8_t>& png, int length = -1) {
        T_MouseStyle s{type, 1, 2, png.data(), length < 0 ? static_cast<int32_t>(png.size()) : length};
        opened->win->OnMessage(2, &s);
    }

    std::unique_ptr<XHost> host;
    std::unique_ptr<OpenedWin> opened;
};

TEST_F(CursorTest, HiddenCursorTurnsRelativeModeOnAndAPictureTurnsItOff) {
    SyntheticFocus(*opened->win, true);
    std::vector<uint8_t> tiny(10, 0);
    Style(2, tiny);
    EXPECT_TRUE(InRelativeMode());

    SDL_Cursor* before = Current();
    std::vector<uint8_t> png = EncodePng(16, 16, 0xFF0000FF);
    Style(2, png);
    EXPECT_FALSE(InRelativeMode());
    SDL_Cursor* colour = Current();
    EXPECT_NE(colour, before);
    EXPECT_NE(colour, nullptr);

    // A picture too large for the 1 MiB buffer keeps the cursor there is.
    std::vector<uint8_t> huge = EncodePng(600, 600, 0x00FF00FF);
    Style(2, huge);
    EXPECT_EQ(Current(), colour);
    // A type other than 2 changes nothing.
    Style(1, png);
    EXPECT_EQ(Current(), colour);
    // Focus loss restores the arrow; focus gain brings the colour cursor back.
    SyntheticFocus(*opened->win, false);
    EXPECT_NE(Current(), colour);
    SyntheticFocus(*opened->win, true);
    EXPECT_EQ(Current(), colour);
}

TEST_F(CursorTest, HiddenCursorWithoutFocusWaitsForFocusInWorkModeOne) {
    SyntheticFocus(*opened->win, false);
    std::vector<uint8_t> tiny(10, 0);
    Style(2, tiny);
    EXPECT_FALSE(InRelativeMode());
    SyntheticFocus(*opened->win, true);
    EXPECT_TRUE(InRelativeMode());
    SyntheticFocus(*opened->win, false);
    EXPECT_FALSE(InRelativeMode());  // focus loss turns it off

    // Work mode 2: relative mode also without focus.
    opened->win->setWorkMode(2);
    Style(2, tiny);
    EXPECT_TRUE(InRelativeMode());
}

TEST_F(CursorTest, MousePictureOffHandsPositionAndPictureToTheHost) {
    ASSERT_TRUE(opened->win->setEnableMousePicture(false));
    SyntheticFocus(*opened->win, true);
    T_MousePos pos{1234, 4321};
    opened->win->OnMessage(1, &pos);
    std::vector<uint8_t> tiny(10, 0);
    Style(2, tiny);
    EXPECT_FALSE(InRelativeMode());
    auto p = opened->host.OfType(SDK_EVENT_REMOTE_MOUSE_POS);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].pos.x, 1234);
    EXPECT_EQ(p[0].pos.y, 4321);
    auto s = opened->host.OfType(SDK_EVENT_REMOTE_MOUSE_STYLE);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].styleType, 2);
    EXPECT_EQ(s[0].styleLength, 10);
}

TEST_F(CursorTest, RemotePositionWarpsThePointerOnlyWhileFocused) {
    // Other tests move the shared pointer too: each check is retried.
    Display* dpy = host->display();
    auto pointerAt = [&](int x, int y) {
        ::Window r, c;
        int rx, ry, wx = -1, wy = -1;
        unsigned m;
        XQueryPointer(dpy, opened->win->GetNativeWindow(), &r, &c, &rx, &ry, &wx, &wy, &m);
        return wx == x && wy == y;
    };
    SDL_Window* sdlWin = nullptr;
    OnSdl([&] { sdlWin = SDL_GetWindowFromID(opened->win->GetWindowId()); });
    // The pointer may rest where an earlier test left it, at (160, 120) of
    // this new window: the window's entry motion there is the player's and is
    // sent (late on a loaded machine). Once a step of the pointer made after
    // it is seen sent, every motion before the test's own is handled.
    SyntheticFocus(*opened->win, true);
    ASSERT_TRUE(WaitUntil([&] {
        OnSdl([&] {
            SDL_WarpMouseInWindow(sdlWin, 12, 12);
            SDL_WarpMouseInWindow(sdlWin, 10, 10);
        });
        for (auto& m : opened->sink.Mouse()) {
            if (m.x == 11 && m.y == 11) return true;
        }
        return false;
    }));
    opened->sink.Clear();
    T_MousePos pos{5000, 5000};
    SyntheticFocus(*opened->win, false);
    // Unfocused: not applied (the pointer stays where it was put).
    EXPECT_TRUE(WaitUntil([&] {
        OnSdl([&] { SDL_WarpMouseInWindow(sdlWin, 10, 10); });
        opened->win->OnMessage(1, &pos);
        OnSdl([] {});  // the position is applied on the event thread
        return pointerAt(10, 10);
    }));
    SyntheticFocus(*opened->win, true);
    EXPECT_TRUE(WaitUntil([&] {
        OnSdl([&] { SDL_WarpMouseInWindow(sdlWin, 10, 10); });
        opened->win->OnMessage(1, &pos);
        OnSdl([] {});                // the position is applied on the event thread
        return pointerAt(160, 120);  // 5000 / 10000 of 320 x 240
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& m : opened->sink.Mouse()) EXPECT_FALSE(m.x == 161 && m.y == 121) << "warp motion was sent";
}

TEST_F(CursorTest, HostSuppliedCursorShowsAndHides) {
    std::vector<uint8_t> tiny(5, 0);
    EXPECT_TRUE(opened->win->setMousePictureStyle(2, tiny.data(), 5, 0, 0));
    int shown = -1;
    OnSdl([&] { shown = SDL_ShowCursor(SDL_QUERY); });
    EXPECT_EQ(shown, SDL_DISABLE);
    std::vector<uint8_t> png = EncodePng(8, 8, 0x0000FFFF);
    SDL_Cursor* before = Current();
    EXPECT_TRUE(opened->win->setMousePictureStyle(2, png.data(), static_cast<int>(png.size()), 3, 3));
    OnSdl([&] { shown = SDL_ShowCursor(SDL_QUERY); });
    EXPECT_EQ(shown, SDL_ENABLE);
    EXPECT_NE(Current(), before);
}

TEST_F(CursorTest, ClipFollowsFocusWhileTheOptionIsOn) {
    // The confinement the window asked the window system for (that it holds
    // the pointer is shown with the player's movements in the input tests).
    auto confined = [&] {
        bool c = false;
        OnSdl([&] {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GetWindowFromID(opened->win->GetWindowId()), &info));
            c = win::PointerConfined({info.info.x11.display, static_cast<std::uintptr_t>(info.info.x11.window)});
        });
        return c;
    };
    auto grabbed = [&] {
        bool g = false;
        OnSdl([&] { g = SDL_GetGrabbedWindow() != nullptr; });
        return g;
    };
    SyntheticFocus(*opened->win, false);
    ASSERT_TRUE(opened->win->setEnableClipCursor(true));
    EXPECT_FALSE(confined());  // nothing until the next focus gain
    SyntheticFocus(*opened->win, true);
    EXPECT_TRUE(confined());
    EXPECT_FALSE(grabbed());  // confined, never grabbed
    ASSERT_TRUE(opened->win->setEnableClipCursor(false));
    EXPECT_FALSE(confined());  // lifted at once
    // Focus gain with the option off confines nothing.
    SyntheticFocus(*opened->win, false);
    SyntheticFocus(*opened->win, true);
    EXPECT_FALSE(confined());
    // On again: the next focus gain confines, the loss lifts it.
    ASSERT_TRUE(opened->win->setEnableClipCursor(true));
    SyntheticFocus(*opened->win, false);
    SyntheticFocus(*opened->win, true);
    EXPECT_TRUE(confined());
    SyntheticFocus(*opened->win, false);
    EXPECT_FALSE(confined());
}

}  // namespace
