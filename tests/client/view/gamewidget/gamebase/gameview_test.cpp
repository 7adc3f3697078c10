// The game-window base on real widgets (offscreen): centring and clamping,
// maximise, restore and full screen, the title-bar double click, the keys it
// swallows, the suspend hook and the news tip with its wait and close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "QtWaitFor.h"
#include "other/newstip.h"
#include "view/gamewidget/gamebase/gameview.h"

namespace {

class TestView : public GameView {
public:
    QList<Qt::WindowStates> states;
    void windowStateChanged(Qt::WindowStates s) override { states << s; }
};

template <typename F>
bool WaitFor(F done, int capMs = 20000) {
    return testsupport::WaitForQt(done, capMs);
}

// A window whose destructor waits in an event loop, as the game windows'
// do while they stop their game, during which its holder deletes it late.
class WaitingView : public GameView {
public:
    explicit WaitingView(int* destroyed) : m_destroyed(destroyed) {}
    void windowStateChanged(Qt::WindowStates) override {}
    ~WaitingView() override {
        beginDestruction();
        ++*m_destroyed;
        deleteLater();
        QCoreApplication::sendPostedEvents(this, QEvent::DeferredDelete);
    }

private:
    int* m_destroyed;
};

}  // namespace

TEST(GameViewWindow, ADeletionMadeWhileTheDestructorWaitsIsDropped) {
    int destroyed = 0;
    QPointer<GameView> view(new WaitingView(&destroyed));
    view->deleteLater();
    ASSERT_TRUE(testsupport::WaitForQt([&] { return view.isNull(); }, 5000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(1, destroyed);
}

TEST(GameViewCentre, CentresAndClamps) {
    struct Case {
        QRect available;
        int width, height;
        QRect expected;
    } cases[] = {
        {QRect(0, 0, 1920, 1040), 2000, 1200, QRect(80, 50, 1760, 940)},
        {QRect(0, 0, 1920, 1040), 1920, 1040, QRect(80, 50, 1760, 940)},
        {QRect(0, 0, 1920, 1040), 400, 200, QRect(760, 420, 400, 200)},
        {QRect(0, 0, 1920, 1040), 1919, 1039, QRect(0, 0, 1919, 1039)},
        {QRect(1920, 30, 1280, 990), 1280, 750, QRect(1920 + 80, 30 + 120, 1120, 750)},
        {QRect(0, 0, 1366, 738), 1280, 750, QRect(43, 50, 1280, 638)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, GameView::centredGeometry(c.available, c.width, c.height))
            << c.width << "x" << c.height;
    }
}

// A window that shows a picture below its 30 px title bar: reduced to the
// area, it is reduced further so that the picture keeps its shape.
TEST(GameViewCentre, KeepingTheShapeOfThePictureBelowTheTitle) {
    struct Case {
        QRect available;
        int width, height;
        QRect expected;
    } cases[] = {
        // Fits: as centredGeometry.
        {QRect(0, 0, 1920, 1040), 1280, 750, QRect(320, 145, 1280, 750)},
        {QRect(1920, 30, 1920, 1050), 1280, 750, QRect(1920 + 320, 30 + 150, 1280, 750)},
        // Too low: narrower (a 608 px picture is 1081 px wide at 16:9).
        {QRect(0, 0, 1366, 738), 1280, 750, QRect(142, 50, 1081, 638)},
        {QRect(0, 0, 1366, 728), 1280, 750, QRect(151, 50, 1063, 628)},
        // At 1.04 on 1366 x 768: 1313 x 738 logical pixels.
        {QRect(0, 0, 1313, 738), 1280, 750, QRect(116, 50, 1081, 638)},
        // Too narrow: lower (1120 px wide: a 630 px picture).
        {QRect(1920, 30, 1280, 990), 1280, 750, QRect(1920 + 80, 30 + 165, 1120, 660)},
        // Both: the tighter one rules.
        {QRect(0, 0, 1024, 600), 1280, 750, QRect(94, 50, 836, 500)},
    };
    for (const Case& c : cases) {
        const QRect got = GameView::centredGeometryKeepingShape(c.available, c.width, c.height, 30);
        EXPECT_EQ(c.expected, got) << c.available.width() << "x" << c.available.height();
        // The picture's shape: 1280 x 720 within a pixel.
        EXPECT_LE(std::abs(got.width() * 720 - (got.height() - 30) * 1280), 1280) << got.width() << "x" << got.height();
    }
}

// Maximised, a window with a 16:9 picture below its 30 px title bar is the
// largest whose picture keeps the shape, centred; without a shape it fills
// the area.
TEST(GameViewCentre, MaximisedKeepsThePicturesShape) {
    const QSize stream(1280, 720);
    struct Case {
        QRect available;
        QSize shape;
        QRect expected;
    } cases[] = {
        // At 1.04 on 1366 x 768: a 708 px picture is 1259 px wide.
        {QRect(0, 0, 1313, 738), stream, QRect(27, 0, 1259, 738)},
        {QRect(0, 0, 1366, 768), stream, QRect(27, 0, 1312, 768)},
        {QRect(0, 0, 1920, 1080), stream, QRect(26, 0, 1867, 1080)},
        // Narrower than 16:9: the full width, lower.
        {QRect(1920, 30, 1280, 1024), stream, QRect(1920, 30 + 137, 1280, 750)},
        {QRect(0, 0, 1313, 738), QSize(), QRect(0, 0, 1313, 738)},
        // No room below the title bar: the area.
        {QRect(0, 0, 800, 20), stream, QRect(0, 0, 800, 20)},
    };
    for (const Case& c : cases) {
        const QRect got = GameView::maximisedGeometry(c.available, c.shape, 30);
        EXPECT_EQ(c.expected, got) << c.available.width() << "x" << c.available.height();
        EXPECT_TRUE(c.available.contains(got));
        if (!c.shape.isEmpty() && c.available.height() > 30) {
            EXPECT_LE(std::abs(got.width() * 720 - (got.height() - 30) * 1280), 1280)
                << got.width() << "x" << got.height();
        }
    }
}

// Maximised with a picture shape, and restored.
TEST(GameViewWindow, MaximiseWithAShapeKeepsItAndRestores) {
    TestView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.setPictureShape(QSize(1280, 720), 30);
    view.setGeometry(100, 100, 400, 255);
    view.show();
    const QRect normal = view.geometry();
    view.slotsMaximized();
    EXPECT_TRUE(view.isMaximizedGeometry());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(GameView::maximisedGeometry(available, QSize(1280, 720), 30), view.geometry());
    view.slotsRestored();
    EXPECT_FALSE(view.isMaximizedGeometry());
    EXPECT_EQ(normal, view.geometry());
    EXPECT_EQ((QList<Qt::WindowStates>{Qt::WindowMaximized, Qt::WindowNoState}), view.states);
}

TEST(GameViewCentre, MovesOntoTheScreensAvailableArea) {
    TestView view;
    view.moveToScreenCenter(0, 400, 200);
    const QRect available = QGuiApplication::screens().at(0)->availableGeometry();
    EXPECT_EQ(GameView::centredGeometry(available, 400, 200), view.geometry());
}

TEST(GameViewWindow, BuiltFramelessDraggableAndDeletedOnClose) {
    TestView view;
    EXPECT_EQ("GameView", view.objectName());
    EXPECT_TRUE(view.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(view.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(view.property("canMove").toBool());
    EXPECT_EQ(30, view.property("canMoveHeight").toInt());
    view.setAttribute(Qt::WA_DeleteOnClose, false);
}

TEST(GameViewWindow, MaximiseFullScreenThenDoubleClickRestores) {
    TestView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    QWidget* title = new QWidget(&view);
    title->setGeometry(0, 0, 400, 30);
    view.setTitleBar(title);
    view.setDoubleClickMaximize(true);
    view.setGeometry(100, 100, 400, 300);
    view.show();
    const QRect normal = view.geometry();

    view.slotsMaximized();
    EXPECT_TRUE(view.isMaximizedGeometry());
    EXPECT_FALSE(view.property("canMove").toBool());
    EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), view.geometry());
    ASSERT_EQ(1, view.states.size());
    EXPECT_EQ(Qt::WindowMaximized, view.states[0]);

    view.setFullScreen(true);
    EXPECT_FALSE(view.property("canMove").toBool());
    view.setFullScreen(false);
    EXPECT_TRUE(view.property("canMove").toBool());
    EXPECT_TRUE(view.isMaximizedGeometry());

    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_FALSE(view.isMaximizedGeometry());
    EXPECT_EQ(normal, view.geometry());
    EXPECT_EQ(Qt::WindowNoState, view.states.last());
}

TEST(GameViewWindow, DoubleClickMaximisesOnlyOnTheTitleBarWhenOn) {
    struct Case {
        bool on;
        QPoint at;
        bool maximised;
    } cases[] = {{true, QPoint(10, 10), true}, {true, QPoint(10, 100), false}, {false, QPoint(10, 10), false}};
    for (const Case& c : cases) {
        TestView view;
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        QWidget* title = new QWidget(&view);
        title->setGeometry(0, 0, 400, 30);
        view.setTitleBar(title);
        view.setDoubleClickMaximize(c.on);
        view.setGeometry(100, 100, 400, 300);
        view.show();
        QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, c.at);
        EXPECT_EQ(c.maximised, view.isMaximizedGeometry()) << c.on << " " << c.at.y();
    }
}

TEST(GameViewKeys, AltF4AndAltTabAreSwallowed) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool swallowed;
    } cases[] = {{Qt::Key_F4, Qt::AltModifier, true},
                 {Qt::Key_Tab, Qt::AltModifier, true},
                 {Qt::Key_F4, Qt::AltModifier | Qt::ShiftModifier, true},
                 {Qt::Key_F4, Qt::NoModifier, false},
                 {Qt::Key_Tab, Qt::NoModifier, false},
                 {Qt::Key_A, Qt::AltModifier, false}};
    TestView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.show();
    for (const Case& c : cases) {
        EXPECT_EQ(c.swallowed, GameView::isSwallowedKey(c.key, c.modifiers)) << c.key;
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        QApplication::sendEvent(&view, &press);
        // A swallowed key is taken by the window; any other goes on as usual.
        EXPECT_EQ(c.swallowed, press.isAccepted()) << c.key;
    }
    EXPECT_TRUE(view.isVisible());
}

TEST(GameViewWindow, SuspendMinimises) {
    TestView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.show();
    view.systemSuspend();
    EXPECT_TRUE(view.windowState() & Qt::WindowMinimized);
}

TEST(GameViewTip, CloseWithoutWaitClosesAtOnce) {
    QPointer<TestView> view(new TestView);
    view->show();
    view->slotsShowNewsTip("tip", true, false);
    EXPECT_TRUE(WaitFor([&] { return view.isNull(); }));
}

TEST(GameViewTip, TipIsShownGreenOnTheWindow) {
    TestView view;
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.show();
    view.slotsShowNewsTip("hello", false, false);
    const QList<NewsTip*> tips = view.findChildren<NewsTip*>();
    ASSERT_EQ(1, tips.size());
    EXPECT_EQ("hello", tips[0]->text());
    EXPECT_EQ(3000, tips[0]->showTime());
    EXPECT_TRUE(view.isVisible());
}

TEST(GameViewTip, WaitThenCloseClosesAfterTheTipWithoutBlocking) {
    QPointer<TestView> view(new TestView);
    view->show();
    QElapsedTimer t;
    t.start();
    view->slotsShowNewsTip("bye", true, true);
    EXPECT_LT(t.elapsed(), 2995);  // the slot returns at once
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(WaitFor([&] { return view.isNull(); }));
    EXPECT_GE(t.elapsed(), 2995);  // a precise timer never closes early
}

TEST(GameViewTip, WindowDeletedBeforeTheCloseIsNotTouched) {
    QPointer<TestView> view(new TestView);
    view->show();
    view->slotsShowNewsTip("bye", true, true);
    delete view.data();
    // Past the moment the window would have closed: nothing fires on it.
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(WaitFor([&] { return t.elapsed() > 3300; }));
}
