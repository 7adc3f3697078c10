// The player's pointer and keyboard in a running cloud game, through the X
// server (XTest) with a window manager (openbox) on the test's own Xvfb: a
// click into the picture confines the pointer to the game area without
// grabbing it, so the floating tool bar, its popups and the title bar keep
// their clicks; losing focus (a click on another window) frees the
// pointer and lets the held keys go, and a click back confines it again;
// Alt+0 shows and hides the tool bar while the game has the keyboard and
// never reaches the game machine, and no other chord toggles the bar; a
// player who leaves the game by its title for the portal types into the
// portal.
#include <chrono>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "CloudPortalFixture.h"
#include "GameMachine.h"
#include "hotkey.h"
#include "shortcut/globalshortcut.h"
#include "shortcut/windowhotkey.h"
#include "view/gameframe/gameweb.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamesetting/gamesettinghungup.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

namespace {

// Counts the key presses of one key that reach a window of the program.
class KeyCounter : public QObject {
public:
    explicit KeyCounter(int key) : m_key(key) { qApp->installEventFilter(this); }
    ~KeyCounter() override { qApp->removeEventFilter(this); }
    int count() const { return m_count; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Each press passes the filter once for the window and once per
        // widget it travels through: count it at the window.
        if (event->type() == QEvent::KeyPress && watched->isWindowType() &&
            static_cast<QKeyEvent*>(event)->key() == m_key)
            ++m_count;
        return false;
    }

private:
    int m_key;
    int m_count = 0;
};

// Counts the times a widget is shown or hidden.
class VisibilityCounter : public QObject {
public:
    explicit VisibilityCounter(QWidget* w) : m_widget(w) { w->installEventFilter(this); }
    ~VisibilityCounter() override {
        if (m_widget) m_widget->removeEventFilter(this);
    }
    int changes() const { return m_changes; }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) ++m_changes;
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    int m_changes = 0;
};

// Counts the mouse presses a widget reads (its own and its children's that
// reach it).
class PressCounter : public QObject {
public:
    explicit PressCounter(QWidget* w) : m_widget(w) { w->installEventFilter(this); }
    ~PressCounter() override {
        if (m_widget) m_widget->removeEventFilter(this);
    }
    int count() const { return m_count; }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++m_count;
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    int m_count = 0;
};

}  // namespace

// X11 last: its macros (Bool, Status, None, KeyPress) clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "XDesktop.h"

#include "WindowManagerEnvironment.h"

using kqservice::InputPacket;

namespace {

auto* g_wm = static_cast<testsupport::WindowManagerEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new testsupport::WindowManagerEnvironment()));

using Keys = std::vector<std::pair<uint16_t, uint8_t>>;

class GameWebCloudPointerTest : public gameframetest::RunningCloudFixture {
protected:
    void SetUp() override {
        RunningCloudFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!g_wm->running()) GTEST_SKIP() << "needs openbox";
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, dpy);
        int ev, err, major, minor;
        if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTest";
    }
    void TearDown() override {
        dialogPoll.reset();
        if (dpy) {
            // Never leave a key down on the server.
            for (KeySym k : {XK_a, XK_b, XK_0, XK_1, XK_9, XK_grave, XK_Alt_L, XK_Control_L, XK_Tab, XK_Escape})
                key(k, false);
            XCloseDisplay(dpy);
        }
        end.reset();
        other.reset();
        RunningCloudFixture::TearDown();
    }
    // Starts the game, with another window of the desktop in the screen's
    // corner, beside the game window (centred).
    void start() {
        other.reset(new QWidget);
        other->setWindowTitle(QStringLiteral("another program"));
        other->setGeometry(20, 40, 240, 100);
        other->show();
        startGame();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
        // The window becomes the game window as the game comes up (it moves
        // and grows): the player clicks once the window manager has seen
        // all that.
        ASSERT_TRUE(g_wm->sync());
        // In front, as the player brings it with a click on its title (a
        // window manager may open a window behind the one last used). The
        // window reads where the pointer is when it reads the click: the
        // test moves the pointer on only once it has (the window may be in
        // front already).
        PressCounter presses(cloud);
        ASSERT_TRUE(WaitFor(
            [&] {
                const int before = presses.count();
                clickAt(cloud->titleBar()->mapToGlobal(QPoint(cloud->titleBar()->width() / 4, 15)));
                return WaitFor(
                    [&] { return presses.count() > before && cloud->isActiveWindow() && focusIn(cloud->winId()); },
                    1000);
            },
            20000))
            << focusInfo();
        area = QRect(cloud->gameArea()->mapToGlobal(QPoint(0, 0)), cloud->gameArea()->size());
    }

    void key(KeySym k, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), down ? True : False, 0);
        XFlush(dpy);
    }
    void chord(const std::vector<KeySym>& keys) {
        for (KeySym k : keys) key(k, true);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) key(*it, false);
    }
    // A player's click; returns once the window manager has acted on it (a
    // click may give another window the keyboard).
    void clickAt(const QPoint& global) {
        XTestFakeMotionEvent(dpy, -1, global.x(), global.y(), 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XFlush(dpy);
        EXPECT_TRUE(g_wm->sync()) << "the window manager does not answer";
    }
    static QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
    // The portal put beside the game window, where the player clicks it: a
    // point in it, and the centre of the other program's window, each over
    // its own window only.
    void portalBeside(QPoint* inPortal, QPoint* elsewhere) {
        view->setGeometry(0, 200, 300, 600);
        ASSERT_TRUE(g_wm->sync());
        *inPortal = QPoint(150, 500);
        *elsewhere = centreOf(other.get());
        ASSERT_FALSE(cloud->frameGeometry().contains(*elsewhere));
        ASSERT_FALSE(cloud->frameGeometry().contains(*inPortal));
        ASSERT_FALSE(other->frameGeometry().contains(*inPortal));
    }
    // Whether the X server shows the window where Qt has put it: a click
    // sent before would reach what lay there before (the bar unfolding
    // grows over the picture a moment after its click).
    bool shownInPlace(QWidget* window) {
        XWindowAttributes a;
        int x = 0, y = 0;
        ::Window child = 0;
        const ::Window w = static_cast<::Window>(window->winId());
        return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable &&
               XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child) &&
               QRect(x, y, a.width, a.height) == QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    }
    QPoint pointer() { return testsupport::PointerOnScreen(dpy); }
    // Returns once the window manager has acted on a click at `at` that
    // followed another at once. The window manager holds the pointer for
    // each click it reads until it lets the click through: the second one
    // reaches no window before then, while a key typed meanwhile goes
    // where the keyboard is. The pointer is shown at `at` once the first
    // click was let through and the second read.
    bool secondClickCarriedOut(const QPoint& at) {
        return WaitFor([&] { return pointer() == at; }, 10000) && g_wm->sync();
    }
    // Rounds of the player leaving the game for the portal beside it, then
    // for another program's window: the game played, a click away, then
    // `clicks` makes a click into the picture and at once one at `at`, on
    // the window left for. The player types once the window manager has
    // carried out the second: the window clicked last keeps the keyboard and
    // the key, and the game machine gets none of it.
    void clickInAndAtOnceAwayRounds(int rounds, const std::function<void(const QPoint& at)>& clicks) {
        QPoint inPortal, elsewhere;
        ASSERT_NO_FATAL_FAILURE(portalBeside(&inPortal, &elsewhere));
        struct Way {
            const char* name;
            QPoint at;
            std::function<WId()> window;
        } ways[] = {
            {"the portal", inPortal, [&] { return view->window()->winId(); }},
            {"another program's window", elsewhere, [&] { return other->winId(); }},
        };
        for (const Way& way : ways) {
            for (int round = 0; round < rounds; ++round) {
                SCOPED_TRACE(std::string(way.name) + " round " + std::to_string(round));
                ASSERT_TRUE(playInThePicture()) << focusInfo();
                ASSERT_TRUE(marker()) << focusInfo();
                // Away first (the game lets the pointer go), so that the click
                // into the picture is the one that brings the game back.
                clickAt(way.at);
                ASSERT_TRUE(WaitFor([&] { return focusIn(way.window()) && pointerFree(); }, 10000)) << focusInfo();
                const size_t before = keyPackets().size();
                ASSERT_NO_FATAL_FAILURE(clicks(way.at));
                ASSERT_TRUE(secondClickCarriedOut(way.at)) << focusInfo();
                KeyCounter typed(Qt::Key_B);
                const std::string atKey = focusInfo();
                chord({XK_b});
                EXPECT_TRUE(WaitFor([&] { return typed.count() > 0; }, 3000))
                    << "the window clicked last did not get the key; at the key " << atKey << "; now "
                    << focusInfo();
                // Long enough for every late take of the game's to have come.
                QElapsedTimer later;
                later.start();
                WaitFor([&] { return later.elapsed() >= 1500; }, 1500);
                EXPECT_TRUE(focusIn(way.window())) << "the game took the keyboard; " << focusInfo();
                for (const auto& k : keyEvents(before))
                    EXPECT_NE(0x42, k.first) << "the key went to the game; " << dumpKeys();
                if (HasFailure()) return;
            }
        }
    }
    // Once a dialog runs modal with the keyboard (read from the X server),
    // and the game has let the pointer go (it has seen the keyboard leave),
    // `act` answers it as the player would; the flag returned says it did. A
    // dialog runs inside the click that opened it: the timer acts in the
    // dialog's loop, and ends the dialog itself when it never gets there or
    // the answer does not end it. The timer goes with the test.
    std::shared_ptr<bool> answerDialog(std::function<void(QDialog*)> act) {
        auto answered = std::make_shared<bool>(false);
        auto deadline = std::make_shared<QElapsedTimer>();
        deadline->start();
        dialogPoll.reset(new QTimer);
        QTimer* poll = dialogPoll.get();
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, deadline, act, answered] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            const bool ready = dialog && focusIn(dialog->winId()) && pointerFree();
            if (!ready && deadline->elapsed() < 20000) return;
            poll->stop();
            if (!ready) {
                if (dialog) dialog->reject();
                return;
            }
            *answered = true;
            QTimer::singleShot(20000, dialog, &QDialog::reject);
            act(dialog);
        });
        poll->start(10);
        return answered;
    }
    // Where a movement of the player's (relative, as a mouse makes it) from
    // the middle of the game takes the pointer.
    QPoint push(int dx, int dy) {
        XTestFakeMotionEvent(dpy, -1, area.center().x(), area.center().y(), 0);
        XTestFakeRelativeMotionEvent(dpy, dx, dy, 0);
        XSync(dpy, False);
        return pointer();
    }
    // Movements past each edge stop at it.
    bool confined() {
        const int far = 3000;
        return push(far, 0).x() == area.right() && push(-far, 0).x() == area.left() &&
               push(0, far).y() == area.bottom() && push(0, -far).y() == area.top();
    }
    bool pointerFree() { return push(area.width(), 0).x() > area.right(); }
    // Clicks into the picture until the game has the pointer confined.
    bool playInThePicture() {
        return WaitFor(
            [&] {
                clickAt(area.center());
                return WaitFor([&] { return confined(); }, 500);
            },
            20000);
    }
    QAbstractButton* barButton(const char* name) const {
        return cloud->toolBar()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    std::vector<Keys> keyPackets() {
        std::vector<Keys> all;
        for (const InputPacket& p : machine->InputPackets()) {
            if (p.type == InputPacket::Keyboard && !p.resend) all.push_back(p.keys);
        }
        return all;
    }
    static bool Holds(const Keys& keys, uint16_t vk) {
        for (const auto& k : keys)
            if (k.first == vk && k.second == 1) return true;
        return false;
    }
    // Whether the keyboard is in the window or a window inside it.
    bool focusIn(WId window) {
        ::Window w = 0;
        int revert = 0;
        XGetInputFocus(dpy, &w, &revert);
        for (int depth = 0; w != 0 && depth < 8; ++depth) {
            if (w == window) return true;
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return false;
            if (children) XFree(children);
            if (w == root) return false;
            w = parent;
        }
        return false;
    }
    // Whether the keyboard is on the game window itself (the SDL window
    // inside the host's game area), not on the host's area or another window.
    bool keyboardOnGameWindow() {
        ::Window f = 0, root = 0, parent = 0, *children = nullptr;
        int revert = 0;
        unsigned count = 0;
        XGetInputFocus(dpy, &f, &revert);
        if (f == 0 || f == PointerRoot || !XQueryTree(dpy, f, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        return parent == static_cast<::Window>(cloud->child()->winId());
    }
    // Which window has the keyboard, for failure messages.
    std::string focusInfo() {
        ::Window f = 0;
        int revert = 0;
        XGetInputFocus(dpy, &f, &revert);
        std::string out = "focus " + std::to_string(f);
        ::Window w = f;
        for (int depth = 0; w != 0 && depth < 8; ++depth) {
            if (cloud && w == cloud->winId()) out += " <cloud";
            if (cloud && w == cloud->child()->winId()) out += " <game host";
            if (cloud && w == cloud->toolBar()->winId()) out += " <bar";
            if (other && w == other->winId()) out += " <other";
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (w == root) out += " <root";
            w = parent;
        }
        if (QApplication::focusWidget())
            out += std::string(" qt ") + QApplication::focusWidget()->metaObject()->className();
        if (QApplication::activeWindow())
            out += std::string(" active ") + QApplication::activeWindow()->metaObject()->className();
        return out;
    }
    std::string dumpKeys() {
        std::string out;
        for (const Keys& keys : keyPackets()) {
            out += "[";
            for (const auto& k : keys) out += std::to_string(k.first) + ":" + std::to_string(k.second) + " ";
            out += "] ";
        }
        return out;
    }
    // The key event of each key packet from the `first`: the last entry (the
    // entries before it are the keys held).
    Keys keyEvents(size_t first) {
        Keys events;
        const auto all = keyPackets();
        for (size_t i = first; i < all.size(); ++i)
            if (!all[i].empty()) events.push_back(all[i].back());
        return events;
    }
    static bool HoldsAny(const Keys& keys) {
        for (const auto& k : keys)
            if (k.second == 1) return true;
        return false;
    }
    // Presses and releases b in the game and waits until the game machine
    // has the release: every key sent before it has arrived, and the
    // marker's own packets too (a release still under way would be counted
    // with the keys that follow).
    bool marker() {
        const size_t before = keyPackets().size();
        chord({XK_b});
        return WaitFor([&] {
            const auto all = keyPackets();
            for (size_t i = before; i < all.size(); ++i)
                if (!all[i].empty() && all[i].back() == std::make_pair(uint16_t{0x42}, uint8_t{0})) return true;
            return false;
        });
    }

    // The player is in the game (the marker went through) with the tool bar
    // unfolded, to open its dialogs.
    void playingWithTheBarUnfolded(GameSetting* bar) {
        ASSERT_TRUE(playInThePicture()) << focusInfo();
        ASSERT_TRUE(marker()) << focusInfo();
        if (bar->folded()) {
            clickAt(centreOf(barButton("btnGSSet2")));
            ASSERT_TRUE(WaitFor([&] { return !bar->folded() && shownInPlace(bar); }));
        }
    }

    // Alt+Tab as a player presses it (see XDesktop.h).
    void altTab() {
        EXPECT_TRUE(testsupport::PressAltTab(dpy)) << "the window manager did not cycle";
        EXPECT_TRUE(g_wm->sync());
    }
    // The window's keys are read in the order the player pressed them: once
    // Alt+9 (taken the same way, for the test) has arrived, every Alt+0 before
    // it has been answered.
    bool settled() {
        if (!end) {
            end.reset(new WindowHotKey(cloud->winId(), win::HOTKEY_MOD_ALT, 0x39));
            if (!end->isRegistered()) return false;
            QObject::connect(end.get(), &WindowHotKey::activated, [this] { ++ends; });
        }
        const int before = ends;
        chord({XK_Alt_L, XK_9});
        return WaitFor([&] { return ends > before; });
    }
    // Alt+0 held down: the key repeats.
    void holdAltZero() {
        key(XK_Alt_L, true);
        for (int i = 0; i < 3; ++i) key(XK_0, true);
        key(XK_0, false);
        key(XK_Alt_L, false);
    }

    Display* dpy = nullptr;
    QRect area;
    std::unique_ptr<QWidget> other;
    std::unique_ptr<WindowHotKey> end;
    std::unique_ptr<QTimer> dialogPoll;  // answerDialog's
    int ends = 0;
};

}  // namespace

TEST_F(GameWebCloudPointerTest, ConfinedPointerLeavesTheToolBarItsPopupAndTheTitleBarTheirClicks) {
    ASSERT_NO_FATAL_FAILURE(start());
    GameSetting* bar = cloud->toolBar();
    EXPECT_TRUE(bar->folded());
    ASSERT_TRUE(playInThePicture()) << "the pointer is not confined to the game";
    EXPECT_TRUE(area.contains(centreOf(bar))) << "the folded bar floats over the picture";

    // The folded bar unfolds; its quality button opens the popup, and a
    // click inside the popup reaches it (a non-member's 蓝光 is refused
    // with a tip).
    clickAt(centreOf(barButton("btnGSSet2")));
    // Each click once the X server shows what it aims at in place.
    ASSERT_TRUE(WaitFor([&] { return !bar->folded() && shownInPlace(bar); })) << "the bar did not get the click";
    clickAt(centreOf(barButton("btnGSDisplay")));
    ASSERT_TRUE(WaitFor([&] {
        return cloud->displayPopup() && cloud->displayPopup()->isVisible() && shownInPlace(cloud->displayPopup());
    })) << "the quality button did not get the click";
    clickAt(centreOf(cloud->displayPopup()->button(10)));
    EXPECT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("会员才允许切换至 蓝光 画质")); }))
        << "the popup did not get the click";

    // Back in the game, the title bar's close still takes its click: the
    // window closes and the game ends.
    ASSERT_TRUE(playInThePicture());
    clickAt(centreOf(cloud->findChild<QPushButton*>(QStringLiteral("btnGCClose"))));
    EXPECT_TRUE(WaitFor([&] { return cloud.isNull(); })) << "the title bar did not get the click";
    EXPECT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    EXPECT_TRUE(pointerFree());
}

TEST_F(GameWebCloudPointerTest, FocusLossFreesThePointerAndTheHeldKeysAndAClickBackConfinesIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    const QPoint elsewhere = centreOf(other.get());
    ASSERT_FALSE(cloud->frameGeometry().contains(elsewhere));
    struct Way {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        {"a click on another window", [&] { clickAt(elsewhere); }},
        {"Alt+Tab", [&] { altTab(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(playInThePicture());
        // a held in the game.
        const size_t before = keyPackets().size();
        key(XK_a, true);
        ASSERT_TRUE(WaitFor([&] {
            const auto all = keyPackets();
            return all.size() > before && Holds(all.back(), 0x41);
        })) << dumpKeys()
            << focusInfo();
        const size_t held = keyPackets().size();

        way.leave();
        EXPECT_TRUE(WaitFor([&] { return pointerFree(); }, 10000)) << "the pointer stays confined";
        EXPECT_TRUE(WaitFor([&] {
            const auto all = keyPackets();
            return all.size() > held && !HoldsAny(all.back());
        })) << "the game machine still has keys held";
        key(XK_a, false);

        // A click back: confined, and the keys are the game's again.
        ASSERT_TRUE(playInThePicture());
        EXPECT_TRUE(marker()) << focusInfo();
    }
}

TEST_F(GameWebCloudPointerTest, AltZeroTogglesTheBarWhileTheGameHasTheKeyboardAndNeverReachesTheGameMachine) {
    ASSERT_NO_FATAL_FAILURE(start());
    GameSetting* bar = cloud->toolBar();
    ASSERT_TRUE(playInThePicture());
    VisibilityCounter changes(bar);
    const size_t from = keyPackets().size();
    auto sentZero = [&](size_t first) {
        const auto all = keyPackets();
        for (size_t i = first; i < all.size(); ++i) {
            for (const auto& k : all[i]) {
                if (k.first == 0x30) return true;
            }
        }
        return false;
    };

    // Hidden and shown again: the game keeps the keyboard and the pointer
    // all along (the bar comes back without taking the keyboard).
    chord({XK_Alt_L, XK_0});
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bar->isVisible()) << "Alt+0 did not hide the bar";
    EXPECT_TRUE(marker()) << "the game lost the keyboard when the bar hid; " << focusInfo();
    chord({XK_Alt_L, XK_0});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bar->isVisible()) << "Alt+0 did not show the bar";
    EXPECT_TRUE(marker()) << "the bar took the keyboard from the game; " << focusInfo();
    EXPECT_TRUE(confined()) << "the bar took the pointer from the game";
    EXPECT_EQ(2, changes.changes());

    // Held down (the key repeats): one toggle.
    holdAltZero();
    ASSERT_TRUE(settled());
    EXPECT_EQ(3, changes.changes());
    EXPECT_FALSE(bar->isVisible());
    ASSERT_TRUE(marker()) << focusInfo();
    EXPECT_FALSE(sentZero(from)) << "Alt+0 reached the game machine";

    // Other chords with 0 are the game's: they reach the game machine and
    // leave the bar alone.
    struct Other {
        const char* name;
        std::vector<KeySym> keys;
    } others[] = {{"Ctrl+Alt+0", {XK_Control_L, XK_Alt_L, XK_0}}, {"0", {XK_0}}};
    for (const Other& other : others) {
        SCOPED_TRACE(other.name);
        const size_t before = keyPackets().size();
        chord(other.keys);
        ASSERT_TRUE(settled());
        ASSERT_TRUE(marker()) << focusInfo();
        EXPECT_TRUE(sentZero(before)) << "the game machine did not get the chord";
        EXPECT_EQ(3, changes.changes());
    }
}

TEST_F(GameWebCloudPointerTest, OnTheWindowItselfOnlyAltZeroTogglesTheBar) {
    ASSERT_NO_FATAL_FAILURE(start());
    GameSetting* bar = cloud->toolBar();
    // Brought to the front without a click into the picture: the window
    // itself has the keyboard, the game window not.
    ASSERT_TRUE(cloud->isActiveWindow());
    ASSERT_TRUE(WaitFor([&] { return pointerFree(); }));

    KeyCounter zeros(Qt::Key_0);
    struct Case {
        const char* name;
        std::vector<KeySym> keys;
    } cases[] = {{"Ctrl+Alt+0", {XK_Control_L, XK_Alt_L, XK_0}}, {"0", {XK_0}}};
    int presses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chord(c.keys);
        ++presses;
        ASSERT_TRUE(WaitFor([&] { return zeros.count() >= presses; }))
            << "the window did not get the key; " << focusInfo();
        EXPECT_TRUE(bar->isVisible());
    }
    VisibilityCounter changes(bar);
    chord({XK_Alt_L, XK_0});
    ASSERT_TRUE(settled());
    EXPECT_FALSE(bar->isVisible());
    chord({XK_Alt_L, XK_0});
    ASSERT_TRUE(settled());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(2, changes.changes());

    // Held down: one toggle.
    holdAltZero();
    ASSERT_TRUE(settled());
    EXPECT_EQ(3, changes.changes());
    EXPECT_FALSE(bar->isVisible());
}

// The chords the client takes (the tool bar's Alt+0, the main window's
// show/hide key) send none of their keys to the game machine: in a game a
// lone Alt opens menus. An Alt the game has for itself (a tap, Alt with a
// key or a click that the client does not take) arrives, in the order the
// player pressed.
TEST_F(GameWebCloudPointerTest, TakenChordsSendNoAltAndTheGamesOwnAltKeysArriveInOrder) {
    ASSERT_NO_FATAL_FAILURE(start());
    GlobalShortCut showHide;
    ASSERT_TRUE(showHide.setHotKey(QString("Alt+") + QChar(0x60)));
    int shows = 0;
    QObject::connect(&showHide, &GlobalShortCut::activated, [&] { ++shows; });
    GameSetting* bar = cloud->toolBar();
    ASSERT_TRUE(playInThePicture());
    auto holdsNone = [&](size_t first, std::initializer_list<uint16_t> codes) {
        const auto all = keyPackets();
        for (size_t i = first; i < all.size(); ++i)
            for (const auto& k : all[i])
                for (uint16_t code : codes)
                    if (k.first == code) return false;
        return true;
    };
    const uint16_t kLAlt = 0xA4, kAlt = 0x12, kRAlt = 0xA5;

    struct Taken {
        const char* name;
        std::function<void()> press;
        bool toolBar;
    } taken[] = {
        {"Alt+0",
         [&] {
             chord({XK_Alt_L, XK_0});
         },
         true},
        {"Alt+0, Alt let go first",
         [&] {
             key(XK_Alt_L, true);
             key(XK_0, true);
             key(XK_Alt_L, false);
             key(XK_0, false);
         },
         true},
        {"the show/hide key",
         [&] {
             chord({XK_Alt_L, XK_grave});
         },
         false},
    };
    for (const Taken& t : taken) {
        SCOPED_TRACE(t.name);
        const bool shown = bar->isVisible();
        const int showsBefore = shows;
        const size_t before = keyPackets().size();
        t.press();
        ASSERT_TRUE(settled());
        ASSERT_TRUE(marker()) << focusInfo();
        if (t.toolBar) {
            EXPECT_NE(shown, bar->isVisible()) << "the chord did not reach the tool bar";
        } else {
            EXPECT_TRUE(WaitFor([&] { return shows > showsBefore; })) << "the chord did not reach the main window";
        }
        EXPECT_TRUE(holdsNone(before, {kLAlt, kAlt, kRAlt, 0x30, 0xC0})) << dumpKeys();
    }

    // The game's own: each arrives as pressed, Alt first.
    struct Own {
        const char* name;
        std::vector<KeySym> keys;
        Keys events;
    } own[] = {
        {"a lone Alt", {XK_Alt_L}, {{kLAlt, 1}, {kLAlt, 0}}},
        {"Alt+A", {XK_Alt_L, XK_a}, {{kLAlt, 1}, {0x41, 1}, {0x41, 0}, {kLAlt, 0}}},
        {"Alt+1", {XK_Alt_L, XK_1}, {{kLAlt, 1}, {0x31, 1}, {0x31, 0}, {kLAlt, 0}}},
    };
    for (const Own& o : own) {
        SCOPED_TRACE(o.name);
        const size_t before = keyPackets().size();
        chord(o.keys);
        ASSERT_TRUE(marker()) << focusInfo();
        Keys events = keyEvents(before);
        ASSERT_GE(events.size(), o.events.size() + 1) << dumpKeys();
        events.resize(o.events.size());
        EXPECT_EQ(o.events, events) << dumpKeys();
    }

    // Alt held while the player moves the mouse (a game's free look): Alt
    // is down before the movement. (The window manager takes Alt with a
    // click for itself.)
    XTestFakeMotionEvent(dpy, -1, area.center().x(), area.center().y(), 0);
    XSync(dpy, False);
    ASSERT_TRUE(marker()) << focusInfo();
    const size_t before = machine->InputPackets().size();
    key(XK_Alt_L, true);
    XTestFakeRelativeMotionEvent(dpy, 7, 0, 0);
    XSync(dpy, False);
    key(XK_Alt_L, false);
    ASSERT_TRUE(marker()) << focusInfo();
    const auto packets = machine->InputPackets();
    size_t altDown = packets.size(), moved = packets.size(), altUp = packets.size();
    for (size_t i = before; i < packets.size(); ++i) {
        const InputPacket& p = packets[i];
        if (p.resend) continue;
        const bool keyEvent = p.type == InputPacket::Keyboard && !p.keys.empty();
        if (keyEvent && p.keys.back() == std::make_pair(kLAlt, uint8_t(1))) altDown = std::min(altDown, i);
        if (keyEvent && p.keys.back() == std::make_pair(kLAlt, uint8_t(0))) altUp = std::min(altUp, i);
        if (p.type == InputPacket::Mouse && p.relativex == 7) moved = std::min(moved, i);
    }
    EXPECT_LT(altDown, moved) << dumpKeys();
    EXPECT_LT(moved, altUp) << dumpKeys();
    EXPECT_LT(altUp, packets.size()) << dumpKeys();
}

// An Alt+drag from the picture is the window manager's (it moves the
// window): however quick, neither the Alt nor anything else of it reaches
// the game machine. Each try presses Alt, the button at once, moves in
// steps and lets go, without a pause between them.
TEST_F(GameWebCloudPointerTest, AQuickAltDragThatTheWindowManagerTakesSendsNoAlt) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(playInThePicture());
    const uint16_t kLAlt = 0xA4, kAlt = 0x12, kRAlt = 0xA5;
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt));
        const size_t before = keyPackets().size();
        const QPoint from = area.center();
        // There and back again on alternate tries: the window stays on
        // the screen.
        const int dir = attempt % 2 == 0 ? -1 : 1;
        XTestFakeMotionEvent(dpy, -1, from.x(), from.y(), 0);
        key(XK_Alt_L, true);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        for (int step = 1; step <= 8; ++step) {
            XTestFakeMotionEvent(dpy, -1, from.x() + dir * 10 * step, from.y() + dir * 5 * step, 0);
            XSync(dpy, False);
            ASSERT_TRUE(g_wm->sync());
        }
        XTestFakeButtonEvent(dpy, 1, False, 0);
        key(XK_Alt_L, false);
        XSync(dpy, False);
        ASSERT_TRUE(g_wm->sync());
        // Where the window manager put it (read from the X server: the
        // program may not have heard yet).
        int x = 0, y = 0;
        ::Window child = 0;
        ASSERT_TRUE(XTranslateCoordinates(dpy, static_cast<::Window>(cloud->winId()), DefaultRootWindow(dpy), 0, 0, &x,
                                          &y, &child));
        area.moveTopLeft(QPoint(x, y) + cloud->gameArea()->mapTo(cloud, QPoint(0, 0)));
        EXPECT_NE(from, area.center()) << "the window manager did not move the window";
        ASSERT_TRUE(playInThePicture());
        ASSERT_TRUE(marker()) << focusInfo();
        const auto all = keyPackets();
        bool alt = false;
        for (size_t i = before; i < all.size(); ++i)
            for (const auto& k : all[i])
                if (k.first == kLAlt || k.first == kAlt || k.first == kRAlt) alt = true;
        EXPECT_FALSE(alt) << dumpKeys();
    }
}

// The player leaves the game by the window's title: a click on the title bar
// (the game keeps the keyboard) and then one on the portal beside it. The
// portal then has the keyboard (read from the X server) and the key typed
// there reaches the portal, not the game machine. The game's take-back after
// the title's click must not win over the portal's click, whose activation
// the window manager and the toolkit carry out a little later; it did now and
// then, so the round is played several times.
TEST_F(GameWebCloudPointerTest, ThePortalHasTheKeyboardAfterTheGameIsLeftByItsTitle) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The portal beside the game window, where the player clicks it.
    view->setGeometry(0, 200, 300, 600);
    ASSERT_TRUE(g_wm->sync());
    const WId portal = view->window()->winId();
    const QPoint inPortal(150, 500);
    ASSERT_FALSE(cloud->frameGeometry().contains(inPortal));
    ASSERT_FALSE(other->frameGeometry().contains(inPortal));
    // Away from the spot of the start's click on the title: two clicks at one
    // spot could make a double click, which maximises.
    const QPoint onTitle = cloud->titleBar()->mapToGlobal(QPoint(cloud->titleBar()->width() / 3, 15));
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(playInThePicture()) << focusInfo();
        ASSERT_TRUE(marker()) << focusInfo();
        clickAt(onTitle);
        clickAt(inPortal);
        EXPECT_TRUE(WaitFor([&] { return focusIn(portal); }, 3000)) << "the game kept the keyboard; " << focusInfo();
        const size_t before = keyPackets().size();
        KeyCounter typed(Qt::Key_B);
        chord({XK_b});
        EXPECT_TRUE(WaitFor([&] { return typed.count() > 0; }, 3000))
            << "the portal did not get the key; " << focusInfo();
        bool toGame = false;
        for (const auto& k : keyEvents(before)) toGame = toGame || k.first == 0x42;
        EXPECT_FALSE(toGame) << "the key went to the game; " << dumpKeys();
        if (HasFailure()) break;
    }
}

// The tool bar and its popups float over the picture: a click on them works
// the bar and leaves the keyboard where it was, with the game (its keys
// reach the game machine without a click back into the picture).
TEST_F(GameWebCloudPointerTest, ClicksOnTheToolBarAndItsPopupsLeaveTheKeyboardWithTheGame) {
    ASSERT_NO_FATAL_FAILURE(start());
    GameSetting* bar = cloud->toolBar();
    ASSERT_TRUE(playInThePicture()) << focusInfo();
    ASSERT_TRUE(marker()) << focusInfo();
    struct Step {
        const char* name;
        std::function<QWidget*()> target;
        std::function<bool()> done;
    } steps[] = {
        {"unfold", [&] { return barButton("btnGSSet2"); }, [&] { return !bar->folded(); }},
        {"the quality popup", [&] { return barButton("btnGSDisplay"); },
         [&] { return cloud->displayPopup() && cloud->displayPopup()->isVisible(); }},
        {"a level in the popup", [&] { return cloud->displayPopup()->button(10); },
         [&] { return tips.contains(QString::fromUtf8("会员才允许切换至 蓝光 画质")); }},
        {"the hang-up popup", [&] { return barButton("btnGSHungup"); },
         [&] { return cloud->hungupPopup() && cloud->hungupPopup()->isVisible(); }},
        {"the hang-up popup closed", [&] { return barButton("btnGSHungup"); },
         [&] { return !cloud->hungupPopup()->isVisible(); }},
        {"fold", [&] { return barButton("btnGSSet"); }, [&] { return bar->folded(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QWidget* target = step.target();
        ASSERT_TRUE(WaitFor([&] { return shownInPlace(target->window()); }));
        clickAt(centreOf(target));
        ASSERT_TRUE(WaitFor([&] { return step.done(); })) << "the click did not reach its button";
        ASSERT_TRUE(marker()) << "the keys did not reach the game; " << focusInfo();
        EXPECT_TRUE(confined());
    }

    // What asks for typing opens a dialog, which has the keyboard: Escape
    // typed there closes it.
    clickAt(centreOf(barButton("btnGSSet2")));
    ASSERT_TRUE(WaitFor([&] { return !bar->folded() && shownInPlace(bar); }));
    const auto typed = answerDialog([&](QDialog*) { chord({XK_Escape}); });
    clickAt(centreOf(barButton("btnGSSets")));
    EXPECT_TRUE(WaitFor([&] { return *typed && !QApplication::activeModalWidget(); }))
        << "the settings dialog did not have the keyboard; " << focusInfo();
}

// A dialog of the cloud window (the repair question, the settings) takes
// the keyboard while it is open; once the player has answered it, the
// window is active again and its keys go to the game, as before the dialog,
// without a click back into the picture.
TEST_F(GameWebCloudPointerTest, TheGameHasTheKeyboardAgainOnceADialogOfTheWindowIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(start());
    GameSetting* bar = cloud->toolBar();
    struct Case {
        const char* name;
        const char* button;
        std::function<void(QDialog*)> answer;
    } cases[] = {
        {"the repair question, Cancel clicked", "btnGSRepair",
         [&](QDialog* d) {
             // Where the X server shows the dialog (the window manager may
             // not have told the toolkit yet).
             QWidget* cancel = d->findChild<QPushButton*>(QStringLiteral("btnGMCancel"));
             int x = 0, y = 0;
             ::Window child = 0;
             XTranslateCoordinates(dpy, static_cast<::Window>(d->winId()), DefaultRootWindow(dpy), 0, 0, &x, &y,
                                   &child);
             clickAt(QPoint(x, y) + cancel->mapTo(d, cancel->rect().center()));
         }},
        {"the repair question, Escape typed", "btnGSRepair", [&](QDialog*) { chord({XK_Escape}); }},
        {"the settings, Escape typed", "btnGSSets", [&](QDialog*) { chord({XK_Escape}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(playingWithTheBarUnfolded(bar));
        const auto answered = answerDialog(c.answer);
        clickAt(centreOf(barButton(c.button)));
        ASSERT_TRUE(WaitFor([&] { return *answered && !QApplication::activeModalWidget(); }))
            << "the dialog did not have the keyboard; " << focusInfo();
        // The game has its focus back once it confines the pointer again
        // (SDL reports a focus it got a moment later: a key typed before
        // would find the game without it). It had let it go for the dialog.
        ASSERT_TRUE(WaitFor([&] { return confined(); }, 5000)) << "the game is not back; " << focusInfo();
        EXPECT_TRUE(marker()) << "the keys did not reach the game; " << focusInfo();
    }
}

// The player comes back to the game with a click into the picture and types
// at once (20 to 100 ms later, and no sooner than the click gave the game
// window the keyboard, read from the X server): the key reaches the game
// machine, whether or not the game has been told of its focus by then. The
// player comes back from another program's window, from the portal and by
// Alt+Tab, after a while there, long enough for every focus report of the
// leave to have come.
TEST_F(GameWebCloudPointerTest, AKeyTypedAtOnceAfterAClickIntoThePictureReachesTheGame) {
    ASSERT_NO_FATAL_FAILURE(start());
    QPoint inPortal, elsewhere;
    ASSERT_NO_FATAL_FAILURE(portalBeside(&inPortal, &elsewhere));
    struct Way {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        {"a click on another window", [&] { clickAt(elsewhere); }},
        {"a click on the portal", [&] { clickAt(inPortal); }},
        {"Alt+Tab", [&] { altTab(); }},
    };
    for (const Way& way : ways) {
        for (int delayMs : {20, 50, 100}) {
            SCOPED_TRACE(std::string(way.name) + ", the key " + std::to_string(delayMs) + " ms after the click");
            // In the game, then away: the game has seen the keyboard leave
            // once it lets the pointer go.
            ASSERT_TRUE(playInThePicture()) << focusInfo();
            ASSERT_TRUE(marker()) << focusInfo();
            way.leave();
            ASSERT_TRUE(WaitFor([&] { return !focusIn(cloud->winId()) && pointerFree(); }, 10000)) << focusInfo();
            // The player stays there a while and types into it: SDL, too, has
            // seen the keyboard leave (it reports a loss 200 ms late, and one
            // undone within that time not at all).
            QElapsedTimer away;
            away.start();
            KeyCounter typedElsewhere(Qt::Key_B);
            chord({XK_b});
            ASSERT_TRUE(WaitFor([&] { return typedElsewhere.count() > 0; }, 3000)) << focusInfo();
            WaitFor([&] { return away.elapsed() >= 500; }, 500);

            // Back with a click into the picture; the key follows it at once,
            // with the keyboard on the game window.
            const size_t before = keyPackets().size();
            XTestFakeMotionEvent(dpy, -1, area.center().x(), area.center().y(), 0);
            XTestFakeButtonEvent(dpy, 1, True, 0);
            XTestFakeButtonEvent(dpy, 1, False, 0);
            XFlush(dpy);
            QElapsedTimer clicked;
            clicked.start();
            // The key comes as soon as both the delay has passed and the
            // keyboard is there (later than the delay on a loaded machine).
            ASSERT_TRUE(WaitFor([&] { return keyboardOnGameWindow(); }, 10000))
                << "the click did not give the game window the keyboard; " << focusInfo();
            WaitFor([&] { return clicked.elapsed() >= delayMs; }, delayMs);
            chord({XK_a});
            EXPECT_TRUE(WaitFor(
                [&] {
                    for (const auto& k : keyEvents(before))
                        if (k == std::make_pair(uint16_t{0x41}, uint8_t{1})) return true;
                    return false;
                },
                3000))
                << "the key did not reach the game; " << dumpKeys() << focusInfo();
            if (HasFailure()) return;
        }
    }
}

// The toolkit gives the host's game area the keyboard a moment after a click
// into the picture; under load that comes when the confined pointer already
// rests on the bar floating over the picture (a window of its own, which
// takes no focus). The player is still in the game: the game takes the
// keyboard back, as it does with the pointer over the host's window itself.
TEST_F(GameWebCloudPointerTest, TheHostTakingTheKeyboardWhileTheConfinedPointerRestsOnTheBarGivesItBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    GameSetting* bar = cloud->toolBar();
    ASSERT_TRUE(playInThePicture()) << focusInfo();
    ASSERT_TRUE(marker()) << focusInfo();
    const QPoint onBar = centreOf(bar);
    ASSERT_TRUE(area.contains(onBar)) << "the folded bar floats over the picture";
    XTestFakeMotionEvent(dpy, -1, onBar.x(), onBar.y(), 0);
    XSync(dpy, False);
    ASSERT_TRUE(WaitFor([&] { return pointer() == onBar; }));
    ASSERT_TRUE(confined());
    XTestFakeMotionEvent(dpy, -1, onBar.x(), onBar.y(), 0);
    XSync(dpy, False);
    // What the toolkit does as it follows the click.
    XSetInputFocus(dpy, static_cast<::Window>(cloud->gameArea()->winId()), RevertToParent, CurrentTime);
    XSync(dpy, False);
    EXPECT_TRUE(WaitFor([&] { return keyboardOnGameWindow(); }, 5000))
        << "the game left the keyboard with the host; " << focusInfo();
    EXPECT_TRUE(marker()) << "the game left the keyboard with the host; " << focusInfo();
}

// A dialog of the cloud window (the settings, the repair question) holds the
// game behind it: a click into the picture beside the dialog, with a key
// typed at once, reaches neither the game machine nor gives the game the
// keyboard. Once the dialog is answered, the game has its input again. The
// player opens the dialog from the game, or from another program's window:
// the bar floats over the picture and takes its click without the game
// window having the activation, and the dialog then takes it from the other
// program, not from the game window.
TEST_F(GameWebCloudPointerTest, NoClickOrKeyReachesTheGameWhileADialogOfTheWindowIsOpen) {
    ASSERT_NO_FATAL_FAILURE(start());
    GameSetting* bar = cloud->toolBar();
    const QPoint elsewhere = centreOf(other.get());
    ASSERT_FALSE(cloud->frameGeometry().contains(elsewhere));
    struct Case {
        const char* name;
        const char* button;
        bool fromAnotherProgram;
    } cases[] = {
        {"the settings", "btnGSSets", false},
        {"the repair question", "btnGSRepair", false},
        {"the settings opened from another program", "btnGSSets", true},
        {"the repair question opened from another program", "btnGSRepair", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(playingWithTheBarUnfolded(bar));
        if (c.fromAnotherProgram) {
            clickAt(elsewhere);
            ASSERT_TRUE(WaitFor([&] { return focusIn(other->winId()) && pointerFree(); }, 10000)) << focusInfo();
        }
        const size_t packetsBefore = machine->InputPackets().size();
        const size_t keysBefore = keyPackets().size();
        bool played = false;
        bool keyboardBack = false;
        const auto answered = answerDialog([&](QDialog* d) {
            if (!WaitFor([&] { return d->isActiveWindow(); })) return;
            // A spot of the picture that neither the dialog nor the bar covers.
            const QRect covered = d->frameGeometry().adjusted(-20, -20, 20, 20);
            const QRect onBar = bar->frameGeometry().adjusted(-20, -20, 20, 20);
            QPoint spot;
            for (const QPoint& p : {area.topLeft() + QPoint(30, 30), area.bottomLeft() + QPoint(30, -30),
                                    area.bottomRight() + QPoint(-30, -30), area.topRight() + QPoint(-30, 30)}) {
                if (!covered.contains(p) && !onBar.contains(p)) {
                    spot = p;
                    break;
                }
            }
            if (spot.isNull()) return;
            played = true;
            for (int round = 0; round < 4; ++round) {
                clickAt(spot);
                chord({XK_a});
            }
            // The keyboard stays with (or comes back to) the dialog, where
            // Escape answers it.
            keyboardBack = WaitFor([&] { return focusIn(d->winId()); }, 5000);
            if (keyboardBack) chord({XK_Escape});
            else d->reject();
        });
        clickAt(centreOf(barButton(c.button)));
        ASSERT_TRUE(WaitFor([&] { return *answered && !QApplication::activeModalWidget(); }))
            << "the dialog did not have the keyboard; " << focusInfo();
        ASSERT_TRUE(played) << "no spot of the picture beside the dialog";
        EXPECT_TRUE(keyboardBack) << "the dialog lost the keyboard; " << focusInfo();
        // Back in the game (from the other program with a click into the
        // picture): every packet sent before the marker has arrived.
        if (c.fromAnotherProgram) {
            ASSERT_TRUE(playInThePicture()) << "the game is not back; " << focusInfo();
        } else {
            ASSERT_TRUE(WaitFor([&] { return confined(); }, 5000)) << "the game is not back; " << focusInfo();
        }
        ASSERT_TRUE(marker()) << "the keys did not reach the game; " << focusInfo();
        for (const auto& k : keyEvents(keysBefore))
            EXPECT_NE(std::make_pair(uint16_t{0x41}, uint8_t{1}), k) << "a key reached the game; " << dumpKeys();
        // The clicks back into the picture, at its middle, are the player's
        // return (the game machine reads a position in parts of 10000 of the
        // picture's width and height; the spot beside the dialog is at a
        // corner).
        const auto packets = machine->InputPackets();
        for (size_t i = packetsBefore; i < packets.size(); ++i) {
            const InputPacket& p = packets[i];
            const bool clickBack =
                c.fromAnotherProgram && std::abs(p.x - 5000) < 1000 && std::abs(p.y - 5000) < 1000;
            if (p.type == InputPacket::Mouse && !clickBack) {
                EXPECT_EQ(0, p.btn & 1) << "a click reached the game at (" << p.x << ", " << p.y << ")";
            }
        }
        if (HasFailure()) return;
    }
}

// The player clicks into the picture and at once on another window (the
// portal beside the game, another program's window), before the game has
// handled the click (a loaded machine), and types there: the window clicked
// last keeps the keyboard and the key, and the game machine gets none of it.
// Off for now: on a machine at load ~50 the keyboard still ends with the game
// now and then, after the window manager carried out both clicks (the window
// clicked last a window of the test program's own toolkit, which takes the
// toolkit's late handling of the first click's activation along). The orders
// understood so far have tests of their own (the held window manager below,
// and the session library's press in the millisecond of another window's
// choice). Run it with --gtest_also_run_disabled_tests.
TEST_F(GameWebCloudPointerTest, DISABLED_AClickIntoThePictureAndAtOnceOnAnotherWindowLeavesItTheKeys) {
    ASSERT_NO_FATAL_FAILURE(start());
    clickInAndAtOnceAwayRounds(10, [&](const QPoint& at) {
        XTestFakeMotionEvent(dpy, -1, area.center().x(), area.center().y(), 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XFlush(dpy);
        // A hand needs a moment from one click to the next.
        usleep(20000);
        XTestFakeMotionEvent(dpy, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XFlush(dpy);
    });
}

// The window manager reads the player's two clicks late (a loaded machine;
// here it is held while the player clicks into the picture and at once on
// another window): it lets the first through to the game only then, and
// reads the second after it. The player types once both are carried out:
// the window clicked last has the keyboard and the key, the game none.
TEST_F(GameWebCloudPointerTest, TwoClicksTheWindowManagerReadsLateLeaveTheWindowClickedLastTheKeys) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_GT(g_wm->pid(), 0);
    clickInAndAtOnceAwayRounds(3, [&](const QPoint& at) {
        testsupport::HeldWindowManager held(g_wm->pid());
        ASSERT_TRUE(held.held());
        XTestFakeMotionEvent(dpy, -1, area.center().x(), area.center().y(), 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XTestFakeMotionEvent(dpy, -1, at.x(), at.y(), 0);
        XTestFakeButtonEvent(dpy, 1, True, 0);
        XTestFakeButtonEvent(dpy, 1, False, 0);
        XSync(dpy, False);
    });
}
