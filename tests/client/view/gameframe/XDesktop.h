// What the cloud window tests read of the desktop and do on it through the
// X server: the pointer's place, the override-redirect windows shown, and
// Alt+Tab as a player presses it under a window manager.
// Include after the X11 headers; PressAltTab waits through the Qt-pumping
// WaitForQt, so the program under test reads its events meanwhile.
// Threads: the GUI thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QPoint>

#include <algorithm>
#include <vector>

#include "QtWaitFor.h"

namespace testsupport {

// Where the pointer is on the screen.
inline QPoint PointerOnScreen(Display* dpy) {
    ::Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return QPoint(rx, ry);
}

// The override-redirect windows shown on the screen (the window manager's
// own popups among them).
inline std::vector<::Window> ShownOverrideRedirectWindows(Display* dpy) {
    std::vector<::Window> shown;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return shown;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, children[i], &a) && a.override_redirect && a.map_state == IsViewable)
            shown.push_back(children[i]);
    }
    if (children) XFree(children);
    return shown;
}

// Presses Alt+Tab through XTest; true when the window manager showed its
// cycling popup. Alt is let go once it shows (let go before, the window
// manager may miss the release and keep cycling).
inline bool PressAltTab(Display* dpy) {
    const auto key = [dpy](KeySym k, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), down ? True : False, 0);
        XFlush(dpy);
    };
    const std::vector<::Window> before = ShownOverrideRedirectWindows(dpy);
    key(XK_Alt_L, true);
    key(XK_Tab, true);
    key(XK_Tab, false);
    const bool cycling = WaitForQt([&] {
        for (::Window w : ShownOverrideRedirectWindows(dpy)) {
            if (std::find(before.begin(), before.end(), w) == before.end()) return true;
        }
        return false;
    });
    key(XK_Alt_L, false);
    return cycling;
}

}  // namespace testsupport
