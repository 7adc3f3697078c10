// The local service's back end for in-game controls, user settings and
// cost: its wire pieces and its replies to real requests over 127.0.0.1.
#include "BackendServer.h"
#include "CloudControls.h"

#include <gtest/gtest.h>

#include <string>

#include "ServiceHttpTest.h"

using kqservice::BackendServer;
using kqservice::CloudControls;

namespace {

using kqservicetest::PostForm;

// Gives each test its own HTTP back end and controls, so settings, failures and cost values don't
// carry over between tests.
class CloudControlsService : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp before Install, and gtest then skips the test body.
        ASSERT_TRUE(m_backend.StartHttp()) << m_backend.LastError();
        m_controls.Install(m_backend);
    }
    BackendServer m_backend;
    CloudControls m_controls;
};

}  // namespace

// The expected texts have their keys in alphabetical order because jsoncpp keeps object members
// sorted, whatever order the code sets them in.
TEST(CloudControlsWire, Replies) {
    EXPECT_EQ(R"({"hang_up_timer":"600","sc_id":"sc-1"})", CloudControls::HangUpConfig("sc-1", "600"));
    EXPECT_EQ(R"({"data":{"hang_up_config":"c"},"msg":"success","status":200})", CloudControls::HangUpReply("c"));
    EXPECT_EQ(R"({"data":{"level_config":"l"},"msg":"success","status":200})", CloudControls::LevelReply("l"));
    // Covers both branches of the conversion: "9" becomes a number, "x" stays a string.
    EXPECT_EQ(R"({"data":{"display_grade":9,"handle_up_time":"x"},"msg":"success","status":200})",
              CloudControls::UserConfigReply({{"display_grade", "9"}, {"handle_up_time", "x"}}));
    EXPECT_EQ(R"({"data":{"remain_times":120,"remind":1},"msg":"m","status":200})",
              CloudControls::CostReply(120, 1, "m"));
}

TEST_F(CloudControlsService, SaveThenLoadPerUserToken) {
    const uint16_t port = m_backend.HttpPort();
    // "display_scale" is sent on purpose although it isn't a saved key; the load below must come
    // back without it.
    EXPECT_EQ(R"({"msg":"success","status":200})",
              PostForm(port, "/users/saveUserConfig",
                       "user_token=u1&display_grade=7&handle_up_time=900&handle_shock=0&show_network_info=1&"
                       "show_picture_info=0&display_scale=5"));
    EXPECT_EQ(CloudControls::UserConfigReply({{"display_grade", "7"},
                                              {"handle_up_time", "900"},
                                              {"handle_shock", "0"},
                                              {"show_network_info", "1"},
                                              {"show_picture_info", "0"}}),
              PostForm(port, "/users/getUserConfig", "user_token=u1"));
    // Another token sees nothing of u1's save and gets an empty data object.
    EXPECT_EQ(CloudControls::UserConfigReply({}), PostForm(port, "/users/getUserConfig", "user_token=u2"));
    // The form has a field but no "user_token", so the guard answers before any settings are
    // looked up.
    EXPECT_EQ(R"({"msg":"not signed in","status":401})", PostForm(port, "/users/getUserConfig", "sn=1"));
}

// Checks the replies built from the form first, then the scripted cost, then a failure being set
// and ended on one path.
TEST_F(CloudControlsService, ControlsCostAndScriptedFailures) {
    const uint16_t port = m_backend.HttpPort();
    EXPECT_EQ(CloudControls::HangUpReply(CloudControls::HangUpConfig("sc-2", "300")),
              PostForm(port, "/kqapi/scHangUp", "user_token=u&sc_id=sc-2&hang_up_timer=300"));
    EXPECT_EQ(CloudControls::LevelReply(CloudControls::LevelConfig("sc-2", "9")),
              PostForm(port, "/kqapi/displayGrade", "user_token=u&sc_id=sc-2&display_grade=9"));
    // Set after Install, which works because the handler reads the cost values on each request.
    m_controls.SetCost(250, 0, "low");
    EXPECT_EQ(CloudControls::CostReply(250, 0, "low"), PostForm(port, "/userGame/cost", "user_token=u&sc_id=sc-2"));
    m_controls.SetFailure("/kqapi/scHangUp", 4001, "no");
    // The status and msg are the scripted ones and there is no data, as the guard returns before
    // the path's own reply.
    EXPECT_EQ(R"({"msg":"no","status":4001})", PostForm(port, "/kqapi/scHangUp", "user_token=u"));
    m_controls.SetFailure("/kqapi/scHangUp", 0, "");
    // Looks only for the key, since this request sends neither "sc_id" nor a timer and the
    // config's values are empty.
    EXPECT_NE(std::string::npos, PostForm(port, "/kqapi/scHangUp", "user_token=u").find("hang_up_config"));
}
