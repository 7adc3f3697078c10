// The account strip of a running cloud game, end to end under Xvfb: the
// portal starts a cloud game against the local service; the strip polls the
// service's "/users/account", shows its figures over the game while the
// real tool bar is unfolded, and its membership value decides what the
// quality popup may ask of the back end and the game machine. The recharge
// button reaches the portal page; the bar and the strip hide and come back
// with the window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <future>
#include <map>
#include <string>

#include "CloudPortalFixture.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "UsersAccount.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamesetting/gametoptip.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

using kqservice::AccountFigures;
using kqservice::PortalSite;
using testsupport::RunJs;

namespace {

class GameWebCloudTopTipTest : public gameframetest::RunningCloudFixture {
protected:
    void SetUp() override {
        RunningCloudFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        account.Install(backend);
        // The first poll soon after the window is made; later ones when the
        // test asks.
        GameTopTip::setPollTimes(50, 3600000);
    }
    void TearDown() override {
        GameTopTip::setPollTimes(500, 60000);
        RunningCloudFixture::TearDown();
    }
    // The user's stored settings (`config`) are answered only when the test
    // opens the gate: their load lands after the game is shown, and the
    // start then asks the game machine for the stored level, unless it is
    // the one it asked for already. The fixture's tear-down opens the gate
    // at the latest.
    void holdUserConfig(const std::map<std::string, std::string>& config = {}) {
        m_userConfigGate = &heldReply();
        const std::shared_future<void> gate = m_userConfigGate->future();
        const std::string reply = kqservice::CloudControls::UserConfigReply(config);
        backend.SetHandler("/users/getUserConfig", [gate, reply](const kqservice::RecordedRequest&) {
            gate.wait();
            return kqservice::ScriptedReply::Json(reply);
        });
    }
    void openUserConfig() {
        if (m_userConfigGate) m_userConfigGate->release();
    }
    void clickBar(const char* name) const {
        QAbstractButton* b = cloud->toolBar()->findChild<QToolButton*>(QString::fromLatin1(name));
        if (!b) b = cloud->toolBar()->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(nullptr, b) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    void stripAndQuality(bool lateUserConfig);

    kqservice::UsersAccount account;
    testsupport::HeldRelease* m_userConfigGate = nullptr;
};

}  // namespace

// The strip and the quality popup, with the user's stored settings loaded
// before the game is shown or only after it.
void GameWebCloudTopTipTest::stripAndQuality(bool lateUserConfig) {
    if (lateUserConfig) holdUserConfig({{"display_grade", "7"}});
    AccountFigures member;
    member.freeTimes = 5430;
    member.gold = 77;
    member.coins = 9;
    member.isExpire = 20270101;
    account.SetAccount(member);
    startGame();
    ASSERT_FALSE(HasFailure());
    if (lateUserConfig) {
        EXPECT_FALSE(cloud->child()->userInfoLoaded());
        // The start asked for the default level; the load asks for the
        // stored one, and the game machine reads it late.
        ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_rate_level").size() == 1; }));
        machine->HoldSignalling(true);
        openUserConfig();
    }
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->userInfoLoaded(); }));
    ASSERT_TRUE(WaitFor([&] { return cloud->expire() == 20270101; }));
    if (lateUserConfig) {
        // The load's own ask for the stored level is answered before the
        // player picks (a pick made while it is asked wins over it).
        ASSERT_TRUE(WaitFor([&] {
            return backend.RequestsTo("/kqapi/displayGrade").size() >= 2 && !cloud->child()->storedVideoLevelAsked();
        }));
    }
    EXPECT_EQ(20270101, cloud->toolBar()->expire());
    const auto polls = backend.RequestsTo("/users/account");
    ASSERT_GE(polls.size(), 1u);
    EXPECT_EQ(userToken(), PortalSite::FormField(polls[0].body, "user_token"));

    // The strip shows over the game while the bar is unfolded.
    GameTopTip* tip = cloud->topTip();
    ASSERT_NE(nullptr, tip);
    ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
    EXPECT_FALSE(tip->isVisible());
    clickBar("btnGSSet2");
    ASSERT_TRUE(WaitFor([&] { return tip->isVisible(); }));
    EXPECT_EQ(QSize(400, 32), tip->size());
    EXPECT_EQ(GameCloud::topTipPlace(cloud->mapToGlobal(cloud->gameArea()->pos()), cloud->width()), tip->pos());
    EXPECT_EQ(QStringLiteral("9"), tip->coinsLabel()->text());
    EXPECT_EQ(QStringLiteral("77"), tip->goldLabel()->text());
    EXPECT_EQ(QString::fromUtf8("剩余90分钟"), tip->minutesLabel()->text());

    // A member may ask for "蓝光": it goes to the back end and the game
    // machine, once, whenever the start's own requests get there.
    const size_t bluesBefore = rateLevelsFor(10);
    clickBar("btnGSDisplay");
    GameSettingDisplay* quality = cloud->displayPopup();
    ASSERT_NE(nullptr, quality);
    EXPECT_EQ(20270101, quality->expire());
    QTest::mouseClick(quality->button(10), Qt::LeftButton);
    if (lateUserConfig) machine->HoldSignalling(false);
    ASSERT_TRUE(WaitFor([&] { return rateLevelsFor(10) == bluesBefore + 1; }));
    EXPECT_EQ(backend.RequestsTo("/kqapi/displayGrade").size(), settledRateLevels());
    const auto grades = backend.RequestsTo("/kqapi/displayGrade");
    ASSERT_FALSE(grades.empty());
    EXPECT_EQ("10", PortalSite::FormField(grades.back().body, "display_grade"));
    ASSERT_TRUE(WaitFor([&] { return quality->videoLevel() == 10; }));
    clickBar("btnGSDisplay");  // closes the popup
    ASSERT_FALSE(quality->isVisible());

    // The next poll finds the membership gone: the popup now refuses "超清"
    // with the membership tip and sends nothing.
    AccountFigures lapsed = member;
    lapsed.isExpire = 0;
    lapsed.freeTimes = 0;
    account.SetAccount(lapsed);
    tip->slotsUserInfoTimer();
    ASSERT_TRUE(WaitFor([&] { return cloud->expire() == 0; }));
    EXPECT_EQ(0, cloud->toolBar()->expire());
    EXPECT_EQ(QString::fromUtf8("剩余0分钟"), tip->minutesLabel()->text());
    const size_t gradesBefore = backend.RequestsTo("/kqapi/displayGrade").size();
    clickBar("btnGSDisplay");
    ASSERT_TRUE(quality->isVisible());
    EXPECT_EQ(0, quality->expire());
    QTest::mouseClick(quality->button(9), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("会员才允许切换至 超清 画质")); }));
    EXPECT_EQ(gradesBefore, backend.RequestsTo("/kqapi/displayGrade").size());
    EXPECT_TRUE(quality->button(10)->isChecked());

    // The recharge button asks the portal page for its recharge page.
    QTest::mouseClick(tip->rechargeButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] {
        return RunJs(view->page(),
                     "portal.messages.filter(function (m) { return m.signal === 'SendLaunchRechargePage'; })"
                     ".map(function (m) { return JSON.parse(m.text).expire; }).join('|')")
                   .toString() == QStringLiteral("0");
    }));

    // Hidden and shown again (the main window's show-or-hide hot key): the
    // unfolded bar and the strip go with the window and come back with it.
    cloud->hide();
    EXPECT_FALSE(cloud->toolBar()->isVisible());
    EXPECT_FALSE(tip->isVisible());
    EXPECT_FALSE(quality->isVisible());
    cloud->show();
    ASSERT_TRUE(WaitFor([&] { return tip->isVisible(); }));
    EXPECT_TRUE(cloud->toolBar()->isVisible());
    EXPECT_FALSE(cloud->toolBar()->folded());
    EXPECT_EQ(GameCloud::topTipPlace(cloud->mapToGlobal(cloud->gameArea()->pos()), cloud->width()), tip->pos());
}

TEST_F(GameWebCloudTopTipTest, TheStripShowsTheAccountAndItsMembershipReachesTheQualityPopup) {
    stripAndQuality(false);
}

TEST_F(GameWebCloudTopTipTest, AStoredSettingsLoadAfterTheGameIsShownKeepsThePopupsChoice) {
    stripAndQuality(true);
}

// The stored settings land after the game is shown and hold the level the
// start already asked for (the default 高清): the game machine is at it
// already, so the load asks neither the back end nor the game machine for
// it again, and the player is told of the switch once.
TEST_F(GameWebCloudTopTipTest, ALateLoadOfTheLevelAlreadyAskedForAsksForItNoMore) {
    holdUserConfig();
    startGame();
    ASSERT_FALSE(HasFailure());
    const QString told = QString::fromUtf8("已为您切换 高清 画质");
    ASSERT_TRUE(WaitFor([&] { return tips.contains(told); })) << tips.join("|").toStdString();
    ASSERT_EQ(1u, backend.RequestsTo("/kqapi/displayGrade").size());
    ASSERT_EQ(1u, rateLevelsFor(8));
    openUserConfig();
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->userInfoLoaded(); }));
    EXPECT_EQ(8, cloud->child()->userInfo().display_grade);
    // Whatever the load asked for has gone to the game machine before a
    // message sent after it.
    ASSERT_TRUE(WaitFor([&] { return !cloud->child()->storedVideoLevelAsked(); }));
    QCoreApplication::sendPostedEvents();
    cloud->child()->slotsManulSave(QString::fromUtf8("{}"));
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("manual_save").size() == 1; }));
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/displayGrade").size());
    EXPECT_EQ(1u, machine->ReceivedWithId("set_rate_level").size());
    // Any answer to a second switch would have come before the save's.
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("手动保存存储成功")); }));
    EXPECT_EQ(1, tips.count(told)) << tips.join("|").toStdString();
    EXPECT_EQ(8, cloud->child()->videoLevel());
}

// The player picks 光速 (6) in the popup before the stored settings land;
// they hold 标清 (7). The pick, made in this game, wins: the load asks for
// no level, and the level in force, the checked button and the level the
// close saves stay the pick.
TEST_F(GameWebCloudTopTipTest, APickMadeBeforeALateLoadStays) {
    holdUserConfig({{"display_grade", "7"}});
    startGame();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return rateLevelsFor(8) == 1; }));
    ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
    clickBar("btnGSSet2");
    clickBar("btnGSDisplay");
    GameSettingDisplay* quality = cloud->displayPopup();
    ASSERT_NE(nullptr, quality);
    QTest::mouseClick(quality->button(6), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->videoLevel() == 6 && quality->pendingLevel() == 0; }));
    openUserConfig();
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->userInfoLoaded(); }));
    ASSERT_TRUE(WaitFor([&] { return !cloud->child()->storedVideoLevelAsked(); }));
    QCoreApplication::sendPostedEvents();
    cloud->child()->slotsManulSave(QString::fromUtf8("{}"));
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("手动保存存储成功")); }));
    EXPECT_EQ(0u, rateLevelsFor(7)) << tips.join("|").toStdString();
    EXPECT_EQ(6, cloud->child()->videoLevel());
    EXPECT_EQ(6, quality->videoLevel());
    EXPECT_EQ(6, cloud->child()->userInfo().display_grade);
    EXPECT_EQ(2u, backend.RequestsTo("/kqapi/displayGrade").size());  // the start's and the pick's
    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }, 40000));
    const auto saved = backend.RequestsTo("/users/saveUserConfig");
    ASSERT_EQ(1u, saved.size());
    EXPECT_EQ("6", PortalSite::FormField(saved[0].body, "display_grade"));
}
