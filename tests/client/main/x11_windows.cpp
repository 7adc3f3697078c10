/*
 * Queries the X server over Xlib and plays two helpers of a desktop for tests: a private Xvfb
 * process and a system tray. The queries walk the window tree from the root and turn each window
 * into an XWindowFacts record, going through the one connection that Connection() opens.
 * FakeSystemTray opens a connection of its own, because the dock requests arrive as events in that
 * connection's queue, which dockedIcon() and facts() share and drain. Xlib's error handler is
 * process-wide, so functions that touch windows which may vanish swap in IgnoreErrors, sync, then
 * put the previous handler back.
 */
#include "x11_windows.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Windows of other processes come and go while they are listed: an error
// about a vanished window is expected and ignored (Xlib's default handler
// would end the process).
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

std::string Title(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string title;
    // The length is in 32-bit units, so at most 4096 bytes of title are read. A missing property,
    // or one of another type than UTF8_STRING, gives no items, and the title stays empty for the
    // WM_NAME fallback below.
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
        title.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

long Pid(Display* d, Window w) {
    Atom netPid = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data) {
        // Xlib hands out items of 32-bit format as an array of long, even where long has 64 bits,
        // so the cast must be to long and not to a 32-bit type.
        if (n == 1) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

// False means the window is already gone, and f is then untouched. If it vanishes after the
// attributes were read, the title and pid just come out empty and 0, provided IgnoreErrors is
// installed.
bool Facts(Display* d, Window w, XWindowFacts* f) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d, w, &attr)) return false;
    f->id = w;
    f->title = Title(d, w);
    f->pid = Pid(d, w);
    f->viewable = attr.map_state == IsViewable;
    f->x = attr.x;
    f->y = attr.y;
    f->width = attr.width;
    f->height = attr.height;
    return true;
}

std::string Hex(unsigned long id) {
    char text[32];
    snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

// Appends the windows below parent, each one directly before its own children. depth is the number
// of further levels: 0 lists only the children, 1 the grandchildren too. A window that vanished is
// skipped together with its subtree.
void Collect(Display* d, Window parent, int depth, std::vector<XWindowFacts>* out) {
    Window root, par;
    Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &par, &kids, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowFacts f;
        if (!Facts(d, kids[i], &f)) continue;
        out->push_back(f);
        if (depth > 0) Collect(d, kids[i], depth - 1, out);
    }
    if (kids) XFree(kids);
}

}  // namespace

// One connection for the whole test run, never closed: an X server without
// -noreset resets when its last client leaves, and a connection attempt that
// meets the reset can wait for ever.
Display* Connection() {
    // Runs once, on the first call; a null result is kept as well, so DISPLAY must be set before
    // anything here asks for the connection.
    static Display* display = [] {
        const char* name = getenv("DISPLAY");
        return name && *name ? XOpenDisplay(nullptr) : nullptr;
    }();
    return display;
}

std::vector<XWindowFacts> ListTopLevelWindows() {
    std::vector<XWindowFacts> out;
    Display* d = Connection();
    if (!d) return out;
    auto previous = XSetErrorHandler(IgnoreErrors);
    Collect(d, DefaultRootWindow(d), 1, &out);
    // Waits until the server has handled every request, so that late errors still meet
    // IgnoreErrors and not the handler restored next.
    XSync(d, False);
    XSetErrorHandler(previous);
    return out;
}

XWindowFacts FindWindow(long pid, const std::string& title) {
    for (const XWindowFacts& f : ListTopLevelWindows()) {
        if (f.pid == pid && f.title == title) return f;
    }
    return XWindowFacts();
}

std::vector<XWindowFacts> WindowsAt(int x, int y) {
    std::vector<XWindowFacts> out;
    Display* d = Connection();
    if (!d) return out;
    auto previous = XSetErrorHandler(IgnoreErrors);
    const Window root = DefaultRootWindow(d);
    Window at = root;
    // The child of `at` that holds the point, until none does (bounded: a
    // window may go away between two looks).
    for (int depth = 0; depth < 32; ++depth) {
        int inX = 0, inY = 0;
        Window child = None;
        // x and y stay in root coordinates throughout; only the destination window changes. With a
        // button inside a top-level window, the first look finds the top-level window, the second
        // the button, and the third finds no child and ends the loop.
        if (!XTranslateCoordinates(d, root, at, x, y, &inX, &inY, &child) || child == None) break;
        XWindowFacts f;
        if (!Facts(d, child, &f)) break;
        out.push_back(f);
        at = child;
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return out;
}

std::string Describe(const XWindowFacts& w) {
    return Hex(w.id) + " \"" + w.title + "\" pid " + std::to_string(w.pid) +
           (w.viewable ? " viewable " : " unmapped ") + std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
           std::to_string(w.x) + "+" + std::to_string(w.y);
}

// Blocks until the server reports its display number or exits. On failure display_ stays empty.
PrivateXServer::PrivateXServer(int width, int height) {
    // Xvfb writes its display number to -displayfd once it accepts clients.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t pid = fork();
    if (pid == 0) {
        // The write end at a known number, without close-on-exec.
        if (fds[1] == 3) {
            // dup2 of a descriptor onto itself does nothing and would leave close-on-exec set, so
            // the flag is cleared by hand. In the other branch the copy made by dup2 starts
            // without it.
            fcntl(3, F_SETFD, 0);
        } else {
            dup2(fds[1], 3);
        }
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        // Reached only when execl failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent; the pipe closes, and the parent reads end of file instead of a number.
        _exit(127);
    }
    // While the parent held its own write end, the read loop below could not see end of file from
    // a server that died early.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    // Stored before the number is read, so the destructor also ends and reaps a server that never
    // reported one.
    pid_ = pid;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // If the server writes "99" and a newline, display_ becomes ":99".
    if (!number.empty()) display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    // No child was started. The guard matters, since kill() with 0 or a negative pid addresses
    // whole groups of processes.
    if (pid_ <= 0) return;
    kill(static_cast<pid_t>(pid_), SIGTERM);
    int status = 0;
    // Reaps the child, so the server has ended by the time the destructor returns.
    waitpid(static_cast<pid_t>(pid_), &status, 0);
}

FakeSystemTray::FakeSystemTray(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    display_ = d;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(d, selection, w, CurrentTime);
    XSync(d, False);
    // window_ is set only once the server confirms the ownership; ok() and the other methods rely
    // on that.
    if (XGetSelectionOwner(d, selection) == w) window_ = w;
}

FakeSystemTray::~FakeSystemTray() {
    // Closing the connection makes the server destroy the tray window and release the selection.
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

unsigned long FakeSystemTray::dockedIcon() {
    if (!window_ || icon_) return icon_;
    Display* d = static_cast<Display*>(display_);
    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    const long kRequestDock = 0;  // SYSTEM_TRAY_REQUEST_DOCK
    // The icon's window may be gone by now: that error ends nothing.
    auto previous = XSetErrorHandler(IgnoreErrors);
    // Handles only what has already arrived and never waits, so callers poll. The loop stops at
    // the first dock request; later ones stay queued for facts() to count.
    while (!icon_ && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != ClientMessage || event.xclient.message_type != opcode || event.xclient.format != 32 ||
            event.xclient.data.l[1] != kRequestDock)
            continue;
        const Window icon = static_cast<Window>(event.xclient.data.l[2]);
        XMoveResizeWindow(d, window_, 0, 0, 32, 32);
        XMapRaised(d, window_);
        // The tray window is enlarged from 1 x 1 and mapped first, because an icon inside an
        // unmapped parent would not be viewable.
        XReparentWindow(d, icon, window_, 0, 0);
        XResizeWindow(d, icon, 32, 32);
        XMapWindow(d, icon);
        XSync(d, False);
        icon_ = icon;
    }
    XSetErrorHandler(previous);
    return icon_;
}

std::string FakeSystemTray::facts() {
    if (!window_) return "no tray";
    Display* d = static_cast<Display*>(display_);
    auto previous = XSetErrorHandler(IgnoreErrors);
    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    bool lostSelection = false;
    // Without a docked icon the queue is left alone: reading it here would swallow the first
    // request, which dockedIcon() still has to answer. The count and ids of later requests add up
    // over calls.
    while (icon_ && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == SelectionClear) lostSelection = true;
        if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0) {
            ++laterDockRequests_;
            laterDockIds_ += " " + Hex(static_cast<unsigned long>(event.xclient.data.l[2]));
        }
    }
    std::string out = "tray window " + Hex(window_);
    XWindowAttributes attr;
    if (XGetWindowAttributes(d, window_, &attr)) {
        out += attr.map_state == IsViewable ? " viewable" : " unmapped";
    } else {
        out += " gone";
    }
    if (lostSelection) out += ", lost its selection";
    if (!icon_) {
        out += ", no icon docked";
    } else {
        out += ", icon " + Hex(icon_);
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, icon_, &root, &parent, &kids, &count) && XGetWindowAttributes(d, icon_, &attr)) {
            out += parent == window_ ? " in the tray" : " in " + Hex(parent) + " (not the tray)";
            // The third state, unviewable, means the icon is mapped but one of its ancestors is
            // not.
            out += attr.map_state == IsViewable   ? " viewable "
                   : attr.map_state == IsUnmapped ? " unmapped "
                                                  : " unviewable ";
            out += std::to_string(attr.width) + "x" + std::to_string(attr.height) + "+" + std::to_string(attr.x) + "+" +
                   std::to_string(attr.y);
        } else {
            out += " gone";
        }
        if (kids) XFree(kids);
    }
    out += ", " + std::to_string(laterDockRequests_) + " later dock requests" + laterDockIds_;
    XSync(d, False);
    XSetErrorHandler(previous);
    return out;
}

bool SendCloseRequest(unsigned long window) {
    Display* d = Connection();
    if (!d) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. True says that the request was sent, not that the window closed.
    const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
    XSync(d, False);
    return sent;
}

bool HaveSystemTray() {
    Display* d = Connection();
    return d && XGetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False)) != None;
}
