// An X server (Xvfb) of one test's own, which the test may kill while a
// program under test uses it (the X server going away during a game).
// `display` is its name for DISPLAY, empty when Xvfb could not be started.
// Unlike PrivateXServer (the whole test program's server) it leaves the
// process's DISPLAY alone. Header only.
//
// Threads: one thread. The server is killed (SIGKILL) and reaped by Kill()
// or with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "XvfbStart.h"

namespace testsupport {

struct KillableXServer {
    pid_t pid = 0;
    std::string display;

    // `screen`: Xvfb's screen 0, width x height x depth.
    explicit KillableXServer(const std::string& screen = "640x480x24") {
        const StartedXvfb started = StartXvfb(screen);
        pid = started.pid;
        display = started.display;
    }
    ~KillableXServer() { Kill(); }
    KillableXServer(const KillableXServer&) = delete;
    KillableXServer& operator=(const KillableXServer&) = delete;
    void Kill() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

}  // namespace testsupport
