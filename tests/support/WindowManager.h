// The openbox window manager on the process's X server (DISPLAY), for tests
// of what a desktop's window manager does to the client's windows: frames,
// placement, focus. Started by start(), ended (by its pid) with the object;
// it also ends with the process that started it. A gtest program registers
// it as an environment through WindowManagerEnvironment.h.
// Threads: one thread; start() before the windows under test are shown.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

class WindowManager {
public:
    WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager() { stop(); }

    // True once openbox manages the screen: it owns the screen's WM_S0
    // selection and names its check window on the root window. Waits up to
    // a minute (a loaded machine starts it slowly); false at once when
    // openbox could not start or ended.
    bool start() {
        if (m_running) return true;
        std::vector<std::string> args = {"openbox", "--sm-disable"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) {
            m_pid = 0;
            return false;
        }
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp("openbox", argv.data());
            _exit(127);
        }
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            stop();
            return false;
        }
        const Atom selection = XInternAtom(d, "WM_S0", False);
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_running && std::chrono::steady_clock::now() < deadline) {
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
            m_running = named && XGetSelectionOwner(d, selection) != 0;
            if (!m_running) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = 0;
                    break;
                }
                usleep(10 * 1000);
            }
        }
        XCloseDisplay(d);
        if (!m_running) stop();
        return m_running;
    }

    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
        m_running = false;
    }

    bool running() const { return m_running; }

    // Returns once the window manager has dealt with everything the X server
    // did before the call (windows mapped, unmapped, clicked): it answers a
    // request for the frame sizes of a window of ours in the order it reads
    // its events. False when it did not answer by the deadline.
    bool sync(int capMs = 30000) const { return m_running && syncWithRunning(capMs); }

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
    pid_t m_pid = 0;
    bool m_running = false;
};

}  // namespace testsupport
