#include "FileTransSession.h"

#include "filetrans/FileTransMsgManager.h"

#include "streamlink.h"
#include "tracery.h"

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
        const int result = InjectRtcData(key, data, static_cast<int>(length));
        if (sent != nullptr) *sent = result == 0;
        return result;
    }
    LOG_TRACE("FileTransDataCallBack end %s", target.c_str());
    return -1;
}

void CFileTransSession::OnGameMessage(const uint8_t* data, size_t size) {
    // Answers go back to this session's game machine; the link delivers no
    // tag of its own with the message, so answers carry 0.
    if (!CFileTransMsgManager::HandlePacket(m_link.GameMachineKey(), 0, data, size)) {
        LOG_INFO("clipboard released, data channel module %d dropped", 0x09);
    }
}
