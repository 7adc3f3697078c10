// Prints the time from KQ_StartGame to the first-frame status event (50009)
// over games played one after another against the local service on
// 127.0.0.1 (back end, message server, game machine): median, minimum and
// maximum of 20 games, each on a fresh session. Never fails on timing.
//
// The local service is kq_service in a process of its own, its game machine
// sending 1920x1080 at 60 frames a second encoded once beforehand
// (--pre-encode), so that neither its picture nor its encoder shares this
// process's time with the session library.
//
//   game_start_bench [games]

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
#include <string>
#include <vector>

namespace {

using Clock = bench::SessionHost::Clock;

// The picture kq_service encodes beforehand and the games ask for.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string registry = Poco::TemporaryFile::tempName();
    win::Registry::SetFolder(registry);

    bench::ServiceProcess service;
    const std::string program = bench::ServiceProcess::ProgramFolder(argv[0]) + "/kq_service";
    const std::string picture = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "@" + std::to_string(kFps);
    if (!service.Start(program, {"--picture", picture, "--pre-encode"})) {
        std::fprintf(stderr, "local service did not start (%s)\n", program.c_str());
        return 1;
    }

    std::vector<double> ms_times;
    for (int i = 0; i < games; ++i) {
        bench::SessionHost host;
        void* handle = KQ_CreatSdkClass(0);
        KQ_SdkInit(handle, service.Backend().c_str(), "", "SN-BENCH", "tok", bench::SessionHost::CallBack, &host);
        if (!host.Wait([&] { return host.loggedIn; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        const std::string params = bench::StartParams(service.Backend(), service.Ms(), bench::kServiceMachineKey,
                                                      kqservice::GameMachine::BuildPlayConfig(kWidth, kHeight, kFps));
        const Clock::time_point start = Clock::now();
        KQ_StartGame(handle, params.c_str(), 0, bench::SessionHost::CallBack, &host);
        if (host.Wait([&] { return host.firstFrame; }, std::chrono::seconds(10))) {
            ms_times.push_back(std::chrono::duration<double, std::milli>(host.firstFrameAt - start).count());
        } else {
            std::fprintf(stderr, "game %d: no first frame within 10 s\n", i);
        }
        KQ_ExitGame(handle);
        KQ_SdkUnInit(handle);
        KQ_DestroySdkClass(handle);
    }
    service.Stop();
    Poco::File(registry).remove(true);

    if (ms_times.empty()) return 1;
    std::vector<double> sorted = ms_times;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("KQ_StartGame -> 50009 (first frame), %zu games: median %.2f ms, min %.2f ms, max %.2f ms\n",
                sorted.size(), median, sorted.front(), sorted.back());
    return 0;
}
