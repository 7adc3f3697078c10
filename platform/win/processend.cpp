#include "processend.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "childwindow.h"

namespace win {

namespace {

std::atomic<bool> g_endAtOnce{false};
// The thread that runs the event loop, set before it first runs.
std::atomic<bool> g_loopStarted{false};
pthread_t g_loopThread;
std::atomic_flag g_ending = ATOMIC_FLAG_INIT;
// Children to end with the process; 0 marks a free place.
std::atomic<pid_t> g_children[kEndingChildren];

// Registered after everything the program set up before its event loop, so
// the first exit work to run: the rest is never reached.
void OnExit(int status, void*) {
    if (g_endAtOnce.load()) EndProcessAtOnce(status);
    // Once the event loop returned, the program's own end runs on its
    // thread; an exit() from another thread meanwhile (the toolkit's reader
    // finding the X server gone) would run the exit work over it.
    if (g_loopStarted.load() && !pthread_equal(pthread_self(), g_loopThread)) EndProcessAtOnce(status);
}

}  // namespace

void EndAtOnceOnLibraryExit(bool on) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        g_loopThread = pthread_self();
        g_loopStarted = true;
        on_exit(OnExit, nullptr);
        InstallDisplayLossHandler();
    });
    g_endAtOnce = on;
}

bool EndingAtOnce() { return g_endAtOnce.load(); }

void EndProcessAtOnce(int code) {
    if (g_ending.test_and_set()) {
        for (;;) pause();
    }
    fflush(nullptr);
    for (std::atomic<pid_t>& child : g_children) {
        const pid_t pid = child.load();
        if (pid > 0) kill(pid, SIGKILL);
    }
    _exit(code);
}

bool EndChildWithProcess(pid_t child) {
    if (child <= 0) return false;
    for (std::atomic<pid_t>& place : g_children) {
        pid_t free = 0;
        if (place.compare_exchange_strong(free, child)) return true;
    }
    return false;
}

void ForgetEndingChild(pid_t child) {
    if (child <= 0) return;
    for (std::atomic<pid_t>& place : g_children) {
        pid_t noted = child;
        if (place.compare_exchange_strong(noted, 0)) return;
    }
}

}  // namespace win
