/*
 * Lays out mouse, keyboard, gamepad, touch and text input as byte packets in buffers the caller
 * owns. A builder that can refuse does so before it writes, so a refusal leaves the caller's
 * buffer as it was. PutHeader then writes the first three bytes, and the rest goes to computed
 * offsets. The caller supplies the sequence byte for mouse, keyboard and gamepad packets; touch
 * and text use kFixedSequence.
 */
#include "InputPackets.h"

#include <cstdio>
#include <cstring>

namespace inputpacket {
namespace {

inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

inline void PutHeader(uint8_t* p, uint8_t sequence, size_t total, uint8_t kind) {
    p[0] = sequence;
    p[1] = static_cast<uint8_t>(total - 1);  // callers keep total within 1..256
    p[2] = kind;
}

// Low byte of (high << 5 | low), computed without shifting a negative value.
inline uint8_t PackBits(unsigned high, unsigned low) { return static_cast<uint8_t>(((high << 5) | low) & 0xFFu); }

}  // namespace

bool operator==(const T_GamePadState& a, const T_GamePadState& b) {
    return a.player == b.player && a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger &&
           a.bRightTrigger == b.bRightTrigger && a.LX == b.LX && a.LY == b.LY && a.RX == b.RX && a.RY == b.RY;
}

// Position 960 of 1920 gives 5000, and -1 of 3 gives -3333.
int16_t MouseAxis(int pos, int size) {
    // 64-bit so that a large position cannot overflow; '/' truncates toward zero.
    int64_t v = static_cast<int64_t>(pos) * kMouseScale / size;
    // Without the clamp the cast would wrap: 8000 of 1920 gives 41666, which would go out as
    // -23870.
    if (v > INT16_MAX) v = INT16_MAX;
    if (v < INT16_MIN) v = INT16_MIN;
    return static_cast<int16_t>(v);
}

bool BuildMousePacket(uint8_t sequence, const T_MouseInput& in, MousePacket* out) {
    // MouseAxis divides by both.
    if (in.width == 0 || in.height == 0) return false;
    uint8_t* p = out->data();
    PutHeader(p, sequence, kMousePacketSize, kKindMouse);
    p[3] = kSubKindMouse;
    PutU16(p + 4, static_cast<uint16_t>(MouseAxis(in.posx, in.width)));
    PutU16(p + 6, static_cast<uint16_t>(MouseAxis(in.posy, in.height)));
    p[8] = static_cast<uint8_t>(in.relativex);
    p[9] = static_cast<uint8_t>(in.relativey);
    p[10] = in.btn;
    p[11] = static_cast<uint8_t>(in.wheel);
    return true;
}

bool BuildKeyboardPacket(uint8_t sequence, bool resend, const T_KeyboardEvent* keys, size_t count,
                         std::vector<uint8_t>* out) {
    if (count == 0 || count > kMaxKeyboardEntries) return false;
    // Four leading bytes, three per entry and the terminator: two entries make 11 bytes, with the
    // terminator at index 10.
    const size_t total = 3 * count + 5;
    out->assign(total, 0);
    uint8_t* p = out->data();
    PutHeader(p, sequence, total, resend ? kKindKeyboardResend : kKindKeyboard);
    p[3] = kSubKindKeyboard;
    for (size_t i = 0; i < count; ++i) {
        PutU16(p + 4 + 3 * i, keys[i].key);
        p[6 + 3 * i] = keys[i].down ? 1 : 0;
    }
    p[4 + 3 * count] = kKeyboardTerminator;
    return true;
}

// Cannot refuse, because each field fits its place in the fixed 17 bytes.
void BuildGamePadPacket(uint8_t sequence, bool resend, const T_GamePadState& pad, GamePadPacket* out) {
    uint8_t* p = out->data();
    PutHeader(p, sequence, kGamePadPacketSize, resend ? kKindGamePadResend : kKindGamePad);
    p[3] = kSubKindGamePad;
    p[4] = pad.player;
    PutU16(p + 5, pad.wButtons);
    p[7] = pad.bLeftTrigger;
    p[8] = pad.bRightTrigger;
    PutU16(p + 9, static_cast<uint16_t>(pad.LX));
    PutU16(p + 11, static_cast<uint16_t>(pad.LY));
    PutU16(p + 13, static_cast<uint16_t>(pad.RX));
    PutU16(p + 15, static_cast<uint16_t>(pad.RY));
}

bool BuildTouchPacket(int a, int b, int c, const T_TouchPoint* points, size_t count, std::vector<uint8_t>* out) {
    if (count > kMaxTouchPoints) return false;
    // Six leading bytes, five per point and a last byte that stays 0 from the assign.
    const size_t total = 5 * count + 7;
    out->assign(total, 0);
    uint8_t* p = out->data();
    PutHeader(p, kFixedSequence, total, kKindTouch);
    p[3] = kSubKindTouch;
    p[4] = static_cast<uint8_t>(static_cast<unsigned>(a) & 0xFFu);
    // Just the low three bits of b survive: 9 and 3 give 291, sent as 35.
    p[5] = PackBits(static_cast<unsigned>(b), static_cast<unsigned>(c));
    for (size_t i = 0; i < count; ++i) {
        uint8_t* q = p + 6 + 5 * i;
        q[0] = PackBits(points[i].high, points[i].low);
        PutU16(q + 1, points[i].x);
        PutU16(q + 3, points[i].y);
    }
    return true;
}

bool BuildTextPacket(uint8_t type, const char* text, int length, std::vector<uint8_t>* out) {
    if (length < 0 || length > kMaxTextLength) return false;
    // A null text with length 0 is valid and gives a three-byte packet, so the memcpy below is
    // skipped then.
    if (text == nullptr && length > 0) return false;
    const size_t total = static_cast<size_t>(length) + 3;
    out->assign(total, 0);
    uint8_t* p = out->data();
    PutHeader(p, kFixedSequence, total, type);
    if (length > 0) std::memcpy(p + 3, text, static_cast<size_t>(length));
    return true;
}

}  // namespace inputpacket
