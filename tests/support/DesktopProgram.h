// A desktop program (window manager, compositing manager) run for a test on
// the process's X server (DISPLAY). Started by start(), ended (by its pid)
// with the object; it also ends with the process that started it.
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
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class DesktopProgram {
public:
    DesktopProgram() = default;
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;
    ~DesktopProgram() { stop(); }

    // Runs args (the program first, found on PATH, its output thrown away)
    // and returns true once ready(display) says it has taken up its duties.
    // Waits up to a minute (a loaded machine starts it slowly); false at
    // once when it could not start or ended.
    bool start(const std::vector<std::string>& args, const std::function<bool(Display*)>& ready) {
        if (m_running) return true;
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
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
            execvp(argv[0], argv.data());
            _exit(127);
        }
        Display* d = XOpenDisplay(nullptr);
        if (!d) {
            stop();
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_running && std::chrono::steady_clock::now() < deadline) {
            m_running = ready(d);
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
            // A program a test has held (SIGSTOP) ends only once it runs.
            kill(m_pid, SIGCONT);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
        m_running = false;
    }

    bool running() const { return m_running; }

    // The program's process while it runs (0 otherwise), for a test that
    // holds it (SIGSTOP) to see what the others do while it lags.
    pid_t pid() const { return m_running ? m_pid : 0; }

private:
    pid_t m_pid = 0;
    bool m_running = false;
};

}  // namespace testsupport
