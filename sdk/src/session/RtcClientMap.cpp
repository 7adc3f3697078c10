/*
 * Routes the streaming library's events to the session that owns the link. RtcCallBack reads the
 * key from the event's head, looks the session up in the map and hands the event on; an event
 * without data or with an unregistered key is dropped. Sessions are held as plain pointers that
 * the map does not own, so a session's entries must be removed before it is destroyed.
 */
#include "RtcClientMap.h"

#include "GameClient.h"
#include "tracery.h"

namespace {
std::once_flag g_once;
CRtcClientMap* g_clientMap = nullptr;
}  // namespace

CRtcClientMap* CRtcClientMap::GetInstance() {
    std::call_once(g_once, [] {
        g_clientMap = new CRtcClientMap();
        InitStreamlink(RtcCallBack, "");
    });
    return g_clientMap;
}

void CRtcClientMap::Add(const std::string& key, CGameClient* client) {
    if (key.empty()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients[key] = client;
}

void CRtcClientMap::Remove(const std::string& key) {
    if (key.empty()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients.erase(key);
}

CGameClient* CRtcClientMap::Find(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_clients.find(key);
    return it != m_clients.end() ? it->second : nullptr;
}

std::vector<std::string> CRtcClientMap::RemoveClient(const CGameClient* client) {
    std::vector<std::string> keys;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        if (it->second == client) {
            keys.push_back(it->first);
            // erase returns the iterator after the removed entry; advancing the erased one would
            // be undefined behaviour.
            it = m_clients.erase(it);
        } else {
            ++it;
        }
    }
    return keys;
}

int RtcCallBack(EmCallbackEvent event, void* data, int64_t size, int extra) {
    if (data == nullptr) return 0;
    const std::string key = static_cast<RtcEventHead*>(data)->key;
    CGameClient* client = CRtcClientMap::GetInstance()->Find(key);
    if (client == nullptr) return 0;
    client->OnRtcEvent(event, data, size, extra);
    return 0;
}
