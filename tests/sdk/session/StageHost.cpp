// A host program that ends at a stage of its session of its choosing:
//
//   sdk_stage_host return|exit|thread-exit|callback-exit|callback-destroy-exit|progress-exit|destroy|wait
//                  STAGE BACKEND_URL PARAMS_FILE
//
// STAGE is how far it goes before it ends:
//   created     the handle made, nothing else;
//   login       KQ_SdkInit called (the login under way);
//   start       logged in (50000), the game window made in an X window of its
//               own, KQ_StartGame called (the start under way);
//   connected   the game's link connected (50006), no frame asked for;
//   playing     the window shows the picture (read from the X server).
// There it prints "stage <STAGE>" and reads one line from its standard input
// (the test holds it at the stage meanwhile, or sends it a signal), then
// returns from main ("return") or calls exit() ("exit") without closing or
// stopping anything, as a host may at any moment ("destroy": returns right
// after KQ_DestroySdkClass, without KQ_SdkUnInit; "thread-exit": a thread
// of the host's own calls exit() while the main thread sleeps;
// "callback-exit": exit() from inside the library's next callback, on
// whichever thread of the library calls it; "callback-destroy-exit": the
// same, right after KQ_DestroySdkClass there; "progress-exit": the same from
// the next report of a paste's progress; exit code 8 when none came within
// 20 s); "wait" prints "stage" and
// waits for a signal (at most a minute, exit code 7). Exit code 0 when it got
// that far and the process ended cleanly; 2 to 6 name the step that failed.
// The status codes the host heard are printed, one line each ("status N"),
// as they come.

#include "HostProgramSteps.h"
#include "winkqsdk.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace hostprogram;

// Set once "callback-exit" should end the process: the next call of the
// library's callback calls exit() there ("progress-exit": the next report of
// a paste's progress, status 50060, on the thread that fetches the paste).
std::atomic<bool> g_exitInCallback{false};
std::atomic<bool> g_exitInProgress{false};
// The handle "callback-destroy-exit" destroys in the callback before the exit
// (null: none).
std::atomic<void*> g_destroyInCallback{nullptr};

void CallBack(int type, void* data, void*) {
    // Once: the library's other threads may call in meanwhile, and exit()
    // is not to be called twice at once.
    if (g_exitInCallback.exchange(false)) {
        if (void* handle = g_destroyInCallback.exchange(nullptr)) KQ_DestroySdkClass(handle);
        std::exit(0);
    }
    if (type == SDK_EVENT_STATUS && data != nullptr && static_cast<SdkStatusEvent*>(data)->code == 50060 &&
        g_exitInProgress.exchange(false))
        std::exit(0);
    const int code = RecordStatus(type, data);
    if (code == 0) return;
    char line[32];
    const int len = std::snprintf(line, sizeof line, "status %d\n", code);
    if (len > 0) (void)!write(1, line, static_cast<size_t>(len));
}

void AtStage(const std::string& stage) {
    const std::string line = "stage " + stage + "\n";
    (void)!write(1, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s return|exit|thread-exit|callback-exit|callback-destroy-exit|progress-exit|destroy|wait "
                     "STAGE BACKEND_URL PARAMS_FILE\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string stage = argv[2];
    std::ifstream in(argv[4]);
    std::stringstream params;
    params << in.rdbuf();

    void* handle = nullptr;
    auto end = [&]() -> int {
        AtStage(stage);
        if (mode == "wait") {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            return 7;
        }
        char buf[64];
        (void)!read(0, buf, sizeof buf);
        // "destroy": the handle given back (without un-initialising) right
        // before the return, as a host that cleans up in haste does.
        if (mode == "destroy") {
            KQ_DestroySdkClass(handle);
            return 0;
        }
        // Nothing closed, nothing stopped.
        if (mode == "exit") std::exit(0);
        // exit() from a thread of the host's own while the main thread
        // sleeps.
        if (mode == "thread-exit") {
            std::thread([] { std::exit(0); }).detach();
            std::this_thread::sleep_for(std::chrono::seconds(20));
            return 8;
        }
        // exit() from inside the library's next callback (or its next
        // report of a paste's progress), there destroying the handle first
        // or not.
        if (mode == "callback-destroy-exit") g_destroyInCallback = handle;
        if (mode == "callback-exit" || mode == "callback-destroy-exit" || mode == "progress-exit") {
            (mode == "progress-exit" ? g_exitInProgress : g_exitInCallback) = true;
            std::this_thread::sleep_for(std::chrono::seconds(20));
            return 8;
        }
        return 0;
    };

    handle = KQ_CreatSdkClass(0);
    if (handle == nullptr) return 4;
    if (stage == "created") return end();
    if (!KQ_SdkInit(handle, argv[3], "", "SN-STAGE-HOST", "tok-stage", CallBack, nullptr)) return 4;
    if (stage == "login") return end();
    if (!WaitFor([] { return Seen(50000); }, std::chrono::seconds(20))) return 4;

    XInitThreads();
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return 3;
    const int screen = DefaultScreen(dpy);
    const Window host = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 40, 40, 320, 240, 0, WhitePixel(dpy, screen),
                                            WhitePixel(dpy, screen));
    XMapWindow(dpy, host);
    XSync(dpy, False);
    void* win = KQ_CreateWin(handle, reinterpret_cast<void*>(static_cast<uintptr_t>(host)), true, CallBack, nullptr);
    if (win == nullptr) return 5;
    KQ_SetEnableClipCursor(handle, win, false);
    if (!KQ_StartGame(handle, params.str().c_str(), 0, CallBack, nullptr)) return 6;
    if (stage == "start") return end();
    // The first game of a process waits for the link's one-time set-up
    // (GStreamer, the DTLS certificate, the decoder): tens of seconds for a
    // sanitizer-built host on a loaded machine. A start that never comes
    // still ends the host.
    if (!WaitFor([] { return Seen(50006); }, std::chrono::seconds(60))) return 6;
    if (stage == "connected") return end();
    if (!WaitFor([] { return Seen(50009); }, std::chrono::seconds(60))) return 6;
    if (!WaitFor([&] { return ShowsPicture(dpy, host); }, std::chrono::seconds(20))) return 6;
    if (stage == "playing") return end();
    return 2;
}
