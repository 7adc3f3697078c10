// The end of the process that a library starts while the program runs.
//
// Stands in for the order ExitProcess keeps: on Windows the other threads are
// ended before the exit work runs. On Linux exit() runs the exit work and the
// static destructors while every other thread still runs (objects are torn
// down under threads that use them), and two threads calling exit() at once
// run that work twice over each other.
//
// While the program has this on, such an end ends the process at once with
// its exit code, from the first thread that reaches it, after buffered output
// is written out: no exit work, no static destructors. It covers exit()
// called from anywhere (the toolkit's end on its own lost connection) and
// the window system library's end on any lost connection not kept by
// KeepProcessOnDisplayLoss (that library ends the process from whichever
// thread met the loss). A second thread that reaches an end meanwhile waits
// for it.
//
// Threads: EndAtOnceOnLibraryExit from the main thread, on before the event
// loop and off once it has returned (a return from main then ends the
// process as usual). Off, an exit() from any other thread than the one that
// turned it on still ends the process at once: the program's own end runs
// on that thread and is not to be run over.
#pragma once

#include <sys/types.h>

namespace win {

void EndAtOnceOnLibraryExit(bool on);
bool EndingAtOnce();

// Writes out buffered output, ends the children noted below (SIGKILL) and
// ends the process with `code` at once. A second caller (on another thread)
// waits for the first one's end.
[[noreturn]] void EndProcessAtOnce(int code);

// A child process that ends with the process when it ends at once (the code
// that started it and would end it is never reached then): noted once
// started, and forgotten before it is reaped, so that its number cannot
// belong to another process by then. A handful at a time (kEndingChildren);
// false, not noted, when all are taken. Any thread.
constexpr int kEndingChildren = 16;
bool EndChildWithProcess(pid_t child);
void ForgetEndingChild(pid_t child);

}  // namespace win
