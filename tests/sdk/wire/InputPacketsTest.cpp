// The input packets byte for byte, the sequence counter and the lock-key
// state message.
#include "InputPackets.h"
#include "PacketSequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace inputpacket;
using Bytes = std::vector<uint8_t>;

namespace {

// The packet as a plain vector, so that it compares with a list of expected bytes. A refused build
// returns an empty vector, and the table of cases relies on that to mark refusal.
Bytes Mouse(uint8_t seq, int posx, int posy, int width, int height, int8_t rx = 0, int8_t ry = 0, uint8_t btn = 0,
            int8_t wheel = 0) {
    T_MouseInput in;
    in.posx = posx;
    in.posy = posy;
    in.width = width;
    in.height = height;
    in.relativex = rx;
    in.relativey = ry;
    in.btn = btn;
    in.wheel = wheel;
    MousePacket p;
    if (!BuildMousePacket(seq, in, &p)) return {};
    return Bytes(p.begin(), p.end());
}

// An empty result can only mean refusal here, because even the shortest keyboard packet carries
// its header and the closing 0xFF.
Bytes Keyboard(uint8_t seq, bool resend, const std::vector<T_KeyboardEvent>& keys) {
    Bytes out;
    if (!BuildKeyboardPacket(seq, resend, keys.data(), keys.size(), &out)) return {};
    return out;
}

Bytes Pad(uint8_t seq, bool resend, const T_GamePadState& s) {
    GamePadPacket p;
    BuildGamePadPacket(seq, resend, s, &p);
    return Bytes(p.begin(), p.end());
}

// Only low bits go out: a as one byte, then b and c packed into the next, b's low three bits above
// c's low five. With a = 0x1FF, b = 3 and c = 5 the bytes are 0xFF and 3 * 32 + 5 = 0x65. The
// first two values of a point are packed the same way, so 2 and 1 give 0x41.
Bytes Touch(int a, int b, int c, const std::vector<T_TouchPoint>& points) {
    Bytes out;
    if (!BuildTouchPacket(a, b, c, points.data(), points.size(), &out)) return {};
    return out;
}

Bytes TextPacket(uint8_t type, const std::string& text) {
    Bytes out;
    if (!BuildTextPacket(type, text.data(), static_cast<int>(text.size()), &out)) return {};
    return out;
}

// The values make a swapped byte or a wrong sign visible: 0x1234 and 0x0102 differ in their two
// bytes, while -1, 32767 and -32768 must come out as FF FF, 7F FF and 80 00.
T_GamePadState PadState() {
    T_GamePadState s;
    s.player = 2;
    s.wButtons = 0x1234;
    s.bLeftTrigger = 0xAB;
    s.bRightTrigger = 0xCD;
    s.LX = -1;
    s.LY = 32767;
    s.RX = -32768;
    s.RY = 0x0102;
    return s;
}

struct PacketCase {
    const char* name;
    Bytes actual;
    Bytes expected;  // empty: refused
};

}  // namespace

// The mouse rows follow from position * 10000 / size. 1921 of 1920 gives 10005, or 0x2715, so a
// position past the edge is sent and not cut to 10000. -10 of 1920 gives -52, or 0xFFCC. Results
// outside 16 signed bits stop at 32767 or -32768.
TEST(InputPackets, BytesMatchTheLayouts) {
    const std::vector<PacketCase> cases = {
        // Mouse: x, y in ten-thousandths, big-endian; relative, buttons, wheel.
        {"mouse centre",
         Mouse(1, 960, 540, 1920, 1080, 5, -3, 1, -1),
         {1, 11, 2, 8, 0x13, 0x88, 0x13, 0x88, 0x05, 0xFD, 0x01, 0xFF}},
        {"mouse past the right edge", Mouse(9, 1921, 0, 1920, 1080), {9, 11, 2, 8, 0x27, 0x15, 0, 0, 0, 0, 0, 0}},
        {"mouse left of the window truncates toward zero",
         Mouse(1, -10, 1, 1920, 1080),
         {1, 11, 2, 8, 0xFF, 0xCC, 0x00, 0x09, 0, 0, 0, 0}},
        {"mouse far right is clamped", Mouse(1, 100000, 0, 10, 1080), {1, 11, 2, 8, 0x7F, 0xFF, 0, 0, 0, 0, 0, 0}},
        {"mouse far left is clamped", Mouse(1, -100000, 0, 10, 1080), {1, 11, 2, 8, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
        {"mouse position beyond 32-bit product is clamped",
         Mouse(1, 300000, 2000000000, 1920, 1080),
         {1, 11, 2, 8, 0x7F, 0xFF, 0x7F, 0xFF, 0, 0, 0, 0}},
        {"mouse with width 0", Mouse(1, 5, 5, 0, 1080), {}},
        {"mouse with height 0", Mouse(1, 5, 5, 1920, 0), {}},
        // Keyboard: entries of key (u16) and down, then 0xFF.
        {"keyboard one key", Keyboard(7, false, {{0x41, 1}}), {7, 7, 1, 1, 0x00, 0x41, 1, 0xFF}},
        {"keyboard resend of two keys",
         Keyboard(1, true, {{0x10, 1}, {0x1234, 0}}),
         {1, 10, 6, 1, 0x00, 0x10, 1, 0x12, 0x34, 0, 0xFF}},
        {"keyboard down is any non-zero", Keyboard(1, false, {{0x20, 7}}), {1, 7, 1, 1, 0x00, 0x20, 1, 0xFF}},
        {"keyboard empty list", Keyboard(1, false, {}), {}},
        // Gamepad: player, buttons, triggers, four signed axes.
        {"gamepad",
         Pad(3, false, PadState()),
         {3, 16, 3, 2, 2, 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x7F, 0xFF, 0x80, 0x00, 0x01, 0x02}},
        {"gamepad resend",
         Pad(4, true, PadState()),
         {4, 16, 8, 2, 2, 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x7F, 0xFF, 0x80, 0x00, 0x01, 0x02}},
        // Touch: always sequence 1; the packet ends with one zero byte.
        {"touch one point",
         Touch(0x1FF, 3, 5, {{2, 1, 0x0102, 0x0304}}),
         {1, 11, 0, 0, 0xFF, 0x65, 0x41, 0x01, 0x02, 0x03, 0x04, 0x00}},
        {"touch no points", Touch(7, 0, 1, {}), {1, 6, 0, 0, 7, 1, 0}},
        {"touch negative values keep their low bits",
         Touch(-1, -1, 0, {{0xFF, 0xFF, 0xFFFF, 0}}),
         {1, 11, 0, 0, 0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}},
        // Text: the caller's type as the kind, no sub-kind, no terminator.
        {"text", TextPacket(9, "hi"), {1, 4, 9, 'h', 'i'}},
        {"empty text", TextPacket(0x42, ""), {1, 2, 0x42}},
    };
    for (const PacketCase& c : cases) {
        EXPECT_EQ(c.expected, c.actual) << c.name;
        if (!c.expected.empty()) {
            // Checks the table's own length figure: the length byte counts what follows the first
            // byte, so a 12-byte mouse packet says 11. Refused cases have no second byte to read
            // and are skipped.
            EXPECT_EQ(c.expected.size() - 1, c.expected[1]) << c.name;
        }
    }
}

// A packet may be 256 bytes at most, since the length byte holds its size less one. A keyboard
// list takes 3n + 5 bytes, so 83 entries fit (254 bytes) and 84 would need 257. A touch list takes
// 5n + 7, so 49 points fit (252 bytes) and 50 would need 257.
TEST(InputPackets, LengthByteNeverWraps) {
    // The largest lists that fit are sent with an exact length byte; one more
    // is refused.
    std::vector<T_KeyboardEvent> keys(kMaxKeyboardEntries, T_KeyboardEvent{0x41, 1});
    Bytes out;
    ASSERT_TRUE(BuildKeyboardPacket(1, false, keys.data(), keys.size(), &out));
    EXPECT_EQ(3 * kMaxKeyboardEntries + 5, out.size());
    EXPECT_EQ(out.size() - 1, out[1]);
    EXPECT_EQ(0xFF, out.back());
    keys.push_back({0x42, 0});
    out.assign(3, 0xEE);
    EXPECT_FALSE(BuildKeyboardPacket(1, false, keys.data(), keys.size(), &out));

    std::vector<T_TouchPoint> points(kMaxTouchPoints, T_TouchPoint{1, 2, 3, 4});
    ASSERT_TRUE(BuildTouchPacket(0, 0, 0, points.data(), points.size(), &out));
    EXPECT_EQ(5 * kMaxTouchPoints + 7, out.size());
    EXPECT_EQ(out.size() - 1, out[1]);
    points.push_back({1, 2, 3, 4});
    EXPECT_FALSE(BuildTouchPacket(0, 0, 0, points.data(), points.size(), &out));

    const std::string longest(kMaxTextLength, 'x');
    Bytes text = TextPacket(1, longest);
    // Three header bytes and 253 characters fill the packet exactly, and the length byte reaches
    // 255. Stops on a mismatch, because the next lines index into the text.
    ASSERT_EQ(256u, text.size());
    EXPECT_EQ(255, text[1]);
    EXPECT_EQ('x', text.back());
    for (int length : {kMaxTextLength + 1, 255, 256, -1}) {
        // A negative length must not reach the string constructor, where it would turn into a huge
        // unsigned size and throw. The builder still gets the original -1.
        const std::string t(length > 0 ? length : 0, 'y');
        EXPECT_FALSE(BuildTextPacket(1, t.data(), length, &out)) << length;
    }
    EXPECT_FALSE(BuildTextPacket(1, nullptr, 3, &out));
    // A null pointer is accepted when the length is 0. The result must be exactly three bytes, so
    // nothing left in out by the earlier calls may remain.
    ASSERT_TRUE(BuildTextPacket(5, nullptr, 0, &out));
    EXPECT_EQ((Bytes{1, 2, 5}), out);
}

TEST(InputPackets, MouseAxisArithmetic) {
    EXPECT_EQ(5000, MouseAxis(960, 1920));
    EXPECT_EQ(10005, MouseAxis(1921, 1920));
    EXPECT_EQ(-5000, MouseAxis(960, -1920));  // division truncates toward zero
    EXPECT_EQ(-1, MouseAxis(-1, 9999));
    // -10000 / 20000 is -0.5 and becomes 0, where rounding down would give -1.
    EXPECT_EQ(0, MouseAxis(-1, 20000));
    // The product with 10000 does not fit 32 bits, so it has to be formed in a wider type before
    // the result is clamped.
    EXPECT_EQ(32767, MouseAxis(INT32_MAX, 1));
    EXPECT_EQ(-32768, MouseAxis(INT32_MIN, 1));
}

TEST(PacketSequence, CountsToTwoFiftyFiveThenWrapsToZero) {
    CPacketSequence seq;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(i, seq.Next());
    EXPECT_EQ(0, seq.Next());
    EXPECT_EQ(1, seq.Next());
}

// A version other than 2 gets the fixed number 1 and leaves the counter alone, so the second
// packet of version 2 is numbered 1 and not 5.
TEST(PacketSequence, OnlyVersionTwoNumbersPackets) {
    CPacketSequence seq;
    EXPECT_EQ(0, seq.ForVersion(2));
    for (int version : {0, 1, 3, -1}) EXPECT_EQ(1, seq.ForVersion(version)) << version;
    // The other versions did not advance the counter.
    EXPECT_EQ(1, seq.ForVersion(2));
    // Process() hands out the same object on each call, so its callers share one count.
    EXPECT_EQ(&CPacketSequence::Process(), &CPacketSequence::Process());
}
