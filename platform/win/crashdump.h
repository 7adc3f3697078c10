// Crash dumps.
//
// Stands in for SetUnhandledExceptionFilter, CreateFile and MiniDumpWriteDump
// as the session library uses them for its crash dump. On Linux an "unhandled
// exception" is a fatal signal: SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT.
// The installed filter runs inside the signal handler; when it returns, the
// signal's default action follows (the process ends, with a core file where
// the system keeps them), as after EXCEPTION_CONTINUE_SEARCH on Windows.
//
// The "minidump" is a text file: the signal, its code, the faulting address,
// the thread, the stack of the faulting thread (return addresses with their
// module and symbol where known) and the process's memory map
// (/proc/self/maps), which is what a debugger needs to place the addresses.
//
// Everything a filter may call here (CreateDumpFile, MiniDumpWriteDump,
// CloseDumpFile) is async-signal-safe: no allocation, no locks, no stdio.
#pragma once

#include <string>

namespace win {

struct ExceptionInfo {
    int signal;     // signal number
    int code;       // si_code
    void* address;  // faulting address (si_addr)
};

typedef int (*UnhandledExceptionFilter)(const ExceptionInfo* info);

constexpr int EXCEPTION_CONTINUE_SEARCH = 0;

// Installs `filter` for the fatal signals, replacing whatever handler (or
// filter) was there before; the previous filter of this layer is returned but
// no longer called. A null filter restores the default actions.
UnhandledExceptionFilter SetUnhandledExceptionFilter(UnhandledExceptionFilter filter);

// Makes `folder` a private folder of this user: created (its own parent
// 0700, further parents 0755, the folder itself 0700) when missing; an existing one must be a real folder
// (not a link) owned by this user, and loses any group and other access.
// False when it cannot be made private.
bool PreparePrivateFolder(const std::string& folder);

// Creates or truncates the dump file for writing only (mode 0600, also for a
// file that was there; a link in its place is not followed). Returns the
// open file, or -1.
int CreateDumpFile(const char* path);
// Writes the dump of the current process for `info` (may be null) into an
// open file. False when nothing could be written.
bool MiniDumpWriteDump(int file, const ExceptionInfo* info);
void CloseDumpFile(int file);

}  // namespace win
