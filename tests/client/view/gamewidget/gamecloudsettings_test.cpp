// The cloud game window and the user's settings, offscreen, with the real
// session library (never initialised) and the local service's back end: the
// completed start applies the settings and asks for the stored picture
// quality, a member level waits until membership is known, a refusal at
// start keeps the stored level, and the close saves the settings.
#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <string>

#include "BackendServer.h"
#include "CloudBackend.h"
#include "CloudControls.h"
#include "CloudControlsFixture.h"
#include "PortalSite.h"
#include "QtWaitFor.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"
#include "winkqsdk.h"

using kqservice::CloudControls;
using kqservice::PortalSite;
using testsupport::WaitForQt;

class GameCloudSettings : public gamewidgettest::CloudControlsFixture {
protected:
    void SetUp() override {
        CloudControlsFixture::SetUp();
        m_param.sc_id = "sc-4";
    }
    void TearDown() override {
        m_window.reset();
        CloudControlsFixture::TearDown();
    }
    // A window whose settings have been loaded, its start completed.
    GameCloud* Started() {
        m_window.reset(new GameCloud(m_param));
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        m_window->setCompletionPause(10);
        EXPECT_TRUE(WaitForQt([&] { return m_window->child()->userInfoLoaded(); }));
        m_window->show();
        m_window->slotsStartGameProcess(200, "", 100, 1, true);
        EXPECT_TRUE(WaitForQt([&] { return m_window->child()->gameShown(); }));
        return m_window.get();
    }
    std::vector<std::string> Grades() const {
        std::vector<std::string> grades;
        for (const auto& r : m_cloud.backend.RequestsTo("/kqapi/displayGrade")) {
            grades.push_back(PortalSite::FormField(r.body, "display_grade"));
        }
        return grades;
    }

    std::unique_ptr<GameCloud> m_window;
};

TEST_F(GameCloudSettings, StartAppliesTheSettingsAndAsksForTheStoredLevel) {
    m_controls.SetUserConfig("user-token", {{"display_grade", "7"}, {"show_network_info", "1"}});
    GameCloud* w = Started();
    EXPECT_TRUE(w->child()->networkInfoShown());
    // The request runs on the pool: the window does not wait for it.
    EXPECT_TRUE(WaitForQt([&] { return !Grades().empty() && !w->child()->storedVideoLevelAsked(); }));
    EXPECT_EQ(std::vector<std::string>{"7"}, Grades());
}

TEST_F(GameCloudSettings, MemberLevelWaitsUntilMembershipIsKnown) {
    m_controls.SetUserConfig("user-token", {{"display_grade", "10"}});
    GameCloud* w = Started();
    EXPECT_TRUE(Grades().empty());
    EXPECT_FALSE(w->child()->storedVideoLevelAsked());
    w->slotsExpireChanged(20270101);
    EXPECT_TRUE(WaitForQt([&] { return !Grades().empty() && !w->child()->storedVideoLevelAsked(); }));
    EXPECT_EQ(std::vector<std::string>{"10"}, Grades());
    w->slotsExpireChanged(20270101);  // asked once
    EXPECT_TRUE(WaitForQt([&] { return !w->child()->storedVideoLevelAsked(); }));
    EXPECT_EQ(1u, Grades().size());
}

TEST_F(GameCloudSettings, RefusalAtStartKeepsTheStoredLevelAndTheCloseSavesIt) {
    m_controls.SetUserConfig("user-token", {{"display_grade", "9"}});
    m_window.reset(new GameCloud(m_param));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setCompletionPause(10);
    ASSERT_TRUE(WaitForQt([&] { return m_window->child()->userInfoLoaded(); }));
    m_window->slotsExpireChanged(0);  // known: not a member
    m_window->show();
    m_window->slotsStartGameProcess(200, "", 100, 1, true);
    ASSERT_TRUE(WaitForQt([&] { return m_window->child()->gameShown(); }));
    EXPECT_TRUE(Grades().empty());
    EXPECT_EQ(9, m_window->child()->userInfo().display_grade);
    m_window->close();
    const auto saved = m_cloud.backend.RequestsTo("/users/saveUserConfig");
    ASSERT_EQ(1u, saved.size());
    EXPECT_EQ("9", PortalSite::FormField(saved[0].body, "display_grade"));
    m_window->close();  // the close runs once
    EXPECT_EQ(1u, m_cloud.backend.RequestsTo("/users/saveUserConfig").size());
}

TEST_F(GameCloudSettings, LoadLandingAfterTheStartAsksForTheLevelThen) {
    kqservice::ScriptedReply slow =
        kqservice::ScriptedReply::Json(CloudControls::UserConfigReply({{"display_grade", "6"}}));
    slow.delay = std::chrono::milliseconds(1500);
    m_cloud.backend.PushReply("/users/getUserConfig", slow);
    m_window.reset(new GameCloud(m_param));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->setCompletionPause(10);
    m_window->show();
    m_window->slotsStartGameProcess(200, "", 100, 1, true);
    ASSERT_TRUE(WaitForQt([&] { return m_window->child()->gameShown(); }));
    ASSERT_TRUE(WaitForQt([&] { return !Grades().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"8"}, Grades());  // the default, before the load
    ASSERT_TRUE(WaitForQt([&] { return Grades().size() == 2; }));
    EXPECT_EQ("6", Grades()[1]);
}
