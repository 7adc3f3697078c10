// Starting an Xvfb of a test's own: what KillableXServer (one test's server,
// which it may kill) and PrivateXServer (the whole test program's) share.
// Header only.
//
// Threads: any thread; the caller owns the started server (it ends and
// reaps it).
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

struct StartedXvfb {
    pid_t pid = 0;        // 0: none runs
    std::string display;  // its name for DISPLAY (":N"); empty: none runs
};

// Starts Xvfb with screen 0 `screen` (width x height x depth), no TCP and
// the options `more`, and returns once it accepts clients (it writes its
// display number to -displayfd then). Its errors go to /dev/null. When it
// cannot be started or names no display, none runs (a server that named
// none is killed and reaped here).
inline StartedXvfb StartXvfb(const std::string& screen, const std::vector<std::string>& more = {}) {
    StartedXvfb started;
    int fds[2];
    if (pipe(fds) != 0) return started;
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                     "-nolisten", "tcp"};
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return started;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return started;
    }
    started.pid = pid;
    started.display = ":" + number;
    return started;
}

}  // namespace testsupport
