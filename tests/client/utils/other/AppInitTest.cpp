// AppInit's drag band and its event-pumping wait (offscreen widgets).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <thread>
#include <vector>

#include "other/appinit.h"

namespace {

// Counts the mouse events that get as far as the widget. An event consumed by an application-wide
// filter never arrives, so a count that stays the same is how the tests see that AppInit took the
// event for a drag.
class Target : public QWidget {
public:
    // Without tracking, Qt passes moves to a widget only while a button is held, and the
    // button-free move in the release test would never be counted.
    Target() { setMouseTracking(true); }
    int presses = 0;
    int moves = 0;
    int releases = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

// Counts the custom events it receives.
class Counter : public QObject {
public:
    int events = 0;
    // Runs inside the event handling itself, which lets a test act at a moment when a wait is
    // certain to be pumping events.
    std::function<void()> onEvent;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++events;
            if (onEvent) onEvent();
            return true;
        }
        return QObject::event(e);
    }
};

// Delivers the event synchronously through sendEvent, which runs the application's event filters
// first. The local point is worked out from the widget's position at the time of the call, so
// callers have to give global points that allow for a drag that has already moved the widget.
// sendEvent does not take ownership, so the event can live on the stack.
void Send(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
    const QPoint local = global - w->pos();
    QMouseEvent e(type, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class AppInitDragTest : public ::testing::Test {
protected:
    void SetUp() override {
        // AppInit acts as a filter on the application object; TearDown takes it off again so that
        // later tests run without it.
        AppInit::instance()->start();
        w = new Target;
        w->setGeometry(200, 150, 400, 300);
        w->show();
        QApplication::processEvents();
        // Read after the events of show() have been handled, so that it is the settled position
        // against which drags are measured.
        origin = w->pos();
    }
    void TearDown() override {
        // A release ends any drag left armed by the test.
        Send(w, QEvent::MouseButtonRelease, w->pos(), Qt::LeftButton, Qt::NoButton);
        delete w;
        // Comes after the release above, which has to pass through the filter to clear a drag that
        // is still armed. That state sits in the single AppInit object and would carry over into
        // the next test.
        qApp->removeEventFilter(AppInit::instance());
    }
    // Press at (x, y) inside the widget, then move by (dx, dy) with the buttons held.
    void PressAndMove(int y, Qt::MouseButton button, QPoint delta) {
        const QPoint press = w->pos() + QPoint(20, y);
        Send(w, QEvent::MouseButtonPress, press, button, button);
        // As in real move events, the button that caused the event is none, and the held one
        // appears in the button state.
        Send(w, QEvent::MouseMove, press + delta, Qt::NoButton, button);
        QApplication::processEvents();
    }

    Target* w = nullptr;
    QPoint origin;
};

// One press and the outcome expected of it. An invalid QVariant means the property is not set on
// the widget at all, which is a different case from false or 0.
struct BandCase {
    const char* name;
    QVariant canMove;
    QVariant canMoveHeight;
    int pressY;
    Qt::MouseButton button;
    bool drags;
};

class DragBandTest : public AppInitDragTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(DragBandTest, PressInTheBandArmsTheDrag) {
    const BandCase& c = GetParam();
    if (c.canMove.isValid()) w->setProperty("canMove", c.canMove);
    if (c.canMoveHeight.isValid()) w->setProperty("canMoveHeight", c.canMoveHeight);
    // The two distances differ, so swapped axes would show in the final position.
    PressAndMove(c.pressY, c.button, QPoint(30, 17));
    EXPECT_EQ(1, w->presses);  // presses always reach the widget
    if (c.drags) {
        EXPECT_EQ(0, w->moves);  // consumed by the filter
        EXPECT_EQ(origin + QPoint(30, 17), w->pos());
    } else {
        EXPECT_EQ(1, w->moves);
        EXPECT_EQ(origin, w->pos());
    }
}

// The band includes its lower edge: with a height of 50, a press at y 50 drags and one at 51 does
// not. A height that is missing, or text that is no number, acts as 0, which leaves only the top
// row, so y 0 drags and y 1 does not. Another button, or canMove being false or unset, rules out
// the drag anywhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, DragBandTest,
    ::testing::Values(BandCase{"AtBandEdge", true, 50, 50, Qt::LeftButton, true},
                      BandCase{"OneBelowBand", true, 50, 51, Qt::LeftButton, false},
                      BandCase{"NoHeightTopRow", true, QVariant(), 0, Qt::LeftButton, true},
                      BandCase{"NoHeightSecondRow", true, QVariant(), 1, Qt::LeftButton, false},
                      BandCase{"HeightNotANumber", true, "abc", 1, Qt::LeftButton, false},
                      BandCase{"RightButton", true, 50, 10, Qt::RightButton, false},
                      BandCase{"CanMoveFalse", false, 50, 10, Qt::LeftButton, false},
                      BandCase{"NoCanMove", QVariant(), 50, 10, Qt::LeftButton, false}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST_F(AppInitDragTest, ReleaseEndsTheDragAndMovesWithoutButtonsPassThrough) {
    w->setProperty("canMove", true);
    w->setProperty("canMoveHeight", 30);
    PressAndMove(10, Qt::LeftButton, QPoint(5, 5));
    ASSERT_EQ(origin + QPoint(5, 5), w->pos());
    // A move with no button held while armed is not a drag.
    Send(w, QEvent::MouseMove, w->pos() + QPoint(40, 40), Qt::NoButton, Qt::NoButton);
    // The filter let this move through to the widget and left the position alone, though the drag
    // was still armed.
    EXPECT_EQ(1, w->moves);
    EXPECT_EQ(origin + QPoint(5, 5), w->pos());
    // Any release disarms; later moves with a button reach the widget.
    Send(w, QEvent::MouseButtonRelease, w->pos() + QPoint(20, 10), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(1, w->releases);
    // Reports the left button as held without a new press in the band, so it is the disarming, not
    // the button state, that lets it reach the widget.
    Send(w, QEvent::MouseMove, w->pos() + QPoint(60, 10), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(2, w->moves);
    EXPECT_EQ(origin + QPoint(5, 5), w->pos());
}

TEST_F(AppInitDragTest, PressBelowTheBandDoesNotEndAnArmedDrag) {
    w->setProperty("canMove", true);
    w->setProperty("canMoveHeight", 30);
    const QPoint press = w->pos() + QPoint(20, 10);
    Send(w, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    // At y 200 this lies under the 30-pixel band. It must not cancel the drag armed by the first
    // press; the move that follows is still consumed, so the widget counts none.
    Send(w, QEvent::MouseButtonPress, w->pos() + QPoint(20, 200), Qt::LeftButton, Qt::LeftButton);
    Send(w, QEvent::MouseMove, press + QPoint(10, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(0, w->moves);
}

class AppInitSleepTest : public ::testing::Test {
protected:
    // The stop flag is shared by the whole process; left set, it would end every wait in the tests
    // that follow at once.
    void TearDown() override { AppInit::setStop(false); }
};

TEST_F(AppInitSleepTest, ZeroOrNegativeReturnsAtOnceWithoutEvents) {
    Counter c;
    // postEvent takes ownership and deletes the event after delivery, so it must be allocated with
    // new.
    QCoreApplication::postEvent(&c, new QEvent(QEvent::User));
    EXPECT_FALSE(AppInit::sleep(0));
    EXPECT_FALSE(AppInit::sleep(-5));
    EXPECT_EQ(0, c.events);
    // Shows that the event was waiting in the queue all along and that the two calls above had
    // merely not handled it.
    QCoreApplication::processEvents();
    EXPECT_EQ(1, c.events);
}

TEST_F(AppInitSleepTest, RunsOutAndHandlesEventsMeanwhile) {
    Counter c;
    QCoreApplication::postEvent(&c, new QEvent(QEvent::User));
    // False means the time ran out; true is kept for a wait ended by the stop flag.
    EXPECT_FALSE(AppInit::sleep(20));
    EXPECT_EQ(1, c.events);
}

TEST_F(AppInitSleepTest, StopAlreadySetHandlesPendingEventsOnceAndReturns) {
    Counter c;
    QCoreApplication::postEvent(&c, new QEvent(QEvent::User));
    AppInit::setStop(true);
    EXPECT_TRUE(AppInit::isStop());
    // Would wait ten minutes without the flag.
    EXPECT_TRUE(AppInit::sleep(600000));
    // Even with the flag set beforehand, the wait makes one pass over the pending events before it
    // returns.
    EXPECT_EQ(1, c.events);
}

TEST_F(AppInitSleepTest, StopSetByAnotherThreadEndsAWaitInProgress) {
    Counter c;
    std::thread setter;
    // Once the wait is handling events, another thread sets the flag.
    c.onEvent = [&] { setter = std::thread([] { AppInit::setStop(true); }); };
    QCoreApplication::postEvent(&c, new QEvent(QEvent::User));
    // The event is already queued, so its callback fires from within this wait and the flag is set
    // while the wait is under way. It returns true long before its ten minutes are over.
    EXPECT_TRUE(AppInit::sleep(600000));
    setter.join();
    EXPECT_EQ(1, c.events);
}

TEST_F(AppInitSleepTest, WorksOnAWorkerThread) {
    bool stopped = false;
    std::thread worker([&] {
        Counter c;  // lives in the worker thread
        c.onEvent = [] { AppInit::setStop(true); };
        QCoreApplication::postEvent(&c, new QEvent(QEvent::User));
        // Posted events go to the thread their receiver lives in, so the wait must pump the
        // worker's own queue to reach the callback that ends it. The result is read only after
        // join, so the two threads never touch it at once.
        stopped = AppInit::sleep(600000);
    });
    worker.join();
    EXPECT_TRUE(stopped);
}

TEST(AppInitInstance, OneObjectForConcurrentFirstCallsAndItLivesInTheGuiThread) {
    std::vector<AppInit*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of a vector sized beforehand, so the slots need no
    // lock.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = AppInit::instance(); });
    for (auto& t : threads) t.join();
    for (AppInit* p : seen) EXPECT_EQ(AppInit::instance(), p);
    // A QObject belongs to the thread that created it unless it is moved, so instance() has to
    // give the same thread here even when a worker calls it.
    EXPECT_EQ(qApp->thread(), AppInit::instance()->thread());
    EXPECT_STREQ("AppInit", AppInit::instance()->metaObject()->className());
    EXPECT_EQ(nullptr, AppInit::instance()->parent());
}

TEST(StartUpStatics, SwitchesStartOffAndShareTheirOldNames) {
    EXPECT_FALSE(debugLogMouse.load());
    EXPECT_FALSE(debugLogKeyboard.load());
    EXPECT_FALSE(debugLogGamepad.load());
    EXPECT_FALSE(debugSaveImage.load());
    // Setting the flag under one name and reading it under the other shows that both refer to one
    // switch. It is turned off again because it outlives this test.
    g_bLogMouse = true;
    EXPECT_TRUE(debugLogMouse.load());
    g_bLogMouse = false;
    EXPECT_EQ(0xF00D, IconCodePoints::Close.unicode());
    EXPECT_EQ(0xF072, IconCodePoints::Title.unicode());
}

}  // namespace

// The offscreen platform plugin keeps its screen objects until the process
// ends; that is the plugin's business, not a leak of this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, since that is when Qt picks and loads its
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
