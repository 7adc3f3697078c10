// Runs many sessions in one process against the local service on 127.0.0.1
// (back end, message server, one game machine per session) and prints what
// they cost. The service is the program kq_service, in a process of its own
// (found next to this one), so every figure is the sessions' and not the
// stand-in's; its resident size is printed apart. Never fails on figures; it
// fails only when the service does not start or a session does not log in.
//
//   soak [sessions=64] [seconds=600] [idle-seconds=10] [log-level=3] [watchdog-ms=30000]
//        [stats-ms=1000]
//
// 1. Every session initialises and logs in. Then, with all of them idle, the
//    wake-ups of every thread of the process over idle-seconds (voluntary
//    context switches from /proc/self/task/*/status), in total, of the
//    session threads and of the busiest threads.
// 2. Every session starts a game and receives frames: first-frame times
//    (KQ_StartGame to 50009), and the links lost (50008) by then.
// 3. For `seconds`, a line a minute: frames received, sessions that received
//    frames in the last interval, RSS, threads, file descriptors, CPU; from
//    the second minute on, how fast RSS grew since the first (MB/min).
//    Beside RSS, the heap in use (what the allocator has handed out and not
//    had back): RSS growing while it stays flat is the allocator keeping
//    freed memory, not memory the program holds. The heap is sampled every
//    second; its growth is that of each minute's lowest sample.
// With GStreamer's leaks tracer on (see ../support/GstLiveBuffers.h), each
// minute also prints the GStreamer buffers alive.

#include "../support/GstLiveBuffers.h"
#include "../support/ServiceProcess.h"
#include "../support/StartParams.h"
#include "GameClient.h"
#include "GameMsgCallBack.h"
#include "ServiceOptions.h"
#include "registry.h"
#include "streamlink.h"
#include "winkqsdk.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <dirent.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Session {
    std::mutex mutex;
    std::condition_variable cv;
    bool loggedIn = false;
    bool firstFrame = false;
    bool linkLost = false;  // 50008: the link to the game machine dropped
    Clock::time_point firstFrameAt;
    std::atomic<pid_t> sessionThread{0};
    void* handle = nullptr;

    static void CallBack(int type, void* data, void* user) {
        if (type != SDK_EVENT_STATUS) return;
        auto* self = static_cast<Session*>(user);
        const int code = static_cast<SdkStatusEvent*>(data)->code;
        std::lock_guard<std::mutex> lock(self->mutex);
        if (code == 50000) {
            self->loggedIn = true;
            // 50000 is raised on the session thread.
            self->sessionThread = static_cast<pid_t>(::syscall(SYS_gettid));
        }
        if (code == 50008) self->linkLost = true;  // status code fixed by the design: the link dropped
        if (code == 50009 && !self->firstFrame) {
            self->firstFrame = true;
            self->firstFrameAt = Clock::now();
        }
        self->cv.notify_all();
    }
    template <typename Pred>
    bool Wait(Pred pred, std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, pred);
    }
};

// Counts the frames the session hands its main window.
class FrameCounter : public CGameMsgCallBack {
public:
    void OnMessage(int kind, void*) override {
        if (kind == 0) m_frames.fetch_add(1);
    }
    uint64_t Frames() const { return m_frames.load(); }

private:
    std::atomic<uint64_t> m_frames{0};
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long StatusField(const std::string& status, const std::string& key) {
    const size_t at = status.find(key + ":");
    if (at == std::string::npos) return -1;
    return std::atol(status.c_str() + at + key.size() + 1);
}

std::vector<pid_t> Threads() {
    std::vector<pid_t> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        }
        closedir(dir);
    }
    return tids;
}

int OpenFiles() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') n++;
        }
        closedir(dir);
    }
    return n - 1;  // the directory's own descriptor
}

double CpuSeconds() {
    const std::string stat = ReadFile("/proc/self/stat");
    const size_t close = stat.rfind(')');
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Sample {
    Clock::time_point at;
    double cpu = 0;
    uint64_t frames = 0;
};

// Bytes the allocator has handed out and not had back, in every arena: what
// the program holds, apart from what the allocator keeps for reuse.
double HeapInUseMB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// What the allocator holds from the system beside what it has handed out: a
// step in the arenas with the heap in use flat is the allocator keeping freed
// memory (fragmentation, a new arena), a step in the heap in use is data.
void PrintArenas() {
    const struct mallinfo2 info = mallinfo2();
    const double mb = 1024.0 * 1024.0;
    std::printf("arenas   %.2f MB from the system (%.2f MB free in them), %.2f MB in %zu mapped blocks\n",
                static_cast<double>(info.arena) / mb, static_cast<double>(info.fordblks) / mb,
                static_cast<double>(info.hblkhd) / mb, info.hblks);
}

// Prints one line of figures; returns the resident size in KiB.
long PrintFigures(const char* what, const Sample& now, const Sample& before, long sessionsStreaming, long sessions) {
    const std::string status = ReadFile("/proc/self/status");
    const double seconds = std::chrono::duration<double>(now.at - before.at).count();
    const double cpu = seconds > 0 ? 100.0 * (now.cpu - before.cpu) / seconds : 0.0;
    const double fps = seconds > 0 ? static_cast<double>(now.frames - before.frames) / seconds : 0.0;
    std::printf("%-8s frames %10llu (%7.0f/s) streaming %3ld/%ld  RSS %6ld MB  heap %7.2f MB  threads %4ld  fds %4d  "
                "CPU %6.1f %%\n",
                what, static_cast<unsigned long long>(now.frames), fps, sessionsStreaming, sessions,
                StatusField(status, "VmRSS") / 1024, HeapInUseMB(), StatusField(status, "Threads"), OpenFiles(), cpu);
    std::fflush(stdout);
    return StatusField(status, "VmRSS");
}

long Switches(pid_t tid) {
    return StatusField(ReadFile("/proc/self/task/" + std::to_string(tid) + "/status"), "voluntary_ctxt_switches");
}

std::string Wchan(pid_t tid) {
    std::string w = ReadFile("/proc/self/task/" + std::to_string(tid) + "/wchan");
    return w.empty() ? "?" : w;
}

// Wake-ups of every thread over `seconds`, with the session threads apart.
void PrintIdleWakeups(const std::set<pid_t>& sessionThreads, int seconds) {
    std::map<pid_t, long> before;
    for (pid_t tid : Threads()) before[tid] = Switches(tid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::vector<std::pair<long, pid_t>> counts;
    long total = 0, sessions = 0;
    for (pid_t tid : Threads()) {
        auto it = before.find(tid);
        if (it == before.end()) continue;
        const long n = Switches(tid) - it->second;
        if (n < 0) continue;
        total += n;
        if (sessionThreads.count(tid)) sessions += n;
        counts.emplace_back(n, tid);
    }
    std::sort(counts.rbegin(), counts.rend());
    std::printf("idle wake-ups over %d s (%zu threads): %.1f/s in all, %.1f/s of the %zu session threads\n", seconds,
                counts.size(), static_cast<double>(total) / seconds, static_cast<double>(sessions) / seconds,
                sessionThreads.size());
    std::map<std::string, std::pair<int, long>> byWait;  // wait channel -> threads, wake-ups
    for (const auto& c : counts) {
        if (c.first == 0) continue;
        auto& slot = byWait[Wchan(c.second)];
        slot.first++;
        slot.second += c.first;
    }
    for (const auto& w : byWait) {
        std::printf("  waiting in %-28s %4d threads  %8.1f wake-ups/s\n", w.first.c_str(), w.second.first,
                    static_cast<double>(w.second.second) / seconds);
    }
    for (size_t i = 0; i < counts.size() && i < 6; i++) {
        std::printf("  thread %d%s: %.1f/s (waits in %s)\n", counts[i].second,
                    sessionThreads.count(counts[i].second) ? " (session)" : "",
                    static_cast<double>(counts[i].first) / seconds, Wchan(counts[i].second).c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 600;
    const int idleSeconds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    const int logLevel = argc > 4 ? std::atoi(argv[4]) : 3;
    const int watchdogMs = argc > 5 ? std::max(10, std::atoi(argv[5])) : 30000;
    const int statsMs = argc > 6 ? std::max(10, std::atoi(argv[6])) : 1000;
    const std::string registry = Poco::TemporaryFile::tempName();
    win::Registry::SetFolder(registry);
    // A link ends when nothing is heard from its peer for the watchdog's
    // time (5 s). On a machine as loaded as the soak makes it, starting 64
    // games stalls some peers that long, and a session whose link ended sits
    // idle for the rest of the run: the soak would measure idle sessions.
    // Given the product's 5000, it shows how many links a start at this
    // load loses.
    SetRtcWatchdog(watchdogMs);
    // What a link does once per statistics interval (webrtcbin's statistics,
    // the session's statistics text, every 30th a report to the back end):
    // given 100, ten times as often, so a growth that follows that work
    // shows itself.
    SetRtcStatsInterval(statsMs);

    // The back end, one message server for every game, and a game machine
    // per session, in the service's own process.
    const std::string folder = bench::ServiceProcess::ProgramFolder(argv[0]);
    bench::ServiceProcess service;
    if (!service.Start(folder + "/kq_service", {"--game-machines", std::to_string(count)})) {
        std::fprintf(stderr, "the local service did not start (%s/kq_service)\n", folder.c_str());
        return 1;
    }
    std::printf("local service: kq_service, pid %d, %d game machines\n", static_cast<int>(service.Pid()), count);

    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<std::unique_ptr<FrameCounter>> counters;
    const Sample begin{Clock::now(), CpuSeconds(), 0};
    PrintFigures("before", begin, begin, 0, count);

    // 1. Log in, then stay idle.
    for (int i = 0; i < count; i++) {
        sessions.push_back(std::make_unique<Session>());
        counters.push_back(std::make_unique<FrameCounter>());
        Session& s = *sessions.back();
        s.handle = KQ_CreatSdkClass(logLevel);
        const std::string serial = "SN-SOAK-" + std::to_string(i);
        if (!KQ_SdkInit(s.handle, service.Backend().c_str(), "", serial.c_str(), "tok", Session::CallBack, &s)) {
            std::fprintf(stderr, "session %d: init refused\n", i);
            // The sessions are left as they are (no teardown on a failed run);
            // the service, a process of its own, would outlive this one.
            service.Stop();
            std::_Exit(1);
        }
    }
    std::set<pid_t> sessionThreads;
    for (int i = 0; i < count; i++) {
        if (!sessions[i]->Wait([&] { return sessions[i]->loggedIn; }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "session %d: no login\n", i);
            // The sessions are left as they are (no teardown on a failed run);
            // the service, a process of its own, would outlive this one.
            service.Stop();
            std::_Exit(1);
        }
        sessionThreads.insert(sessions[i]->sessionThread.load());
    }
    std::printf("%d sessions logged in\n", count);
    PrintFigures("login", Sample{Clock::now(), CpuSeconds(), 0}, begin, 0, count);
    PrintIdleWakeups(sessionThreads, idleSeconds);

    // 2. Start a game on every session.
    std::vector<double> firstFrameMs;
    for (int i = 0; i < count; i++) {
        Session& s = *sessions[i];
        const std::string key = kqservice::ServiceOptions::GameMachineKey(i);
        static_cast<CGameClient*>(s.handle)->SetMainWindow(counters[i].get());
        const std::string params = bench::StartParams(service.Backend(), service.Ms(), key);
        const Clock::time_point start = Clock::now();
        KQ_StartGame(s.handle, params.c_str(), 0, Session::CallBack, &s);
        if (s.Wait([&] { return s.firstFrame; }, std::chrono::seconds(30))) {
            firstFrameMs.push_back(std::chrono::duration<double, std::milli>(s.firstFrameAt - start).count());
        } else {
            std::fprintf(stderr, "session %d: no first frame within 30 s\n", i);
        }
    }
    std::sort(firstFrameMs.begin(), firstFrameMs.end());
    if (!firstFrameMs.empty()) {
        std::printf("first frame (KQ_StartGame -> 50009) of %zu/%d games: median %.1f ms, min %.1f ms, max %.1f ms\n",
                    firstFrameMs.size(), count, firstFrameMs[firstFrameMs.size() / 2], firstFrameMs.front(),
                    firstFrameMs.back());
    }

    auto linksLost = [&] {
        int n = 0;
        for (const auto& s : sessions) {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->linkLost) n++;
        }
        return n;
    };
    std::printf("links lost (50008) during the start: %d of %d\n", linksLost(), count);

    // 3. Run.
    auto totalFrames = [&] {
        uint64_t n = 0;
        for (const auto& c : counters) n += c->Frames();
        return n;
    };
    std::vector<uint64_t> lastFrames(count, 0);
    auto streaming = [&] {
        long n = 0;
        for (int i = 0; i < count; i++) {
            const uint64_t f = counters[i]->Frames();
            if (f > lastFrames[i]) n++;
            lastFrames[i] = f;
        }
        return n;
    };
    Sample start{Clock::now(), CpuSeconds(), totalFrames()};
    streaming();
    std::this_thread::sleep_for(std::chrono::seconds(std::min(seconds, 10)));
    Sample last{Clock::now(), CpuSeconds(), totalFrames()};
    PrintFigures("start", last, start, streaming(), count);
    bench::GstLiveBuffers gstLive;
    const Clock::time_point end = start.at + std::chrono::seconds(seconds);
    int minute = 0;
    Sample firstMinute = last;
    long firstMinuteRss = 0;
    double firstMinuteHeap = 0;
    double lastHeap = 0;
    while (Clock::now() < end) {
        const Clock::time_point next = std::min(end, last.at + std::chrono::seconds(60));
        // The heap in use at one instant counts the pictures on their way
        // through the sessions (each one MB or more): it is sampled every
        // second, and the lowest figure of the minute is the one compared.
        double heapLow = HeapInUseMB();
        double heapHigh = heapLow;
        while (Clock::now() < next) {
            std::this_thread::sleep_until(std::min(next, Clock::now() + std::chrono::seconds(1)));
            const double h = HeapInUseMB();
            heapLow = std::min(heapLow, h);
            heapHigh = std::max(heapHigh, h);
        }
        const Sample now{Clock::now(), CpuSeconds(), totalFrames()};
        char what[16];
        std::snprintf(what, sizeof what, "%s%d", now.at >= end ? "end " : "min ", ++minute);
        const long rss = PrintFigures(what, now, last, streaming(), count);
        std::printf("heap     lowest %.2f MB (%+.2f MB on the minute before), highest %.2f MB over the minute\n",
                    heapLow, minute > 1 ? heapLow - lastHeap : 0.0, heapHigh);
        PrintArenas();
        lastHeap = heapLow;
        std::printf("links    %d of %d lost so far\n", linksLost(), count);
        gstLive.Report(what);
        // The service's own process, apart from the sessions'.
        std::printf("service  kq_service RSS %ld MB\n",
                    StatusField(ReadFile("/proc/" + std::to_string(service.Pid()) + "/status"), "VmRSS") / 1024);
        // The first minute fills caches and pools; what grows after it
        // would grow for as long as the games run.
        const double heap = heapLow;
        if (minute == 1) {
            firstMinute = now;
            firstMinuteRss = rss;
            firstMinuteHeap = heap;
        } else {
            const double minutes = std::chrono::duration<double>(now.at - firstMinute.at).count() / 60.0;
            std::printf("growth   %.2f MB/min RSS, %.3f MB/min lowest heap in use, since minute 1\n",
                        minutes > 0 ? static_cast<double>(rss - firstMinuteRss) / 1024.0 / minutes : 0.0,
                        minutes > 0 ? (heap - firstMinuteHeap) / minutes : 0.0);
            std::fflush(stdout);
        }
        last = now;
    }

    for (auto& s : sessions) {
        KQ_ExitGame(s->handle);
        KQ_SdkUnInit(s->handle);
        KQ_DestroySdkClass(s->handle);
    }
    for (int i = 0; i < 600 && CGameClient::LiveCount() > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    service.Stop();
    Poco::File(registry).remove(true);
    return 0;
}
