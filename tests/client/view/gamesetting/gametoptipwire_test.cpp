// The account strip's and floating panel's "/users/account" pieces: the
// form, the log texts and the reply reader over a table of replies.
#include <gtest/gtest.h>

#include <string>

#include "view/gamesetting/gametoptipwire.h"

namespace {

// Checks how a "/users/account" reply becomes a T_UsersAccount, plus the form sent and the log and
// display texts around it. A table of replies runs through readAccount in its Strip mode, each row
// giving the expected result, values and log lines; a second test covers what the Panel mode does
// differently, and a third pins the fixed strings. Log lines are pairs of a level and a text, and
// they are searched by substring, so an expected text may be just the start of a line.
bool LogHas(const GameRequest::LogLines& log, const std::string& text) {
    for (const auto& line : log) {
        if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
}

struct ReadCase {
    const char* name;
    const char* reply;
    bool ok;
    // Compared only when ok is true; the zeros in failing rows are fillers.
    int freeTimes, gold, coins, isExpire;
    const char* logged;  // a text of the one error line expected; "" for none
    // The exact size of the log after the call. A missing or null member of a data object gives 2:
    // one line names the key, and the table leaves the wording of the other open.
    size_t lines;
};

// Numbers and numeric texts both count, and a value is cut to its leading integer: "60s" gives 60
// and 1.9 gives 1, while -2 keeps its sign. The status is not cut that way, since 200.5 is
// refused. A null counts as missing. With status 500 and a null msg the error names msg, so msg is
// required before the status value decides; a complete reply with another status fails without
// logging.
const ReadCase kCases[] = {
    {"numbers", R"({"status":200,"msg":"ok","data":{"free_times":3599,"gold":12,"coins":5,"is_expire":1}})", true, 3599,
     12, 5, 1, "", 0},
    {"texts", R"({"status":"200","msg":"ok","data":{"free_times":"120","gold":"7","coins":"0","is_expire":"0"}})", true,
     120, 7, 0, 0, "", 0},
    {"leading integer",
     R"({"status":200,"msg":"","data":{"free_times":"60s","gold":1.9,"coins":-2,"is_expire":20270101}})", true, 60, 1,
     -2, 20270101, "", 0},
    {"zero", R"({"status":200,"msg":"ok","data":{"free_times":0,"gold":0,"coins":0,"is_expire":0}})", true, 0, 0, 0, 0,
     "", 0},
    {"no status", R"({"msg":"ok","data":{}})", false, 0, 0, 0, 0, "Parse message failed! Cannot get [status]", 1},
    {"null status", R"({"status":null,"msg":"ok"})", false, 0, 0, 0, 0, "Parse message failed! Cannot get [status]", 1},
    {"no msg", R"({"status":200,"data":{"free_times":1,"gold":1,"coins":1,"is_expire":1}})", false, 0, 0, 0, 0,
     "Parse message failed! Cannot get [msg]", 1},
    {"null msg", R"({"status":500,"msg":null})", false, 0, 0, 0, 0, "Parse message failed! Cannot get [msg]", 1},
    {"other status", R"({"status":500,"msg":"busy","data":{"free_times":1,"gold":1,"coins":1,"is_expire":1}})", false,
     0, 0, 0, 0, "", 0},
    {"fraction status", R"({"status":200.5,"msg":"ok","data":{"free_times":1,"gold":1,"coins":1,"is_expire":1}})",
     false, 0, 0, 0, 0, "", 0},
    {"no data", R"({"status":200,"msg":"ok"})", false, 0, 0, 0, 0, "users account exception: ", 1},
    {"null data", R"({"status":200,"msg":"ok","data":null})", false, 0, 0, 0, 0, "users account exception: ", 1},
    {"data no object", R"({"status":200,"msg":"ok","data":[1]})", false, 0, 0, 0, 0, "users account exception: ", 1},
    {"no free_times", R"({"status":200,"msg":"ok","data":{"gold":1,"coins":1,"is_expire":1}})", false, 0, 0, 0, 0,
     "Parse message failed! Cannot get [free_times]", 2},
    {"null gold", R"({"status":200,"msg":"ok","data":{"free_times":1,"gold":null,"coins":1,"is_expire":1}})", false, 0,
     0, 0, 0, "Parse message failed! Cannot get [gold]", 2},
    {"no coins", R"({"status":200,"msg":"ok","data":{"free_times":1,"gold":1,"is_expire":1}})", false, 0, 0, 0, 0,
     "Parse message failed! Cannot get [coins]", 2},
    {"no is_expire", R"({"status":200,"msg":"ok","data":{"free_times":1,"gold":1,"coins":1}})", false, 0, 0, 0, 0,
     "Parse message failed! Cannot get [is_expire]", 2},
    {"no JSON", "<html>", false, 0, 0, 0, 0, "users account exception: ", 1},
    {"array", "[]", false, 0, 0, 0, 0, "users account exception: ", 1},
    {"empty", "", false, 0, 0, 0, 0, "users account exception: ", 1},
};

}  // namespace

TEST(GameTopTipWire, StripReadsTheTableOfReplies) {
    for (const ReadCase& c : kCases) {
        SCOPED_TRACE(c.name);
        T_UsersAccount out;
        // No row expects -7, so a reader that stored members as it went would show up: in "no
        // coins" it would leave 1 here.
        out.free_times = -7;  // untouched on failure
        GameRequest::LogLines log;
        EXPECT_EQ(c.ok, GameTopTipWire::readAccount(GameTopTipWire::Strip, c.reply, out, log));
        EXPECT_EQ(c.lines, log.size());
        // An empty text would be found in any line, so rows without an expected text rely on the
        // line count alone.
        if (*c.logged) {
            EXPECT_TRUE(LogHas(log, c.logged));
        }
        for (const auto& line : log) EXPECT_EQ(GameRequest::Error, line.first);
        if (c.ok) {
            EXPECT_EQ(c.freeTimes, out.free_times);
            EXPECT_EQ(c.gold, out.gold);
            EXPECT_EQ(c.coins, out.coins);
            EXPECT_EQ(c.isExpire, out.is_expire);
        } else {
            EXPECT_EQ(-7, out.free_times);
        }
    }
}

// The same data without is_expire, which makes the strip fail, succeeds here with nothing logged
// and is_expire at 0. The other members stay required.
TEST(GameTopTipWire, ThePanelNeedsNoMembershipValue) {
    T_UsersAccount out;
    GameRequest::LogLines log;
    ASSERT_TRUE(GameTopTipWire::readAccount(
        GameTopTipWire::Panel, R"({"status":200,"msg":"ok","data":{"free_times":3599,"gold":12,"coins":5}})", out,
        log));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(3599, out.free_times);
    EXPECT_EQ(12, out.gold);
    EXPECT_EQ(5, out.coins);
    EXPECT_EQ(0, out.is_expire);
    // The log is reused, but it was empty after the first call, so the text found below comes from
    // this one.
    EXPECT_FALSE(
        GameTopTipWire::readAccount(GameTopTipWire::Panel, R"({"status":200,"msg":"ok","data":{"gold":1}})", out, log));
    EXPECT_TRUE(LogHas(log, "Parse message failed! Cannot get [free_times]"));
}

TEST(GameTopTipWire, FormAndTexts) {
    T_GameCloudParam r;
    r.os = "linux";
    r.sn = "SN-1";
    r.model = "Box";
    r.version_code = "1";
    r.version_name = "1.0";
    r.manufacturer = "Maker";
    r.pixel = "1920*1080";
    r.user_token = "tok";
    // game_key and sc_id are filled in but absent from the expected form: the comparison is exact,
    // so sending either would fail the test.
    r.game_key = "gk";
    r.sc_id = "sc-1";
    const GameRequest::Form expected = {{"manufacturer", "Maker"}, {"model", "Box"},       {"os", "linux"},
                                        {"pixel", "1920*1080"},    {"sn", "SN-1"},         {"user_token", "tok"},
                                        {"version_code", "1"},     {"version_name", "1.0"}};
    EXPECT_EQ(expected, GameTopTipWire::form(r));

    const GameRequest::Kind& strip = GameTopTipWire::kind(GameTopTipWire::Strip);
    EXPECT_STREQ("/users/account", strip.path);
    EXPECT_EQ(0, strip.family);
    EXPECT_STREQ("users account url : ", strip.urlLine);
    EXPECT_STREQ("--------------------- ua users account  ----------------------", strip.bannerHead);
    EXPECT_STREQ("--------------------- ua users account end ----------------------", strip.bannerTail);
    EXPECT_STREQ("ua users account response : ", strip.responseLine);
    EXPECT_STREQ("users account exception: ", strip.exceptionLine);
    // The panel logs its reply under a different heading from the strip's, though both read the
    // same kind of reply.
    EXPECT_STREQ("game cost response : ", GameTopTipWire::kind(GameTopTipWire::Panel).responseLine);

    // Seconds are cut to whole minutes, never rounded up: 3599 / 60 gives 59, and 59 seconds show
    // as 0. An hour stays 60 minutes rather than turning into an hours text.
    EXPECT_EQ(QString::fromUtf8("剩余59分钟"), GameTopTipWire::minutesText(3599));
    EXPECT_EQ(QString::fromUtf8("剩余60分钟"), GameTopTipWire::minutesText(3600));
    EXPECT_EQ(QString::fromUtf8("剩余0分钟"), GameTopTipWire::minutesText(0));
    EXPECT_EQ(QString::fromUtf8("剩余0分钟"), GameTopTipWire::minutesText(59));
}
