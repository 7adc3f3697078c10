// The game views' request template: the forms byte for byte, the masked
// request log, the play and stop replies over a table of cases, and the
// requests themselves against the local service's back end.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../../support/ClosedPort.h"
#include "../../../support/TempDir.h"
#include "../../view/gamewidget/CloudBackend.h"
#include "../../view/gamewidget/gamebase/RequestFixture.h"
#include "BackendServer.h"
#include "CloudGame.h"
#include "PortalSite.h"
#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/gamerequest.h"
#include "other/httpclient.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gamefilerequest.h"
#include "view/gamewidget/gamebase/queuerequest.h"

using gamebasetest::LogHas;
using kqservice::BackendServer;
using kqservice::CloudGame;
using kqservice::CloudGameOptions;
using kqservice::PortalSite;
using kqservice::ScriptedReply;

namespace {

// Results enciphered in this file use the same key and IV that the reader is given. With a
// different pair on either side, a reply would end in the decipher failure instead of the case
// under test.
constexpr const char* kKey = gamewidgettest::kResultKey;
constexpr const char* kIv = gamewidgettest::kResultIv;

// A record whose fields have fixed, mostly distinct values, so whole forms can be compared with
// literal text and a mixed-up field shows. play_queue_id and save_enable are empty on purpose, to
// show that such fields are still sent. "gk-7" also serves as a marker: where it is still there
// after a reply, the reply did not replace the game key.
T_GameCloudParam Record() {
    T_GameCloudParam r = gamebasetest::DeviceRecord();
    r.game_key = "gk-7";
    r.cpu = "cpu x";
    r.play_queue_id = "";
    r.save_time = "t1";
    r.save_from = "f1";
    r.save_enable = "";
    r.room_id = "r9";
    r.display_grade = 8;
    return r;
}

// Takes the inside of a JSON object without its braces, adds them and enciphers the whole. A
// caller that already has a complete object must strip the outer braces first or call
// EncryptResult itself.
std::string Result(const std::string& fields) { return CloudGame::EncryptResult("{" + fields + "}", kKey, kIv); }

// Puts an enciphered result into a successful play reply, which the table below expects to read as
// code 200 and msg "success".
std::string Envelope200(const std::string& result) { return CloudGame::PlayReply(result); }

}  // namespace

// The body is compared as one string, so order and encoding count as well as the values. A space
// becomes %20 and "*" becomes %2A; with no pad connected input_mode is 2. archive_id and gs_level
// do not appear because they have no value here.
TEST(GameRequestForm, PlayFormIsTheCommonFieldsAndItsOwnInKeyOrder) {
    const std::string body = HttpClient::formBody(GameRequest::playGameForm(Record(), 0));
    EXPECT_EQ(
        "cpu=cpu%20x&display_grade=8&game_key=gk-7&input_mode=2&manufacturer=Maker&model=Box&model_name=Box&os=linux&"
        "pixel=1920%2A1080&play_queue_id=&room_id=r9&save_enable=&save_from=f1&save_time=t1&sn=SN-42&"
        "user_token=secret-user-token&version_code=1050305&version_name=1.5.3",
        body);
}

TEST(GameRequestForm, OptionalFieldsAndInputMode) {
    // Each optional field is tried with and without a value. For the pads, 1 and 2 both give input
    // mode "1" and 0 gives "2", so it matters whether there is a pad, not how many.
    struct Case {
        const char* archive;
        const char* gsLevel;
        int pads;
        const char* inputMode;
    } cases[] = {{"", "", 0, "2"}, {"a1", "", 1, "1"}, {"", "g3", 2, "1"}, {"a1", "g3", 0, "2"}};
    for (const Case& c : cases) {
        T_GameCloudParam r = Record();
        r.archive_id = c.archive;
        r.gs_level = c.gsLevel;
        const GameRequest::Form form = GameRequest::playGameForm(r, c.pads);
        // Compares two truth values: the field must be missing from the form exactly when the
        // record's text is empty.
        EXPECT_EQ(std::string(c.archive).empty(), form.count("archive_id") == 0) << c.archive;
        EXPECT_EQ(std::string(c.gsLevel).empty(), form.count("gs_level") == 0) << c.gsLevel;
        // at() throws for a missing key, so the value is read only once the field is known to be
        // there.
        if (form.count("archive_id")) {
            EXPECT_EQ(c.archive, form.at("archive_id"));
        }
        if (form.count("gs_level")) {
            EXPECT_EQ(c.gsLevel, form.at("gs_level"));
        }
        EXPECT_EQ(c.inputMode, form.at("input_mode")) << c.pads;
        ASSERT_EQ(1u, form.count("save_enable"));  // sent even when empty
    }
}

TEST(GameRequestForm, LocalCodePageTextsAreSentAsUtf8) {
    T_GameCloudParam r = Record();
    // The record holds two bytes in the local code page; the form must carry the three UTF-8 bytes
    // of the same character. The conversion belongs to building the form, so callers hand over the
    // text as it is.
    r.cpu = "\xD6\xD0";  // "中" in code page 936
    EXPECT_EQ("中", GameRequest::playGameForm(r, 0).at("cpu"));
}

// The stop form names the session by sc_id and leaves out the play fields such as game_key and
// room_id. It shares the device fields, the token and the version with the play form.
TEST(GameRequestForm, StopFormCarriesSessionAndGameType) {
    T_GameCloudParam r = Record();
    r.sc_id = "sc-5";
    r.game_type = 1;
    EXPECT_EQ(
        "game_type=1&manufacturer=Maker&model=Box&os=linux&pixel=1920%2A1080&sc_id=sc-5&sn=SN-42&"
        "user_token=secret-user-token&version_code=1050305&version_name=1.5.3",
        HttpClient::formBody(GameRequest::stopGameForm(r)));
    // The second argument decides whether the common fields include the screen size; with false
    // the key is absent, not empty.
    EXPECT_EQ(0u, GameRequest::commonForm(r, false).count("pixel"));
}

TEST(GameRequestLog, UserTokenIsNeverWritten) {
    const std::vector<std::string> lines = GameRequest::formLogLines(GameRequest::playGameForm(Record(), 0));
    // Checking that the value is absent would also pass if the field were left out of the log
    // altogether, so the masked line must turn up too.
    bool sawToken = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(std::string::npos, line.find("secret-user-token")) << line;
        if (line == "map: user_token = ***") sawToken = true;
    }
    EXPECT_TRUE(sawToken);
    // The lines follow the key order of the form, so cpu comes first. The log has the text
    // unencoded, with a real space where the body has %20.
    EXPECT_EQ("map: cpu = cpu x", lines.front());
}

TEST(GameRequestLog, CredentialsOfAResultAreMasked) {
    // The secrets sit at the top level, in a nested object and in an object inside an array, so
    // the masking has to go down through the whole structure. turn_user and sc_id next to them
    // must survive.
    const std::string masked = GameRequest::maskCredentials(
        R"({"token":"T-SECRET","user_key":"UK-SECRET","share_server":{"share_token":"ST-SECRET"},)"
        R"("turns":[{"turn_password":"TP-SECRET","turn_user":"u"}],"sc_id":"sc-1"})");
    for (const char* secret : {"T-SECRET", "UK-SECRET", "ST-SECRET", "TP-SECRET"}) {
        EXPECT_EQ(std::string::npos, masked.find(secret)) << masked;
    }
    EXPECT_NE(std::string::npos, masked.find("sc-1"));
    EXPECT_NE(std::string::npos, masked.find("\"turn_user\":\"u\""));
    // Text that does not parse has no fields to mask one by one, so nothing of its value may come
    // through.
    EXPECT_EQ(std::string::npos, GameRequest::maskCredentials("token=abc-not-json").find("abc"));
}

// One play reply: what the reader returns, the code, the msg, and the
// record's fields afterwards.
struct PlayCase {
    const char* name;
    std::string reply;
    bool ok;
    int code;
    const char* msg;
    const char* scId;
    const char* gameKey;
    const char* queueId;
    // An empty text means that the log is not checked for this case, not that it must be empty.
    const char* missingLine;  // "" when none is expected
};

class PlayReplyTable : public ::testing::TestWithParam<PlayCase> {};

// Feeds one reply to the reader and checks all its outputs together, the record included, because
// a reply that fails halfway has already changed some fields.
TEST_P(PlayReplyTable, ReadsTheReply) {
    const PlayCase& c = GetParam();
    T_GameCloudParam record = Record();
    // Starts at 0, a value no case expects, so a code the reader forgot to set would show.
    int code = 0;
    QString msg;
    GameRequest::LogLines log;
    EXPECT_EQ(c.ok, GameRequest::readPlayReply(c.reply, kKey, kIv, record, code, msg, log)) << c.name;
    EXPECT_EQ(c.code, code) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.msg), msg) << c.name;
    EXPECT_EQ(c.scId, record.sc_id) << c.name;
    EXPECT_EQ(c.gameKey, record.game_key) << c.name;
    EXPECT_EQ(c.queueId, record.play_queue_id) << c.name;
    if (*c.missingLine) {
        EXPECT_TRUE(LogHas(log, c.missingLine)) << c.name;
    }
}

// The text tells the user the kind of failure, and the code tells which step failed: a missing
// status (153003) and a missing msg (153004) share the first text.
const char kParse[] = "获取开始游戏解析参数失败";
const char kDecipher[] = "获取开始游戏返回参数解密失败";
const char kException[] = "获取开始游戏请求异常";

// The cases follow the order of reading. Status may be a number or text; 201 is a success that
// brings a queue number, and 200 needs the enciphered result. Game type 1 takes its key from
// gl_key, type 3 needs down_link, md5 and game_key. Values are stored as they are read: without
// queue_pos the reader fails with 153006 but "q-3" is already in the record, and without gl_key
// "sc-2" is. A caller that gets false must therefore not take the record as unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayReplyTable,
    ::testing::Values(
        PlayCase{"accepted", Envelope200(Result(R"("sc_id":"sc-1","enable_restart":"1","game_type":1,"gl_key":"GL")")),
                 true, 200, "success", "sc-1", "GL", "", ""},
        PlayCase{"queue number", R"({"status":201,"msg":"wait","data":{"play_queue_id":"q-1","queue_pos":3}})", true,
                 201, "wait", "", "gk-7", "q-1", ""},
        PlayCase{"queue text", R"({"status":"201","msg":"wait","data":{"play_queue_id":"q-2","queue_pos":1}})", true,
                 201, "wait", "", "gk-7", "q-2", ""},
        PlayCase{"queue without id", R"({"status":201,"msg":"wait","data":{"queue_pos":1}})", false, 153005, kParse, "",
                 "gk-7", "", "Parse message failed! Cannot get [play_queue_id]"},
        PlayCase{"queue without position", R"({"status":201,"msg":"wait","data":{"play_queue_id":"q-3"}})", false,
                 153006, kParse, "", "gk-7", "q-3", "Parse message failed! Cannot get [queue_pos]"},
        PlayCase{"no status", R"({"msg":"x"})", false, 153003, kParse, "", "gk-7", "",
                 "Parse message failed! Cannot get [status]"},
        PlayCase{"no msg", R"({"status":200})", false, 153004, kParse, "", "gk-7", "",
                 "Parse message failed! Cannot get [msg]"},
        PlayCase{"no result", R"({"status":200,"msg":"ok","data":{}})", false, 153007, kParse, "", "gk-7", "",
                 "Parse message failed! Cannot get [result]"},
        PlayCase{"result not deciphered", Envelope200("bm90IGEgY2lwaGVy"), false, 153008, kDecipher, "", "gk-7", "",
                 ""},
        PlayCase{"no sc_id", Envelope200(Result(R"("enable_restart":1,"game_type":1,"gl_key":"GL")")), false, 153009,
                 kParse, "", "gk-7", "", "Parse message failed! Cannot get [sc_id]"},
        PlayCase{"no gl_key", Envelope200(Result(R"("sc_id":"sc-2","enable_restart":1,"game_type":1)")), false, 153010,
                 kParse, "sc-2", "gk-7", "", "Parse message failed! Cannot get [gl_key]"},
        PlayCase{"no enable_restart", Envelope200(Result(R"("sc_id":"sc-3","game_type":1,"gl_key":"GL")")), false,
                 153012, kParse, "sc-3", "gk-7", "", ""},
        PlayCase{"no game_type", Envelope200(Result(R"("sc_id":"sc-4","enable_restart":0,"gl_key":"GL")")), false,
                 153013, kParse, "sc-4", "gk-7", "", ""},
        PlayCase{"other type no down_link", Envelope200(Result(R"("sc_id":"s","enable_restart":0,"game_type":3)")),
                 false, 153014, kParse, "s", "gk-7", "", ""},
        PlayCase{"other type no md5",
                 Envelope200(Result(R"("sc_id":"s","enable_restart":0,"game_type":3,"down_link":"d")")), false, 153015,
                 kParse, "s", "gk-7", "", ""},
        PlayCase{"other type no game_key",
                 Envelope200(Result(R"("sc_id":"s","enable_restart":0,"game_type":3,"down_link":"d","md5":"m")")),
                 false, 153016, kParse, "s", "gk-7", "", ""},
        PlayCase{"other type",
                 Envelope200(Result(
                     R"("sc_id":"s","enable_restart":0,"game_type":3,"down_link":"d","md5":"m","game_key":"h5")")),
                 true, 200, "success", "s", "h5", "", ""},
        PlayCase{"refused", R"({"status":500,"msg":"busy"})", false, 500, "busy", "", "gk-7", "", ""},
        PlayCase{"not json", "<html>", false, 153011, kException, "", "gk-7", "", "play game exception: "},
        PlayCase{"result not json", Envelope200(CloudGame::EncryptResult("not json", kKey, kIv)), false, 153011,
                 kException, "", "gk-7", "", "play game exception: "}),
    [](const ::testing::TestParamInfo<PlayCase>& info) {
        // GoogleTest accepts just letters, digits and underscores in the name of a parameter case,
        // so "queue number" becomes queue_number. The names have to stay distinct after this
        // change.
        std::string name = info.param.name;
        for (char& ch : name) {
            // isalnum is undefined for negative values other than EOF, and a plain char may be
            // negative; hence the cast.
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(GameRequestReply, AcceptedReplyFillsTheRecordAndLogsNoCredential) {
    T_GameCloudParam record = Record();
    int code = 0;
    QString msg;
    GameRequest::LogLines log;
    const std::string plain =
        R"({"sc_id":"sc-9","enable_restart":1,"game_type":1,"gl_key":"GL","token":"TOKSECRET","user_key":"UKSECRET"})";
    ASSERT_TRUE(GameRequest::readPlayReply(Envelope200(CloudGame::EncryptResult(plain, kKey, kIv)), kKey, kIv, record,
                                           code, msg, log));
    // The masking works on the copy for the log; the record keeps the deciphered text with its
    // credentials, byte for byte.
    EXPECT_EQ(plain, record.start_param);  // handed to the session library unchanged
    EXPECT_EQ(1, record.enable_restart);
    EXPECT_EQ(1, record.game_type);
    // Makes sure the result was logged at all; without that line the search below would pass for
    // the wrong reason.
    ASSERT_TRUE(LogHas(log, "play game result: "));
    for (const auto& line : log) {
        EXPECT_EQ(std::string::npos, line.second.find("TOKSECRET")) << line.second;
        EXPECT_EQ(std::string::npos, line.second.find("UKSECRET")) << line.second;
    }
}

// A stop reply is judged by its status alone, as a number or as text. For another status the code
// is still reported with false, as 404 here; without a readable status the code is 0.
TEST(GameRequestReply, StopReplyIsTheStatus) {
    struct Case {
        const char* reply;
        bool ok;
        int code;
    } cases[] = {{R"({"status":200,"msg":"ok"})", true, 200},
                 {R"({"status":"200","msg":"ok"})", true, 200},
                 {R"({"status":404,"msg":"gone"})", false, 404},
                 {R"({"msg":"x"})", false, 0},
                 {"garbage", false, 0}};
    for (const Case& c : cases) {
        int code = 0;
        QString msg;
        GameRequest::LogLines log;
        EXPECT_EQ(c.ok, GameRequest::readStopReply(c.reply, code, msg, log)) << c.reply;
        EXPECT_EQ(c.code, code) << c.reply;
    }
}

// The requests against the local service.
class GameRequestService : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a back
    // end that did not start. The address is set after Record() because that assignment replaces
    // the whole record.
    void SetUp() override {
        ASSERT_TRUE(m_cloud.Start());
        m_record = Record();
        m_record.as_url = m_backend.HttpUrl();
    }

    gamewidgettest::CloudBackend m_cloud;
    // Members are initialised in the order of declaration, so m_cloud has to stay above the two
    // references into it.
    BackendServer& m_backend = m_cloud.backend;
    // Refers to the pointer itself, not to the object behind it, so it stays right if the pointer
    // is filled or exchanged after the fixture is built.
    std::unique_ptr<CloudGame>& m_game = m_cloud.game;
    T_GameCloudParam m_record;
};

TEST_F(GameRequestService, PlayGivesTheSessionsStartParameters) {
    int code = 0;
    QString msg;
    ASSERT_TRUE(GameRequest::requestPlayGame(m_record, 1, code, msg)) << code << " " << msg.toStdString();
    EXPECT_EQ(200, code);
    EXPECT_EQ("sc-1", m_record.sc_id);
    EXPECT_EQ("gs-local-1", m_record.game_key);
    // The start parameters are the deciphered result, so finding a field name in plain text shows
    // that the deciphering took place.
    EXPECT_NE(std::string::npos, m_record.start_param.find("\"message_server\""));
    const auto requests = m_backend.RequestsTo("/kqapi/playGame");
    // Must be fatal: the lines below index the first request.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    // The expected form is built from a fresh record because the reply has meanwhile changed
    // m_record, its game_key for one. The 1 is the same pad count as in the request above.
    EXPECT_EQ(HttpClient::formBody(GameRequest::playGameForm(Record(), 1)), requests[0].body);
}

// Being queued is no failure: the call returns true with code 201, and the caller has to look at
// the code to tell a queue from a session. The id is kept in the record, and calling again with
// that same record sends it back, which is how the place in the queue is claimed.
TEST_F(GameRequestService, QueueThenSession) {
    m_game->SetQueueRounds(1);
    int code = 0;
    QString msg;
    EXPECT_TRUE(GameRequest::requestPlayGame(m_record, 0, code, msg));
    EXPECT_EQ(201, code);
    EXPECT_EQ("queue-1", m_record.play_queue_id);
    // No session yet, so there is nothing a stop request could name.
    EXPECT_TRUE(m_record.sc_id.empty());
    EXPECT_TRUE(GameRequest::requestPlayGame(m_record, 0, code, msg));
    EXPECT_EQ(200, code);
    // back() is the second request; the first one went out with the field empty.
    EXPECT_EQ("queue-1", PortalSite::FormField(m_backend.RequestsTo("/kqapi/playGame").back().body, "play_queue_id"));
}

// A status other than 200 and 201 is passed on with the service's own msg, not turned into one of
// the 153xxx codes.
TEST_F(GameRequestService, RefusedPlayReportsStatusAndMsg) {
    m_game->SetFailure(500, "no machine");
    int code = 0;
    QString msg;
    EXPECT_FALSE(GameRequest::requestPlayGame(m_record, 0, code, msg));
    EXPECT_EQ(500, code);
    EXPECT_EQ("no machine", msg.toStdString());
}

TEST_F(GameRequestService, OctetStreamRepliesAreDeciphered) {
    ScriptedReply reply;
    // Here the whole JSON reply is enciphered, not just its result field. The serial comes from
    // the record and the key from the settings, which must match what the client uses to decipher
    // it.
    reply.body = Algorithm::instance().encryptionAndDecryption(
        R"({"status":201,"msg":"wait","data":{"play_queue_id":"q-oct","queue_pos":2}})", m_record.sn,
        CipherSettings::replyKey(), false);
    // The content type tells the client that the body has to be deciphered before it is parsed.
    reply.contentType = "application/octet-stream";
    m_backend.PushReply("/kqapi/playGame", reply);
    int code = 0;
    QString msg;
    EXPECT_TRUE(GameRequest::requestPlayGame(m_record, 0, code, msg));
    EXPECT_EQ(201, code);
    EXPECT_EQ("q-oct", m_record.play_queue_id);

    ScriptedReply garbled;
    // One character is shorter than the 8-character prefix of the reply cipher, so deciphering
    // gives an empty text.
    garbled.body = "x";
    garbled.contentType = "application/octet-stream";
    m_backend.PushReply("/kqapi/playGame", garbled);
    EXPECT_FALSE(GameRequest::requestPlayGame(m_record, 0, code, msg));
    // The text is the same as for a result that cannot be deciphered, but the code differs: 153002
    // stands for the whole reply and 153008 for the result inside it.
    EXPECT_EQ(153002, code);
    EXPECT_EQ(kDecipher, msg.toStdString());
}

TEST_F(GameRequestService, PostFailureIs153001) {
    testsupport::ClosedPort closed;
    // No reply arrives at all from this address, which sets the case apart from a reply that
    // arrives but cannot be read.
    m_record.as_url = closed.Url();
    int code = 0;
    QString msg;
    EXPECT_FALSE(GameRequest::requestPlayGame(m_record, 0, code, msg));
    EXPECT_EQ(153001, code);
    EXPECT_EQ("获取开始游戏请求失败", msg.toStdString());
}

TEST_F(GameRequestService, StopWithoutSessionSendsNothing) {
    // The caller's code begins at 200 and must still be 200 afterwards: stopping when no session
    // was opened counts as done. The request count of 0 shows that the service was not asked.
    int code = 200;
    QString msg;
    EXPECT_TRUE(GameRequest::requestStopGame(m_record, code, msg));
    EXPECT_EQ(200, code);
    EXPECT_EQ(0u, m_backend.RequestCount());
}

TEST_F(GameRequestService, StopSendsSessionToTheBackEnd) {
    m_record.sc_id = "sc-77";
    m_record.game_type = 1;
    int code = 200;
    QString msg;
    EXPECT_TRUE(GameRequest::requestStopGame(m_record, code, msg));
    // Compares the whole list, so a session stopped twice would fail too.
    EXPECT_EQ(std::vector<std::string>{"sc-77"}, m_game->StoppedSessions());
    const auto requests = m_backend.RequestsTo("/kqapi/stopGame");
    ASSERT_EQ(1u, requests.size());
    // Form fields travel as text, so the number 1 in the record arrives as "1".
    EXPECT_EQ("1", PortalSite::FormField(requests[0].body, "game_type"));
}

namespace {

// CountingMask is handed over by its address and cannot carry state, so the count lives here. It
// runs across requests, and a test has to set it to 0 before it counts.
int g_maskCalls = 0;
std::string CountingMask(const std::string& text) {
    ++g_maskCalls;
    return tracery::MaskSecrets(text);
}

}  // namespace

// A reply over the cap is a failed request (153001), and the reply is
// masked for the log only when its line is written, and then only in part.
TEST_F(GameRequestService, ReplyOverTheCapFailsAndLogsOnlyAWrittenExcerpt) {
    testsupport::TempDir logs;
    SetLogPath_(logs.path().c_str(), 4);
    // A copy, so the changes below do not reach the kind that other stop requests use.
    GameRequest::Kind kind = GameRequest::stopGameKind();
    // The family is the front part of the error code: with 153 a failed request gives 153001.
    kind.family = 153;
    kind.requestFailure = "获取开始游戏请求失败";
    kind.maskReply = &CountingMask;
    // One byte over the limit, the smallest reply that has to be refused.
    const std::string big(HttpClient::kMaxReplyBytes + 1, 'x');
    m_backend.PushReply("/kqapi/stopGame", ScriptedReply::Json(big));
    std::string text;
    int code = 0;
    QString msg;
    EXPECT_FALSE(GameRequest::post(kind, m_record, GameRequest::stopGameForm(m_record), text, code, msg));
    EXPECT_EQ(153001, code);
    // The caller gets no part of the reply that was refused.
    EXPECT_TRUE(text.empty());

    // A long reply that is taken: not masked at the error level...
    const std::string longReply = R"({"status":200,"msg":"ok","token":"tok-secret","pad":")" +
                                  std::string(HttpClient::kReplyMaskBytes / 2, 'p') + "\"}";
    m_backend.PushReply("/kqapi/stopGame", ScriptedReply::Json(longReply));
    // Forgets any masking done for the refused reply above.
    g_maskCalls = 0;
    EXPECT_TRUE(GameRequest::post(kind, m_record, GameRequest::stopGameForm(m_record), text, code, msg));
    // The caller gets the reply whole and unmasked; limits and masking concern the log.
    EXPECT_EQ(longReply, text);
    EXPECT_EQ(0, g_maskCalls);
    // ...and at the trace level masked once, with a bounded excerpt written.
    SetLogLevel_(0);
    m_backend.PushReply("/kqapi/stopGame", ScriptedReply::Json(longReply));
    EXPECT_TRUE(GameRequest::post(kind, m_record, GameRequest::stopGameForm(m_record), text, code, msg));
    // The count was 0 after the request before, so this one call belongs to the request at the
    // trace level.
    EXPECT_EQ(1, g_maskCalls);
    std::ifstream in(tracery::CurrentLogFile());
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        // Other lines of the log are passed over; found makes sure that at least one line was
        // really checked.
        if (line.find("stop game response : ") == std::string::npos) continue;
        found = true;
        // The excerpt has its own limit, and the 200 leave room for what the line carries around
        // it.
        EXPECT_LT(line.size(), HttpClient::kReplyLogBytes + 200);
        // The token stands near the front of the reply, inside the excerpt, so it would be visible
        // if cutting were the only protection.
        EXPECT_EQ(std::string::npos, line.find("tok-secret"));
    }
    EXPECT_TRUE(found);
    // The log settings belong to the whole process, so they are changed back before the next test
    // runs.
    SetLogPath_("", 5);
}

// The play reply is written to the log as its status, msg and the fields
// that give nothing away: the enciphered "result" (anyone holding the
// configuration's key would read the whole session from it), the tokens and
// passwords, and the game machine's key and addresses never reach the log
// file, at any level.
TEST_F(GameRequestService, PlayReplySecretsNeverReachTheLogFile) {
    testsupport::TempDir logs;
    // Level 0 is the trace level used above, where the reply is written out, so this is the
    // setting at which a secret would be most likely to appear.
    SetLogPath_(logs.path().c_str(), 0);
    const std::string plain =
        R"({"sc_id":"sc-open-7","enable_restart":1,"game_type":1,"gl_key":"GLKEY-SECRET","gl_ip":"10.9.8.7",)"
        R"("token":"TOK-SECRET","user_key":"UK-SECRET","ip":"203.0.113.77","play_config":"cfg-open",)"
        R"("message_server":{"url":"ws://127.0.0.1:1","token":"MSTOK-SECRET"},)"
        R"("turns":[{"turn_url":"turn:127.0.0.1:3478","turn_user":"tu","turn_password":"TP-SECRET"}],)"
        R"("share_server":{"ip":"198.51.100.5","share_token":"ST-SECRET"}})";
    // Result() adds the braces itself, so the outer pair is cut off here.
    const std::string enciphered = Result(plain.substr(1, plain.size() - 2));
    // Checks the test's own input first: if the enciphered text did not decipher to plain, its
    // absence from the log would prove nothing.
    ASSERT_EQ(plain, [&] {
        std::string out;
        Algorithm::instance().aesDecrypt(enciphered, out, kKey, kIv);
        return out;
    }());
    // The envelope is written out by hand to place a credential and an open field beside the
    // result, so the masking is tested on the outer reply as well as on the deciphered one.
    m_backend.PushReply("/kqapi/playGame",
                        ScriptedReply::Json(R"({"status":200,"msg":"msg-open","data":{"result":")" + enciphered +
                                            R"(","user_key":"DATA-UK-SECRET","queue_pos":3}})"));
    int code = 0;
    QString msg;
    ASSERT_TRUE(GameRequest::requestPlayGame(m_record, 0, code, msg)) << code << " " << msg.toStdString();
    EXPECT_EQ(plain, m_record.start_param);  // the session library still gets all of it

    std::ifstream in(tracery::CurrentLogFile());
    // Read as one string, so a secret is found on whichever line it stands.
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SetLogPath_("", 5);
    // The enciphered result whole or in part (a 40-character stretch of it).
    for (size_t at = 0; at + 40 <= enciphered.size(); at += 20) {
        // The stretches begin at 0, 20, 40 and so on and overlap by half, so an unbroken run of 59
        // or more characters of the result holds at least one of them wherever it starts. Looking
        // for the whole text alone would miss a shortened excerpt.
        ASSERT_EQ(std::string::npos, written.find(enciphered.substr(at, 40))) << written;
    }
    for (const char* secret : {"GLKEY-SECRET", "10.9.8.7", "TOK-SECRET", "UK-SECRET", "203.0.113.77", "MSTOK-SECRET",
                               "TP-SECRET", "198.51.100.5", "ST-SECRET", "DATA-UK-SECRET"}) {
        EXPECT_EQ(std::string::npos, written.find(secret)) << secret << "\n" << written;
    }
    // What the log is for stays: the status, the msg and the open fields.
    for (const char* open : {"post play game response : ", "\"status\":200", "msg-open", "\"queue_pos\":3",
                             "play game result: ", "sc-open-7", "cfg-open"}) {
        // The counterpart of the checks above, which an empty log would pass too. It looks for the
        // line of the outer reply, the line of the deciphered result and open values from both.
        EXPECT_NE(std::string::npos, written.find(open)) << open << "\n" << written;
    }
}

// Every request whose reply carries a session (play from each view,
// reconnect, take-over) logs that reply without its enciphered result or
// its credentials.
TEST(GameRequestLog, SessionRepliesAreLoggedWithoutTheirSecrets) {
    const std::string reply =
        R"({"status":200,"msg":"ok","data":{"result":"RESULT-SECRET","token":"TOK-SECRET","gl_ip":"10.1.2.3"}})";
    // Each way to a session has a kind of its own with its own masking function, so one that lacks
    // the right function would leak although the others are correct. A new request that returns a
    // session belongs in this table.
    const struct {
        const char* name;
        const GameRequest::Kind& kind;
    } kinds[] = {{"play", GameRequest::playGameKind()},
                 {"arcade play", GameFileRequest::playKind(GameFileRequest::Arcade)},
                 {"H5 play", GameFileRequest::playKind(GameFileRequest::H5)},
                 {"reconnect", QueueRequest::attachKind(false)},
                 {"take-over", QueueRequest::attachKind(true)}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // Applies the kind's own masking directly, without a request or a log file. The result
        // here is plain marker text, so it has to be recognised by its field name and not by
        // looking enciphered.
        const std::string logged = HttpClient::replyExcerpt(reply, k.kind.maskReply);
        for (const char* secret : {"RESULT-SECRET", "TOK-SECRET", "10.1.2.3"}) {
            EXPECT_EQ(std::string::npos, logged.find(secret)) << logged;
        }
        EXPECT_NE(std::string::npos, logged.find("\"status\":200")) << logged;
    }
    // "result=x" has 8 characters. Since it cannot be taken apart into fields, just its length is
    // reported.
    EXPECT_EQ("(8 bytes, not JSON)", GameRequest::maskReply("result=x"));
}
