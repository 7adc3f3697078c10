// CPU time of the idle client against a bare web view.
//
//   idle_bench [seconds] [settle-seconds] [window-seconds]   (default 60, 20, 10)
//
// Starts the local service (kq_service, a process of its own, on free ports)
// and then, side by side in the same run: the real client program (a copy of
// tervane in a program folder of its own, configured for the service, signed
// in on its portal page as the run command does) and this program again as a
// bare QWebEngineView showing the same portal page (with a web channel of one
// small object, so the page runs the same script). Both use the web engine in
// one process, as the client does, and both stop the web channel's 50 ms
// property-update timer while the page is idle, as the client does (Qt keeps
// it firing at 20 Hz with nothing to send). After the settle time it
// measures, over the window, the CPU time (user + system) of each one's
// processes and prints both and their ratio; then the client's network check
// apart (a ping run every 5 s: the program, which the client reaps, and the
// client's thread that starts it, waits for it and reaps it) and the ratio of
// the rest of the client to the bare view; the same figures window by window
// (min / median / max); then every thread of the client with its CPU time and
// the times it went to sleep of its own accord (its wake-ups). CPU times are
// read in nanoseconds (each process's CPU-time clock, each thread's scheduler
// run time), not in the 10 ms clock ticks of the process accounting: an idle
// program's whole window is a few of those ticks. Only the ended children
// that a process reaped (the ping runs) are counted in ticks, as the kernel
// keeps no finer figure for them. Nothing here fails on timing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/BareBridge.h"
#include "../support/ChannelTimerStop.h"
#include "../support/ThreadCpu.h"
#include "ProgramFolder.h"

#ifndef TERVANE_PATH
#error TERVANE_PATH must name the client program
#endif
#ifndef KQ_SERVICE_PATH
#error KQ_SERVICE_PATH must name the local service program
#endif

extern char** environ;

namespace fs = std::filesystem;
using bench::StatFields;

namespace {

int RunBare(const char* url) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process");  // as the client runs it
    int argc = 1;
    char name[] = "idle_bench_bare";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWebEngineView view;
    bench::BareBridge bare;
    auto* channel = new QWebChannel(view.page());
    channel->registerObject("interactObj", &bare);
    new bench::ChannelTimerStop(channel);  // the client's timer state
    view.page()->setWebChannel(channel);
    view.load(QUrl(QString::fromUtf8(url)));
    view.resize(1280, 800);
    view.show();
    signal(SIGTERM, [](int) { _exit(0); });
    return app.exec();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double ClockTicks() { return static_cast<double>(sysconf(_SC_CLK_TCK)); }

// A process and every process below it.
std::vector<pid_t> Tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::vector<std::string> f = StatFields(ReadFile(e.path().string() + "/stat"));
        if (f.size() > 1) parent[std::stoi(name)] = std::stoi(f[1]);
    }
    std::vector<pid_t> out = {root};
    for (size_t i = 0; i < out.size(); ++i) {
        for (const auto& [pid, ppid] : parent) {
            if (ppid == out[i]) out.push_back(pid);
        }
    }
    return out;
}

// CPU seconds of one process so far, all its threads (ended ones included),
// from its CPU-time clock; -1 when the process is gone.
double ProcessCpu(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds (user + system) of a process tree so far, with what its
// ended and reaped children used (the programs the client runs).
double TreeCpu(pid_t root) {
    double seconds = 0;
    double reapedTicks = 0;
    for (pid_t pid : Tree(root)) {
        std::vector<std::string> f = StatFields(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
        if (f.size() <= 14) continue;  // ended meanwhile
        const double own = ProcessCpu(pid);
        if (own < 0) continue;
        seconds += own;
        reapedTicks += std::stod(f[13]) + std::stod(f[14]);
    }
    return seconds + reapedTicks / ClockTicks();
}

// CPU seconds of the programs a process ran, ended and reaped (ticks).
double ReapedCpu(pid_t pid) {
    std::vector<std::string> f = StatFields(ReadFile("/proc/" + std::to_string(pid) + "/stat"));
    return f.size() > 14 ? (std::stod(f[13]) + std::stod(f[14])) / ClockTicks() : 0;
}

// The run time in seconds that the scheduler counted for a thread (the first
// field of its schedstat, in nanoseconds); -1 when it is not there.
double ThreadRunTime(const std::string& taskFolder) {
    std::istringstream in(ReadFile(taskFolder + "/schedstat"));
    double ns = -1;
    if (!(in >> ns)) return -1;
    return ns / 1e9;
}

struct ThreadFigures {
    std::string name;
    double cpu = 0;      // seconds
    long voluntary = 0;  // went to sleep of its own accord
    long involuntary = 0;
};

long StatusValue(const std::string& status, const std::string& key) {
    const size_t at = status.find(key);
    if (at == std::string::npos) return 0;
    return std::atol(status.c_str() + at + key.size());
}

std::map<pid_t, ThreadFigures> Threads(pid_t pid) {
    std::map<pid_t, ThreadFigures> out;
    std::error_code ec;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& e : fs::directory_iterator(base, ec)) {
        ThreadFigures t;
        std::vector<std::string> f = StatFields(ReadFile(e.path().string() + "/stat"), &t.name);
        if (f.size() <= 12) continue;
        t.cpu = ThreadRunTime(e.path().string());
        if (t.cpu < 0) t.cpu = (std::stod(f[11]) + std::stod(f[12])) / ClockTicks();
        const std::string status = ReadFile(e.path().string() + "/status");
        t.voluntary = StatusValue(status, "voluntary_ctxt_switches:");
        t.involuntary = StatusValue(status, "nonvoluntary_ctxt_switches:");
        out[std::stoi(e.path().filename().string())] = t;
    }
    return out;
}

// The client's thread that runs the network check's ping (named so by the
// client).
const char kNetworkCheckThread[] = "NetworkCheck";

// CPU seconds so far of a process's threads of that name.
double NamedThreadsCpu(pid_t pid, const std::string& name) {
    double cpu = 0;
    for (const auto& [tid, t] : Threads(pid))
        if (t.name == name) cpu += t.cpu;
    return cpu;
}

// Every thread that ran or slept in the window, the most wake-ups first.
void PrintThreads(const char* title, const std::map<pid_t, ThreadFigures>& before,
                  const std::map<pid_t, ThreadFigures>& after, double wall) {
    struct Row {
        pid_t tid;
        ThreadFigures t;
    };
    std::vector<Row> rows;
    size_t quiet = 0;
    for (const auto& [tid, a] : after) {
        ThreadFigures d = a;
        auto it = before.find(tid);
        if (it != before.end()) {
            d.cpu -= it->second.cpu;
            d.voluntary -= it->second.voluntary;
            d.involuntary -= it->second.involuntary;
        } else {
            d.name += " (new)";
        }
        if (d.voluntary == 0 && d.involuntary == 0 && d.cpu == 0) {
            ++quiet;
            continue;
        }
        rows.push_back({tid, d});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.t.voluntary + a.t.involuntary > b.t.voluntary + b.t.involuntary;
    });
    std::printf("%s threads over the window (wake-ups: went to sleep of their own accord):\n", title);
    std::printf("  %-8s %-18s %9s %10s %10s\n", "tid", "name", "cpu ms", "wakeups/s", "preempt/s");
    for (const Row& r : rows) {
        std::printf("  %-8d %-18s %9.1f %10.2f %10.2f\n", r.tid, r.t.name.c_str(), 1000 * r.t.cpu, r.t.voluntary / wall,
                    r.t.involuntary / wall);
    }
    std::printf("  (%zu more threads never woke)\n", quiet);
}

std::string LoadAverage() {
    std::string text = ReadFile("/proc/loadavg");
    std::istringstream in(text);
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd,
            const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    std::vector<char*> envp;
    for (std::string& s : e) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, a[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// SIGTERM, then SIGKILL when the process has not ended within 20 s.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool Alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

std::string RandomText(size_t n) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kChars[rd() % (sizeof kChars - 1)];
    return s;
}

// The service's back-end address, from what it prints once it listens; ""
// when it printed none within 60 s.
std::string WaitForService(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (text.find("running;") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return "";
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[1024];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return "";
        text.append(buf, static_cast<size_t>(n));
    }
    const std::string key = "back end (http):";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    size_t from = text.find_first_not_of(' ', at + key.size());
    return text.substr(from, text.find('\n', from) - from);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--bare") == 0) return RunBare(argv[2]);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int settle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    const int windowSeconds = std::min(seconds, argc > 3 ? std::max(5, std::atoi(argv[3])) : 10);
    if (getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "idle_bench: needs an X display (run under xvfb-run -a)\n");
        return 2;
    }
    char folderTemplate[] = "/tmp/idle_bench_XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 2;
    const fs::path folder = folderTemplate;
    const fs::path app = folder / "app";
    fs::create_directories(app / "conf");
    fs::create_directories(folder / "tmp");
    fs::create_directories(folder / "config");
    mkdir((folder / "run").c_str(), 0700);
    // The program folder: a copy of the program (its folder comes from its
    // own file), the libraries beside it and the render-process link.
    const fs::path tervane = testsupport::FromProgramFolder(TERVANE_PATH);
    const fs::path bin = tervane.parent_path();
    fs::copy_file(tervane, app / "tervane");
    for (const auto& e : fs::directory_iterator(bin)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
            fs::create_symlink(e.path(), app / name);
    }
    fs::create_symlink(fs::read_symlink(bin / "tervaneweb.exe"), app / "tervaneweb.exe");

    const std::string key = RandomText(32);
    const std::string iv = RandomText(16);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool kept = true;
        for (const char* drop : {"TMPDIR=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                 "TERVANE_", "KQ_RESULT_", "QTWEBENGINE_CHROMIUM_FLAGS=", "QT_QPA_PLATFORM="}) {
            if (v.rfind(drop, 0) == 0) kept = false;
        }
        if (kept) env.push_back(v);
    }
    env.push_back("TMPDIR=" + (folder / "tmp").string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder / "run").string());
    env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    // The web engines' profiles (cookies, cache) in the run's folder too.
    env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
    env.push_back("TERVANE_REGISTRY_DIR=" + (folder / "registry").string());
    env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("KQ_RTC_ICE_ADDRESSES=127.0.0.1");
    env.push_back("KQ_RESULT_KEY=" + key);
    env.push_back("KQ_RESULT_IV=" + iv);

    const std::string errFile = (folder / "stderr.txt").string();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 2;
    const pid_t service = Spawn(
        {testsupport::FromProgramFolder(KQ_SERVICE_PATH), "--http-port", "0", "--https-port", "0", "--ws-port", "0"},
        env, fds[1], errFile);
    close(fds[1]);
    const std::string backend = service > 0 ? WaitForService(fds[0]) : "";
    if (backend.empty()) {
        std::fprintf(stderr, "idle_bench: the local service did not start (see %s)\n", errFile.c_str());
        Stop(service);
        return 1;
    }
    const std::string url = backend + "/portal/?signin=auto";
    {
        std::ofstream conf(app / "conf" / "Vantconf.cfg");
        conf << "[Network]\nnet_url_type=1\npublic_url=" << url << "\npublic_bs_url=" << backend
             << "\npublic_as_url=" << backend << "\npublic_update_url=" << backend
             << "\nping_host=127.0.0.1\n[Security]\nresult_key=" << key << "\nresult_iv=" << iv << "\n";
    }
    fs::permissions(app / "conf" / "Vantconf.cfg", fs::perms::owner_read | fs::perms::owner_write);

    const pid_t client = Spawn({(app / "tervane").string()}, env, -1, errFile);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    const pid_t bare = Spawn({self, "--bare", url}, env, -1, errFile);

    std::printf("idle_bench: service %s, client pid %d, bare web view pid %d\n", backend.c_str(), client, bare);
    std::printf("load average at start: %s\n", LoadAverage().c_str());
    std::printf("settling %d s, then measuring %d s in windows of %d s\n", settle, seconds, windowSeconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(settle));

    int rc = 0;
    if (!Alive(client) || !Alive(bare)) {
        std::fprintf(stderr, "idle_bench: a program ended while settling (see %s)\n", errFile.c_str());
        rc = 1;
    } else {
        // CPU seconds so far of everything measured, at one moment.
        struct Sample {
            double client = 0, clientOwn = 0, reaped = 0, checkThread = 0, bare = 0, service = 0;
            std::chrono::steady_clock::time_point when;
        };
        auto sample = [&] {
            Sample s;
            s.client = TreeCpu(client);
            s.clientOwn = ProcessCpu(client);
            s.reaped = ReapedCpu(client);
            s.checkThread = NamedThreadsCpu(client, kNetworkCheckThread);
            s.bare = TreeCpu(bare);
            s.service = TreeCpu(service);
            s.when = std::chrono::steady_clock::now();
            return s;
        };
        // One window's figures: the network check's share (its ping
        // programs, reaped, and the client's thread that runs them) apart
        // from the rest of the client.
        struct Window {
            double wall, client, clientOwn, programs, checkThread, ping, rest, bare, service;
        };
        auto window = [](const Sample& a, const Sample& b) {
            Window w{};
            w.wall = std::chrono::duration<double>(b.when - a.when).count();
            w.client = b.client - a.client;
            w.clientOwn = b.clientOwn - a.clientOwn;
            w.programs = b.reaped - a.reaped;
            w.checkThread = b.checkThread - a.checkThread;
            w.ping = w.programs + w.checkThread;
            w.rest = w.client - w.ping;
            w.bare = b.bare - a.bare;
            w.service = b.service - a.service;
            return w;
        };

        const auto threadsBefore = Threads(client);
        const auto bareThreadsBefore = Threads(bare);
        const int windows = std::max(1, seconds / windowSeconds);
        std::vector<Sample> samples = {sample()};
        for (int i = 0; i < windows; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(windowSeconds));
            samples.push_back(sample());
        }
        const Window all = window(samples.front(), samples.back());
        const double wall = all.wall;
        auto pct = [](double cpu, double w) { return 100 * cpu / w; };

        std::printf("load average at end:   %s\n", LoadAverage().c_str());
        std::printf("over %.1f s of wall time (CPU time as %% of one core):\n", wall);
        std::printf("  client (tervane)      %7.3f s  %6.2f %%\n", all.client, pct(all.client, wall));
        std::printf("  bare web view         %7.3f s  %6.2f %%\n", all.bare, pct(all.bare, wall));
        std::printf("  local service         %7.3f s  %6.2f %%  (not counted)\n", all.service, pct(all.service, wall));
        std::printf("  ratio client / bare   %7.2f  (everything)\n", all.bare > 0 ? all.client / all.bare : 0.0);
        std::printf("  client's own process  %7.3f s  (its threads, ended ones included)\n", all.clientOwn);
        std::printf("  the network check's ping, every 5 s (the bare view has none):\n");
        std::printf("    programs it ran     %7.3f s  %6.2f %%  (ended and reaped ping runs)\n", all.programs,
                    pct(all.programs, wall));
        std::printf("    its thread          %7.3f s  %6.2f %%  (the client's %s thread: start, wait, reap)\n",
                    all.checkThread, pct(all.checkThread, wall), kNetworkCheckThread);
        std::printf("    together            %7.3f s  %6.2f %%  (%.0f %% of the client's CPU)\n", all.ping,
                    pct(all.ping, wall), all.client > 0 ? 100 * all.ping / all.client : 0.0);
        bool checkThreadSeen = false;
        for (const auto& [tid, t] : Threads(client)) checkThreadSeen = checkThreadSeen || t.name == kNetworkCheckThread;
        if (!checkThreadSeen)
            std::printf("    (the client has no %s thread: its CPU is in the rest below)\n", kNetworkCheckThread);
        std::printf("  client without the ping %5.3f s  %6.2f %%\n", all.rest, pct(all.rest, wall));
        std::printf("  ratio client without the ping / bare  %.2f  (goal <= 1.5)\n",
                    all.bare > 0 ? all.rest / all.bare : 0.0);

        // The same, window by window: an idle program's CPU comes in a few
        // bursts, so one window says little; the spread says more.
        std::vector<Window> each;
        for (size_t i = 1; i < samples.size(); ++i) each.push_back(window(samples[i - 1], samples[i]));
        std::printf("in %d windows of %d s (CPU as %% of one core; each ratio of the window's own figures):\n", windows,
                    windowSeconds);
        std::printf("  %-34s %8s %8s %8s\n", "", "min", "median", "max");
        auto row = [&](const char* what, auto value) {
            std::vector<double> v;
            for (const Window& w : each) v.push_back(value(w));
            std::sort(v.begin(), v.end());
            std::printf("  %-34s %8.2f %8.2f %8.2f\n", what, v.front(), v[v.size() / 2], v.back());
        };
        row("client %", [&](const Window& w) { return pct(w.client, w.wall); });
        row("bare web view %", [&](const Window& w) { return pct(w.bare, w.wall); });
        row("ping (programs + thread) %", [&](const Window& w) { return pct(w.ping, w.wall); });
        row("client without the ping %", [&](const Window& w) { return pct(w.rest, w.wall); });
        row("ratio client / bare", [](const Window& w) { return w.bare > 0 ? w.client / w.bare : 0.0; });
        row("ratio without the ping / bare", [](const Window& w) { return w.bare > 0 ? w.rest / w.bare : 0.0; });

        PrintThreads("client", threadsBefore, Threads(client), wall);
        PrintThreads("bare web view", bareThreadsBefore, Threads(bare), wall);
    }
    std::fflush(stdout);
    Stop(client);
    Stop(bare);
    Stop(service);
    if (getenv("IDLE_BENCH_KEEP") == nullptr) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else {
        std::printf("kept %s\n", folder.c_str());
    }
    return rc;
}
