/*
 * Recreates a remote file list under a local folder, all or nothing. Fetch first has LocalEntries
 * check and convert the whole list through NameParts, so a refused name costs no disk change. It
 * then makes entries in list order, parents before children, pulling file data piece by piece
 * through the reader callback. Each item made is recorded, and a failure or stop removes them in
 * reverse. The transfer id counter is the one piece of state shared between fetches.
 */
#include "filetrans/RemotePaste.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "codepage.h"
#include "tracery.h"

using filetranspkt::kAttributeDirectory;
using filetranspkt::kReplyDataMax;
using filetranspkt::T_FileList;

namespace {

std::mutex g_transferIdLock;
uint16_t g_nextTransferId = 1;

// Checks one part already split at "\", so that character is not tested. The loop variable must be
// unsigned: as signed char, UTF-8 bytes from 0x80 up would be negative and fail the control-byte
// test.
bool PlainPart(const std::string& part) {
    if (part.empty() || part == "." || part == ".." || part.size() > CRemotePaste::kMaxNamePart) return false;
    for (unsigned char c : part)
        if (c < 0x20 || c == 0x7F || c == '/' || c == ':') return false;
    return true;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// Continues after short writes and interrupted calls. On false, errno tells the cause, which Fetch
// passes on, so a zero-byte write has to set it itself.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // a regular file takes nothing more: the space is gone
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The lock lets fetches on several threads draw ids. The 16-bit counter goes from 65535 to 0, so
// ids repeat after 65536 draws.
uint16_t CRemotePaste::NextTransferId() {
    std::lock_guard<std::mutex> lock(g_transferIdLock);
    return g_nextTransferId++;
}

// "a\b.txt" gives {"a", "b.txt"}. A leading, trailing or doubled "\" yields an empty part, which
// PlainPart refuses, so absolute forms do not get through. On failure *parts is left empty.
bool CRemotePaste::NameParts(const std::string& remoteName, std::vector<std::string>* parts) {
    parts->clear();
    if (remoteName.empty()) return false;
    // Decoded first: the second byte of a CP936 character may be "\".
    const std::string utf8 = win::AnsiToUtf8(remoteName);
    size_t at = 0;
    for (;;) {
        const size_t end = utf8.find('\\', at);
        const std::string part = utf8.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The count is tested before the append: the 64th part is accepted, a 65th refuses the
        // name.
        if (!PlainPart(part) || parts->size() >= kMaxParts) {
            parts->clear();
            return false;
        }
        parts->push_back(part);
        if (end == std::string::npos) return true;
        at = end + 1;
    }
}

bool CRemotePaste::LocalEntries(const T_FileList& list, std::vector<T_LocalEntry>* out) {
    out->clear();
    // Folders announced so far, keyed by their parts. Files are not added, so an entry placed
    // beneath a file is refused.
    std::set<std::vector<std::string>> folders;
    for (const auto& entry : list.entries) {
        T_LocalEntry local;
        if (!NameParts(entry.name, &local.parts)) {
            LOG_INFO("remote file list refused: an entry name is not a plain relative name");
            out->clear();
            return false;
        }
        // NameParts succeeded, so there is at least one part and end() - 1 is valid. For
        // "a\b\c.txt" the parent is {"a", "b"}, which must already be in the set.
        const std::vector<std::string> parent(local.parts.begin(), local.parts.end() - 1);
        if (!parent.empty() && folders.count(parent) == 0) {
            LOG_INFO("remote file list refused: an entry's folder was not announced before it");
            out->clear();
            return false;
        }
        local.folder = (entry.attributes & kAttributeDirectory) != 0;
        // A folder's announced size is ignored, which keeps it out of the progress total in Fetch.
        local.size = local.folder ? 0 : entry.size;
        local.remotePath = list.base + entry.name;
        if (local.folder) folders.insert(local.parts);
        out->push_back(std::move(local));
    }
    return !out->empty();
}

bool CRemotePaste::Fetch(const T_FileList& list, const std::string& folder, const Reader& read,
                         const std::function<bool()>& stop, std::vector<std::string>* topLevel,
                         const Progress& progress, int* localError) {
    topLevel->clear();
    if (localError) *localError = 0;
    // Must run straight after the failing call, before logging or close() can change errno.
    auto failedHere = [localError] {
        if (localError) *localError = errno;
    };
    std::vector<T_LocalEntry> entries;
    if (!LocalEntries(list, &entries)) return false;
    uint64_t total = 0, done = 0;
    for (const T_LocalEntry& entry : entries) total += entry.size;
    if (progress) progress(0, total);
    std::vector<std::pair<std::string, bool>> made;  // path, folder
    // Goes backwards so that a folder's contents are gone before its rmdir, which works on empty
    // folders only. Returns false so that callers can return its result directly.
    auto undo = [&] {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            if (it->second) {
                ::rmdir(it->first.c_str());
            } else {
                ::unlink(it->first.c_str());
            }
        }
        topLevel->clear();
        return false;
    };
    std::vector<uint8_t> buffer(kReplyDataMax);
    for (const T_LocalEntry& entry : entries) {
        if (stop && stop()) return undo();
        const std::string path = folder + "/" + Joined(entry.parts);
        if (entry.folder) {
            // An existing path makes mkdir fail, so made never lists something that was there
            // before, and undo cannot remove it. The same holds for files through O_EXCL, and a
            // name listed twice fails the fetch.
            if (::mkdir(path.c_str(), 0700) != 0) {
                failedHere();
                LOG_INFO("pasted folder not made: %d", errno);
                return undo();
            }
            made.push_back({path, true});
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                failedHere();
                LOG_INFO("pasted file not made: %d", errno);
                return undo();
            }
            // Recorded before any data arrives, so that a partly written file is removed as well.
            made.push_back({path, false});
            const uint16_t transferId = NextTransferId();
            uint64_t offset = 0;
            bool whole = true;
            // An empty file skips the loop: it is created without a single read.
            while (offset < entry.size) {
                if (stop && stop()) {
                    whole = false;
                    break;
                }
                // Never asks past the announced size: 70000 bytes are read as 61440 and then 8560.
                const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(kReplyDataMax, entry.size - offset));
                bool finished = false;
                const unsigned n = read(transferId, entry.remotePath, buffer.data(), capacity, offset, &finished);
                // No bytes means no progress and would loop forever. A count above capacity is
                // refused before it is used to read from the buffer.
                if (n == 0 || n > capacity) {
                    whole = false;
                    break;
                }
                if (!WriteAll(fd, buffer.data(), n)) {
                    failedHere();
                    whole = false;
                    break;
                }
                offset += n;
                done += n;
                if (progress) progress(done, total);
                // The remote side ended the file early, so what was written is incomplete.
                if (finished && offset < entry.size) {
                    whole = false;
                    break;
                }
                // The announced size read, but the file goes on: cut there it
                // would pass for the whole file.
                if (!finished && offset == entry.size) {
                    LOG_INFO("pasted file goes on past its announced size");
                    whole = false;
                    break;
                }
            }
            ::close(fd);
            if (!whole) {
                LOG_INFO("pasted file ended at %llu of %llu bytes, removed", static_cast<unsigned long long>(offset),
                         static_cast<unsigned long long>(entry.size));
                return undo();
            }
        }
        // Only single-part names are reported; nested items come along inside their top-level
        // folder.
        if (entry.parts.size() == 1) topLevel->push_back(path);
    }
    return true;
}
