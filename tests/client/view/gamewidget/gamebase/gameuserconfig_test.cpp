// The user's in-game settings: the load and save forms byte for byte, the
// load reply's rules (which keys, atoi, the display grade's range) and the
// codes of both replies, as tables; then both requests against the local
// service's back end.
#include <gtest/gtest.h>

#include <string>

#include "BackendServer.h"
#include "CloudControls.h"
#include "PortalSite.h"
#include "RequestFixture.h"
#include "view/gamewidget/gamebase/gameuserconfig.h"

using kqservice::CloudControls;
using kqservice::PortalSite;

namespace {

using gamebasetest::FormText;

// The session id is set so that the form tests can show it is not sent.
T_GameCloudParam UserConfigRecord() {
    T_GameCloudParam r = gamebasetest::DeviceRecord();
    r.sc_id = "sc-9";
    return r;
}

}  // namespace

// The record's sc_id and pixel size must both be missing here; the arcade and H5 shared-data form,
// by contrast, does send the pixel size.
TEST(GameUserConfigForm, LoadSendsTheCommonFieldsOnly) {
    EXPECT_EQ(
        "manufacturer=Maker;model=Box;os=linux;sn=SN-42;user_token=secret-user-token;version_code=1050305;"
        "version_name=1.5.3;",
        FormText(GameUserConfig::loadForm(UserConfigRecord())));
}

// display_scale and audio are moved away from their defaults of 2 and 1, so their absence from the
// form cannot be put down to unchanged values being skipped.
TEST(GameUserConfigForm, SaveSendsFiveSettingsNeverScaleOrAudio) {
    T_UserInfo info;
    info.display_grade = 10;
    info.handle_up_time = 600;
    info.show_network_info = 1;
    info.show_picture_info = 0;
    info.display_scale = 7;
    info.handle_shock = 0;
    info.audio = 0;
    EXPECT_EQ(
        "display_grade=10;handle_shock=0;handle_up_time=600;manufacturer=Maker;model=Box;os=linux;"
        "show_network_info=1;show_picture_info=0;sn=SN-42;user_token=secret-user-token;"
        "version_code=1050305;version_name=1.5.3;",
        FormText(GameUserConfig::saveForm(UserConfigRecord(), info)));
}

// The load table builds its expected records on these defaults, so changing one here also changes
// what an incomplete reply is expected to give.
TEST(GameUserConfigForm, DefaultsOfANewRecord) {
    const T_UserInfo d;
    EXPECT_EQ(8, d.display_grade);
    EXPECT_EQ(300, d.handle_up_time);
    EXPECT_EQ(0, d.show_network_info);
    EXPECT_EQ(0, d.show_picture_info);
    EXPECT_EQ(2, d.display_scale);
    EXPECT_EQ(1, d.handle_shock);
    EXPECT_EQ(1, d.audio);
}

TEST(GameUserConfigReply, LoadTable) {
    struct Case {
        const char* reply;
        bool ok;
        int code;
        const char* msg;
        T_UserInfo expected;  // the defaults merged with what was loaded
    };
    // Builds on a default record, so audio keeps its default of 1 in every expected result.
    auto info = [](int grade, int up, int net, int pic, int scale, int shock) {
        T_UserInfo i;
        i.display_grade = grade;
        i.handle_up_time = up;
        i.show_network_info = net;
        i.show_picture_info = pic;
        i.display_scale = scale;
        i.handle_shock = shock;
        return i;
    };
    // Grades 5 and 11 are ignored while 6 and 10 are taken. The text "high" reads as 0 and so
    // falls outside the range, leaving 8; handle_up_time has no such range, so "x" really sets it
    // to 0. A null counts as left out. A reply without data fails although its code stays 200, so
    // a caller must go by the return value and not by the code.
    const Case cases[] = {
        // Only "handle_shock", as the text 0: vibration off, the rest default.
        {R"({"status":200,"msg":"ok","data":{"handle_shock":"0"}})", true, 200, "ok", info(8, 300, 0, 0, 2, 0)},
        {R"({"status":200,"msg":"ok","data":{"display_grade":10,"handle_up_time":"600","show_network_info":1,)"
         R"("show_picture_info":"1","display_scale":3,"handle_shock":1}})",
         true, 200, "ok", info(10, 600, 1, 1, 3, 1)},
        {R"({"status":200,"msg":"ok","data":{"display_grade":5}})", true, 200, "ok", info(8, 300, 0, 0, 2, 1)},
        {R"({"status":200,"msg":"ok","data":{"display_grade":11}})", true, 200, "ok", info(8, 300, 0, 0, 2, 1)},
        {R"({"status":200,"msg":"ok","data":{"display_grade":"high"}})", true, 200, "ok", info(8, 300, 0, 0, 2, 1)},
        {R"({"status":200,"msg":"ok","data":{"display_grade":"6"}})", true, 200, "ok", info(6, 300, 0, 0, 2, 1)},
        // A non-numeric text is 0; 2 is kept (and counts as off).
        {R"({"status":200,"msg":"ok","data":{"handle_up_time":"x","show_network_info":2}})", true, 200, "ok",
         info(8, 0, 2, 0, 2, 1)},
        {R"({"status":200,"msg":"ok","data":{"handle_shock":null}})", true, 200, "ok", info(8, 300, 0, 0, 2, 1)},
        {R"({"status":200,"msg":"ok"})", false, 200, "ok", info(8, 300, 0, 0, 2, 1)},
        {R"({"status":500,"msg":"busy","data":{"handle_shock":0}})", false, 500, "busy", info(8, 300, 0, 0, 2, 1)},
        {R"({"msg":"x"})", false, 131003, "获取用户信息解析参数失败", info(8, 300, 0, 0, 2, 1)},
        {R"({"status":200})", false, 131004, "获取用户信息解析参数失败", info(8, 300, 0, 0, 2, 1)},
        {"not json", false, 131016, "用户信息请求异常", info(8, 300, 0, 0, 2, 1)},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, since it also records which settings were present; one
        // carried over could bring an earlier case's settings into the merge.
        LoadedUserConfig loaded;
        int code = 0;
        QString msg;
        GameRequest::LogLines log;
        EXPECT_EQ(c.ok, GameUserConfig::readLoadReply(c.reply, loaded, code, msg, log)) << c.reply;
        EXPECT_EQ(c.code, code) << c.reply;
        EXPECT_EQ(QString::fromUtf8(c.msg), msg) << c.reply;
        T_UserInfo merged;
        // The merge also runs after failed replies, to show that they load nothing: the status 500
        // case carries handle_shock 0, yet the merged record keeps 1.
        GameUserConfig::merge(loaded, merged);
        EXPECT_TRUE(c.expected == merged) << c.reply;
    }
}

// The user's 9 and 0 differ from the defaults of 8 and 1, so a merge that put defaults in for
// missing settings would fail here.
TEST(GameUserConfigReply, MergeKeepsWhatTheReplyLeftOut) {
    LoadedUserConfig loaded;
    int code = 0;
    QString msg;
    GameRequest::LogLines log;
    ASSERT_TRUE(GameUserConfig::readLoadReply(R"({"status":200,"msg":"","data":{"show_picture_info":1}})", loaded, code,
                                              msg, log));
    T_UserInfo mine;
    mine.display_grade = 9;
    mine.audio = 0;
    GameUserConfig::merge(loaded, mine);
    EXPECT_EQ(9, mine.display_grade);
    EXPECT_EQ(1, mine.show_picture_info);
    EXPECT_EQ(0, mine.audio);
}

// Only status and msg are needed, with no data as in the load reply. The failure codes end as the
// load codes do (003, 004, 016) but start with 133 instead of 131. A refusal passes on the
// service's own code and message.
TEST(GameUserConfigReply, SaveTable) {
    struct Case {
        const char* reply;
        bool ok;
        int code;
        const char* msg;
    } cases[] = {
        {R"({"status":200,"msg":"ok"})", true, 200, "ok"},
        {R"({"status":403,"msg":"no"})", false, 403, "no"},
        {R"({"msg":"no"})", false, 133003, "获取用户信息解析参数失败"},
        {R"({"status":200})", false, 133004, "获取用户信息解析参数失败"},
        {"[", false, 133016, "用户信息请求异常"},
    };
    for (const Case& c : cases) {
        int code = 0;
        QString msg;
        GameRequest::LogLines log;
        EXPECT_EQ(c.ok, GameUserConfig::readSaveReply(c.reply, code, msg, log)) << c.reply;
        EXPECT_EQ(c.code, code) << c.reply;
        EXPECT_EQ(QString::fromUtf8(c.msg), msg) << c.reply;
    }
}

using GameUserConfigService = gamebasetest::HandlerService<CloudControls, UserConfigRecord>;

// Saves settings and reads them back through the service, so the names used by the save form and
// by the load reply have to agree.
TEST_F(GameUserConfigService, SavedSettingsComeBackAtTheNextLoad) {
    T_UserInfo info;
    info.display_grade = 7;
    info.handle_up_time = 900;
    info.show_network_info = 1;
    info.handle_shock = 0;
    int code = 0;
    QString msg;
    ASSERT_TRUE(GameUserConfig::requestSaveUserConfig(m_record, info, code, msg)) << code;
    const auto saved = m_backend.RequestsTo("/users/saveUserConfig");
    ASSERT_EQ(1u, saved.size());
    // The record to be saved has a display scale of 2 and the device record has a pixel size, so a
    // form that sent either would show a value here.
    EXPECT_EQ("", PortalSite::FormField(saved[0].body, "display_scale"));
    EXPECT_EQ("", PortalSite::FormField(saved[0].body, "pixel"));
    EXPECT_EQ("900", PortalSite::FormField(saved[0].body, "handle_up_time"));

    LoadedUserConfig loaded;
    // Cleared so that the 200 checked below must come from the load and not from the save before
    // it.
    code = 0;
    ASSERT_TRUE(GameUserConfig::requestGetUserConfig(m_record, loaded, code, msg));
    EXPECT_EQ(200, code);
    // Starts from the defaults, so 7, 900 and the two switched flags can only have come from the
    // reply. The scale was not saved, and its 2 is the default.
    T_UserInfo back;
    GameUserConfig::merge(loaded, back);
    EXPECT_EQ(7, back.display_grade);
    EXPECT_EQ(900, back.handle_up_time);
    EXPECT_EQ(1, back.show_network_info);
    EXPECT_EQ(0, back.show_picture_info);
    EXPECT_EQ(0, back.handle_shock);
    EXPECT_EQ(2, back.display_scale);
}

// Covers two kinds of failure: a reply that arrives with a refusing status, and a post that gets
// no reply because the server has stopped.
TEST_F(GameUserConfigService, RefusalAndPostFailureAreFailures) {
    m_handler.SetFailure("/users/getUserConfig", 500, "down");
    LoadedUserConfig loaded;
    int code = 0;
    QString msg;
    EXPECT_FALSE(GameUserConfig::requestGetUserConfig(m_record, loaded, code, msg));
    EXPECT_EQ(500, code);
    // A refused load marks no setting as present, so merging it would leave the user's record as
    // it was.
    EXPECT_EQ(0, loaded.present);

    m_backend.Stop();
    EXPECT_FALSE(GameUserConfig::requestSaveUserConfig(m_record, T_UserInfo(), code, msg));
    // The code still held 500 from the load, so 133001 shows that the save wrote its own.
    EXPECT_EQ(133001, code);
    EXPECT_EQ(QString::fromUtf8("获取用户信息返回参数解密失败"), msg);
}
