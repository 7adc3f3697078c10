// An X server of the test process's own: a gtest environment that starts
// Xvfb and points DISPLAY at it before any test runs, for tests whose X state
// (the clipboard's owner, focus) must not meet other tests on the suite's
// display. Without Xvfb the given DISPLAY is used. Header only; register it
// once per test program:
//   const auto* g_server = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateXServer());
#pragma once

#include <gtest/gtest.h>

// After gtest: Xlib defines None, which gtest also names.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "XvfbStart.h"

namespace testsupport {

class PrivateXServer : public ::testing::Environment {
public:
    // `screen` is Xvfb's screen 0: width x height x depth; `dpi` its
    // resolution in dots per inch (0: Xvfb's own).
    explicit PrivateXServer(std::string screen = "640x480x24", int dpi = 0) : m_screen(std::move(screen)), m_dpi(dpi) {}

    void SetUp() override {
        std::vector<std::string> more = {"-terminate"};
        if (m_dpi > 0) {
            more.push_back("-dpi");
            more.push_back(std::to_string(m_dpi));
        }
        const StartedXvfb started = StartXvfb(m_screen, more);
        if (started.display.empty()) return;
        m_pid = started.pid;
        setenv("DISPLAY", started.display.c_str(), 1);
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
