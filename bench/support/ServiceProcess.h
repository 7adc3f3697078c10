// The local service program (kq_service) in a process of its own, for the
// benchmarks of the client: its game machine's work (picture, encoder, link)
// is then not counted as the client's and does not share the client's
// threads. Every listener on a free port of 127.0.0.1; the addresses are read
// from what the program prints. Later lines that hold one of the texts a
// benchmark watches are counted (nothing else is kept, so that a long run's
// memory stays flat), so that a benchmark can see a request reach the back end.
// The program gets the benchmark's environment without GStreamer's tracers
// and debug log, which are there for the benchmark's own process.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// The key kq_service's game machine registers with.
constexpr const char* kServiceMachineKey = "local-game-machine";

class ServiceProcess {
public:
    ServiceProcess() = default;
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess() { Stop(); }

    // The folder of the running program (kq_service is built next to the
    // benchmarks).
    static std::string ProgramFolder(const char* argv0) {
        const std::string p = argv0;
        const size_t slash = p.rfind('/');
        return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
    }

    // Starts the kq_service built next to the running program (`argv0`) with
    // a game machine sending a picture of `width` x `height` at `fps`, encoded
    // beforehand; says so on stderr when it does not start.
    bool StartPreEncoded(const char* argv0, int width, int height, int fps) {
        const std::string program = ProgramFolder(argv0) + "/kq_service";
        const std::string picture = std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(fps);
        if (Start(program, {"--picture", picture, "--pre-encode"})) return true;
        std::fprintf(stderr, "local service did not start (%s)\n", program.c_str());
        return false;
    }

    // Starts `program` with `extra` arguments after the free-port ones and
    // waits until its game machine has registered (at most `capSeconds`: the
    // picture encoded beforehand takes a while on a busy machine). Lines the
    // program prints that begin with `echoPrefix` are printed here too; lines
    // that hold one of `watch` are counted from then on.
    bool Start(const std::string& program, const std::vector<std::string>& extra,
               const std::vector<std::string>& watch = {}, int capSeconds = 300,
               const std::string& echoPrefix = "encoded picture:") {
        m_watch = watch;
        m_counts.assign(watch.size(), 0);
        int out[2];
        if (pipe(out) != 0) return false;
        std::vector<std::string> args = {program, "--http-port", "0", "--https-port", "0", "--ws-port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "GST_TRACERS=", 12) == 0 || std::strncmp(*e, "GST_DEBUG", 9) == 0) continue;
            env.push_back(*e);
        }
        env.push_back(nullptr);
        // A session of its own: with the scheduler's automatic groups (on by
        // default) each session gets an equal share of a contended CPU first,
        // and the game machine in the benchmark's session took its CPU out of
        // the share of whichever side played against it, never out of the
        // baseline's. It still ends with the benchmark: out of the terminal's
        // process group a Ctrl+C no longer reaches it, its parent's end does.
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execve(program.c_str(), argv.data(), env.data());
            _exit(127);
        }
        const int rc = pid < 0 ? errno : 0;
        m_pid = pid;
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        FILE* f = fdopen(out[0], "r");
        char line[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(capSeconds);
        bool registered = false;
        while (std::chrono::steady_clock::now() < deadline && std::fgets(line, sizeof line, f)) {
            const std::string s = line;
            if (!echoPrefix.empty() && s.rfind(echoPrefix, 0) == 0) std::printf("kq_service %s", line);
            if (s.rfind("back end (http):", 0) == 0) m_backend = Value(s);
            if (s.rfind("message server:", 0) == 0) m_ms = Value(s);
            if (s.rfind("game machine:", 0) == 0) {
                registered = true;
                break;
            }
        }
        std::fflush(stdout);
        // The rest is read on so that the program never blocks on a full
        // pipe.
        m_reader = std::thread([this, f] {
            char rest[4096];
            while (std::fgets(rest, sizeof rest, f)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (size_t i = 0; i < m_watch.size(); ++i) {
                    if (std::strstr(rest, m_watch[i].c_str()) != nullptr) ++m_counts[i];
                }
            }
            std::fclose(f);
        });
        return registered && !m_backend.empty() && !m_ms.empty();
    }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_reader.joinable()) m_reader.join();
    }

    pid_t Pid() const { return m_pid; }

    // The program's user + system time so far, in seconds (0 when unknown):
    // not counted as the benchmark's own, shown beside it.
    double CpuSeconds() const {
        clockid_t clock;
        timespec t{};
        if (m_pid <= 0 || clock_getcpuclockid(m_pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
        return t.tv_sec + t.tv_nsec / 1e9;
    }
    const std::string& Backend() const { return m_backend; }
    const std::string& Ms() const { return m_ms; }

    // How many lines since the start held watched text number `i`.
    size_t Count(size_t i) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return i < m_counts.size() ? m_counts[i] : 0;
    }

private:
    static std::string Value(const std::string& line) {
        size_t b = line.find(':');
        b = line.find_first_not_of(' ', b + 1);
        const size_t e = line.find_last_not_of(" \r\n");
        return b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    }

    pid_t m_pid = -1;
    std::string m_backend, m_ms;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_watch;
    std::vector<size_t> m_counts;
    std::thread m_reader;
};

}  // namespace bench
