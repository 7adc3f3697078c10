// The quality and service-information posts as the local back end receives
// them, the retry of a refused service information, and the poster's threads.
#include "ServicePoster.h"
#include "StreamStats.h"

#include "BackendServer.h"
#include "HttpCurl.h"
#include "linkstats.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "ClosedPort.h"
#include "JsonText.h"

using kqservice::BackendServer;
using kqservice::RecordedRequest;
using kqservice::ScriptedReply;

using testsupport::ClosedPort;
using testsupport::ExpectJson;

namespace {

// The glKey here is the key that Events passes to OnStatistics, and the one the quality report is
// expected to carry as device_id.
T_StatsSession StatsSession() {
    T_StatsSession s;
    s.scId = "sc-9";
    s.glKey = "gl-key-1";
    s.channelId = "ch-7";
    s.deviceSerial = "SN-1";
    s.token = "tok-secret";
    return s;
}

// Packets and bytes are running totals that grow by the same step with each event. At the
// thirtieth event 150000 bytes have been received, and the report's RBW is expected to be 5000,
// the growth of one event.
std::string StatsText(uint64_t n) {
    streamlink::LinkFigures f;
    f.rttMs = 8;
    f.frameRate = 60;
    f.frameWidth = 1920;
    f.frameHeight = 1080;
    f.codecName = "NV12";
    f.packetsReceived = 100 * n;
    f.packetsLost = 0;
    f.bytesReceived = 5000 * n;
    f.receiveBitsPerSecond = 40000;
    f.localAddress = "127.0.0.1:41000";
    f.remoteAddress = "127.0.0.1:42000";
    return streamlink::BuildStatsText(f);
}

// A session's statistics path: the link's events through CStreamStats, the
// bodies through CServicePoster to the local back end.
class ServicePosterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.StartHttp()) << server.LastError();
        server.SetReply(CServicePoster::kQualityPath, ScriptedReply::Json("{\"status\":200,\"msg\":\"ok\"}"));
        server.SetReply(CServicePoster::kServiceInfoPath, ScriptedReply::Json("{\"status\":200,\"msg\":\"ok\"}"));
    }

    // n statistics events, posting what they produce; then waits for the posts.
    void Events(int n, const std::string& baseUrl = std::string()) {
        // The event number lives in the fixture, so Events(29) followed by Events(1) reaches the
        // thirtieth event. WantsServiceInfo() is asked anew for each event, because an earlier
        // post may have changed the answer.
        for (int i = 0; i < n; ++i) {
            T_StatsOutput out;
            ASSERT_TRUE(stats.OnStatistics("gl-key-1", StatsText(++event).c_str(), StatsSession(),
                                           poster.WantsServiceInfo(), &out));
            poster.Post(baseUrl.empty() ? server.HttpUrl() : baseUrl, out);
        }
        // The posts run on the poster's threads; without this wait the tests would read the
        // server's requests and the pending flag too early.
        poster.WaitIdle();
    }

    BackendServer server;
    // Device texts and time are fixed, so the tests can compare the posted values exactly.
    CStreamStats stats{[] { return T_StatsDevice{"\"Linux\" 12 64", "2560x1440", "1700000000123456"}; }};
    // Declared after the server and so destroyed before it: the poster waits for its posts while
    // the server they talk to still exists.
    CServicePoster poster;
    uint64_t event = 0;
};

}  // namespace

// A report is due at every thirtieth event, so 29 events send nothing. The service information
// goes with it only while it is pending, and its acceptance clears that flag.
TEST_F(ServicePosterTest, ThirtiethEventPostsBothBodies) {
    poster.SetServiceInfoPending(true);
    Events(29);
    EXPECT_EQ(0u, server.RequestCount());
    Events(1);
    ASSERT_EQ(1u, server.RequestsTo(CServicePoster::kQualityPath).size());
    ASSERT_EQ(1u, server.RequestsTo(CServicePoster::kServiceInfoPath).size());
    EXPECT_FALSE(poster.IsServiceInfoPending());

    const RecordedRequest quality = server.RequestsTo(CServicePoster::kQualityPath)[0];
    EXPECT_EQ("POST", quality.method);
    EXPECT_EQ("application/json;charset=UTF-8", quality.Header("Content-Type"));
    EXPECT_EQ('\n', quality.body.back());
    const Json::Value q = ExpectJson(quality.body);
    EXPECT_EQ("0", q["cpu"].asString());
    EXPECT_EQ("8", q["RTT"].asString());
    EXPECT_EQ("60", q["ReceiveFPS"].asString());
    // The loss goes out twice, as a ratio in text with six decimals and as a plain number of
    // packets.
    EXPECT_EQ("0.000000", q["Packetlost"].asString());
    EXPECT_EQ(0u, q["packetsLost"].asUInt64());
    EXPECT_EQ("5000", q["RBW"].asString());
    EXPECT_EQ("40000", q["ESBW"].asString());
    EXPECT_EQ("gl-key-1", q["device_id"].asString());
    EXPECT_EQ("2560x1440", q["pixel"].asString());
    EXPECT_EQ("\"Linux\" 12 64", q["model"].asString());
    EXPECT_EQ("1700000000123456", q["t"].asString());
    EXPECT_EQ("tok-secret", q["token"].asString());

    const Json::Value info = ExpectJson(server.RequestsTo(CServicePoster::kServiceInfoPath)[0].body);
    EXPECT_EQ("host:127.0.0.1:41000", info["local"].asString());
    EXPECT_EQ("host:127.0.0.1:42000", info["remote"].asString());
    EXPECT_EQ("1920x1080", info["video_pixel"].asString());
    // The link names its codec "NV12", which the service information reports as "raw".
    EXPECT_EQ("raw", info["video_decoder"].asString());
    EXPECT_EQ("sc-9", info["sc_id"].asString());

    // Accepted: the next report goes without it.
    Events(30);
    // The server's requests were not cleared, so these are totals: two quality reports, but still
    // the one service information of the first round.
    EXPECT_EQ(2u, server.RequestsTo(CServicePoster::kQualityPath).size());
    EXPECT_EQ(1u, server.RequestsTo(CServicePoster::kServiceInfoPath).size());
}

TEST_F(ServicePosterTest, RefusedServiceInformationGoesAgainWithTheNextReport) {
    // The pushed reply serves one request; later ones get the standing 200 set in SetUp. So the
    // first post is refused, the second accepted, and the third round sends quality only.
    server.PushReply(CServicePoster::kServiceInfoPath, ScriptedReply::Json("{\"status\":500,\"msg\":\"busy\"}"));
    poster.SetServiceInfoPending(true);
    Events(30);
    EXPECT_EQ(1u, server.RequestsTo(CServicePoster::kServiceInfoPath).size());
    EXPECT_TRUE(poster.IsServiceInfoPending());
    Events(30);
    EXPECT_EQ(2u, server.RequestsTo(CServicePoster::kServiceInfoPath).size());
    EXPECT_FALSE(poster.IsServiceInfoPending());
    Events(30);
    EXPECT_EQ(2u, server.RequestsTo(CServicePoster::kServiceInfoPath).size());
    EXPECT_EQ(3u, server.RequestsTo(CServicePoster::kQualityPath).size());
}

// A readable reply without a status, or with 200 as a text, counts as accepted. Another status, a
// reply that cannot be parsed or a failed transfer keeps the information pending for the next
// report.
TEST_F(ServicePosterTest, WhatKeepsTheServiceInformationPending) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool pending;
    };
    const Case cases[] = {
        {"status 200", ScriptedReply::Json("{\"status\":200}"), false},
        {"no status", ScriptedReply::Json("{\"msg\":\"fine\"}"), false},
        {"status as text", ScriptedReply::Json("{\"status\":\"200\"}"), false},
        {"status 401", ScriptedReply::Json("{\"status\":401,\"msg\":\"token\"}"), true},
        {"HTTP 500 with an empty body", ScriptedReply::Json("", 500), true},
        {"not JSON", ScriptedReply::Json("<html>", 502), true},
    };
    for (const Case& c : cases) {
        server.SetReply(CServicePoster::kServiceInfoPath, c.reply);
        poster.SetServiceInfoPending(true);
        // Posted directly, without the statistics, so no case needs thirty events.
        ASSERT_TRUE(poster.PostServiceInfo(server.HttpUrl(), "{}\n"));
        poster.WaitIdle();
        EXPECT_EQ(c.pending, poster.IsServiceInfoPending()) << c.name;
    }
    // A failed transfer too.
    ClosedPort closed;
    poster.SetServiceInfoPending(true);
    ASSERT_TRUE(poster.PostServiceInfo(closed.Url(), "{}\n"));
    poster.WaitIdle();
    EXPECT_TRUE(poster.IsServiceInfoPending());
}

TEST_F(ServicePosterTest, AnEarlierGamesAcceptanceKeepsTheNewGamePending) {
    poster.SetServiceInfoPending(true);
    ASSERT_TRUE(poster.PostServiceInfo(server.HttpUrl(), "{}\n"));
    // The check below holds whichever comes first. If the post has already ended, this call sets
    // the flag again; if it still runs, its acceptance belongs to the earlier registration and
    // must not clear the new one.
    poster.SetServiceInfoPending(true);  // the next game registered meanwhile
    poster.WaitIdle();
    EXPECT_EQ(1u, server.RequestsTo(CServicePoster::kServiceInfoPath).size());
    EXPECT_TRUE(poster.IsServiceInfoPending());
    // Its own post clears it.
    ASSERT_TRUE(poster.PostServiceInfo(server.HttpUrl(), "{}\n"));
    poster.WaitIdle();
    EXPECT_FALSE(poster.IsServiceInfoPending());
}

TEST_F(ServicePosterTest, TheServiceInformationGoesOnceAtATime) {
    // Posts that answer when the test lets them, with the status it says.
    std::mutex mutex;
    std::condition_variable released;
    int allowed = 0;
    int status = 200;
    // This function replaces the HTTP transfer, so the address given to the posts below is never
    // contacted. The poster is declared after the mutex, the condition and the counters, so it is
    // gone before them.
    CServicePoster gated([&](std::string, std::string, std::string, std::string& reply, int) {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait looks at a counter and not just at the signal, so a permission given before the
        // post's thread gets here is not lost. Each post uses up one.
        released.wait(lock, [&] { return allowed > 0; });
        --allowed;
        reply = "{\"status\":" + std::to_string(status) + "}";
        return 0;
    });
    // Lets one post end with the given status and returns once it has. The lock must be released
    // before WaitIdle(), since the post needs the same mutex to go on.
    auto answer = [&](int withStatus) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            status = withStatus;
            ++allowed;
        }
        released.notify_all();
        gated.WaitIdle();
    };

    // Under way: the reports meanwhile do not carry it again.
    gated.SetServiceInfoPending(true);
    EXPECT_TRUE(gated.WantsServiceInfo());
    ASSERT_TRUE(gated.PostServiceInfo("http://127.0.0.1:1", "{}\n"));
    // Pending and wanted differ while a post runs: the information is still unaccepted, but a
    // second copy must not go out beside the first.
    EXPECT_FALSE(gated.WantsServiceInfo());
    EXPECT_TRUE(gated.IsServiceInfoPending());
    // Refused: the next report tries again.
    answer(500);
    EXPECT_TRUE(gated.WantsServiceInfo());
    ASSERT_TRUE(gated.PostServiceInfo("http://127.0.0.1:1", "{}\n"));
    EXPECT_FALSE(gated.WantsServiceInfo());
    // Accepted: never again for this game.
    answer(200);
    EXPECT_FALSE(gated.WantsServiceInfo());
    EXPECT_FALSE(gated.IsServiceInfoPending());

    // A new game wants its own at once, although the last game's post runs,
    // and that post's end changes nothing for it.
    gated.SetServiceInfoPending(true);
    ASSERT_TRUE(gated.PostServiceInfo("http://127.0.0.1:1", "{}\n"));
    gated.SetServiceInfoPending(true);
    EXPECT_TRUE(gated.WantsServiceInfo());
    // This 200 answers the post of the game before. The registration made while it ran is a new
    // one, so its information is still wanted afterwards.
    answer(200);
    EXPECT_TRUE(gated.WantsServiceInfo());
}

TEST_F(ServicePosterTest, DestroyingThePosterWaitsForItsPosts) {
    ScriptedReply slow = ScriptedReply::Json("{\"status\":200}");
    // The delay keeps the posts running when the poster is destroyed; with instant replies the
    // test could pass without any waiting.
    slow.delay = std::chrono::milliseconds(300);
    server.SetReply(CServicePoster::kServiceInfoPath, slow);
    // Shared with the HTTP function by value, so the counter can still be read after the poster
    // and its function are gone.
    auto replies = std::make_shared<std::atomic<int>>(0);
    {
        // The HTTP function stands for the session's state the post uses.
        auto owned = std::make_unique<CServicePoster>(
            [replies](std::string url, std::string path, std::string body, std::string& reply, int timeout) {
                const int rc = httpcurl::HttpSend(url, path, body, reply, timeout);
                // Counted after the transfer has returned, so a total of 3 after the block shows
                // that the destructor waited for each post to end, not merely to start.
                replies->fetch_add(1);
                return rc;
            });
        owned->SetServiceInfoPending(true);
        // PostServiceInfo itself does not refuse a second post while one runs; keeping to one at a
        // time is up to callers that ask WantsServiceInfo() first.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(owned->PostServiceInfo(server.HttpUrl(), "{}\n"));
        EXPECT_GT(owned->RunningPosts(), 0u);
    }  // joins
    EXPECT_EQ(3, replies->load());
    EXPECT_EQ(3u, server.RequestsTo(CServicePoster::kServiceInfoPath).size());

    CServicePoster stopped;
    // After Shutdown() a post is refused with false, and the caller has to expect that.
    stopped.Shutdown();
    EXPECT_FALSE(stopped.PostQuality(server.HttpUrl(), "{}\n"));
}

TEST(ServicePosterReply, ParseReply) {
    int status = 0;
    std::string msg;
    ASSERT_TRUE(CServicePoster::ParseReply("{\"status\":500,\"msg\":\"busy\"}\n", &status, &msg));
    EXPECT_EQ(500, status);
    EXPECT_EQ("busy", msg);
    // An object without the members is valid and yields the defaults, 200 and an empty text. Both
    // outputs are written, so the 500 and "busy" of the call before do not stay behind.
    ASSERT_TRUE(CServicePoster::ParseReply("{}", &status, &msg));
    EXPECT_EQ(200, status);
    EXPECT_EQ("", msg);
    EXPECT_FALSE(CServicePoster::ParseReply("", &status, &msg));
    EXPECT_FALSE(CServicePoster::ParseReply("oops", &status, &msg));
}
