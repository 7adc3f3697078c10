// The play-time cost: the loop's schedule over tick counts, the form byte
// for byte, the reply and the tips as tables, and the request against the
// local service's back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BackendServer.h"
#include "CloudControls.h"
#include "PortalSite.h"
#include "other/httpclient.h"
#include "view/gamewidget/gamebase/gamecost.h"

using kqservice::BackendServer;
using kqservice::CloudControls;
using kqservice::PortalSite;

// The counter carries the schedule from one call to the next. Ten steps are not due, so the
// eleventh call records 10 sleeps; 300 more sleeps lead to 310, and another 300 to 610. That takes
// 613 calls, well within the 1000 made here.
TEST(GameCostSchedule, FirstCheckAfterTenStepsThenEveryThreeHundred) {
    int counter = GameCost::kFirstTick;
    std::vector<int> due;
    int sleeps = 0;
    for (int step = 1; step <= 1000; ++step) {
        if (GameCost::step(counter)) {
            due.push_back(sleeps);
        } else {
            ++sleeps;  // the loop sleeps only on steps that are not due
        }
    }
    ASSERT_GE(due.size(), 3u);
    EXPECT_EQ(10, due[0]);
    EXPECT_EQ(310, due[1]);
    EXPECT_EQ(610, due[2]);
}

// Fields left unset in the record, such as manufacturer and version_code, are still sent with
// empty values instead of being dropped.
TEST(GameCostForm, SessionAndGameType) {
    T_GameCloudParam r;
    r.os = "linux";
    r.sn = "S";
    r.pixel = "1280*720";
    r.user_token = "tok";
    r.sc_id = "sc-3";
    r.game_type = 1;
    std::string keys;
    for (const auto& f : GameCost::costForm(r)) keys += f.first + "=" + f.second + ";";
    EXPECT_EQ(
        "game_type=1;manufacturer=;model=;os=linux;pixel=1280*720;sc_id=sc-3;sn=S;user_token=tok;"
        "version_code=;version_name=;",
        keys);
}

TEST(GameCostReply, RepliesAndTips) {
    // The first and third rows fix the balance limit: with remind at 0, 300 remaining still gives
    // the top-up tip and 301 gives none. The second row shows that numbers sent as strings are
    // accepted and that remind 1 brings up the reply's msg. The other rows fail on a status other
    // than 200, a missing field or text that is not JSON.
    struct Case {
        const char* reply;
        bool ok;
        const char* cloudTip;
    } cases[] = {
        {R"({"status":200,"msg":"m","data":{"remain_times":300,"remind":0}})", true, "余额不足，请前往充值"},
        {R"({"status":200,"msg":"m","data":{"remain_times":"301","remind":"1"}})", true, "m"},
        {R"({"status":200,"msg":"m","data":{"remain_times":301,"remind":0}})", true, ""},
        {R"({"status":500,"msg":"m","data":{"remain_times":301,"remind":1}})", false, ""},
        {R"({"status":200,"msg":"m","data":{"remind":1}})", false, ""},
        {R"({"status":200,"msg":"m","data":{"remain_times":301}})", false, ""},
        {R"({"status":200,"msg":"m"})", false, ""},
        {R"({"msg":"m"})", false, ""},
        {"x", false, ""},
    };
    for (const Case& c : cases) {
        int remind = -1, remain = -1, status = 0;
        QString msg;
        GameRequest::LogLines log;
        const bool ok = GameCost::readCostReply(c.reply, remind, remain, status, msg, log);
        EXPECT_EQ(c.ok, ok) << c.reply;
        // The tip is worked out only after a successful read, since a failed one may leave remind
        // and remain at their starting -1.
        const QString tip = ok ? GameCost::cloudTip(remind, remain, msg) : QString();
        EXPECT_EQ(QString::fromUtf8(c.cloudTip), tip) << c.reply;
    }
    EXPECT_EQ(QString(), GameCost::reminderTip(0, "m"));  // arcade and H5: no balance test
    EXPECT_EQ(QString("m"), GameCost::reminderTip(1, "m"));
}

TEST(GameCostService, LowBalanceFromTheBackEnd) {
    HttpClient::setTimeouts(10000, 30000);
    BackendServer backend;
    ASSERT_TRUE(backend.StartHttp()) << backend.LastError();
    CloudControls controls;
    controls.Install(backend);
    // With remind at 0, the tip expected below can come only from the balance test, as 120 is
    // under the limit of 300; the text "low" must not appear as the tip.
    controls.SetCost(120, 0, "low");
    T_GameCloudParam r;
    // The address is read after StartHttp has succeeded, as the record must point at the running
    // back end.
    r.as_url = backend.HttpUrl();
    r.user_token = "tok";
    r.sc_id = "sc-5";
    r.game_type = 1;
    int remind = 0, remain = 0, status = 0;
    QString msg;
    ASSERT_TRUE(GameCost::requestGameCost(r, remind, remain, status, msg));
    EXPECT_EQ(120, remain);
    EXPECT_EQ(QString::fromUtf8("余额不足，请前往充值"), GameCost::cloudTip(remind, remain, msg));
    const auto sent = backend.RequestsTo("/userGame/cost");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("sc-5", PortalSite::FormField(sent[0].body, "sc_id"));
    EXPECT_EQ("1", PortalSite::FormField(sent[0].body, "game_type"));
}
