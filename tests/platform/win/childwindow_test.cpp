// Embedded child windows and the messages posted to them, on the X server of
// the test run (Xvfb), with a host and a child on connections of their own as
// in the client: the host's toolkit owns the parent, the game window's
// toolkit the child.
#include "childwindow.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ChildWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = XOpenDisplay(nullptr);
        game_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, host_) << "needs an X display (run under xvfb-run)";
        ASSERT_NE(nullptr, game_);
        parent_ = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 10, 10, 320, 200, 0, 0, 0);
        XSelectInput(host_, parent_, StructureNotifyMask);
        XMapWindow(host_, parent_);
        XSync(host_, False);
        child_ = XCreateSimpleWindow(game_, DefaultRootWindow(game_), 0, 0, 16, 16, 0, 0, 0);
        XMapWindow(game_, child_);
        XSync(game_, False);
        win::SurviveWindowErrors(game_);
    }
    void TearDown() override {
        if (game_) XCloseDisplay(game_);
        if (host_) XCloseDisplay(host_);
    }

    win::NativeWindow Child() const { return win::NativeWindow{game_, child_}; }

    // Client messages that reached a connection (all of them have arrived once
    // the sender's post returned and the connection synced).
    static std::vector<XEvent> ClientMessages(Display* dpy) {
        XSync(dpy, False);
        std::vector<XEvent> got;
        XEvent e;
        while (XCheckTypedEvent(dpy, ClientMessage, &e)) got.push_back(e);
        return got;
    }

    // The next event of `type` about the parent on the game window's
    // connection, as the layer reads it (kind NoEvent when there is none).
    win::NativeEvent ParentEvent(int type) {
        XSync(game_, False);
        XEvent e;
        win::NativeEvent native;
        if (XCheckTypedWindowEvent(game_, parent_, type, &e)) win::ReadNativeEvent(&e, &native);
        return native;
    }

    ::Window ParentOf(::Window w) {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(game_, w, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        return parent;
    }

    Display* host_ = nullptr;
    Display* game_ = nullptr;
    ::Window parent_ = 0;
    ::Window child_ = 0;
};

TEST_F(ChildWindowTest, EmbeddingReparentsAndGivesTheParentsSize) {
    int w = 0, h = 0;
    ASSERT_TRUE(win::EmbedChildWindow(Child(), parent_, &w, &h));
    EXPECT_EQ(320, w);
    EXPECT_EQ(200, h);
    EXPECT_EQ(parent_, ParentOf(child_));
    ASSERT_TRUE(win::MoveChildWindow(Child(), 0, 0, 300, 180));
    win::SyncDisplay(game_);
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(game_, child_, &attrs));
    EXPECT_EQ(300, attrs.width);
    EXPECT_EQ(180, attrs.height);
}

TEST_F(ChildWindowTest, AParentThatDoesNotExistFailsAndChangesNothing) {
    const ::Window missing = parent_ + 0x7777;
    int w = -5, h = -5;
    EXPECT_FALSE(win::EmbedChildWindow(Child(), missing, &w, &h));
    EXPECT_EQ(-5, w);
    EXPECT_NE(parent_, ParentOf(child_));
    EXPECT_NE(missing, ParentOf(child_));
    EXPECT_FALSE(win::EmbedChildWindow(win::NativeWindow{}, parent_, &w, &h));
}

TEST_F(ChildWindowTest, MessagesPostedToTheHostWindowReachTheEmbeddedWindowOnly) {
    ASSERT_TRUE(win::EmbedChildWindow(Child(), parent_, nullptr, nullptr));
    // A window of the host's own inside the same parent, not embedded: its
    // toolkit would not know the message.
    ::Window sibling = XCreateSimpleWindow(host_, parent_, 0, 0, 10, 10, 0, 0, 0);
    XSync(host_, False);

    ASSERT_TRUE(win::PostWindowMessage(parent_, win::kWmNcActivate, 0, 0));
    ASSERT_TRUE(win::PostWindowMessage(parent_, win::kWmActivate, win::kWaClickActive, 0));

    std::vector<XEvent> got = ClientMessages(game_);
    ASSERT_EQ(2u, got.size());
    win::NativeEvent first, second;
    ASSERT_TRUE(win::ReadNativeEvent(&got[0], &first));
    ASSERT_TRUE(win::ReadNativeEvent(&got[1], &second));
    EXPECT_EQ(win::NativeEvent::Message, first.kind);
    EXPECT_EQ(child_, first.window);
    EXPECT_EQ(win::kWmNcActivate, first.message);
    EXPECT_EQ(0u, first.wParam);
    EXPECT_EQ(win::kWmActivate, second.message);
    EXPECT_EQ(win::kWaClickActive, second.wParam);
    EXPECT_EQ(0, second.lParam);
    // Without a time of its own a message carries the time of its posting.
    EXPECT_NE(0u, first.time);
    EXPECT_GE(static_cast<int32_t>(second.time - first.time), 0);
    EXPECT_TRUE(ClientMessages(host_).empty());

    // Posting to the embedded window itself reaches it too.
    ASSERT_TRUE(win::PostWindowMessage(child_, win::kWmActivate, win::kWaActive, 7));
    got = ClientMessages(game_);
    ASSERT_EQ(1u, got.size());
    win::NativeEvent direct;
    ASSERT_TRUE(win::ReadNativeEvent(&got[0], &direct));
    EXPECT_EQ(7, direct.lParam);
    // One that answers an event carries that event's time.
    ASSERT_TRUE(win::PostWindowMessage(child_, win::kWmActivate, win::kWaClickActive, 0, 123456u));
    got = ClientMessages(game_);
    ASSERT_EQ(1u, got.size());
    ASSERT_TRUE(win::ReadNativeEvent(&got[0], &direct));
    EXPECT_EQ(123456u, direct.time);
    XDestroyWindow(host_, sibling);
}

TEST_F(ChildWindowTest, PostingToAWindowWithoutEmbeddedWindowsSendsNothing) {
    EXPECT_TRUE(win::PostWindowMessage(parent_, win::kWmActivate, win::kWaClickActive, 0));
    EXPECT_TRUE(ClientMessages(host_).empty());
    EXPECT_TRUE(ClientMessages(game_).empty());
    EXPECT_FALSE(win::PostWindowMessage(parent_ + 0x7777, win::kWmActivate, win::kWaClickActive, 0));
    EXPECT_FALSE(win::PostWindowMessage(0, win::kWmActivate, win::kWaClickActive, 0));
}

TEST_F(ChildWindowTest, TheParentsSizeAndEndArriveOnTheChildsConnection) {
    ASSERT_TRUE(win::EmbedChildWindow(Child(), parent_, nullptr, nullptr));
    XResizeWindow(host_, parent_, 400, 260);
    XSync(host_, False);
    const win::NativeEvent resized = ParentEvent(ConfigureNotify);
    EXPECT_EQ(win::NativeEvent::HostConfigured, resized.kind);
    EXPECT_EQ(parent_, resized.window);
    EXPECT_EQ(400, resized.width);
    EXPECT_EQ(260, resized.height);

    XDestroyWindow(host_, parent_);
    XSync(host_, False);
    const win::NativeEvent destroyed = ParentEvent(DestroyNotify);
    EXPECT_EQ(win::NativeEvent::Destroyed, destroyed.kind);
    EXPECT_EQ(parent_, destroyed.window);
    // Requests on the vanished child are counted errors, not the end.
    const int before = win::WindowErrorCount();
    win::MoveChildWindow(Child(), 0, 0, 10, 10);
    win::SyncDisplay(game_);
    EXPECT_GT(win::WindowErrorCount(), before);
}

// On Windows a child window moves with its top-level window; here the
// windows that hold the parent (the host's top-level window, a window
// manager's frame around it) tell the child's connection of their moves and
// of new parents, and the layer can be asked to watch the new ones.
TEST_F(ChildWindowTest, TheMovesOfTheWindowsThatHoldTheParentArriveOnTheChildsConnection) {
    // parent_ inside a top-level window inside a frame, as under a window
    // manager.
    const ::Window frame = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 50, 40, 400, 300, 0, 0, 0);
    const ::Window top = XCreateSimpleWindow(host_, frame, 0, 20, 400, 280, 0, 0, 0);
    XReparentWindow(host_, parent_, top, 0, 30);
    XMapWindow(host_, top);
    XMapWindow(host_, frame);
    XSync(host_, False);
    ASSERT_TRUE(win::EmbedChildWindow(Child(), parent_, nullptr, nullptr));
    auto next = [&](::Window about, int type) {
        XSync(game_, False);
        XEvent e;
        win::NativeEvent native;
        if (XCheckTypedWindowEvent(game_, about, type, &e)) win::ReadNativeEvent(&e, &native);
        return native;
    };

    XMoveWindow(host_, frame, 90, 70);
    XSync(host_, False);
    win::NativeEvent moved = next(frame, ConfigureNotify);
    EXPECT_EQ(win::NativeEvent::HostConfigured, moved.kind);
    EXPECT_EQ(frame, moved.window);
    XMoveWindow(host_, top, 0, 10);
    XSync(host_, False);
    moved = next(top, ConfigureNotify);
    EXPECT_EQ(win::NativeEvent::HostConfigured, moved.kind);
    EXPECT_EQ(top, moved.window);

    // The top-level window framed anew: the new frame is watched once asked.
    const ::Window other = XCreateSimpleWindow(host_, DefaultRootWindow(host_), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(host_, other);
    XReparentWindow(host_, top, other, 0, 20);
    XSync(host_, False);
    const win::NativeEvent reparented = next(top, ReparentNotify);
    EXPECT_EQ(win::NativeEvent::HostReparented, reparented.kind);
    EXPECT_EQ(top, reparented.window);
    XMoveWindow(host_, other, 5, 5);
    XSync(host_, False);
    EXPECT_EQ(win::NativeEvent::NoEvent, next(other, ConfigureNotify).kind);
    win::WatchHostWindows(Child());
    XMoveWindow(host_, other, 15, 25);
    XSync(host_, False);
    moved = next(other, ConfigureNotify);
    EXPECT_EQ(win::NativeEvent::HostConfigured, moved.kind);
    EXPECT_EQ(other, moved.window);
    // The root is never one of them.
    XWindowAttributes rootAttrs;
    ASSERT_TRUE(XGetWindowAttributes(game_, DefaultRootWindow(game_), &rootAttrs));
    EXPECT_EQ(0, rootAttrs.your_event_mask & StructureNotifyMask);
    XDestroyWindow(host_, frame);
    XDestroyWindow(host_, other);
    XSync(host_, False);
}

// A button's release posted to a window comes to the window's connection as
// the window system's release of that button, where the pointer is, and is
// read as none of the player's input.
TEST_F(ChildWindowTest, AButtonsReleasePostedToTheWindowArrivesAsNoneOfThePlayers) {
    XSelectInput(game_, child_, ButtonPressMask | ButtonReleaseMask);
    XSync(game_, False);
    const struct {
        int button;        // as the toolkit numbers it
        unsigned xButton;  // as the window system does
    } cases[] = {{1, Button1}, {2, Button2}, {3, Button3}, {4, 8}, {5, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ASSERT_TRUE(win::PostButtonRelease(Child(), c.button));
        XSync(game_, False);
        XEvent e;
        ASSERT_TRUE(XCheckTypedWindowEvent(game_, child_, ButtonRelease, &e));
        EXPECT_EQ(c.xButton, e.xbutton.button);
        EXPECT_TRUE(e.xbutton.send_event);
        ::Window root = 0, under = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned mask = 0;
        ASSERT_TRUE(XQueryPointer(game_, child_, &root, &under, &rootX, &rootY, &x, &y, &mask));
        EXPECT_EQ(x, e.xbutton.x);
        EXPECT_EQ(y, e.xbutton.y);
        win::NativeEvent out;
        EXPECT_FALSE(win::ReadNativeEvent(&e, &out));
        EXPECT_EQ(win::NativeEvent::NoEvent, out.kind);
    }
    for (int button : {0, 6, -1}) EXPECT_FALSE(win::PostButtonRelease(Child(), button)) << button;
    EXPECT_FALSE(win::PostButtonRelease(win::NativeWindow{}, 1));
    XSync(game_, False);
    XEvent e;
    EXPECT_FALSE(XCheckTypedWindowEvent(game_, child_, ButtonRelease, &e));
}

// The player's keys and buttons are read with the window system's time, the
// time a focus request answering them carries.
TEST(ChildWindowEvents, KeysAndButtonsAreReadWithTheirWindowAndTime) {
    for (int type : {KeyPress, KeyRelease, ButtonPress, ButtonRelease}) {
        SCOPED_TRACE(type);
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.type = type;
        if (type == KeyPress || type == KeyRelease) {
            e.xkey.window = 0x4200007;
            e.xkey.time = 4000000123u;
        } else {
            e.xbutton.window = 0x4200007;
            e.xbutton.time = 4000000123u;
        }
        win::NativeEvent out;
        ASSERT_TRUE(win::ReadNativeEvent(&e, &out));
        EXPECT_EQ(win::NativeEvent::Input, out.kind);
        EXPECT_EQ(0x4200007u, out.window);
        EXPECT_EQ(4000000123u, out.time);
    }
}

// Pointer motions are read with their place in the connection (the last
// request the server had read when it sent them), as a core event and as
// XInput 2's (whose contents the toolkit has already read and freed).
TEST(ChildWindowEvents, MotionsAreReadWithTheirSerial) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, dpy);
    int opcode = 0, firstEvent = 0, firstError = 0;
    ASSERT_TRUE(XQueryExtension(dpy, "XInputExtension", &opcode, &firstEvent, &firstError));
    XEvent e;
    std::memset(&e, 0, sizeof(e));
    e.type = MotionNotify;
    e.xmotion.serial = 0x123456789ull;
    e.xmotion.window = 0x4200007;
    e.xmotion.x = 17;
    e.xmotion.y = -3;
    win::NativeEvent out;
    ASSERT_TRUE(win::ReadNativeEvent(&e, &out));
    EXPECT_EQ(win::NativeEvent::Motion, out.kind);
    EXPECT_FALSE(out.generic);
    EXPECT_EQ(0x4200007u, out.window);
    EXPECT_EQ(17, out.x);
    EXPECT_EQ(-3, out.y);
    EXPECT_EQ(0x123456789ull, out.serial);

    std::memset(&e, 0, sizeof(e));
    e.xcookie.type = GenericEvent;
    e.xcookie.serial = 4321;
    e.xcookie.display = dpy;
    e.xcookie.extension = opcode;
    e.xcookie.evtype = XI_Motion;
    ASSERT_TRUE(win::ReadNativeEvent(&e, &out));
    EXPECT_EQ(win::NativeEvent::Motion, out.kind);
    EXPECT_TRUE(out.generic);
    EXPECT_EQ(0u, out.window);
    EXPECT_EQ(4321u, out.serial);

    // The serial of the next request is the one an event it causes carries.
    const uint64_t next = win::NextRequestSerial(dpy);
    EXPECT_EQ(static_cast<uint64_t>(NextRequest(dpy)), next);
    XNoOp(dpy);
    EXPECT_EQ(next + 1, win::NextRequestSerial(dpy));
    EXPECT_EQ(0u, win::NextRequestSerial(nullptr));

    // Raw motion, and another extension's event of the same number, are not.
    e.xcookie.evtype = XI_RawMotion;
    EXPECT_FALSE(win::ReadNativeEvent(&e, &out));
    e.xcookie.evtype = XI_Motion;
    e.xcookie.extension = opcode + 1;
    EXPECT_FALSE(win::ReadNativeEvent(&e, &out));
    EXPECT_EQ(win::NativeEvent::NoEvent, out.kind);
    XCloseDisplay(dpy);
}

// The keyboard leaving a window is read whether another window or a grab
// (another client's key combination) took it; its coming back is not the
// layer's.
TEST(ChildWindowEvents, TheKeyboardLeavingAWindowIsRead) {
    for (int mode : {NotifyNormal, NotifyGrab, NotifyUngrab, NotifyWhileGrabbed}) {
        SCOPED_TRACE(mode);
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.xfocus.type = FocusOut;
        e.xfocus.window = 0x4200007;
        e.xfocus.mode = mode;
        e.xfocus.detail = NotifyAncestor;
        win::NativeEvent out;
        ASSERT_TRUE(win::ReadNativeEvent(&e, &out));
        EXPECT_EQ(win::NativeEvent::FocusLeft, out.kind);
        EXPECT_EQ(0x4200007u, out.window);
        e.xfocus.type = FocusIn;
        EXPECT_FALSE(win::ReadNativeEvent(&e, &out));
        EXPECT_EQ(win::NativeEvent::NoEvent, out.kind);
    }
}

// The pointer's crossing of a window's edge is read with where and when; a
// leaving for a grab is the pointer taken.
TEST(ChildWindowEvents, ThePointerCrossingAWindowsEdgeIsRead) {
    struct Case {
        int type, mode;
        win::NativeEvent::Kind kind;
    } cases[] = {
        {EnterNotify, NotifyNormal, win::NativeEvent::Crossing},
        {EnterNotify, NotifyUngrab, win::NativeEvent::Crossing},
        {LeaveNotify, NotifyNormal, win::NativeEvent::Crossing},
        {LeaveNotify, NotifyGrab, win::NativeEvent::PointerTaken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.mode));
        XEvent e;
        std::memset(&e, 0, sizeof(e));
        e.xcrossing.type = c.type;
        e.xcrossing.window = 0x4200007;
        e.xcrossing.mode = c.mode;
        e.xcrossing.time = 123456;
        e.xcrossing.x = -4;
        e.xcrossing.y = 9;
        win::NativeEvent out;
        ASSERT_TRUE(win::ReadNativeEvent(&e, &out));
        EXPECT_EQ(c.kind, out.kind);
        EXPECT_EQ(0x4200007u, out.window);
        EXPECT_EQ(123456u, out.time);
        EXPECT_EQ(-4, out.x);
        EXPECT_EQ(9, out.y);
    }
}

TEST(ChildWindowEvents, OtherEventsAreNotTheLayers) {
    XEvent e;
    std::memset(&e, 0, sizeof(e));
    win::NativeEvent out;
    e.type = Expose;
    EXPECT_FALSE(win::ReadNativeEvent(&e, &out));
    EXPECT_EQ(win::NativeEvent::NoEvent, out.kind);
    // A client message of another kind (the window manager's, say).
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, dpy);
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy;
    e.xclient.format = 32;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    EXPECT_FALSE(win::ReadNativeEvent(&e, &out));
    EXPECT_FALSE(win::ReadNativeEvent(nullptr, &out));
    XCloseDisplay(dpy);
}

}  // namespace
