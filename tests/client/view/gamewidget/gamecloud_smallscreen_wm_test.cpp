// The cloud window on a small screen: 1366 x 768 at 100 dots per inch, where
// Qt scales the program by 1.04, under a window manager (openbox, started by
// the test program's main), as the X server shows it. The start page with a
// long failure text, the running game's picture and its unfolded tool bar
// stay on the screen, and the picture keeps the stream's shape, also
// maximised.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Display.h"
#include "QtWaitFor.h"
#include "other/outsidetext.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "WindowManager.h"
#include "XTestInput.h"
#include "XWindowFacts.h"

namespace {

std::string Text(const QRect& r) {
    return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

Display* X() { return testsupport::TestXServer(); }

// Where the X server shows a native window (device pixels, root coordinates).
using testsupport::OnScreen;

// The screen as the X server has it (device pixels).
QRect RootArea() {
    XWindowAttributes a;
    if (!X() || !XGetWindowAttributes(X(), DefaultRootWindow(X()), &a)) return QRect();
    return QRect(0, 0, a.width, a.height);
}

// Where the X server shows a widget inside its window: the window's place
// read from the X server, the widget's within it from Qt, in device pixels.
QRect InWindowOnScreen(const QWidget* widget) {
    const QWidget* window = widget->window();
    const QRect w = OnScreen(window->winId());
    const qreal scale = window->devicePixelRatioF();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return QRect(w.x() + qRound(at.x() * scale), w.y() + qRound(at.y() * scale), qRound(widget->width() * scale),
                 qRound(widget->height() * scale));
}

// Whether the window manager holds a window maximised both ways, as its
// _NET_WM_STATE says.
bool MaximisedByTheWindowManager(unsigned long id) {
    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(X(), id, XInternAtom(X(), "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        const Atom* a = reinterpret_cast<const Atom*>(data);
        states.assign(a, a + count);
    }
    if (data) XFree(data);
    auto has = [&](const char* name) {
        return std::find(states.begin(), states.end(), XInternAtom(X(), name, False)) != states.end();
    };
    return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// A task list or pager asks the window manager to take a window's maximised
// state away (the player's restore outside the window).
void RestoreByTheWindowManager(unsigned long id) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.message_type = XInternAtom(X(), "_NET_WM_STATE", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 0;  // remove
    ev.xclient.data.l[1] = static_cast<long>(XInternAtom(X(), "_NET_WM_STATE_MAXIMIZED_VERT", False));
    ev.xclient.data.l[2] = static_cast<long>(XInternAtom(X(), "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    ev.xclient.data.l[3] = 2;  // from a pager
    XSendEvent(X(), DefaultRootWindow(X()), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(X());
}

// Everything Qt and the window manager still had to do for the windows is
// done.
void Settle() {
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ASSERT_TRUE(testsupport::WindowManager::syncWithRunning());
    }
    QCoreApplication::processEvents();
}

class SmallScreenCloud : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveDisplay() || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        ASSERT_EQ(QRect(0, 0, 1366, 768), RootArea());
        ASSERT_GT(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.03);
        // With the assistant: the tallest bar (60 x 630).
        T_GameCloudParam param;
        param.game_platform = "steam";
        window.reset(new GameCloud(param));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setCompletionPause(10);
        // As the portal host opens it, and as a start shows it.
        window->moveToScreenCenter(0, 400, 200);
        window->slotsFullScreen(false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        Settle();
    }
    void TearDown() override { window.reset(); }

    // The game shown, as a completed start shows it.
    void StartTheGame() {
        window->slotsStartGameProcess(200, QString(), 100, 1, true);
        ASSERT_TRUE(testsupport::WaitForQt([&] { return window->child()->gameShown(); }, 60000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
        Settle();
    }

    // The folded bar lies on the picture, 50 px (device: scaled) below its
    // top.
    void ExpectFoldedAtItsPlace(const QRect& folded, const QRect& picture) {
        EXPECT_TRUE(picture.contains(folded)) << "bar " << Text(folded) << " picture " << Text(picture);
        const int below = qRound(50 * window->devicePixelRatioF());
        EXPECT_LE(std::abs(folded.top() - picture.top() - below), 2) << Text(folded) << " " << Text(picture);
    }

    // The player clicks the bar's own button that folds it (`fold`) or
    // unfolds it, through the X server.
    void ClickFoldButton(bool fold) {
        GameSetting* bar = window->toolBar();
        ASSERT_EQ(fold, !bar->folded());
        auto* button = bar->findChild<QPushButton*>(fold ? "btnGSSet" : "btnGSSet2");
        ASSERT_NE(nullptr, button);
        const QRect at = InWindowOnScreen(button);
        testsupport::XTestInput input;
        ASSERT_TRUE(input.ok());
        input.Click(at.center().x(), at.center().y());
        ASSERT_TRUE(testsupport::WaitForQt([&] { return bar->folded() == fold; }, 30000));
        Settle();
    }

    // The player resizes the window as the window manager offers it: Alt
    // and the right button pressed at `from`, the pointer moved by `by` in
    // steps, then let go.
    void AltRightDrag(const QPoint& from, const QPoint& by) {
        Display* d = X();
        const KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
        XTestFakeMotionEvent(d, -1, from.x(), from.y(), 0);
        XTestFakeKeyEvent(d, alt, True, 0);
        XTestFakeButtonEvent(d, 3, True, 0);
        XSync(d, False);
        ASSERT_NO_FATAL_FAILURE(Settle());
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            XTestFakeMotionEvent(d, -1, from.x() + by.x() * i / steps, from.y() + by.y() * i / steps, 0);
            XSync(d, False);
            ASSERT_NO_FATAL_FAILURE(Settle());
        }
        XTestFakeButtonEvent(d, 3, False, 0);
        XTestFakeKeyEvent(d, alt, False, 0);
        XSync(d, False);
        ASSERT_NO_FATAL_FAILURE(Settle());
    }

    std::unique_ptr<GameCloud> window;
};

}  // namespace

// The game's picture area has the stream's shape (16:9, as 1280 x 720), on
// the screen, where the window shrank to fit: a 1,333 x 633 area drew 60 px
// squares 42 x 35.
TEST_F(SmallScreenCloud, PictureKeepsTheStreamsShape) {
    StartTheGame();
    const QRect screen = RootArea();
    const QRect shown = OnScreen(window->winId());
    const QRect picture = OnScreen(window->child()->winId());
    EXPECT_TRUE(screen.contains(shown)) << Text(shown);
    ASSERT_GT(picture.height(), 0);
    EXPECT_LE(std::abs(picture.width() * 720.0 / picture.height() - 1280.0), 1280.0 / picture.width() * 2)
        << "picture area " << Text(picture);
}

// The unfolded tool bar (630 px, 656 device pixels at 1.04) stays on the
// screen with its last button: placed 50 px below the top of the game area,
// it ended at y = 791 on a 768 px screen, 退出 cut off. Folded, it sits on
// the picture at that place, and it goes back there when it folds again.
TEST_F(SmallScreenCloud, UnfoldedToolBarStaysOnTheScreen) {
    StartTheGame();
    GameSetting* bar = window->toolBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_TRUE(bar->folded());
    const QRect picture = OnScreen(window->child()->winId());
    const QRect folded = OnScreen(bar->winId());
    ExpectFoldedAtItsPlace(folded, picture);
    ASSERT_NO_FATAL_FAILURE(ClickFoldButton(false));
    const QRect unfolded = OnScreen(bar->winId());
    EXPECT_GE(unfolded.height(), 630) << Text(unfolded);
    EXPECT_TRUE(RootArea().contains(unfolded)) << "bar " << Text(unfolded);
    auto* exit = bar->findChild<QToolButton*>("btnGSExit");
    ASSERT_NE(nullptr, exit);
    const QRect exitShown = InWindowOnScreen(exit);
    EXPECT_TRUE(RootArea().contains(exitShown)) << QString::fromUtf8("退出 at ").toStdString() << Text(exitShown);
    // It lies over the game window, at the picture's right edge.
    const QRect shown = OnScreen(window->winId());
    EXPECT_TRUE(shown.intersects(unfolded)) << Text(shown) << " " << Text(unfolded);
    EXPECT_EQ(folded.left(), unfolded.left()) << Text(folded) << " -> " << Text(unfolded);
    // Folded again: back on the picture at its place.
    ASSERT_NO_FATAL_FAILURE(ClickFoldButton(true));
    EXPECT_EQ(folded, OnScreen(bar->winId())) << Text(OnScreen(bar->winId()));
}

// A window that sits low on the screen keeps its folded tool bar on the
// picture: the bar was held up by its unfolded height, above the window.
// Unfolded it stays within the screen; folded it goes back to the picture.
TEST_F(SmallScreenCloud, FoldedToolBarStaysOnThePictureOfALowWindow) {
    StartTheGame();
    GameSetting* bar = window->toolBar();
    ASSERT_TRUE(bar->folded());
    // The player moves the window down, its lower part below the screen.
    window->move(window->x(), 300);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return window->y() == 300; }, 30000)) << window->y();
    Settle();
    const QRect shown = OnScreen(window->winId());
    ASSERT_GT(shown.top(), 300) << "window " << Text(shown);
    const QRect picture = OnScreen(window->child()->winId());
    const QRect folded = OnScreen(bar->winId());
    ExpectFoldedAtItsPlace(folded, picture);
    ASSERT_NO_FATAL_FAILURE(ClickFoldButton(false));
    const QRect unfolded = OnScreen(bar->winId());
    EXPECT_TRUE(RootArea().contains(unfolded)) << "bar " << Text(unfolded);
    ASSERT_NO_FATAL_FAILURE(ClickFoldButton(true));
    EXPECT_EQ(folded, OnScreen(bar->winId())) << Text(OnScreen(bar->winId()));
}

// Maximised on a 1366 x 768 screen the picture kept no shape: the window
// took the whole available area, the stream drawn about 4 % too wide. The
// window is now the largest whose picture is 16:9, the window manager
// knows it maximised, and restoring returns it to where it was.
TEST_F(SmallScreenCloud, MaximisedPictureKeepsTheStreamsShape) {
    StartTheGame();
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    const QRect normal = OnScreen(window->winId());
    ASSERT_FALSE(MaximisedByTheWindowManager(window->winId()));

    // The player maximises with the title bar's button.
    const QRect max = InWindowOnScreen(window->maxButton());
    input.Click(max.center().x(), max.center().y());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return window->isMaximizedGeometry(); }, 30000));
    ASSERT_TRUE(testsupport::WaitForQt([&] { return MaximisedByTheWindowManager(window->winId()); }, 30000));
    Settle();
    const QRect shown = OnScreen(window->winId());
    const QRect picture = OnScreen(window->child()->winId());
    EXPECT_TRUE(RootArea().contains(shown)) << "window " << Text(shown);
    // As large as the screen allows: the full height here (the screen is
    // wider than 16:9 below the title bar).
    EXPECT_EQ(RootArea().height(), shown.height()) << Text(shown);
    // The picture reaches the window's bottom (its edge is rounded on its
    // own at 1.04), centred on the screen, the title bar above it at its
    // width: openbox placed the maximised window at x = 0, a strip of 57 px
    // of the desktop at its right.
    EXPECT_LE(std::abs(shown.bottom() - picture.bottom()), 1) << Text(shown) << " " << Text(picture);
    EXPECT_LE(std::abs(picture.left() - (RootArea().right() - picture.right())), 2)
        << "picture " << Text(picture) << " not centred on the screen";
    const QRect title = InWindowOnScreen(window->titleBar());
    EXPECT_LE(std::abs(title.left() - picture.left()), 1) << "title bar " << Text(title) << " " << Text(picture);
    EXPECT_LE(std::abs(title.width() - picture.width()), 2) << "title bar " << Text(title) << " " << Text(picture);
    EXPECT_LE(std::abs(title.bottom() + 1 - picture.top()), 1) << "title bar " << Text(title) << " " << Text(picture);
    ASSERT_GT(picture.height(), 0);
    EXPECT_LE(std::abs(picture.width() - picture.height() * 16.0 / 9.0), 1.0) << "picture area " << Text(picture);
    // The tool bar is still on the picture, the restore button on the screen.
    EXPECT_TRUE(picture.contains(OnScreen(window->toolBar()->winId()))) << Text(OnScreen(window->toolBar()->winId()));
    ASSERT_TRUE(window->restoreButton()->isVisible());
    const QRect restore = InWindowOnScreen(window->restoreButton());
    EXPECT_TRUE(RootArea().contains(restore)) << Text(restore);

    // Restored by its button: where it was, and so for the window manager.
    input.Click(restore.center().x(), restore.center().y());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return !window->isMaximizedGeometry(); }, 30000));
    ASSERT_TRUE(testsupport::WaitForQt([&] { return !MaximisedByTheWindowManager(window->winId()); }, 30000));
    Settle();
    EXPECT_EQ(normal, OnScreen(window->winId())) << Text(OnScreen(window->winId()));
    EXPECT_TRUE(window->maxButton()->isVisible());

    // Maximised again, then restored by the window manager (a task list):
    // the window follows, its buttons too, back where it was.
    const QRect maxAgain = InWindowOnScreen(window->maxButton());
    input.Click(maxAgain.center().x(), maxAgain.center().y());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return MaximisedByTheWindowManager(window->winId()); }, 30000));
    Settle();
    RestoreByTheWindowManager(window->winId());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return !window->isMaximizedGeometry(); }, 30000));
    Settle();
    EXPECT_FALSE(MaximisedByTheWindowManager(window->winId()));
    EXPECT_EQ(normal, OnScreen(window->winId())) << Text(OnScreen(window->winId()));
    EXPECT_TRUE(window->maxButton()->isVisible());
    EXPECT_FALSE(window->restoreButton()->isVisible());
}

// A failure text from the back end, however long, keeps the start window on
// the screen with its title and its close button: 4,000 characters without
// a space made it 32,455 px wide at x = -1325, no title and no close button
// to be seen.
TEST_F(SmallScreenCloud, LongFailureTextKeepsTheStartWindowOnTheScreen) {
    struct Case {
        const char* name;
        QString text;
    } cases[] = {
        {"4,000 characters without a space", QString(4000, QChar('x'))},
        {"300 characters", QString::fromUtf8("启动游戏失败，") + QString(300, QChar('W'))},
        {"words and lines", QString("the back end says no. ").repeated(200) + QString("\n").repeated(40)},
        {"markup", QString("<b>x</b><img src=\"/etc/hostname\">").repeated(100)},
    };
    auto* close = window->findChild<QPushButton*>("btnGCClose");
    auto* title = window->findChild<QLabel*>("labGCTitle");
    ASSERT_NE(nullptr, close);
    ASSERT_NE(nullptr, title);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->slotsStartGameProcess(50007, c.text, 0, 1, false);
        Settle();
        const QRect shown = OnScreen(window->winId());
        EXPECT_TRUE(RootArea().contains(shown)) << "window " << Text(shown);
        EXPECT_TRUE(RootArea().contains(InWindowOnScreen(close))) << "close button " << Text(InWindowOnScreen(close));
        EXPECT_TRUE(RootArea().contains(InWindowOnScreen(title))) << "title " << Text(InWindowOnScreen(title));
        // The text is shown as plain text, as the label's text says.
        EXPECT_EQ(OutsideTextShown(c.text), window->processInfo()->text());
        EXPECT_EQ(Qt::PlainText, window->processInfo()->textFormat());
        EXPECT_TRUE(window->processInfo()->isVisible());
        EXPECT_FALSE(window->processInfo()->visibleRegion().isEmpty());
    }
}

// Resized by the window manager (Alt with the right button, from a corner),
// the picture keeps the stream's shape and the unfolded tool bar stays on
// it: the window took any size (an 864 x 632 picture), and the bar, placed
// for the screen only, started 28 px below the top of a picture lower than
// itself and hung below the window.
TEST_F(SmallScreenCloud, AWindowManagersResizeKeepsThePicturesShapeAndTheBarOnIt) {
    StartTheGame();
    ASSERT_NO_FATAL_FAILURE(ClickFoldButton(false));
    GameSetting* bar = window->toolBar();
    const struct {
        const char* name;
        QPoint corner;  // the window's corner pressed near: (0|1, 0|1)
        QPoint by;
    } cases[] = {
        {"the bottom-right corner, narrower", QPoint(1, 1), QPoint(-260, 0)},
        {"the bottom-right corner, smaller", QPoint(1, 1), QPoint(-150, -120)},
        {"the top-left corner, smaller", QPoint(0, 0), QPoint(120, 120)},
        {"the bottom-right corner, larger", QPoint(1, 1), QPoint(200, 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect before = OnScreen(window->winId());
        const QPoint from(c.corner.x() ? before.right() - 40 : before.left() + 40,
                          c.corner.y() ? before.bottom() - 40 : before.top() + 80);
        ASSERT_NO_FATAL_FAILURE(AltRightDrag(from, c.by));
        ASSERT_TRUE(testsupport::WaitForQt([&] { return OnScreen(window->winId()) != before; }, 10000))
            << "the window manager did not resize the window " << Text(before);
        // The bar follows the resize a moment later.
        testsupport::WaitForQt([] { return false; }, 200);
        ASSERT_NO_FATAL_FAILURE(Settle());
        const QRect shown = OnScreen(window->winId());
        const QRect picture = OnScreen(window->child()->winId());
        ASSERT_GT(picture.height(), 0);
        EXPECT_LE(std::abs(picture.width() * 9 - picture.height() * 16), 2 * 16)
            << "picture " << Text(picture) << " in the window " << Text(shown);
        EXPECT_LE(std::abs(shown.bottom() - picture.bottom()), 1) << Text(shown) << " " << Text(picture);
        const QRect unfolded = OnScreen(bar->winId());
        ASSERT_FALSE(bar->folded());
        EXPECT_TRUE(RootArea().contains(unfolded)) << "bar " << Text(unfolded);
        if (unfolded.height() <= picture.height()) {
            EXPECT_TRUE(picture.contains(unfolded)) << "bar " << Text(unfolded) << " picture " << Text(picture);
        } else {
            EXPECT_LE(unfolded.top(), picture.top() + 1) << "bar " << Text(unfolded) << " picture " << Text(picture);
        }
    }
}
