// Process lookups on a real child, and start with the session.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "other/processfunc.h"
#include "process.h"
#include "Files.h"
#include "TempDir.h"

namespace {

// A running copy of sleep under the given executable name.
class Child {
public:
    Child(const testsupport::TempDir& dir, const std::string& name) {
        std::filesystem::create_directories(dir / std::to_string(++count_));
        path_ = dir / (std::to_string(count_) + "/" + name);
        std::filesystem::copy_file("/bin/sleep", path_);
        started_ = win::StartProcess({path_, "60"}, &pid_);
    }
    ~Child() { Stop(); }
    void Stop() {
        if (pid_ > 0) {
            win::TerminateProcess(pid_);
            win::WaitProcess(pid_, -1, nullptr);
            pid_ = 0;
        }
    }
    bool started() const { return started_; }
    int pid() const { return pid_; }

private:
    static int count_;
    std::string path_;
    int pid_ = 0;
    bool started_ = false;
};
int Child::count_ = 0;

// A process name of this test run only: the lookups see every process of the
// machine, where other tests (and other runs of this one) start their own
// "arcade.exe" and the like.
std::string Own(const std::string& stem, const std::string& ext = ".exe") {
    return stem + "-" + std::to_string(getpid()) + ext;
}

}  // namespace

TEST(ProcessFunc, FindsARunningChildByItsExactName) {
    testsupport::TempDir dir;
    Child child(dir, Own("Arcade"));
    ASSERT_TRUE(child.started());
    EXPECT_EQ(GetProcessIdByName(Own("Arcade").c_str()), child.pid());
    EXPECT_EQ(GetProcessIdByName(Own("arcade").c_str()), 0);  // case-sensitive
    EXPECT_EQ(GetProcessIdByName(Own("Arcade", "").c_str()), 0);
    EXPECT_TRUE(IsProcessAlive(child.pid()));

    const int pid = child.pid();
    child.Stop();
    EXPECT_FALSE(IsProcessAlive(pid));
    EXPECT_EQ(GetProcessIdByName(Own("Arcade").c_str()), 0);
}

TEST(ProcessFunc, TwoProcessesOfOneNameGiveTheFirstListed) {
    testsupport::TempDir dir;
    Child a(dir, Own("twin"));
    Child b(dir, Own("twin"));
    ASSERT_TRUE(a.started() && b.started());
    EXPECT_EQ(GetProcessIdByName(Own("twin").c_str()), std::min(a.pid(), b.pid()));  // the list is in id order
}

TEST(ProcessFunc, ANameIsMatchedByTheBytesTheFileSystemHolds) {
    // 游戏.exe, and a name with characters the local code page lacks.
    for (const std::string& name : {Own("\xE6\xB8\xB8\xE6\x88\x8F"), Own("J\xC3\xB6rg-\xED\x95\x9C")}) {
        SCOPED_TRACE(name);
        testsupport::TempDir dir;
        Child child(dir, name);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(GetProcessIdByName(name.c_str()), child.pid());
    }
    // A lossy conversion would turn both of these into the same "J?rg.exe".
    testsupport::TempDir dir;
    Child child(dir, Own("J\xC3\xB6rg"));
    ASSERT_TRUE(child.started());
    EXPECT_EQ(GetProcessIdByName(Own("J?rg").c_str()), 0);
}

TEST(ProcessFunc, AnUnreadableProcessListIsNeverTakenAsAlive) {
    win::SetProcFolder("/nonexistent/proc");
    EXPECT_EQ(GetProcessIdByName("anything"), -1);
    EXPECT_FALSE(IsProcessAlive(getpid()));
    win::SetProcFolder("");
    EXPECT_TRUE(IsProcessAlive(getpid()));
    EXPECT_FALSE(IsProcessAlive(0));
}

TEST(ProcessFunc, ExecutableDirIsTheFolderOfThisProgram) {
    const std::string dir = GetExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(dir + "client_other_test"));
}

TEST(ProcessFunc, AutoRunWritesOneEntryForTheApplicationAndRemovesIt) {
    testsupport::TempDir dir;
    const char* saved = getenv("XDG_CONFIG_HOME");
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);

    int argc = 1;
    char name[] = "client_other_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tervane");

    const std::string entry = dir / "autostart/tervane.desktop";
    SetAutoRun(true);
    SetAutoRun(true);
    ASSERT_TRUE(testsupport::Exists(entry));
    const std::string text = testsupport::ReadFile(entry);
    EXPECT_NE(text.find("Exec=\"" + QCoreApplication::applicationFilePath().toStdString() + "\"\n"),
              std::string::npos)
        << text;
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir / "autostart")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    SetAutoRun(false);
    EXPECT_FALSE(testsupport::Exists(entry));

    if (saved) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}
