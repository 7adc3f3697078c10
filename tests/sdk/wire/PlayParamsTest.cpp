// The start parameters: every member into the record, the fallbacks to the
// session's own values, the fatal members, the TURN list, and that a failed
// parse leaves the caller's record exactly as it was.
#include "PlayParams.h"

#include "tracery.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace playparams;

namespace {

// A complete, valid set of parameters that the tests copy and then spoil one member at a time. The
// texts differ from each other, so a value stored in the wrong field shows up. Both bs_sc_id and
// sc_id are present, with different values, to show which one wins.
Json::Value Full() {
    Json::Value v(Json::objectValue);
    v["sn_user_id"] = "u1";
    v["user_key"] = "uk";
    v["bs_host"] = "http://bs.example";
    v["bs_sc_id"] = "88";
    v["sc_id"] = "99";
    v["channel_id"] = "ch";
    v["token"] = "sessTok";
    v["gl_key"] = "GK";
    v["gl_ip"] = "10.0.0.1";
    v["game_name"] = "名字";
    v["en_game_name"] = "name";
    v["game_type"] = "simulator_game";
    // Subscripting a missing member creates it, so this line makes message_server an object and
    // the next one adds to it.
    v["message_server"]["url"] = "ws://127.0.0.1:9/ms";
    v["message_server"]["token"] = "msTok";
    Json::Value turn;
    turn["turn_url"] = "turn:1";
    turn["turn_user"] = "tu";
    turn["turn_password"] = "tp";
    v["turns"].append(turn);
    // A text that happens to hold JSON, not a nested object. It must reach the record character
    // for character.
    v["play_config"] = "{\"a\":1}";
    v["room_id"] = "room";
    v["ip"] = "1.2.3.4";
    v["location"] = "loc";
    v["display_mouse"] = 1;
    v["decode_strategy"]["decode_format"] = "h264";
    v["decode_strategy"]["decode_type"] = 2;
    v["share_server"]["ip"] = "5.6.7.8";
    v["share_server"]["share_token"] = "shTok";
    return v;
}

// The parser takes text, so each changed value is written out and read back in, and the tests
// cover the JSON reading as well.
std::string ParamsText(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    return Json::writeString(b, v);
}

// None of these equals a value in Full(), so a test can tell a fallback from a value that was
// sent.
const T_PlayParamsDefaults kDefaults{"http://init.example", "initTok", "initCh"};

T_PlayParams ParseOk(const Json::Value& v) {
    T_PlayParams p;
    // A non-fatal check, because the fatal kind needs a function returning void. If parsing fails,
    // the test goes on with whatever p holds, and the message shows the text that failed.
    EXPECT_TRUE(ParsePlayParams(ParamsText(v), kDefaults, &p)) << ParamsText(v);
    return p;
}

TEST(PlayParams, EveryMember) {
    T_PlayParams p = ParseOk(Full());
    EXPECT_EQ(p.snUserId, "u1");
    EXPECT_EQ(p.userKey, "uk");
    EXPECT_EQ(p.bsHost, "http://bs.example");
    EXPECT_EQ(p.scId, "88");
    EXPECT_EQ(p.channelId, "ch");
    EXPECT_EQ(p.token, "sessTok");
    EXPECT_EQ(p.glKey, "GK");
    EXPECT_EQ(p.glIp, "10.0.0.1");
    EXPECT_EQ(p.gameName, "名字");
    EXPECT_EQ(p.enGameName, "name");
    EXPECT_EQ(p.gameType, "simulator_game");
    EXPECT_EQ(p.msUrl, "ws://127.0.0.1:9/ms");
    EXPECT_EQ(p.msToken, "msTok");
    ASSERT_EQ(p.turns.size(), 1u);
    EXPECT_EQ(p.turns[0].url, "turn:1");
    EXPECT_EQ(p.turns[0].user, "tu");
    EXPECT_EQ(p.turns[0].password, "tp");
    EXPECT_EQ(p.playConfig, "{\"a\":1}");
    EXPECT_EQ(p.roomId, "room");
    EXPECT_EQ(p.ip, "1.2.3.4");
    EXPECT_EQ(p.location, "loc");
    EXPECT_EQ(p.displayMouse, 1);
    EXPECT_EQ(p.decodeFormat, "h264");
    EXPECT_EQ(p.decodeType, 2);
    EXPECT_EQ(p.shareIp, "5.6.7.8");
    EXPECT_EQ(p.shareToken, "shTok");
}

// The host and the token fall back when they are missing or empty, but the channel falls back only
// when it is missing. An empty channel is a valid value and must not be replaced by "initCh".
TEST(PlayParams, SessionValuesStandInForMissingOnes) {
    Json::Value v = Full();
    v["bs_host"] = "";
    v["token"] = "";
    EXPECT_EQ(ParseOk(v).bsHost, "http://init.example");
    EXPECT_EQ(ParseOk(v).token, "initTok");
    v.removeMember("bs_host");
    v.removeMember("token");
    v.removeMember("channel_id");
    T_PlayParams p = ParseOk(v);
    EXPECT_EQ(p.bsHost, "http://init.example");
    EXPECT_EQ(p.token, "initTok");
    EXPECT_EQ(p.channelId, "initCh");
    v["channel_id"] = "";  // present but empty: stored as it is
    EXPECT_EQ(ParseOk(v).channelId, "");
}

// The same object is changed step by step, so the order matters: bs_sc_id first wins, then is
// empty, then is gone, and only after that is sc_id changed and removed. With neither present the
// parse still succeeds.
TEST(PlayParams, ScIdFromBsScIdElseScId) {
    Json::Value v = Full();
    EXPECT_EQ(ParseOk(v).scId, "88");
    v["bs_sc_id"] = "";
    EXPECT_EQ(ParseOk(v).scId, "99");
    v.removeMember("bs_sc_id");
    EXPECT_EQ(ParseOk(v).scId, "99");
    v["sc_id"] = 12345;  // a number in its text form
    EXPECT_EQ(ParseOk(v).scId, "12345");
    v.removeMember("sc_id");
    EXPECT_EQ(ParseOk(v).scId, "");  // only warned
}

TEST(PlayParams, TurnServers) {
    for (int n = 0; n <= 7; n++) {
        SCOPED_TRACE(n);
        Json::Value v = Full();
        // Replaces the single entry from Full(). With n = 0 the array stays empty, which is
        // accepted, unlike a missing "turns" member.
        v["turns"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < n; i++) {
            Json::Value t;
            t["turn_url"] = "turn:" + std::to_string(i);
            t["turn_user"] = "u" + std::to_string(i);
            t["turn_password"] = "p" + std::to_string(i);
            v["turns"].append(t);
        }
        T_PlayParams p = ParseOk(v);
        // At most five servers are kept, the first five in their order: seven entries give
        // "turn:0" to "turn:4". A fatal check, so that a wrong count stops the test before the
        // entries are compared.
        ASSERT_EQ(p.turns.size(), static_cast<size_t>(std::min(n, 5)));
        for (size_t i = 0; i < p.turns.size(); i++) {
            EXPECT_EQ(p.turns[i].url, "turn:" + std::to_string(i));
            EXPECT_EQ(p.turns[i].user, "u" + std::to_string(i));
            EXPECT_EQ(p.turns[i].password, "p" + std::to_string(i));
        }
    }

    // Missing members, non-scalar members and non-object elements give empty
    // texts; the element still counts.
    Json::Value v = Full();
    Json::Value partial;
    partial["turn_url"] = "turn:x";
    // An object cannot be turned into text, so the user must come out empty without the whole
    // entry or the parse failing.
    partial["turn_user"] = Json::Value(Json::objectValue);
    v["turns"] = Json::Value(Json::arrayValue);
    v["turns"].append(partial);
    v["turns"].append("just a text");
    T_PlayParams p = ParseOk(v);
    ASSERT_EQ(p.turns.size(), 2u);
    EXPECT_EQ(p.turns[0].url, "turn:x");
    EXPECT_EQ(p.turns[0].user, "");
    EXPECT_EQ(p.turns[0].password, "");
    EXPECT_EQ(p.turns[1].url, "");

    // "turns" that is not an array: no TURN server.
    for (const char* turns : {"5", "\"turn:1\"", "null", "{\"turn_url\":\"turn:1\"}"}) {
        Json::Value w = Full();
        Json::Value parsed;
        Json::CharReaderBuilder b;
        std::string err;
        std::istringstream in(turns);
        ASSERT_TRUE(Json::parseFromStream(b, in, &parsed, &err));
        w["turns"] = parsed;
        EXPECT_TRUE(ParseOk(w).turns.empty()) << turns;
    }
}

TEST(PlayParams, WarningsDoNotStopTheRead) {
    Json::Value v = Full();
    // These members are optional. message_server, turns and play_config are left in place, since
    // the parse fails without them.
    for (const char* key : {"sn_user_id", "user_key", "gl_key", "gl_ip", "game_name", "en_game_name", "game_type",
                            "room_id", "ip", "location", "display_mouse", "decode_strategy", "share_server"}) {
        v.removeMember(key);
    }
    T_PlayParams p = ParseOk(v);
    EXPECT_EQ(p.glKey, "");
    EXPECT_EQ(p.displayMouse, 0);
    EXPECT_EQ(p.decodeFormat, "");
    EXPECT_EQ(p.shareToken, "");
    EXPECT_EQ(p.playConfig, "{\"a\":1}");

    v = Full();
    v["game_type"] = "pc_game";
    v["display_mouse"] = "1";  // a decimal text
    // A text that is not a number gives 0 and does not fail the parse.
    v["decode_strategy"]["decode_type"] = "x";
    v["gl_key"] = 42;
    p = ParseOk(v);
    EXPECT_EQ(p.gameType, "pc_game");
    EXPECT_EQ(p.displayMouse, 1);
    EXPECT_EQ(p.decodeType, 0);
    EXPECT_EQ(p.glKey, "42");
}

TEST(PlayParams, FatalMembersFailAndLeaveTheRecordAlone) {
    struct {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing. Each one
        // breaks a single member of an otherwise valid object.
        void (*change)(Json::Value&);
    } cases[] = {
        {"no message_server", [](Json::Value& v) { v.removeMember("message_server"); }},
        {"message_server not an object", [](Json::Value& v) { v["message_server"] = "ws://x"; }},
        {"no url", [](Json::Value& v) { v["message_server"].removeMember("url"); }},
        {"empty url", [](Json::Value& v) { v["message_server"]["url"] = ""; }},
        {"url an object", [](Json::Value& v) { v["message_server"]["url"] = Json::Value(Json::objectValue); }},
        {"no ms token", [](Json::Value& v) { v["message_server"].removeMember("token"); }},
        {"empty ms token", [](Json::Value& v) { v["message_server"]["token"] = ""; }},
        {"no turns", [](Json::Value& v) { v.removeMember("turns"); }},
        {"no play_config", [](Json::Value& v) { v.removeMember("play_config"); }},
        {"empty play_config", [](Json::Value& v) { v["play_config"] = ""; }},
        {"play_config an array", [](Json::Value& v) { v["play_config"] = Json::Value(Json::arrayValue); }},
    };
    // The record of an earlier game.
    T_PlayParams earlier = ParseOk(Full());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value v = Full();
        // New values that the parser could store before it meets the broken member. If it wrote
        // straight into the caller's record, "NEW_KEY" would replace "GK" and the checks below
        // would fail.
        v["gl_key"] = "NEW_KEY";
        v["turns"][0]["turn_password"] = "newPass";
        // Must come after the edits above: in the "no turns" case, subscripting v["turns"]
        // afterwards would create the member again.
        c.change(v);
        // A fresh copy for each case, so that damage done by one failed parse can't carry over
        // into the next.
        T_PlayParams record = earlier;
        EXPECT_FALSE(ParsePlayParams(ParamsText(v), kDefaults, &record));
        EXPECT_EQ(record.glKey, "GK");
        ASSERT_EQ(record.turns.size(), 1u);
        EXPECT_EQ(record.turns[0].password, "tp");
        EXPECT_EQ(record.msUrl, earlier.msUrl);
        EXPECT_EQ(record.playConfig, earlier.playConfig);
    }
    // Empty text, plain words and a cut-off object are not valid JSON. The last two are valid, but
    // their root is not an object, and that is refused as well.
    for (const char* text : {"", "not json", "{\"gl_key\":\"X\"", "[1,2]", "\"text\""}) {
        T_PlayParams record = earlier;
        EXPECT_FALSE(ParsePlayParams(text, kDefaults, &record)) << text;
        EXPECT_EQ(record.glKey, "GK");
    }
}

// A later game whose parameters leave members out gets nothing of the
// earlier game's values.
TEST(PlayParams, NothingOfAnEarlierGameSurvives) {
    // The record is filled once and then passed to a second parse, which ParseOk can't do because
    // it starts with a new record each time.
    T_PlayParams record = ParseOk(Full());
    Json::Value v = Full();
    for (const char* key : {"gl_key", "room_id", "share_server", "bs_sc_id", "sc_id", "channel_id"}) {
        v.removeMember(key);
    }
    // Emptied and not removed, because a missing "turns" would fail the parse and leave the old
    // record in place.
    v["turns"] = Json::Value(Json::arrayValue);
    ASSERT_TRUE(ParsePlayParams(ParamsText(v), kDefaults, &record));
    EXPECT_EQ(record.glKey, "");
    EXPECT_EQ(record.roomId, "");
    EXPECT_EQ(record.shareToken, "");
    EXPECT_EQ(record.scId, "");
    // The fallback applies here too: the channel becomes the session's "initCh", neither the
    // earlier "ch" nor empty.
    EXPECT_EQ(record.channelId, "initCh");
    EXPECT_TRUE(record.turns.empty());
}

TEST(PlayParams, LogsShowNoSecret) {
    // Deletes the folder when it is destroyed. As it is declared first, it goes last, after the
    // stream below has closed the log file inside it.
    Poco::TemporaryFile folder;
    folder.createDirectories();
    SetLogPath_(folder.path().c_str(), 0);

    Json::Value v = Full();
    // Each secret starts with the same word, so one search of the log covers them all, and the
    // ending tells which one leaked.
    v["token"] = "SECRETsession1";
    v["message_server"]["token"] = "SECRETms2";
    v["turns"][0]["turn_password"] = "SECRETturn3";
    v["share_server"]["share_token"] = "SECRETshare4";
    T_PlayParams p;
    ASSERT_TRUE(ParsePlayParams(ParamsText(v), kDefaults, &p));
    // Not JSON: the text is logged as an error.
    EXPECT_FALSE(ParsePlayParams("{\"token\":\"SECRETbroken5\",", kDefaults, &p));
    // A fatal member after the secrets were read.
    v["play_config"] = "";
    EXPECT_FALSE(ParsePlayParams(ParamsText(v), kDefaults, &p));

    const std::string file = tracery::CurrentLogFile();
    ASSERT_FALSE(file.empty());
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    const std::string log = content.str();
    // These two finds prove that the log was written and that the failing parse reached it.
    // Without them an empty file would pass the search for secrets.
    EXPECT_NE(log.find("RecvMsg:"), std::string::npos);
    EXPECT_NE(log.find("play_config value is null"), std::string::npos);
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    SetLogLevel_(5);  // the folder goes away with this test: log nothing more
}

}  // namespace
