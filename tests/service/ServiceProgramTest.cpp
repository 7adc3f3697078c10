// The program kq_service as a newcomer runs it: every kind of game on its
// portal page can be played (cloud, arcade, H5), the cloud game asks for a
// full-HD picture, and the page names the cloud game's platform. Real
// process, real HTTP on 127.0.0.1.
#include "ArcadeH5.h"
#include "ProgramChild.h"
#include "ProgramFolder.h"
#include "ServiceHttpTest.h"

#include <Poco/MD5Engine.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <regex>
#include <string>

namespace {

const char kProgramKey[] = "0123456789abcdefghijklmnopqrstuv";
const char kProgramIv[] = "ABCDEFGHIJ123456";

std::string Get(const std::string& url) {
    const Poco::URI uri(url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request("GET", uri.getPathEtc(), Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK ? body : std::string();
}

std::string Md5Hex(const std::string& bytes) {
    Poco::MD5Engine md5;
    md5.update(bytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

class ServiceProgramGames : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KQ_RESULT_KEY", kProgramKey, 1);
        setenv("KQ_RESULT_IV", kProgramIv, 1);
        ASSERT_TRUE(child.Spawn({testsupport::FromProgramFolder(KQ_SERVICE_PROGRAM), "--http-port", "0", "--https-port",
                                 "0", "--ws-port", "0"}));
        unsetenv("KQ_RESULT_KEY");
        unsetenv("KQ_RESULT_IV");
        std::smatch match;
        const std::regex ready(R"(back end \(http\): +http://127\.0\.0\.1:(\d+)\n(?:.|\n)*running;)");
        ASSERT_TRUE(child.ReadUntil(ready, match)) << child.Output();
        port = static_cast<uint16_t>(std::stoi(match[1].str()));
    }
    void TearDown() override {
        int status = 0;
        ASSERT_TRUE(child.Terminate(&status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The deciphered "result" of a play request for the key.
    Json::Value Play(const std::string& key) {
        const Json::Value reply = kqservicetest::ParseJson(
            kqservicetest::PostForm(port, "/kqapi/playGame", "user_token=local-user-token&game_key=" + key));
        EXPECT_EQ(200, reply["status"].asInt()) << key << ": " << reply.toStyledString();
        const std::string result = reply["data"]["result"].asString();
        if (result.empty()) return Json::Value();
        return kqservicetest::ParseJson(kqservicetest::DecryptResult(result, kProgramKey, kProgramIv));
    }

    kqservice::ProgramChild child;
    uint16_t port = 0;
};

TEST_F(ServiceProgramGames, EveryKindOfGameOnThePortalCanBePlayed) {
    const struct {
        const char* key;
        int type;
        const char* firstEntry;  // the download's first bytes, or its first zip entry's name
    } games[] = {
        {"arcade-demo", 2, "local stand-in arcade ROM"},
        {"h5-demo", 3, "h5-demo/"},
    };
    for (const auto& g : games) {
        SCOPED_TRACE(g.key);
        const Json::Value result = Play(g.key);
        ASSERT_TRUE(result.isObject());
        EXPECT_EQ(g.type, result["game_type"].asInt());
        EXPECT_EQ(g.key, result["game_key"].asString());
        const std::string file = Get(result["down_link"].asString());
        ASSERT_FALSE(file.empty()) << result["down_link"].asString();
        EXPECT_EQ(result["md5"].asString(), Md5Hex(file));
        EXPECT_NE(std::string::npos, file.find(g.firstEntry));
    }
    // The H5 package holds the start page the client opens.
    const std::string package = Get(Play("h5-demo")["down_link"].asString());
    EXPECT_NE(std::string::npos, package.find("h5-demo/index.html"));

    // Cloud games still go to the game machine, asking a full-HD picture.
    const Json::Value cloud = Play("cloud-demo");
    ASSERT_TRUE(cloud.isObject());
    EXPECT_EQ(1, cloud["game_type"].asInt());
    EXPECT_EQ("sc-1", cloud["sc_id"].asString());
    EXPECT_EQ(R"({"fps":60,"height":1080,"width":1920})", cloud["play_config"].asString());

    // Stops go to the kind of game that was opened.
    const std::string arcadeSession = Play("arcade-demo")["sc_id"].asString();
    EXPECT_EQ(0u, arcadeSession.rfind("ah-", 0)) << arcadeSession;
    for (const std::string& session : {arcadeSession, std::string("sc-1")}) {
        const Json::Value stop = kqservicetest::ParseJson(kqservicetest::PostForm(
            port, "/kqapi/stopGame", "user_token=local-user-token&sc_id=" + session + "&game_type=1"));
        EXPECT_EQ(200, stop["status"].asInt()) << session;
    }
}

TEST_F(ServiceProgramGames, PortalPageOffersTheAssistantAndAWayBackIntoTheGame) {
    const std::string page = Get("http://127.0.0.1:" + std::to_string(port) + "/portal/");
    ASSERT_FALSE(page.empty());
    EXPECT_NE(std::string::npos, page.find(R"(portal.gamePlatform = "local-test-platform";)"));
    EXPECT_NE(std::string::npos, page.find(R"x(onclick="portal.attach('ReconGame')")x"));
    EXPECT_NE(std::string::npos, page.find(R"x(onclick="portal.attach('TakeGame')")x"));
}

// A stop signal while the picture is being encoded at start ends the
// program at once with its normal exit, instead of after the encode (or
// never, when the encode hangs).
TEST(ServiceProgram, AStopDuringThePreEncodeEndsItAtOnce) {
    kqservice::ProgramChild child;
    ASSERT_TRUE(child.Spawn({testsupport::FromProgramFolder(KQ_SERVICE_PROGRAM), "--http-port", "0", "--https-port",
                             "0", "--ws-port", "0", "--picture", "1920x1080@60", "--pre-encode"}));
    std::smatch match;
    ASSERT_TRUE(child.ReadUntil(std::regex("encoding picture: "), match)) << child.Output();
    int status = 0;
    ASSERT_TRUE(child.Terminate(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(child.ReadUntil(std::regex("stopping \\(SIGTERM\\)"), match)) << child.Output();
    EXPECT_EQ(std::string::npos, child.Output().find("running;")) << child.Output();
}

}  // namespace
