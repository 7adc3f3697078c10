// The service's input log: packets as the game machine decodes them from the
// real wire bytes, lines at most once per kind per second.
#include "GameMachine.h"
#include "InputLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using kqservice::GameMachine;
using kqservice::InputLog;
using kqservice::InputPacket;

namespace {

using namespace std::chrono_literals;

// The check is non-fatal because gtest's ASSERT macros need a function returning void; a failed
// decode still returns the packet.
InputPacket Decode(const std::vector<uint8_t>& bytes) {
    InputPacket p;
    EXPECT_TRUE(GameMachine::DecodeInputPacket(bytes, &p));
    return p;
}

// Keyboard packet: sequence, length, kind 1, sub 1, (vk16, down) ..., 0xFF.
std::vector<uint8_t> Keys(std::vector<std::pair<uint16_t, uint8_t>> keys, uint8_t kind = 1) {
    // The 0 holds the place of the length, known only once the keys are in.
    std::vector<uint8_t> b = {5, 0, kind, 1};
    for (const auto& k : keys) {
        b.push_back(static_cast<uint8_t>(k.first >> 8));
        b.push_back(static_cast<uint8_t>(k.first));
        b.push_back(k.second);
    }
    b.push_back(0xFF);
    // The length leaves out one byte of the packet: one key makes 8 bytes, so 7 is written.
    b[1] = static_cast<uint8_t>(b.size() - 1);
    return b;
}

// Values of two bytes come high byte first: 0x02 0x80 is 640 and 0x01 0x68 is 360.
const std::vector<uint8_t> kMouse = {7, 11, 2, 8, 0x02, 0x80, 0x01, 0x68, 0, 0, 0x01, 0};
// The sticks are signed: 0xFE 0xD4 is 0xFED4, which reads as -300.
const std::vector<uint8_t> kPad = {9, 16, 3, 2, 0, 0x10, 0x00, 0, 255, 0, 0, 0, 0, 0, 120, 0xFE, 0xD4};

TEST(InputLog, OneLinePerKindPerSecondWithWhatArrived) {
    InputLog log;
    // A made-up time; the test moves it by hand and never sleeps.
    const auto t0 = InputLog::Clock::time_point() + 100s;
    EXPECT_TRUE(log.Due(t0).empty());

    log.Add(Decode(Keys({{0x41, 1}})));
    log.Add(Decode(Keys({{0x41, 0}, {0x0D, 1}})));
    log.Add(Decode(Keys({{0x41, 1}}, 6)));  // a resend: not counted
    log.Add(Decode(kMouse));
    log.Add(Decode(kPad));
    EXPECT_EQ((std::vector<std::string>{
                  "input: keys 0x41 'A' down, 0x41 'A' up, 0x0D down (2 packets)",
                  "input: mouse at 640,360 buttons 0x01 wheel 0 (1 packet)",
                  "input: pad player 0 buttons 0x1000 triggers 0,255 sticks 0,0 120,-300 (1 packet)",
              }),
              log.Due(t0));

    // Within the second: kept back, then summed up in one line.
    log.Add(Decode(Keys({{0x31, 1}})));
    log.Add(Decode(kMouse));
    log.Add(Decode(kMouse));
    // Only half a second after the last lines, so nothing is due, but the packets must survive
    // this call and show up in the next line.
    EXPECT_TRUE(log.Due(t0 + 500ms).empty());
    log.Add(Decode(Keys({{0x31, 0}})));
    // A gap of exactly one second is enough. The pad received nothing since its line and is left
    // out.
    EXPECT_EQ((std::vector<std::string>{
                  "input: keys 0x31 '1' down, 0x31 '1' up (2 packets)",
                  "input: mouse at 640,360 buttons 0x01 wheel 0 (2 packets)",
              }),
              log.Due(t0 + 1s));
    EXPECT_TRUE(log.Due(t0 + 5s).empty()) << "nothing new, nothing printed";

    // A quiet kind prints at once when input comes again.
    log.Add(Decode(kPad));
    // The pad's last line was at t0, so its second has long passed, even though Due itself ran a
    // millisecond ago.
    EXPECT_EQ(
        std::vector<std::string>{"input: pad player 0 buttons 0x1000 triggers 0,255 sticks 0,0 120,-300 (1 packet)"},
        log.Due(t0 + 5s + 1ms));
}

// Checks both caps: the number of keys listed and the length of the text excerpt.
TEST(InputLog, LongKeyRunsAndOddTextStayOneShortLine) {
    InputLog log;
    const auto t0 = InputLog::Clock::time_point() + 100s;
    // Ten packets of two events make 20: 16 are listed and 4 are left for the "+4".
    for (int i = 0; i < 10; ++i) log.Add(Decode(Keys({{0x42, 1}, {0x42, 0}})));
    InputPacket text;
    text.type = InputPacket::Text;
    // Ten characters come before the 50 x's, so the limit of 40 leaves room for 30 of them. The
    // quotes, the line break and the 0x01 byte each take one place, however long their escapes
    // are.
    text.text = std::string("say \"hi\"\n\x01") + std::string(50, 'x');
    log.Add(text);
    const std::vector<std::string> lines = log.Due(t0);
    ASSERT_EQ(2u, lines.size());
    std::string keys = "input: keys ";
    // Eight down and up pairs are the 16 events the line may list.
    for (int i = 0; i < 8; ++i) keys += std::string(i ? ", " : "") + "0x42 'B' down, 0x42 'B' up";
    EXPECT_EQ(keys + ", ... (+4) (10 packets)", lines[0]);
    EXPECT_EQ("input: text \"say \\\"hi\\\"\\x0A\\x01" + std::string(30, 'x') + "\"... (1 packet)", lines[1]);
}

}  // namespace
