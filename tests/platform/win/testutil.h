// Temp folders, files and child processes for the platform layer tests.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../support/TempDir.h"

namespace testutil {

using testsupport::TempDir;

// Every regular file below `root`, as paths relative to it.
inline std::vector<std::string> FilesBelow(const std::string& root) {
    static std::vector<std::string>* found;
    static size_t rootLen;
    std::vector<std::string> result;
    found = &result;
    rootLen = root.size();
    nftw(root.c_str(),
         [](const char* p, const struct stat* st, int type, struct FTW*) {
             if (type == FTW_F || type == FTW_SL) found->push_back(std::string(p).substr(rootLen + 1));
             return 0;
         },
         16, FTW_PHYS);
    return result;
}

// A pipe for telling a child (or the parent) that a step is done.
class Pipe {
public:
    Pipe() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void Signal() {
        char c = 1;
        (void)!write(fds_[1], &c, 1);
    }
    // True when a signal arrived, false when the other end closed.
    bool Wait() {
        char c;
        ssize_t n;
        do {
            n = read(fds_[0], &c, 1);
        } while (n < 0 && errno == EINTR);
        return n == 1;
    }
    void CloseRead() {
        if (fds_[0] >= 0) close(fds_[0]);
        fds_[0] = -1;
    }
    void CloseWrite() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2];
};

// Exit status of a child, -1 when it did not exit normally.
inline int WaitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls `done` until it holds or the deadline passes; true when it held.
template <typename Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testutil
