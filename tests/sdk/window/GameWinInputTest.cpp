// Keyboard and mouse input injected with XTest reach the session's input sink
// and the host callback (kinds 3 and 4). The X server is shared with other
// tests, so focus is (re)taken by clicking and a sequence interrupted by a
// focus change is repeated.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "WindowTestSupport.h"
#include "childwindow.h"

using namespace wintest;
using Keys = std::vector<std::pair<int, int>>;

namespace {

// Runs `hook` on the event thread just before each warp the window makes,
// while the object lives.
class BeforeWarp {
public:
    explicit BeforeWarp(std::function<void()> hook) {
        OnSdl([&] { CGameWin::SetBeforeWarpHook(std::move(hook)); });
    }
    ~BeforeWarp() {
        OnSdl([] { CGameWin::SetBeforeWarpHook(nullptr); });
    }
    BeforeWarp(const BeforeWarp&) = delete;
    BeforeWarp& operator=(const BeforeWarp&) = delete;
};

// Holds the window's event thread in a draw, so that the player's input waits
// for it: Hold() hands in a frame and waits until its draw has begun; the
// draw ends at LetGo(), or when the object goes, which takes the probe away.
class HeldDraw {
public:
    explicit HeldDraw(CGameWin* win) : m_win(win), m_frame(MakeI420(64, 48, kGreen)) {
        win->SetRenderProbe([this](SDL_Renderer*) {
            std::unique_lock<std::mutex> l(m_lock);
            m_drawing = true;
            m_cv.notify_all();
            m_cv.wait_for(l, 20s, [this] { return m_letGo; });
        });
    }
    ~HeldDraw() {
        LetGo();
        m_win->SetRenderProbe(nullptr);
    }
    HeldDraw(const HeldDraw&) = delete;
    HeldDraw& operator=(const HeldDraw&) = delete;

    bool Hold() {
        m_win->OnMessage(0, &m_frame.frame);
        std::unique_lock<std::mutex> l(m_lock);
        return WaitUntil(m_cv, l, [this] { return m_drawing; });
    }
    void LetGo() {
        std::lock_guard<std::mutex> l(m_lock);
        m_letGo = true;
        m_cv.notify_all();
    }

private:
    CGameWin* m_win;
    FrameData m_frame;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_drawing = false;
    bool m_letGo = false;
};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display";
        host = std::make_unique<XHost>(kX, kY, 320, 240);
        ASSERT_TRUE(host->ok());
        opened = OpenGameWin(host->parent());
        ASSERT_TRUE(opened->win->IsOpen());
        dpy = host->display();
        int ev, err, major, minor;
        if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
    }
    void TearDown() override {
        if (dpy) {
            // Never leave a key or button down on the shared server.
            for (KeySym k : {XK_a, XK_b, XK_0, XK_Alt_L, XK_Control_L})
                XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), False, 0);
            XFlush(dpy);
        }
        opened.reset();
        host.reset();
    }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(dpy, -1, kX + x, kY + y, 0);
        XFlush(dpy);
    }
    void Key(KeySym k, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), down ? True : False, 0);
        XFlush(dpy);
    }
    void Button(unsigned b, bool down) {
        XTestFakeButtonEvent(dpy, b, down ? True : False, 0);
        XFlush(dpy);
    }
    // In relative mode, small movements until one is sent: SDL may report the
    // first one after the switch without relative movement, or with the
    // pointer's position (a step too large to send).
    bool FirstRelativeMovementSent() {
        for (int i = 0; i < 20; ++i) {
            opened->sink.Clear();
            XTestFakeRelativeMotionEvent(dpy, 2, 0, 0);
            XFlush(dpy);
            if (WaitUntil([&] { return !opened->sink.Mouse().empty(); }, 500ms)) return true;
        }
        return false;
    }
    // Click into the game until it reports focus.
    bool TakeFocus() {
        for (int i = 0; i < 40; ++i) {
            XRaiseWindow(dpy, host->window());
            MoveTo(160, 120);
            Button(1, true);
            Button(1, false);
            // The click handled before the test goes on: an active window
            // reads it at once, and a click read after a test made the
            // window inactive would give it its activation back.
            XSync(dpy, False);
            if (!EventsHandled()) return false;
            if (WaitUntil([&] { return opened->win->HasFocus(); }, 250ms)) return true;
        }
        return false;
    }
    // Waits until SDL has the key in the state asked for and no key event
    // waits in its queue, so every key event sent so far has been handled.
    // A release and a press of the same key that SDL reads together count as
    // auto-repeat: the release is dropped and the press is a repeat, which the
    // window ignores. Waiting for the release keeps the next press a press.
    bool WaitSdlKey(SDL_Scancode key, bool down) {
        return WaitUntil([&] {
            bool settled = false;
            OnSdl([&] {
                SDL_PumpEvents();
                SDL_Event pending;
                settled = (SDL_GetKeyboardState(nullptr)[key] != 0) == down &&
                          SDL_PeepEvents(&pending, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP) == 0;
            });
            return settled;
        });
    }
    // A fresh attempt: no test key left down by an attempt cut short, the
    // game focused, nothing recorded.
    void StartAttempt() {
        Key(XK_a, false);
        Key(XK_b, false);
        ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_A, false) && WaitSdlKey(SDL_SCANCODE_B, false));
        ASSERT_TRUE(TakeFocus());
        opened->sink.Clear();
        opened->host.Clear();
    }

    // B pressed and let go; true once its release is told: every event
    // before it has been handled.
    bool Marker() {
        Key(XK_b, true);
        Key(XK_b, false);
        return WaitUntil([&] {
            for (const HostEvent& e : opened->host.OfType(SDK_EVENT_KEYBOARD))
                if (e.key.key == 0x42 && e.key.down == 0) return true;
            return false;
        });
    }
    // The marker, after an attempt that no focus change cut short.
    bool MarkerOfAWholeAttempt() { return Marker() && !Interrupted(opened->sink.Keys()); }
    // After an attempt's steps: false when a focus change cut it short (the
    // caller tries again); else whether the host was told `sent`, checked.
    bool WholeAttemptTold(const std::vector<std::string>& sent) {
        if (!MarkerOfAWholeAttempt()) return false;
        EXPECT_EQ(sent, ToldBeforeMarker());
        return true;
    }
    // What the host was told, up to the marker's B: "A4 down" for a key,
    // "press", "release" or "move" for the mouse.
    std::vector<std::string> ToldBeforeMarker() {
        std::vector<std::string> out;
        int buttons = 0;
        for (const HostEvent& e : opened->host.Events()) {
            if (e.type == SDK_EVENT_KEYBOARD) {
                if (e.key.key == 0x42) break;
                char text[16];
                std::snprintf(text, sizeof(text), "%X %s", e.key.key, e.key.down ? "down" : "up");
                out.emplace_back(text);
            } else if (e.type == SDK_EVENT_MOUSE) {
                if (e.mouse.btn != buttons)
                    out.emplace_back(e.mouse.btn > buttons ? "press" : "release");
                else
                    out.emplace_back("move");
                buttons = e.mouse.btn;
            }
        }
        return out;
    }

    // True once every event read so far has been handled: the event
    // thread's queue is empty after it read what the X server sent.
    bool EventsHandled() {
        return WaitUntil([&] {
            bool empty = false;
            OnSdl([&] {
                SDL_PumpEvents();
                SDL_Event pending;
                empty = SDL_PeepEvents(&pending, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0;
            });
            return empty;
        });
    }

    // Whether a movement to (x, y) is among those sent.
    bool SentAt(int x, int y) {
        for (auto& m : opened->sink.Mouse())
            if (m.x == x && m.y == y) return true;
        return false;
    }
    // The start of the warp tests: the game focused, the pointer moved to
    // (100, 100) and that movement sent and handled, then nothing recorded.
    void StartFromAHundred() {
        ASSERT_TRUE(TakeFocus());
        MoveTo(100, 100);
        ASSERT_TRUE(WaitUntil([&] { return SentAt(101, 101); }));
        ASSERT_TRUE(EventsHandled());
        opened->sink.Clear();
    }

    // The player gives the keyboard to `w`. The window system counts
    // milliseconds: the choice comes in a later one than the clicks before
    // it, as a player's would (a press in the same millisecond would count as
    // no older than the choice).
    void ChooseWindow(::Window w) {
        const win::NativeWindow clock{dpy, host->window()};
        const uint32_t before = win::WindowSystemTime(clock);
        ASSERT_NE(0u, before);
        ASSERT_TRUE(WaitUntil([&] { return static_cast<int32_t>(win::WindowSystemTime(clock) - before) > 0; }));
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        XSync(dpy, False);
    }
    // A click into the game at (x, y) whose time is known: the window
    // system's time read before and after it is the same millisecond. 0 when
    // the click fell across two (the caller tries again).
    uint32_t ClickOfKnownTime(int x, int y) {
        const win::NativeWindow clock{dpy, host->window()};
        const uint32_t earlier = win::WindowSystemTime(clock);
        uint32_t before = 0;
        if (!WaitUntil([&] {
                before = win::WindowSystemTime(clock);
                return static_cast<int32_t>(before - earlier) > 0;
            }))
            return 0;
        MoveTo(x, y);
        Button(1, true);
        Button(1, false);
        return win::WindowSystemTime(clock) == before ? before : 0;
    }
    bool WaitKeys(size_t n) {
        return WaitUntil([&] { return opened->sink.Keys().size() >= n; }, 2000ms);
    }
    static bool Interrupted(const std::vector<Keys>& all) {
        for (auto& k : all)
            if (k == Keys{{32, 0}}) return true;
        return false;
    }

    static constexpr int kX = 700;
    static constexpr int kY = 60;
    std::unique_ptr<XHost> host;
    std::unique_ptr<OpenedWin> opened;
    Display* dpy = nullptr;
};

TEST_F(InputTest, HeldKeysListAndHostKeyEvents) {
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_TRUE(TakeFocus());
        opened->sink.Clear();
        opened->host.Clear();
        Key(XK_a, true);
        bool ok = WaitKeys(1);
        Key(XK_b, true);
        ok = ok && WaitKeys(2);
        Key(XK_a, false);
        ok = ok && WaitKeys(3);
        Key(XK_b, false);
        ok = ok && WaitKeys(4);
        auto keys = opened->sink.Keys();
        if (!ok || Interrupted(keys)) continue;
        done = true;
        ASSERT_EQ(keys.size(), 4u);
        EXPECT_EQ(keys[0], (Keys{{0x41, 1}, {0x41, 1}}));
        EXPECT_EQ(keys[1], (Keys{{0x41, 1}, {0x42, 1}, {0x42, 1}}));
        EXPECT_EQ(keys[2], (Keys{{0x42, 1}, {0x41, 0}}));
        EXPECT_EQ(keys[3], (Keys{{0x42, 0}}));
        auto hostKeys = opened->host.OfType(SDK_EVENT_KEYBOARD);
        ASSERT_EQ(hostKeys.size(), 4u);
        const int want[4][2] = {{0x41, 1}, {0x42, 1}, {0x41, 0}, {0x42, 0}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(hostKeys[i].key.key, want[i][0]);
            EXPECT_EQ(hostKeys[i].key.down, want[i][1]);
            EXPECT_EQ(hostKeys[i].user, &opened->host);
        }
    }
    EXPECT_TRUE(done) << "focus kept being taken away";
}

TEST_F(InputTest, FocusLossEmptiesTheHeldKeysAndSendsSpaceUp) {
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(StartAttempt());
        Key(XK_a, true);
        if (!WaitKeys(1)) continue;
        SyntheticFocus(*opened->win, false);
        ASSERT_TRUE(WaitKeys(2));
        EXPECT_EQ(opened->sink.Keys()[1], (Keys{{32, 0}}));
        EXPECT_EQ(opened->host.OfType(SDK_EVENT_KEYBOARD).size(), 1u);  // the host is not told
        // A press while unfocused is dropped; the next one starts from an empty list.
        Key(XK_b, true);
        ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_B, true));
        SyntheticFocus(*opened->win, true);
        Key(XK_b, false);
        ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_B, false));
        Key(XK_b, true);
        if (!WaitUntil([&] {
                for (auto& k : opened->sink.Keys())
                    if (!k.empty() && k.back() == std::make_pair(0x42, 1)) return true;
                return false;
            }, 2000ms))
            continue;
        Key(XK_a, false);
        Key(XK_b, false);
        auto keys = opened->sink.Keys();
        for (auto& k : keys) {
            if (!k.empty() && k.back() == std::make_pair(0x42, 1)) {
                EXPECT_EQ(k, (Keys{{0x42, 1}, {0x42, 1}}));
                done = true;
                break;
            }
        }
    }
    EXPECT_TRUE(done);
}

// The host marks the game window inactive and gives it its activation back
// with messages posted to its own window; a click in the inactive game does
// the latter itself. The X keyboard focus never leaves the game window here,
// so only the messages can change what the window believes.
TEST_F(InputTest, ActivationMessagesToTheHostWindowTurnTheGameOffAndOn) {
    const std::uintptr_t parent = host->window();
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(StartAttempt());
        Key(XK_a, true);
        if (!WaitKeys(1)) continue;

        ASSERT_TRUE(win::PostWindowMessage(parent, win::kWmNcActivate, 0, 0));
        ASSERT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); }, 2000ms));
        ASSERT_TRUE(WaitKeys(2));
        EXPECT_EQ(opened->sink.Keys()[1], (Keys{{32, 0}}));
        // Inactive: a press is not the game's.
        Key(XK_b, true);
        ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_B, true));
        EXPECT_EQ(opened->sink.Keys().size(), 2u);
        Key(XK_a, false);
        Key(XK_b, false);
        ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_A, false) && WaitSdlKey(SDL_SCANCODE_B, false));

        ASSERT_TRUE(win::PostWindowMessage(parent, win::kWmActivate, win::kWaClickActive, 0));
        if (!WaitUntil([&] { return opened->win->HasFocus(); }, 2000ms)) continue;
        opened->sink.Clear();
        Key(XK_b, true);
        if (!WaitKeys(1)) continue;
        EXPECT_EQ(opened->sink.Keys()[0], (Keys{{0x42, 1}, {0x42, 1}}));
        Key(XK_b, false);
        ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_B, false));

        // Inactive again; a click in the game activates it.
        ASSERT_TRUE(win::PostWindowMessage(parent, win::kWmActivate, win::kWaInactive, 0));
        ASSERT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); }, 2000ms));
        MoveTo(160, 120);
        Button(1, true);
        Button(1, false);
        done = WaitUntil([&] { return opened->win->HasFocus(); }, 2000ms);
    }
    EXPECT_TRUE(done) << "focus kept being taken away";
}

// The host's toolkit may hand the keyboard to its own window, the one the game
// fills (following the window manager's activation of the top-level window).
// That window has nothing to type into: the game takes the keyboard back, and
// a key pressed meanwhile is still the game's.
TEST_F(InputTest, TheHostWindowTakingTheKeyboardLeavesTheGameItsKeys) {
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(StartAttempt());
        ASSERT_NO_FATAL_FAILURE(ChooseWindow(host->window()));
        Key(XK_b, true);
        const bool got = WaitKeys(1);
        Key(XK_b, false);
        ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_B, false));
        if (!got) continue;
        EXPECT_EQ(opened->sink.Keys()[0], (Keys{{0x42, 1}, {0x42, 1}}));
        done = true;
    }
    EXPECT_TRUE(done) << "the key was lost";
    EXPECT_TRUE(opened->win->HasFocus());
    EXPECT_TRUE(WaitUntil([&] {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        return focus == static_cast<::Window>(opened->win->GetNativeWindow());
    })) << "the game did not take the keyboard back";
}

// The host's toolkit takes the keyboard for its own window in answer to a
// click into the game (the window manager's activation, with the click's
// time), and the event thread hears of it only after the player has moved
// the pointer off the window (a loaded machine). The player has not left:
// the game takes the keyboard back and a key typed after is the game's. A
// choice of the host's window made after the game's last input, with the
// pointer away as well, is the player's: the keyboard stays where it is.
TEST_F(InputTest, AKeyboardTakeHandledAfterThePointerMovedOnIsJudgedByItsTime) {
    XHost away(100, 100, 200, 40);
    ASSERT_TRUE(away.ok());
    const ::Window game = static_cast<::Window>(opened->win->GetNativeWindow());
    const ::Window root = DefaultRootWindow(dpy);
    auto focus = [&] {
        ::Window f = 0;
        int revert = 0;
        XGetInputFocus(dpy, &f, &revert);
        return f;
    };
    for (const bool clicksTake : {true, false}) {
        SCOPED_TRACE(clicksTake ? "the take of the click into the game" : "a later choice of the host's window");
        uint32_t clickTime = 0;
        for (int attempt = 0; attempt < 50 && clickTime == 0; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(StartAttempt());
            ASSERT_TRUE(EventsHandled());
            clickTime = ClickOfKnownTime(160, 120);
            ASSERT_TRUE(EventsHandled());
        }
        ASSERT_NE(0u, clickTime) << "no click fell within one millisecond";
        ASSERT_TRUE(opened->win->HasFocus());
        ASSERT_EQ(game, focus());
        opened->sink.Clear();

        // The event thread is held while the host's window takes the
        // keyboard and the player moves the pointer onto another window.
        EventThreadHold hold;
        if (clicksTake) {
            XSetInputFocus(dpy, host->window(), RevertToParent, clickTime);
            XSync(dpy, False);
        } else {
            ChooseWindow(host->window());
        }
        const bool taken = focus() == host->window();
        int rx = 0, ry = 0;
        const bool placed = away.ToRoot(away.window(), 100, 20, rx, ry);
        // A warp: not held back by the game's confinement.
        if (placed) XWarpPointer(dpy, None, root, 0, 0, 0, 0, rx, ry);
        XSync(dpy, False);
        hold.Release();
        ASSERT_TRUE(taken) << "the host's window did not get the keyboard";
        ASSERT_TRUE(placed);
        ASSERT_TRUE(EventsHandled());
        XSync(dpy, False);

        if (!clicksTake) {
            EXPECT_FALSE(opened->win->HasFocus()) << "the game took the player's choice for its own";
            EXPECT_EQ(host->window(), focus()) << "the game took the keyboard back";
            continue;
        }
        EXPECT_TRUE(opened->win->HasFocus()) << "the game took the click's take for a loss";
        EXPECT_TRUE(WaitUntil([&] { return focus() == game; })) << "the game did not take the keyboard back";
        // Back in the game, the player types.
        MoveTo(160, 120);
        Key(XK_b, true);
        const bool got = WaitKeys(1);
        Key(XK_b, false);
        ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_B, false));
        ASSERT_TRUE(got) << "the key was lost";
        EXPECT_EQ(opened->sink.Keys()[0], (Keys{{0x42, 1}, {0x42, 1}}));
    }
}

// Two clicks read together on a busy machine, stamped with the same
// millisecond: one into the game, then one on another window that the
// window manager gives the keyboard. The game handles its press only after
// that choice, and leaves the keyboard with the window clicked last.
TEST_F(InputTest, APressHandledAfterAChoiceOfAnotherWindowInItsMillisecondLeavesItTheKeyboard) {
    XHost away(100, 100, 200, 40);
    ASSERT_TRUE(away.ok());
    auto focus = [&] {
        ::Window f = 0;
        int revert = 0;
        XGetInputFocus(dpy, &f, &revert);
        return f;
    };
    uint32_t clickTime = 0;
    for (int attempt = 0; attempt < 50 && clickTime == 0; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(StartAttempt());
        ASSERT_TRUE(EventsHandled());
        EventThreadHold hold;
        clickTime = ClickOfKnownTime(160, 120);
        // The other window chosen with the click's own time, as the window
        // manager does for a click on it made in the same millisecond.
        if (clickTime != 0) {
            XSetInputFocus(dpy, away.window(), RevertToParent, clickTime);
            XSync(dpy, False);
            ASSERT_EQ(away.window(), focus()) << "the other window was not chosen";
        }
        hold.Release();
        ASSERT_TRUE(EventsHandled());
    }
    ASSERT_NE(0u, clickTime) << "no click fell within one millisecond";
    XSync(dpy, False);
    EXPECT_EQ(away.window(), focus()) << "the game's late press took the keyboard";
    EXPECT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); })) << "the game kept its focus";

    // A choice made before the press's millisecond is no answer to it: the
    // press in the game still takes the keyboard.
    ASSERT_NO_FATAL_FAILURE(ChooseWindow(away.window()));
    ASSERT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); }));
    clickTime = 0;
    for (int attempt = 0; attempt < 50 && clickTime == 0; ++attempt) {
        ASSERT_TRUE(EventsHandled());
        clickTime = ClickOfKnownTime(160, 120);
    }
    ASSERT_NE(0u, clickTime) << "no click fell within one millisecond";
    ASSERT_TRUE(EventsHandled());
    EXPECT_TRUE(WaitUntil([&] { return focus() == static_cast<::Window>(opened->win->GetNativeWindow()); }))
        << "the press did not take the keyboard";
}

// An activation read after the player chose another window does not take the
// keyboard back from that window.
TEST_F(InputTest, AStaleActivationLeavesTheKeyboardWithTheWindowChosenSince) {
    XHost outside(100, 100, 200, 40);
    ASSERT_TRUE(outside.ok());
    ASSERT_TRUE(TakeFocus());
    ASSERT_NO_FATAL_FAILURE(ChooseWindow(outside.window()));
    ASSERT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); }, 20000ms));

    ASSERT_TRUE(win::PostWindowMessage(host->window(), win::kWmActivate, win::kWaClickActive, 0));
    ASSERT_TRUE(EventsHandled());
    XSync(dpy, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    EXPECT_EQ(focus, outside.window()) << "the activation took the keyboard back";
    EXPECT_FALSE(opened->win->HasFocus());
}

// A press in the game that is handled only after the player has chosen
// another window (a busy machine) takes nothing back: the keyboard stays
// with the window chosen last.
TEST_F(InputTest, APressHandledAfterThePlayerChoseAnotherWindowTakesNothingBack) {
    XHost outside(100, 100, 200, 40);
    ASSERT_TRUE(outside.ok());
    ASSERT_TRUE(TakeFocus());
    // The event thread is held while the player clicks into the game and
    // then chooses the other window.
    EventThreadHold hold;
    MoveTo(160, 120);
    Button(1, true);
    Button(1, false);
    XSync(dpy, False);
    ASSERT_NO_FATAL_FAILURE(ChooseWindow(outside.window()));
    hold.Release();
    ASSERT_TRUE(EventsHandled());
    EXPECT_FALSE(opened->win->HasFocus());
    XSync(dpy, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    EXPECT_EQ(focus, outside.window()) << "the late press took the keyboard back";
}

// A focused game confines the pointer to its area without grabbing it: a
// player's movements stop at the edges, while clicks on a window lying over
// the picture (a host's tool bar) and on a window outside it (a title bar)
// reach those windows. Focus loss and closing the window set the pointer free.
// A click into the inactive game that gives it the keyboard is the game's
// too, however soon after the focus it comes: a window manager focuses the
// window on the press and then lets the press through, so the window hears
// of its focus a moment before the press.
TEST_F(InputTest, AClickThatGivesTheGameTheKeyboardIsSent) {
    XHost other(100, 100, 200, 40);
    ASSERT_TRUE(other.ok());
    const ::Window game = static_cast<::Window>(opened->win->GetNativeWindow());
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(TakeFocus());
        MoveTo(160, 120);
        XSync(dpy, False);
        // Another window takes the keyboard: the game is inactive.
        XSetInputFocus(dpy, other.window(), RevertToParent, CurrentTime);
        XSync(dpy, False);
        ASSERT_TRUE(WaitUntil([&] {
            EventsHandled();
            return !opened->win->HasFocus();
        })) << "the game stayed active";
        opened->sink.Clear();
        // The focus and the click, as a window manager gives them.
        XSetInputFocus(dpy, game, RevertToParent, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XSync(dpy, False);
        const bool pressed = WaitUntil(
            [&] {
                for (const MouseCall& m : opened->sink.Mouse())
                    if (m.btn & 1) return true;
                return false;
            },
            5s);
        ASSERT_TRUE(pressed) << "the press was not sent (attempt " << attempt + 1 << ")";
        ASSERT_TRUE(WaitUntil([&] { return opened->win->HasFocus(); })) << "the game did not become active";
    }
}

TEST_F(InputTest, ConfinedPointerStopsAtTheEdgesAndLeavesOtherWindowsTheirClicks) {
    XHost overlay(kX + 260, kY + 40, 40, 120);
    XHost outside(100, 100, 200, 40);
    ASSERT_TRUE(overlay.ok() && outside.ok());
    for (XHost* h : {&overlay, &outside}) {
        XSelectInput(h->display(), h->window(), ButtonPressMask);
        XSync(h->display(), False);
    }
    auto pointer = [&] {
        ::Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return std::make_pair(rx, ry);
    };
    // The player's movement (relative, as a mouse makes it) from the
    // middle of the game; where the pointer ends up.
    auto push = [&](int dx, int dy) {
        MoveTo(160, 120);
        XTestFakeRelativeMotionEvent(dpy, dx, dy, 0);
        XSync(dpy, False);
        return pointer();
    };
    auto clicked = [&](XHost& h) {
        return WaitUntil(
            [&] {
                while (XPending(h.display()) > 0) {
                    XEvent e;
                    XNextEvent(h.display(), &e);
                    if (e.type == ButtonPress) return true;
                }
                return false;
            },
            20000ms);
    };
    auto clickOn = [&](int x, int y) {
        XTestFakeMotionEvent(dpy, -1, x, y, 0);
        Button(1, true);
        Button(1, false);
    };
    struct Push {
        int dx, dy, x, y;
    } edges[] = {
        {500, 0, kX + 319, kY + 120}, {-600, 0, kX, kY + 120}, {0, 400, kX + 160, kY + 239}, {0, -400, kX + 160, kY}};
    auto confined = [&] {
        for (const Push& p : edges) {
            if (push(p.dx, p.dy) != std::make_pair(p.x, p.y)) return false;
        }
        return true;
    };

    // The clip is on (as the client turns it on once the game shows); the
    // next focus gain confines.
    ASSERT_TRUE(opened->win->setEnableClipCursor(true));
    ASSERT_NO_FATAL_FAILURE(ChooseWindow(outside.window()));
    ASSERT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); }, 20000ms));
    ASSERT_TRUE(TakeFocus());
    XRaiseWindow(overlay.display(), overlay.window());
    XSync(overlay.display(), False);
    ASSERT_TRUE(WaitUntil([&] { return confined(); }, 20000ms)) << "the pointer leaves the game";
    for (const Push& p : edges) EXPECT_EQ(push(p.dx, p.dy), std::make_pair(p.x, p.y)) << p.dx << "," << p.dy;

    clickOn(kX + 280, kY + 100);
    EXPECT_TRUE(clicked(overlay)) << "the window over the picture lost its click";
    clickOn(150, 120);
    EXPECT_TRUE(clicked(outside)) << "the window outside the game lost its click";

    // Focus elsewhere: the pointer goes where the player moves it.
    ASSERT_NO_FATAL_FAILURE(ChooseWindow(outside.window()));
    ASSERT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); }, 20000ms));
    // The window reports the loss before it has finished answering it.
    EXPECT_TRUE(WaitUntil([&] { return push(300, 0).first == kX + 460; }, 20000ms)) << "the pointer stays confined";
    // A click back into the picture confines it again.
    ASSERT_TRUE(TakeFocus());
    EXPECT_TRUE(WaitUntil([&] { return confined(); }, 20000ms));

    // Closed while confined: nothing of the confinement stays behind.
    opened->Close();
    EXPECT_EQ(push(300, 0).first, kX + 460);
}

TEST_F(InputTest, MouseMotionButtonsAndWheel) {
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_TRUE(TakeFocus());
        MoveTo(90, 60);  // steps under 128 pixels
        MoveTo(10, 10);
        ASSERT_TRUE(WaitUntil([&] {
            auto m = opened->sink.Mouse();
            return !m.empty() && m.back().x == 11 && m.back().y == 11;
        }));
        opened->sink.Clear();
        opened->host.Clear();
        MoveTo(138, 10);  // a step of 128: dropped
        MoveTo(265, 10);  // a step of 127: sent
        if (!WaitUntil([&] { return !opened->sink.Mouse().empty(); }, 2000ms)) continue;
        auto moves = opened->sink.Mouse();
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].x, 266);
        EXPECT_EQ(moves[0].y, 11);
        EXPECT_EQ(moves[0].rx, 127);
        EXPECT_EQ(moves[0].w, 320);
        EXPECT_EQ(moves[0].h, 240);
        auto hostMoves = opened->host.OfType(SDK_EVENT_MOUSE);
        ASSERT_EQ(hostMoves.size(), 1u);
        EXPECT_EQ(hostMoves[0].mouse.posx, 266);
        EXPECT_EQ(hostMoves[0].mouse.relativex, 127);

        opened->sink.Clear();
        Button(3, true);
        Button(3, false);
        Button(4, true);  // wheel up
        Button(4, false);
        Button(5, true);  // wheel down
        Button(5, false);
        if (!WaitUntil([&] { return opened->sink.Mouse().size() >= 4; }, 2000ms)) continue;
        auto calls = opened->sink.Mouse();
        if (!opened->win->HasFocus()) continue;
        EXPECT_EQ(calls[0].btn, 2);  // right down, at the event's position (no +1)
        EXPECT_EQ(calls[0].x, 265);
        EXPECT_EQ(calls[1].btn, 0);
        EXPECT_EQ(calls[2].wheel, 1);
        EXPECT_EQ(calls[2].x, 265);  // the last motion's position
        EXPECT_EQ(calls[3].wheel, -1);
        done = true;
    }
    EXPECT_TRUE(done);
}

TEST_F(InputTest, MouseOptionOffSendsNothingAndKeyboardOptionGatesKeys) {
    ASSERT_TRUE(TakeFocus());
    ASSERT_TRUE(opened->win->setEnableMouse(false));
    ASSERT_TRUE(opened->win->setEnableKeyboard(false));
    // An event of the focus clicks may be in its handler, past the option
    // check: let it finish before clearing the records.
    OnSdl([] {});
    opened->sink.Clear();
    opened->host.Clear();
    MoveTo(20, 20);
    MoveTo(30, 30);
    Button(1, true);
    Button(1, false);
    Key(XK_a, true);
    Key(XK_a, false);
    // A marker the window does handle: a synthetic focus change.
    SyntheticFocus(*opened->win, false);
    ASSERT_TRUE(WaitUntil([&] { return !opened->sink.Keys().empty(); }));
    EXPECT_TRUE(opened->sink.Mouse().empty());
    EXPECT_EQ(opened->sink.Keys().size(), 1u);  // only the focus-loss [32 up]
    EXPECT_TRUE(opened->host.OfType(SDK_EVENT_MOUSE).empty());
    EXPECT_TRUE(opened->host.OfType(SDK_EVENT_KEYBOARD).empty());
}

// The event thread handles input only when it gets to it: a press or key the
// player made while the mouse and keyboard were off (a dialog of the host's
// was open) may be handled after they were switched on again. It is none of
// the game's, and neither is a movement made then; a release of a button or
// key whose press the game got still is, whenever it is handled, or the game
// would keep it down; and what the player does (presses and movements)
// before the switch-off or after the switch-on is the game's however late it
// is handled.
TEST_F(InputTest, InputMadeWhileTheOptionsWereOffIsNotTheGamesWhenHandledAfterTheyAreOn) {
    struct Case {
        const char* name;
        bool heldAcross;  // button 1 and A pressed before, let go while off
        bool afterOn;     // pressed and let go after the switch-on
        bool handledOff;  // the event thread is not held: handled while off
        bool beforeOff;   // pressed and let go before the switch-off
        bool crossing;    // no button; the pointer leaves the window and comes back while off
    } cases[] = {
        {"pressed while off", false, false, false, false, false},
        {"held across the switch", true, false, false, false, false},
        {"held across the switch, let go while handled", true, false, true, false, false},
        {"pressed after the switch-on", false, true, false, false, false},
        {"pressed before the switch-off", false, false, false, true, false},
        {"out of the window and back in while off", false, false, false, false, true},
    };
    const win::NativeWindow clock{dpy, host->window()};
    // The window system counts milliseconds: waits for a later one.
    auto nextMillisecond = [&] {
        const uint32_t before = win::WindowSystemTime(clock);
        ASSERT_NE(0u, before);
        ASSERT_TRUE(WaitUntil([&] { return static_cast<int32_t>(win::WindowSystemTime(clock) - before) > 0; }));
    };
    auto buttonsSent = [&](int bit) {
        std::vector<int> got;
        // A button's press or release moves nothing; the movements of the
        // cases do.
        for (const MouseCall& m : opened->sink.Mouse())
            if (m.wheel == 0 && m.rx == 0 && m.ry == 0) got.push_back(m.btn & bit);
        return got;
    };
    auto keysSent = [&] {
        Keys got;
        for (const Keys& k : opened->sink.Keys())
            if (!k.empty() && k.back().first == 0x41) got.push_back(k.back());
        return got;
    };
    auto hostKeys = [&] {
        Keys got;
        for (const HostEvent& e : opened->host.OfType(SDK_EVENT_KEYBOARD))
            if (e.key.key == 0x41) got.emplace_back(e.key.key, e.key.down);
        return got;
    };
    // The player's movement in the phase of each case's presses: to a spot
    // of its own (the game reads a point one further right and down).
    const int moveX = 230, moveY = 170;
    auto movedTo = [&](int x, int y) {
        for (const MouseCall& m : opened->sink.Mouse())
            if (m.wheel == 0 && m.x == x + 1 && m.y == y + 1) return true;
        for (const HostEvent& e : opened->host.OfType(SDK_EVENT_MOUSE))
            if (e.mouse.wheel == 0 && e.mouse.posx == x + 1 && e.mouse.posy == y + 1) return true;
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(StartAttempt());
            MoveTo(160, 120);
            XSync(dpy, False);  // the focus clicks and the move are sent
            ASSERT_TRUE(EventsHandled());
            opened->sink.Clear();
            opened->host.Clear();
            if (c.heldAcross) {
                Button(1, true);
                Key(XK_a, true);
                ASSERT_TRUE(WaitUntil([&] { return !buttonsSent(1).empty() && !keysSent().empty(); }));
            }

            // However the attempt ends: nothing held, the options on.
            struct Finally {
                std::function<void()> fn;
                ~Finally() { fn(); }
            } cleanup{[&] {
                Button(1, false);
                Key(XK_a, false);
                EventsHandled();
                opened->win->setEnableMouse(true);
                opened->win->setEnableKeyboard(true);
            }};
            // The next draw holds the event thread until the test lets it go
            // (first of all, as this goes before the cleanup).
            HeldDraw held(opened->win.get());
            if (!c.handledOff) {
                ASSERT_TRUE(held.Hold());
            }
            if (c.beforeOff) {
                Button(1, true);
                Key(XK_a, true);
                Button(1, false);
                Key(XK_a, false);
                MoveTo(moveX, moveY);
                XSync(dpy, False);
                ASSERT_NO_FATAL_FAILURE(nextMillisecond());
            }

            ASSERT_TRUE(opened->win->setEnableMouse(false));
            ASSERT_TRUE(opened->win->setEnableKeyboard(false));
            if (!c.heldAcross && !c.afterOn && !c.beforeOff) {
                if (!c.crossing) Button(1, true);
                Key(XK_a, true);
            }
            if (!c.afterOn && !c.beforeOff) {
                // Leaving and coming back in, SDL moves the pointer to where
                // it crossed the window's edge.
                if (c.crossing) MoveTo(-40, 120);
                MoveTo(moveX, moveY);
            }
            if (!c.beforeOff) {
                if (!c.crossing) Button(1, false);
                Key(XK_a, false);
            }
            XSync(dpy, False);
            if (c.handledOff) {
                ASSERT_TRUE(EventsHandled());
            }
            ASSERT_TRUE(opened->win->setEnableMouse(true));
            ASSERT_TRUE(opened->win->setEnableKeyboard(true));
            if (c.afterOn) {
                ASSERT_NO_FATAL_FAILURE(nextMillisecond());
                Button(1, true);
                Button(1, false);
                Key(XK_a, true);
                Key(XK_a, false);
                MoveTo(moveX, moveY);
                XSync(dpy, False);
            }
            held.LetGo();
            ASSERT_TRUE(EventsHandled());
            ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_A, false));
            // A focus change of the shared server's other clients in between
            // spoils the attempt.
            if (!opened->win->HasFocus() || Interrupted(opened->sink.Keys())) continue;
            done = true;

            std::vector<int> buttons = buttonsSent(1);
            Keys keys = keysSent();
            if (c.afterOn || c.beforeOff) {
                EXPECT_TRUE(movedTo(moveX, moveY)) << "a movement made while on did not reach the game";
            } else {
                EXPECT_FALSE(movedTo(moveX, moveY)) << "a movement made while the mouse was off reached the game";
            }
            if (c.heldAcross) {
                // Pressed and let go: the game has neither down.
                EXPECT_EQ(buttons, (std::vector<int>{1, 0}));
                EXPECT_EQ(keys, (Keys{{0x41, 1}, {0x41, 0}}));
                EXPECT_EQ(hostKeys(), (Keys{{0x41, 1}, {0x41, 0}}));
            } else if (c.afterOn || c.beforeOff) {
                // Made while on: the game's, however late it is handled.
                EXPECT_EQ(buttons, (std::vector<int>{1, 0}));
                EXPECT_EQ(keys, (Keys{{0x41, 1}, {0x41, 0}}));
                EXPECT_EQ(hostKeys(), (Keys{{0x41, 1}, {0x41, 0}}));
            } else {
                for (int b : buttons) EXPECT_EQ(0, b) << "a press made while the mouse was off reached the game";
                EXPECT_TRUE(keys.empty()) << "a key made while the keyboard was off reached the game";
                for (const HostEvent& e : opened->host.OfType(SDK_EVENT_MOUSE)) EXPECT_EQ(0, e.mouse.btn & 1);
                EXPECT_TRUE(hostKeys().empty());
            }
        }
        EXPECT_TRUE(done);
    }
}

std::string Describe(const std::vector<MouseCall>& calls) {
    std::string out;
    for (auto& m : calls)
        out += "(" + std::to_string(m.x) + "," + std::to_string(m.y) + " rel " + std::to_string(m.rx) + "," +
               std::to_string(m.ry) + ") ";
    return out.empty() ? "nothing" : out;
}

// The left button's state as the game saw it change, in order (1 down, 0
// up): every mouse call carries the buttons down.
std::vector<int> LeftButtonChanges(RecordingSink& sink) {
    std::vector<int> got;
    int now = 0;
    for (const MouseCall& m : sink.Mouse()) {
        if ((m.btn & 1) == now) continue;
        now = m.btn & 1;
        got.push_back(now);
    }
    return got;
}

// The player presses in the game, drags the pointer out of it (a host that
// does not confine the pointer) and lets go there: the window system brings
// the release to the game window still, and the game gets it, whether the
// mouse is on or was switched off meanwhile. Else the game keeps the button
// down.
TEST_F(InputTest, AReleaseMadeOutsideTheGameWindowReachesTheGame) {
    ASSERT_TRUE(opened->win->setEnableClipCursor(false));
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "mouse switched off meanwhile" : "mouse on");
        bool done = false;
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            ASSERT_TRUE(TakeFocus());
            MoveTo(160, 120);
            XSync(dpy, False);
            ASSERT_TRUE(EventsHandled());
            opened->sink.Clear();
            Button(1, true);
            ASSERT_TRUE(WaitUntil([&] { return !LeftButtonChanges(opened->sink).empty(); }));
            if (off) {
                ASSERT_TRUE(opened->win->setEnableMouse(false));
            }
            MoveTo(-60, 120);  // left of the host window
            MoveTo(-80, 130);
            Button(1, false);
            XSync(dpy, False);
            ASSERT_TRUE(EventsHandled());
            ASSERT_TRUE(opened->win->setEnableMouse(true));
            if (!opened->win->HasFocus()) continue;
            done = true;
            EXPECT_EQ(LeftButtonChanges(opened->sink), (std::vector<int>{1, 0})) << Describe(opened->sink.Mouse());
        }
        EXPECT_TRUE(done);
    }
}

// The player holds a button and a key in the game when a dialog of the host
// opens over the picture and takes the keyboard, the game's input switched
// off meanwhile; the player lets go over the dialog. The game gets the
// release of both when the focus goes (the window system no longer brings
// the button's release to the game window), not the button down until the
// next click; and that next click in the game, once the dialog is gone,
// reaches the game whole, press and release. No press is sent that the
// player did not make.
TEST_F(InputTest, AButtonAndAKeyHeldAsADialogTakesTheInputAreLetGoAndTheNextClickIsWhole) {
    auto keysOfA = [&] {
        Keys got;
        for (const Keys& k : opened->sink.Keys())
            if (!k.empty() && k.back().first == 0x41) got.push_back(k.back());
        return got;
    };
    ASSERT_NO_FATAL_FAILURE(StartAttempt());
    MoveTo(160, 120);
    XSync(dpy, False);
    ASSERT_TRUE(EventsHandled());
    opened->sink.Clear();
    opened->host.Clear();
    Button(1, true);
    Key(XK_a, true);
    ASSERT_TRUE(WaitUntil([&] { return !LeftButtonChanges(opened->sink).empty() && !keysOfA().empty(); }));

    // The host switches the input off and shows its dialog under the
    // pointer; the dialog takes the keyboard.
    ASSERT_TRUE(opened->win->setEnableMouse(false));
    ASSERT_TRUE(opened->win->setEnableKeyboard(false));
    auto dialog = std::make_unique<XHost>(kX + 60, kY + 60, 200, 120);
    ASSERT_TRUE(dialog->ok());
    ASSERT_NO_FATAL_FAILURE(ChooseWindow(dialog->window()));
    ASSERT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); }));
    EXPECT_TRUE(WaitUntil([&] {
        return LeftButtonChanges(opened->sink) == std::vector<int>{1, 0};
    })) << "the game keeps the button down: "
        << Describe(opened->sink.Mouse());
    EXPECT_EQ(keysOfA(), (Keys{{0x41, 1}, {0x41, 0}}));
    // The player lets go over the dialog, which then closes.
    MoveTo(170, 130);
    Button(1, false);
    Key(XK_a, false);
    XSync(dpy, False);
    ASSERT_TRUE(EventsHandled());
    dialog.reset();
    ASSERT_TRUE(opened->win->setEnableMouse(true));
    ASSERT_TRUE(opened->win->setEnableKeyboard(true));
    EXPECT_EQ(LeftButtonChanges(opened->sink), (std::vector<int>{1, 0}));
    EXPECT_EQ(keysOfA(), (Keys{{0x41, 1}, {0x41, 0}}));
    auto hostMouse = opened->host.OfType(SDK_EVENT_MOUSE);
    ASSERT_FALSE(hostMouse.empty());
    EXPECT_EQ(0, hostMouse.back().mouse.btn & 1);

    // The player clicks into the game, which takes the keyboard again (in a
    // later millisecond than the switch-on, as a player would).
    const win::NativeWindow clock{dpy, host->window()};
    const uint32_t on = win::WindowSystemTime(clock);
    ASSERT_NE(0u, on);
    ASSERT_TRUE(WaitUntil([&] { return static_cast<int32_t>(win::WindowSystemTime(clock) - on) > 0; }));
    opened->sink.Clear();
    MoveTo(150, 110);
    Button(1, true);
    Button(1, false);
    XSync(dpy, False);
    ASSERT_TRUE(WaitUntil([&] { return opened->win->HasFocus(); }));
    ASSERT_TRUE(EventsHandled());
    EXPECT_EQ(LeftButtonChanges(opened->sink), (std::vector<int>{1, 0})) << Describe(opened->sink.Mouse());
    EXPECT_TRUE(keysOfA().empty());
}

// Two game windows side by side, the first one focused. The player presses
// in the second, which takes the keyboard, and drags there: the first one's
// focus loss lets go no button the player holds in the other window. The
// second game has the button down until the player lets go.
TEST_F(InputTest, AFocusLossLetsGoNoButtonHeldInAnotherGameWindow) {
    auto other = std::make_unique<XHost>(kX + 340, kY, 320, 240);
    ASSERT_TRUE(other->ok());
    auto second = OpenGameWin(other->parent());
    ASSERT_TRUE(second->win->IsOpen());
    // The second window is shown and takes clicks before the attempts.
    bool shown = false;
    for (int i = 0; i < 40 && !shown; ++i) {
        MoveTo(340 + 160, 120);
        Button(1, true);
        Button(1, false);
        shown = WaitUntil([&] { return second->win->HasFocus(); }, 250ms);
    }
    ASSERT_TRUE(shown);
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_TRUE(TakeFocus());
        XSync(dpy, False);
        ASSERT_TRUE(EventsHandled());
        second->sink.Clear();
        MoveTo(340 + 160, 120);
        Button(1, true);
        ASSERT_TRUE(WaitUntil([&] { return !LeftButtonChanges(second->sink).empty(); }));
        ASSERT_TRUE(WaitUntil([&] { return !opened->win->HasFocus(); }));
        // SDL reports a focus loss a little after the window system.
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(EventsHandled());
        MoveTo(340 + 170, 130);  // the drag goes on
        MoveTo(340 + 180, 140);
        XSync(dpy, False);
        ASSERT_TRUE(EventsHandled());
        const std::vector<int> whileHeld = LeftButtonChanges(second->sink);
        Button(1, false);
        XSync(dpy, False);
        ASSERT_TRUE(EventsHandled());
        if (!second->win->HasFocus()) continue;
        done = true;
        EXPECT_EQ(whileHeld, (std::vector<int>{1})) << "let go while held: " << Describe(second->sink.Mouse());
        EXPECT_TRUE(WaitUntil([&] {
            return LeftButtonChanges(second->sink) == std::vector<int>{1, 0};
        })) << Describe(second->sink.Mouse());
    }
    EXPECT_TRUE(done);
    second.reset();
    other.reset();
}

TEST_F(InputTest, WorkModeDecidesWhetherUnfocusedMotionIsSent) {
    XRaiseWindow(dpy, host->window());
    MoveTo(50, 50);
    SyntheticFocus(*opened->win, false);
    opened->win->setWorkMode(1);
    opened->sink.Clear();
    MoveTo(52, 50);
    MoveTo(54, 52);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (opened->win->HasFocus()) GTEST_SKIP() << "focus arrived from elsewhere";
    EXPECT_TRUE(opened->sink.Mouse().empty());
    opened->win->setWorkMode(2);
    bool sent = false;
    for (int i = 0; i < 20 && !sent; ++i) {
        MoveTo(60 + i, 60);
        sent = WaitUntil([&] { return !opened->sink.Mouse().empty(); }, 100ms);
    }
    EXPECT_TRUE(sent);
}

// The game machine's cursor is hidden (relative mouse mode) and it keeps
// sending its cursor's position: each position warps nothing and makes no
// motion event, and every movement of the player's reaches the game.
TEST_F(InputTest, RemotePositionsInRelativeModeDropNoMovement) {
    ASSERT_TRUE(TakeFocus());
    std::vector<uint8_t> hidden(10, 0);
    T_MouseStyle style{2, 0, 0, hidden.data(), static_cast<int32_t>(hidden.size())};
    opened->win->OnMessage(2, &style);
    auto relative = [] {
        bool on = false;
        OnSdl([&] { on = SDL_GetRelativeMouseMode() == SDL_TRUE; });
        return on;
    };
    ASSERT_TRUE(relative());
    ASSERT_TRUE(FirstRelativeMovementSent());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(opened->win->HasFocus());
        opened->sink.Clear();
        T_MousePos pos{static_cast<uint16_t>(2000 + 2000 * i), 5000};
        opened->win->OnMessage(1, &pos);
        OnSdl([] {});  // applied on the event thread before the movement
        // Each step differs from the one before: SDL drops a raw movement
        // equal to the previous one with the same server time as a duplicate.
        const int step = 3 + i;
        XTestFakeRelativeMotionEvent(dpy, step, 0, 0);
        XFlush(dpy);
        auto moved = [&] {
            for (auto& m : opened->sink.Mouse())
                if (m.rx == step && m.ry == 0) return true;
            return false;
        };
        ASSERT_TRUE(WaitUntil(moved)) << "the movement was dropped; sent: " << Describe(opened->sink.Mouse())
                                      << " relative " << relative() << " focus " << opened->win->HasFocus();
    }
    OnSdl([] { SDL_SetRelativeMouseMode(SDL_FALSE); });
}

// In relative mode (the game machine's cursor hidden) the movements carry
// no time, yet they are held to the switches of the mouse as the pointer's
// are: one made while the mouse was off (a dialog of the host's) and handled
// after it was switched on again (a busy event thread) is none of the
// game's; one made before the switch-off or after the switch-on is.
TEST_F(InputTest, RelativeMovementsMadeWhileTheMouseWasOffAreNotTheGames) {
    ASSERT_TRUE(TakeFocus());
    std::vector<uint8_t> hidden(10, 0);
    T_MouseStyle style{2, 0, 0, hidden.data(), static_cast<int32_t>(hidden.size())};
    opened->win->OnMessage(2, &style);
    // One movement is sent before the cases.
    ASSERT_TRUE(FirstRelativeMovementSent());
    const win::NativeWindow clock{dpy, host->window()};
    auto nextMillisecond = [&] {
        const uint32_t before = win::WindowSystemTime(clock);
        ASSERT_NE(0u, before);
        ASSERT_TRUE(WaitUntil([&] { return static_cast<int32_t>(win::WindowSystemTime(clock) - before) > 0; }));
    };
    // A step of its own per phase (SDL drops a raw movement equal to the one
    // before it with the same time).
    auto move = [&](int dx, int dy) {
        XTestFakeRelativeMotionEvent(dpy, dx, dy, 0);
        XSync(dpy, False);
    };
    auto sent = [&](int dx, int dy) {
        for (const MouseCall& m : opened->sink.Mouse())
            if (m.rx == dx && m.ry == dy) return true;
        return false;
    };
    for (const bool handledLate : {true, false}) {
        SCOPED_TRACE(handledLate ? "handled after the switch-on" : "handled as made");
        ASSERT_TRUE(EventsHandled());
        opened->sink.Clear();
        {
            HeldDraw held(opened->win.get());
            if (handledLate) {
                ASSERT_TRUE(held.Hold());
            }
            move(3, 1);  // before the switch-off
            ASSERT_NO_FATAL_FAILURE(nextMillisecond());
            ASSERT_TRUE(opened->win->setEnableMouse(false));
            move(7, 2);  // while off
            move(-5, 3);
            if (!handledLate) {
                ASSERT_TRUE(EventsHandled());
            }
            ASSERT_TRUE(opened->win->setEnableMouse(true));
            ASSERT_NO_FATAL_FAILURE(nextMillisecond());
            move(1, -4);  // after the switch-on
            held.LetGo();
            ASSERT_TRUE(EventsHandled());
        }
        ASSERT_TRUE(opened->win->HasFocus());
        EXPECT_TRUE(sent(3, 1)) << "made before the switch-off: " << Describe(opened->sink.Mouse());
        EXPECT_FALSE(sent(7, 2)) << "made while off: " << Describe(opened->sink.Mouse());
        EXPECT_FALSE(sent(-5, 3)) << "made while off: " << Describe(opened->sink.Mouse());
        EXPECT_TRUE(sent(1, -4)) << "made after the switch-on: " << Describe(opened->sink.Mouse());
    }
    OnSdl([] { SDL_SetRelativeMouseMode(SDL_FALSE); });
}

// A remote position where the pointer already is moves nothing (no motion
// event): the player's next movement is still sent.
TEST_F(InputTest, RemotePositionAtThePointerDropsNoMovement) {
    auto sentAt = [&](int x, int y, size_t from = 0) -> long {
        auto m = opened->sink.Mouse();
        for (size_t i = from; i < m.size(); ++i)
            if (m[i].x == x && m[i].y == y && m[i].btn == 0 && m[i].wheel == 0) return static_cast<long>(i);
        return -1;
    };
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_TRUE(TakeFocus());
        // The pointer to (160, 120), after the click (whose events may still
        // be on their way) and a step of its own.
        MoveTo(150, 110);
        MoveTo(160, 120);
        if (!WaitUntil([&] {
                const long step = sentAt(151, 111);
                return step >= 0 && sentAt(161, 121, static_cast<size_t>(step)) >= 0;
            }, 2000ms))
            continue;
        opened->sink.Clear();
        T_MousePos pos{5000, 5000};  // (160, 120) of 320 x 240
        opened->win->OnMessage(1, &pos);
        OnSdl([] {});  // applied on the event thread before the movement
        MoveTo(170, 125);
        const bool sent = WaitUntil([&] { return sentAt(171, 126) >= 0; });
        if (!opened->win->HasFocus()) continue;
        EXPECT_TRUE(sent) << "the movement was dropped";
        done = true;
    }
    EXPECT_TRUE(done);
}

// The player moves while a remote position's warp is on its way: the
// movement reaches the window system between the window's count of the
// motions it holds and the warp, so its event comes before the warp's own.
// The movement is sent; the warp's motion is not, and later movements are.
TEST_F(InputTest, MovementArrivingWithARemoteWarpIsSentAndTheWarpIsNot) {
    ASSERT_NO_FATAL_FAILURE(StartFromAHundred());
    // The movement, made and answered by the X server before the warp leaves.
    {
        BeforeWarp hook([&] {
            XTestFakeMotionEvent(dpy, -1, kX + 90, kY + 95, 0);
            XSync(dpy, False);
        });
        T_MousePos pos{5000, 5000};  // (160, 120) of 320 x 240
        opened->win->OnMessage(1, &pos);
    }
    ASSERT_TRUE(opened->win->HasFocus());
    EXPECT_TRUE(WaitUntil([&] { return SentAt(91, 96); })) << Describe(opened->sink.Mouse());
    ASSERT_TRUE(EventsHandled());
    EXPECT_FALSE(SentAt(161, 121)) << "warp motion was sent: " << Describe(opened->sink.Mouse());
    MoveTo(170, 125);
    EXPECT_TRUE(WaitUntil([&] { return SentAt(171, 126); })) << Describe(opened->sink.Mouse());
}

// The game machine echoes the cursor where the player put it: a movement of
// the player's onto the very point a warp goes to, still on its way when the
// warp is made, is the player's and is sent; the warp's own motion, which
// follows the player's next movement, is not.
TEST_F(InputTest, APlayersMovementOntoTheWarpsPointIsSentAndTheWarpsMotionIsNot) {
    ASSERT_NO_FATAL_FAILURE(StartFromAHundred());
    {
        BeforeWarp hook([&] {
            XTestFakeMotionEvent(dpy, -1, kX + 160, kY + 120, 0);  // the warp's point
            XTestFakeMotionEvent(dpy, -1, kX + 150, kY + 110, 0);
            XSync(dpy, False);
        });
        T_MousePos pos{5000, 5000};  // (160, 120) of 320 x 240
        opened->win->OnMessage(1, &pos);
    }
    ASSERT_TRUE(opened->win->HasFocus());
    ASSERT_TRUE(EventsHandled());
    std::vector<std::pair<int, int>> sent;
    for (auto& m : opened->sink.Mouse()) sent.emplace_back(m.x, m.y);
    const std::vector<std::pair<int, int>> players{{161, 121}, {151, 111}};
    EXPECT_EQ(players, sent) << Describe(opened->sink.Mouse());
}

// Positions come faster than the event thread reads the window system's
// events (a quick player, a busy thread): a second warp is made while the
// first one's motion still waits behind the player's movements. Neither
// warp's motion is sent, every movement of the player's is.
TEST_F(InputTest, AWarpMadeWhileAnEarlierWarpsMotionWaitsSendsNeitherMotion) {
    ASSERT_NO_FATAL_FAILURE(StartFromAHundred());
    // More movements than the event thread handles before it runs the next
    // work, made before the first warp leaves; the second position comes
    // meanwhile.
    constexpr int kMovements = 200;
    T_MousePos second{2500, 2500};  // (80, 60)
    bool first = true;
    {
        BeforeWarp hook([&] {
            if (!first) return;
            first = false;
            for (int i = 0; i < kMovements; ++i) XTestFakeMotionEvent(dpy, -1, kX + 150 + i % 2, kY + 110, 0);
            XSync(dpy, False);
            opened->win->OnMessage(1, &second);
        });
        T_MousePos pos{5000, 5000};  // (160, 120)
        opened->win->OnMessage(1, &pos);
        ASSERT_TRUE(EventsHandled());
    }
    ASSERT_TRUE(opened->win->HasFocus());
    EXPECT_FALSE(first);
    int players = 0;
    for (auto& m : opened->sink.Mouse())
        if (m.y == 111 && (m.x == 151 || m.x == 152)) ++players;
    EXPECT_EQ(kMovements, players) << Describe(opened->sink.Mouse());
    EXPECT_FALSE(SentAt(161, 121)) << "the first warp's motion was sent";
    EXPECT_FALSE(SentAt(81, 61)) << "the second warp's motion was sent";
}

// An Alt press waits for what follows. A key combination that another
// program takes with a grab of the keyboard (the client takes Alt+0 on its
// window so) sends none of its keys to the game, Alt included: in a game a
// lone Alt opens menus. An Alt the game has for itself (a tap, with a key,
// a movement or a click, a combination nobody takes) arrives in the order
// the player pressed, Alt first.
TEST_F(InputTest, AltWaitsForWhatFollowsAndAKeyCombinationAnotherProgramTakesSendsNothing) {
    const KeyCode zero = XKeysymToKeycode(dpy, XK_0);
    for (unsigned lock : {0u, static_cast<unsigned>(Mod2Mask)})
        XGrabKey(dpy, zero, Mod1Mask | lock, host->window(), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    // A step: a key pressed or let go; kMove a movement, kClick a button,
    // kTakenClick a button that another program takes with a grab (as a
    // window manager takes Alt+drag to move the window); kHostFocus the host
    // window taking the keyboard, which the game takes back (a window
    // manager focuses the frame's window as its Alt+drag starts).
    constexpr KeySym kMove = 0, kClick = 1, kTakenClick = 2, kHostFocus = 3;
    using Step = std::pair<KeySym, bool>;
    const Step altDown{XK_Alt_L, true}, altUp{XK_Alt_L, false}, zeroDown{XK_0, true}, zeroUp{XK_0, false},
        aDown{XK_a, true}, aUp{XK_a, false};
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> sent;
    } cases[] = {
        {"Alt+0", {altDown, zeroDown, zeroUp, altUp}, {}},
        {"Alt+0, Alt let go first", {altDown, zeroDown, altUp, zeroUp}, {}},
        {"Alt+0 twice, then A with Alt still held",
         {altDown, zeroDown, zeroUp, zeroDown, zeroUp, aDown, aUp, altUp},
         {"A4 down", "41 down", "41 up", "A4 up"}},
        {"a lone Alt", {altDown, altUp}, {"A4 down", "A4 up"}},
        {"Alt+A", {altDown, aDown, aUp, altUp}, {"A4 down", "41 down", "41 up", "A4 up"}},
        {"Ctrl+Alt+0",
         {{XK_Control_L, true}, altDown, zeroDown, zeroUp, altUp, {XK_Control_L, false}},
         {"A2 down", "A4 down", "30 down", "30 up", "A4 up", "A2 up"}},
        {"Alt held for a movement", {altDown, {kMove, true}, altUp}, {"A4 down", "move", "A4 up"}},
        {"Alt held for a click",
         {altDown, {kClick, true}, {kClick, false}, altUp},
         {"A4 down", "press", "release", "A4 up"}},
        {"Alt held for a click another program takes", {altDown, {kTakenClick, true}, {kTakenClick, false}, altUp}, {}},
        {"Alt held for a click another program takes, the keyboard going to the host window and back",
         {altDown, {kTakenClick, true}, {kHostFocus, true}, {kTakenClick, false}, altUp},
         {}},
        {"the same, and Alt let go before the button",
         {altDown, {kTakenClick, true}, {kHostFocus, true}, altUp, {kTakenClick, false}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(StartAttempt());
            if (!Marker()) continue;  // the focusing click is handled
            opened->sink.Clear();
            opened->host.Clear();
            // At a player's pace: each step is read before the next is made
            // (SDL reads the keyboard's state when a grab ends).
            for (const Step& step : c.steps) {
                if (step.first == kMove) {
                    MoveTo(170, 125);
                } else if (step.first == kClick) {
                    Button(1, step.second);
                } else if (step.first == kHostFocus) {
                    XSetInputFocus(dpy, host->window(), RevertToParent, CurrentTime);
                    XSync(dpy, False);
                    ASSERT_TRUE(EventsHandled());
                    const ::Window game = static_cast<::Window>(opened->win->GetNativeWindow());
                    ASSERT_TRUE(WaitUntil([&] {
                        ::Window focus = 0;
                        int revert = 0;
                        XGetInputFocus(dpy, &focus, &revert);
                        return focus == game;
                    })) << "the game did not take the keyboard back";
                } else if (step.first == kTakenClick) {
                    if (step.second) {
                        XGrabButton(dpy, 1, AnyModifier, host->window(), False, ButtonPressMask | ButtonReleaseMask,
                                    GrabModeAsync, GrabModeAsync, None, None);
                        XSync(dpy, False);
                    }
                    Button(1, step.second);
                    if (!step.second) XUngrabButton(dpy, 1, AnyModifier, host->window());
                } else {
                    Key(step.first, step.second);
                }
                XSync(dpy, False);
                ASSERT_TRUE(EventsHandled());
            }
            done = WholeAttemptTold(c.sent);
        }
        EXPECT_TRUE(done) << "focus kept being taken away";
    }
    for (unsigned lock : {0u, static_cast<unsigned>(Mod2Mask)}) XUngrabKey(dpy, zero, Mod1Mask | lock, host->window());
    XSync(dpy, False);
}

// SDL makes an Alt press of its own when it reads the keyboard's state (at a
// focus or crossing event) and finds Alt down: on a loaded machine that is
// after the player pressed it, while the window system's press still waits
// behind input made before it. That input must not send the Alt: the
// combination it starts may be taken (Alt+0 here, a window manager's
// Alt+drag alike). SDL's press is put in the queue here by hand, ahead of a
// movement and of the window system's press, which is made while the event
// thread still holds them (as the window system sends its press before it
// answers SDL's reading of the keyboard).
TEST_F(InputTest, AnAltSdlPressesAheadOfItsOwnPressWaitsForIt) {
    const KeyCode zero = XKeysymToKeycode(dpy, XK_0);
    for (unsigned lock : {0u, static_cast<unsigned>(Mod2Mask)})
        XGrabKey(dpy, zero, Mod1Mask | lock, host->window(), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(StartAttempt());
        if (!Marker()) continue;
        opened->sink.Clear();
        opened->host.Clear();
        const uint32_t id = opened->win->GetWindowId();
        OnSdl([&] {
            SDL_Event e;
            std::memset(&e, 0, sizeof(e));
            e.type = SDL_KEYDOWN;
            e.key.windowID = id;
            e.key.state = SDL_PRESSED;
            e.key.keysym.scancode = SDL_SCANCODE_LALT;
            e.key.keysym.sym = SDLK_LALT;
            SDL_PushEvent(&e);
            std::memset(&e, 0, sizeof(e));
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = id;
            e.motion.x = 150;
            e.motion.y = 110;
            e.motion.xrel = 2;
            SDL_PushEvent(&e);
            Key(XK_Alt_L, true);
            XSync(dpy, False);
        });
        ASSERT_TRUE(EventsHandled());
        for (const auto& k : std::vector<std::pair<KeySym, bool>>{{XK_0, true}, {XK_0, false}, {XK_Alt_L, false}}) {
            Key(k.first, k.second);
            XSync(dpy, False);
            ASSERT_TRUE(EventsHandled());
        }
        if (!MarkerOfAWholeAttempt()) continue;
        done = true;
        std::vector<std::string> keys;
        bool moved = false;
        for (const HostEvent& e : opened->host.Events()) {
            if (e.type == SDK_EVENT_MOUSE) moved = true;
            if (e.type != SDK_EVENT_KEYBOARD || e.key.key == 0x42) continue;
            char text[16];
            std::snprintf(text, sizeof(text), "%X %s", e.key.key, e.key.down ? "down" : "up");
            keys.emplace_back(text);
        }
        EXPECT_TRUE(moved) << "the movement was not sent";
        EXPECT_EQ(std::vector<std::string>{}, keys);
    }
    EXPECT_TRUE(done) << "focus kept being taken away";
    for (unsigned lock : {0u, static_cast<unsigned>(Mod2Mask)}) XUngrabKey(dpy, zero, Mod1Mask | lock, host->window());
    XSync(dpy, False);
}

// Alt held down while another window has the keyboard, and still held as the
// game gets it back (the player clicked elsewhere and came back, a window
// manager gave the focus back): SDL presses Alt itself as it reads the
// keyboard's state, and no press of the window system's follows. The
// player's movement, click or key with it is the game's Alt+input (free look,
// Alt+click, Alt+1): Alt arrives first, and its release after, never a lone
// Alt after the input (which opens a game's menu).
TEST_F(InputTest, AnAltHeldAsTheKeyboardComesBackGoesWithTheInputThatFollows) {
    XHost outside(100, 100, 200, 40);
    ASSERT_TRUE(outside.ok());
    constexpr KeySym kMove = 0, kClick = 1;
    using Step = std::pair<KeySym, bool>;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> sent;
    } cases[] = {
        {"a movement", {{kMove, true}}, {"A4 down", "move", "A4 up"}},
        {"a click", {{kClick, true}, {kClick, false}}, {"A4 down", "press", "release", "A4 up"}},
        {"A", {{XK_a, true}, {XK_a, false}}, {"A4 down", "41 down", "41 up", "A4 up"}},
    };
    const ::Window game = static_cast<::Window>(opened->win->GetNativeWindow());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            Key(XK_Alt_L, false);
            ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_LALT, false));
            ASSERT_NO_FATAL_FAILURE(StartAttempt());
            ASSERT_NO_FATAL_FAILURE(ChooseWindow(outside.window()));
            if (!WaitUntil([&] { return !opened->win->HasFocus(); })) continue;
            Key(XK_Alt_L, true);
            XSync(dpy, False);
            ASSERT_NO_FATAL_FAILURE(ChooseWindow(game));
            if (!WaitUntil([&] { return opened->win->HasFocus(); })) continue;
            ASSERT_TRUE(WaitSdlKey(SDL_SCANCODE_LALT, true));
            ASSERT_TRUE(EventsHandled());
            opened->sink.Clear();
            opened->host.Clear();
            for (const Step& step : c.steps) {
                if (step.first == kMove)
                    MoveTo(170, 125);
                else if (step.first == kClick)
                    Button(1, step.second);
                else
                    Key(step.first, step.second);
                XSync(dpy, False);
                ASSERT_TRUE(EventsHandled());
            }
            Key(XK_Alt_L, false);
            XSync(dpy, False);
            ASSERT_TRUE(EventsHandled());
            done = WholeAttemptTold(c.sent);
        }
        EXPECT_TRUE(done) << "focus kept being taken away";
    }
}

// A key pressed while the game window is inactive (another window has the
// keyboard, the pointer resting on the picture) is not the game's: its
// release is not sent either, whether the key is let go while the window is
// still inactive or once it is active again (SDL tells the window, as the
// keyboard comes back, that a key it saw pressed is up). The game machine
// would otherwise get a lone release, an Alt's among them, of a key it never
// had pressed.
TEST_F(InputTest, AKeyPressedWhileInactiveSendsNeitherItsPressNorItsRelease) {
    struct Case {
        const char* name;
        KeySym key;
        SDL_Scancode scancode;
        bool backBeforeRelease;
    } cases[] = {
        {"Alt let go while inactive", XK_Alt_L, SDL_SCANCODE_LALT, false},
        {"Alt let go once active again", XK_Alt_L, SDL_SCANCODE_LALT, true},
        {"A let go while inactive", XK_a, SDL_SCANCODE_A, false},
        {"A let go once active again", XK_a, SDL_SCANCODE_A, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        std::string cutShort;  // why each attempt was made anew
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            Key(c.key, false);
            ASSERT_TRUE(WaitSdlKey(c.scancode, false));
            ASSERT_NO_FATAL_FAILURE(StartAttempt());
            // The focusing click's own focus events handled first: the
            // window stays inactive up to the press.
            ASSERT_TRUE(EventsHandled());
            // A late focus event of the window system's may make the window
            // active again at any step up to the release: the attempt is
            // then made anew.
            PushWindowEvent(*opened->win, SDL_WINDOWEVENT_FOCUS_LOST);
            if (opened->win->HasFocus()) {
                cutShort += " (the focus loss did not hold)";
                continue;
            }
            opened->sink.Clear();
            opened->host.Clear();
            Key(c.key, true);
            ASSERT_TRUE(WaitSdlKey(c.scancode, true));
            if (opened->win->HasFocus()) {
                cutShort += " (active again at the press)";
                continue;
            }
            if (c.backBeforeRelease) SyntheticFocus(*opened->win, true);
            Key(c.key, false);
            ASSERT_TRUE(WaitSdlKey(c.scancode, false));
            if (!c.backBeforeRelease) SyntheticFocus(*opened->win, true);
            // B pressed and let go in the active game: every key before it
            // has been handled once its release is told.
            Key(XK_b, true);
            Key(XK_b, false);
            if (!WaitUntil([&] {
                    for (const HostEvent& e : opened->host.OfType(SDK_EVENT_KEYBOARD))
                        if (e.key.key == 0x42 && e.key.down == 0) return true;
                    return false;
                })) {
                cutShort += " (B's release not told)";
                continue;
            }
            if (Interrupted(opened->sink.Keys())) {  // the real focus went away meanwhile
                cutShort += " (a focus loss sent)";
                continue;
            }
            done = true;
            std::vector<uint16_t> told;
            for (const HostEvent& e : opened->host.OfType(SDK_EVENT_KEYBOARD))
                if (e.key.key != 0x42) told.push_back(e.key.key);
            EXPECT_TRUE(told.empty()) << "the host was told of " << told.size() << " key events";
            for (const Keys& keys : opened->sink.Keys())
                for (const auto& k : keys) EXPECT_EQ(0x42, k.first) << "sent: key " << k.first << " " << int(k.second);
        }
        EXPECT_TRUE(done) << "focus kept being taken away:" << cutShort;
    }
}

// Keypad Enter shares its code (0x0D) with Enter, Menu its code (0x5D) with
// Application: held, each stays in the held-key list while other keys come
// and go.
TEST_F(InputTest, KeysSharingACodeStayHeldWhileDown) {
    // X key codes of the evdev key map: keypad Enter, and the Menu key (not
    // the Application key, which has the keysym Menu).
    const struct {
        const char* name;
        KeyCode code;
        int vk;
    } shared[] = {{"keypad Enter", XKeysymToKeycode(dpy, XK_KP_Enter), 0x0D}, {"Menu", 147, 0x5D}};
    auto fake = [&](KeyCode code, bool down) {
        XTestFakeKeyEvent(dpy, code, down ? True : False, 0);
        XFlush(dpy);
    };
    for (const auto& k : shared) {
        SCOPED_TRACE(k.name);
        bool done = false;
        for (int attempt = 0; attempt < 5 && !done; ++attempt) {
            ASSERT_TRUE(TakeFocus());
            opened->sink.Clear();
            fake(k.code, true);
            bool ok = WaitKeys(1);
            Key(XK_a, true);
            ok = ok && WaitKeys(2);
            Key(XK_a, false);
            ok = ok && WaitKeys(3);
            fake(k.code, false);
            ok = ok && WaitKeys(4);
            auto keys = opened->sink.Keys();
            if (!ok || Interrupted(keys)) continue;
            done = true;
            ASSERT_EQ(keys.size(), 4u);
            EXPECT_EQ(keys[0], (Keys{{k.vk, 1}, {k.vk, 1}}));
            EXPECT_EQ(keys[1], (Keys{{k.vk, 1}, {0x41, 1}, {0x41, 1}}));
            EXPECT_EQ(keys[2], (Keys{{k.vk, 1}, {0x41, 0}}));
            EXPECT_EQ(keys[3], (Keys{{k.vk, 0}}));
        }
        fake(k.code, false);
        EXPECT_TRUE(done) << "focus kept being taken away";
    }
}

// The key state asked from another thread (the link's, for the lock keys)
// answers without the event thread and is what SDL has there once the key
// is read: held keys, and Caps Lock's toggle.
TEST_F(InputTest, KeyStateAskedElsewhereIsTheEventThreadsOnceTheKeyIsRead) {
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    const struct {
        const char* name;
        KeySym key;
        SDL_Scancode scancode;
        bool down;
        int vk;
        int16_t want;
    } steps[] = {
        {"a down", XK_a, SDL_SCANCODE_A, true, 0x41, static_cast<int16_t>(0x8000)},
        {"a up", XK_a, SDL_SCANCODE_A, false, 0x41, 0},
        {"Caps Lock down", XK_Caps_Lock, SDL_SCANCODE_CAPSLOCK, true, 0x14, static_cast<int16_t>(0x8001)},
        {"Caps Lock up", XK_Caps_Lock, SDL_SCANCODE_CAPSLOCK, false, 0x14, 1},
        {"Caps Lock down again", XK_Caps_Lock, SDL_SCANCODE_CAPSLOCK, true, 0x14, static_cast<int16_t>(0x8000)},
        {"Caps Lock up again", XK_Caps_Lock, SDL_SCANCODE_CAPSLOCK, false, 0x14, 0},
    };
    ASSERT_TRUE(TakeFocus());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        Key(step.key, step.down);
        ASSERT_TRUE(WaitSdlKey(step.scancode, step.down));
        int16_t there = 0;
        OnSdl([&] { there = sdl->KeyState(step.vk); });
        const int16_t here = sdl->KeyState(step.vk);
        EXPECT_EQ(here, there);
        EXPECT_EQ(here, step.want);
    }
    // Caps Lock is left off for the tests after this one.
    if ((sdl->KeyState(0x14) & 1) != 0) {
        Key(XK_Caps_Lock, true);
        Key(XK_Caps_Lock, false);
    }
}

// Frames come without pause (the link hands in the next one during every
// draw, so a draw is always waiting when one ends): the player's movements
// still reach the game by the next picture, not one movement per picture.
TEST_F(InputTest, MovementsAreHandledByTheNextPictureWhileFramesComeWithoutPause) {
    constexpr int kMoves = 12;
    opened->win->setWorkMode(2);  // movements count without the keyboard focus
    XRaiseWindow(dpy, host->window());
    MoveTo(40, 40);
    XSync(dpy, False);
    ASSERT_TRUE(EventsHandled());
    opened->sink.Clear();

    std::mutex lock;
    std::condition_variable cv;
    int draws = 0, handedIn = 0, allMovesAt = -1;
    bool stop = false;
    FrameData frame = MakeI420(64, 48, kGreen);
    opened->win->SetRenderProbe([&](SDL_Renderer*) {
        std::unique_lock<std::mutex> l(lock);
        ++draws;
        if (allMovesAt < 0 && opened->sink.Mouse().size() >= static_cast<size_t>(kMoves)) allMovesAt = draws;
        cv.notify_all();
        // The draw ends only once the next frame waits in the slot.
        cv.wait_for(l, 10s, [&] { return stop || handedIn >= draws; });
    });
    std::thread link([&] {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            cv.wait(l, [&] { return stop || draws > handedIn; });
            if (stop) return;
            l.unlock();
            opened->win->OnMessage(0, &frame.frame);
            l.lock();
            ++handedIn;
            cv.notify_all();
        }
    });
    // However the test ends: the link stops and the probe goes.
    struct Finally {
        std::function<void()> fn;
        ~Finally() { fn(); }
    } cleanup{[&] {
        {
            std::lock_guard<std::mutex> l(lock);
            stop = true;
            cv.notify_all();
        }
        if (link.joinable()) link.join();
        opened->win->SetRenderProbe(nullptr);
    }};
    opened->win->OnMessage(0, &frame.frame);
    int before = 0;
    {
        std::unique_lock<std::mutex> l(lock);
        ASSERT_TRUE(WaitUntil(cv, l, [&] { return draws >= 3; }));
    }
    for (int i = 1; i <= kMoves; ++i) XTestFakeMotionEvent(dpy, -1, kX + 40 + 2 * i, kY + 40, 0);
    XSync(dpy, False);
    bool allMoved = false;
    {
        std::unique_lock<std::mutex> l(lock);
        before = draws;
        allMoved = WaitUntil(cv, l, [&] { return allMovesAt >= 0; });
    }
    cleanup.fn();
    cleanup.fn = [] {};
    ASSERT_TRUE(allMoved) << "movements handled: " << opened->sink.Mouse().size();
    // The X server had sent every movement before the draw under way; the
    // next pass of the event thread handles them all.
    EXPECT_LE(allMovesAt - before, 2) << "pictures drawn before the movements were handled";
    const auto moves = opened->sink.Mouse();
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves.back().x, 40 + 2 * kMoves + 1);
}

}  // namespace

namespace {

// Touch gestures become clicks at the position of the last mouse press.
class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display";
        host = std::make_unique<XHost>(100, 100, 320, 240);
        ASSERT_TRUE(host->ok());
        opened = OpenGameWin(host->parent());
        ASSERT_TRUE(opened->win->IsOpen());
        // The last mouse press, at (40, 30).
        SDL_Event press;
        std::memset(&press, 0, sizeof(press));
        press.type = SDL_MOUSEBUTTONDOWN;
        press.button.windowID = opened->win->GetWindowId();
        press.button.button = SDL_BUTTON_LEFT;
        press.button.x = 40;
        press.button.y = 30;
        Handle(press);
        press.type = SDL_MOUSEBUTTONUP;
        Handle(press);
        opened->sink.Clear();
    }
    // Straight to the window on the event thread, keeping the time stamps.
    void Handle(const SDL_Event& e) {
        OnSdl([&] { opened->win->OnSdlEvent(e); });
    }
    void Finger(uint32_t type, uint32_t time, float x, float y, SDL_FingerID id = 7) {
        SDL_Event e;
        std::memset(&e, 0, sizeof(e));
        e.type = type;
        e.tfinger.timestamp = time;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        Handle(e);
    }
    std::vector<int> Buttons() {
        std::vector<int> b;
        for (auto& m : opened->sink.Mouse()) {
            EXPECT_EQ(m.x, 40);
            EXPECT_EQ(m.y, 30);
            b.push_back(m.btn);
        }
        return b;
    }
    std::unique_ptr<XHost> host;
    std::unique_ptr<OpenedWin> opened;
};

TEST_F(TouchTest, DoubleTapAddsLeftDownUpDown) {
    Finger(SDL_FINGERDOWN, 10000, 0.5f, 0.5f);
    Finger(SDL_FINGERUP, 10050, 0.5f, 0.5f);
    Finger(SDL_FINGERDOWN, 10150, 0.52f, 0.49f);
    EXPECT_EQ(Buttons(), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(opened->host.OfType(SDK_EVENT_MOUSE).size(), 5u);  // two from the set-up
}

TEST_F(TouchTest, SlowOrDistantTapsAddNothing) {
    Finger(SDL_FINGERDOWN, 20000, 0.5f, 0.5f);
    Finger(SDL_FINGERDOWN, 20250, 0.5f, 0.5f);  // 250 ms later
    Finger(SDL_FINGERDOWN, 20300, 0.6f, 0.5f);  // 50 ms later, 0.1 away
    EXPECT_TRUE(Buttons().empty());
}

TEST_F(TouchTest, LongPressGivesARightClick) {
    Finger(SDL_FINGERDOWN, 30000, 0.3f, 0.3f);
    Finger(SDL_FINGERUP, 31500, 0.31f, 0.3f);
    EXPECT_EQ(Buttons(), (std::vector<int>{2, 0}));
    opened->sink.Clear();
    Finger(SDL_FINGERDOWN, 40000, 0.3f, 0.3f);
    Finger(SDL_FINGERUP, 41500, 0.4f, 0.3f);  // moved 0.1
    Finger(SDL_FINGERDOWN, 50000, 0.3f, 0.3f, 7);
    Finger(SDL_FINGERUP, 51500, 0.3f, 0.3f, 8);  // another finger
    EXPECT_TRUE(Buttons().empty());
}

TEST_F(TouchTest, ClicksObeyTheMouseOption) {
    ASSERT_TRUE(opened->win->setEnableMouse(false));
    Finger(SDL_FINGERDOWN, 60000, 0.5f, 0.5f);
    Finger(SDL_FINGERDOWN, 60100, 0.5f, 0.5f);
    EXPECT_TRUE(Buttons().empty());
}

}  // namespace

// The player presses in the game, lets go and clicks another window (the
// host's title bar) while the event thread is busy (a long draw, a loaded
// machine): the click is that window's. The event thread takes nothing of the
// pointer for itself when it handles the press late; the X server's own hold
// of the pointer between a press and its release is all a drag needs.
TEST_F(InputTest, AClickOnAnotherWindowMadeWhileTheEventThreadIsBusyReachesThatWindow) {
    XHost title(kX, kY - 60, 320, 30);
    ASSERT_TRUE(title.ok());
    XSelectInput(title.display(), title.window(), ButtonPressMask);
    XSync(title.display(), False);
    ASSERT_TRUE(TakeFocus());
    ASSERT_TRUE(EventsHandled());
    opened->sink.Clear();

    // However the test ends: the button is up again.
    struct Finally {
        std::function<void()> fn;
        ~Finally() { fn(); }
    } cleanup{[&] {
        Button(1, false);
        EventsHandled();
    }};
    // The next draw holds the event thread until the test lets it go (first
    // of all, as this goes before the cleanup).
    HeldDraw held(opened->win.get());

    // A press in the game, handled; then the event thread is busy.
    MoveTo(160, 120);
    Button(1, true);
    ASSERT_TRUE(WaitUntil([&] {
        for (const MouseCall& m : opened->sink.Mouse())
            if (m.btn & 1) return true;
        return false;
    })) << "the game did not get the press";
    ASSERT_TRUE(held.Hold());
    // Let go, and a click on the title.
    Button(1, false);
    int rx = 0, ry = 0;
    ASSERT_TRUE(title.ToRoot(title.window(), 100, 15, rx, ry));
    XTestFakeMotionEvent(dpy, -1, rx, ry, 0);
    Button(1, true);
    Button(1, false);
    XSync(dpy, False);
    EXPECT_TRUE(WaitUntil(
        [&] {
            while (XPending(title.display()) > 0) {
                XEvent e;
                XNextEvent(title.display(), &e);
                if (e.type == ButtonPress) return true;
            }
            return false;
        },
        5000ms))
        << "the game window took the title's click";
}
