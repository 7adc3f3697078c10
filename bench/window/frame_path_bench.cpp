// Frames shown per second and CPU per shown frame of a cloud game's window,
// beside a bare GStreamer receiver, for H.264 and H.265 at 1920x1080 and 60
// frames a second, in one run.
//
// The cloud side is the session library in this process: KQ_StartGame against
// the local service program (kq_service), which runs in a process of its own
// with its game machine, so the figures are the client's and not the
// stand-in's. The game machine sends four seconds of the picture encoded
// once at its start, over and over, each frame at its due time (kq_service
// --pre-encode; settings in EncodedLoop.h), so its own encoder does not set
// the rate. The window is the library's own game window; frames shown are
// the presents it counts.
//
// The bare receiver decodes the same stream: the same four seconds, encoded
// by the same code with the same settings by a child process into a file,
// with the decoder the link uses, paced at the stream's rate, and draws each
// frame with an SDL renderer of the same kind in a window of the same size,
// drawn the same way (no blending, linear scaling).
//
// CPU is this process's user + system time over the measured span of each
// side (the game machine's and the encoder's are in other processes). The
// two sides take turns, several rounds a codec, and the ratios' median and
// spread are printed. Needs an X display (run under xvfb-run -a); prints
// figures, never fails on timing.
//
//   frame_path_bench [seconds per side (default 5)] [h264|h265|both (default both)] [rounds (default 3)]
#include <SDL2/SDL.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/ServiceProcess.h"
#include "../support/StartParams.h"
#include "EncodedLoop.h"
#include "GameMachine.h"
#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "registry.h"
#include "winkqsdk.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

double CpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The SDL event thread's own time (it draws both sides' frames): on a CPU,
// and how often it gave the CPU up by itself (waiting for work) or had it
// taken (another thread's turn).
struct ThreadUsage {
    double cpuSeconds = 0;
    long waits = 0, preempted = 0;
};

ThreadUsage EventThreadUsage() {
    ThreadUsage u;
    CGameSDLSingleton::GetInstance()->RunOnSdlThread([&] {
        rusage r{};
        getrusage(RUSAGE_THREAD, &r);
        u.cpuSeconds = r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        u.waits = r.ru_nvcsw;
        u.preempted = r.ru_nivcsw;
    });
    return u;
}

// The link's statistics record (about one a second): frames per second into
// the decoder (what the game machine's stream delivered), out of it, and
// handed on as decoded-frame events, with the packets lost so far.
struct LinkSample {
    Clock::time_point at;
    double received = 0;
    double decoded = 0;
    double output = 0;
    double packetsLost = 0;
};

struct Host {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> codes;
    std::vector<LinkSample> link;
    static void CallBack(int type, void* data, void* user) {
        auto* self = static_cast<Host*>(user);
        if (type == SDK_EVENT_NETWORK_INFO) {
            const auto* info = static_cast<SdkNetworkInfo*>(data);
            Json::Value v;
            Json::CharReaderBuilder b;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(b.newCharReader());
            if (!info->json || !reader->parse(info->json, info->json + info->length, &v, &errors)) return;
            LinkSample sample{Clock::now(), v["ReceiveFPS"].asDouble(), v["DecodeFPS"].asDouble(),
                              v["OutputFPS"].asDouble(), v["PacketsLost"].asDouble()};
            std::lock_guard<std::mutex> lock(self->mutex);
            self->link.push_back(sample);
            return;
        }
        if (type != SDK_EVENT_STATUS) return;
        std::lock_guard<std::mutex> lock(self->mutex);
        self->codes.push_back(static_cast<SdkStatusEvent*>(data)->code);
        self->cv.notify_all();
    }
    // The link's mean rates over the records taken between two times, and
    // the packets lost in between; false when there was none.
    bool LinkRates(Clock::time_point from, Clock::time_point to, LinkSample* mean) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        double firstLost = -1;
        LinkSample sum;
        for (const LinkSample& l : link) {
            if (l.at < from || l.at > to) continue;
            if (firstLost < 0) firstLost = l.packetsLost;
            sum.received += l.received;
            sum.decoded += l.decoded;
            sum.output += l.output;
            sum.packetsLost = l.packetsLost - firstLost;
            ++n;
        }
        if (n == 0) return false;
        *mean = LinkSample{to, sum.received / n, sum.decoded / n, sum.output / n, sum.packetsLost};
        return true;
    }
    bool WaitFor(int code, int seconds = 30) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (int c : codes)
                if (c == code) return true;
            return false;
        });
    }
};

// The size of the cloud game's window, which the bare receiver's window takes,
// and the bare window's place on the screen (another benchmark puts it where
// the client's game area was, to read its frames from the screen).
int g_windowWidth = kWidth / 2;
int g_windowHeight = kHeight / 2;
int g_windowX = 0;
int g_windowY = 0;

struct Figures {
    double shownPerSecond = 0;
    // Frames that reached the window (taken into its slot): below the
    // stream's rate, the stream itself came slower.
    double receivedPerSecond = 0;
    // Cloud only: frames replaced in the slot by a newer one before their
    // draw could start.
    double replacedPerSecond = 0;
    // Bare only: frames out of its decoder. The file is read at the pace
    // the pipeline takes it, so a decoder that falls behind the clock
    // decodes fewer than the stream's rate (the cloud side's decoder gets
    // every frame the link brings, whatever the load).
    double decodedPerSecond = 0;
    // A draw's time (upload to present done), in ms.
    double drawMedianMs = 0, drawP90Ms = 0;
    // A draw's stages, medians in ms: the upload, the clear and copy, the
    // present; and (cloud only) the hand-over from the frame's arrival in
    // the slot to its draw's start.
    double uploadMs = 0, copyMs = 0, presentMs = 0, handOverMs = 0;
    double cpuMsPerFrame = 0;
    // Cloud only: the game machine's process (kq_service) over the same
    // span, in ms of CPU per second; it shares the machine with the client.
    double machineCpuMsPerSecond = 0;
    // The event thread over the span: ms on a CPU a second, waits for work
    // and preemptions a second, and ms a second inside draws (upload to
    // present done).
    double eventCpuMsPerSecond = 0, eventWaitsPerSecond = 0, eventPreemptedPerSecond = 0, drawMsPerSecond = 0;
    bool ok = false;
    // Cloud only: where the frames go, from the link's statistics.
    bool haveLink = false;
    LinkSample link;
};

double Sum(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum;
}

void SetEventFigures(const ThreadUsage& from, const ThreadUsage& to, double span, Figures* f) {
    f->eventCpuMsPerSecond = (to.cpuSeconds - from.cpuSeconds) * 1000 / span;
    f->eventWaitsPerSecond = (to.waits - from.waits) / span;
    f->eventPreemptedPerSecond = (to.preempted - from.preempted) / span;
}

double MedianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A draw's stages, each a list of ms, one a frame.
struct Stages {
    std::vector<double> upload, copy, present, handOver;
    static double Ms(Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    }
    void Set(Figures* f) const {
        f->uploadMs = MedianOf(upload);
        f->copyMs = MedianOf(copy);
        f->presentMs = MedianOf(present);
        f->handOverMs = MedianOf(handOver);
    }
};

void SetDrawFigures(std::vector<double>* drawMs, Figures* f) {
    if (drawMs->empty()) return;
    std::sort(drawMs->begin(), drawMs->end());
    f->drawMedianMs = (*drawMs)[drawMs->size() / 2];
    f->drawP90Ms = (*drawMs)[drawMs->size() * 9 / 10];
}

// The cloud window: one game of the codec, measured for `seconds`.
Figures CloudWindow(const bench::ServiceProcess& service, bool h265, int seconds) {
    Figures f;
    Host host;
    void* session = KQ_CreatSdkClass(5);  // level 5: no log lines
    if (!KQ_SdkInit(session, service.Backend().c_str(), "", "SN-FRAME-BENCH", "tok", Host::CallBack, &host) ||
        !host.WaitFor(50000)) {
        std::printf("frame_path_bench: the session did not log in\n");
        KQ_DestroySdkClass(session);
        return f;
    }
    void* winHandle = KQ_CreateWin(session, nullptr, true, Host::CallBack, &host);
    auto* win = static_cast<CGameWin*>(winHandle);
    if (win) KQ_SetEnableClipCursor(session, winHandle, false);
    KQ_SetEncodecFormat(session, h265 ? 1 : 0);
    const std::string params = bench::StartParams(service.Backend(), service.Ms(), bench::kServiceMachineKey,
                                                  kqservice::GameMachine::BuildPlayConfig(kWidth, kHeight, kFps));
    if (win && KQ_StartGame(session, params.c_str(), 0, Host::CallBack, &host) && host.WaitFor(50009)) {
        // The window's own first frames (texture, first presents) are left out.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        CGameSDLSingleton::GetInstance()->RunOnSdlThread([&] {
            if (SDL_Window* w = SDL_GetWindowFromID(win->GetWindowId())) {
                SDL_GetWindowSize(w, &g_windowWidth, &g_windowHeight);
            }
        });
        std::mutex drawLock;
        std::vector<double> drawMs;
        Stages stages;
        win->SetTimingProbe([&](const CGameWin::FrameTiming& t) {
            std::lock_guard<std::mutex> lock(drawLock);
            drawMs.push_back(Stages::Ms(t.started, t.presented));
            stages.upload.push_back(Stages::Ms(t.textured, t.uploaded));
            stages.copy.push_back(Stages::Ms(t.uploaded, t.rendered));
            stages.present.push_back(Stages::Ms(t.rendered, t.presented));
            stages.handOver.push_back(Stages::Ms(t.posted, t.started));
        });
        const uint64_t shown0 = win->ShownFrameCount();
        const uint64_t taken0 = win->TakenFrameCount();
        const uint64_t dropped0 = win->DroppedFrameCount();
        const ThreadUsage event0 = EventThreadUsage();
        const double cpu0 = CpuSeconds();
        const double machineCpu0 = service.CpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const uint64_t shown = win->ShownFrameCount() - shown0;
        const uint64_t dropped = win->DroppedFrameCount() - dropped0;
        const uint64_t taken = win->TakenFrameCount() - taken0;
        win->SetTimingProbe(nullptr);
        const double cpu = CpuSeconds() - cpu0;
        const double machineCpu = service.CpuSeconds() - machineCpu0;
        const ThreadUsage event1 = EventThreadUsage();
        const double span = std::chrono::duration<double>(Clock::now() - t0).count();
        f.shownPerSecond = shown / span;
        f.receivedPerSecond = taken / span;
        f.machineCpuMsPerSecond = machineCpu * 1000 / span;
        SetEventFigures(event0, event1, span, &f);
        f.replacedPerSecond = dropped / span;
        {
            std::lock_guard<std::mutex> lock(drawLock);
            SetDrawFigures(&drawMs, &f);
            stages.Set(&f);
            f.drawMsPerSecond = Sum(drawMs) / span;
        }
        f.cpuMsPerFrame = shown > 0 ? cpu * 1000 / shown : 0;
        f.ok = shown > 0;
        f.haveLink = host.LinkRates(t0, Clock::now(), &f.link);
    } else {
        std::printf("frame_path_bench: the %s game showed no first frame\n", h265 ? "H.265" : "H.264");
    }
    KQ_ExitGame(session);
    if (winHandle) KQ_CloseWin(session, winHandle, true);
    KQ_SdkUnInit(session);
    KQ_DestroySdkClass(session);
    return f;
}

// Child mode: the game machine's encoded stretch of the picture (the same
// code and settings), repeated for `seconds` into a Matroska file.
int Encode(bool h265, const std::string& path, int seconds) {
    gst_init(nullptr, nullptr);
    kqservice::EncodedLoop loop;
    const int frames = (4 * kFps + kqservice::EncodedLoop::kKeyFrameDistance - 1) /
                       kqservice::EncodedLoop::kKeyFrameDistance * kqservice::EncodedLoop::kKeyFrameDistance;
    if (!loop.Encode(h265, kWidth, kHeight, kFps, frames)) {
        std::fprintf(stderr, "frame_path_bench: the picture could not be encoded\n");
        return 1;
    }
    const std::string caps = h265 ? "video/x-h265,stream-format=byte-stream,alignment=au"
                                  : "video/x-h264,stream-format=byte-stream,alignment=au";
    const std::string desc = "appsrc name=src format=time caps=" + caps + " ! " + (h265 ? "h265parse" : "h264parse") +
                             " ! matroskamux ! filesink location=" + path;
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "frame_path_bench: file pipeline: %s\n", error ? error->message : "?");
        return 1;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    for (int i = 0; i < seconds * kFps; ++i) {
        const kqservice::EncodedLoop::Frame& f = loop.Frames()[i % loop.Frames().size()];
        GstBuffer* b = gst_buffer_new_memdup(f.bytes.data(), f.bytes.size());
        if (!f.key) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
        GST_BUFFER_PTS(b) = gst_util_uint64_scale(i, GST_SECOND, kFps);
        GST_BUFFER_DTS(b) = GST_BUFFER_PTS(b);
        GST_BUFFER_DURATION(b) = gst_util_uint64_scale(1, GST_SECOND, kFps);
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(pipeline);
    return ok ? 0 : 1;
}

bool EncodeInChild(const std::string& self, bool h265, const std::string& path, int seconds) {
    std::vector<std::string> args = {self, "--encode", h265 ? "h265" : "h264", path, std::to_string(seconds)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bare receiver: the file decoded at the stream's pace with the link's
// decoder, each frame drawn into an SDL window of the game window's size
// with the same kind of renderer (on the SDL thread of this process). While
// a frame is drawn one more may wait, the newest: a newer one replaces it,
// as in the game window's one-frame slot (a sink that kept two let the bare
// side show, a frame late, what the window drops by design).
Figures BareReceiver(const std::string& path, bool h265, int seconds) {
    Figures f;
    gst_init(nullptr, nullptr);
    const char* decoder = h265 ? "avdec_h265" : "avdec_h264";
    const std::string desc = "filesrc location=" + path + " ! matroskademux ! " + (h265 ? "h265parse" : "h264parse") +
                             " ! " + decoder +
                             " name=dec thread-type=2 ! videoconvert ! video/x-raw,format=I420 ! appsink name=sink sync=true "
                             "max-buffers=1 drop=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
    if (!pipeline) {
        std::printf("frame_path_bench: bare receiver: %s\n", error ? error->message : "?");
        return f;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // Frames out of the decoder, counted on its source pad.
    std::atomic<uint64_t> decoded{0};
    if (GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec")) {
        GstPad* out = gst_element_get_static_pad(dec, "src");
        gst_pad_add_probe(
            out, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer count) {
                static_cast<std::atomic<uint64_t>*>(count)->fetch_add(1);
                return GST_PAD_PROBE_OK;
            },
            &decoded, nullptr);
        gst_object_unref(out);
        gst_object_unref(dec);
    }
    uint64_t decoded0 = 0;
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    sdl->RunOnSdlThread([&] {
        // Borderless, as the game window is.
        window = SDL_CreateWindow("bare receiver", g_windowX, g_windowY, g_windowWidth, g_windowHeight,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
        renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
        texture = renderer
                      ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                      : nullptr;
        // Drawn as the game window draws: no blending, linear scaling.
        if (texture) {
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
            SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
        }
    });
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    uint64_t shown = 0;
    std::vector<double> drawMs;
    Stages stages;
    ThreadUsage event0;
    double cpu0 = 0;
    Clock::time_point t0;
    bool measuring = false;
    const auto begin = Clock::now();
    while (texture) {
        // A loaded machine may hold the decoder up for seconds: only a stream
        // that ends or fails stops the loop early (and is reported).
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
        if (!sample) {
            std::printf("frame_path_bench: bare receiver: no frame for 10 s after %llu shown\n",
                        static_cast<unsigned long long>(shown));
            break;
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const uint8_t* y = map.data;
            const uint8_t* u = y + kWidth * kHeight;
            const uint8_t* v = u + kWidth * kHeight / 4;
            Clock::time_point started, uploaded, rendered, presented;
            sdl->RunOnSdlThread([&] {
                started = Clock::now();
                SDL_UpdateYUVTexture(texture, nullptr, y, kWidth, u, kWidth / 2, v, kWidth / 2);
                uploaded = Clock::now();
                SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
                SDL_RenderClear(renderer);
                SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                rendered = Clock::now();
                SDL_RenderPresent(renderer);
                presented = Clock::now();
            });
            gst_buffer_unmap(buffer, &map);
            if (measuring) {
                ++shown;
                drawMs.push_back(Stages::Ms(started, presented));
                stages.upload.push_back(Stages::Ms(started, uploaded));
                stages.copy.push_back(Stages::Ms(uploaded, rendered));
                stages.present.push_back(Stages::Ms(rendered, presented));
            }
        }
        gst_sample_unref(sample);
        const auto now = Clock::now();
        if (!measuring && now - begin >= std::chrono::seconds(1)) {
            measuring = true;
            event0 = EventThreadUsage();
            cpu0 = CpuSeconds();
            decoded0 = decoded.load();
            t0 = now;
        }
        if (measuring && now - t0 >= std::chrono::seconds(seconds)) break;
    }
    if (measuring && shown > 0) {
        const double cpu = CpuSeconds() - cpu0;
        const ThreadUsage event1 = EventThreadUsage();
        const double span = std::chrono::duration<double>(Clock::now() - t0).count();
        f.shownPerSecond = shown / span;
        f.receivedPerSecond = f.shownPerSecond;
        f.decodedPerSecond = (decoded.load() - decoded0) / span;
        SetEventFigures(event0, event1, span, &f);
        f.drawMsPerSecond = Sum(drawMs) / span;
        f.cpuMsPerFrame = cpu * 1000 / shown;
        f.ok = true;
        SetDrawFigures(&drawMs, &f);
        stages.Set(&f);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    sdl->RunOnSdlThread([&] {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    });
    return f;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PrintRound(const char* codec, int round, const Figures& cloud, const Figures& bare) {
    std::printf("%-6s %5d %-14s %12.1f %10.1f %12.2f %14.1f %9.1f\n", codec, round, "cloud window",
                cloud.receivedPerSecond, cloud.shownPerSecond, cloud.cpuMsPerFrame, cloud.drawMedianMs,
                cloud.drawP90Ms);
    std::printf("%-6s %5d %-14s %12.1f %10.1f %12.2f %14.1f %9.1f\n", codec, round, "bare GStreamer",
                bare.receivedPerSecond, bare.shownPerSecond, bare.cpuMsPerFrame, bare.drawMedianMs, bare.drawP90Ms);
    if (cloud.haveLink) {
        std::printf(
            "%-6s %5d cloud frames/s: into the decoder %.1f (the stream as it arrived, %.0f packets lost), "
            "decoded %.1f, handed to the window %.1f, reached the window %.1f, replaced before their draw %.1f, "
            "shown %.1f; the game machine's process used %.0f ms of CPU a second (not counted)\n",
            codec, round, cloud.link.received, cloud.link.packetsLost, cloud.link.decoded, cloud.link.output,
            cloud.receivedPerSecond, cloud.replacedPerSecond, cloud.shownPerSecond, cloud.machineCpuMsPerSecond);
    }
    if (bare.ok) {
        std::printf("%-6s %5d bare  frames/s: decoded %.1f, shown %.1f\n", codec, round, bare.decodedPerSecond,
                    bare.shownPerSecond);
    }
    for (const Figures* f : {&cloud, &bare}) {
        if (!f->ok) continue;
        std::printf(
            "%-6s %5d %s event thread: in draws %.0f ms/s, on a CPU %.0f ms/s, waited for work %.0f times/s, "
            "preempted %.0f times/s\n",
            codec, round, f == &cloud ? "cloud" : "bare ", f->drawMsPerSecond, f->eventCpuMsPerSecond,
            f->eventWaitsPerSecond, f->eventPreemptedPerSecond);
        std::printf("%-6s %5d %s draw stages (medians, ms): upload %.1f, clear and copy %.1f, present %.1f%s\n", codec,
                    round, f == &cloud ? "cloud" : "bare ", f->uploadMs, f->copyMs, f->presentMs,
                    f == &cloud ? (", slot to draw start " + std::to_string(f->handOverMs).substr(0, 4)).c_str() : "");
    }
    if (cloud.ok && bare.ok) {
        std::printf("%-6s %5d ratios: shown/s %.2f, CPU per shown frame %.2f\n", codec, round,
                    cloud.shownPerSecond / bare.shownPerSecond, cloud.cpuMsPerFrame / bare.cpuMsPerFrame);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--encode") {
        return Encode(std::string(argv[2]) == "h265", argv[3], std::atoi(argv[4]));
    }
    // Child mode: the bare receiver alone, in a process of its own (another
    // benchmark reads its resident size and its frames on the screen):
    // FILE h264|h265 SECONDS WIDTH HEIGHT [X Y].
    if ((argc == 7 || argc == 9) && std::string(argv[1]) == "--bare-receiver") {
        g_windowWidth = std::max(1, std::atoi(argv[5]));
        g_windowHeight = std::max(1, std::atoi(argv[6]));
        if (argc == 9) {
            g_windowX = std::atoi(argv[7]);
            g_windowY = std::atoi(argv[8]);
        }
        const Figures f = BareReceiver(argv[2], std::string(argv[3]) == "h265", std::max(1, std::atoi(argv[4])));
        std::printf("bare receiver: %.1f frames/s shown\n", f.shownPerSecond);
        return f.ok ? 0 : 1;
    }
    if (!std::getenv("DISPLAY")) {
        std::printf("frame_path_bench: no X display (run under xvfb-run -a); nothing measured\n");
        return 0;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // One codec only when named; both otherwise.
    const std::string only = argc > 2 && std::string(argv[2]) != "both" ? argv[2] : "";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string folder = bench::ServiceProcess::ProgramFolder(argv[0]);
    char tmpl[] = "/tmp/frame_path_bench_XXXXXX";
    const char* tmp = mkdtemp(tmpl);
    if (!tmp) return 1;
    win::Registry::SetFolder(std::string(tmp) + "/registry");

    bench::ServiceProcess service;
    const std::string picture = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "@" + std::to_string(kFps);
    if (!service.Start(folder + "/kq_service", {"--picture", picture, "--pre-encode"})) {
        std::printf("frame_path_bench: kq_service did not start (%s/kq_service)\n", folder.c_str());
        return 1;
    }
    std::printf(
        "%dx%d at %d frames/s, %d s per side, %d rounds per codec (the sides take turns); the game machine is "
        "kq_service (a process of its own)\n",
        kWidth, kHeight, kFps, seconds, rounds);
    std::printf("%-6s %5s %-14s %12s %10s %12s %14s %9s\n", "codec", "round", "receiver", "reached/s", "shown/s",
                "CPU ms/shown", "draw med (ms)", "draw p90");
    struct Summary {
        const char* codec;
        std::vector<double> shown, cpu;
    };
    std::vector<Summary> summaries;
    for (bool h265 : {false, true}) {
        if ((only == "h264" && h265) || (only == "h265" && !h265)) continue;
        const char* codec = h265 ? "H.265" : "H.264";
        const std::string file = std::string(tmp) + (h265 ? "/stream.h265.mkv" : "/stream.h264.mkv");
        if (!EncodeInChild(argv[0], h265, file, seconds + 3)) {
            std::printf("frame_path_bench: the %s stream for the bare receiver could not be encoded\n", codec);
            continue;
        }
        Summary summary{codec, {}, {}};
        for (int round = 1; round <= rounds; ++round) {
            // The first round starts with the cloud window (the bare
            // receiver takes its window's size); later rounds swap the order
            // so that a change of the machine's load meets both sides alike.
            Figures cloud, bare;
            double loadBefore = 0;
            getloadavg(&loadBefore, 1);
            if (round % 2 == 1) {
                cloud = CloudWindow(service, h265, seconds);
                bare = BareReceiver(file, h265, seconds);
            } else {
                bare = BareReceiver(file, h265, seconds);
                cloud = CloudWindow(service, h265, seconds);
            }
            double loadAfter = 0;
            getloadavg(&loadAfter, 1);
            std::printf("%-6s %5d load average (1 min) %.1f before, %.1f after\n", codec, round, loadBefore,
                        loadAfter);
            PrintRound(codec, round, cloud, bare);
            if (cloud.ok && bare.ok) {
                summary.shown.push_back(cloud.shownPerSecond / bare.shownPerSecond);
                summary.cpu.push_back(cloud.cpuMsPerFrame / bare.cpuMsPerFrame);
            }
        }
        summaries.push_back(summary);
    }
    for (const Summary& s : summaries) {
        if (s.shown.empty()) {
            std::printf("%-6s no round measured both sides\n", s.codec);
            continue;
        }
        std::printf(
            "%-6s median of %zu rounds: shown/s ratio %.2f (%.2f-%.2f; goal >= 0.95), CPU per shown frame ratio "
            "%.2f (%.2f-%.2f; goal <= 1.3)\n",
            s.codec, s.shown.size(), Median(s.shown), *std::min_element(s.shown.begin(), s.shown.end()),
            *std::max_element(s.shown.begin(), s.shown.end()), Median(s.cpu),
            *std::min_element(s.cpu.begin(), s.cpu.end()), *std::max_element(s.cpu.begin(), s.cpu.end()));
    }
    std::error_code ignored;
    std::filesystem::remove_all(tmp, ignored);
    return 0;
}
