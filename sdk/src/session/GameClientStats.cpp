// CGameClient's statistics: each statistics event of the link becomes a host
// text (callback type 1); every 30th also a quality report and, while pending,
// the service information for the back end, posted on the poster's threads
// (joined by the session, never detached).

#include "GameClient.h"

void CGameClient::SendNetWorkToApp(const std::string& key, const char* text) {
    T_StatsSession session;
    std::string baseUrl;
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        session.scId = ScIdHeld();
        session.glIp = m_params.glIp;
        session.glKey = m_params.glKey;
        session.localIp = m_params.ip;
        session.location = m_params.location;
        session.channelId = ChannelIdHeld();
        session.deviceSerial = m_init.deviceSerial;
        session.token = TokenHeld();
        baseUrl = BsHostHeld();
    }
    T_StatsOutput out;
    if (!m_stats.OnStatistics(key, text, session, m_poster.WantsServiceInfo(), &out)) return;
    if (!out.hostText.empty()) {
        m_callback.OnNetworkInfo(out.hostText.c_str(), static_cast<int>(out.hostText.size()));
    }
    if (out.report) m_poster.Post(baseUrl, out);
}
