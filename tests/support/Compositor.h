// A compositing manager (xcompmgr) on the process's X server (DISPLAY), as a
// player's desktop runs one: windows with a transparent background show what
// lies below their transparent parts (rounded corners, an outer margin).
// Without one the X server shows those parts black. Started by start(),
// ended (by its pid) with the object; it also ends with the process that
// started it.
// Threads: one thread; start() before the windows under test are shown.
#pragma once

#include <X11/Xlib.h>

#include "DesktopProgram.h"

namespace testsupport {

class Compositor {
public:
    // True once the compositing manager owns the screen's _NET_WM_CM_S0
    // selection; see DesktopProgram::start.
    bool start() {
        return m_program.start({"xcompmgr"}, [](Display* d) {
            return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != 0;
        });
    }

    void stop() { m_program.stop(); }

    // Its process while it runs (0 otherwise); see DesktopProgram::pid.
    pid_t pid() const { return m_program.pid(); }

private:
    DesktopProgram m_program;
};

}  // namespace testsupport
