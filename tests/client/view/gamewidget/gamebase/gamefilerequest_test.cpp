// The arcade and H5 views' requests: the play and shared-data forms byte for
// byte, the play reply's codes of each view and the shared-data reply over
// tables of cases, and the requests against the local service's back end.
#include <gtest/gtest.h>

#include <string>

#include "../../../../support/ClosedPort.h"
#include "../CloudBackend.h"
#include "ArcadeH5.h"
#include "BackendServer.h"
#include "CloudGame.h"
#include "PortalSite.h"
#include "RequestFixture.h"
#include "other/ciphersettings.h"
#include "other/httpclient.h"
#include "view/gamewidget/gamebase/gamefilerequest.h"

using kqservice::ArcadeH5;
using kqservice::ArcadeH5Game;
using kqservice::BackendServer;
using kqservice::CloudGame;
using kqservice::PortalSite;

namespace {

// The same pair encrypts the replies that Reply builds, is passed to readPlayReply to decode them,
// and is given to the fixture's service, so the three must stay equal.
constexpr const char* kFileKey = gamewidgettest::kResultKey;
constexpr const char* kFileIv = gamewidgettest::kResultIv;

// Most fields start with recognisable old values, so a test can tell a field the reply wrote from
// one it left alone: "OLDMD5" survives a reply of game type 1 and becomes "AB" after the full
// reply of type 2.
T_GameCloudParam FileRequestRecord() {
    T_GameCloudParam r = gamebasetest::DeviceRecord();
    r.game_key = "kof97";
    r.cpu = "cpu x";
    r.play_queue_id = "q-5";  // never sent: the arcade and H5 requests send "0"
    r.save_time = "t1";
    r.save_from = "f1";
    r.room_id = "r9";
    r.display_grade = 8;
    r.down_link = "http://old/link";
    r.md5 = "OLDMD5";
    return r;
}

// Takes the members of the inner object without their braces: "game_type":2 becomes
// {"game_type":2}, which is encrypted and then wrapped as a play reply. Leaving a member out of
// the argument is how the cases below reach each missing-field check.
std::string Reply(const std::string& fields) {
    return CloudGame::PlayReply(CloudGame::EncryptResult("{" + fields + "}", kFileKey, kFileIv));
}

using gamebasetest::LogHas;

}  // namespace

// The body is compared whole, so an added, dropped or renamed field fails here. Fields stand in
// name order and values are percent-encoded: "cpu x" gives cpu%20x and the * of the pixel size
// gives %2A. The record's "q-5" must come out as 0.
TEST(GameFileRequestForm, PlayFormSendsQueueIdZeroAndNoCloudFields) {
    EXPECT_EQ(
        "cpu=cpu%20x&display_grade=8&game_key=kof97&input_mode=2&manufacturer=Maker&model=Box&model_name=Box&"
        "os=linux&pixel=1920%2A1080&play_queue_id=0&room_id=r9&save_from=f1&save_time=t1&sn=SN-42&"
        "user_token=secret-user-token&version_code=1050305&version_name=1.5.3",
        HttpClient::formBody(GameFileRequest::playForm(FileRequestRecord(), 0)));
    // The second argument is not sent as it is: 0 gives input_mode 2 in the body above, while 1
    // and 3 both give 1.
    EXPECT_EQ("1", GameFileRequest::playForm(FileRequestRecord(), 1).at("input_mode"));
    EXPECT_EQ("1", GameFileRequest::playForm(FileRequestRecord(), 3).at("input_mode"));
}

// The record also holds cpu, room_id, the save fields and a display grade, so their absence here
// shows that the play-only fields do not leak into this form.
TEST(GameFileRequestForm, ShareDataFormIsTheCommonFieldsAndTheKey) {
    EXPECT_EQ(
        "game_key=kof97&manufacturer=Maker&model=Box&os=linux&pixel=1920%2A1080&sn=SN-42&"
        "user_token=secret-user-token&version_code=1050305&version_name=1.5.3",
        HttpClient::formBody(GameFileRequest::shareDataForm(FileRequestRecord())));
}

// The field cases each supply one more member than the last, so the code tells which check stopped
// the reader. gl_key is asked for only with type 1; type 2 needs down_link, md5 and game_key
// instead. The two views do not number their failures in the same order (a missing result is
// 162005 and 153007, a missing game_type 162008 and 153012), so neither column can be worked out
// from the other.
TEST(GameFileRequestReply, PlayReplyCodesOfEachView) {
    // The key is kof98 while the record starts with kof97, so the last check can see that the
    // reply's key replaced the old one.
    const std::string full =
        "\"sc_id\":\"s1\",\"game_type\":2,\"down_link\":\"http://h/r.zip\",\"md5\":\"AB\","
        "\"game_key\":\"kof98\"";
    // The columns arcade and h5 hold the code expected from each view for the same text; log is a
    // piece of a log line, or empty when the case makes no demand on the log.
    struct Case {
        const char* name;
        std::string text;
        int arcade;
        int h5;
        const char* log;
    } cases[] = {
        {"no status", "{\"msg\":\"x\"}", 162003, 153003, "Cannot get [status]"},
        {"no msg", "{\"status\":200}", 162004, 153004, "Cannot get [msg]"},
        {"no result", "{\"status\":200,\"msg\":\"ok\",\"data\":{}}", 162005, 153007, "Cannot get [result]"},
        {"undecipherable", "{\"status\":200,\"msg\":\"ok\",\"data\":{\"result\":\"!!\"}}", 162006, 153008, ""},
        {"no sc_id", Reply("\"game_type\":2"), 162007, 153009, "Cannot get [sc_id]"},
        {"no game_type", Reply("\"sc_id\":\"s\""), 162008, 153012, "Cannot get [game_type]"},
        {"no gl_key", Reply("\"sc_id\":\"s\",\"game_type\":1"), 162012, 153010, "Cannot get [gl_key]"},
        {"no down_link", Reply("\"sc_id\":\"s\",\"game_type\":2"), 162009, 153013, "Cannot get [down_link]"},
        {"no md5", Reply("\"sc_id\":\"s\",\"game_type\":2,\"down_link\":\"d\""), 162010, 153014, "Cannot get [md5]"},
        {"no game_key", Reply("\"sc_id\":\"s\",\"game_type\":2,\"down_link\":\"d\",\"md5\":\"m\""), 162011, 153015,
         "Cannot get [game_key]"},
        {"no data", "{\"status\":200,\"msg\":\"ok\"}", 162013, 153011, "play game exception: "},
        {"not json", "<html>", 162013, 153011, "play game exception: "},
        {"201", "{\"status\":201,\"msg\":\"queue\"}", 201, 201, ""},
        {"status text", "{\"status\":\"abc\",\"msg\":\"bad\"}", 0, 0, ""},
    };
    for (const Case& c : cases) {
        for (GameFileRequest::View view : {GameFileRequest::Arcade, GameFileRequest::H5}) {
            T_GameCloudParam record = FileRequestRecord();
            // No case expects -1, so the "status text" case, where "abc" reads as status 0, proves
            // that the code was really written.
            int code = -1;
            QString msg;
            GameRequest::LogLines log;
            EXPECT_FALSE(GameFileRequest::readPlayReply(view, c.text, kFileKey, kFileIv, record, code, msg, log))
                << c.name;
            EXPECT_EQ(view == GameFileRequest::Arcade ? c.arcade : c.h5, code) << c.name << " view " << view;
            // An empty string skips the check; it does not demand an empty log.
            if (*c.log) {
                EXPECT_TRUE(LogHas(log, c.log)) << c.name;
            }
        }
    }
    // A full reply fills the record.
    T_GameCloudParam record = FileRequestRecord();
    int code = 0;
    QString msg;
    GameRequest::LogLines log;
    ASSERT_TRUE(GameFileRequest::readPlayReply(GameFileRequest::Arcade, Reply(full), kFileKey, kFileIv, record, code,
                                               msg, log));
    EXPECT_EQ(200, code);
    EXPECT_EQ("s1", record.sc_id);
    EXPECT_EQ(2, record.game_type);
    EXPECT_EQ("http://h/r.zip", record.down_link);
    EXPECT_EQ("AB", record.md5);
    EXPECT_EQ("kof98", record.game_key);
}

// With type 1 the reply's gl_key becomes the record's game_key, and the reply is accepted without
// down_link, md5 or game_key. The old link and MD5 then stay in the record.
TEST(GameFileRequestReply, GameTypeOneTakesTheMachineKeyAndKeepsTheLink) {
    T_GameCloudParam record = FileRequestRecord();
    int code = 0;
    QString msg;
    GameRequest::LogLines log;
    ASSERT_TRUE(GameFileRequest::readPlayReply(GameFileRequest::H5,
                                               Reply("\"sc_id\":\"s\",\"game_type\":1,\"gl_key\":\"gs-1\""), kFileKey,
                                               kFileIv, record, code, msg, log));
    EXPECT_EQ("gs-1", record.game_key);
    EXPECT_EQ("http://old/link", record.down_link);
    EXPECT_EQ("OLDMD5", record.md5);
}

// A status given as the text "200" counts as 200. The data must be an object and comes back as
// compact text with its keys sorted, so {"b":1,"a":"x"} reads {"a":"x","b":1}. Missing data has
// its own code, 161005, while data of another type shares 161006 with text that is not JSON. Any
// failure leaves the data empty.
TEST(GameFileRequestReply, ShareDataReply) {
    struct Case {
        const char* text;
        bool ok;
        int code;
        const char* data;
        const char* log;
    } cases[] = {
        {"{\"status\":200,\"msg\":\"ok\",\"data\":{\"b\":1,\"a\":\"x\"}}", true, 200, "{\"a\":\"x\",\"b\":1}", ""},
        {"{\"status\":\"200\",\"msg\":\"ok\",\"data\":{}}", true, 200, "{}", ""},
        {"{\"status\":200,\"msg\":\"ok\"}", false, 161005, "", "Cannot get [data]"},
        {"{\"status\":200,\"msg\":\"ok\",\"data\":\"text\"}", false, 161006, "", "share data exception: "},
        {"{\"status\":500,\"msg\":\"down\",\"data\":{}}", false, 500, "", "share data is error. code = 500 msg = down"},
        {"{\"msg\":\"x\"}", false, 161003, "", "Cannot get [status]"},
        {"{\"status\":200}", false, 161004, "", "Cannot get [msg]"},
        {"not json", false, 161006, "", "share data exception: "},
    };
    for (const Case& c : cases) {
        int code = 0;
        QString msg;
        QString data;
        GameRequest::LogLines log;
        EXPECT_EQ(c.ok, GameFileRequest::readShareReply(c.text, code, msg, data, log)) << c.text;
        EXPECT_EQ(c.code, code) << c.text;
        EXPECT_EQ(c.data, data.toStdString()) << c.text;
        if (*c.log) {
            EXPECT_TRUE(LogHas(log, c.log)) << c.text;
        }
    }
}

class GameFileRequestBackend : public ::testing::Test {
protected:
    void SetUp() override {
        // The requests take no key argument, unlike readPlayReply, so the keys are put in place
        // before any request runs.
        ASSERT_TRUE(gamewidgettest::UseTestResultKeys());
        HttpClient::setTimeouts(10000, 30000);
        ASSERT_TRUE(backend.StartHttp());
        service.Install(backend);
        record = FileRequestRecord();
        // The requests go to the address in the record, which is why a test can redirect them by
        // changing this field alone.
        record.as_url = backend.HttpUrl();
    }
    void TearDown() override {
        // Members are destroyed in reverse order, service before backend, so the server is stopped
        // here while both still exist.
        backend.Stop();
        // The cipher settings are shared by the whole process; without the reset the test keys
        // would carry over into later tests.
        CipherSettings::reset();
    }
    BackendServer backend;
    ArcadeH5 service{kFileKey, kFileIv};
    T_GameCloudParam record;
};

// The order matters: the play request writes sc_id and game_type into the record, and the stop
// request at the end sends those two back.
TEST_F(GameFileRequestBackend, PlayStopAndShareDataAgainstTheService) {
    ArcadeH5Game game;
    game.type = 2;
    game.downLink = "http://127.0.0.1:1/kof97.zip";
    game.md5 = "0123";
    service.SetGame("kof97", game);
    int code = 0;
    QString msg;
    ASSERT_TRUE(GameFileRequest::requestPlayGame(GameFileRequest::Arcade, record, 0, code, msg)) << code;
    EXPECT_EQ("ah-1", record.sc_id);
    EXPECT_EQ(2, record.game_type);
    EXPECT_EQ(game.downLink, record.down_link);
    const auto plays = backend.RequestsTo("/kqapi/playGame");
    ASSERT_EQ(1u, plays.size());
    EXPECT_EQ("0", PortalSite::FormField(plays[0].body, "play_queue_id"));

    // Sorting reaches nested objects, while arrays keep their order: a moves before z and x before
    // y, but [1,2] stays.
    service.SetShareData(200, "{\"z\":[1,2],\"a\":{\"y\":1,\"x\":2}}");
    QString data;
    ASSERT_TRUE(GameFileRequest::requestShareData(record, code, msg, data));
    EXPECT_EQ("{\"a\":{\"x\":2,\"y\":1},\"z\":[1,2]}", data.toStdString());

    ASSERT_TRUE(GameFileRequest::requestStopGame(record, code, msg));
    // Each entry pairs the session id with the game type as text, here the "ah-1" and 2 that the
    // play reply left in the record.
    ASSERT_EQ(1u, service.Stopped().size());
    EXPECT_EQ("ah-1", service.Stopped()[0].first);
    EXPECT_EQ("2", service.Stopped()[0].second);
}

// An empty sc_id does not cut the request short: it is posted with the empty id and the type the
// record holds.
TEST_F(GameFileRequestBackend, StopIsPostedEvenWithoutASession) {
    record.sc_id.clear();
    record.game_type = 3;
    int code = 0;
    QString msg;
    EXPECT_TRUE(GameFileRequest::requestStopGame(record, code, msg));
    ASSERT_EQ(1u, service.Stopped().size());
    EXPECT_EQ("", service.Stopped()[0].first);
    EXPECT_EQ("3", service.Stopped()[0].second);
}

// When the post itself fails, the code ends in 001 and its first digits name the request: 162 for
// arcade play, 153 for H5 play, 161 for share data. Since code is reused and each expected value
// differs, every call must write its own.
TEST_F(GameFileRequestBackend, FailuresOfThePostCarryTheViewsFirstCode) {
    testsupport::ClosedPort closed;
    record.as_url = closed.Url();
    int code = 0;
    QString msg;
    EXPECT_FALSE(GameFileRequest::requestPlayGame(GameFileRequest::Arcade, record, 0, code, msg));
    EXPECT_EQ(162001, code);
    EXPECT_FALSE(GameFileRequest::requestPlayGame(GameFileRequest::H5, record, 0, code, msg));
    EXPECT_EQ(153001, code);
    QString data;
    EXPECT_FALSE(GameFileRequest::requestShareData(record, code, msg, data));
    EXPECT_EQ(161001, code);
    EXPECT_EQ("", data.toStdString());
}
