#include "zip/zipinterface.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <minizip/unzip.h>
#include <zlib.h>

#include "codepage.h"
#include "sigsafe.h"
#include "tracery.h"
#include "winpath.h"

namespace {

const int kNameSize = 260;   // entry name buffer; longer names are cut
const int kExtraSize = 260;  // extra field and comment buffers (the extra field gives the 64-bit sizes)
const uint64_t kZip64Marker = 0xFFFFFFFFu;

std::atomic<uint64_t> g_maxUnpacked{ZipInterface::kDefaultMaxUnpackedSize};
std::atomic<uint64_t> g_maxEntries{ZipInterface::kDefaultMaxEntries};

// Closes whatever is open when extraction returns, on every path.
struct OpenState {
    unzFile archive = nullptr;
    int archiveFd = -1;  // the archive again, for reading entry data
    bool entryOpen = false;
    int fd = -1;

    ~OpenState() {
        closeFile();
        closeEntry();
        if (archive) unzClose(archive);
        if (archiveFd >= 0) ::close(archiveFd);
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

uint64_t LittleEndian(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// How copying an entry's data ended: whole, or failing on the archive's side
// (reading, inflating, size or checksum) or on the file's (writing).
enum class Copy { kOk, kRead, kWrite };

// Reads `compressed` bytes of entry data from the archive at `offset`,
// inflates them (or takes them as they are for a stored entry) and writes
// them to `out` in chunks. The data must come to exactly `uncompressed`
// bytes with the checksum `crc`.
Copy CopyEntryData(int archiveFd, uint64_t offset, uint64_t compressed, uint64_t uncompressed, bool deflated,
                   uint32_t crc, int out) {
    std::vector<unsigned char> in(ZipInterface::kChunkSize);
    std::vector<unsigned char> data(ZipInterface::kChunkSize);
    z_stream zs{};
    if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Copy::kRead;
    struct InflateEnd {
        z_stream* zs;
        bool on;
        ~InflateEnd() {
            if (on) inflateEnd(zs);
        }
    } inflateEnd{&zs, deflated};

    uint64_t left = compressed;
    uint64_t written = 0;
    uLong sum = crc32(0, nullptr, 0);
    bool ended = !deflated;
    auto put = [&](const unsigned char* bytes, size_t size) {
        written += size;
        if (written > uncompressed) return Copy::kRead;  // more than the entry says it holds
        sum = crc32(sum, bytes, static_cast<uInt>(size));
        return win::WriteAll(out, reinterpret_cast<const char*>(bytes), size) ? Copy::kOk : Copy::kWrite;
    };
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
        const ssize_t n = ::pread(archiveFd, in.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Copy::kRead;
        offset += static_cast<uint64_t>(n);
        left -= static_cast<uint64_t>(n);
        if (!deflated) {
            const Copy rc = put(in.data(), static_cast<size_t>(n));
            if (rc != Copy::kOk) return rc;
            continue;
        }
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = data.data();
            zs.avail_out = static_cast<uInt>(data.size());
            const int zrc = inflate(&zs, Z_NO_FLUSH);
            if (zrc == Z_BUF_ERROR) break;  // needs more input
            if (zrc != Z_OK && zrc != Z_STREAM_END) return Copy::kRead;
            const Copy rc = put(data.data(), data.size() - zs.avail_out);
            if (rc != Copy::kOk) return rc;
            ended = zrc == Z_STREAM_END;
        } while (!ended && (zs.avail_in > 0 || zs.avail_out == 0));
        if (ended) break;
    }
    if (!ended || written != uncompressed || sum != crc) return Copy::kRead;
    return Copy::kOk;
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

// What an unpack may still make on disk: every file and folder it makes
// (those a file's path implies included) costs one, however small.
struct Made {
    uint64_t count = 0;
    uint64_t most = 0;
    bool over = false;
    // Takes one more; false (and `over` set) when none is left.
    bool take() {
        if (count >= most) {
            over = true;
            return false;
        }
        ++count;
        return true;
    }
};

// Makes the folder `name` in `parent` when it is missing, taking one from
// `made`; false when it is missing and none is left.
bool MakeFolderAt(int parent, const std::string& name, Made* made) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (!made->take()) return false;
    if (::mkdirat(parent, name.c_str(), 0755) != 0) --made->count;
    return true;
}

// The folder of the first `levels` components beneath the destination, every
// level opened without following a link (a link fails with ELOOP),
// so that nothing can lead out of the destination. Missing levels are made
// when `made` is given, each taking one from it (-1 with `over` set when
// none is left). -1 with errno on failure.
int OpenFolderBeneath(const std::string& fsDest, const std::vector<std::string>& parts, size_t levels,
                      Made* made) {
    int fd = ::open(fsDest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < levels && fd >= 0; ++i) {
        if (made && !MakeFolderAt(fd, parts[i], made)) {
            ::close(fd);
            return -1;
        }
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

// The sum of the declared sizes of the archive's file entries, read from the
// central directory (64-bit sizes included); false when an entry's
// information cannot be read or the sum passes `limit` (then `total` is
// above it). Leaves the archive at its first entry.
bool DeclaredTotal(unzFile archive, uint64_t limit, uint64_t* total, bool* readable) {
    *total = 0;
    *readable = true;
    for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
        char name[kNameSize] = {0};
        char extra[kExtraSize] = {0};
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof(name) - 1, extra, sizeof(extra), nullptr, 0) !=
            UNZ_OK) {
            *readable = false;
            break;
        }
        name[sizeof(name) - 1] = '\0';
        const std::string fsEntry = win::LocalPathToFs(name);
        if (info.external_fa == 16 || EndsWith(fsEntry, '/')) continue;
        uint64_t uncompressed = info.uncompressed_size;
        uint64_t compressed = info.compressed_size;
        ZipInterface::zip64Sizes(std::string(extra, std::min<size_t>(info.size_file_extra, sizeof(extra))),
                                 &uncompressed, &compressed);
        if (uncompressed > limit - *total) {
            *total = limit + 1;
            break;
        }
        *total += uncompressed;
    }
    unzGoToFirstFile(archive);
    return *readable && *total <= limit;
}

}  // namespace

void ZipInterface::setMaxUnpackedSize(uint64_t bytes) { g_maxUnpacked = bytes; }

uint64_t ZipInterface::maxUnpackedSize() { return g_maxUnpacked.load(); }

void ZipInterface::setMaxEntries(uint64_t entries) { g_maxEntries = entries; }

uint64_t ZipInterface::maxEntries() { return g_maxEntries.load(); }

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

void ZipInterface::zip64Sizes(const std::string& extraField, uint64_t* uncompressed, uint64_t* compressed) {
    const bool wantUncompressed = *uncompressed == kZip64Marker;
    const bool wantCompressed = *compressed == kZip64Marker;
    if (!wantUncompressed && !wantCompressed) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(extraField.data());
    size_t pos = 0;
    while (pos + 4 <= extraField.size()) {
        const unsigned id = static_cast<unsigned>(LittleEndian(p + pos, 2));
        const size_t size = static_cast<size_t>(LittleEndian(p + pos + 2, 2));
        pos += 4;
        if (pos + size > extraField.size()) return;  // a cut block
        if (id == 1) {
            // The marked values follow in this order, each 8 bytes.
            size_t at = pos;
            if (wantUncompressed && at + 8 <= pos + size) {
                *uncompressed = LittleEndian(p + at, 8);
                at += 8;
            }
            if (wantCompressed && at + 8 <= pos + size) *compressed = LittleEndian(p + at, 8);
            return;
        }
        pos += size;
    }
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

    st.archiveFd = ::open(fsZip.c_str(), O_RDONLY | O_CLOEXEC);
    if (st.archiveFd < 0) {
        LOG_ERROR("unzopen is eror");
        return kOpenArchive;
    }

    unz_global_info64 global{};
    if (unzGetGlobalInfo64(st.archive, &global) != UNZ_OK) {
        LOG_ERROR("The number of compressed package files is %ld", static_cast<long>(global.number_entry));
        return kGlobalInfo;
    }

    // What the archive says it holds is judged before anything is written.
    // The entries are read (and written) up to this count and no further.
    if (global.number_entry > maxEntries()) {
        LOG_ERROR("zip archive refused: %llu entries, more than %llu",
                  static_cast<unsigned long long>(global.number_entry), static_cast<unsigned long long>(maxEntries()));
        return kTooLarge;
    }
    const uint64_t limit = maxUnpackedSize();
    uint64_t declared = 0;
    bool readable = true;
    if (!DeclaredTotal(st.archive, limit, &declared, &readable)) {
        if (!readable) {
            LOG_ERROR("unzGetCurrentFileInfo is error");
            return kEntryInfo;
        }
        LOG_ERROR("zip archive refused: its entries unpack to more than %llu bytes",
                  static_cast<unsigned long long>(limit));
        return kTooLarge;
    }

    // The entries are counted above; the folders their paths imply are
    // counted as they are made, against the same maximum.
    Made made;
    made.most = maxEntries();
    const auto refusedForCount = [&](const char* entryName) {
        LOG_ERROR("zip archive refused: it makes more than %llu files and folders (at %s)",
                  static_cast<unsigned long long>(made.most), entryName);
        return kTooLarge;
    };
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
                const int parent = OpenFolderBeneath(fsDest, parts, parts.size() - 1, nullptr);
                if (parent >= 0) {
                    const bool room = MakeFolderAt(parent, parts.back(), &made);
                    ::close(parent);
                    if (!room) return refusedForCount(name);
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
        const int folder = OpenFolderBeneath(fsDest, parts, parts.size() - 1, &made);
        if (made.over) return refusedForCount(name);
        if (folder >= 0 && !made.take()) {
            ::close(folder);
            return refusedForCount(name);
        }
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
        // minizip checks the entry's local header and finds its data; the
        // data is read here, because minizip takes the sizes from the 32-bit
        // fields alone and would end an entry of 4 GiB or more at 4 GiB.
        uint64_t uncompressed = info.uncompressed_size;
        uint64_t compressed = info.compressed_size;
        zip64Sizes(std::string(extra, std::min<size_t>(info.size_file_extra, sizeof(extra))), &uncompressed,
                   &compressed);
        const bool known = info.compression_method == 0 || info.compression_method == Z_DEFLATED;
        if (!known || (info.flag & 1) != 0 || unzOpenCurrentFile2(st.archive, nullptr, nullptr, 1) != UNZ_OK) {
            LOG_ERROR("unzOpenCurrentFile is error");
            return kOpenEntry;
        }
        st.entryOpen = true;
        const Copy copied = CopyEntryData(st.archiveFd, unzGetCurrentFileZStreamPos64(st.archive), compressed,
                                          uncompressed, info.compression_method == Z_DEFLATED,
                                          static_cast<uint32_t>(info.crc), st.fd);
        if (copied == Copy::kWrite) return kWriteFile;
        if (copied == Copy::kRead) {
            LOG_ERROR("unzReadCurrentFile is error");
            LOG_ERROR("zip entry data or checksum does not match: %s", name);
            return kReadEntry;
        }
        st.closeEntry();
        if (!st.closeFile()) return kWriteFile;
        unzGoToNextFile(st.archive);
    }

    LOG_TRACE("decompress is sucess");
    return kOk;
}
