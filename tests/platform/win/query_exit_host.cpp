// A program that returns from main while other threads query the X server's
// monitors, as a host returns while the session library's threads report
// with the screen's size (the link's thread as the game's link comes up):
//
//   winplat_query_exit_host held|loop FILE
//
//   held  one thread's query, before its connection closes, waits until
//         Xlib's own end has freed its process-wide lock (at most 1 s): the
//         query ends after Xlib's end unless the exit waits for it;
//   loop  four threads query without pause.
//
// main returns once every thread has made a query. The exit's last step
// writes 16 MiB, buffered, to FILE: time for a thread that goes on after
// Xlib's end. Exit code 0, unless the process crashes; 2 for bad arguments
// or no X display.

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "displaymodes.h"

// Xlib's process-wide lock: a record whose first member is the mutex, freed
// (and set to null) by Xlib's destructor as the process's libraries unload.
extern "C" void* _Xglobal_lock;

namespace {

std::atomic<bool> g_holding{false};
std::atomic<bool> g_held{false};
// The threads that made their first query. Not a local of main: in held
// mode the thread counts itself after main has returned, and a local would
// be a write into the stack that the exit's handlers run on by then.
std::atomic<int> g_queried{0};

bool XlibLockFreed() {
    void* const record = _Xglobal_lock;
    return record != nullptr && *static_cast<void* volatile*>(record) == nullptr;
}

void HoldFirstQuery() {
    if (g_held.exchange(true)) return;
    g_holding = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!XlibLockFreed() && std::chrono::steady_clock::now() < end) {}
}

}  // namespace

// In the sanitizer build, main's frame is checked after main returns: the
// threads here outlive main by design, and a write of theirs into its frame
// lands in the exit's own frames.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s held|loop FILE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (win::EnumMonitors().empty()) return 2;
    // Left open: written out by the exit's last step.
    std::FILE* tail = std::fopen(argv[2], "w");
    if (tail == nullptr) return 2;
    constexpr size_t kTail = 16u << 20;
    // Never freed: the exit writes it out.
    char* const buffer = new char[kTail + 1];
    std::setvbuf(tail, buffer, _IOFBF, kTail + 1);
    std::vector<char> block(4096, 'x');
    for (size_t written = 0; written < kTail; written += block.size()) std::fwrite(block.data(), 1, block.size(), tail);

    const int threads = mode == "held" ? 1 : 4;
    if (mode == "held") win::SetDisplayQueryProbe(&HoldFirstQuery);
    for (int i = 0; i < threads; ++i) {
        std::thread([] {
            win::EnumMonitors();
            ++g_queried;
            for (;;) win::EnumMonitors();
        }).detach();
    }
    if (mode == "held") {
        while (!g_holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        while (g_queried < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
