// Frames drawn into the game window inside an X11 host window, read back from
// the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <SDL2/SDL_syswm.h>

#include "WindowTestSupport.h"

using namespace wintest;

namespace {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display";
        // A place of its own per test: the tests of this file run side by side.
        size_t n = std::hash<std::string>()(::testing::UnitTest::GetInstance()->current_test_info()->name());
        host = std::make_unique<XHost>(20 + static_cast<int>(n % 4) * 330, 20 + static_cast<int>((n / 4) % 2) * 250,
                                       320, 240);
        ASSERT_TRUE(host->ok());
        opened = OpenGameWin(host->parent());
        ASSERT_TRUE(opened->win->IsOpen());
        // What the renderer drew, read back before each present (the X server
        // is shared with other tests, whose windows may cover this one).
        opened->win->SetRenderProbe([this](SDL_Renderer* r) {
            if (onDraw) onDraw();
            int w = 0, h = 0;
            SDL_GetRendererOutputSize(r, &w, &h);
            std::vector<uint32_t> px(static_cast<size_t>(w) * h);
            SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4);
            std::lock_guard<std::mutex> l(lock);
            outW = w;
            outH = h;
            pixels.swap(px);
            ++drawn;
        });
    }
    void TearDown() override {
        opened.reset();
        host.reset();
    }
    // Colour of the last drawn picture at a point.
    Colour SeenAt(int x, int y) {
        std::lock_guard<std::mutex> l(lock);
        if (x >= outW || y >= outH) return Colour::Other;
        return Classify(pixels[static_cast<size_t>(y) * outW + x] & 0xFFFFFF);
    }
    int Drawn() {
        std::lock_guard<std::mutex> l(lock);
        return drawn;
    }
    // Hands the frame in as the link does, and waits until the event thread
    // has run the draw it posted (tasks run in order).
    void Draw(FrameData& f) {
        opened->win->OnMessage(0, &f.frame);
        OnSdl([] {});
    }
    void HandIn(FrameData& f) { opened->win->OnMessage(0, &f.frame); }
    // True once the event thread has handled every event the X server sent
    // it so far: its connection has read them all, and SDL's queue is empty.
    bool EventsHandled() {
        const uint32_t id = opened->win->GetWindowId();
        return WaitUntil([&] {
            bool empty = false;
            OnSdl([&] {
                SDL_SysWMinfo info;
                SDL_VERSION(&info.version);
                SDL_Window* w = SDL_GetWindowFromID(id);
                if (w && SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11)
                    XSync(info.info.x11.display, False);
                SDL_PumpEvents();
                SDL_Event pending;
                empty = SDL_PeepEvents(&pending, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 0;
            });
            return empty;
        });
    }

    // Runs on the event thread at the start of each draw's probe (set it
    // there, with OnSdl).
    std::function<void()> onDraw;
    std::mutex lock;
    std::vector<uint32_t> pixels;
    int outW = 0, outH = 0, drawn = 0;

    std::unique_ptr<XHost> host;
    std::unique_ptr<OpenedWin> opened;
};

TEST_F(FrameTest, GameWindowIsAChildOfTheHostAndFillsIt) {
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(host->display(), opened->win->GetNativeWindow(), &root, &parent, &children, &n));
    if (children) XFree(children);
    EXPECT_EQ(parent, host->window());
    XWindowAttributes a;
    XGetWindowAttributes(host->display(), opened->win->GetNativeWindow(), &a);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 240);
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_NE(opened->win->GetWindowId(), 0u);
}

TEST_F(FrameTest, I420AndNV12FramesAreDrawnStretchedToTheClientArea) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    EXPECT_EQ(Drawn(), 1);
    EXPECT_EQ(outW, 320);
    EXPECT_EQ(outH, 240);
    EXPECT_EQ(SeenAt(2, 2), Colour::Red);
    EXPECT_EQ(SeenAt(317, 237), Colour::Red);  // stretched, not letter-boxed

    FrameData blue = MakeNV12(64, 48, kBlue);
    Draw(blue);
    EXPECT_EQ(SeenAt(160, 120), Colour::Blue);

    // Back to I420 at the same size: the texture follows the layout.
    FrameData green = MakeI420(64, 48, kGreen);
    Draw(green);
    EXPECT_EQ(SeenAt(160, 120), Colour::Green);

    // A new size.
    FrameData big = MakeNV12(640, 360, kRed);
    Draw(big);
    EXPECT_EQ(SeenAt(160, 120), Colour::Red);
    EXPECT_EQ(Drawn(), 4);

    // And the picture reaches the X server (polled: other tests' windows may
    // cover this one for a while).
    XRaiseWindow(host->display(), host->window());
    EXPECT_TRUE(WaitUntil([&] {
        Draw(big);
        return Classify(host->Pixel(opened->win->GetNativeWindow(), 160, 120)) == Colour::Red;
    }));
}

TEST_F(FrameTest, FramesOfAnotherFormatOrAnUnusableSizeAreNotDrawn) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    ASSERT_EQ(SeenAt(160, 120), Colour::Red);

    struct Bad {
        const char* what;
        int w, h, format;
    } cases[] = {
        {"other format", 64, 48, 1},
        {"other format at a new size", 128, 96, 2},
        {"odd width", 63, 48, 0},
        {"odd height", 64, 47, 3},
        {"zero width", 0, 48, 0},
        {"negative height", 64, -48, 0},
        {"too large", CGameWin::kMaxFrameSide + 2, 2, 0},
    };
    for (const Bad& b : cases) {
        FrameData blue = MakeI420(64, 48, kBlue);  // the planes hold 64x48 only
        blue.frame.width = b.w;
        blue.frame.height = b.h;
        blue.frame.format = b.format;
        Draw(blue);
        EXPECT_EQ(Drawn(), 1) << b.what;  // nothing drawn, the red picture stays
    }
    // Missing planes.
    FrameData noV = MakeI420(64, 48, kBlue);
    noV.frame.v = nullptr;
    Draw(noV);
    opened->win->OnMessage(0, nullptr);
    EXPECT_EQ(Drawn(), 1);
    EXPECT_EQ(SeenAt(160, 120), Colour::Red);
}

TEST_F(FrameTest, AfterTheHostResizesTheNextFrameFillsTheNewArea) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    ASSERT_EQ(SeenAt(160, 120), Colour::Red);
    host->Resize(480, 300);
    ASSERT_TRUE(WaitUntil([&] {
        XWindowAttributes a;
        XGetWindowAttributes(host->display(), opened->win->GetNativeWindow(), &a);
        return a.x == 0 && a.y == 0 && a.width == 480 && a.height == 300;
    }));
    // The size-changed event updates the draw rectangle; frames keep coming.
    FrameData blue = MakeI420(64, 48, kBlue);
    ASSERT_TRUE(WaitUntil([&] {
        Draw(blue);
        return SeenAt(477, 297) == Colour::Blue;
    }));
    EXPECT_EQ(outW, 480);
    EXPECT_EQ(outH, 300);
}

// The picture drawn last stays the window's: when the window is resized,
// shown again or uncovered, it is drawn again at once, at the window's size
// then, without waiting for the link's next frame.
TEST_F(FrameTest, TheFrameHeldIsDrawnAgainWhenTheWindowIsResizedShownOrUncovered) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    ASSERT_EQ(SeenAt(160, 120), Colour::Red);
    const ::Window game = opened->win->GetNativeWindow();
    XRaiseWindow(host->display(), host->window());
    XSync(host->display(), False);
    std::unique_ptr<XHost> cover;
    struct Case {
        const char* what;
        std::function<void()> act;
        int w, h;  // the window's size afterwards
    } cases[] = {
        {"resized by the host", [&] { host->Resize(480, 300); }, 480, 300},
        {"hidden and shown again",
         [&] {
             XUnmapWindow(host->display(), host->window());
             XSync(host->display(), False);
             XMapRaised(host->display(), host->window());
             XSync(host->display(), False);
         },
         480, 300},
        {"uncovered by another window",
         [&] {
             int rx = 0, ry = 0;
             ASSERT_TRUE(host->ToRoot(host->window(), 0, 0, rx, ry));
             cover = std::make_unique<XHost>(rx, ry, 480, 300);
             ASSERT_TRUE(cover->ok());
             // The cover's white is what the game window shows meanwhile.
             ASSERT_TRUE(WaitUntil([&] { return Classify(host->Pixel(game, 240, 150)) != Colour::Red; }));
             cover.reset();
         },
         480, 300},
    };
    for (const Case& c : cases) {
        const int before = Drawn();
        c.act();
        // No frame is handed in: the one held is drawn again, filling the
        // window at its new size, and reaches the X server.
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> l(lock);
            return drawn > before && outW == c.w && outH == c.h;
        })) << c.what;
        EXPECT_EQ(SeenAt(c.w - 3, c.h - 3), Colour::Red) << c.what;
        EXPECT_TRUE(WaitUntil([&] {
            for (auto [x, y] : {std::pair<int, int>{2, 2}, {c.w / 2, c.h / 2}, {c.w - 3, c.h - 3}})
                if (Classify(host->Pixel(game, x, y)) != Colour::Red) return false;
            return true;
        })) << c.what;
    }
    EXPECT_EQ(opened->win->ShownFrameCount(), 1u);  // one frame of the link was shown
}

// A resize draws the picture held once, at the new size: the window system
// discards a window's picture when its size changes and reports the window
// exposed after it; a second draw would be work the player never sees.
TEST_F(FrameTest, AResizeDrawsThePictureHeldOnceAtTheNewSize) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    ASSERT_EQ(SeenAt(160, 120), Colour::Red);
    const ::Window game = opened->win->GetNativeWindow();
    XRaiseWindow(host->display(), host->window());
    XSync(host->display(), False);
    ASSERT_TRUE(EventsHandled());
    struct Size {
        const char* what;
        int w, h;
    } sizes[] = {
        {"grown", 480, 300}, {"shrunk", 200, 150}, {"wider and lower", 400, 120}, {"narrower and higher", 300, 260}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.what);
        const int before = Drawn();
        host->Resize(s.w, s.h);
        ASSERT_TRUE(WaitUntil([&] {
            XWindowAttributes a;
            XGetWindowAttributes(host->display(), game, &a);
            return a.width == s.w && a.height == s.h;
        }));
        ASSERT_TRUE(WaitUntil([&] { return Drawn() > before; }));
        ASSERT_TRUE(EventsHandled());
        EXPECT_EQ(Drawn() - before, 1) << "draws for one resize";
        EXPECT_EQ(outW, s.w);
        EXPECT_EQ(outH, s.h);
        EXPECT_EQ(SeenAt(s.w - 3, s.h - 3), Colour::Red);
        EXPECT_TRUE(WaitUntil([&] {
            for (auto [x, y] : {std::pair<int, int>{2, 2}, {s.w / 2, s.h / 2}, {s.w - 3, s.h - 3}})
                if (Classify(host->Pixel(game, x, y)) != Colour::Red) return false;
            return true;
        }));
    }
    EXPECT_EQ(opened->win->ShownFrameCount(), 1u);
}

TEST_F(FrameTest, CloseWaitsForFramesInFlightAndLaterFramesAreIgnored) {
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread streamer([&] {
        FrameData a = MakeI420(320, 240, kRed);
        FrameData b = MakeNV12(640, 480, kBlue);
        while (!stop) {
            opened->win->OnMessage(0, (delivered % 2) ? &a.frame : &b.frame);
            ++delivered;
        }
    });
    // The streamer ends with the test, whichever way the test ends (a thread
    // left running would end the process).
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join() {
            stop = true;
            if (t.joinable()) t.join();
        }
    } join{stop, streamer};
    ASSERT_TRUE(WaitUntil([&] { return delivered > 5; }));
    CGameSDLSingleton::GetInstance()->RemoveWindow(opened->win->GetWindowId());
    EXPECT_TRUE(opened->win->closeWin());
    EXPECT_FALSE(opened->win->IsOpen());
    EXPECT_EQ(opened->win->GetNativeWindow(), 0u);
    // The game window is gone from the server when the close returns.
    EXPECT_EQ(host->Children(), 0u);
    int after = delivered;
    ASSERT_TRUE(WaitUntil([&] { return delivered > after + 5; }));  // still delivering, nothing drawn
    stop = true;
    streamer.join();
    EXPECT_TRUE(opened->win->closeWin());
}

// The host destroys its window while the game window lives in it (the X
// server destroys the game window with it): the process goes on, the game
// window closes by itself, and the host's close still works.
TEST_F(FrameTest, HostDestroyingItsWindowClosesTheGameWindowAndTheProcessGoesOn) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    ASSERT_EQ(Drawn(), 1);
    host->Destroy();
    // Frames and cursor messages keep coming until the window has noticed.
    T_MousePos pos{5000, 5000};
    std::vector<uint8_t> png = EncodePng(8, 8, 0x00FF00FF);
    T_MouseStyle style{2, 1, 1, png.data(), static_cast<int32_t>(png.size())};
    ASSERT_TRUE(WaitUntil([&] {
        Draw(red);
        opened->win->OnMessage(1, &pos);
        opened->win->OnMessage(2, &style);
        return !opened->win->IsOpen() && opened->win->GetNativeWindow() == 0;
    }));
    const int drawn = Drawn();
    Draw(red);
    EXPECT_EQ(Drawn(), drawn);
    CGameSDLSingleton::GetInstance()->RemoveWindow(opened->win->GetWindowId());
    EXPECT_TRUE(opened->win->closeWin());
    EXPECT_TRUE(opened->win->closeWin());
    opened.reset();

    // The event thread goes on: a new game window in a new host shows frames.
    XHost again(40, 40, 200, 150);
    ASSERT_TRUE(again.ok());
    auto next = OpenGameWin(again.parent());
    ASSERT_TRUE(next->win->IsOpen());
    std::atomic<int> frames{0};
    next->win->SetRenderProbe([&](SDL_Renderer*) { ++frames; });
    next->win->OnMessage(0, &red.frame);
    OnSdl([] {});
    EXPECT_EQ(frames, 1);
    next.reset();
}

// The host destroys its window and closes the game window at once, before the
// event thread has seen the window go.
TEST_F(FrameTest, CloseRightAfterTheHostDestroyedItsWindow) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    ASSERT_EQ(Drawn(), 1);
    host->Destroy();
    CGameSDLSingleton::GetInstance()->RemoveWindow(opened->win->GetWindowId());
    EXPECT_TRUE(opened->win->closeWin());
    EXPECT_FALSE(opened->win->IsOpen());
    EXPECT_EQ(opened->win->GetNativeWindow(), 0u);
    opened.reset();
    // Still alive: SDL work goes on.
    int n = -1;
    OnSdl([&] { n = SDL_NumJoysticks(); });
    EXPECT_GE(n, 0);
}

// Threads joined when the test ends, whichever way it ends.
struct Joined {
    std::vector<std::thread> threads;
    ~Joined() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
};

// The host destroys its window while the event thread is busy (held here in a
// task, as by a long draw or a slow window system): what the link hands in
// meanwhile (the remote cursor's position and picture, rumble) needs no
// answer, so every call returns at once and none piles up behind the others.
// Once the event thread is free it notices the window gone and the game
// window closes.
TEST_F(FrameTest, CursorMessagesNeverWaitForABusyEventThreadWhenTheHostWindowGoes) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    ASSERT_EQ(Drawn(), 1);
    SyntheticFocus(*opened->win, true);  // remote positions warp only while focused
    ASSERT_TRUE(opened->win->setEnableGamePadMotor(true));
    auto hold = std::make_unique<EventThreadHold>();
    ASSERT_TRUE(hold->Holding());
    host->Destroy();
    std::atomic<int> calls{0};
    Joined link;
    link.threads.emplace_back([&] {
        std::vector<uint8_t> png = EncodePng(8, 8, 0x00FF00FF);
        for (int i = 0; i < 200; ++i) {
            T_MousePos pos{static_cast<uint16_t>(i * 50), 5000};
            T_MouseStyle style{2, 1, 1, png.data(), static_cast<int32_t>(png.size())};
            T_GamePadMotor motor{0, 0, 0, static_cast<uint16_t>(i), 100};
            opened->win->OnMessage(1, &pos);
            opened->win->OnMessage(2, &style);
            opened->win->OnMessage(3, &motor);
            calls = i + 1;
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return calls == 200; }))
        << "the link's thread waited for the event thread after " << calls << " rounds";
    EXPECT_TRUE(hold->Holding());
    hold.reset();
    // The host's window is gone: the game window closes once the event thread
    // gets to the notice, not after a queue of cursor work.
    EXPECT_TRUE(WaitUntil([&] { return !opened->win->IsOpen() && opened->win->GetNativeWindow() == 0; }));
    for (std::thread& t : link.threads) t.join();
    CGameSDLSingleton::GetInstance()->RemoveWindow(opened->win->GetWindowId());
    EXPECT_TRUE(opened->win->closeWin());
}

// The host's calls that need no answer (its own cursor picture, the pointer
// set free) return while the event thread is busy, and take effect once it is
// free.
TEST_F(FrameTest, HostCursorCallsNeverWaitForABusyEventThread) {
    std::vector<uint8_t> png = EncodePng(8, 8, 0x0000FFFF);
    SDL_Cursor* before = nullptr;
    OnSdl([&] { before = SDL_GetCursor(); });
    auto hold = std::make_unique<EventThreadHold>();
    ASSERT_TRUE(hold->Holding());
    std::atomic<bool> returned{false};
    Joined host;
    host.threads.emplace_back([&] {
        EXPECT_TRUE(opened->win->setMousePictureStyle(2, png.data(), static_cast<int>(png.size()), 3, 3));
        EXPECT_TRUE(opened->win->setEnableClipCursor(false));
        returned = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); })) << "the host waited for the event thread";
    EXPECT_TRUE(hold->Holding());
    png.assign(png.size(), 0);  // the caller's buffer is its own again
    hold.reset();
    for (std::thread& t : host.threads) t.join();
    SDL_Cursor* after = nullptr;
    int shown = -1;
    OnSdl([&] {
        after = SDL_GetCursor();
        shown = SDL_ShowCursor(SDL_QUERY);
    });
    EXPECT_NE(after, before);
    EXPECT_EQ(shown, SDL_ENABLE);
}

// Frames that come while the event thread is busy do not queue up and do not
// hold up the link's thread: each call returns at once, each new frame takes
// the place of the one waiting, which is never drawn, and the newest is drawn
// once the event thread is free.
TEST_F(FrameTest, OnlyTheNewestOfTheFramesWaitingIsDrawn) {
    FrameData green = MakeI420(64, 48, kGreen);
    Draw(green);
    ASSERT_EQ(Drawn(), 1);
    FrameData red = MakeI420(64, 48, kRed);
    FrameData blue = MakeNV12(64, 48, kBlue);
    FrameData last = MakeI420(96, 64, kGreen);
    {
        EventThreadHold hold;
        ASSERT_TRUE(hold.Holding());
        // Each call returns while the event thread is still held.
        HandIn(red);
        HandIn(blue);
        EXPECT_EQ(opened->win->DroppedFrameCount(), 1u);
        HandIn(last);
        EXPECT_EQ(opened->win->DroppedFrameCount(), 2u);
        EXPECT_TRUE(hold.Holding());
        EXPECT_EQ(Drawn(), 1);
    }
    OnSdl([] {});
    EXPECT_EQ(Drawn(), 2);
    EXPECT_EQ(opened->win->ShownFrameCount(), 2u);
    EXPECT_EQ(SeenAt(160, 120), Colour::Green);
    // Frames keep coming one by one as before.
    Draw(red);
    EXPECT_EQ(Drawn(), 3);
    EXPECT_EQ(SeenAt(160, 120), Colour::Red);
    EXPECT_EQ(opened->win->DroppedFrameCount(), 2u);
}

// The caller's record is its own again once the call returns: the window drew
// the picture the record held when it was handed in, not what the caller put
// into the same buffers afterwards.
TEST_F(FrameTest, TheFrameDrawnIsTheOneHandedInNotWhatItsBuffersHoldLater) {
    FrameData frame = MakeI420(64, 48, kRed);
    {
        EventThreadHold hold;
        ASSERT_TRUE(hold.Holding());
        HandIn(frame);
        // The link reuses its buffers for the next picture.
        FrameData blue = MakeI420(64, 48, kBlue);
        std::copy(blue.y.begin(), blue.y.end(), frame.y.begin());
        std::copy(blue.u.begin(), blue.u.end(), frame.u.begin());
        std::copy(blue.v.begin(), blue.v.end(), frame.v.begin());
    }
    OnSdl([] {});
    EXPECT_EQ(Drawn(), 1);
    EXPECT_EQ(SeenAt(160, 120), Colour::Red);
}

// A frame of the link comes with a share in the decoder's picture: the
// window keeps the share (no copy) while the frame waits, draws from those
// very planes, and lets the share go once drawn; a frame that a newer one
// replaced lets its share go at once. The link's thread never waits for the
// draw, however long it takes.
TEST_F(FrameTest, ALinkFrameIsDrawnFromTheLinksPlanesWhichAreLetGoOnceDrawn) {
    FrameData first = MakeI420(64, 48, kGreen);
    Draw(first);
    ASSERT_EQ(Drawn(), 1);
    auto red = std::make_shared<FrameData>(MakeI420(64, 48, kRed));
    auto blue = std::make_shared<FrameData>(MakeNV12(64, 48, kBlue));
    std::weak_ptr<FrameData> redLeft = red, blueLeft = blue;
    const uint64_t taken = opened->win->TakenFrameCount();
    {
        EventThreadHold hold;
        ASSERT_TRUE(hold.Holding());
        opened->win->OnVideoFrame(red->frame, red);
        red.reset();
        EXPECT_FALSE(redLeft.expired()) << "the waiting frame's picture was let go";
        opened->win->OnVideoFrame(blue->frame, blue);
        EXPECT_TRUE(redLeft.expired()) << "the replaced frame's picture is still held";
        EXPECT_EQ(opened->win->DroppedFrameCount(), 1u);
        EXPECT_EQ(opened->win->TakenFrameCount(), taken + 2);
        // Drawn from the planes themselves: what they hold at the draw shows.
        const FrameData green = MakeNV12(64, 48, kGreen);
        std::copy(green.y.begin(), green.y.end(), blue->y.begin());
        std::copy(green.u.begin(), green.u.end(), blue->u.begin());
        blue.reset();
        EXPECT_FALSE(blueLeft.expired());
        EXPECT_TRUE(hold.Holding());
    }
    OnSdl([] {});
    EXPECT_EQ(Drawn(), 2);
    EXPECT_EQ(SeenAt(160, 120), Colour::Green);
    EXPECT_TRUE(blueLeft.expired()) << "the drawn frame's picture is still held";
}

// A present that takes long holds up neither the link's thread nor the
// frames after it: while the present of one frame is under way, the link
// hands in three more and each call returns; the newest of them is shown
// next and the two it replaced are counted as such.
TEST_F(FrameTest, ASlowPresentHoldsUpNeitherTheLinkNorTheNewestFrame) {
    FrameData green = MakeI420(64, 48, kGreen);
    Draw(green);
    ASSERT_EQ(Drawn(), 1);
    std::mutex gateLock;
    std::condition_variable gateCv;
    bool presenting = false, release = false, presentEnded = false;
    // The next present waits until the test lets it go.
    OnSdl([&] {
        onDraw = [&, first = true]() mutable {
            if (!first) return;
            first = false;
            std::unique_lock<std::mutex> l(gateLock);
            presenting = true;
            gateCv.notify_all();
            gateCv.wait_for(l, 10s, [&] { return release; });
            presentEnded = true;
        };
    });
    struct Release {
        std::function<void()> fn;
        ~Release() { fn(); }
    } releaseAtEnd{[&] {
        std::lock_guard<std::mutex> l(gateLock);
        release = true;
        gateCv.notify_all();
    }};
    FrameData red = MakeI420(64, 48, kRed);
    FrameData blue = MakeI420(64, 48, kBlue);
    const uint64_t dropped = opened->win->DroppedFrameCount();
    const uint64_t shown = opened->win->ShownFrameCount();
    HandIn(red);
    {
        std::unique_lock<std::mutex> l(gateLock);
        ASSERT_TRUE(WaitUntil(gateCv, l, [&] { return presenting; }));
    }
    // The link's thread, while the red frame's present waits.
    std::thread link([&] {
        HandIn(blue);
        HandIn(red);
        HandIn(green);
    });
    link.join();
    {
        std::lock_guard<std::mutex> l(gateLock);
        EXPECT_FALSE(presentEnded) << "the link's calls waited for the present";
    }
    EXPECT_EQ(opened->win->DroppedFrameCount(), dropped + 2);
    releaseAtEnd.fn();
    OnSdl([] {});
    EXPECT_EQ(opened->win->ShownFrameCount(), shown + 2);
    EXPECT_EQ(Drawn(), 3);
    EXPECT_EQ(SeenAt(160, 120), Colour::Green);
    OnSdl([&] { onDraw = nullptr; });
}

// A window deleted while a draw for it is still posted to the event thread:
// the draw finds the window gone and draws nothing (no use of freed memory,
// no picture after the window went).
TEST_F(FrameTest, AWindowDeletedWithADrawStillPostedIsNotDrawnInto) {
    FrameData red = MakeI420(64, 48, kRed);
    Draw(red);
    ASSERT_EQ(Drawn(), 1);
    {
        EventThreadHold hold;
        ASSERT_TRUE(hold.Holding());
        HandIn(red);
        // The deletion waits for the event thread: it runs on a thread of its
        // own while the draw is still posted. The event thread goes on only
        // once the window has left the registry, which the destructor does
        // after marking the window gone; a draw run before that mark would be
        // a draw of a live window.
        const uint32_t id = opened->win->GetWindowId();
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(CGameSDLSingleton::GetInstance()->HasWindow(id));
        std::thread deleter([&] { opened->win.reset(); });
        const bool removed = WaitUntil([&] { return !CGameSDLSingleton::GetInstance()->HasWindow(id); });
        hold.Release();
        deleter.join();
        ASSERT_TRUE(removed);
    }
    OnSdl([] {});
    EXPECT_EQ(Drawn(), 1);
}

// A frame still waiting for the event thread when the window closes is not
// drawn; its caller returns and the close completes.
TEST_F(FrameTest, AFrameWaitingWhenTheWindowClosesIsNotDrawn) {
    FrameData green = MakeI420(64, 48, kGreen);
    Draw(green);
    ASSERT_EQ(Drawn(), 1);
    FrameData red = MakeI420(64, 48, kRed);
    FrameData blue = MakeI420(64, 48, kBlue);
    std::atomic<bool> closed{false};
    Joined joined;
    {
        EventThreadHold hold;
        ASSERT_TRUE(hold.Holding());
        HandIn(red);
        HandIn(blue);
        // One of the two is waiting in the slot.
        ASSERT_TRUE(WaitUntil([&] { return opened->win->DroppedFrameCount() == 1; }));
        CGameSDLSingleton::GetInstance()->RemoveWindow(opened->win->GetWindowId());
        joined.threads.emplace_back([&] { closed = opened->win->closeWin(); });
        ASSERT_TRUE(WaitUntil([&] { return !opened->win->IsOpen(); }));
    }
    for (std::thread& t : joined.threads) t.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(Drawn(), 1);
    EXPECT_EQ(opened->win->GetNativeWindow(), 0u);
}

TEST(GameWinOwnWindow, WithoutParentTheWindowIsItsOwn) {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    auto opened = OpenGameWin(nullptr);
    ASSERT_TRUE(opened->win->IsOpen());
    int w = 0, h = 0;
    OnSdl([&] { SDL_GetWindowSize(SDL_GetWindowFromID(opened->win->GetWindowId()), &w, &h); });
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 720);
    // The pointer clip needs a parent.
    EXPECT_FALSE(opened->win->setEnableClipCursor(true));
    EXPECT_TRUE(opened->win->setEnableMouse(false));
    EXPECT_FALSE(opened->win->getEnableStatus(0));
}

TEST(GameWinOwnWindow, ParentThatDoesNotExistFailsAndStaysClosed) {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    CGameWin w(nullptr, nullptr);
    EXPECT_FALSE(w.createWin(reinterpret_cast<void*>(static_cast<uintptr_t>(0x7ffffff0))));
    EXPECT_FALSE(w.IsOpen());
    EXPECT_FALSE(w.setEnableMouse(false));
    EXPECT_TRUE(w.closeWin());
}

}  // namespace
