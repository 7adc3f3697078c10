/*
 * Keeps chosen windows at a fixed width-to-height ratio through their WM_NORMAL_HINTS, which
 * window managers consult when resizing. HoldWindowShape records the hold and has Apply merge it
 * into the hints by way of WithShape. If another program or toolkit rewrites the hints later, the
 * change arrives as an event on the shared connection, and TakeWindowShapeEvents applies the
 * recorded hold again. The owner of the event loop therefore has to watch WindowShapeEventFd and
 * call TakeWindowShapeEvents when it becomes readable.
 */
#include "windowshape.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <map>

#include "xerrortrap.h"

namespace win {

namespace {

// A width and height of 0 mean no hold; Apply then takes the fields out, using top to recognise
// the base size.
struct Held {
    int width = 0;
    int height = 0;
    int top = 0;
};

// Stays open between calls, because the event selections belong to this connection and would end
// with it.
Display* g_display = nullptr;
std::map<Window, Held> g_held;
bool OpenDisplay() {
    if (!g_display) g_display = XOpenDisplay(nullptr);
    return g_display != nullptr;
}

constexpr long kAspect = PAspect;
constexpr long kBase = PBaseSize;

// Puts the hold's fields into the window's hints when they lack them (or
// takes them out, for a window no longer held). False when the X server
// failed a request.
bool Apply(Window window, const Held& held) {
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return false;
    long supplied = 0;
    // Without readable hints the window starts from none, so just the hold's fields are set.
    if (!XGetWMNormalHints(g_display, window, hints, &supplied)) hints->flags = 0;
    ShapeHints now;
    now.flags = hints->flags;
    now.minAspectX = hints->min_aspect.x;
    now.minAspectY = hints->min_aspect.y;
    now.maxAspectX = hints->max_aspect.x;
    now.maxAspectY = hints->max_aspect.y;
    now.baseWidth = hints->base_width;
    now.baseHeight = hints->base_height;
    const ShapeHints wanted = WithShape(now, held.width, held.height, held.top);
    // Our own write also comes back as a property event. Writing only on a difference stops that
    // from going round for ever.
    const bool same = wanted.flags == now.flags &&
                      (!(wanted.flags & kAspect) ||
                       (wanted.minAspectX == now.minAspectX && wanted.minAspectY == now.minAspectY &&
                        wanted.maxAspectX == now.maxAspectX && wanted.maxAspectY == now.maxAspectY)) &&
                      (!(wanted.flags & kBase) ||
                       (wanted.baseWidth == now.baseWidth && wanted.baseHeight == now.baseHeight));
    if (!same) {
        // The rest of the structure goes back as it was read, so other hints such as a minimum
        // size survive.
        hints->flags = wanted.flags;
        hints->min_aspect.x = wanted.minAspectX;
        hints->min_aspect.y = wanted.minAspectY;
        hints->max_aspect.x = wanted.maxAspectX;
        hints->max_aspect.y = wanted.maxAspectY;
        hints->base_width = wanted.baseWidth;
        hints->base_height = wanted.baseHeight;
        XSetWMNormalHints(g_display, window, hints);
    }
    XFree(hints);
    return true;
}

}  // namespace

// Compares the numbers, not the ratio: hints of 32 by 18 do not count as holding 16 by 9.
bool HoldsShape(const ShapeHints& h, int width, int height, int top) {
    return (h.flags & kAspect) && (h.flags & kBase) && h.minAspectX == width && h.minAspectY == height &&
           h.maxAspectX == width && h.maxAspectY == height && h.baseWidth == 0 && h.baseHeight == top;
}

ShapeHints WithShape(ShapeHints h, int width, int height, int top) {
    if (width > 0 && height > 0) {
        h.flags |= kAspect | kBase;
        h.minAspectX = h.maxAspectX = width;
        h.minAspectY = h.maxAspectY = height;
        h.baseWidth = 0;
        // The base size is subtracted before the ratio is checked, so a strip of this height stays
        // out of it: 16 by 9 with top 30 allows 1600 by 930, since 930 - 30 = 900.
        h.baseHeight = top < 0 ? 0 : top;
        return h;
    }
    h.flags &= ~kAspect;
    h.minAspectX = h.minAspectY = h.maxAspectX = h.maxAspectY = 0;
    // The base size the hold put there (a toolkit's own stays).
    if ((h.flags & kBase) && h.baseWidth == 0 && h.baseHeight == (top < 0 ? 0 : top)) {
        h.flags &= ~kBase;
        h.baseHeight = 0;
    }
    return h;
}

bool HoldWindowShape(std::uintptr_t window, int width, int height, int top) {
    if (window == 0 || !OpenDisplay()) return false;
    const Window target = static_cast<Window>(window);
    XErrorTrap errors(g_display);
    const bool hold = width > 0 && height > 0;
    Held held;
    auto it = g_held.find(target);
    if (hold) {
        held = Held{width, height, top};
        // Selected once per window, before the hints are written, so that later rewrites and the
        // window's end are reported.
        if (it == g_held.end()) XSelectInput(g_display, target, PropertyChangeMask | StructureNotifyMask);
        g_held[target] = held;
    } else {
        // Ended: the fields the hold put there go (its base height kept to
        // recognise them).
        held.top = it != g_held.end() ? it->second.top : top;
        if (it != g_held.end()) {
            g_held.erase(it);
            XSelectInput(g_display, target, NoEventMask);
        }
    }
    Apply(target, held);
    const bool ok = errors.Sync();
    // A hold that failed, for instance on a missing window, must not stay recorded.
    if (!ok && hold) g_held.erase(target);
    return ok;
}

// Gives -1 until a first HoldWindowShape call has opened the connection.
int WindowShapeEventFd() { return g_display ? ConnectionNumber(g_display) : -1; }

void TakeWindowShapeEvents() {
    if (!g_display) return;
    XErrorTrap errors(g_display);
    // XPending keeps this from blocking, as XNextEvent would on an empty queue.
    while (XPending(g_display) > 0) {
        XEvent event;
        XNextEvent(g_display, &event);
        if (event.type == DestroyNotify) {
            // The server may give the id to a new window later, which must not inherit the hold.
            g_held.erase(event.xdestroywindow.window);
        } else if (event.type == PropertyNotify && event.xproperty.atom == XA_WM_NORMAL_HINTS &&
                   event.xproperty.state == PropertyNewValue) {
            // Events may still be queued for a window released since; it is no longer found and
            // stays untouched.
            auto it = g_held.find(event.xproperty.window);
            if (it != g_held.end()) Apply(it->first, it->second);
        }
    }
    errors.Sync();
}

}  // namespace win
