// The request to stop from outside: Ctrl+C in the terminal (SIGINT) or a
// polite end from a script or the session (SIGTERM).
//
// Stands in for the console control handler (SetConsoleCtrlHandler): on Linux
// the two signals are caught by a handler that only writes the signal's
// number as one byte into a pipe of this process (async-signal-safe; no
// allocation, no locks), so that the program's event loop can watch the
// pipe's read end and stop in its own good time instead of being killed in
// the middle of its work.
//
// Threads: InstallStopSignals once on the main thread before other threads
// exist (or at least before they rely on the default action); the handler runs
// on whichever thread the kernel picks. ReadStopSignal on the thread that
// watches the descriptor. Lifetime: the pipe stays open until the process
// ends. A second install returns the same descriptor.
#pragma once

namespace win {

// Installs the handler for SIGINT and SIGTERM and returns the read end of the
// pipe (non-blocking, close-on-exec); -1 when the pipe or a handler cannot be
// set up (the signals then keep their default action).
int InstallStopSignals();

// The number of the next stop signal that arrived (SIGINT or SIGTERM), or 0
// when none is waiting. Never blocks.
int ReadStopSignal();

}  // namespace win
