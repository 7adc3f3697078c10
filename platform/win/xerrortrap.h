// Internal to platform/win: X errors of the layer's own connections noted
// instead of ending the process.
//
// Xlib has one error handler for the whole process, and its default one ends
// the process. A trap notes the errors of one connection while it lives (a
// window that vanished between a look-up and a request). While any trap
// lives, the layer's one handler stands: it counts an error for every trap on
// the connection the error came from and hands the errors of every other
// connection to the handler it replaced. When the last trap ends, that
// handler is put back (unless another one was set since). Traps may live on
// any thread and end in any order.
#pragma once

#include <X11/Xlib.h>

#include <atomic>

namespace win {

class XErrorTrap {
public:
    // Also called, outside the layer's lock, for each error noted by this
    // trap (on the thread that read the error).
    using Notice = void (*)(Display* display, const XErrorEvent& error);

    // Notes the errors of `display` from now on. The layer's handler is set
    // again if another one took its place meanwhile.
    explicit XErrorTrap(Display* display, Notice notice = nullptr);
    // Sends no request: call Sync() first to settle the requests under way,
    // or end the trap after the connection is closed (or lost).
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the X server has handled every request sent so far; true
    // when none of the requests since the trap was set failed.
    bool Sync();
    // The errors noted so far (read after a sync to include every request).
    int Errors() const { return errors_.load(); }
    Display* display() const { return display_; }

private:
    friend int OnLayerXError(Display*, XErrorEvent*);
    Display* const display_;
    const Notice notice_;
    std::atomic<int> errors_{0};
};

}  // namespace win
