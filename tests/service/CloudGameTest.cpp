// The local service's cloud-game back end: its wire pieces and its replies
// to real requests over 127.0.0.1.
#include "BackendServer.h"
#include "CloudGame.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "ServiceHttpTest.h"

using kqservice::BackendServer;
using kqservice::CloudGame;
using kqservice::CloudGameOptions;

namespace {

// EncryptResult answers an empty string when the key or the IV has a wrong length, so changing the
// length of either value here would break the round trip and the 200 reply below.
const char kKey[] = "KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK1";
const char kIv[] = "IIIIIIIIIIIIIII1";

std::string Decrypt(const std::string& b64) { return kqservicetest::DecryptResult(b64, kKey, kIv); }

using kqservicetest::ParseJson;

using kqservicetest::PostForm;

CloudGameOptions Options() {
    CloudGameOptions o;
    o.resultKey = kKey;
    o.resultIv = kIv;
    o.messageServerUrl = "ws://127.0.0.1:4321";
    o.machineKey = "gs-9";
    return o;
}

}  // namespace

TEST(CloudGameWire, ResultRoundTripsThroughAes) {
    const std::string plain = CloudGame::SessionResult(Options(), "sc-3");
    const std::string enciphered = CloudGame::EncryptResult(plain, kKey, kIv);
    // An empty string is how EncryptResult reports failure, so the test stops here rather than
    // deciphering nothing.
    ASSERT_FALSE(enciphered.empty());
    // The base64 text has to be one unbroken run; some encoders insert line breaks by default.
    EXPECT_EQ(std::string::npos, enciphered.find('\n'));
    EXPECT_EQ(plain, Decrypt(enciphered));
    const Json::Value p = ParseJson(plain);
    EXPECT_EQ("sc-3", p["sc_id"].asString());
    EXPECT_EQ("gs-9", p["gl_key"].asString());
    EXPECT_EQ(1, p["game_type"].asInt());
    EXPECT_EQ("ws://127.0.0.1:4321", p["message_server"]["url"].asString());
    EXPECT_TRUE(p["turns"].isArray());
    EXPECT_FALSE(p["play_config"].asString().empty());
}

TEST(CloudGameWire, WrongKeyLengthsGiveNothing) {
    EXPECT_TRUE(CloudGame::EncryptResult("{}", "short", kIv).empty());
    EXPECT_TRUE(CloudGame::EncryptResult("{}", kKey, "short").empty());
}

TEST(CloudGameService, QueueRoundsThenSessionsThenStop) {
    BackendServer backend;
    ASSERT_TRUE(backend.StartHttp()) << backend.LastError();
    CloudGame game(Options());
    game.Install(backend);
    game.SetQueueRounds(2);

    Json::Value r = ParseJson(PostForm(backend.HttpPort(), "/kqapi/playGame", "user_token=u"));
    EXPECT_EQ(201, r["status"].asInt());
    const std::string queueId = r["data"]["play_queue_id"].asString();
    EXPECT_FALSE(queueId.empty());
    // JsonCpp's asInt throws on a JSON string, so this also holds playGame to a numeric queue_pos,
    // unlike the text that CloudQueue sends for playQueue.
    EXPECT_EQ(2, r["data"]["queue_pos"].asInt());
    // The second round sends the id back and must get the same id with the position one lower: 2,
    // then 1.
    r = ParseJson(PostForm(backend.HttpPort(), "/kqapi/playGame", "user_token=u&play_queue_id=" + queueId));
    EXPECT_EQ(201, r["status"].asInt());
    EXPECT_EQ(queueId, r["data"]["play_queue_id"].asString());
    EXPECT_EQ(1, r["data"]["queue_pos"].asInt());

    // Both rounds are used up, so this request starts a session although it carries no
    // play_queue_id.
    r = ParseJson(PostForm(backend.HttpPort(), "/kqapi/playGame", "user_token=u"));
    ASSERT_EQ(200, r["status"].asInt());
    // The two waiting replies took no session number: the first session started is still sc-1.
    EXPECT_EQ("sc-1", ParseJson(Decrypt(r["data"]["result"].asString()))["sc_id"].asString());
    EXPECT_EQ("sc-1", game.LastSession());

    r = ParseJson(PostForm(backend.HttpPort(), "/kqapi/stopGame", "sc_id=sc-1&game_type=1"));
    EXPECT_EQ(200, r["status"].asInt());
    EXPECT_EQ(std::vector<std::string>{"sc-1"}, game.StoppedSessions());
}

TEST(CloudGameService, FailuresAndMissingCredentials) {
    BackendServer backend;
    ASSERT_TRUE(backend.StartHttp()) << backend.LastError();
    CloudGameOptions noKey = Options();
    // Without a key nothing can be enciphered, which the service reports as 500.
    noKey.resultKey.clear();
    CloudGame game(noKey);
    game.Install(backend);
    // A missing user_token is noticed before the missing key: this gives 401, not 500.
    EXPECT_EQ(401, ParseJson(PostForm(backend.HttpPort(), "/kqapi/playGame", "sn=1"))["status"].asInt());
    EXPECT_EQ(500, ParseJson(PostForm(backend.HttpPort(), "/kqapi/playGame", "user_token=u"))["status"].asInt());
    // The scripted failure also comes before the key check, since the key is still empty and the
    // answer is 503.
    game.SetFailure(503, "no machine free");
    const Json::Value r = ParseJson(PostForm(backend.HttpPort(), "/kqapi/playGame", "user_token=u"));
    EXPECT_EQ(503, r["status"].asInt());
    EXPECT_EQ("no machine free", r["msg"].asString());
}
