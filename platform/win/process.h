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
// Names are UTF-8 as the file system holds them. Zombies (processes that have
// ended but were not reaped yet) are not listed: like a Windows snapshot, the
// list holds only running processes. Entries are in ascending id order.
#pragma once

#include <string>
#include <vector>

namespace win {

struct ProcessEntry {
    int pid = 0;
    std::string exeName;  // file name only, UTF-8
};

// The running processes. False when the process list cannot be read (the
// list is then empty).
bool ListProcesses(std::vector<ProcessEntry>* out);

// Starts argv[0] (a path; looked up in PATH when it holds no "/") with the
// given arguments, inheriting the environment and the current folder. When
// workDir is not empty the child starts in that folder. True with the new
// process id; false when argv is empty or the start failed.
bool StartProcess(const std::vector<std::string>& argv, int* pid, const std::string& workDir = std::string());

// Waits for a child of this process started by StartProcess. timeoutMs < 0
// waits for ever; 0 only looks. True when it has ended (its exit code, or
// 128 + the signal number when a signal ended it, goes to *exitCode).
bool WaitProcess(int pid, int timeoutMs, int* exitCode);

// Ends the process (SIGKILL, as TerminateProcess does not let it clean up).
// True when the signal was delivered.
bool TerminateProcess(int pid);

// The /proc folder read by ListProcesses ("/proc" unless a test set another).
void SetProcFolder(const std::string& folder);
std::string ProcFolder();

}  // namespace win
