// What the X server says of a native window, read on the test's own
// connection: where it shows on the screen and which window it is a dialog
// of. Header only.
//
// Threads: one thread of a test program (the connection is the program's
// own, opened at the first call).
#pragma once

#include <QRect>

// After everything that names None, Bool or Status.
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

}  // namespace testsupport
