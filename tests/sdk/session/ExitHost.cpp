// A host program that ends while its game window shows the stream:
//
//   sdk_exit_host return|exit|hold BACKEND_URL PARAMS_FILE
//
// It opens an X window of its own, logs a session in at BACKEND_URL, makes the
// game window inside its window, starts the game of the start parameters in
// PARAMS_FILE and waits until the window shows the picture (read from the X
// server), with frames still arriving. Then it returns from main ("return")
// or calls exit() ("exit") without closing anything, as a host may at any
// moment. Exit code 0 when it got that far and the process ended cleanly;
// 2 to 6 name the step that failed; a crash of the library's teardown shows as
// a signal or as the C library's abort. "hold" prints "playing" once the
// picture shows and then reads its window's events (a host's event loop)
// until something ends the process (the X server going away); 7 when
// nothing did within a minute.

#include "HostProgramSteps.h"
#include "winkqsdk.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

void CallBack(int type, void* data, void*) { RecordStatus(type, data); }

}  // namespace

int main(int argc, char** argv) {
    const Clock::time_point started = Clock::now();
    // Each step's end on stderr with the time since the start: a host that
    // ends early says where, and a slow one where its time went.
    const auto step = [&started](const char* what) {
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        std::fprintf(stderr, "%6lld ms  %s\n", ms, what);
    };
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s return|exit|hold BACKEND_URL PARAMS_FILE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    std::ifstream in(argv[3]);
    std::stringstream params;
    params << in.rdbuf();

    XInitThreads();
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        step("no X display");
        return 3;
    }
    const int screen = DefaultScreen(dpy);
    const Window host = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 40, 40, 320, 240, 0, WhitePixel(dpy, screen),
                                            WhitePixel(dpy, screen));
    XMapWindow(dpy, host);
    XSync(dpy, False);

    step("host window shown");

    void* handle = KQ_CreatSdkClass(0);
    if (handle == nullptr) {
        step("no session object");
        return 4;
    }
    if (!KQ_SdkInit(handle, argv[2], "", "SN-EXIT-HOST", "tok-exit", CallBack, nullptr)) {
        step("KQ_SdkInit refused");
        return 4;
    }
    if (!WaitFor([] { return Seen(50000); }, std::chrono::seconds(20))) {
        step("no 50000 (logged in) within 20 s");
        return 4;
    }
    step("logged in (50000)");
    void* win = KQ_CreateWin(handle, reinterpret_cast<void*>(static_cast<uintptr_t>(host)), true, CallBack, nullptr);
    if (win == nullptr) {
        step("no game window");
        return 5;
    }
    KQ_SetEnableClipCursor(handle, win, false);
    step("game window made");
    if (!KQ_StartGame(handle, params.str().c_str(), 0, CallBack, nullptr)) {
        step("KQ_StartGame refused");
        return 6;
    }
    // The game's start is slow work, not what the host is for: GStreamer's
    // set-up, the DTLS certificate and handshake and the first frames of a
    // sanitizer-built process, 3 to 10 s at load 45 and far more at load 60
    // beside other builds. A start that never comes still ends the host.
    if (!WaitFor([] { return Seen(50009); }, std::chrono::seconds(60))) {
        step("no 50009 (game started) within 60 s");
        return 6;
    }
    step("game started (50009)");
    if (!WaitFor([&] { return ShowsPicture(dpy, host); }, std::chrono::seconds(20))) {
        step("no picture in the game window within 20 s");
        return 6;
    }
    step("picture shown");
    if (mode == "hold") {
        std::printf("playing\n");
        std::fflush(stdout);
        // The host's own event loop: Xlib ends the process from here
        // (exit code 1) once the X server is gone.
        const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < end) {
            while (XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 7;
    }
    std::fflush(stdout);
    // Nothing closed, nothing stopped: the frames go on drawing meanwhile.
    if (mode == "exit") std::exit(0);
    return 0;
}
