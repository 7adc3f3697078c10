// The marks of a portal start that portal_bench takes in each of its
// children, the same way in the client's portal view and in the bare web
// view program (portal_bare), so that both sides of its ratios are measured
// alike:
//
//   first script  the page's own script has run (a script of the profile,
//                 added before the view is made, looks on DOMContentLoaded
//                 for the `portal` object the page's script makes, and says
//                 so through the title);
//   on screen     the page's ground colour (#1e1e1e) is on the screen across
//                 a row of the view, read back from the X server;
//   answered      a bridge call made once the page's channel is up came back.
//
// Beside the times (steady clock, ns) a child reports its GUI thread's CPU
// time when the page was on screen and the number of shared objects loaded,
// and, from the first line of its main() (AtMain), the time and the process's
// CPU time until then: what the dynamic loader and the libraries'
// initialisers cost before main() runs.
// Qt only (the bare program links nothing else). GUI thread only.
#pragma once

#include <time.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace bench {

class PageMarks {
public:
    // Before the view is made: the profile's script reaches the page's first
    // document.
    static void InstallScript() {
        QWebEngineScript script;
        script.setName("portal_bench marks");
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(QString::fromLatin1(kMarkScript));
        QWebEngineProfile::defaultProfile()->scripts()->insert(script);
    }

    // The first thing main() does: the time (steady clock, ns) and the
    // process's CPU time (ns) so far. Before main() the process has only
    // its one thread, so that CPU time is the start's.
    static void AtMain() {
        MainNs() = NowNs();
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        CpuBeforeMainNs() = static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec;
    }

    static long long NowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Watches `view` (shown by the caller) until every mark is taken or
    // 30 s passed, then ends the event loop.
    explicit PageMarks(QWebEngineView* view) : m_view(view) {
        QObject::connect(view, &QWebEngineView::titleChanged, view, [this](const QString& title) {
            if (title == QLatin1String(kScriptRanTitle) && m_firstScriptNs == 0) {
                m_firstScriptNs = NowNs();
                m_view->page()->runJavaScript(QString::fromLatin1(kCallScript));
            } else if (title.startsWith("answered ") && m_answeredNs == 0) {
                m_answeredNs = NowNs();
                QuitWhenDone();
            }
        });
        m_screenPoll.setInterval(2);
        QObject::connect(&m_screenPoll, &QTimer::timeout, view, [this] { LookAtScreen(); });
        m_screenPoll.start();
        QTimer::singleShot(30000, view, [] { QCoreApplication::quit(); });
    }

    // One line: first script, on screen, answered (ns), the GUI thread's CPU
    // (ns), the shared objects loaded, main() reached (ns) and the CPU before
    // main() (ns). True when every mark was taken.
    bool Print() const {
        std::printf("%lld %lld %lld %lld %d %lld %lld\n", m_firstScriptNs, m_onScreenNs, m_answeredNs, m_cpuAtScreenNs,
                    m_objects, MainNs(), CpuBeforeMainNs());
        std::fflush(stdout);
        return m_firstScriptNs > 0 && m_onScreenNs > 0 && m_answeredNs > 0;
    }

private:
    static constexpr const char* kScriptRanTitle = "portal_bench: script ran";
    static constexpr const char* kMarkScript = R"JS(
document.addEventListener('DOMContentLoaded', function () {
  if (typeof portal !== 'undefined') document.title = 'portal_bench: script ran';
});
)JS";
    // Once the page's channel is up, one bridge call; its answer goes into
    // the title.
    static constexpr const char* kCallScript = R"JS(
(function wait() {
  if (window.portal && portal.ready) {
    portal.bridge.GetVersion('', function (answer) { document.title = 'answered ' + answer; });
  } else {
    setTimeout(wait, 1);
  }
})();
)JS";

    // The page's ground across a row at 90 % of the view's height, where
    // the page shows nothing but its ground.
    void LookAtScreen() {
        if (m_onScreenNs != 0 || !m_view->isVisible()) return;
        const QPoint at = m_view->mapToGlobal(QPoint(0, m_view->height() * 9 / 10));
        const QImage row =
            QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), m_view->width(), 1).toImage();
        if (row.isNull() || row.width() < 16) return;
        int ground = 0;
        for (int x = 0; x < row.width(); ++x) {
            const QRgb p = row.pixel(x, 0);
            if (qAbs(qRed(p) - 30) <= 2 && qAbs(qGreen(p) - 30) <= 2 && qAbs(qBlue(p) - 30) <= 2) ++ground;
        }
        if (ground * 10 < row.width() * 9) return;
        m_onScreenNs = NowNs();
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        m_cpuAtScreenNs = static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec;
        m_objects = SharedObjectsLoaded();
        m_screenPoll.stop();
        QuitWhenDone();
    }

    // Shared objects mapped into the process (by their paths).
    static int SharedObjectsLoaded() {
        std::ifstream maps("/proc/self/maps");
        std::set<std::string> paths;
        std::string line;
        while (std::getline(maps, line)) {
            const size_t slash = line.find('/');
            if (slash == std::string::npos) continue;
            const std::string path = line.substr(slash);
            if (path.find(".so") != std::string::npos) paths.insert(path);
        }
        return static_cast<int>(paths.size());
    }

    static long long& MainNs() {
        static long long ns = 0;
        return ns;
    }
    static long long& CpuBeforeMainNs() {
        static long long ns = 0;
        return ns;
    }

    void QuitWhenDone() {
        if (m_onScreenNs != 0 && m_answeredNs != 0) QCoreApplication::quit();
    }

    QWebEngineView* m_view;
    QTimer m_screenPoll;
    long long m_firstScriptNs = 0;
    long long m_onScreenNs = 0;
    long long m_answeredNs = 0;
    long long m_cpuAtScreenNs = 0;
    int m_objects = 0;
};

}  // namespace bench
