// The openbox window manager on the process's X server (DISPLAY), for tests
// of what a desktop's window manager does to the client's windows: frames,
// placement, focus. Started by start(), ended (by its pid) with the object;
// it also ends with the process that started it.
// Threads: one thread; start() before the windows under test are shown.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace testsupport {

class WindowManager {
public:
    WindowManager() = default;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    ~WindowManager() { stop(); }

    // True once openbox owns the screen's WM_S0 selection (it manages the
    // screen then), within about 10 s.
    bool start() {
        if (m_pid > 0) return true;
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
        if (!d) return false;
        const Atom selection = XInternAtom(d, "WM_S0", False);
        bool owned = false;
        for (int i = 0; i < 200 && !owned; ++i) {
            owned = XGetSelectionOwner(d, selection) != 0;
            if (!owned) usleep(50 * 1000);
        }
        XCloseDisplay(d);
        return owned;
    }

    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

}  // namespace testsupport
