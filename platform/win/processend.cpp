#include "processend.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "childwindow.h"

namespace win {

namespace {

std::atomic<bool> g_endAtOnce{false};
std::atomic_flag g_ending = ATOMIC_FLAG_INIT;

// Registered after everything the program set up before its event loop, so
// the first exit work to run: the rest is never reached.
void OnExit(int status, void*) {
    if (g_endAtOnce.load()) EndProcessAtOnce(status);
}

}  // namespace

void EndAtOnceOnLibraryExit(bool on) {
    static std::once_flag registered;
    std::call_once(registered, [] {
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
    _exit(code);
}

}  // namespace win
