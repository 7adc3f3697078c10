// CFileTransSession: one session's part of the clipboard and file transfer.
//
// The process-wide manager (CFileTransMsgManager) hands its outgoing packets
// to the registry, which offers each to every session; this object puts the
// ones meant for its session on the session's streaming link. Received
// module-9 packets of the game machine come in through OnGameMessage and go
// to the manager, with this session's game machine as their target; after
// the manager's release they are logged and dropped.
//
// Threads: FileTransDataCallBack runs on the manager's threads under the
// registry's lock, OnGameMessage on the link's thread. The object keeps no
// state of its own; the session (its Link) outlives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CFileTransSession {
public:
    // What the object needs of its session.
    class Link {
    public:
        virtual ~Link() = default;
        // Between KQ_SdkInit and KQ_SdkUnInit.
        virtual bool IsSessionRunning() = 0;
        // The game machine's key of the current game; empty without one.
        virtual std::string GameMachineKey() = 0;
        // The streaming link's media connection is up.
        virtual bool IsLinkConnected() = 0;
    };

    explicit CFileTransSession(Link& link) : m_link(link) {}
    CFileTransSession(const CFileTransSession&) = delete;
    CFileTransSession& operator=(const CFileTransSession&) = delete;

    // One outgoing packet for `target` ("alluser" or a game machine's key):
    // 0 while the session is not running; the data send's result when the
    // target is this session's game machine (or everyone) and its link is
    // up; -1 otherwise. As 0 is also the send's success, `sent` (when given)
    // tells whether the packet was put on the link.
    int FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, const std::string& target,
                              bool* sent = nullptr);
    // One received module-9 message (0xA3 0x09 ...).
    void OnGameMessage(const uint8_t* data, size_t size);

private:
    Link& m_link;
};
