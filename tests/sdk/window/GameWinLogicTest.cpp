// Pad layouts and mappers, player indexes, key codes and the keyboard hook
// layer: pure logic, no display needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "GameKeyMap.h"
#include "GameWin.h"
#include "keyhook.h"

namespace {

// Builds a pad at rest: hats centred, buttons up, sticks at 0. Axes 4 and 5 start at -32768
// instead, since a six-axis pad reports its triggers there and a released trigger sits at the
// bottom of the range; at 0 it would read as half pressed.
T_GamePadInfo Pad(int hats, int axes, int buttons) {
    T_GamePadInfo p;
    for (int i = 0; i < hats; ++i) p.hats[i] = 0;
    for (int i = 0; i < axes; ++i) p.axes[i] = (i == 4 || i == 5) ? -32768 : 0;
    for (int i = 0; i < buttons; ++i) p.buttons[i] = false;
    return p;
}

TEST(PadLayout, AcceptedAndRefusedLayouts) {
    struct Case {
        int hats, axes, buttons;
        const char* guid;
        CGameWin::PadLayout expected;
    } cases[] = {
        {1, 6, 11, "", CGameWin::PadLayoutA},
        {1, 6, 16, "", CGameWin::PadLayoutA},
        {1, 4, 12, "", CGameWin::PadLayoutB},
        {0, 6, 16, "030000007e0500000920000000006800", CGameWin::PadLayoutD},
        {0, 6, 16, "03000000de280000ff11000001000000", CGameWin::PadLayoutC},
        {2, 6, 11, "", CGameWin::PadRefused},
        {1, 8, 11, "", CGameWin::PadRefused},
        {1, 6, 12, "", CGameWin::PadRefused},
        {0, 6, 15, "", CGameWin::PadRefused},
        {0, 0, 0, "", CGameWin::PadRefused},
    };
    // The hat, axis and button counts settle the one-hat layouts, but 0/6/16 fits both C and D, so
    // there the GUID decides. The refused rows mostly sit one count away from an accepted one:
    // 1/6/12 against 1/6/11, or 0/6/15 against 0/6/16.
    for (const Case& c : cases) {
        EXPECT_EQ(CGameWin::LayoutOf(c.hats, c.axes, c.buttons, c.guid), c.expected)
            << c.hats << "/" << c.axes << "/" << c.buttons;
    }
}

TEST(PadLayout, MapperAButtonsSticksAndTriggers) {
    T_GamePadInfo p = Pad(1, 6, 11);
    T_GamePadState s = CGameWin::MapPadLayoutA(p);
    EXPECT_EQ(s.wButtons, 0);
    EXPECT_EQ(s.bLeftTrigger, 0);  // released triggers start at -32768
    EXPECT_EQ(s.bRightTrigger, 0);

    p.buttons[0] = true;
    // The pad's Y axes grow downwards and the mapped ones upwards, so Y is negated. Plain negation
    // of -32768 gives 32768, which does not fit in int16_t, hence the expected 32767; axis 3 at
    // 100 simply becomes -100.
    p.axes[1] = -32768;  // fully up
    // The trigger's full axis range is scaled to one byte: -32768 gives 0 and 32767 gives 255.
    p.axes[4] = 32767;   // left trigger fully pressed
    p.axes[3] = 100;
    s = CGameWin::MapPadLayoutA(p);
    EXPECT_EQ(s.wButtons, 0x1000);
    EXPECT_EQ(s.LY, 32767);
    EXPECT_EQ(s.RY, -100);
    EXPECT_EQ(s.bLeftTrigger, 255);

    // Every named button of A, one at a time.
    const uint16_t bits[] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200, 0x0020, 0x0010, 0x0040, 0x0080, 0};
    // A fresh pad each round keeps earlier presses out of the compared value. The last button,
    // index 10, has no bit in the mapped state, so its expected value is 0.
    for (int b = 0; b < 11; ++b) {
        T_GamePadInfo q = Pad(1, 6, 11);
        q.buttons[b] = true;
        EXPECT_EQ(CGameWin::MapPadLayoutA(q).wButtons, bits[b]) << "button " << b;
    }
}

TEST(PadLayout, HatBitsIncludingDiagonals) {
    struct {
        int value, bits;
    } cases[] = {{0, 0}, {1, 0x1}, {2, 0x8}, {3, 0x9}, {4, 0x2}, {6, 0xA}, {8, 0x4}, {9, 0x5}, {12, 0x6}, {5, 0}};
    // SDL hat values are flags: up 1, right 2, down 4, left 8. The mapped bits have another order,
    // so right-down, 2|4 = 6, becomes 0x8|0x2 = 0xA. Up with down, 1|4 = 5, is no real direction
    // and gives 0.
    for (auto& c : cases) EXPECT_EQ(CGameWin::HatBits(c.value), c.bits) << c.value;
    T_GamePadInfo p = Pad(1, 6, 11);
    // The hat field holds bits already converted by HatBits, not the raw SDL value; the mapper
    // passes them on into the low four button bits.
    p.hats[0] = CGameWin::HatBits(6);  // right-down
    EXPECT_EQ(CGameWin::MapPadLayoutA(p).wButtons, 0x000A);
}

TEST(PadLayout, MapperBSwapsFaceButtonsAndUsesButtonTriggers) {
    // With four axes there are none left for triggers, so a trigger is a plain button here and
    // jumps from 0 straight to 255.
    T_GamePadInfo p = Pad(1, 4, 12);
    p.buttons[2] = true;  // A
    p.buttons[0] = true;  // Y
    p.buttons[6] = true;  // left trigger
    p.axes[2] = 1000;
    p.axes[3] = 2000;
    // The two ID strings pick the axes of the right stick. This pair reads X from axis 2 and
    // negated Y from axis 3.
    T_GamePadState s = CGameWin::MapPadLayoutB(p, "0x045e", "0x028e");
    EXPECT_EQ(s.wButtons, 0x1000 | 0x8000);
    EXPECT_EQ(s.bLeftTrigger, 255);
    EXPECT_EQ(s.bRightTrigger, 0);
    EXPECT_EQ(s.RX, 1000);
    EXPECT_EQ(s.RY, -2000);
    // The 0x0810/0x0001 pad takes its right stick from axes 3 and 2.
    s = CGameWin::MapPadLayoutB(p, "0x0810", "0x0001");
    EXPECT_EQ(s.RX, 2000);
    EXPECT_EQ(s.RY, -1000);
}

TEST(PadLayout, MappersCAndDDifferInFaceButtons) {
    // Without a hat the d-pad arrives as buttons, yet it must end up in the same low bits that a
    // hat would set: button 11 gives 0x0001 and button 14 gives 0x0008.
    T_GamePadInfo p = Pad(0, 6, 16);
    p.buttons[0] = true;
    p.buttons[11] = true;  // d-pad up
    p.buttons[14] = true;  // d-pad right
    p.buttons[15] = true;  // ignored
    EXPECT_EQ(CGameWin::MapPadLayoutC(p).wButtons, 0x1000 | 0x0001 | 0x0008);
    // C and D trade the first two face buttons: button 0 is 0x1000 in C but 0x2000 in D, and
    // button 1 is 0x1000 in D.
    EXPECT_EQ(CGameWin::MapPadLayoutD(p).wButtons, 0x2000 | 0x0001 | 0x0008);
    p.buttons[0] = false;
    p.buttons[1] = true;
    // The d-pad buttons are still held, so the mask leaves only the face bits to compare.
    EXPECT_EQ(CGameWin::MapPadLayoutD(p).wButtons & 0xF000, 0x1000);
}

TEST(PadLayout, PlayerIndexesFillTheFirstGap) {
    std::map<int, int> players;
    // The call also records the pad ID with its index in the map; otherwise the next call would
    // return 0 again.
    EXPECT_EQ(CGameWin::NextPlayerIndex(players, 5), 0);
    EXPECT_EQ(CGameWin::NextPlayerIndex(players, 6), 1);
    players.erase(5);  // first pad unplugged
    EXPECT_EQ(CGameWin::NextPlayerIndex(players, 7), 0);
    // Pad 7 took the freed 0 and pad 6 still holds 1, so the lowest free index is 2.
    EXPECT_EQ(CGameWin::NextPlayerIndex(players, 8), 2);
}

TEST(KeyMap, ScancodesGiveVirtualKeysBothWays) {
    struct {
        SDL_Scancode sc;
        uint32_t vk;
    } cases[] = {{SDL_SCANCODE_A, 0x41},      {SDL_SCANCODE_Z, 0x5A},       {SDL_SCANCODE_0, 0x30},
                 {SDL_SCANCODE_9, 0x39},      {SDL_SCANCODE_F1, 0x70},      {SDL_SCANCODE_F24, 0x87},
                 {SDL_SCANCODE_SPACE, 0x20},  {SDL_SCANCODE_LGUI, 0x5B},    {SDL_SCANCODE_RGUI, 0x5C},
                 {SDL_SCANCODE_TAB, 0x09},    {SDL_SCANCODE_LSHIFT, 0xA0},  {SDL_SCANCODE_ESCAPE, 0x1B},
                 {SDL_SCANCODE_LEFT, 0x25},   {SDL_SCANCODE_KP_0, 0x60},    {SDL_SCANCODE_SEMICOLON, 0xBA}};
    // The table holds only pairs that convert back to the same key. A code shared by several keys
    // converts back to one of them only, so it needs the list checks of the next test.
    for (auto& c : cases) {
        EXPECT_EQ(ScancodeToVirtualKey(c.sc), c.vk) << SDL_GetScancodeName(c.sc);
        EXPECT_EQ(VirtualKeyToScancode(c.vk), c.sc) << c.vk;
    }
    EXPECT_EQ(ScancodeToVirtualKey(SDL_SCANCODE_UNKNOWN), 0u);
    // 0x10 is shift without a side. The single-key lookup settles on the left one, although the
    // left key itself converts to 0xA0.
    EXPECT_EQ(VirtualKeyToScancode(0x10), SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(VirtualKeyToScancode(0x07), SDL_SCANCODE_UNKNOWN);
}

TEST(KeyMap, CodesOfSeveralKeysGiveEveryKey) {
    using Codes = std::vector<SDL_Scancode>;
    // Comparing whole vectors fixes the order too: the main Return key has to come before the
    // keypad one.
    EXPECT_EQ(VirtualKeyToScancodes(0x0D), (Codes{SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER}));
    EXPECT_EQ(VirtualKeyToScancodes(0xDC), (Codes{SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_NONUSHASH}));
    EXPECT_EQ(VirtualKeyToScancodes(0x5D), (Codes{SDL_SCANCODE_APPLICATION, SDL_SCANCODE_MENU}));
    EXPECT_EQ(VirtualKeyToScancodes(0x10), (Codes{SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT}));
    EXPECT_EQ(VirtualKeyToScancodes(0x11), (Codes{SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL}));
    EXPECT_EQ(VirtualKeyToScancodes(0x12), (Codes{SDL_SCANCODE_LALT, SDL_SCANCODE_RALT}));
    EXPECT_EQ(VirtualKeyToScancodes(0x41), (Codes{SDL_SCANCODE_A}));
    EXPECT_EQ(VirtualKeyToScancodes(0x0D).size(), 2u);
    EXPECT_TRUE(VirtualKeyToScancodes(0x07).empty());
    // Every key's code leads back to that key.
    for (int sc = SDL_SCANCODE_A; sc < SDL_NUM_SCANCODES; ++sc) {
        const uint32_t vk = ScancodeToVirtualKey(static_cast<SDL_Scancode>(sc));
        // Zero means that the scancode has no virtual key, so there is nothing to lead back.
        if (vk == 0) continue;
        Codes codes = VirtualKeyToScancodes(vk);
        // Membership is enough here, because a code may list a second key as well, as 0x0D does.
        EXPECT_NE(std::find(codes.begin(), codes.end(), static_cast<SDL_Scancode>(sc)), codes.end())
            << SDL_GetScancodeName(static_cast<SDL_Scancode>(sc));
    }
}

// Keeps no count. It returns 1 only for a system key-down whose record carries the Alt flag, so
// the result shows what the hook layer passed in.
intptr_t CountingProc(int, uintptr_t message, const win::KeyHookRecord* r) {
    return (message == win::KEYHOOK_WM_SYSKEYDOWN && (r->flags & win::KEYHOOK_FLAG_ALTDOWN)) ? 1 : 0;
}

TEST(KeyHookLayer, ReportedUnavailableAndDrivableDirectly) {
    // Installing fails by returning null, and the reason is then read from LastKeyHookError.
    EXPECT_EQ(win::InstallLowLevelKeyboardHook(&CountingProc), nullptr);
    EXPECT_EQ(win::LastKeyHookError(), win::KEYHOOK_ERROR_UNAVAILABLE);
    EXPECT_FALSE(win::RemoveLowLevelKeyboardHook(nullptr));
    // A result of 1 needs both the system key-down message and the Alt flag to reach the
    // procedure. The second call drops both and gets 0.
    EXPECT_EQ(win::CallKeyboardHook(&CountingProc, 0x09, win::KEYHOOK_FLAG_ALTDOWN, true, true), 1);
    EXPECT_EQ(win::CallKeyboardHook(&CountingProc, 0x09, 0, true, false), 0);
}

TEST(KeyHookLayer, PhysicalStateComesFromTheProvider) {
    // The provider is shared by the whole process, so the test clears it first and again at the
    // end, which keeps its fake key state out of other tests. With no provider, keys read as up.
    win::SetKeyStateProvider(nullptr);
    EXPECT_FALSE(win::IsKeyPhysicallyDown(0x41));
    win::SetKeyStateProvider([](int vk) { return vk == 0x41; });
    EXPECT_TRUE(win::IsKeyPhysicallyDown(0x41));
    EXPECT_FALSE(win::IsKeyPhysicallyDown(0x42));
    win::SetKeyStateProvider(nullptr);
}

TEST(GameWinClosed, SettersRefuseAndKeepOptionsUntilOpen) {
    // The window is constructed but createWin is never called, so it stays closed throughout the
    // test.
    CGameWin w(nullptr, nullptr);
    EXPECT_FALSE(w.setEnableMouse(false));
    EXPECT_TRUE(w.getEnableStatus(0));
    EXPECT_FALSE(w.setEnableKeyboard(false));
    EXPECT_FALSE(w.setEnableGamePad(false));
    EXPECT_FALSE(w.setEnableMousePicture(false));
    EXPECT_FALSE(w.setEnableGamePadMotor(true));
    EXPECT_FALSE(w.setEnableClipCursor(false));
    EXPECT_FALSE(w.setEnableHookKeyboard(true));
    EXPECT_FALSE(w.setWindowBrightness(0.5f));
    // The refused setters left the options as they were, and numbers outside the options, such as
    // 7 and -1, also report true.
    for (int which : {0, 1, 2, 3, 7, -1}) EXPECT_TRUE(w.getEnableStatus(which)) << which;
    // The work mode is the exception: it is accepted and kept while the window is closed.
    EXPECT_TRUE(w.setWorkMode(2));
    EXPECT_EQ(w.GetWorkMode(), 2);
    // Messages to a closed window change nothing and do not crash.
    w.OnMessage(0, nullptr);
    w.OnMessage(9, nullptr);
    T_GamePadMotor m{0, 0, 0, 1000, 1000};
    w.OnMessage(3, &m);
    EXPECT_TRUE(w.closeWin());
    // Closing may be repeated, and a window that never opened also reports success.
    EXPECT_TRUE(w.closeWin());
}

}  // namespace
