/*
 * Each public call opens its own X connection, does its one job and closes it, so no state passes
 * from call to call. The two searches hand FindTopLevel a predicate that reads properties of every
 * candidate window; the other calls work on an id they are given, or on the pointer. Changes go
 * out either as plain requests to the X server or as client messages to the root window, which the
 * window manager acts on. Xlib buffers requests and reports their errors late, so the calls that
 * alter a window return what Sync finds.
 */
#include "topwindow.h"

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "xerrortrap.h"

namespace win {

namespace {

// One connection to the X server with errors noted instead of ending the
// process (Xlib's default handler would).
class XConnection {
public:
    // The trap exists exactly when the display opened. Sync() uses it unchecked, so a caller must
    // test get() for null first.
    XConnection() : display_(XOpenDisplay(nullptr)) {
        if (display_) trap_.reset(new XErrorTrap(display_));
    }
    ~XConnection() {
        if (!display_) return;
        // Errors of requests still under way are collected while the trap stands; the trap then
        // goes before the display it was built on is closed.
        trap_->Sync();
        trap_.reset();
        XCloseDisplay(display_);
    }
    // A copy would close the same display a second time.
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* get() const { return display_; }
    // Waits for the server to handle every request sent so far; true when
    // none of them failed.
    bool Sync() { return trap_->Sync(); }

private:
    Display* display_;
    std::unique_ptr<XErrorTrap> trap_;
};

// Reads a text property of a window as UTF-8 (_NET_WM_NAME, else WM_NAME).
std::string WindowTitle(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so at most 4096 bytes of a title are read. A property of
    // another type comes back with its real type and no items, and its buffer still has to be
    // freed.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    // Reached when _NET_WM_NAME is unset, empty or of another type. With no WM_NAME either, the
    // title stays empty.
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// The first top-level window that `matches` (called with the window and
// whether the window manager lists it). With a window manager: its client
// list. Without one: the root's children and, for reparenting managers
// without the list, theirs.
template <typename Matches>
Window FindTopLevel(Display* display, Window root, const Matches& matches) {
    Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    // Reads up to 4096 ids. Xlib hands over 32-bit items as longs, even where a long has 64 bits,
    // so the buffer can be read as Window values.
    if (XGetWindowProperty(display, root, clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        Window* windows = reinterpret_cast<Window*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) {
            if (matches(windows[i], true)) found = windows[i];
        }
        XFree(data);
        // A list without a match does not end the search. The tree walk below still runs and may
        // offer the same window again, this time as not listed.
        if (found) return found;
    }
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &n)) return 0;
    // The server gives children bottom-most first, and a child is tried before its own children:
    // with A holding a1 and a2, and B above A, the order is A, a1, a2, B.
    for (unsigned int i = 0; i < n && !found; ++i) {
        if (matches(children[i], false)) {
            found = children[i];
            break;
        }
        Window* inner = nullptr;
        unsigned int m = 0;
        // A child that has vanished since the first query fails here and is skipped, so it does
        // not end the search.
        if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &m)) {
            for (unsigned int j = 0; j < m; ++j) {
                if (matches(inner[j], false)) {
                    // Leaves only the inner loop, so that the inner list is freed; the outer loop
                    // then stops because found is set.
                    found = inner[j];
                    break;
                }
            }
            if (inner) XFree(inner);
        }
    }
    if (children) XFree(children);
    return found;
}

// The process id a window names (_NET_WM_PID); 0 when it names none.
long WindowProcess(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        // Anything but a single 32-bit cardinal leaves the id at 0. The value is read as a long
        // because that is how Xlib stores 32-bit items.
        if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<const long*>(data);
        XFree(data);
    }
    return pid;
}

// Whether the machine a window's program names as its own (WM_CLIENT_MACHINE)
// is this one: the same host name, or that name with its domain. A process id
// means a process only on the machine it comes from; a window that names no
// machine (or an empty name) is taken as one of this machine's.
bool OnThisMachine(Display* display, Window window) {
    XTextProperty machine{};
    if (!XGetWMClientMachine(display, window, &machine) || !machine.value) return true;
    const std::string named(reinterpret_cast<const char*>(machine.value), machine.nitems);
    XFree(machine.value);
    if (named.empty()) return true;
    // One byte is held back so that the text stays terminated even if a long host name is cut.
    // Without a name of our own the window's id cannot be tied to this machine, so the window is
    // refused.
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) != 0) return false;
    const std::string here = host;
    const auto sameHost = [](const std::string& a, const std::string& b) {
        // The dot must follow directly after the shorter name: "pc.lan" matches "pc", while "pc2"
        // does not.
        return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '.');
    };
    // Tried both ways round, since either side may be the one that carries the domain.
    return sameHost(named, here) || sameHost(here, named);
}

// Whether the window manager names `feature` among those it supports.
bool WindowManagerSupports(Display* display, Atom feature) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Window managers announce their features on the root window. When the property is absent the
    // answer is false.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), 0, 4096,
                           False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            found = std::find(atoms, atoms + count, feature) != atoms + count;
        }
        XFree(data);
    }
    return found;
}

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom), when set.
bool ReadFrameExtents(Display* display, Window window, Atom property, FrameExtents* extents) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool read = false;
    if (XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // All four widths or nothing: on any other shape of data *extents keeps what the caller
        // had in it.
        if (type == XA_CARDINAL && format == 32 && count == 4) {
            const long* v = reinterpret_cast<const long*>(data);
            extents->left = static_cast<int>(v[0]);
            extents->right = static_cast<int>(v[1]);
            extents->top = static_cast<int>(v[2]);
            extents->bottom = static_cast<int>(v[3]);
            read = true;
        }
        XFree(data);
    }
    return read;
}

}  // namespace

bool FrameExtentsBeforeShown(std::uintptr_t window, FrameExtents* extents, int capMs) {
    if (window == 0 || !extents) return false;
    XConnection x;
    Display* display = x.get();
    if (!display) return false;
    const Window target = static_cast<Window>(window);
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    // A manager that does not know the request would never answer, and the call would wait out the
    // whole of capMs for nothing.
    if (!WindowManagerSupports(display, request)) return false;
    // Told before the request goes out, so that the answer is not missed.
    XSelectInput(display, target, PropertyChangeMask);
    // Sends the selection off and shows whether it failed, as it does for a window that does not
    // exist, before any time is spent waiting.
    if (!x.Sync()) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = request;
    event.xclient.format = 32;
    // Sent to the root with the substructure masks, the message reaches the window manager, the
    // client that selects for redirection there. The other client messages in these calls take the
    // same route.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    // The steady clock keeps the wait at its length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
    while (true) {
        // Events that Xlib has already read must be used up before sleeping: poll watches only the
        // socket and would not wake for something already in the queue.
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            // Deletions and other properties are passed over. The first new value settles the
            // call, even if it turns out not to hold four extents and the result is false.
            if (e.type == PropertyNotify && e.xproperty.window == target && e.xproperty.atom == property &&
                e.xproperty.state == PropertyNewValue)
                return ReadFrameExtents(display, target, property, extents);
        }
        // Worked out afresh each round, so unrelated events cannot lengthen the wait: with capMs
        // 500 and 120 ms gone, poll gets at most 380. Less than a whole millisecond left counts as
        // 0 and ends the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
    }
    return false;
}

std::uintptr_t FindTopLevelWindow(const std::string& title) {
    XConnection x;
    if (!x.get()) return 0;
    Display* display = x.get();
    // The title alone decides. The listed flag is ignored, so a hidden window found in the tree
    // can match too, unlike in FindProcessWindow.
    return static_cast<std::uintptr_t>(FindTopLevel(display, DefaultRootWindow(display),
                                                    [&](Window w, bool) { return WindowTitle(display, w) == title; }));
}

std::uintptr_t FindProcessWindow(std::int64_t pid) {
    // WindowProcess gives 0 for a window that names no process, so a search for 0 would match all
    // of those.
    if (pid <= 0) return 0;
    XConnection x;
    Display* display = x.get();
    if (!display) return 0;
    return static_cast<std::uintptr_t>(FindTopLevel(display, DefaultRootWindow(display), [&](Window w, bool listed) {
        // The id is compared first, so the machine is looked up only for windows that carry the
        // right one.
        if (WindowProcess(display, w) != pid || !OnThisMachine(display, w)) return false;
        // A listed window may be minimised; one nobody lists counts once shown.
        XWindowAttributes attributes{};
        // IsViewable means that the window and all its ancestors are mapped. A window that
        // vanished in the meantime gives no attributes and does not match.
        return listed || (XGetWindowAttributes(display, w, &attributes) != 0 && attributes.map_state == IsViewable);
    }));
}

bool ActivateWindow(std::uintptr_t window) {
    if (window == 0) return false;
    XConnection x;
    Display* display = x.get();
    if (!display) return false;
    Window root = DefaultRootWindow(display);
    Window target = static_cast<Window>(window);
    // This request names the window itself, so a missing window makes Sync fail at the end. The
    // message below goes to the root and carries the id only as data.
    XRaiseWindow(display, target);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager-like tool: honoured at once
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // True says that the server accepted the requests, not that the window manager has given the
    // window the focus.
    return x.Sync();
}

bool WindowOrigin(std::uintptr_t window, int* x, int* y) {
    if (window == 0 || !x || !y) return false;
    XConnection c;
    Display* display = c.get();
    if (!display) return false;
    int rootX = 0, rootY = 0;
    Window child = 0;
    // Translates the window's own point (0, 0) into root coordinates. The results are handed over
    // only after both checks, so *x and *y keep their values on failure.
    if (!XTranslateCoordinates(display, static_cast<Window>(window), DefaultRootWindow(display), 0, 0, &rootX, &rootY,
                               &child) ||
        !c.Sync())
        return false;
    *x = rootX;
    *y = rootY;
    return true;
}

bool PointerButtonHeld(std::initializer_list<int> buttons) {
    // Indexed by button number; entry 0 only fills the gap, as the range check below starts at 1.
    static constexpr unsigned kMasks[] = {0, Button1Mask, Button2Mask, Button3Mask};
    unsigned wanted = 0;
    for (int button : buttons)
        if (button >= 1 && button <= 3) wanted |= kMasks[button];
    // With no valid button asked for, the answer is known without opening a connection.
    if (wanted == 0) return false;
    XConnection c;
    Display* display = c.get();
    if (!display) return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
    // One shared bit is enough: for buttons 1 and 3 the wanted mask is 0x500, so a pointer state
    // of 0x400 (only the right button down) gives true.
    return (mask & wanted) != 0;
}

bool SetWindowBackground(std::uintptr_t window, uint8_t red, uint8_t green, uint8_t blue) {
    if (window == 0) return false;
    XConnection x;
    Display* display = x.get();
    if (!display) return false;
    const Window target = static_cast<Window>(window);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, target, &attrs)) return false;
    XColor colour{};
    // X colour channels have 16 bits. Multiplying by 257 repeats the byte in both halves, so 255
    // becomes 65535 and 128 becomes 0x8080.
    colour.red = static_cast<unsigned short>(red * 257);
    colour.green = static_cast<unsigned short>(green * 257);
    colour.blue = static_cast<unsigned short>(blue * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    // The pixel value has to come from the window's own colormap, since its meaning depends on the
    // window's visual.
    if (!XAllocColor(display, attrs.colormap, &colour)) return false;
    XSetWindowBackground(display, target, colour.pixel);
    return x.Sync();
}

bool KeepOffTaskbar(std::uintptr_t window) {
    if (window == 0) return false;
    XConnection x;
    Display* display = x.get();
    if (!display) return false;
    const Window target = static_cast<Window>(window);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom wanted[] = {XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False),
                           XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False)};
    XWindowAttributes attrs{};
    // Fails for a window that does not exist; otherwise map_state chooses between writing the
    // property and asking the window manager.
    if (!XGetWindowAttributes(display, target, &attrs)) return false;
    if (attrs.map_state == IsUnmapped) {
        // Withdrawn: the state the window will be mapped with, kept with
        // whatever else it holds.
        std::vector<Atom> atoms;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, target, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            if (type == XA_ATOM && format == 32) {
                const Atom* held = reinterpret_cast<const Atom*>(data);
                atoms.assign(held, held + count);
            }
            XFree(data);
        }
        for (Atom a : wanted) {
            // Adding only what is missing makes repeated calls harmless: a window holding one
            // other state ends up with three, and a second call writes the same three again.
            if (std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
        }
        // Replaces the whole list, which is why the states already held were read first.
        XChangeProperty(display, target, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        return x.Sync();
    }
    // The window manager looks after the state of a mapped window, so the change is requested from
    // it. One message has room for both atoms.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    event.xclient.data.l[1] = static_cast<long>(wanted[0]);
    event.xclient.data.l[2] = static_cast<long>(wanted[1]);
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return x.Sync();
}

}  // namespace win
