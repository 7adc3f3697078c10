// Crash reporter.
//
// Stands in for the outside crash-reporting library that the client installs
// at start (its 8-bit install function, its last-error text and its crash
// callback). On Linux it is a handler for the fatal signals (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP): when one arrives it writes a plain
// text report into the report folder, calls the crash callback, and lets the
// signal end the process as it would have without the handler (exit status and
// core dump unchanged). Reports are kept on disk only; nothing is sent.
//
// The report folder is fixed at install time as an absolute path (a relative
// folder is resolved against the current folder then), so a later change of
// the current folder does not move the reports. Reports are readable by their
// user only (0600), and so are the folders made for them (0700). Report file
// names follow the
// log files' pattern, <app>_<pid>_<yyyyMMdd>_<HHmmss>.crash (UTC), so the
// client's log clean-up ages them out with the logs.
//
// The handler writes with async-signal-safe calls only; its stack trace comes
// from the C library's backtrace, loaded at install time. It runs on an
// alternate signal stack of the installing thread, so a stack overflow of that
// thread is reported too.
#pragma once

extern "C" {

typedef int CrBool;
// Called from the signal handler after the report is written; it must be
// async-signal-safe. Its result is not used.
typedef CrBool (*CrCrashCallback)(void* context);

// Handler flags. Any bit of CRASHRPT_ALL_HANDLERS installs the handlers for
// every fatal signal; CRASHRPT_STORE_ONLY keeps reports on disk without
// sending them (the only behaviour here).
#define CRASHRPT_ALL_HANDLERS 0x1FFFu
#define CRASHRPT_STORE_ONLY 0x8000u

typedef struct CrInstallInfoA {
    unsigned size;                // sizeof(CrInstallInfoA)
    const char* appName;          // "_" becomes "-" in report names
    const char* appVersion;
    CrCrashCallback crashCallback;  // may be null
    unsigned flags;
    const char* reportFolder;     // created when missing (with parents)
} CrInstallInfoA;

// Installs the reporter. 0 on success; otherwise a non-zero code and the
// reason is kept for crGetLastErrorMsgA: 1 bad argument (null info, wrong size,
// empty application name or folder), 2 already installed, 3 the report folder
// cannot be made, 4 a signal handler cannot be installed.
int crInstallA(const CrInstallInfoA* info);  // name fixed by the design
// Restores the previous signal handlers. 0 on success, 1 when not installed.
int crUninstall();
// Copies the last error text ("Success." when none), cut to size - 1 bytes and
// terminated. Returns the number of bytes copied without the terminator, or -1
// for a null buffer or size 0.
int crGetLastErrorMsgA(char* buffer, unsigned size);

}  // extern "C"

namespace crashrpt {
// The absolute report folder of the installed reporter ("" when none).
const char* ReportFolder();
}  // namespace crashrpt
