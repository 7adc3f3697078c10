// The local service's log of the input its game machine receives, so that a
// person at the client sees that keys, mouse and gamepad reach the game: at
// most one line per input kind (keys, mouse, pad, touch, text) per second,
// each summing up what arrived of that kind since its previous line.
//
//   input: keys 0x41 'A' down, 0x41 'A' up (2 packets)
//   input: mouse at 640,360 buttons 0x01 wheel 0 (12 packets)
//   input: pad player 0 buttons 0x1000 triggers 0,255 sticks 0,0 120,-300 (5 packets)
//   input: touch 1 point at 100,200 (1 packet)
//   input: text "hello" (1 packet)
//
// The keys line lists the virtual-key codes in the order they came (the
// letter or digit beside a code that has one), up to kMaxKeys of them, then
// "... (+N)". The other lines show the latest packet of their kind.
// Resent packets (the sender's repeats) are not counted.
//
// Due takes the time from the caller, so that tests need no clock.
// Thread-safe: Add is called on the link's thread, Due on the printer's.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "GameMachine.h"

namespace kqservice {

class InputLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxKeys = 16;

    void Add(const InputPacket& packet);
    // The lines due at `now`: one for each kind that received packets since
    // its previous line and whose previous line is at least a second old.
    std::vector<std::string> Due(Clock::time_point now);

private:
    enum { kKeys, kMouse, kPad, kTouch, kText, kKinds };
    struct Kind {
        size_t packets = 0;             // since the previous line
        std::vector<std::string> keys;  // key events since the previous line
        size_t moreKeys = 0;
        std::string latest;  // the latest packet's summary
        bool printed = false;
        Clock::time_point lastLine;
    };
    std::mutex m_mutex;
    Kind m_kinds[kKinds];
};

}  // namespace kqservice
