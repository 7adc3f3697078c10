// Time from the portal's PlayGame call to the cloud game's first frame on
// the screen, and the frame rate the cloud window shows with a 1920x1080
// picture against a bare receiver (frame_path_bench --bare-receiver) that
// decodes and draws the same stream over the same area.
//
// The client (portal view, cloud window, session library) runs in this
// process; the local service (back end, portal page, message server, game
// machine) is kq_service in a process of its own, so the game machine's
// picture and encoder are neither counted in the client's figures nor take
// the client's threads. For the starts and the frame rate it sends 1920x1080
// at 60 frames a second, encoded once beforehand (--pre-encode).
//
// Frames on the screen are counted the same way for both windows: the
// screen under the window is read back as fast as the X server allows and
// every change of the sampled row counts as one new frame.
//
//   cloud_bench --play SECONDS [WIDTH HEIGHT]
// plays one cloud game (1280x720 at 60 pictures a second unless given,
// encoded live by kq_service) for
// SECONDS instead, clicking in it every 20 s, printing the
// process's resident size and heap in use each minute and, from the second
// minute on, how fast they grew since the first (MB/min). With GStreamer's
// leaks tracer on (see ../support/GstLiveBuffers.h), each minute also prints
// the GStreamer buffers alive.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWebEnginePage>

#include <malloc.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/GstLiveBuffers.h"
#include "../support/HeldMemory.h"
#include "../support/ServiceProcess.h"
#include "../support/ThreadCpu.h"
#include "GameMachine.h"
#include "QtWait.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/ciphersettings.h"
#include "registry.h"
#include "tracery.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"
// Last: X11 defines names that Qt uses.
#include "XTestInput.h"

namespace {

const char kKey[] = "0123456789abcdefghijklmnopqrstuv";
const char kIv[] = "ABCDEFGHIJ123456";

template <typename F>
bool WaitFor(F done, int capMs = 30000) {
    return testsupport::WaitForQt(done, capMs, 2);
}

using testsupport::RunJs;

// One row across a screen rectangle, at 45 % of its height: a row of the
// game picture's tiles there (the row at the middle is one of its grid lines,
// of one shade across).
QImage Row(const QRect& r) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, r.x(), r.y() + r.height() * 45 / 100, r.width(), 1)
        .toImage();
}

// Whether a row of `width` pixels holds the game's picture: the picture's
// light and dark shades side by side (the window is black until its first
// present, and a window's own background is of one shade). Any time of the
// picture passes, so the time it shows is that of the window, not of where
// the picture happens to be in its cycle.
template <typename Pixel>
bool RowShowsPicture(int width, Pixel pixel) {
    int light = 0, dark = 0;
    for (int x = 4; x < width - 4; ++x) {
        const QRgb rgb = pixel(x);
        const int luma = (qRed(rgb) * 299 + qGreen(rgb) * 587 + qBlue(rgb) * 114) / 1000;
        if (luma > 120) ++light;
        if (luma > 10 && luma < 100) ++dark;
    }
    return light > 4 && dark > 4;
}

// Whether the game's picture is on the screen there (see RowShowsPicture).
bool ShowsPicture(const QRect& r) {
    const QImage row = Row(r);
    if (row.isNull()) return false;
    return RowShowsPicture(row.width(), [&](int x) { return row.pixel(x, 0); });
}

// The same look at the screen from a thread of its own, on an X connection of
// its own, every 2 ms as the bench's own look: the moment the picture is on
// the screen, whatever the client's GUI thread (which runs the bench's own
// looks) is busy with meanwhile, such as the grown window's first paint after
// the window turned to the game.
class ScreenWatch {
public:
    ScreenWatch() : m_thread([this] { Run(); }) {}
    ~ScreenWatch() {
        m_stop = true;
        m_thread.join();
    }
    // Looks at the row of `area` (screen coordinates) from now on, until
    // the picture is there; Seen() is its wall clock then, 0 before.
    void Arm(const QRect& area) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_area = area;
        m_seenMs = 0;
        m_armed = true;
    }
    void Disarm() { m_armed = false; }
    qint64 Seen() const { return m_seenMs; }

private:
    void Run() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (!c || xcb_connection_has_error(c)) {
            if (c) xcb_disconnect(c);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        while (!m_stop) {
            QRect area;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_armed && m_seenMs == 0) area = m_area;
            }
            if (area.width() > 8 && area.height() > 0) {
                xcb_get_image_reply_t* reply = xcb_get_image_reply(
                    c,
                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(area.x()),
                                  static_cast<int16_t>(area.y() + area.height() * 45 / 100),
                                  static_cast<uint16_t>(area.width()), 1, ~0u),
                    nullptr);
                // A 24-bit screen: 4 bytes a pixel, blue, green, red, pad.
                if (reply && xcb_get_image_data_length(reply) >= area.width() * 4) {
                    const uint8_t* p = xcb_get_image_data(reply);
                    if (RowShowsPicture(area.width(),
                                        [p](int x) { return qRgb(p[4 * x + 2], p[4 * x + 1], p[4 * x]); }))
                        m_seenMs = QDateTime::currentMSecsSinceEpoch();
                }
                std::free(reply);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        xcb_disconnect(c);
    }

    std::mutex m_lock;
    QRect m_area;
    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_seenMs{0};
    std::thread m_thread;
};

// Distinct pictures per second seen on the screen in `seconds`.
double ScreenFps(const QRect& r, double seconds) {
    QImage last = Row(r);
    int changes = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const QImage now = Row(r);
        if (now != last) ++changes;
        last = now;
    }
    return changes / (t.elapsed() / 1000.0);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// A line of the trace log with its time stamp in ms since the epoch.
struct LogLine {
    qint64 ms = 0;
    std::string text;
};

std::vector<LogLine> ReadLog(const QString& folder) {
    std::vector<LogLine> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile f(folder + "/" + name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        while (!f.atEnd()) {
            const QByteArray line = f.readLine();
            if (line.size() < 23) continue;
            const QDateTime at = QDateTime::fromString(QString::fromLatin1(line.left(23)), "yyyy-MM-dd HH:mm:ss.zzz");
            if (!at.isValid()) continue;
            out.push_back({at.toMSecsSinceEpoch(), line.toStdString()});
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const LogLine& a, const LogLine& b) { return a.ms < b.ms; });
    return out;
}

// The first line at or after `from` that holds `text`; -1 when none.
qint64 FirstAfter(const std::vector<LogLine>& log, qint64 from, const char* text) {
    for (const LogLine& l : log) {
        if (l.ms >= from && l.text.find(text) != std::string::npos) return l.ms;
    }
    return -1;
}

// The phases of a start, from the level-0 log's marks between the play call
// and the picture on the screen.
// The fixed pauses are phases of their own: the client's pause before it
// starts the library (1 s, after the play reply) and the cloud window's two
// 1 s pauses after the start completed, before the picture shows.
const char* const kPhaseNames[] = {"play request (PlayGame to the library's start)",
                                   "the client's pause before the start (1 s, fixed)",
                                   "waiting for the message-server socket",
                                   "link set-up (socket to link connected)",
                                   "first frame (link connected to first frame)",
                                   "the window's pause (2 x 1 s, fixed)",
                                   "until the picture shows"};
constexpr int kPhases = 7;
constexpr double kStartPauseMs = 1000;   // the client's pause before the start (its default)
constexpr double kWindowPauseMs = 2000;  // the cloud window's two 1 s pauses
constexpr double kFixedMs = kStartPauseMs + kWindowPauseMs;
bool IsFixed(int phase) { return phase == 1 || phase == 5; }

struct Start {
    qint64 playMs = 0;        // wall clock of the play call
    qint64 windowGameMs = 0;  // wall clock of the first look that found the window showing the game
    qint64 shownMs = 0;       // wall clock of the picture on the screen
    qint64 watchedMs = 0;     // the same, seen off the GUI thread (ScreenWatch); 0 when not seen
};

// The last line before `until` that holds `text`; -1 when none.
qint64 LastBefore(const std::vector<LogLine>& log, qint64 until, const char* text) {
    qint64 at = -1;
    for (const LogLine& l : log) {
        if (l.ms >= until) break;
        if (l.text.find(text) != std::string::npos) at = l.ms;
    }
    return at;
}

// Whether a start waited for the game before it to end: the library logs
// the wait, and the time from the end of the last stop (its socket closed
// after its pause) to the start's call. -1 when there was no game before.
struct StopGap {
    bool waited = false;
    double endedBeforeMs = -1;
};

StopGap GapToLastStop(const std::vector<LogLine>& log, const Start& s) {
    StopGap gap;
    const qint64 start = FirstAfter(log, s.playMs, "StartGame start....");
    if (start < 0) return gap;
    const qint64 waited = FirstAfter(log, s.playMs, "a start waits for the end of the game before");
    gap.waited = waited >= 0 && waited <= start + 5;
    const qint64 stopped = LastBefore(log, start + 1, "gs->ua: Stop Game Succ");
    if (stopped >= 0 && stopped >= s.playMs - 60000) gap.endedBeforeMs = static_cast<double>(start - stopped);
    return gap;
}

// The phase lengths of one start; false when a mark is missing.
bool Phases(const std::vector<LogLine>& log, const Start& s, double out[kPhases]) {
    const qint64 start = FirstAfter(log, s.playMs, "StartGame start....");
    const qint64 socket = start < 0 ? -1 : FirstAfter(log, start, "message server connect succ");
    const qint64 link = socket < 0 ? -1 : FirstAfter(log, socket, "Webrtc Connect Succ");
    const qint64 frame = link < 0 ? -1 : FirstAfter(log, link, "SDK CallBack >>> 50009");
    if (frame < 0 || frame > s.shownMs) return false;
    out[0] = static_cast<double>(start - s.playMs) - kStartPauseMs;
    out[1] = kStartPauseMs;
    out[2] = static_cast<double>(socket - start);
    out[3] = static_cast<double>(link - socket);
    out[4] = static_cast<double>(frame - link);
    out[5] = kWindowPauseMs;
    out[6] = static_cast<double>(s.shownMs - frame) - kWindowPauseMs;
    return true;
}

// Bytes the allocator has handed out and not had back, in every arena.
double HeapInUseMB() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The client's resident size and the allocator's figures (every arena): the
// heap in use, what the allocator holds from the system and how much of that
// is free.
void PrintHeld(const char* when) {
    std::printf("%s: %s\n", when, bench::HeldFigures().c_str());
    std::fflush(stdout);
}

// Starts the cloud test game from the portal and waits for its picture. A
// start the library refuses ([150006], "please retry") is closed and tried
// again.
bool StartCloudGame(GameWeb* view) {
    bool playing = false;
    for (int attempt = 0; attempt < 100 && !playing; ++attempt) {
        view->page()->runJavaScript("portal.play(1, 'cloud-demo')");
        bool refused = false;
        playing = WaitFor([&] {
            GameCloud* cloud = view->gameCloud();
            if (cloud && cloud->processInfo()->text().contains("[150006]")) refused = true;
            return refused || (cloud && cloud->child()->gameShown());
        });
        if (refused) {
            playing = false;
            QPointer<GameCloud> cloud(view->gameCloud());
            cloud->slotsClose();
            WaitFor([&] { return cloud.isNull(); });
            QTest::qWait(100);
        }
    }
    return playing;
}

// One game for `seconds`, with a line a minute.
bool PlayFor(GameWeb* view, int seconds) {
    const bool playing = StartCloudGame(view);
    if (!playing) {
        std::printf("cloud_bench: the game did not start\n");
        return false;
    }
    QElapsedTimer t;
    t.start();
    std::printf("playing  RSS %6ld MB\n", bench::ResidentKiB() / 1024);
    std::fflush(stdout);
    long firstMinute = 0;
    double firstMinuteHeap = 0;
    double lastHeap = 0;
    qint64 moved = -1;
    testsupport::XTestInput player;
    bench::GstLiveBuffers gstLive;
    for (int minute = 1; t.elapsed() < seconds * 1000LL; ++minute) {
        const qint64 until = std::min<qint64>(minute * 60000LL, seconds * 1000LL);
        // The heap in use, sampled every second: its lowest figure of the
        // minute leaves out the pictures on their way to the screen.
        double heapLow = HeapInUseMB();
        double heapHigh = heapLow;
        qint64 sampled = t.elapsed() / 1000;
        while (t.elapsed() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            // A player who moves now and then: the window closes an idle
            // game after a few minutes.
            if (t.elapsed() / 20000 != moved && view->gameCloud()) {
                moved = t.elapsed() / 20000;
                const QWidget* area = view->gameCloud()->gameArea();
                const QPoint at =
                    area->mapToGlobal(QPoint(area->width() / 2 + (moved % 2 ? 20 : -20), area->height() / 2));
                player.Click(at.x(), at.y());
            }
            if (t.elapsed() / 1000 != sampled) {
                sampled = t.elapsed() / 1000;
                const double h = HeapInUseMB();
                heapLow = std::min(heapLow, h);
                heapHigh = std::max(heapHigh, h);
            }
        }
        const long rss = bench::ResidentKiB();
        if (minute == 1) {
            firstMinute = rss;
            firstMinuteHeap = heapLow;
        }
        std::printf("min %-4d RSS %6ld MB  heap lowest %.2f MB (%+.2f), highest %.2f MB", minute, rss / 1024, heapLow,
                    minute > 1 ? heapLow - lastHeap : 0.0, heapHigh);
        lastHeap = heapLow;
        if (minute > 1) {
            const double minutes = t.elapsed() / 60000.0 - 1.0;
            std::printf("  grew %.2f MB/min RSS, %.3f MB/min lowest heap since minute 1",
                        static_cast<double>(rss - firstMinute) / 1024.0 / minutes,
                        (heapLow - firstMinuteHeap) / minutes);
        }
        std::printf("  %s\n", view->gameCloud() && view->gameCloud()->child()->gameShown() ? "" : "(no game)");
        char when[16];
        std::snprintf(when, sizeof when, "min %d", minute);
        gstLive.Report(when);
        std::fflush(stdout);
    }
    QPointer<GameCloud> cloud(view->gameCloud());
    if (cloud) cloud->slotsClose();
    WaitFor([&] { return cloud.isNull(); });
    return true;
}

// Resident size in KiB of another process; 0 when it is gone.
long ResidentKiBOf(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Runs a program, lets it work for `settleMs` (this event loop running) and
// returns its resident size then, in KiB (0 when it did not run so long);
// the program is ended after.
long ResidentOfChild(const QString& program, const QStringList& args, int settleMs) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(program, args);
    if (!child.waitForStarted(10000)) return 0;
    QTest::qWait(settleMs);
    const long kib = child.state() == QProcess::Running ? ResidentKiBOf(child.processId()) : 0;
    child.terminate();
    if (!child.waitForFinished(20000)) {
        child.kill();
        child.waitForFinished(5000);
    }
    return kib;
}

// Lets the event loop run for `ms`: a window's first frames after it shows
// are left out of its rate.
void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The cloud window's frames on the screen a second over `seconds`: a game
// started from the portal, its picture read once it shows and a second has
// passed, then the game closed. -1 when it did not start. The game area's
// place and the client's resident size (first game only) are kept.
// Where the CPU went while a side's frames were counted: the side's own
// process (for the client, this one: its screen reading included), on the
// bare side this process too (the screen reading and the idle portal), and
// the X server, over the measured span.
struct SideCpu {
    double seconds = 0;
    double shown = 0;  // frames seen on the screen in the span
    std::unique_ptr<bench::CpuSpan> side, reader, xserver, service;
};

// kq_service (the game machine), whose CPU is read beside each side: it
// sends only while the client plays, and its threads share the cores and the
// session's CPU share (the scheduler's autogroup) with whichever side runs.
long g_servicePid = 0;

double CloudWindowFps(GameWeb* view, double seconds, QRect* area, long* gameKiB, SideCpu* cpu) {
    if (!StartCloudGame(view)) return -1;
    QWidget* a = view->gameCloud()->gameArea();
    *area = QRect(a->mapToGlobal(QPoint(0, 0)), a->size());
    double fps = -1;
    if (WaitFor([&] { return ShowsPicture(*area); })) {
        Settle(1000);
        const long xPid = bench::DisplayServerPid();
        const bench::CpuSnapshot selfBefore = bench::CpuSnapshot::Of();
        const bench::CpuSnapshot xBefore = bench::CpuSnapshot::Of(xPid);
        const bench::CpuSnapshot serviceBefore = bench::CpuSnapshot::Of(g_servicePid);
        QElapsedTimer span;
        span.start();
        fps = ScreenFps(*area, seconds);
        if (g_servicePid > 0)
            cpu->service = std::make_unique<bench::CpuSpan>(serviceBefore, bench::CpuSnapshot::Of(g_servicePid));
        cpu->seconds = span.nsecsElapsed() / 1e9;
        cpu->shown = fps * cpu->seconds;
        cpu->side = std::make_unique<bench::CpuSpan>(selfBefore, bench::CpuSnapshot::Of());
        if (xPid > 0) cpu->xserver = std::make_unique<bench::CpuSpan>(xBefore, bench::CpuSnapshot::Of(xPid));
        // The whole client (portal view, web engine in this process, cloud
        // window, session library) with the game running.
        if (*gameKiB == 0) *gameKiB = bench::ResidentKiB();
    }
    QPointer<GameCloud> cloud(view->gameCloud());
    if (cloud) cloud->slotsClose();
    WaitFor([&] { return cloud.isNull(); });
    return fps;
}

// The bare receiver of frame_path_bench, a process of its own, over the
// same area, its frames read the same way: -1 when it showed no picture.
double BareReceiverFps(const QString& bin, const QString& stream, const QString& codec, const QRect& area,
                       double seconds, SideCpu* cpu) {
    // What the screen holds there before the bare window: the last cloud
    // picture may stay where the closed window was, so the bare window
    // counts as shown once the row is another one.
    const QImage before = Row(area);
    QProcess bare;
    bare.start(bin + "/frame_path_bench",
               {"--bare-receiver", stream, codec, "38", QString::number(area.width()), QString::number(area.height()),
                QString::number(area.x()), QString::number(area.y())});
    double fps = -1;
    if (bare.waitForStarted(10000) && WaitFor([&] { return Row(area) != before && ShowsPicture(area); }, 30000)) {
        Settle(1000);
        const long xPid = bench::DisplayServerPid();
        const long barePid = static_cast<long>(bare.processId());
        const bench::CpuSnapshot bareBefore = bench::CpuSnapshot::Of(barePid);
        const bench::CpuSnapshot selfBefore = bench::CpuSnapshot::Of();
        const bench::CpuSnapshot xBefore = bench::CpuSnapshot::Of(xPid);
        const bench::CpuSnapshot serviceBefore = bench::CpuSnapshot::Of(g_servicePid);
        QElapsedTimer span;
        span.start();
        fps = ScreenFps(area, seconds);
        if (g_servicePid > 0)
            cpu->service = std::make_unique<bench::CpuSpan>(serviceBefore, bench::CpuSnapshot::Of(g_servicePid));
        cpu->seconds = span.nsecsElapsed() / 1e9;
        cpu->shown = fps * cpu->seconds;
        if (barePid > 0) cpu->side = std::make_unique<bench::CpuSpan>(bareBefore, bench::CpuSnapshot::Of(barePid));
        cpu->reader = std::make_unique<bench::CpuSpan>(selfBefore, bench::CpuSnapshot::Of());
        if (xPid > 0) cpu->xserver = std::make_unique<bench::CpuSpan>(xBefore, bench::CpuSnapshot::Of(xPid));
    }
    // Measured (or given up on): the rest of its stream is not waited out.
    bare.kill();
    bare.waitForFinished(20000);
    return fps;
}

// A side's CPU under its round: the process's CPU per shown frame and a
// second, its threads grouped by name (ms a second), the screen reader's
// (this process, on the bare side) and the X server's. Returns the side's
// CPU per shown frame, 0 when unknown.
double PrintSideCpu(const char* side, const SideCpu& cpu) {
    if (!cpu.side || !cpu.side->Valid() || cpu.seconds <= 0 || cpu.shown <= 0) {
        std::printf("    %-6s CPU: not read\n", side);
        return 0;
    }
    const double perFrame = cpu.side->TotalMs() / cpu.shown;
    std::printf("    %-6s CPU %.1f ms per shown frame (%.0f ms/s); threads, ms/s: %s\n", side, perFrame,
                cpu.side->TotalMs() / cpu.seconds, cpu.side->GroupsPerSecond(cpu.seconds).c_str());
    if (cpu.reader && cpu.reader->Valid())
        std::printf("           the bench meanwhile (screen reading, idle portal) %.0f ms/s: %s\n",
                    cpu.reader->TotalMs() / cpu.seconds, cpu.reader->GroupsPerSecond(cpu.seconds).c_str());
    if (cpu.xserver && cpu.xserver->Valid())
        std::printf("           X server %.0f ms/s (%.1f ms per shown frame)", cpu.xserver->TotalMs() / cpu.seconds,
                    cpu.xserver->TotalMs() / cpu.shown);
    if (cpu.service && cpu.service->Valid())
        std::printf("%sgame machine (kq_service) %.0f ms/s", cpu.xserver ? "; " : "           ",
                    cpu.service->TotalMs() / cpu.seconds);
    std::printf("\n");
    return perFrame;
}

double LoadAverage() {
    double load = 0;
    getloadavg(&load, 1);
    return load;
}

struct FrameRates {
    QRect area;
    long gameKiB = 0;
    QString codec;
    QString stream;
    bool haveStream = false;
};

// The cloud window's frame rate beside the bare receiver's: `rounds` rounds,
// each a sample of either side, `seconds` long, the order swapped from round
// to round (client, bare; bare, client; ...), so that a change of the
// machine's load meets both sides alike. Prints each round with the load
// average before and after it, and the ratio's min / median / max.
FrameRates MeasureFrameRates(GameWeb* view, const QString& bin, const QString& tmp, int rounds, double seconds) {
    FrameRates out;
    // The codec the client asks for (its own rule: H.264 only when the
    // setting says so); the bare receiver decodes the same stretch of the
    // game machine's picture in it, made by the same code and settings into
    // a file, with the link's decoder, paced by its pipeline's clock at 60
    // frames a second and drawn into a window of the game area's size.
    const bool h265 = Config::instance().getValue(true, "CLISetting", "decode_type", "auto") != "H264";
    out.codec = h265 ? "h265" : "h264";
    out.stream = tmp + "/stream." + out.codec + ".mkv";
    out.haveStream = QProcess::execute(bin + "/frame_path_bench", {"--encode", out.codec, out.stream, "40"}) == 0;
    if (!out.haveStream) {
        std::printf("cloud_bench: the stream for the bare receiver could not be made (build frame_path_bench)\n");
        // The cloud side alone, for the game area and the resident size.
        SideCpu unused;
        const double fps = CloudWindowFps(view, seconds, &out.area, &out.gameKiB, &unused);
        std::printf("1920x1080 %s at 60/s, frames on screen: cloud window %.1f/s, no bare receiver\n",
                    h265 ? "H.265" : "H.264", fps);
        return out;
    }
    std::printf(
        "1920x1080 %s at 60/s, frames on screen a second, %d rounds of %.1f s a side "
        "(1 s after the first picture left out):\n",
        h265 ? "H.265" : "H.264", rounds, seconds);
    std::vector<double> cloudFps, bareFps, ratio, cpuRatio, cpuRatioLessReader;
    for (int round = 0; round < rounds; ++round) {
        const double loadBefore = LoadAverage();
        double cloud = -1, bare = -1;
        SideCpu cloudCpu, bareCpu;
        // The first round needs the game area's place before the bare
        // receiver can go there, so it starts with the client.
        const bool clientFirst = round % 2 == 0;
        if (clientFirst) {
            cloud = CloudWindowFps(view, seconds, &out.area, &out.gameKiB, &cloudCpu);
            if (out.area.isValid()) bare = BareReceiverFps(bin, out.stream, out.codec, out.area, seconds, &bareCpu);
        } else {
            bare = BareReceiverFps(bin, out.stream, out.codec, out.area, seconds, &bareCpu);
            cloud = CloudWindowFps(view, seconds, &out.area, &out.gameKiB, &cloudCpu);
        }
        const double loadAfter = LoadAverage();
        std::printf(
            "  round %d (%s first): load average (1 min) %.1f before, %.1f after; cloud window %.1f/s, "
            "bare receiver %.1f/s",
            round + 1, clientFirst ? "client" : "bare", loadBefore, loadAfter, cloud, bare);
        if (cloud < 0 || bare <= 0) {
            std::printf(" (%s showed no picture)\n", cloud < 0 ? "the cloud window" : "the bare receiver");
            continue;
        }
        cloudFps.push_back(cloud);
        bareFps.push_back(bare);
        ratio.push_back(cloud / bare);
        std::printf(", ratio %.2f\n", cloud / bare);
        const double cloudPerFrame = PrintSideCpu("client", cloudCpu);
        const double barePerFrame = PrintSideCpu("bare", bareCpu);
        if (cloudPerFrame > 0 && barePerFrame > 0) {
            cpuRatio.push_back(cloudPerFrame / barePerFrame);
            std::printf("    CPU per shown frame client / bare %.2f (the client's screen reading included)",
                        cloudPerFrame / barePerFrame);
            // The screen reading as it cost in this process beside the bare
            // receiver, taken off the client's figure.
            if (bareCpu.reader && bareCpu.reader->Valid()) {
                const double readerPerS = bareCpu.reader->TotalMs() / bareCpu.seconds;
                const double lessReader =
                    (cloudCpu.side->TotalMs() / cloudCpu.seconds - readerPerS) * cloudCpu.seconds / cloudCpu.shown;
                cpuRatioLessReader.push_back(lessReader / barePerFrame);
                std::printf("; less the screen reading %.1f ms, %.2f", lessReader, lessReader / barePerFrame);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    if (ratio.empty()) {
        std::printf("frames on screen: no round measured both sides\n");
        return out;
    }
    std::printf(
        "frames on screen over %zu rounds, min / median / max: cloud window %.1f / %.1f / %.1f per s, "
        "bare receiver %.1f / %.1f / %.1f per s\n",
        ratio.size(), Min(cloudFps), Median(cloudFps), Max(cloudFps), Min(bareFps), Median(bareFps), Max(bareFps));
    std::printf("ratio cloud window / bare receiver (each round's own): %.2f / %.2f / %.2f (goal: median >= 0.95)\n",
                Min(ratio), Median(ratio), Max(ratio));
    if (!cpuRatio.empty())
        std::printf("CPU per shown frame client / bare over %zu rounds: %.2f / %.2f / %.2f\n", cpuRatio.size(),
                    Min(cpuRatio), Median(cpuRatio), Max(cpuRatio));
    if (!cpuRatioLessReader.empty())
        std::printf("  less the screen reading: %.2f / %.2f / %.2f\n", Min(cpuRatioLessReader),
                    Median(cpuRatioLessReader), Max(cpuRatioLessReader));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("DISPLAY").isEmpty()) {
        std::printf("cloud_bench: no X display (run under xvfb-run -a); nothing measured\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").isEmpty()) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process");
    QApplication app(argc, argv);
    const QString tmp = QDir::tempPath() + "/cloud_bench_" + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(tmp + "/conf");
    win::Registry::SetFolder((tmp + "/registry").toStdString());
    win::DataProtection::SetFolder((tmp + "/protect").toStdString());
    GameWeb::setProgramFolder(tmp + "/app");
    GameWeb::setWaitStepMs(5);
    // The client's own pause before a start stays (1 s): the player waits
    // it, and it is printed apart with the window's pauses.
    GameWeb::setCloudStartPauseMs(static_cast<int>(kStartPauseMs));
    CipherKeys keys = CipherSettings::current();
    keys.resultKey = kKey;
    keys.resultIv = kIv;
    CipherSettings::set(keys);

    // The local service in a process of its own, with the result key and
    // IV this client is configured with.
    qputenv("KQ_RESULT_KEY", kKey);
    qputenv("KQ_RESULT_IV", kIv);
    const bool play = argc >= 3 && std::string(argv[1]) == "--play";
    // --frame-rate [rounds (5)] [seconds a side (4)] [h264|h265]: the frame
    // rate's rounds alone, no starts timed, no resident sizes.
    const bool frameRateOnly = argc >= 2 && std::string(argv[1]) == "--frame-rate";
    const int frameRounds = frameRateOnly && argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
    const double frameSeconds = frameRateOnly && argc >= 4 ? std::max(1.0, std::atof(argv[3])) : 4.0;
    const std::string frameCodec = frameRateOnly && argc >= 5 ? argv[4] : "";
    const QString bin = QString::fromStdString(bench::ServiceProcess::ProgramFolder(argv[0]));
    const int playWidth = play && argc >= 5 ? std::atoi(argv[3]) : 1280;
    const int playHeight = play && argc >= 5 ? std::atoi(argv[4]) : 720;
    std::vector<std::string> serviceArgs = {"--picture", "1920x1080@60", "--pre-encode"};
    if (play) serviceArgs = {"--picture", std::to_string(playWidth) + "x" + std::to_string(playHeight) + "@60"};
    // Back-end requests waited for, by their watch number.
    enum { kSdkLoading, kStopGame };
    bench::ServiceProcess service;
    const std::string program = bench::ServiceProcess::ProgramFolder(argv[0]) + "/kq_service";
    if (!service.Start(program, serviceArgs, {"/api/handle/sdkLoading", "/kqapi/stopGame"})) {
        std::printf("cloud_bench: the local service did not start (%s)\n", program.c_str());
        return 1;
    }
    g_servicePid = service.Pid();
    std::printf("the local service and its game machine: kq_service in a process of its own (%s)\n",
                play ? "picture encoded live" : "1920x1080 at 60 frames/s, encoded beforehand");
    std::fflush(stdout);
    {
        const std::string text = "[Network]\nnet_url_type=1\npublic_url=" + service.Backend() +
                                 "/portal/\npublic_bs_url=" + service.Backend() +
                                 "\npublic_as_url=" + service.Backend() + "\n[Other]\nlog_level=0\n";
        QFile f(tmp + "/conf/Vantconf.cfg");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.c_str());
    }
    Config::instance().initConf((tmp + "/conf/").toStdString());

    int status = 0;
    {
        QPointer<GameWeb> view(new GameWeb());
        // The library sets the log folder when its handle is made; the
        // phases come from this one, at trace level.
        SetLogPath_((tmp + "/log").toUtf8().constData(), 0);
        view->resize(900, 600);
        view->show();
        // The page makes `portal` only once its script has run: until then
        // the check answers false instead of throwing.
        if (!WaitFor([&] {
                return RunJs(view->page(), "typeof portal !== 'undefined' && portal.ready === true").toBool();
            })) {
            // The view goes before the application: a web page still there
            // when the application's web profile is released at exit
            // crashed the run (a segfault that lost this line from a
            // buffered stdout, so the cause was never seen).
            std::printf("cloud_bench: the portal page did not connect\n");
            std::fflush(stdout);
            delete view.data();
            service.Stop();
            QDir(tmp).removeRecursively();
            return 1;
        }
        RunJs(view->page(), "portal.signIn()");
        WaitFor([&] { return view->hasCloudToken() && !view->needCloudToken(); });
        WaitFor([&] { return service.Count(kSdkLoading) >= 1; });

        if (play) {
            const bool played = PlayFor(view.data(), std::max(60, std::atoi(argv[2])));
            delete view.data();
            service.Stop();
            QDir(tmp).removeRecursively();
            return played ? 0 : 1;
        }
        if (frameRateOnly) {
            // The codec asked for, as the player sets it in the client's
            // settings (the user's file, there once signed in).
            if (!frameCodec.empty() &&
                !Config::instance().setValue(true, "CLISetting", "decode_type", frameCodec == "h264" ? "H264" : "auto"))
                std::printf("cloud_bench: the codec setting could not be written\n");
            MeasureFrameRates(view.data(), bin, tmp, frameRounds, frameSeconds);
            delete view.data();
            service.Stop();
            QDir(tmp).removeRecursively();
            return 0;
        }
        // PlayGame to the first frame on the screen, 10 times.
        std::vector<double> startMs;
        std::vector<Start> starts;
        ScreenWatch watch;
        for (int round = 0; round < 10; ++round) {
            const size_t stopped = service.Count(kStopGame);
            // Right after a game the library may still be ending the last
            // one and refuses a start (150006, "try again later"); such an
            // attempt is closed and repeated, and not timed.
            QElapsedTimer t;
            bool shown = false;
            Start marks;
            for (int attempt = 0; attempt < 100 && !shown; ++attempt) {
                t.start();
                marks.playMs = QDateTime::currentMSecsSinceEpoch();
                view->page()->runJavaScript("portal.play(1, 'cloud-demo')");
                bool refused = false;
                shown = WaitFor([&] {
                    GameCloud* cloud = view->gameCloud();
                    if (!cloud) return false;
                    if (cloud->processInfo()->text().contains("[150006]")) {
                        refused = true;
                        return true;
                    }
                    if (!cloud->child()->gameShown()) return false;
                    const QWidget* area = cloud->gameArea();
                    const QRect place(area->mapToGlobal(QPoint(0, 0)), area->size());
                    if (marks.windowGameMs == 0) {
                        marks.windowGameMs = QDateTime::currentMSecsSinceEpoch();
                        watch.Arm(place);
                    }
                    return ShowsPicture(place);
                });
                if (refused) {
                    shown = false;
                    marks.windowGameMs = 0;
                    QPointer<GameCloud> cloud(view->gameCloud());
                    cloud->slotsClose();
                    WaitFor([&] { return cloud.isNull(); });
                    QTest::qWait(100);
                }
            }
            const double ms = t.nsecsElapsed() / 1e6;
            marks.shownMs = QDateTime::currentMSecsSinceEpoch();
            // The watch looks on a little in case its look is under way.
            for (int i = 0; i < 50 && watch.Seen() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            marks.watchedMs = watch.Seen();
            watch.Disarm();
            if (!shown) {
                GameCloud* cloud = view->gameCloud();
                std::printf("cloud_bench: round %d showed no picture (%s)\n", round + 1,
                            cloud ? cloud->processInfo()->text().toUtf8().constData() : "no window");
                status = 1;
                break;
            }
            startMs.push_back(ms);
            starts.push_back(marks);
            QPointer<GameCloud> cloud(view->gameCloud());
            cloud->slotsClose();
            WaitFor([&] { return cloud.isNull() && service.Count(kStopGame) > stopped; });
        }
        // What the player waits for includes the fixed pauses (1 s before
        // the start, 2 s after it completed); they are printed apart, and the
        // ratio below is taken without them on either side.
        std::printf(
            "PlayGame -> first frame on screen (what the player waits for): min / median / max "
            "%.1f / %.1f / %.1f ms over %zu starts\n",
            Min(startMs), Median(startMs), Max(startMs), startMs.size());
        std::printf(
            "  of which fixed pauses %.0f ms (%.0f ms before the start, %.0f ms after it completed); "
            "without them: %.1f / %.1f / %.1f ms\n",
            kFixedMs, kStartPauseMs, kWindowPauseMs, Min(startMs) - kFixedMs, Median(startMs) - kFixedMs,
            Max(startMs) - kFixedMs);

        // Where the time goes: each phase's median and floor (its shortest
        // in this run, from whichever start had it). The sum of the floors
        // is below every start that happened: the ratio to it measures the
        // spread load and waits add, not a distance to a bare link.
        const std::vector<LogLine> log = ReadLog(tmp + "/log");
        // Whether the game before (its stop, with the pause before its
        // socket closes) was still ending when a start was made.
        {
            int waited = 0;
            std::vector<double> gaps;
            for (const Start& s : starts) {
                const StopGap gap = GapToLastStop(log, s);
                if (gap.waited) ++waited;
                if (gap.endedBeforeMs >= 0) gaps.push_back(gap.endedBeforeMs);
            }
            std::printf("starts that waited for the game before to end: %d of %zu", waited, starts.size());
            if (!gaps.empty()) {
                std::printf("; the stop before ended min / median / max %.0f / %.0f / %.0f ms before the start",
                            Min(gaps), Median(gaps), Max(gaps));
            }
            std::printf("\n");
        }
        std::vector<double> phase[kPhases];
        std::printf("each start's phases (ms), in the order above:\n");
        for (const Start& s : starts) {
            double p[kPhases];
            if (!Phases(log, s, p)) continue;
            std::printf(" ");
            for (int i = 0; i < kPhases; ++i) {
                phase[i].push_back(p[i]);
                std::printf(" %7.0f", p[i]);
            }
            std::printf("\n");
        }
        if (phase[0].empty()) {
            std::printf("phases: no start had every mark in the trace log (%s/log)\n", tmp.toUtf8().constData());
        } else {
            std::printf("phases over %zu starts (ms):              median     floor\n", phase[0].size());
            double floors = 0;
            for (int i = 0; i < kPhases; ++i) {
                const double floor = *std::min_element(phase[i].begin(), phase[i].end());
                if (!IsFixed(i)) floors += floor;
                std::printf("  %-52s %8.1f  %8.1f\n", kPhaseNames[i], Median(phase[i]), floor);
            }
            // The last phase in two: from the end of the window's pause until
            // the window has turned to the game (its event loop free again, the
            // game area shown), and from there until the picture is on the
            // screen (the game window at its new size and a frame drawn there).
            std::vector<double> toWindow, toPicture, toWatched;
            for (const Start& s : starts) {
                double p[kPhases];
                if (!Phases(log, s, p) || s.windowGameMs == 0) continue;
                const double frame = static_cast<double>(s.shownMs) - kWindowPauseMs - p[6];
                toWindow.push_back(static_cast<double>(s.windowGameMs) - kWindowPauseMs - frame);
                toPicture.push_back(static_cast<double>(s.shownMs - s.windowGameMs));
                if (s.watchedMs != 0)
                    toWatched.push_back(static_cast<double>(std::min(s.watchedMs, s.shownMs) - s.windowGameMs));
            }
            if (!toWindow.empty()) {
                std::printf("  %-52s %8.1f  %8.1f\n", "  of which to the window turned to the game", Median(toWindow),
                            Min(toWindow));
                std::printf("  %-52s %8.1f  %8.1f\n", "  of which from there to the picture on the screen",
                            Median(toPicture), Min(toPicture));
            }
            // The same end seen off the GUI thread: the rest of the line above
            // is the GUI thread busy after the window turned (its first paint
            // at the game's size), which holds the bench's look, not the picture.
            if (!toWatched.empty()) {
                std::printf("  %-52s %8.1f  %8.1f  max %.0f over %zu starts\n",
                            "    the picture there, seen off the GUI thread", Median(toWatched), Min(toWatched),
                            Max(toWatched), toWatched.size());
            }
            const double median = Median(startMs) - kFixedMs;
            std::printf(
                "without the fixed pauses: start median %.1f ms against the sum of the other phases' floors "
                "%.1f ms: ratio %.2f (goal <= 1.2)\n",
                median, floors, floors > 0 ? median / floors : 0.0);
            if (floors > 0) {
                std::printf("  each start's ratio without the fixed pauses: min / median / max %.2f / %.2f / %.2f\n",
                            (Min(startMs) - kFixedMs) / floors, median / floors, (Max(startMs) - kFixedMs) / floors);
            }
        }

        // What the client holds once its games have ended (the cloud window
        // closed, the library's link gone).
        Settle(1000);
        PrintHeld("after the starts' games ended");

        // CLOUD_BENCH_STARTS_ONLY ends the run here (the starts alone), after
        // the allocator was asked to give back the free memory it still kept:
        // what the games' ends left in the process that it no longer used.
        if (qEnvironmentVariableIsSet("CLOUD_BENCH_STARTS_ONLY")) {
            const long keptKiB = bench::ResidentKiB();
            malloc_trim(0);
            std::printf("  of which the allocator still kept free and gave back when asked: %.1f MB\n",
                        (keptKiB - bench::ResidentKiB()) / 1024.0);
            delete view.data();
            service.Stop();
            if (!qEnvironmentVariableIsSet("CLOUD_BENCH_KEEP_LOG"))
                QDir(tmp).removeRecursively();
            else
                std::printf("trace log kept in %s/log\n", tmp.toUtf8().constData());
            return status;
        }
        // Frame rate of the cloud window with a 1920x1080 picture, beside
        // the bare receiver, in alternating rounds.
        const FrameRates rates = MeasureFrameRates(view.data(), bin, tmp, frameRounds, frameSeconds);
        const QRect area = rates.area;
        const long gameKiB = rates.gameKiB;
        const QString codec = rates.codec;
        const QString stream = rates.stream;
        const bool haveStream = rates.haveStream;

        // Resident size in a game beside two baselines, each a process of
        // its own started after the game ended: the bare web view of
        // idle_bench on the same portal page, alone; and that plus the bare
        // receiver of frame_path_bench decoding and drawing the same 1080p60
        // H.264 picture into a window of the game area's size.
        if (gameKiB > 0 && area.isValid()) {
            const QString url = QString::fromStdString(service.Backend()) + "/portal/?signin=auto";
            const long viewKiB = ResidentOfChild(bin + "/idle_bench", {"--bare", url}, 10000);
            long receiverKiB = 0;
            if (haveStream)
                receiverKiB = ResidentOfChild(bin + "/frame_path_bench",
                                              {"--bare-receiver", stream, codec, "10", QString::number(area.width()),
                                               QString::number(area.height())},
                                              6000);
            std::printf(
                "RSS in a game: client %.1f MB; bare web view alone %.1f MB, ratio %.2f; bare web view + "
                "bare receiver %.1f + %.1f = %.1f MB, ratio %.2f\n",
                gameKiB / 1024.0, viewKiB / 1024.0, viewKiB > 0 ? double(gameKiB) / viewKiB : 0.0, viewKiB / 1024.0,
                receiverKiB / 1024.0, (viewKiB + receiverKiB) / 1024.0,
                viewKiB > 0 && receiverKiB > 0 ? double(gameKiB) / (viewKiB + receiverKiB) : 0.0);
            if (viewKiB == 0 || receiverKiB == 0)
                std::printf("  (a baseline did not run: build idle_bench and frame_path_bench beside cloud_bench)\n");
        }
        delete view.data();
    }
    service.Stop();
    // CLOUD_BENCH_KEEP_LOG keeps the trace log for a look at a start's steps.
    if (qEnvironmentVariableIsSet("CLOUD_BENCH_KEEP_LOG"))
        std::printf("trace log kept in %s/log\n", tmp.toUtf8().constData());
    else
        QDir(tmp).removeRecursively();
    return status;
}
