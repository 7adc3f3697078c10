// Arcade and H5 games from the portal, under Xvfb with the real program's
// portal view and the local service: the page's PlayGame with type 2 opens
// the arcade window, which downloads the ROM, starts the stand-in emulator
// with "-window <key>" in "arcade/", hides, and goes (deleted by the portal,
// the stop request posted) when the emulator ends; with type 3 the H5 window
// downloads and unpacks its package and shows the page, whose GetShareData
// call returns the back end's data. Quitting asks for each open game and ends
// the emulator by its recorded id. The player closing the stand-in
// emulator's own window (openbox, Alt+F4) ends the arcade game; "Arcade
// game" pressed again brings that window to the front.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QWebEnginePage>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../support/TempDir.h"
#include "ArcadeH5.h"
#include "BackendServer.h"
#include "CloudControls.h"
#include "CloudGame.h"
#include "FileServer.h"
#include "HeldRelease.h"
#include "LockFolder.h"
#include "PortalSite.h"
#include "ProgramFolder.h"
#include "QtWait.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/appmessagebox.h"
#include "other/ciphersettings.h"
#include "registry.h"
#include "ui_appmessagebox.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamearcade.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gameh5.h"
#include "view/gamewidget/gameh5child.h"

// X11 last: its macros (Bool, Status, None) clash with Qt's names.
#include "NoticeBoxes.h"
#include "WindowManager.h"
#include "XTestInput.h"
#include "XWindowFacts.h"

using kqservice::ArcadeH5;
using kqservice::ArcadeH5Game;
using kqservice::BackendServer;
using kqservice::FileServer;
using kqservice::PortalSite;
using kqservice::ServedFile;
using testsupport::PortalReady;
using testsupport::RunJs;

namespace {

const char kKey[] = "0123456789abcdefghijklmnopqrstuv";
const char kIv[] = "ABCDEFGHIJ123456";

template <typename F>
bool WaitFor(F done, int capMs = 30000) {
    return testsupport::WaitForQt(done, capMs);
}

// The window of process `pid` that carries a title (_NET_WM_PID and WM_NAME
// set), among the root window's children and theirs (a window manager's
// frames); 0 while there is none.
::Window WindowOfProcess(::Display* d, ::Window parent, long pid, int depth = 2) {
    ::Window root = 0, up = 0;
    ::Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &kids, &count)) return 0;
    const Atom netPid = XInternAtom(d, "_NET_WM_PID", False);
    ::Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, kids[i], netPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
                Success &&
            data) {
            char* name = nullptr;
            if (n == 1 && *reinterpret_cast<long*>(data) == pid && XFetchName(d, kids[i], &name) && name) {
                found = kids[i];
            }
            if (name) XFree(name);
            XFree(data);
        }
        if (found == 0 && depth > 0) found = WindowOfProcess(d, kids[i], pid, depth - 1);
    }
    if (kids) XFree(kids);
    return found;
}

// A root window property that lists windows (bottom first for
// _NET_CLIENT_LIST_STACKING), as the window manager keeps it.
std::vector<::Window> RootWindows(::Display* d, const char* property) {
    std::vector<::Window> windows;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) == Success &&
        data) {
        const ::Window* listed = reinterpret_cast<const ::Window*>(data);
        windows.assign(listed, listed + n);
        XFree(data);
    }
    return windows;
}

// Whether the window manager stacks `upper` above `lower` (both listed).
bool StackedAbove(::Display* d, ::Window upper, ::Window lower) {
    const std::vector<::Window> stacking = RootWindows(d, "_NET_CLIENT_LIST_STACKING");
    const auto u = std::find(stacking.begin(), stacking.end(), upper);
    const auto l = std::find(stacking.begin(), stacking.end(), lower);
    return u != stacking.end() && l != stacking.end() && u > l;
}

// The window the window manager has made active.
::Window ActiveWindow(::Display* d) {
    const std::vector<::Window> active = RootWindows(d, "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
}

// Asks the window manager to activate `w`, as a task bar does when the
// player picks the window there.
void PickInTaskBar(::Display* d, ::Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
}

// The active window and the window manager's stacking, bottom first, with
// their names: what a failed wait for the front window saw.
std::string StackingText(::Window portal, ::Window emulator) {
    ::Display* d = XOpenDisplay(nullptr);
    std::string out = " portal=" + std::to_string(portal) + " emulator=" + std::to_string(emulator) +
                      " active=" + std::to_string(ActiveWindow(d)) + " stacking=";
    for (::Window w : RootWindows(d, "_NET_CLIENT_LIST_STACKING")) {
        char* name = nullptr;
        XFetchName(d, w, &name);
        out += std::to_string(w) + "(" + (name ? name : "") + ") ";
        if (name) XFree(name);
    }
    XCloseDisplay(d);
    return out;
}

using testsupport::FrameOnScreen;

// Whether the X server has `window` (or a window inside it) at a point of
// the screen: what a click there reaches.
bool WindowAt(::Display* d, ::Window window, const QPoint& p) {
    ::Window at = DefaultRootWindow(d);
    for (;;) {
        if (at == window) return true;
        ::Window child = 0;
        int x = 0, y = 0;
        if (!XTranslateCoordinates(d, DefaultRootWindow(d), at, p.x(), p.y(), &x, &y, &child) || !child) return false;
        at = child;
    }
}

// The client's message box on the screen, null while there is none.
AppMessageBox* ShownBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<AppMessageBox*>(w);
        if (box && box->isVisible() && !testsupport::OnScreen(box->winId()).isEmpty()) return box;
    }
    return nullptr;
}

std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

QByteArray WebChannelScript() {
    QFile f(":/qtwebchannel/qwebchannel.js");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class GameWebArcadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        testsupport::TestLockFolder();
        win::Registry::SetFolder(tmp / "registry");
        win::DataProtection::SetFolder(tmp / "protect");
        app = tmp / "app";
        GameWeb::setProgramFolder(QString::fromStdString(app));
        GameFiles::setProgramFolder(QString::fromStdString(app));
        GameWeb::setWaitStepMs(5);
        GameArcade::setCostStepMs(5);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app + "/arcade")));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(testsupport::FromProgramFolder(KQ_STAND_IN_ARCADE)),
                                QString::fromStdString(app + "/arcade/arcade.exe")));
        CipherKeys keys = CipherSettings::current();
        keys.resultKey = kKey;
        keys.resultIv = kIv;
        ASSERT_TRUE(CipherSettings::set(keys));
        ASSERT_TRUE(backend.StartHttp());
        PortalSite::InstallDefaults(backend);
        PortalSite::InstallPortal(backend, WebChannelScript().toStdString());
        service.Install(backend);
        ASSERT_TRUE(files.Start());
        rom = std::string(200000, 'r');
        ServedFile romFile;
        romFile.content = std::make_shared<const std::string>(rom);
        files.SetFile("/roms/kof97.zip", romFile);
        service.SetGame("kof97", kof97());
        package = ArcadeH5::TestGamePackage("puzzle", WebChannelScript().toStdString());
        ServedFile packageFile;
        packageFile.content = std::make_shared<const std::string>(package);
        files.SetFile("/h5/puzzle.zip", packageFile);
        service.SetGame("puzzle", puzzle());

        QDir().mkpath(QString::fromStdString(tmp / "conf"));
        const std::string portal = backend.HttpUrl() + "/portal/";
        const std::string text = "[Network]\nnet_url_type=1\npublic_url=" + portal +
                                 "\npublic_bs_url=" + backend.HttpUrl() + "\npublic_as_url=" + backend.HttpUrl() +
                                 "\n[Other]\nlog_level=0\n[CLISetting]\n";
        QFile f(QString::fromStdString(tmp / "conf/Vantconf.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.c_str());
        f.close();
        Config::instance().initConf(tmp / "conf/");
    }
    // The arcade game of the ROM the fixture serves (/roms/kof97.zip).
    ArcadeH5Game kof97() {
        ArcadeH5Game game;
        game.type = 2;
        game.downLink = files.Url("/roms/kof97.zip");
        game.md5 = ArcadeH5::Md5Hex(rom);
        return game;
    }
    // The H5 game of the package the fixture serves (/h5/puzzle.zip).
    ArcadeH5Game puzzle() {
        ArcadeH5Game game;
        game.type = 3;
        game.downLink = files.Url("/h5/puzzle.zip");
        game.md5 = ArcadeH5::Md5Hex(package);
        return game;
    }
    // Signed in, the player plays `game` (type 2 or 3, answered with session
    // `scId`); the back end holds the play reply until the player has quit
    // while the game's window (`window()`, named `what` in failures) shows
    // its start. The window was shown, and the session of the late reply,
    // and it alone, is stopped.
    void quitWhilePlayIsHeld(ArcadeH5Game game, const std::string& replyKey, const std::string& scId,
                             const std::function<QWidget*()>& window, const char* what) {
        ASSERT_NO_FATAL_FAILURE(makeSignedIn());
        testsupport::HeldRelease releaser;
        std::shared_future<void> released = releaser.future();
        std::atomic<int> plays{0};
        std::mutex stopsMutex;
        std::vector<std::string> asked;
        game.replyKey = replyKey;
        service.SetOtherGames(
            [&](const kqservice::RecordedRequest&) {
                ++plays;
                released.wait();
                return kqservice::ScriptedReply::Json(kqservice::CloudGame::PlayReply(
                    kqservice::CloudGame::EncryptResult(ArcadeH5::PlayResult(scId, game), kKey, kIv)));
            },
            [&](const kqservice::RecordedRequest& request) {
                std::lock_guard<std::mutex> lock(stopsMutex);
                asked.push_back(PortalSite::FormField(request.body, "sc_id"));
                return kqservice::ScriptedReply::Json(kqservice::CloudGame::StatusReply(200, "success"));
            });
        // The handlers hold this frame's state: they go with it.
        struct Uninstall {
            kqservice::ArcadeH5& service;
            ~Uninstall() { service.SetOtherGames(nullptr, nullptr); }
        } uninstall{service};
        GameWeb::setQuestionHook([](const QString&) { return 0x400; });  // OK
        bool quitDone = false;
        bool closed = false;
        bool shownWhileHeld = false;
        QTimer player;
        QObject::connect(&player, &QTimer::timeout, [&] {
            if (quitDone || plays.load() != 1) return;
            quitDone = true;
            QPointer<QWidget> shown(window());
            shownWhileHeld = shown && shown->isVisible();
            closed = view->closeClient();
            releaser.release();
        });
        player.start(10);
        call("PlayGame", QString("'{\"game_key\":\"slow\",\"type\":%1}'").arg(game.type));
        ASSERT_TRUE(WaitFor([&] { return quitDone; }));
        player.stop();
        EXPECT_TRUE(closed);
        EXPECT_EQ(nullptr, window());
        EXPECT_TRUE(shownWhileHeld) << what << " was not there while its play reply was held";
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::mutex> lock(stopsMutex);
            return !asked.empty();
        })) << "the session of the late play reply was never stopped";
        std::lock_guard<std::mutex> lock(stopsMutex);
        EXPECT_EQ(std::vector<std::string>{scId}, asked);
    }
    // Signed in, the player plays `game` (answered with session `scId`)
    // until `running(window())`, then closes its window while the back end
    // holds the stop request until the GUI thread runs again (at most 20 s):
    // the close does not wait for that reply.
    void closeWhileStopIsHeld(ArcadeH5Game game, const std::string& replyKey, const std::string& scId,
                              const std::function<QWidget*()>& window, const std::function<bool(QWidget*)>& running,
                              const std::function<QAbstractButton*(QWidget*)>& closeButton) {
        ASSERT_NO_FATAL_FAILURE(makeSignedIn());
        std::promise<void> guiFree;
        std::shared_future<void> guiFreed = guiFree.get_future().share();
        auto held = std::make_shared<std::atomic<bool>>(false);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        game.replyKey = replyKey;
        service.SetOtherGames(
            [=](const kqservice::RecordedRequest&) {
                return kqservice::ScriptedReply::Json(kqservice::CloudGame::PlayReply(
                    kqservice::CloudGame::EncryptResult(ArcadeH5::PlayResult(scId, game), kKey, kIv)));
            },
            [=](const kqservice::RecordedRequest&) {
                *held = guiFreed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
                *answered = true;
                return kqservice::ScriptedReply::Json(kqservice::CloudGame::StatusReply(200, "success"));
            });
        EXPECT_EQ("1", call("PlayGame", QString("'{\"game_key\":\"slow\",\"type\":%1}'").arg(game.type)));
        ASSERT_TRUE(WaitFor([&] { return window() != nullptr; }));
        QPointer<QWidget> shown(window());
        ASSERT_TRUE(WaitFor([&] { return shown && running(shown); }));
        closeButton(shown)->click();
        ASSERT_TRUE(WaitFor([&] { return shown.isNull(); }));
        guiFree.set_value();  // the GUI thread runs again
        ASSERT_TRUE(WaitFor([&] { return answered->load(); }));
        EXPECT_TRUE(held->load()) << "the client waited for the stop reply on its GUI thread";
    }
    void TearDown() override {
        input.reset();
        if (display) XCloseDisplay(display);
        display = nullptr;
        openbox.reset();
        GameWeb::setQuestionHook(nullptr);
        delete view.data();
        // The stop requests of the deleted windows reach this test's
        // service, never the next one's.
        QThreadPool::globalInstance()->waitForDone(30000);
        for (int64_t pid : EmulatorProcess::running()) kill(static_cast<pid_t>(pid), SIGTERM);
        EmulatorProcess::endAll();
        files.Stop();
        backend.Stop();
        GameWeb::setWaitStepMs(100);
        GameArcade::setCostStepMs(0);
        GameFiles::setProgramFolder(QString());
        CipherSettings::reset();
        win::DataProtection::SetFolder("");
        win::Registry::SetFolder("");
    }
    void makeSignedIn() {
        view = new GameWeb();
        view->resize(900, 600);
        view->show();
        ASSERT_TRUE(WaitFor([this] { return PortalReady(view->page()); }));
        RunJs(view->page(), "portal.signIn()");
        ASSERT_TRUE(WaitFor([this] { return view->hasCloudToken() && !view->needCloudToken(); }));
    }
    QString call(const QString& method, const QString& json) {
        const int before = RunJs(view->page(), "portal.calls.length").toInt();
        RunJs(view->page(), QString("portal.call('%1', %2)").arg(method, json));
        EXPECT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() > before; }));
        return RunJs(view->page(), QString("portal.calls[%1].answer").arg(before)).toString();
    }
    std::string record() const { return ReadFile(app + "/arcade/emulator-record.txt"); }
    // The games of the play requests that reached the back end, in order.
    std::string playedGames() const {
        std::string out;
        for (const kqservice::RecordedRequest& r : backend.RequestsTo("/kqapi/playGame")) {
            out += (out.empty() ? "" : ",") + PortalSite::FormField(r.body, "game_key");
        }
        return out;
    }
    // Starts kof97 from the portal and waits for its window, which `arcade`
    // follows from the moment it is there, and for its emulator. The record
    // of an emulator started before goes first: the play request runs on a
    // worker, and only this start's emulator shows that it was answered.
    void playKof97(QPointer<GameArcade>* arcade) {
        QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
        EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
        ASSERT_TRUE(WaitFor([this] { return view->gameArcade() != nullptr; }));
        *arcade = view->gameArcade();
        ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    }
    int emulatorPid() const {
        const std::string text = record();
        const size_t at = text.find("pid=");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + 4));
    }

    // openbox on the test's X server, a connection of the test's own to
    // that server (`display`) and the player's mouse and keyboard on it
    // (`input`); all go when the test ends, before the portal.
    void startOpenbox() {
        openbox.reset(new testsupport::WindowManager);
        ASSERT_TRUE(openbox->start()) << "openbox did not start";
        display = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, display);
        input.reset(new testsupport::XTestInput);
        ASSERT_TRUE(input->ok());
    }
    // How the portal's window stands when the player quits: the tray's quit
    // reaches a minimised or hidden window too.
    enum class Portal { Shown, Minimised, Hidden };
    // Whether the X server shows `w` (mapped, and its parents too).
    bool viewable(::Window w) const {
        XWindowAttributes a{};
        return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
    }
    // Puts the portal's window as `how` says, as the window manager has it.
    void placePortal(Portal how) {
        const ::Window portal = static_cast<::Window>(view->window()->winId());
        if (how == Portal::Shown) {
            view->window()->showNormal();
        } else if (how == Portal::Minimised) {
            view->window()->showMinimized();
        } else {
            view->window()->hide();
        }
        ASSERT_TRUE(WaitFor([&] { return viewable(portal) == (how == Portal::Shown) && openbox->sync(); }))
            << "the portal's window is not " << (how == Portal::Shown ? "shown" : "off the screen");
    }
    // The player at the quit question, run inside its loop (under
    // startOpenbox). It shows on the screen, within it, whatever the
    // portal's window does. Over a shown portal it is a dialog of the
    // portal's window, centred on the portal, and stays so when the player
    // moves that window with Alt and the mouse (openbox's move). The player
    // then answers where the X server shows the button: OK when `yes`, else
    // No. Whatever fails, the question ends with No: a failure is reported
    // once, not a second time as a quit that nobody asked for.
    void answerQuitQuestion(Portal portalIs, bool yes, bool* asked) {
        QPointer<AppMessageBox> box;
        struct End {
            QPointer<AppMessageBox>& box;
            ~End() {
                if (box && box->isVisible()) box->on_btnMenu_Cancel_clicked();
            }
        } end{box};
        ASSERT_TRUE(WaitFor([&] { return (box = ShownBox()) != nullptr; })) << "no question";
        *asked = true;
        EXPECT_EQ(QString::fromUtf8("当前处于街机游戏中，确定继续退出？"), box->form()->labInfo->text());
        const ::Window shown = static_cast<::Window>(box->winId());
        // Mapped by the window manager, which has dealt with it: what the
        // X server shows from now on is where the player sees it.
        ASSERT_TRUE(WaitFor([&] { return viewable(shown) && openbox->sync(); }, 10000))
            << "the question is not on the screen";
        const QRect screen(0, 0, DisplayWidth(display, DefaultScreen(display)),
                           DisplayHeight(display, DefaultScreen(display)));
        EXPECT_TRUE(screen.contains(FrameOnScreen(display, shown)))
            << "at " << FrameOnScreen(display, shown).x() << "," << FrameOnScreen(display, shown).y() << " "
            << FrameOnScreen(display, shown).width() << "x" << FrameOnScreen(display, shown).height() << ", the portal at "
            << FrameOnScreen(display, static_cast<::Window>(view->window()->winId())).x() << ","
            << FrameOnScreen(display, static_cast<::Window>(view->window()->winId())).y();
        if (portalIs == Portal::Shown) {
            const ::Window portal = static_cast<::Window>(view->window()->winId());
            EXPECT_EQ(portal, testsupport::TransientFor(shown)) << "not a dialog of the portal's window";
            const auto offCentre = [&] {
                return FrameOnScreen(display, shown).center() - FrameOnScreen(display, portal).center();
            };
            const auto centred = [&] { return std::abs(offCentre().x()) <= 2 && std::abs(offCentre().y()) <= 2; };
            EXPECT_TRUE(WaitFor(centred, 5000)) << "opened " << offCentre().x() << "," << offCentre().y();
            // The portal's window moved through the X server (the window
            // manager moves it, as it does for a player's drag of its title;
            // a drag of the frameless window by its content is the
            // client's own, not the window manager's).
            const QRect before = FrameOnScreen(display, portal);
            const QPoint by(-120, 90);
            const QPoint was = testsupport::OnScreen(portal).topLeft();
            XMoveWindow(display, portal, was.x() + by.x(), was.y() + by.y());
            XFlush(display);
            ASSERT_TRUE(openbox->sync());
            ASSERT_TRUE(WaitFor([&] { return FrameOnScreen(display, portal).topLeft() != before.topLeft(); }, 5000))
                << "the portal's window did not move from " << before.x() << "," << before.y();
            EXPECT_TRUE(WaitFor(centred, 5000)) << "after the move " << offCentre().x() << "," << offCentre().y();
            ASSERT_TRUE(openbox->sync());
        }
        // The answer, clicked where the X server shows the button, once the
        // question is in front there.
        QWidget* button = yes ? static_cast<QWidget*>(box->form()->btnOk) : box->form()->btnCancel;
        QPoint at;
        ASSERT_TRUE(WaitFor([&] {
            int x = 0, y = 0;
            if (!input->Origin(shown, &x, &y)) return false;
            at = QPoint(x, y) + button->mapTo(box, QPoint(button->width() / 2, button->height() / 2));
            return WindowAt(display, shown, at);
        })) << "the question's button is not in front at " << at.x() << "," << at.y();
        input->Click(at.x(), at.y());
        EXPECT_TRUE(WaitFor([&] { return !box || !box->isVisible(); }, 5000)) << "the answer did not end the question";
    }
    // The emulator's own window, shown.
    struct EmulatorWindow {
        int pid = 0;
        ::Window window = 0;
        XWindowAttributes attributes{};
    };
    // Starts kof97 from the portal (see playKof97) and waits for its
    // emulator's window to show and the arcade window to hide (under
    // startOpenbox).
    void playKof97InItsWindow(QPointer<GameArcade>* arcade, EmulatorWindow* emulator) {
        ASSERT_NO_FATAL_FAILURE(playKof97(arcade));
        emulator->pid = emulatorPid();
        ASSERT_GT(emulator->pid, 0);
        const bool shown = WaitFor([&] {
            emulator->window = WindowOfProcess(display, DefaultRootWindow(display), emulator->pid);
            return emulator->window != 0 && XGetWindowAttributes(display, emulator->window, &emulator->attributes) &&
                   emulator->attributes.map_state == IsViewable;
        });
        ASSERT_TRUE(shown) << "the stand-in emulator shows no window";
        ASSERT_TRUE(WaitFor([&] { return *arcade && (*arcade)->isHidden(); }, 10000));
    }
    // The player closes the emulator's window as any other: a click into it
    // gives it the keyboard, and openbox's Alt+F4 closes it.
    void closeEmulatorWindow(EmulatorWindow emulator) {
        // The emulator's toolkit may make its window anew once shown: the
        // window is looked for again until one of the process is shown.
        int x = 0, y = 0;
        ASSERT_TRUE(WaitFor([&] {
            emulator.window = WindowOfProcess(display, DefaultRootWindow(display), emulator.pid);
            return emulator.window != 0 && XGetWindowAttributes(display, emulator.window, &emulator.attributes) &&
                   emulator.attributes.map_state == IsViewable && input->Origin(emulator.window, &x, &y);
        })) << "the emulator's window is gone";
        input->Click(x + emulator.attributes.width / 2, y + emulator.attributes.height / 2);
        ASSERT_TRUE(WaitFor([&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return focus == emulator.window;
        })) << "the emulator's window did not get the keyboard";
        input->Key(XK_F4, XK_Alt_L);
    }
    // The player picks the portal in the task bar (it comes over the
    // emulator's window) and presses "Arcade game" again: the running game's
    // window comes to the front with the keyboard.
    void pressArcadeGameAgain(::Window emulator) {
        const ::Window portal = static_cast<::Window>(view->window()->winId());
        PickInTaskBar(display, portal);
        ASSERT_TRUE(WaitFor([&] { return StackedAbove(display, portal, emulator) && ActiveWindow(display) == portal; }))
            << "the portal did not come over the emulator's window" << StackingText(portal, emulator);
        EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
        EXPECT_TRUE(WaitFor([&] {
            return StackedAbove(display, emulator, portal) && ActiveWindow(display) == emulator;
        })) << "the running game's window stayed behind the portal";
    }

    testsupport::TempDir tmp;
    std::string app;
    BackendServer backend;
    FileServer files;
    ArcadeH5 service{kKey, kIv};
    std::string rom;
    std::string package;
    QPointer<GameWeb> view;
    std::unique_ptr<testsupport::WindowManager> openbox;
    ::Display* display = nullptr;
    std::unique_ptr<testsupport::XTestInput> input;
};

}  // namespace

TEST_F(GameWebArcadeTest, ArcadeAndH5GamesFromThePortal) {
    makeSignedIn();
    QPointer<GameArcade> arcade;
    ASSERT_NO_FATAL_FAILURE(playKof97(&arcade));
    EXPECT_NE(std::string::npos, record().find("arg=-window\narg=kof97\n"));
    EXPECT_EQ(rom, ReadFile(app + "/arcade/roms/kof97.zip"));
    ASSERT_TRUE(WaitFor([&] { return arcade && arcade->isHidden(); }, 10000));
    // A second request while the (hidden) window is open does nothing.
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
    EXPECT_EQ(arcade.data(), view->gameArcade());
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/playGame").size());

    service.SetShareData(200, "{\"score\":42,\"name\":\"p1\"}");
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"puzzle\",\"type\":3}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameH5() != nullptr; }));
    QPointer<GameH5> h5(view->gameH5());
    ASSERT_TRUE(WaitFor([&] { return h5 && h5->isRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return RunJs(h5->child()->page(), "window.shareAnswer").toString() != ""; }));
    EXPECT_EQ("{\"name\":\"p1\",\"score\":42}",
              RunJs(h5->child()->page(), "window.shareAnswer").toString().toStdString());

    // The emulator ends: the portal deletes the arcade window, which posts
    // its stop request.
    ASSERT_EQ(0, kill(emulatorPid(), SIGTERM));
    ASSERT_TRUE(WaitFor([&] { return arcade.isNull(); }, 10000));
    EXPECT_EQ(nullptr, view->gameArcade());
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 1u; }));
    ASSERT_EQ(1u, service.Stopped().size());
    EXPECT_EQ("2", service.Stopped()[0].second);

    // The next arcade start takes the ROM from the cache.
    QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    size_t romGets = 0;
    for (const auto& r : files.RequestsOf("GET")) romGets += r.path == "/roms/kof97.zip" ? 1 : 0;
    EXPECT_EQ(1u, romGets);
    ASSERT_NE(nullptr, view->gameArcade());

    // The H5 window's close button: deleted by the portal, stop posted.
    h5->closeButton()->click();
    ASSERT_TRUE(WaitFor([&] { return h5.isNull(); }));
    EXPECT_EQ(nullptr, view->gameH5());
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 2u; }));
    ASSERT_EQ(2u, service.Stopped().size());
    EXPECT_EQ("3", service.Stopped()[1].second);

    // Quitting deletes the open arcade window at once and ends its emulator.
    GameWeb::setQuestionHook([](const QString&) { return 0x400; });
    EXPECT_TRUE(view->closeClient());
    EXPECT_EQ(nullptr, view->gameArcade());
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 3u; }));
    EXPECT_EQ(3u, service.Stopped().size());
    EXPECT_TRUE(EmulatorProcess::running().empty());
}

TEST_F(GameWebArcadeTest, QuittingAsksForTheArcadeGameAndEndsItsEmulator) {
    makeSignedIn();
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    const int pid = emulatorPid();
    ASSERT_GT(pid, 0);
    QStringList asked;
    GameWeb::setQuestionHook([&](const QString& q) {
        asked << q;
        return 0x10000;  // No
    });
    EXPECT_FALSE(view->closeClient());
    EXPECT_EQ(QStringList{QString::fromUtf8("当前处于街机游戏中，确定继续退出？")}, asked);
    EXPECT_NE(nullptr, view->gameArcade());
    EXPECT_EQ(0, kill(pid, 0));

    GameWeb::setQuestionHook([&](const QString&) { return 0x400; });
    EXPECT_TRUE(view->closeClient());
    EXPECT_EQ(nullptr, view->gameArcade());
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 1u; }));
    EXPECT_EQ(1u, service.Stopped().size());
    EXPECT_TRUE(EmulatorProcess::running().empty());
    EXPECT_NE(0, kill(pid, 0));  // ended and reaped
}

// The player quits while an arcade game runs; while the quit question is
// open the page asks for an H5 game (and for the arcade game again). Nothing
// starts under the question: the page is answered "0", no play request
// reaches the back end, and a player who stays in the client is told that
// no game started. Before, the H5 game started under the question (its
// play request took a session at the back end), and a player who then
// answered yes had it ended without its own question.
TEST_F(GameWebArcadeTest, NoGameStartsWhileTheQuitQuestionIsOpen) {
    struct Case {
        const char* name;
        int answer;   // the player's answer to the question
        bool closed;  // what closeClient returns
    };
    for (const Case& c : {Case{"the player stays", 0x10000, false}, Case{"the player quits", 0x400, true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(makeSignedIn());
        QPointer<GameArcade> arcade;
        ASSERT_NO_FATAL_FAILURE(playKof97(&arcade));
        const size_t playsBefore = backend.RequestsTo("/kqapi/playGame").size();
        QStringList answers;
        QSignalSpy tips(view.data(), SIGNAL(signShowNewsTip(QString, bool)));
        GameWeb::setQuestionHook([&](const QString&) {
            answers << call("PlayGame", "'{\"game_key\":\"puzzle\",\"type\":3}'");
            answers << call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'");
            return c.answer;
        });
        EXPECT_EQ(c.closed, view->closeClient());
        GameWeb::setQuestionHook(nullptr);
        EXPECT_EQ((QStringList{"0", "0"}), answers);
        EXPECT_EQ(nullptr, view->gameH5());
        EXPECT_EQ(playsBefore, backend.RequestsTo("/kqapi/playGame").size())
            << "a game started under the question; plays: " << playedGames();
        if (!c.closed) {
            EXPECT_NE(nullptr, view->gameArcade());
            ASSERT_EQ(2, tips.count());
            EXPECT_EQ(QString::fromUtf8("正在询问是否退出，游戏未启动"), tips[0][0].toString());
            // Once the question is answered, the page plays again.
            EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"puzzle\",\"type\":3}'"));
            EXPECT_TRUE(WaitFor([this] { return view->gameH5() != nullptr; }));
            // Its play request (on a worker) reaches the back end within
            // this case, not under the next one's question.
            EXPECT_TRUE(WaitFor([&] { return backend.RequestsTo("/kqapi/playGame").size() == playsBefore + 1; }))
                << playedGames();
        }
        GameWeb::setQuestionHook([](const QString&) { return 0x400; });
        view->closeClient();
        GameWeb::setQuestionHook(nullptr);
        delete view.data();
    }
}

// The arcade window whose start failed holds no game: it only shows why.
// Quitting then closes it without asking "当前处于街机游戏中，确定继续退出？",
// which would tell the player of a game that is not there; a refused play
// request and a missing emulator each leave such a window. Before, the
// question was asked for any open arcade window.
TEST_F(GameWebArcadeTest, QuittingAsksNothingForAnArcadeWindowWhoseStartFailed) {
    struct Case {
        const char* what;
        bool refused;  // else the emulator is missing
        const char* shown;
    };
    const Case cases[] = {
        {"the back end refused the play request", true, "启动游戏失败[403]"},
        {"the emulator could not be started", false, "启动游戏失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused) {
            service.SetFailure(403, "refused");
        } else {
            service.SetFailure(0, "");
            ASSERT_TRUE(QFile::remove(QString::fromStdString(app + "/arcade/arcade.exe")));
        }
        makeSignedIn();
        EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
        ASSERT_TRUE(WaitFor([this] { return view->gameArcade() != nullptr; }));
        QPointer<GameArcade> arcade(view->gameArcade());
        ASSERT_TRUE(WaitFor([&] { return arcade && arcade->processInfo()->text() == QString::fromUtf8(c.shown); }));
        EXPECT_TRUE(arcade->isVisible());
        QStringList asked;
        GameWeb::setQuestionHook([&](const QString& q) {
            asked << q;
            return 0x10000;  // No
        });
        EXPECT_TRUE(view->closeClient());
        EXPECT_EQ(QStringList{}, asked);
        EXPECT_EQ(nullptr, view->gameArcade());
        EXPECT_TRUE(arcade.isNull());
        GameWeb::setQuestionHook(nullptr);
        delete view.data();
    }
    EXPECT_TRUE(EmulatorProcess::running().empty());
}

// The player quits while the arcade game runs, and answers the question
// where the X server shows it. Over the shown portal the question is a
// dialog of the portal's window under the window manager (WM_TRANSIENT_FOR),
// opens centred on the portal and stays centred on it when the player moves
// the window. With the portal's window minimised or hidden (the tray's quit)
// it still shows on the screen, to be answered. No keeps the client and its
// game; Yes ends the game and its emulator. Before, the question had no
// owner: moved away from, it stayed where the window had been, always on
// top, a window of its own. No Qt warning passes but the window manager's
// race with Qt's closing of a modal box (see WarningsButFrameRace).
TEST_F(GameWebArcadeTest, TheQuitQuestionIsADialogOfThePortalsWindowAndShowsWhereverThatWindowIs) {
    testsupport::QtWarnings warnings;
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    makeSignedIn();
    view->move(400, 200);
    QPointer<GameArcade> arcade;
    ASSERT_NO_FATAL_FAILURE(playKof97(&arcade));
    ASSERT_TRUE(WaitFor([&] { return arcade && arcade->isHidden(); }, 10000));
    const int emulator = emulatorPid();
    ASSERT_GT(emulator, 0);
    struct Case {
        const char* name;
        Portal portal;
        bool yes;
    };
    // The game goes on after each No, and ends with the last case's Yes.
    const Case cases[] = {
        {"shown, No", Portal::Shown, false},
        {"minimised, No", Portal::Minimised, false},
        {"hidden, Yes", Portal::Hidden, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(placePortal(c.portal));
        bool asked = false;
        QTimer::singleShot(0, [&] { answerQuitQuestion(c.portal, c.yes, &asked); });
        EXPECT_EQ(c.yes, view->closeClient());
        EXPECT_TRUE(asked);
        if (!c.yes) {
            ASSERT_TRUE(arcade && arcade->gameUnderWay()) << "the game did not go on";
            EXPECT_EQ(arcade.data(), view->gameArcade());
            EXPECT_EQ(0, kill(emulator, 0)) << "the emulator did not go on";
        }
    }
    EXPECT_TRUE(WaitFor([&] { return EmulatorProcess::running().empty(); })) << "the emulator runs on";
    EXPECT_EQ("", testsupport::WarningsButFrameRace(warnings).join("\n").toStdString());
}

// The H5 window whose start failed holds no game either: quitting closes it
// without asking "当前处于H5游戏中，确定继续退出", which would tell the player
// of a game that is not there; a refused play request and a package of the
// wrong MD5 each leave such a window. A running H5 game is still asked for.
// Before, the question was asked for any open H5 window.
TEST_F(GameWebArcadeTest, QuittingAsksNothingForAnH5WindowWhoseStartFailed) {
    struct Case {
        const char* what;
        int failure;        // the play request's scripted failure (0: none)
        bool wrongMd5;      // the package's MD5 differs from the reply's
        const char* shown;  // on the window's progress page
        bool asked;
    };
    const Case cases[] = {
        {"the back end refused the play request", 403, false, "启动游戏失败[403]", false},
        {"the package has the wrong MD5", 0, true, "启动游戏失败[190001]", false},
        {"the game runs", 0, false, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.SetFailure(c.failure, c.failure ? "refused" : "");
        ArcadeH5Game game = puzzle();
        if (c.wrongMd5) game.md5 = ArcadeH5::Md5Hex("another package");
        service.SetGame("puzzle", game);
        ASSERT_NO_FATAL_FAILURE(makeSignedIn());
        EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"puzzle\",\"type\":3}'"));
        ASSERT_TRUE(WaitFor([this] { return view->gameH5() != nullptr; }));
        QPointer<GameH5> h5(view->gameH5());
        if (c.shown) {
            ASSERT_TRUE(WaitFor([&] { return h5 && h5->processInfo()->text() == QString::fromUtf8(c.shown); }));
        } else {
            ASSERT_TRUE(WaitFor([&] { return h5 && h5->isRunning(); }));
        }
        EXPECT_TRUE(h5->isVisible());
        QStringList asked;
        GameWeb::setQuestionHook([&](const QString& q) {
            asked << q;
            return 0x400;  // Yes
        });
        EXPECT_TRUE(view->closeClient());
        EXPECT_EQ(c.asked ? QStringList{QString::fromUtf8("当前处于H5游戏中，确定继续退出")} : QStringList{}, asked);
        EXPECT_EQ(nullptr, view->gameH5());
        EXPECT_TRUE(h5.isNull());
        GameWeb::setQuestionHook(nullptr);
        delete view.data();
    }
    service.SetFailure(0, "");
    service.SetGame("puzzle", puzzle());
}

// The player closes the arcade game's window while its emulator runs (the
// window shows the start for a moment before it hides): the game ends with
// its emulator, not only at the back end. Before, the stop was posted but the
// emulator ran on, unbilled, until the client quit, and "Arcade game" then
// started a second one beside it.
TEST_F(GameWebArcadeTest, ClosingTheArcadeWindowEndsItsEmulator) {
    makeSignedIn();
    for (int round = 0; round < 2; ++round) {
        QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
        QPointer<GameArcade> arcade;
        ASSERT_NO_FATAL_FAILURE(playKof97(&arcade));
        const int pid = emulatorPid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(arcade);
        // The close button, then the desktop's close of the window.
        if (round == 0) {
            arcade->closeButton()->click();
        } else {
            arcade->close();
        }
        ASSERT_TRUE(WaitFor([&] { return arcade.isNull(); }, 10000));
        EXPECT_EQ(nullptr, view->gameArcade());
        ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= static_cast<size_t>(round + 1); }));
        ASSERT_EQ(static_cast<size_t>(round + 1), service.Stopped().size());
        EXPECT_TRUE(EmulatorProcess::running().empty()) << "round " << round;
        EXPECT_NE(0, kill(pid, 0)) << "round " << round << ": the emulator runs on";
    }
}

// The back end holds the arcade play reply. Meanwhile the client goes on
// answering: the arcade window shows its start, and the player quits. The
// reply that comes after the window has gone opened a session: it is stopped,
// and no emulator starts. Before, the play request blocked the GUI thread:
// nothing was drawn, neither the tray nor a stop signal was answered until
// the request gave up (30 s; the run command kills the client after 20), and
// a session the late reply opened stayed billed.
TEST_F(GameWebArcadeTest, QuitWhileTheArcadePlayReplyIsHeldStopsItsSession) {
    ASSERT_NO_FATAL_FAILURE(quitWhilePlayIsHeld(
        kof97(), "kof97", "sc-held", [this]() -> QWidget* { return view->gameArcade(); }, "the arcade window"));
    EXPECT_TRUE(record().empty()) << "an emulator started for a closed window";
    EXPECT_TRUE(EmulatorProcess::running().empty());
}

// The player closes a running arcade game while the back end is slow to
// answer its stop request: the client goes on at once, and the stop still
// gets its answer. Before, the window's destruction waited for the reply on
// the GUI thread: the client froze (no tray menu, no stop signal) until the
// request gave up after 30 s. The back end here holds the stop until the
// client's GUI thread runs again, at most 20 s.
TEST_F(GameWebArcadeTest, ClosingDoesNotWaitForTheStopReply) {
    closeWhileStopIsHeld(
        kof97(), "kof97", "sc-slow-stop", [this]() -> QWidget* { return view->gameArcade(); },
        [this](QWidget*) { return !record().empty(); },
        [](QWidget* w) -> QAbstractButton* { return static_cast<GameArcade*>(w)->closeButton(); });
}

// The back end holds the H5 play reply. Meanwhile the client goes on
// answering: the H5 window shows its start, and the player quits. The reply
// that comes after the window has gone opened a session: it is stopped, and
// no package is fetched for the gone window. Before, the play request blocked
// the GUI thread: nothing was drawn, neither the tray nor a stop signal was
// answered until the request gave up (30 s), and a session the late reply
// opened stayed billed.
TEST_F(GameWebArcadeTest, QuitWhileTheH5PlayReplyIsHeldStopsItsSession) {
    ASSERT_NO_FATAL_FAILURE(quitWhilePlayIsHeld(
        puzzle(), "puzzle", "sc-h5-held", [this]() -> QWidget* { return view->gameH5(); }, "the H5 window"));
    for (const auto& r : files.RequestsOf("GET")) {
        EXPECT_NE("/h5/puzzle.zip", r.path) << "the package was fetched for a closed window";
    }
}

// The player closes a running H5 game while the back end is slow to answer
// its stop request: the client goes on at once, and the stop still gets its
// answer. Before, the window's destruction waited for the reply on the GUI
// thread: the client froze (no tray menu, no stop signal) until the request
// gave up after 30 s. The back end here holds the stop until the client's
// GUI thread runs again, at most 20 s.
TEST_F(GameWebArcadeTest, ClosingTheH5GameDoesNotWaitForTheStopReply) {
    closeWhileStopIsHeld(
        puzzle(), "puzzle", "sc-h5-slow-stop", [this]() -> QWidget* { return view->gameH5(); },
        [](QWidget* w) { return static_cast<GameH5*>(w)->isRunning(); },
        [](QWidget* w) -> QAbstractButton* { return static_cast<GameH5*>(w)->closeButton(); });
}

// The stand-in emulator shows a window of its own, as a real emulator shows
// its game, while the arcade window hides. The player closes that window as
// any other (openbox's Alt+F4): the emulator ends, and the client ends the
// game as for a real emulator (the view goes, the stop request is posted).
// Before, the stand-in showed nothing: the game ran and was billed with
// nothing a player could close.
TEST_F(GameWebArcadeTest, ClosingTheEmulatorsWindowEndsTheArcadeGame) {
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    makeSignedIn();
    QPointer<GameArcade> arcade;
    EmulatorWindow emulator;
    ASSERT_NO_FATAL_FAILURE(playKof97InItsWindow(&arcade, &emulator));
    ASSERT_NO_FATAL_FAILURE(closeEmulatorWindow(emulator));
    ASSERT_TRUE(WaitFor([&] { return arcade.isNull(); }, 10000)) << "the arcade game runs on";
    EXPECT_EQ(nullptr, view->gameArcade());
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 1u; }));
    ASSERT_EQ(1u, service.Stopped().size());
    EXPECT_EQ("2", service.Stopped()[0].second);
    EXPECT_TRUE(EmulatorProcess::running().empty()) << "the ended emulator was reaped";
    EXPECT_NE(0, kill(emulator.pid, 0));
}

// The player's arcade game runs in the emulator's window; the player goes
// back to the portal (picked in the task bar, it comes over the emulator's
// window) and presses "Arcade game" again: the running game's window comes
// to the front and gets the keyboard, and no second game starts. Before,
// the second request was dropped without a sign: the emulator's window
// stayed behind the portal and the player saw nothing happen.
TEST_F(GameWebArcadeTest, ArcadeGameAgainBringsTheRunningEmulatorsWindowToTheFront) {
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    makeSignedIn();
    QPointer<GameArcade> arcade;
    EmulatorWindow emulator;
    ASSERT_NO_FATAL_FAILURE(playKof97InItsWindow(&arcade, &emulator));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(pressArcadeGameAgain(emulator.window));
    }
    EXPECT_EQ(arcade.data(), view->gameArcade());
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/playGame").size());
    EXPECT_EQ(std::vector<int64_t>{emulator.pid}, EmulatorProcess::running());
}

// The player's H5 game runs in its window; the player goes back to the
// portal (picked in the task bar, it comes over the game's window), or
// minimises the game's window, and presses the H5 game again: the running
// game's window comes to the front, shown, with the keyboard, and no second
// game starts. Before, the second request was dropped without a sign: the
// game's window stayed behind the portal (or minimised) and the player saw
// nothing happen.
TEST_F(GameWebArcadeTest, H5GameAgainBringsTheRunningGamesWindowToTheFront) {
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    makeSignedIn();
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"puzzle\",\"type\":3}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameH5() != nullptr; }));
    QPointer<GameH5> h5(view->gameH5());
    ASSERT_TRUE(WaitFor([&] { return h5 && h5->isRunning() && h5->gameArea()->isVisible(); }, 10000));
    const ::Window portal = static_cast<::Window>(view->window()->winId());
    const ::Window game = static_cast<::Window>(h5->winId());
    ASSERT_TRUE(WaitFor([&] { return ActiveWindow(display) == game && openbox->sync(); }))
        << "the game's window did not come up" << StackingText(portal, game);
    struct Case {
        const char* name;
        bool minimise;  // else the portal is picked over it
    };
    for (const Case& c : {Case{"portal over it", false}, Case{"minimised", true}}) {
        SCOPED_TRACE(c.name);
        if (c.minimise) {
            XIconifyWindow(display, game, DefaultScreen(display));
            XFlush(display);
            ASSERT_TRUE(WaitFor([&] {
                XWindowAttributes a{};
                return XGetWindowAttributes(display, game, &a) && a.map_state != IsViewable;
            })) << "the game's window was not minimised";
        }
        PickInTaskBar(display, portal);
        ASSERT_TRUE(WaitFor([&] { return StackedAbove(display, portal, game) && ActiveWindow(display) == portal; }))
            << "the portal did not come over the game's window" << StackingText(portal, game);
        EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"puzzle\",\"type\":3}'"));
        EXPECT_TRUE(WaitFor([&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(display, game, &a) && a.map_state == IsViewable &&
                   StackedAbove(display, game, portal) && ActiveWindow(display) == game;
        })) << "the running game's window stayed behind the portal" << StackingText(portal, game);
    }
    EXPECT_EQ(h5.data(), view->gameH5());
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/playGame").size());
}

// The player closes the emulator's window while the back end holds the
// game's cost request: the game ends at once (its window goes, the stop is
// posted) and the client goes on answering; the held request is given up.
// The back end holds the cost reply until the arcade window has gone, at
// most 20 s. Before, the window's deletion waited on the GUI thread for the
// cost reply: the whole client froze until the request returned (up to its
// 30 s time-out).
TEST_F(GameWebArcadeTest, ClosingTheEmulatorsWindowDoesNotWaitForAHeldCostReply) {
    std::promise<void> gone;
    std::shared_future<void> windowGone = gone.get_future().share();
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto heldUntilGone = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    backend.SetHandler("/userGame/cost", [=](const kqservice::RecordedRequest&) {
        if (++*asked == 1) *heldUntilGone = windowGone.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        *answered = true;
        return kqservice::ScriptedReply::Json(kqservice::CloudControls::CostReply(0, 1, "late"));
    });
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    makeSignedIn();
    QPointer<GameArcade> arcade;
    EmulatorWindow emulator;
    ASSERT_NO_FATAL_FAILURE(playKof97InItsWindow(&arcade, &emulator));
    ASSERT_TRUE(WaitFor([&] { return asked->load() >= 1; })) << "no cost request was posted";

    ASSERT_NO_FATAL_FAILURE(closeEmulatorWindow(emulator));
    ASSERT_TRUE(WaitFor([&] { return arcade.isNull(); }, 30000)) << "the arcade game runs on";
    gone.set_value();
    ASSERT_TRUE(WaitFor([&] { return answered->load(); }));
    EXPECT_TRUE(heldUntilGone->load()) << "the client waited for the cost reply on its GUI thread";
    EXPECT_EQ(nullptr, view->gameArcade());
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 1u; }));
    EXPECT_EQ(1u, service.Stopped().size());
    EXPECT_TRUE(EmulatorProcess::running().empty());
}

// A program of another machine shows a window on the player's display, and
// its process there happens to carry the emulator's id; the window manager
// lists that window before the emulator's. "Arcade game" pressed again
// brings the game's window to the front, not that other program's. Before,
// the first window naming the id was taken: the other program came forward
// and the game stayed behind the portal.
TEST_F(GameWebArcadeTest, ArcadeGameAgainPassesOverAWindowOfAnotherMachineWithTheSameId) {
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    makeSignedIn();
    const ::Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 900, 500, 200, 100, 0, 0, 0);
    XStoreName(display, other, "a program of another machine");
    XMapWindow(display, other);
    XSync(display, False);
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<::Window> listed = RootWindows(display, "_NET_CLIENT_LIST");
        return std::find(listed.begin(), listed.end(), other) != listed.end();
    })) << "the window manager did not list the other program's window";
    QPointer<GameArcade> arcade;
    EmulatorWindow emulator;
    ASSERT_NO_FATAL_FAILURE(playKof97InItsWindow(&arcade, &emulator));
    // The other program's window names the emulator's id and its own machine.
    const long pid = emulator.pid;
    XChangeProperty(display, other, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    const std::string machine = "far-away-host";
    XChangeProperty(display, other, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(machine.data()), static_cast<int>(machine.size()));
    XSync(display, False);

    ASSERT_NO_FATAL_FAILURE(pressArcadeGameAgain(emulator.window));
    EXPECT_NE(other, ActiveWindow(display)) << "the other machine's program came to the front";
    EXPECT_EQ(arcade.data(), view->gameArcade());
    XDestroyWindow(display, other);
}

namespace {

// A play reply the back end holds until release(), or for 60 s at most (a
// backstop well beyond what a loaded machine takes to make the checks).
struct HeldReply {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    std::atomic<bool> released{false};
    std::mutex mutex;
    std::condition_variable woken;
    bool ending = false;
    std::thread backstop{[this] {
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait_for(lock, std::chrono::seconds(60), [this] { return ending; });
        release();
    }};
    void release() {
        if (!released.exchange(true)) promise.set_value();
    }
    ~HeldReply() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        woken.notify_all();
        backstop.join();
    }
};

// Clicks the portal page's element with that id through the X server, at
// its middle as the page lays it out, the view's place read from the server.
void ClickPageButton(GameWeb* view, testsupport::XTestInput* input, const char* id) {
    // What the page sees of presses, for a failure's message.
    RunJs(view->page(),
          "if (!window.presses) { window.presses = []; document.addEventListener('mousedown', function (e) {"
          " window.presses.push(e.clientX + ',' + e.clientY + ':' + (e.target.id || e.target.tagName)); }, true); }");
    const QString rect =
        RunJs(view->page(), QString("JSON.stringify(document.getElementById('%1').getBoundingClientRect())").arg(id))
            .toString();
    const QJsonObject r = QJsonDocument::fromJson(rect.toUtf8()).object();
    ASSERT_GT(r.value("width").toDouble(), 0) << id << ": " << rect.toStdString();
    int x = 0, y = 0;
    ASSERT_TRUE(input->Origin(static_cast<unsigned long>(view->winId()), &x, &y));
    input->Click(x + static_cast<int>(r.value("x").toDouble() + r.value("width").toDouble() / 2),
                 y + static_cast<int>(r.value("y").toDouble() + r.value("height").toDouble() / 2));
}

// Play requests for keys `service` does not know are answered for `game` with
// session `scId`, each reply held until `held` releases; the count of those
// requests. Stops of sessions it did not open are answered 200.
std::shared_ptr<std::atomic<int>> HoldOtherPlays(ArcadeH5& service, HeldReply& held, const ArcadeH5Game& game,
                                                 const std::string& scId) {
    auto plays = std::make_shared<std::atomic<int>>(0);
    const std::shared_future<void> released = held.future;
    service.SetOtherGames(
        [=](const kqservice::RecordedRequest&) {
            ++*plays;
            kqservice::ScriptedReply reply = kqservice::ScriptedReply::Json(kqservice::CloudGame::PlayReply(
                kqservice::CloudGame::EncryptResult(ArcadeH5::PlayResult(scId, game), kKey, kIv)));
            reply.release = released;
            return reply;
        },
        [](const kqservice::RecordedRequest&) {
            return kqservice::ScriptedReply::Json(kqservice::CloudGame::StatusReply(200, "success"));
        });
    return plays;
}

// The player picks the portal (openbox has placed it and gives it the
// keyboard) and presses the page's button `id` while the back end holds the
// play reply: the page hears "1" at once, before the reply comes, and the
// play request reaches the back end once. `before` is the page's count of
// answered calls before the press.
void PressWhileTheReplyIsHeld(GameWeb* view, testsupport::XTestInput* input, ::Display* display,
                              testsupport::WindowManager* openbox, const char* id, const HeldReply& held,
                              const std::atomic<int>& plays, int before) {
    const ::Window portal = static_cast<::Window>(view->window()->winId());
    PickInTaskBar(display, portal);
    ASSERT_TRUE(WaitFor([&] { return ActiveWindow(display) == portal && openbox->sync(); }))
        << "the portal did not come to the front";
    ASSERT_NO_FATAL_FAILURE(ClickPageButton(view, input, id));
    ASSERT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() > before; }))
        << "the page's call got no answer; presses the page saw: "
        << RunJs(view->page(), "JSON.stringify(window.presses)").toString().toStdString();
    EXPECT_FALSE(held.released.load()) << "the page heard its answer only when the play reply came";
    EXPECT_EQ("1", RunJs(view->page(), QString("portal.calls[%1].answer").arg(before)).toString().toStdString());
    // The request goes on a worker: the page may hear its answer first.
    ASSERT_TRUE(WaitFor([&] { return plays.load() >= 1; })) << "the play request never reached the back end";
    EXPECT_EQ(1, plays.load());
}

// A game's window shows over the portal's buttons: the player picks the
// portal in the task bar, and it comes to the front over `window`.
void BringThePortalOver(GameWeb* view, ::Display* display, testsupport::WindowManager* openbox, ::Window window) {
    const ::Window portal = static_cast<::Window>(view->window()->winId());
    PickInTaskBar(display, portal);
    ASSERT_TRUE(WaitFor([&] {
        return StackedAbove(display, portal, window) && ActiveWindow(display) == portal && openbox->sync();
    })) << "the portal did not come over the game's window";
}

// A play reply the back end holds while the player goes on with the portal.
class GameWebArcadeHeldPlayTest : public GameWebArcadeTest {
protected:
    void TearDown() override {
        // The handlers go, and a reply still held is let go, before the
        // fixture waits for the requests of the deleted windows.
        service.SetOtherGames(nullptr, nullptr);
        held.release();
        GameWebArcadeTest::TearDown();
    }
    // Under openbox and signed in, the player presses the page's button for
    // `game` (type 2: "Arcade game", 3: "H5 game") while the back end holds
    // its play reply (answered with session `scId`; see
    // PressWhileTheReplyIsHeld). The game's window shows its start over the
    // page, in *window; the player brings the portal over it and presses the
    // page's other button.
    void pressWhileThePlayReplyIsHeld(ArcadeH5Game game, const std::string& replyKey, const std::string& scId,
                                      QPointer<QWidget>* window) {
        const bool arcade = game.type == 2;
        ASSERT_NO_FATAL_FAILURE(startOpenbox());
        game.replyKey = replyKey;
        plays = HoldOtherPlays(service, held, game, scId);
        ASSERT_NO_FATAL_FAILURE(makeSignedIn());
        const int before = RunJs(view->page(), "portal.calls.length").toInt();
        ASSERT_NO_FATAL_FAILURE(PressWhileTheReplyIsHeld(view.data(), input.get(), display, openbox.get(),
                                                         arcade ? "game-arcade" : "game-h5", held, *plays, before));
        *window = arcade ? static_cast<QWidget*>(view->gameArcade()) : view->gameH5();
        ASSERT_TRUE(*window);
        EXPECT_TRUE((*window)->isVisible());
        ASSERT_NO_FATAL_FAILURE(
            BringThePortalOver(view.data(), display, openbox.get(), static_cast<::Window>((*window)->winId())));
        ASSERT_NO_FATAL_FAILURE(ClickPageButton(view.data(), input.get(), arcade ? "game-h5" : "game-arcade"));
    }

    HeldReply held;
    std::shared_ptr<std::atomic<int>> plays;
};

}  // namespace

// The player presses "Arcade game" on the portal while the back end holds
// its play reply: the page hears its answer at once and its other buttons
// work (the H5 game starts and runs) while the arcade window shows its start;
// when the reply comes, the arcade game starts. Before, the bridge call
// waited inside the arcade launch for the reply: the page's answer, its
// other buttons and the bridge were held until the reply came.
TEST_F(GameWebArcadeHeldPlayTest, AHeldArcadePlayReplyHoldsNeitherThePageNorItsOtherButtons) {
    ArcadeH5Game h5 = puzzle();
    h5.replyKey = "puzzle";
    service.SetGame(ArcadeH5::kTestH5Key, h5);
    // The arcade window shows over the portal's buttons: the player brings
    // the portal over it and presses "H5 game".
    QPointer<QWidget> window;
    ASSERT_NO_FATAL_FAILURE(pressWhileThePlayReplyIsHeld(kof97(), "kof97", "sc-held", &window));
    QPointer<GameArcade> arcade(qobject_cast<GameArcade*>(window.data()));
    ASSERT_TRUE(WaitFor([&] { return view->gameH5() && view->gameH5()->isRunning(); }));
    EXPECT_FALSE(held.released.load()) << "the H5 game waited for the arcade game's play reply";
    EXPECT_TRUE(record().empty());
    EXPECT_EQ(QString::fromUtf8("正在启动游戏，请稍候..."), arcade->processInfo()->text());

    held.release();
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); })) << "the arcade game did not start after its reply";
    EXPECT_NE(std::string::npos, record().find("arg=-window\narg=kof97\n"));
    ASSERT_TRUE(WaitFor([&] { return arcade && arcade->isHidden(); }, 10000));
    EXPECT_EQ(arcade.data(), view->gameArcade());
    EXPECT_EQ(1, plays->load());
}

// The player presses "H5 game" on the portal while the back end holds its
// play reply: the page hears its answer at once and its other buttons work
// ("Arcade game" reaches the back end and its emulator starts) while the H5
// window shows its start; when the reply comes, the H5 game runs. Before, the
// bridge call waited inside the H5 launch for the reply: the page's answer,
// its other buttons and the bridge were held until the reply came.
TEST_F(GameWebArcadeHeldPlayTest, AHeldH5PlayReplyHoldsNeitherThePageNorItsOtherButtons) {
    service.SetGame(ArcadeH5::kTestArcadeKey, kof97());
    auto packageGets = [this] {
        size_t gets = 0;
        for (const auto& r : files.RequestsOf("GET")) gets += r.path == "/h5/puzzle.zip" ? 1 : 0;
        return gets;
    };
    // The H5 window shows over the portal's buttons: the player brings the
    // portal over it and presses "Arcade game".
    QPointer<QWidget> window;
    ASSERT_NO_FATAL_FAILURE(pressWhileThePlayReplyIsHeld(puzzle(), "puzzle", "sc-h5-held", &window));
    QPointer<GameH5> h5(qobject_cast<GameH5*>(window.data()));
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); })) << "the arcade game waited for the H5 game's play reply";
    EXPECT_FALSE(held.released.load()) << "the arcade game started only when the H5 play reply came";
    EXPECT_NE(std::string::npos, record().find("arg=-window\narg=arcade-demo\n")) << record();
    EXPECT_EQ(2u, backend.RequestsTo("/kqapi/playGame").size());
    ASSERT_TRUE(h5);
    EXPECT_FALSE(h5->isRunning());
    EXPECT_EQ(0u, packageGets());
    EXPECT_EQ(QString::fromUtf8("正在启动游戏，请稍候..."), h5->processInfo()->text());

    held.release();
    ASSERT_TRUE(WaitFor([&] { return h5 && h5->isRunning(); })) << "the H5 game did not run after its reply";
    EXPECT_EQ(h5.data(), view->gameH5());
    EXPECT_EQ(1u, packageGets());
    EXPECT_EQ(1, plays->load());
}

// The player closes the emulator's window and presses "Arcade game" on the
// portal at once (here: as soon as the emulator has ended; the window's own
// check of its emulator runs at its normal pace, once a second): a new game
// starts. Before, the ended game's window stayed until that check, and the
// press was taken by it (only its gone window was to come forward): nothing
// started, and the player had to press again.
TEST_F(GameWebArcadeTest, ArcadeGamePressedRightAfterTheEmulatorEndedStartsANewGame) {
    GameArcade::setCostStepMs(0);  // the normal pace
    ASSERT_NO_FATAL_FAILURE(startOpenbox());
    service.SetGame(ArcadeH5::kTestArcadeKey, kof97());
    makeSignedIn();
    QPointer<GameArcade> arcade;
    EmulatorWindow emulator;
    ASSERT_NO_FATAL_FAILURE(playKof97InItsWindow(&arcade, &emulator));
    QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
    ASSERT_NO_FATAL_FAILURE(closeEmulatorWindow(emulator));
    // Ended: a zombie not yet reaped, or reaped by the client already.
    ASSERT_TRUE(WaitFor([&] {
        siginfo_t info{};
        const int rc = waitid(P_PID, static_cast<id_t>(emulator.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        return (rc == 0 && info.si_pid == emulator.pid) || (rc < 0 && errno == ECHILD);
    })) << "the emulator did not end";

    ASSERT_TRUE(openbox->sync());
    ASSERT_NO_FATAL_FAILURE(ClickPageButton(view.data(), input.get(), "game-arcade"));
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); })) << "the press started no new game";
    EXPECT_NE(std::string::npos, record().find("arg=-window\narg=arcade-demo\n")) << record();
    EXPECT_EQ(2u, backend.RequestsTo("/kqapi/playGame").size());
    EXPECT_TRUE(arcade.isNull());
    ASSERT_NE(nullptr, view->gameArcade());
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 1u; }));
    EXPECT_EQ("2", service.Stopped()[0].second);
}
