// The status bar: its first display, the hidden gesture (with a hand-moved
// clock), the advertisement list and rotation, and the network verdicts of
// the stand-in ping program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProgramFolder.h"
#include "QtWaitFor.h"
#include "TempDir.h"
#include "Wait.h"
#include "other/appversion.h"
#include "ping.h"
#include "view/gameframe/gamestatus.h"

using testsupport::WaitForQt;

namespace {

// A bar laid out at its form size, with a hand-moved clock for the gesture.
struct Bar {
    Bar() {
        bar.setClock([this] { return now; });
        bar.resize(618, 37);
        bar.layout()->activate();
    }
    void press(Qt::MouseButton button, QPoint at) { QTest::mousePress(&bar, button, Qt::NoModifier, at); }
    void pressInArea(Qt::MouseButton button) { press(button, bar.gestureArea().center()); }
    qint64 now = 1000;
    GameStatus bar;
};

}  // namespace

TEST(GameStatusTest, FirstDisplay) {
    Bar b;
    EXPECT_EQ(b.bar.objectName(), "GameStatusClass");
    EXPECT_EQ(b.bar.networkText()->text(), QString::fromUtf8("网络初始化..."));
    EXPECT_EQ(b.bar.versionText()->text(), QString::fromStdString(GetVersionName()));
    auto* ver = b.bar.findChild<QLabel*>("labVer");
    ASSERT_NE(ver, nullptr);
    EXPECT_EQ(ver->text(), QString::fromUtf8("版本号："));
    EXPECT_TRUE(b.bar.infoText()->text().isEmpty());
    const QPixmap picture = b.bar.networkPicture()->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.toImage(), QPixmap(":/Skyloom/Static/images/kj_net_1.png").toImage());
}

TEST(GameStatusTest, VerdictSetsPictureAndText) {
    struct Case {
        bool reachable;
        const char* picture;
        const char* text;
    } cases[] = {
        {true, ":/Skyloom/Static/images/kj_net.png", "网络连接正常"},
        {false, ":/Skyloom/Static/images/kj_net_1.png", "网络连接异常"},
    };
    for (const auto& c : cases) {
        Bar b;
        ASSERT_FALSE(QPixmap(c.picture).isNull()) << c.picture;
        emit b.bar.signUpdateNetworkStatus(c.reachable);
        EXPECT_EQ(b.bar.networkText()->text(), QString::fromUtf8(c.text));
        const QPixmap picture = b.bar.networkPicture()->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.toImage(), QPixmap(c.picture).toImage()) << c.picture;
    }
}

// Counts the restyles and repaints a widget gets.
class RedrawCounter : public QObject {
public:
    explicit RedrawCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange || e->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

TEST(GameStatusTest, TheSameVerdictAgainRedrawsNothing) {
    Bar b;
    b.bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.bar));
    for (bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "reachable" : "unreachable");
        emit b.bar.signUpdateNetworkStatus(reachable);
        QCoreApplication::processEvents();
        RedrawCounter text(b.bar.networkText());
        RedrawCounter picture(b.bar.networkPicture());
        emit b.bar.signUpdateNetworkStatus(reachable);
        QCoreApplication::processEvents();
        EXPECT_EQ(text.count, 0);
        EXPECT_EQ(picture.count, 0);
    }
    // A change is still shown at once.
    emit b.bar.signUpdateNetworkStatus(true);
    EXPECT_EQ(b.bar.networkText()->text(), QString::fromUtf8("网络连接正常"));
}

TEST(GameStatusTest, GestureNeedsThreeLeftAndThreeRightWithinThreeSeconds) {
    struct Press {
        Qt::MouseButton button;
        qint64 atMs;  // since the first press
    };
    const Qt::MouseButton L = Qt::LeftButton, R = Qt::RightButton, M = Qt::MiddleButton;
    struct Case {
        const char* name;
        std::vector<Press> presses;
        int opens;
    } cases[] = {
        {"3L+3R", {{L, 0}, {L, 10}, {L, 20}, {R, 30}, {R, 40}, {R, 50}}, 1},
        {"mixed order", {{R, 0}, {L, 0}, {R, 0}, {L, 0}, {R, 0}, {L, 0}}, 1},
        {"2L+5R", {{L, 0}, {L, 0}, {R, 0}, {R, 0}, {R, 0}, {R, 0}, {R, 0}}, 0},
        {"2L+5R then a third L", {{L, 0}, {L, 0}, {R, 0}, {R, 0}, {R, 0}, {R, 0}, {R, 0}, {L, 100}}, 1},
        {"last press at 2999 ms", {{L, 0}, {L, 0}, {L, 0}, {R, 0}, {R, 0}, {R, 2999}}, 1},
        {"last press at 3000 ms", {{L, 0}, {L, 0}, {L, 0}, {R, 0}, {R, 0}, {R, 3000}}, 0},
        {"middle presses count nothing", {{L, 0}, {L, 0}, {L, 0}, {M, 0}, {M, 0}, {M, 0}, {R, 0}, {R, 0}}, 0},
        {"twice", {{L, 0}, {L, 0}, {L, 0}, {R, 0}, {R, 0}, {R, 0}, {L, 10}, {L, 10}, {L, 10}, {R, 10}, {R, 10}, {R, 10}}, 2},
        {"counters start afresh after opening", {{L, 0}, {L, 0}, {L, 0}, {R, 0}, {R, 0}, {R, 0}, {R, 10}, {L, 10}, {L, 10}}, 1},
    };
    for (const auto& c : cases) {
        Bar b;
        QSignalSpy spy(&b.bar, SIGNAL(signShowTestWidget()));
        qint64 start = b.now;
        for (const auto& p : c.presses) {
            b.now = start + p.atMs;
            b.pressInArea(p.button);
        }
        EXPECT_EQ(spy.count(), c.opens) << c.name;
    }
}

TEST(GameStatusTest, GestureAreaEdges) {
    Bar b;
    QRect area = b.bar.gestureArea();
    EXPECT_EQ(area.left(), b.bar.versionText()->geometry().left());
    EXPECT_EQ(area.width(), 150);
    EXPECT_EQ(area.bottom(), b.bar.height() - 1);
    struct Case {
        const char* name;
        QPoint at;
        bool counts;
    } cases[] = {
        {"top left corner", area.topLeft(), true},
        {"bottom right corner", area.bottomRight(), true},
        {"150 px right of the left edge", QPoint(area.left() + 150, area.center().y()), false},
        {"above the band", QPoint(area.center().x(), area.top() - 1), false},
        {"left of the label", QPoint(area.left() - 1, area.center().y()), false},
    };
    for (const auto& c : cases) {
        Bar fresh;
        QSignalSpy spy(&fresh.bar, SIGNAL(signShowTestWidget()));
        for (int i = 0; i < 3; ++i) {
            fresh.press(Qt::LeftButton, c.at);
            fresh.press(Qt::RightButton, c.at);
        }
        EXPECT_EQ(spy.count(), c.counts ? 1 : 0) << c.name;
    }
}

TEST(GameStatusTest, AdvertisementLists) {
    struct Case {
        const char* name;
        QStringList info;
        int interval;
        QStringList texts;
    } cases[] = {
        {"interval and texts", {"2", "a", "b"}, 2, {"a", "b"}},
        {"interval only", {"5"}, 5, {}},
        {"not a whole number", {"5.5", "a"}, 0, {}},
        {"not a number", {"x", "a", "b"}, 0, {}},
        {"zero", {"0", "a"}, 0, {"a"}},
        {"negative", {"-3", "a"}, -3, {"a"}},
    };
    for (const auto& c : cases) {
        Bar b;
        b.bar.slotsAdertisingInfo({"7", "old"});
        b.bar.slotsAdertisingInfo(c.info);
        EXPECT_EQ(b.bar.rotationInterval(), c.interval) << c.name;
        EXPECT_EQ(b.bar.advertisements(), c.texts) << c.name;
    }
    Bar b;
    b.bar.slotsAdertisingInfo({"7", "old"});
    b.bar.slotsAdertisingInfo({});
    EXPECT_EQ(b.bar.rotationInterval(), 7);
    EXPECT_EQ(b.bar.advertisements(), QStringList{"old"});
}

TEST(GameStatusTest, RotationShowsTheTextsInTurn) {
    Bar b;
    b.bar.slotsAdertisingInfo({"1", "a", "b"});
    b.bar.slotsRotate();
    EXPECT_EQ(b.bar.infoText()->text(), "a");
    b.bar.slotsRotate();
    EXPECT_EQ(b.bar.infoText()->text(), "b");
    b.bar.slotsRotate();
    EXPECT_EQ(b.bar.infoText()->text(), "a");
    // Switching the rotation off leaves the last text shown.
    b.bar.slotsAdertisingInfo({"x"});
    b.bar.slotsRotate();
    EXPECT_EQ(b.bar.infoText()->text(), "a");
    // An interval of 0 keeps it idle whatever texts follow.
    b.bar.slotsAdertisingInfo({"0", "c"});
    b.bar.slotsRotate();
    EXPECT_EQ(b.bar.infoText()->text(), "a");
}

// An advertisement from the back end never sets the bar's size, so never
// the main window's: a text of 4,000 characters without a space made the
// window 32767 pixels wide, far past the screen. The text stays as it came;
// the network state and the version stay in the bar.
TEST(GameStatusTest, AnAdvertisementNeverWidensTheBar) {
    const QString texts[] = {
        QString(4000, QChar('W')),
        QString::fromUtf8("很长的广告").repeated(300),
        QStringLiteral("a\r\nb\nc\nd\ne\nf\x01\x07\x1b[31m"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(20).toStdString());
        Bar b;
        b.bar.show();
        QApplication::processEvents();
        const QSize before = b.bar.minimumSizeHint();
        b.bar.slotsAdertisingInfo({"5", text});
        b.bar.slotsRotate();
        QApplication::processEvents();  // the label's new size reaches the bar's layout
        EXPECT_EQ(text, b.bar.infoText()->text());
        EXPECT_LE(b.bar.minimumSizeHint().width(), std::max(before.width(), 618));
        EXPECT_LE(b.bar.minimumSizeHint().height(), std::max(before.height(), 37));
        const QRect inside = b.bar.rect();
        for (QLabel* kept : {b.bar.versionText(), b.bar.networkText()}) {
            const QRect at(kept->mapTo(&b.bar, QPoint(0, 0)), kept->size());
            EXPECT_TRUE(inside.contains(at)) << kept->objectName().toStdString();
        }
    }
}

// A turn of the advertisement measures nothing: the bar takes no size from
// its text, so the text is not laid out for size hints at every turn (font
// shaping of every character, each few seconds while the client sits idle).
// It is still drawn where it was, in the room the bar gives it.
TEST(GameStatusTest, AnAdvertisementTurnMeasuresNoText) {
    Bar b;
    b.bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.bar));
    QLabel* info = b.bar.infoText();
    const QRect where = info->geometry();
    for (const QString& text : {QString("a"), QString::fromUtf8("欢迎使用本地服务").repeated(20), QString(400, QChar('W'))}) {
        SCOPED_TRACE(text.left(10).toStdString());
        b.bar.slotsAdertisingInfo({"5", text});
        b.bar.slotsRotate();
        QApplication::processEvents();
        EXPECT_EQ(info->text(), text);
        EXPECT_EQ(info->sizeHint(), QSize(0, 0));
        EXPECT_EQ(info->minimumSizeHint(), QSize(0, 0));
        EXPECT_EQ(info->geometry(), where);
    }
}

// A turn of the advertisement runs no layout of the bar (nor, through it,
// of the main window): the text is drawn in the place it has.
TEST(GameStatusTest, AnAdvertisementTurnRunsNoLayout) {
    struct LayoutCounter : QObject {
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::LayoutRequest) ++count;
            return false;
        }
        int count = 0;
    };
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new GameStatus(&window);
    layout->addWidget(bar);
    window.resize(618, 37);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    QLabel* info = bar->infoText();
    const QRect where(info->mapTo(bar, QPoint(0, 0)), info->size());
    EXPECT_GT(where.width(), 200);
    LayoutCounter requests;
    QList<QWidget*> watched = bar->findChildren<QWidget*>();
    watched << bar << &window;
    for (QWidget* w : watched)
        if (w != info && w != info->parentWidget()) w->installEventFilter(&requests);
    for (const QString& text : {QString("a"), QString::fromUtf8("欢迎使用本地服务"), QString(400, QChar('W'))}) {
        SCOPED_TRACE(text.left(10).toStdString());
        bar->slotsAdertisingInfo({"5", text});
        bar->slotsRotate();
        QApplication::processEvents();
        EXPECT_EQ(info->text(), text);
        EXPECT_EQ(requests.count, 0);
        EXPECT_EQ(QRect(info->mapTo(bar, QPoint(0, 0)), info->size()), where);
    }
    // The text still follows the bar's size.
    window.resize(900, 37);
    EXPECT_TRUE(WaitForQt([&] { return bar->width() == 900; }));
    QApplication::processEvents();
    EXPECT_GT(info->width(), where.width());
    EXPECT_EQ(info->size(), info->parentWidget()->size());
}

TEST(GameStatusTest, RotationTimerShowsTheFirstText) {
    Bar b;
    b.bar.slotsAdertisingInfo({"1", "first"});
    EXPECT_TRUE(b.bar.infoText()->text().isEmpty());
    EXPECT_TRUE(WaitForQt([&] { return b.bar.infoText()->text() == "first"; }, 30000));
}

TEST(GameStatusTest, NetworkStateFollowsTheStandInPing) {
    std::string old = win::PingProgram();
    ASSERT_TRUE(win::SetPingProgram(testsupport::FromProgramFolder(KQ_STAND_IN_PING)));
    struct Case {
        const char* replies;
        const char* style;
        const char* text;
    } cases[] = {
        {"4", "linux", "网络连接正常"},
        {"1", "chinese", "网络连接正常"},
        {"0", "linux", "网络连接异常"},
    };
    for (const auto& c : cases) {
        setenv("KQ_PING_REPLIES", c.replies, 1);
        setenv("KQ_PING_STYLE", c.style, 1);
        Bar b;
        b.bar.setPingHost("example.org");
        b.bar.slotsCheckNetworkStatus();
        EXPECT_TRUE(WaitForQt([&] { return b.bar.networkText()->text() == QString::fromUtf8(c.text); }))
            << c.style << " " << c.replies << ": " << b.bar.networkText()->text().toStdString();
    }
    // A host the ping layer refuses starts nothing.
    Bar refused;
    refused.bar.setPingHost("-f");
    refused.bar.slotsCheckNetworkStatus();
    QCoreApplication::processEvents();
    EXPECT_EQ(refused.bar.networkText()->text(), QString::fromUtf8("网络初始化..."));
    unsetenv("KQ_PING_REPLIES");
    unsetenv("KQ_PING_STYLE");
    win::SetPingProgram(old);
}

// A network check whose verdict is the one shown does not wake the GUI
// thread (every 5 s while the client sits idle); a changed verdict still
// reaches the bar.
TEST(GameStatusTest, AnUnchangedVerdictPostsNothing) {
    struct PostCounter : QObject {
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MetaCall) ++count;
            return false;
        }
        int count = 0;
    };
    std::string old = win::PingProgram();
    ASSERT_TRUE(win::SetPingProgram(testsupport::FromProgramFolder(KQ_STAND_IN_PING)));
    setenv("KQ_PING_STYLE", "linux", 1);
    Bar b;
    b.bar.setPingHost("example.org");
    PostCounter posts;
    b.bar.installEventFilter(&posts);
    const struct {
        const char* replies;
        const char* text;
        int posts;
    } runs[] = {
        {"4", "网络连接正常", 1},
        {"4", "网络连接正常", 0},
        {"3", "网络连接正常", 0},
        {"0", "网络连接异常", 1},
        {"0", "网络连接异常", 0},
        {"4", "网络连接正常", 1},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(std::string("replies ") + r.replies + ", then " + r.text);
        setenv("KQ_PING_REPLIES", r.replies, 1);
        posts.count = 0;
        b.bar.slotsCheckNetworkStatus();
        ASSERT_TRUE(b.bar.pingRunning());
        ASSERT_TRUE(WaitForQt([&] { return !b.bar.pingRunning(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(posts.count, r.posts);
        EXPECT_EQ(b.bar.networkText()->text(), QString::fromUtf8(r.text));
    }
    unsetenv("KQ_PING_REPLIES");
    unsetenv("KQ_PING_STYLE");
    win::SetPingProgram(old);
}

// The network checks run on one thread of the bar's, kept between checks: a
// check every 5 s starts (and ends) no thread of its own.
TEST(GameStatusTest, NetworkChecksShareOneThread) {
    const auto threads = [] {
        std::set<std::string> ids;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
            ids.insert(e.path().filename().string());
        return ids;
    };
    std::string old = win::PingProgram();
    ASSERT_TRUE(win::SetPingProgram(testsupport::FromProgramFolder(KQ_STAND_IN_PING)));
    setenv("KQ_PING_REPLIES", "4", 1);
    setenv("KQ_PING_STYLE", "linux", 1);
    Bar b;
    b.bar.setPingHost("example.org");
    const std::set<std::string> before = threads();
    // The threads, not there before, that are there during every check.
    std::set<std::string> inEvery;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        b.bar.slotsCheckNetworkStatus();
        ASSERT_TRUE(b.bar.pingRunning());
        std::set<std::string> now;
        for (const std::string& t : threads())
            if (before.count(t) == 0 && (run == 0 || inEvery.count(t) != 0)) now.insert(t);
        inEvery = now;
        ASSERT_TRUE(WaitForQt([&] { return !b.bar.pingRunning(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(b.bar.networkText()->text(), QString::fromUtf8("网络连接正常"));
    }
    EXPECT_EQ(inEvery.size(), 1u);
    unsetenv("KQ_PING_REPLIES");
    unsetenv("KQ_PING_STYLE");
    win::SetPingProgram(old);
}

// The bar goes with the main window at quit, whatever its check is doing: a
// ping that hangs, with its output open or after closing it, is ended and
// the bar's destruction returns at once, with nothing left running.
TEST(GameStatusTest, DestroyingTheBarEndsAHungCheck) {
    // The program setting and the stand-in's script go back as they were,
    // however the test ends (the program's other tests share them).
    struct Restore {
        ~Restore() {
            unsetenv("KQ_PING_ARGS_FILE");
            unsetenv("KQ_PING_PID_FILE");
            unsetenv("KQ_PING_HANG");
            win::SetPingProgram(program);
        }
        std::string program = win::PingProgram();
    } restore;
    ASSERT_TRUE(win::SetPingProgram(testsupport::FromProgramFolder(KQ_STAND_IN_PING)));
    for (const char* hang : {"1", "closed"}) {
        SCOPED_TRACE(std::string("KQ_PING_HANG=") + hang);
        testsupport::TempDir dir;
        const std::string argsFile = dir / "args";
        const std::string pidFile = dir / "pid";
        setenv("KQ_PING_ARGS_FILE", argsFile.c_str(), 1);
        setenv("KQ_PING_PID_FILE", pidFile.c_str(), 1);
        setenv("KQ_PING_HANG", hang, 1);
        auto bar = std::make_unique<GameStatus>();
        bar->setPingHost("example.org");
        bar->slotsCheckNetworkStatus();
        ASSERT_TRUE(WaitForQt([&] { return std::ifstream(argsFile).good(); }));
        int pid = 0;
        std::ifstream(pidFile) >> pid;
        ASSERT_GT(pid, 0);
        // Should the destruction hang, the watch ends the program after the
        // wait limit so that the test ends (and fails) instead of hanging.
        std::mutex lock;
        std::condition_variable changed;
        bool destroyed = false;
        bool rescued = false;
        std::thread watch([&] {
            std::unique_lock<std::mutex> held(lock);
            if (!changed.wait_for(held, testsupport::kWaitLimit, [&] { return destroyed; })) {
                rescued = true;
                kill(pid, SIGKILL);
            }
        });
        bar.reset();
        {
            std::lock_guard<std::mutex> held(lock);
            destroyed = true;
        }
        changed.notify_all();
        watch.join();
        EXPECT_FALSE(rescued) << "the bar's destruction waited for the hung ping";
        EXPECT_EQ(kill(pid, 0), -1) << "the ping program was left running";
    }
}
