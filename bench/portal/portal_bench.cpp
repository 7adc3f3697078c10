// Start-up of the portal view against a bare web view.
//
//   portal_bench [runs]          (default 10 runs of each kind)
//
// The parent starts the local service's back end with the portal page on
// loopback and, per run, starts this program again as a child ("--child
// portal|bare URL FOLDER"). The child writes the steady-clock times (ns) of
// its first loadFinished and of the first bridge call the page got answered;
// the parent takes them from the moment it started the child. Figures are
// medians; nothing here fails on timing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/BareBridge.h"
#include "BackendServer.h"
#include "PortalSite.h"
#include "config/config.h"
#include "dataprotection.h"
#include "registry.h"
#include "view/gameframe/gameweb.h"

extern char** environ;

namespace {

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Once the page's channel is up, one bridge call; its answer goes into the
// title, which the child watches.
const char kCallScript[] = R"JS(
(function wait() {
  if (window.portal && portal.ready) {
    portal.bridge.GetVersion('', function (answer) { document.title = 'answered ' + answer; });
  } else {
    setTimeout(wait, 1);
  }
})();
)JS";

int RunChild(const std::string& kind, const std::string& url, const std::string& folder) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").isEmpty()) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process");
    int argc = 1;
    char name[] = "portal_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QWebEngineView* view = nullptr;
    bench::BareBridge bare;
    if (kind == "portal") {
        win::Registry::SetFolder(folder + "/registry");
        win::DataProtection::SetFolder(folder + "/protect");
        GameWeb::setProgramFolder(QString::fromStdString(folder + "/app"));
        const std::string conf = folder + "/conf/";
        const std::string backend = url.substr(0, url.find("/portal/"));
        std::FILE* f = std::fopen((conf + "Vantconf.cfg").c_str(), "w");
        if (f == nullptr) return 2;
        std::fprintf(f, "[Network]\nnet_url_type=1\npublic_url=%s\npublic_bs_url=%s\npublic_as_url=%s\n", url.c_str(),
                     backend.c_str(), backend.c_str());
        std::fclose(f);
        Config::instance().initConf(conf);
        view = new GameWeb();
    } else {
        view = new QWebEngineView();
        QWebChannel* channel = new QWebChannel(view->page());
        channel->registerObject("interactObj", &bare);
        view->page()->setWebChannel(channel);
        view->load(QUrl(QString::fromStdString(url)));
    }
    long long loadedNs = 0;
    long long answeredNs = 0;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) {
        if (loadedNs != 0) return;
        loadedNs = ok ? NowNs() : -1;
        if (!ok) {
            app.quit();
            return;
        }
        view->page()->runJavaScript(kCallScript);
    });
    QObject::connect(view, &QWebEngineView::titleChanged, [&](const QString& title) {
        if (answeredNs != 0 || !title.startsWith("answered ")) return;
        answeredNs = NowNs();
        app.quit();
    });
    // A page that never answers ends the run without a figure.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    view->resize(1280, 800);
    view->show();
    app.exec();
    std::printf("%lld %lld\n", loadedNs, answeredNs);
    std::fflush(stdout);
    delete view;
    return loadedNs > 0 && answeredNs > 0 ? 0 : 1;
}

struct Sample {
    double loadMs = 0;
    double answerMs = 0;
};

// One child run; false when it failed or took longer than a minute.
bool RunOnce(const char* self, const char* kind, const std::string& url, Sample& out) {
    char folder[] = "/tmp/portal_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    const std::string conf = std::string(folder) + "/conf";
    mkdir(conf.c_str(), 0700);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> args = {self, "--child", kind, url, folder};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    const long long startNs = NowNs();
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string text;
    const long long deadline = startNs + 60LL * 1000 * 1000 * 1000;
    for (;;) {
        const long long left = (deadline - NowNs()) / 1000000;
        if (left <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (NowNs() >= deadline) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    long long loaded = 0, answered = 0;
    if (std::sscanf(text.c_str(), "%lld %lld", &loaded, &answered) != 2 || loaded <= 0 || answered <= 0) return false;
    out.loadMs = (loaded - startNs) / 1e6;
    out.answerMs = (answered - startNs) / 1e6;
    return true;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2], argv[3], argv[4]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("portal_bench: no X display (run under xvfb-run -a); nothing measured\n");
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
    const std::string url = backend.HttpUrl() + kqservice::PortalSite::kPortalPath;

    std::vector<double> portalLoad, portalAnswer, bareLoad, bareAnswer;
    int failed = 0;
    // Alternated, so that a change in the machine's load hits both kinds.
    for (int i = 0; i < runs; ++i) {
        Sample s;
        if (RunOnce(argv[0], "portal", url, s)) {
            portalLoad.push_back(s.loadMs);
            portalAnswer.push_back(s.answerMs);
        } else {
            ++failed;
        }
        if (RunOnce(argv[0], "bare", url, s)) {
            bareLoad.push_back(s.loadMs);
            bareAnswer.push_back(s.answerMs);
        } else {
            ++failed;
        }
    }
    backend.Stop();
    std::printf("portal start-up, %d runs of each (a fresh process each), medians from program start:\n", runs);
    std::printf("%-34s first loadFinished %8.1f ms   first bridge answer %8.1f ms   (%zu runs)\n",
                "GameWeb (portal view)", Median(portalLoad), Median(portalAnswer), portalLoad.size());
    std::printf("%-34s first loadFinished %8.1f ms   first bridge answer %8.1f ms   (%zu runs)\n",
                "bare QWebEngineView + channel", Median(bareLoad), Median(bareAnswer), bareLoad.size());
    if (!bareLoad.empty() && !portalLoad.empty() && Median(bareLoad) > 0 && Median(bareAnswer) > 0) {
        std::printf("ratio (portal / bare): loadFinished %.2f   bridge answer %.2f\n",
                    Median(portalLoad) / Median(bareLoad), Median(portalAnswer) / Median(bareAnswer));
    }
    if (failed > 0) std::printf("runs that gave no figure: %d\n", failed);
    return 0;
}
