/*
 * Routes outgoing file-transfer packets to one session's streaming link, queues them while the
 * data channel is still closed, and passes received ones to the manager. The gate picks the route
 * of each packet. The queue and its byte total are touched only inside callbacks given to the
 * gate, and must change together there. Hold, open and drop calls follow the link's life and empty
 * the queue each time.
 */
#include "FileTransSession.h"

#include "filetrans/FileTransMsgManager.h"

#include "streamlink.h"
#include "tracery.h"

constexpr size_t CFileTransSession::kMaxHeldPackets;
constexpr size_t CFileTransSession::kMaxHeldBytes;
constexpr int CFileTransSession::kHeldFull;

int CFileTransSession::FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag,
                                             const std::string& target, bool* sent) {
    (void)tag;
    if (sent != nullptr) *sent = false;
    if (!m_link.IsSessionRunning()) {
        LOG_TRACE("FileTransDataCallBack %s 0000", target.c_str());  // log text fixed by the design
        return 0;
    }
    const std::string key = m_link.GameMachineKey();
    // Wire text fixed by the design.
    if ((target == "alluser" || target == key) && !key.empty() && m_link.IsLinkConnected()) {
        if (target == "alluser") {
            LOG_TRACE("FileTransDataCallBack %s 1111", key.c_str());  // log text fixed by the design
        } else {
            LOG_TRACE("FileTransDataCallBack %s 222", key.c_str());  // log text fixed by the design
        }
        const CChannelGate::Route route = m_gate.Offer([&] {
            // The subtraction cannot wrap, because this check keeps m_heldBytes at or below
            // kMaxHeldBytes. With 4190000 of the 4194304 bytes taken, a packet of 4304 still fits
            // and one of 4305 is refused.
            if (m_held.size() < kMaxHeldPackets && length <= kMaxHeldBytes - m_heldBytes) {
                m_held.emplace_back(data, data + length);
                m_heldBytes += length;
                return true;
            }
            LOG_WARNING("file-transfer packet of %zu bytes refused: %zu packets of %zu bytes wait for the data channel",
                        length, m_held.size(), m_heldBytes);
            return false;
        });
        // Stays kHeldFull unless the gate kept the packet or told us to send it now.
        int result = kHeldFull;
        if (route == CChannelGate::Route::Kept) {
            result = 0;
        } else if (route == CChannelGate::Route::Send) {
            result = InjectRtcData(key, data, static_cast<int>(length));
        }
        if (sent != nullptr) *sent = result == 0;
        return result;
    }
    LOG_TRACE("FileTransDataCallBack end %s", target.c_str());
    return -1;
}

// Same conditions as FileTransDataCallBack sets for "alluser", so change both together. Room in
// the queue is not checked: a packet can still get kHeldFull after a true answer here.
bool CFileTransSession::TakesAnnouncements() {
    return m_link.IsSessionRunning() && !m_link.GameMachineKey().empty() && m_link.IsLinkConnected();
}

void CFileTransSession::OnGameMessage(const uint8_t* data, size_t size) {
    // Answers go back to this session's game machine; the link delivers no
    // tag of its own with the message, so answers carry 0.
    if (!CFileTransMsgManager::HandlePacket(m_link.GameMachineKey(), 0, data, size)) {
        LOG_INFO("clipboard released, data channel module %d dropped", 0x09);
    }
}

void CFileTransSession::HoldUntilChannelOpen() {
    m_gate.Hold([&] {
        m_held.clear();
        m_heldBytes = 0;
    });
}

size_t CFileTransSession::SendHeld() {
    // Read before the gate's lock is taken: the key has a lock of its own.
    const std::string key = m_link.GameMachineKey();
    size_t sent = 0;
    m_gate.Open([&] {
        size_t refused = 0;
        for (const std::vector<uint8_t>& packet : m_held) {
            // An empty key counts as refused without trying the link. Refused packets are not
            // retried, since the whole queue is cleared below.
            if (key.empty() || InjectRtcData(key, packet.data(), static_cast<int>(packet.size())) != 0) ++refused;
        }
        if (!m_held.empty()) {
            LOG_INFO("data channel open: %zu waiting file-transfer packets sent (%zu refused by the link)",
                     m_held.size(), refused);
        }
        // Includes the refused ones: with 5 waiting and 2 refused the result is 5.
        sent = m_held.size();
        m_held.clear();
        m_heldBytes = 0;
    });
    return sent;
}

void CFileTransSession::DropHeld() {
    m_gate.Drop([&] {
        // Logged before the clear, which would reset the count.
        if (!m_held.empty()) LOG_INFO("%zu file-transfer packets waiting for the data channel dropped", m_held.size());
        m_held.clear();
        m_heldBytes = 0;
    });
}

size_t CFileTransSession::HeldCount() {
    return m_gate.Locked([&] { return m_held.size(); });
}
