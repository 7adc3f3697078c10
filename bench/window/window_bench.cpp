// Frame-to-present latency of the game window against a bare SDL loop, in one
// run: a 1920x1080 picture handed to KQ_UpdateData until its draw has run
// (a task queued after it on the SDL thread), beside SDL's own upload + clear + copy + present on
// the SDL thread, into the same window with the same renderer. The two take
// turns frame by frame, so that load from elsewhere on the machine falls on
// both alike. Prints median and p99 of each, their ratio, and where
// the game window's time went, stage by stage; then the first frame after a
// change of frame size and the frames while the host resizes its window,
// each timed until the new frame is on the screen: read back from the X
// server (a row of the window's drawn content shows the frame's own grey and,
// in its corner, the picture's marker at the window's new size), beside a bare
// SDL loop doing the same in a window of its own, read back the same way.
//
//   window_bench [frames] [i420|nv12]
// under xvfb-run -a -s "-screen 0 3840x1080x24": a screen that wide keeps the
// bare loop's window beside the host; on a narrower one it lies over the
// host and each side is raised before its step.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// A picture of the benchmark: a flat grey of luma `body` (chroma neutral, so
// it shows as the grey Grey(body)) with a red marker in its bottom-right
// corner (the last eighth of its width and height). The marker read back in
// the corner of a window says the picture was drawn at the window's size: a
// picture drawn at the size before leaves that corner black (window grown) or
// grey (window shrunk). Planes one after the other, as a decoder hands them
// out (I420: Y, U, V; NV12: Y, interleaved UV).
std::vector<uint8_t> Picture(int w, int h, uint8_t body, bool nv12) {
    const size_t luma = static_cast<size_t>(w) * h;
    std::vector<uint8_t> p(luma * 3 / 2, 128);
    std::fill(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(luma), body);
    const int mx = w - w / 8, my = h - h / 8;  // even: w and h are multiples of 16
    const uint8_t kY = 81, kU = 90, kV = 240;  // red
    for (int y = my; y < h; ++y) std::fill(&p[static_cast<size_t>(y) * w + mx], &p[static_cast<size_t>(y) * w + w], kY);
    const int cw = w / 2;
    for (int y = my / 2; y < h / 2; ++y) {
        for (int x = mx / 2; x < cw; ++x) {
            if (nv12) {
                p[luma + static_cast<size_t>(y) * w + 2 * x] = kU;
                p[luma + static_cast<size_t>(y) * w + 2 * x + 1] = kV;
            } else {
                p[luma + static_cast<size_t>(y) * cw + x] = kU;
                p[luma + luma / 4 + static_cast<size_t>(y) * cw + x] = kV;
            }
        }
    }
    return p;
}

// The grey a flat picture of luma y shows as (limited range).
int Grey(int y) { return std::clamp((y - 16) * 255 / 219, 0, 255); }

// Reads the drawn content of X windows back from the X server.
class ScreenReader {
public:
    explicit ScreenReader(Display* dpy) : m_dpy(dpy) {}

    // True when `window` is w x h, viewable, and a row near its bottom shows
    // a picture of luma `body` drawn at that size: the body's grey at a
    // quarter of the width, the red marker near the right edge.
    bool Shows(::Window window, int w, int h, int body) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(m_dpy, window, &a) || a.width != w || a.height != h || a.map_state != IsViewable)
            return false;
        XImage* row = XGetImage(m_dpy, window, 0, h - 3, static_cast<unsigned>(w), 1, AllPlanes, ZPixmap);
        if (!row) return false;
        int r, g, b;
        Rgb(row, w / 4, &r, &g, &b);
        const int grey = Grey(body);
        const bool bodySeen = std::abs(r - grey) <= 16 && std::abs(g - grey) <= 16 && std::abs(b - grey) <= 16;
        Rgb(row, w - 3, &r, &g, &b);
        const bool markerSeen = r > 150 && g < 100 && b < 100;
        XDestroyImage(row);
        ++m_reads;
        return bodySeen && markerSeen;
    }
    // Reads again and again until Shows() (true) or `limit` has passed.
    bool WaitFor(::Window window, int w, int h, int body, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!Shows(window, w, h, body)) {
            if (Clock::now() > deadline) {
                ++m_missed;
                return false;
            }
        }
        return true;
    }
    long Missed() const { return m_missed; }

private:
    static void Rgb(XImage* image, int x, int* r, int* g, int* b) {
        const unsigned long p = XGetPixel(image, x, 0);
        auto channel = [p](unsigned long mask) {
            int shift = 0;
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            const unsigned long v = (p >> shift) & mask;
            return mask ? static_cast<int>(v * 255 / mask) : 0;
        };
        *r = channel(image->red_mask);
        *g = channel(image->green_mask);
        *b = channel(image->blue_mask);
    }
    Display* m_dpy;
    long m_reads = 0;
    long m_missed = 0;
};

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

    // Pictures of four greys at both frame sizes: the game window's frames
    // take the first two in turn, the bare loop's the other two, so every
    // frame read back differs from the one on the screen before it. The
    // planes follow each other as a decoder hands them out, so the bare loop
    // uploads the same bytes in one call.
    const int W2 = 1280, H2 = 720;
    const uint8_t kBodies[4] = {50, 110, 170, 230};
    std::vector<uint8_t> pictures[2][4];  // [big][body]
    for (int b = 0; b < 4; ++b) {
        pictures[1][b] = Picture(W, H, kBodies[b], nv12);
        pictures[0][b] = Picture(W2, H2, kBodies[b], nv12);
    }
    std::vector<uint8_t>* planes = pictures[1];  // the steady frames: 1920 x 1080, greys 0 and 1
    auto frameOfPicture = [&](bool big, int body) {
        std::vector<uint8_t>& p = pictures[big ? 1 : 0][body];
        const int w = big ? W : W2, h = big ? H : H2;
        const size_t l = static_cast<size_t>(w) * h;
        T_VideoFrame f{};
        f.y = p.data();
        f.u = p.data() + l;
        f.v = nv12 ? nullptr : p.data() + l * 5 / 4;
        f.width = w;
        f.height = h;
        f.format = nv12 ? 3 : 0;
        return f;
    };
    auto frameOf = [&](int i) { return frameOfPicture(true, i & 1); };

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

    // From here every frame is timed until it is on the screen, read back
    // from the X server: the game window's in its host (the host's content
    // holds the game window's, which covers it), the bare loop's in a window
    // of its own beside it (on top of it when the screen is too narrow for
    // both, raised before each of its steps), drawn by its own renderer.
    ScreenReader screen(dpy);
    const auto kLimit = std::chrono::milliseconds(2000);
    const bool sideBySide = DisplayWidth(dpy, DefaultScreen(dpy)) >= 2 * W;
    SDL_Window* bareWindow = nullptr;
    SDL_Renderer* bareWindowRenderer = nullptr;
    SDL_Texture* bareWindowTexture = nullptr;
    ::Window bareX = 0;
    sdl->RunOnSdlThread([&] {
        bareWindow = SDL_CreateWindow("window_bench bare", sideBySide ? W : 0, 0, W, H,
                                      SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
        if (!bareWindow) return;
        bareWindowRenderer = SDL_CreateRenderer(bareWindow, -1, 0);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(bareWindow, &info) && info.subsystem == SDL_SYSWM_X11) bareX = info.info.x11.window;
    });
    if (!bareWindowRenderer || bareX == 0) {
        std::printf("window_bench: the bare loop's window could not be made\n");
        return 0;
    }
    auto raise = [&](::Window w) {
        if (sideBySide) return;
        XRaiseWindow(dpy, w);
        XSync(dpy, False);
    };
    // The bare loop's frame of a picture: a texture of the picture's size
    // (made again when the size changes, or always with `remake`), upload,
    // clear, copy over the whole window, present.
    int bareTextureW = 0, bareTextureH = 0;
    auto bareDraw = [&](bool big, int body, bool remake) {
        sdl->RunOnSdlThread([&] {
            const int w = big ? W : W2, h = big ? H : H2;
            if (remake || w != bareTextureW || h != bareTextureH || !bareWindowTexture) {
                if (bareWindowTexture) SDL_DestroyTexture(bareWindowTexture);
                bareWindowTexture =
                    SDL_CreateTexture(bareWindowRenderer, nv12 ? SDL_PIXELFORMAT_NV12 : SDL_PIXELFORMAT_IYUV,
                                      SDL_TEXTUREACCESS_STREAMING, w, h);
                bareTextureW = w;
                bareTextureH = h;
                if (!bareWindowTexture) return;
                SDL_SetTextureBlendMode(bareWindowTexture, SDL_BLENDMODE_NONE);
            }
            SDL_UpdateTexture(bareWindowTexture, nullptr, pictures[big ? 1 : 0][body].data(), w);
            SDL_SetRenderDrawColor(bareWindowRenderer, 0, 0, 0, 255);
            SDL_RenderClear(bareWindowRenderer);
            SDL_RenderCopy(bareWindowRenderer, bareWindowTexture, nullptr, nullptr);
            SDL_RenderPresent(bareWindowRenderer);
        });
    };
    // The next grey of a side: 0 and 1 for the game window, 2 and 3 for the
    // bare loop, never the one it shows now.
    int gameBody = 1, bareBody = 3;
    auto nextGame = [&] { return gameBody = (gameBody == 0 ? 1 : 0); };
    auto nextBare = [&] { return bareBody = (bareBody == 2 ? 3 : 2); };
    // The game window's frame handed in, until the host shows it at w x h.
    auto gameUntilShown = [&](bool big, int w, int h) {
        const int body = nextGame();
        T_VideoFrame f = frameOfPicture(big, body);
        const auto t0 = Clock::now();
        KQ_UpdateData(session, winHandle, 0, &f);
        return screen.WaitFor(host, w, h, kBodies[body], kLimit) ? Ms(t0, Clock::now()) : -1.0;
    };
    auto bareUntilShown = [&](bool big, int w, int h, bool remake) {
        const int body = nextBare();
        const auto t0 = Clock::now();
        bareDraw(big, body, remake);
        return screen.WaitFor(bareX, w, h, kBodies[body], kLimit) ? Ms(t0, Clock::now()) : -1.0;
    };
    auto keep = [](std::vector<double>* v, double ms) {
        if (ms >= 0) v->push_back(ms);
    };
    // Both sides start from a frame on the screen.
    raise(host);
    gameUntilShown(true, W, H);
    raise(bareX);
    bareUntilShown(true, W, H, false);

    // A new frame size (1920 x 1080 and 1280 x 720 in turn, into a window of
    // 1920 x 1080): the game window's first frame of the size, beside the
    // bare loop making a texture of that size and drawing a frame into it.
    const int kChanges = 20;
    std::vector<double> newSizeGame, newSizeBare;
    for (int k = 0; k < kChanges; ++k) {
        const bool big = (k & 1) != 0;
        raise(host);
        keep(&newSizeGame, gameUntilShown(big, W, H));
        raise(bareX);
        keep(&newSizeBare, bareUntilShown(big, W, H, true));
    }

    // The host resizes its window step by step (as while the user drags its
    // border), 1600 x 900 and 1920 x 1080 in turn: from the host's resize
    // until the picture on the screen fills the new size (the game window
    // follows its host and draws the frame it holds again), then the slowest
    // of the next five frames (1920 x 1080 pictures), each until on the
    // screen at that size. The bare loop resizes its own window and draws its
    // frame again, then five frames, timed the same way.
    std::vector<double> followGame, followBare, nextFramesGame, nextFramesBare;
    for (int k = 0; k < kChanges; ++k) {
        const int w = (k & 1) ? W : 1600, h = (k & 1) ? H : 900;
        raise(host);
        auto t0 = Clock::now();
        XResizeWindow(dpy, host, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFlush(dpy);
        if (screen.WaitFor(host, w, h, kBodies[gameBody], kLimit)) followGame.push_back(Ms(t0, Clock::now()));
        double worst = -1;
        for (int i = 0; i < 5; ++i) worst = std::max(worst, gameUntilShown(true, w, h));
        keep(&nextFramesGame, worst);

        raise(bareX);
        t0 = Clock::now();
        sdl->RunOnSdlThread([&] {
            SDL_SetWindowSize(bareWindow, w, h);
            SDL_PumpEvents();  // the renderer learns the window's new size
            SDL_SetRenderDrawColor(bareWindowRenderer, 0, 0, 0, 255);
            SDL_RenderClear(bareWindowRenderer);
            if (bareWindowTexture) SDL_RenderCopy(bareWindowRenderer, bareWindowTexture, nullptr, nullptr);
            SDL_RenderPresent(bareWindowRenderer);
        });
        if (screen.WaitFor(bareX, w, h, kBodies[bareBody], kLimit)) followBare.push_back(Ms(t0, Clock::now()));
        worst = -1;
        for (int i = 0; i < 5; ++i) worst = std::max(worst, bareUntilShown(true, w, h, false));
        keep(&nextFramesBare, worst);
    }

    sdl->RunOnSdlThread([&] {
        if (bareTexture && SDL_GetRenderer(SDL_GetWindowFromID(win->GetWindowId())) == bareRenderer)
            SDL_DestroyTexture(bareTexture);
        if (bareWindowTexture) SDL_DestroyTexture(bareWindowTexture);
        if (bareWindowRenderer) SDL_DestroyRenderer(bareWindowRenderer);
        if (bareWindow) SDL_DestroyWindow(bareWindow);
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
    // A figure beside its baseline: median and p99 of both, and their ratios.
    auto printPair = [](const char* what, const std::vector<double>& gameSide, const std::vector<double>& bareSide,
                        const char* bareWhat) {
        const Figures g = Summarise(gameSide), b = Summarise(bareSide);
        std::printf("  %-48s median %7.3f ms   p99 %7.3f ms   (%zu)\n", what, g.median, g.p99, gameSide.size());
        std::printf("  %-48s median %7.3f ms   p99 %7.3f ms   (%zu)\n", bareWhat, b.median, b.p99, bareSide.size());
        if (b.median > 0 && b.p99 > 0)
            std::printf("  %-48s median %7.3f      p99 %7.3f\n", "ratio (game / bare)", g.median / b.median,
                        g.p99 / b.p99);
    };
    std::printf(
        "from here each frame is timed until the X server shows it (read back), the bare loop in a window "
        "of its own%s\n",
        sideBySide ? " beside the game window's host" : " over the game window's host, raised in turn");
    std::printf("first frame of a new size (%dx%d <-> %dx%d, %d changes, window %dx%d), until on screen:\n", W, H, W2,
                H2, kChanges, W, H);
    printPair("game window: KQ_UpdateData -> on screen", newSizeGame, newSizeBare,
              "bare: new texture + frame -> on screen");
    std::printf("window resized (%dx%d <-> 1600x900, %d steps), until on screen:\n", W, H, kChanges);
    printPair("game window: host resize -> picture at new size", followGame, followBare,
              "bare: window resize + redraw -> at new size");
    printPair("game window: slowest of the next 5 frames", nextFramesGame, nextFramesBare,
              "bare: slowest of the next 5 frames");
    if (screen.Missed() > 0)
        std::printf("frames not seen on screen within %lld ms (left out above): %ld\n",
                    static_cast<long long>(kLimit.count()), screen.Missed());
    PrintStages("game window, by stage (no copy of the planes: uploaded from the caller's):", gameStages);
    PrintStages("bare loop, by stage:", bareStages);
    XDestroyWindow(dpy, host);
    XCloseDisplay(dpy);
    return 0;
}
