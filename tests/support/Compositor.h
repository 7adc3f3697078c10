// A compositing manager (xcompmgr) on the process's X server (DISPLAY), as a
// player's desktop runs one: windows with a transparent background show what
// lies below their transparent parts (rounded corners, an outer margin).
// Without one the X server shows those parts black. Started by start(),
// ended (by its pid) with the object; it also ends with the process that
// started it.
// Threads: one thread; start() before the windows under test are shown.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>

namespace testsupport {

class Compositor {
public:
    Compositor() = default;
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;
    ~Compositor() { stop(); }

    // True once the compositing manager owns the screen's _NET_WM_CM_S0
    // selection. Waits up to a minute (a loaded machine starts it slowly);
    // false at once when it could not start or ended.
    bool start() {
        if (m_running) return true;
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
            execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
            _exit(127);
        }
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            stop();
            return false;
        }
        const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_running && std::chrono::steady_clock::now() < deadline) {
            m_running = XGetSelectionOwner(d, selection) != 0;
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

private:
    pid_t m_pid = 0;
    bool m_running = false;
};

}  // namespace testsupport
