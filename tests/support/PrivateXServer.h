// An X server of the test process's own: a gtest environment that starts
// Xvfb and points DISPLAY at it before any test runs, for tests whose X state
// (the clipboard's owner, focus) must not meet other tests on the suite's
// display. Without Xvfb the given DISPLAY is used. Header only; register it
// once per test program:
//   const auto* g_server = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateXServer());
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// After gtest: Xlib defines None, which gtest also names.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace testsupport {

class PrivateXServer : public ::testing::Environment {
public:
    // `screen` is Xvfb's screen 0: width x height x depth; `dpi` its
    // resolution in dots per inch (0: Xvfb's own).
    explicit PrivateXServer(std::string screen = "640x480x24", int dpi = 0) : m_screen(std::move(screen)), m_dpi(dpi) {}

    void SetUp() override {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb",       "-displayfd", fd,    "-screen",   "0",
                                         m_screen,     "-nolisten",  "tcp", "-terminate"};
        if (m_dpi > 0) {
            args.push_back("-dpi");
            args.push_back(std::to_string(m_dpi));
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            m_pid = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
            return;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // The server ends when its last client leaves: this connection
        // stays open for the life of the process.
        m_keepAlive = XOpenDisplay(nullptr);
    }
    // The server is not stopped here: connections that outlive the tests
    // (a process-wide object's) would meet a dead server and end the process.
    // Started with -terminate, it ends when the process's last connection
    // closes; this one closes now.
    void TearDown() override {
        if (m_keepAlive) XCloseDisplay(m_keepAlive);
        m_keepAlive = nullptr;
    }

private:
    std::string m_screen;
    int m_dpi = 0;
    pid_t m_pid = 0;
    Display* m_keepAlive = nullptr;
};

}  // namespace testsupport
