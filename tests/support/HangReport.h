// A report of a test that hangs: when one test has run longer than a limit
// (below CTest's time-out, which kills the process without a word), its name
// and the stack of the process's main thread (the GUI thread of the widget
// tests) go to stderr, once per test, so that the run's log shows where it
// stood. Frames name the exported functions of their libraries; the others
// are library + offset, for addr2line. A process that runs more than one test
// (a group of short tests) then ends itself, failing, so that the hung test
// is the one named and the group does not wait for CTest's time-out. Where
// gdb is installed, every thread's stack goes to stderr too (a hang is most
// often a wait on another thread), but only when the process is at its end:
// gdb stops every thread while it reads them, tens of seconds in a loaded
// sanitizer build, and a slow test that is still moving (one whose hosts
// talk to the service in its process) would fail from that pause alone. So
// a group's process prints them before it ends itself, and a process of one
// test 60 s before CTest's time-out for it (KQ_TEST_TIMEOUT, in seconds,
// which the registration of the tests sets). Every test program has one
// (HangWatch.cpp, which kq_add_gtest links in).
#pragma once

#include <execinfo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class HangReport : public ::testing::EmptyTestEventListener {
public:
    // Adds the report to gtest's listeners (which own it). The watching thread
    // is joined when gtest deletes its listeners at exit.
    static void Install(std::chrono::seconds limit) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new HangReport(limit));
    }

    ~HangReport() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_watcher.joinable()) m_watcher.join();
    }

    void OnTestProgramStart(const ::testing::UnitTest& unit) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endsProcess = unit.test_to_run_count() > 1;
    }
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = std::string(info.test_suite_name()) + "." + info.name();
        m_started = std::chrono::steady_clock::now();
        m_running = true;
        m_reported = false;
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }

private:
    explicit HangReport(std::chrono::seconds limit) : m_limit(limit), m_main(pthread_self()) {
        std::snprintf(m_pid, sizeof m_pid, "%ld", static_cast<long>(getpid()));
        if (const char* timeout = std::getenv("KQ_TEST_TIMEOUT")) {
            const long seconds = std::strtol(timeout, nullptr, 10);
            if (seconds > 60) m_lastLook = std::chrono::seconds(seconds - 60);
        }
        // The first call loads the unwinder, which a signal handler must not do.
        void* frames[1];
        backtrace(frames, 1);
        m_watcher = std::thread([this] { Watch(); });
    }

    static void PrintStack(int) {
        void* frames[64];
        const int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, STDERR_FILENO);
        s_printed.store(true);
    }

    // Every thread's stack by gdb, when it is there; at most 120 s. Nothing
    // here allocates: a hang may hold the allocator's or the unwinder's lock.
    void PrintAllThreads() {
        static const char kGdb[] = "/usr/bin/gdb";
        if (access(kGdb, X_OK) != 0) return;
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        static const char kTitle[] = "every thread's stack:\n";
        if (write(STDERR_FILENO, kTitle, sizeof kTitle - 1) < 0) return;
        const char* argv[] = {kGdb, "-nx", "-batch", "-p", m_pid, "-ex", "set pagination off",
                              "-ex", "thread apply all bt 24", nullptr};
        const pid_t child = fork();
        if (child < 0) return;
        if (child == 0) {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, STDIN_FILENO);
            execv(kGdb, const_cast<char* const*>(argv));
            _exit(127);
        }
        for (int waited = 0; waitpid(child, nullptr, WNOHANG) == 0; ++waited) {
            if (waited == 1200) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                break;
            }
            usleep(100 * 1000);
        }
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            m_wake.wait_for(lock, std::chrono::seconds(1));
            if (m_quit || !m_running) continue;
            const auto ran = std::chrono::steady_clock::now() - m_started;
            if (m_reported) {
                // A process of one test, near its time-out: the last look.
                if (m_endsProcess || m_looked || m_lastLook.count() == 0 || ran < m_lastLook) continue;
                m_looked = true;
                std::fprintf(stderr, "\n%s has run for over %lld s, near its time-out\n", m_name.c_str(),
                             static_cast<long long>(m_lastLook.count()));
                std::fflush(stderr);
                PrintAllThreads();
                continue;
            }
            if (ran < m_limit) continue;
            m_reported = true;
            m_looked = false;
            std::fprintf(stderr, "\n%s has run for over %lld s\n", m_name.c_str(),
                         static_cast<long long>(m_limit.count()));
            std::fflush(stderr);
            if (m_endsProcess) PrintAllThreads();
            std::fprintf(stderr, "the main thread's stack:\n");
            std::fflush(stderr);
            struct sigaction action {};
            action.sa_handler = &HangReport::PrintStack;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            sigaction(SIGUSR2, &action, nullptr);
            s_printed.store(false);
            pthread_kill(m_main, SIGUSR2);
            if (!m_endsProcess) continue;
            // The stack first (a main thread stuck with signals blocked
            // never prints it), then the end of the group's process.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!s_printed.load() && std::chrono::steady_clock::now() < deadline) {
                m_wake.wait_for(lock, std::chrono::milliseconds(50));
            }
            std::fprintf(stderr, "[  FAILED  ] %s (hung: ended after %lld s; the tests after it did not run)\n",
                         m_name.c_str(), static_cast<long long>(m_limit.count()));
            std::fflush(stderr);
            std::fflush(stdout);
            std::_Exit(1);
        }
    }

    const std::chrono::seconds m_limit;
    const pthread_t m_main;
    char m_pid[24] = {};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_name;
    std::chrono::steady_clock::time_point m_started;
    static inline std::atomic<bool> s_printed{false};
    bool m_endsProcess = false;
    bool m_running = false;
    bool m_reported = false;
    // When a process of one test takes its last look (0: never), and whether
    // it took it for the running test.
    std::chrono::seconds m_lastLook{0};
    bool m_looked = false;
    bool m_quit = false;
    std::thread m_watcher;
};

}  // namespace testsupport
