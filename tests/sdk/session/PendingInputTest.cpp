// The input packets a session keeps while its link's data channel opens:
// which moves merge, which may go for room, and what never goes.
#include "PendingInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One push: 'm' mouse (buttons, wheel, relative motion, x position), 'p' pad
// (player, buttons, LX), 'k' another packet (its byte 3 = a).
struct Push {
    char what;
    int a = 0;
    int b = 0;
    int c = 0;
    int d = 0;
    int e = 0;
};

Push Mouse(int buttons, int rx = 0, int ry = 0, int x = 0, int wheel = 0) { return {'m', buttons, wheel, rx, ry, x}; }
Push Pad(int player, int buttons, int lx) { return {'p', player, buttons, lx}; }
Push Other(int mark) { return {'k', mark}; }

bool Apply(CPendingInput& held, const Push& p, uint8_t sequence) {
    if (p.what == 'm') {
        inputpacket::T_MouseInput in;
        in.posx = p.e;
        in.width = 10000;
        in.height = 10000;
        in.btn = static_cast<uint8_t>(p.a);
        in.wheel = static_cast<int8_t>(p.b);
        in.relativex = static_cast<int8_t>(p.c);
        in.relativey = static_cast<int8_t>(p.d);
        inputpacket::MousePacket packet;
        EXPECT_TRUE(inputpacket::BuildMousePacket(sequence, in, &packet));
        return held.PushMouse(packet, in);
    }
    if (p.what == 'p') {
        inputpacket::T_GamePadState pad;
        pad.player = static_cast<uint8_t>(p.a);
        pad.wButtons = static_cast<uint16_t>(p.b);
        pad.LX = static_cast<int16_t>(p.c);
        inputpacket::GamePadPacket packet;
        inputpacket::BuildGamePadPacket(sequence, false, pad, &packet);
        return held.PushGamePad(packet, pad);
    }
    const Bytes bytes{1, 3, 1, static_cast<uint8_t>(p.a)};
    return held.PushOther(bytes.data(), bytes.size());
}

// A taken packet as text: "m<buttons>/<wheel> <rx>,<ry> x<x> #<sequence>",
// "p<player>/<buttons> <lx> #<sequence>" or "k<mark>".
std::string Describe(const Bytes& b) {
    if (b.size() == inputpacket::kMousePacketSize && b[2] == inputpacket::kKindMouse) {
        return "m" + std::to_string(b[10]) + "/" + std::to_string(static_cast<int8_t>(b[11])) + " " +
               std::to_string(static_cast<int8_t>(b[8])) + "," + std::to_string(static_cast<int8_t>(b[9])) + " x" +
               std::to_string(static_cast<int16_t>(b[4] << 8 | b[5])) + " #" + std::to_string(b[0]);
    }
    if (b.size() == inputpacket::kGamePadPacketSize && b[2] == inputpacket::kKindGamePad) {
        return "p" + std::to_string(b[4]) + "/" + std::to_string(b[5] << 8 | b[6]) + " " +
               std::to_string(static_cast<int16_t>(b[9] << 8 | b[10])) + " #" + std::to_string(b[0]);
    }
    return "k" + std::to_string(b[3]);
}

struct PendingCase {
    const char* name;
    std::vector<Push> pushes;
    std::vector<std::string> taken;
};

}  // namespace

TEST(PendingInput, MovesMergeAndEventsStayAsTheyCame) {
    const PendingCase cases[] = {
        {"the first mouse packet is kept as it is; later moves merge, adding up their motion",
         {Mouse(0, 1, 1, 10), Mouse(0, 2, 3, 20), Mouse(0, 4, -5, 30)},
         {"m0/0 1,1 x10 #0", "m0/0 6,-2 x30 #2"}},
        {"a press, a release and a wheel turn are never merged",
         {Mouse(0), Mouse(1, 1), Mouse(1, 2), Mouse(1, 3), Mouse(0), Mouse(0, 0, 0, 0, 1), Mouse(0, 0, 0, 0, 1)},
         {"m0/0 0,0 x0 #0", "m1/0 1,0 x0 #1", "m1/0 5,0 x0 #3", "m0/0 0,0 x0 #4", "m0/1 0,0 x0 #5", "m0/1 0,0 x0 #6"}},
        {"motion that would not fit a packet starts a new one",
         {Mouse(0), Mouse(0, 100, -100), Mouse(0, 27, -27), Mouse(0, 1, 0), Mouse(0, 0, -1)},
         {"m0/0 0,0 x0 #0", "m0/0 127,-127 x0 #2", "m0/0 1,-1 x0 #4"}},
        {"another packet ends a run of moves",
         {Mouse(0), Mouse(0, 1), Other(7), Mouse(0, 1), Mouse(0, 1)},
         {"m0/0 0,0 x0 #0", "m0/0 1,0 x0 #1", "k7", "m0/0 2,0 x0 #4"}},
        {"pad moves of a player merge; its buttons and other players' pads stay",
         {Pad(1, 0, 5), Pad(1, 0, 6), Pad(1, 0, 7), Pad(2, 0, 1), Pad(1, 0, 8), Pad(1, 16, 8), Pad(1, 0, 8)},
         {"p1/0 5 #0", "p1/0 7 #2", "p2/0 1 #3", "p1/0 8 #4", "p1/16 8 #5", "p1/0 8 #6"}},
    };
    for (const PendingCase& c : cases) {
        CPendingInput held;
        uint8_t sequence = 0;
        for (const Push& p : c.pushes) ASSERT_TRUE(Apply(held, p, sequence++)) << c.name;
        std::vector<std::string> taken;
        for (const Bytes& b : held.Take()) taken.push_back(Describe(b));
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_TRUE(held.Empty()) << c.name;
    }
}

// Full: the oldest moves make room; key, button and other packets never go,
// and once only they are left a new packet is refused.
TEST(PendingInput, WhenFullTheOldestMovesGoAndNothingElse) {
    CPendingInput held;
    uint8_t sequence = 0;
    ASSERT_TRUE(Apply(held, Other(1), sequence++));
    ASSERT_TRUE(Apply(held, Mouse(0), sequence++));
    ASSERT_TRUE(Apply(held, Pad(0, 0, 0), sequence++));
    // Mouse and pad moves in turn: none merges with the one before it.
    const int moves = 1000;
    for (int i = 0; i < moves; ++i) {
        ASSERT_TRUE(Apply(held, i % 2 == 0 ? Mouse(0, 1, 0, i) : Pad(0, 0, i), sequence++));
        if (i == moves / 2) {
            ASSERT_TRUE(Apply(held, Mouse(1, 0, 0, i), sequence++));  // a press among them
        }
    }
    ASSERT_TRUE(Apply(held, Other(2), sequence++));
    EXPECT_EQ(held.Size(), CPendingInput::kMaxPackets);
    EXPECT_EQ(held.Dropped(), 3 + moves + 2 - CPendingInput::kMaxPackets);
    const std::vector<Bytes> taken = held.Take();
    ASSERT_EQ(taken.size(), CPendingInput::kMaxPackets);
    EXPECT_EQ(Describe(taken[0]), "k1");
    EXPECT_EQ(Describe(taken[1]), "m0/0 0,0 x0 #1");
    EXPECT_EQ(Describe(taken[2]), "p0/0 0 #2");
    EXPECT_EQ(Describe(taken.back()), "k2");
    // The newest moves stayed, the press among them too.
    EXPECT_EQ(Describe(taken[taken.size() - 2]), "p0/0 999 #" + std::to_string(static_cast<uint8_t>(sequence - 2)));
    int presses = 0;
    for (const Bytes& b : taken) presses += Describe(b).rfind("m1/", 0) == 0;
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(held.Dropped(), 0u);

    // Nothing but packets that may not go: a new one is refused, a move too.
    for (size_t i = 0; i < CPendingInput::kMaxPackets; ++i) ASSERT_TRUE(Apply(held, Other(3), 0));
    EXPECT_FALSE(Apply(held, Other(4), 0));
    EXPECT_FALSE(Apply(held, Mouse(0, 1), 0));
    EXPECT_EQ(held.Size(), CPendingInput::kMaxPackets);
    held.Clear();
    EXPECT_TRUE(held.Empty());
    // Cleared, the store starts over: the first mouse packet is kept as an event again.
    ASSERT_TRUE(Apply(held, Mouse(0, 1), 0));
    ASSERT_TRUE(Apply(held, Mouse(0, 1), 1));
    EXPECT_EQ(held.Size(), 2u);
}
