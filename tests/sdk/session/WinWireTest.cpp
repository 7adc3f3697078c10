// A session's game windows through the KQ_ API against the local service, on
// a real X server: the main window inside an X11 host window shows the game
// machine's stream, XTest keys reach the game machine as keyboard packets and
// the window's host callback as kind 4, the keyboard option gates them, and
// after KQ_CloseWin no callback of the session or the window comes any more.

#include "GameTestSupport.h"
#include "VirtualPad.h"

#include "Display.h"
#include "GameWin.h"
#include "ManualClock.h"
#include "WindowTestSupport.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gametest;
using kqservice::InputPacket;
using wintest::XHost;

class WinWire : public GameFixture {
protected:
    static constexpr int kX = 600;
    static constexpr int kY = 80;

    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
        CGameWin::SetClosePauseMs(0);
        GameFixture::SetUp();
        m_xhost = std::make_unique<XHost>(kX, kY, 320, 240);
        ASSERT_TRUE(m_xhost->ok());
        m_dpy = m_xhost->display();
    }
    void TearDown() override {
        if (m_dpy != nullptr) {
            XTestFakeKeyEvent(m_dpy, XKeysymToKeycode(m_dpy, XK_a), False, 0);
            XFlush(m_dpy);
        }
        if (m_xhost) GameFixture::TearDown();
        m_xhost.reset();
    }
    void* CreateMain() {
        void* win = KQ_CreateWin(m_handle, m_xhost->parent(), true, HostRecorder::CallBack, &m_winHost);
        // As the client does right after creating its window (and the tests
        // share one X server: no pointer grab stays behind).
        KQ_SetEnableClipCursor(m_handle, win, false);
        return win;
    }
    void Start() {
        ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
        // A first message-server connection that stalls is retried after 10 s.
        ASSERT_TRUE(m_host.WaitForCode(50009, 25s)) << ::testing::PrintToString(m_host.Codes());
    }
    void Key(KeySym k, bool down) {
        XTestFakeKeyEvent(m_dpy, XKeysymToKeycode(m_dpy, k), down ? True : False, 0);
        XFlush(m_dpy);
    }
    bool TakeFocus(CGameWin* win) { return TakeFocusOf(*m_xhost, win, kX, kY); }
    // The same for a game window in a host window of its own at (x, y).
    bool TakeFocusOf(XHost& host, CGameWin* win, int x, int y) {
        for (int i = 0; i < 40; ++i) {
            XRaiseWindow(host.display(), host.window());
            XFlush(host.display());
            XTestFakeMotionEvent(m_dpy, -1, x + 160, y + 120, 0);
            XTestFakeButtonEvent(m_dpy, 1, True, 0);
            XTestFakeButtonEvent(m_dpy, 1, False, 0);
            XFlush(m_dpy);
            if (WaitUntil([&] { return win->HasFocus(); }, 250ms)) return true;
        }
        return false;
    }
    // Gives the game window the focus and taps "a" until `seen` holds; a few
    // times at most, as the focus can go elsewhere between the click and the
    // key. The window sits in `host` at (x, y), the main host window by default;
    // `beforeTap` runs once the window has the focus, before each tap.
    ::testing::AssertionResult TapKeyUntil(CGameWin* win, const std::function<bool()>& seen, XHost* host = nullptr,
                                           int x = kX, int y = kY, const std::function<void()>& beforeTap = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!TakeFocusOf(host ? *host : *m_xhost, win, x, y))
                return ::testing::AssertionFailure() << "the game window never took the focus";
            if (beforeTap) beforeTap();
            Key(XK_a, true);
            Key(XK_a, false);
            if (WaitUntil(seen, 2s)) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "focus kept being taken away";
    }
    std::vector<InputPacket> FirstKeyboardPackets() {
        std::vector<InputPacket> out;
        for (InputPacket& p : m_machine.InputPackets()) {
            if (p.type == InputPacket::Keyboard && !p.resend) out.push_back(p);
        }
        return out;
    }
    // Bright and dark bars of the test picture along the middle row of the
    // game window, as the X server has them.
    bool ShowsBars(CGameWin* win) { return ShowsBars(*m_xhost, win); }
    static bool ShowsBars(XHost& host, CGameWin* win) {
        int bright = 0, dark = 0;
        for (int x = 4; x < 316; x += 4) {
            const long rgb = host.Pixel(win->GetNativeWindow(), x, 120);
            if (rgb < 0) return false;
            const int luma = (((rgb >> 16) & 0xFF) * 299 + ((rgb >> 8) & 0xFF) * 587 + (rgb & 0xFF) * 114) / 1000;
            if (luma > 150) ++bright;
            if (luma > 10 && luma < 110) ++dark;
        }
        return bright > 4 && dark > 4;
    }

    std::unique_ptr<XHost> m_xhost;
    Display* m_dpy = nullptr;
    HostRecorder m_winHost;
};

TEST_F(WinWire, MainWindowShowsTheStreamAndSendsKeysUntilClosed) {
    auto* win = static_cast<CGameWin*>(CreateMain());
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(win->IsOpen());
    EXPECT_EQ(Client()->WindowCount(), 1u);
    m_machine.SetPicture(64, 48, 5ms);  // frames on their way whenever the window closes
    Start();
    EXPECT_TRUE(WaitUntil([&] { return ShowsBars(win); })) << "the streamed picture is not shown";

    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
        ASSERT_TRUE(TakeFocus(win));
        m_winHost.Clear();
        const size_t before = FirstKeyboardPackets().size();
        Key(XK_a, true);
        const bool down = WaitUntil([&] { return FirstKeyboardPackets().size() >= before + 1; }, 2s);
        Key(XK_a, false);
        const bool up = WaitUntil([&] { return FirstKeyboardPackets().size() >= before + 2; }, 2s);
        if (!down || !up || !win->HasFocus()) continue;
        done = true;
        // The packet leaves before the host hears of the key: wait for the
        // host's call too.
        EXPECT_TRUE(WaitUntil([&] { return m_winHost.OfType(SDK_EVENT_KEYBOARD).size() >= 2; }, 2s));
        std::vector<InputPacket> keys = FirstKeyboardPackets();
        using Entries = std::vector<std::pair<uint16_t, uint8_t>>;
        EXPECT_EQ(keys[before].keys, (Entries{{0x41, 1}, {0x41, 1}}));
        EXPECT_EQ(keys[before + 1].keys, (Entries{{0x41, 0}}));
        std::vector<testsupport::HostEvent> hostKeys = m_winHost.OfType(SDK_EVENT_KEYBOARD);
        ASSERT_EQ(hostKeys.size(), 2u);
        EXPECT_EQ(hostKeys[0].key.key, 0x41);
        EXPECT_EQ(hostKeys[0].key.down, 1);
        EXPECT_EQ(hostKeys[1].key.down, 0);
        EXPECT_EQ(hostKeys[0].user, &m_winHost);
    }
    EXPECT_TRUE(done) << "focus kept being taken away";

    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
    EXPECT_EQ(Client()->WindowCount(), 0u);
    const size_t sessionCalls = m_host.Count();  // every callback of the session
    const size_t windowCalls = m_winHost.Events().size();
    const size_t packets = FirstKeyboardPackets().size();
    // The stream and its statistics go on; nothing reaches the host any more.
    const uint64_t frames = m_machine.FramesSent();
    ASSERT_TRUE(WaitUntil([&] { return m_machine.FramesSent() >= frames + 5; }));
    Key(XK_a, true);
    Key(XK_a, false);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_host.Count(), sessionCalls);
    EXPECT_EQ(m_winHost.Events().size(), windowCalls);
    EXPECT_EQ(FirstKeyboardPackets().size(), packets);
    // The closed window is no window any more.
    EXPECT_TRUE(KQ_GetEnableStatus(m_handle, win, 1));
    EXPECT_FALSE(KQ_SetEnableKeyboard(m_handle, win, true));
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

TEST_F(WinWire, KeyboardOptionGatesKeys) {
    auto* win = static_cast<CGameWin*>(CreateMain());
    Start();
    EXPECT_TRUE(KQ_SetEnableKeyboard(m_handle, win, false));
    EXPECT_FALSE(KQ_GetEnableStatus(m_handle, win, 1));
    ASSERT_TRUE(TakeFocus(win));
    m_winHost.Clear();
    const size_t before = FirstKeyboardPackets().size();
    Key(XK_a, true);
    Key(XK_a, false);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(FirstKeyboardPackets().size(), before);
    EXPECT_TRUE(m_winHost.OfType(SDK_EVENT_KEYBOARD).empty());

    EXPECT_TRUE(KQ_SetEnableKeyboard(m_handle, win, true));
    EXPECT_TRUE(KQ_GetEnableStatus(m_handle, win, 1));
    EXPECT_TRUE(TapKeyUntil(win, [&] { return FirstKeyboardPackets().size() >= before + 2; }));
}

// The picture shows before the link's data channel opens (here the game
// machine holds the channel back): a click and a key tap made on the window
// meanwhile reach the game machine once the channel opens, in the order they
// were made.
TEST_F(WinWire, ClickAndKeyTapBeforeTheDataChannelOpensArriveInOrderOnceItOpens) {
    const std::string channelOpen = "gs-ua: Game successfully established. Webrtc data channel connect succ";
    m_machine.HoldDataChannel(true);
    auto* win = static_cast<CGameWin*>(CreateMain());
    Start();
    ASSERT_TRUE(WaitUntil([&] { return ShowsBars(win); })) << "the streamed picture is not shown";

    // TakeFocus clicks the window (press and release of the left button)
    // until it has the focus; the window's host sees the keys at once.
    ASSERT_TRUE(TapKeyUntil(
        win, [&] { return m_winHost.OfType(SDK_EVENT_KEYBOARD).size() >= 2 && win->HasFocus(); }, nullptr, kX, kY,
        [&] { m_winHost.Clear(); }));
    // All of it before the channel opened: nothing has reached the machine.
    EXPECT_TRUE(m_machine.InputPackets().empty());
    EXPECT_FALSE(HasReport("game_event", channelOpen));

    m_machine.HoldDataChannel(false);
    ASSERT_TRUE(WaitForReport("game_event", channelOpen));
    ASSERT_TRUE(WaitUntil([&] { return FirstKeyboardPackets().size() >= 2; }))
        << FirstKeyboardPackets().size() << " key packets";

    // The last key press and release, and a press and a release of the left
    // button before them, in that order.
    using Entries = std::vector<std::pair<uint16_t, uint8_t>>;
    const std::vector<InputPacket> packets = m_machine.InputPackets();
    std::vector<size_t> keyAt;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].type == InputPacket::Keyboard && !packets[i].resend) keyAt.push_back(i);
    }
    ASSERT_GE(keyAt.size(), 2u);
    const size_t press = keyAt[keyAt.size() - 2];
    const size_t release = keyAt.back();
    EXPECT_EQ(packets[press].keys, (Entries{{0x41, 1}, {0x41, 1}}));
    EXPECT_EQ(packets[release].keys, (Entries{{0x41, 0}}));
    size_t down = packets.size();
    size_t up = packets.size();
    for (size_t i = 0; i < press; ++i) {
        if (packets[i].type != InputPacket::Mouse) continue;
        if ((packets[i].btn & 1) != 0) {
            down = i;
        } else if (down < i) {
            up = i;
        }
    }
    EXPECT_LT(down, press) << "no press of the left button before the key";
    EXPECT_LT(up, press) << "no release of the left button after its press";
    EXPECT_GT(up, down);
    // The key's state is repeated once the channel is open: the release five times.
    auto released = [](const InputPacket& p) { return p.keys == Entries{{0x41, 0}}; };
    EXPECT_TRUE(WaitUntil([&] {
        size_t n = 0;
        for (const InputPacket& p : m_machine.InputPackets()) {
            n += p.type == InputPacket::Keyboard && p.resend && released(p);
        }
        return n >= 5;
    }));
}

// KQ_ExitGame closes the main window itself; the host's later KQ_CloseWin of
// it finds no window and does nothing.
TEST_F(WinWire, ExitClosesTheMainWindowAndALaterCloseIsHarmless) {
    void* win = CreateMain();
    Start();
    EXPECT_TRUE(KQ_ExitGame(m_handle));
    EXPECT_EQ(Client()->FindWin(win), nullptr);
    EXPECT_EQ(Client()->WindowCount(), 0u);
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
    EXPECT_EQ(KQ_GetGamePadNum(m_handle, win), 0);
}

// A host that stops the game from the window's own key callback (on the SDL
// event thread, while frames are on their way to the window): the call
// returns, the window is closed moments later, and nothing more arrives.
struct ExitingHost {
    void* session = nullptr;
    std::atomic<int> keys{0};
    std::atomic<int> exits{0};
    std::atomic<int> calls{0};
    static void CallBack(int type, void* data, void* user) {
        auto* self = static_cast<ExitingHost*>(user);
        self->calls.fetch_add(1);
        if (type != SDK_EVENT_KEYBOARD) return;
        self->keys.fetch_add(1);
        if (static_cast<T_KeyboardEvent*>(data)->down && self->exits.fetch_add(1) == 0) {
            KQ_ExitGame(self->session);
        }
    }
};

TEST_F(WinWire, ExitFromTheWindowsOwnCallbackClosesItLater) {
    ExitingHost exiting;
    exiting.session = m_handle;
    auto* win =
        static_cast<CGameWin*>(KQ_CreateWin(m_handle, m_xhost->parent(), true, ExitingHost::CallBack, &exiting));
    KQ_SetEnableClipCursor(m_handle, win, false);
    Start();
    ASSERT_TRUE(TapKeyUntil(win, [&] { return exiting.exits.load() > 0; }));
    EXPECT_TRUE(WaitUntil([&] { return Client()->WindowCount() == 0 && Client()->FindWin(win) == nullptr; }));
    // The session forgets the window at once and closes it moments later: the
    // game window is gone from the host window once it is closed.
    EXPECT_TRUE(WaitUntil([&] { return m_xhost->Children() == 0; })) << "the window was not closed";
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GameStatus() == emGameIdle; }));
    EXPECT_TRUE(m_machine.WaitFor("stop_game", 1));
    const int calls = exiting.calls.load();
    Key(XK_a, true);
    Key(XK_a, false);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(exiting.calls.load(), calls);
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

// A host that stops the game from the window's key callback and lets go of
// its callback's object as soon as KQ_ExitGame returns (here: marks it gone,
// a canary), with one object behind the session's and the window's callback
// as a host with one view does. After the return nothing may call in: not the
// stop's 50012 that the session thread raises, not the release of the key
// that the window handles next.
struct FreeingHost {
    void* session = nullptr;
    std::atomic<int> exits{0};
    std::atomic<bool> gone{false};
    std::mutex lock;
    std::vector<std::string> late;  // what came after the return
    static void CallBack(int type, void* data, void* user) {
        auto* self = static_cast<FreeingHost*>(user);
        if (self->gone.load()) {
            std::string what = "type " + std::to_string(type);
            if (type == SDK_EVENT_STATUS) what += " code " + std::to_string(static_cast<SdkStatusEvent*>(data)->code);
            if (type == SDK_EVENT_KEYBOARD) what += static_cast<T_KeyboardEvent*>(data)->down ? " down" : " up";
            std::lock_guard<std::mutex> guard(self->lock);
            self->late.push_back(what);
            return;
        }
        if (type != SDK_EVENT_KEYBOARD || !static_cast<T_KeyboardEvent*>(data)->down) return;
        if (self->exits.fetch_add(1) != 0) return;
        KQ_ExitGame(self->session);
        self->gone = true;
    }
    std::vector<std::string> Late() {
        std::lock_guard<std::mutex> guard(lock);
        return late;
    }
};

TEST_F(WinWire, NothingCallsTheHostOnceAnExitFromTheWindowsKeyCallbackReturned) {
    FreeingHost host;
    host.session = m_handle;
    auto* win = static_cast<CGameWin*>(KQ_CreateWin(m_handle, m_xhost->parent(), true, FreeingHost::CallBack, &host));
    ASSERT_NE(win, nullptr);
    KQ_SetEnableClipCursor(m_handle, win, false);
    // Frames and statistics on their way all along.
    m_machine.SetPicture(64, 48, 5ms);
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, FreeingHost::CallBack, &host));
    ASSERT_TRUE(WaitUntil([&] { return ShowsBars(win); }, 25s)) << "the streamed picture is not shown";
    // A real key press and its release through the X server.
    ASSERT_TRUE(TapKeyUntil(win, [&] { return host.gone.load(); }));
    // The stop runs its course: the game machine is told, the session thread
    // ends the link and raises 50012, the window goes from the host window.
    EXPECT_TRUE(m_machine.WaitFor("stop_game", 1));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GameStatus() == emGameIdle; }));
    EXPECT_TRUE(WaitUntil([&] { return m_xhost->Children() == 0; })) << "the window was not closed";
    EXPECT_EQ(host.Late(), std::vector<std::string>{});
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

// A host whose window key callback (on the SDL event thread) waits, up to a
// limit, for something another thread does: a host that hands the key to
// a thread of its own and waits for its answer, or runs `inside` there.
struct WaitingHost {
    std::function<bool()> waitFor = [] { return true; };
    std::function<void()> inside = [] {};
    std::chrono::milliseconds limit{10000};
    std::atomic<int> entered{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> sawIt{false};
    static void CallBack(int type, void* data, void* user) {
        auto* self = static_cast<WaitingHost*>(user);
        if (type != SDK_EVENT_KEYBOARD || static_cast<T_KeyboardEvent*>(data)->down == 0) return;
        if (self->entered.fetch_add(1) != 0) return;
        self->inside();
        self->sawIt = WaitUntil(self->waitFor, self->limit);
        self->finished = true;
    }
};

// A thread that hangs for good leaves nothing to tear down: the report ends
// the test program.
void EndIfHung(bool finished, const char* what) {
    if (finished) return;
    ADD_FAILURE() << what;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// The host's key callback holds the SDL event thread while it waits for
// another of its threads, which asks the window something: the question is
// answered without the event thread, so neither waits for good.
TEST_F(WinWire, CallsWhileTheHostHoldsTheEventThreadInItsCallbackDoNotWaitForIt) {
    struct Case {
        const char* name;
        std::function<void(void* win)> call;
    };
    const std::vector<Case> cases = {
        {"KQ_GetGamePadNum", [this](void* w) { EXPECT_EQ(KQ_GetGamePadNum(m_handle, w), 0); }},
        {"KQ_SetWindowBrightness", [this](void* w) { EXPECT_TRUE(KQ_SetWindowBrightness(m_handle, w, 0.7f)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingHost host;
        std::atomic<bool> returned{false};
        host.waitFor = [&] { return returned.load(); };
        auto* win =
            static_cast<CGameWin*>(KQ_CreateWin(m_handle, m_xhost->parent(), true, WaitingHost::CallBack, &host));
        ASSERT_NE(win, nullptr);
        KQ_SetEnableClipCursor(m_handle, win, false);
        ASSERT_TRUE(TapKeyUntil(win, [&] { return host.entered.load() > 0; }));
        std::thread other([&] {
            c.call(win);
            returned = true;
        });
        const bool finished = WaitUntil([&] { return host.finished.load(); });
        other.join();
        EXPECT_TRUE(host.sawIt) << c.name << " waited for the event thread held in the host's callback";
        EndIfHung(finished, "the host's callback never ended");
        EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
    }
}

// The brightness a host sets reaches the window once the event thread gets
// to it.
TEST_F(WinWire, BrightnessReachesTheWindow) {
    auto* win = static_cast<CGameWin*>(CreateMain());
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(KQ_SetWindowBrightness(m_handle, win, 0.6f));
    float brightness = 0;
    EXPECT_TRUE(WaitUntil([&] {
        wintest::OnSdl([&] { brightness = SDL_GetWindowBrightness(SDL_GetWindowFromID(win->GetWindowId())); });
        return brightness > 0.59f && brightness < 0.61f;
    })) << brightness;
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

// The streaming link's thread asks for the lock keys' state when the link
// comes up, while the host's key callback holds the event thread until the
// game machine has that state: it arrives.
TEST_F(WinWire, TheLinkSendsTheLockKeysWhileTheHostHoldsTheEventThread) {
    WaitingHost host;
    host.waitFor = [&] { return !m_machine.ReceivedWithId("uniltrans").empty(); };
    host.limit = 30s;
    auto* win = static_cast<CGameWin*>(KQ_CreateWin(m_handle, m_xhost->parent(), true, WaitingHost::CallBack, &host));
    ASSERT_NE(win, nullptr);
    KQ_SetEnableClipCursor(m_handle, win, false);
    ASSERT_TRUE(TapKeyUntil(win, [&] { return host.entered.load() > 0; }));
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    const bool finished = WaitUntil([&] { return host.finished.load(); }, 60s);
    EXPECT_TRUE(host.sawIt) << "the lock keys' state waited for the event thread held in the host's callback";
    EndIfHung(finished, "the host's callback never ended");
    ASSERT_TRUE(m_host.WaitForCode(50009, 25s)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

// A host creates a game window from inside a window callback (the SDL event
// thread handles the first window's key): the new window opens, takes part
// like any other, and both close.
TEST_F(WinWire, AWindowIsCreatedFromInsideAWindowCallback) {
    XHost other(kX, kY + 300, 320, 240);
    ASSERT_TRUE(other.ok());
    HostRecorder otherHost;
    std::atomic<void*> created{nullptr};
    WaitingHost host;
    host.inside = [&] {
        created = KQ_CreateWin(m_handle, other.parent(), false, HostRecorder::CallBack, &otherHost);
    };
    auto* win = static_cast<CGameWin*>(KQ_CreateWin(m_handle, m_xhost->parent(), true, WaitingHost::CallBack, &host));
    ASSERT_NE(win, nullptr);
    KQ_SetEnableClipCursor(m_handle, win, false);
    ASSERT_TRUE(TapKeyUntil(win, [&] { return host.entered.load() > 0; }));
    EndIfHung(WaitUntil([&] { return host.finished.load(); }), "creating a window from a window callback hung");
    auto* second = static_cast<CGameWin*>(created.load());
    ASSERT_NE(second, nullptr);
    KQ_SetEnableClipCursor(m_handle, second, false);
    EXPECT_TRUE(second->IsOpen());
    EXPECT_EQ(Client()->WindowCount(), 2u);
    EXPECT_EQ(other.Children(), 1u);
    // Registered with the event thread: its keys reach its host.
    EXPECT_TRUE(TapKeyUntil(second, [&] { return !otherHost.OfType(SDK_EVENT_KEYBOARD).empty(); }, &other, kX, kY + 300));
    EXPECT_TRUE(KQ_CloseWin(m_handle, second, false));
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
    EXPECT_EQ(Client()->WindowCount(), 0u);
    EXPECT_EQ(other.Children(), 0u);
}

// The host un-initialises the session on one of its threads while the main
// window's key callback holds the event thread, and that callback calls
// KQ_SdkUnInit or KQ_SdkInit meanwhile. The un-initialisation waits for the
// callback (it closes the window), so the callback's call cannot wait for
// it: it returns at once. A second un-initialisation has nothing left to do
// and reports success; an initialisation cannot take place while the session
// is being un-initialised and fails, changing nothing. Once the host's own
// KQ_SdkUnInit has returned, the window is closed and the session can be
// initialised again.
TEST_F(WinWire, InitCallsFromAWindowCallbackWhileTheSessionUnInitialisesReturnAtOnce) {
    struct Case {
        const char* name;
        std::function<bool()> call;
        bool expected;
    };
    const std::string url = m_backend.HttpUrl();
    const std::vector<Case> cases = {
        {"KQ_SdkUnInit", [this] { return KQ_SdkUnInit(m_handle); }, true},
        {"KQ_SdkInit",
         [this, &url] {
             return KQ_SdkInit(m_handle, url.c_str(), "", kSerial, "tok-callback", HostRecorder::CallBack, &m_host);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Client()->IsRunning());
        WaitingHost host;
        std::atomic<bool> sawUnInit{false};
        std::atomic<bool> result{!c.expected};
        host.inside = [&] {
            // The host's other thread has begun its KQ_SdkUnInit.
            sawUnInit = WaitUntil([&] { return !Client()->IsRunning(); });
            if (sawUnInit) result = c.call();
        };
        auto* win =
            static_cast<CGameWin*>(KQ_CreateWin(m_handle, m_xhost->parent(), true, WaitingHost::CallBack, &host));
        ASSERT_NE(win, nullptr);
        KQ_SetEnableClipCursor(m_handle, win, false);
        ASSERT_TRUE(TapKeyUntil(win, [&] { return host.entered.load() > 0; }));
        std::atomic<bool> unInitReturned{false};
        std::atomic<bool> unInitResult{false};
        std::thread other([&] {
            unInitResult = KQ_SdkUnInit(m_handle);
            unInitReturned = true;
        });
        EndIfHung(WaitUntil([&] { return host.finished.load(); }),
                  "the window callback's call waited for the KQ_SdkUnInit that waits for the callback");
        EndIfHung(WaitUntil([&] { return unInitReturned.load(); }), "KQ_SdkUnInit never returned");
        other.join();
        EXPECT_TRUE(sawUnInit);
        EXPECT_EQ(result.load(), c.expected);
        EXPECT_TRUE(unInitResult.load());
        // Un-initialised, whatever the callback asked for; the window is gone.
        EXPECT_FALSE(Client()->IsRunning());
        EXPECT_FALSE(Client()->IsLoggedIn());
        EXPECT_EQ(Client()->WindowCount(), 0u);
        EXPECT_EQ(m_xhost->Children(), 0u);
        EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
        m_host.Clear();
        ASSERT_TRUE(
            KQ_SdkInit(m_handle, url.c_str(), "", kSerial, "tok-again", HostRecorder::CallBack, &m_host));
        EXPECT_TRUE(m_host.WaitForCode(50000));
        EXPECT_TRUE(Client()->IsLoggedIn());
    }
}

// While the main window's callback holds the event thread inside a
// KQ_SdkUnInit, the host's other threads initialise and un-initialise the
// session: each waits for the un-initialisation under way and then takes
// effect after it, one at a time.
TEST_F(WinWire, InitCallsOfOtherThreadsWaitForAnUnInitThatWaitsForAWindowCallback) {
    struct Case {
        const char* name;
        std::function<bool()> call;
        bool loggedInAfter;
    };
    const std::string url = m_backend.HttpUrl();
    const std::vector<Case> cases = {
        {"KQ_SdkInit",
         [this, &url] {
             return KQ_SdkInit(m_handle, url.c_str(), "", kSerial, "tok-waited", HostRecorder::CallBack, &m_host);
         },
         true},
        {"KQ_SdkUnInit", [this] { return KQ_SdkUnInit(m_handle); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Client()->IsRunning());
        std::atomic<bool> release{false};
        WaitingHost host;
        host.waitFor = [&] { return release.load(); };
        auto* win =
            static_cast<CGameWin*>(KQ_CreateWin(m_handle, m_xhost->parent(), true, WaitingHost::CallBack, &host));
        ASSERT_NE(win, nullptr);
        KQ_SetEnableClipCursor(m_handle, win, false);
        ASSERT_TRUE(TapKeyUntil(win, [&] { return host.entered.load() > 0; }));
        std::atomic<bool> unInitReturned{false};
        std::thread unInit([&] {
            EXPECT_TRUE(KQ_SdkUnInit(m_handle));
            unInitReturned = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return !Client()->IsRunning(); }));
        m_host.Clear();
        std::atomic<bool> callReturned{false};
        std::atomic<bool> callResult{false};
        std::thread caller([&] {
            callResult = c.call();
            callReturned = true;
        });
        // The un-initialisation waits for the callback, the call for it.
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(unInitReturned.load());
        EXPECT_FALSE(callReturned.load());
        release = true;
        EndIfHung(WaitUntil([&] { return unInitReturned.load() && callReturned.load(); }),
                  "KQ_SdkUnInit or the call waiting for it never returned");
        unInit.join();
        caller.join();
        EXPECT_TRUE(host.sawIt);
        EXPECT_TRUE(callResult.load());
        EXPECT_EQ(Client()->WindowCount(), 0u);
        if (c.loggedInAfter) {
            // Not undone by the reset of the un-initialisation it waited for.
            EXPECT_TRUE(m_host.WaitForCode(50000));
            EXPECT_TRUE(Client()->IsLoggedIn());
            EXPECT_TRUE(Client()->IsRunning());
            const auto logins = m_backend.RequestsTo("/api/handle/sdkLoading");
            ASSERT_FALSE(logins.empty());
            EXPECT_NE(logins.back().body.find("\"token\":\"tok-waited\""), std::string::npos);
        } else {
            EXPECT_FALSE(Client()->IsRunning());
            ASSERT_TRUE(
                KQ_SdkInit(m_handle, url.c_str(), "", kSerial, "tok-again", HostRecorder::CallBack, &m_host));
            EXPECT_TRUE(m_host.WaitForCode(50000));
        }
        EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
    }
}

// Closing the main window without is-main still drops every reference to it:
// the next game hands its frames to no deleted window.
TEST_F(WinWire, MainWindowClosedWithoutIsMainIsForgotten) {
    testsupport::ManualClock clock;
    void* win = CreateMain();
    m_machine.SetPicture(64, 48, 2ms);
    Start();
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, false));
    EXPECT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GameStatus() == emGameIdle; }));
    m_host.Clear();
    clock.Advance(11s);
    Start();
    const uint64_t frames = m_machine.FramesSent();
    EXPECT_TRUE(WaitUntil([&] { return m_machine.FramesSent() >= frames + 5; }));
}

// A main window that a newer main window replaced, closed as not-main while
// the game streams: a new KQ_SdkInit (the client's on every new session
// token) switches delivery on again, and no frame may reach the deleted
// window (the sanitizer build reports any that does).
TEST_F(WinWire, ReplacedMainWindowClosedIsNeverFedAgain) {
    auto* first = static_cast<CGameWin*>(CreateMain());
    m_machine.SetPicture(64, 48, 2ms);
    Start();
    EXPECT_TRUE(WaitUntil([&] { return ShowsBars(first); })) << "the streamed picture is not shown";
    XHost other(kX, kY + 300, 320, 240);
    ASSERT_TRUE(other.ok());
    HostRecorder otherHost;
    auto* second =
        static_cast<CGameWin*>(KQ_CreateWin(m_handle, other.parent(), true, HostRecorder::CallBack, &otherHost));
    ASSERT_NE(second, nullptr);
    KQ_SetEnableClipCursor(m_handle, second, false);
    EXPECT_TRUE(KQ_CloseWin(m_handle, first, false));
    m_host.Clear();
    ASSERT_TRUE(
        KQ_SdkInit(m_handle, m_backend.HttpUrl().c_str(), "", kSerial, "tok-again", HostRecorder::CallBack, &m_host));
    EXPECT_TRUE(m_host.WaitForCode(50000));
    const uint64_t frames = m_machine.FramesSent();
    EXPECT_TRUE(WaitUntil([&] { return m_machine.FramesSent() >= frames + 20; }));
    EXPECT_TRUE(second->IsOpen());
    EXPECT_TRUE(KQ_CloseWin(m_handle, second, true));
}

// The host destroys its window while the game streams into it (the X server
// destroys the game window with it): the process and the stream go on, the game
// window closes, and the host's KQ_CloseWin of it still works.
TEST_F(WinWire, HostDestroyingItsWindowWhileTheGameStreams) {
    auto* win = static_cast<CGameWin*>(CreateMain());
    ASSERT_NE(win, nullptr);
    m_machine.SetPicture(64, 48, 5ms);
    Start();
    EXPECT_TRUE(WaitUntil([&] { return ShowsBars(win); })) << "the streamed picture is not shown";
    m_xhost->Destroy();
    EXPECT_TRUE(WaitUntil([&] { return !win->IsOpen() && win->GetNativeWindow() == 0; }));
    const uint64_t frames = m_machine.FramesSent();
    EXPECT_TRUE(WaitUntil([&] { return m_machine.FramesSent() >= frames + 5; }));
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
    EXPECT_EQ(Client()->WindowCount(), 0u);
    // A new main window in a new host window shows the stream from the next
    // game start, which connects the session to its main window.
    EXPECT_TRUE(KQ_ExitGame(m_handle));
    XHost other(kX, kY, 320, 240);
    ASSERT_TRUE(other.ok());
    HostRecorder otherHost;
    auto* next =
        static_cast<CGameWin*>(KQ_CreateWin(m_handle, other.parent(), true, HostRecorder::CallBack, &otherHost));
    ASSERT_NE(next, nullptr);
    KQ_SetEnableClipCursor(m_handle, next, false);
    m_host.Clear();
    Start();
    EXPECT_TRUE(WaitUntil([&] { return ShowsBars(other, next); })) << "the new window shows no picture";
    EXPECT_TRUE(KQ_CloseWin(m_handle, next, true));
}

// A second main window takes the stream over; the first stays open with its
// own callback until it is closed.
TEST_F(WinWire, SecondMainWindowTakesTheStreamOver) {
    auto* first = static_cast<CGameWin*>(CreateMain());
    XHost other(kX, kY + 300, 320, 240);
    ASSERT_TRUE(other.ok());
    HostRecorder otherHost;
    auto* second =
        static_cast<CGameWin*>(KQ_CreateWin(m_handle, other.parent(), true, HostRecorder::CallBack, &otherHost));
    KQ_SetEnableClipCursor(m_handle, second, false);
    EXPECT_EQ(Client()->WindowCount(), 2u);
    Start();
    EXPECT_TRUE(WaitUntil([&] { return ShowsBars(other, second); })) << "the second window shows no picture";
    EXPECT_TRUE(first->IsOpen());
    EXPECT_TRUE(KQ_CloseWin(m_handle, first, false));
    EXPECT_TRUE(KQ_CloseWin(m_handle, second, true));
    EXPECT_EQ(Client()->WindowCount(), 0u);
}

// The pass-throughs without a window (null, or one the session does not own).
TEST_F(WinWire, PassThroughsWithoutAWindow) {
    int notAWindow = 0;
    for (void* w : {static_cast<void*>(nullptr), static_cast<void*>(&notAWindow)}) {
        EXPECT_TRUE(KQ_UpdateData(m_handle, w, 0, nullptr));
        EXPECT_TRUE(KQ_SetWindowBrightness(m_handle, w, 0.5f));
        EXPECT_EQ(KQ_GetGamePadNum(m_handle, w), 0);
        EXPECT_FALSE(KQ_SetWorkMode(m_handle, w, 1));
        EXPECT_FALSE(KQ_SetEnableClipCursor(m_handle, w, true));
        EXPECT_FALSE(KQ_SetEnableMouse(m_handle, w, true));
        EXPECT_FALSE(KQ_SetEnableKeyboard(m_handle, w, true));
        EXPECT_FALSE(KQ_SetEnableGamePad(m_handle, w, true));
        EXPECT_FALSE(KQ_SetEnableMousePicture(m_handle, w, true));
        EXPECT_TRUE(KQ_GetEnableStatus(m_handle, w, 0));
        EXPECT_FALSE(KQ_SetMousePictureStyle(m_handle, w, 2, nullptr, 0, 0, 0));
        EXPECT_FALSE(KQ_SetEnableHookKeyboard(m_handle, w, true));
        EXPECT_FALSE(KQ_SetEnableGamePadMotor(m_handle, w, true));
        EXPECT_TRUE(KQ_CloseWin(m_handle, w, false));
    }
}

// A host that knows only its native window (the X11 window it embedded the
// game window in) reaches the window as with its handle: with a pad
// attached, the pad count is the same by either; once the window is
// closed, its host window is no window any more.
TEST_F(WinWire, TheHostsNativeWindowStandsForTheWindowEmbeddedInIt) {
    auto* win = static_cast<CGameWin*>(CreateMain());
    void* native = m_xhost->parent();
    int instance = -1;
    wintest::OnSdl([&] {
        const int index = testsupport::AttachVirtualPad("native window test pad");
        if (index >= 0) instance = SDL_JoystickGetDeviceInstanceID(index);
    });
    ASSERT_GE(instance, 0);
    const int pads = KQ_GetGamePadNum(m_handle, win);
    EXPECT_GE(pads, 1);
    EXPECT_EQ(pads, KQ_GetGamePadNum(m_handle, native));
    // Another pass-through by the native window reaches the same window.
    EXPECT_TRUE(KQ_SetEnableMouse(m_handle, native, false));
    EXPECT_FALSE(win->getEnableStatus(0));
    wintest::OnSdl([&] {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == instance) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
    });
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
    EXPECT_EQ(KQ_GetGamePadNum(m_handle, native), 0);
    EXPECT_FALSE(KQ_SetEnableMouse(m_handle, native, true));
}

// The pass-throughs reach the window.
TEST_F(WinWire, PassThroughsReachTheWindow) {
    auto* win = static_cast<CGameWin*>(CreateMain());
    EXPECT_TRUE(KQ_SetEnableMouse(m_handle, win, false));
    EXPECT_FALSE(KQ_GetEnableStatus(m_handle, win, 0));
    EXPECT_FALSE(win->getEnableStatus(0));
    EXPECT_TRUE(KQ_SetEnableGamePad(m_handle, win, false));
    EXPECT_FALSE(KQ_GetEnableStatus(m_handle, win, 2));
    EXPECT_TRUE(KQ_SetEnableMousePicture(m_handle, win, false));
    EXPECT_FALSE(KQ_GetEnableStatus(m_handle, win, 3));
    EXPECT_TRUE(KQ_SetEnableGamePadMotor(m_handle, win, true));
    EXPECT_TRUE(KQ_SetWorkMode(m_handle, win, 2));
    EXPECT_EQ(win->GetWorkMode(), 2);
    EXPECT_TRUE(KQ_SetWindowBrightness(m_handle, win, 0.8f));
    EXPECT_EQ(KQ_GetGamePadNum(m_handle, win), win->GetGamePadNum());
    // A frame handed in by the host is drawn.
    wintest::FrameData red = wintest::MakeI420(64, 48, wintest::kRed);
    EXPECT_TRUE(KQ_UpdateData(m_handle, win, 0, &red.frame));
    EXPECT_TRUE(WaitUntil([&] {
        return wintest::Classify(m_xhost->Pixel(win->GetNativeWindow(), 160, 120)) == wintest::Colour::Red;
    }));
    EXPECT_TRUE(KQ_CloseWin(m_handle, win, true));
}

// Host threads that call the window, input and clipboard exports over and
// over while another thread closes the main window and makes a new one, and
// finally stops the game: every call returns, the game goes on streaming
// into each new window, and nothing is touched after it was let go (the
// sanitizer build).
TEST_F(WinWire, CallsOfOtherThreadsWhileTheMainWindowIsClosedAndMadeAgain) {
    std::atomic<void*> current{CreateMain()};
    ASSERT_NO_FATAL_FAILURE(Start());
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    void* native = m_xhost->parent();
    const uint8_t png[] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::thread windowCalls([&] {
        wintest::FrameData grey = wintest::MakeI420(64, 48, wintest::kRed);
        int i = 0;
        while (!stop) {
            void* win = (i++ % 2 == 0) ? current.load() : native;
            KQ_SetEnableMouse(m_handle, win, true);
            KQ_SetEnableKeyboard(m_handle, win, true);
            KQ_SetEnableMousePicture(m_handle, win, i % 3 == 0);
            KQ_GetEnableStatus(m_handle, win, i % 4);
            KQ_SetWindowBrightness(m_handle, win, 1.0f);
            KQ_SetEnableClipCursor(m_handle, win, false);
            KQ_SetMousePictureStyle(m_handle, win, 2, png, sizeof png, 1, 1);
            KQ_GetGamePadNum(m_handle, win);
            KQ_SetEnableGamePadMotor(m_handle, win, true);
            KQ_UpdateData(m_handle, win, 0, &grey.frame);
            calls.fetch_add(1);
        }
    });
    std::thread inputCalls([&] {
        int i = 0;
        while (!stop) {
            KQ_SetMouseData(m_handle, i % 100, i % 80, 100, 80, 0, 0, 0, 0);
            KQ_SetKeyboardData(m_handle, {{0x41, static_cast<uint8_t>(i % 2)}});
            KQ_SendTextToGs(m_handle, 1, "x", 1);
            KQ_SetClipboardStatus(m_handle, "{}", 2);
            ++i;
            calls.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const uint64_t before = calls.load();
        ASSERT_TRUE(WaitUntil([&] { return calls.load() > before + 20; }));
        void* old = current.load();
        EXPECT_TRUE(KQ_CloseWin(m_handle, old, true));
        void* win = CreateMain();
        ASSERT_NE(win, nullptr);
        current = win;
        // The new main window takes the stream (from the next game start on
        // it is the window frames go to; meanwhile it lives and takes calls).
    }
    EXPECT_TRUE(KQ_ExitGame(m_handle));
    const uint64_t before = calls.load();
    EXPECT_TRUE(WaitUntil([&] { return calls.load() > before + 20; }));
    stop = true;
    windowCalls.join();
    inputCalls.join();
    EXPECT_TRUE(KQ_CloseWin(m_handle, current.load(), true));
}

}  // namespace
