// kq_service: the local service on 127.0.0.1 for running the client by hand
// and for scripts: the back end with the portal page and default replies for
// the client's road, the message server, a game machine registered with it,
// and a file server. Prints where each part listens, then one line per
// request or message, and runs until SIGINT or SIGTERM.
#include "ArcadeH5.h"
#include "BackendServer.h"
#include "CloudControls.h"
#include "CloudGame.h"
#include "CloudQueue.h"
#include "CloudSaves.h"
#include "EncodedLoop.h"
#include "FileServer.h"
#include "GameMachine.h"
#include "InputLog.h"
#include "MachineControl.h"
#include "MessageServer.h"
#include "PortalSite.h"
#include "ReportSite.h"
#include "ServiceOptions.h"
#include "UsersAccount.h"
#include "streamlink.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_printMutex;

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The web-channel script the build placed next to the program.
std::string ReadPortalScript() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "qwebchannel.js";
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Message-server and file-server traffic, one line each, read from their
// records every 200 ms until stopped, and the game machine's input, at most a
// line per input kind a second.
class TrafficLog {
public:
    TrafficLog(kqservice::MessageServer& messages, kqservice::FileServer& files, kqservice::InputLog& input)
        : m_messages(messages), m_files(files), m_input(input), m_thread([this] { Run(); }) {}
    ~TrafficLog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_cv.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_stop; })) {
            for (const auto& m : m_messages.Received()) {
                PrintLine("message server: #" + std::to_string(m.connection) + " " +
                          (m.uid.empty() ? std::string("-") : m.uid) + " " + (m.id.empty() ? "(no id)" : m.id) +
                          (m.relayed ? " relayed" : ""));
            }
            m_messages.ClearReceived();
            for (const auto& r : m_files.Requests()) {
                PrintLine("file server: " + r.method + " " + r.path + " -> " + std::to_string(r.status));
            }
            m_files.ClearRequests();
            for (const std::string& line : m_input.Due(std::chrono::steady_clock::now())) PrintLine(line);
        }
    }

    kqservice::MessageServer& m_messages;
    kqservice::FileServer& m_files;
    kqservice::InputLog& m_input;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

// Encodes the stretch in both codecs at once while this thread watches for
// the stop signals (blocked in every thread), so that a stop ends the encodes
// at once. A codec that cannot be encoded is no reason to encode it live:
// a run with --pre-encode measures the picture sent, not this machine's
// encoder, so it fails loudly instead. The stop signal taken is in *signal
// (0 when none came); false when an encode failed or was stopped.
bool PreEncode(const kqservice::ServiceOptions& options, const sigset_t& stopSignals, int* signal,
               std::vector<std::shared_ptr<const kqservice::EncodedLoop>>* loops) {
    // The stretch is a whole number of key-frame distances of at least four
    // seconds, so it starts again on a key frame.
    const int key = kqservice::EncodedLoop::kKeyFrameDistance;
    const int frames = (4 * options.pictureFps + key - 1) / key * key;
    std::shared_ptr<kqservice::EncodedLoop> made[2] = {std::make_shared<kqservice::EncodedLoop>(),
                                                       std::make_shared<kqservice::EncodedLoop>()};
    std::printf("encoding picture: H.264 and H.265, %d frames of %dx%d at %d fps...\n", frames, options.pictureWidth,
                options.pictureHeight, options.pictureFps);
    std::fflush(stdout);
    std::atomic<bool> stop{false};
    std::atomic<int> running{2};
    bool ok[2] = {false, false};
    std::thread encoders[2];
    for (int i = 0; i < 2; ++i) {
        encoders[i] = std::thread([&, i] {
            ok[i] =
                made[i]->Encode(i == 1, options.pictureWidth, options.pictureHeight, options.pictureFps, frames, &stop);
            --running;
        });
    }
    *signal = 0;
    while (running.load() > 0) {
        const timespec tick{0, 100 * 1000 * 1000};
        const int taken = sigtimedwait(&stopSignals, nullptr, &tick);
        if (taken > 0 && *signal == 0) {
            *signal = taken;
            stop = true;
        }
    }
    for (std::thread& t : encoders) t.join();
    if (*signal != 0) return false;
    for (int i = 0; i < 2; ++i) {
        const char* codec = i ? "H.265" : "H.264";
        if (!ok[i]) {
            std::fprintf(stderr, "kq_service: --pre-encode: %s not encoded: %s\n", codec, made[i]->LastError().c_str());
            continue;
        }
        std::printf("encoded picture:  %s, %d frames of %dx%d at %d fps, sent over and over\n", codec, frames,
                    options.pictureWidth, options.pictureHeight, options.pictureFps);
        loops->push_back(made[i]);
    }
    std::fflush(stdout);
    return ok[0] && ok[1];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kqservice::ServiceOptions options;
    std::string error;
    if (!kqservice::ServiceOptions::Parse(args, options, error)) {
        std::fprintf(stderr, "kq_service: %s\n%s", error.c_str(), kqservice::ServiceOptions::Usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kqservice::ServiceOptions::Usage().c_str(), stdout);
        return 0;
    }
    // Each line goes out at its end, also on a pipe: a parent that reads the
    // start's lines sees each step as it ends, not all of them at once when
    // the whole start is over, and a start that stops short shows where.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // Every message-server connection holds descriptors: take all the open
    // files the system grants this process, not just the default share.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // Block the stop signals before any server thread exists, so every
    // thread inherits the mask and only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kqservice::BackendServer backend;
    if (!backend.StartHttp(options.httpPort)) {
        std::fprintf(stderr, "kq_service: back end HTTP on 127.0.0.1:%u: %s\n", options.httpPort,
                     backend.LastError().c_str());
        return 1;
    }
    if (!backend.StartHttps(options.httpsPort)) {
        std::fprintf(stderr, "kq_service: back end HTTPS on 127.0.0.1:%u: %s\n", options.httpsPort,
                     backend.LastError().c_str());
        return 1;
    }
    kqservice::PortalOptions portal;
    portal.gamePlatform = options.gamePlatform;
    const std::string script = ReadPortalScript();
    kqservice::PortalSite::InstallDefaults(backend, portal);
    kqservice::ReportSite::Install(backend);
    kqservice::PortalSite::InstallPortal(backend, script, portal);
    backend.SetRequestObserver([](const kqservice::RecordedRequest& r) {
        PrintLine(std::string("back end: ") + (r.secure ? "https " : "http ") + r.method + " " + r.path);
    });
    std::printf("back end (http):  %s\n", backend.HttpUrl().c_str());
    std::printf("portal page:      %s%s%s\n", backend.HttpUrl().c_str(), kqservice::PortalSite::kPortalPath,
                script.empty() ? "  (qwebchannel.js missing next to the program: the page cannot reach the client)"
                               : "");
    std::printf("back end (https): %s\n", backend.HttpsUrl().c_str());
    std::printf("https certificate: %s\n", backend.CertificateFile().c_str());
    // The message server is not vital to the back end: when its port is
    // taken the rest still runs.
    kqservice::MessageServer messages;
    if (messages.Start(options.wsPort)) {
        std::printf("message server:   %s\n", messages.Url().c_str());
    } else {
        std::fprintf(stderr, "kq_service: message server on 127.0.0.1:%u not started: %s\n", options.wsPort,
                     messages.LastError().c_str());
    }
    // A game machine registered with the message server, for cloud games.
    // What reaches the game: keys (with their codes), mouse, pad, touch, text.
    // Declared before the machine, whose link threads feed it until it stops.
    kqservice::InputLog inputLog;
    // The first machine takes the portal's cloud games; the others are there
    // for clients that run many games at once (--game-machines).
    std::vector<std::unique_ptr<kqservice::GameMachine>> machines;
    for (int i = 0; i < options.gameMachines; ++i) {
        machines.push_back(std::make_unique<kqservice::GameMachine>(kqservice::ServiceOptions::GameMachineKey(i)));
        machines.back()->SetInputObserver([&inputLog](const kqservice::InputPacket& packet) { inputLog.Add(packet); });
    }
    kqservice::GameMachine& machine = *machines.front();
    if (options.preEncode) {
        std::vector<std::shared_ptr<const kqservice::EncodedLoop>> loops;
        int stopSignal = 0;
        const bool encoded = PreEncode(options, stopSignals, &stopSignal, &loops);
        if (stopSignal != 0 || !encoded) {
            if (stopSignal != 0) {
                std::printf("stopping (%s)\n", stopSignal == SIGINT ? "SIGINT" : "SIGTERM");
                std::fflush(stdout);
            }
            messages.Stop();
            backend.Stop();
            return stopSignal != 0 ? 0 : 1;
        }
        for (auto& m : machines) m->SetEncodedLoops(loops);
    }
    // A game machine stands ready before any client comes: the link's
    // one-time set-up of this process (GStreamer, the DTLS certificate, the
    // plugins of a link) is done now, not while the first client's start
    // waits for its answer.
    if (PrepareRtc() != 0) std::fprintf(stderr, "kq_service: the WebRTC link cannot be set up\n");
    size_t registered = 0;
    for (auto& m : machines) {
        if (messages.Port() != 0 && m->Start(messages.Url())) ++registered;
    }
    if (registered == machines.size() && machines.size() == 1) {
        std::printf("game machine:     registered with the message server\n");
    } else if (registered == machines.size()) {
        std::printf("game machine:     %zu registered with the message server (keys %s, %s .. %s)\n", registered,
                    machines.front()->Key().c_str(), machines[1]->Key().c_str(), machines.back()->Key().c_str());
    } else {
        std::fprintf(stderr, "kq_service: %zu of %zu game machines not started\n", machines.size() - registered,
                     machines.size());
    }
    // Commands from the parent, answered on standard output; its other lines
    // go out whole, each at its end (line-buffered above).
    std::unique_ptr<kqservice::MachineControl> control;
    if (options.control) {
        control = std::make_unique<kqservice::MachineControl>(machine, 0, 1);
        control->Start();
    }
    // Cloud games: "/kqapi/playGame" hands out sessions on that game machine.
    // Their start parameters are enciphered with the result key and IV that
    // the client is configured with ([Security] result_key and result_iv of
    // its common file); the service takes the same values from its
    // environment and has none of its own.
    kqservice::CloudGameOptions cloudOptions;
    const char* resultKey = std::getenv("KQ_RESULT_KEY");
    const char* resultIv = std::getenv("KQ_RESULT_IV");
    cloudOptions.resultKey = resultKey ? resultKey : "";
    cloudOptions.resultIv = resultIv ? resultIv : "";
    cloudOptions.messageServerUrl = messages.Port() != 0 ? messages.Url() : std::string();
    cloudOptions.machineKey = machine.Key();
    cloudOptions.backendUrl = backend.HttpUrl();
    // The game machine streams the picture the start parameters ask for.
    cloudOptions.pictureWidth = options.pictureWidth;
    cloudOptions.pictureHeight = options.pictureHeight;
    cloudOptions.pictureFps = options.pictureFps;
    kqservice::CloudGame cloudGame(cloudOptions);
    cloudGame.Install(backend);
    // The queue ("/kqapi/playQueue" answers 200 at once unless scripted), its
    // cancel, and reconnect and take-over onto the same game machine.
    kqservice::CloudQueue cloudQueue(cloudOptions);
    cloudQueue.Install(backend);
    // A running game's hang-up, picture quality, user settings and cost.
    kqservice::CloudControls cloudControls;
    cloudControls.Install(backend);
    // The user's balances, free minutes and membership for the in-game strip.
    kqservice::UsersAccount usersAccount;
    usersAccount.Install(backend);
    // The game's cloud saves: list, manual save, load, default, delete,
    // rename, sale and withdrawal on one in-memory store.
    kqservice::CloudSaves cloudSaves;
    cloudSaves.Install(backend);
    if (cloudOptions.resultKey.size() == 32 && cloudOptions.resultIv.size() == 16) {
        std::printf("cloud games:      /kqapi/playGame on the game machine above, %dx%d at %d fps\n",
                    options.pictureWidth, options.pictureHeight, options.pictureFps);
    } else {
        std::fprintf(stderr, "kq_service: KQ_RESULT_KEY (32 bytes) and KQ_RESULT_IV (16 bytes) not set: "
                             "cloud play requests answer 500\n");
    }
    // Downloads (arcade ROMs, H5 packages) come from the file server.
    kqservice::FileServer fileServer;
    kqservice::ServedFile demo;
    demo.content = std::make_shared<const std::string>("local stand-in game file\n");
    fileServer.SetFile("/games/demo.bin", demo);
    // Arcade and H5 games share the play and stop paths with cloud games:
    // their keys ("arcade-demo", "h5-demo") are answered here, every other
    // key and session goes on to the cloud games above.
    kqservice::ArcadeH5 arcadeH5(cloudOptions.resultKey, cloudOptions.resultIv);
    arcadeH5.SetOtherGames([&cloudGame](const kqservice::RecordedRequest& r) { return cloudGame.Play(r); },
                           [&cloudGame](const kqservice::RecordedRequest& r) { return cloudGame.Stop(r); });
    if (fileServer.Start()) {
        std::printf("file server:      %s\n", fileServer.Url("/games/demo.bin").c_str());
        using Hold = kqservice::ServiceOptions::HoldFileGames;
        arcadeH5.AddTestGames(fileServer, script, options.holdFileGames == Hold::Download);
        if (options.holdFileGames == Hold::Play) arcadeH5.SetPlayDelay(std::chrono::seconds(10));
        arcadeH5.Install(backend);
        std::printf("arcade games:     %s (ROM %s) with the program folder's arcade/arcade.exe\n",
                    kqservice::ArcadeH5::kTestArcadeKey, fileServer.Url(kqservice::ArcadeH5::kTestRomPath).c_str());
        std::printf("H5 games:         %s (package %s)\n", kqservice::ArcadeH5::kTestH5Key,
                    fileServer.Url(kqservice::ArcadeH5::kTestPackagePath).c_str());
        if (options.holdFileGames == Hold::Play) std::printf("held back:        their play replies, 10 s\n");
        if (options.holdFileGames == Hold::Download) std::printf("held back:        their downloads, after 8 KiB\n");
        // Updates: a newer version whose installer is the stand-in script.
        if (options.offerUpdate) {
            kqservice::PortalSite::OfferUpdate(backend, fileServer, portal);
            std::printf("update offered:   %s (MD5 %s)\n", fileServer.Url(kqservice::PortalSite::kInstallerPath).c_str(),
                        kqservice::PortalSite::InstallerMd5().c_str());
        }
    } else {
        std::fprintf(stderr, "kq_service: file server not started\n");
    }
    std::printf("running; stop with Ctrl+C (SIGINT) or SIGTERM\n");
    std::fflush(stdout);

    int signal = 0;
    {
        TrafficLog traffic(messages, fileServer, inputLog);
        sigwait(&stopSignals, &signal);
    }
    std::printf("stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::fflush(stdout);
    if (control) control->Stop();
    for (auto& m : machines) m->Stop();
    fileServer.Stop();
    messages.Stop();
    backend.Stop();
    return 0;
}
