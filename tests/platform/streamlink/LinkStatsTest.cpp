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
