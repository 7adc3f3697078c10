// Process entries: parent, owner and program of real processes and of
// canned /proc trees.
#include "process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ProgramFolder.h"
#include "TempDir.h"
#include "Wait.h"

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

// The entry of `pid` in a fresh list; false when it is not listed.
bool EntryOf(int pid, win::ProcessEntry* out) {
    std::vector<win::ProcessEntry> list;
    if (!win::ListProcesses(&list)) return false;
    for (const win::ProcessEntry& p : list) {
        if (p.pid == pid) {
            *out = p;
            return true;
        }
    }
    return false;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Starts a child that shares this process's memory (vfork), sleeps `napNs`
// nanoseconds and ends without loading a program; returns once it is reaped.
void ChildThatEndsAfter(long napNs) {
    const timespec ts{0, napNs};
    const pid_t pid = vfork();
    if (pid == 0) {
        // Only system calls here: the child runs on this thread's memory.
        syscall(SYS_nanosleep, &ts, nullptr);
        _exit(0);
    }
    if (pid > 0) testsupport::WaitChild(pid);
}

class ProcFolderGuard {
public:
    ~ProcFolderGuard() { win::SetProcFolder(""); }
};

}  // namespace

TEST(ProcessEntryTest, OwnProcessCarriesParentOwnerAndProgram) {
    const std::string program = testsupport::StartedProgram();
    win::ProcessEntry self;
    ASSERT_TRUE(EntryOf(getpid(), &self));
    EXPECT_EQ(getppid(), self.parentPid);
    EXPECT_EQ(geteuid(), self.uid);
    EXPECT_EQ(program, self.exePath);
    EXPECT_EQ("winplat_tests", self.exeName);
    EXPECT_EQ(std::string(program_invocation_name), self.argv0);
    EXPECT_EQ(program, win::ProcessExePath(getpid()));
}

TEST(ProcessEntryTest, ChildStartedThroughALinkCarriesBothPaths) {
    // As the render process is started: by a link whose name is not the
    // executable file's.
    TempDir dir;
    const std::string file = dir / "Render Host.exe";
    const std::string link = dir / "tervaneweb.exe";
    std::filesystem::copy_file("/bin/sleep", file);
    std::filesystem::create_symlink(file, link);
    const std::string realFile = std::filesystem::canonical(file).string();

    int pid = 0;
    ASSERT_TRUE(win::StartProcess({link, "30"}, &pid));
    // The exe link changes as the exec begins, the command line a moment later.
    win::ProcessEntry child;
    EXPECT_TRUE(
        WaitUntil([&] { return EntryOf(pid, &child) && child.exePath == realFile && !child.argv0.empty(); }))
        << "exe link reads " << child.exePath;
    EXPECT_EQ(getpid(), child.parentPid);
    EXPECT_EQ(geteuid(), child.uid);
    EXPECT_EQ(link, child.argv0);
    EXPECT_EQ("Render Host.exe", child.exeName);
    EXPECT_EQ(realFile, win::ProcessExePath(pid));

    ASSERT_TRUE(win::TerminateProcess(pid));
    int code = 0;
    ASSERT_TRUE(win::WaitProcess(pid, -1, &code));
    EXPECT_FALSE(EntryOf(pid, &child));
    EXPECT_EQ("", win::ProcessExePath(pid)) << "no such process any more";
}

TEST(ProcessEntryTest, AnotherUsersProcessCarriesItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    const uid_t other = 54321;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(other) != 0 || setuid(other) != 0) _exit(90);
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(91);
    }
    win::ProcessEntry child;
    // Until it has run its program, the child is still this process's copy.
    EXPECT_TRUE(WaitUntil([&] { return EntryOf(pid, &child) && child.argv0 == "sleep" && child.uid == other; }))
        << "owner " << child.uid << ", argv[0] " << child.argv0;
    EXPECT_EQ(getpid(), child.parentPid);
    kill(pid, SIGKILL);
    EXPECT_EQ(-1, testsupport::WaitChild(pid)) << "ended by the signal";
}

TEST(ProcessEntryTest, CannedEntriesAreReadField) {
    struct Case {
        const char* stat;
        std::string cmdline;
        const char* exeLink;  // nullptr: no link
        int parentPid;
        const char* argv0;
        const char* exePath;
        const char* exeName;
    };
    const Case cases[] = {
        {"4242 (tervaneweb.exe) S 77 4242 0", std::string("/opt/t/tervaneweb.exe\0--type=renderer\0", 38), nullptr,
         77, "/opt/t/tervaneweb.exe", "", "tervaneweb.exe"},
        // A command name with blanks and parentheses: the fields follow the last ")".
        {"4242 (tervaneweb (x) S 9).exe) R 1 4242 0", std::string("a\0", 2), "/opt/x/arcade.exe", 1, "a",
         "/opt/x/arcade.exe", "arcade.exe"},
        // A replaced program file: the link keeps its " (deleted)", the name does not.
        {"4242 (arcade) S 300 4242 0", std::string(), "/opt/x/arcade.exe (deleted)", 300, "",
         "/opt/x/arcade.exe (deleted)", "arcade.exe"},
        // No parent.
        {"4242 (init) S 0 4242 0", std::string("/sbin/init\0", 11), nullptr, 0, "/sbin/init", "", "init"},
    };
    ProcFolderGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        TempDir proc;
        const std::string dir = proc / "4242";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        WriteFile(dir + "/stat", c.stat);
        WriteFile(dir + "/cmdline", c.cmdline);
        if (c.exeLink) std::filesystem::create_symlink(c.exeLink, dir + "/exe");
        win::SetProcFolder(proc.path());

        std::vector<win::ProcessEntry> list;
        ASSERT_TRUE(win::ListProcesses(&list));
        ASSERT_EQ(1u, list.size());
        const win::ProcessEntry& e = list[0];
        EXPECT_EQ(4242, e.pid);
        EXPECT_EQ(c.parentPid, e.parentPid);
        EXPECT_EQ(geteuid(), e.uid);
        EXPECT_EQ(c.argv0, e.argv0);
        EXPECT_EQ(c.exePath, e.exePath);
        EXPECT_EQ(c.exeName, e.exeName);
        EXPECT_EQ(c.exePath, win::ProcessExePath(4242));
    }
}

TEST(ProcessEntryTest, ListingWhileProcessesEndNeverFails) {
    // Files of a process that ends while they are read fail to read; the
    // list must leave such a process out, not fail or throw.
    //
    // A process ends inside the list's read of its files only when its end
    // falls between the open and the read: what counts is how many processes
    // end while the list runs, not what they do. The children here are
    // copies that share this process's memory (vfork), live a few hundred
    // microseconds and end without loading a program: they end as often
    // during a listing as started programs did, which spent most of the
    // test's CPU loading themselves.
    struct Churn {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        ~Churn() {
            stop = true;
            for (std::thread& t : threads) t.join();
        }
    } churn;
    for (int t = 0; t < 6; ++t) {
        churn.threads.emplace_back([&churn, t] {
            long nap = 100000 + 50000 * t;
            while (!churn.stop) {
                ChildThatEndsAfter(nap);
                nap = nap >= 400000 ? 100000 : nap + 50000;
            }
        });
    }
    for (int i = 0; i < 1000; ++i) {
        win::ProcessEntry self;
        ASSERT_TRUE(EntryOf(getpid(), &self)) << "listing " << i;
        ASSERT_EQ(getppid(), self.parentPid);
    }
}

// A detached start is reaped when it ends: the pid stops existing instead of
// staying a zombie, and nobody here waits for it.
TEST(DetachedProcessTest, EndedProcessIsReaped) {
    for (const char* program : {"/bin/true", "/bin/false"}) {
        SCOPED_TRACE(program);
        int pid = 0;
        ASSERT_TRUE(win::StartDetachedProcess({program}, &pid));
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WaitUntil([pid] { return kill(pid, 0) != 0 && errno == ESRCH; }));
    }
}

TEST(DetachedProcessTest, StartsInTheGivenFolderWithItsArguments) {
    TempDir tmp;
    int pid = 0;
    ASSERT_TRUE(win::StartDetachedProcess({"/bin/mkdir", "made by child"}, &pid, tmp.path()));
    EXPECT_TRUE(WaitUntil([pid] { return kill(pid, 0) != 0 && errno == ESRCH; }));
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(tmp.path()) / "made by child"));
}

TEST(DetachedProcessTest, FailedStartsReportFalse) {
    int pid = 0;
    EXPECT_FALSE(win::StartDetachedProcess({}, &pid));
    EXPECT_FALSE(win::StartDetachedProcess({""}, &pid));
    EXPECT_FALSE(win::StartDetachedProcess({"/nonexistent/installer.sh"}, &pid));
    EXPECT_EQ(pid, 0);
}

// A child's process handle is not readable while the child runs and becomes
// readable when it ends, whether it exits or is killed; the child is still
// there to be reaped with its exit code. An id that is no process has none.
TEST(ProcessHandleTest, BecomesReadableWhenTheChildEnds) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exits");
        TempDir tmp;
        const std::string gate = tmp / "gate";
        int pid = 0;
        // Runs until the gate file exists (or it is killed).
        ASSERT_TRUE(win::StartProcess({"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 3", gate},
                                      &pid));
        const int handle = win::OpenProcessHandle(pid);
        ASSERT_GE(handle, 0);
        pollfd fd{handle, POLLIN, 0};
        EXPECT_EQ(0, poll(&fd, 1, 0)) << "readable while the child runs";
        if (killed) {
            ASSERT_TRUE(win::TerminateProcess(pid));
        } else {
            WriteFile(gate, "");
        }
        fd.revents = 0;
        ASSERT_EQ(1, poll(&fd, 1, 30000));
        EXPECT_TRUE(fd.revents & POLLIN);
        int code = 0;
        EXPECT_TRUE(win::WaitProcess(pid, 0, &code));
        EXPECT_EQ(killed ? 128 + SIGKILL : 3, code);
        win::CloseProcessHandle(handle);
    }
    EXPECT_EQ(-1, win::OpenProcessHandle(0));
    EXPECT_EQ(-1, win::OpenProcessHandle(-5));
}

static std::string ReadFileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A thread's name as the system's tools show it: its own, or cut to the 15
// bytes Linux keeps.
TEST(ThreadNameTest, NamesTheCallingThreadOnly) {
    const std::string before = ReadFileText("/proc/self/task/" + std::to_string(getpid()) + "/comm");
    struct Case {
        std::string given, shown;
    };
    for (const Case& c : {Case{"NetworkCheck", "NetworkCheck"}, Case{"a name longer than 15", "a name longer t"}}) {
        std::string shown;
        bool named = false;
        std::thread([&] {
            named = win::NameThisThread(c.given);
            shown = ReadFileText("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
        }).join();
        EXPECT_TRUE(named) << c.given;
        EXPECT_EQ(c.shown + "\n", shown) << c.given;
    }
    EXPECT_EQ(before, ReadFileText("/proc/self/task/" + std::to_string(getpid()) + "/comm"));
}
