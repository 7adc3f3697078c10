// The local service's queue, cancel, reconnect and take-over paths: their
// wire pieces and their replies to real requests over 127.0.0.1.
#include "BackendServer.h"
#include "CloudGame.h"
#include "CloudQueue.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "ServiceHttpTest.h"

using kqservice::BackendServer;
using kqservice::CloudGameOptions;
using kqservice::CloudQueue;

namespace {

// The same pair goes into the options and into DecryptQueued; if they differed, the attach replies
// could not be read back.
const char kQueueKey[] = "KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK2";
const char kQueueIv[] = "IIIIIIIIIIIIIII2";

std::string DecryptQueued(const std::string& b64) { return kqservicetest::DecryptResult(b64, kQueueKey, kQueueIv); }

using kqservicetest::ParseJson;

// Parses the reply at once so that a check can index straight into it. A missing status reads as 0
// in JsonCpp and so fails the comparisons below.
Json::Value Post(uint16_t port, const std::string& path, const std::string& body) {
    return ParseJson(kqservicetest::PostForm(port, path, body));
}

}  // namespace

TEST(CloudQueueWire, RepliesCarryTheirFields) {
    const Json::Value waiting = ParseJson(CloudQueue::WaitingReply("q-1", 3));
    EXPECT_EQ(201, waiting["status"].asInt());
    EXPECT_EQ("q-1", waiting["data"]["play_queue_id"].asString());
    // asString also converts numbers, so this checks the value but would accept a numeric
    // queue_pos as well.
    EXPECT_EQ("3", waiting["data"]["queue_pos"].asString());
    EXPECT_TRUE(waiting["data"]["queue_object"]["middle"].isObject());
    EXPECT_EQ(1u, waiting["data"]["queue_object"]["bottom"].size());
    const Json::Value done = ParseJson(CloudQueue::DoneReply("q-2"));
    EXPECT_EQ(200, done["status"].asInt());
    EXPECT_EQ("q-2", done["data"]["play_queue_id"].asString());
    const Json::Value failed = ParseJson(CloudQueue::FailureReply(500, "x"));
    EXPECT_EQ(500, failed["status"].asInt());
    // A null or absent data would have size 0 too, so the type is checked besides the size.
    EXPECT_TRUE(failed["data"].isObject());
    EXPECT_EQ(0u, failed["data"].size());
}

TEST(CloudQueueService, ScriptedQueueCancelAndAttach) {
    BackendServer backend;
    ASSERT_TRUE(backend.StartHttp());
    CloudGameOptions options;
    options.resultKey = kQueueKey;
    options.resultIv = kQueueIv;
    options.messageServerUrl = "ws://127.0.0.1:9";
    CloudQueue queue(options);
    queue.Install(backend);
    const uint16_t port = backend.HttpPort();

    // This poll has no user_token, so it is refused and must not appear among the recorded polls.
    EXPECT_EQ(401, Post(port, "/kqapi/playQueue", "play_queue_id=q")["status"].asInt());
    queue.SetPositions({2, 1});
    const std::string form = "user_token=t&play_queue_id=q-7";
    // std::stoi throws on empty text, so a reply without queue_pos fails here instead of passing
    // as 0.
    EXPECT_EQ(2, std::stoi(Post(port, "/kqapi/playQueue", form)["data"]["queue_pos"].asString()));
    EXPECT_EQ(1, std::stoi(Post(port, "/kqapi/playQueue", form)["data"]["queue_pos"].asString()));
    EXPECT_EQ(200, Post(port, "/kqapi/playQueue", form)["status"].asInt());
    queue.SetPollFailure(503, "down");
    EXPECT_EQ(503, Post(port, "/kqapi/playQueue", form)["status"].asInt());
    // Two waiting polls, one done and one failed make four; the 401 is not counted.
    EXPECT_EQ(4u, queue.PolledQueues().size());

    EXPECT_EQ(200, Post(port, "/kqapi/cancelQueue", form)["status"].asInt());
    queue.SetCancelReply(500, "no");
    EXPECT_EQ(500, Post(port, "/kqapi/cancelQueue", form)["status"].asInt());
    // Both cancels are listed, including the one answered with 500.
    EXPECT_EQ((std::vector<std::string>{"q-7", "q-7"}), queue.CancelledQueues());

    // One request goes to each path with the same session id, so the two lists checked afterwards
    // show that each path records into its own.
    for (const char* path : {"/kqapi/reconPlayGame", "/kqapi/takePlayGame"}) {
        const Json::Value reply = Post(port, path, "user_token=t&sc_id=sc-5");
        // Without a 200 there is no result to decipher, so the test ends here and names the path.
        ASSERT_EQ(200, reply["status"].asInt()) << path;
        const Json::Value start = ParseJson(DecryptQueued(reply["data"]["result"].asString()));
        EXPECT_EQ("sc-5", start["sc_id"].asString()) << path;
        EXPECT_EQ(1, start["game_type"].asInt()) << path;
    }
    // Read before the failure is scripted, because failed attach requests are recorded as well:
    // after the 403 below, TakenOver holds sc-5 and s.
    EXPECT_EQ(std::vector<std::string>{"sc-5"}, queue.Reconnected());
    EXPECT_EQ(std::vector<std::string>{"sc-5"}, queue.TakenOver());
    queue.SetAttachFailure(403, "m");
    EXPECT_EQ(403, Post(port, "/kqapi/takePlayGame", "user_token=t&sc_id=s")["status"].asInt());
    // The queue is declared after the back end and so is destroyed first. Its handlers point into
    // it, hence the back end is stopped while the queue still exists.
    backend.Stop();
}
