/*
 * Keeps a table from announced wire paths to local files and answers remote read requests from it.
 * SetServedFiles replaces the table, recording each file's identity; Open looks up a path and
 * compares the opened file with that record; AnswerDataRequest reads one block and builds the
 * reply. The lock covers the table alone, so lookups copy the record out and disk work runs
 * unlocked.
 */
#include "ServedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr size_t kReadStep = 4096;

// The path as realpath gives it, or "" when it cannot be resolved.
std::string CanonicalPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

}  // namespace

// The new table is built before locking, so readers wait only for the swap. The old contents end
// up in kept, which is declared before the lock and so is freed after it is released.
size_t CServedFiles::SetServedFiles(const std::vector<T_ServedFile>& files) {
    std::map<std::string, Recorded> kept;
    for (const T_ServedFile& file : files) {
        if (file.diskPath.empty() || file.diskPath[0] != '/' || CanonicalPath(file.diskPath) != file.diskPath) continue;
        struct stat st;
        if (::lstat(file.diskPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Recorded r;
        r.diskPath = file.diskPath;
        r.device = st.st_dev;
        r.inode = st.st_ino;
        // If a wire path occurs twice, the later file replaces the earlier.
        kept[file.wirePath] = r;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_files.swap(kept);
    return m_files.size();
}

void CServedFiles::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_files.clear();
}

// Copies the record because another thread may replace the table as soon as the lock is released.
bool CServedFiles::Find(const std::string& wirePath, Recorded* out) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_files.find(wirePath);
    if (it == m_files.end()) return false;
    *out = it->second;
    return true;
}

bool CServedFiles::IsServed(const std::string& wirePath) const {
    Recorded r;
    return Find(wirePath, &r);
}

// The caller owns the returned descriptor. O_NONBLOCK keeps the open from hanging if a FIFO now
// stands at the path.
int CServedFiles::Open(const std::string& wirePath, uint64_t* size) const {
    Recorded r;
    if (!Find(wirePath, &r)) return -1;
    // The path was canonical when announced; a folder swapped for a symlink
    // since then leads to another file, which the inode check refuses.
    const int fd = ::open(r.diskPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    // Checks the opened descriptor, not the path, so a swap after the open cannot change what was
    // checked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != r.device || st.st_ino != r.inode) {
        ::close(fd);
        return -1;
    }
    if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

void CServedFiles::AnswerDataRequest(const filetranspkt::T_DataRequest& request, std::vector<uint8_t>* reply) const {
    using namespace filetranspkt;
    uint64_t size = 0;
    const int fd = Open(request.name, &size);
    if (fd < 0) {
        BuildDataReply(request.transferId, request.name, 0, request.offset, kReplyRefused, nullptr, 0, reply);
        return;
    }
    std::vector<uint8_t> data(kReplyDataMax);
    size_t length = 0;
    // Steps of 4096 bytes until a read gives nothing or the data area is full.
    while (request.offset <= static_cast<uint64_t>(LLONG_MAX) && kReplyDataMax - length >= kReadStep) {
        const uint64_t at = request.offset + length;
        if (at > static_cast<uint64_t>(LLONG_MAX)) break;
        // pread takes an explicit offset. A 10000-byte file read from 0 comes as 4096, 4096 and
        // 1808 bytes, then 0 ends the loop.
        const ssize_t n = ::pread(fd, data.data() + length, kReadStep, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop like end of file, and the bytes already read are still sent.
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    // A request at or past the end of the file still gets a data reply, with the size and no
    // bytes, unlike a refusal.
    BuildDataReply(request.transferId, request.name, size, request.offset, kReplyData, data.data(),
                   static_cast<uint32_t>(length), reply);
}
