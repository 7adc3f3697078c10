// The console "ping" command of the status bar's network check.
//
// Stands in for running "ping -n <count> -w <ms> <host>" as a console
// process and reading its output. The ping program is started by absolute
// path with an argument vector (posix_spawn, never through a shell), its
// standard output is read through a pipe until it closes, and the run gets
// one verdict once the process has ended: reachable when it exited normally
// with code 0 and its whole output held at least one reply line. A banner or
// statistics chunk on its own therefore never decides anything.
//
// Threads: RunPing blocks the calling thread for the whole run (at most the
// run's deadline, after which the child is killed and reaped); call it off
// the GUI thread. While it waits it sleeps until the program writes, ends or
// the run is cancelled, never on a timer of its own. It touches no shared
// state but the program setting, which is guarded by a mutex, and the cancel
// it is given. The build and parse functions do no I/O.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace win {

// The ping program ("/usr/bin/ping" unless a test or the settings gave
// another). Only absolute paths are taken: SetPingProgram returns false and
// keeps the old value for a relative or empty path.
bool SetPingProgram(const std::string& absolutePath);
std::string PingProgram();

// Whether a host name may be handed to the ping program: not empty, at most
// 253 bytes, only letters, digits, '.', '-', ':' and '_', and not starting
// with '-' (so it is never read as an option).
bool IsValidPingHost(const std::string& host);

// The argument vector after the program: "-c" count "-W" seconds host, the
// per-reply time-out rounded up to whole seconds (at least 1). Empty when the
// host is not valid or count < 1.
std::vector<std::string> BuildPingArguments(int count, int timeoutMs, const std::string& host);

// The reply lines in a ping output: lines containing "Reply from", "来自"
// (UTF-8) or "64 bytes from", each line counted once.
int CountPingReplies(const std::string& output);

// The verdict of one finished run.
bool PingVerdict(const std::string& output, bool exitedNormally, int exitCode);

// Ends a run in progress from another thread. Cancel() wakes the run that
// waits on it at once; once cancelled it stays cancelled, so a run started
// afterwards ends at once too. Any thread may call Cancel and IsCancelled.
class PingCancel {
public:
    PingCancel();
    ~PingCancel();
    PingCancel(const PingCancel&) = delete;
    PingCancel& operator=(const PingCancel&) = delete;

    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(); }
    // The descriptor a run waits on: readable once cancelled (-1 when none
    // could be made; the run then only sees the flag after each chunk).
    int WaitDescriptor() const { return m_fd; }

private:
    std::atomic<bool> m_cancelled{false};
    int m_fd = -1;
};

struct PingRun {
    bool started = false;      // the program could be started
    bool exitedNormally = false;
    int exitCode = -1;         // valid when exitedNormally
    int replies = 0;           // CountPingReplies of the whole output
    bool reachable = false;    // PingVerdict
    std::string output;        // the whole standard output
};

// Runs the ping program once and waits for it to end. False (run->started
// false) when the host or count is not valid or the program cannot be
// started. A run still going after count * (timeoutMs + 1000) + 5000 ms is
// killed and counts as not reachable. When `cancel` is given, its Cancel()
// kills and reaps the child and the run returns (a cancelled run counts as
// not reachable).
bool RunPing(const std::string& host, int count, int timeoutMs, PingRun* run, PingCancel* cancel = nullptr);

}  // namespace win
