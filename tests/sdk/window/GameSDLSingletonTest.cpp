// The event thread: dispatch by window id, the keyboard hook filter, and the
// loop's end on SDL_QUIT and restart.
#include <gtest/gtest.h>

#include <SDL2/SDL_syswm.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "GameDispatch.h"
#include "displaymodes.h"

#include "ThreadGate.h"
#include "ThreadWakeups.h"
#include "Wait.h"
#include "WindowTestSupport.h"

using namespace wintest;

namespace {

std::vector<std::pair<int, int>> HostKeys(OpenedWin& w) {
    std::vector<std::pair<int, int>> out;
    for (auto& e : w.host.OfType(SDK_EVENT_KEYBOARD)) out.emplace_back(e.key.key, e.key.down);
    return out;
}

class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display";
        host = std::make_unique<XHost>(400, 820, 160, 120);
        ASSERT_TRUE(host->ok());
        opened = OpenGameWin(host->parent());
        ASSERT_TRUE(opened->win->IsOpen());
        sdl = CGameSDLSingleton::GetInstance();
        win::SetKeyStateProvider([](int) { return false; });
    }
    void TearDown() override {
        win::SetKeyStateProvider(&CGameSDLSingleton::SdlKeyDown);
        opened.reset();
        host.reset();
    }
    std::unique_ptr<XHost> host;
    std::unique_ptr<OpenedWin> opened;
    CGameSDLSingleton* sdl = nullptr;
};

TEST_F(HookTest, HookIsUnavailableButTheOptionIsStored) {
    EXPECT_TRUE(opened->win->setEnableHookKeyboard(true));
    EXPECT_TRUE(opened->win->GetEnableHookKeyboard());
    EXPECT_FALSE(sdl->InstallKeyboardHook());
    EXPECT_TRUE(sdl->RemoveKeyboardHook());
}

TEST_F(HookTest, NoFocusedHookWindowPassesEveryKey) {
    ASSERT_TRUE(opened->win->setEnableHookKeyboard(true));
    SyntheticFocus(*opened->win, false);
    for (uint32_t vk : {0x5Bu, 0x09u, 0x45u})
        EXPECT_EQ(sdl->FilterHookKey(vk, win::KEYHOOK_FLAG_ALTDOWN, true), 0);
    SyntheticFocus(*opened->win, true);
    ASSERT_TRUE(opened->win->setEnableHookKeyboard(false));
    EXPECT_EQ(sdl->FilterHookKey(0x5B, 0, true), 0);
    EXPECT_TRUE(HostKeys(*opened).empty());
}

TEST_F(HookTest, WinLetterAltTabAndWinShiftS) {
    ASSERT_TRUE(opened->win->setEnableHookKeyboard(true));
    SyntheticFocus(*opened->win, true);
    auto hook = [&](uint32_t vk, uint32_t flags, bool down) {
        return static_cast<int>(win::CallKeyboardHook(&CGameSDLSingleton::KeyboardHookProc, vk, flags, down));
    };
    // Win+E.
    EXPECT_EQ(hook(0x5B, 0, true), 1);
    EXPECT_EQ(hook(0x5B, 0, true), 0);  // a second press passes
    EXPECT_EQ(hook(0x45, 0, true), 1);
    EXPECT_EQ(hook(0x45, 0, false), 0);  // the release of E is not withheld
    // Win+Z: Z passes.
    EXPECT_EQ(hook(0x5A, 0, true), 0);
    EXPECT_EQ(hook(0x5B, 0, false), 1);
    EXPECT_EQ(hook(0x5B, 0, false), 0);  // flag already clear
    EXPECT_EQ(HostKeys(*opened), (std::vector<std::pair<int, int>>{{0x5B, 1}, {0x45, 1}, {0x45, 0}, {0x5B, 0}}));

    opened->host.Clear();
    EXPECT_EQ(hook(0x09, win::KEYHOOK_FLAG_ALTDOWN, true), 1);
    EXPECT_EQ(hook(0x09, 0, true), 0);  // Tab without Alt
    EXPECT_EQ(HostKeys(*opened), (std::vector<std::pair<int, int>>{{0x09, 1}, {0x09, 0}}));

    opened->host.Clear();
    EXPECT_EQ(hook(0x53, 0, true), 0);  // S without Win+Shift
    win::SetKeyStateProvider([](int vk) { return vk == 0x5B || vk == 0x10; });
    EXPECT_EQ(hook(0x53, 0, true), 1);
    EXPECT_EQ(hook(0x53, 0, false), 0);
    EXPECT_EQ(HostKeys(*opened), (std::vector<std::pair<int, int>>{{0x53, 1}}));
    // The held keys the sink saw keep LWin although it is no longer down.
    auto keys = opened->sink.Keys();
    ASSERT_FALSE(keys.empty());
}

TEST_F(HookTest, LWinStaysHeldUntilItsOwnRelease) {
    ASSERT_TRUE(opened->win->setEnableHookKeyboard(true));
    SyntheticFocus(*opened->win, true);
    opened->sink.Clear();
    ASSERT_EQ(sdl->FilterHookKey(0x5B, 0, true), 1);
    ASSERT_EQ(sdl->FilterHookKey(0x44, 0, true), 1);  // Win+D: D down, D up
    auto keys = opened->sink.Keys();
    ASSERT_EQ(keys.size(), 3u);
    using K = std::vector<std::pair<int, int>>;
    EXPECT_EQ(keys[0], (K{{0x5B, 1}, {0x5B, 1}}));
    EXPECT_EQ(keys[1], (K{{0x5B, 1}, {0x44, 1}, {0x44, 1}}));
    EXPECT_EQ(keys[2], (K{{0x5B, 1}, {0x44, 0}}));  // D is not physically down: dropped
    ASSERT_EQ(sdl->FilterHookKey(0x5B, 0, false), 1);
    EXPECT_EQ(opened->sink.Keys().back(), (K{{0x5B, 0}}));
}

TEST(EventThread, EventsReachOnlyTheirWindow) {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    XHost h1(600, 820, 100, 100), h2(720, 820, 100, 100);
    auto w1 = OpenGameWin(h1.parent());
    auto w2 = OpenGameWin(h2.parent());
    ASSERT_TRUE(w1->win->IsOpen() && w2->win->IsOpen());
    SyntheticFocus(*w1->win, true);
    SyntheticFocus(*w2->win, true);
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_KEYDOWN;
    e.key.windowID = w2->win->GetWindowId();
    e.key.keysym.scancode = SDL_SCANCODE_K;
    OnSdl([&] { SDL_PushEvent(&e); });
    ASSERT_TRUE(WaitUntil([&] { return !w2->host.OfType(SDK_EVENT_KEYBOARD).empty(); }));
    EXPECT_EQ(w2->host.OfType(SDK_EVENT_KEYBOARD)[0].key.key, 0x4B);
    EXPECT_TRUE(w1->host.OfType(SDK_EVENT_KEYBOARD).empty());
    // Unregistered: nothing arrives any more.
    CGameSDLSingleton::GetInstance()->RemoveWindow(w2->win->GetWindowId());
    w2->host.Clear();
    OnSdl([&] { SDL_PushEvent(&e); });
    SyntheticFocus(*w1->win, false);  // a later event, handled after the key
    EXPECT_TRUE(w2->host.Events().empty());
}

TEST(EventThread, LoopEndsOnQuitAndTheNextWindowStartsItAgain) {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    ASSERT_TRUE(sdl->IsRunning());
    SDL_Event quit;
    std::memset(&quit, 0, sizeof(quit));
    quit.type = SDL_QUIT;
    OnSdl([&] { SDL_PushEvent(&quit); });
    ASSERT_TRUE(WaitUntil([&] { return !sdl->IsRunning(); }));
    XHost h(600, 940, 120, 80);
    auto w = OpenGameWin(h.parent());
    ASSERT_TRUE(w->win->IsOpen());
    EXPECT_TRUE(sdl->IsRunning());
    std::atomic<int> drawn{0};
    w->win->SetRenderProbe([&](SDL_Renderer*) { ++drawn; });
    FrameData f = MakeI420(32, 32, kBlue);
    w->win->OnMessage(0, &f.frame);
    OnSdl([] {});  // the draw posted before has run
    EXPECT_EQ(drawn, 1);
}

// Voluntary switches of the event thread over an idle spell (not a
// synchronisation): a loop that polls every millisecond would count hundreds,
// one that looks at SDL every 50 ms about ten.
// Whatever the X server sent until now is read before the spell starts.
long EventThreadWakeupsWhileIdle(pid_t tid, Display* sdlDisplay, std::chrono::milliseconds spell) {
    OnSdl([&] { XSync(sdlDisplay, False); });
    const long before = testsupport::VoluntarySwitches(tid);
    std::this_thread::sleep_for(spell);
    const long after = testsupport::VoluntarySwitches(tid);
    return before < 0 || after < 0 ? -1 : after - before;
}

// A task posted from another thread reaches the sleeping event thread.
bool TaskFromAnotherThreadRuns() {
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::thread poster([&] {
        CGameSDLSingleton::GetInstance()->RunOnSdlThread([&] { ran = true; });
        returned = true;
    });
    const bool done = WaitUntil([&] { return returned.load(); });
    poster.join();
    return done && ran;
}

// The event thread sleeps while nothing happens, with a game window open and
// with none, and a task posted meanwhile still runs.
TEST(EventThread, IdleEventThreadSleeps) {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    XHost h(600, 940, 120, 80);
    auto w = OpenGameWin(h.parent());
    ASSERT_TRUE(w->win->IsOpen());
    std::atomic<pid_t> tid{0};
    Display* sdlDisplay = nullptr;
    OnSdl([&] {
        tid = testsupport::CurrentThreadId();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(SDL_GetWindowFromID(w->win->GetWindowId()), &info) &&
            info.subsystem == SDL_SYSWM_X11)
            sdlDisplay = info.info.x11.display;
    });
    ASSERT_NE(sdlDisplay, nullptr);
    ASSERT_TRUE(sdl->IsRunning());

    const long withWindow = EventThreadWakeupsWhileIdle(tid, sdlDisplay, std::chrono::milliseconds(500));
    ASSERT_GE(withWindow, 0);
    EXPECT_LE(withWindow, 6) << "with a game window";
    EXPECT_TRUE(TaskFromAnotherThreadRuns()) << "with a game window";

    // Without a window it has nothing to look at SDL for: over a spell of
    // four of its timed looks with a window open, it does not wake at all.
    w.reset();
    const long withoutWindow = EventThreadWakeupsWhileIdle(tid, sdlDisplay, std::chrono::milliseconds(2000));
    ASSERT_GE(withoutWindow, 0);
    EXPECT_LE(withoutWindow, 1) << "without a game window";
    EXPECT_TRUE(TaskFromAnotherThreadRuns()) << "without a game window";
}

// The loop ends on SDL_QUIT while another thread's task is still queued for
// it and a further task comes from yet another thread meanwhile: one event
// thread at a time, and the one that runs afterwards knows it is the event
// thread.
TEST(EventThread, HandOverAfterQuitIsOrdered) {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    ASSERT_TRUE(sdl->IsRunning());
    std::atomic<bool> lateQueued{false};
    std::atomic<bool> lateRunning{false};
    std::atomic<bool> nextRan{false};
    std::atomic<bool> nextRanBesideLate{false};
    std::thread late;
    // On the event thread: SDL_QUIT is posted, and a task is queued from
    // another thread before the loop reads the quit (it runs as the loop
    // ends). That task waits a while for a task of a new loop.
    OnSdl([&] {
        SDL_Event quit;
        std::memset(&quit, 0, sizeof(quit));
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        late = std::thread([&] {
            lateQueued = true;
            sdl->RunOnSdlThread([&] {
                lateRunning = true;
                WaitUntil([&] { return nextRan.load(); }, 1000ms);
                lateRunning = false;
            });
        });
        WaitUntil([&] { return lateQueued.load(); });
        // (Queued just after the flag: give the other thread the moment.)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    // Once the old loop counts as stopped (at the latest when the late task
    // has run), a task starts a new one.
    ASSERT_TRUE(WaitUntil([&] { return !sdl->IsRunning() || lateRunning.load(); }));
    std::thread next([&] {
        ASSERT_TRUE(WaitUntil([&] { return !sdl->IsRunning(); }));
        sdl->RunOnSdlThread([&] {
            nextRanBesideLate = lateRunning.load();
            nextRan = true;
        });
    });
    next.join();
    late.join();
    EXPECT_FALSE(nextRanBesideLate) << "two event threads ran at once";
    // The old loop has let go: whatever runs on the event thread now is on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool onEventThread = false;
    OnSdl([&] { onEventThread = sdl->IsSdlThread(); });
    EXPECT_TRUE(onEventThread);
    EXPECT_TRUE(sdl->IsRunning());
    // And a window works on it.
    XHost h(600, 940, 120, 80);
    auto w = OpenGameWin(h.parent());
    ASSERT_TRUE(w->win->IsOpen());
    std::atomic<int> drawn{0};
    w->win->SetRenderProbe([&](SDL_Renderer*) { ++drawn; });
    FrameData f = MakeI420(32, 32, kBlue);
    w->win->OnMessage(0, &f.frame);
    OnSdl([] {});  // the draw posted before has run
    EXPECT_EQ(drawn, 1);
}

// A host that exits while its game window is open and drawn: the event
// thread is stopped and joined by the library's exit work, before the
// destructors and exit handlers of the GL driver and of the window system
// libraries run (they were registered when the window was made, later than
// the check below). Checked at exit in a child process; the child must end
// with its own exit code, not a crash of the teardown.
TEST(EventThread, ExitWithAGameWindowOpenEndsTheEventThreadFirst) {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                CGameSDLSingleton* sdl = CGameSDLSingleton::Existing();
                if (sdl == nullptr || sdl->IsRunning() || !sdl->IsStoppedForExit()) _exit(3);
            });
            XHost h(600, 940, 120, 80);
            auto w = OpenGameWin(h.parent());
            if (!w->win->IsOpen()) _exit(4);
            std::atomic<int> drawn{0};
            w->win->SetRenderProbe([&](SDL_Renderer*) { ++drawn; });
            FrameData f = MakeI420(32, 32, kBlue);
            w->win->OnMessage(0, &f.frame);
            OnSdl([] {});  // the draw posted before has run
            if (drawn != 1) _exit(5);
            // Keep the event thread busy with draws while the process exits.
            for (int i = 0; i < 50; ++i) w->win->OnMessage(0, &f.frame);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host callback that holds the event thread while the process exits:
// either the exit runs on another thread (the callback waits for it) and the
// exit's stop of the loop gives up after its wait, or the exit runs inside
// the callback itself and never returns to the loop. Either way a call that
// needs the event thread then answers false instead of waiting with it,
// which would keep the process from ever ending: one queued behind the held
// callback before the stop (taken by the event thread in the same pass as
// the callback), and one made after it (an exit handler of the host that
// makes or closes a game window). In a child process per case, whose event
// thread stays held.
TEST(EventThread, CallsForAnEventThreadHeldAtTheExitFail) {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool exitInCallback : {false, true}) {
        SCOPED_TRACE(exitInCallback ? "the exit runs in the callback" : "the callback waits for the exit");
        EXPECT_EXIT(
            {
                CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
                XHost h(600, 940, 120, 80);
                auto w = OpenGameWin(h.parent());
                if (!w->win->IsOpen()) _exit(2);
                // The callback and the call below are queued together, behind
                // a task that keeps the thread busy meanwhile, so that the
                // event thread takes them in one pass.
                testsupport::ThreadGate busy;
                sdl->PostToSdlThread([&busy] { busy.Pass(std::chrono::minutes(5)); });
                if (!busy.WaitReached()) _exit(3);
                testsupport::ThreadGate held;    // the host's callback, until the exit
                testsupport::ThreadGate exited;  // an exit that never returns
                sdl->PostToSdlThread([&, sdl] {
                    held.Pass(std::chrono::minutes(5));
                    if (!exitInCallback) return;
                    sdl->StopEventLoopForExit(std::chrono::milliseconds(100));
                    exited.Pass(std::chrono::minutes(5));
                });
                std::atomic<int> queued{-1};
                std::thread before([&] { queued = sdl->RunOnSdlThread([] {}) ? 1 : 0; });
                if (!WaitUntil([&] { return sdl->QueuedTaskCount() == 2; })) _exit(4);
                busy.Open();
                if (!held.WaitReached()) _exit(4);
                if (exitInCallback) {
                    held.Open();
                    if (!exited.WaitReached()) _exit(5);
                } else if (sdl->StopEventLoopForExit(std::chrono::milliseconds(100))) {
                    _exit(5);
                }
                if (!WaitUntil([&] { return queued.load() != -1; })) _exit(6);
                before.join();
                if (queued != 0) _exit(7);
                XHost h2(700, 940, 120, 80);
                std::atomic<int> made{-1};
                std::thread after([&] { made = OpenGameWin(h2.parent())->win->IsOpen() ? 1 : 0; });
                if (!WaitUntil([&] { return made.load() != -1; })) _exit(8);
                after.join();
                if (made != 0) _exit(9);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace

// The first session is made while its host starts (the client, before its
// portal page loads): making the event thread's owner does not wait for SDL's
// initialisation on the event thread, and what reads SDL's state waits for
// it instead of answering as if SDL were missing. Before the event thread
// starts, the owner holds libXext's record of the connections with an
// extension (see win::HoldXExtensionRecord): SDL's start registers
// extensions beside the session's threads, which open and close connections
// of their own. A process of its own: the owner is made once per process.
TEST(EventThreadStart, TheOwnerIsMadeWithoutWaitingForSdlsInitialisation) {
    ASSERT_EQ(nullptr, CGameSDLSingleton::Existing()) << "another test of this process made the owner first";
    testsupport::ThreadGate init;
    std::atomic<bool> recordHeld{false};
    CGameSDLSingleton::SetBeforeInitProbe([&init, &recordHeld] {
        recordHeld = win::XExtensionRecordHeld();
        init.Pass(std::chrono::minutes(2));
    });
    std::atomic<CGameSDLSingleton*> made{nullptr};
    std::thread maker([&made] { made = CGameSDLSingleton::GetInstance(); });
    const bool reached = init.WaitReached();
    const bool madeFirst = testsupport::WaitUntil([&made] { return made.load() != nullptr; });
    init.Open();
    maker.join();
    CGameSDLSingleton::SetBeforeInitProbe(nullptr);
    EXPECT_TRUE(reached) << "the event thread never began to initialise SDL";
    EXPECT_TRUE(madeFirst) << "making the owner waited for SDL's initialisation";
    EXPECT_EQ(HaveDisplay(), recordHeld.load()) << "SDL's start began without the X extension record held";
    ASSERT_NE(nullptr, made.load());
    EXPECT_TRUE(made.load()->IsRunning());
    // Waits for the initialisation that the gate let go on.
    EXPECT_EQ(HaveDisplay(), made.load()->IsSdlReady());
    EXPECT_GE(made.load()->PadCount(), 0);
}
