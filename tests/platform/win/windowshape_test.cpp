// The hold on a window's shape: the size hints it builds (no I/O), and on
// the X server of the test run (Xvfb) a window whose hints another client
// (as the toolkit does) writes anew without the aspect.
#include "windowshape.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>

namespace {

TEST(WindowShapeHints, TheAspectIsPutInAndTakenOutKeepingTheRest) {
    win::ShapeHints toolkit;
    toolkit.flags = PMinSize | PMaxSize | PPosition;
    const win::ShapeHints held = win::WithShape(toolkit, 1280, 720, 31);
    EXPECT_TRUE(win::HoldsShape(held, 1280, 720, 31));
    EXPECT_EQ(PMinSize | PMaxSize | PPosition | PAspect | PBaseSize, held.flags);
    EXPECT_EQ(1280, held.minAspectX);
    EXPECT_EQ(720, held.maxAspectY);
    EXPECT_EQ(0, held.baseWidth);
    EXPECT_EQ(31, held.baseHeight);
    const struct {
        const char* name;
        win::ShapeHints hints;
        bool holds;
    } cases[] = {
        {"the toolkit's own", toolkit, false},
        {"another shape", win::WithShape(toolkit, 4, 3, 31), false},
        {"another band", win::WithShape(toolkit, 1280, 720, 30), false},
        {"the same", held, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.holds, win::HoldsShape(c.hints, 1280, 720, 31));
    }
    // Ended: the toolkit's fields stay, a base size of the toolkit's own too.
    const win::ShapeHints released = win::WithShape(held, 0, 0, 31);
    EXPECT_EQ(PMinSize | PMaxSize | PPosition, released.flags);
    win::ShapeHints ownBase = toolkit;
    ownBase.flags |= PBaseSize;
    ownBase.baseWidth = 10;
    ownBase.baseHeight = 20;
    EXPECT_EQ(ownBase.flags, win::WithShape(win::WithShape(ownBase, 0, 0, 31), 0, 0, 31).flags);
}

class WindowShapeTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, display_) << "needs an X display (run under xvfb-run)";
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 640, 390, 0, 0, 0);
        WriteAsTheToolkit();
    }
    void TearDown() override {
        if (!display_) return;
        if (window_) XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    // The hints as a toolkit writes them: the whole property, no aspect.
    void WriteAsTheToolkit() {
        XSizeHints hints{};
        hints.flags = PMinSize | PPosition;
        hints.min_width = 200;
        hints.min_height = 150;
        XSetWMNormalHints(display_, window_, &hints);
        XSync(display_, False);
    }
    win::ShapeHints Read() {
        XSizeHints hints{};
        long supplied = 0;
        win::ShapeHints out;
        if (!XGetWMNormalHints(display_, window_, &hints, &supplied)) return out;
        out.flags = hints.flags;
        out.minAspectX = hints.min_aspect.x;
        out.minAspectY = hints.min_aspect.y;
        out.maxAspectX = hints.max_aspect.x;
        out.maxAspectY = hints.max_aspect.y;
        out.baseWidth = hints.base_width;
        out.baseHeight = hints.base_height;
        return out;
    }
    // Reads the layer's events as its owner's event loop does, until `done`.
    template <typename F>
    bool PumpUntil(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            win::TakeWindowShapeEvents();
            if (done()) return true;
            pollfd p{win::WindowShapeEventFd(), POLLIN, 0};
            poll(&p, 1, 50);
        }
        return false;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST_F(WindowShapeTest, TheHoldOutlivesTheToolkitsHintsAndEnds) {
    ASSERT_TRUE(win::HoldWindowShape(window_, 1280, 720, 30));
    EXPECT_TRUE(win::HoldsShape(Read(), 1280, 720, 30));
    EXPECT_EQ(200, [&] {
        XSizeHints h{};
        long s = 0;
        XGetWMNormalHints(display_, window_, &h, &s);
        return h.min_width;
    }()) << "the toolkit's minimum went";
    ASSERT_GE(win::WindowShapeEventFd(), 0);
    // The toolkit writes its hints anew (a geometry of its own), twice.
    for (int i = 0; i < 2; ++i) {
        WriteAsTheToolkit();
        EXPECT_TRUE(PumpUntil([&] { return win::HoldsShape(Read(), 1280, 720, 30); })) << "write " << i;
        EXPECT_TRUE(Read().flags & PMinSize);
    }
    // Ended: the aspect and the band go, and stay gone after the next write.
    ASSERT_TRUE(win::HoldWindowShape(window_, 0, 0, 30));
    EXPECT_EQ(PMinSize | PPosition, Read().flags);
    WriteAsTheToolkit();
    win::TakeWindowShapeEvents();
    XSync(display_, False);
    win::TakeWindowShapeEvents();
    EXPECT_EQ(PMinSize | PPosition, Read().flags);
}

TEST_F(WindowShapeTest, AWindowThatIsGoneIsRefusedAndForgotten) {
    ASSERT_TRUE(win::HoldWindowShape(window_, 16, 9, 0));
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    window_ = 0;
    win::TakeWindowShapeEvents();
    EXPECT_FALSE(win::HoldWindowShape(0xfffffff0, 16, 9, 0));
}

}  // namespace
