#include "FileTransSession.h"

#include "streamlink.h"
#include "tracery.h"

int CFileTransSession::FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag,
                                             const std::string& target) {
    (void)tag;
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
        return InjectRtcData(key, data, static_cast<int>(length));
    }
    LOG_TRACE("FileTransDataCallBack end %s", target.c_str());
    return -1;
}

void CFileTransSession::OnGameMessage(const uint8_t* data, size_t size) {
    (void)data;
    (void)size;
    LOG_TRACE("data channel module %d dropped: no handler", 0x09);
}
