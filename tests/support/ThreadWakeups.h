// How often a thread of this process went to sleep of its own accord (its
// voluntary context switches, from /proc/self/task/<tid>/status): a thread
// that polls on a short time-out counts up steadily, one that waits on an
// event does not. Header only: the tests of every folder include it.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testsupport {

inline pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// -1 when the thread is gone or the figure cannot be read.
inline long VoluntarySwitches(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

}  // namespace testsupport
