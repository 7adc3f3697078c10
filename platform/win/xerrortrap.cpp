#include "xerrortrap.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace win {

namespace {

std::mutex g_lock;
// The traps that live. Never destroyed: a host's exit() runs the static
// destructors while the library's threads may still end their traps.
std::vector<XErrorTrap*>& g_traps = *new std::vector<XErrorTrap*>();
// The handler the layer's replaced, which gets the other connections' errors.
XErrorHandler g_before = nullptr;
// Set while this thread runs the replaced handler: a handler set after the
// layer's that hands its errors back here is not called again in a loop.
thread_local bool t_inBefore = false;

}  // namespace

int OnLayerXError(Display* display, XErrorEvent* error) {
    std::vector<XErrorTrap::Notice> notices;
    bool trapped = false;
    XErrorHandler before = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (XErrorTrap* trap : g_traps) {
            if (trap->display_ != display) continue;
            trapped = true;
            ++trap->errors_;
            if (trap->notice_ && std::find(notices.begin(), notices.end(), trap->notice_) == notices.end())
                notices.push_back(trap->notice_);
        }
        before = g_before;
    }
    if (trapped) {
        for (XErrorTrap::Notice notice : notices) notice(display, *error);
        return 0;
    }
    if (!before || t_inBefore) return 0;
    t_inBefore = true;
    const int result = before(display, error);
    t_inBefore = false;
    return result;
}

XErrorTrap::XErrorTrap(Display* display, Notice notice) : display_(display), notice_(notice) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_traps.push_back(this);
    const XErrorHandler replaced = XSetErrorHandler(&OnLayerXError);
    if (replaced != &OnLayerXError) g_before = replaced;
}

XErrorTrap::~XErrorTrap() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_traps.erase(std::remove(g_traps.begin(), g_traps.end(), this), g_traps.end());
    if (!g_traps.empty()) return;
    // Put back only over the layer's own: one set since stays.
    const XErrorHandler now = XSetErrorHandler(g_before);
    if (now != &OnLayerXError) XSetErrorHandler(now);
}

bool XErrorTrap::Sync() {
    if (!display_) return false;
    XSync(display_, False);
    return errors_.load() == 0;
}

}  // namespace win
