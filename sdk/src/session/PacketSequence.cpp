/*
 * Hands out sequence bytes: Next reads and advances the counter under one lock, so two threads
 * sending at once never take the same step.
 */
#include "PacketSequence.h"

#include "InputPackets.h"

uint8_t CPacketSequence::Next() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint8_t value = m_next;
    m_next = static_cast<uint8_t>(value + 1);  // 255 + 1 wraps to 0
    return value;
}

uint8_t CPacketSequence::ForVersion(int controlVersion) {
    return controlVersion == 2 ? Next() : inputpacket::kFixedSequence;
}

CPacketSequence& CPacketSequence::Process() {
    static CPacketSequence* const instance = new CPacketSequence();  // never destroyed: used until exit
    return *instance;
}
