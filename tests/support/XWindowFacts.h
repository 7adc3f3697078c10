// What the X server says of a native window, read on the test's own
// connection: where it shows on the screen and which window it is a dialog
// of. Header only.
//
// Threads: one thread of a test program (the connection is the program's
// own, opened at the first call).
#pragma once

#include <QRect>

// After everything that names None, Bool or Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

// The test program's own connection to the X server of DISPLAY; null
// without one.
inline Display* TestXServer() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

// Where the X server shows a native window (root coordinates); empty when
// it cannot say.
inline QRect OnScreen(unsigned long id) {
    Display* x = TestXServer();
    XWindowAttributes a;
    int left = 0, top = 0;
    ::Window child = 0;
    if (!x || !XGetWindowAttributes(x, id, &a) ||
        !XTranslateCoordinates(x, id, DefaultRootWindow(x), 0, 0, &left, &top, &child))
        return QRect();
    return QRect(left, top, a.width, a.height);
}

// The window a window is a dialog of (WM_TRANSIENT_FOR), 0 when none.
inline unsigned long TransientFor(unsigned long id) {
    ::Window owner = 0;
    if (!TestXServer() || !XGetTransientForHint(TestXServer(), id, &owner)) return 0;
    return owner;
}

// Where the X server shows a window with the frame its window manager gave
// it (_NET_FRAME_EXTENTS), read on `d`; empty when it cannot say.
inline QRect FrameOnScreen(Display* d, unsigned long w) {
    QRect area = OnScreen(w);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (!area.isEmpty() &&
        XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                           &n, &after, &data) == Success &&
        data && n == 4) {
        const long* e = reinterpret_cast<const long*>(data);  // left, right, top, bottom
        area.adjust(-static_cast<int>(e[0]), -static_cast<int>(e[2]), static_cast<int>(e[1]), static_cast<int>(e[3]));
    }
    if (data) XFree(data);
    return area;
}

}  // namespace testsupport
