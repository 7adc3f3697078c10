/*
 * Checks a named lock kept as one file per name in a lock folder, against other objects in the
 * process, other threads on the same object, and forked children. The fixture points the static
 * folder setting at a temporary folder; tests of the default folder clear that setting and steer
 * environment variables instead. Tests with a child order the two processes through pipes, so the
 * lock is known to be taken before the parent probes it. The last tests make the folder
 * unacceptable and expect a failed lock that is not reported as another holder.
 */
#include "namedmutex.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include <memory>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Files.h"
#include "TempDir.h"
#include "winpath.h"

using testsupport::Pipe;
using testsupport::TempDir;
using win::NamedMutex;

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test locks in a folder it
        // was not given.
        ASSERT_FALSE(dir_.path().empty());
        NamedMutex::SetFolder(dir_.path());
    }
    // The setting is static and outlives this fixture object; left alone, it would point later
    // tests at the folder of a finished one.
    void TearDown() override { NamedMutex::SetFolder(""); }

    TempDir dir_;
};

TEST_F(NamedMutexTest, TwoObjectsInOneProcessExcludeEachOther) {
    NamedMutex a("SkyloomMutex");
    NamedMutex b("SkyloomMutex");
    EXPECT_FALSE(b.HeldElsewhere());
    ASSERT_TRUE(a.TryLock());
    EXPECT_TRUE(a.Held());
    // The answer depends on who asks: the owner gets false here, while b gets true for the same
    // lock below.
    EXPECT_FALSE(a.HeldElsewhere());
    EXPECT_FALSE(b.TryLock());
    EXPECT_FALSE(b.Held());
    EXPECT_TRUE(b.HeldElsewhere());
    // This same thread holds a, so nothing can release it during the wait; both calls must come
    // back by themselves.
    EXPECT_FALSE(b.Lock(0));
    EXPECT_FALSE(b.Lock(20)) << "times out while the other object holds it";
    b.Unlock();  // not the owner: nothing happens
    EXPECT_TRUE(a.Held());
    a.Unlock();
    EXPECT_FALSE(a.Held());
    EXPECT_FALSE(b.HeldElsewhere());
    EXPECT_TRUE(b.Lock(20));
    EXPECT_TRUE(a.HeldElsewhere());
}

TEST_F(NamedMutexTest, OwnerMayLockAgainAndUnlocksAsOften) {
    NamedMutex a("SkyloomMutex");
    NamedMutex b("SkyloomMutex");
    // Three locks need three unlocks: after two the count is 1 and b still sees a holder, after
    // the third it is 0.
    ASSERT_TRUE(a.Lock());
    ASSERT_TRUE(a.TryLock());
    ASSERT_TRUE(a.Lock(5));
    a.Unlock();
    a.Unlock();
    EXPECT_TRUE(b.HeldElsewhere()) << "still held once";
    a.Unlock();
    EXPECT_FALSE(b.HeldElsewhere());
    a.Unlock();  // one too many: harmless
    EXPECT_TRUE(b.TryLock());
}

// One object shared by threads, as the configuration store shares its lock
// between the GUI thread and pool threads: the threads exclude each other.
TEST_F(NamedMutexTest, ThreadsSharingOneObjectExcludeEachOther) {
    NamedMutex shared("Tools_EB521FA64AE5492BBB8E84FB8BCFA64F");
    ASSERT_TRUE(shared.Lock());
    bool otherGotIt = true;
    bool otherSawItElsewhere = false;
    // Ownership goes by thread as well as by object. The join comes before the results are read,
    // so plain bools are enough.
    std::thread([&] {
        otherGotIt = shared.TryLock() || shared.Lock(10);
        otherSawItElsewhere = shared.HeldElsewhere();
        shared.Unlock();  // not the owner: nothing happens
    }).join();
    EXPECT_FALSE(otherGotIt);
    EXPECT_TRUE(otherSawItElsewhere);
    EXPECT_TRUE(shared.Held());
    shared.Unlock();

    int counter = 0;  // guarded by the named mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                if (!shared.Lock()) return;
                // Read, yield and write are separate steps so that two threads inside at once
                // would lose an update. 4 threads times 500 rounds gives 2000 only if none overlap
                // and no Lock fails.
                int seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                shared.Unlock();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(counter, 2000);
    EXPECT_FALSE(shared.Held());
}

TEST_F(NamedMutexTest, DifferentNamesDoNotExclude) {
    NamedMutex a("Tools_EB521FA64AE5492BBB8E84FB8BCFA64F");
    NamedMutex b("SkyloomMutex");
    NamedMutex c("skyloommutex");  // names are case-sensitive, as on Windows
    // All three stay held together until the test ends, so folding case in names would make the
    // third TryLock fail.
    EXPECT_TRUE(a.TryLock());
    EXPECT_TRUE(b.TryLock());
    EXPECT_TRUE(c.TryLock());
}

TEST_F(NamedMutexTest, UnnamedMutexesArePrivate) {
    NamedMutex a("");
    NamedMutex b("");
    EXPECT_TRUE(a.TryLock());
    EXPECT_TRUE(b.TryLock());
    EXPECT_TRUE(testsupport::FilesBelow(dir_.path()).empty());
}

TEST_F(NamedMutexTest, DestructorReleases) {
    {
        // The object goes out of scope still locked, so only its destructor can have let go before
        // b tries.
        NamedMutex a("Scoped");
        ASSERT_TRUE(a.Lock());
    }
    NamedMutex b("Scoped");
    EXPECT_TRUE(b.TryLock());
}

TEST_F(NamedMutexTest, HostileNamesStayInsideTheFolder) {
    for (const char* name : {"..\\..\\x", "/etc/passwd", "../x", "Global\\SkyloomMutex"}) {
        NamedMutex m(name);
        ASSERT_TRUE(m.TryLock()) << name;
        // The last slash must be the one right after the folder: for a folder of 6 characters it
        // is at index 6, so the name added no further path level.
        EXPECT_EQ(m.Path().rfind('/'), dir_.path().size()) << m.Path();
        EXPECT_EQ(m.Path().compare(0, dir_.path().size() + 1, dir_.path() + "/"), 0) << m.Path();
        EXPECT_TRUE(win::FileExists(m.Path()));
    }
    for (const std::string& file : testsupport::FilesBelow(dir_.path())) {
        EXPECT_EQ(file.find('/'), std::string::npos) << file;
    }
}

TEST_F(NamedMutexTest, MissingFolderIsCreated) {
    // Neither level exists yet, so the parent folder has to be made too.
    NamedMutex::SetFolder(dir_ / "run/locks");
    NamedMutex m("SkyloomMutex");
    EXPECT_TRUE(m.TryLock());
    EXPECT_TRUE(win::FolderExists(dir_ / "run/locks"));
}

TEST_F(NamedMutexTest, FolderDefaultsToTheEnvironment) {
    NamedMutex::SetFolder("");
    setenv("TERVANE_LOCK_DIR", dir_.path().c_str(), 1);
    // EXPECT rather than ASSERT lets a failing test still reach the unsetenv at its end.
    EXPECT_EQ(NamedMutex::Folder(), dir_.path());
    NamedMutex m("x");
    EXPECT_EQ(m.Path(), dir_.path() + "/tervane-x.lock");
    unsetenv("TERVANE_LOCK_DIR");
}

// A child holds the lock until the parent tells it to let go.
TEST_F(NamedMutexTest, ExcludesAnotherProcessUntilItReleases) {
    // Made before the fork so that both processes share them: locked carries the child's signal to
    // the parent, release the parent's to the child.
    Pipe locked, release;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        locked.CloseRead();
        release.CloseWrite();
        NamedMutex m("SkyloomMutex");
        // _exit leaves without running the test program's exit handlers a second time in the
        // child; status 2 tells a failed lock from a normal end.
        if (!m.Lock()) _exit(2);
        locked.Signal();
        release.Wait();
        m.Unlock();
        // The parent signals once, so this wait lasts until its CloseWrite. The child is thus
        // still alive when the parent gets the lock, which shows that Unlock released it and not
        // the process's end.
        release.Wait();  // stays alive until the parent is done
        _exit(0);
    }
    locked.CloseWrite();
    release.CloseRead();
    ASSERT_TRUE(locked.Wait());
    NamedMutex mine("SkyloomMutex");
    EXPECT_TRUE(mine.HeldElsewhere());
    EXPECT_FALSE(mine.TryLock());
    EXPECT_FALSE(mine.Lock(10));
    release.Signal();
    // Waits (for ever if need be) until the child has let go.
    EXPECT_TRUE(mine.Lock(-1));
    // Must come before WaitChild, or the child would stay in its second wait and the parent would
    // wait for it in turn.
    release.CloseWrite();
    EXPECT_EQ(testsupport::WaitChild(pid), 0);
}

TEST_F(NamedMutexTest, LockWithTimeOutGetsItOnceTheHolderReleases) {
    Pipe locked, release;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        locked.CloseRead();
        release.CloseWrite();
        NamedMutex m("Tools_EB521FA64AE5492BBB8E84FB8BCFA64F");
        if (!m.Lock()) _exit(2);
        locked.Signal();
        release.Wait();
        // No Unlock is called and _exit runs no destructors, so the release comes from the process
        // ending.
        _exit(0);  // exit releases
    }
    locked.CloseWrite();
    release.CloseRead();
    ASSERT_TRUE(locked.Wait());
    NamedMutex mine("Tools_EB521FA64AE5492BBB8E84FB8BCFA64F");
    EXPECT_FALSE(mine.TryLock());
    release.Signal();
    EXPECT_TRUE(mine.Lock(60000));
    EXPECT_EQ(testsupport::WaitChild(pid), 0);
}

TEST_F(NamedMutexTest, ReleasedWhenTheHolderDies) {
    Pipe locked;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        locked.CloseRead();
        NamedMutex m("SkyloomMutex");
        if (!m.Lock()) _exit(2);
        locked.Signal();
        // pause returns after a handled signal, hence the loop; SIGKILL gives the child no chance
        // to clean up.
        for (;;) pause();
    }
    locked.CloseWrite();
    bool childLocked = locked.Wait();
    NamedMutex mine("SkyloomMutex");
    // These checks do not stop the test, because returning before the kill would leave the child
    // sleeping for good.
    EXPECT_TRUE(childLocked);
    EXPECT_TRUE(mine.HeldElsewhere());
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // kill only sends the signal; waiting for the child first makes sure it is gone before the
    // lock is probed again.
    EXPECT_EQ(testsupport::WaitChild(pid), -1);
    EXPECT_FALSE(mine.HeldElsewhere());
    EXPECT_TRUE(mine.TryLock());
}

// Environment variables of one test, put back afterwards.
class ScopedEnv {
public:
    // Whether a variable was set is kept apart from its value, since unset and empty differ. Only
    // the names listed here are restored, so a test must list each one it changes.
    explicit ScopedEnv(std::vector<std::string> names) : names_(std::move(names)) {
        for (const std::string& n : names_) {
            const char* v = getenv(n.c_str());
            saved_.emplace_back(v != nullptr, v ? v : "");
        }
    }
    // Runs as well when a failed ASSERT returns early from the test.
    ~ScopedEnv() {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i].first) {
                setenv(names_[i].c_str(), saved_[i].second.c_str(), 1);
            } else {
                unsetenv(names_[i].c_str());
            }
        }
    }
    void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    void Unset(const char* name) { unsetenv(name); }

private:
    std::vector<std::string> names_;
    // Runs parallel to names_: entry i holds the earlier state of names_[i].
    std::vector<std::pair<bool, std::string>> saved_;
};

TEST_F(NamedMutexTest, FallsBackToTheUsersRuntimeFolder) {
    NamedMutex::SetFolder("");
    ScopedEnv env({"TERVANE_LOCK_DIR", "XDG_RUNTIME_DIR", "TMPDIR"});
    env.Unset("TERVANE_LOCK_DIR");
    env.Unset("XDG_RUNTIME_DIR");
    env.Set("TMPDIR", dir_.path());
    // With TMPDIR /tmp/d and user id 1000 this is /tmp/d/tervane-1000. XDG_RUNTIME_DIR, set next,
    // wins over TMPDIR and is used without a subfolder.
    EXPECT_EQ(NamedMutex::Folder(), dir_ / ("tervane-" + std::to_string(getuid())));
    env.Set("XDG_RUNTIME_DIR", dir_.path());
    EXPECT_EQ(NamedMutex::Folder(), dir_.path());
    NamedMutex m("SkyloomMutex");
    EXPECT_EQ(m.Path(), dir_ / "tervane-SkyloomMutex.lock");
}

// A lock folder that others may write to, or that is not this user's, is
// refused: the lock is not taken, and that is no other holder either.
TEST_F(NamedMutexTest, AFolderOthersMayWriteToIsRefusedAndIsNoOtherHolder) {
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;
    };
    // Each case has one thing wrong: the first two have the right owner, the third has a private
    // mode.
    const Case cases[] = {
        {"writable by everyone", 0777, false},
        {"writable by the group", 0770, false},
        {"another account's", 0700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && getuid() != 0) continue;  // only root can give a folder away
        const std::string folder = dir_ / c.what;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        // mkdir's mode is cut by the umask, chmod's is not: under umask 022, 0777 would end up as
        // 0755 and no longer be writable by others.
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        }
        NamedMutex::SetFolder(folder);
        NamedMutex m("SkyloomMutex");
        // Cleared so that the EACCES below cannot be left over from an earlier call.
        errno = 0;
        EXPECT_FALSE(m.TryLock());
        EXPECT_EQ(errno, EACCES);
        EXPECT_FALSE(m.HeldElsewhere());
        EXPECT_FALSE(win::FileExists(m.Path())) << "no lock file in a folder that is not private";
    }
}

// Without any private folder to hold it, the lock is refused the same way.
TEST_F(NamedMutexTest, NoRuntimeFolderMeansNoLockAndNoOtherHolder) {
    if (getuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    NamedMutex::SetFolder("");
    ScopedEnv env({"TERVANE_LOCK_DIR", "XDG_RUNTIME_DIR", "TMPDIR"});
    env.Unset("TERVANE_LOCK_DIR");
    env.Unset("XDG_RUNTIME_DIR");
    env.Set("TMPDIR", dir_.path());
    // This is the very folder the TMPDIR fallback would choose, already there and owned by another
    // account.
    const std::string planted = dir_ / ("tervane-" + std::to_string(getuid()));
    ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    NamedMutex m("SkyloomMutex");
    // An empty path is how a caller sees that no folder could be used.
    EXPECT_EQ(m.Path(), "");
    EXPECT_FALSE(m.TryLock());
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(m.HeldElsewhere());
}

}  // namespace
