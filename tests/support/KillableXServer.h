// An X server (Xvfb) of one test's own, which the test may kill while a
// program under test uses it (the X server going away during a game).
// `display` is its name for DISPLAY, empty when Xvfb could not be started.
// Unlike PrivateXServer (the whole test program's server) it leaves the
// process's DISPLAY alone. Header only.
//
// Threads: one thread. The server is killed (SIGKILL) and reaped by Kill()
// or with the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct KillableXServer {
    pid_t pid = 0;
    std::string display;

    // `screen`: Xvfb's screen 0, width x height x depth.
    explicit KillableXServer(const std::string& screen = "640x480x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            pid = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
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
