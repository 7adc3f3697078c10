// CFileTransSession: one session's part of the clipboard and file transfer.
//
// The process-wide manager (CFileTransMsgManager) hands its outgoing packets
// to the registry, which offers each to every session; this object puts the
// ones meant for its session on the session's streaming link. Received
// module-9 packets of the game machine come in through OnGameMessage and go
// to the manager, with this session's game machine as their target; after
// the manager's release they are logged and dropped.
//
// A link's media comes up (the picture shows) before its data channel opens,
// and meanwhile the link refuses data-channel messages: a local clipboard
// announcement made then would be lost. So from HoldUntilChannelOpen (the
// link starts) until SendHeld (its channel opened) the packets meant for the
// session's connected link wait here, in order, and SendHeld puts them on the
// link before any later one. A packet kept counts as put on the link (result
// 0). At most kMaxHeldPackets packets of kMaxHeldBytes bytes in all wait; a
// packet past that is refused (kHeldFull, logged) and the manager treats it
// as a failed send. DropHeld (game end, link loss or time-out, a new game,
// KQ_SdkUnInit) drops what waits.
//
// Threads: FileTransDataCallBack runs on the manager's threads under the
// registry's lock, OnGameMessage, SendHeld and DropHeld on the link's and the
// session's threads. The waiting packets are guarded by the gate's lock (the
// registry's lock, when taken, comes first). The session (its Link) outlives
// the object.
#pragma once

#include "ChannelGate.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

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

    // The bounds of the packets waiting for the data channel: a few
    // announcements (each below 64000 bytes) fit many times over.
    static constexpr size_t kMaxHeldPackets = 64;
    static constexpr size_t kMaxHeldBytes = 4u << 20;
    // FileTransDataCallBack's result for a packet refused for want of room.
    static constexpr int kHeldFull = -3;

    explicit CFileTransSession(Link& link) : m_link(link) {}
    CFileTransSession(const CFileTransSession&) = delete;
    CFileTransSession& operator=(const CFileTransSession&) = delete;

    // One outgoing packet for `target` ("alluser" or a game machine's key):
    // 0 while the session is not running; the data send's result when the
    // target is this session's game machine (or everyone) and its link is
    // up (0 too when the packet waits for the data channel); -1 otherwise.
    // As 0 is also the send's success, `sent` (when given) tells whether the
    // packet was put on the link or waits for it.
    int FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, const std::string& target,
                              bool* sent = nullptr);
    // One received module-9 message (0xA3 0x09 ...).
    void OnGameMessage(const uint8_t* data, size_t size);
    // Whether an announcement for everyone ("alluser") would go to this
    // session's game machine now: the session runs and its link is up.
    bool TakesAnnouncements();

    // --- the data channel's opening ----------------------------------------------
    // The link starts: packets for it wait from now on; any still waiting
    // from an earlier link are dropped.
    void HoldUntilChannelOpen();
    // The data channel opened: the waiting packets go to the link, oldest
    // first, and later ones straight after them. The number handed over.
    size_t SendHeld();
    // The link is gone (or the game ends): the waiting packets are dropped.
    void DropHeld();
    // Packets waiting for the channel (tests, diagnostics).
    size_t HeldCount();

private:
    Link& m_link;
    CChannelGate m_gate;
    std::deque<std::vector<uint8_t>> m_held;  // under m_gate's lock
    size_t m_heldBytes = 0;                   // under m_gate's lock
};
