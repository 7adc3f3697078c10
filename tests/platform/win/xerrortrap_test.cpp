// The layer's X error trap: errors of a trapped connection are noted, not
// fatal; every other connection's go to the handler that stood before, and
// that handler is back once no trap lives, whichever order the traps end in
// and whichever threads they live on.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "topwindow.h"
#include "xerrortrap.h"

namespace {

// A window id no client made.
constexpr Window kNoWindow = 0x1fffffff;

// The handler the test stands in place of Xlib's default (which would end
// the test program): it counts the errors that reach it.
std::atomic<int> g_reachedBefore{0};
int HandlerBefore(Display*, XErrorEvent*) {
    ++g_reachedBefore;
    return 0;
}

class XErrorTrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_reachedBefore = 0;
        original_ = XSetErrorHandler(HandlerBefore);
    }
    void TearDown() override { XSetErrorHandler(original_); }

    // The handler that stands now (read by setting it back at once).
    static XErrorHandler Current() {
        XErrorHandler now = XSetErrorHandler(HandlerBefore);
        XSetErrorHandler(now);
        return now;
    }

    // Two connections of the test's own.
    void Open() {
        first_ = XOpenDisplay(nullptr);
        second_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, first_) << "needs an X display (run under xvfb-run)";
        ASSERT_NE(nullptr, second_);
    }
    ~XErrorTrapTest() override {
        if (first_) XCloseDisplay(first_);
        if (second_) XCloseDisplay(second_);
    }
    // A request that fails (BadWindow) on `display`, settled.
    static void Fail(Display* display) {
        XMapWindow(display, kNoWindow);
        XSync(display, False);
    }

    Display* first_ = nullptr;
    Display* second_ = nullptr;

private:
    XErrorHandler original_ = nullptr;
};

std::atomic<int> g_noticed{0};
void Notice(Display*, const XErrorEvent& error) {
    if (error.error_code == BadWindow) ++g_noticed;
}

// A trap notes its connection's errors (and tells its notice); another
// connection's go to the handler before; once the trap ends, that handler
// stands again.
TEST_F(XErrorTrapTest, NotesItsConnectionOnlyAndPutsTheHandlerBack) {
    Open();
    g_noticed = 0;
    {
        win::XErrorTrap trap(first_, &Notice);
        EXPECT_TRUE(trap.Sync());
        XMapWindow(first_, kNoWindow);
        EXPECT_FALSE(trap.Sync());
        EXPECT_EQ(1, trap.Errors());
        EXPECT_EQ(1, g_noticed.load());
        EXPECT_EQ(0, g_reachedBefore.load());
        Fail(second_);
        EXPECT_EQ(1, g_reachedBefore.load());
        EXPECT_EQ(1, trap.Errors());
    }
    EXPECT_EQ(&HandlerBefore, Current());
    Fail(first_);
    EXPECT_EQ(2, g_reachedBefore.load());
}

// Traps that end in another order than they began leave each other's
// errors noted and put the handler before back once, when the last ends.
TEST_F(XErrorTrapTest, TrapsEndingOutOfOrderPutTheHandlerBackOnce) {
    Open();
    auto first = std::make_unique<win::XErrorTrap>(first_);
    auto second = std::make_unique<win::XErrorTrap>(second_);
    first.reset();
    Fail(second_);
    EXPECT_EQ(1, second->Errors());
    EXPECT_EQ(0, g_reachedBefore.load());
    Fail(first_);
    EXPECT_EQ(1, g_reachedBefore.load());
    second.reset();
    EXPECT_EQ(&HandlerBefore, Current());
}

// A handler set while a trap lives stays when the trap ends; one that hands
// the errors it does not want back to the layer's is not called in a loop.
XErrorHandler g_layers = nullptr;
std::atomic<int> g_reachedLater{0};
int HandlerLater(Display* display, XErrorEvent* error) {
    ++g_reachedLater;
    return g_layers ? g_layers(display, error) : 0;
}

TEST_F(XErrorTrapTest, AHandlerSetMeanwhileStaysAndMayHandErrorsBack) {
    Open();
    g_reachedLater = 0;
    auto trap = std::make_unique<win::XErrorTrap>(first_);
    g_layers = XSetErrorHandler(HandlerLater);
    // A second trap sets the layer's handler again over the later one.
    auto again = std::make_unique<win::XErrorTrap>(first_);
    Fail(second_);
    EXPECT_EQ(1, g_reachedLater.load());
    EXPECT_EQ(0, g_reachedBefore.load());
    again.reset();
    trap.reset();
    EXPECT_EQ(&HandlerLater, Current());
    g_layers = nullptr;
}

// Window look-ups on their own threads, each on a window that is not there:
// each fails, no error reaches the handler that stood before, and it stands
// again afterwards.
TEST_F(XErrorTrapTest, CallsOnSeveralThreadsKeepTheHandlerBefore) {
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                int x = 0, y = 0;
                if (win::WindowOrigin(kNoWindow, &x, &y)) ++succeeded;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, succeeded.load());
    EXPECT_EQ(0, g_reachedBefore.load());
    EXPECT_EQ(&HandlerBefore, Current());
}

}  // namespace
