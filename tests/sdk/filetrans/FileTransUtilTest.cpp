// The local file list over real trees in a temp folder: files and walked
// folders in order with their attributes, sizes and times, the wire base and
// served paths, symlinks and other kinds left out, too-long wire paths left
// out, and unreadable or relative paths giving nothing at all.
#include "filetrans/FileTransUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files.h"
#include "TempDir.h"

using namespace filetransutil;
using filetranspkt::kAttributeDirectory;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Expected {
    std::string name;
    uint32_t attributes;
    uint64_t size;
};

class FileListTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "a.txt", "alpha");
        WriteFile(dir / "d/x.bin", std::string(3000, 'x'));
        WriteFile(dir / "d/sub/y.txt", "why");
        WriteFile(dir / "d/b.txt", "bee");
        ASSERT_EQ(0, ::chmod((dir / "d/b.txt").c_str(), 0444));
        ASSERT_EQ(0, ::symlink("/etc/passwd", (dir / "d/link").c_str()));
        ASSERT_EQ(0, ::symlink((dir / "d").c_str(), (dir / "d/sub/loop").c_str()));
        ASSERT_EQ(0, ::mkfifo((dir / "d/fifo").c_str(), 0600));
        wireBase = WireFolder(dir.path());
    }

    TempDir dir;
    std::string wireBase;
};

}  // namespace

TEST(FileTransUtil, WireFormsOfFoldersAndTimes) {
    EXPECT_EQ("\\tmp\\a b\\", WireFolder("/tmp/a b"));
    EXPECT_EQ("\\tmp\\", WireFolder("/tmp/"));
    EXPECT_EQ("\\", WireFolder("/"));
    EXPECT_EQ(116444736000000000ull, FileTimeOf(0, 0));
    EXPECT_EQ(116444736000000000ull + 10000000ull + 5, FileTimeOf(1, 500));
    EXPECT_EQ(0u, FileTimeOf(-11644473601ll, 0));
}

TEST_F(FileListTest, FilesAndWalkedFoldersInOrder) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456700}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, (dir / "a.txt").c_str(), times, 0));
    T_LocalFileList out;
    ASSERT_TRUE(GetFileAttributeList({dir / "a.txt", dir / "d/"}, &out));
    EXPECT_EQ(wireBase, out.list.base);
    const std::vector<Expected> expected = {
        {"a.txt", kAttributeArchive, 5},
        {"d", kAttributeDirectory, 0},
        {"d\\b.txt", kAttributeArchive | kAttributeReadOnly, 3},
        {"d\\sub", kAttributeDirectory, 0},
        {"d\\sub\\y.txt", kAttributeArchive, 3},
        {"d\\x.bin", kAttributeArchive, 3000},
    };
    ASSERT_EQ(expected.size(), out.list.entries.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].name, out.list.entries[i].name);
        EXPECT_EQ(expected[i].attributes, out.list.entries[i].attributes);
        EXPECT_EQ(expected[i].size, out.list.entries[i].size);
    }
    // The copied file keeps its write time; walked items and folders have none.
    EXPECT_EQ(FileTimeOf(1700000000, 123456700), out.list.entries[0].writeTime);
    for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(0u, out.list.entries[i].writeTime);

    std::vector<std::pair<std::string, std::string>> served;
    for (const auto& f : out.served) served.push_back({f.wirePath, f.diskPath});
    const std::vector<std::pair<std::string, std::string>> expectedServed = {
        {wireBase + "a.txt", dir / "a.txt"},
        {wireBase + "d\\b.txt", dir / "d/b.txt"},
        {wireBase + "d\\sub\\y.txt", dir / "d/sub/y.txt"},
        {wireBase + "d\\x.bin", dir / "d/x.bin"},
    };
    EXPECT_EQ(expectedServed, served);
    // The served set takes every one of them (canonical regular files).
    CServedFiles set;
    EXPECT_EQ(4u, set.SetServedFiles(out.served));
}

// Names and the base go on the wire as CP936 text (the game machine's code
// page); disk paths keep their UTF-8 bytes. A name CP936 cannot carry (Hangul
// here) is left out, inside a folder and at the top; a base it cannot carry
// leaves nothing to announce. The served set answers the CP936 wire path.
TEST_F(FileListTest, NamesGoOnTheWireInTheLocalCodePage) {
    WriteFile(dir / "目录/中文.txt", "zhong");
    WriteFile(dir / "目录/\xed\x95\x9c.txt", "han");
    WriteFile(dir / "目录/夹/\xe4\xb9\x97.txt", "trail");  // 乗: 0x81 0x5C
    T_LocalFileList out;
    ASSERT_TRUE(GetFileAttributeList({dir / "目录/中文.txt", dir / "目录/\xed\x95\x9c.txt", dir / "目录/夹"}, &out));
    const std::string base = wireBase + "\xc4\xbf\xc2\xbc\\";  // ...\目录\ in CP936
    EXPECT_EQ(base, out.list.base);
    std::vector<std::string> names;
    for (const auto& e : out.list.entries) names.push_back(e.name);
    EXPECT_EQ((std::vector<std::string>{"\xd6\xd0\xce\xc4.txt", "\xbc\xd0", "\xbc\xd0\\\x81\x5c.txt"}), names);
    std::vector<std::pair<std::string, std::string>> served;
    for (const auto& f : out.served) served.push_back({f.wirePath, f.diskPath});
    const std::vector<std::pair<std::string, std::string>> expectedServed = {
        {base + "\xd6\xd0\xce\xc4.txt", dir / "目录/中文.txt"},
        {base + "\xbc\xd0\\\x81\x5c.txt", dir / "目录/夹/\xe4\xb9\x97.txt"},
    };
    EXPECT_EQ(expectedServed, served);
    CServedFiles set;
    EXPECT_EQ(2u, set.SetServedFiles(out.served));
    uint64_t size = 0;
    const int fd = set.Open(base + "\xd6\xd0\xce\xc4.txt", &size);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(5u, size);
    if (fd >= 0) ::close(fd);

    // Only names CP936 cannot carry: nothing to announce; a base it cannot
    // carry: nothing either.
    EXPECT_FALSE(GetFileAttributeList({dir / "目录/\xed\x95\x9c.txt"}, &out));
    WriteFile(dir / "\xed\x95\x9c/f.txt", "f");
    EXPECT_FALSE(GetFileAttributeList({dir / "\xed\x95\x9c/f.txt"}, &out));
    EXPECT_TRUE(out.list.entries.empty());
}

TEST_F(FileListTest, ItemsFromSeveralFoldersAreServedFromTheirPlaces) {
    WriteFile(dir / "other/c.txt", "sea");
    T_LocalFileList out;
    ASSERT_TRUE(GetFileAttributeList({dir / "a.txt", dir / "other/c.txt"}, &out));
    EXPECT_EQ(wireBase, out.list.base);  // the first item's folder
    ASSERT_EQ(2u, out.served.size());
    EXPECT_EQ(wireBase + "c.txt", out.served[1].wirePath);
    EXPECT_EQ(dir / "other/c.txt", out.served[1].diskPath);
}

TEST_F(FileListTest, FolderReachedThroughASymlinkIsServedFromItsRealPlace) {
    ASSERT_EQ(0, ::symlink(dir.path().c_str(), (dir / "via").c_str()));
    T_LocalFileList out;
    ASSERT_TRUE(GetFileAttributeList({dir / "via/a.txt"}, &out));
    EXPECT_EQ(wireBase, out.list.base);
    ASSERT_EQ(1u, out.served.size());
    EXPECT_EQ(dir / "a.txt", out.served[0].diskPath);
}

TEST_F(FileListTest, RefusedListsGiveNothing) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"empty", {}},
        {"relative", {"a.txt"}},
        {"missing beside a readable one", {dir / "a.txt", dir / "missing"}},
        {"root", {"/"}},
        {"dot-dot", {dir / "d/.."}},
        {"only a symlink", {dir / "d/link"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        T_LocalFileList out;
        out.list.base = "stale";
        EXPECT_FALSE(GetFileAttributeList(c.second, &out));
        EXPECT_TRUE(out.list.entries.empty());
        EXPECT_TRUE(out.list.base.empty());
        EXPECT_TRUE(out.served.empty());
    }
}

TEST_F(FileListTest, WirePathsPastTheLimitAreLeftOut) {
    // base + "d\" + name just at the limit is kept, one byte more is not.
    const size_t room = kMaxWirePath - wireBase.size() - 2;
    const std::string atLimit(std::min<size_t>(room, 250), 'k');
    WriteFile(dir / ("d/" + atLimit), "k");
    if (room <= 250) WriteFile(dir / ("d/" + std::string(room + 1, 'm')), "m");
    T_LocalFileList out;
    ASSERT_TRUE(GetFileAttributeList({dir / "d"}, &out));
    bool kept = false;
    for (const auto& e : out.list.entries) {
        EXPECT_LE(wireBase.size() + e.name.size(), kMaxWirePath) << e.name;
        if (e.name == "d\\" + atLimit) kept = true;
    }
    EXPECT_TRUE(kept);
}

TEST_F(FileListTest, UnlistableFolderGivesItsOwnEntryOnly) {
    if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    ASSERT_EQ(0, ::chmod((dir / "d/sub").c_str(), 0));
    T_LocalFileList out;
    const bool ok = GetFileAttributeList({dir / "d/sub"}, &out);
    ::chmod((dir / "d/sub").c_str(), 0755);
    ASSERT_TRUE(ok);
    ASSERT_EQ(1u, out.list.entries.size());
    EXPECT_EQ("sub", out.list.entries[0].name);
}

TEST_F(FileListTest, WalkStopsAtTheEntryCap) {
    // d/sub gives two entries (itself and y.txt; the loop symlink is left out).
    T_LocalFileList out;
    out.list.base = wireBase;
    out.list.entries.resize(kMaxEntries - 2);
    EXPECT_TRUE(CollectDirectoryEntries(dir / "d/sub", "sub", &out));
    EXPECT_EQ(kMaxEntries, out.list.entries.size());
    out.list.entries.resize(kMaxEntries - 1);
    EXPECT_FALSE(CollectDirectoryEntries(dir / "d/sub", "sub", &out));
}
