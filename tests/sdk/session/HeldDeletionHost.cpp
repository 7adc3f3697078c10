// A host program whose sessions' deletions, asked from inside a callback,
// are released just as the process exits:
//
//   sdk_held_deletion_host URL
//
// URL is the back end's address; its login answers {"status":200}. The host
// makes two sessions and logs the first in; in the login's 50000, on the
// session thread, it destroys both (the library holds their deletions until
// the callback returns) and returns. main then returns as well. The session
// thread, once the callback has returned, starts the held deletions; this
// program holds it at the first step of that start (the library's
// once-only registration of its exit work, a pthread_once) until the
// library's exit work has run, and watches for a thread it starts after
// that (pthread_create): a deletion that nobody joins, running on into the
// static destructors and the unloading of the libraries.
//
// Exit code (from the host's own exit handler, which runs after the
// library's exit work): 0 when no thread was started after the exit work,
// 8 when one was; 3 to 5 when the run did not go as planned (no login, the
// session thread never reached the start, no outcome).

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "winkqsdk.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLimit{20};

void* g_first = nullptr;
void* g_second = nullptr;
std::atomic<bool> g_destroyed{false};
std::atomic<bool> g_held{false};
std::atomic<bool> g_exitWorkDone{false};
std::atomic<bool> g_lateThread{false};
std::atomic<int> g_outcome{-1};
// Set on the session thread once its callback has destroyed the sessions.
thread_local bool t_watched = false;
thread_local int t_onceCalls = 0;

template <typename Pred>
bool WaitFor(Pred pred) {
    const auto end = Clock::now() + kLimit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CallBack(int type, void* data, void*) {
    if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != 50000) return;
    if (g_destroyed.exchange(true)) return;
    KQ_DestroySdkClass(g_first);
    KQ_DestroySdkClass(g_second);
    t_watched = true;
}

// Runs after the library's exit work (registered before it).
void AfterExitWork() {
    g_exitWorkDone = true;
    if (!WaitFor([] { return g_outcome.load() >= 0; })) _exit(5);
    _exit(g_outcome.load());
}

}  // namespace

// The session thread's once-only calls after its callback: the first is the
// start of the held deletions, held until the exit work has run; the second
// comes once that start has ended (each destroy asked for a start after the
// callback: the second destroy's, or the second deletion's start within the
// first).
extern "C" int pthread_once(pthread_once_t* once, void (*init)()) {
    using Once = int (*)(pthread_once_t*, void (*)());
    const auto next = reinterpret_cast<Once>(dlsym(RTLD_NEXT, "pthread_once"));
    if (t_watched) {
        const int call = ++t_onceCalls;
        if (call == 1) {
            g_held = true;
            WaitFor([] { return g_exitWorkDone.load(); });
        } else if (call == 2) {
            g_outcome = g_lateThread ? 8 : 0;
        }
    }
    return next(once, init);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (t_watched && g_exitWorkDone) g_lateThread = true;
    return next(thread, attr, start, arg);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    std::atexit(&AfterExitWork);
    // A first deletion, joined at once by the exit work: it registers that
    // work, after the handler above, so that the work runs before it.
    KQ_DestroySdkClass(KQ_CreatSdkClass(0));
    g_first = KQ_CreatSdkClass(0);
    g_second = KQ_CreatSdkClass(0);
    if (!KQ_SdkInit(g_first, argv[1], "", "SN-0001", "tok-1", &CallBack, nullptr)) _exit(3);
    // Returns once the session thread is held in the start.
    if (!WaitFor([] { return g_held.load(); })) _exit(4);
    return 0;
}
