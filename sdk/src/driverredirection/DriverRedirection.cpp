#include "DriverRedirection.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "codepage.h"
#include "tracery.h"

using namespace drivepkt;

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kFileTimeEpochSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01

// The share-set key of a Windows path: its drive letter in upper case and ':'.
bool DriveKey(const std::string& path, std::string* key) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    key->assign(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    key->push_back(':');
    return true;
}

uint64_t FileTime(const struct timespec& t) {
    if (t.tv_sec < -static_cast<int64_t>(kFileTimeEpochSeconds)) return 0;
    return (static_cast<uint64_t>(t.tv_sec + static_cast<int64_t>(kFileTimeEpochSeconds))) * 10000000ull +
           static_cast<uint64_t>(t.tv_nsec) / 100;
}

uint64_t StatusTime(const struct timespec& t) { return t.tv_sec < 0 ? 0 : static_cast<uint64_t>(t.tv_sec); }

// The attribute word of a file-system object: folder 16, else 32; read-only
// (1) when its owner may not write it.
uint64_t Attributes(const struct stat& st) {
    uint64_t a = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeFile;
    if ((st.st_mode & S_IWUSR) == 0) a |= 1;
    return a;
}

std::string LastName(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The entries of a listing: the object's own entry first, then, for a
// folder, its children sorted by name (symbolic links are not shown). Names
// go on the wire in CP936; a child whose name CP936 cannot carry is left out
// (logged). `wirePath` is the request's path, as it came.
std::vector<T_DriveEntry> Listing(int dir, const std::string& name, const std::string& wirePath) {
    std::vector<T_DriveEntry> out;
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return out;
    T_DriveEntry self;
    // Decoded before the last "\" is looked for: a CP936 trail byte may be one.
    std::string fsPath;
    if (!win::AnsiToUtf8Exact(wirePath, &fsPath)) return out;
    if (!win::Utf8ToAnsiExact(LastName(fsPath), &self.name)) return out;
    self.size = static_cast<uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) {
        self.attributes = kAttributeFile;
        self.time = FileTime(st.st_mtim);
        out.push_back(self);
        return out;
    }
    self.attributes = Attributes(st);
    self.time = StatusTime(st.st_mtim);
    out.push_back(self);
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return out;
    }
    std::vector<T_DriveEntry> children;
    while (struct dirent* e = readdir(d)) {
        const std::string child = e->d_name;
        if (child == "." || child == ".." || child == "System Volume Information") continue;
        struct stat cst;
        if (fstatat(dirfd(d), child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(cst.st_mode)) continue;
        T_DriveEntry entry;
        if (!win::Utf8ToAnsiExact(child, &entry.name)) {
            LOG_INFO("a shared name has no form in the local code page and is left out (%zu bytes)", child.size());
            continue;
        }
        if (entry.name.size() > kPathMax) continue;
        entry.attributes = Attributes(cst);
        entry.size = S_ISDIR(cst.st_mode) ? 0 : static_cast<uint64_t>(cst.st_size);
        entry.time = FileTime(cst.st_mtim);
        children.push_back(entry);
    }
    closedir(d);
    std::sort(children.begin(), children.end(),
              [](const T_DriveEntry& a, const T_DriveEntry& b) { return a.name < b.name; });
    out.insert(out.end(), children.begin(), children.end());
    return out;
}

// Removes the tree of name in dir without following symbolic links; true
// when the folder itself is gone.
bool DeleteTree(int dir, const std::string& name, int depth) {
    if (depth > 256) return false;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* d = fdopendir(fd);
        if (d == nullptr) {
            close(fd);
        } else {
            std::vector<std::string> names;
            while (struct dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            }
            for (const std::string& child : names) {
                struct stat st;
                if (fstatat(dirfd(d), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (S_ISDIR(st.st_mode))
                    DeleteTree(dirfd(d), child, depth + 1);
                else
                    unlinkat(dirfd(d), child.c_str(), 0);
            }
            closedir(d);
        }
    }
    return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

CDriverRedirection::Resolved::~Resolved() {
    if (dir >= 0) close(dir);
}

CDriverRedirection::Chain::~Chain() {
    for (int fd : dirs) close(fd);
}

CDriverRedirection::~CDriverRedirection() {
    Shutdown();
    CloseOpenRead();
    CloseOpenWrite();
}

void CDriverRedirection::Shutdown() {
    uint32_t holds = 0;
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_stopped = true;
        dropped.swap(m_queue);
        m_queueBytes = 0;
        holds = m_holds;
        m_holds = 0;
    }
    GiveBack(&dropped);
    m_queued.notify_all();
    m_idle.notify_all();
    // Later requests are dropped, never queued: the link need not wait.
    if (holds > 0 && m_callBack) m_callBack->OnDriveQueueRoom(holds);
    std::lock_guard<std::mutex> join(m_joinLock);
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
}

void CDriverRedirection::EndLink() {
    uint64_t link;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        link = m_link.load();
    }
    EndLinkOf(link);
}

void CDriverRedirection::EndLinkOf(uint64_t link) {
    size_t dropped = 0;
    uint32_t holds = 0;
    std::deque<Queued> requests;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_link.load() != link) return;  // ended already
        m_link.fetch_add(1);
        // Every request queued is of the link that ends (or of one before).
        dropped = m_queue.size();
        requests.swap(m_queue);
        m_queueBytes = 0;
        // The queue is empty: all holds go back, whichever link they held.
        holds = m_holds;
        m_holds = 0;
        if (m_idleWaiters > 0 && !m_busy) m_idle.notify_all();
    }
    // The worker lets go of what it kept for the link.
    m_queued.notify_one();
    GiveBack(&requests);
    if (dropped > 0) {
        m_dropped += dropped;
        LOG_INFO("%zu drive requests of an ended link dropped unanswered", dropped);
    }
    if (holds > 0 && m_callBack) m_callBack->OnDriveQueueRoom(holds);
}

void CDriverRedirection::StartLink() {
    EndLink();
    // A reply being handed out checked its link before this link's number
    // changed: it has come back once the lock is free.
    std::lock_guard<std::mutex> gate(m_replyLock);
}

void CDriverRedirection::Drain() {
    std::unique_lock<std::mutex> lock(m_queueLock);
    ++m_idleWaiters;
    m_idle.wait(lock, [this] { return m_stopped || (m_queue.empty() && !m_busy); });
    --m_idleWaiters;
}

size_t CDriverRedirection::QueuedBytes() const {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queueBytes;
}

uint32_t CDriverRedirection::Holds() const {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_holds;
}

void CDriverRedirection::Work() {
    // Waiters are woken only when they wait: a chunk costs no system call
    // for a wake-up nobody needs.
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
        if (m_queue.empty()) {
            m_busy = false;
            if (m_idleWaiters > 0) m_idle.notify_all();
            // A kept file waits for its next chunk a while, and no longer
            // than its link lasts.
            const auto work = [this] { return m_stopped || !m_queue.empty() || m_link.load() != m_servingLink; };
            bool woken = true;
            if (m_openRead.fd >= 0 || m_openWrite.fd >= 0)
                woken = m_queued.wait_for(lock, m_keptIdle, work);
            else
                m_queued.wait(lock, work);
            if (m_stopped) break;
            if (m_queue.empty()) {
                // Idle, or the link ended: what was kept for it goes. Busy
                // meanwhile, so that Drain returns with it gone.
                m_busy = true;
                if (woken) m_servingLink = m_link.load();
                lock.unlock();
                CloseOpenRead();
                CloseOpenWrite();
                lock.lock();
                continue;
            }
        }
        if (m_stopped) break;
        Queued q = std::move(m_queue.front());
        m_queue.pop_front();
        m_queueBytes -= q.cost;
        m_busy = true;
        // The holds go back together once the queue is down to half, so a
        // link near the bound is not held and let go at every request.
        uint32_t holds = 0;
        if (m_holds > 0 && m_queueBytes <= kQueueBytesResume) {
            holds = m_holds;
            m_holds = 0;
        }
        lock.unlock();
        if (holds > 0 && m_callBack) m_callBack->OnDriveQueueRoom(holds);
        // What the worker kept for a link (the file of its reads, its write
        // counts) is not the next link's.
        if (q.link != m_servingLink) {
            CloseOpenRead();
            CloseOpenWrite();
            m_servingLink = q.link;
        }
        m_replyDropped = false;
        q.request.data = q.data.empty() ? nullptr : q.data.data() + q.dataOffset;
        Serve(q.request);
        // The request's buffer goes back to the pool it came from once its
        // bytes are written (and the reply sent), with no lock held.
        GiveBack(&q);
        lock.lock();
    }
    m_busy = false;
    lock.unlock();
    CloseOpenRead();
    CloseOpenWrite();
}

void CDriverRedirection::CloseKept(OpenRead* kept) {
    if (kept->fd >= 0) close(kept->fd);
    for (int fd : kept->chain.dirs) close(fd);
    kept->fd = -1;
    kept->path.clear();
    kept->sharesGeneration = 0;
    kept->chain.dirs.clear();
    kept->chain.parts.clear();
    kept->chain.firstPath.clear();
    kept->ids.clear();
    kept->written.clear();
    kept->ours = FileStamp{};
}

void CDriverRedirection::FileStamp::Take(const struct stat& st) {
    size = static_cast<int64_t>(st.st_size);
    modified[0] = static_cast<int64_t>(st.st_mtim.tv_sec);
    modified[1] = static_cast<int64_t>(st.st_mtim.tv_nsec);
    changed[0] = static_cast<int64_t>(st.st_ctim.tv_sec);
    changed[1] = static_cast<int64_t>(st.st_ctim.tv_nsec);
}

bool CDriverRedirection::FileStamp::Same(const struct stat& st) const {
    return size >= 0 && size == static_cast<int64_t>(st.st_size) &&
           modified[0] == static_cast<int64_t>(st.st_mtim.tv_sec) &&
           modified[1] == static_cast<int64_t>(st.st_mtim.tv_nsec) &&
           changed[0] == static_cast<int64_t>(st.st_ctim.tv_sec) &&
           changed[1] == static_cast<int64_t>(st.st_ctim.tv_nsec);
}

void CDriverRedirection::CloseOpenRead() { CloseKept(&m_openRead); }

void CDriverRedirection::CloseOpenWrite() { CloseKept(&m_openWrite); }

bool CDriverRedirection::SetShare(const std::string& drive, const std::string& folder) {
    std::string key;
    if (!DriveKey(drive, &key) || folder.empty()) return false;
    std::lock_guard<std::mutex> lock(m_sharesLock);
    m_shares[key] = folder;
    ++m_sharesGeneration;
    return true;
}

void CDriverRedirection::RemoveShare(const std::string& drive) {
    std::string key;
    if (!DriveKey(drive, &key)) return;
    std::lock_guard<std::mutex> lock(m_sharesLock);
    m_shares.erase(key);
    ++m_sharesGeneration;
}

void CDriverRedirection::ClearShares() {
    std::lock_guard<std::mutex> lock(m_sharesLock);
    m_shares.clear();
    ++m_sharesGeneration;
}

bool CDriverRedirection::IsShared(const std::string& drive) const {
    std::string key;
    if (!DriveKey(drive, &key)) return false;
    std::lock_guard<std::mutex> lock(m_sharesLock);
    return m_shares.count(key) != 0;
}

bool CDriverRedirection::Resolve(const std::string& wirePath, Resolved* out, Chain* chain) const {
    // The wire's CP936 text as the file system's names, decoded before it is
    // split: the second byte of a CP936 character may be "\".
    std::string path;
    if (!win::AnsiToUtf8Exact(wirePath, &path)) return false;
    std::string key;
    if (!DriveKey(path, &key)) return false;
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(m_sharesLock);
        auto it = m_shares.find(key);
        if (it == m_shares.end()) return false;
        folder = it->second;
    }
    // The remainder is empty or starts with a separator ("D:dir" is relative
    // to a drive's current folder, which a share does not have).
    const std::string rest = path.substr(2);
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') return false;
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t next = rest.find_first_of("\\/", pos);
        if (next == std::string::npos) next = rest.size();
        const std::string part = rest.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." || part.find('\0') != std::string::npos || part.find(':') != std::string::npos) return false;
        parts.push_back(part);
    }
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (chain != nullptr)
            chain->dirs.push_back(dir);
        else
            close(dir);
        if (next < 0) return false;
        dir = next;
    }
    if (chain != nullptr) {
        chain->parts = parts;
        if (!parts.empty()) chain->firstPath = folder + "/" + parts[0];
    }
    out->dir = dir;
    out->isRoot = parts.empty();
    out->name = parts.empty() ? "." : parts.back();
    // A last component that is a symbolic link is never followed or touched.
    struct stat st;
    if (!out->isRoot && fstatat(dir, out->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return false;
    return true;
}

void CDriverRedirection::Reply(const std::vector<uint8_t>& bytes, const char* error) {
    Reply(bytes.data(), bytes.size(), error);
}

void CDriverRedirection::Reply(const uint8_t* data, size_t size, const char* error) {
    std::lock_guard<std::mutex> gate(m_replyLock);
    // The request's link ended while it was served: its asker is gone, and
    // the reply must not reach another link.
    if (m_servingLink != m_link.load()) {
        if (!m_replyDropped) LOG_INFO("the reply to a drive request of an ended link is not sent");
        m_replyDropped = true;
        return;
    }
    const int ret = m_callBack ? m_callBack->driverRedirectionCallBackFunc(data, size) : -2;
    if (ret != 0) {
        ++m_failedReplies;
        LOG_ERROR("%s", error);
        LOG_ERROR("a drive reply of %zu bytes was not sent (%d)", size, ret);
    }
    // The link is gone before the session has heard of it: the requests it
    // left queued are not carried out meanwhile (a game that has ended would
    // still have its files deleted and written).
    if (ret == DriverRedirectionCallBack::kLinkGone) {
        EndLinkOf(m_servingLink);
        m_replyDropped = true;
    }
}

void CDriverRedirection::GiveBack(Queued* q) {
    if (q->pool)
        q->pool->Give(std::move(q->data));
    else
        std::vector<uint8_t>().swap(q->data);
    q->pool.reset();
}

void CDriverRedirection::GiveBack(std::deque<Queued>* dropped) {
    for (Queued& q : *dropped) GiveBack(&q);
    dropped->clear();
}

int CDriverRedirection::OnDataChannel(const uint8_t* data, size_t size) { return Take(data, size, nullptr, nullptr); }

int CDriverRedirection::OnDataChannel(std::vector<uint8_t>&& message, std::shared_ptr<streamlink::BufferPool> pool) {
    return Take(message.data(), message.size(), &message, std::move(pool));
}

int CDriverRedirection::Take(const uint8_t* data, size_t size, std::vector<uint8_t>* owned,
                             std::shared_ptr<streamlink::BufferPool> pool) {
    T_DriveRequest r;
    const E_DRIVE_READ read = ReadDriveRequest(data, size, &r);
    if (read == emDriveNotMarked || read == emDriveUnknownOp) return 0;
    if (read != emDriveRead) {
        LOG_ERROR("drive request %d dropped: a field runs past the end of its %zu bytes", r.op, size);
        return 0;
    }
    // The game machine's load and unload results are only logged.
    if (r.op == kOpLoadResult) {
        if (r.status == kStatusDone)
            LOG_TRACE("load result successful");  // log text fixed by the design
        else
            LOG_ERROR("load result failed");  // log text fixed by the design
        return 0;
    }
    if (r.op == kOpUnloadResult) {
        if (r.status == kStatusDone)
            LOG_TRACE("unload result successful");  // log text fixed by the design
        else
            LOG_ERROR("unload result failed");  // log text fixed by the design
        return 0;
    }
    Queued q;
    if (r.op == kOpWrite && r.length > 0) {
        if (owned != nullptr) {
            // The message's own buffer is queued: the bytes stay where they
            // lie (a vector's move keeps its buffer).
            q.dataOffset = static_cast<size_t>(r.data - owned->data());
            q.data = std::move(*owned);
            q.pool = std::move(pool);
        } else {
            q.data = m_copies->Copy(r.data, r.length);
            q.pool = m_copies;
        }
    }
    q.request = std::move(r);
    q.request.data = nullptr;
    q.cost = sizeof(Queued) + q.request.path.size() + q.request.pathTo.size() + q.data.capacity();
    bool hold = false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_stopped) {
            LOG_INFO("drive request %d dropped: the session is ending", q.request.op);
            return 0;
        }
        if (!m_worker.joinable()) m_worker = std::thread(&CDriverRedirection::Work, this);
        q.link = m_link.load();
        m_queueBytes += q.cost;
        m_queue.push_back(std::move(q));
        // Full: the caller holds its link until the worker hands the hold
        // back; counted under the lock the worker hands holds back under, so
        // none is missed whichever comes first.
        if (m_queueBytes >= kQueueBytesMax) {
            ++m_holds;
            hold = true;
        }
    }
    m_queued.notify_one();
    return hold ? kHoldLink : 0;
}

void CDriverRedirection::Serve(const T_DriveRequest& r) {
    // Anything but the next chunk of a read may change what the kept file
    // stands for, and the next chunk of a write is the only request the
    // written file stays open for.
    if (r.op != kOpRead) CloseOpenRead();
    if (r.op != kOpWrite) CloseOpenWrite();
    switch (r.op) {
    case kOpDiskInfo:
        DiskInfo(r);
        break;
    case kOpFileDirInfo:
        FileDirInfo(r);
        break;
    case kOpWrite:
        Write(r);
        break;
    case kOpRead:
        Read(r);
        break;
    case kOpDelete:
        Delete(r);
        break;
    case kOpRename:
        Rename(r);
        break;
    case kOpDirInfo:
        DirInfo(r);
        break;
    }
}

void CDriverRedirection::DiskInfo(const T_DriveRequest& r) {
    LOG_TRACE(">>> getDiskInfo");  // log text fixed by the design
    uint64_t freeMiB = 0;
    uint64_t totalMiB = 0;
    Resolved res;
    if (!Resolve(r.path, &res)) {
        LOG_ERROR("getDiskInfo refused: not on a shared drive");
    } else {
        struct statvfs vfs;
        const int fd = openat(res.dir, res.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 && fstatvfs(fd, &vfs) == 0) {
            freeMiB = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / kMiB;
            totalMiB = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize / kMiB;
        } else {
            LOG_WARNING("GetDiskFreeSpaceExA is error. %ld", static_cast<long>(errno));  // log text fixed by the design
        }
        if (fd >= 0) close(fd);
    }
    std::vector<uint8_t> out;
    BuildDiskInfoReply(r.optionId, r.path, freeMiB, totalMiB, &out);
    Reply(out, "get disk info info is error");  // log text fixed by the design
}

void CDriverRedirection::FileDirInfo(const T_DriveRequest& r) {
    LOG_TRACE(">>> getFileDirInfo");  // log text fixed by the design
    std::vector<uint8_t> out;
    Resolved res;
    if (!Resolve(r.path, &res)) {
        LOG_ERROR("getFileDirInfo refused: not on a shared drive");
        BuildFileDirInfoReply(r.optionId, false, nullptr, &out);
        Reply(out, "get file/dir detail info error");  // log text fixed by the design
        return;
    }
    struct stat st;
    const bool existed = fstatat(res.dir, res.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    enum { kList, kNotFound, kAlreadyExists } outcome = kList;
    bool create = false;
    bool truncate = false;
    switch (r.mode) {
    case 0:
    case 3:
        create = !existed;
        break;
    case 1:
        if (!existed) outcome = kNotFound;
        break;
    case 2:
        if (existed)
            outcome = kAlreadyExists;
        else
            create = true;
        break;
    case 4:
        if (existed)
            truncate = true;
        else
            outcome = kNotFound;
        break;
    default:
        truncate = existed;
        create = !existed;
        break;
    }
    if (create) {
        if (r.isDirectory) {
            mkdirat(res.dir, res.name.c_str(), 0777);
        } else {
            const int fd =
                openat(res.dir, res.name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
            if (fd >= 0) close(fd);
        }
    } else if (truncate && !res.isRoot && existed && S_ISREG(st.st_mode)) {
        const int fd = openat(res.dir, res.name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    T_DriveEntry entry;
    bool have = false;
    if (outcome == kAlreadyExists) {
        entry.attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeFile;
        entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
        entry.time = FileTime(st.st_mtim);
        have = true;
    } else if (outcome == kList) {
        std::vector<T_DriveEntry> listing = Listing(res.dir, res.name, r.path);
        if (!listing.empty()) {
            entry = listing.front();
            have = true;
        }
    }
    BuildFileDirInfoReply(r.optionId, existed, have ? &entry : nullptr, &out);
    Reply(out, "get file/dir detail info error");  // log text fixed by the design
}

void CDriverRedirection::DirInfo(const T_DriveRequest& r) {
    LOG_TRACE(">>> getDirInfo");  // log text fixed by the design
    std::vector<T_DriveEntry> listing;
    Resolved res;
    if (Resolve(r.path, &res))
        listing = Listing(res.dir, res.name, r.path);
    else
        LOG_ERROR("getDirInfo refused: not on a shared drive");
    std::vector<T_DriveEntry> page;
    size_t bytes = 14;
    const uint64_t stop = static_cast<uint64_t>(r.start) + r.count;
    bool end = stop >= listing.size();
    for (uint64_t i = r.start; i < stop; ++i) {
        if (i == 0) continue;
        if (i >= listing.size()) break;
        const size_t more = DirEntrySize(listing[i].name);
        if (bytes + more > kDirPageMax) {
            end = false;
            break;
        }
        bytes += more;
        page.push_back(listing[i]);
    }
    std::vector<uint8_t> out;
    BuildDirInfoReply(r.optionId, r.start, page, end, &out);
    Reply(out, "get file/dir detail info error");  // log text fixed by the design
}

// Opens the file of path beneath its share with flags and keeps it in *kept
// with the folders of its path and what each component named; false
// (nothing kept) when the path is refused, names the share's folder, or does
// not open. *failedOpen tells the last case (errno tells why).
bool CDriverRedirection::OpenKept(const std::string& path, int flags, OpenRead* kept, bool* failedOpen) {
    CloseKept(kept);
    *failedOpen = false;
    Resolved res;
    if (!Resolve(path, &res, &kept->chain) || res.isRoot) {
        CloseKept(kept);
        return false;
    }
    const int fd = openat(res.dir, res.name.c_str(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        CloseKept(kept);
        *failedOpen = true;
        errno = error;
        return false;
    }
    kept->fd = fd;
    kept->chain.dirs.push_back(res.dir);
    res.dir = -1;
    // What each component names now; the open folders and the file must be
    // those very objects.
    Chain& chain = kept->chain;
    for (size_t i = 0; i < chain.parts.size(); ++i) {
        struct stat named, held;
        const int object = i + 1 < chain.parts.size() ? chain.dirs[i + 1] : fd;
        if (fstatat(chain.dirs[i], chain.parts[i].c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            fstat(object, &held) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            CloseKept(kept);
            return false;
        }
        kept->ids.push_back(NamedObject{static_cast<uint64_t>(named.st_dev), static_cast<uint64_t>(named.st_ino),
                                        static_cast<uint32_t>(named.st_mode), static_cast<uint32_t>(named.st_uid),
                                        static_cast<uint32_t>(named.st_gid)});
    }
    kept->path = path;
    kept->sharesGeneration = m_sharesGeneration.load();
    return true;
}

// Opens the file of a read and keeps it; false (nothing kept) when the path
// is refused or is not a regular file.
bool CDriverRedirection::OpenForRead(const std::string& path) {
    bool failedOpen = false;
    if (OpenKept(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, &m_openRead, &failedOpen)) return true;
    if (!failedOpen) LOG_ERROR("readFiles refused: not on a shared drive");
    return false;
}

namespace {

// Whether the `length` bytes at `offset` all lie in one run of `runs` (runs
// that touch are joined, so written bytes in a row are one run). An empty
// chunk has nothing written already.
bool WrittenAlready(const std::map<uint64_t, uint64_t>& runs, uint64_t offset, uint64_t length) {
    if (length == 0 || length > std::numeric_limits<uint64_t>::max() - offset) return false;
    auto it = runs.upper_bound(offset);
    if (it == runs.begin()) return false;
    --it;
    return it->first <= offset && offset + length <= it->second;
}

// Adds the `length` bytes at `offset` to `runs`, joining the runs it
// overlaps or touches.
void AddWritten(std::map<uint64_t, uint64_t>* runs, uint64_t offset, uint64_t length) {
    if (length == 0) return;
    uint64_t start = offset, end = offset + length;
    auto it = runs->upper_bound(start);
    if (it != runs->begin()) {
        auto before = std::prev(it);
        if (before->second >= start) {
            start = before->first;
            end = std::max(end, before->second);
            it = runs->erase(before);
        }
    }
    while (it != runs->end() && it->first <= end) {
        end = std::max(end, it->second);
        it = runs->erase(it);
    }
    (*runs)[start] = end;
}

}  // namespace

// Whether every component of the kept file's path still names what it named
// when the file was opened (a rename, delete or replacement of the file, of
// a folder above it, or of the share's folder itself ends the kept file),
// with the permissions and owner it had then (a file or folder made
// read-only or unreadable meanwhile is opened anew, and refused as an open
// anew would be),
// and the file is still a regular file: its status then. The first component
// is looked up through the share's folder's name, as a request that opens
// anew finds the share's folder (following links in that name) and then the
// component (not following it); each further one in the open folder that
// the component before named, which the lookup before has shown to be what
// the path names now. One lookup a component, the share's folder included.
bool CDriverRedirection::StillNamed(const OpenRead& kept, struct stat* file) {
    const Chain& chain = kept.chain;
    if (kept.fd < 0 || chain.parts.empty()) return false;
    for (size_t i = 0; i < chain.parts.size(); ++i) {
        const int named = i == 0 ? fstatat(AT_FDCWD, chain.firstPath.c_str(), file, AT_SYMLINK_NOFOLLOW)
                                 : fstatat(chain.dirs[i], chain.parts[i].c_str(), file, AT_SYMLINK_NOFOLLOW);
        const NamedObject& was = kept.ids[i];
        if (named != 0 || static_cast<uint64_t>(file->st_dev) != was.dev ||
            static_cast<uint64_t>(file->st_ino) != was.ino || static_cast<uint32_t>(file->st_mode) != was.mode ||
            static_cast<uint32_t>(file->st_uid) != was.uid || static_cast<uint32_t>(file->st_gid) != was.gid)
            return false;
    }
    return S_ISREG(file->st_mode);
}

// Whether the kept written file holds the chunk's bytes where the chunk puts
// them, read through a descriptor of its own (the kept one may be write-only)
// that must be the kept file. The file's size and times cannot show a
// rewrite of the same size made within one tick of its file system's clock
// (whole seconds on some, two on FAT, a clock tick of a few milliseconds on
// others; a share's server keeps its own clock), so a chunk sent again is
// acknowledged without writing only when writing it would change nothing.
// False when the file cannot be read back: the chunk is then written.
bool CDriverRedirection::StillHolds(const T_DriveRequest& r) const {
    const Chain& chain = m_openWrite.chain;
    if (chain.parts.empty() || chain.dirs.size() < chain.parts.size() || m_openWrite.ids.size() != chain.parts.size())
        return false;
    Fd fd(openat(chain.dirs[chain.parts.size() - 1], chain.parts.back().c_str(),
                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    const NamedObject& kept = m_openWrite.ids.back();
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != kept.dev ||
        static_cast<uint64_t>(st.st_ino) != kept.ino || !S_ISREG(st.st_mode))
        return false;
    constexpr size_t kPiece = 64 * 1024;
    std::vector<uint8_t> piece(std::min<size_t>(kPiece, r.length));
    uint64_t done = 0;
    while (done < r.length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), r.length - done));
        const ssize_t n = pread(fd.get(), piece.data(), want, static_cast<off_t>(r.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || std::memcmp(piece.data(), r.data + done, static_cast<size_t>(n)) != 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

void CDriverRedirection::Read(const T_DriveRequest& r) {
    LOG_TRACE(
        ">>> readFiles: nOptionId = %ld, dirName = %s ulread = %ld, ullOffset = %ld",  // log text fixed by the design
        static_cast<long>(r.optionId), r.path.c_str(), static_cast<long>(r.length), static_cast<long>(r.offset));
    // A later chunk of the file read last is read from the file still open
    // while its path still names it; a read from offset 0 (a new pass), any
    // other path, a changed share set, or a path that names something else
    // now resolves and opens anew.
    struct stat st;
    bool kept = m_openRead.fd >= 0 && r.offset != 0 && m_openRead.path == r.path &&
                m_openRead.sharesGeneration == m_sharesGeneration.load() && StillNamed(&st);
    if (!kept && (!OpenForRead(r.path) || !StillNamed(&st))) {
        CloseOpenRead();
        BuildReadData(r.optionId, r.offset, true, nullptr, 0, &m_reply);
        Reply(m_reply, "READ FILE detail info error");  // log text fixed by the design
        return;
    }
    // At most what one reply carries, and no more than the file holds past
    // the offset, so that a request's length never sizes a buffer.
    const uint32_t limit = std::min<uint32_t>(r.length, kReadMax);
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const uint64_t avail = r.offset < fileSize ? fileSize - r.offset : 0;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(limit, avail));
    // The bytes are read into place after the data packet's header.
    const size_t need = kReadDataHeaderSize + want;
    if (m_readCapacity < need) {
        m_readBuffer.reset(new (std::nothrow) uint8_t[need]);
        m_readCapacity = m_readBuffer ? need : 0;
        if (!m_readBuffer) {
            LOG_ERROR("new buf is error. error = %ld", static_cast<long>(ENOMEM));  // log text fixed by the design
            return;
        }
    }
    uint8_t* const into = m_readBuffer.get() + kReadDataHeaderSize;
    uint32_t got = 0;
    bool endOfFile = want < limit;  // the file ends before the asked length
    while (got < want) {
        const ssize_t n = pread(m_openRead.fd, into + got, want - got, static_cast<off_t>(r.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            endOfFile = true;
            break;
        }
        got += static_cast<uint32_t>(n);
    }
    if (endOfFile) CloseOpenRead();
    WriteReadDataHeader(r.optionId, r.offset, endOfFile, got, m_readBuffer.get());
    Reply(m_readBuffer.get(), kReadDataHeaderSize + got,
          "READ FILE detail info error");  // log text fixed by the design
    BuildReadClose(r.optionId, r.offset, endOfFile, &m_reply);
    Reply(m_reply, "READ FILE detail info error");  // log text fixed by the design
    // A large chunk's buffer is not kept between requests.
    constexpr size_t kKeep = 4u * 1024u * 1024u;
    if (m_readCapacity > kKeep) {
        m_readBuffer.reset();
        m_readCapacity = 0;
    }
}

void CDriverRedirection::Write(const T_DriveRequest& r) {
    LOG_TRACE(">>> writeFiles");  // log text fixed by the design
    uint8_t status = kStatusWriteFailed;
    // A later chunk of the file written last goes to the file still open
    // while its path still names it; a chunk at offset 0 (a new pass), any
    // other path, a changed share set, or a path that names something else
    // now resolves and opens anew. So does a chunk of a file changed on the
    // PC since the last write to it (truncated or rewritten by the player
    // or another program): what has been written to it is no longer what
    // it holds, so a chunk sent again must be written.
    struct stat st;
    bool open = m_openWrite.fd >= 0 && r.offset != 0 && m_openWrite.path == r.path &&
                m_openWrite.sharesGeneration == m_sharesGeneration.load() && StillNamed(m_openWrite, &st);
    if (open && !m_openWrite.ours.Same(st)) {
        LOG_INFO("writeFiles: the file changed on this PC since its last chunk; opened anew");
        open = false;
    }
    // A file this request makes is made only as the write succeeds: a
    // refused write leaves nothing behind in the share.
    bool created = false;
    if (!open) {
        int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        if (r.offset == 0) flags |= O_TRUNC;
        bool failedOpen = false;
        bool kept = OpenKept(r.path, flags, &m_openWrite, &failedOpen);
        if (!kept && failedOpen && errno == ENOENT) {
            kept = OpenKept(r.path, flags | O_CREAT | O_EXCL, &m_openWrite, &failedOpen);
            created = kept;
            if (!kept && failedOpen && errno == EEXIST) kept = OpenKept(r.path, flags, &m_openWrite, &failedOpen);
        }
        if (!kept && !failedOpen) {
            LOG_ERROR("writeFiles refused: not on a shared drive");
            status = kStatusOpenFailed;
        } else if (!StillNamed(m_openWrite, &st)) {
            LOG_ERROR("write file detail info error, open is error = %ld",  // log text fixed by the design
                      static_cast<long>(errno));
            status = kStatusOpenFailed;
        } else {
            m_openWrite.ours.Take(st);
            open = true;
        }
    }
    const int fd = m_openWrite.fd;
    if (open) {
        // What has been written is the kept file's own: it starts empty
        // whenever a file is opened anew, as the open descriptor is what
        // keeps the inode's number from passing to another file.
        std::map<uint64_t, uint64_t>& written = m_openWrite.written;
        const uint64_t maxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
        if (WrittenAlready(written, r.offset, r.length) && StillHolds(r)) {
            status = kStatusDone;
        } else if (r.offset > maxOffset || r.length > maxOffset - r.offset) {
            status = kStatusSeekFailed;
        } else {
            uint32_t done = 0;
            int failures = 0;
            while (done < r.length && failures < 3) {
                const ssize_t n = pwrite(fd, r.data + done, r.length - done, static_cast<off_t>(r.offset + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ++failures;
                    continue;
                }
                done += static_cast<uint32_t>(n);
            }
            if (done == r.length) {
                // Only the bytes this chunk wrote count as written: a chunk
                // that came before a lower one, or an empty chunk far out,
                // must not make the chunks below it count as sent again.
                AddWritten(&written, r.offset, r.length);
                // The file as this write left it; a file that shows other
                // figures at the next chunk was changed on the PC.
                struct stat now;
                if (fstat(fd, &now) == 0)
                    m_openWrite.ours.Take(now);
                else
                    m_openWrite.ours = FileStamp{};
                status = kStatusDone;
            }
        }
    }
    // A file that failed a chunk is opened anew for the next one; one that
    // this very chunk made goes again.
    if (status != kStatusDone) {
        const Chain& chain = m_openWrite.chain;
        if (created && open && !chain.parts.empty() && chain.dirs.size() >= chain.parts.size())
            unlinkat(chain.dirs[chain.parts.size() - 1], chain.parts.back().c_str(), 0);
        CloseOpenWrite();
    }
    std::vector<uint8_t> out;
    BuildWriteReply(r.optionId, r.flag, status, &out);
    Reply(out, "write file detail info error");  // log text fixed by the design
}

void CDriverRedirection::Delete(const T_DriveRequest& r) {
    LOG_TRACE(">>> deleteFiles");  // log text fixed by the design
    uint8_t status = kStatusOpenFailed;
    Resolved res;
    if (!Resolve(r.path, &res) || res.isRoot) {
        LOG_ERROR("deleteFiles refused: not on a shared drive");
    } else {
        struct stat st;
        if (fstatat(res.dir, res.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            status = kStatusNotFound;
        } else {
            LOG_TRACE("%s", r.path.c_str());
            bool gone = false;
            if (S_ISDIR(st.st_mode)) {
                LOG_TRACE("delDirs [%s]", r.path.c_str());  // log text fixed by the design
                gone = DeleteTree(res.dir, res.name, 0);
            } else {
                gone = unlinkat(res.dir, res.name.c_str(), 0) == 0;
            }
            status = gone ? kStatusDone : kStatusWriteFailed;
            if (!gone) LOG_ERROR("delete failed: %d", errno);
        }
    }
    std::vector<uint8_t> out;
    BuildStatusReply(kOpDelete, r.optionId, status, &out);
    Reply(out, "dele detail info error");  // log text fixed by the design
}

void CDriverRedirection::Rename(const T_DriveRequest& r) {
    LOG_TRACE(">>> renameFiles");  // log text fixed by the design
    uint8_t status = kStatusOpenFailed;
    Resolved from;
    Resolved to;
    if (!Resolve(r.path, &from) || from.isRoot || !Resolve(r.pathTo, &to) || to.isRoot) {
        LOG_ERROR("renameFiles refused: not on a shared drive");
    } else {
        const unsigned flags = (r.flag & kRenameReplace) ? 0 : RENAME_NOREPLACE;
        if (renameat2(from.dir, from.name.c_str(), to.dir, to.name.c_str(), flags) == 0) {
            status = kStatusDone;
        } else {
            status = errno == ENOENT ? kStatusNotFound : kStatusWriteFailed;
            LOG_ERROR("rename failed: %d", errno);
        }
    }
    std::vector<uint8_t> out;
    BuildStatusReply(kOpRename, r.optionId, status, &out);
    Reply(out, "rename detail info error");  // log text fixed by the design
}
