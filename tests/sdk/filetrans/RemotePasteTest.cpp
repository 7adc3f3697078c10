// Remote files fetched into a local folder: names taken as names only (a
// hostile table refused with nothing written), folders made before their
// files, every file read whole through the reader at its announced size,
// and a file that ends early, a reader that gives up and a stop each
// removing everything the fetch made.
#include "filetrans/RemotePaste.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Files.h"
#include "TempDir.h"

using namespace filetranspkt;
using testsupport::TempDir;

namespace {

// Adding i >> 9 keeps the bytes from repeating every 256. The reply size 61440 is a multiple of
// 256, so without it each chunk would start with the same bytes and swapped chunks would go
// unseen. With seed 3, the bytes at 0, 61440 and 122880 are 3, 123 and 243.
std::string PastePattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 29 + seed + (i >> 9)) & 0xFF);
    return s;
}

T_FileEntry Entry(const std::string& name, uint64_t size, bool folder = false) {
    T_FileEntry e;
    e.name = name;
    e.size = size;
    e.attributes = folder ? kAttributeDirectory : 0x20;
    return e;
}

// Paths come back relative to the folder with a leading slash, as in "/pics/b.bin". They are
// sorted because directory iteration has no fixed order. The folder itself must still exist, or
// the iterator throws.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        out.push_back(item.path().string().substr(folder.size()));
    std::sort(out.begin(), out.end());
    return out;
}

// Plays the game machine: serves its files by remote path, at most 61440
// bytes a reply, and records every read.
struct RemoteFiles {
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, uint64_t>> reads;
    size_t cutAt = SIZE_MAX;  // a file that ends here instead

    // The returned function holds a pointer to this object, so the object must outlive it. Later
    // changes to files or cutAt take effect on the next read.
    CRemotePaste::Reader Reader() {
        return [this](uint16_t, const std::string& path, uint8_t* buffer, uint32_t capacity, uint64_t offset,
                      bool* finished) -> unsigned {
            // Recorded before the lookup, so reads of unknown paths and reads at or past the end
            // count too.
            reads.push_back({path, offset});
            *finished = false;
            auto it = files.find(path);
            if (it == files.end()) {
                *finished = true;
                return 0;
            }
            // The cut applies to every file but only shortens those longer than it: with cutAt
            // 100000, a.txt keeps its 10 bytes.
            const size_t size = std::min(it->second.size(), cutAt);
            if (offset >= size) {
                *finished = true;
                return 0;
            }
            // The offset is below size here, so the subtraction can't wrap. For 150000 bytes read
            // at 122880, 27120 are left; 122880 + 27120 reaches size, so that same reply is marked
            // finished.
            const size_t n = std::min<size_t>({capacity, kReplyDataMax, size - offset});
            std::memcpy(buffer, it->second.data() + offset, n);
            *finished = offset + n == size;
            return static_cast<unsigned>(n);
        };
    }
};

// The list is what the game machine announces and remote is what it really serves. They agree
// after SetUp, and the failure tests change one side or stop the fetch midway.
class RemotePasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.base = "C:\\Users\\gm\\";
        // The folder stands before the files inside it. Each name appended to list.base gives the
        // key under which remote holds that file's bytes.
        list.entries = {Entry("a.txt", 10), Entry("pics", 0, true), Entry("pics\\b.bin", 150000),
                        Entry("pics\\empty", 0)};
        remote.files[list.base + "a.txt"] = "0123456789";
        remote.files[list.base + "pics\\b.bin"] = PastePattern(150000, 3);
        remote.files[list.base + "pics\\empty"] = "";
    }
    bool Fetch(std::vector<std::string>* top, std::function<bool()> stop = nullptr) {
        return CRemotePaste::Fetch(list, dir.path(), remote.Reader(), stop, top);
    }

    TempDir dir;
    T_FileList list;
    RemoteFiles remote;
};

}  // namespace

TEST(RemotePasteNames, OnlyPlainRelativeNamesAreTaken) {
    struct Case {
        const char* what;
        std::string name;
        std::vector<std::string> parts;  // empty: refused
    };
    // In CP936 the bytes 81 5C form one character, so splitting at 5C before decoding would cut it
    // in two. Accepted parts are expected in UTF-8. The last four rows pin both limits from each
    // side: 255 bytes in a part and 64 parts in a name.
    const std::vector<Case> cases = {
        {"plain", "a.txt", {"a.txt"}},
        {"inside a folder", "d\\e\\f.txt", {"d", "e", "f.txt"}},
        {"CP936 with a backslash byte", std::string("\x81\x5C.txt"), {"\xE4\xB9\x97.txt"}},
        {"CP936 folder", std::string("\xD6\xD0\\x"), {"\xE4\xB8\xAD", "x"}},
        {"empty", "", {}},
        {"dot-dot", "..", {}},
        {"dot-dot inside", "d\\..\\x", {}},
        {"dot", "d\\.\\x", {}},
        {"absolute", "\\etc\\passwd", {}},
        {"drive", "C:\\x", {}},
        {"drive relative", "C:x", {}},
        {"stream", "a.txt:hidden", {}},
        {"slash", "d/x", {}},
        {"slash absolute", "/etc/passwd", {}},
        {"trailing separator", "d\\", {}},
        {"double separator", "d\\\\x", {}},
        {"control byte", std::string("a\nb"), {}},
        {"NUL", std::string("a\0b", 3), {}},
        {"part of 255", std::string(255, 'n'), {std::string(255, 'n')}},
        {"part of 256", std::string(256, 'n'), {}},
        {"64 parts",
         [] {
             std::string s = "p";
             // The string already holds one part, so starting at 1 gives 64 parts joined by 63
             // separators.
             for (int i = 1; i < 64; ++i) s += "\\p";
             return s;
         }(),
         std::vector<std::string>(64, "p")},
        {"65 parts",
         [] {
             std::string s = "p";
             for (int i = 1; i < 65; ++i) s += "\\p";
             return s;
         }(),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand so that a refusal which leaves old output in place fails the test.
        std::vector<std::string> parts = {"stale"};
        EXPECT_EQ(!c.parts.empty(), CRemotePaste::NameParts(c.name, &parts));
        EXPECT_EQ(c.parts, parts);
    }
}

TEST_F(RemotePasteTest, FilesArriveWholeInTheirFolders) {
    std::vector<std::string> top;
    ASSERT_TRUE(Fetch(&top));
    // Only the top-level items are returned, as full local paths; what lies in pics is covered by
    // the folder's own entry.
    EXPECT_EQ((std::vector<std::string>{dir / "a.txt", dir / "pics"}), top);
    EXPECT_EQ((std::vector<std::string>{"/a.txt", "/pics", "/pics/b.bin", "/pics/empty"}), Listing(dir.path()));
    EXPECT_EQ("0123456789", testsupport::ReadFile(dir / "a.txt"));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 150000 bytes twice.
    EXPECT_TRUE(remote.files[list.base + "pics\\b.bin"] == testsupport::ReadFile(dir / "pics/b.bin"));
    EXPECT_EQ("", testsupport::ReadFile(dir / "pics/empty"));
    struct stat st;
    ASSERT_EQ(0, ::stat((dir / "pics/b.bin").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((dir / "pics").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // One read for a.txt, three for b.bin at 61440-byte steps; none for the
    // empty file or the folder.
    const std::vector<std::pair<std::string, uint64_t>> reads = {{list.base + "a.txt", 0},
                                                                 {list.base + "pics\\b.bin", 0},
                                                                 {list.base + "pics\\b.bin", 61440},
                                                                 {list.base + "pics\\b.bin", 122880}};
    EXPECT_EQ(reads, remote.reads);
}

TEST_F(RemotePasteTest, HostileListsWriteNothing) {
    // All the lists but the empty one begin with a valid a.txt that remote can serve, so a fetch
    // that wrote entries until it met the bad one, and left them, would show up in the listing.
    const std::vector<std::pair<const char*, std::vector<T_FileEntry>>> cases = {
        {"dot-dot", {Entry("a.txt", 10), Entry("..\\x", 1)}},
        {"absolute", {Entry("a.txt", 10), Entry("\\tmp\\x", 1)}},
        {"drive", {Entry("a.txt", 10), Entry("D:\\x", 1)}},
        {"separator", {Entry("a.txt", 10), Entry("sub/x", 1)}},
        {"folder not announced", {Entry("a.txt", 10), Entry("pics\\b.bin", 1)}},
        {"a file is no folder", {Entry("a.txt", 10), Entry("a.txt\\x", 1)}},
        {"twice", {Entry("a.txt", 10), Entry("a.txt", 10)}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        list.entries = c.second;
        std::vector<std::string> top = {"stale"};
        EXPECT_FALSE(Fetch(&top));
        EXPECT_TRUE(top.empty());
        EXPECT_TRUE(Listing(dir.path()).empty());
    }
}

// The game machine's b.bin is not the size it announced: it ends short of
// it, or goes on past it (a pasted file cut at the announced size would be
// taken for the whole file). Either way the paste fails and leaves nothing.
TEST_F(RemotePasteTest, FileOfAnotherSizeThanAnnouncedIsRemovedWithEverythingElse) {
    // The announced size stays 150000 throughout. Cut at 100000, the read at 61440 returns 38560
    // bytes and is already finished. With 211440 bytes the file is still unfinished when 150000
    // have arrived. With 150001, a reply at 122880 with room for it carries 27121 bytes and is
    // finished, one byte too many, so the finished flag alone can't prove the size.
    const struct {
        const char* what;
        size_t cutAt;
        size_t remoteSize;
    } cases[] = {
        {"ends early", 100000, 150000},
        {"goes on past a chunk's end", SIZE_MAX, 150000 + 61440},
        {"goes on within the last chunk", SIZE_MAX, 150001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both values are set on every pass, because remote keeps its state from the case before.
        remote.cutAt = c.cutAt;
        remote.files[list.base + "pics\\b.bin"] = PastePattern(c.remoteSize, 3);
        std::vector<std::string> top = {"stale"};
        EXPECT_FALSE(Fetch(&top));
        EXPECT_TRUE(top.empty());
        EXPECT_TRUE(Listing(dir.path()).empty());
    }
}

TEST_F(RemotePasteTest, ReadThatGivesUpRemovesEverything) {
    // The reader now answers b.bin with 0 bytes and finished. By then a.txt has been read, so the
    // cleanup must also cover files that were already complete.
    remote.files.erase(list.base + "pics\\b.bin");
    std::vector<std::string> top;
    EXPECT_FALSE(Fetch(&top));
    EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST_F(RemotePasteTest, StopEndsTheFetch) {
    std::vector<std::string> top;
    // The stop turns true after the read of a.txt and the first chunk of b.bin, which leaves b.bin
    // partly fetched. The count of exactly 2 below shows that no further chunk was asked for.
    EXPECT_FALSE(Fetch(&top, [this] { return remote.reads.size() >= 2; }));
    EXPECT_TRUE(Listing(dir.path()).empty());
    EXPECT_EQ(2u, remote.reads.size());
}

TEST(RemotePasteIds, TransferIdsFollowEachOther) {
    const uint16_t first = CRemotePaste::NextTransferId();
    // The sum is an int, so the cast is needed for the wrap: after 65535 the expected id is 0, not
    // 65536. The first id is taken as it comes, since other fetches in the same process may have
    // used some.
    EXPECT_EQ(static_cast<uint16_t>(first + 1), CRemotePaste::NextTransferId());
}
