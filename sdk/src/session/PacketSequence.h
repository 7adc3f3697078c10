// CPacketSequence: the sequence byte that opens every input packet.
//
// A game machine that speaks control version "2.0" reads a running number
// 0..255 in the first byte of mouse, keyboard and gamepad packets (first sends
// and resends alike); older game machines expect 1 there. One counter is shared
// by every session of the process (CPacketSequence::Process()); tests make
// their own.
#pragma once

#include <cstdint>
#include <mutex>

class CPacketSequence {
public:
    CPacketSequence() = default;
    CPacketSequence(const CPacketSequence&) = delete;
    CPacketSequence& operator=(const CPacketSequence&) = delete;

    // The counter's current value, then advances it; after 255 it starts
    // again at 0.
    uint8_t Next();

    // The sequence byte of a mouse, keyboard or gamepad packet for a session
    // whose control protocol version is `controlVersion` (0 before the start
    // acknowledgement, 1, or 2 for "2.0"): Next() for version 2, else 1 (the
    // counter is not advanced).
    uint8_t ForVersion(int controlVersion);

    // The process-wide counter.
    static CPacketSequence& Process();

private:
    std::mutex m_mutex;
    uint8_t m_next = 0;
};
