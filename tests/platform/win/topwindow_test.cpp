// Top-level window search and activation on the X server of the test run
// (Xvfb), with real windows that the test makes itself.
#include "topwindow.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Wait.h"

using testsupport::WaitUntil;

namespace {

class TopWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, display_) << "needs an X display (run under xvfb-run)";
        root_ = DefaultRootWindow(display_);
    }
    void TearDown() override {
        if (!display_) return;
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) XDestroyWindow(display_, *it);
        XCloseDisplay(display_);
    }

    // A mapped window, child of `parent`.
    Window Make(Window parent, int x = 10, int y = 10) {
        Window w = XCreateSimpleWindow(display_, parent, x, y, 200, 150, 0, 0, 0);
        made_.push_back(w);
        XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }
    void SetNetWmName(Window w, const std::string& title) {
        XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False),
                        XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        XSync(display_, False);
    }
    void SetNetWmPid(Window w, long pid) {
        XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XSync(display_, False);
    }
    // The machine the window's program names as its own (WM_CLIENT_MACHINE).
    void SetWmClientMachine(Window w, const std::string& machine) {
        XChangeProperty(display_, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(machine.data()), static_cast<int>(machine.size()));
        XSync(display_, False);
    }
    void SetWmName(Window w, const std::string& title) {
        XStoreName(display_, w, title.c_str());
        XSync(display_, False);
    }
    // Waits for a client message of `type` about `w` sent to the root (as a
    // window manager hears it; the root's SubstructureNotify selected
    // before); true with it in *out.
    bool RootHears(Window w, Atom type, XEvent* out) {
        return WaitUntil([&] {
            XSync(display_, False);
            XEvent e;
            while (XPending(display_) > 0) {
                XNextEvent(display_, &e);
                if (e.type == ClientMessage && e.xclient.window == w && e.xclient.message_type == type) {
                    *out = e;
                    return true;
                }
            }
            return false;
        });
    }
    // The position of `w` among the root's children, bottom first; -1 when
    // it is not one of them.
    // Whether the X server stacks `upper` above `lower`, read in one query:
    // other tests on the same server make and end windows between two.
    bool StackedAbove(Window upper, Window lower) {
        Window rootReturn, parent;
        Window* children = nullptr;
        unsigned int n = 0;
        int upperAt = -1, lowerAt = -1;
        if (XQueryTree(display_, root_, &rootReturn, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                if (children[i] == upper) upperAt = static_cast<int>(i);
                if (children[i] == lower) lowerAt = static_cast<int>(i);
            }
            if (children) XFree(children);
        }
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }
    // A title of this process's own, so that windows of tests running beside
    // it never match.
    static std::string Title(const std::string& what) {
        return "Vellmar漫游 " + what + " " + std::to_string(getpid());
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    std::vector<Window> made_;
};

// Keeps the root's _NET_CLIENT_LIST as it was before the test wrote one.
class ClientListGuard {
public:
    explicit ClientListGuard(Display* display) : display_(display), atom_(XInternAtom(display, "_NET_CLIENT_LIST", False)) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom_, 0, 4096, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            had_ = type == XA_WINDOW;
            const Window* windows = reinterpret_cast<const Window*>(data);
            saved_.assign(windows, windows + count);
            XFree(data);
        }
    }
    ~ClientListGuard() {
        if (had_) {
            Set(saved_);
        } else {
            XDeleteProperty(display_, DefaultRootWindow(display_), atom_);
            XSync(display_, False);
        }
    }
    void Set(const std::vector<Window>& windows) {
        XChangeProperty(display_, DefaultRootWindow(display_), atom_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(windows.data()), static_cast<int>(windows.size()));
        XSync(display_, False);
    }

private:
    Display* display_;
    Atom atom_;
    bool had_ = false;
    std::vector<Window> saved_;
};

}  // namespace

TEST_F(TopWindowTest, FindsTopLevelWindowsByTheirExactTitle) {
    enum Place { kOnRoot, kInFrame, kListedDeep };
    struct Case {
        const char* what;
        Place place;
        bool netWmName;  // else WM_NAME only
    };
    const Case cases[] = {
        {"utf8 title on a child of the root", kOnRoot, true},
        {"plain title on a child of the root", kOnRoot, false},
        {"inside a window manager's frame", kInFrame, true},
        {"deep, listed by the window manager", kListedDeep, true},
    };
    ClientListGuard clientList(display_);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string title = Title("case " + std::to_string(++n));
        Window parent = root_;
        if (c.place == kInFrame) parent = Make(root_);
        if (c.place == kListedDeep) parent = Make(Make(Make(root_)));
        Window w = Make(parent);
        if (c.netWmName) {
            SetNetWmName(w, title);
            SetWmName(w, "something else");
        } else {
            SetWmName(w, title);
        }
        if (c.place == kListedDeep) clientList.Set({w});

        EXPECT_EQ(static_cast<std::uintptr_t>(w), win::FindTopLevelWindow(title));
        EXPECT_EQ(0u, win::FindTopLevelWindow(title.substr(0, title.size() - 1))) << "a part of the title";
        EXPECT_EQ(0u, win::FindTopLevelWindow(title + "x")) << "a longer title";
    }
}

TEST_F(TopWindowTest, ADeepWindowNobodyListsIsNoTopLevelWindow) {
    const std::string title = Title("deep");
    Window w = Make(Make(Make(root_)));
    SetNetWmName(w, title);
    EXPECT_EQ(0u, win::FindTopLevelWindow(title));
}

// The window of a process (as an emulator's game window is found to bring it
// forward): by the id its toolkit names in _NET_WM_PID, shown on the root or
// in a frame, or listed by the window manager while minimised (unmapped).
TEST_F(TopWindowTest, FindsTheWindowOfAProcessByItsNetWmPid) {
    enum Place { kOnRoot, kInFrame, kListedUnmapped, kUnmappedUnlisted };
    struct Case {
        const char* what;
        Place place;
        bool found;
    };
    const Case cases[] = {
        {"shown on the root", kOnRoot, true},
        {"shown inside a window manager's frame", kInFrame, true},
        {"minimised, listed by the window manager", kListedUnmapped, true},
        {"never shown, listed by nobody", kUnmappedUnlisted, false},
    };
    ClientListGuard clientList(display_);
    // Ids of no process here, each its own, so that windows of tests running
    // beside this one never match.
    long pid = 4000000 + static_cast<long>(getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++pid;
        Window w = 0;
        if (c.place == kOnRoot || c.place == kInFrame) {
            w = Make(c.place == kInFrame ? Make(root_) : root_);
        } else {
            w = XCreateSimpleWindow(display_, root_, 10, 10, 50, 50, 0, 0, 0);
            made_.push_back(w);
        }
        Window other = Make(root_);
        SetNetWmPid(other, pid + 100);
        SetNetWmPid(w, pid);
        clientList.Set(c.place == kListedUnmapped ? std::vector<Window>{other, w} : std::vector<Window>{other});
        EXPECT_EQ(c.found ? static_cast<std::uintptr_t>(w) : 0u, win::FindProcessWindow(pid));
        EXPECT_EQ(static_cast<std::uintptr_t>(other), win::FindProcessWindow(pid + 100));
    }
    EXPECT_EQ(0u, win::FindProcessWindow(pid + 1)) << "a process without a window";
    EXPECT_EQ(0u, win::FindProcessWindow(0));
    EXPECT_EQ(0u, win::FindProcessWindow(-1));
}

// A process id means a process only on the machine that names it
// (WM_CLIENT_MACHINE beside _NET_WM_PID): a window of a program on another
// machine that shows the display and happens to carry the same id is not
// this process's, even when the window manager lists it first. Before, such
// a window was taken for the emulator's, and a second "Arcade game" brought
// that other program to the front while the game stayed behind.
TEST_F(TopWindowTest, AWindowOfAnotherMachineIsNotTheProcesssWindow) {
    char host[256] = {0};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    const std::string here = host;
    struct Case {
        const char* what;
        bool namesMachine;
        std::string machine;
        bool ours;
    };
    const Case cases[] = {
        {"another machine", true, "far-away-host", false},
        {"another machine whose name begins like this one's", true, here + "x", false},
        {"this machine", true, here, true},
        {"this machine by its full name", true, here + ".example.org", true},
        {"no machine named (a toolkit that names only the id)", false, "", true},
        {"an empty machine name", true, "", true},
    };
    ClientListGuard clientList(display_);
    long pid = 5000000 + static_cast<long>(getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++pid;
        // The window in question is listed before the process's own.
        Window listedFirst = Make(root_);
        SetNetWmPid(listedFirst, pid);
        if (c.namesMachine) SetWmClientMachine(listedFirst, c.machine);
        Window own = Make(root_);
        SetNetWmPid(own, pid);
        SetWmClientMachine(own, here);
        clientList.Set({listedFirst, own});
        EXPECT_EQ(static_cast<std::uintptr_t>(c.ours ? listedFirst : own), win::FindProcessWindow(pid));
    }
}

TEST_F(TopWindowTest, ActivationRaisesTheWindowAndAsksTheWindowManager) {
    Window target = Make(root_, 10, 10);
    Window above = Make(root_, 50, 50);
    ASSERT_TRUE(StackedAbove(above, target));
    // What a window manager would hear: requests sent to the root.
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);

    EXPECT_TRUE(win::ActivateWindow(target));

    const Atom activeWindow = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    XEvent request{};
    EXPECT_TRUE(RootHears(target, activeWindow, &request)) << "no _NET_ACTIVE_WINDOW request for the window";
    EXPECT_EQ(32, request.xclient.format);
    EXPECT_EQ(2, request.xclient.data.l[0]) << "sent as a pager sends it";
    EXPECT_TRUE(StackedAbove(target, above)) << "raised above the other window";
}

TEST_F(TopWindowTest, AWindowThatIsGoneCannotBeActivated) {
    Window w = Make(root_);
    made_.clear();
    XDestroyWindow(display_, w);
    XSync(display_, False);
    EXPECT_FALSE(win::ActivateWindow(w));
    EXPECT_FALSE(win::ActivateWindow(0));
}

// Where the X server shows a window: root coordinates, a nested window's
// through its parents; a window that is gone has no place.
TEST_F(TopWindowTest, AWindowsOriginIsWhereTheServerShowsIt) {
    const Window top = Make(root_, 130, 52);
    const Window inner = Make(top, 7, 9);
    const struct {
        Window w;
        int x, y;
    } cases[] = {{top, 130, 52}, {inner, 137, 61}};
    for (const auto& c : cases) {
        int x = -1, y = -1;
        ASSERT_TRUE(win::WindowOrigin(c.w, &x, &y));
        EXPECT_EQ(c.x, x);
        EXPECT_EQ(c.y, y);
    }
    // Moved behind anyone's back: the new place.
    XMoveWindow(display_, top, 300, 20);
    XSync(display_, False);
    int x = -1, y = -1;
    ASSERT_TRUE(win::WindowOrigin(inner, &x, &y));
    EXPECT_EQ(307, x);
    EXPECT_EQ(29, y);
    made_.erase(std::find(made_.begin(), made_.end(), inner));
    XDestroyWindow(display_, inner);
    XSync(display_, False);
    EXPECT_FALSE(win::WindowOrigin(inner, &x, &y));
    EXPECT_FALSE(win::WindowOrigin(0, &x, &y));
    EXPECT_FALSE(win::WindowOrigin(top, nullptr, &y));
}

// The states a window manager reads: those of a withdrawn window in its
// property (added to what it holds), those of a shown one asked of the
// window manager, as a pager asks.
TEST_F(TopWindowTest, AWindowKeptOffTheTaskbarSaysSoBeforeItIsShownAndAsksOnceShown) {
    const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
    const Atom skipTaskbar = XInternAtom(display_, "_NET_WM_STATE_SKIP_TASKBAR", False);
    const Atom skipPager = XInternAtom(display_, "_NET_WM_STATE_SKIP_PAGER", False);
    auto states = [&](Window w) {
        std::vector<Atom> out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            const Atom* a = reinterpret_cast<const Atom*>(data);
            out.assign(a, a + count);
            XFree(data);
        }
        return out;
    };
    Window withdrawn = XCreateSimpleWindow(display_, root_, 10, 10, 50, 50, 0, 0, 0);
    made_.push_back(withdrawn);
    XChangeProperty(display_, withdrawn, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&above), 1);
    XSync(display_, False);
    ASSERT_TRUE(win::KeepOffTaskbar(withdrawn));
    EXPECT_EQ((std::vector<Atom>{above, skipTaskbar, skipPager}), states(withdrawn));
    // Asked again: nothing is added twice.
    ASSERT_TRUE(win::KeepOffTaskbar(withdrawn));
    EXPECT_EQ((std::vector<Atom>{above, skipTaskbar, skipPager}), states(withdrawn));

    XSelectInput(display_, root_, SubstructureNotifyMask);
    Window shown = Make(root_);
    ASSERT_TRUE(win::KeepOffTaskbar(shown));
    XEvent request{};
    EXPECT_TRUE(RootHears(shown, state, &request)) << "no _NET_WM_STATE request for the shown window";
    EXPECT_EQ(32, request.xclient.format);
    EXPECT_EQ(1, request.xclient.data.l[0]) << "added";
    EXPECT_EQ(static_cast<long>(skipTaskbar), request.xclient.data.l[1]);
    EXPECT_EQ(static_cast<long>(skipPager), request.xclient.data.l[2]);

    Window gone = Make(root_);
    made_.pop_back();
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    EXPECT_FALSE(win::KeepOffTaskbar(gone));
    EXPECT_FALSE(win::KeepOffTaskbar(0));
}

TEST(TopWindowNoDisplayTest, WithoutAnXDisplayNothingIsFoundOrActivated) {
    const char* saved = getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(0u, win::FindTopLevelWindow("Vellmar漫游"));
    EXPECT_EQ(0u, win::FindProcessWindow(getpid()));
    EXPECT_FALSE(win::ActivateWindow(1));
    EXPECT_FALSE(win::KeepOffTaskbar(1));
    int x = 0, y = 0;
    EXPECT_FALSE(win::WindowOrigin(1, &x, &y));
    if (saved) setenv("DISPLAY", keep.c_str(), 1);
}
