// The in-game request procedure: the form byte for byte, the status rule,
// the envelope's codes over a table of replies, the masked reply log, and
// whole requests against the local service's back end (plain and
// octet-stream replies, a refused POST, an unreachable back end).
#include <gtest/gtest.h>

#include <string>

#include "../../../support/ClosedPort.h"
#include "../gamewidget/gamebase/RequestFixture.h"
#include "BackendServer.h"
#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/httpclient.h"
#include "view/gamesetting/gamesettingrequest.h"

using kqservice::BackendServer;
using kqservice::ScriptedReply;

namespace {

// Checks the request procedure piece by piece and then whole. form() merges device fields with the
// caller's own, run() posts the result, and readEnvelope() turns the reply into a verdict, code,
// message and root, with the rule of statusOf() for what counts as a status. kDelete supplies what
// differs per request: path, code prefix, texts and log lines. Failures found on the client side
// get prefix * 1000 plus a step: 169001 for the post, 169002 for deciphering, 169003 for a missing
// status, 169004 for a missing msg and 169016 for an exception.
const GameSettingRequest::Description kDelete = {
    {"/kqapi/deleteArchive", 169, 16, "delete archive url : ", "--------------------- delete archive ----------------------",
     "--------------------- delete archive end ----------------------", "post delete archive response : ", "",
     "delete archive exception: ", "删除存档请求失败", "删除存档解密失败", "删除存档解析失败", "删除存档异常"},
    "删除存档失败，%s[%d]",
    false};

// Sets game_key although the form expected below has no such field: form() does not send it
// unasked.
T_GameCloudParam Record() {
    T_GameCloudParam r = gamebasetest::DeviceRecord();
    r.game_key = "gk-7";
    r.sc_id = "sc-9";
    return r;
}

using gamebasetest::LogHas;

}  // namespace

TEST(GameSettingRequestForm, DeviceFieldsAndOwnFieldsInKeyOrderWhateverTheOrderAdded) {
    GameRequest::Form a;
    a["sc_id"] = "sc-9";
    // The explicit length 8 covers a-1, the NUL and tail. Without it the string would end at the
    // NUL on construction and the cut made by form() would go untested.
    a["archive_id"] = std::string("a-1\0tail", 8);  // ends at the NUL
    a["os"] = "not-a-device-field";                   // never replaces one
    GameRequest::Form b;
    b["os"] = "not-a-device-field";
    b["archive_id"] = "a-1";
    b["sc_id"] = "sc-9";
    const GameRequest::Form fa = GameSettingRequest::form(Record(), false, a);
    // a and b differ in insertion order, and a also has the bytes after the NUL; equal bodies show
    // that neither reaches the wire.
    EXPECT_EQ(HttpClient::formBody(fa), HttpClient::formBody(GameSettingRequest::form(Record(), false, b)));
    // Keys come out in alphabetical order, and os is the device's linux, not the value the caller
    // tried to add. The token is in clear here, as masking concerns the log lines.
    EXPECT_EQ("archive_id=a-1&manufacturer=Maker&model=Box&os=linux&sc_id=sc-9&sn=SN-42&user_token=secret-user-token&"
              "version_code=1050305&version_name=1.5.3",
              HttpClient::formBody(fa));
    EXPECT_EQ(0u, fa.count("pixel"));
    // The flag decides whether pixel is part of the form: absent with false above, present with
    // true. at() throws if it is missing, which fails the test.
    EXPECT_EQ("1920*1080", GameSettingRequest::form(Record(), true, {}).at("pixel"));
}

TEST(GameSettingRequestForm, TheUserTokenIsMaskedWholeInTheLog) {
    for (const std::string& line : GameRequest::formLogLines(GameSettingRequest::form(Record(), true, {}))) {
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
        EXPECT_EQ(std::string::npos, line.find("sec")) << line;  // no prefix either
    }
}

TEST(GameSettingRequestStatus, OnlyIntegersAreStatuses) {
    // The type decides, not the numeric value: 200.0 is refused though it equals 200, while the
    // text "-3" passes as an optional minus and digits. 99999999999 is all digits but does not fit
    // a 32-bit int.
    const struct {
        Poco::Dynamic::Var value;
        bool integer;
        int code;
    } cases[] = {{Poco::Dynamic::Var(200), true, 200},
                 {Poco::Dynamic::Var(std::string("200")), true, 200},
                 {Poco::Dynamic::Var(std::string("-3")), true, -3},
                 {Poco::Dynamic::Var(200.5), false, 0},
                 {Poco::Dynamic::Var(200.0), false, 0},
                 {Poco::Dynamic::Var(std::string("200.5")), false, 0},
                 {Poco::Dynamic::Var(std::string("200abc")), false, 0},
                 {Poco::Dynamic::Var(std::string(" 200")), false, 0},
                 {Poco::Dynamic::Var(std::string("")), false, 0},
                 {Poco::Dynamic::Var(std::string("-")), false, 0},
                 {Poco::Dynamic::Var(std::string("99999999999")), false, 0},
                 {Poco::Dynamic::Var(true), false, 0},
                 {Poco::Dynamic::Var(), false, 0}};
    for (const auto& c : cases) {
        // Starts at -1 so that a refused value is seen to write 0 and not just leave the code
        // alone.
        int code = -1;
        // Converting an empty Var throws, so that case gets its label by hand.
        const std::string shown = c.value.isEmpty() ? "(empty)" : c.value.convert<std::string>();
        EXPECT_EQ(c.integer, GameSettingRequest::statusOf(c.value, code)) << shown;
        EXPECT_EQ(c.code, code) << shown;
    }
}

TEST(GameSettingRequestEnvelope, CodesAndMessagesOfEveryReply) {
    // A status that is present but not an integer gives code 0 and keeps the server's message,
    // while an absent or null one stops with 169003. A missing msg matters only on failure: status
    // 500 without it becomes 169004, status 200 without it succeeds with an empty message.
    const struct {
        const char* reply;
        bool ok;
        int code;
        const char* msg;
        const char* logged;
    } cases[] = {
        {R"({"status":200,"msg":"ok"})", true, 200, "ok", ""},
        {R"({"status":"200","msg":"ok"})", true, 200, "ok", ""},
        {R"({"status":200,"msg":""})", true, 200, "", ""},
        {R"({"status":200})", true, 200, "", ""},              // no msg on success: empty
        {R"({"status":200,"msg":null})", true, 200, "", ""},
        {R"({"status":200.5,"msg":"half"})", false, 0, "half", "删除存档失败，half[0]"},
        {R"({"status":"200.5","msg":"half"})", false, 0, "half", "删除存档失败，half[0]"},
        {R"({"status":true,"msg":"yes"})", false, 0, "yes", "删除存档失败，yes[0]"},
        {R"({"status":"","msg":"none"})", false, 0, "none", "删除存档失败，none[0]"},
        {R"({"status":"abc","msg":"bad"})", false, 0, "bad", "删除存档失败，bad[0]"},
        {R"({"status":500,"msg":"存档不存在"})", false, 500, "存档不存在", "删除存档失败，存档不存在[500]"},
        {R"({"msg":"x"})", false, 169003, "删除存档解析失败", "Parse message failed! Cannot get [status]"},
        {R"({"status":null,"msg":"x"})", false, 169003, "删除存档解析失败", "Cannot get [status]"},
        {R"({"status":500})", false, 169004, "删除存档解析失败", "Parse message failed! Cannot get [msg]"},
        {R"({"status":"abc"})", false, 169004, "删除存档解析失败", "Cannot get [msg]"},
        {"not json", false, 169016, "删除存档异常", "delete archive exception: "},
        {R"([{"status":200,"msg":"ok"}])", false, 169016, "删除存档异常", "delete archive exception: "},
    };
    for (const auto& c : cases) {
        // Preset to the success value, so a failure path that forgets to set the code shows up.
        int code = 200;
        QString msg;
        GameRequest::LogLines log;
        Poco::JSON::Object::Ptr root;
        EXPECT_EQ(c.ok, GameSettingRequest::readEnvelope(kDelete, c.reply, root, code, msg, log)) << c.reply;
        EXPECT_EQ(c.code, code) << c.reply;
        EXPECT_EQ(QString::fromUtf8(c.msg), msg) << c.reply;
        // root is filled on success alone, so a caller must not read it after false.
        EXPECT_EQ(c.ok, !root.isNull()) << c.reply;
        if (*c.logged) {
            EXPECT_TRUE(LogHas(log, c.logged)) << c.reply;
        }
        if (c.ok) {
            EXPECT_TRUE(log.empty()) << c.reply;
        }
    }
}

TEST(GameSettingRequestLog, SecretFieldsOfARepliesAreMasked) {
    // Each secret has its own value, so a failure names the field that leaked. t-2 sits in an
    // object inside a list inside data, so masking has to descend through both.
    const std::string shown = GameSettingRequest::maskReply(
        R"({"status":200,"msg":"ok","result":"CIPHER==","data":{"token":"t-1","turn_password":"p-1",)"
        R"("share_token":"s-1","save_config":"cfg-1","list":[{"token":"t-2","name":"keep"}]}})");
    for (const char* secret : {"CIPHER", "t-1", "p-1", "s-1", "cfg-1", "t-2"})
        EXPECT_EQ(std::string::npos, shown.find(secret)) << secret << " in " << shown;
    EXPECT_NE(std::string::npos, shown.find("keep"));
    EXPECT_NE(std::string::npos, shown.find("***"));
    // Text that is not JSON comes back unchanged.
    EXPECT_EQ("plain words", GameSettingRequest::maskReply("plain words"));
}

TEST(GameSettingRequestLog, FailureLineFillsMessageThenCode) {
    EXPECT_EQ("删除存档失败，gone[500]", GameSettingRequest::failureLine("删除存档失败，%s[%d]", QString("gone"), 500));
    // The message must not be scanned again once it is filled in: otherwise its own %d would take
    // the 7 and the result would be "x 7 [%d]".
    EXPECT_EQ("x %d [7]", GameSettingRequest::failureLine("x %s [%d]", QString("%d"), 7));  // a message is not a format
}

// Whole requests against the local back end.
class GameSettingRequestService : public ::testing::Test {
protected:
    // The back end must be running before its URL is copied into the record. If the start fails,
    // the ASSERT leaves SetUp and the test body is skipped, but TearDown still runs.
    void SetUp() override {
        HttpClient::setTimeouts(10000, 30000);
        ASSERT_TRUE(backend.StartHttp());
        record = Record();
        record.as_url = backend.HttpUrl();
    }
    void TearDown() override { backend.Stop(); }
    BackendServer backend;
    T_GameCloudParam record;
};

TEST_F(GameSettingRequestService, PlainReplyPostsTheSortedForm) {
    backend.PushReply("/kqapi/deleteArchive", ScriptedReply::Json(R"({"status":200,"msg":"","data":{"n":1}})"));
    Poco::JSON::Object::Ptr root;
    int code = 200;
    QString msg;
    ASSERT_TRUE(GameSettingRequest::run(kDelete, record, {{"archive_id", "a-1"}}, root, code, msg));
    EXPECT_EQ(200, code);
    ASSERT_FALSE(root.isNull());
    EXPECT_TRUE(root->has("data"));
    const auto requests = backend.RequestsTo("/kqapi/deleteArchive");
    ASSERT_EQ(1u, requests.size());
    // Compares the bytes received with a form built separately, with the pixel flag off.
    EXPECT_EQ(HttpClient::formBody(GameSettingRequest::form(record, false, {{"archive_id", "a-1"}})), requests[0].body);
}

TEST_F(GameSettingRequestService, OctetStreamRepliesAreDecipheredAndGarbleIs002) {
    ScriptedReply reply;
    // Ciphers the reply with the record's sn and the reply key, so run() must use the same pair to
    // read it. The content type set below is what marks the body as ciphered. The deciphered
    // status is the text "410", which still yields the integer 410.
    reply.body = Algorithm::instance().encryptionAndDecryption(R"({"status":"410","msg":"已出售"})", record.sn,
                                                               CipherSettings::replyKey(), false);
    reply.contentType = "application/octet-stream";
    backend.PushReply("/kqapi/deleteArchive", reply);
    Poco::JSON::Object::Ptr root;
    int code = 200;
    QString msg;
    EXPECT_FALSE(GameSettingRequest::run(kDelete, record, {}, root, code, msg));
    EXPECT_EQ(410, code);
    EXPECT_EQ(QString::fromUtf8("已出售"), msg);

    // code and msg still hold 410 and its text from the first run, so the checks below also prove
    // that both are overwritten.
    ScriptedReply garbled;
    garbled.body = "x";
    garbled.contentType = "application/octet-stream";
    backend.PushReply("/kqapi/deleteArchive", garbled);
    EXPECT_FALSE(GameSettingRequest::run(kDelete, record, {}, root, code, msg));
    EXPECT_EQ(169002, code);
    EXPECT_EQ(QString::fromUtf8("删除存档解密失败"), msg);
}

TEST_F(GameSettingRequestService, AFailedPostIs001WithItsOwnText) {
    // An HTTP status other than 200 does not become the code.
    backend.PushReply("/kqapi/deleteArchive", ScriptedReply::Json(R"({"status":200,"msg":"ok"})", 502));
    Poco::JSON::Object::Ptr root;
    int code = 200;
    QString msg;
    EXPECT_FALSE(GameSettingRequest::run(kDelete, record, {}, root, code, msg));
    // The body claims status 200 and HTTP says 502, yet the code is neither: a failed post ends
    // the procedure before the envelope is read.
    EXPECT_EQ(169001, code);
    EXPECT_EQ(QString::fromUtf8("删除存档请求失败"), msg);

    testsupport::ClosedPort closed;
    record.as_url = closed.Url();
    // Reset so that the second 169001 must come from the unreachable address and not from the run
    // before.
    code = 200;
    EXPECT_FALSE(GameSettingRequest::run(kDelete, record, {}, root, code, msg));
    EXPECT_EQ(169001, code);
    EXPECT_EQ(QString::fromUtf8("删除存档请求失败"), msg);
}
