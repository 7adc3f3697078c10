// The statistics text.
#include "linkstats.h"

#include <gtest/gtest.h>
#include <json/json.h>

using streamlink::BuildStatsText;
using streamlink::LinkFigures;

TEST(LinkStats, TextBytes) {
  LinkFigures f;
  f.rttMs = 3;
  f.frameRate = 60;
  f.frameWidth = 1920;
  f.frameHeight = 1080;
  f.codecName = "NV12";
  f.packetsReceived = 1000;
  f.packetsLost = 2;
  f.bytesReceived = 18446744073709551615ull;
  f.receiveBitsPerSecond = 8000000;
  f.localAddress = "127.0.0.1:40000";
  f.remoteAddress = "127.0.0.1:40001";
  EXPECT_EQ(BuildStatsText(f),
            "{\"Rtt\":3,\"JitterBufferMs\":0,\"RenderDelayMs\":0,\"PlisSent\":0,\"DecodeMs\":0,"
            "\"CurrentDelayMs\":0,\"FrameRateReceived\":60,\"FrameRateDecoded\":60,\"FrameRateOutput\":60,"
            "\"FrameWidthReceived\":1920,\"FrameHeightReceived\":1080,\"CodecImplementationName\":\"raw\","
            "\"CodecName\":\"NV12\",\"PacketsReceived\":1000,\"PacketsLost\":2,"
            "\"BytesReceived\":18446744073709551615,\"AvailableReceiveBandwidth\":8000000,"
            "\"LocalCandidateType\":\"host\",\"LocalAddress\":\"127.0.0.1:40000\","
            "\"RemoteCandidateType\":\"host\",\"RemoteAddress\":\"127.0.0.1:40001\"}");
}

TEST(LinkStats, EveryKeyTheSessionRequiresIsPresent) {
  // The session drops a statistics event that lacks any of these.
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(BuildStatsText(LinkFigures()), v));
  for (const char* key :
       {"Rtt", "JitterBufferMs", "RenderDelayMs", "PlisSent", "DecodeMs", "CurrentDelayMs", "FrameRateReceived",
        "FrameRateDecoded", "FrameRateOutput", "FrameWidthReceived", "FrameHeightReceived",
        "CodecImplementationName", "CodecName", "PacketsReceived", "PacketsLost", "BytesReceived",
        "AvailableReceiveBandwidth", "LocalCandidateType", "LocalAddress", "RemoteCandidateType",
        "RemoteAddress"}) {
    EXPECT_TRUE(v.isMember(key)) << key;
  }
  EXPECT_EQ(v["PacketsLost"].asUInt64(), 0u);
}

TEST(LinkStats, WebrtcSampleMapsOntoTheSessionsFields) {
  streamlink::RtcStatsSample before;
  before.atMicros = 1000000;
  before.framesReceived = 100;
  before.framesDecoded = 98;
  before.framesOutput = 95;
  before.bytesReceived = 1000000;
  before.decodeMicrosTotal = 98 * 3000;
  streamlink::RtcStatsSample now = before;
  now.atMicros = 1500000;  // half a second later
  now.framesReceived = 130;
  now.framesDecoded = 128;
  now.framesOutput = 124;
  now.bytesReceived = 1250000;
  now.decodeMicrosTotal = 98 * 3000 + 30 * 4000;
  now.packetsReceived = 4000;
  now.packetsLost = 3;
  now.jitterSeconds = 0.0024;
  now.pliCount = 2;
  now.jitterBufferMs = 5;
  now.frameWidth = 1280;
  now.frameHeight = 720;
  now.codec = "H264";
  now.decoder = "avdec_h264";
  now.rttMs = 2;
  now.localType = "host";
  now.localAddress = "127.0.0.1";
  now.localPort = 50000;
  now.remoteType = "relay";
  now.remoteAddress = "::1";
  now.remotePort = 3478;
  EXPECT_EQ(BuildStatsText(streamlink::MapRtcStats(before, now)),
            "{\"Rtt\":2,\"JitterBufferMs\":5,\"RenderDelayMs\":0,\"PlisSent\":2,\"DecodeMs\":4,"
            "\"CurrentDelayMs\":11,\"FrameRateReceived\":60,\"FrameRateDecoded\":60,\"FrameRateOutput\":58,"
            "\"FrameWidthReceived\":1280,\"FrameHeightReceived\":720,\"CodecImplementationName\":\"avdec_h264\","
            "\"CodecName\":\"H264\",\"PacketsReceived\":4000,\"PacketsLost\":3,"
            "\"BytesReceived\":1250000,\"AvailableReceiveBandwidth\":4000000,"
            "\"LocalCandidateType\":\"host\",\"LocalAddress\":\"127.0.0.1:50000\","
            "\"RemoteCandidateType\":\"relay\",\"RemoteAddress\":\"[::1]:3478\"}");
}

TEST(LinkStats, WebrtcSampleEdges) {
  streamlink::RtcStatsSample s;
  // Same instant, no ping yet, lost count gone negative by duplicates, before a pair is chosen.
  s.rttMs = -1;
  s.packetsLost = -4;
  s.framesOutput = 10;
  LinkFigures f = streamlink::MapRtcStats(s, s);
  EXPECT_EQ(f.rttMs, 0);
  EXPECT_EQ(f.packetsLost, 0u);
  EXPECT_EQ(f.frameRate, 0);
  EXPECT_EQ(f.decodeMs, 0);
  EXPECT_EQ(f.receiveBitsPerSecond, 0u);
  EXPECT_EQ(f.localAddress, "");
  // Counters that went backwards (a restarted decoder) give zero, not a huge rate.
  streamlink::RtcStatsSample later = s;
  later.atMicros = 1000000;
  later.framesOutput = 5;
  EXPECT_EQ(streamlink::MapRtcStats(s, later).frameRate, 0);
  // A peer's text in an address is escaped, never breaks the JSON.
  later.remoteAddress = "a\"b\\c\x01";
  later.remotePort = 1;
  later.remoteType = "host";
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(BuildStatsText(streamlink::MapRtcStats(s, later)), v));
  EXPECT_EQ(v["RemoteAddress"].asString(), "a\"b\\c\x01:1");
}
