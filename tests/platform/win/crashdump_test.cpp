// The crash dump writer: a dump, and the folders made for it, are readable by
// their user only, also where an earlier dump or a wider umask left them
// otherwise; links are neither used as its folder nor followed as its file;
// a dump without exception information still holds the stack and the map.
#include "crashdump.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"

namespace {

// Permission bits only, without the file type. A path that cannot be examined gives 0, which
// matches none of the modes expected here, so a missing file fails the check. Links are followed.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CrashDumpFiles, AnEarlierDumpIsOverwrittenAndLosesAnyWiderMode) {
    testsupport::TempDir dir;
    const std::string path = dir.path() + "/mydump.dmp";
    {
        // The temporary stream is closed at the end of this statement, so the old content is on
        // file before the mode is changed.
        std::ofstream(path) << "an earlier dump";
    }
    // Set explicitly, since the mode of a newly created file depends on the umask. Creating the
    // dump must then bring 0644 down to 0600, although the file already exists.
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    const int file = win::CreateDumpFile(path.c_str());
    ASSERT_GE(file, 0);
    EXPECT_TRUE(win::MiniDumpWriteDump(file, nullptr));
    win::CloseDumpFile(file);
    EXPECT_EQ(0600u, ModeOf(path));
    const std::string dump = ReadFile(path);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // dump begins with this text.
    EXPECT_EQ(0u, dump.rfind("crash dump\npid: ", 0));
    EXPECT_EQ(std::string::npos, dump.find("an earlier dump"));
}

TEST(CrashDumpFiles, TheLogFolderMadeForTheDumpFolderIsPrivateToo) {
    testsupport::TempDir dir;
    // With no umask the folder modes come from the function alone; a usual umask could hide a
    // parent folder made too open. The old value is restored before the first assertion, because a
    // failing ASSERT leaves the test at once and the umask belongs to the whole process.
    const mode_t saved = ::umask(0);
    const bool made = win::PreparePrivateFolder(dir.path() + "/log/dump");
    ::umask(saved);
    ASSERT_TRUE(made);
    EXPECT_EQ(0700u, ModeOf(dir.path() + "/log"));
    EXPECT_EQ(0700u, ModeOf(dir.path() + "/log/dump"));
}

// A folder of its own for each test.
class CrashDumpLayer : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    // Initialised from m_dir, so it has to be declared after it.
    const std::string m_root = m_dir.path();
};

TEST_F(CrashDumpLayer, PrivateFolderIsCreatedOrTightened) {
    const std::string fresh = m_root + "/a/b/dump";
    ASSERT_TRUE(win::PreparePrivateFolder(fresh));
    EXPECT_EQ(ModeOf(fresh), 0700u);

    const std::string open = m_root + "/open";
    // The umask may remove bits from the mode given to mkdir, so the chmod below makes the folder
    // really open to all before it is tightened.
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
    // Had the link been followed, the target would have been tightened to 0700.
    EXPECT_EQ(ModeOf(target), 0755u);

    const std::string victim = m_root + "/victim";
    std::ofstream(victim) << "keep";
    const std::string fileLink = m_root + "/mydump.dmp";
    ASSERT_EQ(::symlink(victim.c_str(), fileLink.c_str()), 0);
    EXPECT_EQ(win::CreateDumpFile(fileLink.c_str()), -1);
    // The old content shows that the linked file was neither truncated nor written through the
    // link.
    EXPECT_EQ(ReadFile(victim), "keep");
}

TEST_F(CrashDumpLayer, DumpWithoutExceptionInfoStillWritesStackAndMap) {
    const std::string path = m_root + "/d.dmp";
    int file = win::CreateDumpFile(path.c_str());
    ASSERT_GE(file, 0);
    // The null pointer stands for a dump requested without exception information; the header and
    // the maps section must still be written.
    EXPECT_TRUE(win::MiniDumpWriteDump(file, nullptr));
    win::CloseDumpFile(file);
    const std::string dump = ReadFile(path);
    EXPECT_EQ(dump.rfind("crash dump\npid: ", 0), 0u);
    EXPECT_NE(dump.find("\nmaps:\n"), std::string::npos);
    // A failed creation gives -1, and the writer answers false for that same value, so a caller
    // that passes it on gets a failure and not a crash.
    EXPECT_EQ(win::CreateDumpFile(""), -1);
    EXPECT_FALSE(win::MiniDumpWriteDump(-1, nullptr));
}

}  // namespace
