// CRtcClientMap: the process-wide streaming-key registry.
//
// Maps a game machine's key (the key of its streaming link) to the session
// that owns the link, so that the streaming library's events reach their
// session. Created on first use under a once flag and never deleted; its
// creation initialises the streaming library with RtcCallBack, so that
// happens exactly once per process, when the first session is constructed.
// The mutex is held only inside Add, Remove, Find and RemoveClient, never
// while a session handles an event.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "streamlink.h"

class CGameClient;

class CRtcClientMap {
public:
    static CRtcClientMap* GetInstance();

    // Sets the key's entry (replacing an earlier one); nothing for an empty key.
    void Add(const std::string& key, CGameClient* client);
    // Erases the key's entry; nothing for an empty key.
    void Remove(const std::string& key);
    CGameClient* Find(const std::string& key);
    // Erases every entry that refers to the session; returns their keys.
    std::vector<std::string> RemoveClient(const CGameClient* client);

    CRtcClientMap(const CRtcClientMap&) = delete;
    CRtcClientMap& operator=(const CRtcClientMap&) = delete;

private:
    CRtcClientMap() = default;

    std::mutex m_mutex;
    std::map<std::string, CGameClient*> m_clients;
};

// The callback given to InitStreamlink; always 0.
int RtcCallBack(EmCallbackEvent event, void* data, int64_t size, int extra);
