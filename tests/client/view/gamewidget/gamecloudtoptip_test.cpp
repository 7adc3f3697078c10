// The cloud game window's account strip, offscreen, against the local
// service's back end: created hidden with the window, its membership value
// reaching the window, the tool bar and the quality popup, its recharge
// request relayed, shown at its place while the bar is unfolded, a poll
// during the start countdown, and the bar and strip hiding and coming back
// with the window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "CloudControlsFixture.h"
#include "PortalSite.h"
#include "QtWaitFor.h"
#include "UsersAccount.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamesetting/gametoptip.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

using kqservice::AccountFigures;
using kqservice::UsersAccount;
using testsupport::WaitForQt;

namespace {

class GameCloudTopTip : public gamewidgettest::CloudControlsFixture {
protected:
    void SetUp() override {
        CloudControlsFixture::SetUp();
        if (HasFatalFailure()) return;
        m_account.Install(m_cloud.backend);
        AccountFigures f;
        f.freeTimes = 600;
        f.gold = 8;
        f.coins = 3;
        f.isExpire = 20270101;
        m_account.SetAccount(f);
        // The first poll at once, the next only when a test asks.
        GameTopTip::setPollTimes(1, 3600000);
    }
    void TearDown() override {
        m_window.reset();
        GameTopTip::setPollTimes(500, 60000);
        CloudControlsFixture::TearDown();
    }
    GameCloud* Window() {
        m_window.reset(new GameCloud(m_param));
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        m_window->setCompletionPause(10);
        m_window->setReactivatePause(0);
        return m_window.get();
    }
    // A window whose start has completed: the game and the folded bar shown.
    GameCloud* Started() {
        GameCloud* w = Window();
        w->show();
        w->slotsStartGameProcess(200, "", 100, 1, true);
        EXPECT_TRUE(WaitForQt([&] { return w->child()->gameShown(); }));
        return w;
    }
    void unfold(GameCloud* w) {
        auto* b = w->toolBar()->findChild<QPushButton*>("btnGSSet2");
        ASSERT_NE(nullptr, b);
        QTest::mouseClick(b, Qt::LeftButton);
        ASSERT_FALSE(w->toolBar()->folded());
    }
    QPoint tipPlace(GameCloud* w) const {
        return GameCloud::topTipPlace(w->mapToGlobal(w->gameArea()->pos()), w->width());
    }

    UsersAccount m_account;
    std::unique_ptr<GameCloud> m_window;
};

}  // namespace

TEST_F(GameCloudTopTip, CreatedHiddenWithTheWindowAndItsMembershipReachesTheWindowBarAndPopup) {
    GameCloud* w = Window();
    GameTopTip* tip = w->topTip();
    ASSERT_NE(nullptr, tip);
    EXPECT_EQ(w, tip->parentWidget());
    EXPECT_EQ(QSize(400, 32), tip->size());
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(0, w->expire());

    // The poll runs from construction on, before the game is shown.
    ASSERT_TRUE(WaitForQt([&] { return w->expire() == 20270101; }));
    EXPECT_EQ(20270101, w->toolBar()->expire());
    EXPECT_EQ(QStringLiteral("3"), tip->coinsLabel()->text());
    EXPECT_EQ(QStringLiteral("8"), tip->goldLabel()->text());
    EXPECT_EQ(QString::fromUtf8("剩余10分钟"), tip->minutesLabel()->text());
    const auto polls = m_cloud.backend.RequestsTo("/users/account");
    ASSERT_EQ(1u, polls.size());
    EXPECT_EQ("user-token", kqservice::PortalSite::FormField(polls[0].body, "user_token"));

    // The quality popup gets the value at its opening.
    w->show();
    w->slotsStartGameProcess(200, "", 100, 1, true);
    ASSERT_TRUE(WaitForQt([&] { return w->child()->gameShown(); }));
    w->slotsGSDisplay(true, QPoint(900, 300));
    ASSERT_NE(nullptr, w->displayPopup());
    EXPECT_EQ(20270101, w->displayPopup()->expire());

    // A later poll that finds no membership takes it away again.
    AccountFigures none;
    m_account.SetAccount(none);
    tip->slotsUserInfoTimer();
    ASSERT_TRUE(WaitForQt([&] { return w->expire() == 0; }));
    EXPECT_EQ(0, w->toolBar()->expire());
    w->slotsGSDisplay(true, QPoint(900, 300));
    EXPECT_EQ(0, w->displayPopup()->expire());

    // The recharge button goes out through the window.
    QSignalSpy recharge(w, &GameCloud::signLaunchRechargePage);
    QTest::mouseClick(tip->rechargeButton(), Qt::LeftButton);
    ASSERT_EQ(1, recharge.count());
    EXPECT_EQ(QStringLiteral("0"), recharge[0][0].toString());
}

TEST_F(GameCloudTopTip, ShownAtItsPlaceWhileTheBarIsUnfolded) {
    GameCloud* w = Started();
    GameTopTip* tip = w->topTip();
    EXPECT_TRUE(w->toolBar()->isVisible());
    EXPECT_FALSE(tip->isVisible());
    unfold(w);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tipPlace(w), tip->pos());
    // It follows the window.
    w->move(w->pos() + QPoint(40, 30));
    w->placeOverlays();
    EXPECT_EQ(tipPlace(w), tip->pos());
    // A press on the window folds the bar, which hides the strip.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(w->toolBar()->folded());
    EXPECT_FALSE(tip->isVisible());
    // Alt+0 hides an unfolded bar and its strip.
    unfold(w);
    ASSERT_TRUE(tip->isVisible());
    QTest::keyClick(w, Qt::Key_0, Qt::AltModifier);
    EXPECT_FALSE(w->toolBar()->isVisible());
    EXPECT_FALSE(tip->isVisible());
    // Direct calls of the slot.
    w->slotsGameTopTip(true);
    EXPECT_TRUE(tip->isVisible());
    w->slotsGameTopTip(false);
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(GameCloudTopTip, BarAndStripHideAndComeBackWithTheWindow) {
    GameCloud* w = Started();
    GameSetting* bar = w->toolBar();
    GameTopTip* tip = w->topTip();
    unfold(w);
    auto* quality = bar->findChild<QToolButton*>("btnGSDisplay");
    ASSERT_NE(nullptr, quality);
    QTest::mouseClick(quality, Qt::LeftButton);
    ASSERT_NE(nullptr, w->displayPopup());
    ASSERT_TRUE(w->displayPopup()->isVisible());

    // Hidden (the main window's show-or-hide hot key): everything floating goes.
    w->hide();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(tip->isVisible());
    EXPECT_FALSE(w->displayPopup()->isVisible());
    EXPECT_FALSE(quality->isChecked());
    // Shown again: the bar and the strip as they were, at their places.
    w->show();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->folded());
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tipPlace(w), tip->pos());
    EXPECT_EQ(GameCloud::toolBarPlaceWithin(QRect(w->mapToGlobal(w->gameArea()->pos()), w->gameArea()->size()),
                                            w->width(), bar->unfoldedHeight(), w->screen()->availableGeometry()),
              bar->pos());
    EXPECT_FALSE(w->displayPopup()->isVisible());

    // A folded bar comes back folded, without the strip.
    bar->collapse();
    w->hide();
    w->show();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->folded());
    EXPECT_FALSE(tip->isVisible());

    // A bar hidden by Alt+0 stays hidden when the window comes back.
    QTest::keyClick(w, Qt::Key_0, Qt::AltModifier);
    ASSERT_FALSE(bar->isVisible());
    w->hide();
    w->show();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(GameCloudTopTip, NothingComesBackBeforeTheGameOrAfterTheClose) {
    // Before the start completes the bar is not there to bring back.
    GameCloud* w = Window();
    w->show();
    w->hide();
    w->show();
    EXPECT_FALSE(w->toolBar()->isVisible());
    // The close hides the bar and the strip for good.
    w->slotsStartGameProcess(200, "", 100, 1, true);
    ASSERT_TRUE(WaitForQt([&] { return w->child()->gameShown(); }));
    unfold(w);
    w->close();
    EXPECT_FALSE(w->toolBar()->isVisible());
    EXPECT_FALSE(w->topTip()->isVisible());
    w->show();
    EXPECT_FALSE(w->toolBar()->isVisible());
    EXPECT_FALSE(w->topTip()->isVisible());
}

TEST_F(GameCloudTopTip, APollDuringTheStartCountdownLeavesTheCountdownAlone) {
    GameTopTip::setPollTimes(3600000, 3600000);
    GameCloud* w = Window();
    w->setCountdownInterval(3600000);
    w->slotsQueueDown(30);
    ASSERT_EQ(30, w->countdown());
    w->topTip()->slotsUserInfoTimer();
    ASSERT_TRUE(WaitForQt([&] { return w->expire() == 20270101; }));
    EXPECT_EQ(30, w->countdown());
    w->slotsQueueDownTimeout();
    EXPECT_EQ(29, w->countdown());
    EXPECT_EQ(20270101, w->expire());
}
