// The in-game tool bar of a running cloud game, end to end under Xvfb: the
// portal starts a cloud game against the local service; QTest clicks on the
// real bar unfold it, open the quality and hang-up popups beside their
// buttons, change the picture quality, switch sound, vibration and the
// overlays in the settings dialog, repair (after a question) and hang up or
// exit, which reach the game machine and the back end.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTest>
#include <QWebEnginePage>

#include <QElapsedTimer>

#include <memory>
#include <string>

#include "../../../support/TempDir.h"
#include "BackendServer.h"
#include "CloudControls.h"
#include "CloudGame.h"
#include "CloudPortalFixture.h"
#include "GameMachine.h"
#include "LockFolder.h"
#include "MessageServer.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/gamemessage.h"
#include "other/ciphersettings.h"
#include "registry.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamesetting/gamesettinghungup.h"
#include "view/gamesetting/gamesettingsets.h"
#include "view/gamewidget/gamecloudchild.h"

using kqservice::BackendServer;
using kqservice::CloudControls;
using kqservice::CloudGame;
using kqservice::GameMachine;
using kqservice::MessageServer;
using kqservice::PortalSite;
using testsupport::RunJs;

namespace {

using gameframetest::Has;

class GameWebCloudToolBarTest : public gameframetest::RunningCloudFixture {
protected:
    QToolButton* barButton(const char* name) const {
        return cloud->toolBar()->findChild<QToolButton*>(QString::fromLatin1(name));
    }
    void clickBar(const char* name) const {
        QAbstractButton* b = barButton(name);
        if (!b) b = cloud->toolBar()->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(nullptr, b) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The button's corner as the bar reports it: through the bar into the
    // screen.
    QPoint corner(const char* name) const {
        QWidget* b = barButton(name);
        return cloud->toolBar()->mapToParent(b->mapTo(cloud->toolBar(), QPoint(0, 0)));
    }
    // Runs `act` on the modal dialog of type T once it is up; the timer
    // polls inside the dialog's own event loop and gives up with the
    // deadline.
    template <typename T, typename F>
    void onModal(F act) {
        auto* poll = new QTimer;
        auto deadline = std::make_shared<QElapsedTimer>();
        deadline->start();
        QObject::connect(poll, &QTimer::timeout, poll, [poll, act, deadline] {
            auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dlg && deadline->elapsed() < 20000) return;
            poll->stop();
            poll->deleteLater();
            if (dlg) act(dlg);
        });
        poll->start(10);
    }
};

}  // namespace

TEST_F(GameWebCloudToolBarTest, BarPopupsSettingsRepairAndHangUpReachTheSession) {
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "7"},
                                                                  {"handle_shock", "1"},
                                                                  {"show_network_info", "0"},
                                                                  {"show_picture_info", "0"}});
    startGame();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->userInfoLoaded(); }));
    // The stored level was asked for and reached the game machine before
    // the bar is used (a load that landed after the start asked twice),
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->userInfo().display_grade == 7; }));
    const size_t gradesBefore = backend.RequestsTo("/kqapi/displayGrade").size();
    const size_t ratesBefore = settledRateLevels();
    ASSERT_GE(ratesBefore, 1u);
    // and its answer made it the level in force.
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->videoLevel() == 7; }));

    // The bar is shown folded at its place over the game area.
    GameSetting* bar = cloud->toolBar();
    ASSERT_NE(nullptr, bar);
    ASSERT_TRUE(WaitFor([&] { return bar->isVisible(); }));
    EXPECT_TRUE(bar->folded());
    const QPoint gameTopLeft = cloud->mapToGlobal(cloud->gameArea()->pos());
    EXPECT_EQ(GameCloud::toolBarPlace(gameTopLeft, cloud->width()), bar->pos());

    // Unfolds (the portal named no game platform: no assistant).
    clickBar("btnGSSet2");
    EXPECT_FALSE(bar->folded());
    EXPECT_EQ(QSize(60, 560), bar->size());

    // The quality popup opens beside its button with the level in force.
    clickBar("btnGSDisplay");
    GameSettingDisplay* quality = cloud->displayPopup();
    ASSERT_NE(nullptr, quality);
    EXPECT_TRUE(quality->isVisible());
    EXPECT_EQ(QSize(400, 60), quality->size());
    EXPECT_EQ(corner("btnGSDisplay") - QPoint(410, 0), quality->pos());
    EXPECT_EQ(7, quality->videoLevel());
    EXPECT_TRUE(quality->button(7)->isChecked());

    // A non-member's "蓝光" is refused at once: nothing is sent.
    QTest::mouseClick(quality->button(10), Qt::LeftButton);
    EXPECT_TRUE(quality->button(7)->isChecked());
    EXPECT_EQ(gradesBefore, backend.RequestsTo("/kqapi/displayGrade").size());
    ASSERT_TRUE(WaitFor([&] { return tips.contains(QString::fromUtf8("会员才允许切换至 蓝光 画质")); }));

    // "光速" goes to the back end and the game machine; the answer makes it
    // the level in force.
    QTest::mouseClick(quality->button(6), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_rate_level").size() == ratesBefore + 1; }));
    const auto grades = backend.RequestsTo("/kqapi/displayGrade");
    ASSERT_EQ(gradesBefore + 1, grades.size());
    EXPECT_EQ("6", PortalSite::FormField(grades.back().body, "display_grade"));
    EXPECT_EQ("sc-1", PortalSite::FormField(grades.back().body, "sc_id"));
    ASSERT_TRUE(WaitFor([&] { return quality->videoLevel() == 6; }));
    EXPECT_EQ(6, cloud->child()->userInfo().display_grade);

    // The hang-up popup opens beside its button and closes the quality popup.
    clickBar("btnGSHungup");
    GameSettingHungup* hangUp = cloud->hungupPopup();
    ASSERT_NE(nullptr, hangUp);
    EXPECT_TRUE(hangUp->isVisible());
    EXPECT_EQ(QSize(200, 60), hangUp->size());
    EXPECT_EQ(corner("btnGSHungup") - QPoint(210, 0), hangUp->pos());
    EXPECT_FALSE(quality->isVisible());
    EXPECT_FALSE(barButton("btnGSDisplay")->isChecked());

    // The settings dialog: it closes the popup, sends what is on, and its
    // toggles reach the session widget.
    onModal<GameSettingSets>([](GameSettingSets* d) {
        QTest::mouseClick(d->volumnButton(), Qt::LeftButton);    // mute
        QTest::mouseClick(d->motorButton(), Qt::LeftButton);     // vibration off (on by default)
        QTest::mouseClick(d->internetButton(), Qt::LeftButton);  // network overlay on
        QTest::mouseClick(d->displayButton(), Qt::LeftButton);   // picture overlay on
        QTest::mouseClick(d->closeButton(), Qt::LeftButton);
    });
    clickBar("btnGSSets");
    EXPECT_FALSE(hangUp->isVisible());
    EXPECT_FALSE(barButton("btnGSSets")->isChecked());
    EXPECT_TRUE(cloud->findChildren<GameSettingSets*>().isEmpty());  // deleted after its run
    const T_UserInfo info = cloud->child()->userInfo();
    EXPECT_EQ(0, info.audio);
    EXPECT_EQ(0, info.handle_shock);
    EXPECT_EQ(1, info.show_network_info);
    EXPECT_EQ(1, info.show_picture_info);
    EXPECT_TRUE(cloud->child()->pictureInfoShown());

    // Repair asks first: "取消" restarts nothing, "确定" restarts.
    onModal<GameMessage>([](GameMessage* m) { QTest::mouseClick(m->cancelButton(), Qt::LeftButton); });
    clickBar("btnGSRepair");
    EXPECT_TRUE(cloud->findChildren<GameMessage*>().isEmpty());
    onModal<GameMessage>([](GameMessage* m) { QTest::mouseClick(m->okButton(), Qt::LeftButton); });
    clickBar("btnGSRepair");
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("restart_game").size() == 1; }));
    EXPECT_EQ(2, cloud->child()->sessionState());

    // The 5-minute hang-up reaches the back end and the game machine; the
    // window closes and the settings changed above are saved.
    clickBar("btnGSHungup");
    ASSERT_TRUE(hangUp->isVisible());
    QTest::mouseClick(hangUp->button(5), Qt::LeftButton);
    const auto hangUps = backend.RequestsTo("/kqapi/scHangUp");
    ASSERT_EQ(1u, hangUps.size());
    EXPECT_EQ("300", PortalSite::FormField(hangUps[0].body, "hang_up_timer"));
    EXPECT_EQ("sc-1", PortalSite::FormField(hangUps[0].body, "sc_id"));
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_hang_up_timer").size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }, 40000));
    const auto saved = backend.RequestsTo("/users/saveUserConfig");
    ASSERT_EQ(1u, saved.size());
    EXPECT_EQ("6", PortalSite::FormField(saved[0].body, "display_grade"));
    EXPECT_EQ("0", PortalSite::FormField(saved[0].body, "handle_shock"));
    EXPECT_EQ("1", PortalSite::FormField(saved[0].body, "show_network_info"));
    EXPECT_EQ("1", PortalSite::FormField(saved[0].body, "show_picture_info"));
    EXPECT_EQ("300", PortalSite::FormField(saved[0].body, "handle_up_time"));
}

TEST_F(GameWebCloudToolBarTest, ExitClosesTheGameWithItsStopRequest) {
    startGame();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
    clickBar("btnGSSet2");
    // Full screen and back through the bar's pair of buttons.
    clickBar("btnGSFullScreen");
    EXPECT_TRUE(cloud->isFullScreen());
    EXPECT_TRUE(cloud->titleBar()->isHidden());
    EXPECT_FALSE(barButton("btnGSReFullScreen")->isHidden());
    clickBar("btnGSReFullScreen");
    EXPECT_FALSE(cloud->isFullScreen());
    EXPECT_FALSE(cloud->titleBar()->isHidden());
    EXPECT_FALSE(barButton("btnGSFullScreen")->isHidden());
    // A press on the window folds the bar.
    ASSERT_FALSE(cloud->toolBar()->folded());
    QTest::mouseClick(cloud->titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(cloud->toolBar()->folded());
    // Alt+0 hides the bar and shows it again.
    QTest::keyClick(cloud.data(), Qt::Key_0, Qt::AltModifier);
    EXPECT_FALSE(cloud->toolBar()->isVisible());
    QTest::keyClick(cloud.data(), Qt::Key_0, Qt::AltModifier);
    EXPECT_TRUE(cloud->toolBar()->isVisible());
    clickBar("btnGSExit");
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }));
    ASSERT_TRUE(WaitFor([&] { return game->StoppedSessions().size() == 1; }));
    EXPECT_EQ("sc-1", game->StoppedSessions()[0]);
}
