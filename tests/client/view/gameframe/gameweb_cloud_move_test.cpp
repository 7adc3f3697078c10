// The cloud window moved as a player moves it, under a window manager
// (openbox on the test's own Xvfb), every place read from the X server:
// - a drag by the title bar (press, motion in steps, release) and an Alt+drag
//   move the window with the pointer, on the start page and while playing;
// - the tool bar, its quality popup, the account strip and the information
//   label stay where they were over the picture through every move (title
//   drag, Alt+drag, the window manager's keyboard move) and come back over it
//   after maximise and restore, full screen and back;
// - the pointer's confinement follows the picture when the window moves;
// - the window list holds the game window once, with its own title and
//   icon: its floating parts are tool windows of it, off the task list, and
//   Alt+Tab from the portal leads to the game window and back;
// - from the start page to the game the window stays on the screen (never
//   unmapped, the portal never showing at its place), a drag of the start
//   page during the pause after the first picture moves it with the pointer,
//   and the game then has the whole game area and the keyboard; the game
//   area never shows white while the window grows to the game's size.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "CloudPortalFixture.h"
#include "GameMachine.h"
#include "other/appinit.h"
#include "other/floatinglabel.h"
#include "topwindow.h"
#include "view/gameframe/gameweb.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamesetting/gametoptip.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

// X11 last: its macros (Bool, Status, None, KeyPress) clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "XDesktop.h"

#include "WindowManager.h"

namespace {

// The window manager runs from before the application opened its display
// (the test program's main starts it), as on a player's desktop: Qt reads
// what the manager supports (the move it asks for) when it starts.
// Returns once it has dealt with everything the X server did so far.
bool WmSync(int capMs = 30000) { return testsupport::WindowManager::syncWithRunning(capMs); }

std::string Text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}
std::string Text(const QPoint& p) { return "(" + std::to_string(p.x()) + "," + std::to_string(p.y()) + ")"; }

// Counts the pointer motions the program reads over windows that are dragged
// by their band (the application's drag).
class DragMotions : public QObject {
public:
    DragMotions() { qApp->installEventFilter(this); }
    ~DragMotions() override { qApp->removeEventFilter(this); }
    int count() const { return m_count; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseMove && watched->isWidgetType() && watched->property("canMove").toBool())
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

// What the program reads of the pointer in its windows: the X server's time
// and the place of each press, and where the last motion was on the screen.
class PointerSeen : public QObject {
public:
    PointerSeen() { qApp->installEventFilter(this); }
    ~PointerSeen() override { qApp->removeEventFilter(this); }
    std::vector<ulong> presses;
    std::string where;  // the presses' places
    QPoint lastMotion;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // As the window system hands them to a window, once each.
        if (!watched->isWindowType()) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            presses.push_back(static_cast<QMouseEvent*>(event)->timestamp());
            where += Text(static_cast<QMouseEvent*>(event)->globalPos()) + " ";
        }
        if (event->type() == QEvent::MouseMove) lastMotion = static_cast<QMouseEvent*>(event)->globalPos();
        return false;
    }
};

class GameWebCloudMoveTest : public gameframetest::RunningCloudFixture {
protected:
    void SetUp() override {
        RunningCloudFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!WmSync(5000)) GTEST_SKIP() << "needs openbox";
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, dpy);
        int ev, err, major, minor;
        if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
        // The program's drag by the title bar, as its main installs it; the
        // count of motions after it, so that it sees them first (the drag
        // takes those it moves the window for).
        AppInit::instance()->install();
        m_motions.reset(new DragMotions);
    }
    void TearDown() override {
        m_motions.reset();
        if (dpy) {
            for (KeySym k : {XK_Alt_L, XK_Left, XK_Up, XK_Tab, XK_Return}) key(k, false);
            XTestFakeButtonEvent(dpy, 1, False, 0);
            XCloseDisplay(dpy);
        }
        RunningCloudFixture::TearDown();
    }

    // ---- the game, up to the point the player moves its window

    // Starts the game, with the network figures shown in the information
    // label, and brings its window to the front.
    void startInFront() {
        controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"show_network_info", "1"}});
        startGame();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
        ASSERT_TRUE(WaitFor([&] { return cloud->infoLabel()->isVisible(); })) << "no network figures";
        ASSERT_TRUE(WmSync());
        bringToFront();
    }
    // Unfolds the bar, which shows the account strip, and opens the quality
    // popup.
    void unfoldWithPopup() {
        cloud->slotsExpireChanged(1);
        ASSERT_TRUE(WaitFor([&] {
            clickAt(centreOf(barButton("btnGSSet2")));
            return WaitFor([&] { return !cloud->toolBar()->folded(); }, 1000);
        })) << "the bar did not unfold";
        ASSERT_TRUE(WaitFor([&] { return cloud->topTip() && cloud->topTip()->isVisible(); }));
        clickAt(centreOf(barButton("btnGSDisplay")));
        ASSERT_TRUE(WaitFor([&] { return cloud->displayPopup() && cloud->displayPopup()->isVisible(); }))
            << "the quality popup did not open";
        ASSERT_TRUE(WaitFor([&] { return partsMapped(); }))
            << "the floating parts are not all on the screen: " << unmapped();
        ASSERT_TRUE(WmSync());
    }
    // In front, as the player brings it with a click on its title (a window
    // manager may open a window behind the one last used).
    void bringToFront() {
        ASSERT_TRUE(WaitFor(
            [&] {
                clickAt(titlePoint(4));
                return WaitFor([&] { return cloud->isActiveWindow(); }, 1000);
            },
            20000));
    }

    // ---- places, read from the X server

    QPoint origin(WId window) {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(dpy, static_cast<::Window>(window), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return QPoint(x, y);
    }
    QRect onServer(WId window) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, static_cast<::Window>(window), &a)) return QRect();
        return QRect(origin(window), QSize(a.width, a.height));
    }
    bool viewable(WId window) {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy, static_cast<::Window>(window), &a) && a.map_state == IsViewable;
    }
    // The picture: the game host's window, into which the library draws.
    QRect picture() { return onServer(cloud->child()->winId()); }
    QPoint windowPlace() { return origin(cloud->winId()); }

    struct Part {
        const char* name;
        QWidget* widget;
    };
    std::vector<Part> parts() const {
        return {{"tool bar", cloud->toolBar()},
                {"quality popup", cloud->displayPopup()},
                {"account strip", cloud->topTip()},
                {"information label", cloud->infoLabel()}};
    }
    bool partsMapped() {
        for (const Part& p : parts()) {
            if (!p.widget || !viewable(p.widget->winId())) return false;
        }
        return true;
    }
    std::string unmapped() {
        std::string out;
        for (const Part& p : parts()) {
            if (!p.widget || !viewable(p.widget->winId()))
                out += std::string(p.name) + (p.widget && p.widget->isVisible() ? " (shown for Qt)" : "") + "; ";
        }
        return out;
    }
    // Each shown floating part's place from the picture's top-left corner.
    std::map<std::string, QPoint> offsets() {
        std::map<std::string, QPoint> out;
        const QPoint corner = picture().topLeft();
        for (const Part& p : parts()) {
            if (p.widget && p.widget->isVisible()) out[p.name] = origin(p.widget->winId()) - corner;
        }
        return out;
    }
    // What is wrong with the floating parts now: a part off the picture, or
    // (with `expected`) away from its place over it.
    std::string partsFault(const std::map<std::string, QPoint>* expected) {
        std::string fault;
        const QRect shown = picture();
        for (const Part& p : parts()) {
            // A popup closes on maximise and full screen; a press in the
            // window (its title bar's) folds the bar, closing the strip.
            if (!p.widget || !p.widget->isVisible()) continue;
            const QRect r = onServer(p.widget->winId());
            if (!shown.contains(r))
                fault += std::string(p.name) + " " + Text(r) + " off the picture " + Text(shown) + "; ";
            if (expected && !expected->count(p.name)) {
                fault += std::string(p.name) + " shown, and was not; ";
            } else if (expected && r.topLeft() - shown.topLeft() != expected->at(p.name))
                fault += std::string(p.name) + " at " + Text(r.topLeft() - shown.topLeft()) +
                         " from the picture's corner, not " + Text(expected->at(p.name)) + "; ";
        }
        return fault;
    }
    // Waits until the parts are back at their places over the picture.
    ::testing::AssertionResult partsOverThePicture(const std::map<std::string, QPoint>* expected) {
        std::string fault;
        if (WaitFor([&] { return (fault = partsFault(expected)).empty(); }, 10000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << fault;
    }

    // ---- what the player does

    void key(KeySym k, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), down ? True : False, 0);
        XFlush(dpy);
    }
    void pointerTo(const QPoint& p) {
        XTestFakeMotionEvent(dpy, -1, p.x(), p.y(), 0);
        XSync(dpy, False);
    }
    // Lets the program read what the X server sent it.
    static void pump(int ms) {
        WaitFor([] { return false; }, ms);
    }
    void clickAt(const QPoint& p) {
        pointerTo(p);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XFlush(dpy);
        EXPECT_TRUE(WmSync()) << "the window manager does not answer";
    }
    // A point of the title bar, `eighthsFromRight` eighths
    // of its width from its right end.
    QPoint titlePoint(int eighthsFromRight) {
        QWidget* title = cloud->titleBar();
        // (Read through the window: a widget's own id would give it a
        // native window.)
        const QPoint corner = origin(cloud->winId()) + title->mapTo(cloud, QPoint(0, 0));
        return corner + QPoint(title->width() - title->width() * eighthsFromRight / 8, title->height() / 2);
    }
    // A double click on the title bar, three eighths of its width from its
    // left, through the X server; returns once openbox has taken it.
    void doubleClickTitle() {
        pointerTo(titlePoint(5));
        for (int i = 0; i < 2; ++i) {
            XTestFakeButtonEvent(dpy, 1, True, 0);
            XTestFakeButtonEvent(dpy, 1, False, 0);
        }
        XFlush(dpy);
        ASSERT_TRUE(WmSync());
    }
    // Presses at `from`, moves by `by` in steps (the first of 2 px, as a
    // mouse's first report after a press) and lets go; with `alt` held.
    // Returns once the window manager has acted on all of it. A `quick`
    // drag (with Alt: the window manager's own) leaves the program no time
    // between the steps: the window manager holds the keyboard for a moment
    // only, mostly too short for Qt to count it as the window's deactivation.
    void drag(const QPoint& from, const QPoint& by, bool alt, bool quick = false) {
        pointerTo(from);
        if (alt) key(XK_Alt_L, true);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XSync(dpy, False);
        if (!quick) pump(50);
        const QPoint first(by.x() > 0 ? 2 : by.x() < 0 ? -2 : 0, by.y() > 0 ? 2 : by.y() < 0 ? -2 : 0);
        std::vector<QPoint> steps{from + first};
        const int count = 8;
        for (int i = 1; i <= count; ++i) steps.push_back(from + by * i / count);
        for (size_t i = 0; i < steps.size(); ++i) {
            const int read = m_motions->count();
            pointerTo(steps[i]);
            // The program starts the move when it reads the first motion
            // (moving the window itself, or asking the window manager to,
            // whose move then starts there); it reads it before the next.
            if (i == 0 && !alt) {
                EXPECT_TRUE(WaitFor([&] { return m_motions->count() > read; }, 10000)) << "the program read no motion";
            }
            if (!quick) pump(30);
            ASSERT_TRUE(WmSync());
        }
        XTestFakeButtonEvent(dpy, 1, False, 0);
        if (alt) key(XK_Alt_L, false);
        XSync(dpy, False);
        ASSERT_TRUE(WmSync());
        pump(50);
    }
    // The window manager's own maximise or restore, as its window menu or a
    // task list asks for it.
    void wmMaximise(bool on) {
        XEvent ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.xclient.type = ClientMessage;
        ev.xclient.window = static_cast<::Window>(cloud->winId());
        ev.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        ev.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        ev.xclient.data.l[2] = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        ev.xclient.data.l[3] = 2;  // from a pager, as the player's own request
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XSync(dpy, False);
        ASSERT_TRUE(WmSync());
    }
    // A full screen asked of the window manager for the window, as a pager
    // or a window manager's key asks for it (wmctrl -b add,fullscreen).
    void wmFullScreen(bool on) {
        XEvent ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.xclient.type = ClientMessage;
        ev.xclient.window = static_cast<::Window>(cloud->winId());
        ev.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        ev.xclient.data.l[1] = static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False));
        ev.xclient.data.l[3] = 2;  // from a pager
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XSync(dpy, False);
        ASSERT_TRUE(WmSync());
    }
    bool fullScreenForTheWindowManager() {
        const std::vector<Atom> s = states(static_cast<::Window>(cloud->winId()));
        return std::find(s.begin(), s.end(), XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False)) != s.end();
    }
    // The window manager's keyboard move (its window menu's "Move"), then
    // the arrow keys: `left` presses of Left and `up` of Up, and Return.
    void keyboardMove(int left, int up) { keyboardMoveResize(10, left, up); }  // _NET_WM_MOVERESIZE_MOVE_KEYBOARD
    // Its keyboard resize: Up shrinks the window.
    void keyboardResize(int left, int up) { keyboardMoveResize(9, left, up); }  // _NET_WM_MOVERESIZE_SIZE_KEYBOARD
    void keyboardMoveResize(long action, int left, int up) {
        const Atom moveResize = XInternAtom(dpy, "_NET_WM_MOVERESIZE", False);
        XEvent ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.xclient.type = ClientMessage;
        ev.xclient.window = static_cast<::Window>(cloud->winId());
        ev.xclient.message_type = moveResize;
        ev.xclient.format = 32;
        ev.xclient.data.l[2] = action;
        ev.xclient.data.l[4] = 1;  // from an application
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XSync(dpy, False);
        ASSERT_TRUE(WmSync());
        for (int i = 0; i < left; ++i) {
            key(XK_Left, true);
            key(XK_Left, false);
        }
        for (int i = 0; i < up; ++i) {
            key(XK_Up, true);
            key(XK_Up, false);
        }
        ASSERT_TRUE(WmSync());
        key(XK_Return, true);
        key(XK_Return, false);
        ASSERT_TRUE(WmSync());
    }
    // The minimised window brought back, as a task list does it; returns
    // once it and its tool bar are on the screen and the window manager has
    // dealt with all of it.
    void backFromTheTaskList() {
        const ::Window game = static_cast<::Window>(cloud->winId());
        win::ActivateWindow(static_cast<std::uintptr_t>(game));
        ASSERT_TRUE(WaitFor([&] { return viewable(game) && viewable(cloud->toolBar()->winId()); }, 10000))
            << "window viewable " << viewable(game) << ", bar viewable " << viewable(cloud->toolBar()->winId());
        ASSERT_TRUE(WmSync());
    }
    // A moment later, the window manager and the program done with all of
    // it: the window is still on the screen and not minimised, its floating
    // parts at `places` over the picture.
    void expectTheWindowStays(const std::map<std::string, QPoint>& places, const char* when) {
        ASSERT_TRUE(WmSync());
        pump(300);
        ASSERT_TRUE(WmSync());
        EXPECT_TRUE(viewable(cloud->winId())) << "the window went " << when;
        EXPECT_FALSE(cloud->isMinimized()) << when;
        EXPECT_TRUE(partsOverThePicture(&places)) << when;
    }
    // Where the window is after it settles: the same place read twice,
    // 200 ms apart.
    QPoint settledPlace() {
        QPoint last = windowPlace();
        WaitFor(
            [&] {
                pump(200);
                const QPoint now = windowPlace();
                const bool same = now == last;
                last = now;
                return same;
            },
            10000);
        return last;
    }
    ::testing::AssertionResult movedBy(const QPoint& before, const QPoint& by) {
        const QPoint after = settledPlace();
        const QPoint moved = after - before;
        // A window manager's move starts at the first motion the program
        // reads (see drag): the window may lag the pointer by that first
        // 2-px step, no more.
        if (std::abs(moved.x() - by.x()) <= 2 && std::abs(moved.y() - by.y()) <= 2)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the window went from " << Text(before) << " to " << Text(after) << " for a drag by " << Text(by);
    }

    // ---- the pointer

    QPoint pointer() { return testsupport::PointerOnScreen(dpy); }
    // Where a movement of the player's (relative, as a mouse makes it) from
    // the middle of `area` takes the pointer.
    QPoint push(const QRect& area, int dx, int dy) {
        pointerTo(area.center());
        XTestFakeRelativeMotionEvent(dpy, dx, dy, 0);
        XSync(dpy, False);
        return pointer();
    }
    // Movements past each edge of the area stop at it; the reach otherwise.
    std::string confinement(const QRect& area) {
        const int far = 3000;
        const QPoint right = push(area, far, 0), left = push(area, -far, 0), down = push(area, 0, far),
                     up = push(area, 0, -far);
        if (right.x() == area.right() && left.x() == area.left() && down.y() == area.bottom() && up.y() == area.top())
            return std::string();
        return "the pointer reached x " + std::to_string(left.x()) + ".." + std::to_string(right.x()) + ", y " +
               std::to_string(up.y()) + ".." + std::to_string(down.y()) + " from the picture " + Text(area);
    }
    // Clicks into the picture until the game has the pointer confined.
    bool playInThePicture() {
        return WaitFor(
            [&] {
                const QRect area = picture();
                clickAt(area.center());
                return WaitFor([&] { return confinement(area).empty(); }, 500);
            },
            20000);
    }

    QAbstractButton* barButton(const char* name) const {
        return cloud->toolBar()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    QPoint centreOf(QWidget* w) { return origin(w->window()->winId()) + w->mapTo(w->window(), w->rect().center()); }
    // The same once its window has stopped moving (a window that follows
    // another's resize is placed again a moment later).
    QPoint settledCentreOf(QWidget* w) {
        QPoint last = centreOf(w);
        WaitFor(
            [&] {
                pump(200);
                const QPoint now = centreOf(w);
                const bool same = now == last;
                last = now;
                return same;
            },
            10000);
        return last;
    }

    // ---- the window list

    std::vector<::Window> windowList() {
        std::vector<::Window> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False), 0, 4096, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data) {
            const ::Window* w = reinterpret_cast<const ::Window*>(data);
            out.assign(w, w + count);
        }
        if (data) XFree(data);
        return out;
    }
    std::vector<Atom> states(::Window w) {
        std::vector<Atom> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            const Atom* a = reinterpret_cast<const Atom*>(data);
            out.assign(a, a + count);
        }
        if (data) XFree(data);
        return out;
    }
    bool skipsTaskbar(::Window w) {
        const std::vector<Atom> s = states(w);
        return std::find(s.begin(), s.end(), XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False)) != s.end() &&
               std::find(s.begin(), s.end(), XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False)) != s.end();
    }
    ::Window transientFor(::Window w) {
        ::Window owner = 0;
        return XGetTransientForHint(dpy, w, &owner) ? owner : 0;
    }
    std::string title(::Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data)
            out.assign(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return out;
    }
    std::vector<unsigned long> icon(::Window w) {
        std::vector<unsigned long> out;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
            const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
            out.assign(v, v + count);
        }
        if (data) XFree(data);
        return out;
    }
    ::Window activeWindow() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window out = 0;
        if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data && count == 1)
            out = *reinterpret_cast<const ::Window*>(data);
        if (data) XFree(data);
        return out;
    }
    // The portal made the active window, as the player brings it back.
    void bringThePortalToFront() {
        ASSERT_TRUE(WaitFor(
            [&] {
                win::ActivateWindow(static_cast<std::uintptr_t>(view->winId()));
                return WaitFor([&] { return activeWindow() == static_cast<::Window>(view->winId()); }, 1000);
            },
            20000));
    }
    // Alt+Tab as a player presses it (see XDesktop.h).
    void altTab() {
        EXPECT_TRUE(testsupport::PressAltTab(dpy)) << "the window manager did not cycle";
        EXPECT_TRUE(WmSync());
    }
    std::string nameOf(::Window w) {
        if (view && w == view->winId()) return "the portal";
        if (cloud && w == cloud->winId()) return "the game window";
        if (cloud) {
            for (const Part& p : parts()) {
                if (p.widget && w == p.widget->winId()) return p.name;
            }
        }
        return "window " + std::to_string(w) + " \"" + title(w) + "\"";
    }

    // ---- the start's end

    // Starts a game whose first picture (which completes the start) the
    // game machine holds until the test lets it stream; returns once the
    // start page is on the screen.
    void openStartPage() {
        makeSignedIn();
        machine->SetPicture(320, 180, std::chrono::milliseconds(33));
        machine->SetStreaming(false);
        playToTheStartPage();
    }
    // Plays the cloud game from the signed-in portal; returns once its
    // window shows the start page on the screen (how far the start goes is
    // the game machine's to say).
    void playToTheStartPage() {
        ASSERT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
        ASSERT_TRUE(WaitFor([this] { return view->gameCloud() && view->gameCloud()->isVisible(); }));
        cloud = view->gameCloud();
        ASSERT_TRUE(WaitFor([&] { return cloud->busy() == false && viewable(cloud->winId()); }));
        ASSERT_TRUE(WmSync());
    }
    // Opens the start page with a pause of `pauseMs` after the first
    // picture, brings the window to the front and lets the picture come;
    // returns once the start is complete (its bar full): the pause runs.
    void reachThePauseBeforeTheGame(int pauseMs) {
        ASSERT_NO_FATAL_FAILURE(openStartPage());
        cloud->setCompletionPause(pauseMs);
        bringToFront();
        machine->SetStreaming(true);
        ASSERT_TRUE(WaitFor([&] { return cloud && cloud->progressBar()->value() == 100; }, 40000));
    }
    // Maximised by the window manager during a long pause before the game
    // (long enough on a busy machine too); returns once the game shows.
    void maximiseDuringThePause() {
        ASSERT_NO_FATAL_FAILURE(reachThePauseBeforeTheGame(8000));
        ASSERT_NO_FATAL_FAILURE(wmMaximise(true));
        ASSERT_TRUE(WaitFor([&] { return cloud->isMaximized(); }, 10000));
        ASSERT_FALSE(cloud->child()->gameShown()) << "maximised after the pause";
        ASSERT_TRUE(WaitFor([&] { return cloud->child()->gameShown(); }, 40000));
        ASSERT_TRUE(WmSync());
    }
    // Two drags by the title bar, near its right end (where the jump was
    // largest) and nearer its left: the window follows the pointer.
    void dragByTheTitleBar() {
        const struct {
            int eighthsFromRight;
            QPoint by;
        } drags[] = {{1, QPoint(10, 0)}, {6, QPoint(-60, 40)}};
        for (const auto& d : drags) {
            const QPoint before = settledPlace();
            drag(titlePoint(d.eighthsFromRight), d.by, false);
            EXPECT_TRUE(movedBy(before, d.by)) << "from " << d.eighthsFromRight << "/8 of the bar from its right end";
        }
    }
    // The game window inside the game host (the library's own X window).
    ::Window gameWindow() {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        ::Window found = 0;
        if (XQueryTree(dpy, static_cast<::Window>(cloud->child()->winId()), &root, &parent, &children, &count) &&
            count > 0)
            found = children[count - 1];
        if (children) XFree(children);
        return found;
    }
    // From the start page to the game with the window watched (see below).
    void startWatchingTheWindow(bool portalInFront);
    // The start page held by its title bar while the game comes (see below).
    void holdTheTitleWhileTheGameComes(bool moving, bool alt = false);
    // The window manager's drag (button 1) or resize (button 3) with Alt,
    // from `at`; pointer steps of `by`, each followed by the window
    // manager; the end of the drag.
    void startAltDrag(int button, const QPoint& at) {
        pointerTo(at);
        key(XK_Alt_L, true);
        XTestFakeButtonEvent(dpy, button, True, 0);
        XSync(dpy, False);
        pump(50);
    }
    void steps(QPoint* at, const QPoint& by, int count) {
        for (int i = 0; i < count; ++i) {
            *at += by;
            pointerTo(*at);
            pump(30);
            ASSERT_TRUE(WmSync());
        }
    }
    void endAltDrag(int button) {
        XTestFakeButtonEvent(dpy, button, False, 0);
        key(XK_Alt_L, false);
        XSync(dpy, False);
    }
    // The game comes on the start page opened before; false when it did not.
    bool letTheGameCome() {
        machine->SetStreaming(true);
        return WaitFor([&] { return cloud && cloud->child()->gameShown() && cloud->toolBar()->isVisible(); }, 40000) &&
               WmSync();
    }
    // Which of the cloud window's X windows has the keyboard.
    std::string keyboardPlace() {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        if (focus != 0 && focus == gameWindow()) return "the game window";
        if (focus == static_cast<::Window>(cloud->child()->winId())) return "the game host";
        if (focus == static_cast<::Window>(cloud->winId())) return "the cloud window";
        return nameOf(focus);
    }
    // Where the X server shows the title bar: its own native window (it has
    // one beside the game area's), all of it read from the server. The
    // window's place on the server with the toolkit's layout in it told of
    // a change the program had laid out and the window manager had not yet
    // carried out. Empty without a native window (its id is read, not asked
    // for: asking would give it one).
    QRect titleBarOnServer() {
        const WId bar = cloud->titleBar()->internalWinId();
        return bar ? onServer(bar) : QRect();
    }
    // The deepest window the X server has at a point of the screen.
    ::Window windowAt(const QPoint& p) {
        ::Window at = DefaultRootWindow(dpy);
        for (;;) {
            ::Window child = 0;
            int x = 0, y = 0;
            if (!XTranslateCoordinates(dpy, DefaultRootWindow(dpy), at, p.x(), p.y(), &x, &y, &child) || !child)
                return at;
            at = child;
        }
    }
    size_t keyPackets() {
        size_t n = 0;
        for (const kqservice::InputPacket& p : machine->InputPackets()) {
            if (p.type == kqservice::InputPacket::Keyboard && !p.resend) ++n;
        }
        return n;
    }

    Display* dpy = nullptr;
    std::unique_ptr<DragMotions> m_motions;
};

}  // namespace

TEST_F(GameWebCloudMoveTest, ATitleBarDragAndAnAltDragOnTheStartPageMoveTheWindowWithThePointer) {
    // The game machine never answers the start: the window stays on its
    // start page, the library's window already inside it.
    machine->SetAnswer("start_game", false);
    makeSignedIn();
    ASSERT_NO_FATAL_FAILURE(playToTheStartPage());
    bringToFront();
    ASSERT_FALSE(cloud->child()->gameShown());

    dragByTheTitleBar();
    // Alt+drag from the middle of the page.
    const QPoint before = settledPlace();
    drag(origin(cloud->winId()) + cloud->rect().center(), QPoint(-50, -30), true);
    EXPECT_TRUE(movedBy(before, QPoint(-50, -30)));
}

TEST_F(GameWebCloudMoveTest, WhilePlayingEveryMoveCarriesTheBarItsPopupTheStripAndTheLabel) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    // By the title bar, near its right end: the bar folded (a press in the
    // window folds it) and the label.
    const std::map<std::string, QPoint> folded = offsets();
    ASSERT_EQ(2u, folded.size());
    QPoint before = settledPlace();
    drag(titlePoint(1), QPoint(-120, 60), false);
    EXPECT_TRUE(movedBy(before, QPoint(-120, 60)));
    EXPECT_TRUE(partsOverThePicture(&folded)) << "after the title-bar drag";

    ASSERT_NO_FATAL_FAILURE(unfoldWithPopup());
    const std::map<std::string, QPoint> places = offsets();
    ASSERT_EQ(4u, places.size());
    ASSERT_TRUE(partsOverThePicture(&places));

    // Alt+drag from the picture.
    before = settledPlace();
    drag(picture().center() + QPoint(-200, 100), QPoint(150, -90), true);
    EXPECT_TRUE(movedBy(before, QPoint(150, -90)));
    EXPECT_TRUE(partsOverThePicture(&places)) << "after the Alt+drag";
    EXPECT_TRUE(cloud->displayPopup()->isVisible());

    // The window manager's keyboard move.
    before = settledPlace();
    ASSERT_NO_FATAL_FAILURE(keyboardMove(6, 4));
    EXPECT_NE(before, settledPlace()) << "the keyboard move did not move the window";
    EXPECT_TRUE(partsOverThePicture(&places)) << "after the keyboard move";

    // Maximised and restored by the title bar's buttons.
    clickAt(centreOf(cloud->maxButton()));
    ASSERT_TRUE(WaitFor([&] { return cloud->isMaximizedGeometry(); }));
    EXPECT_TRUE(WaitFor([&] { return picture().width() > 1700; })) << Text(picture());
    EXPECT_TRUE(partsOverThePicture(nullptr)) << "maximised";
    clickAt(settledCentreOf(cloud->restoreButton()));
    ASSERT_TRUE(WaitFor([&] { return !cloud->isMaximizedGeometry(); }));
    EXPECT_TRUE(partsOverThePicture(&places)) << "restored";

    // Full screen and back by the bar's buttons.
    clickAt(settledCentreOf(barButton("btnGSFullScreen")));
    EXPECT_TRUE(WaitFor([&] { return picture() == QRect(0, 0, 1920, 1080); })) << Text(picture());
    EXPECT_TRUE(partsOverThePicture(nullptr)) << "full screen";
    clickAt(settledCentreOf(barButton("btnGSReFullScreen")));
    EXPECT_TRUE(WaitFor([&] { return picture().width() < 1700; })) << Text(picture());
    EXPECT_TRUE(partsOverThePicture(&places)) << "back from full screen";
}

TEST_F(GameWebCloudMoveTest, TheConfinementFollowsThePictureWhenTheWindowMoves) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    ASSERT_TRUE(playInThePicture()) << "the pointer is not confined to the game";

    // A quick Alt+drag from the picture, as in the report, by (-200, -100):
    // the game keeps the keyboard, and so its confinement, which follows the
    // picture. (A click into the picture would confine the pointer again
    // wherever it was: the test clicks only when the window lost its
    // activation meanwhile, a machine under load having kept the window
    // manager busy for long.)
    QPoint before = settledPlace();
    drag(picture().center(), QPoint(-200, -100), true, true);
    EXPECT_TRUE(movedBy(before, QPoint(-200, -100)));
    if (cloud->sessionWindowInactive()) {
        std::printf("the window lost its activation during the quick Alt+drag\n");
        ASSERT_TRUE(playInThePicture());
    }
    std::string fault;
    EXPECT_TRUE(WaitFor([&] { return (fault = confinement(picture())).empty(); }, 10000)) << fault;

    // A slow one: the window manager holds the keyboard long enough for the
    // window to lose its activation, and the game frees the pointer; a click
    // into the picture confines it to where the picture is now.
    before = settledPlace();
    drag(picture().center(), QPoint(150, 70), true);
    EXPECT_TRUE(movedBy(before, QPoint(150, 70)));
    ASSERT_TRUE(playInThePicture());
    EXPECT_TRUE(WaitFor([&] { return (fault = confinement(picture())).empty(); }, 10000)) << fault;

    // The window manager's keyboard move (which holds the keyboard too),
    // then a click into the picture.
    before = settledPlace();
    ASSERT_NO_FATAL_FAILURE(keyboardMove(0, 5));
    EXPECT_NE(before, settledPlace());
    ASSERT_TRUE(playInThePicture());
    EXPECT_TRUE(WaitFor([&] { return (fault = confinement(picture())).empty(); }, 10000)) << fault;

    // By the title bar: the click there frees the pointer; back in the
    // picture it is confined to where the picture is now.
    before = settledPlace();
    drag(titlePoint(2), QPoint(150, 80), false);
    EXPECT_TRUE(movedBy(before, QPoint(150, 80)));
    ASSERT_TRUE(playInThePicture()) << "not confined after the title-bar drag";
    EXPECT_TRUE(confinement(picture()).empty());
}

// Moved, then maximised by the window manager (its window menu, a task
// list) and restored, by the window manager or by the title bar's restore
// button: the window comes back where the player had put it, at the game's
// size, its bar and label over the picture. Maximised, the picture keeps the
// stream's shape. The restore brought the window back to where the game had
// first shown (or where the window's own button last maximised it): the
// window manager names the new state before it gives the new geometry, and
// the place the window had then was not kept.
TEST_F(GameWebCloudMoveTest, MaximisedByTheWindowManagerTheRestoreBringsTheWindowBackWhereThePlayerPutIt) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    const std::map<std::string, QPoint> folded = offsets();
    ASSERT_EQ(2u, folded.size());
    const struct Road {
        const char* name;
        bool ownButton;
    } roads[] = {{"restored by the window manager", false}, {"restored by the title bar's button", true}};
    QPoint by(-150, 80);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        QPoint before = settledPlace();
        drag(titlePoint(2), by, false);
        ASSERT_TRUE(movedBy(before, by));
        by = -by;
        const QPoint placed = settledPlace();
        ASSERT_NO_FATAL_FAILURE(wmMaximise(true));
        ASSERT_TRUE(WaitFor([&] { return cloud->isMaximizedGeometry(); }, 10000)) << "not maximised";
        std::string seen;
        EXPECT_TRUE(WaitFor(
            [&] {
                const QRect p = picture();
                seen = "picture " + Text(p);
                return p.width() > 1700 && std::abs(p.width() * 9 - p.height() * 16) <= 16;
            },
            10000))
            << seen;
        EXPECT_TRUE(partsOverThePicture(nullptr)) << "maximised";
        if (road.ownButton) {
            clickAt(settledCentreOf(cloud->restoreButton()));
        } else {
            ASSERT_NO_FATAL_FAILURE(wmMaximise(false));
        }
        ASSERT_TRUE(WaitFor([&] { return !cloud->isMaximizedGeometry(); }, 10000)) << "not restored";
        EXPECT_EQ(Text(placed), Text(settledPlace())) << "restored elsewhere";
        EXPECT_EQ(QSize(1280, 720), picture().size());
        EXPECT_TRUE(partsOverThePicture(&folded)) << "restored";
    }
}

// Maximised by each road (the title bar's button, its double click, the
// window manager's maximise), the game's picture is the largest 16:9 one
// on the screen below the title bar, centred, the title bar over it at its
// width, the bar and label on it; the restore brings the window back. The
// window stood at x = 0 with a strip of 53 px of the desktop at its right:
// openbox places a maximised window at the available area's corner,
// whatever size the window asks for.
TEST_F(GameWebCloudMoveTest, MaximisedByEachRoadThePictureIsCentredOnTheScreen) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    const std::map<std::string, QPoint> folded = offsets();
    ASSERT_EQ(2u, folded.size());
    const QRect screen(0, 0, 1920, 1080);
    const QRect expected = GameView::maximisedGeometry(screen, QSize(1280, 720), cloud->titleBar()->height());
    const int title = cloud->titleBar()->height();
    const QRect expectedPicture = expected.adjusted(0, title, 0, 0);
    enum class Road { Button, DoubleClick, WindowManager };
    const struct {
        const char* name;
        Road road;
    } roads[] = {{"the title bar's button", Road::Button},
                 {"a double click on the title bar", Road::DoubleClick},
                 {"the window manager's maximise", Road::WindowManager}};
    for (const auto& r : roads) {
        SCOPED_TRACE(r.name);
        const QRect normal = onServer(cloud->winId());
        switch (r.road) {
        case Road::Button:
            clickAt(centreOf(cloud->maxButton()));
            break;
        case Road::DoubleClick:
            ASSERT_NO_FATAL_FAILURE(doubleClickTitle());
            break;
        case Road::WindowManager:
            ASSERT_NO_FATAL_FAILURE(wmMaximise(true));
            break;
        }
        ASSERT_TRUE(WaitFor([&] { return cloud->isMaximizedGeometry(); }, 10000)) << "not maximised";
        std::string seen;
        EXPECT_TRUE(WaitFor(
            [&] {
                const QRect bar = titleBarOnServer();
                seen = "picture " + Text(picture()) + ", title bar " + Text(bar) + ", window " +
                       Text(onServer(cloud->winId()));
                return picture() == expectedPicture && bar == QRect(expected.topLeft(), QSize(expected.width(), title));
            },
            10000))
            << seen << "; expected the picture " << Text(expectedPicture);
        EXPECT_TRUE(partsOverThePicture(nullptr)) << "maximised";
        EXPECT_TRUE(cloud->restoreButton()->isVisible());
        switch (r.road) {
        case Road::Button:
            clickAt(settledCentreOf(cloud->restoreButton()));
            break;
        case Road::DoubleClick:
            ASSERT_NO_FATAL_FAILURE(doubleClickTitle());
            break;
        case Road::WindowManager:
            ASSERT_NO_FATAL_FAILURE(wmMaximise(false));
            break;
        }
        ASSERT_TRUE(WaitFor([&] { return !cloud->isMaximizedGeometry(); }, 10000)) << "not restored";
        EXPECT_TRUE(WaitFor([&] { return onServer(cloud->winId()) == normal; }, 10000))
            << "restored to " << Text(onServer(cloud->winId())) << ", not " << Text(normal);
        EXPECT_EQ(QSize(1280, 720), picture().size());
        EXPECT_TRUE(partsOverThePicture(&folded)) << "restored";
        ASSERT_TRUE(WmSync());
        pump(300);
    }
}

// The player clicks the title bar, then the game's picture, then the title
// bar again at the first click's spot, all within the double-click time
// (here a long one: the test lets the game take its click first). The
// program sees only the two clicks on the title, at one spot (the game's
// window, not the program, has the one between), as it would see a double
// click. Before, it took them for one and maximised the window. A double
// click with nothing between still maximises, and restores, with the
// window manager slow to carry the maximise out.
TEST_F(GameWebCloudMoveTest, TitleClicksAroundAClickInTheGameAreNoDoubleClick) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    ASSERT_FALSE(cloud->isMaximizedGeometry());
    const QRect normal = onServer(cloud->winId());
    const QPoint onTitle = titlePoint(3);
    const QPoint inGame = picture().center();
    // There, the X server gives a click to the game's window, not to the
    // program's.
    ASSERT_EQ(gameWindow(), windowAt(inGame));
    struct LongDoubleClick {
        const int was = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        LongDoubleClick() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(600000); }
        ~LongDoubleClick() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(was); }
    };
    auto interval = std::make_unique<LongDoubleClick>();
    // The presses of the game's picture that reached the game machine.
    const auto gamePresses = [&] {
        size_t n = 0;
        for (const kqservice::InputPacket& p : machine->InputPackets()) {
            if (p.type == kqservice::InputPacket::Mouse && p.btn != 0) ++n;
        }
        return n;
    };
    const size_t pressedBefore = gamePresses();
    PointerSeen seen;
    // A motion on the title, at a new spot each time: once the program has
    // read it, it has read what the player did before.
    int motions = 0;
    const auto readUpToHere = [&] {
        const QPoint marker = titlePoint(2) + QPoint(++motions, 0);
        pointerTo(marker);
        return WaitFor([&] { return seen.lastMotion == marker; }, 10000);
    };
    ASSERT_TRUE(readUpToHere()) << "the program reads no motion";
    seen.presses.clear();
    // (No motion of the program's own after this click: one away from its
    // spot would end the double click.)
    clickAt(onTitle);
    ASSERT_TRUE(WaitFor([&] { return !seen.presses.empty(); }, 10000)) << "the program read no click";
    ASSERT_TRUE(WaitFor(
        [&] {
            clickAt(inGame);
            return WaitFor([&] { return gamePresses() > pressedBefore; }, 1000);
        },
        20000))
        << "the game took no click";
    clickAt(onTitle);
    ASSERT_TRUE(readUpToHere()) << "the program reads no motion";
    // The program saw the two clicks on the title as a double click's (one
    // spot, within its time), and none of the game's.
    ASSERT_EQ(2u, seen.presses.size()) << seen.where;
    ASSERT_LT(seen.presses[1] - seen.presses[0],
              static_cast<ulong>(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
    // A double click is taken as its second press is read: before the motion.
    EXPECT_FALSE(cloud->isMaximizedGeometry()) << "maximised by clicks around one in the game";
    EXPECT_EQ(Text(normal), Text(onServer(cloud->winId())));

    interval.reset();
    const int title = cloud->titleBar()->height();
    const QRect maximised = GameView::maximisedGeometry(QRect(0, 0, 1920, 1080), QSize(1280, 720), title);
    const QRect maximisedBar(maximised.topLeft(), QSize(maximised.width(), title));
    // The window manager lags behind the program's maximise, as on a loaded
    // machine: held from the moment the program asks for it.
    std::unique_ptr<testsupport::HeldWindowManager> held;
    struct Watch {
        QMetaObject::Connection connection;
        ~Watch() { QObject::disconnect(connection); }
    } watch{QObject::connect(cloud.data(), &GameView::signWindowState, [&](Qt::WindowStates state) {
        if (state == Qt::WindowMaximized && !held) held.reset(new testsupport::HeldWindowManager);
    })};
    ASSERT_NO_FATAL_FAILURE(doubleClickTitle());
    EXPECT_TRUE(WaitFor([&] { return cloud->isMaximizedGeometry(); }, 10000)) << "a double click did not maximise";
    ASSERT_TRUE(held && held->held()) << "the window manager was not held";
    pump(300);
    held->release();
    // The next double click aims at the title bar where the X server shows
    // it, once the window manager has carried the maximise out (before, the
    // old place of the title is the picture's: the clicks went to the game).
    EXPECT_TRUE(WaitFor([&] { return titleBarOnServer() == maximisedBar; }, 10000))
        << "the title bar stands at " << Text(titleBarOnServer()) << ", not " << Text(maximisedBar);
    ASSERT_NO_FATAL_FAILURE(doubleClickTitle());
    EXPECT_TRUE(WaitFor([&] { return !cloud->isMaximizedGeometry(); }, 10000)) << "a double click did not restore";
}

// The player double-clicks the title bar just above the picture, and the
// pointer slips a few pixels into the picture and back between the two
// presses, without a click there (a hand's tremble): the program sees two
// presses at one spot within the double-click time, with nothing of the
// game's between, and the window is maximised; the same again restores it.
// The window manager carries each change out late, as on a loaded machine:
// the test waited for the title bar's width as the toolkit had laid it out
// in the window not yet moved, and clicked the old place of the title, on
// the picture by then (the game took the click, the program read none).
TEST_F(GameWebCloudMoveTest, APointerPassingOverThePictureBetweenTitleClicksKeepsTheDoubleClick) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    ASSERT_FALSE(cloud->isMaximizedGeometry());
    // Long, so that the test's own steps stay within it on a loaded machine.
    struct LongDoubleClick {
        const int was = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        LongDoubleClick() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(600000); }
        ~LongDoubleClick() { QGuiApplication::styleHints()->setMouseDoubleClickInterval(was); }
    } interval;
    PointerSeen seen;
    int motions = 0;
    // A motion on the title beside `spot`, at a new place each time: once
    // the program has read it, it has read what the player did before.
    const auto readUpToHere = [&](const QPoint& spot) {
        const QPoint marker = spot + QPoint(20 + ++motions, 0);
        pointerTo(marker);
        return WaitFor([&] { return seen.lastMotion == marker; }, 10000);
    };
    const int title = cloud->titleBar()->height();
    const QRect maximised = GameView::maximisedGeometry(QRect(0, 0, 1920, 1080), QSize(1280, 720), title);
    const QRect normal = onServer(cloud->winId());
    struct Case {
        const char* name;
        bool maximisedAfter;
        QRect window;  // the window's title bar and picture before the double click
    } cases[] = {{"maximise", true, normal}, {"restore", false, maximised}};
    // The window manager lags behind each change a double click asks of it,
    // as on a loaded machine: held from the moment the program asks, and let
    // go a moment later, while the test waits for the change to show.
    std::unique_ptr<testsupport::HeldWindowManager> held;
    QObject lag;
    struct Watch {
        QMetaObject::Connection connection;
        ~Watch() { QObject::disconnect(connection); }
    } watch{QObject::connect(cloud.data(), &GameView::signWindowState, &lag, [&] {
        if (held) return;
        held.reset(new testsupport::HeldWindowManager);
        QTimer::singleShot(1000, &lag, [&] { held.reset(); });
    })};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Where the X server shows the title bar and the picture, once the
        // window manager has carried out the last change.
        const QRect bar(c.window.topLeft(), QSize(c.window.width(), title));
        const QRect below = c.window.adjusted(0, title, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return titleBarOnServer() == bar && picture() == below; }, 10000))
            << "title bar " << Text(titleBarOnServer()) << ", picture " << Text(picture()) << ", not " << Text(bar)
            << " and " << Text(below);
        const QPoint onTitle(bar.left() + bar.width() / 4, bar.bottom() - 1);
        const QPoint inPicture = onTitle + QPoint(0, 3);
        ASSERT_EQ(gameWindow(), windowAt(inPicture)) << "no picture at " << Text(inPicture);
        ASSERT_NE(gameWindow(), windowAt(onTitle));
        ASSERT_TRUE(readUpToHere(onTitle)) << "the program reads no motion";
        seen.presses.clear();
        pointerTo(onTitle);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XSync(dpy, False);
        ASSERT_TRUE(WaitFor([&] { return !seen.presses.empty(); }, 10000)) << "the program read no click";
        pointerTo(inPicture);
        pointerTo(onTitle);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XSync(dpy, False);
        ASSERT_TRUE(WmSync());
        ASSERT_TRUE(WaitFor([&] { return seen.presses.size() >= 2; }, 10000)) << "the program read one click";
        ASSERT_EQ(2u, seen.presses.size()) << seen.where;
        EXPECT_TRUE(WaitFor([&] { return cloud->isMaximizedGeometry() == c.maximisedAfter; }, 10000))
            << "the double click did nothing";
        if (HasFailure()) return;
    }
}

// A full screen asked of the window manager (a pager, its key) is the
// window's own, as the tool bar's button gives it: the picture on the whole
// screen without the title bar, the bar offering to leave it; leaving it
// by the window manager or by the bar's button brings the window back as
// it was. The window manager made the window as large as the screen, the
// title bar still over the picture's top and the bar offering full screen
// again.
TEST_F(GameWebCloudMoveTest, AFullScreenAskedOfTheWindowManagerIsTheWindowsOwn) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    const std::map<std::string, QPoint> folded = offsets();
    ASSERT_EQ(2u, folded.size());
    const QRect normal = onServer(cloud->winId());
    const struct {
        const char* name;
        bool leaveByTheBar;
    } roads[] = {{"left by the window manager", false}, {"left by the bar's button", true}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        ASSERT_NO_FATAL_FAILURE(wmFullScreen(true));
        std::string seen;
        EXPECT_TRUE(WaitFor(
            [&] {
                seen = "picture " + Text(picture()) + ", window " + Text(onServer(cloud->winId())) +
                       (cloud->titleBar()->isVisible() ? ", with its title bar" : "") +
                       (cloud->toolBar()->fullScreen() ? "" : ", the bar not in full screen");
                return picture() == QRect(0, 0, 1920, 1080) && !cloud->titleBar()->isVisible() &&
                       cloud->toolBar()->fullScreen();
            },
            10000))
            << seen;
        EXPECT_TRUE(partsOverThePicture(nullptr)) << "full screen";
        // Unfolded, the bar offers to leave full screen.
        ASSERT_TRUE(WaitFor([&] {
            clickAt(centreOf(barButton("btnGSSet2")));
            return WaitFor([&] { return !cloud->toolBar()->folded(); }, 1000);
        })) << "the bar did not unfold";
        EXPECT_TRUE(barButton("btnGSReFullScreen")->isVisible());
        EXPECT_FALSE(barButton("btnGSFullScreen")->isVisible());
        if (road.leaveByTheBar) {
            clickAt(settledCentreOf(barButton("btnGSReFullScreen")));
        } else {
            ASSERT_NO_FATAL_FAILURE(wmFullScreen(false));
        }
        EXPECT_TRUE(WaitFor(
            [&] {
                seen = "picture " + Text(picture()) + ", window " + Text(onServer(cloud->winId()));
                // (The game area follows once the program has read the
                // window's new size.)
                return onServer(cloud->winId()) == normal && picture().size() == QSize(1280, 720) &&
                       cloud->titleBar()->isVisible() && !cloud->toolBar()->fullScreen() &&
                       !fullScreenForTheWindowManager();
            },
            10000))
            << seen << (fullScreenForTheWindowManager() ? ", full screen for the window manager" : "");
        EXPECT_TRUE(barButton("btnGSFullScreen")->isVisible());
        EXPECT_FALSE(barButton("btnGSReFullScreen")->isVisible());
        // Folded again for the next road.
        ASSERT_TRUE(WaitFor([&] {
            clickAt(settledCentreOf(barButton("btnGSSet")));
            return WaitFor([&] { return cloud->toolBar()->folded(); }, 1000);
        })) << "the bar did not fold";
        EXPECT_TRUE(partsOverThePicture(&folded)) << "back from full screen";
        ASSERT_TRUE(WmSync());
    }
}

// Maximised, then full screen (the bar's button or the window manager's)
// and back: the window is maximised again as it was, with its restore
// button, and the restore then brings back the place the player had. The
// window came back at its normal size while it still counted as maximised:
// the title bar offered the restore, which moved the window to an older
// place, and the window manager's resize no longer kept the picture's shape.
TEST_F(GameWebCloudMoveTest, MaximisedThenFullScreenTheWayBackIsTheMaximisedWindow) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    const std::map<std::string, QPoint> folded = offsets();
    ASSERT_EQ(2u, folded.size());
    const int title = cloud->titleBar()->height();
    const QRect expected = GameView::maximisedGeometry(QRect(0, 0, 1920, 1080), QSize(1280, 720), title);
    const QRect maximisedPicture = expected.adjusted(0, title, 0, 0);
    const Atom maxVert = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    auto maximisedForTheWindowManager = [&] {
        const std::vector<Atom> s = states(static_cast<::Window>(cloud->winId()));
        return std::find(s.begin(), s.end(), maxVert) != s.end();
    };
    auto unfold = [&] {
        return WaitFor([&] {
            clickAt(centreOf(barButton("btnGSSet2")));
            return WaitFor([&] { return !cloud->toolBar()->folded(); }, 1000);
        });
    };
    auto fold = [&] {
        return WaitFor([&] {
            clickAt(settledCentreOf(barButton("btnGSSet")));
            return WaitFor([&] { return cloud->toolBar()->folded(); }, 1000);
        });
    };
    // The folded bar's place from the picture's top right corner, the same
    // at every size of the picture.
    auto barFromTheCorner = [&] {
        const QRect shown = picture();
        return origin(cloud->toolBar()->winId()) - QPoint(shown.right() + 1, shown.top());
    };
    const QPoint barPlace = barFromTheCorner();
    auto barInPlace = [&](const char* when) {
        return WaitFor([&] { return barFromTheCorner() == barPlace; }, 5000)
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << when << ": the bar at " << Text(barFromTheCorner())
                                                   << " from the picture's top right corner, not " << Text(barPlace);
    };
    const struct {
        const char* name;
        bool byTheBar;
    } roads[] = {{"the bar's buttons", true}, {"the window manager", false}};
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        const QRect normal = onServer(cloud->winId());
        clickAt(centreOf(cloud->maxButton()));
        ASSERT_TRUE(WaitFor([&] { return cloud->isMaximizedGeometry() && picture() == maximisedPicture; }, 10000))
            << "not maximised: picture " << Text(picture());
        if (road.byTheBar) {
            ASSERT_TRUE(unfold()) << "the bar did not unfold";
            clickAt(settledCentreOf(barButton("btnGSFullScreen")));
        } else {
            ASSERT_NO_FATAL_FAILURE(wmFullScreen(true));
        }
        ASSERT_TRUE(
            WaitFor([&] { return picture() == QRect(0, 0, 1920, 1080) && !cloud->titleBar()->isVisible(); }, 10000))
            << "not full screen: picture " << Text(picture());
        if (road.byTheBar) {
            ASSERT_TRUE(fold()) << "the bar did not fold";
        }
        EXPECT_TRUE(barInPlace("full screen"));
        if (road.byTheBar) {
            ASSERT_TRUE(unfold()) << "the bar did not unfold";
            clickAt(settledCentreOf(barButton("btnGSReFullScreen")));
            ASSERT_TRUE(fold()) << "the bar did not fold";
        } else {
            ASSERT_NO_FATAL_FAILURE(wmFullScreen(false));
        }
        std::string seen;
        EXPECT_TRUE(WaitFor(
            [&] {
                seen = "picture " + Text(picture()) + ", window " + Text(onServer(cloud->winId())) +
                       (maximisedForTheWindowManager() ? "" : ", not maximised for the window manager") +
                       (cloud->restoreButton()->isVisible() ? "" : ", no restore button");
                return picture() == maximisedPicture && cloud->titleBar()->isVisible() &&
                       maximisedForTheWindowManager() && cloud->restoreButton()->isVisible() &&
                       !cloud->maxButton()->isVisible() && !fullScreenForTheWindowManager();
            },
            10000))
            << seen;
        EXPECT_TRUE(cloud->isMaximizedGeometry());
        EXPECT_TRUE(barInPlace("maximised again"));
        EXPECT_TRUE(partsOverThePicture(nullptr)) << "maximised again";
        ASSERT_TRUE(WmSync());
        pump(300);
        // The restore brings back the place the player had before.
        clickAt(settledCentreOf(cloud->restoreButton()));
        EXPECT_TRUE(WaitFor(
            [&] {
                seen = "window " + Text(onServer(cloud->winId())) + ", picture " + Text(picture());
                return !cloud->isMaximizedGeometry() && onServer(cloud->winId()) == normal &&
                       picture().size() == QSize(1280, 720) && cloud->maxButton()->isVisible();
            },
            10000))
            << seen << "; expected the window " << Text(normal);
        EXPECT_TRUE(partsOverThePicture(&folded)) << "restored";
        ASSERT_TRUE(WmSync());
        pump(300);
    }
}

// Minimised while playing, the bar unfolded with its strip and its quality
// popup open, and brought back from the task list, by each road: the window
// manager's iconify (a task list, its menu) and the title bar's own button.
// The window comes back and stays, its bar and strip over the picture, and
// the popup opens again. The window manager minimises a window's tool
// windows with it; Qt kept that state for the parts it hid with their
// window, so that showing them again asked the window manager to minimise
// them, and it took the game window with them: the game never came back.
TEST_F(GameWebCloudMoveTest, MinimisedWhilePlayingTheWindowComesBackWithItsBarAndStrip) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    ASSERT_NO_FATAL_FAILURE(unfoldWithPopup());
    const std::map<std::string, QPoint> places = offsets();
    ASSERT_EQ(4u, places.size());
    std::map<std::string, QPoint> popupClosed = places;
    popupClosed.erase("quality popup");
    const ::Window game = static_cast<::Window>(cloud->winId());
    const struct Road {
        const char* name;
        bool ownButton;
    } roads[] = {{"the window manager's iconify", false},
                 {"the title bar's minimise button", true},
                 {"the window manager's iconify, again", false}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        if (road.ownButton) {
            clickAt(centreOf(cloud->minButton()));
        } else {
            XIconifyWindow(dpy, game, DefaultScreen(dpy));
            XSync(dpy, False);
        }
        ASSERT_TRUE(WaitFor([&] { return cloud->isMinimized() && !viewable(game); }, 10000)) << "not minimised";
        ASSERT_TRUE(WmSync());
        for (const Part& p : parts()) {
            EXPECT_FALSE(p.widget && viewable(p.widget->winId())) << p.name << " on the screen without its window";
        }
        ASSERT_NO_FATAL_FAILURE(backFromTheTaskList());
        ASSERT_NO_FATAL_FAILURE(expectTheWindowStays(popupClosed, "when its bar came back from the task list"));
        // The quality popup opens again; the window stays.
        clickAt(centreOf(barButton("btnGSDisplay")));
        EXPECT_TRUE(WaitFor(
            [&] { return cloud->displayPopup()->isVisible() && viewable(cloud->displayPopup()->winId()); }, 10000))
            << "the quality popup did not open";
        ASSERT_NO_FATAL_FAILURE(expectTheWindowStays(places, "when the popup opened again"));
        // Still tool windows of the game window, off the task list.
        for (const Part& p : parts()) {
            const ::Window w = static_cast<::Window>(p.widget->winId());
            EXPECT_TRUE(skipsTaskbar(w)) << p.name << " listed for the task list";
            EXPECT_EQ(game, transientFor(w)) << p.name << " not a window of the game window";
        }
        if (HasFailure()) break;
    }
}

// Minimised by the title bar's button and brought back from the task list
// before the program has read the window manager's notices (a busy
// machine): it then reads them all with the window back on the screen, and
// heard of no change of its state. The window counted as minimised while it
// was shown, and its minimise button did nothing from then on.
TEST_F(GameWebCloudMoveTest, BroughtBackBeforeTheProgramReadItsMinimiseTheWindowCanBeMinimisedAgain) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    const ::Window game = static_cast<::Window>(cloud->winId());
    // Waits reading the X server only: the program reads nothing meanwhile.
    const auto onServer = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            usleep(10000);
        }
        return false;
    };
    clickAt(centreOf(cloud->minButton()));
    ASSERT_TRUE(WaitFor([&] { return cloud->isMinimized(); }, 10000)) << "the button did not minimise";
    ASSERT_TRUE(onServer([&] { return !viewable(game); })) << "not minimised on the screen";
    win::ActivateWindow(static_cast<std::uintptr_t>(game));
    ASSERT_TRUE(onServer([&] { return viewable(game); })) << "not brought back";
    ASSERT_TRUE(WmSync());
    EXPECT_TRUE(WaitFor([&] { return !cloud->isMinimized(); }, 10000)) << "counted as minimised on the screen";
    EXPECT_TRUE(WaitFor([&] { return viewable(cloud->toolBar()->winId()); }, 10000)) << "the bar did not come back";
    // Its button minimises it again, and it comes back once more.
    clickAt(centreOf(cloud->minButton()));
    EXPECT_TRUE(WaitFor([&] { return !viewable(game); }, 10000)) << "the minimise button did nothing";
    win::ActivateWindow(static_cast<std::uintptr_t>(game));
    EXPECT_TRUE(WaitFor([&] { return viewable(game) && viewable(cloud->toolBar()->winId()); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return !cloud->isMinimized(); }, 10000));
}

TEST_F(GameWebCloudMoveTest, TheWindowListHoldsTheGameWindowOnceWithItsTitleAndIcon) {
    ASSERT_NO_FATAL_FAILURE(startInFront());
    ASSERT_NO_FATAL_FAILURE(unfoldWithPopup());
    const ::Window game = static_cast<::Window>(cloud->winId());
    const std::vector<::Window> list = windowList();
    ASSERT_NE(list.end(), std::find(list.begin(), list.end(), game));
    // What a task list shows: the windows that are neither off it nor
    // another window's own.
    std::vector<std::string> listed;
    for (::Window w : list) {
        if (!skipsTaskbar(w) && transientFor(w) == 0) listed.push_back(nameOf(w));
    }
    EXPECT_EQ((std::vector<std::string>{"the portal", "the game window"}), listed);
    for (const Part& p : parts()) {
        SCOPED_TRACE(p.name);
        const ::Window w = static_cast<::Window>(p.widget->winId());
        EXPECT_TRUE(skipsTaskbar(w)) << "listed for the task list";
        EXPECT_EQ(game, transientFor(w)) << "not a window of the game window";
    }
    const std::string own = cloud->findChild<QLabel*>(QStringLiteral("labGCTitle"))->text().toStdString();
    EXPECT_EQ(own, title(game));
    EXPECT_NE(title(game), title(static_cast<::Window>(view->winId())));
    // The program's icon (a window manager puts an icon of its own on a
    // window that has none): as Qt writes it for a window of the test's.
    QWidget programIcon;
    programIcon.setWindowIcon(QIcon(QStringLiteral(":/Skyloom/Static/images/logo.ico")));
    programIcon.winId();
    XSync(dpy, False);
    EXPECT_FALSE(icon(static_cast<::Window>(programIcon.winId())).empty());
    EXPECT_EQ(icon(static_cast<::Window>(programIcon.winId())), icon(game)) << "not the program's icon";

    // From the portal, Alt+Tab leads to the game window, and back.
    ASSERT_NO_FATAL_FAILURE(bringThePortalToFront());
    altTab();
    EXPECT_TRUE(WaitFor([&] { return activeWindow() == game; }, 5000)) << "Alt+Tab went to " << nameOf(activeWindow());
    altTab();
    EXPECT_TRUE(WaitFor([&] { return activeWindow() == static_cast<::Window>(view->winId()); }, 5000))
        << "Alt+Tab went to " << nameOf(activeWindow());
}

// The window has the keyboard, not the game inside it (back from the
// portal by a click on its title), and the player types over the picture
// before clicking into it (a letter, a lone Alt, the tool bar's Alt+0): the
// click gives the game the keyboard, which then stays with it, and keys
// reach the game machine. A review saw the keyboard go back and forth
// between the window and the game after such a click in about one run of
// three: each kind of key, three rounds.
TEST_F(GameWebCloudMoveTest, AKeyTypedOverThePictureBeforeTheClickLeavesTheGameTheKeyboardAfterIt) {
    const struct {
        const char* name;
        std::vector<KeySym> keys;  // pressed in this order, let go in the other
    } cases[] = {{"A", {XK_a}}, {"a lone Alt", {XK_Alt_L}}, {"Alt+0", {XK_Alt_L, XK_0}}};
    ASSERT_NO_FATAL_FAILURE(startInFront());
    for (const auto& c : cases) {
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            // (The game sometimes has the keyboard again once the window
            // is back in front, before any click into the picture: the
            // window is then brought again.)
            std::string place;
            for (int attempt = 0; attempt < 5 && place != "the cloud window"; ++attempt) {
                ASSERT_NO_FATAL_FAILURE(bringThePortalToFront());
                ASSERT_NO_FATAL_FAILURE(bringToFront());
                WaitFor([&] { return (place = keyboardPlace()) == "the cloud window"; }, 3000);
            }
            ASSERT_EQ("the cloud window", place) << "the keyboard stays elsewhere";
            const QPoint centre = picture().center();
            pointerTo(centre);
            for (KeySym k : c.keys) key(k, true);
            for (auto k = c.keys.rbegin(); k != c.keys.rend(); ++k) key(*k, false);
            ASSERT_TRUE(WmSync());
            pump(100);
            clickAt(centre);
            ASSERT_TRUE(WaitFor([&] { return (place = keyboardPlace()) == "the game window"; }, 10000))
                << "the keyboard is in " << place;
            // It stays there.
            std::string away;
            WaitFor(
                [&] {
                    const std::string now = keyboardPlace();
                    if (now != "the game window" && away.empty()) away = now;
                    return false;
                },
                1000);
            EXPECT_EQ("", away) << "the keyboard went to " << away << " after the click";
            const size_t before = keyPackets();
            key(XK_b, true);
            key(XK_b, false);
            EXPECT_TRUE(WaitFor([&] { return keyPackets() >= before + 2; }, 10000))
                << "the keys did not reach the game machine; the keyboard is in " << keyboardPlace();
            if (HasFailure()) return;
        }
    }
}

// The start page stays on the screen until the game's picture replaces it:
// the window was hidden for the second after the first picture (the portal
// showing at its place, as after a failed start) and shown again as the
// game window. Kept on the screen, the game still gets the whole game area,
// and the window the keyboard, as a window shown anew gets it; a click into
// the picture gives the keys to the game.
void GameWebCloudMoveTest::startWatchingTheWindow(bool portalInFront) {
    ASSERT_NO_FATAL_FAILURE(openStartPage());
    const ::Window window = static_cast<::Window>(cloud->winId());
    if (portalInFront) {
        // The player went back to the portal while the game started.
        ASSERT_NO_FATAL_FAILURE(bringThePortalToFront());
    } else {
        bringToFront();
    }
    XSelectInput(dpy, window, StructureNotifyMask);
    // The window manager's frame around it: its places are the window's on
    // the screen.
    ::Window root = 0, frame = 0, *children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(dpy, window, &root, &frame, &children, &count));
    if (children) XFree(children);
    ASSERT_NE(root, frame) << "the window manager did not frame the window";
    XSelectInput(dpy, frame, StructureNotifyMask);
    XSync(dpy, False);
    machine->SetStreaming(true);
    bool alwaysViewable = true;
    ASSERT_TRUE(WaitFor(
        [&] {
            alwaysViewable = alwaysViewable && viewable(window);
            return cloud && cloud->child()->gameShown() && cloud->toolBar()->isVisible();
        },
        40000))
        << "the game did not start";
    ASSERT_TRUE(WmSync());
    alwaysViewable = alwaysViewable && viewable(window);
    int unmaps = 0;
    // The places the window manager gave the window's frame.
    std::vector<QRect> places;
    while (XPending(dpy) > 0) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == UnmapNotify && e.xunmap.window == window) ++unmaps;
        if (e.type == ConfigureNotify && e.xconfigure.window == frame)
            places.emplace_back(e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height);
    }
    XSelectInput(dpy, window, NoEventMask);
    XSelectInput(dpy, frame, NoEventMask);
    EXPECT_EQ(0, unmaps) << "the window was taken off the screen between the start page and the game";
    EXPECT_TRUE(alwaysViewable) << "the window was not viewable at some time before the game";

    // The game area below the title bar, all of it, with the game window
    // (the library's) filling it, as the X server has them.
    const int title = cloud->titleBar()->height();
    const QRect shown = onServer(cloud->winId());
    // At the game's size the window was only ever at its place: grown where
    // the start page stood and moved after, it showed for a moment wherever
    // the window manager put the grown window to keep it on the screen (the
    // screen's far corner).
    std::string elsewhere;
    for (const QRect& r : places) {
        if (r.size() == shown.size() && r.topLeft() != shown.topLeft()) elsewhere += Text(r) + " ";
    }
    EXPECT_EQ("", elsewhere) << "the window at the game's size was away from its place " << Text(shown);
    const QRect area(shown.x(), shown.y() + title, shown.width(), shown.height() - title);
    std::string sizes;
    EXPECT_TRUE(WaitFor(
        [&] {
            const ::Window game = gameWindow();
            const QRect inside = game ? onServer(game) : QRect();
            sizes = "game host " + Text(picture()) + ", game window " + Text(inside) + ", window " + Text(shown);
            return picture() == area && inside == area;
        },
        10000))
        << sizes;

    // The keyboard in the window, in front; a click into the picture, and
    // keys typed reach the game machine.
    // The window manager marks the window active once it has read the
    // focus change: a focus that moves from the portal to this window by
    // the toolkit's own request reaches it as a focus-out (nothing active)
    // and then a focus-in, so the keyboard may be here before the mark.
    std::string place;
    EXPECT_TRUE(WaitFor([&] { return (place = keyboardPlace()) == "the cloud window"; }, 10000))
        << "the keyboard is in " << place;
    EXPECT_TRUE(WaitFor([&] { return activeWindow() == window; }, 10000)) << nameOf(activeWindow()) << " is active";
    ASSERT_TRUE(playInThePicture()) << "the game did not take the pointer";
    EXPECT_EQ("the game window", keyboardPlace());
    const size_t before = keyPackets();
    key(XK_a, true);
    key(XK_a, false);
    EXPECT_TRUE(WaitFor([&] { return keyPackets() >= before + 2; }, 10000))
        << "the keys did not reach the game machine; the keyboard is in " << keyboardPlace();
}

TEST_F(GameWebCloudMoveTest, TheStartPageStaysOnTheScreenUntilTheGameAndTheGameGetsItsAreaAndTheKeys) {
    startWatchingTheWindow(false);
}

TEST_F(GameWebCloudMoveTest, TheGameComesToTheFrontAsBeforeWhenThePlayerWentBackToThePortal) {
    startWatchingTheWindow(true);
}

// The pause between the first picture and the game is the start page's: the
// player may drag the window meanwhile, and it follows the pointer. The GUI
// thread slept through it, and the drag was lost or halved.
TEST_F(GameWebCloudMoveTest, ADragOfTheStartPageDuringThePauseBeforeTheGameMovesTheWindowWithThePointer) {
    // A pause longer than the drags take.
    ASSERT_NO_FATAL_FAILURE(reachThePauseBeforeTheGame(60000));
    ASSERT_FALSE(cloud->child()->gameShown());
    dragByTheTitleBar();
    // Still the start page, on the screen: all that happened in the pause.
    EXPECT_FALSE(cloud->child()->gameShown());
    EXPECT_TRUE(viewable(cloud->winId()));
    EXPECT_FALSE(cloud->pages()->isHidden());
    // Closed in the pause: the window goes, and the game never shows.
    cloud->slotsClose();
    EXPECT_TRUE(WaitFor([&] { return cloud.isNull(); }));
}

// The player holds the start page by its title bar, near its right end
// (still, or dragging it to and fro), while the first picture comes and the
// window grows to the game's size, and lets go after some more motion. The
// game window takes its own place and size, within the screen: the drag
// ends there. A drag by its title bar afterwards moves it with the pointer.
// The drag went on from the start page's place after the game came: the
// window manager carried out the program's moves late (as on a loaded
// machine), and the toolkit, reading its notices of the start page's place
// and size after the game's, moved the game window from there, back to the
// start page's size (or, with the size kept, partly off the screen).
void GameWebCloudMoveTest::holdTheTitleWhileTheGameComes(bool moving, bool alt) {
    ASSERT_NO_FATAL_FAILURE(openStartPage());
    cloud->setCompletionPause(1000);
    bringToFront();
    ASSERT_TRUE(WmSync());
    const int title = cloud->titleBar()->height();
    const QRect gamePlace =
        GameView::centredGeometryKeepingShape(QGuiApplication::primaryScreen()->availableGeometry(), 1280, 750, title);
    QPoint at = titlePoint(1);
    // Steps the program reads, each before the next.
    const auto step = [&](const QPoint& by) {
        const int read = m_motions->count();
        at += by;
        pointerTo(at);
        if (!alt) {
            EXPECT_TRUE(WaitFor([&] { return m_motions->count() > read; }, 10000)) << "the program read no motion";
        }
        if (alt) pump(30);
        ASSERT_TRUE(WmSync());
    };
    pointerTo(at);
    if (alt) key(XK_Alt_L, true);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XSync(dpy, False);
    pump(50);
    if (moving) {
        for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(step(QPoint(i == 0 ? 2 : 15, i == 0 ? 2 : 8)));
    }
    // Dragging: the pointer goes to and fro while the game comes and as the
    // window manager catches up, which lags behind the moves asked of it
    // from before the game comes until the program has read some motions
    // after it.
    int wiggles = 0;
    const auto wiggle = [&] {
        if (moving) pointerTo(at + (++wiggles % 2 ? QPoint(5, 3) : QPoint(0, 0)));
    };
    const auto wiggleUntilRead = [&](int motions) {
        const int read = m_motions->count();
        if (alt) {
            WaitFor(
                [&] {
                    wiggle();
                    return false;
                },
                300 * motions);
            return true;
        }
        return WaitFor(
            [&] {
                wiggle();
                return m_motions->count() >= read + motions;
            },
            10000);
    };
    std::unique_ptr<testsupport::HeldWindowManager> held;
    if (moving) {
        held.reset(new testsupport::HeldWindowManager);
        ASSERT_TRUE(held->held());
        ASSERT_TRUE(wiggleUntilRead(2)) << "the program read no motion";
    }
    machine->SetStreaming(true);
    ASSERT_TRUE(WaitFor(
        [&] {
            wiggle();
            return cloud && cloud->child()->gameShown() && cloud->toolBar()->isVisible();
        },
        40000))
        << "the game did not start";
    if (moving) {
        ASSERT_TRUE(wiggleUntilRead(3)) << "the program read no motion";
    }
    held.reset();
    WaitFor(
        [&] {
            wiggle();
            return false;
        },
        500);
    pointerTo(at);
    ASSERT_TRUE(WmSync());
    pump(200);
    for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(step(QPoint(i == 0 ? -2 : -12, i == 0 ? 2 : 6)));
    XTestFakeButtonEvent(dpy, 1, False, 0);
    if (alt) key(XK_Alt_L, false);
    XSync(dpy, False);
    ASSERT_TRUE(WmSync());
    settledPlace();
    EXPECT_EQ(Text(gamePlace), Text(onServer(cloud->winId()))) << "the game window is not at its place";
    EXPECT_TRUE(partsOverThePicture(nullptr)) << "after the held drag";
    // The drag by the title bar works as before.
    const QPoint before = settledPlace();
    drag(titlePoint(3), QPoint(-80, 40), false);
    EXPECT_TRUE(movedBy(before, QPoint(-80, 40))) << "after the held drag";
    EXPECT_TRUE(partsOverThePicture(nullptr)) << "after the next drag";
}

TEST_F(GameWebCloudMoveTest, ATitleBarHeldStillWhileTheGameComesLeavesTheGameWindowOnTheScreen) {
    holdTheTitleWhileTheGameComes(false);
}

TEST_F(GameWebCloudMoveTest, ATitleBarDraggedWhileTheGameComesLeavesTheGameWindowOnTheScreen) {
    holdTheTitleWhileTheGameComes(true);
}

// The game machine goes away during the pause that follows the first
// picture: the start page shows the failure, on the screen, and keeps it
// until the player closes the window. The pause's timers went on and turned
// the window into the game window over the lost link, the failure gone.
TEST_F(GameWebCloudMoveTest, AFailureDuringThePauseBeforeTheGameStaysOnTheStartPage) {
    // Long enough for the failure to come within it: the session notices
    // the lost link after some seconds of silence.
    const int pauseMs = 15000;
    ASSERT_NO_FATAL_FAILURE(reachThePauseBeforeTheGame(pauseMs));
    ASSERT_FALSE(cloud->child()->gameShown());
    machine->DropLink();
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->progressBar()->value() < 100; }, 20000))
        << "the lost link was not reported";
    ASSERT_FALSE(cloud->child()->gameShown()) << "the failure came after the pause";
    const QString failure = cloud->processInfo()->text();
    // Past both halves of the pause: a timer of the window started later and
    // longer than both (each may end up to 5 % late) fires after them.
    bool past = false;
    QTimer::singleShot(2 * pauseMs + pauseMs / 2, Qt::PreciseTimer, cloud, [&past] { past = true; });
    ASSERT_TRUE(WaitFor([&] { return past || cloud.isNull(); }, 4 * pauseMs));
    ASSERT_FALSE(cloud.isNull());
    ASSERT_TRUE(WmSync());
    EXPECT_FALSE(cloud->child()->gameShown()) << "the game was shown after the failure";
    EXPECT_FALSE(cloud->pages()->isHidden());
    EXPECT_EQ(failure.toStdString(), cloud->processInfo()->text().toStdString());
    EXPECT_TRUE(viewable(cloud->winId())) << "the start page left the screen";
    EXPECT_FALSE(viewable(cloud->child()->winId())) << "the game area is on the screen";
    cloud->slotsClose();
    EXPECT_TRUE(WaitFor([&] { return cloud.isNull(); }));
}

// Minimised during the pause that follows the first picture: the game comes
// up in the minimised window, and its tool bar with it when the player
// brings the window back, over the picture. The bar was shown at once and
// floated alone over the desktop while its window stayed minimised.
TEST_F(GameWebCloudMoveTest, MinimisedDuringThePauseTheBarComesWithTheWindowWhenItComesBack) {
    // Long enough for the minimise to come within it, on a busy machine too.
    ASSERT_NO_FATAL_FAILURE(reachThePauseBeforeTheGame(8000));
    // As the window manager's menu does it ("Iconify").
    XIconifyWindow(dpy, static_cast<::Window>(cloud->winId()), DefaultScreen(dpy));
    XSync(dpy, False);
    ASSERT_TRUE(WaitFor([&] { return cloud->isMinimized() && !viewable(cloud->winId()); }, 10000));
    ASSERT_FALSE(cloud->child()->gameShown()) << "minimised after the pause";
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->gameShown(); }, 40000));
    ASSERT_TRUE(WmSync());
    pump(200);
    ASSERT_TRUE(WmSync());
    EXPECT_FALSE(viewable(cloud->winId()));
    EXPECT_FALSE(viewable(cloud->toolBar()->winId())) << "the tool bar is on the screen without its window";
    // Back from the task list: the window and its bar, over the picture.
    ASSERT_NO_FATAL_FAILURE(backFromTheTaskList());
    std::string places;
    EXPECT_TRUE(WaitFor(
        [&] {
            const QRect bar = onServer(cloud->toolBar()->winId());
            places = "bar " + Text(bar) + ", picture " + Text(picture());
            return picture().contains(bar);
        },
        10000))
        << places;
}

// Maximised during the pause that follows the first picture (the window
// manager's menu): the game comes maximised as its own button maximises it,
// the picture keeping the stream's shape, with the restore button only, and
// the restore brings the game's own size. The game was laid over the whole
// maximised window (a stretched picture) with both buttons shown, and the
// window counted as maximised for the window manager but not for itself.
TEST_F(GameWebCloudMoveTest, MaximisedDuringThePauseTheGameComesMaximisedInItsShape) {
    ASSERT_NO_FATAL_FAILURE(maximiseDuringThePause());
    std::string seen;
    const auto inShape = [&] {
        const QRect p = picture();
        seen = "picture " + Text(p) + ", window " + Text(onServer(cloud->winId()));
        return !p.isEmpty() && std::abs(p.width() * 9 - p.height() * 16) <= 16;
    };
    EXPECT_TRUE(WaitFor([&] { return inShape() && cloud->isMaximizedGeometry(); }, 10000))
        << seen << (cloud->isMaximizedGeometry() ? "" : ", not maximised");
    EXPECT_TRUE(cloud->restoreButton()->isVisible());
    EXPECT_FALSE(cloud->maxButton()->isVisible()) << "both the maximise and the restore button are shown";
    // The restore: the game's own size, 1280 x 720 below the title bar.
    ASSERT_TRUE(cloud->restoreButton()->isVisible());
    clickAt(centreOf(cloud->restoreButton()));
    EXPECT_TRUE(WaitFor([&] { return !cloud->isMaximizedGeometry() && picture().size() == QSize(1280, 720); }, 10000))
        << "restored to " << Text(picture());
}

// From the start page to the game the window grows to the game's size; the
// game area below the title bar is the library's window, which the toolkit
// never paints. Every picture of it the X server holds meanwhile is the
// start page, black or the game's picture: it showed white (the native
// windows' unpainted new area) until the game's first frame at the new size.
// The screen is read from a thread of its own, as fast as the X server gives
// it, from the start until the game has been shown a while.
// The title bar is a native window of its own (a sibling of the game area's):
// every place the X server gave it meanwhile is the window's top. Laid out
// for a moment with neither page nor game area, it stood in the middle of
// the grown window, a white band there until the toolkit put it back; the
// X server's reports of its moves show that every time, the screen only
// when the window manager grew the window within that moment.
TEST_F(GameWebCloudMoveTest, FromTheStartPageToTheGameTheGameAreaNeverShowsWhite) {
    std::atomic<unsigned long> window{0};
    std::atomic<bool> done{false};
    std::atomic<int> titleHeight{30};
    struct White {
        int width = 0, height = 0, rows = 0, first = -1;
    };
    std::vector<White> whites;
    int pictures = 0;
    std::thread watcher([&] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        while (!done) {
            const ::Window w = window.load();
            XWindowAttributes a;
            if (!w || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) {
                usleep(1000);
                continue;
            }
            int x = 0, y = 0;
            ::Window child = 0;
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
            const int top = titleHeight.load();
            if (a.height <= top) continue;
            XImage* image = XGetImage(d, DefaultRootWindow(d), x, y + top, a.width, a.height - top, AllPlanes, ZPixmap);
            if (!image) continue;
            ++pictures;
            // A white row: nine in ten of its pixels white (the game's
            // picture has bars, the start page is dark or grey).
            White white{a.width, a.height, 0, -1};
            for (int r = 0; r < a.height - top; r += 2) {
                int n = 0, bright = 0;
                for (int c = 0; c < a.width; c += 4, ++n) {
                    const unsigned long p = XGetPixel(image, c, r);
                    if (((p >> 16) & 255) >= 245 && ((p >> 8) & 255) >= 245 && (p & 255) >= 245) ++bright;
                }
                if (n > 0 && bright * 10 >= n * 9) {
                    white.rows += 2;
                    if (white.first < 0) white.first = r + top;
                }
            }
            XDestroyImage(image);
            if (white.rows >= 8) whites.push_back(white);
        }
        XCloseDisplay(d);
    });
    makeSignedIn();
    machine->SetPicture(320, 180, std::chrono::milliseconds(33));
    ASSERT_EQ("1", call("PlayGame", "'{\"game_key\":\"cloud-demo\",\"type\":1}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
    cloud = view->gameCloud();
    titleHeight = cloud->titleBar()->height();
    window = cloud->winId();
    // The title bar's moves as the X server reports them, from the start page
    // on (its native window is made with the library's, ahead of the start).
    ASSERT_TRUE(WaitFor([&] { return cloud && cloud->titleBar()->internalWinId() != 0; }));
    const ::Window title = static_cast<::Window>(cloud->titleBar()->internalWinId());
    Display* moves = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, moves);
    XSelectInput(moves, title, StructureNotifyMask);
    XSync(moves, False);
    const bool shown = WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000);
    // A while of the game: the picture at the game's size comes in it.
    const uint64_t frames = machine->FramesSent();
    if (shown) WaitFor([&] { return machine->FramesSent() >= frames + 30; });
    done = true;
    watcher.join();
    XSync(moves, False);
    std::string titlePlaces;
    while (XPending(moves) > 0) {
        XEvent e;
        XNextEvent(moves, &e);
        if (e.type == ConfigureNotify && e.xconfigure.window == title && (e.xconfigure.x != 0 || e.xconfigure.y != 0))
            titlePlaces += Text(QRect(e.xconfigure.x, e.xconfigure.y, e.xconfigure.width, e.xconfigure.height)) + " ";
    }
    XCloseDisplay(moves);
    ASSERT_TRUE(shown);
    EXPECT_EQ("", titlePlaces) << "the title bar stood away from the window's top";
    EXPECT_GT(pictures, 0);
    if (!whites.empty())
        ADD_FAILURE() << whites.size() << " pictures of the window showed white, the first " << whites[0].rows
                      << " rows from row " << whites[0].first << " of the window at " << whites[0].width << " x "
                      << whites[0].height;
}

// Any window dragged by its band (the application's drag), whose band lies
// in a native window of its own inside the window: the press reaches that
// window, not the window itself, and the window still follows the pointer.
TEST(DragUnderWindowManager, ABandInANativeWindowOfItsOwnMovesTheWindowWithThePointer) {
    if (!WmSync(5000)) GTEST_SKIP() << "needs openbox";
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, dpy);
    AppInit::instance()->install();
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setProperty("canMove", true);
    window.setProperty("canMoveHeight", 30);
    auto* band = new QWidget(&window);
    band->setGeometry(0, 0, 900, 30);
    band->setAttribute(Qt::WA_NativeWindow);
    window.setGeometry(300, 200, 900, 500);
    window.show();
    auto place = [&] {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(dpy, static_cast<::Window>(window.winId()), DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
        return QPoint(x, y);
    };
    ASSERT_TRUE(testsupport::WaitForQt([&] { return window.isVisible() && place() != QPoint(0, 0); }, 10000));
    ASSERT_TRUE(WmSync());
    testsupport::WaitForQt([] { return false; }, 300);
    ASSERT_NE(0u, band->internalWinId());
    const QPoint before = place();
    const QPoint press = before + QPoint(800, 15);
    XTestFakeMotionEvent(dpy, -1, press.x(), press.y(), 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XSync(dpy, False);
    testsupport::WaitForQt([] { return false; }, 50);
    for (int i = 1; i <= 5; ++i) {
        XTestFakeMotionEvent(dpy, -1, press.x() + 4 * i, press.y() + 2 * i, 0);
        XSync(dpy, False);
        testsupport::WaitForQt([] { return false; }, 30);
        ASSERT_TRUE(WmSync());
    }
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
    ASSERT_TRUE(WmSync());
    QPoint after;
    EXPECT_TRUE(testsupport::WaitForQt([&] { return (after = place()) == before + QPoint(20, 10); }, 5000))
        << "the window went from " << Text(before) << " to " << Text(after) << " for a drag by (20,10)";
    XCloseDisplay(dpy);
}

// The game window's least size, as the window manager reads it from the
// window's size hints: the title bar and the game area's least height. The
// player shrinks the window with the window manager's keyboard resize as far
// as it goes: the window keeps at least that height. The game came at the
// start page's own height (maximised at the pause: no resize reached the
// window) and the restore after it: the least height held back while the
// game came must be the window's again.
TEST_F(GameWebCloudMoveTest, TheGameWindowKeepsItsLeastHeightAfterAMaximisedStart) {
    ASSERT_NO_FATAL_FAILURE(maximiseDuringThePause());
    ASSERT_TRUE(WaitFor([&] { return cloud->restoreButton()->isVisible(); }, 10000));
    clickAt(centreOf(cloud->restoreButton()));
    ASSERT_TRUE(WaitFor([&] { return !cloud->isMaximizedGeometry() && picture().size() == QSize(1280, 720); }, 10000))
        << "restored to " << Text(picture());
    ASSERT_TRUE(WmSync());
    const int least = cloud->titleBar()->height() + 200;
    const auto hinted = [&] {
        XSizeHints hints;
        long supplied = 0;
        std::memset(&hints, 0, sizeof(hints));
        if (!XGetWMNormalHints(dpy, static_cast<::Window>(cloud->winId()), &hints, &supplied)) return -1;
        return (hints.flags & PMinSize) ? hints.min_height : 0;
    };
    int seen = 0;
    EXPECT_TRUE(WaitFor([&] { return (seen = hinted()) >= least; }, 10000))
        << "the window's least height on the server is " << seen << ", not " << least;
    ASSERT_NO_FATAL_FAILURE(keyboardResize(0, 120));
    pump(300);
    EXPECT_GE(onServer(cloud->winId()).height(), least) << "shrunk to " << Text(onServer(cloud->winId()));
}

TEST_F(GameWebCloudMoveTest, AnAltDragHeldWhileTheGameComesLeavesTheGameWindowOnTheScreen) {
    holdTheTitleWhileTheGameComes(true, true);
}

// The window manager's resize of the start page (openbox: Alt and the right
// button) held while the game comes, let go after it: the game keeps its
// size and place. The window manager gave the window back the start page's
// size, grown by the player's motion, and the game showed in it. A move of
// the player's own right after it stays: the game's place was put back
// over it for a second after the release.
TEST_F(GameWebCloudMoveTest, AnAltResizeHeldWhileTheGameComesLeavesTheGameItsSize) {
    ASSERT_NO_FATAL_FAILURE(openStartPage());
    cloud->setCompletionPause(1000);
    bringToFront();
    ASSERT_TRUE(WmSync());
    const QRect start = onServer(cloud->winId());
    QPoint at = start.center() + QPoint(start.width() / 4, start.height() / 4);
    startAltDrag(3, at);
    ASSERT_NO_FATAL_FAILURE(steps(&at, QPoint(5, 3), 3));
    ASSERT_TRUE(letTheGameCome());
    pump(300);
    ASSERT_NO_FATAL_FAILURE(steps(&at, QPoint(-3, -2), 3));
    endAltDrag(3);
    ASSERT_TRUE(WmSync());
    const QRect gamePlace = GameView::centredGeometryKeepingShape(QGuiApplication::primaryScreen()->availableGeometry(),
                                                                  1280, 750, cloud->titleBar()->height());
    EXPECT_TRUE(WaitFor([&] { return onServer(cloud->winId()) == gamePlace; }, 10000))
        << Text(onServer(cloud->winId())) << " from the start page at " << Text(start);
    // At once a move of the player's own, with no button held (as a
    // keyboard move, or another program's): the window keeps it.
    ASSERT_TRUE(WmSync());
    pump(100);
    const QPoint asked = gamePlace.topLeft() + QPoint(-90, -50);
    XMoveWindow(dpy, static_cast<::Window>(cloud->winId()), asked.x(), asked.y());
    XSync(dpy, False);
    ASSERT_TRUE(WmSync());
    ASSERT_TRUE(WaitFor([&] { return onServer(cloud->winId()) != gamePlace; }, 10000)) << "the window did not move";
    const QRect moved = onServer(cloud->winId());
    pump(1500);
    EXPECT_EQ(Text(moved), Text(onServer(cloud->winId()))) << "the move was taken back";
    EXPECT_EQ(gamePlace.size(), moved.size());
    EXPECT_EQ("1280x720", std::to_string(picture().width()) + "x" + std::to_string(picture().height()));
}

// An Alt+drag held while the game comes, let go and grabbed again at once
// (the player lets go and takes the window anew), on a busy machine: the
// window manager reads the release, which gives the window back the start
// page's size, only after the program looked at the buttons twice. The
// game window ends at its own size, the picture 1280 x 720.
TEST_F(GameWebCloudMoveTest, AnAltDragLetGoAndTakenAgainAtOnceLeavesTheGameItsSize) {
    ASSERT_NO_FATAL_FAILURE(openStartPage());
    cloud->setCompletionPause(1000);
    bringToFront();
    ASSERT_TRUE(WmSync());
    QPoint at = titlePoint(4) + QPoint(0, 100);
    startAltDrag(1, at);
    ASSERT_NO_FATAL_FAILURE(steps(&at, QPoint(2, 2), 1));
    ASSERT_NO_FATAL_FAILURE(steps(&at, QPoint(12, 6), 2));
    ASSERT_TRUE(letTheGameCome());
    pump(200);
    const QRect gamePlace = GameView::centredGeometryKeepingShape(QGuiApplication::primaryScreen()->availableGeometry(),
                                                                  1280, 750, cloud->titleBar()->height());
    {
        testsupport::HeldWindowManager held;
        ASSERT_TRUE(held.held());
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XSync(dpy, False);
        pump(250);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XSync(dpy, False);
        pump(250);
    }
    ASSERT_NO_FATAL_FAILURE(steps(&at, QPoint(-10, -5), 3));
    endAltDrag(1);
    ASSERT_TRUE(WmSync());
    // The game's size comes back after the release (later on a busy
    // machine), and stays.
    WaitFor([&] { return onServer(cloud->winId()).size() == gamePlace.size(); }, 10000);
    pump(1500);
    ASSERT_TRUE(WmSync());
    const QRect now = onServer(cloud->winId());
    EXPECT_EQ(std::to_string(gamePlace.width()) + "x" + std::to_string(gamePlace.height()),
              std::to_string(now.width()) + "x" + std::to_string(now.height()))
        << "the game window at " << Text(now);
    EXPECT_EQ("1280x720", std::to_string(picture().width()) + "x" + std::to_string(picture().height()));
    EXPECT_TRUE(partsOverThePicture(nullptr));
}
