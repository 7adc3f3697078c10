// The input packets the session sends to the game machine on the streaming
// link's data channel. Build functions only: no I/O, no logging, no shared
// state. (The lock-key state goes as a signalling message: SignalMessages.h.)
//
// Every packet starts with a sequence byte, a length byte (the packet's length
// minus one) and a kind byte; all but the text packet follow with a sub-kind
// byte. Multi-byte fields are big-endian.
//
//   packet       kind  resent as  sub-kind  length
//   mouse        2     (never)    8         12
//   keyboard     1     6          1         3n + 5   (n entries, 1..83)
//   gamepad      3     8          2         17
//   touch        0     (never)    0         5n + 7   (n points, 0..49)
//   text         type  (never)    -         L + 3    (L bytes, 0..253)
//
// The length byte is never wrapped: a key list, touch list or text too long
// for it is refused (the build function returns false) rather than sent with
// a length the game machine would misread.
#pragma once

#include "winkqsdk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inputpacket {

// Kinds, sub-kinds and the terminator below are fixed by the design.
constexpr uint8_t kKindTouch = 0;
constexpr uint8_t kKindKeyboard = 1;
constexpr uint8_t kKindMouse = 2;
constexpr uint8_t kKindGamePad = 3;
constexpr uint8_t kKindKeyboardResend = 6;
constexpr uint8_t kKindGamePadResend = 8;

constexpr uint8_t kSubKindTouch = 0;
constexpr uint8_t kSubKindKeyboard = 1;
constexpr uint8_t kSubKindGamePad = 2;
constexpr uint8_t kSubKindMouse = 8;

constexpr uint8_t kKeyboardTerminator = 0xFF;

// Sequence byte of packets that do not number themselves (touch, text, and
// everything while the control version is not "2.0").
constexpr uint8_t kFixedSequence = 1;  // value fixed by the design

constexpr size_t kMousePacketSize = 12;
constexpr size_t kGamePadPacketSize = 17;
// Largest entries / points / text bytes whose length still fits the length byte.
constexpr size_t kMaxKeyboardEntries = 83;  // 3 * 83 + 4 = 253
constexpr size_t kMaxTouchPoints = 49;      // 5 * 49 + 6 = 251
constexpr int kMaxTextLength = 253;         // 253 + 2 = 255

// Positions are sent in ten-thousandths of the drawing rectangle.
constexpr int kMouseScale = 10000;  // value fixed by the design

using MousePacket = std::array<uint8_t, kMousePacketSize>;
using GamePadPacket = std::array<uint8_t, kGamePadPacketSize>;

struct T_MouseInput {
    int posx = 0;  // pixels in the drawing rectangle
    int posy = 0;
    int width = 0;  // size of the drawing rectangle
    int height = 0;
    int8_t relativex = 0;  // relative motion of this event
    int8_t relativey = 0;
    uint8_t btn = 0;  // bit 0 left, bit 1 right, bit 2 middle
    int8_t wheel = 0;  // +1 up/right, -1 down/left, 0
};

// The gamepad state as XInput reports it.
struct T_GamePadState {
    uint8_t player = 0;
    uint16_t wButtons = 0;
    uint8_t bLeftTrigger = 0;
    uint8_t bRightTrigger = 0;
    int16_t LX = 0;
    int16_t LY = 0;
    int16_t RX = 0;
    int16_t RY = 0;
};

bool operator==(const T_GamePadState& a, const T_GamePadState& b);

// pos * 10000 / size, truncated toward zero, clamped to the signed 16-bit
// field (-32768..32767). `size` must not be 0.
int16_t MouseAxis(int pos, int size);

// The mouse packet. False (nothing built) when width or height is 0.
bool BuildMousePacket(uint8_t sequence, const T_MouseInput& in, MousePacket* out);

// The keyboard packet of kind 1 (or 6 when `resend`), entries in order.
// False for an empty list and for more than kMaxKeyboardEntries entries.
bool BuildKeyboardPacket(uint8_t sequence, bool resend, const T_KeyboardEvent* keys, size_t count,
                         std::vector<uint8_t>* out);

// The gamepad packet of kind 3 (or 8 when `resend`).
void BuildGamePadPacket(uint8_t sequence, bool resend, const T_GamePadState& pad, GamePadPacket* out);

// The touch packet (sequence 1): byte 4 = low byte of `a`, byte 5 = low byte
// of (b << 5 | c), then per point (high << 5 | low), x, y. The values mean
// nothing to the library and pass through. False for more than
// kMaxTouchPoints points.
bool BuildTouchPacket(int a, int b, int c, const T_TouchPoint* points, size_t count, std::vector<uint8_t>* out);

// The text packet (sequence 1): the caller's type byte as the kind, then the
// `length` bytes of `text` without terminator. False when length is negative,
// over kMaxTextLength, or the text is null with a length above 0.
bool BuildTextPacket(uint8_t type, const char* text, int length, std::vector<uint8_t>* out);

// Windows virtual-key codes of the lock keys whose state goes to the game machine.
constexpr int kVkCapital = 0x14;
constexpr int kVkNumLock = 0x90;

}  // namespace inputpacket
