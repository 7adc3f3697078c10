#include "winpath.h"

#include <pwd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace win {

std::string ProgramFile() {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    // A program file replaced while it runs (an update) reads "... (deleted)".
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
        path.resize(path.size() - kDeleted.size());
    }
    return path;
}

std::string ProgramFolder() {
    std::string file = ProgramFile();
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return std::string();
    return file.substr(0, slash + 1);
}

namespace {

std::string ForwardSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

}  // namespace

std::string FsPath(const std::string& path) { return ForwardSlashes(path); }

std::string JoinPath(const std::string& a, const std::string& b) {
    std::string head = ForwardSlashes(a);
    std::string tail = ForwardSlashes(b);
    if (head.empty()) return tail;
    while (!head.empty() && head.back() == '/') head.pop_back();
    size_t start = 0;
    while (start < tail.size() && tail[start] == '/') ++start;
    return head + "/" + tail.substr(start);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    std::string target = path;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    // Parents first, each with 0755; the last one with the given mode.
    size_t pos = 0;
    while ((pos = target.find('/', pos + 1)) != std::string::npos) {
        std::string parent = target.substr(0, pos);
        if (parent.empty() || parent.back() == '/') continue;
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (mkdir(target.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    return FolderExists(target);
}

namespace {

// A real folder (lstat: not a link) owned by this user and closed to group
// and others.
bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Creates the folder 0700 when missing; an existing one must be this user's
// real folder, whose mode is then made 0700. Worked on through one descriptor
// opened without following links, so what is checked is what is changed.
bool MakePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link or a file in its place is someone else's doing: refused.
        if (errno == ELOOP || errno == ENOTDIR) errno = EACCES;
        return false;
    }
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        error = EACCES;
    } else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        error = errno;
    }
    close(fd);
    errno = error;
    return error == 0;
}

}  // namespace

std::string UserRuntimeFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime)) return runtime;
    const char* tmp = getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string folder = JoinPath(base, "tervane-" + std::to_string(getuid()));
    if (!MakePrivateFolder(folder)) return std::string();
    return folder;
}

std::string UserCacheFolder(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return std::string();
    }
    std::string cache;
    const char* xdg = getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {
        cache = xdg;
    } else {
        const char* home = getenv("HOME");
        std::string homeFolder = home && home[0] == '/' ? home : "";
        if (homeFolder.empty()) {
            passwd entry {};
            passwd* found = nullptr;
            char buffer[4096];
            if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
                found->pw_dir[0] == '/')
                homeFolder = found->pw_dir;
        }
        if (homeFolder.empty()) {
            errno = ENOENT;
            return std::string();
        }
        cache = JoinPath(homeFolder, ".cache");
    }
    if (!MakeFolders(cache, 0700)) return std::string();
    const std::string folder = JoinPath(cache, name);
    if (!MakePrivateFolder(folder)) return std::string();
    return folder;
}

std::string SafeFileName(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    for (unsigned char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    if (out.empty()) return "%";
    // File names are limited to 255 bytes: keep a readable head and a hash of
    // the whole text, so two long texts still get two names.
    const size_t kMax = 180;
    if (out.size() > kMax) {
        uint64_t hash = 14695981039346656037ULL;  // FNV-1a
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 1099511628211ULL;
        }
        char tail[24];
        snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(hash));
        out.resize(kMax - 17);
        // Do not leave a cut "%X" escape at the end.
        while (!out.empty() && (out.back() == '%' || (out.size() >= 2 && out[out.size() - 2] == '%'))) out.pop_back();
        out += tail;
    }
    return out;
}

}  // namespace win
