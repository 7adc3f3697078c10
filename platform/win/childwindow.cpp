#include "childwindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/Xfixes.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "processend.h"
#include "tracery.h"
#include "xerrortrap.h"

namespace win {
namespace {

// The client message that carries a posted window message, and the property
// that marks an embedded window.
constexpr const char* kMessageAtom = "_KQ_WINDOW_MESSAGE";
constexpr const char* kEmbeddedAtom = "_KQ_EMBEDDED_WINDOW";
// The property changed to read the window system's time.
constexpr const char* kStampAtom = "_KQ_TIME_STAMP";

std::atomic<int> g_errors{0};

// The errors of the connection given to SurviveWindowErrors: logged and
// counted, not fatal. The trap of the one given last (kept for good, like
// the tables below).
std::mutex g_guardLock;
XErrorTrap* g_guardTrap = nullptr;

void NoteWindowError(Display* dpy, const XErrorEvent& e) {
    ++g_errors;
    char text[128] = {0};
    XGetErrorText(dpy, e.error_code, text, sizeof(text));
    LOG_WARNING("X error on the game window connection: %s (request %d.%d, resource 0x%lx), ignored", text,
                static_cast<int>(e.request_code), static_cast<int>(e.minor_code), e.resourceid);
}

// The layer's own connection for posting, opened on first use and kept;
// errors on it (a window that vanishes between the look-up and the send) are
// noted by the posting's trap rather than fatal.
std::mutex g_postLock;
Display* g_postDisplay = nullptr;

Display* AsDisplay(void* display) {
    return static_cast<Display*>(display);
}

bool IsEmbedded(Display* dpy, ::Window w, Atom embedded) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(dpy, w, embedded, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                       &data);
    const bool marked = got == Success && type == XA_CARDINAL && count == 1;
    if (data) XFree(data);
    return marked;
}

void SendMessageTo(Display* dpy, ::Window w, Atom messageAtom, uint32_t message, uintptr_t wParam, intptr_t lParam,
                   uint32_t time) {
    XEvent ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = messageAtom;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(message);
    ev.xclient.data.l[1] = static_cast<long>(wParam);
    ev.xclient.data.l[2] = static_cast<long>(lParam);
    ev.xclient.data.l[3] = static_cast<long>(time);
    // No event mask: the server hands it to the connection that made w.
    XSendEvent(dpy, w, False, NoEventMask, &ev);
}

// The window system's time now, read on the posting connection (under
// g_postLock): a property change on a window of the layer's own is reported
// with the server's time. 0 when it cannot be read.
::Window g_stampWindow = 0;

Bool IsStampNotice(Display*, XEvent* e, XPointer window) {
    return e->type == PropertyNotify && e->xproperty.window == *reinterpret_cast<::Window*>(window);
}

uint32_t ServerTimeNow(Display* dpy, XErrorTrap& errors) {
    if (!g_stampWindow) {
        XSetWindowAttributes attrs;
        std::memset(&attrs, 0, sizeof(attrs));
        attrs.event_mask = PropertyChangeMask;
        const int errorsBefore = errors.Errors();
        g_stampWindow = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                      CWEventMask, &attrs);
        XSync(dpy, False);
        // Without the window no notice would come to wait for.
        if (errors.Errors() != errorsBefore) g_stampWindow = 0;
        if (!g_stampWindow) return 0;
    }
    const Atom stamp = XInternAtom(dpy, kStampAtom, False);
    // Appending nothing changes nothing but is reported all the same.
    XChangeProperty(dpy, g_stampWindow, stamp, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    // The server sends the notice before it answers the sync, so it is
    // queued once the sync returns. Not a wait for the event itself: on a
    // connection whose server went away meanwhile (kept, see
    // KeepProcessOnDisplayLoss) Xlib's wait for an event never returns, and
    // the caller would hold g_postLock for good.
    XSync(dpy, False);
    XEvent e;
    if (!XCheckIfEvent(dpy, &e, &IsStampNotice, reinterpret_cast<XPointer>(&g_stampWindow))) return 0;
    return static_cast<uint32_t>(e.xproperty.time);
}

// The pointer barriers of each confined window, by connection and window.
std::mutex g_confineLock;
// Never destroyed, like the other tables below: a host that calls exit()
// while its game plays runs the static destructors under the library's
// threads, which still use them.
std::map<std::pair<Display*, ::Window>, std::array<PointerBarrier, 4>>& g_barriers =
    *new std::map<std::pair<Display*, ::Window>, std::array<PointerBarrier, 4>>();

bool HaveBarriers(Display* dpy) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(dpy, &eventBase, &errorBase)) return false;
    // Barriers came with version 5.
    return XFixesQueryVersion(dpy, &major, &minor) && major >= 5;
}

void DestroyBarriers(Display* dpy, const std::array<PointerBarrier, 4>& barriers) {
    for (PointerBarrier b : barriers) {
        if (b) XFixesDestroyPointerBarrier(dpy, b);
    }
}

// Asks for the structure changes (moves, sizes, new parents, ends) of `w`
// and of each window that holds it, up to the root (not included); what the
// connection asked for on each before is kept.
void WatchUpFrom(Display* dpy, ::Window w) {
    for (int depth = 0; w != 0 && depth < 64; ++depth) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return;
        if (children) XFree(children);
        if (w == root) return;
        XWindowAttributes attrs;
        std::memset(&attrs, 0, sizeof(attrs));
        if (!XGetWindowAttributes(dpy, w, &attrs)) return;
        if ((attrs.your_event_mask & StructureNotifyMask) == 0)
            XSelectInput(dpy, w, attrs.your_event_mask | StructureNotifyMask);
        if (parent == root) return;
        w = parent;
    }
}

}  // namespace

void SurviveWindowErrors(void* display) {
    Display* dpy = AsDisplay(display);
    if (!dpy) return;
    std::lock_guard<std::mutex> hold(g_guardLock);
    // A new trap sets the layer's handler again should another have taken
    // its place; the connection given before goes back to the handler
    // before the layer's.
    XErrorTrap* const before = g_guardTrap;
    g_guardTrap = new XErrorTrap(dpy, &NoteWindowError);
    delete before;
}

int WindowErrorCount() {
    return g_errors.load();
}

bool EmbedChildWindow(const NativeWindow& child, std::uintptr_t parent, int* width, int* height) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0 || parent == 0) return false;
    const ::Window xparent = static_cast<::Window>(parent);
    const ::Window xchild = static_cast<::Window>(child.window);
    // A parent that names no window fails: the look-up, and every error the
    // requests bring, are settled before the answer.
    XSync(dpy, False);
    const int errorsBefore = g_errors.load();
    XWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof(attrs));
    const Status found = XGetWindowAttributes(dpy, xparent, &attrs);
    if (found) {
        // The parent's size changes and end arrive on the child's connection.
        XSelectInput(dpy, xparent, StructureNotifyMask);
        XReparentWindow(dpy, xchild, xparent, 0, 0);
        // The host's toolkit never paints the game area, and the child
        // follows a resize of it only a moment later: what the window system
        // exposes in either meanwhile is black, as around a picture.
        const unsigned long black = BlackPixel(dpy, DefaultScreen(dpy));
        XSetWindowBackground(dpy, xparent, black);
        XSetWindowBackground(dpy, xchild, black);
        const long one = 1;
        XChangeProperty(dpy, xchild, XInternAtom(dpy, kEmbeddedAtom, False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&one), 1);
    }
    XSync(dpy, False);
    if (!found || g_errors.load() != errorsBefore) return false;
    // And the moves of the windows that hold the parent (one of them, a
    // window manager's frame, may vanish meanwhile: that fails nothing).
    WatchHostWindows(child);
    if (width) *width = attrs.width > 0 ? attrs.width : 1;
    if (height) *height = attrs.height > 0 ? attrs.height : 1;
    return true;
}

void WatchHostWindows(const NativeWindow& child) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0) return;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    const bool found = XQueryTree(dpy, static_cast<::Window>(child.window), &root, &parent, &children, &count);
    if (children) XFree(children);
    if (found && parent != 0 && parent != root) WatchUpFrom(dpy, parent);
    // Asked before it returns: no later change goes unreported.
    XSync(dpy, False);
}

bool MoveChildWindow(const NativeWindow& child, int x, int y, int width, int height) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0 || width <= 0 || height <= 0) return false;
    XMoveResizeWindow(dpy, static_cast<::Window>(child.window), x, y, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    XFlush(dpy);
    return true;
}

void UnmapChildWindow(const NativeWindow& child) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0) return;
    const ::Window w = static_cast<::Window>(child.window);
    XUnmapWindow(dpy, w);
    XSync(dpy, False);
    // Whichever notice is left over is dropped by the toolkit later: the
    // window is gone by then.
    XEvent unmapped;
    std::memset(&unmapped, 0, sizeof(unmapped));
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.send_event = True;
    unmapped.xunmap.display = dpy;
    unmapped.xunmap.event = w;
    unmapped.xunmap.window = w;
    XPutBackEvent(dpy, &unmapped);
}

bool ConfinePointer(const NativeWindow& child, bool on) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0) return false;
    const ::Window w = static_cast<::Window>(child.window);
    std::lock_guard<std::mutex> lock(g_confineLock);
    // A confinement that follows the window is lifted only once the new one
    // stands: the player's movements in between are held too.
    std::array<PointerBarrier, 4> previous{};
    auto old = g_barriers.find({dpy, w});
    if (old != g_barriers.end()) {
        previous = old->second;
        g_barriers.erase(old);
    }
    struct LiftPrevious {
        Display* dpy;
        const std::array<PointerBarrier, 4>& barriers;
        ~LiftPrevious() {
            DestroyBarriers(dpy, barriers);
            XFlush(dpy);
        }
    } lift{dpy, previous};
    if (!on) return true;
    if (!HaveBarriers(dpy)) return false;
    XWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof(attrs));
    ::Window through = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable || attrs.width <= 0 ||
        attrs.height <= 0 || !XTranslateCoordinates(dpy, w, attrs.root, 0, 0, &x, &y, &through)) {
        return false;
    }
    // The pointer stays on x..right-1 and y..bottom-1: a barrier crossed
    // towards the outside holds it on the inner side of the line. Each edge
    // runs one pixel past the corners, so that no diagonal movement slips out
    // between two edges.
    const int right = x + attrs.width;
    const int bottom = y + attrs.height;
    std::array<PointerBarrier, 4> barriers{};
    barriers[0] = XFixesCreatePointerBarrier(dpy, attrs.root, x, y - 1, x, bottom + 1, BarrierPositiveX, 0, nullptr);
    barriers[1] =
        XFixesCreatePointerBarrier(dpy, attrs.root, right, y - 1, right, bottom + 1, BarrierNegativeX, 0, nullptr);
    barriers[2] = XFixesCreatePointerBarrier(dpy, attrs.root, x - 1, y, right + 1, y, BarrierPositiveY, 0, nullptr);
    barriers[3] =
        XFixesCreatePointerBarrier(dpy, attrs.root, x - 1, bottom, right + 1, bottom, BarrierNegativeY, 0, nullptr);
    g_barriers[{dpy, w}] = barriers;
    return true;
}

bool PointerConfined(const NativeWindow& child) {
    Display* dpy = AsDisplay(child.display);
    std::lock_guard<std::mutex> lock(g_confineLock);
    return g_barriers.count({dpy, static_cast<::Window>(child.window)}) != 0;
}

namespace {

// The window's parent, and its top-level window (the child of the root on
// its way up); 0 when the window is gone.
bool AncestorsOf(Display* dpy, ::Window w, ::Window* parentOut, ::Window* topOut) {
    ::Window current = w;
    *parentOut = 0;
    *topOut = 0;
    for (int depth = 0; depth < 64; ++depth) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, current, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (current == w) *parentOut = parent;
        if (parent == 0 || parent == root) {
            *topOut = current;
            return true;
        }
        current = parent;
    }
    return false;
}

}  // namespace

FocusPlace InputFocusPlace(const NativeWindow& child) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0) return FocusPlace::Elsewhere;
    const ::Window w = static_cast<::Window>(child.window);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // None and PointerRoot name no window of the host.
    if (focus == None || focus == PointerRoot) return FocusPlace::Elsewhere;
    if (focus == w) return FocusPlace::Window;
    ::Window parent = 0, top = 0;
    if (!AncestorsOf(dpy, w, &parent, &top)) return FocusPlace::Elsewhere;
    if (focus == parent) return FocusPlace::Parent;
    ::Window focusParent = 0, focusTop = 0;
    if (!AncestorsOf(dpy, focus, &focusParent, &focusTop)) return FocusPlace::Elsewhere;
    return focusTop == top ? FocusPlace::HostWindow : FocusPlace::Elsewhere;
}

bool PointerOverHostWindow(const NativeWindow& child) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0) return false;
    ::Window parent = 0, top = 0;
    if (!AncestorsOf(dpy, static_cast<::Window>(child.window), &parent, &top)) return false;
    ::Window root = 0, under = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // The top-level window under the pointer (a child of the root window).
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &under, &rootX, &rootY, &x, &y, &mask)) return false;
    return under != 0 && under == top;
}

bool PointerInWindowArea(const NativeWindow& child) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0) return false;
    const ::Window w = static_cast<::Window>(child.window);
    XWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof(attrs));
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) return false;
    ::Window root = 0, under = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // Relative to the window; false when the pointer is on another screen.
    if (!XQueryPointer(dpy, w, &root, &under, &rootX, &rootY, &x, &y, &mask)) return false;
    return x >= 0 && y >= 0 && x < attrs.width && y < attrs.height;
}

bool PostButtonRelease(const NativeWindow& child, int button) {
    // The window system's numbers of the toolkit's buttons 1 to 5.
    static constexpr unsigned kButtons[] = {0, Button1, Button2, Button3, 8, 9};
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0 || button < 1 || button > 5) return false;
    const ::Window w = static_cast<::Window>(child.window);
    ::Window root = 0, under = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    // Where the pointer is, relative to the window, as a release reports it.
    if (!XQueryPointer(dpy, w, &root, &under, &rootX, &rootY, &x, &y, &mask)) return false;
    XEvent e;
    std::memset(&e, 0, sizeof(e));
    XButtonEvent& b = e.xbutton;
    b.type = ButtonRelease;
    b.display = dpy;
    b.window = w;
    b.root = root;
    b.subwindow = None;
    b.time = CurrentTime;
    b.x = x;
    b.y = y;
    b.x_root = rootX;
    b.y_root = rootY;
    // The state before the event: the button down.
    b.state = mask | (button <= 3 ? (Button1Mask << (kButtons[button] - 1)) : 0u);
    b.button = kButtons[button];
    b.same_screen = True;
    const bool sent = XSendEvent(dpy, w, False, ButtonReleaseMask, &e) != 0;
    XFlush(dpy);
    return sent;
}

bool TakeInputFocus(const NativeWindow& child, uint32_t time, FocusTake take) {
    Display* dpy = AsDisplay(child.display);
    // CurrentTime (0) would win over a choice the player made meanwhile.
    if (!dpy || child.window == 0 || time == CurrentTime) return false;
    const ::Window w = static_cast<::Window>(child.window);
    XWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof(attrs));
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) return false;
    // The server accepts a request whose time equals that of the focus's
    // last change, and the later of two such requests wins: a window the
    // window manager focused for a click stamped with the same millisecond
    // as `time` would lose the focus again. With the server held, the focus
    // read is the one the request meets; away from the host it is asked for
    // with the millisecond before, which such a choice refuses.
    XGrabServer(dpy);
    const FocusPlace place = InputFocusPlace(child);
    Time asked = static_cast<Time>(time);
    if (place == FocusPlace::Elsewhere)
        asked = take == FocusTake::ForInput ? static_cast<Time>(time - 1) : CurrentTime;
    if (place != FocusPlace::Window && asked != CurrentTime) XSetInputFocus(dpy, w, RevertToParent, asked);
    XUngrabServer(dpy);
    // Asked after the request: its answer tells whether the request took.
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == w;
}

namespace {

struct StampMatch {
    ::Window window;
    Atom atom;
};

Bool IsStampOf(Display*, XEvent* e, XPointer match) {
    const StampMatch& m = *reinterpret_cast<StampMatch*>(match);
    return e->type == PropertyNotify && e->xproperty.window == m.window && e->xproperty.atom == m.atom;
}

}  // namespace

uint32_t WindowSystemTime(const NativeWindow& child) {
    Display* dpy = AsDisplay(child.display);
    if (!dpy || child.window == 0) return 0;
    const ::Window w = static_cast<::Window>(child.window);
    XWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof(attrs));
    if (!XGetWindowAttributes(dpy, w, &attrs)) return 0;
    // Added to what the toolkit asked for, never in place of it.
    if ((attrs.your_event_mask & PropertyChangeMask) == 0)
        XSelectInput(dpy, w, attrs.your_event_mask | PropertyChangeMask);
    StampMatch match{w, XInternAtom(dpy, kStampAtom, False)};
    // Appending nothing changes nothing but is reported with the time.
    XChangeProperty(dpy, w, match.atom, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
    XSync(dpy, False);
    XEvent e;
    // Only that notice is taken from the queue; it is there after the sync
    // unless the window vanished meanwhile.
    if (!XCheckIfEvent(dpy, &e, &IsStampOf, reinterpret_cast<XPointer>(&match))) return 0;
    return static_cast<uint32_t>(e.xproperty.time);
}

void SyncDisplay(void* display) {
    if (Display* dpy = AsDisplay(display)) XSync(dpy, False);
}

namespace {

// The connections kept (see KeepProcessOnDisplayLoss), each with whether it
// was lost.
std::mutex g_keptLock;
std::map<Display*, bool>& g_keptDisplays = *new std::map<Display*, bool>();
XIOErrorHandler g_otherIOErrorHandler = nullptr;

// Marks a kept connection lost; false for any other connection.
bool MarkDisplayLost(Display* dpy) {
    {
        std::lock_guard<std::mutex> hold(g_keptLock);
        const auto kept = g_keptDisplays.find(dpy);
        if (kept == g_keptDisplays.end()) return false;
        if (kept->second) return true;
        kept->second = true;
    }
    LOG_ERROR("the window system's connection was lost");
    return true;
}

// Xlib's handler of a lost connection, for every connection of the process:
// the kept ones are marked, the others go to the handler set before (Xlib's
// own ends the process).
int OnDisplayIOError(Display* dpy) {
    if (MarkDisplayLost(dpy)) return 0;
    if (EndingAtOnce()) {
        LOG_ERROR("the window system's connection was lost: the program ends");
        fprintf(stderr, "the window system's connection was lost: the program ends\n");
        EndProcessAtOnce(1);
    }
    return g_otherIOErrorHandler ? g_otherIOErrorHandler(dpy) : 0;
}

// What Xlib calls after the handler above, for a kept connection: its
// default ends the process. Xlib took the connection's lock for this thread
// (for the exit it expected): it is given back, or every other thread's
// call on the connection (the drawing library's own exit work included)
// would wait for good.
void OnKeptDisplayExit(Display* dpy, void*) {
    MarkDisplayLost(dpy);
    XUnlockDisplay(dpy);
}

}  // namespace

void InstallDisplayLossHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_otherIOErrorHandler = XSetIOErrorHandler(OnDisplayIOError); });
}

void KeepProcessOnDisplayLoss(void* display) {
    Display* dpy = AsDisplay(display);
    if (!dpy) return;
    InstallDisplayLossHandler();
    {
        std::lock_guard<std::mutex> hold(g_keptLock);
        g_keptDisplays.emplace(dpy, false);
    }
    XSetIOErrorExitHandler(dpy, OnKeptDisplayExit, nullptr);
}

bool DisplayLost(void* display) {
    Display* dpy = AsDisplay(display);
    std::lock_guard<std::mutex> hold(g_keptLock);
    const auto kept = g_keptDisplays.find(dpy);
    return kept != g_keptDisplays.end() && kept->second;
}

void ForgetDisplay(void* display) {
    Display* dpy = AsDisplay(display);
    std::lock_guard<std::mutex> hold(g_keptLock);
    g_keptDisplays.erase(dpy);
}

int DisplayFd(void* display) {
    Display* dpy = AsDisplay(display);
    return dpy ? ConnectionNumber(dpy) : -1;
}

int DisplayPendingEvents(void* display) {
    Display* dpy = AsDisplay(display);
    return dpy ? XPending(dpy) : 0;
}

uint64_t NextRequestSerial(void* display) {
    Display* dpy = AsDisplay(display);
    return dpy ? static_cast<uint64_t>(XNextRequest(dpy)) : 0;
}

namespace {

// The posting connection, opened on first use (under g_postLock); null when
// there is none or it was lost.
Display* PostDisplayLocked() {
    if (!g_postDisplay) {
        Display* opened = XOpenDisplay(nullptr);
        if (!opened) return nullptr;
        // Used from the library's threads: the X server going away ends
        // the posting, not the process from that thread.
        KeepProcessOnDisplayLoss(opened);
        g_postDisplay = opened;
    }
    return DisplayLost(g_postDisplay) ? nullptr : g_postDisplay;
}

}  // namespace

uint32_t WindowSystemTimeNow() {
    std::lock_guard<std::mutex> lock(g_postLock);
    Display* dpy = PostDisplayLocked();
    if (!dpy) return 0;
    XErrorTrap errors(dpy);
    return ServerTimeNow(dpy, errors);
}

bool PostWindowMessage(std::uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t time) {
    if (window == 0) return false;
    std::lock_guard<std::mutex> lock(g_postLock);
    Display* dpy = PostDisplayLocked();
    if (!dpy) return false;
    const ::Window target = static_cast<::Window>(window);
    XErrorTrap errors(dpy);
    const Atom messageAtom = XInternAtom(dpy, kMessageAtom, False);
    const Atom embedded = XInternAtom(dpy, kEmbeddedAtom, False);
    ::Window root = 0, parentOfTarget = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    const bool exists = XQueryTree(dpy, target, &root, &parentOfTarget, &children, &count) != 0;
    const bool ok = exists && errors.Sync();
    if (ok) {
        if (time == 0) time = ServerTimeNow(dpy, errors);
        if (IsEmbedded(dpy, target, embedded)) SendMessageTo(dpy, target, messageAtom, message, wParam, lParam, time);
        for (unsigned i = 0; i < count; ++i) {
            if (IsEmbedded(dpy, children[i], embedded))
                SendMessageTo(dpy, children[i], messageAtom, message, wParam, lParam, time);
        }
    }
    if (children) XFree(children);
    // Sent before the call returns; a child that vanished meanwhile only
    // brings an error noted here.
    errors.Sync();
    return ok;
}

namespace {

// The XInput extension's major opcode on a connection (0: none), asked once.
int XInputOpcode(Display* dpy) {
    static std::mutex lock;
    static std::map<Display*, int>& opcodes = *new std::map<Display*, int>();  // never destroyed: see g_barriers
    std::lock_guard<std::mutex> hold(lock);
    const auto known = opcodes.find(dpy);
    if (known != opcodes.end()) return known->second;
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &opcode, &firstEvent, &firstError)) opcode = 0;
    opcodes[dpy] = opcode;
    return opcode;
}

}  // namespace

bool ReadNativeEvent(const void* event, NativeEvent* out) {
    if (!out) return false;
    *out = NativeEvent{};
    if (!event) return false;
    const XEvent& xe = *static_cast<const XEvent*>(event);
    out->serial = static_cast<uint64_t>(xe.xany.serial);
    switch (xe.type) {
    case ConfigureNotify:
        out->kind = NativeEvent::HostConfigured;
        out->window = xe.xconfigure.window;
        out->width = xe.xconfigure.width;
        out->height = xe.xconfigure.height;
        return true;
    case ReparentNotify:
        out->kind = NativeEvent::HostReparented;
        out->window = xe.xreparent.window;
        return true;
    case DestroyNotify:
        out->kind = NativeEvent::Destroyed;
        out->window = xe.xdestroywindow.window;
        return true;
    case ClientMessage: {
        if (xe.xclient.format != 32 || !xe.xclient.display) return false;
        // Only asked for when the atom exists: a connection that never saw
        // one cannot have been sent one.
        const Atom messageAtom = XInternAtom(xe.xclient.display, kMessageAtom, True);
        if (messageAtom == None || xe.xclient.message_type != messageAtom) return false;
        out->kind = NativeEvent::Message;
        out->window = xe.xclient.window;
        out->message = static_cast<uint32_t>(xe.xclient.data.l[0]);
        out->wParam = static_cast<uintptr_t>(xe.xclient.data.l[1]);
        out->lParam = static_cast<intptr_t>(xe.xclient.data.l[2]);
        out->time = static_cast<uint32_t>(xe.xclient.data.l[3]);
        return true;
    }
    case KeyPress:
    case KeyRelease:
        out->kind = NativeEvent::Input;
        out->window = xe.xkey.window;
        out->time = static_cast<uint32_t>(xe.xkey.time);
        out->key = true;
        return true;
    case ButtonPress:
    case ButtonRelease:
        // One that PostButtonRelease sent is none of the player's.
        if (xe.xbutton.send_event) break;
        out->kind = NativeEvent::Input;
        out->window = xe.xbutton.window;
        out->time = static_cast<uint32_t>(xe.xbutton.time);
        return true;
    case GenericEvent:
        if (!xe.xcookie.display || xe.xcookie.evtype != XI_Motion ||
            xe.xcookie.extension != XInputOpcode(xe.xcookie.display))
            break;
        out->kind = NativeEvent::Motion;
        out->generic = true;
        return true;
    case FocusOut:
        out->kind = NativeEvent::FocusLeft;
        out->window = xe.xfocus.window;
        return true;
    case EnterNotify:
    case LeaveNotify:
        // The pointer's leaving for a grab: the grab's button never reaches
        // the window. Any other crossing is told with where and when it was.
        out->kind = xe.type == LeaveNotify && xe.xcrossing.mode == NotifyGrab ? NativeEvent::PointerTaken
                                                                              : NativeEvent::Crossing;
        out->window = xe.xcrossing.window;
        out->time = static_cast<uint32_t>(xe.xcrossing.time);
        out->x = xe.xcrossing.x;
        out->y = xe.xcrossing.y;
        return true;
    case MotionNotify:
        out->kind = NativeEvent::Motion;
        out->window = xe.xmotion.window;
        out->time = static_cast<uint32_t>(xe.xmotion.time);
        out->x = xe.xmotion.x;
        out->y = xe.xmotion.y;
        return true;
    default:
        break;
    }
    out->serial = 0;
    return false;
}

}  // namespace win
