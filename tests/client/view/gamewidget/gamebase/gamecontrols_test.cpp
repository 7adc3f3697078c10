// The hang-up and picture-quality requests: the level names, both forms
// byte for byte and both replies' codes as tables, then both requests
// against the local service's back end.
#include <gtest/gtest.h>

#include <string>

#include "BackendServer.h"
#include "CloudControls.h"
#include "PortalSite.h"
#include "RequestFixture.h"
#include "view/gamewidget/gamebase/gamecontrols.h"

using kqservice::CloudControls;
using kqservice::PortalSite;

namespace {

using gamebasetest::FormText;

// HandlerService takes this function as its MakeRecord argument, so it must keep taking no
// parameters and returning the record by value. The fixture sets as_url itself after the call. The
// values recur as literals in the expected forms and, for sc_id, in the service tests, so a change
// here has to be repeated there.
T_GameCloudParam ControlsRecord() {
    T_GameCloudParam r = gamebasetest::DeviceRecord();
    r.version_code = "1";
    r.version_name = "1.0";
    r.user_token = "tok";
    r.sc_id = "sc-9";
    return r;
}

}  // namespace

TEST(GameControlsLevels, NamesAndMemberLevels) {
    // The name handed in as the current one comes back unchanged for a level outside 6 to 10,
    // which the rows for 5 and 11 check on either side of the range.
    const QString current = "x";
    struct Case {
        int level;
        const char* name;
        bool member;
    } cases[] = {{5, "x", false},   {6, "光速", false}, {7, "标清", false}, {8, "高清", false},
                 {9, "超清", true}, {10, "蓝光", true}, {11, "x", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(QString::fromUtf8(c.name), GameControls::qualityName(c.level, current)) << c.level;
        EXPECT_EQ(c.member, GameControls::isMemberLevel(c.level)) << c.level;
    }
    // The hang-up time has a member rule of its own: 600 needs membership and 300 does not. The
    // exact limit between the two is not pinned here.
    EXPECT_TRUE(GameControls::isMemberHangUp(600));
    EXPECT_FALSE(GameControls::isMemberHangUp(300));
}

TEST(GameControlsForm, HangUpAndDisplayGrade) {
    // FormText keeps the order in which the form yields its fields, so this comparison fails on a
    // reordered, missing or additional field as well as on a wrong value. The keys come in
    // alphabetical order.
    EXPECT_EQ(
        "hang_up_timer=600;manufacturer=Maker;model=Box;os=linux;pixel=1920*1080;sc_id=sc-9;sn=SN-42;"
        "user_token=tok;version_code=1;version_name=1.0;",
        FormText(GameControls::hangUpForm(ControlsRecord(), 600)));
    EXPECT_EQ(
        "display_grade=10;manufacturer=Maker;model=Box;os=linux;pixel=1920*1080;sc_id=sc-9;sn=SN-42;"
        "user_token=tok;version_code=1;version_name=1.0;",
        FormText(GameControls::displayGradeForm(ControlsRecord(), 10)));
}

TEST(GameControlsReply, HangUpTable) {
    // Each way a reply can fall short has its own code: no status gives 156003, no msg 156004, a
    // data object without hang_up_config 156005, and data that is absent or not an object, or text
    // that is not JSON, 156006. A status other than 200 passes the service's own code and message
    // through instead.
    struct Case {
        const char* reply;
        bool ok;
        int code;
        const char* msg;
        const char* config;
    } cases[] = {
        {R"({"status":200,"msg":"ok","data":{"hang_up_config":"cfg-1"}})", true, 200, "ok", "cfg-1"},
        {R"({"status":4001,"msg":"余额不足"})", false, 4001, "余额不足", ""},
        {R"({"msg":"m"})", false, 156003, "获取挂机游戏解析参数失败", ""},
        {R"({"status":200})", false, 156004, "获取挂机游戏解析参数失败", ""},
        {R"({"status":200,"msg":"ok","data":{}})", false, 156005, "获取挂机游戏解析参数失败", ""},
        {R"({"status":200,"msg":"ok"})", false, 156006, "获取挂机游戏请求异常", ""},
        {R"({"status":200,"msg":"ok","data":"text"})", false, 156006, "获取挂机游戏请求异常", ""},
        {"<html>", false, 156006, "获取挂机游戏请求异常", ""},
    };
    for (const Case& c : cases) {
        // Fresh variables for every row keep an earlier result from satisfying a later one. Since
        // msg starts empty, the failure texts in the table must come from the reader itself.
        std::string config;
        int code = 0;
        QString msg;
        GameRequest::LogLines log;
        EXPECT_EQ(c.ok, GameControls::readHangUpReply(c.reply, config, code, msg, log)) << c.reply;
        EXPECT_EQ(c.code, code) << c.reply;
        EXPECT_EQ(QString::fromUtf8(c.msg), msg) << c.reply;
        EXPECT_EQ(c.config, config) << c.reply;
    }
}

TEST(GameControlsReply, DisplayGradeTable) {
    // This reader fills code and msg as it goes, so a failure shows how far it got. Without a
    // status, code stays 0; without a msg, code is already 200 but the caller's text remains; with
    // empty data, msg is already "ok" while code becomes 160003.
    struct Case {
        const char* reply;
        bool ok;
        int code;
        const char* msg;
        const char* config;
        const char* logged;
    } cases[] = {
        {R"({"status":200,"msg":"ok","data":{"level_config":"lv"}})", true, 200, "ok", "lv", ""},
        {R"({"msg":"m"})", false, 0, "内部错误", "", "Cannot get [status]"},
        {R"({"status":200})", false, 200, "内部错误", "", "Cannot get [msg]"},
        {R"({"status":4003,"msg":"不可用"})", false, 4003, "不可用", "", "set video level is failed. 4003 不可用"},
        {R"({"status":200,"msg":"ok","data":{}})", false, 160003, "ok", "", "Cannot get [level_config]"},
        {R"({"status":200,"msg":"ok"})", false, 160005, "ok", "", "set video level exception: "},
        {"", false, 160005, "内部错误", "", "set video level exception: "},
    };
    for (const Case& c : cases) {
        std::string config;
        int code = 0;
        // The reader leaves this text in place when it finds no msg in the reply, so the caller
        // has to preset it; three rows expect it back.
        QString msg = QString::fromUtf8("内部错误");
        GameRequest::LogLines log;
        EXPECT_EQ(c.ok, GameControls::readDisplayGradeReply(c.reply, config, code, msg, log)) << c.reply;
        EXPECT_EQ(c.code, code) << c.reply;
        EXPECT_EQ(QString::fromUtf8(c.msg), msg) << c.reply;
        EXPECT_EQ(c.config, config) << c.reply;
        // An empty expected text counts as found from the start, because a row that logs nothing
        // would give the loop no line to match.
        bool found = std::string(c.logged).empty();
        for (const auto& line : log) found = found || line.second.find(c.logged) != std::string::npos;
        EXPECT_TRUE(found) << c.reply;
    }
}

using GameControlsService = gamebasetest::HandlerService<CloudControls, ControlsRecord>;

TEST_F(GameControlsService, HangUpGivesTheBackEndsConfiguration) {
    std::string config;
    int code = 0;
    QString msg;
    ASSERT_TRUE(GameControls::requestHangUp(m_record, 1800, config, code, msg)) << code;
    // The expected text is built from the session and the time as strings, so a match shows that
    // both values reached the back end and that its answer came back through the reader.
    EXPECT_EQ(CloudControls::HangUpConfig("sc-9", "1800"), config);
    const auto sent = m_backend.RequestsTo("/kqapi/scHangUp");
    // Stops the test before sent[0] is read from an empty list, and also fails if the request was
    // posted more than once.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("1800", PortalSite::FormField(sent[0].body, "hang_up_timer"));
    EXPECT_EQ("sc-9", PortalSite::FormField(sent[0].body, "sc_id"));
}

TEST_F(GameControlsService, DisplayGradeGivesTheLevelConfiguration) {
    std::string config;
    int code = 0;
    QString msg;
    ASSERT_TRUE(GameControls::requestDisplayGrade(m_record, 10, config, code, msg)) << code;
    EXPECT_EQ(CloudControls::LevelConfig("sc-9", "10"), config);
    EXPECT_EQ("10", PortalSite::FormField(m_backend.RequestsTo("/kqapi/displayGrade")[0].body, "display_grade"));
}

TEST_F(GameControlsService, PostFailureCarriesTheRequestFailureText) {
    // The record still holds the address copied in SetUp, so both posts go to a port where the
    // back end no longer listens.
    m_backend.Stop();
    std::string config;
    int code = 0;
    QString msg;
    EXPECT_FALSE(GameControls::requestHangUp(m_record, 300, config, code, msg));
    EXPECT_EQ(156001, code);
    EXPECT_EQ(QString::fromUtf8("获取挂机游戏请求失败"), msg);
    // Both variables are reset so that nothing from the hang-up request carries over. The two
    // requests differ on a failed post: hang-up writes its own message, while display grade sets
    // only the code and keeps the caller's text.
    code = 0;
    msg = QString::fromUtf8("内部错误");
    EXPECT_FALSE(GameControls::requestDisplayGrade(m_record, 8, config, code, msg));
    EXPECT_EQ(160001, code);
    EXPECT_EQ(QString::fromUtf8("内部错误"), msg);
}
