#include "zip/zipinterface.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <minizip/unzip.h>

#include "codepage.h"
#include "tracery.h"
#include "winpath.h"

namespace {

const int kNameSize = 260;   // entry name buffer; longer names are cut
const int kExtraSize = 260;  // extra field and comment buffers (not used)

// Closes whatever is open when extraction returns, on every path.
struct OpenState {
    unzFile archive = nullptr;
    bool entryOpen = false;
    int fd = -1;

    ~OpenState() {
        closeFile();
        closeEntry();
        if (archive) unzClose(archive);
    }
    int closeEntry() {
        int rc = UNZ_OK;
        if (entryOpen) rc = unzCloseCurrentFile(archive);
        entryOpen = false;
        return rc;
    }
    bool closeFile() {
        bool ok = true;
        if (fd >= 0) ok = ::close(fd) == 0;
        fd = -1;
        return ok;
    }
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// An archive of no entries is its end record alone (22 bytes and the
// archive comment), at offset 0. minizip's search for that record never looks
// at offset 0, so it cannot open such a file; it is recognised here instead.
bool IsEmptyArchive(const std::string& fsPath) {
    int fd = ::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char record[22];
    ssize_t n = ::read(fd, record, sizeof(record));
    struct stat st {};
    bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (n != 22 || !sized) return false;
    static const unsigned char kSignature[4] = {'P', 'K', 5, 6};
    if (memcmp(record, kSignature, 4) != 0) return false;
    for (int i = 4; i < 20; ++i) {
        if (record[i] != 0) return false;  // disk numbers, entry counts, directory size and offset
    }
    const unsigned commentLength = record[20] | record[21] << 8;
    return st.st_size == static_cast<off_t>(22 + commentLength);
}

bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// The components of a decoded entry name, without empty and "." ones.
std::vector<std::string> Components(const std::string& fsEntry) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= fsEntry.size()) {
        size_t end = fsEntry.find('/', start);
        if (end == std::string::npos) end = fsEntry.size();
        std::string part = fsEntry.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// The folder of the first `levels` components beneath the destination, every
// level opened without following a link (a link fails with ELOOP),
// so that nothing can lead out of the destination. Missing levels are made
// when `make` is set. -1 with errno on failure.
int OpenFolderBeneath(const std::string& fsDest, const std::vector<std::string>& parts, size_t levels, bool make) {
    int fd = ::open(fsDest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < levels && fd >= 0; ++i) {
        if (make) ::mkdirat(fd, parts[i].c_str(), 0755);
        const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

// Creates the file `leaf` in the folder for writing, replacing a file of that
// name: the old one is unlinked and a new one made exclusively, never through
// a link (refused with ELOOP) nor into another name of the old file. -1 with
// errno on failure.
int CreateFileBeneath(int folder, const std::string& leaf) {
    struct stat st {};
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (!S_ISDIR(st.st_mode)) ::unlinkat(folder, leaf.c_str(), 0);
    }
    return ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace

std::string ZipInterface::replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    std::string out = text;
    size_t pos = 0;
    while ((pos = out.find(from, pos)) != std::string::npos) {
        out.replace(pos, from.size(), to);
        pos += to.size();
    }
    return out;
}

bool ZipInterface::makeDirs(const std::string& path) {
    std::string fs = win::FsPath(path);
    if (fs.empty()) return false;
    if (!EndsWith(fs, '/')) fs += '/';
    bool last = false;
    for (size_t pos = fs.find('/'); pos != std::string::npos; pos = fs.find('/', pos + 1)) {
        std::string level = fs.substr(0, pos);
        if (level.empty()) continue;  // the root of an absolute path
        last = ::mkdir(level.c_str(), 0755) == 0;
    }
    return last;
}

bool ZipInterface::isContained(const std::string& entryName) {
    std::string fs = win::LocalPathToFs(entryName);
    if (!fs.empty() && fs[0] == '/') return false;
    if (fs.size() >= 2 && std::isalpha(static_cast<unsigned char>(fs[0])) && fs[1] == ':') return false;
    size_t start = 0;
    while (start <= fs.size()) {
        size_t end = fs.find('/', start);
        if (end == std::string::npos) end = fs.size();
        if (fs.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

int ZipInterface::unzip(const std::string& zipPath, const std::string& destDir) {
    OpenState st;
    const std::string fsZip = win::FsPath(zipPath);
    const std::string fsDest = win::FsPath(destDir);
    st.archive = unzOpen64(fsZip.c_str());
    if (!st.archive && IsEmptyArchive(fsZip)) {
        LOG_TRACE("decompress is sucess");
        return kOk;
    }
    if (!st.archive) {
        LOG_ERROR("unzopen is eror");
        return kOpenArchive;
    }

    unz_global_info64 global{};
    if (unzGetGlobalInfo64(st.archive, &global) != UNZ_OK) {
        LOG_ERROR("The number of compressed package files is %ld", static_cast<long>(global.number_entry));
        return kGlobalInfo;
    }

    std::vector<char> chunk(kChunkSize);
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        char name[kNameSize] = {0};
        char extra[kExtraSize] = {0};
        char comment[kExtraSize] = {0};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(st.archive, &info, name, sizeof(name) - 1, extra, sizeof(extra), comment,
                                    sizeof(comment)) != UNZ_OK) {
            LOG_ERROR("unzGetCurrentFileInfo is error");
            return kEntryInfo;
        }
        name[sizeof(name) - 1] = '\0';
        const std::string entry(name);
        // Entry names are local-code-page texts of the archive; decoded on
        // their own (a trail byte may equal "\") and then joined to the
        // destination, whose bytes stay as the file system holds them.
        const std::string fsEntry = win::LocalPathToFs(entry);

        // Whether the name ends with a separator is seen on the decoded name:
        // the last byte of "\x96\x5C" is a trail byte, not a "\".
        if (info.external_fa == 16 || EndsWith(fsEntry, '/')) {
            // A folder: one level, unchecked; parents come with the files.
            const std::vector<std::string> parts = Components(fsEntry);
            if (!isContained(entry)) {
                LOG_ERROR("zip folder entry outside the destination refused: %s", name);
            } else if (!parts.empty()) {
                const int parent = OpenFolderBeneath(fsDest, parts, parts.size() - 1, false);
                if (parent >= 0) {
                    ::mkdirat(parent, parts.back().c_str(), 0755);
                    ::close(parent);
                } else if (errno == ELOOP) {
                    LOG_ERROR("zip folder entry through a link refused: %s", name);
                }
            }
            unzGoToNextFile(st.archive);
            continue;
        }

        if (!isContained(entry)) {
            LOG_ERROR("zip entry outside the destination refused: %s", name);
            LOG_ERROR("CreateFileA is error");
            return kCreateFile;
        }
        // The destination is the caller's path and is made as given; below it
        // every level is worked on through the one above, never through a
        // link that is already there.
        const std::vector<std::string> parts = Components(fsEntry);
        if (parts.empty()) {
            LOG_ERROR("CreateFileA is error");
            return kCreateFile;
        }
        if (!win::FolderExists(fsDest)) makeDirs(fsDest);
        const int folder = OpenFolderBeneath(fsDest, parts, parts.size() - 1, true);
        if (folder >= 0) {
            st.fd = CreateFileBeneath(folder, parts.back());
            const int error = errno;
            ::close(folder);
            errno = error;
        }
        if (st.fd < 0) {
            if (errno == ELOOP) LOG_ERROR("zip entry through a link refused: %s", name);
            LOG_ERROR("CreateFileA is error");
            return kCreateFile;
        }
        if (unzOpenCurrentFile(st.archive) != UNZ_OK) {
            LOG_ERROR("unzOpenCurrentFile is error");
            return kOpenEntry;
        }
        st.entryOpen = true;

        for (;;) {
            int n = unzReadCurrentFile(st.archive, chunk.data(), static_cast<unsigned>(chunk.size()));
            if (n < 0) {
                LOG_ERROR("unzReadCurrentFile is error");
                return kReadEntry;
            }
            if (n == 0) break;
            if (!WriteAll(st.fd, chunk.data(), static_cast<size_t>(n))) return kWriteFile;
        }
        if (st.closeEntry() == UNZ_CRCERROR) {
            LOG_ERROR("unzReadCurrentFile is error");
            LOG_ERROR("zip entry checksum mismatch: %s", name);
            return kReadEntry;
        }
        if (!st.closeFile()) return kWriteFile;
        unzGoToNextFile(st.archive);
    }

    LOG_TRACE("decompress is sucess");
    return kOk;
}
