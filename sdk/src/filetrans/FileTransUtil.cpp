/*
 * Turns absolute local paths into a file-list announcement plus the table of files that may be
 * read back through it. GetFileAttributeList resolves each path and takes the base from the first;
 * folders go to CollectDirectoryEntries, which calls itself for subfolders, and files go to
 * AddFile. All of them append to one T_LocalFileList, whose base must be set before anything else,
 * since length checks and served paths are built on it. An item that cannot be named or is too
 * long is skipped, while reaching the entry limit returns false up through the recursion and
 * empties the result.
 */
#include "FileTransUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "codepage.h"
#include "tracery.h"

using filetranspkt::kAttributeDirectory;
using filetranspkt::T_FileEntry;

namespace filetransutil {

namespace {

constexpr uint64_t kUnixEpochSeconds = 11644473600ull;  // 1601-01-01 to 1970-01-01

// Returns an empty string when realpath fails, which callers treat as an unreadable path. The
// buffer realpath allocates is copied and freed here.
std::string Canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

uint32_t FileAttributes(const struct stat& st) {
    return kAttributeArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttributeReadOnly);
}

bool Fits(const T_LocalFileList& out, const std::string& name) {
    return name.size() <= filetranspkt::kEntryNameMax && out.list.base.size() + name.size() <= kMaxWirePath;
}

// Appends to both lists together, so each listed file has a served record under base plus name.
// Folders never come through here and so have no served record.
void AddFile(const std::string& diskPath, const std::string& name, const struct stat& st, uint64_t writeTime,
             T_LocalFileList* out) {
    T_FileEntry entry;
    entry.attributes = FileAttributes(st);
    entry.writeTime = writeTime;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.name = name;
    out->list.entries.push_back(entry);
    out->served.push_back({out->list.base + name, diskPath});
}

}  // namespace

// Shifts the epoch, then scales to 100 ns units: 1 second and 500 ns gives 11644473601 * 10000000
// + 5 = 116444736010000005. Times before 1601 give 0, because the unsigned cast would turn a
// negative sum into a huge value.
uint64_t FileTimeOf(int64_t seconds, long nanoseconds) {
    if (seconds < -static_cast<int64_t>(kUnixEpochSeconds)) return 0;
    return (static_cast<uint64_t>(seconds + static_cast<int64_t>(kUnixEpochSeconds))) * 10000000ull +
           static_cast<uint64_t>(nanoseconds / 100);
}

bool WireName(const std::string& fsName, std::string* wire) {
    if (win::Utf8ToAnsiExact(fsName, wire)) return true;
    LOG_INFO("a local name has no form in the local code page and is left out (%zu bytes)", fsName.size());
    return false;
}

std::string WireFolder(const std::string& folder) {
    std::string out = folder;
    std::replace(out.begin(), out.end(), '/', '\\');
    if (out.empty() || out.back() != '\\') out += '\\';
    return out;
}

bool CollectDirectoryEntries(const std::string& folder, const std::string& relative, T_LocalFileList* out) {
    // Tested before each append, here and for files, so the list never holds more than kMaxEntries
    // entries.
    if (out->list.entries.size() >= kMaxEntries) return false;
    T_FileEntry own;
    own.attributes = kAttributeDirectory;
    own.name = relative;
    out->list.entries.push_back(own);

    // O_NOFOLLOW makes the open fail if the folder was swapped for a symlink after it was
    // examined; the folder then keeps just its own entry.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;
    // On success the stream owns fd and closedir releases it; only when fdopendir fails must fd be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return true;
    }
    struct Item {
        std::string name;
        struct stat st;
    };
    // Items are gathered first and the directory closed before any recursion, so a deep tree does
    // not hold one descriptor open per level.
    std::vector<Item> items;
    while (const struct dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        Item item;
        item.name = name;
        // Looked up relative to the open directory, so renaming the folder meanwhile does not
        // matter. An item that vanished since readdir is skipped.
        if (::fstatat(::dirfd(dir), d->d_name, &item.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(item.st.st_mode) && !S_ISDIR(item.st.st_mode)) continue;  // symlinks and the rest
        items.push_back(std::move(item));
        // Bounds the memory spent on one huge folder.
        if (items.size() > kMaxEntries) break;
    }
    ::closedir(dir);
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    for (const Item& item : items) {
        std::string wire;
        if (!WireName(item.name, &wire)) continue;
        const std::string name = relative + "\\" + wire;
        // Skipping a folder here drops everything below it too, as its contents are never walked.
        if (!Fits(*out, name)) continue;
        const std::string path = folder + "/" + item.name;
        if (S_ISDIR(item.st.st_mode)) {
            if (!CollectDirectoryEntries(path, name, out)) return false;
        } else {
            if (out->list.entries.size() >= kMaxEntries) return false;
            AddFile(path, name, item.st, 0, out);
        }
    }
    return true;
}

bool GetFileAttributeList(const std::vector<std::string>& paths, T_LocalFileList* out) {
    *out = T_LocalFileList();
    // Clears entries gathered so far, so a failure on a later path leaves no partial list.
    auto fail = [out] {
        *out = T_LocalFileList();
        return false;
    };
    for (const std::string& given : paths) {
        std::string path = given;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const size_t slash = path.rfind('/');
        if (path.empty() || path[0] != '/' || slash == std::string::npos) return fail();
        // Empty for "/" itself, which is therefore refused: the root has no name to announce.
        const std::string name = path.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") return fail();
        // The folder resolved, the item itself not: a copied symlink stays one.
        const std::string parent = Canonical(slash == 0 ? std::string("/") : path.substr(0, slash));
        if (parent.empty()) return fail();
        // Avoids "//name" for items in the root. The disk path has to equal its realpath form, or
        // CServedFiles::SetServedFiles would drop the file.
        const std::string disk = parent == "/" ? "/" + name : parent + "/" + name;
        struct stat st;
        if (::lstat(disk.c_str(), &st) != 0) return fail();
        // Set once, from the first path, even if that item is then skipped. Slashes are converted
        // before encoding, while the text is still in file-system bytes.
        if (out->list.base.empty() && !WireName(WireFolder(parent), &out->list.base)) return fail();
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        std::string wire;
        if (!WireName(name, &wire)) continue;
        if (!Fits(*out, wire)) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!CollectDirectoryEntries(disk, wire, out)) return fail();
        } else {
            if (out->list.entries.size() >= kMaxEntries) return fail();
            AddFile(disk, wire, st, FileTimeOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), out);
        }
    }
    if (out->list.entries.empty()) return fail();
    return true;
}

}  // namespace filetransutil
