// Prints the time from KQ_StartGame to the first-frame status event (50009)
// over games played one after another against the local service on
// 127.0.0.1 (back end, message server, game machine): median, minimum and
// maximum of 20 games, each on a fresh session, and where the time goes (the
// status events of the message-server registration and of the link's
// connection mark the phases). The first game also makes the first link of
// both processes (GStreamer's elements, the DTLS certificate), so it is
// printed on its own as well. A game waits up to a minute for its first
// frame, so that on a loaded machine a slow start counts as slow, not as
// lost. Never fails on timing.
//
// The local service is kq_service in a process of its own, its game machine
// sending 1920x1080 at 60 frames a second encoded once beforehand
// (--pre-encode), so that neither its picture nor its encoder shares this
// process's time with the session library.
//
// The second argument is a pause between the login and each start: a player
// signs in and picks a game some seconds later, while the session library
// makes its one-time set-up after the login; with no pause (the default) the
// first game waits for that set-up, as a start made at once does.
//
// With "one-session" as the third argument every game is played on the one
// session, each started right after the exit of the game before, as a host
// that plays again at once: such a start waits until the library has ended
// the game before (its link, its socket), and the time the start call took
// to return is printed beside the phases.
//
//   game_start_bench [games (20)] [ms between the login and the start (0)] [one-session]

#include "../support/ServiceProcess.h"
#include "../support/SessionHost.h"
#include "../support/StartParams.h"
#include "GameMachine.h"
#include "registry.h"
#include "winkqsdk.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = bench::SessionHost::Clock;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One start's phases: to the registration, to the link, to the first frame.
struct Phases {
    double call = 0;  // until KQ_StartGame returned
    double total = 0;
    double registered = 0;
    double link = 0;
    double frame = 0;
};

// The picture kq_service encodes beforehand and the games ask for.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int pauseMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    const std::string registry = Poco::TemporaryFile::tempName();
    win::Registry::SetFolder(registry);

    bench::ServiceProcess service;
    if (!service.StartPreEncoded(argv[0], kWidth, kHeight, kFps)) return 1;

    const bool oneSession = argc > 3 && std::string(argv[3]) == "one-session";
    std::vector<Phases> played;
    bool firstPlayed = false;
    // Each game's host; a game's late events may still reach its own.
    std::deque<bench::SessionHost> hosts;
    void* shared = nullptr;
    for (int i = 0; i < games; ++i) {
        hosts.emplace_back();
        bench::SessionHost& host = hosts.back();
        void* handle = shared;
        if (handle == nullptr) {
            handle = KQ_CreatSdkClass(0);
            KQ_SdkInit(handle, service.Backend().c_str(), "", "SN-BENCH", "tok", bench::SessionHost::CallBack, &host);
            if (!host.Wait([&] { return host.loggedIn; }, std::chrono::seconds(10))) {
                std::fprintf(stderr, "login failed\n");
                return 1;
            }
            if (oneSession) shared = handle;
        }
        const std::string params = bench::StartParams(service.Backend(), service.Ms(), bench::kServiceMachineKey,
                                                      kqservice::GameMachine::BuildPlayConfig(kWidth, kHeight, kFps));
        if (pauseMs > 0 && (i == 0 || !oneSession)) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        const Clock::time_point start = Clock::now();
        const bool started = KQ_StartGame(handle, params.c_str(), 0, bench::SessionHost::CallBack, &host);
        const Clock::time_point returned = Clock::now();
        if (started && host.Wait([&] { return host.firstFrame; }, std::chrono::seconds(60))) {
            std::lock_guard<std::mutex> lock(host.mutex);
            Phases p;
            p.call = Ms(start, returned);
            p.total = Ms(start, host.firstFrameAt);
            p.registered = Ms(start, host.registeredAt);
            p.link = Ms(host.registeredAt, host.connectedAt);
            p.frame = Ms(host.connectedAt, host.firstFrameAt);
            played.push_back(p);
            if (i == 0) firstPlayed = true;
        } else {
            std::fprintf(stderr, "game %d: %s\n", i, started ? "no first frame within 60 s" : "the start was refused");
        }
        KQ_ExitGame(handle);
        if (!oneSession || i == games - 1) {
            KQ_SdkUnInit(handle);
            KQ_DestroySdkClass(handle);
        }
    }
    service.Stop();
    Poco::File(registry).remove(true);

    if (played.empty()) return 1;
    std::vector<double> calls, totals, registered, link, frame;
    for (const Phases& p : played) {
        calls.push_back(p.call);
        totals.push_back(p.total);
        registered.push_back(p.registered);
        link.push_back(p.link);
        frame.push_back(p.frame);
    }
    if (pauseMs > 0) std::printf("each start %d ms after its session's login\n", pauseMs);
    if (oneSession) {
        std::printf("one session, each start right after the exit of the game before\n");
        std::printf("KQ_StartGame's return (its wait for the end of the game before): median %.2f ms, max %.2f ms\n",
                    Median(calls), *std::max_element(calls.begin(), calls.end()));
    }
    std::printf("KQ_StartGame -> 50009 (first frame), %zu games: median %.2f ms, min %.2f ms, max %.2f ms\n",
                totals.size(), Median(totals), *std::min_element(totals.begin(), totals.end()),
                *std::max_element(totals.begin(), totals.end()));
    std::printf(
        "phases, median (max) ms: to the registration %.1f (%.1f), link set-up %.1f (%.1f), "
        "first frame %.1f (%.1f)\n",
        Median(registered), *std::max_element(registered.begin(), registered.end()), Median(link),
        *std::max_element(link.begin(), link.end()), Median(frame), *std::max_element(frame.begin(), frame.end()));
    if (firstPlayed) {
        const Phases& p = played.front();
        std::printf(
            "game 0 (the first link of both processes): %.1f ms (registration %.1f, link set-up %.1f, "
            "first frame %.1f)\n",
            p.total, p.registered, p.link, p.frame);
        if (totals.size() > 1) {
            std::printf("games after the first, %zu: median %.2f ms\n", totals.size() - 1,
                        Median(std::vector<double>(totals.begin() + 1, totals.end())));
        }
    }
    return 0;
}
