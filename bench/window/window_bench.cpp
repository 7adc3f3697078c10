// Frame-to-present latency of CGameWin against a bare SDL loop.
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "GameSDLSingleton.h"
#include "GameWin.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median_ms = 0, p99_ms = 0, fps = 0;
};

Figures Summarise(std::vector<double> ms, double totalSeconds) {
    Figures f;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    f.median_ms = ms[ms.size() / 2];
    f.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.fps = ms.size() / totalSeconds;
    return f;
}

void Print(const char* name, const Figures& f) {
    std::printf("%-28s median %7.3f ms   p99 %7.3f ms   %7.1f frames/s\n", name, f.median_ms, f.p99_ms, f.fps);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const int W = 1920, H = 1080;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::printf("window_bench: no X display (run under xvfb-run -a); nothing measured\n");
        return 0;
    }
    setenv("SDL_VIDEODRIVER", "x11", 0);
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    ::Window host = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, W, H, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect, &attrs);
    XMapWindow(dpy, host);
    XSync(dpy, False);

    // Two I420 pictures, alternated.
    std::vector<uint8_t> planes[2];
    for (int i = 0; i < 2; ++i) {
        planes[i].assign(static_cast<size_t>(W) * H * 3 / 2, static_cast<uint8_t>(i ? 200 : 60));
        std::fill(planes[i].begin() + W * H, planes[i].end(), static_cast<uint8_t>(i ? 90 : 160));
    }
    auto frameOf = [&](int i) {
        T_VideoFrame f{};
        f.y = planes[i].data();
        f.u = planes[i].data() + W * H;
        f.v = planes[i].data() + W * H * 5 / 4;
        f.width = W;
        f.height = H;
        f.format = 0;
        return f;
    };

    CGameWin::SetClosePauseMs(0);
    CGameWin win(nullptr, nullptr);
    if (!win.createWin(reinterpret_cast<void*>(static_cast<uintptr_t>(host)))) {
        std::printf("window_bench: the game window could not be created\n");
        return 0;
    }
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    sdl->AddWindow(win.GetWindowId(), &win);

    // Warm-up (texture and renderer creation).
    for (int i = 0; i < 5; ++i) {
        T_VideoFrame f = frameOf(i & 1);
        win.OnMessage(0, &f);
    }
    std::vector<double> gameMs;
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        T_VideoFrame f = frameOf(i & 1);
        auto t0 = Clock::now();
        win.OnMessage(0, &f);
        gameMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    Figures game = Summarise(gameMs, std::chrono::duration<double>(Clock::now() - start).count());
    sdl->RemoveWindow(win.GetWindowId());
    win.closeWin();

    // The bare loop: same window kind and size, upload + copy + present on the
    // SDL thread, no copy into a frame buffer and no hand-over between threads.
    std::vector<double> bareMs;
    double bareSeconds = 0;
    sdl->RunOnSdlThread([&] {
        SDL_Window* w = SDL_CreateWindow("bare", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
        SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, 0) : nullptr;
        SDL_Texture* t = r ? SDL_CreateTexture(r, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, W, H) : nullptr;
        if (t) {
            for (int i = 0; i < 5 + frames; ++i) {
                auto t0 = Clock::now();
                SDL_UpdateTexture(t, nullptr, planes[i & 1].data(), W);
                SDL_RenderClear(r);
                SDL_RenderCopy(r, t, nullptr, nullptr);
                SDL_RenderPresent(r);
                if (i >= 5) bareMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            for (double v : bareMs) bareSeconds += v / 1000.0;
        }
        if (t) SDL_DestroyTexture(t);
        if (r) SDL_DestroyRenderer(r);
        if (w) SDL_DestroyWindow(w);
    });
    Figures bare = Summarise(bareMs, bareSeconds > 0 ? bareSeconds : 1);

    std::printf("1920x1080 I420, %d frames\n", frames);
    Print("CGameWin OnMessage->present", game);
    Print("bare SDL update+copy+present", bare);
    if (bare.median_ms > 0)
        std::printf("ratio (game / bare): median %.2f   p99 %.2f\n", game.median_ms / bare.median_ms,
                    bare.p99_ms > 0 ? game.p99_ms / bare.p99_ms : 0.0);
    XDestroyWindow(dpy, host);
    XCloseDisplay(dpy);
    return 0;
}
