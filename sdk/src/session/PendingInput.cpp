/*
 * Queues encoded packets in arrival order and keeps the mouse values beside them, so that a later
 * movement can be folded into the last entry. The remembered button masks decide whether a packet
 * is motion; Push then makes room if needed, and Take empties the queue and the masks together.
 */
#include "PendingInput.h"

#include <algorithm>
#include <iterator>

constexpr size_t CPendingInput::kMaxPackets;

bool CPendingInput::PushMouse(const inputpacket::MousePacket& packet, const inputpacket::T_MouseInput& in) {
    Entry entry;
    entry.kind = Kind::Mouse;
    // With no mask remembered (-1) the first mouse packet is not motion, so no later movement
    // overwrites it.
    entry.motion = in.wheel == 0 && m_lastButtons == in.btn;
    entry.bytes.assign(packet.begin(), packet.end());
    entry.mouse = in;
    if (entry.motion && !m_entries.empty()) {
        Entry& last = m_entries.back();
        const int rx = last.mouse.relativex + in.relativex;
        const int ry = last.mouse.relativey + in.relativey;
        // A kept 100 and a new 27 merge into 127; 100 and 28 would make 128, so the new packet
        // gets its own entry.
        const bool fits = rx >= -127 && rx <= 127 && ry >= -127 && ry <= 127;
        if (last.kind == Kind::Mouse && last.motion && fits) {
            inputpacket::T_MouseInput merged = in;
            merged.relativex = static_cast<int8_t>(rx);
            merged.relativey = static_cast<int8_t>(ry);
            inputpacket::MousePacket rebuilt;
            // The newer packet's sequence byte; the sizes were checked when it was built.
            if (inputpacket::BuildMousePacket(packet[0], merged, &rebuilt)) {
                last.bytes.assign(rebuilt.begin(), rebuilt.end());
                last.mouse = merged;
                return true;
            }
        }
    }
    if (!Push(std::move(entry))) return false;
    // Set only after a successful Push: if a refused packet's mask were remembered, the next
    // packet with those buttons would pass for motion and the press could be lost.
    m_lastButtons = in.btn;
    return true;
}

bool CPendingInput::PushGamePad(const inputpacket::GamePadPacket& packet, const inputpacket::T_GamePadState& pad) {
    Entry entry;
    entry.kind = Kind::GamePad;
    entry.player = pad.player;
    auto last = m_lastPadButtons.find(pad.player);
    entry.motion = last != m_lastPadButtons.end() && last->second == pad.wButtons;
    entry.bytes.assign(packet.begin(), packet.end());
    if (entry.motion && !m_entries.empty()) {
        Entry& back = m_entries.back();
        if (back.kind == Kind::GamePad && back.motion && back.player == pad.player) {
            // The newer bytes replace the older ones whole; nothing is summed as it is for the
            // mouse.
            back.bytes = std::move(entry.bytes);
            return true;
        }
    }
    if (!Push(std::move(entry))) return false;
    m_lastPadButtons[pad.player] = pad.wButtons;
    return true;
}

bool CPendingInput::PushOther(const uint8_t* data, size_t size) {
    Entry entry;
    entry.bytes.assign(data, data + size);
    return Push(std::move(entry));
}

bool CPendingInput::Push(Entry entry) {
    if (m_entries.size() >= kMaxPackets) {
        // The search starts at the front, and erasing from the middle leaves the order of the rest
        // unchanged.
        auto oldest = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.motion; });
        if (oldest == m_entries.end()) return false;
        m_entries.erase(oldest);
        ++m_dropped;
    }
    m_entries.push_back(std::move(entry));
    return true;
}

std::vector<std::vector<uint8_t>> CPendingInput::Take() {
    std::vector<std::vector<uint8_t>> out;
    out.reserve(m_entries.size());
    for (Entry& e : m_entries) out.push_back(std::move(e.bytes));
    Clear();
    return out;
}

void CPendingInput::Clear() {
    m_entries.clear();
    m_lastButtons = -1;
    m_lastPadButtons.clear();
    m_dropped = 0;
}
