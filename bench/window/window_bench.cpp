// Frame-to-present latency of the game window against a bare SDL loop, in one
// run: a 1920x1080 picture handed to KQ_UpdateData until the call returns
// (the frame presented), beside SDL's own upload + clear + copy + present on
// the SDL thread, into the same window with the same renderer. The two take
// turns frame by frame, so that load from elsewhere on the machine falls on
// both alike. Prints median and p99 of each, their ratio, and where
// the game window's time went, stage by stage; then the first frame after a
// change of frame size and the frames while the host resizes its window,
// each timed until the frame is presented (the window's shown-frame count
// moves), not until the call returns.
//
//   window_bench [frames] [i420|nv12]      (under xvfb-run -a)
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "winkqsdk.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Figures {
    double median = 0, p99 = 0;
};

Figures Summarise(std::vector<double> ms) {
    Figures f;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return f;
}

struct Stage {
    const char* name;
    std::vector<double> ms;
};

void PrintStages(const char* title, const std::vector<Stage>& stages) {
    std::printf("%s\n", title);
    for (const Stage& s : stages) {
        Figures f = Summarise(s.ms);
        std::printf("  %-38s median %7.3f ms   p99 %7.3f ms\n", s.name, f.median, f.p99);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const bool nv12 = argc > 2 && std::strcmp(argv[2], "nv12") == 0;
    const int W = 1920, H = 1080;
    const int kWarmUp = 5;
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

    // Two pictures, alternated; the planes follow each other as a decoder
    // hands them out, so the bare loop uploads the same bytes in one call.
    const size_t luma = static_cast<size_t>(W) * H;
    std::vector<uint8_t> planes[2];
    for (int i = 0; i < 2; ++i) {
        planes[i].assign(luma * 3 / 2, static_cast<uint8_t>(i ? 200 : 60));
        std::fill(planes[i].begin() + luma, planes[i].end(), static_cast<uint8_t>(i ? 90 : 160));
    }
    auto frameOf = [&](int i) {
        T_VideoFrame f{};
        f.y = planes[i & 1].data();
        f.u = planes[i & 1].data() + luma;
        f.v = nv12 ? nullptr : planes[i & 1].data() + luma * 5 / 4;
        f.width = W;
        f.height = H;
        f.format = nv12 ? 3 : 0;
        return f;
    };

    CGameWin::SetClosePauseMs(0);
    void* session = KQ_CreatSdkClass(5);  // level 5: no log lines
    void* winHandle =
        KQ_CreateWin(session, reinterpret_cast<void*>(static_cast<uintptr_t>(host)), false, nullptr, nullptr);
    auto* win = static_cast<CGameWin*>(winHandle);
    if (!win || !win->IsOpen()) {
        std::printf("window_bench: the game window could not be created\n");
        return 0;
    }
    KQ_SetEnableClipCursor(session, winHandle, false);
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();

    std::vector<Stage> gameStages = {
        {"into the frame slot", {}},
        {"hand-over: until the SDL thread is up", {}},
        {"SDL loop busy (polling, tasks)", {}},
        {"renderer/texture check or re-make", {}},
        {"texture upload", {}},
        {"clear + copy", {}},
        {"present", {}},
        {"draw done", {}},
        {"other (locks, checks)", {}},
    };
    std::vector<Stage> bareStages = {{"texture upload", {}}, {"clear + copy", {}}, {"present", {}}};
    std::vector<double> gameMs, bareMs;
    bool measuring = false;
    Clock::time_point callStart;
    win->SetTimingProbe([&](const CGameWin::FrameTiming& t) {
        if (!measuring) return;
        const double parts[] = {Ms(t.delivered, t.posted),   Ms(t.posted, t.awake),      Ms(t.awake, t.started),
                                Ms(t.started, t.textured),   Ms(t.textured, t.uploaded), Ms(t.uploaded, t.rendered),
                                Ms(t.rendered, t.presented), Ms(t.presented, t.returned)};
        double sum = 0;
        for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
            gameStages[i].ms.push_back(parts[i]);
            sum += parts[i];
        }
        gameStages.back().ms.push_back(std::max(0.0, Ms(callStart, t.returned) - sum));
    });

    // The bare loop draws with the game window's own renderer, into a texture
    // of its own (made again should the window have re-made its renderer).
    SDL_Renderer* bareRenderer = nullptr;
    SDL_Texture* bareTexture = nullptr;
    std::string rendererName = "?";
    auto bareFrame = [&](int i) {
        sdl->RunOnSdlThread([&] {
            SDL_Renderer* r = SDL_GetRenderer(SDL_GetWindowFromID(win->GetWindowId()));
            if (!r) return;
            if (r != bareRenderer || !bareTexture) {
                if (bareTexture && r == bareRenderer) SDL_DestroyTexture(bareTexture);
                bareRenderer = r;
                bareTexture = SDL_CreateTexture(r, nv12 ? SDL_PIXELFORMAT_NV12 : SDL_PIXELFORMAT_IYUV,
                                                SDL_TEXTUREACCESS_STREAMING, W, H);
                SDL_RendererInfo info;
                if (SDL_GetRendererInfo(r, &info) == 0) rendererName = info.name;
            }
            if (!bareTexture) return;
            const auto t0 = Clock::now();
            SDL_UpdateTexture(bareTexture, nullptr, planes[i & 1].data(), W);
            const auto t1 = Clock::now();
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderClear(r);
            SDL_RenderCopy(r, bareTexture, nullptr, nullptr);
            const auto t2 = Clock::now();
            SDL_RenderPresent(r);
            const auto t3 = Clock::now();
            if (!measuring) return;
            bareMs.push_back(Ms(t0, t3));
            bareStages[0].ms.push_back(Ms(t0, t1));
            bareStages[1].ms.push_back(Ms(t1, t2));
            bareStages[2].ms.push_back(Ms(t2, t3));
        });
    };
    auto gameFrame = [&](int i) {
        T_VideoFrame f = frameOf(i);
        callStart = Clock::now();
        KQ_UpdateData(session, winHandle, 0, &f);
        // The call hands the frame over and returns; the draw it posted has
        // run once a task queued after it has.
        sdl->RunOnSdlThread([] {});
        const auto end = Clock::now();
        if (measuring) gameMs.push_back(Ms(callStart, end));
    };

    // Warm-up (texture creation, first presents).
    for (int i = 0; i < kWarmUp; ++i) {
        gameFrame(i);
        bareFrame(i);
    }
    measuring = true;
    Clock::duration gameTime{}, bareTime{};
    for (int i = 0; i < frames; ++i) {
        auto t0 = Clock::now();
        gameFrame(i);
        auto t1 = Clock::now();
        bareFrame(i);
        auto t2 = Clock::now();
        gameTime += t1 - t0;
        bareTime += t2 - t1;
    }
    measuring = false;
    win->SetTimingProbe(nullptr);

    // Hands f in and waits until the window has presented a frame more than
    // `before` (at most 2 s): the draw, not only the call, is timed.
    auto updateUntilShown = [&](T_VideoFrame f) {
        const uint64_t before = win->ShownFrameCount();
        KQ_UpdateData(session, winHandle, 0, &f);
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            sdl->RunOnSdlThread([] {});
            if (win->ShownFrameCount() > before || Clock::now() > deadline) break;
        }
    };

    // A new frame size: the first frame of each new size, beside the bare
    // loop making a texture of that size and drawing a frame into it.
    const int kChanges = 20;
    const int W2 = 1280, H2 = 720;
    std::vector<uint8_t> smallPlanes(static_cast<size_t>(W2) * H2 * 3 / 2, 120);
    auto frameOfSize = [&](bool big) {
        T_VideoFrame f = frameOf(0);
        if (big) return f;
        const size_t smallLuma = static_cast<size_t>(W2) * H2;
        f.y = smallPlanes.data();
        f.u = smallPlanes.data() + smallLuma;
        f.v = nv12 ? nullptr : smallPlanes.data() + smallLuma * 5 / 4;
        f.width = W2;
        f.height = H2;
        return f;
    };
    std::vector<double> newSizeGame, newSizeBare;
    for (int k = 0; k < kChanges; ++k) {
        const bool big = (k & 1) != 0;
        T_VideoFrame f = frameOfSize(big);
        auto t0 = Clock::now();
        updateUntilShown(f);
        newSizeGame.push_back(Ms(t0, Clock::now()));
        updateUntilShown(f);
        sdl->RunOnSdlThread([&] {
            SDL_Renderer* r = SDL_GetRenderer(SDL_GetWindowFromID(win->GetWindowId()));
            if (!r) return;
            const auto t1 = Clock::now();
            if (bareTexture && r == bareRenderer) SDL_DestroyTexture(bareTexture);
            bareRenderer = r;
            bareTexture = SDL_CreateTexture(r, nv12 ? SDL_PIXELFORMAT_NV12 : SDL_PIXELFORMAT_IYUV,
                                            SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
            if (!bareTexture) return;
            SDL_UpdateTexture(bareTexture, nullptr, f.y, f.width);
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderClear(r);
            SDL_RenderCopy(r, bareTexture, nullptr, nullptr);
            SDL_RenderPresent(r);
            newSizeBare.push_back(Ms(t1, Clock::now()));
        });
    }

    // The host resizes its window step by step (as while the user drags its
    // border): from the host's resize until the first frame at the new size
    // is presented (the game window having followed the host's size on the X
    // server), then the slowest of the five frames after it, each until
    // presented.
    std::vector<double> resizeGame, resizeFirst;
    for (int k = 0; k < kChanges; ++k) {
        const int w = (k & 1) ? W : 1600, h = (k & 1) ? H : 900;
        const auto resized = Clock::now();
        XResizeWindow(dpy, host, w, h);
        XSync(dpy, False);
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy, win->GetNativeWindow(), &a) && a.width == w && a.height == h) break;
            if (Clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        updateUntilShown(frameOf(k));
        resizeFirst.push_back(Ms(resized, Clock::now()));
        double worst = 0;
        for (int i = 0; i < 5; ++i) {
            auto t0 = Clock::now();
            updateUntilShown(frameOf(i));
            worst = std::max(worst, Ms(t0, Clock::now()));
        }
        resizeGame.push_back(worst);
    }

    sdl->RunOnSdlThread([&] {
        if (bareTexture && SDL_GetRenderer(SDL_GetWindowFromID(win->GetWindowId())) == bareRenderer)
            SDL_DestroyTexture(bareTexture);
    });
    KQ_CloseWin(session, winHandle, false);
    KQ_DestroySdkClass(session);

    const Figures game = Summarise(gameMs);
    const Figures bare = Summarise(bareMs);
    auto fps = [](size_t n, Clock::duration d) {
        const double s = std::chrono::duration<double>(d).count();
        return s > 0 ? n / s : 0.0;
    };
    std::printf("%dx%d %s, %d frames each, renderer %s\n", W, H, nv12 ? "NV12" : "I420", frames, rendererName.c_str());
    std::printf("%-34s median %7.3f ms   p99 %7.3f ms   %7.1f frames/s\n", "game window KQ_UpdateData->present",
                game.median, game.p99, fps(gameMs.size(), gameTime));
    std::printf("%-34s median %7.3f ms   p99 %7.3f ms   %7.1f frames/s\n", "bare SDL update+copy+present", bare.median,
                bare.p99, fps(bareMs.size(), bareTime));
    if (bare.median > 0 && bare.p99 > 0)
        std::printf("ratio (game / bare): median %.3f   p99 %.3f\n", game.median / bare.median, game.p99 / bare.p99);
    const Figures sizeGame = Summarise(newSizeGame), sizeBare = Summarise(newSizeBare);
    std::printf("first frame of a new size (%dx%d <-> %dx%d, %d changes), until presented:\n", W, H, W2, H2,
                kChanges);
    std::printf("  %-38s median %7.3f ms   p99 %7.3f ms\n", "game window", sizeGame.median, sizeGame.p99);
    std::printf("  %-38s median %7.3f ms   p99 %7.3f ms\n", "bare: new texture + frame", sizeBare.median,
                sizeBare.p99);
    const Figures resize = Summarise(resizeGame);
    const Figures first = Summarise(resizeFirst);
    std::printf("window resized (%dx%d <-> 1600x900, %d steps), until presented:\n", W, H, kChanges);
    std::printf("  %-38s median %7.3f ms   p99 %7.3f ms\n", "host resize -> first frame at new size", first.median,
                first.p99);
    std::printf("  %-38s median %7.3f ms   p99 %7.3f ms   (bare steady frame median %.3f ms)\n",
                "slowest of the next 5 frames", resize.median, resize.p99, bare.median);
    PrintStages("game window, by stage (no copy of the planes: uploaded from the caller's):", gameStages);
    PrintStages("bare loop, by stage:", bareStages);
    XDestroyWindow(dpy, host);
    XCloseDisplay(dpy);
    return 0;
}
