// The frames of the clipboard manager's relay mode: one file-transfer packet
// with its tag and target, as the manager and its child process exchange
// them over loopback TCP, and the failure reports the manager makes up for
// a packet it could not pass on. Pure functions: no I/O, no logging, no
// shared state, so any thread may call them at any time (the relay thread
// reads, the streaming library's callback thread builds).
//
// Lifetime: a read frame points into the bytes it was read from.
//
// Frame, both directions, integers little-endian:
//   offset  size  field
//   0       4     total: the whole frame, this field included (9 + n + m)
//   4       4     tag
//   8       1     target length n (at most 91)
//   9       n     target: a game machine's key, or "alluser"
//   9 + n   m     payload: one module-9 packet as it stands (may be empty)
//
// A reader of the stream takes the 4-byte total first (RelayFrameTotal),
// refuses a total outside [9, kRelayFrameMax] before buffering anything,
// then reads the rest and hands the whole frame to ReadRelayFrame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace relayframe {

constexpr size_t kHeaderSize = 9;
constexpr size_t kTargetMax = 91;
// The largest packet the manager passes (a pushed chunk's 65050-byte
// buffer) with the largest target, rounded up: larger totals are refused.
constexpr uint32_t kRelayFrameMax = 66000;

typedef struct stRelayFrame {
    uint32_t tag = 0;
    std::string target;
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
} T_RelayFrame;

// The frame of one packet. False (out empty) when the target is over 91
// bytes or the frame would be over kRelayFrameMax.
bool BuildRelayFrame(uint32_t tag, const std::string& target, const uint8_t* payload, size_t length,
                     std::vector<uint8_t>* out);

// The total of a frame from its first 4 bytes; false when it is below 9 or
// over kRelayFrameMax.
bool RelayFrameTotal(const uint8_t first[4], uint32_t* total);

// Reads one whole frame (size bytes, its total included). False when size
// is not the frame's total, the total is out of range, or the target is
// over 91 bytes or reaches past the frame. *out is reset first.
bool ReadRelayFrame(const uint8_t* data, size_t size, T_RelayFrame* out);

// The report to the child for a packet that could not be passed on: for
// 0x99 the end packet (A3 09 A3, the packet's u16 at 3 and at 5, the name
// "end"); for 0xA0 the status 500 with the u16 at 3 and at 5; for 0xA2 the
// status 500 with the u16 at 3 and at 13. False (out empty) for any other
// packet or one too short for its numbers.
bool BuildRelayFailure(const uint8_t* packet, size_t length, std::vector<uint8_t>* out);

}  // namespace relayframe
