// CDriverRedirection: a session's handler of the game machine's drive
// requests, the data-channel messages of module 0x0C (0xA3 0x0C ...), which
// work on files of the drives the session shares. Packets are read and built
// by drivepkt (DrivePackets.h); this class does the file work and answers
// through DriverRedirectionCallBack.
//
// The wire carries Windows paths ("D:\dir\file") as CP936 text, the game
// machine's local code page: request paths are decoded to the file system's
// names (UTF-8) before they are split, and listed names are sent in CP936; a
// name CP936 cannot carry is left out of a listing (logged), never sent
// garbled. A drive is served only
// while it is in the share set (SetShare), which maps its two-character key
// ("D:", any case) to a local folder. Every path is resolved beneath its
// share's folder one component at a time with openat(O_NOFOLLOW): "..",
// a symbolic link, or a component that is not a folder where one is needed
// stops the request, which then gets the failure reply of its operation and
// touches nothing. The share's folder itself can be listed and written into
// but never deleted or renamed.
//
// Writes go with pwrite to the offset a chunk names; what has been written is
// counted per file (device and inode), so chunks of two files may interleave.
// A chunk whose offset is below its file's count has been written already and
// is acknowledged without writing. A short or failed write answers 204.
// Rename never replaces an existing object unless the request's flag has bit
// 0x01 (replace existing) set. Delete of a folder removes its tree without
// following symbolic links.
//
// A read is answered with at most kReadMax bytes, whatever length it asks
// for: one data packet must fit in one data-channel message (kReplyMax), and a
// request's length never sizes memory beyond that. The game machine asks again
// from the offset the reply names.
//
// A delete or rename that is refused or fails is answered with its failure
// status (201 nothing found, 203 refused, 204 not done), never with 200.
//
// Threads and locks: OnDataChannel runs on the streaming link's callback
// thread, one message at a time (the per-file write counts are that thread's
// alone). SetShare, RemoveShare and ClearShares may be called from any thread;
// the share set is guarded by its own mutex, held only to copy a folder out.
// The reply callback is called without any lock held. One per session, made
// and deleted with it; the callback must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "DrivePackets.h"

// The reply interface; the session sends the bytes on the data channel.
class DriverRedirectionCallBack {
public:
    virtual ~DriverRedirectionCallBack() = default;
    // 0 when the reply was handed to the data channel, non-zero otherwise.
    virtual int driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) = 0;  // name fixed by the design
};

class CDriverRedirection {
public:
    // Rename flag bit: replace an existing target.
    static constexpr uint8_t kRenameReplace = 0x01;

    // The largest data-channel message the streaming link sends (32 MiB less
    // its 4-byte frame tag), and so the largest reply.
    static constexpr size_t kReplyMax = 32u * 1024u * 1024u - 4u;
    // The most bytes one read answers: a data packet's header and its bytes
    // fit in one reply.
    static constexpr uint32_t kReadMax = static_cast<uint32_t>(kReplyMax - drivepkt::kReadDataHeaderSize);

    explicit CDriverRedirection(DriverRedirectionCallBack* callBack = nullptr) : m_callBack(callBack) {}
    CDriverRedirection(const CDriverRedirection&) = delete;
    CDriverRedirection& operator=(const CDriverRedirection&) = delete;

    // One received module-0x0C message; 0.
    int OnDataChannel(const uint8_t* data, size_t size);

    // Serves drive (its first two characters, e.g. "D:" or "d:\") from
    // folder. False when drive is not a letter and a colon or folder is empty.
    bool SetShare(const std::string& drive, const std::string& folder);
    void RemoveShare(const std::string& drive);
    void ClearShares();
    bool IsShared(const std::string& drive) const;

private:
    // A path resolved beneath its share: dir is an open folder (owned), name
    // the last component in it ("." for the share's folder itself).
    struct Resolved {
        int dir = -1;
        std::string name;
        bool isRoot = false;
        Resolved() = default;
        Resolved(const Resolved&) = delete;
        Resolved& operator=(const Resolved&) = delete;
        ~Resolved();
    };

    bool Resolve(const std::string& path, Resolved* out) const;
    void Reply(const std::vector<uint8_t>& bytes, const char* error);

    void DiskInfo(const drivepkt::T_DriveRequest& r);
    void FileDirInfo(const drivepkt::T_DriveRequest& r);
    void Write(const drivepkt::T_DriveRequest& r);
    void Read(const drivepkt::T_DriveRequest& r);
    void Delete(const drivepkt::T_DriveRequest& r);
    void Rename(const drivepkt::T_DriveRequest& r);
    void DirInfo(const drivepkt::T_DriveRequest& r);

    DriverRedirectionCallBack* m_callBack;
    mutable std::mutex m_sharesLock;
    std::map<std::string, std::string> m_shares;  // "D:" -> folder
    // Bytes written so far per file (device, inode); callback thread only.
    std::map<std::pair<uint64_t, uint64_t>, uint64_t> m_written;
};
