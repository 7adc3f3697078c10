// A window manager (openbox) on the test program's X server, for tests where
// focus, window activation or clicks that the window manager takes matter.
// A gtest environment: SetUp starts openbox on DISPLAY (the program's own X
// server, see PrivateXServer) and returns once it manages the screen;
// TearDown ends it by its process id. Without openbox or a display it does
// nothing, and running() says so. Header only; register it once per program:
//   const auto* g_wm = ::testing::AddGlobalTestEnvironment(new testsupport::WindowManager());
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

// After gtest: Xlib defines None, which gtest also names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

class WindowManager : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) return;
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        std::vector<char*> argv = {const_cast<char*>("openbox"), const_cast<char*>("--sm-disable"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&m_pid, "openbox", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = 0;
            XCloseDisplay(dpy);
            return;
        }
        // Managing: it names its check window on the root window.
        const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_running && std::chrono::steady_clock::now() < deadline) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                   &after, &data) == Success &&
                count == 1)
                m_running = true;
            if (data) XFree(data);
            if (!m_running) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = 0;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        XCloseDisplay(dpy);
    }
    void TearDown() override {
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
    bool sync(int capMs = 30000) const {
        if (!m_running) return false;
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
