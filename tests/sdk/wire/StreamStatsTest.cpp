// The host text and report bodies made from the link's statistics texts.
#include "StreamStats.h"

#include "linkstats.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "JsonText.h"

using testsupport::ExpectJson;

namespace {

T_StatsSession Session() {
    T_StatsSession s;
    s.scId = "sc-9";
    s.glIp = "10.1.2.3";
    s.glKey = "gl-key-1";
    s.localIp = "192.168.1.5";
    s.location = "hz";
    s.channelId = "ch-7";
    s.deviceSerial = "SN-1";
    s.token = "tok-secret";
    return s;
}

// Compact one-line JSON as the link writes it.
std::string Write(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

T_StatsDevice Device() { return T_StatsDevice{"\"Debian\" 12 64", "1920x1080", "1700000000000000"}; }

streamlink::LinkFigures Figures(uint64_t received, uint64_t lost, uint64_t bytes) {
    streamlink::LinkFigures f;
    f.rttMs = 12;
    f.frameRate = 30;
    f.frameWidth = 1280;
    f.frameHeight = 720;
    f.codecName = "I420";
    f.packetsReceived = received;
    f.packetsLost = lost;
    f.bytesReceived = bytes;
    f.receiveBitsPerSecond = 8000000;
    f.localAddress = "127.0.0.1:4000";
    f.remoteAddress = "127.0.0.1:5000";
    return f;
}

std::string StatsText(uint64_t received, uint64_t lost, uint64_t bytes) {
    return streamlink::BuildStatsText(Figures(received, lost, bytes));
}

class StreamStatsTest : public ::testing::Test {
protected:
    CStreamStats stats{[] { return Device(); }};
    T_StatsOutput out;

    bool Feed(const std::string& text, bool pending = false) {
        return stats.OnStatistics("gl-key-1", text.c_str(), Session(), pending, &out);
    }
    // n ordinary events with growing totals.
    void FeedMany(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(Feed(StatsText(100 * (i + 1), 0, 1000 * (i + 1))));
    }
};

}  // namespace

TEST_F(StreamStatsTest, HostTextFromTheLinksStatistics) {
    ASSERT_TRUE(Feed(StatsText(990, 10, 50000)));
    EXPECT_FALSE(out.report);
    EXPECT_TRUE(out.qualityBody.empty());
    EXPECT_EQ(
        "{\"CodecName\":\"I420\",\"CurDelayMs\":0,\"DecodeFPS\":30,\"DecodeMs\":0,\"Decoder\":\"raw\",\"ESBW\":8000000,"
        "\"FrameHeightReceived\":720,\"FrameWidthReceived\":1280,\"GS\":\"gl-key-1\",\"GS IP\":\"10.1.2.3\","
        "\"JitterBufferMs\":0,\"OutputFPS\":30,\"PacketsLost\":10,\"PacketsReceived\":990,\"Packetslost\":1.0,"
        "\"Packetslosts\":1.0,\"RBW\":50000,\"RTT\":12,\"ReceiveFPS\":30,\"localIP\":\"192.168.1.5\","
        "\"location\":\"hz\",\"sc_id\":\"sc-9\"}\n",
        out.hostText);
}

TEST_F(StreamStatsTest, LossAndBytesAreMeasuredSinceThePreviousEvent) {
    ASSERT_TRUE(Feed(StatsText(990, 10, 50000)));
    // Nothing received since: this event's loss is 0 and it lowers the average.
    ASSERT_TRUE(Feed(StatsText(990, 10, 50000)));
    Json::Value host = ExpectJson(out.hostText);
    EXPECT_EQ(0.0, host["Packetslosts"].asDouble());
    EXPECT_EQ(1.0 / 2, host["Packetslost"].asDouble());
    EXPECT_EQ(0u, host["RBW"].asUInt64());
    // 30 lost and 70 received since: 30 %.
    ASSERT_TRUE(Feed(StatsText(1060, 40, 80000)));
    host = ExpectJson(out.hostText);
    EXPECT_FLOAT_EQ(30.0f, host["Packetslosts"].asFloat());
    EXPECT_FLOAT_EQ(31.0f / 3, host["Packetslost"].asFloat());
    EXPECT_EQ(30000u, host["RBW"].asUInt64());
    EXPECT_EQ(1060u, host["PacketsReceived"].asUInt64());
}

TEST_F(StreamStatsTest, ATotalThatGoesDownCountsAsARestart) {
    ASSERT_TRUE(Feed(StatsText(5000, 50, 900000)));
    ASSERT_TRUE(Feed(StatsText(297, 3, 2000)));  // the link's counters started again
    const Json::Value host = ExpectJson(out.hostText);
    EXPECT_EQ(2000u, host["RBW"].asUInt64());
    EXPECT_FLOAT_EQ(1.0f, host["Packetslosts"].asFloat());  // 3 of 300
    EXPECT_LT(host["Packetslost"].asDouble(), 100.0);
}

TEST_F(StreamStatsTest, EveryThirtiethEventMakesTheReports) {
    FeedMany(29);
    EXPECT_FALSE(out.report);
    EXPECT_EQ(29, stats.Counter());
    // 1 lost and 99 received since the 29th event.
    ASSERT_TRUE(Feed(StatsText(2999, 1, 30000), true));
    EXPECT_TRUE(out.report);
    EXPECT_EQ(0, stats.Counter());
    EXPECT_FALSE(out.hostText.empty());
    EXPECT_EQ('\n', out.qualityBody.back());

    const Json::Value q = ExpectJson(out.qualityBody);
    const char* const texts[][2] = {
        {"cpu", "0"},          {"RTT", "12"},         {"jitterBufferMs", "0"},      {"renderDelayMs", "0"},
        {"decodeMs", "0"},     {"CurDelayMs", "0"},   {"ReceiveFPS", "30"},         {"DecodeFPS", "30"},
        {"OutputFPS", "30"},   {"RBW", "1000"},       {"ESBW", "8000000"},          {"sc_id", "sc-9"},
        {"channel_id", "ch-7"}, {"version_code", "2040307"}, {"version_name", "2.4.3.7"}, {"sn", "SN-1"},
        {"model", "\"Debian\" 12 64"}, {"manufacturer", "Windows"}, {"device_id", "gl-key-1"}, {"os", "pc"},
        {"pixel", "1920x1080"}, {"decoder", "[]"},   {"t", "1700000000000000"},   {"token", "tok-secret"},
    };
    for (const auto& kv : texts) {
        ASSERT_TRUE(q[kv[0]].isString()) << kv[0];
        EXPECT_EQ(kv[1], q[kv[0]].asString()) << kv[0];
    }
    EXPECT_TRUE(q["pliCount"].isIntegral());
    EXPECT_EQ(0u, q["pliCount"].asUInt64());
    EXPECT_TRUE(q["packetsLost"].isIntegral());
    EXPECT_EQ(1u, q["packetsLost"].asUInt64());
    // 1 lost of 100 on the 30th event, none before: average 1/30 %.
    EXPECT_EQ("0.033333", q["Packetlost"].asString());
    EXPECT_EQ(27u, q.size());

    const Json::Value info = ExpectJson(out.serviceInfoBody);
    EXPECT_EQ("host:127.0.0.1:4000", info["local"].asString());
    EXPECT_EQ("host:127.0.0.1:5000", info["remote"].asString());
    EXPECT_EQ("unknown", info["turn"].asString());
    EXPECT_EQ("unknown", info["connect_time"].asString());
    EXPECT_EQ("PC: 2.4.3.7", info["android_version"].asString());
    EXPECT_EQ("raw", info["video_decoder"].asString());
    EXPECT_EQ("1280x720", info["video_pixel"].asString());
    EXPECT_EQ("gl-key-1", info["device_id"].asString());
    EXPECT_EQ("tok-secret", info["token"].asString());
    EXPECT_EQ(19u, info.size());
    EXPECT_FALSE(info.isMember("decoder"));

    // The average restarts after a report; the next report is 30 events later.
    FeedMany(29);
    EXPECT_FALSE(out.report);
    ASSERT_TRUE(Feed(StatsText(9000, 31, 90000)));
    EXPECT_TRUE(out.report);
    EXPECT_TRUE(out.serviceInfoBody.empty());  // not pending
}

TEST_F(StreamStatsTest, AThirtiethEventWithoutAKeyIsLostWithItsReport) {
    FeedMany(29);
    Json::Value v = ExpectJson(StatsText(3000, 0, 30000));
    v.removeMember("PlisSent");  // only a report reads it, every event needs it
    EXPECT_FALSE(Feed(Write(v)));
    EXPECT_TRUE(out.hostText.empty());
    EXPECT_FALSE(out.report);
    FeedMany(29);
    EXPECT_FALSE(out.report);
    ASSERT_TRUE(Feed(StatsText(9000, 0, 90000)));
    EXPECT_TRUE(out.report);
}

TEST_F(StreamStatsTest, UnreadableTextsProduceNothing) {
    FeedMany(3);
    EXPECT_FALSE(Feed("not json {"));
    EXPECT_FALSE(stats.OnStatistics("k", nullptr, Session(), false, &out));
    EXPECT_EQ(3, stats.Counter());  // a parse failure changes no counter

    struct Case {
        const char* key;
        Json::Value value;
    };
    const Case wrong[] = {
        {"Rtt", "twelve"},                        // text for a number
        {"FrameWidthReceived", 1e12},             // out of the int range
        {"PacketsLost", -5},                      // negative for a uint64
        {"CodecName", Json::Value(Json::arrayValue)},
    };
    for (const Case& c : wrong) {
        Json::Value v = ExpectJson(StatsText(1, 0, 1));
        v[c.key] = c.value;
        EXPECT_FALSE(Feed(Write(v))) << c.key;
        EXPECT_TRUE(out.hostText.empty()) << c.key;
    }
    EXPECT_FALSE(Feed("[1,2]"));
    // The rejected events changed no totals: the next one measures from the last good one.
    ASSERT_TRUE(Feed(StatsText(400, 0, 4000)));
    EXPECT_EQ(1000u, ExpectJson(out.hostText)["RBW"].asUInt64());
}

// Nesting deeper than the JSON reader's limit is one more unreadable text:
// refused, nothing counted, and nothing thrown out of the reader.
TEST_F(StreamStatsTest, TextNestedDeeperThanTheReadersLimitIsUnreadable) {
    FeedMany(2);
    const std::string deep = "{\"Rtt\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    EXPECT_FALSE(Feed(deep));
    EXPECT_TRUE(out.hostText.empty());
    EXPECT_FALSE(Feed(std::string(5000, '{')));
    EXPECT_EQ(2, stats.Counter());
    ASSERT_TRUE(Feed(StatsText(300, 0, 3000)));
    EXPECT_EQ(1000u, ExpectJson(out.hostText)["RBW"].asUInt64());
}

TEST_F(StreamStatsTest, ServiceInformationWithoutItsKeysDropsOnlyThatBody) {
    FeedMany(29);
    Json::Value v = ExpectJson(StatsText(3000, 0, 30000));
    v.removeMember("LocalAddress");
    ASSERT_TRUE(Feed(Write(v), true));
    EXPECT_TRUE(out.report);
    EXPECT_FALSE(out.qualityBody.empty());
    EXPECT_TRUE(out.serviceInfoBody.empty());
}

// A link that has not named its candidate pair yet (its first events, or a
// statistics query that did not answer in time) gives the report but keeps
// the service information for a later report, which carries the addresses;
// it never goes out with an empty pair (":").
TEST_F(StreamStatsTest, ServiceInformationWaitsForTheLinksCandidatePair) {
    const char* const blanks[] = {"LocalCandidateType", "LocalAddress", "RemoteCandidateType", "RemoteAddress"};
    for (const char* blank : blanks) {
        SCOPED_TRACE(blank);
        stats.Reset();
        FeedMany(29);
        Json::Value v = ExpectJson(StatsText(3000, 0, 30000));
        v[blank] = "";
        ASSERT_TRUE(Feed(Write(v), true));
        EXPECT_TRUE(out.report);
        EXPECT_FALSE(out.qualityBody.empty());
        EXPECT_TRUE(out.serviceInfoBody.empty());
        FeedMany(29);
        ASSERT_TRUE(Feed(StatsText(9000, 0, 90000), true));
        EXPECT_TRUE(out.report);
        const Json::Value info = ExpectJson(out.serviceInfoBody);
        EXPECT_EQ("host:127.0.0.1:4000", info["local"].asString());
        EXPECT_EQ("host:127.0.0.1:5000", info["remote"].asString());
    }
}

TEST_F(StreamStatsTest, ResetStartsTheSessionsCountersAgain) {
    FeedMany(20);
    stats.Reset();
    EXPECT_EQ(0, stats.Counter());
    ASSERT_TRUE(Feed(StatsText(10, 0, 777)));
    EXPECT_EQ(777u, ExpectJson(out.hostText)["RBW"].asUInt64());
    FeedMany(28);
    EXPECT_FALSE(out.report);
    ASSERT_TRUE(Feed(StatsText(5000, 0, 50000)));
    EXPECT_TRUE(out.report);
}
