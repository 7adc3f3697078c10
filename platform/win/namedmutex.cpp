#include "namedmutex.h"

#include "foldersetting.h"
#include "tracery.h"
#include "winpath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Lock files are "tervane-<name as a safe file name>.lock" in the folder and
// are never deleted: removing one while another process waits on it would let
// two holders lock two different files of the same name.
// A mutex without a name is private to its object, as an unnamed Windows mutex
// is private to its handle: it locks an anonymous file nobody else can open.

namespace win {

namespace {

std::string DefaultFolder() {
    const char* dir = getenv("TERVANE_LOCK_DIR");
    if (dir && *dir) return dir;
    return UserRuntimeFolder();
}

// Lock files go only into a folder of our own that nobody else can write to,
// never into one that another user planted (or a link to one).
bool FolderIsOurs(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

FolderSetting& TheFolder() {
    // Never destroyed: threads may still ask while exit() runs the static
    // destructors.
    static FolderSetting& folder = *new FolderSetting(DefaultFolder);
    return folder;
}

}  // namespace

void NamedMutex::SetFolder(const std::string& folder) { TheFolder().Set(folder); }

std::string NamedMutex::Folder() { return TheFolder().Get(); }

NamedMutex::NamedMutex(const std::string& name) : name_(name) {
    if (name_.empty()) return;
    // Without a folder the path stays empty and the lock cannot be taken.
    const std::string folder = Folder();
    if (!folder.empty()) path_ = JoinPath(folder, "tervane-" + SafeFileName(name_) + ".lock");
}

NamedMutex::~NamedMutex() {
    if (held_ && fd_ >= 0) flock(fd_, LOCK_UN);
    if (fd_ >= 0) close(fd_);
}

// Called with threadMutex_ held (fd_ is only set here).
bool NamedMutex::Open() {
    if (fd_ >= 0) return true;
    if (name_.empty()) {
        fd_ = memfd_create("tervane-mutex", MFD_CLOEXEC);
        return fd_ >= 0;
    }
    if (path_.empty()) {
        LOG_ERROR("mutex %s has no private folder of this user for its lock file", name_.c_str());
        errno = EACCES;
        return false;
    }
    std::string folder = path_.substr(0, path_.rfind('/'));
    if (!FolderExists(folder) && !MakeFolders(folder, 0700)) {
        LOG_ERROR("mutex folder %s cannot be created: %s", folder.c_str(), strerror(errno));
        return false;
    }
    if (!FolderIsOurs(folder)) {
        LOG_ERROR("mutex folder %s is not a private folder of this user", folder.c_str());
        errno = EACCES;
        return false;
    }
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        LOG_ERROR("mutex file %s cannot be opened: %s", path_.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// timeoutMs: negative waits for ever, 0 only tries.
bool NamedMutex::Acquire(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(threadMutex_);
    if (owner_ == me && depth_ > 0) {
        ++depth_;
        return true;
    }
    if (!Open()) return false;
    // First among the threads sharing this object...
    auto free = [this] { return owner_ == std::thread::id(); };
    if (timeoutMs < 0) {
        threadFree_.wait(lock, free);
    } else if (!threadFree_.wait_until(lock, deadline, free)) {
        errno = EWOULDBLOCK;
        return false;
    }
    owner_ = me;  // reserved while the file lock is taken
    depth_ = 0;
    lock.unlock();

    // ...then among processes and other objects: the file lock.
    bool ok = false;
    if (timeoutMs < 0) {
        int rc;
        do {
            rc = flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        ok = rc == 0;
    } else {
        // flock has no time-out: poll, with steps growing from 1 ms to 10 ms.
        int stepMs = 1;
        while (true) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                ok = true;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            Clock::time_point now = Clock::now();
            if (now >= deadline) {
                errno = EWOULDBLOCK;
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(stepMs)));
            stepMs = std::min(stepMs * 2, 10);
        }
    }
    int savedErrno = errno;
    lock.lock();
    if (ok) {
        depth_ = 1;
        held_ = true;
    } else {
        owner_ = std::thread::id();
        threadFree_.notify_one();
    }
    errno = savedErrno;
    return ok;
}

bool NamedMutex::TryLock() { return Acquire(0); }

bool NamedMutex::Lock(int timeoutMs) { return Acquire(timeoutMs); }

void NamedMutex::Unlock() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (owner_ != std::this_thread::get_id() || depth_ == 0) return;
    if (--depth_ > 0) return;
    flock(fd_, LOCK_UN);
    held_ = false;
    owner_ = std::thread::id();
    threadFree_.notify_one();
}

bool NamedMutex::HeldElsewhere() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (owner_ != std::thread::id()) return owner_ != std::this_thread::get_id();
    if (!Open()) return false;
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        flock(fd_, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

}  // namespace win
