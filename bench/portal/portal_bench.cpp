// Start-up of the client's portal view beside a bare web view program.
//
//   portal_bench [runs]          (default 3 runs of each kind)
//
// The parent starts the local service's back end with the portal page on
// loopback and, per run, three children, one after the other: this program
// again ("--child URL FOLDER"), which starts the client as its main() does
// (its main window with the portal view, the client's libraries); and the bare program portal_bare
// (Qt WebEngine alone, a plain QWebEngineView with a web channel of one
// small object) twice, once with the client's web-engine switches (its
// process model) and once with none (Qt's default process model). Each
// child takes the same marks (PageMarks.h): the page's first script, the
// page on screen, the first bridge call answered; the parent takes them from
// the moment it started the child. Each child also reports when its main()
// started and the CPU it had used by then (the dynamic loader and the
// libraries' initialisers), and the parent notes when the child's request
// for the page reached the back end (where its load began). Figures are min / median / max over the
// runs, and ratios are those of runs made side by side; nothing here fails
// on timing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BackendServer.h"
#include "PageMarks.h"
#include "PortalSite.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/appicon.h"
#include "other/appinit.h"
#include "other/appstart.h"
#include "other/ciphersettings.h"
#include "other/dialogplacement.h"
#include "other/httpclient.h"
#include "registry.h"
#include "skyloom.h"
#include "tracery.h"
#include "view/gameframe/gameweb.h"
#include "winpath.h"

extern char** environ;

namespace {

using bench::PageMarks;

// When the running child's request for the portal page reached the back end
// (steady clock, ns; 0 before it came). Set on the server's thread.
std::atomic<long long> g_pageAskedNs{0};

// The client's start as its main() makes it, in a program folder of the
// run's own with a configuration file naming the local service: the
// application, the configuration, the style sheets, the main window
// (Skyloom, which builds the portal view) shown, with the log set up as
// main() sets it. The marks are those of the portal view inside it. Only the
// single-instance check and the crash reporter are left out.
int RunChild(const std::string& url, const std::string& folder) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    int argc = 1;
    char name[] = "portal_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    PreloadAppIcon();

    win::Registry::SetFolder(folder + "/registry");
    win::DataProtection::SetFolder(folder + "/protect");
    GameWeb::setProgramFolder(QString::fromStdString(folder + "/app"));
    const std::string conf = folder + "/conf/";
    const std::string backend = url.substr(0, url.find("/portal/"));
    std::FILE* f = std::fopen((conf + "Vantconf.cfg").c_str(), "w");
    if (f == nullptr) return 2;
    std::fprintf(f,
                 "[Network]\nnet_url_type=1\npublic_url=%s\npublic_bs_url=%s\npublic_as_url=%s\n"
                 "public_update_url=%s\nping_host=127.0.0.1\n",
                 url.c_str(), backend.c_str(), backend.c_str(), backend.c_str());
    std::fclose(f);
    Config::instance().initConf(conf);
    // The log as main() sets it up (the program's log folder, where the
    // session library's handle points it again): the start's lines are
    // written from the first one on, as in the client.
    const std::string logFolder = win::JoinPath(win::ProgramFolder(), "log") + "/";
    SetLogPath_(logFolder.c_str(), LogLevelFromSetting(Config::instance().getValue(false, "Other", "log_level", "4")));
    CipherSettings::loadFromConfig();
    HttpClient::loadSettingsFromConfig();
    LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/");
    AppInit::instance()->install();
    DialogPlacement::install();
    PageMarks::InstallScript();
    Skyloom* window = new Skyloom(QString());
    PageMarks marks(window->portalView());
    window->show();
    app.exec();
    const bool all = marks.Print();
    // The figures are out: the window's own ending (its workers, the
    // session library) is not part of what is measured.
    std::_Exit(all ? 0 : 1);
}

struct Sample {
    double scriptMs = 0;
    double screenMs = 0;
    double answerMs = 0;
    double cpuMs = 0;      // the child's GUI thread until the page was on screen
    int objects = 0;       // shared objects loaded then
    double mainMs = 0;     // main() reached
    double cpuMainMs = 0;  // the process's CPU before main()
    double askedMs = 0;    // the page's request at the back end
};

// One child run of `argv` with the web engine's switches `flags` (none when
// null); false when it failed or took longer than a minute.
bool RunOnce(const std::vector<std::string>& args, const char* flags, Sample& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> argStore = args;
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "QTWEBENGINE_CHROMIUM_FLAGS=", 27) == 0) continue;
        if (std::strncmp(*e, "QTWEBENGINE_DISABLE_SANDBOX=", 28) == 0) continue;
        envStore.push_back(*e);
    }
    if (flags != nullptr) envStore.push_back(std::string("QTWEBENGINE_CHROMIUM_FLAGS=") + flags);
    // Root runs the web engine's processes without their sandbox.
    envStore.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
    std::vector<char*> env;
    for (std::string& e : envStore) env.push_back(&e[0]);
    env.push_back(nullptr);
    pid_t pid = 0;
    g_pageAskedNs = 0;
    const long long startNs = PageMarks::NowNs();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string text;
    const long long deadline = startNs + 60LL * 1000 * 1000 * 1000;
    for (;;) {
        const long long left = (deadline - PageMarks::NowNs()) / 1000000;
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (PageMarks::NowNs() >= deadline) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    long long script = 0, screen = 0, answered = 0, cpu = 0, mainReached = 0, cpuMain = 0;
    int objects = 0;
    if (std::sscanf(text.c_str(), "%lld %lld %lld %lld %d %lld %lld", &script, &screen, &answered, &cpu, &objects,
                    &mainReached, &cpuMain) != 7 ||
        script <= 0 || screen <= 0 || answered <= 0 || mainReached <= 0) {
        return false;
    }
    out.scriptMs = (script - startNs) / 1e6;
    out.screenMs = (screen - startNs) / 1e6;
    out.answerMs = (answered - startNs) / 1e6;
    out.cpuMs = cpu / 1e6;
    out.objects = objects;
    out.mainMs = (mainReached - startNs) / 1e6;
    out.cpuMainMs = cpuMain / 1e6;
    const long long asked = g_pageAskedNs.load();
    out.askedMs = asked > startNs ? (asked - startNs) / 1e6 : 0;
    return true;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "min / median / max" of a figure.
std::string Spread(const std::vector<double>& v, const char* format) {
    if (v.empty()) return "-";
    char min[32], med[32], max[32];
    std::snprintf(min, sizeof min, format, *std::min_element(v.begin(), v.end()));
    std::snprintf(med, sizeof med, format, Median(v));
    std::snprintf(max, sizeof max, format, *std::max_element(v.begin(), v.end()));
    return std::string(min) + " / " + med + " / " + max;
}

struct Kind {
    const char* name;
    std::vector<Sample> samples;
    std::vector<bool> ok;  // per run
};

void PrintKind(const Kind& k) {
    std::vector<double> script, screen, answer, cpu, objects, mainReached, cpuMain, asked;
    for (size_t i = 0; i < k.samples.size(); ++i) {
        if (!k.ok[i]) continue;
        if (k.samples[i].askedMs > 0) asked.push_back(k.samples[i].askedMs);
        mainReached.push_back(k.samples[i].mainMs);
        cpuMain.push_back(k.samples[i].cpuMainMs);
        script.push_back(k.samples[i].scriptMs);
        screen.push_back(k.samples[i].screenMs);
        answer.push_back(k.samples[i].answerMs);
        cpu.push_back(k.samples[i].cpuMs);
        objects.push_back(k.samples[i].objects);
    }
    std::printf("%s (%zu runs)\n", k.name, script.size());
    std::printf("  main() reached          %s ms (CPU until then %s ms)\n", Spread(mainReached, "%.1f").c_str(),
                Spread(cpuMain, "%.0f").c_str());
    std::printf("  page asked for          %s ms (its request at the back end)\n", Spread(asked, "%.1f").c_str());
    std::printf("  first script            %s ms\n", Spread(script, "%.1f").c_str());
    std::printf("  page on screen          %s ms\n", Spread(screen, "%.1f").c_str());
    std::printf("  bridge call answered    %s ms\n", Spread(answer, "%.1f").c_str());
    std::printf("  GUI thread CPU to the page on screen  %s ms\n", Spread(cpu, "%.0f").c_str());
    std::printf("  shared objects loaded   %s\n", Spread(objects, "%.0f").c_str());
}

// Ratios of the runs made side by side (run i of `a` over run i of `b`).
void PrintRatio(const Kind& a, const Kind& b) {
    std::vector<double> asked, script, screen, answer, cpu, cpuMain;
    for (size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i) {
        if (!a.ok[i] || !b.ok[i]) continue;
        const Sample& x = a.samples[i];
        const Sample& y = b.samples[i];
        if (x.askedMs > 0 && y.askedMs > 0) asked.push_back(x.askedMs / y.askedMs);
        if (y.scriptMs > 0) script.push_back(x.scriptMs / y.scriptMs);
        if (y.screenMs > 0) screen.push_back(x.screenMs / y.screenMs);
        if (y.answerMs > 0) answer.push_back(x.answerMs / y.answerMs);
        if (y.cpuMs > 0) cpu.push_back(x.cpuMs / y.cpuMs);
        if (y.cpuMainMs > 0) cpuMain.push_back(x.cpuMainMs / y.cpuMainMs);
    }
    std::printf("ratio %s / %s, min / median / max of %zu side-by-side runs:\n", a.name, b.name, script.size());
    std::printf("  page asked for %s   first script %s   page on screen %s   bridge answer %s\n",
                Spread(asked, "%.2f").c_str(), Spread(script, "%.2f").c_str(), Spread(screen, "%.2f").c_str(),
                Spread(answer, "%.2f").c_str());
    std::printf("  GUI thread CPU %s   CPU before main() %s\n", Spread(cpu, "%.2f").c_str(),
                Spread(cpuMain, "%.2f").c_str());
}

}  // namespace

int main(int argc, char** argv) {
    PageMarks::AtMain();
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2], argv[3]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("portal_bench: no X display (run under xvfb-run -a); nothing measured\n");
        return 0;
    }
    const std::string self = argv[0];
    const std::string folderOfSelf = self.rfind('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
    const std::string bare = folderOfSelf + "/portal_bare";
    if (access(bare.c_str(), X_OK) != 0) {
        std::printf("portal_bench: the bare program %s is missing (build portal_bare); nothing measured\n",
                    bare.c_str());
        return 0;
    }
    QFile scriptFile(":/qtwebchannel/qwebchannel.js");
    const std::string script = scriptFile.open(QIODevice::ReadOnly) ? scriptFile.readAll().toStdString() : "";
    kqservice::BackendServer backend;
    if (script.empty() || !backend.StartHttp()) {
        std::printf("portal_bench: the local back end could not be started; nothing measured\n");
        return 0;
    }
    kqservice::PortalSite::InstallDefaults(backend);
    kqservice::PortalSite::InstallPortal(backend, script);
    // The page as InstallPortal serves it, with the time its request came.
    kqservice::ScriptedReply page;
    page.body = kqservice::PortalSite::PortalPage(kqservice::PortalOptions());
    page.contentType = "text/html; charset=utf-8";
    backend.SetHandler(kqservice::PortalSite::kPortalPath, [page](const kqservice::RecordedRequest&) {
        long long none = 0;
        g_pageAskedNs.compare_exchange_strong(none, PageMarks::NowNs());
        return page;
    });
    const std::string url = backend.HttpUrl() + kqservice::PortalSite::kPortalPath;

    // The client's own switches: its process model.
    const char* clientFlags = WebEngineFlags();
    Kind portal{"client (main window, portal view)", {}, {}};
    Kind bareClient{"bare view, the client's switches", {}, {}};
    Kind bareDefault{"bare view, Qt's default process model", {}, {}};
    int failed = 0;
    // Taking turns, so that a change in the machine's load hits every kind.
    for (int i = 0; i < runs; ++i) {
        char folder[] = "/tmp/portal_bench_XXXXXX";
        if (mkdtemp(folder) == nullptr) return 1;
        mkdir((std::string(folder) + "/conf").c_str(), 0700);
        Sample s;
        bool ok = RunOnce({self, "--child", url, folder}, clientFlags, s);
        portal.samples.push_back(s);
        portal.ok.push_back(ok);
        failed += ok ? 0 : 1;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);

        s = Sample();
        ok = RunOnce({bare, url}, clientFlags, s);
        bareClient.samples.push_back(s);
        bareClient.ok.push_back(ok);
        failed += ok ? 0 : 1;

        s = Sample();
        ok = RunOnce({bare, url}, nullptr, s);
        bareDefault.samples.push_back(s);
        bareDefault.ok.push_back(ok);
        failed += ok ? 0 : 1;
    }
    backend.Stop();
    std::printf(
        "portal start-up, %d runs of each kind (a fresh process each), from program start, "
        "min / median / max; the client's switches: \"%s\"\n",
        runs, clientFlags);
    PrintKind(portal);
    PrintKind(bareClient);
    PrintKind(bareDefault);
    PrintRatio(portal, bareClient);
    PrintRatio(portal, bareDefault);
    if (failed > 0) std::printf("runs that gave no figure: %d\n", failed);
    return 0;
}
