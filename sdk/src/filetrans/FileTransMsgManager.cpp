#include "filetrans/FileTransMsgManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <shared_mutex>

#include "KQTcpServer.h"
#include "RelayFrames.h"
#include "codepage.h"
#include "filetrans/FileTransUtil.h"
#include "filetrans/RemotePaste.h"
#include "process.h"
#include "tracery.h"
#include "winpath.h"

using namespace filetranspkt;

namespace {
std::mutex g_managerMutex;
std::shared_mutex g_useLock;  // held shared while a packet or a read uses the instance
CFileTransMsgManager* g_manager = nullptr;
bool g_released = false;
// Set on the manager's threads that call the sink (and so the host): the
// sender thread, and a paste's fetch while it runs (FetchRemoteFiles).
thread_local bool t_ownThread = false;

const char* ReadResultName(E_FILETRANS_READ result) {
    switch (result) {
    case emFileTransNotMarked:
        return "not a file-transfer packet";
    case emFileTransShort:
        return "short";
    case emFileTransPastEnd:
        return "length past the end";
    case emFileTransNameTooLong:
        return "name too long";
    case emFileTransDigestMismatch:
        return "md5 differs";
    case emFileTransBadCompressed:
        return "bad compressed list";
    case emFileTransUnknownKind:
        return "unknown kind";
    case emFileTransEmptyList:
        return "empty list";
    case emFileTransOddText:
        return "odd text length";
    case emFileTransBadData:
        return "data past the file";
    case emFileTransUnknownOp:
        return "unknown operation";
    default:
        return "read";
    }
}
}  // namespace

CFileTransMsgManager* CFileTransMsgManager::GetInstance() {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    if (g_manager == nullptr && !g_released) g_manager = new CFileTransMsgManager();
    return g_manager;
}

CFileTransMsgManager* CFileTransMsgManager::Current() {
    std::lock_guard<std::mutex> lock(g_managerMutex);
    return g_manager;
}

bool CFileTransMsgManager::Release() {
    CFileTransMsgManager* manager = Retire();
    if (manager == nullptr) return false;
    manager->Stop();
    delete manager;
    return true;
}

bool CFileTransMsgManager::OnOwnThread() { return t_ownThread; }

CFileTransMsgManager* CFileTransMsgManager::Retire() {
    {
        // A read waiting for a reply is woken and gives up.
        std::lock_guard<std::mutex> lock(g_managerMutex);
        if (g_manager != nullptr) {
            g_manager->m_stop = true;
            g_manager->WakeReads();
        }
    }
    CFileTransMsgManager* manager;
    {
        std::unique_lock<std::shared_mutex> use(g_useLock);  // waits for packets and reads under way
        std::lock_guard<std::mutex> lock(g_managerMutex);
        manager = g_manager;
        g_manager = nullptr;
        g_released = true;
    }
    return manager;
}

bool CFileTransMsgManager::HandlePacket(const std::string& target, uint32_t tag, const uint8_t* data, size_t length) {
    std::shared_lock<std::shared_mutex> use(g_useLock);
    CFileTransMsgManager* manager = Current();
    if (manager == nullptr) return false;
    manager->clipboard_dataproc(target, tag, data, length);
    return true;
}

unsigned CFileTransMsgManager::ReadRemoteFileOf(uint16_t transferId, const std::string& target, uint32_t tag,
                                                const std::string& path, uint8_t* buffer, uint32_t capacity,
                                                uint32_t* bytesRead, uint64_t offset, bool* finished) {
    std::shared_lock<std::shared_mutex> use(g_useLock);
    CFileTransMsgManager* manager = Current();
    if (manager == nullptr) {
        *bytesRead = 0;
        *finished = true;
        return 0;
    }
    return manager->ReadRemoteFile(transferId, target, tag, path, buffer, capacity, bytesRead, offset, finished);
}

CFileTransMsgManager::~CFileTransMsgManager() {
    Stop();
    CloseTransfers();
}

void CFileTransMsgManager::SetMode(int mode) { m_mode = mode; }

int CFileTransMsgManager::Start(CFileTransCallBackImpl* sink) {
    if (m_started) return 0;
    m_sink = sink;
    m_stop = false;
    if ((m_mode == 1 || m_mode == 2) && m_useClipboard) {
        m_clipboard.reset(new win::Clipboard());
        // On the clipboard's thread: only note the change for the sender.
        m_clipboard->SetChangeHandler([this] {
            {
                std::lock_guard<std::mutex> lock(m_transferLock);
                m_localChanged = true;
            }
            m_requestArrived.notify_all();
        });
        if (!m_clipboard->Open()) {
            LOG_INFO("no desktop clipboard: remote text is not placed");
            m_clipboard.reset();
        } else {
            const int removed = RemoveLeftoverPastes();
            if (removed > 0) LOG_INFO("%d folders of pasted files left by earlier runs removed", removed);
        }
    }
    if (m_mode == 1 || m_mode == 2) {
        try {
            m_sender = std::thread(&CFileTransMsgManager::SendThreadProc, this);
        } catch (const std::system_error&) {
            return -1;
        }
    } else if (m_mode == 0) {
        try {
            m_relay = std::thread(&CFileTransMsgManager::TcpThreadProc, this);
        } catch (const std::system_error&) {
            return -1;
        }
    }
    m_started = true;
    return 0;
}

int CFileTransMsgManager::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_transferLock);
        m_stop = true;
    }
    m_requestArrived.notify_all();
    WakeReads();
    if (m_sender.joinable()) {
        // Stopped on the sender thread itself only by a host that exits from
        // its callback: the thread never returns to its loop.
        if (m_sender.get_id() == std::this_thread::get_id()) {
            m_sender.detach();
        } else {
            m_sender.join();
        }
    }
    if (m_relay.joinable()) {
        m_relay.join();
        // Nobody sends to the child once the relay is down.
        std::unique_lock<std::shared_mutex> relayUse(m_relayUse);
        m_relayProven = false;
        CKQTcpServer::DeleteInstance();
        ForgetSecret();
    }
    if (m_clipboard) m_clipboard->Close();
    m_clipboard.reset();
    {
        std::lock_guard<std::mutex> lock(m_transferLock);
        m_placements.clear();
    }
    RemovePasteFolder();
    m_started = false;
    return 0;
}

int CFileTransMsgManager::Send(const std::vector<uint8_t>& packet, uint32_t tag, const std::string& target) {
    if (m_sink == nullptr || packet.empty()) return 0;
    return m_sink->FileTransDataCallBack(packet.data(), packet.size(), tag, target);
}

void CFileTransMsgManager::clipboard_dataproc(std::string target, uint32_t tag, const uint8_t* data, size_t length) {
    if (!m_started || m_stop) {
        LOG_INFO("clipboard manager not init, packet dropped");
        return;
    }
    if (m_mode == 0) {
        PassToChild(target, tag, data, length);
        return;
    }
    T_FileTransPacket packet;
    const E_FILETRANS_READ result = ReadFileTransPacket(data, length, &packet);
    if (result == emFileTransNotMarked) return;
    if (result != emFileTransRead) {
        LOG_INFO("file-transfer packet 0x%02X from %s dropped: %s", packet.op, target.c_str(), ReadResultName(result));
        return;
    }
    switch (packet.op) {
    case kOpAnnounce:
        if (m_announce) {
            m_announce(packet.announce, tag, target);
        } else {
            PlaceAnnouncement(packet.announce, tag, target);
        }
        break;
    case kOpData:
        StoreChunk(target, packet.reply);
        break;
    case kOpRequestFile:
    case kOpEnd: {
        Request request;
        request.kind = packet.op == kOpRequestFile ? 0 : 2;
        request.tag = tag;
        request.fileIndex = packet.request.fileIndex;
        request.transferId = packet.request.transferId;
        request.name = packet.request.name;
        {
            std::lock_guard<std::mutex> lock(m_transferLock);
            m_requests[target].push_back(std::move(request));
        }
        m_requestArrived.notify_all();
        break;
    }
    case kOpRequestData: {
        std::vector<uint8_t> reply;
        m_served.AnswerDataRequest(packet.dataRequest, &reply);
        Send(reply, tag, target);
        break;
    }
    default:
        break;  // 0xA1 and the rest: ignored
    }
}

void CFileTransMsgManager::PlaceAnnouncement(const T_Announce& announce, uint32_t tag, const std::string& target) {
    if (!m_clipboard) return;
    if (announce.kind != kKindText && announce.kind != kKindFileList && announce.kind != kKindCompressedList) return;
    {
        // The sender thread places it: this thread must stay free to take
        // the replies of a paste that the clipboard may be fetching.
        std::lock_guard<std::mutex> lock(m_transferLock);
        m_placements.push_back(Placement{announce, tag, target});
        while (m_placements.size() > 1) m_placements.pop_front();  // only the latest counts
    }
    m_requestArrived.notify_all();
}

void CFileTransMsgManager::PlaceOnClipboard(const Placement& placement) {
    const T_Announce& announce = placement.announce;
    if (announce.kind != kKindText) {
        const T_FileList list = announce.list;
        const std::string target = placement.target;
        const uint32_t tag = placement.tag;
        // A paste replaced on the clipboard stops its fetch at once: it
        // would hold back the paste that replaced it and fetch for nobody.
        auto offer = std::make_shared<PasteOffer>();
        const bool placed = m_clipboard->SetFilesOnRequest(
            [this, list, target, tag, offer](std::vector<std::string>* paths) {
                return FetchRemoteFiles(list, target, tag, paths, offer);
            },
            [this, offer] {
                // The clipboard's thread: the reads are woken, and the files
                // go now unless the fetch still runs (it removes them then).
                offer->ended = true;
                WakeReads();
                RemovePasteOfferFiles(*offer);
            });
        if (!placed) LOG_INFO("remote file list not placed on the clipboard");
        return;
    }
    std::u16string wide(announce.text.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<uint8_t>(announce.text[2 * i]) |
                                        (static_cast<uint8_t>(announce.text[2 * i + 1]) << 8));
    }
    if (!m_clipboard->SetText(win::WideToUtf8(wide))) LOG_INFO("remote text not placed on the clipboard");
}

bool CFileTransMsgManager::FetchRemoteFiles(const T_FileList& list, const std::string& target, uint32_t tag,
                                            std::vector<std::string>* paths, const std::shared_ptr<PasteOffer>& offer) {
    const std::function<bool()> stop = [this, offer] { return m_stop.load() || offer->ended.load(); };
    // The sink's calls below run the host's callbacks, which may release the
    // manager from this thread (see Retire).
    struct InFetch {
        InFetch() { t_ownThread = true; }
        ~InFetch() { t_ownThread = false; }
    } inFetch;
    // A fetch that the manager's stop ended tells nobody: the release was
    // the host's own.
    const auto report = [this, &target](int state, uint64_t done, uint64_t total) {
        if (m_sink != nullptr && !m_stop) m_sink->OnPasteProgress(target, state, done, total);
    };
    {
        std::lock_guard<std::mutex> lock(offer->lock);
        // Out of space once: the same files would fill the disk again from
        // the start, and the player has heard of the failure.
        if (offer->noSpace || stop()) return false;
        offer->fetching = true;
    }
    // The end of the fetch: what it made goes when it failed or when the
    // offer ended meanwhile; else it stays until the offer ends.
    struct Done {
        const std::shared_ptr<PasteOffer>& offer;
        bool ok = false;
        ~Done() {
            {
                std::lock_guard<std::mutex> lock(offer->lock);
                offer->fetching = false;
            }
            if (!ok || offer->ended) RemovePasteOfferFiles(*offer);
        }
    } done{offer};
    const std::string session = PasteFolder();
    if (session.empty()) return false;
    std::string folder = session + "/paste-XXXXXX";
    if (::mkdtemp(&folder[0]) == nullptr) {
        LOG_INFO("no folder for pasted files: %d", errno);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(offer->lock);
        offer->folder = folder;
    }
    // A file read only up to its announced size (or not to its end) may
    // still have requests out: they are forgotten once the fetch is over.
    std::set<uint16_t> transfers;
    auto read = [this, &target, tag, &transfers, &stop](uint16_t transferId, const std::string& path,
                                                        uint8_t* buffer, uint32_t capacity, uint64_t offset,
                                                        bool* finished) {
        transfers.insert(transferId);
        uint32_t got = 0;
        return ReadRemoteFileUntil(transferId, target, tag, path, buffer, capacity, &got, offset, finished, stop);
    };
    struct Forget {
        CFileTransMsgManager* manager;
        const std::string& target;
        const std::set<uint16_t>& transfers;
        ~Forget() {
            for (uint16_t id : transfers) manager->DropChunks(target, id);
        }
    } forget{this, target, transfers};
    // The host hears of the fetch at its start, at most every
    // kProgressEveryMs while it runs, and at its end.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport;
    uint64_t allBytes = 0;
    auto progress = [&](uint64_t done, uint64_t total) {
        allBytes = total;
        const Clock::time_point now = Clock::now();
        if (done != 0 && done != total && now - lastReport < std::chrono::milliseconds(kProgressEveryMs)) return;
        lastReport = now;
        report(CFileTransCallBackImpl::kPasteFetching, done, total);
    };
    int localError = 0;
    if (!CRemotePaste::Fetch(list, folder, read, stop, paths, progress, &localError)) {
        LOG_INFO("remote files of %zu entries not fetched", list.entries.size());
        if (localError == ENOSPC || localError == EDQUOT) {
            LOG_INFO("no space for the pasted files in %s: not fetched again", session.c_str());
            std::lock_guard<std::mutex> lock(offer->lock);
            offer->noSpace = true;
        }
        report(CFileTransCallBackImpl::kPasteFailed, 0, allBytes);
        return false;
    }
    done.ok = true;
    report(CFileTransCallBackImpl::kPasteFetched, allBytes, allBytes);
    return true;
}

void CFileTransMsgManager::RemovePasteOfferFiles(PasteOffer& offer) {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(offer.lock);
        if (offer.fetching) return;  // the fetch removes them at its end
        folder.swap(offer.folder);
    }
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);  // links inside are removed, not followed
}

namespace {
// The lock file inside a process's paste folder, held while the process lives.
constexpr const char* kPasteLockName = ".lock";
constexpr const char* kPasteFolderPrefix = "clipboard-";
// A lock file in the library's cache folder: held shared while a process
// makes its paste folder and locks it, exclusive while the folders of gone
// processes are cleared. A folder being made has its lock file but not yet
// its lock: without this, a clearer in another process took it for a
// leftover and removed it from under its maker.
constexpr const char* kPasteMakingLockName = ".making";

// Holds the making lock of the library's cache folder (mode: LOCK_SH or
// LOCK_EX) until it goes; held() is false when the lock file cannot be used.
class MakingLock {
public:
    MakingLock(const std::string& cache, int mode) {
        const std::string path = win::JoinPath(cache, kPasteMakingLockName);
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        int rc;
        do {
            rc = ::flock(m_fd, mode);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~MakingLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    MakingLock(const MakingLock&) = delete;
    MakingLock& operator=(const MakingLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
}  // namespace

std::string CFileTransMsgManager::PasteFolder() {
    std::lock_guard<std::mutex> lock(m_pasteFolderLock);
    if (!m_pasteFolder.empty()) return m_pasteFolder;
    // On disk: pasted files may be large, and the runtime folder is RAM.
    const std::string cache = win::UserCacheFolder(kCacheFolderName);
    if (cache.empty()) {
        LOG_INFO("no cache folder for pasted files: %d", errno);
        return std::string();
    }
    // No clearing of leftovers meanwhile: the folder is a leftover's look-alike
    // until its lock is held.
    const MakingLock making(cache, LOCK_SH);
    if (!making.held()) {
        LOG_INFO("no lock for making the paste folder: %d", errno);
        return std::string();
    }
    std::string folder = win::JoinPath(cache, std::string(kPasteFolderPrefix) + "XXXXXX");
    if (::mkdtemp(&folder[0]) == nullptr) return std::string();  // made 0700
    const std::string lockPath = win::JoinPath(folder, kPasteLockName);
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return std::string();
    }
    m_pasteFolderLockFd = fd;
    m_pasteFolder = folder;
    return m_pasteFolder;
}

void CFileTransMsgManager::RemovePasteFolder() {
    std::lock_guard<std::mutex> lock(m_pasteFolderLock);
    if (m_pasteFolder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_pasteFolder, ignored);  // links inside are removed, not followed
    m_pasteFolder.clear();
    if (m_pasteFolderLockFd >= 0) ::close(m_pasteFolderLockFd);
    m_pasteFolderLockFd = -1;
}

int CFileTransMsgManager::RemoveLeftoverPastes() {
    const std::string cache = win::UserCacheFolder(kCacheFolderName);
    if (cache.empty()) return 0;
    // No process makes its folder meanwhile (see kPasteMakingLockName).
    const MakingLock clearing(cache, LOCK_EX);
    if (!clearing.held()) return 0;
    int removed = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(cache, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kPasteFolderPrefix, 0) != 0 || !it->is_directory() || it->is_symlink()) continue;
        // A folder whose lock nobody holds belongs to a process that is gone.
        const std::string lockPath = win::JoinPath(it->path().string(), kPasteLockName);
        const int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // being made, or not ours
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            if (std::filesystem::remove_all(it->path(), ignored) > 0) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

void CFileTransMsgManager::AnnounceLocalClipboard() {
    if (!m_clipboard) return;
    std::vector<std::string> paths;
    if (m_clipboard->GetFiles(&paths, std::chrono::milliseconds(400))) {
        AnnounceLocalFiles(paths);
        return;
    }
    std::string utf8;
    if (!m_clipboard->GetText(&utf8, std::chrono::milliseconds(400))) return;
    const std::u16string wide = win::Utf8ToWide(utf8);
    std::string utf16le;
    utf16le.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        utf16le += static_cast<char>(c & 0xFF);
        utf16le += static_cast<char>(c >> 8);
    }
    std::vector<uint8_t> packet;
    if (!BuildTextAnnounce(utf16le, &packet)) {
        // An announcement is one data-channel message below kAnnounceCap
        // bytes, and the game machine reads no other form of text: the
        // player hears that the game keeps its old clipboard.
        LOG_WARNING("clipboard text of %zu characters (%zu bytes) not announced: announcements stop below %zu bytes",
                    wide.size(), utf16le.size() + kAnnounceMinSize, kAnnounceCap);
        if (m_sink) m_sink->OnLocalClipboardNotSent(CFileTransCallBackImpl::kNotSentText, wide.size());
        return;
    }
    Send(packet, 0xFFFFFFFFu, "alluser");  // target text fixed by the design
}

bool CFileTransMsgManager::AnnounceLocalFiles(const std::vector<std::string>& paths) {
    filetransutil::T_LocalFileList local;
    if (!filetransutil::GetFileAttributeList(paths, &local)) {
        LOG_INFO("copied files not announced: %zu paths unreadable or too many", paths.size());
        return false;
    }
    std::vector<uint8_t> packet;
    if (!BuildFileListAnnounce(local.list, &packet)) {
        LOG_WARNING("file list of %zu entries not announced: too large for an announcement (below %zu bytes)",
                    local.list.entries.size(), kAnnounceCap);
        if (m_sink) m_sink->OnLocalClipboardNotSent(CFileTransCallBackImpl::kNotSentFiles, local.list.entries.size());
        return false;
    }
    // Served from the moment they are offered, and only once they are.
    m_served.SetServedFiles(local.served);
    Send(packet, 0xFFFFFFFFu, "alluser");  // target text fixed by the design
    return true;
}

void CFileTransMsgManager::StoreChunk(const std::string& target, const T_DataReply& reply) {
    {
        std::lock_guard<std::mutex> lock(m_chunkLock);
        auto it = m_reads.find(ReadKey(target, {reply.transferId, reply.offset}));
        if (it == m_reads.end() || it->second.arrived) {
            LOG_INFO("file-transfer reply %u at %llu from %s not asked for, dropped", reply.transferId,
                     static_cast<unsigned long long>(reply.offset), target.c_str());
            return;
        }
        Chunk& chunk = it->second;
        chunk.arrived = true;
        chunk.fileSize = reply.fileSize;
        if (reply.status != kReplyData || reply.length == 0) {
            chunk.noData = true;
            chunk.last = true;
        } else {
            chunk.data.assign(reply.data, reply.data + reply.length);
            chunk.last = reply.offset + reply.length == reply.fileSize;
        }
    }
    m_chunkArrived.notify_all();
}

int CFileTransMsgManager::requestReSendFileOffset(const std::string& target, uint32_t tag, const std::string& path,
                                                  uint64_t offset, uint16_t transferId) {
    std::vector<uint8_t> packet;
    if (!BuildRequestData(offset, transferId, path, &packet)) return 0;
    return Send(packet, tag, target);
}

void CFileTransMsgManager::DropChunks(const std::string& target, uint16_t transferId) {
    {
        std::lock_guard<std::mutex> lock(m_chunkLock);
        DropChunksLocked(StreamKey(target, transferId));
    }
    m_chunkArrived.notify_all();
}

void CFileTransMsgManager::DropChunksLocked(const StreamKey& stream) {
    auto it = m_reads.lower_bound(ReadKey(stream.first, {stream.second, 0}));
    while (it != m_reads.end() && it->first.first == stream.first && it->first.second.first == stream.second)
        it = m_reads.erase(it);
    m_streams.erase(stream);
}

void CFileTransMsgManager::FillWindow(const StreamKey& key, ReadStream& stream, std::vector<uint64_t>* ask) {
    if (!stream.sizeKnown) return;  // the first reply gives the size
    size_t out = 0;
    auto it = m_reads.lower_bound(ReadKey(key.first, {key.second, 0}));
    for (; it != m_reads.end() && it->first.first == key.first && it->first.second.first == key.second; ++it) ++out;
    const auto now = std::chrono::steady_clock::now();
    while (out < static_cast<size_t>(std::max(1, m_timings.readAhead)) && stream.next < stream.size) {
        Chunk& chunk = m_reads[ReadKey(key.first, {key.second, stream.next})];
        chunk = Chunk();
        chunk.asked = now;
        ask->push_back(stream.next);
        stream.next += kReplyDataMax;
        ++out;
    }
}

void CFileTransMsgManager::WakeReads() {
    { std::lock_guard<std::mutex> lock(m_chunkLock); }  // a read between its test and its wait sees the flag
    m_chunkArrived.notify_all();
}

int CFileTransMsgManager::SendStatus(const std::string& target, uint32_t tag, uint32_t code, uint16_t fileIndex,
                                     uint16_t transferId) {
    std::vector<uint8_t> packet;
    BuildStatus(code, fileIndex, transferId, &packet);
    return Send(packet, tag, target);
}

unsigned CFileTransMsgManager::ReadRemoteFile(uint16_t transferId, const std::string& target, uint32_t tag,
                                              const std::string& path, uint8_t* buffer, uint32_t capacity,
                                              uint32_t* bytesRead, uint64_t offset, bool* finished) {
    return ReadRemoteFileUntil(transferId, target, tag, path, buffer, capacity, bytesRead, offset, finished, nullptr);
}

unsigned CFileTransMsgManager::ReadRemoteFileUntil(uint16_t transferId, const std::string& target, uint32_t tag,
                                                   const std::string& path, uint8_t* buffer, uint32_t capacity,
                                                   uint32_t* bytesRead, uint64_t offset, bool* finished,
                                                   const std::function<bool()>& stop) {
    using Clock = std::chrono::steady_clock;
    *bytesRead = 0;
    *finished = false;
    const auto stopped = [&] { return m_stop.load() || (stop && stop()); };
    if (path.size() > kLongNameMax || stopped()) {
        *finished = true;
        return 0;
    }
    const StreamKey streamKey(target, transferId);
    const ReadKey key(target, {transferId, offset});
    auto askFor = [&](const std::vector<uint64_t>& offsets) {
        for (uint64_t at : offsets) {
            if (requestReSendFileOffset(target, tag, path, at, transferId) <= 0)
                LOG_INFO("file-transfer request for %s at %llu could not be sent", path.c_str(),
                         static_cast<unsigned long long>(at));
        }
    };
    std::vector<uint64_t> ask;
    {
        std::lock_guard<std::mutex> lock(m_chunkLock);
        auto found = m_streams.find(streamKey);
        if (found != m_streams.end() && (found->second.path != path || found->second.tag != tag))
            DropChunksLocked(streamKey);  // the transfer id now reads another file
        ReadStream& stream = m_streams[streamKey];
        stream.path = path;
        stream.tag = tag;
        auto it = m_reads.find(key);
        if (it == m_reads.end()) {
            // Not asked for yet: the reader is somewhere else than the
            // requests out, which it will never read. Start from here.
            const ReadStream kept = stream;
            DropChunksLocked(streamKey);
            ReadStream& fresh = m_streams[streamKey];
            fresh = kept;
            fresh.next = offset + kReplyDataMax;
            Chunk& chunk = m_reads[key];
            chunk.asked = Clock::now();
            ask.push_back(offset);
        } else {
            // What lies before the reader is never read.
            auto before = m_reads.lower_bound(ReadKey(target, {transferId, 0}));
            while (before != it) before = m_reads.erase(before);
        }
        FillWindow(streamKey, m_streams[streamKey], &ask);
    }
    askFor(ask);

    auto giveUp = [&] {
        DropChunks(target, transferId);
        *finished = true;
        return 0u;
    };
    std::unique_lock<std::mutex> lock(m_chunkLock);
    for (;;) {
        if (stopped()) {
            lock.unlock();
            return giveUp();
        }
        auto it = m_reads.find(key);
        if (it == m_reads.end()) {
            lock.unlock();
            return giveUp();  // dropped by someone else
        }
        Chunk& waiting = it->second;
        if (waiting.arrived) {
            Chunk chunk = std::move(waiting);
            m_reads.erase(it);
            ReadStream& stream = m_streams[streamKey];
            if (stream.sizeKnown && stream.size != chunk.fileSize) {
                LOG_INFO("remote file %s changed size from %llu to %llu while read, read ended", path.c_str(),
                         static_cast<unsigned long long>(stream.size), static_cast<unsigned long long>(chunk.fileSize));
                lock.unlock();
                return giveUp();
            }
            if (!chunk.noData) {
                stream.sizeKnown = true;
                stream.size = chunk.fileSize;
            }
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(capacity, chunk.data.size()));
            if (n > 0) std::memcpy(buffer, chunk.data.data(), n);
            *bytesRead = n;
            if (chunk.last && n == chunk.data.size()) {
                *finished = true;
                DropChunksLocked(streamKey);
                return n;
            }
            ask.clear();
            if (n == chunk.data.size()) FillWindow(streamKey, stream, &ask);
            lock.unlock();
            askFor(ask);
            return n;
        }
        const Clock::time_point due = waiting.asked + std::chrono::milliseconds(m_timings.resendMs);
        if (Clock::now() >= due) {
            waiting.asked = Clock::now();
            const int resends = ++waiting.resends;
            lock.unlock();
            if (requestReSendFileOffset(target, tag, path, offset, transferId) <= 0 || resends >= m_timings.maxResends)
                return giveUp();
            lock.lock();
            continue;
        }
        m_chunkArrived.wait_until(lock, due);
    }
}

void CFileTransMsgManager::SendThreadProc() {
    // The sink's calls of this thread run the host's callbacks, which may
    // release the manager from here (see Retire).
    t_ownThread = true;
    while (!m_stop) {
        if (!SendFileLoop()) continue;
        SendFileChunks();
    }
}

// One round's requests; true when chunks are pushed after them.
bool CFileTransMsgManager::SendFileLoop() {
    std::unique_lock<std::mutex> lock(m_transferLock);
    m_requestArrived.wait(lock,
                          [&] { return m_stop || !m_requests.empty() || m_localChanged || !m_placements.empty(); });
    if (m_stop) return false;
    if (!m_placements.empty()) {
        const Placement placement = std::move(m_placements.front());
        m_placements.pop_front();
        lock.unlock();
        if (m_clipboard) PlaceOnClipboard(placement);
        return false;
    }
    if (m_localChanged) {
        m_localChanged = false;
        lock.unlock();
        AnnounceLocalClipboard();
        return false;
    }
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        if (it->second.empty()) continue;
        const std::string target = it->first;
        const Request request = it->second.front();
        it->second.pop_front();
        if (request.kind == 0) {
            const auto key = std::make_pair(target, request.transferId);
            auto found = m_transfers.find(key);
            if (found != m_transfers.end() && found->second.fd >= 0) ::close(found->second.fd);
            SendState& state = m_transfers[key];
            state = SendState();
            state.fileIndex = request.fileIndex;
            state.transferId = request.transferId;
            state.tag = request.tag;
            state.path = request.name;
            uint64_t size = 0;
            const int fd = m_served.Open(request.name, &size);
            if (fd < 0) {
                m_transfers.erase(key);
                for (auto q = m_requests.begin(); q != m_requests.end();)
                    q = q->second.empty() ? m_requests.erase(q) : std::next(q);
                lock.unlock();
                SendStatus(target, request.tag, kStatusNotOffered, request.fileIndex, request.transferId);
                LOG_INFO("file %s not served: %d", request.name.c_str(), errno);
                std::lock_guard<std::mutex> count(m_transferCountLock);
                m_transferCount = m_transfers.size();
                return false;
            }
            // The file is opened again for each round's chunks
            // (SendFileChunks): the peer may start transfers under every id
            // and never end them, and none may hold a descriptor meanwhile.
            ::close(fd);
            state.size = size;
        } else {
            if (request.transferId != 0) {
                auto found = m_transfers.find(std::make_pair(target, request.transferId));
                if (found != m_transfers.end()) {
                    if (found->second.fd >= 0) ::close(found->second.fd);
                    m_transfers.erase(found);
                }
            }
            for (auto q = m_requests.begin(); q != m_requests.end();)
                q = q->second.empty() ? m_requests.erase(q) : std::next(q);
            std::lock_guard<std::mutex> count(m_transferCountLock);
            m_transferCount = m_transfers.size();
            return false;
        }
    }
    for (auto q = m_requests.begin(); q != m_requests.end();)
        q = q->second.empty() ? m_requests.erase(q) : std::next(q);
    std::lock_guard<std::mutex> count(m_transferCountLock);
    m_transferCount = m_transfers.size();
    return true;
}

void CFileTransMsgManager::Throttle(int pace, bool sleep, int* count, int* waitMs) {
    if (pace < 3072) return;  // count and wait as they are
    if (pace <= 6144) {
        if (sleep) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        *waitMs = 6;
        if (*count > 1) --*count;
    } else if (pace <= 9215) {
        if (sleep) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        *waitMs = 400;
        *count = 1;
    } else if (pace <= 12287) {
        *waitMs = 1000;
        *count = 1;
    } else {
        *waitMs = 10;
        *count = 0;
    }
}

void CFileTransMsgManager::SendFileChunks() {
    std::vector<uint8_t> data(kPushDataMax);
    std::vector<uint8_t> packet;
    int roundWaitMs = 0;
    bool ended = false;
    for (auto entry = m_transfers.begin(); entry != m_transfers.end();) {
        SendState& state = entry->second;
        if (state.offset == state.size) {
            ++entry;
            continue;
        }
        int count = 1;
        int waitMs = 0;
        Throttle(m_pace.load(), false, &count, &waitMs);
        roundWaitMs = std::max(roundWaitMs, waitMs);
        bool failed = false;
        // Open for this round only, and only while the latest local
        // announcement still serves the very file the transfer started on:
        // a transfer holds no descriptor between rounds (nor once finished),
        // and one whose file is no longer served ends here.
        uint64_t sizeNow = 0;
        state.fd = m_served.Open(state.path, &sizeNow);
        for (int chunk = 0; chunk < count && state.offset < state.size; ++chunk) {
            if (!SendOneChunk(entry->first.first, state, data, &packet)) {
                failed = true;
                break;
            }
        }
        if (state.fd >= 0) ::close(state.fd);
        state.fd = -1;
        if (!failed) {
            ++entry;
            continue;
        }
        // Not sent (no file, a refusal, or no session has the link): the
        // transfer ends here, as its end request would end it, and its file
        // is closed. Ended at once, not by a request queued behind others:
        // rounds run only for requests, and a transfer left waiting for its
        // turn would keep its file open until the manager goes.
        LOG_INFO("pushed transfer %u to %s ended: a chunk was not sent", state.transferId, entry->first.first.c_str());
        entry = m_transfers.erase(entry);
        ended = true;
    }
    if (ended) {
        std::lock_guard<std::mutex> count(m_transferCountLock);
        m_transferCount = m_transfers.size();
    }
    if (roundWaitMs > 0) {
        // The round's closing wait; Stop cuts it short.
        std::unique_lock<std::mutex> lock(m_transferLock);
        m_requestArrived.wait_for(lock, std::chrono::milliseconds(roundWaitMs), [&] { return m_stop.load(); });
    }
}

bool CFileTransMsgManager::SendOneChunk(const std::string& target, SendState& state, std::vector<uint8_t>& data,
                                        std::vector<uint8_t>* packet) {
    if (state.fd < 0 || state.offset > static_cast<uint64_t>(LLONG_MAX)) return false;
    const uint64_t left = state.size - state.offset;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPushDataMax));
    const ssize_t n = ::pread(state.fd, data.data(), want, static_cast<off_t>(state.offset));
    // The sink answers how many sessions sent the packet: none (0) is a
    // chunk not sent, which ends the transfer as a refusal does.
    if (n <= 0 ||
        !BuildPushData(state.fileIndex, state.transferId, state.size, state.offset, data.data(),
                       static_cast<uint32_t>(n), packet) ||
        Send(*packet, state.tag, target) <= 0)
        return false;
    state.offset += static_cast<uint64_t>(n);
    return true;
}

// ---- relay mode

void CFileTransMsgManager::PassToChild(const std::string& target, uint32_t tag, const uint8_t* data, size_t length) {
    std::vector<uint8_t> frame;
    if (!relayframe::BuildRelayFrame(tag, target, data, length, &frame)) {
        LOG_INFO("packet for %s not relayed: target or packet too long", target.c_str());
        return;
    }
    std::shared_lock<std::shared_mutex> relayUse(m_relayUse);
    if (!m_relayProven) {
        LOG_INFO("clipboard relay not running, packet dropped");
        return;
    }
    CKQTcpServer* server = CKQTcpServer::GetInstance();
    if (server->Send(reinterpret_cast<const char*>(frame.data()), static_cast<int>(frame.size())) < 0)
        LOG_INFO("packet for %s not relayed to the child", target.c_str());
}

void CFileTransMsgManager::OnRelaySendError(const uint8_t* packet, size_t length, uint32_t tag,
                                            const std::string& target) {
    std::vector<uint8_t> report;
    if (!relayframe::BuildRelayFailure(packet, length, &report)) return;
    LOG_INFO("relayed packet of %s not passed on, child told", target.c_str());
    PassToChild(target, tag, report.data(), report.size());
}

void CFileTransMsgManager::TcpThreadProc() {
    while (!m_stop) TcpRelayLoop();
}

bool CFileTransMsgManager::StartRelayChild(int port) {
    uint8_t random[32];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    static const char kHex[] = "0123456789abcdef";
    std::string secret;
    for (uint8_t b : random) {
        secret += kHex[b >> 4];
        secret += kHex[b & 15];
    }
    const std::string folder = win::UserRuntimeFolder();
    if (folder.empty()) return false;
    std::string path = folder + "/relay-XXXXXX";
    const int fd = ::mkstemp(&path[0]);  // 0600 in a folder of this user only
    if (fd < 0) return false;
    const bool written = ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return false;
    }
    m_relaySecret = secret;
    m_relaySecretFile = path;
    const std::string program = m_relayProgram.empty() ? win::ProgramFile() : m_relayProgram;
    const std::vector<std::string> argv = {program,        "-port", std::to_string(port), std::to_string(::getpid()),
                                           "-secret-file", path};
    int pid = 0;
    if (!win::StartProcess(argv, &pid)) {
        LOG_ERROR("relay child %s not started", program.c_str());
        return false;
    }
    m_relayChildPid = pid;
    return true;
}

void CFileTransMsgManager::ForgetSecret() {
    if (!m_relaySecretFile.empty()) ::unlink(m_relaySecretFile.c_str());
    m_relaySecretFile.clear();
    std::fill(m_relaySecret.begin(), m_relaySecret.end(), '\0');
    m_relaySecret.clear();
}

void CFileTransMsgManager::TcpRelayLoop() {
    using Clock = std::chrono::steady_clock;
    CKQTcpServer* server = CKQTcpServer::GetInstance();
    if (m_relayEnded) {
        // The child went: the secret is spent, so no other child is taken.
        std::unique_lock<std::mutex> lock(m_transferLock);
        m_requestArrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_stop.load(); });
        return;
    }
    if (!m_relayChildStarted) {
        const int port = server->Listen(40000 + ::getpid() % 250);
        if (port <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        server->SetMaxClients(1);  // the child, or whoever is proving to be it
        m_relayPort = port;
        if (!StartRelayChild(port)) LOG_ERROR("clipboard relay child not started");
        m_relayChildStarted = true;
    }
    if (!m_relayProven) {
        // The one client must send the secret first, within the limit.
        if (server->ClientCount() == 0) {
            m_proof.clear();
            m_proofSince = Clock::time_point();
        } else if (m_proofSince == Clock::time_point()) {
            m_proofSince = Clock::now();
        } else if (Clock::now() - m_proofSince > std::chrono::milliseconds(m_relayProofMs)) {
            LOG_INFO("clipboard relay client sent no secret in time, dropped");
            server->DropClients();
            m_proof.clear();
            m_proofSince = Clock::time_point();
        }
        char buffer[kRelaySecretSize];
        const int n = server->Run(buffer, static_cast<int>(kRelaySecretSize - m_proof.size()));
        if (n < 0) {
            m_proof.clear();
            m_proofSince = Clock::time_point();
        } else if (n > 0) {
            m_proof.append(buffer, static_cast<size_t>(n));
        }
        if (m_proof.size() == kRelaySecretSize && !m_relaySecret.empty()) {
            unsigned char differ = 0;
            for (size_t i = 0; i < kRelaySecretSize; ++i)
                differ |= static_cast<unsigned char>(m_proof[i] ^ m_relaySecret[i]);
            m_proof.clear();
            m_proofSince = Clock::time_point();
            if (differ != 0) {
                LOG_INFO("clipboard relay client sent a wrong secret, dropped");
                server->DropClients();
                return;
            }
            // Proven once: nobody else can connect, and the secret is spent.
            server->StopListening();
            ForgetSecret();
            std::unique_lock<std::shared_mutex> relayUse(m_relayUse);
            m_relayProven = true;
            LOG_INFO("clipboard relay child connected");
        }
        return;
    }
    ReadRelayFrames(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CFileTransMsgManager::ReadRelayFrames(CKQTcpServer* server) {
    auto forget = [this] {
        m_frame.clear();
        m_frameTotal = 0;
    };
    // The 4-byte total first, then the rest of the frame.
    const size_t want = m_frameTotal == 0 ? 4 - m_frame.size() : m_frameTotal - m_frame.size();
    std::vector<char> buffer(want);
    const int n = server->Run(buffer.data(), static_cast<int>(want));
    auto end = [&] {
        forget();
        server->DropClients();
        std::unique_lock<std::shared_mutex> relayUse(m_relayUse);
        m_relayProven = false;  // the secret is spent: no other child is taken
        m_relayEnded = true;
    };
    if (n < 0) {
        LOG_INFO("clipboard relay child gone");
        end();
        return;
    }
    m_frame.insert(m_frame.end(), buffer.begin(), buffer.begin() + n);
    if (m_frameTotal == 0) {
        if (m_frame.size() < 4) return;
        uint32_t total = 0;
        if (!relayframe::RelayFrameTotal(m_frame.data(), &total)) {
            LOG_INFO("clipboard relay frame of a bad length, child dropped");
            end();
            return;
        }
        m_frameTotal = total;
    }
    if (m_frame.size() < m_frameTotal) return;
    relayframe::T_RelayFrame frame;
    if (relayframe::ReadRelayFrame(m_frame.data(), m_frame.size(), &frame)) {
        if (frame.payloadLength >= 3 && frame.payload[2] == kOpRequestData)
            LOG_INFO("relayed data request for %s", frame.target.c_str());
        std::vector<uint8_t> payload(frame.payload, frame.payload + frame.payloadLength);
        // Sent by no session (0) is refused as well: the child hears of it.
        if (m_sink == nullptr ||
            m_sink->FileTransDataCallBack(payload.data(), payload.size(), frame.tag, frame.target) <= 0) {
            LOG_ERROR("relayed packet for %s not sent", frame.target.c_str());
            OnRelaySendError(payload.data(), payload.size(), frame.tag, frame.target);
        }
    } else {
        LOG_INFO("clipboard relay frame refused");
    }
    forget();
}

void CFileTransMsgManager::CloseTransfers() {
    for (auto& entry : m_transfers)
        if (entry.second.fd >= 0) ::close(entry.second.fd);
    m_transfers.clear();
}

size_t CFileTransMsgManager::PushedTransferCount() {
    std::lock_guard<std::mutex> lock(m_transferCountLock);
    return m_transferCount;
}
