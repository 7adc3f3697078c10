// Crash dumps: the first handle installs the filter; a fatal signal writes
// "mydump.dmp" into a private folder under the program's log folder and the
// process still ends by its signal. (The dump writer of the platform layer
// is tested in tests/platform/win.)

#include "GameDispatch.h"
#include "crashdump.h"
#include "winkqsdk.h"
#include "winpath.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string DumpFolder() { return win::JoinPath(win::JoinPath(win::ProgramFolder(), "log"), "dump"); }
std::string DumpPath() { return win::JoinPath(DumpFolder(), "mydump.dmp"); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// One test: the dump file is the same for every process of this program.
TEST(CrashDump, FatalSignalWritesTheDumpAndStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::unlink(DumpPath().c_str());
    EXPECT_EXIT(
        {
            KQ_CreatSdkClass(0);
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    std::string dump = ReadFile(DumpPath());
    EXPECT_NE(dump.find("signal: 11 (SIGSEGV)"), std::string::npos) << dump.substr(0, 300);
    EXPECT_NE(dump.find("\nstack:\n"), std::string::npos);
    EXPECT_NE(dump.find("\nmaps:\n"), std::string::npos);
    EXPECT_EQ(ModeOf(DumpFolder()), 0700u);
    EXPECT_EQ(ModeOf(DumpPath()), 0600u);

    // The next crash overwrites the dump.
    EXPECT_EXIT(
        {
            KQ_CreatSdkClass(0);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    dump = ReadFile(DumpPath());
    EXPECT_NE(dump.find("signal: 6 (SIGABRT)"), std::string::npos);
    EXPECT_EQ(dump.find("SIGSEGV"), std::string::npos);
}

TEST(CrashDump, DumpFolderIsMadePrivate) {
    CGameDispatch::GetInstance();
    EXPECT_EQ(CGameDispatch::DumpFile(), DumpPath());
    EXPECT_EQ(ModeOf(DumpFolder()), 0700u);
}

}  // namespace
