// The process layer on the real /proc and on canned /proc trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "process.h"
#include "Files.h"
#include "TempDir.h"
#include "Wait.h"

namespace {

// Fills name only when the pid is found; a failed listing marks the test as failed and then counts
// as not listed.
bool Listed(int pid, std::string* name = nullptr) {
    std::vector<win::ProcessEntry> list;
    EXPECT_TRUE(win::ListProcesses(&list));
    for (const auto& p : list) {
        if (p.pid == pid) {
            if (name) *name = p.exeName;
            return true;
        }
    }
    return false;
}

// The program name in brackets may itself contain a bracket, so the last one counts: in "30 (a) b)
// R" the state two characters after it is R. Text without a bracket, or too short, gives '?'.
char StateOf(int pid) {
    std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class ProcFolderReset {
public:
    // As a destructor this also runs when an ASSERT leaves the test early, so later tests see the
    // real process list again.
    ~ProcFolderReset() { win::SetProcFolder(""); }
};

}  // namespace

TEST(ProcessLayer, ListsARealChildUnderItsExecutableNameUntilItEnds) {
    testsupport::TempDir dir;
    const std::string exe = dir / "Arcade.exe";
    // Under a name of its own, the copy shows that the entry is named after the file that was
    // started.
    std::filesystem::copy_file("/bin/sleep", exe);
    int pid = 0;
    ASSERT_TRUE(win::StartProcess({exe, "30"}, &pid));
    std::string name;
    ASSERT_TRUE(Listed(pid, &name));
    EXPECT_EQ(name, "Arcade.exe");

    EXPECT_TRUE(win::TerminateProcess(pid));
    int code = 0;
    ASSERT_TRUE(win::WaitProcess(pid, -1, &code));
    // A death by signal is reported as 128 plus the signal number, here 137 for SIGKILL.
    EXPECT_EQ(code, 128 + 9);
    EXPECT_FALSE(Listed(pid));
}

TEST(ProcessLayer, AnEndedButUnreapedChildIsNotListed) {
    int pid = 0;
    ASSERT_TRUE(win::StartProcess({"/bin/true"}, &pid));
    // Until WaitProcess collects it, the ended child keeps its /proc entry in state Z, which the
    // listing must leave out.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return StateOf(pid) == 'Z'; }));
    EXPECT_FALSE(Listed(pid));
    int code = -1;
    ASSERT_TRUE(win::WaitProcess(pid, -1, &code));
    EXPECT_EQ(code, 0);
}

TEST(ProcessLayer, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    testsupport::TempDir dir;
    // A shell would split this at the space and semicolon and run the inner touch; passed
    // verbatim, it becomes a single file name.
    const std::string odd = "a b;$(touch injected)";
    int pid = 0;
    ASSERT_TRUE(win::StartProcess({"touch", odd, "relative"}, &pid, dir.path()));
    int code = -1;
    ASSERT_TRUE(win::WaitProcess(pid, -1, &code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(testsupport::Exists(dir / "injected"));
    EXPECT_TRUE(testsupport::Exists(dir / "relative"));  // started in the given folder
    EXPECT_TRUE(testsupport::Exists(dir / odd));
}

TEST(ProcessLayer, StartRefusesAnEmptyCommandAndReportsAMissingProgram) {
    int pid = 0;
    EXPECT_FALSE(win::StartProcess({}, &pid));
    EXPECT_FALSE(win::StartProcess({"/nonexistent/program.exe"}, &pid));
    EXPECT_FALSE(win::WaitProcess(0, 0, nullptr));
}

TEST(ProcessLayer, CannedTreeNamesEntriesAndSkipsZombiesInIdOrder) {
    testsupport::TempDir root;
    ProcFolderReset guard;
    // 100: name from the exe link (a deleted file), 12: from argv[0],
    // 30: from comm only, 7: a zombie, "self"-like folders are ignored.
    testsupport::WriteFile(root / "100/stat", "100 (old) S 1 1 1");
    // Folder and " (deleted)" suffix must both go, and the link wins over the "old" in stat.
    std::filesystem::create_symlink("/opt/game/old.exe (deleted)", root / "100/exe");
    testsupport::WriteFile(root / "12/stat", "12 (emu) S 1 1 1");
    // The length is given because the text holds NULs: 17 characters, a NUL, 2 more and a NUL make
    // 21. Without it the string would end at the first NUL.
    testsupport::WriteFile(root / "12/cmdline", std::string("/opt/game/emu.exe\0-x\0", 21));
    testsupport::WriteFile(root / "30/stat", "30 (a) b) R 1 1 1");
    testsupport::WriteFile(root / "30/comm", "worker\n");
    testsupport::WriteFile(root / "7/stat", "7 (gone) Z 1 1 1");
    testsupport::WriteFile(root / "7/cmdline", "gone");
    testsupport::WriteFile(root / "abc/stat", "1 (x) S");
    win::SetProcFolder(root.path());

    std::vector<win::ProcessEntry> list;
    ASSERT_TRUE(win::ListProcesses(&list));
    ASSERT_EQ(list.size(), 3u);
    // The order is numeric; sorted as text, 100 would come before 12.
    EXPECT_EQ(list[0].pid, 12);
    EXPECT_EQ(list[0].exeName, "emu.exe");
    EXPECT_EQ(list[1].pid, 30);
    EXPECT_EQ(list[1].exeName, "worker");
    EXPECT_EQ(list[2].pid, 100);
    EXPECT_EQ(list[2].exeName, "old.exe");
}

TEST(ProcessLayer, AnUnreadableProcessListIsReportedAsSuch) {
    ProcFolderReset guard;
    win::SetProcFolder("/nonexistent/proc");
    // Starts with an entry so that the check below shows a failed call empties the list.
    std::vector<win::ProcessEntry> list{{1, "x"}};
    EXPECT_FALSE(win::ListProcesses(&list));
    EXPECT_TRUE(list.empty());
}
