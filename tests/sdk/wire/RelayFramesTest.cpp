// The relay frames byte for byte: a packet with its tag and target, an empty
// payload, the target limit, totals out of range and targets past the
// frame, and the failure reports made up for packets that could not be
// passed on.
#include "RelayFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace relayframe;

namespace {
using Bytes = std::vector<uint8_t>;
}

// A frame is a little-endian 32-bit total, a little-endian 32-bit tag, one byte of target length,
// the target and then the payload, so the fixed part is 9 bytes. The total counts the whole frame,
// itself included: 9 + 2 for "gm" + 11 of payload = 22.
TEST(RelayFrames, BuildAndReadBack) {
    const Bytes payload = {0xA3, 0x09, 0xA1, 0, 0, 1, 0x94, 0, 1, 0, 2};
    Bytes frame;
    ASSERT_TRUE(BuildRelayFrame(0x01020304, "gm", payload.data(), payload.size(), &frame));
    Bytes expected = {22, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 2, 'g', 'm'};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(expected, frame);
    T_RelayFrame read;
    ASSERT_TRUE(ReadRelayFrame(frame.data(), frame.size(), &read));
    EXPECT_EQ(0x01020304u, read.tag);
    EXPECT_EQ("gm", read.target);
    ASSERT_EQ(payload.size(), read.payloadLength);
    // The payload is a pointer into the frame at 9 + 2 = 11, not a copy, so the frame has to
    // outlive the record and stay unchanged.
    EXPECT_EQ(frame.data() + 11, read.payload);

    // 9 + 7 + 0: "alluser" with an empty payload.
    ASSERT_TRUE(BuildRelayFrame(0xFFFFFFFF, "alluser", nullptr, 0, &frame));
    EXPECT_EQ(Bytes({16, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 'a', 'l', 'l', 'u', 's', 'e', 'r'}), frame);
    ASSERT_TRUE(ReadRelayFrame(frame.data(), frame.size(), &read));
    EXPECT_EQ("alluser", read.target);
    EXPECT_EQ(0u, read.payloadLength);
    // An empty payload reads back as null, not as a pointer to the end of the frame.
    EXPECT_EQ(nullptr, read.payload);

    // 91 is the longest target that is built, giving a frame of 9 + 91 = 100 bytes. That leaves
    // the output filled, so the emptiness checked after the refusal of 92 shows that a failed
    // build clears it.
    EXPECT_TRUE(BuildRelayFrame(0, std::string(91, 't'), nullptr, 0, &frame));
    EXPECT_FALSE(BuildRelayFrame(0, std::string(92, 't'), nullptr, 0, &frame));
    EXPECT_TRUE(frame.empty());
    // The payload alone reaches the limit, so the 9 + 2 bytes in front of it push the frame over.
    const Bytes big(kRelayFrameMax, 0);
    EXPECT_FALSE(BuildRelayFrame(0, "gm", big.data(), big.size(), &frame));
}

TEST(RelayFrames, HostileFramesAreRefused) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    // The total must equal the number of bytes given, neither more nor less, and the target must
    // end inside it: in "target past the frame" 9 + 5 = 14 is more than 12.
    const std::vector<Case> cases = {
        {"shorter than the header", {9, 0, 0, 0, 0, 0, 0, 0}},
        {"total below 9", {8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"total above the size", {12, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
        {"total below the size", {9, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"total huge", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}},
        {"target past the frame", {12, 0, 0, 0, 0, 0, 0, 0, 5, 'a', 'b', 'c'}},
        {"target over 91",
         [] {
             Bytes b = {0, 0, 0, 0, 0, 0, 0, 0, 92};
             b.resize(9 + 92, 't');
             // 9 + 92 = 101 still fits in the first byte, so total and size agree and only the
             // target limit can refuse this frame.
             b[0] = static_cast<uint8_t>(b.size());
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_RelayFrame read;
        EXPECT_FALSE(ReadRelayFrame(c.frame.data(), c.frame.size(), &read));
        EXPECT_TRUE(read.target.empty());
        EXPECT_EQ(nullptr, read.payload);
    }
    uint32_t total = 0;
    // Little-endian 0x7FFFFFFF: the total is judged from its four bytes alone, before any more of
    // the frame is there.
    const uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_FALSE(RelayFrameTotal(huge, &total));
    const uint8_t ok[4] = {16, 0, 0, 0};
    EXPECT_TRUE(RelayFrameTotal(ok, &total));
    EXPECT_EQ(16u, total);
}

TEST(RelayFrames, FailureReports) {
    struct Case {
        const char* name;
        Bytes packet;
        bool made;
        Bytes report;
    };
    // 500 is the 01 F4 in the reports, and the two 16-bit numbers of the packet are carried over.
    // In request data the second number sits behind eight other bytes, at offsets 13 and 14, so 15
    // bytes are needed and the 14-byte packet gets no report.
    const std::vector<Case> cases = {
        {"data reply ends the transfer",
         {0xA3, 0x09, 0x99, 0x00, 0x01, 0x00, 0x02, 0xEE},
         true,
         {0xA3, 0x09, 0xA3, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 'e', 'n', 'd'}},
        {"request file gets 500",
         {0xA3, 0x09, 0xA0, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00},
         true,
         {0xA3, 0x09, 0xA1, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x03, 0x00, 0x04}},
        {"request data gets 500",
         {0xA3, 0x09, 0xA2, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x06},
         true,
         {0xA3, 0x09, 0xA1, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x00, 0x06}},
        {"request data too short", {0xA3, 0x09, 0xA2, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, false, {}},
        {"data reply too short", {0xA3, 0x09, 0x99, 0x00, 0x01, 0x00}, false, {}},
        {"announce", {0xA3, 0x09, 0x98, 0, 0, 0, 0, 0}, false, {}},
        {"other module", {0xA3, 0x0C, 0x99, 0, 1, 0, 2}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The leftover byte shows that a report replaces the old content and that a refusal clears
        // it.
        Bytes report = {1};
        EXPECT_EQ(c.made, BuildRelayFailure(c.packet.data(), c.packet.size(), &report));
        EXPECT_EQ(c.report, report);
    }
}
