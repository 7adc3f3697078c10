#include "ping.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "processend.h"
#include "tracery.h"

extern char** environ;

namespace win {

namespace {

std::mutex g_pingMutex;
// Never destroyed: the checking thread may still start one while the
// program's exit runs the static destructors.
std::string& g_pingProgram = *new std::string("/usr/bin/ping");

// Sleeps until the child has ended (true), or the deadline passed or the run
// was cancelled (false). The child is not reaped here.
bool AwaitChildEnd(pid_t child, std::chrono::steady_clock::time_point deadline, PingCancel* cancel, int cancelFd) {
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        if (cancel && cancel->IsCancelled()) break;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
            if (pidFd >= 0) close(pidFd);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        long long waitMs = left > INT32_MAX ? INT32_MAX : left;
        // Without a process descriptor (an old kernel), look again now and then.
        if (pidFd < 0 && waitMs > 100) waitMs = 100;
        pollfd pfd[2] = {{pidFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        poll(pfd, 2, static_cast<int>(waitMs));  // a negative descriptor is not watched
    }
    if (pidFd >= 0) close(pidFd);
    return false;
}

}  // namespace

bool SetPingProgram(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath[0] != '/') return false;
    std::lock_guard<std::mutex> lock(g_pingMutex);
    g_pingProgram = absolutePath;
    return true;
}

std::string PingProgram() {
    std::lock_guard<std::mutex> lock(g_pingMutex);
    return g_pingProgram;
}

bool IsValidPingHost(const std::string& host) {
    if (host.empty() || host.size() > 253 || host[0] == '-') return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string> BuildPingArguments(int count, int timeoutMs, const std::string& host) {
    if (count < 1 || !IsValidPingHost(host)) return {};
    int seconds = timeoutMs <= 0 ? 1 : (timeoutMs + 999) / 1000;
    return {"-c", std::to_string(count), "-W", std::to_string(seconds), host};
}

int CountPingReplies(const std::string& output) {
    int replies = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.find("Reply from") != std::string::npos || line.find("\xE6\x9D\xA5\xE8\x87\xAA") != std::string::npos ||
            line.find("64 bytes from") != std::string::npos) {
            ++replies;
        }
        start = end + 1;
    }
    return replies;
}

bool PingVerdict(const std::string& output, bool exitedNormally, int exitCode) {
    return exitedNormally && exitCode == 0 && CountPingReplies(output) > 0;
}

PingCancel::PingCancel() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PingCancel::~PingCancel() {
    if (m_fd >= 0) close(m_fd);
}

void PingCancel::Cancel() {
    m_cancelled = true;
    if (m_fd < 0) return;
    const uint64_t one = 1;
    // The counter only grows; a full counter is readable all the same.
    ssize_t wrote = write(m_fd, &one, sizeof one);
    (void)wrote;
}

bool RunPing(const std::string& host, int count, int timeoutMs, PingRun* run, PingCancel* cancel) {
    PingRun result;
    std::vector<std::string> args = BuildPingArguments(count, timeoutMs, host);
    if (args.empty()) {
        if (run) *run = result;
        return false;
    }
    std::string program = PingProgram();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (run) *run = result;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    int rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        LOG_WARNING("ping: cannot start %s (%d)", program.c_str(), rc);
        if (run) *run = result;
        return false;
    }
    result.started = true;
    // The program ending at once (its window system gone) ends the run's
    // ping too: this thread would never end it then.
    EndChildWithProcess(child);

    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(count) * (timeoutMs + 1000) + 5000);
    bool killed = false;
    char buf[4096];
    const int cancelFd = cancel ? cancel->WaitDescriptor() : -1;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || (cancel && cancel->IsCancelled())) {
            kill(child, SIGKILL);
            killed = true;
            // What the program wrote before it was ended is still in the
            // pipe: keep it (the pipe ends once the killed program is gone;
            // a second at most).
            const auto drainEnd = Clock::now() + std::chrono::seconds(1);
            for (;;) {
                const auto drainLeft =
                    std::chrono::duration_cast<std::chrono::milliseconds>(drainEnd - Clock::now()).count();
                if (drainLeft <= 0) break;
                pollfd drain{fds[0], POLLIN, 0};
                const int ready = poll(&drain, 1, static_cast<int>(drainLeft));
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) break;
                const ssize_t got = read(fds[0], buf, sizeof(buf));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                result.output.append(buf, static_cast<size_t>(got));
            }
            break;
        }
        // Sleeps until the program writes or ends, the run is cancelled or
        // its deadline comes.
        pollfd pfd[2] = {{fds[0], POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const nfds_t watched = cancelFd >= 0 ? 2 : 1;
        long long waitMs = left > INT32_MAX ? INT32_MAX : left;
        if (cancel && cancelFd < 0 && waitMs > 100) waitMs = 100;  // no descriptor: look at the flag
        const int pr = poll(pfd, watched, static_cast<int>(waitMs));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0 || (pfd[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // The output ended, but a program that closed it may still run: its end
    // is awaited under the same deadline and cancel as its output, so a hung
    // program never holds the caller (the status bar's destructor at quit).
    if (!killed && !AwaitChildEnd(child, deadline, cancel, cancelFd)) {
        kill(child, SIGKILL);
        killed = true;
    }
    ForgetEndingChild(child);  // before the reaping frees its number
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitedNormally = !killed && WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.replies = CountPingReplies(result.output);
    result.reachable = PingVerdict(result.output, result.exitedNormally, result.exitCode);
    if (run) *run = result;
    return true;
}

}  // namespace win
