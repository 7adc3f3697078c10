// CFileTransMsgManager: the process-wide clipboard and file-transfer manager.
//
// It receives every module-9 packet of every session, serves the files of
// the latest local announcement to the game machine (data requests answered
// at once, pushed transfers by its sender thread in chunks of at most 65000
// bytes, each round's from the file opened for that round alone, so that no
// transfer, finished or not, holds a descriptor and one whose file is no
// longer served ends), and fetches remote files for the local side (ReadRemoteFile).
// Announcements from the game machine are placed on the desktop's clipboard
// (the layer's clipboard, opened by Start when there is one) by the sender
// thread: text as text, a file list as files fetched when a program first
// asks for them (RemotePaste.h), on the clipboard's fetching thread (the
// clipboard answers other requests meanwhile), into a private folder of the
// session; the sink hears of the fetch's progress (OnPasteProgress). An announce handler, when set, takes every
// announcement instead. Text that
// another program copies to the desktop's clipboard, and files and folders
// copied there (folders walked, see FileTransUtil.h), are announced to every
// session's game machine ("alluser", tag 0xFFFFFFFF) by the sender thread;
// the copied files become the served ones. Outgoing packets go to the
// sink (CGameDispatch), which offers each to every session.
//
// In relay mode (mode 0) it runs neither clipboard nor sender thread: its
// relay thread listens on loopback (CKQTcpServer), starts the relay child as
// this user with an argument vector (program, "-port", port, this process's
// id, "-secret-file", a 0600 file holding a one-time secret of 64 hex
// characters), and takes as the child only a client that sends that secret
// first (within the proof limit; one client at a time). Then listening
// stops and the secret file goes; every module-9 packet received is written
// to the child as a relay frame (RelayFrames.h), and every frame from the
// child goes to the sink with its tag and target; a packet the sink refuses
// is answered to the child with a failure report. When the child goes, or
// sends a frame of a bad length, the relay ends for good.
//
// The registry creates it with mode 2 and itself as the sink and releases it
// for KQ_ReleaseClipboard and for a session's end. Once released,
// GetInstance and Current answer null for the rest of the process, and every
// caller treats null as "no manager".
//
// Threads and locks:
//  - HandlePacket (the streaming library's callback threads) and
//    ReadRemoteFileOf (the paste side's thread) use the instance under a
//    shared use lock; Release sets the stop flag (so a waiting read gives up
//    at once and a fetch reports no more), takes the use lock exclusively,
//    clears the instance, then stops the sender thread and deletes the
//    manager. So once Release returns no packet is handled and no sink call
//    or handler runs. A release asked for on a fetch's thread (a host
//    callback of the paste) retires the instance the same way and leaves the
//    stop and deletion to another thread (Retire).
//  - The chunk lock guards received chunks and pending reads; the transfer
//    lock guards the request queues; pushed transfers belong to the sender
//    thread. The two locks are never held together and never while calling
//    the sink or the handler.
//  - Release, Stop and the destructor must not be called while holding the
//    registry's lock (the sender thread calls the sink, which takes it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FileTransPackets.h"
#include "ServedFiles.h"
#include "clipboard.h"
#include "filetrans/FileTransCallBackImpl.h"

class CKQTcpServer;

class CFileTransMsgManager {
public:
    // The instance, created on the first call; null once it was released.
    static CFileTransMsgManager* GetInstance();
    // The instance without creating one: null before the first GetInstance
    // and after the release.
    static CFileTransMsgManager* Current();
    // Stops and deletes the instance, for good; false when there was none
    // (never made, or released already). Not on one of the manager's own
    // threads (OnOwnThread): Stop joins that thread, and its work goes on in
    // it once the call returns; see Retire.
    static bool Release();
    // The first half of Release: from now on there is no instance for any
    // caller (no packet is handled, reads give up, a fetch under way ends and
    // tells the sink nothing more), but the manager is neither stopped nor
    // deleted. The caller stops and deletes it, on a thread other than the
    // manager's own. Null when there was none.
    static CFileTransMsgManager* Retire();
    // Whether the calling thread is one of the manager's own that call the
    // sink, and so run the host's callbacks: the sender thread (which
    // announces the desktop's copies) and a paste's fetch.
    static bool OnOwnThread();
    // One received module-9 message for the instance, if there is one; false
    // when there is none (the packet is dropped).
    static bool HandlePacket(const std::string& target, uint32_t tag, const uint8_t* data, size_t length);
    // ReadRemoteFile on the instance; 0 bytes and finished without one.
    static unsigned ReadRemoteFileOf(uint16_t transferId, const std::string& target, uint32_t tag,
                                     const std::string& path, uint8_t* buffer, uint32_t capacity, uint32_t* bytesRead,
                                     uint64_t offset, bool* finished);

    // Announcement handler: called with every accepted 0x98 on the
    // receiving thread; set before Start.
    using AnnounceHandler = std::function<void(const filetranspkt::T_Announce&, uint32_t tag, const std::string&)>;

    // Timings of ReadRemoteFile: its poll interval (unused: a read waits for
    // its reply's arrival), the wait before asking again, the number of
    // re-requests before it gives up, and how many data requests of one
    // remote file may be out at once.
    struct Timings {
        int pollMs = 2;
        int resendMs = 1000;
        int maxResends = 10;
        int readAhead = 16;
    };

    // The library uses GetInstance; tests make managers of their own.
    CFileTransMsgManager() = default;
    ~CFileTransMsgManager();  // stops first
    CFileTransMsgManager(const CFileTransMsgManager&) = delete;
    CFileTransMsgManager& operator=(const CFileTransMsgManager&) = delete;

    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    void SetAnnounceHandler(AnnounceHandler handler) { m_announce = std::move(handler); }
    void SetTimings(const Timings& timings) { m_timings = timings; }
    // Whether Start opens the desktop's clipboard (default on).
    void SetUseClipboard(bool use) { m_useClipboard = use; }
    // 0; nothing happens when already started. Modes 1 and 2 start the
    // sender thread; -1 when it cannot be started.
    int Start(CFileTransCallBackImpl* sink);
    // 0. Stops the sender thread and waits for it; no sink call runs after.
    int Stop();
    bool IsStarted() const { return m_started; }
    CFileTransCallBackImpl* Sink() const { return m_sink; }

    // The files the game machine may read (the latest local announcement).
    CServedFiles& ServedFiles() { return m_served; }

    // One received module-9 message (A3 09 ...) from target with tag.
    void clipboard_dataproc(std::string target, uint32_t tag, const uint8_t* data, size_t length);

    // Fetches up to capacity bytes of a remote file from offset: asks with a
    // data request and waits for the reply, asking again after resendMs and
    // giving up after maxResends or when a request cannot be sent. Returns
    // the bytes read (also in *bytesRead); *finished is set at the file's end
    // and when it gives up. Replies are taken only for an offset asked for
    // on exactly that target and transfer id, and only within the size they
    // announce; a second reply for an offset is dropped.
    //
    // Reads of one transfer id that go on where the last one ended keep up
    // to readAhead requests out (each for the next 61440 bytes, once the
    // first reply gave the file's size), so the game machine's replies
    // follow each other without a round trip between them; the replies may
    // come in any order. A read elsewhere (after a partial read, or a seek)
    // starts again from its offset. A reply that gives the file another
    // size than the earlier ones (the file changed while it was read) ends
    // the read: 0 bytes, finished. DropChunks(target, transfer id) forgets
    // the transfer's requests and replies; a caller that stops reading a
    // file before its end calls it.
    unsigned ReadRemoteFile(uint16_t transferId, const std::string& target, uint32_t tag, const std::string& path,
                            uint8_t* buffer, uint32_t capacity, uint32_t* bytesRead, uint64_t offset, bool* finished);

    int requestReSendFileOffset(const std::string& target, uint32_t tag, const std::string& path, uint64_t offset,
                                uint16_t transferId);
    void DropChunks(const std::string& target, uint16_t transferId);
    int SendStatus(const std::string& target, uint32_t tag, uint32_t code, uint16_t fileIndex, uint16_t transferId);

    // Announces files copied on the desktop to every session's game machine
    // (kind 0 or 4 as the list's size says) after making them the served
    // files; false, with nothing sent and the served files unchanged, when a
    // path cannot be read or the list cannot be announced. The sender thread
    // calls it for a clipboard that lists files.
    bool AnnounceLocalFiles(const std::vector<std::string>& paths);

    // The private folder that pasted remote files are fetched into, one new
    // folder inside it per paste: a folder of this process (held by a lock
    // file inside it while the process lives) in the library's 0700 folder
    // in the user's cache folder on disk (win::UserCacheFolder; never the
    // RAM-backed runtime folder). Made on first need, removed with its
    // contents by Stop. "" when it cannot be made. A paste's own folder goes
    // once the clipboard no longer offers the paste.
    std::string PasteFolder();
    // The name of the library's folder in the user's cache folder.
    static constexpr const char* kCacheFolderName = "winkqsdk";
    // Removes the paste folders that processes gone left in the library's
    // cache folder (their lock is free); Start does it when it opens the
    // desktop's clipboard. The number removed.
    static int RemoveLeftoverPastes();

    // The pace of pushed transfers (0 by default: one chunk per transfer and
    // round, no wait). Throttle maps a pace to the round's chunk count per
    // transfer and its closing wait: below 3072 they stay as they are; up to
    // 6144 a wait of 6 ms and one chunk fewer while above 1; up to 9215 a
    // wait of 400 ms and 1 chunk; up to 12287 1000 ms and 1 chunk; above it
    // 10 ms and no chunk. With sleep set it first sleeps 10 ms (up to 6144)
    // or 100 ms (up to 9215); the sender thread calls it without.
    void SetPace(int pace) { m_pace = pace; }
    static void Throttle(int pace, bool sleep, int* count, int* waitMs);

    // Relay mode (mode 0): the program started as the child (default: this
    // process's own executable) and the time a client has to prove itself.
    void SetRelayChild(const std::string& program) { m_relayProgram = program; }
    void SetRelayProofLimit(int ms) { m_relayProofMs = ms; }
    // The relay's port (0 until it listens) and whether the child proved itself.
    int RelayPort() const { return m_relayPort.load(); }
    bool RelayProven() const { return m_relayProven.load(); }
    int RelayChildPid() const { return m_relayChildPid.load(); }

    // Pushed transfers that the sender thread holds (for tests).
    size_t PushedTransferCount();

private:
    struct Request {
        uint32_t kind = 0;  // 0 start (0xA0), 2 end (0xA3)
        uint32_t tag = 0;
        uint16_t fileIndex = 0;
        uint16_t transferId = 0;
        std::string name;
    };
    struct SendState {
        uint16_t fileIndex = 0;
        uint16_t transferId = 0;
        int fd = -1;  // open during a round's chunks only
        uint32_t tag = 0;
        std::string path;
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    struct Chunk {
        bool arrived = false;
        bool noData = false;
        bool last = false;
        uint64_t fileSize = 0;
        std::vector<uint8_t> data;
        std::chrono::steady_clock::time_point asked;  // the latest request for it
        int resends = 0;
    };
    using ReadKey = std::pair<std::string, std::pair<uint16_t, uint64_t>>;  // target, {transfer id, offset}
    using StreamKey = std::pair<std::string, uint16_t>;                     // target, transfer id
    // One remote file being read under a transfer id: where its next
    // request ahead goes, and the size its replies gave.
    struct ReadStream {
        std::string path;
        uint32_t tag = 0;
        uint64_t next = 0;
        bool sizeKnown = false;
        uint64_t size = 0;
    };

    int Send(const std::vector<uint8_t>& packet, uint32_t tag, const std::string& target);
    struct Placement {
        filetranspkt::T_Announce announce;
        uint32_t tag = 0;
        std::string target;
    };
    void PlaceAnnouncement(const filetranspkt::T_Announce& announce, uint32_t tag, const std::string& target);
    void PlaceOnClipboard(const Placement& placement);
    // One remote file list on the clipboard: ended once the clipboard no
    // longer offers it (a newer announcement, another program's copy, the
    // stop), which ends its fetch.
    // Its files live in a folder of their own, removed when the offer ends
    // (by the fetch itself when the offer ends while it runs). A fetch that
    // ran out of disk space is not started again for the same offer.
    struct PasteOffer {
        std::atomic<bool> ended{false};
        std::mutex lock;
        bool fetching = false;
        bool noSpace = false;
        std::string folder;
    };
    static void RemovePasteOfferFiles(PasteOffer& offer);
    bool FetchRemoteFiles(const filetranspkt::T_FileList& list, const std::string& target, uint32_t tag,
                          std::vector<std::string>* paths, const std::shared_ptr<PasteOffer>& offer);
    // ReadRemoteFile that also gives up once stop() says so (asked at each
    // wake; WakeReads wakes it).
    unsigned ReadRemoteFileUntil(uint16_t transferId, const std::string& target, uint32_t tag, const std::string& path,
                                 uint8_t* buffer, uint32_t capacity, uint32_t* bytesRead, uint64_t offset,
                                 bool* finished, const std::function<bool()>& stop);
    void RemovePasteFolder();
    void AnnounceLocalClipboard();
    void StoreChunk(const std::string& target, const filetranspkt::T_DataReply& reply);
    // Under the chunk lock: the transfer's requests and replies, and its
    // stream, forgotten; the requests to make so the transfer has readAhead
    // out past the reader.
    void DropChunksLocked(const StreamKey& stream);
    void FillWindow(const StreamKey& key, ReadStream& stream, std::vector<uint64_t>* ask);
    // Wakes the reads waiting for replies (to see a stop or a drop).
    void WakeReads();
    void SendThreadProc();
    bool SendFileLoop();
    void SendFileChunks();
    bool SendOneChunk(const std::string& target, SendState& state, std::vector<uint8_t>& data,
                      std::vector<uint8_t>* packet);
    void CloseTransfers();
    void PassToChild(const std::string& target, uint32_t tag, const uint8_t* data, size_t length);
    void OnRelaySendError(const uint8_t* packet, size_t length, uint32_t tag, const std::string& target);
    void TcpThreadProc();
    void TcpRelayLoop();
    bool StartRelayChild(int port);
    void ForgetSecret();
    void ReadRelayFrames(CKQTcpServer* server);

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_pace{0};
    int m_mode = 0;
    CFileTransCallBackImpl* m_sink = nullptr;
    AnnounceHandler m_announce;
    Timings m_timings;
    CServedFiles m_served;
    bool m_useClipboard = true;
    std::unique_ptr<win::Clipboard> m_clipboard;  // started and stopped with the manager

    std::mutex m_chunkLock;
    std::condition_variable m_chunkArrived;     // with the chunk lock: a reply, a drop or the stop
    std::map<ReadKey, Chunk> m_reads;           // the offsets asked for, with what arrived for them
    std::map<StreamKey, ReadStream> m_streams;  // the remote files being read

    std::mutex m_transferLock;
    std::condition_variable m_requestArrived;
    std::map<std::string, std::deque<Request>> m_requests;
    bool m_localChanged = false;  // the desktop's clipboard changed: announce it
    std::deque<Placement> m_placements;  // remote announcements for the clipboard (the latest)

    std::mutex m_pasteFolderLock;
    std::string m_pasteFolder;  // made on the first paste, removed by Stop
    int m_pasteFolderLockFd = -1;  // the lock that tells the folder's process lives

    std::map<std::pair<std::string, uint16_t>, SendState> m_transfers;  // sender thread only
    std::mutex m_transferCountLock;
    size_t m_transferCount = 0;
    std::thread m_sender;
    // The shortest time between two progress reports of a paste.
    static constexpr int kProgressEveryMs = 250;

    // Relay mode. The relay thread owns the frame and proof state; the use
    // lock keeps the TCP server alive while a packet is sent to the child.
    static constexpr size_t kRelaySecretSize = 64;  // hex of 32 random bytes
    std::thread m_relay;
    std::string m_relayProgram;
    int m_relayProofMs = 2000;
    bool m_relayChildStarted = false;
    std::atomic<int> m_relayPort{0};
    std::atomic<int> m_relayChildPid{0};
    std::string m_relaySecret;      // relay thread only; cleared once spent
    std::string m_relaySecretFile;  // relay thread only
    std::string m_proof;            // what the client sent of the secret
    std::chrono::steady_clock::time_point m_proofSince;
    std::vector<uint8_t> m_frame;
    size_t m_frameTotal = 0;
    std::shared_mutex m_relayUse;
    std::atomic<bool> m_relayProven{false};
    bool m_relayEnded = false;
};
