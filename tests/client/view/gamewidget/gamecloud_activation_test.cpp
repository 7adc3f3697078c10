// The cloud window tells the game window inside its session widget when it
// is inactive and when a click gives it its activation back, with messages
// posted to the session widget's native window. A window of the test's own,
// embedded there as the session library embeds its game window, receives
// them. Needs an X server (xcb).
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

#include "QtWaitFor.h"
#include "childwindow.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"
#include "winkqsdk.h"

// Last: its macros clash with names in Qt's headers.
#include <X11/Xlib.h>

namespace {

using Message = std::pair<uint32_t, uintptr_t>;

class CloudActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
        window_.reset(new GameCloud(T_GameCloudParam()));
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        window_->setReactivatePause(0);
        window_->show();
        ASSERT_TRUE(testsupport::WaitForQt([&] { return window_->isVisible(); }, 5000));
        const auto host = static_cast<std::uintptr_t>(window_->child()->winId());
        game_ = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, game_);
        gameWindow_ = XCreateSimpleWindow(game_, DefaultRootWindow(game_), 0, 0, 16, 16, 0, 0, 0);
        XSync(game_, False);
        ASSERT_TRUE(win::EmbedChildWindow(win::NativeWindow{game_, gameWindow_}, host, nullptr, nullptr));
    }
    void TearDown() override {
        window_.reset();
        if (game_) XCloseDisplay(game_);
    }

    // What the game window received since the last call (a post has arrived
    // once the posting call returned).
    std::vector<Message> Received() {
        XSync(game_, False);
        std::vector<Message> got;
        XEvent e;
        while (XCheckTypedEvent(game_, ClientMessage, &e)) {
            win::NativeEvent native;
            if (win::ReadNativeEvent(&e, &native) && native.kind == win::NativeEvent::Message)
                got.emplace_back(native.message, native.wParam);
        }
        return got;
    }

    // A press on the window with the pointer at `local`, as the window
    // system would deliver it (the view reads the pointer's place itself).
    void PressAt(QPoint local) {
        QCursor::setPos(window_->mapToGlobal(local));
        ASSERT_TRUE(testsupport::WaitForQt([&] { return window_->mapFromGlobal(QCursor::pos()) == local; }, 5000));
        QTest::mousePress(window_.get(), Qt::LeftButton, Qt::NoModifier, local);
        QTest::mouseRelease(window_.get(), Qt::LeftButton, Qt::NoModifier, local);
    }
    QPoint InGame() const { return window_->gameArea()->geometry().center(); }
    QPoint OnTitle() const { return window_->titleBar()->geometry().center(); }

    std::unique_ptr<GameCloud> window_;
    Display* game_ = nullptr;
    ::Window gameWindow_ = 0;
};

const Message kInactive{win::kWmNcActivate, 0};
const Message kClickActive{win::kWmActivate, win::kWaClickActive};

TEST_F(CloudActivationTest, TheInactiveNoticeIsPostedOnceUntilAClickOutsideTheTitleBar) {
    window_->slotsFullScreen(false);
    window_->slotsFullScreen(true);
    window_->slotsWindowDeactivate();
    EXPECT_EQ(Received(), (std::vector<Message>{kInactive}));
    EXPECT_TRUE(window_->sessionWindowInactive());

    // A click on the title bar never gives the game its activation back.
    PressAt(OnTitle());
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(window_->sessionWindowInactive());

    window_->slotsFullScreen(false);
    PressAt(InGame());
    EXPECT_EQ(Received(), (std::vector<Message>{kClickActive}));
    EXPECT_FALSE(window_->sessionWindowInactive());
    PressAt(InGame());
    EXPECT_TRUE(Received().empty());

    // Losing activation marks the game inactive again, once.
    window_->slotsWindowDeactivate();
    window_->slotsWindowDeactivate();
    EXPECT_EQ(Received(), (std::vector<Message>{kInactive}));
}

// The session widget holds the game's mouse and keys while a dialog of its
// window is open (holdInput). A library window made meanwhile (a start or
// reconnect making the window again) starts held as well, and is given
// them back with the hold's end; one made without a hold starts with them.
TEST(CloudChildWindow, AWindowMadeWhileTheInputIsHeldStartsHeld) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    void* sdk = KQ_CreatSdkClass(0);
    ASSERT_NE(nullptr, sdk);
    struct Case {
        const char* name;
        bool held;
    } cases[] = {{"made while held", true}, {"made without a hold", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_GameCloudParam param;
        param.sdk_handle = sdk;
        auto child = std::make_unique<GameCloudChild>(param);
        child->resize(320, 240);
        child->show();
        ASSERT_TRUE(testsupport::WaitForQt([&] { return child->isVisible(); }, 5000));
        // The library finds its window by the host's native window too.
        void* host = reinterpret_cast<void*>(child->winId());
        if (c.held) child->holdInput(true);
        child->createWin();
        EXPECT_EQ(!c.held, KQ_GetEnableStatus(sdk, host, 0)) << "mouse";
        EXPECT_EQ(!c.held, KQ_GetEnableStatus(sdk, host, 1)) << "keyboard";
        child->holdInput(false);
        EXPECT_TRUE(KQ_GetEnableStatus(sdk, host, 0));
        EXPECT_TRUE(KQ_GetEnableStatus(sdk, host, 1));
        child.reset();
    }
    KQ_DestroySdkClass(sdk);
}

}  // namespace
