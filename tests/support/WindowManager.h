// The openbox window manager on the process's X server (DISPLAY), for tests
// of what a desktop's window manager does to the client's windows: frames,
// placement, focus. Started by start(), ended (by its pid) with the object;
// it also ends with the process that started it. A gtest program registers
// it as an environment through WindowManagerEnvironment.h.
// Threads: one thread; start() before the windows under test are shown.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "DesktopProgram.h"

namespace testsupport {

class WindowManager {
public:
    // True once openbox manages the screen: it owns the screen's WM_S0
    // selection and names its check window on the root window; see
    // DesktopProgram::start.
    bool start() {
        return m_program.start({"openbox", "--sm-disable"}, [](Display* d) {
            const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
            bool named = false;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                   &after, &data) == Success &&
                count == 1) {
                named = true;
            }
            if (data) XFree(data);
            return named && XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != 0;
        });
    }

    void stop() { m_program.stop(); }

    bool running() const { return m_program.running(); }

    // Its process (0 when it does not run), for a test that holds it
    // (SIGSTOP) to see what the program does while the window manager lags.
    pid_t pid() const { return m_program.pid(); }

    // Returns once the window manager has dealt with everything the X server
    // did before the call (windows mapped, unmapped, clicked): it answers a
    // request for the frame sizes of a window of ours in the order it reads
    // its events. False when it did not answer by the deadline.
    bool sync(int capMs = 30000) const { return running() && syncWithRunning(capMs); }

    // The same for a window manager that another object started (the test
    // program's main).
    static bool syncWithRunning(int capMs = 30000) {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return false;
        const Atom request = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
        const Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
        XSetWindowAttributes attrs;
        attrs.event_mask = PropertyChangeMask;
        const ::Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWEventMask, &attrs);
        XEvent ev;
        std::memset(&ev, 0, sizeof(ev));
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = request;
        ev.xclient.format = 32;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(dpy);
        bool answered = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(capMs);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            while (!answered && XPending(dpy) > 0) {
                XNextEvent(dpy, &ev);
                answered = ev.type == PropertyNotify && ev.xproperty.atom == extents;
            }
            if (!answered) {
                // Until the connection has something to read (or the deadline).
                pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                poll(&fd, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 1000))));
            }
        }
        XDestroyWindow(dpy, w);
        XCloseDisplay(dpy);
        return answered;
    }

private:
    DesktopProgram m_program;
};

// The test program's own window manager (started by its main, see
// QtTestMain.cpp, which names it in KQ_TEST_WINDOW_MANAGER_PID) held with
// SIGSTOP while the object lives or until release(): what the windows ask of
// it waits, as it does on a machine under load. It then runs on from where
// it stood.
class HeldWindowManager {
public:
    HeldWindowManager() : HeldWindowManager(NamedPid()) {}
    // The window manager of that process id (a WindowManager's pid()), which
    // must be a child of this process.
    explicit HeldWindowManager(pid_t pid) : m_pid(pid) {
        int status = 0;
        if (m_pid <= 0 || kill(m_pid, SIGSTOP) != 0 || waitpid(m_pid, &status, WUNTRACED) != m_pid ||
            !WIFSTOPPED(status)) {
            if (m_pid > 0) kill(m_pid, SIGCONT);
            m_pid = 0;
        }
    }
    ~HeldWindowManager() { release(); }
    HeldWindowManager(const HeldWindowManager&) = delete;
    HeldWindowManager& operator=(const HeldWindowManager&) = delete;

    bool held() const { return m_pid > 0; }
    void release() {
        if (m_pid > 0) kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    static pid_t NamedPid() {
        const char* text = std::getenv("KQ_TEST_WINDOW_MANAGER_PID");
        return text ? static_cast<pid_t>(std::atol(text)) : 0;
    }

    pid_t m_pid = 0;
};

}  // namespace testsupport
