// Alt+Tab as a player presses it under a window manager, through XTest: Alt
// is let go once the window manager shows the windows it cycles through (let
// go before, the window manager may miss the release and keep cycling).
// Include after the X11 headers; waits through the Qt-pumping WaitForQt, so
// the program under test reads its events meanwhile.
// Threads: the GUI thread.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

#include "QtWaitFor.h"

namespace testsupport {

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

// Presses Alt+Tab; true when the window manager showed its cycling popup.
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
