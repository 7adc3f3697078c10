// A report of a test that hangs: when one test has run longer than a limit
// (below CTest's time-out, which kills the process without a word), its name
// and the stack of the process's main thread (the GUI thread of the widget
// tests) go to stderr, once per test, so that the run's log shows where it
// stood. Frames name the exported functions of their libraries; the others
// are library + offset, for addr2line. Header only; for main() of a test
// program, after InitGoogleTest:
//   testsupport::HangReport::Install(std::chrono::seconds(200));
#pragma once

#include <execinfo.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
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
        // The first call loads the unwinder, which a signal handler must not do.
        void* frames[1];
        backtrace(frames, 1);
        m_watcher = std::thread([this] { Watch(); });
    }

    static void PrintStack(int) {
        void* frames[64];
        const int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, STDERR_FILENO);
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            m_wake.wait_for(lock, std::chrono::seconds(1));
            if (m_quit || !m_running || m_reported) continue;
            if (std::chrono::steady_clock::now() - m_started < m_limit) continue;
            m_reported = true;
            std::fprintf(stderr, "\n%s has run for over %lld s; the main thread's stack:\n", m_name.c_str(),
                         static_cast<long long>(m_limit.count()));
            std::fflush(stderr);
            struct sigaction action {};
            action.sa_handler = &HangReport::PrintStack;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            sigaction(SIGUSR2, &action, nullptr);
            pthread_kill(m_main, SIGUSR2);
        }
    }

    const std::chrono::seconds m_limit;
    const pthread_t m_main;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_name;
    std::chrono::steady_clock::time_point m_started;
    bool m_running = false;
    bool m_reported = false;
    bool m_quit = false;
    std::thread m_watcher;
};

}  // namespace testsupport
