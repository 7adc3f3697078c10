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
// Writes go with pwrite to the offset a chunk names. The file of the last
// write stays open for the next chunk of the same path as a read's does
// (below), under the same check before each chunk: a file or folder (the
// share's own too) renamed, deleted or replaced on the PC meanwhile makes the
// chunk resolve and open anew, so a chunk never goes through a kept
// descriptor to what the path no longer names. What has been written is kept
// for the kept file as runs of bytes, from none whenever a file is opened
// anew (chunks of two files may interleave; each switch opens the other
// anew): a chunk whose bytes all lie in what has been written was sent again
// and is acknowledged without writing when the file still holds its bytes
// there (read back); any other is written where it says, whatever order the
// later chunks come in (a chunk at offset 0 begins a new pass: the file is
// emptied). What has been written is never kept for a file that is not held
// open, whose inode number a later file may get, nor for a file changed on
// the PC since the handler's last write to it (its size, modification or
// change time no longer what that write left: the player or another program
// truncated or rewrote it), whose bytes are then no longer the ones written:
// its next chunk goes as to a file opened anew, and is written. The size and
// times cannot show every change: a rewrite of the same size within one tick
// of the file system's clock (two seconds on FAT, a clock tick on a file
// system of coarse times, the server's on a network share) leaves them as
// they were, hence the read back. A short or failed write answers 204.
// Rename never replaces an existing object unless the request's flag has bit
// 0x01 (replace existing) set. Delete of a folder removes its tree without
// following symbolic links.
//
// A read is answered with at most kReadMax bytes, whatever length it asks
// for: one data packet must fit in one data-channel message (kReplyMax), and a
// request's length never sizes memory beyond that. The game machine asks again
// from the offset the reply names. A delete or rename that is refused or fails
// is answered with its failure status (201 nothing found, 203 refused, 204 not
// done), never with 200.
//
// The game machine reads a file as a run of chunks at rising offsets: the
// file of the last read stays open for the next chunk of the same path, with
// the folders of its path, while the share set is unchanged and no other
// request came. Before each chunk the path's first component is looked up
// again through the share's folder's name (the share's folder as a request
// opens it), and every further one in its open folder (none of them
// following links); each must still be what it was when the file was opened.
// A file or folder (the share's own too) renamed, deleted or replaced on the
// PC meanwhile makes the chunk resolve and open anew, so a kept file never
// reads what the path no longer names, nor outside the share.
//
// Objects that are not regular files or folders (FIFOs, devices) are opened
// without blocking and then refused, so no request can stall the worker.
//
// Threads and locks: OnDataChannel runs on the streaming link's callback
// thread; it only reads the request, copies it (or takes the message handed
// over) and queues it, so file work
// never holds the link. A write's bytes lie in a buffer of a pool
// (streamlink::BufferPool): the link's, which made the message handed over,
// or the handler's own for a copy. The worker gives the buffer back once the
// chunk is written and its reply sent (a dropped request's goes back as it is
// dropped), never while its bytes may still be read, so the link makes later
// messages in it instead of a new buffer each (a buffer made on one thread
// and freed on another made the allocator give its heap's top back to the
// system and fault it in again, chunk after chunk). A pool lives while any
// queued request holds it. One worker of the handler's own (started with the
// first request, joined by Shutdown and the destructor) serves the queue one
// request at a time, in arrival order, so replies go out in the order of their
// requests; the reply callback is called on the worker, with only the reply
// lock held (Links, below), and may wait there for the link to take the reply
// (the session's does, with a deadline); a reply it did not take is logged
// and counted, never dropped unseen.
// OnDataChannel never waits: the thread that hands in requests is the
// streaming link's, which also moves the replies out, so a wait there for the
// worker while the worker waits for the link would hold both. Instead, once
// kQueueBytesMax bytes of requests are queued, OnDataChannel still queues
// the one it was given and answers kHoldLink: its caller then stops the link
// from handing in more (the link keeps sending). Each such answer is one hold;
// when the worker has brought the queue down to kQueueBytesResume (or the
// handler shuts down) it hands every hold back at once through
// OnDriveQueueRoom, on the worker, without any lock held (or on the thread
// that ends a link, below). So the queue holds at most kQueueBytesMax bytes
// and the messages the link had already taken when it was held. What the
// peer sends meanwhile is held back only on the raw link (it stops reading
// its socket). A WebRTC link keeps every message that arrives while held
// (streamlink.h, HoldRtcData), and GStreamer's SCTP receiver queues without
// a limit as well, so not reading would not slow the peer either: there the
// client's memory is bounded only by the game machine's own pacing of its
// requests. The kept written file and the open file of consecutive reads
// are the worker's alone; it lets them go (with their folders) when no
// request came for a while (kKeptIdle) and when their link ends, so nothing
// of a transfer stays open after it. SetShare, RemoveShare and ClearShares
// may be called from any thread; the share set is guarded by its own mutex,
// held only to copy a folder out. One per session, made and deleted with
// it; Shutdown runs before the callback goes away.
//
// Links: a request belongs to the link it arrived on, the handler's current
// link when it was handed in. When that link ends (EndLink) or another one
// starts (StartLink), the link's requests not yet served are dropped (their
// asker is gone: they are logged with their count and never answered, their
// bytes leave the queue, and the holds come back as the queue is then
// empty); the request being served may finish its file work, but sends no
// further reply, so nothing reaches the next link. The worker closes the
// kept read and written files as the link ends (or at the first request of
// a new link, whichever it meets first). The reply callback is called under
// a reply lock that only StartLink takes (after the drop), so once StartLink
// returns no reply of an earlier link is being handed out; EndLink never
// waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DrivePackets.h"
#include "bufferpool.h"

struct stat;

// The reply interface; the session sends the bytes on the data channel.
class DriverRedirectionCallBack {
public:
    virtual ~DriverRedirectionCallBack() = default;
    // A reply's result when the link it was for is gone (none, or down).
    static constexpr int kLinkGone = -1;
    // 0 when the reply was handed to the data channel, non-zero otherwise;
    // kLinkGone ends the link the request came on, as EndLink does.
    virtual int driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) = 0;  // name fixed by the design
    // The queue has room again: `holds` answers of kHoldLink are handed back
    // (the link may hand in requests again once all of its holds are back).
    virtual void OnDriveQueueRoom(uint32_t holds) { (void)holds; }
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
    // The most bytes of requests waiting for the worker before the link is
    // held, and the bytes to which the worker brings the queue down before it
    // hands the holds back. A queued write's bytes are counted by the buffer
    // that holds them (its capacity).
    static constexpr size_t kQueueBytesMax = 8u * 1024u * 1024u;
    static constexpr size_t kQueueBytesResume = kQueueBytesMax / 2;
    // OnDataChannel's answer when the caller must hand in no more requests
    // until OnDriveQueueRoom.
    static constexpr int kHoldLink = 1;
    // How long the worker keeps the file of the last read or write (and its
    // folders) open with no request to serve, by default: a run of chunks
    // comes much faster, and after it nothing of the transfer stays open.
    static constexpr std::chrono::milliseconds kKeptIdle{5000};

    explicit CDriverRedirection(DriverRedirectionCallBack* callBack = nullptr,
                                std::chrono::milliseconds keptIdle = kKeptIdle)
        : m_callBack(callBack), m_keptIdle(keptIdle) {}
    ~CDriverRedirection();
    CDriverRedirection(const CDriverRedirection&) = delete;
    CDriverRedirection& operator=(const CDriverRedirection&) = delete;

    // One received module-0x0C message: read and queued for the worker.
    // Never waits. 0, or kHoldLink when the queue is full (the message is
    // queued all the same).
    int OnDataChannel(const uint8_t* data, size_t size);
    // The same for a message whose buffer the caller hands over: a write's
    // bytes are queued and written where they lie instead of being copied
    // (message is left empty then). The buffer goes back to `pool` (the
    // link's, which made it) once the write is done or dropped, or is freed
    // when there is none.
    int OnDataChannel(std::vector<uint8_t>&& message, std::shared_ptr<streamlink::BufferPool> pool = nullptr);

    // The link the requests came on ended: those not yet served are dropped
    // unanswered, the one being served sends no further reply, and requests
    // handed in from now on belong to the next link. Never waits; hands the
    // holds back (OnDriveQueueRoom) on the calling thread, so the caller must
    // not hold what that callback takes.
    void EndLink();
    // A new link starts: EndLink, then waits until a reply of the link before
    // that is being handed to the callback has come back, so that none goes
    // out afterwards. Not on the worker.
    void StartLink();

    // Waits until every request queued so far has been answered (or dropped
    // by Shutdown or EndLink).
    void Drain();
    // Drops the requests not yet served and joins the worker; later requests
    // are dropped. Idempotent.
    void Shutdown();

    // Serves drive (its first two characters, e.g. "D:" or "d:\") from
    // folder. False when drive is not a letter and a colon or folder is empty.
    bool SetShare(const std::string& drive, const std::string& folder);
    void RemoveShare(const std::string& drive);
    void ClearShares();
    bool IsShared(const std::string& drive) const;

    // Replies the callback did not take (each logged as it failed).
    uint64_t FailedReplies() const { return m_failedReplies.load(); }
    // Bytes of requests waiting for the worker, and the kHoldLink answers
    // not yet handed back.
    size_t QueuedBytes() const;
    uint32_t Holds() const;
    // Requests dropped unserved because their link ended.
    uint64_t Dropped() const { return m_dropped.load(); }

private:
    // EndLink for the link numbered `link` only: nothing once another has
    // started. A reply that found its link gone ends it so, on the worker.
    void EndLinkOf(uint64_t link);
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

    // A queued request; the data of a write is its own copy, or the whole
    // message handed over with the bytes at dataOffset, in a buffer of pool
    // (given back there once served or dropped; freed when pool is null).
    struct Queued {
        drivepkt::T_DriveRequest request;
        std::vector<uint8_t> data;
        std::shared_ptr<streamlink::BufferPool> pool;
        size_t dataOffset = 0;
        size_t cost = 0;
        uint64_t link = 0;  // the current link when it arrived
    };
    // Gives the buffers of requests served or dropped back to their pools;
    // no lock held.
    static void GiveBack(Queued* q);
    static void GiveBack(std::deque<Queued>* dropped);
    // The folders a resolved path went through, from the share's folder
    // down (owned), and the component looked up in each: parts[i] names
    // dirs[i + 1] in dirs[i], the last part the object itself. firstPath:
    // the share's folder as the share set named it (dirs[0] was opened by
    // that name) joined with parts[0].
    struct Chain {
        std::vector<int> dirs;
        std::vector<std::string> parts;
        std::string firstPath;
        Chain() = default;
        Chain(const Chain&) = delete;
        Chain& operator=(const Chain&) = delete;
        ~Chain();
    };
    // The open file of the latest read (or write), kept for the next chunk
    // of the same path while the share set is unchanged and nothing else was
    // asked, and while every component of the path, the first one looked
    // up through the share's folder's name, still names what it named when
    // the file was opened (ids[i]: device and inode of parts[i]), with the
    // same permissions and owner: a change of either is checked again by an
    // open anew, as a request that opens the file would be.
    struct NamedObject {
        uint64_t dev = 0, ino = 0;
        uint32_t mode = 0, uid = 0, gid = 0;
    };
    // A file's size, modification and change times (seconds, nanoseconds);
    // a size of -1 matches no file.
    struct FileStamp {
        int64_t size = -1;
        int64_t modified[2] = {0, 0};
        int64_t changed[2] = {0, 0};
        void Take(const struct stat& st);
        bool Same(const struct stat& st) const;
    };
    struct OpenRead {
        int fd = -1;
        std::string path;
        uint64_t sharesGeneration = 0;
        Chain chain;
        std::vector<NamedObject> ids;
        std::map<uint64_t, uint64_t> written;  // a written file's runs of bytes written: start -> end
        FileStamp ours;                        // a written file as its open or the latest write left it
    };

    int Take(const uint8_t* data, size_t size, std::vector<uint8_t>* owned,
             std::shared_ptr<streamlink::BufferPool> pool);
    void Work();
    void Serve(const drivepkt::T_DriveRequest& r);
    void CloseOpenRead();
    void CloseOpenWrite();
    static void CloseKept(OpenRead* kept);
    bool OpenForRead(const std::string& path);
    // Opens (with flags) and keeps the file of path in *kept; false (nothing
    // kept) when refused. *failedOpen: the path resolved but the file did
    // not open.
    bool OpenKept(const std::string& path, int flags, OpenRead* kept, bool* failedOpen);
    // Whether the kept written file holds the bytes of r (a chunk written
    // before) where r puts them; false when they cannot be read back.
    bool StillHolds(const drivepkt::T_DriveRequest& r) const;
    bool StillNamed(struct stat* file) { return StillNamed(m_openRead, file); }
    static bool StillNamed(const OpenRead& kept, struct stat* file);
    // chain, when given, keeps the folders above out->dir open.
    bool Resolve(const std::string& path, Resolved* out, Chain* chain = nullptr) const;
    void Reply(const std::vector<uint8_t>& bytes, const char* error);
    void Reply(const uint8_t* data, size_t size, const char* error);

    void DiskInfo(const drivepkt::T_DriveRequest& r);
    void FileDirInfo(const drivepkt::T_DriveRequest& r);
    void Write(const drivepkt::T_DriveRequest& r);
    void Read(const drivepkt::T_DriveRequest& r);
    void Delete(const drivepkt::T_DriveRequest& r);
    void Rename(const drivepkt::T_DriveRequest& r);
    void DirInfo(const drivepkt::T_DriveRequest& r);

    DriverRedirectionCallBack* m_callBack;
    const std::chrono::milliseconds m_keptIdle;
    // The buffers a write's bytes are copied into when its message is not
    // handed over (the raw link's, or a caller's own), given back by the
    // worker once written.
    static constexpr size_t kKeptCopies = 16;
    const std::shared_ptr<streamlink::BufferPool> m_copies = std::make_shared<streamlink::BufferPool>(kKeptCopies);
    mutable std::mutex m_sharesLock;
    std::map<std::string, std::string> m_shares;  // "D:" -> folder
    std::atomic<uint64_t> m_sharesGeneration{0};  // changed by every share change
    std::atomic<uint64_t> m_failedReplies{0};
    std::atomic<uint64_t> m_dropped{0};
    // The current link: changed under m_queueLock (so a request's tag and
    // the drop agree), read by the worker as it replies.
    std::atomic<uint64_t> m_link{0};
    std::mutex m_replyLock;  // held by the worker around each reply call

    mutable std::mutex m_queueLock;
    std::condition_variable m_queued;  // a request arrived, or Shutdown
    std::condition_variable m_idle;    // the queue ran empty with the worker idle (while Drain waits), or Shutdown
    int m_idleWaiters = 0;
    uint32_t m_holds = 0;  // kHoldLink answers not handed back
    std::deque<Queued> m_queue;
    size_t m_queueBytes = 0;
    bool m_busy = false;  // the worker serves a request
    bool m_stopped = false;
    std::thread m_worker;
    std::mutex m_joinLock;  // one join of the worker

    // Worker only.
    uint64_t m_servingLink = 0;   // the link of the request being served
    bool m_replyDropped = false;  // a reply of that request was not sent (logged)
    OpenRead m_openRead;
    OpenRead m_openWrite;  // the file of the latest write, kept the same way
    std::vector<uint8_t> m_reply;
    // A read's data packet, its bytes read into place after the header; not
    // zeroed before each read.
    std::unique_ptr<uint8_t[]> m_readBuffer;
    size_t m_readCapacity = 0;
};
