// Processes.
//
// Stands in for the Toolhelp process snapshot (CreateToolhelp32Snapshot,
// Process32First/Next), CreateProcess, WaitForSingleObject on a process and
// TerminateProcess. On Linux the process list is read from /proc and
// processes are started with posix_spawn from an argv vector: never through a
// shell, so no argument is ever interpreted as a command line.
//
// The executable file name of a listed process is the last element of the
// /proc/<pid>/exe link ("arcade.exe" for /opt/x/arcade.exe; a " (deleted)"
// suffix is dropped); when the link cannot be read (another user's process),
// the last path element of argv[0]; when that is empty too, /proc/<pid>/comm.
// Names are UTF-8 as the file system holds them. Each entry also carries the
// parent id (from /proc/<pid>/stat), the owner (the user id of the
// /proc/<pid> folder), the executable file's path as the exe link reads and
// argv[0] (the path the process was started by, which may be a link to the
// executable file). Zombies (processes that have
// ended but were not reaped yet) are not listed: like a Windows snapshot, the
// list holds only running processes. Entries are in ascending id order.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace win {

struct ProcessEntry {
    int pid = 0;
    std::string exeName;  // file name only, UTF-8
    int parentPid = 0;    // 0 for a process without a parent (or when not known)
    uid_t uid = static_cast<uid_t>(-1);  // the owner; -1 when not known
    std::string exePath{};  // the exe link as it reads ("... (deleted)" for a replaced file); empty when unreadable
    std::string argv0{};    // the first element of the command line; empty when unreadable
};

// The running processes. False when the process list cannot be read (the
// list is then empty).
bool ListProcesses(std::vector<ProcessEntry>* out);

// The path of a process's executable file, as its /proc/<pid>/exe link reads
// (stands in for QueryFullProcessImageName). Empty when the process does not
// exist or its link cannot be read (another user's process).
std::string ProcessExePath(int pid);

// Starts argv[0] (a path; looked up in PATH when it holds no "/") with the
// given arguments, inheriting the environment and the current folder. When
// workDir is not empty the child starts in that folder. True with the new
// process id; false when argv is empty or the start failed.
bool StartProcess(const std::vector<std::string>& argv, int* pid, const std::string& workDir = std::string());

// Waits for a child of this process started by StartProcess. timeoutMs < 0
// waits for ever; 0 only looks. True when it has ended (its exit code, or
// 128 + the signal number when a signal ended it, goes to *exitCode).
bool WaitProcess(int pid, int timeoutMs, int* exitCode);

// Starts a process as StartProcess does and lets it run on its own: nobody
// waits for it, and when it ends it is reaped, so it never stays behind as a
// zombie. A thread of the layer waits for exactly that pid and holds nothing
// but its number; it ends when the process ends (or with this program). The
// caller must not wait for the pid itself. True with the new process id;
// false when argv is empty or the start failed (no thread is then started).
bool StartDetachedProcess(const std::vector<std::string>& argv, int* pid, const std::string& workDir = std::string());

// A handle on a child process started by StartProcess that becomes readable
// (poll, select, a socket notifier) once the process has ended, as a process
// handle is signalled (stands in for the handle that CreateProcess gives; a
// pidfd). It does not reap the process: WaitProcess does. -1 when the
// system gives none (then look with WaitProcess). Close it with
// CloseProcessHandle; it is not inherited by processes started later.
int OpenProcessHandle(int pid);
void CloseProcessHandle(int handle);

// Ends the process (SIGKILL, as TerminateProcess does not let it clean up).
// True when the signal was delivered.
bool TerminateProcess(int pid);

// Names the calling thread, as SetThreadDescription does: the name the
// system's tools (top -H, /proc/<pid>/task/<tid>/comm) and benchmarks show
// for it. Linux keeps 15 bytes: a longer name is cut there. False when the
// name could not be set.
bool NameThisThread(const std::string& name);

// The /proc folder read by ListProcesses and ProcessExePath ("/proc" unless a test set another).
void SetProcFolder(const std::string& folder);
std::string ProcFolder();

}  // namespace win
