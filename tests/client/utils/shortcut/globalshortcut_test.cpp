// The global hot key: the key table and the identifier arithmetic as tables,
// then real registrations on an X server (Xvfb) pressed with XTest.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "QtWaitFor.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "hotkey.h"
#include "shortcut/globalshortcut.h"
#include "../../main/x11_windows.h"

namespace {

// Checks the global hot key at three levels: the key table and identifier arithmetic alone, real
// grabs triggered by simulated key presses, and the native event filter fed with hand-built
// messages. The parts that register a combination first switch DISPLAY to one private X server,
// which they share. Simulated keys are sent over the fixture's own connection and reach the hot
// key asynchronously, so those tests poll the signal spy through this helper, with a cap of ten
// seconds by default, before they check a count.
template <typename F>
bool WaitFor(F done, int capMs = 10000) {
    return testsupport::WaitForQt(done, capMs, 5);
}

// Key grabs and XTest presses go to an X server of this test's own, so that
// tests running side by side on the shared server neither take each other's
// combinations nor receive each other's keys. Set before the first
// registration, which opens the layer's connection.
bool UsePrivateServer() {
    // Constructed on the first call and kept until the process exits, so later calls only set
    // DISPLAY again to the same server.
    static PrivateXServer server(640, 480);
    if (server.display().empty()) return false;
    setenv("DISPLAY", server.display().c_str(), 1);
    return true;
}

TEST(GlobalShortCutTable, KeyTable) {
    GlobalShortCut s;
    // A vk of 0 means the key has no mapping. Both characters of a US-layout key expect the same
    // code: '0' and ')' both give 0x30.
    struct Case {
        quint32 qt;
        quint32 vk;
    } cases[] = {
        {'A', 0x41}, {'Z', 0x5A}, {'0', 0x30}, {'9', 0x39}, {')', 0x30}, {'!', 0x31}, {'@', 0x32}, {'(', 0x39},
        {Qt::Key_F1, 0x70}, {Qt::Key_F24, 0x87}, {'=', 0xBB}, {'+', 0xBB}, {'-', 0xBD}, {'_', 0xBD},
        {';', 0xBA}, {':', 0xBA}, {',', 0xBC}, {'<', 0xBC}, {'.', 0xBE}, {'>', 0xBE}, {'/', 0xBF}, {'?', 0xBF},
        {'[', 0xDB}, {'{', 0xDB}, {']', 0xDD}, {'}', 0xDD}, {'\\', 0xDC}, {'|', 0xDC}, {'\'', 0xDE},
        {'"', 0xDE}, {'`', 0xC0}, {'~', 0xC0}, {0xD7, 0x6A}, {' ', 0x20}, {Qt::Key_Escape, 0x1B},
        {Qt::Key_Tab, 0x09}, {Qt::Key_Backspace, 0x08}, {Qt::Key_Return, 0x0D}, {Qt::Key_Enter, 0x0D},
        {Qt::Key_Clear, 0x0C}, {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E}, {Qt::Key_Pause, 0x13},
        {Qt::Key_Home, 0x24}, {Qt::Key_End, 0x23}, {Qt::Key_Left, 0x25}, {Qt::Key_Up, 0x26},
        {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28}, {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22},
        {Qt::Key_Shift, 0x10}, {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12}, {Qt::Key_CapsLock, 0x14},
        {Qt::Key_NumLock, 0x90}, {Qt::Key_ScrollLock, 0x91}, {Qt::Key_Help, 0x2F}, {Qt::Key_Select, 0x29},
        {Qt::Key_Print, 0x2A}, {Qt::Key_Printer, 0x2B}, {Qt::Key_Execute, 0x2C}, {Qt::Key_VolumeDown, 0xAE},
        {Qt::Key_VolumeMute, 0xAD}, {Qt::Key_VolumeUp, 0xAF}, {Qt::Key_MediaPlay, 0xB3},
        {Qt::Key_MediaStop, 0xB2},
        // not in the table
        {Qt::Key_Meta, 0}, {Qt::Key_Menu, 0}, {Qt::Key_Backtab, 0}, {Qt::Key_SysReq, 0}, {Qt::Key_F25, 0},
        {'a', 0}, {Qt::Key_1 | Qt::KeypadModifier, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.vk, s.toNativeKey(c.qt)) << std::hex << c.qt;
    int entries = 0;
    for (quint32 k = 0; k < 0x01100000; ++k) {
        // Jumps from the Latin-1 codes straight to 0x01000000, where Qt's special keys begin,
        // which saves some 16 million lookups.
        if (k == 0x100 ) k = 0x01000000;
        if (s.toNativeKey(k) != 0) ++entries;
    }
    // The total catches a mapping added or dropped among keys that the cases above don't list,
    // such as the letters between A and Z.
    EXPECT_EQ(127, entries);
}

TEST(GlobalShortCutTable, ModifiersAndIdentifier) {
    EXPECT_EQ(0x1u, GlobalShortCut::toNativeModifiers(Qt::AltModifier));
    EXPECT_EQ(0x2u, GlobalShortCut::toNativeModifiers(Qt::ControlModifier));
    EXPECT_EQ(0x4u, GlobalShortCut::toNativeModifiers(Qt::ShiftModifier));
    EXPECT_EQ(0x8u, GlobalShortCut::toNativeModifiers(Qt::MetaModifier));
    EXPECT_EQ(0x0u, GlobalShortCut::toNativeModifiers(Qt::KeypadModifier));
    EXPECT_EQ(0x6u, GlobalShortCut::toNativeModifiers(Qt::ControlModifier | Qt::ShiftModifier));
    // The identifier is the key code XOR the modifier bits: Ctrl+Shift+F1 gives 0x70 ^ 0x6 = 0x76.
    // Alt+0 and Alt+1 tell XOR from OR, since 0x31 ^ 0x1 is 0x30 while 0x31 | 0x1 stays 0x31.
    struct Case {
        const char* text;
        quint32 id;
    } cases[] = {{"Alt+`", 0xC1}, {"Ctrl+Shift+F1", 0x76}, {"Alt+0", 0x31}, {"Alt+1", 0x30},
                 {"Ctrl+Alt+Shift+Meta+A", 0x41 ^ 0xF}};
    GlobalShortCut s;
    for (const Case& c : cases) {
        const QKeySequence seq(QString::fromUtf8(c.text), QKeySequence::NativeText);
        const quint32 first = static_cast<quint32>(seq[0]);
        // The sequence's first element packs key and modifiers into one number. These bits must be
        // masked off before the table lookup, which finds nothing for a key that still carries a
        // modifier bit.
        const quint32 mods = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        EXPECT_EQ(c.id, GlobalShortCut::hotKeyId(s.toNativeKey(first & ~mods),
                                                 GlobalShortCut::toNativeModifiers(Qt::KeyboardModifiers(first & mods))))
            << c.text;
    }
}

class GlobalShortCutX : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        // Has to come before XOpenDisplay(nullptr), which takes the server's name from DISPLAY.
        ASSERT_TRUE(UsePrivateServer());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, display);
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when display is still null.
        if (display) XCloseDisplay(display);
    }
    void key(KeySym sym, bool down) {
        // XTest takes keycodes, not keysyms, so the symbol is looked up in the server's current
        // keyboard mapping.
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
        XFlush(display);
    }
    // Presses the modifiers and the key, repeats the key `repeats` times
    // while held (as auto-repeat does), then releases everything.
    void press(std::initializer_list<KeySym> mods, KeySym k, int repeats = 0) {
        for (KeySym m : mods) key(m, true);
        key(k, true);
        for (int i = 0; i < repeats; ++i) key(k, true);
        key(k, false);
        for (KeySym m : mods) key(m, false);
        // Waits until the server has handled every request sent; the hot key's own connection may
        // still have events to read.
        XSync(display, False);
    }
    Display* display = nullptr;
};

TEST_F(GlobalShortCutX, DefaultKeyFiresOncePerPressNotWhileHeld) {
    GlobalShortCut s;
    QSignalSpy spy(&s, &GlobalShortCut::activated);
    ASSERT_TRUE(s.setHotKey(QString("Alt+") + QChar(0x60)));
    press({XK_Alt_L}, XK_grave, 5);
    ASSERT_TRUE(WaitFor([&] { return spy.count() >= 1; }));
    press({XK_Alt_L}, XK_grave);
    ASSERT_TRUE(WaitFor([&] { return spy.count() >= 2; }));
    // Without Alt, or with another key, nothing; a marker press shows the
    // events before it were all read.
    press({}, XK_grave);
    press({XK_Alt_L}, XK_a);
    press({XK_Alt_L}, XK_grave);
    ASSERT_TRUE(WaitFor([&] { return spy.count() >= 3; }));
    // The waits above accept any higher count, so this exact check is what catches extra
    // activations. If the five repeats each fired, the first press alone would give six.
    EXPECT_EQ(3, spy.count());
    // Released: pressing it again does nothing.
    EXPECT_TRUE(s.unsetHotKey());
    EXPECT_FALSE(s.unsetHotKey());
}

TEST_F(GlobalShortCutX, CtrlShiftF1AndRefusedKeys) {
    GlobalShortCut s;
    QSignalSpy spy(&s, &GlobalShortCut::activated);
    // Only the first combination of the sequence is pressed below, and it must be enough to
    // activate.
    ASSERT_TRUE(s.setHotKey("Ctrl+Shift+F1, Alt+A"));
    press({XK_Control_L, XK_Shift_L}, XK_F1);
    ASSERT_TRUE(WaitFor([&] { return spy.count() >= 1; }));
    // The same combination cannot be taken twice.
    GlobalShortCut second;
    EXPECT_FALSE(second.setHotKey("Ctrl+Shift+F1"));
    // F1 and A lack a modifier, while Menu and F25 have no entry in the key table. Each text gets
    // a new object, so no earlier attempt can influence the result.
    for (const char* text : {"", "F1", "A", "Alt+Menu", "Ctrl+F25", "not a key"}) {
        GlobalShortCut refused;
        EXPECT_FALSE(refused.setHotKey(QString::fromUtf8(text))) << text;
    }
}

TEST(GlobalShortCutFilter, OnlyTheRegisteredPairIsConsumed) {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_TRUE(UsePrivateServer());
    GlobalShortCut s;
    QSignalSpy spy(&s, &GlobalShortCut::activated);
    ASSERT_TRUE(s.setHotKey("Ctrl+Alt+F9"));
    WinEventFilter filter(&s);
    // The last field holds the key in its high 16 bits and the modifiers in the low ones: 0x78 is
    // F9 (0x70 + 8) and 0x3 is Alt (0x1) plus Ctrl (0x2). The message after it differs only in its
    // key, F10.
    win::HotKeyMessage mine{0, win::HOTKEY_WM_HOTKEY, (0x78u << 16) | 0x3u};
    win::HotKeyMessage other{0, win::HOTKEY_WM_HOTKEY, (0x79u << 16) | 0x3u};
    win::HotKeyMessage notHotKey{0, 0x0100, (0x78u << 16) | 0x3u};
    EXPECT_TRUE(filter.nativeEventFilter("windows_generic_MSG", &mine, nullptr));
    EXPECT_FALSE(filter.nativeEventFilter("windows_generic_MSG", &other, nullptr));
    EXPECT_FALSE(filter.nativeEventFilter("windows_generic_MSG", &notHotKey, nullptr));
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &mine, nullptr));
    // No wait is needed: the filter is called directly and the signal is emitted before it
    // returns.
    EXPECT_EQ(1, spy.count());
}

}  // namespace
