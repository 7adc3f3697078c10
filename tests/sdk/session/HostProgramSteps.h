// Steps shared by the small host programs of these tests (each a process of
// its own that uses the library through its exported calls only): the status
// codes heard, waiting for a condition, and whether the game window inside
// the host's X window shows the picture.
#pragma once

#include "winkqsdk.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace hostprogram {

using Clock = std::chrono::steady_clock;

constexpr int kMostCodes = 256;

// Written by the library's threads; trivially destructible, so an exit leaves
// it alone.
inline std::atomic<int> g_codes[kMostCodes];
inline std::atomic<int> g_codeCount{0};

// Keeps a status event's code; the code, or 0 for any other event.
inline int RecordStatus(int type, void* data) {
    if (type != SDK_EVENT_STATUS || data == nullptr) return 0;
    const int code = static_cast<SdkStatusEvent*>(data)->code;
    const int n = g_codeCount.fetch_add(1);
    if (n < kMostCodes) g_codes[n].store(code);
    return code;
}

inline bool Seen(int code) {
    const int n = std::min(g_codeCount.load(), kMostCodes);
    for (int i = 0; i < n; ++i) {
        if (g_codes[i].load() == code) return true;
    }
    return false;
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The game window shows the picture: some pixel of the middle row is neither
// black nor the window's background.
inline bool ShowsPicture(Display* dpy, Window host) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, host, &root, &parent, &children, &count)) return false;
    const Window game = count > 0 ? children[0] : 0;
    if (children != nullptr) XFree(children);
    if (game == 0) return false;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, game, &attrs) || attrs.map_state != IsViewable) return false;
    XImage* image = XGetImage(dpy, game, 0, attrs.height / 2, attrs.width, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    int lit = 0;
    for (int x = 0; x < attrs.width; x += 4) {
        if ((XGetPixel(image, x, 0) & 0xFFFFFF) > 0x202020) ++lit;
    }
    XDestroyImage(image);
    return lit > 4;
}

}  // namespace hostprogram
