// Prints what a host process holds after its games have ended: games played
// one after another against the local service on 127.0.0.1, each on a fresh
// session of this process, each streaming 1920x1080 at 60 frames a second
// (decoded by the link as in a game) for some seconds and then ended as the
// client ends one (KQ_ExitGame, KQ_SdkUnInit, KQ_DestroySdkClass). For each
// game it prints the resident size while it plays and once it has ended,
// beside the allocator's figures: the heap in use (handed out and not had
// back), what the allocator holds from the system and how much of that is
// free. After the last game the bench asks the allocator itself to give back
// what it keeps free (malloc_trim) and prints the resident size before and
// after: what a game's end left in the process that it no longer uses.
// Never fails on figures.
//
// The local service is kq_service in a process of its own (--pre-encode), so
// none of its work or memory is in this process.
//
//   game_memory_bench [games (5)] [seconds a game plays (5)] [h264|h265 (h265)]

#include "../support/HeldMemory.h"
#include "../support/ServiceProcess.h"
#include "../support/SessionHost.h"
#include "../support/StartParams.h"
#include "GameMachine.h"
#include "registry.h"
#include "winkqsdk.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

// One line of figures: the resident size and the allocator's, every arena.
void PrintFigures(const char* what, int game) {
    std::printf("%-22s", what);
    if (game >= 0) std::printf(" %2d", game);
    std::printf("  %s\n", bench::HeldFigures().c_str());
    std::fflush(stdout);
}

// The 1-minute load average, for the figures' context.
double Load() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

}  // namespace

int main(int argc, char** argv) {
    const int games = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const bool h264 = argc > 3 && std::strcmp(argv[3], "h264") == 0;
    const std::string registry = Poco::TemporaryFile::tempName();
    win::Registry::SetFolder(registry);

    bench::ServiceProcess service;
    if (!service.StartPreEncoded(argv[0], kWidth, kHeight, kFps)) return 1;
    std::printf("%d games of %d s, %s, load %.1f\n", games, seconds, h264 ? "H.264" : "H.265", Load());
    PrintFigures("before the games", -1);

    int played = 0;
    for (int i = 0; i < games; ++i) {
        bench::SessionHost host;
        void* handle = KQ_CreatSdkClass(0);
        KQ_SdkInit(handle, service.Backend().c_str(), "", "SN-BENCH", "tok", bench::SessionHost::CallBack, &host);
        if (!host.Wait([&] { return host.loggedIn; }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        KQ_SetEncodecFormat(handle, h264 ? 0 : 1);
        const std::string params = bench::StartParams(service.Backend(), service.Ms(), bench::kServiceMachineKey,
                                                      kqservice::GameMachine::BuildPlayConfig(kWidth, kHeight, kFps));
        KQ_StartGame(handle, params.c_str(), 0, bench::SessionHost::CallBack, &host);
        if (host.Wait([&] { return host.firstFrame; }, std::chrono::seconds(60))) {
            ++played;
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            PrintFigures("playing game", i);
        } else {
            std::fprintf(stderr, "game %d: no first frame within 60 s\n", i);
        }
        KQ_ExitGame(handle);
        KQ_SdkUnInit(handle);
        KQ_DestroySdkClass(handle);
        // What the game's end frees is freed by then; a second lets the
        // last of its threads end.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        PrintFigures("after the game's end", i);
    }
    service.Stop();
    Poco::File(registry).remove(true);

    const double before = bench::ResidentKiB() / 1024.0;
    malloc_trim(0);
    const double after = bench::ResidentKiB() / 1024.0;
    PrintFigures("after malloc_trim(0)", -1);
    std::printf(
        "%d games played; after their end the allocator still kept %.1f MB it gave back when asked "
        "(RSS %.1f -> %.1f MB); load %.1f\n",
        played, before - after, before, after, Load());
    return played == games ? 0 : 1;
}
