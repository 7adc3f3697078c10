// Crash dumps: the first handle installs the filter; a fatal signal writes
// "mydump.dmp" into a private folder under the program's log folder and the
// process still ends by its signal.

#include "GameDispatch.h"
#include "crashdump.h"
#include "winkqsdk.h"
#include "winpath.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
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

// --- the layer ----------------------------------------------------------------

class CrashDumpLayer : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = Poco::TemporaryFile::tempName();
        Poco::File(m_root).createDirectories();
    }
    void TearDown() override { Poco::File(m_root).remove(true); }
    std::string m_root;
};

TEST_F(CrashDumpLayer, PrivateFolderIsCreatedOrTightened) {
    const std::string fresh = m_root + "/a/b/dump";
    ASSERT_TRUE(win::PreparePrivateFolder(fresh));
    EXPECT_EQ(ModeOf(fresh), 0700u);

    const std::string open = m_root + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ::chmod(open.c_str(), 0777);
    ASSERT_TRUE(win::PreparePrivateFolder(open));
    EXPECT_EQ(ModeOf(open), 0700u);
}

TEST_F(CrashDumpLayer, LinksAreNeitherUsedAsFolderNorFollowedAsFile) {
    const std::string target = m_root + "/elsewhere";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const std::string link = m_root + "/dump";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(win::PreparePrivateFolder(link));
    EXPECT_EQ(ModeOf(target), 0755u);

    const std::string victim = m_root + "/victim";
    std::ofstream(victim) << "keep";
    const std::string fileLink = m_root + "/mydump.dmp";
    ASSERT_EQ(::symlink(victim.c_str(), fileLink.c_str()), 0);
    EXPECT_EQ(win::CreateDumpFile(fileLink.c_str()), -1);
    EXPECT_EQ(ReadFile(victim), "keep");
}

TEST_F(CrashDumpLayer, DumpWithoutExceptionInfoStillWritesStackAndMap) {
    const std::string path = m_root + "/d.dmp";
    int file = win::CreateDumpFile(path.c_str());
    ASSERT_GE(file, 0);
    EXPECT_TRUE(win::MiniDumpWriteDump(file, nullptr));
    win::CloseDumpFile(file);
    const std::string dump = ReadFile(path);
    EXPECT_EQ(dump.rfind("crash dump\npid: ", 0), 0u);
    EXPECT_NE(dump.find("\nmaps:\n"), std::string::npos);
    EXPECT_EQ(win::CreateDumpFile(""), -1);
    EXPECT_FALSE(win::MiniDumpWriteDump(-1, nullptr));
}

}  // namespace
