// CPendingInput: the input packets of a session whose link's data channel is
// still opening, kept in order to go out once it opens.
//
// The media of a link comes up before its data channel, so the game's picture
// shows (and the player clicks and types) while the link still refuses input
// packets. The session keeps them here instead and sends them, oldest first,
// when the channel opens (CInputSender).
//
// Bounded: at most kMaxPackets packets. Motion is what may go: a mouse packet
// that changes neither the buttons (against the mouse packet kept before it)
// nor the wheel, and a gamepad packet that keeps the buttons of the player's
// pad packet kept before it (sticks and triggers only). A motion packet that
// follows another of its kind (the same player's, for pads) replaces it, the
// mouse's relative motion added up (as long as the sum fits a packet; the
// newer absolute position and sequence byte stand). When the store is full
// the oldest motion packet makes room; with no motion left a new packet is
// refused. Key, button, wheel, touch and text packets are never dropped or
// merged.
//
// Not thread-safe: the owner guards it.
#pragma once

#include "InputPackets.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

class CPendingInput {
public:
    static constexpr size_t kMaxPackets = 512;

    // Keeps one packet; false when refused (full of packets none of which
    // may go).
    bool PushMouse(const inputpacket::MousePacket& packet, const inputpacket::T_MouseInput& in);
    bool PushGamePad(const inputpacket::GamePadPacket& packet, const inputpacket::T_GamePadState& pad);
    // Keyboard, touch and text packets.
    bool PushOther(const uint8_t* data, size_t size);

    // Every packet kept, oldest first; the store is empty afterwards and
    // starts over (no button state is remembered).
    std::vector<std::vector<uint8_t>> Take();
    void Clear();
    size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    // Motion packets let go to make room since the last Clear or Take.
    size_t Dropped() const { return m_dropped; }

private:
    enum class Kind { Mouse, GamePad, Other };
    struct Entry {
        Kind kind = Kind::Other;
        bool motion = false;
        std::vector<uint8_t> bytes;
        inputpacket::T_MouseInput mouse;  // Kind::Mouse
        uint8_t player = 0;               // Kind::GamePad
    };

    bool Push(Entry entry);

    std::deque<Entry> m_entries;
    int m_lastButtons = -1;                        // the button mask of the last mouse packet kept; -1 none
    std::map<uint8_t, uint16_t> m_lastPadButtons;  // per player, of its last pad packet kept
    size_t m_dropped = 0;
};
