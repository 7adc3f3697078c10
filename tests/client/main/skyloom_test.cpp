// The main window on a real X server (Xvfb): title, size, the title-bar
// actions, hiding to the tray, the hot-key toggle and the quit.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWebEngineView>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/TempDir.h"
#include "Display.h"
#include "PrivateBus.h"
#include "ProgramFolder.h"
#include "QtWaitFor.h"
#include "config/config.h"
#include "other/appinit.h"
#include "other/newstip.h"
#include "other/systemtrayicon.h"
#include "other/testwidget.h"
#include "ping.h"
#include "powernotice.h"
#include "registry.h"
#include "skyloom.h"
#include "ui_gametitle.h"
#include "ui_skyloom.h"
#include "view/gameframe/gamestatus.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamebase/gameview.h"
#include "x11_windows.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Swaps of the OpenGL windows' buffers in this process. Qt shows a window
// that holds a web view by composing it with OpenGL and swapping its
// buffers; this program's own glXSwapBuffers (exported to the window
// system's plug-in by the build) counts each one and passes it on. A swap
// made while a status-bar paint of the same update is pending counts as the
// bar's: the update that painted it also composed the window.
std::atomic<int> g_swaps{0};
std::atomic<int> g_barSwaps{0};
std::atomic<bool> g_barPainted{false};

}  // namespace

extern "C" void glXSwapBuffers(void* display, unsigned long drawable) {
    using Swap = void (*)(void*, unsigned long);
    static const Swap next = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    ++g_swaps;
    if (g_barPainted.exchange(false)) ++g_barSwaps;
    if (next) next(display, drawable);
}

namespace {

class SkyloomTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        window = new Skyloom(QString());
    }
    void TearDown() override { delete window.data(); }

    void showAndWait() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    Ui::GameTitle* title() { return window->titleBar()->form(); }

    QPointer<Skyloom> window;
};

TEST_F(SkyloomTest, BuildsTheFramelessTitledWindow) {
    EXPECT_EQ(QString::fromUtf8("Vellmar漫游"), window->windowTitle());
    EXPECT_EQ(QSize(1280, 800), window->size());
    EXPECT_EQ("SkyloomClass", window->objectName());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(window->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_TRUE(window->property("canMove").toBool());
    EXPECT_EQ(50, window->property("canMoveHeight").toInt());
    EXPECT_EQ(50, window->form()->widgetTitle->height());
    EXPECT_EQ(34, window->form()->widgetStatus->maximumHeight());
    EXPECT_TRUE(window->form()->widgetInspector->isHidden());
    EXPECT_NE(nullptr, window->inspectorView());
    EXPECT_EQ(window->form()->widgetMainFrame, window->portalView()->parentWidget());
    EXPECT_NE(nullptr, window->trayIcon());
    EXPECT_FALSE(window->windowIcon().isNull());

    showAndWait();
    const XWindowFacts x = FindWindow(QCoreApplication::applicationPid(), "Vellmar漫游");
    EXPECT_NE(0u, x.id) << "the X server shows the title";
    EXPECT_TRUE(x.viewable);
}

TEST_F(SkyloomTest, MaximiseFillsTheScreenAreaAndRestoreReturns) {
    showAndWait();
    window->move(20, 30);
    QTest::qWait(0);
    const QRect before = window->geometry();
    qRegisterMetaType<Qt::WindowStates>("Qt::WindowStates");
    QSignalSpy states(window.data(), SIGNAL(signWindowState(Qt::WindowStates)));

    click(title()->btnTTKJMax);
    EXPECT_EQ(window->screen()->availableGeometry(), window->geometry());
    EXPECT_FALSE(window->property("canMove").toBool()) << "no dragging while the window fills the screen";
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized) << "filling is a geometry, not a state";
    EXPECT_TRUE(title()->btnTTKJMax->isHidden());
    EXPECT_FALSE(title()->btnTTKJRet->isHidden());
    EXPECT_EQ(before, window->savedGeometry());

    click(title()->btnTTKJRet);
    EXPECT_EQ(before, window->geometry());
    EXPECT_TRUE(window->property("canMove").toBool());
    EXPECT_FALSE(title()->btnTTKJMax->isHidden());
    EXPECT_TRUE(title()->btnTTKJRet->isHidden());
    ASSERT_EQ(2, states.count());
    EXPECT_EQ(Qt::WindowStates(Qt::WindowMaximized), states[0][0].value<Qt::WindowStates>());
    EXPECT_EQ(Qt::WindowStates(Qt::WindowNoState), states[1][0].value<Qt::WindowStates>());
}

TEST_F(SkyloomTest, AltF4AndADoubleClickLeaveTheWindowAsItIs) {
    showAndWait();
    QTest::keyClick(window.data(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(window->isVisible()) << "Alt+F4 does nothing";
    const QRect before = window->geometry();
    QTest::mouseDClick(window->form()->widgetTitle, Qt::LeftButton);
    EXPECT_EQ(before, window->geometry()) << "a double click neither maximises nor restores";
    EXPECT_FALSE(window->isQuitting());
}

TEST_F(SkyloomTest, HotKeyToggleHidesFirstThenShows) {
    showAndWait();
    QSignalSpy spy(window.data(), SIGNAL(signShowHide(bool)));
    EXPECT_FALSE(window->showToggle());
    QMetaObject::invokeMethod(window.data(), "slotsShowHide");
    EXPECT_FALSE(window->isVisible());
    QMetaObject::invokeMethod(window.data(), "slotsShowHide");
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(2, spy.count());
    EXPECT_FALSE(spy[0][0].toBool());
    EXPECT_TRUE(spy[1][0].toBool());
}

// The X server of the hot-key tests: the layer's grab stays on the server it
// first opened, so every test presses its keys there.
PrivateXServer& HotKeyServer() {
    static PrivateXServer keys(640, 480);
    return keys;
}

// The portal view asks for the hot key; the default key pressed with XTest
// (on an X server of the test's own, which the layer's grab uses) hides and
// then shows the window. Keys 1 and 2 change nothing.
TEST_F(SkyloomTest, ConfiguredHotKeyTogglesTheWindow) {
    PrivateXServer& keys = HotKeyServer();
    ASSERT_FALSE(keys.display().empty());
    const QByteArray shared = qgetenv("DISPLAY");
    qputenv("DISPLAY", keys.display().c_str());
    showAndWait();
    QSignalSpy spy(window.data(), SIGNAL(signShowHide(bool)));
    ASSERT_TRUE(QMetaObject::invokeMethod(window->portalView(), "signSetGlobalShortCut", Q_ARG(uint, 1)));
    ASSERT_TRUE(QMetaObject::invokeMethod(window->portalView(), "signSetGlobalShortCut", Q_ARG(uint, 0)));
    ASSERT_TRUE(QMetaObject::invokeMethod(window->portalView(), "signSetGlobalShortCut", Q_ARG(uint, 2)));
    Display* display = XOpenDisplay(keys.display().c_str());
    qputenv("DISPLAY", shared);
    ASSERT_NE(nullptr, display);
    auto press = [display] {
        const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
        const KeyCode grave = XKeysymToKeycode(display, XK_grave);
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        XTestFakeKeyEvent(display, grave, True, CurrentTime);
        XTestFakeKeyEvent(display, grave, False, CurrentTime);
        XTestFakeKeyEvent(display, alt, False, CurrentTime);
        XSync(display, False);
    };
    press();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 1; }, 10000));
    EXPECT_FALSE(window->isVisible());
    press();
    EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() == 2; }, 10000));
    EXPECT_TRUE(window->isVisible());
    XCloseDisplay(display);
}

// The hot key follows the window's real state, whatever hid or showed it
// last: the first press after a start in the tray, a close to the tray (the
// window hides) or an open from the tray does what the window needs, pressed
// with XTest on an X server of the test's own, which the layer's grab uses.
TEST_F(SkyloomTest, HotKeyFollowsTheWindowsRealState) {
    PrivateXServer& keys = HotKeyServer();
    ASSERT_FALSE(keys.display().empty());
    const QByteArray shared = qgetenv("DISPLAY");
    qputenv("DISPLAY", keys.display().c_str());
    ASSERT_TRUE(QMetaObject::invokeMethod(window->portalView(), "signSetGlobalShortCut", Q_ARG(uint, 0)));
    Display* display = XOpenDisplay(keys.display().c_str());
    qputenv("DISPLAY", shared);
    ASSERT_NE(nullptr, display);
    QSignalSpy spy(window.data(), SIGNAL(signShowHide(bool)));
    auto press = [&] {
        const int before = spy.count();
        const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
        const KeyCode grave = XKeysymToKeycode(display, XK_grave);
        XTestFakeKeyEvent(display, alt, True, CurrentTime);
        XTestFakeKeyEvent(display, grave, True, CurrentTime);
        XTestFakeKeyEvent(display, grave, False, CurrentTime);
        XTestFakeKeyEvent(display, alt, False, CurrentTime);
        XSync(display, False);
        return QTest::qWaitFor([&] { return spy.count() == before + 1; }, 10000);
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        bool visibleAfter;
    } cases[] = {
        // Built and never shown, as a start with MIN leaves it.
        {"start in the tray", [] {}, true},
        // Closing to the tray hides the window.
        {"closed to the tray",
         [&] {
             window->show();
             window->hide();
         },
         true},
        // The tray's open shows a hidden window.
        {"opened from the tray",
         [&] {
             window->hide();
             QMetaObject::invokeMethod(window.data(), "slotsOpen");
         },
         false},
        {"hidden by the hot key", [] {}, true},
        {"shown by the hot key", [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        ASSERT_TRUE(press()) << "the hot key did not reach the window";
        EXPECT_EQ(c.visibleAfter, window->isVisible());
        EXPECT_EQ(c.visibleAfter, spy.last()[0].toBool());
    }
    XCloseDisplay(display);
}

// Runs the main window in a peer process on the given X server (see
// window_peer.cpp); its output, or a note of how it failed.
std::string RunWindowPeer(const PrivateXServer& server, const char* mode) {
    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server.display()));
    peer.setProcessEnvironment(env);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QString::fromStdString(testsupport::FromProgramFolder(WINDOW_PEER_PATH)), QStringList({mode}));
    if (!peer.waitForFinished(120000)) return "<peer did not end>";
    if (peer.exitStatus() != QProcess::NormalExit || peer.exitCode() != 0)
        return "<peer failed: " + std::to_string(peer.exitCode()) + ">";
    return peer.readAllStandardOutput().toStdString();
}

// What the peer prints in one mode on a screen of one size.
struct ScreenCase {
    int screenWidth, screenHeight;
    const char* output;
};

// Runs the peer in `mode` once on each case's screen (an X server of its
// own, no window manager) and checks what it prints.
void ExpectPeerOnEachScreen(const char* mode, const std::vector<ScreenCase>& cases) {
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight));
        PrivateXServer server(c.screenWidth, c.screenHeight);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        EXPECT_EQ(c.output, RunWindowPeer(server, mode));
    }
}

// The web inspector resizes the window to fit the screen: 1280 x 800 where
// that fits, else 160 narrower / 100 lower than the screen, centred. Each
// screen is an X server of its own with no window manager, so the screen
// area is the whole screen.
TEST(SkyloomPeerTest, InspectorFitsTheWindowToTheScreenArea) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ExpectPeerOnEachScreen(
        "inspector",
        {
            {1920, 1080, "opened visible=1 size=1280x800 pos=320,140\nclosed visible=0 size=1280x800 pos=320,140\n"},
            {1366, 728, "opened visible=1 size=1280x628 pos=43,50\nclosed visible=0 size=1280x628 pos=43,50\n"},
            {1280, 720, "opened visible=1 size=1120x620 pos=80,50\nclosed visible=0 size=1120x620 pos=80,50\n"},
        });
}

// The window opens inside the screen's available area: 1280 x 800 where that
// fits, else 160 narrower / 100 lower than the area (on a 1366 x 768 screen
// its status bar would lie below the screen's edge), centred.
TEST(SkyloomPeerTest, TheWindowOpensInsideTheScreenArea) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ExpectPeerOnEachScreen("start", {
                                        {1920, 1080, "started size=1280x800 pos=320,140\n"},
                                        {1366, 768, "started size=1280x668 pos=43,50\n"},
                                        {1280, 720, "started size=1120x620 pos=80,50\n"},
                                    });
}

// The title bar's close button hides the window to the tray where there is
// one (the tray's open entry brings it back); without a tray it runs the
// tray's quit path: the window ends itself and sets the stop flag.
TEST(SkyloomPeerTest, CloseHidesToTheTrayOrQuitsWithoutOne) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    struct Case {
        bool tray;
        const char* output;
    };
    const Case cases[] = {
        {true, "tray=1\nafter-close visible=0 quitting=0 deleted=0 stop=0\nafter-open visible=1\n"},
        {false, "tray=0\nafter-close visible=0 quitting=1 deleted=1 stop=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tray ? "with a tray" : "without a tray");
        PrivateXServer server(1280, 800);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        std::unique_ptr<FakeSystemTray> tray;
        if (c.tray) {
            tray.reset(new FakeSystemTray(server.display()));
            ASSERT_TRUE(tray->ok());
        }
        EXPECT_EQ(c.output, RunWindowPeer(server, "close"));
    }
}

TEST_F(SkyloomTest, StatusBarShowsPingVerdictsAndAdvertisements) {
    showAndWait();
    GameStatus* bar = window->statusView();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(window->form()->widgetStatus->isAncestorOf(bar));
    std::string old = win::PingProgram();
    ASSERT_TRUE(win::SetPingProgram(testsupport::FromProgramFolder(KQ_STAND_IN_PING)));
    bar->setPingHost("example.org");
    for (const char* replies : {"2", "0"}) {
        setenv("KQ_PING_REPLIES", replies, 1);
        bar->slotsCheckNetworkStatus();
        const QString want = QString::fromUtf8(std::string(replies) == "0" ? "网络连接异常" : "网络连接正常");
        EXPECT_TRUE(testsupport::WaitForQt([&] { return bar->networkText()->text() == want; })) << replies;
    }
    unsetenv("KQ_PING_REPLIES");
    win::SetPingProgram(old);

    // The portal view's advertisement list reaches the bar.
    emit window->portalView()->signAdvertisingInfo({"3", "ad one"});
    EXPECT_TRUE(testsupport::WaitForQt([&] { return bar->infoText()->text() == "ad one"; }));
}

namespace {

// Counts the paints of one widget and marks each for the swap count; the
// mark ends when the GUI thread next goes to sleep (the update that painted
// the widget has then been shown).
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) {
        widget->installEventFilter(this);
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [] { g_barPainted = false; });
    }
    int paints() const { return m_paints; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++m_paints;
            g_barPainted = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int m_paints = 0;
};

}  // namespace

// The advertisement turns (the one thing the idle window repaints on its
// own, every 8 s) redraw the status bar alone: none composes the window's
// web view with OpenGL again (with software OpenGL that wakes every core).
TEST_F(SkyloomTest, AdvertisementTurnsComposeNoOpenGLFrame) {
    showAndWait();
    GameStatus* bar = window->statusView();
    ASSERT_NE(bar, nullptr);
    // The count sees the window's compositions: a title-bar repaint is one.
    const int swaps = g_swaps;
    window->titleBar()->update();
    ASSERT_TRUE(testsupport::WaitForQt([&] { return g_swaps > swaps; }))
        << "no OpenGL swap seen: the window is not composed, or the count does not see it";

    PaintWatch watch(bar->infoText());
    g_barSwaps = 0;
    emit window->portalView()->signAdvertisingInfo({"8", "ad one", "ad two", "ad three"});
    for (int turn = 0; turn < 3; ++turn) {
        const int paints = watch.paints();
        QMetaObject::invokeMethod(bar, "slotsRotate");
        ASSERT_TRUE(testsupport::WaitForQt([&] { return watch.paints() > paints; })) << "turn " << turn;
    }
    EXPECT_FALSE(bar->infoText()->text().isEmpty());
    EXPECT_EQ(0, g_barSwaps.load()) << "advertisement turns composed the window with OpenGL";

    // As drawn in the window, the bar keeps its dark ground (left of its
    // network picture).
    const QImage shot = window->grab(QRect(bar->mapTo(window.data(), QPoint(0, 0)), QSize(4, 4))).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(qRgb(33, 33, 33), shot.pixel(1, 1) | 0xff000000u);
}

// The ping host: the common file's before anyone signs in (a local run sets
// it to this machine), the user's own once the portal view selects another
// user's file.
TEST(SkyloomSettingsTest, PingHostIsReadAgainWhenTheUserChanges) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    testsupport::TempDir tmp;
    win::Registry::SetFolder(tmp / "registry");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tmp / "conf")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tmp / "data/user-1")));
    const auto write = [](const std::string& path, const char* text) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) > 0;
    };
    ASSERT_TRUE(write(tmp / "conf/Vantconf.cfg", "[Network]\nping_host=127.0.0.1\n"));
    ASSERT_TRUE(write(tmp / "data/user-1/user-1", "[Network]\nping_host=127.0.0.2\n"));
    Config::instance().initConf(tmp / "conf/");
    {
        Skyloom window{QString()};
        EXPECT_EQ("127.0.0.1", window.statusView()->pingHost());
        Config::instance().initUserConf("user-1", tmp / "data");
        emit window.portalView()->signUserChanged();
        EXPECT_TRUE(testsupport::WaitForQt([&] { return window.statusView()->pingHost() == "127.0.0.2"; }))
            << window.statusView()->pingHost().toStdString();
    }
    win::Registry::SetFolder("");
}

// A game window of no particular kind.
class PlainGameView : public GameView {
public:
    ~PlainGameView() override { beginDestruction(); }
    void windowStateChanged(Qt::WindowStates) override {}
};

// The system's suspend notice (logind's PrepareForSleep, here from a stand-in
// on a private bus) minimises the main window and every game window.
TEST_F(SkyloomTest, SystemSuspendMinimisesTheMainAndTheGameWindows) {
    testsupport::PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
    power::SuspendNotice::setBusAddress(bus.Address());
    showAndWait();
    QPointer<GameView> game(new PlainGameView());
    game->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(game.data()));
    EXPECT_FALSE(window->isMinimized());

    ASSERT_TRUE(bus.SendPrepareForSleep(false));  // a wake-up changes nothing
    ASSERT_TRUE(bus.SendPrepareForSleep(true));
    EXPECT_TRUE(testsupport::WaitForQt([&] { return window->isMinimized() && game->isMinimized(); }))
        << "main " << window->isMinimized() << " game " << game->isMinimized();
    delete game.data();
    power::SuspendNotice::setBusAddress(QString());
}

// The portal view's notices (an unknown game type's) show as a green news
// tip over the main window.
TEST_F(SkyloomTest, PortalNoticeShowsAsANewsTipOverTheWindow) {
    showAndWait();
    const QString text = QString::fromUtf8("启动游戏类型错误[5]");
    emit window->portalView()->signShowNewsTip(text, false);
    NewsTip* tip = nullptr;
    ASSERT_TRUE(testsupport::WaitForQt([&] {
        for (NewsTip* t : window->findChildren<NewsTip*>()) {
            if (t->text() == text && t->isVisible()) tip = t;
        }
        return tip != nullptr;
    }));
    EXPECT_EQ(2, tip->hideMode());
    EXPECT_EQ(4, tip->direction());
    EXPECT_EQ(3000, tip->showTime());
    // As drawn in the window (not the shared screen, where other windows
    // may cover it): the tip's box is the notice green.
    QWidget* box = tip->container();
    const QImage shot = window->grab(QRect(box->mapTo(window.data(), QPoint(0, 0)), box->size())).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(qRgb(20, 142, 53), shot.pixel(6, shot.height() / 2) | 0xff000000u);
}

// Each gesture of the status bar replaces the test panel with a fresh,
// locked one; its debug switch drives the window's inspector, and the
// panel goes with the window.
TEST_F(SkyloomTest, StatusGestureOpensAFreshLockedTestPanel) {
    showAndWait();
    EXPECT_EQ(nullptr, window->testPanel());
    emit window->statusView()->signShowTestWidget();
    QPointer<TestWidget> first(window->testPanel());
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isWindow());
    EXPECT_EQ(nullptr, first->parentWidget());
    EXPECT_EQ(1, first->pages()->currentIndex());

    emit first->signWebInspector(QString(), true);
    EXPECT_TRUE(window->form()->widgetInspector->isVisible());
    emit first->signWebInspector(QString(), false);
    EXPECT_FALSE(window->form()->widgetInspector->isVisible());

    emit window->statusView()->signShowTestWidget();
    EXPECT_TRUE(first.isNull());
    QPointer<TestWidget> second(window->testPanel());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(1, second->pages()->currentIndex());

    delete window.data();
    EXPECT_TRUE(second.isNull());
}

TEST_F(SkyloomTest, TrayQuitEndsTheWindowAndSetsTheStopFlag) {
    showAndWait();
    EXPECT_FALSE(AppInit::isStop());
    window->trayIcon()->menu()->actions().at(1)->trigger();
    EXPECT_TRUE(window.isNull() || window->isQuitting());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()) << "the window deletes itself";
    EXPECT_TRUE(AppInit::isStop());
}

}  // namespace
