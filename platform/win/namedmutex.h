// Named mutex.
//
// Stands in for CreateMutex/OpenMutex/WaitForSingleObject/ReleaseMutex with a
// name. On Linux a named mutex is a lock file held with flock(2): the lock is
// released when its holder closes it or dies, so a crashed holder never blocks
// others. Lock files live in $TERVANE_LOCK_DIR, else in the user's own
// runtime folder (UserRuntimeFolder: $XDG_RUNTIME_DIR when it is a private
// folder of this user, else a 0700 folder of this user in the temp folder);
// tests set their own with SetFolder. A folder that is not this user's, or
// that others may write to, is refused: the lock is then not taken (errno
// EACCES), which is not the same as another holder having it.
// Two NamedMutex objects of one name exclude each other even inside one
// process (each holds its own open file description).
// As a Windows mutex handle, one object may be shared by threads: the lock is
// owned by the thread that took it, other threads wait for it, and the owner
// may take it again (each Lock/TryLock then needs its own Unlock). Unlock from
// a thread that does not own it does nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace win {

class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits up to timeoutMs (negative: for ever) for the lock. True when held.
    bool Lock(int timeoutMs = -1);
    // Takes the lock only when it is free. True when held.
    bool TryLock();
    void Unlock();
    bool Held() const { return held_; }
    // True when another holder has the lock right now (the Windows
    // "ERROR_ALREADY_EXISTS" test of a single-instance mutex).
    bool HeldElsewhere();
    const std::string& Path() const { return path_; }

    static void SetFolder(const std::string& folder);
    static std::string Folder();

private:
    bool Open();
    bool Acquire(int timeoutMs);
    std::string name_;
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> held_{false};
    // Ownership among the threads sharing this object.
    std::mutex threadMutex_;
    std::condition_variable threadFree_;
    std::thread::id owner_;
    int depth_ = 0;
};

}  // namespace win
