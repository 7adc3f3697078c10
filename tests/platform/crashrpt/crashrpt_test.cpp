// The crash reporter: a child process installs it and crashes; the parent
// reads the report. Each case runs in its own child so the test process
// keeps its own signal handlers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crashrpt.h"

#include "TempDir.h"

namespace {

// A temporary folder, removed when the test run ends.
std::string MakeTempDir() {
    static std::deque<testsupport::TempDir> dirs;
    return dirs.emplace_back().path();
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        }
        closedir(d);
    }
    return out;
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int g_callbackFd = -1;
CrBool Callback(void*) {
    if (g_callbackFd >= 0) (void)!write(g_callbackFd, "called", 6);
    return 1;
}


enum class Crash { NullWrite, Abort, Raise };

// Forks a child that installs the reporter into `folder` (relative to the
// child's current folder `cwd` when not absolute), changes its current folder
// afterwards, and crashes. Returns the wait status.
int RunCrashingChild(const std::string& cwd, const std::string& folder, Crash how, const std::string& marker) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(90);
        g_callbackFd = open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        CrInstallInfoA info{};
        info.size = sizeof(info);
        info.appName = "client_app";
        info.appVersion = "1050305";
        info.crashCallback = Callback;
        info.flags = CRASHRPT_ALL_HANDLERS | CRASHRPT_STORE_ONLY;
        info.reportFolder = folder.c_str();
        if (crInstallA(&info) != 0) _exit(91);
        if (chdir("/") != 0) _exit(92);  // reports stay where they were set up
        switch (how) {
            case Crash::NullWrite: {
                // A store to a page without access (a plain null store would
                // be reported by the sanitizers before it faults).
                void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                *static_cast<volatile int*>(page) = 1;
                break;
            }
            case Crash::Abort: abort();
            case Crash::Raise: raise(SIGFPE); break;
        }
        _exit(93);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(CrashReporterTest, FatalSignalsWriteAReportAndStillEndTheProcess) {
    struct Case {
        Crash how;
        int signal;
        const char* name;
    };
    for (const Case& c : {Case{Crash::NullWrite, SIGSEGV, "SIGSEGV"}, Case{Crash::Abort, SIGABRT, "SIGABRT"},
                          Case{Crash::Raise, SIGFPE, "SIGFPE"}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = MakeTempDir();
        const std::string reports = dir + "/program/log";
        const int status = RunCrashingChild(dir, reports, c.how, dir + "/marker");
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        EXPECT_EQ(c.signal, WTERMSIG(status)) << "the signal ends the process as without the reporter";
        const std::vector<std::string> files = Files(reports);
        ASSERT_EQ(1u, files.size());
        // <app>_<pid>_<yyyyMMdd>_<HHmmss>.crash: four "_" parts, third a date.
        const std::string& name = files[0];
        EXPECT_EQ(0u, name.rfind("client-app_", 0)) << name;
        EXPECT_EQ(".crash", name.substr(name.size() - 6));
        EXPECT_EQ(3, std::count(name.begin(), name.end(), '_')) << name;
        const std::string report = Read(reports + "/" + name);
        EXPECT_NE(std::string::npos, report.find("application: client-app")) << report;
        EXPECT_NE(std::string::npos, report.find("version: 1050305"));
        EXPECT_NE(std::string::npos, report.find(std::string("(") + c.name + ")"));
        EXPECT_NE(std::string::npos, report.find("backtrace:"));
        EXPECT_EQ("called", Read(dir + "/marker")) << "the crash callback ran";
    }
}

// Whatever the umask, a report is its user's only, and so are the folders
// the reporter makes for it; a folder that was there stays as it was.
TEST(CrashReporterTest, ReportsAndTheFoldersMadeForThemAreTheUsersOnly) {
    const std::string dir = MakeTempDir();
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755));
    const mode_t saved = ::umask(0);
    const int status = RunCrashingChild(dir, dir + "/program/log", Crash::Abort, dir + "/marker");
    ::umask(saved);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto mode = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned>(info.st_mode & 0777) : 0u;
    };
    EXPECT_EQ(0755u, mode(dir));
    EXPECT_EQ(0700u, mode(dir + "/program"));
    EXPECT_EQ(0700u, mode(dir + "/program/log"));
    const std::vector<std::string> files = Files(dir + "/program/log");
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(0600u, mode(dir + "/program/log/" + files[0]));
}

TEST(CrashReporterTest, RelativeFolderIsFixedAtInstallTime) {
    const std::string dir = MakeTempDir();
    const int status = RunCrashingChild(dir, "log", Crash::Abort, dir + "/marker");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(1u, Files(dir + "/log").size()) << "the child moved to / after installing";
}

TEST(CrashReporterTest, BadArgumentsAreRefusedWithAText) {
    char text[256];
    EXPECT_EQ(1, crInstallA(nullptr));
    ASSERT_GT(crGetLastErrorMsgA(text, sizeof(text)), 0);
    EXPECT_NE(nullptr, strstr(text, "Invalid argument"));

    CrInstallInfoA info{};
    info.size = sizeof(info) - 1;
    info.appName = "client";
    info.reportFolder = "/tmp";
    EXPECT_EQ(1, crInstallA(&info));
    info.size = sizeof(info);
    info.appName = "";
    EXPECT_EQ(1, crInstallA(&info));
    info.appName = "client";
    info.reportFolder = "/proc/no/such/folder";
    EXPECT_EQ(3, crInstallA(&info));

    EXPECT_EQ(-1, crGetLastErrorMsgA(nullptr, 10));
    char small[4];
    EXPECT_EQ(3, crGetLastErrorMsgA(small, sizeof(small)));
    EXPECT_EQ('\0', small[3]);
    EXPECT_EQ(1, crUninstall()) << "nothing installed";
}

TEST(CrashReporterTest, InstallTwiceAndUninstallRestoresHandlers) {
    const std::string dir = MakeTempDir();
    struct sigaction before;
    sigaction(SIGSEGV, nullptr, &before);
    CrInstallInfoA info{};
    info.size = sizeof(info);
    info.appName = "client";
    info.appVersion = "1";
    info.flags = CRASHRPT_ALL_HANDLERS;
    info.reportFolder = dir.c_str();
    ASSERT_EQ(0, crInstallA(&info));
    EXPECT_EQ(dir, crashrpt::ReportFolder());
    EXPECT_EQ(2, crInstallA(&info));
    ASSERT_EQ(0, crUninstall());
    struct sigaction after;
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(reinterpret_cast<void*>(before.sa_sigaction), reinterpret_cast<void*>(after.sa_sigaction));
    EXPECT_STREQ("", crashrpt::ReportFolder());
}

}  // namespace
