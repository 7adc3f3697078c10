// The crash dump writer's files: a dump, and the folders made for it, are
// readable by their user only, also where an earlier dump or a wider umask
// left them otherwise.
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

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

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
        std::ofstream(path) << "an earlier dump";
    }
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    const int file = win::CreateDumpFile(path.c_str());
    ASSERT_GE(file, 0);
    EXPECT_TRUE(win::MiniDumpWriteDump(file, nullptr));
    win::CloseDumpFile(file);
    EXPECT_EQ(0600u, ModeOf(path));
    const std::string dump = ReadFile(path);
    EXPECT_EQ(0u, dump.rfind("crash dump\npid: ", 0));
    EXPECT_EQ(std::string::npos, dump.find("an earlier dump"));
}

TEST(CrashDumpFiles, TheLogFolderMadeForTheDumpFolderIsPrivateToo) {
    testsupport::TempDir dir;
    const mode_t saved = ::umask(0);
    const bool made = win::PreparePrivateFolder(dir.path() + "/log/dump");
    ::umask(saved);
    ASSERT_TRUE(made);
    EXPECT_EQ(0700u, ModeOf(dir.path() + "/log"));
    EXPECT_EQ(0700u, ModeOf(dir.path() + "/log/dump"));
}

}  // namespace
