// A program run as a child of the test with its standard output on a pipe,
// for the tests of the service program. Header only (not part of the
// service library).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace kqservice {

class ProgramChild {
public:
    ProgramChild() = default;
    ~ProgramChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_outFd >= 0) ::close(m_outFd);
    }
    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

    // Starts args[0] with these arguments (no shell); false when it could
    // not be started.
    bool Spawn(std::vector<std::string> args) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            return false;
        }
        m_pid = pid;
        m_outFd = pipeFds[0];
        return true;
    }

    // Reads the child's output until `pattern` has matched; false when the
    // child closed its output or wrote nothing for 90 s first. The service
    // program writes a line as each step of its start ends; its slowest step
    // is honest work, not a wait: the one-time GStreamer set-up of the WebRTC
    // link (the plugin list, the DTLS certificate, the decoder's libraries),
    // 3 to 4 s of the sanitizer build's start on a machine at load 45, 7 to
    // 10 s when GStreamer has to rebuild its plugin list, and several times
    // that at load 60 beside other builds. A child that hangs still fails
    // here.
    bool ReadUntil(const std::regex& pattern, std::smatch& match) {
        char buf[512];
        for (;;) {
            if (std::regex_search(m_out, match, pattern)) return true;
            pollfd p{m_outFd, POLLIN, 0};
            if (::poll(&p, 1, 90000) <= 0) return false;
            ssize_t n = ::read(m_outFd, buf, sizeof buf);
            if (n <= 0) return false;
            m_out.append(buf, static_cast<size_t>(n));
        }
    }

    // All the output read so far.
    const std::string& Output() const { return m_out; }

    // Sends SIGTERM and waits for the child; its wait status in *status.
    // False when it could not be waited for.
    bool Terminate(int* status) {
        if (m_pid <= 0) return false;
        ::kill(m_pid, SIGTERM);
        const pid_t pid = m_pid;
        m_pid = 0;
        return ::waitpid(pid, status, 0) == pid;
    }

private:
    pid_t m_pid = 0;
    int m_outFd = -1;
    std::string m_out;
};

}  // namespace kqservice
