// A host program that ends right after its login, while the process's
// one-time link set-up (which the login starts) is under way:
//
//   sdk_link_setup_exit_host destroy|return URL
//
// URL is the back end's address; its login answers {"status":200}. The host
// logs a session in, holds the link set-up in its first step (GStreamer's
// start, gst_init_check, which this program stands in for) and then
// destroys the session and returns from main ("destroy"), or returns
// without destroying it ("return"). The step is let go when the library asks
// the set-up to stop (StopPrepareRtc, which this program sees on its way),
// or else once every exit handler of the library has run: the set-up then
// goes on with the process's end (the static destructors, the libraries'
// own exit work), which must not happen.
//
// Printed: "exit work N ms" (from the host's return to its last exit
// handler) and "set-up went on" when the set-up made a GStreamer element
// after the stop or after the library's exit handlers. Exit code 0 when the
// process ended by itself and the set-up did not go on; 8 when it went on;
// 3 to 5 when the run did not go as planned (no login, the set-up never
// started).

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "HostProgramSteps.h"
#include "winkqsdk.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLimit{60};

std::atomic<bool> g_loggedIn{false};
std::atomic<bool> g_held{false};
std::atomic<bool> g_letGo{false};
std::atomic<bool> g_stopAsked{false};
std::atomic<bool> g_exitWorkDone{false};
std::atomic<bool> g_wentOn{false};
std::atomic<long long> g_returned{0};

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

template <typename Pred>
bool WaitFor(Pred pred) {
    return hostprogram::WaitFor(pred, kLimit);
}

void Print(const char* text) { (void)!write(1, text, std::strlen(text)); }

void CallBack(int type, void* data, void*) {
    if (type == SDK_EVENT_STATUS && static_cast<SdkStatusEvent*>(data)->code == 50000) g_loggedIn = true;
}

// Registered before the library registers its exit work (at the set-up's
// start), so it runs after it.
void AfterExitWork() {
    char line[64];
    std::snprintf(line, sizeof line, "exit work %lld ms\n", NowMs() - g_returned.load());
    Print(line);
    g_exitWorkDone = true;
    // Never stopped: the set-up goes on from here, into the rest of the
    // process's end.
    if (!g_letGo.exchange(true)) WaitFor([] { return g_wentOn.load(); });
    if (g_wentOn) _exit(8);
}

}  // namespace

// GStreamer's start, the set-up's first step: held until let go.
extern "C" int gst_init_check(int* argc, char*** argv, void** error) {
    using Init = int (*)(int*, char***, void**);
    const auto next = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "gst_init_check"));
    g_held = true;
    WaitFor([] { return g_letGo.load(); });
    return next(argc, argv, error);
}

// The set-up's later steps make elements.
extern "C" void* gst_element_factory_make(const char* factory, const char* name) {
    using Make = void* (*)(const char*, const char*);
    const auto next = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "gst_element_factory_make"));
    if ((g_stopAsked || g_exitWorkDone) && !g_wentOn.exchange(true)) Print("set-up went on\n");
    return next(factory, name);
}

// The library's request to the streaming link's set-up to begin no further
// step, on the exiting thread: the held step is let go after it.
void StopPrepareRtc() {
    using Stop = void (*)();
    const auto next = reinterpret_cast<Stop>(dlsym(RTLD_NEXT, "_Z14StopPrepareRtcv"));
    if (next != nullptr) next();
    g_stopAsked = true;
    g_letGo = true;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s destroy|return URL\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    std::atexit(&AfterExitWork);
    void* handle = KQ_CreatSdkClass(0);
    if (handle == nullptr) return 3;
    if (!KQ_SdkInit(handle, argv[2], "", "SN-0001", "tok-1", &CallBack, nullptr)) return 3;
    if (!WaitFor([] { return g_loggedIn.load(); })) return 4;
    if (!WaitFor([] { return g_held.load(); })) return 5;
    if (mode == "destroy") KQ_DestroySdkClass(handle);
    g_returned = NowMs();
    return 0;
}
