// The drive-redirection handler against a real temporary share: every
// module 0x0C request with the bytes of its reply, then a hostile table
// ("..", absolute and drive-relative paths, symbolic links out of the share,
// unshared drives, overlong names, offsets past 2^32, interleaved writes to
// two files) that must be refused or served correctly, with nothing written
// outside the share and no data lost.
#include "DriverRedirection.h"
#include "Files.h"
#include "Wait.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace drivepkt;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMiB = 1u << 20;

class Recorder : public DriverRedirectionCallBack {
public:
    int driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) override {
        replies.emplace_back(data, data + size);
        return 0;
    }
    std::vector<Bytes> replies;
};

uint64_t Get64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

uint64_t FileTimeOf(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return 0;
    return (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}
uint64_t SizeOf(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}
uint64_t SecondsOf(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

// The file's size, modification and change times: a write to it, even of
// the bytes it holds, shows here.
std::vector<int64_t> TimesOf(const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return {};
    return {static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteAll(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

// Every file and folder under root with its content, for "nothing changed".
std::vector<std::string> Snapshot(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string line = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            line += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            line += " = " + ReadAll(it->path());
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Request `op` of `path`, with option id `id`.
T_DriveRequest Req(uint8_t op, const std::string& path, int32_t id = 7) {
    T_DriveRequest r;
    r.op = op;
    r.optionId = id;
    r.path = path;
    return r;
}
// A listing of `path` from entry `start`, at most `count` entries.
T_DriveRequest ListReq(const std::string& path, uint32_t start, uint8_t count) {
    T_DriveRequest r = Req(kOpDirInfo, path);
    r.start = start;
    r.count = count;
    return r;
}
// A read of at most `length` bytes of `path` from `offset`.
T_DriveRequest ReadReq(const std::string& path, uint64_t offset, uint32_t length) {
    T_DriveRequest r = Req(kOpRead, path);
    r.offset = offset;
    r.length = length;
    return r;
}
// A write of the `length` bytes at `data` to `path` at `offset`; the bytes
// must outlive the request.
T_DriveRequest WriteReq(const std::string& path, uint64_t offset, const void* data, size_t length, int32_t id = 7) {
    T_DriveRequest r = Req(kOpWrite, path, id);
    r.offset = offset;
    r.length = static_cast<uint32_t>(length);
    r.data = static_cast<const uint8_t*>(data);
    return r;
}

// Hands `r` to `handler` as the link does, in a message of its own; the
// handler's answer.
int HandIn(CDriverRedirection& handler, const T_DriveRequest& r) {
    Bytes bytes;
    if (!BuildDriveRequest(r, &bytes)) {
        ADD_FAILURE() << "the request could not be built";
        return INT_MIN;
    }
    return handler.OnDataChannel(bytes.data(), bytes.size());
}

class DriverRedirectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kq_drive_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_share = m_root / "share";
        m_outside = m_root / "outside";
        fs::create_directories(m_share);
        fs::create_directories(m_outside);
        WriteAll(m_outside / "secret.txt", "secret");
        ASSERT_TRUE(m_handler.SetShare("d:", m_share.string()));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // Sends one request and returns the replies it produced.
    std::vector<Bytes> Send(const T_DriveRequest& r) {
        Bytes bytes;
        EXPECT_TRUE(BuildDriveRequest(r, &bytes));
        bytes.shrink_to_fit();
        m_recorder.replies.clear();
        EXPECT_EQ(m_handler.OnDataChannel(bytes.data(), bytes.size()), 0);
        m_handler.Drain();
        return m_recorder.replies;
    }
    std::vector<Bytes> WriteChunk(const std::string& path, uint64_t offset, const std::string& data, uint8_t flag = 0) {
        T_DriveRequest r = WriteReq(path, offset, data.data(), data.size());
        r.flag = flag;
        return Send(r);
    }
    static Bytes WriteReply(uint8_t status, uint8_t flag = 0) {
        Bytes b;
        BuildWriteReply(7, flag, status, &b);
        return b;
    }
    // share/dir made anew and empty, outside/moved gone: the start of a case
    // that changes what a path in the share names.
    fs::path FreshDir() {
        const fs::path dir = m_share / "dir";
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove_all(m_outside / "moved", ec);
        fs::create_directory(dir);
        return dir;
    }

    // The share's folder moved out of the share (to outside/share): the
    // folder the share's path named while a file was kept open in it.
    void MoveTheShareAway() { fs::rename(m_share, m_outside / "share"); }
    // The share's folder of SetUp back in its place, whatever the case made
    // at its path meanwhile.
    void PutTheShareBack() {
        std::error_code ec;
        if (!fs::exists(m_outside / "share", ec)) return;
        fs::remove_all(m_share, ec);
        fs::rename(m_outside / "share", m_share);
    }

    fs::path m_root, m_share, m_outside;
    Recorder m_recorder;
    CDriverRedirection m_handler{&m_recorder};
};

}  // namespace

TEST_F(DriverRedirectionTest, DiskInfoCarriesTheVolumeFigures) {
    auto replies = Send(Req(kOpDiskInfo, "D:\\"));
    ASSERT_EQ(replies.size(), 1u);
    const Bytes& b = replies[0];
    ASSERT_EQ(b.size(), 24u + 3u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 11), Bytes({0xA3, 0x0C, 1, 7, 0, 0, 0, 3, 'D', ':', '\\'}));
    const fs::space_info space = fs::space(m_share);
    EXPECT_EQ(Get64(b, 19), space.capacity / 1048576);
    // Free space moves with other writers; it is at most the total.
    EXPECT_LE(Get64(b, 11), Get64(b, 19));
    EXPECT_GT(Get64(b, 19), 0u);

    replies = Send(Req(kOpDiskInfo, "Q:"));
    ASSERT_EQ(replies.size(), 1u);
    Bytes want;
    BuildDiskInfoReply(7, "Q:", 0, 0, &want);
    EXPECT_EQ(replies[0], want);
}

TEST_F(DriverRedirectionTest, FileDirInfoFollowsTheCreateDispositions) {
    WriteAll(m_share / "file.txt", "0123456789");
    fs::create_directory(m_share / "dir");
    struct Case {
        const char* name;
        uint8_t mode;
        std::string path;
        uint8_t isDirectory;
        bool existed;
        int status;  // 200 or 201
        uint64_t attributes;
        uint64_t size;
        bool statusTime;      // the folder's own entry carries seconds since 1970
        const char* created;  // "" when nothing is created
    };
    const std::vector<Case> cases = {
        {"mode 1 missing", 1, "D:\\none", 0, false, 201, 0, 0, false, ""},
        {"mode 4 missing", 4, "D:\\none", 0, false, 201, 0, 0, false, ""},
        {"mode 2 existing file", 2, "D:\\file.txt", 0, true, 200, 32, 10, false, ""},
        {"mode 2 existing folder", 2, "D:\\dir", 1, true, 200, 16, 0, false, ""},
        {"mode 1 existing file", 1, "D:\\file.txt", 0, true, 200, 32, 10, false, ""},
        {"mode 1 existing folder", 1, "d:\\dir", 0, true, 200, 16, 0, true, ""},
        {"mode 3 missing folder", 3, "D:\\newdir", 1, false, 200, 16, 0, true, "newdir"},
        {"mode 0 missing file", 0, "D:\\dir\\new.txt", 0, false, 200, 32, 0, false, "dir/new.txt"},
        {"mode 2 missing file", 2, "D:\\new2.txt", 0, false, 200, 32, 0, false, "new2.txt"},
        {"mode 5 existing file truncates", 5, "D:\\file.txt", 0, true, 200, 32, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_DriveRequest r = Req(kOpFileDirInfo, c.path);
        r.mode = c.mode;
        r.isDirectory = c.isDirectory;
        auto replies = Send(r);
        ASSERT_EQ(replies.size(), 1u);
        const Bytes& b = replies[0];
        if (c.created[0]) {
            EXPECT_TRUE(fs::exists(m_share / c.created));
        }
        std::string rel = c.path.substr(3);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const fs::path local = m_share / rel;
        T_DriveEntry e;
        e.attributes = c.attributes;
        e.size = c.size;
        e.time = c.statusTime ? SecondsOf(local) : FileTimeOf(local);
        if (c.statusTime) e.size = SizeOf(local);  // a folder's own size as its status gives it
        Bytes want;
        BuildFileDirInfoReply(7, c.existed, c.status == 200 ? &e : nullptr, &want);
        EXPECT_EQ(b, want);
    }
    EXPECT_EQ(fs::file_size(m_share / "file.txt"), 0u);
}

TEST_F(DriverRedirectionTest, DirInfoPagesThroughTheChildren) {
    WriteAll(m_share / "a", "1");
    WriteAll(m_share / "b", "22");
    fs::create_directory(m_share / "c");
    auto entry = [&](const std::string& name) {
        T_DriveEntry e;
        e.name = name;
        e.attributes = fs::is_directory(m_share / name) ? 16 : 32;
        e.size = fs::is_directory(m_share / name) ? 0 : fs::file_size(m_share / name);
        e.time = FileTimeOf(m_share / name);
        return e;
    };
    struct Case {
        uint32_t start;
        uint8_t count;
        std::vector<std::string> names;
        bool end;
    };
    const std::vector<Case> cases = {
        {1, 2, {"a", "b"}, false}, {3, 2, {"c"}, true},           {0, 3, {"a", "b"}, false},
        {9, 2, {}, true},          {0xFFFFFFFFu, 0xFF, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        auto replies = Send(ListReq("D:\\", c.start, c.count));
        ASSERT_EQ(replies.size(), 1u);
        std::vector<T_DriveEntry> entries;
        for (const std::string& n : c.names) entries.push_back(entry(n));
        Bytes want;
        BuildDirInfoReply(7, c.start, entries, c.end, &want);
        EXPECT_EQ(replies[0], want);
    }
}

// Paths and names travel as CP936 text, the game machine's code page: a
// request's path is decoded before it is split (the trail byte of "乗" is the
// code of "\\"), files are made and found under their UTF-8 names, a listing
// sends CP936 names and leaves out a name CP936 cannot carry (Hangul), and a
// path that is not CP936 text is refused.
TEST_F(DriverRedirectionTest, NamesTravelInTheLocalCodePage) {
    WriteAll(m_share / "中文.txt", "zhong");
    fs::create_directory(m_share / "夹");
    WriteAll(m_share / "夹" / "\xe4\xb9\x97.txt", "trail");
    WriteAll(m_share / "\xed\x95\x9c.txt", "han");

    auto replies = Send(ListReq("D:\\", 1, 10));
    ASSERT_EQ(replies.size(), 1u);
    T_DriveEntry folder;
    folder.name = "\xbc\xd0";  // 夹
    folder.attributes = 16;
    folder.time = FileTimeOf(m_share / "夹");
    T_DriveEntry file;
    file.name = "\xd6\xd0\xce\xc4.txt";  // 中文.txt
    file.attributes = 32;
    file.size = 5;
    file.time = FileTimeOf(m_share / "中文.txt");
    Bytes want;
    BuildDirInfoReply(7, 1, {folder, file}, true, &want);
    EXPECT_EQ(replies[0], want);

    struct ReadCase {
        const char* path;
        std::string data;
    };
    const ReadCase reads[] = {
        {"D:\\\xd6\xd0\xce\xc4.txt", "zhong"},
        {"D:\\\xbc\xd0\\\x81\x5c.txt", "trail"},
    };
    for (const ReadCase& c : reads) {
        SCOPED_TRACE(c.data);
        replies = Send(ReadReq(c.path, 0, 100));
        ASSERT_EQ(replies.size(), 2u);
        BuildReadData(7, 0, true, reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), &want);
        EXPECT_EQ(replies[0], want);
    }

    T_DriveRequest create = Req(kOpFileDirInfo, "D:\\\xd0\xc2.txt");  // 新.txt
    create.mode = 0;
    replies = Send(create);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(fs::exists(m_share / "新.txt"));

    replies = Send(ReadReq("D:\\a\xff.txt", 0, 100));
    ASSERT_EQ(replies.size(), 1u);
    BuildReadData(7, 0, true, nullptr, 0, &want);
    EXPECT_EQ(replies[0], want);
}

TEST_F(DriverRedirectionTest, ReadAnswersADataAndAClosingPacket) {
    WriteAll(m_share / "ten", "0123456789");
    T_DriveRequest r = ReadReq("D:\\ten", 4, 100);
    auto replies = Send(r);
    ASSERT_EQ(replies.size(), 2u);
    Bytes want;
    const std::string tail = "456789";
    BuildReadData(7, 4, true, reinterpret_cast<const uint8_t*>(tail.data()), 6, &want);
    EXPECT_EQ(replies[0], want);
    BuildReadClose(7, 4, true, &want);
    EXPECT_EQ(replies[1], want);

    r.offset = 0;
    r.length = 10;  // exactly the file: no end of file seen
    replies = Send(r);
    ASSERT_EQ(replies.size(), 2u);
    const std::string all = "0123456789";
    BuildReadData(7, 0, false, reinterpret_cast<const uint8_t*>(all.data()), 10, &want);
    EXPECT_EQ(replies[0], want);

    r.path = "D:\\missing";
    replies = Send(r);
    ASSERT_EQ(replies.size(), 1u);
    BuildReadData(7, 0, true, nullptr, 0, &want);
    EXPECT_EQ(replies[0], want);
    EXPECT_EQ(want.size(), 21u);
}

TEST_F(DriverRedirectionTest, WriteChunksInOrderAndRepeatedChunk) {
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    EXPECT_EQ(WriteChunk("D:\\out.bin", 0, a, 3), std::vector<Bytes>({WriteReply(200, 3)}));
    EXPECT_EQ(WriteChunk("D:\\out.bin", 100, b), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(WriteChunk("D:\\out.bin", 200, c), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(ReadAll(m_share / "out.bin"), a + b + c);
    // The chunk at 100 again: acknowledged, not written.
    const std::vector<int64_t> before = TimesOf(m_share / "out.bin");
    EXPECT_EQ(WriteChunk("D:\\out.bin", 100, b), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(ReadAll(m_share / "out.bin"), a + b + c);
    EXPECT_EQ(TimesOf(m_share / "out.bin"), before);
    // A chunk at 100 with other bytes is not the one sent before: written.
    EXPECT_EQ(WriteChunk("D:\\out.bin", 100, std::string(100, 'x')), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(ReadAll(m_share / "out.bin"), a + std::string(100, 'x') + c);
    // A folder cannot be written.
    fs::create_directory(m_share / "d");
    EXPECT_EQ(WriteChunk("D:\\d", 0, a), std::vector<Bytes>({WriteReply(203)}));
}

// Chunks that come out of order, or an empty one far out, are each written
// where they say: only a chunk whose bytes were all written before is taken
// as sent again.
TEST_F(DriverRedirectionTest, ChunksOutOfOrderOrEmptyAreWrittenNotSkipped) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, std::string>> chunks;
        std::string want;
    };
    const std::string zeros46(46, '\0');
    const Case cases[] = {
        {"a higher chunk before a lower one",
         {{0, "aaaa"}, {100, "cccc"}, {50, "bbbb"}},
         "aaaa" + zeros46 + "bbbb" + zeros46 + "cccc"},
        {"an empty chunk far out", {{0, "aaaa"}, {1000, ""}, {4, "bbbb"}}, "aaaabbbb"},
        {"chunks of one size out of order",
         {{0, std::string(100, 'a')}, {200, std::string(100, 'c')}, {100, std::string(100, 'b')}},
         std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c')},
        {"out of order, then the middle sent again",
         {{0, "aaaa"}, {8, "cccc"}, {4, "bbbb"}, {4, "bbbb"}},
         "aaaabbbbcccc"},
        {"a chunk sent again over two written runs' gap", {{0, "aaaa"}, {8, "cccc"}, {2, "xxxxxx"}}, "aaxxxxxxcccc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& chunk : c.chunks)
            EXPECT_EQ(WriteChunk("D:\\out.bin", chunk.first, chunk.second), std::vector<Bytes>({WriteReply(200)}));
        EXPECT_EQ(ReadAll(m_share / "out.bin"), c.want);
    }
}

namespace {

// Returns once a change made to p from now on gets a later change time than
// p has: the file system stamps changes from a clock that may stand still
// for a few milliseconds.
void UntilTheClockPasses(const fs::path& p) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Rewrites p in place (the same file, opened with truncation) with `bytes`.
void RewriteInPlace(const fs::path& p, const std::string& bytes) {
    const int fd = open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Sets p's modification time to `when` (and its access time with it).
void SetModified(const fs::path& p, const struct timespec& when) {
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

}  // namespace

// A file is written in chunks; between two of them a program on the PC (or
// the player) truncates or rewrites the very file the handler keeps open,
// at the same path. What the handler wrote is then no longer what the file
// holds, so the chunk the game machine sends again (with the bytes it sent
// before) must be written, not acknowledged as written already (data lost,
// reported as written); and from then on a chunk sent again is recognised
// as before: acknowledged, the file not touched.
TEST_F(DriverRedirectionTest, AChunkSentAgainIsWrittenOnceTheFileChangedOnThePc) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& f)> change;
        std::string want;  // the file once "efgh" at 4 was sent again
    };
    const std::string hole(4, '\0');
    const std::vector<Case> cases = {
        {"nothing changed", [](const fs::path&) {}, "abcdefgh"},
        {"only read on the PC", [](const fs::path& f) { EXPECT_EQ(ReadAll(f), "abcdefgh"); }, "abcdefgh"},
        {"truncated to nothing", [](const fs::path& f) { fs::resize_file(f, 0); }, hole + "efgh"},
        {"truncated inside the chunk", [](const fs::path& f) { fs::resize_file(f, 6); }, "abcdefgh"},
        {"rewritten longer in place", [](const fs::path& f) { RewriteInPlace(f, "ABCDEFGHIJKL"); }, "ABCDefghIJKL"},
        {"rewritten shorter in place", [](const fs::path& f) { RewriteInPlace(f, "AB"); },
         "AB" + std::string(2, '\0') + "efgh"},
        {"rewritten in place at its size with an older time (a copy that keeps its times)",
         [](const fs::path& f) {
             RewriteInPlace(f, "ABCDEFGH");
             SetModified(f, {1000000000, 0});
         },
         "ABCDefgh"},
        {"rewritten in place at its size with its time put back",
         [](const fs::path& f) {
             struct stat before;
             ASSERT_EQ(stat(f.c_str(), &before), 0);
             UntilTheClockPasses(f);
             RewriteInPlace(f, "ABCDEFGH");
             SetModified(f, before.st_mtim);
         },
         "ABCDefgh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path f = m_share / "f";
        ASSERT_EQ(WriteChunk("D:\\f", 0, "abcd"), std::vector<Bytes>({WriteReply(200)}));
        ASSERT_EQ(WriteChunk("D:\\f", 4, "efgh"), std::vector<Bytes>({WriteReply(200)}));
        ASSERT_EQ(ReadAll(f), "abcdefgh");
        const std::vector<int64_t> written = TimesOf(f);
        c.change(f);
        const bool untouched = TimesOf(f) == written;
        EXPECT_EQ(WriteChunk("D:\\f", 4, "efgh"), std::vector<Bytes>({WriteReply(200)}));
        EXPECT_EQ(ReadAll(f), c.want);
        // A file nobody changed is not written again.
        if (untouched) {
            EXPECT_EQ(TimesOf(f), written);
        }
        // What the handler wrote since is recognised as such again.
        const std::vector<int64_t> rewritten = TimesOf(f);
        EXPECT_EQ(WriteChunk("D:\\f", 4, "efgh"), std::vector<Bytes>({WriteReply(200)}));
        EXPECT_EQ(ReadAll(f), c.want);
        EXPECT_EQ(TimesOf(f), rewritten);
        EXPECT_EQ(testsupport::OpenDescriptorsOn(f), 1);
    }
}

namespace {

// A mount namespace of the calling process's own (a user namespace's too when
// it is not root), its mounts kept from the rest of the system; false when
// this system allows neither.
bool MountNamespaceOfItsOwn() {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        const auto put = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            out.close();
            return !out.fail();
        };
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace

// On a file system whose times are coarse (ramfs: the kernel's clock tick;
// FAT: two seconds; a network share: its server's), a program on the PC that
// rewrites the file the handler writes, at its size, within one tick of the
// handler's last chunk leaves its size and both times as they were. The
// chunk the game machine then sends again must still be written: the file no
// longer holds its bytes. Run in a child with a ramfs of its own; rounds in a
// row, as a rewrite may miss the tick now and then.
TEST_F(DriverRedirectionTest, AChunkSentAgainIsWrittenAfterARewriteTheFileSystemsTimesCannotShow) {
    constexpr int kRounds = 20;
    const fs::path mountPoint = m_root / "coarse";
    fs::create_directory(mountPoint);
    fflush(nullptr);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        if (!MountNamespaceOfItsOwn() || mount("none", mountPoint.c_str(), "ramfs", 0, nullptr) != 0) _exit(77);
        const fs::path f = mountPoint / "f";
        // The rewrite comes as the handler answers the chunk, on its worker
        // right after the write: within the same tick but for a rare
        // preemption.
        struct RewriteAtReply : Recorder {
            fs::path file;
            bool armed = false;
            bool unseen = false;  // the rewrite left the file's times as the write did
            int driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) override {
                if (armed) {
                    armed = false;
                    const std::vector<int64_t> written = TimesOf(file);
                    RewriteInPlace(file, "ABCDEFGH");
                    unseen = TimesOf(file) == written;
                }
                return Recorder::driverRedirectionCallBackFunc(data, size);
            }
        } recorder;
        recorder.file = f;
        CDriverRedirection handler{&recorder};
        if (!handler.SetShare("e:", mountPoint.string())) _exit(2);
        const auto chunk = [&](uint64_t offset, const std::string& data) {
            Bytes bytes;
            BuildDriveRequest(WriteReq("E:\\f", offset, data.data(), data.size()), &bytes);
            recorder.replies.clear();
            handler.OnDataChannel(bytes.data(), bytes.size());
            handler.Drain();
            return recorder.replies == std::vector<Bytes>({WriteReply(200)});
        };
        int unseen = 0, lost = 0;
        for (int round = 0; round < kRounds; ++round) {
            if (!chunk(0, "abcd")) _exit(3);
            recorder.armed = true;
            if (!chunk(4, "efgh")) _exit(3);
            if (recorder.unseen) ++unseen;
            if (!chunk(4, "efgh")) _exit(3);
            if (ReadAll(f) != "ABCDefgh") ++lost;
        }
        const std::string report = std::to_string(unseen) + " " + std::to_string(lost);
        if (write(pipeFds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) _exit(4);
        _exit(0);
    }
    close(pipeFds[1]);
    char text[64] = {};
    const ssize_t got = read(pipeFds[0], text, sizeof text - 1);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no ramfs can be mounted here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: share, 3: a chunk's reply, 4: the report";
    ASSERT_GT(got, 0);
    int unseen = -1, lost = -1;
    ASSERT_EQ(sscanf(text, "%d %d", &unseen, &lost), 2);
    EXPECT_EQ(lost, 0) << "chunks sent again acknowledged but not written, of " << kRounds << " rounds";
    // The file system showed the fault's condition (else the rounds prove
    // nothing of it).
    EXPECT_GT(unseen, 0) << "no rewrite left the file's times as they were";
}

TEST_F(DriverRedirectionTest, DeleteAndRename) {
    fs::create_directories(m_share / "tree/sub");
    WriteAll(m_share / "tree/sub/f", "x");
    WriteAll(m_share / "tree/g", "y");
    fs::create_directory_symlink(m_outside, m_share / "tree/link");
    auto replies = Send(Req(kOpDelete, "D:\\tree"));
    Bytes done;
    BuildDoneReply(kOpDelete, 7, &done);
    EXPECT_EQ(replies, std::vector<Bytes>({done}));
    EXPECT_FALSE(fs::exists(m_share / "tree"));
    EXPECT_EQ(ReadAll(m_outside / "secret.txt"), "secret");  // the link was removed, not followed

    WriteAll(m_share / "one", "1");
    WriteAll(m_share / "two", "2");
    T_DriveRequest r = Req(kOpRename, "D:\\one");
    r.pathTo = "D:\\two";
    // No replacing without the flag, and the game machine is told so.
    replies = Send(r);
    Bytes failed;
    BuildStatusReply(kOpRename, 7, kStatusWriteFailed, &failed);
    EXPECT_EQ(replies, std::vector<Bytes>({failed}));
    EXPECT_EQ(ReadAll(m_share / "one"), "1");
    EXPECT_EQ(ReadAll(m_share / "two"), "2");
    r.flag = CDriverRedirection::kRenameReplace;
    BuildDoneReply(kOpRename, 7, &done);
    EXPECT_EQ(Send(r), std::vector<Bytes>({done}));
    EXPECT_FALSE(fs::exists(m_share / "one"));
    EXPECT_EQ(ReadAll(m_share / "two"), "1");
    r.path = "D:\\two";
    r.pathTo = "D:\\three";
    r.flag = 0;
    EXPECT_EQ(Send(r), std::vector<Bytes>({done}));
    EXPECT_EQ(ReadAll(m_share / "three"), "1");

    // Nothing to delete or rename: 201.
    BuildStatusReply(kOpDelete, 7, kStatusNotFound, &failed);
    EXPECT_EQ(Send(Req(kOpDelete, "D:\\gone")), std::vector<Bytes>({failed}));
    r.path = "D:\\gone";
    BuildStatusReply(kOpRename, 7, kStatusNotFound, &failed);
    EXPECT_EQ(Send(r), std::vector<Bytes>({failed}));
}

TEST_F(DriverRedirectionTest, HostilePathsAreRefusedAndTouchNothing) {
    fs::create_directory(m_share / "in");
    fs::create_directory_symlink(m_outside, m_share / "out");
    fs::create_symlink(m_outside / "secret.txt", m_share / "secret-link");
    const std::vector<std::string> paths = {
        "D:\\..\\outside\\secret.txt",
        "D:\\in\\..\\..\\outside\\secret.txt",
        "D:/../outside/secret.txt",
        "D:\\out\\secret.txt",
        "D:\\secret-link",
        "D:\\out",
        "E:\\secret.txt",
        "D:outside",
        ("D:\\" + m_outside.string()).substr(0, 255),
        "\\\\server\\share\\x",
        "/tmp/x",
    };
    const std::vector<std::string> before = Snapshot(m_root);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Bytes want;
        // getFileDirInfo: 201, nothing created.
        for (uint8_t mode : {0, 2, 5}) {
            T_DriveRequest r = Req(kOpFileDirInfo, path);
            r.mode = mode;
            r.isDirectory = mode == 0;
            auto replies = Send(r);
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0][7], 201);
        }
        // writeFiles: 203.
        EXPECT_EQ(WriteChunk(path, 0, "pwned"), std::vector<Bytes>({WriteReply(203)}));
        // readFiles: the unopenable reply alone.
        T_DriveRequest r = ReadReq(path, 0, 100);
        BuildReadData(7, 0, true, nullptr, 0, &want);
        EXPECT_EQ(Send(r), std::vector<Bytes>({want}));
        // getDirInfo: nothing, end 1.
        r = ListReq(path, 1, 10);
        BuildDirInfoReply(7, 1, {}, true, &want);
        EXPECT_EQ(Send(r), std::vector<Bytes>({want}));
        // deleteFiles and renameFiles: refused, and answered so (203).
        BuildStatusReply(kOpDelete, 7, kStatusOpenFailed, &want);
        EXPECT_EQ(Send(Req(kOpDelete, path)), std::vector<Bytes>({want}));
        BuildStatusReply(kOpRename, 7, kStatusOpenFailed, &want);
        r = Req(kOpRename, path);
        r.pathTo = "D:\\in\\moved";
        r.flag = CDriverRedirection::kRenameReplace;
        EXPECT_EQ(Send(r), std::vector<Bytes>({want}));
        r = Req(kOpRename, "D:\\in");
        r.pathTo = path;
        EXPECT_EQ(Send(r), std::vector<Bytes>({want}));
        fs::create_directory(m_share / "in");
    }
    EXPECT_EQ(Snapshot(m_root), before);
    // The share's folder itself is neither deleted nor renamed.
    Bytes want;
    BuildStatusReply(kOpDelete, 7, kStatusOpenFailed, &want);
    EXPECT_EQ(Send(Req(kOpDelete, "D:\\")), std::vector<Bytes>({want}));
    T_DriveRequest r = Req(kOpRename, "D:\\");
    r.pathTo = "D:\\in\\x";
    BuildStatusReply(kOpRename, 7, kStatusOpenFailed, &want);
    EXPECT_EQ(Send(r), std::vector<Bytes>({want}));
    EXPECT_EQ(Snapshot(m_root), before);
}

TEST_F(DriverRedirectionTest, LongestNamesAreServedInsideTheShare) {
    // The longest path the wire carries (255 bytes) names a file in the
    // share; a listing shows a child name of 255 bytes, the longest a folder
    // holds here.
    const std::string name(252, 'n');
    EXPECT_EQ(WriteChunk("D:\\" + name, 0, "long"), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(ReadAll(m_share / name), "long");
    const std::string longest(255, 'm');
    WriteAll(m_share / longest, "");
    T_DriveRequest r = ListReq("D:", 1, 5);
    auto replies = Send(r);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].size(), 14u + 2 * 21 + 252 + 255);
    EXPECT_EQ(replies[0][13], 1);  // end
    EXPECT_EQ(replies[0][14], 255);
}

TEST_F(DriverRedirectionTest, OffsetsPastFourGiBAndInterleavedFiles) {
    const uint64_t far = (1ull << 32) + 10;
    // Chunks of two files interleaved: neither lands in the other, none lost.
    EXPECT_EQ(WriteChunk("D:\\x", 0, "xx"), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(WriteChunk("D:\\y", 0, "yyy"), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(WriteChunk("D:\\x", 2, "XX"), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(WriteChunk("D:\\y", 3, "YYY"), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(ReadAll(m_share / "x"), "xxXX");
    EXPECT_EQ(ReadAll(m_share / "y"), "yyyYYY");

    // A chunk past 4 GiB lands at its offset (a sparse file), and reads back.
    EXPECT_EQ(WriteChunk("D:\\x", far, "far"), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(fs::file_size(m_share / "x"), far + 3);
    T_DriveRequest r = ReadReq("D:\\x", far, 3);
    auto replies = Send(r);
    ASSERT_EQ(replies.size(), 2u);
    Bytes want;
    BuildReadData(7, far, false, reinterpret_cast<const uint8_t*>("far"), 3, &want);
    EXPECT_EQ(replies[0], want);
    // A read far past the end: nothing, end of file.
    r.offset = ~0ull;
    replies = Send(r);
    ASSERT_EQ(replies.size(), 2u);
    BuildReadData(7, ~0ull, true, nullptr, 0, &want);
    EXPECT_EQ(replies[0], want);
    // A write whose end passes the largest file offset: 202, nothing written.
    fs::resize_file(m_share / "y", 6);
    EXPECT_EQ(WriteChunk("D:\\y", ~0ull - 1, "zz"), std::vector<Bytes>({WriteReply(202)}));
    EXPECT_EQ(ReadAll(m_share / "y"), "yyyYYY");
}

TEST_F(DriverRedirectionTest, ARefusedWriteCreatesNoFile) {
    struct Case {
        const char* name;
        uint64_t offset;
        uint8_t status;
    } table[] = {
        {"past what the file system holds", 1ull << 62, kStatusWriteFailed},
        {"past the largest offset", ~0ull - 1, kStatusSeekFailed},
    };
    // Whether this file system takes a byte at 2^62 (ext4 does not; tmpfs may).
    bool farWrites = false;
    {
        const int probe = open((m_outside / "probe").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(probe, 0);
        farWrites = pwrite(probe, "z", 1, static_cast<off_t>(1ull << 62)) == 1;
        close(probe);
        fs::remove(m_outside / "probe");
    }
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        if (c.status == kStatusWriteFailed && farWrites) continue;
        EXPECT_EQ(WriteChunk("D:\\new.bin", c.offset, "zz"), std::vector<Bytes>({WriteReply(c.status)}));
        EXPECT_FALSE(fs::exists(m_share / "new.bin"));
        // A file that was there stays as it was.
        WriteAll(m_share / "old.bin", "old");
        EXPECT_EQ(WriteChunk("D:\\old.bin", c.offset, "zz"), std::vector<Bytes>({WriteReply(c.status)}));
        EXPECT_EQ("old", ReadAll(m_share / "old.bin"));
    }
    // The name is free for a write that succeeds.
    EXPECT_EQ(WriteChunk("D:\\new.bin", 0, "ok"), std::vector<Bytes>({WriteReply(kStatusDone)}));
    EXPECT_EQ("ok", ReadAll(m_share / "new.bin"));
}

TEST_F(DriverRedirectionTest, MalformedAndUnsharedRequests) {
    const Bytes cut = {0xA3, 0x0C, 0x02, 1, 0, 0, 0, 1, 0x20, 'D', ':'};
    m_recorder.replies.clear();
    m_handler.OnDataChannel(cut.data(), cut.size());
    const Bytes unknown = {0xA3, 0x0C, 0x09, 1, 0, 0, 0};
    m_handler.OnDataChannel(unknown.data(), unknown.size());
    const Bytes results[] = {{0xA3, 0x0C, 0x00, 200}, {0xA3, 0x0C, 0x07, 1}};
    for (const Bytes& b : results) m_handler.OnDataChannel(b.data(), b.size());
    m_handler.Drain();
    EXPECT_TRUE(m_recorder.replies.empty());

    EXPECT_TRUE(m_handler.IsShared("d:\\x"));
    m_handler.RemoveShare("D:");
    EXPECT_FALSE(m_handler.IsShared("D:"));
    EXPECT_EQ(WriteChunk("D:\\after", 0, "x"), std::vector<Bytes>({WriteReply(203)}));
    EXPECT_FALSE(fs::exists(m_share / "after"));
    EXPECT_FALSE(m_handler.SetShare("1:", m_share.string()));
    EXPECT_FALSE(m_handler.SetShare("D:", ""));
}

namespace {

// Records replies with the thread they came on; holds the first reply until
// released (at most 20 s), as a slow data channel would.
class GatedRecorder : public DriverRedirectionCallBack {
public:
    int driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) override {
        std::unique_lock<std::mutex> lock(mutex);
        replies.emplace_back(data, data + size);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        if (replies.size() == 1) {
            changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
            return firstResult;
        }
        return 0;
    }
    void OnDriveQueueRoom(uint32_t holds) override {
        std::lock_guard<std::mutex> lock(mutex);
        handedBack.push_back(holds);
        changed.notify_all();
    }
    uint32_t HandedBack() {
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t n = 0;
        for (uint32_t h : handedBack) n += h;
        return n;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return replies.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int firstResult = 0;  // the first reply's result
    std::vector<Bytes> replies;
    std::vector<std::thread::id> threads;
    std::vector<uint32_t> handedBack;  // OnDriveQueueRoom's holds, call by call
};

// Serves D: from `share`, which holds "ten": a read of "ten" whose reply
// `gated` holds (the link takes nothing), the handler's worker waiting in it.
void HoldARead(CDriverRedirection& handler, GatedRecorder& gated, const fs::path& share) {
    ASSERT_TRUE(handler.SetShare("D:", share.string()));
    WriteAll(share / "ten", "0123456789");
    EXPECT_EQ(HandIn(handler, ReadReq("D:\\ten", 0, 4)), 0);
    ASSERT_TRUE(gated.WaitFor(1));
}

// HoldARead with "keep" in the share too (and not `gone`), and a delete of
// "keep" queued behind the held read.
void HoldAReadAndQueueADelete(CDriverRedirection& handler, GatedRecorder& gated, const fs::path& share,
                              const char* gone) {
    WriteAll(share / "keep", "kept");
    std::error_code ec;
    fs::remove(share / gone, ec);
    ASSERT_NO_FATAL_FAILURE(HoldARead(handler, gated, share));
    EXPECT_EQ(HandIn(handler, Req(kOpDelete, "D:\\keep")), 0);
}

// A fresh folder in memory (/dev/shm), removed with its contents at the end;
// an empty path when none could be made.
struct MemoryFolder {
    MemoryFolder() {
        char tmpl[] = "/dev/shm/kq_drive_XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~MemoryFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    fs::path path;
};

}  // namespace

TEST_F(DriverRedirectionTest, AReadIsClampedToWhatOneReplyCarries) {
    // A file larger than one reply: a read asking for all of it (and one
    // asking for the most a request can name) gets the first kReadMax bytes,
    // not end of file, and the game machine goes on from the next offset.
    const fs::path big = m_share / "big.bin";
    const uint64_t size = 1ull << 30;
    { std::ofstream out(big, std::ios::binary); }
    fs::resize_file(big, size);  // sparse: no disk is used
    const uint64_t markAt = CDriverRedirection::kReadMax - 1;
    {
        std::fstream f(big, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(markAt));
        f.put('M');
        f.put('N');
    }
    for (uint32_t length : {static_cast<uint32_t>(size), 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        auto replies = Send(ReadReq("D:\\big.bin", 0, length));
        ASSERT_EQ(replies.size(), 2u);
        ASSERT_EQ(replies[0].size(), CDriverRedirection::kReplyMax);
        EXPECT_EQ(replies[0][15], 0);  // not the end of the file
        uint32_t n = 0;
        std::memcpy(&n, replies[0].data() + 17, 4);
        EXPECT_EQ(n, CDriverRedirection::kReadMax);
        EXPECT_EQ(replies[0].back(), 'M');
        Bytes want;
        BuildReadClose(7, 0, false, &want);
        EXPECT_EQ(replies[1], want);
    }
    // The next chunk, from where the reply ended, through the end.
    T_DriveRequest r = ReadReq("D:\\big.bin", CDriverRedirection::kReadMax, 1);
    auto replies = Send(r);
    ASSERT_EQ(replies.size(), 2u);
    Bytes want;
    BuildReadData(7, r.offset, false, reinterpret_cast<const uint8_t*>("N"), 1, &want);
    EXPECT_EQ(replies[0], want);
    r.offset = size - 2;
    r.length = 0xFFFFFFFFu;
    replies = Send(r);
    ASSERT_EQ(replies.size(), 2u);
    const uint8_t zeros[2] = {0, 0};
    BuildReadData(7, r.offset, true, zeros, 2, &want);
    EXPECT_EQ(replies[0], want);
}

TEST_F(DriverRedirectionTest, FileWorkNeverHoldsTheCallingThread) {
    // The first reply is held (a slow channel); requests keep being taken
    // meanwhile, and every reply comes from the handler's own thread, in the
    // order of the requests.
    GatedRecorder gated;
    CDriverRedirection handler(&gated);
    ASSERT_TRUE(handler.SetShare("D:", m_share.string()));
    WriteAll(m_share / "ten", "0123456789");
    std::vector<int32_t> ids;
    for (int32_t id = 1; id <= 6; ++id) {
        T_DriveRequest r = Req(id % 2 ? kOpRead : kOpDiskInfo, "D:\\ten", id);
        r.length = 4;
        EXPECT_EQ(HandIn(handler, r), 0);
        if (id == 1) {
            ASSERT_TRUE(gated.WaitFor(1));
        }
        ids.push_back(id);
    }
    {
        std::lock_guard<std::mutex> lock(gated.mutex);
        EXPECT_EQ(gated.replies.size(), 1u);  // still held
    }
    gated.Open();
    handler.Drain();
    std::lock_guard<std::mutex> lock(gated.mutex);
    ASSERT_EQ(gated.replies.size(), 9u);  // reads: data and closing; disk info: one
    std::vector<int32_t> order;
    for (const Bytes& b : gated.replies) {
        int32_t id = 0;
        std::memcpy(&id, b.data() + 3, 4);
        if (order.empty() || order.back() != id) order.push_back(id);
        EXPECT_NE(gated.threads[&b - gated.replies.data()], std::this_thread::get_id());
    }
    EXPECT_EQ(order, ids);
}

TEST_F(DriverRedirectionTest, AFullQueueAsksTheCallerToHoldInsteadOfWaiting) {
    // The first reply is held (the link takes nothing) while 1 MiB writes
    // keep coming. The caller is the link's thread, which must never wait:
    // each request is taken at once, and from the one that fills the queue
    // on each answer is a hold. The holds come back together once the queue
    // is down to half, and every write is then done, in place. A handler
    // that shuts down with holds out hands them back before it waits for
    // its worker.
    // The share is in memory: the test is about the queue, not the disk.
    const MemoryFolder memory;
    ASSERT_FALSE(memory.path.empty());
    const fs::path& share = memory.path;
    for (const bool shutDown : {false, true}) {
        SCOPED_TRACE(shutDown);
        GatedRecorder gated;
        CDriverRedirection handler(&gated);
        ASSERT_NO_FATAL_FAILURE(HoldARead(handler, gated, share));

        Bytes chunk(kMiB);
        uint32_t chunks = 0, holds = 0;
        while (holds < 3) {
            std::memset(chunk.data(), static_cast<int>(chunks + 1), chunk.size());
            const int answer =
                HandIn(handler, WriteReq("D:\\out.bin", static_cast<uint64_t>(chunks) * kMiB, chunk.data(), kMiB));
            ASSERT_TRUE(answer == 0 || answer == CDriverRedirection::kHoldLink) << answer;
            ++chunks;
            if (answer == CDriverRedirection::kHoldLink) {
                ++holds;
            } else {
                ASSERT_EQ(holds, 0u) << "a request after the first hold was taken without one";
            }
            ASSERT_LT(chunks, 100u);
        }
        EXPECT_EQ(chunks, CDriverRedirection::kQueueBytesMax / kMiB + 2);  // each request costs a little more
        EXPECT_EQ(handler.Holds(), 3u);
        EXPECT_LE(handler.QueuedBytes(), CDriverRedirection::kQueueBytesMax + 3 * (kMiB + 1024));
        EXPECT_EQ(gated.HandedBack(), 0u);

        if (shutDown) {
            std::thread stopping([&] { handler.Shutdown(); });
            {
                std::unique_lock<std::mutex> lock(gated.mutex);
                EXPECT_TRUE(testsupport::WaitUntil(gated.changed, lock, [&] { return !gated.handedBack.empty(); }));
            }
            EXPECT_EQ(gated.HandedBack(), 3u);
            gated.Open();
            stopping.join();
            EXPECT_EQ(handler.Holds(), 0u);
            continue;
        }
        gated.Open();
        handler.Drain();
        std::lock_guard<std::mutex> lock(gated.mutex);
        EXPECT_EQ(gated.handedBack, std::vector<uint32_t>{3u});
        ASSERT_EQ(gated.replies.size(), 2u + chunks);
        for (uint32_t i = 0; i < chunks; ++i) EXPECT_EQ(gated.replies[2 + i], WriteReply(kStatusDone)) << i;
        ASSERT_EQ(SizeOf(share / "out.bin"), static_cast<uint64_t>(chunks) * kMiB);
        const int fd = open((share / "out.bin").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (uint32_t i = 0; i < chunks; ++i) {
            uint8_t first = 0, last = 0;
            EXPECT_EQ(pread(fd, &first, 1, static_cast<off_t>(i) * kMiB), 1);
            EXPECT_EQ(pread(fd, &last, 1, static_cast<off_t>(i + 1) * kMiB - 1), 1);
            EXPECT_EQ(first, i + 1) << i;
            EXPECT_EQ(last, i + 1) << i;
        }
        close(fd);
    }
}

TEST_F(DriverRedirectionTest, TheRequestsOfAnEndedLinkAreDroppedAndTheNextLinksServed) {
    // The first reply of a read is held (the link takes nothing) while a
    // delete and 1 MiB writes of the same link fill the queue until the
    // caller holds its link twice. The link then ends (EndLink), or a new
    // one starts (StartLink, which returns only once the reply being handed
    // out has come back): the queued requests are dropped and counted, not
    // carried out; their bytes leave the queue, so both holds come back; the
    // read in progress sends nothing more (no closing packet). A request of
    // the next link is then served as usual.
    const MemoryFolder memory;
    ASSERT_FALSE(memory.path.empty());
    const fs::path& share = memory.path;
    for (const bool newLink : {false, true}) {
        SCOPED_TRACE(newLink ? "StartLink" : "EndLink");
        GatedRecorder gated;
        CDriverRedirection handler(&gated);
        ASSERT_NO_FATAL_FAILURE(HoldAReadAndQueueADelete(handler, gated, share, "old.bin"));
        const Bytes chunk(kMiB, 'o');
        uint64_t queued = 1;
        while (handler.Holds() < 2) {
            HandIn(handler, WriteReq("D:\\old.bin", (queued - 1) * kMiB, chunk.data(), kMiB));
            ASSERT_LT(++queued, 100u);
        }
        EXPECT_EQ(gated.HandedBack(), 0u);

        std::thread starting;
        if (newLink)
            starting = std::thread([&] { handler.StartLink(); });
        else
            handler.EndLink();
        struct Join {
            GatedRecorder& gated;
            std::thread& t;
            ~Join() {
                gated.Open();
                if (t.joinable()) t.join();
            }
        } join{gated, starting};
        ASSERT_TRUE(testsupport::WaitUntil([&] { return handler.QueuedBytes() == 0 && gated.HandedBack() == 2; }))
            << handler.QueuedBytes() << " bytes queued, " << gated.HandedBack() << " holds back";
        EXPECT_EQ(handler.Holds(), 0u);
        EXPECT_EQ(handler.Dropped(), queued);

        EXPECT_EQ(HandIn(handler, Req(kOpDiskInfo, "D:\\")), 0);
        gated.Open();
        if (starting.joinable()) starting.join();
        handler.Drain();
        std::lock_guard<std::mutex> lock(gated.mutex);
        ASSERT_EQ(gated.replies.size(), 2u);
        EXPECT_EQ(gated.replies[0][2], kOpRead);
        EXPECT_EQ(gated.replies[1][2], kOpDiskInfo);
        EXPECT_EQ(ReadAll(share / "keep"), "kept");
        EXPECT_FALSE(fs::exists(share / "old.bin"));
        EXPECT_EQ(handler.FailedReplies(), 0u);
    }
}

TEST_F(DriverRedirectionTest, AReplyThatFindsItsLinkGoneEndsTheLink) {
    // The first reply of a read is held while a delete and a write of the
    // same link are queued; the reply then fails. When it failed because the
    // link is gone (which the session hears of only later), the queued
    // requests are dropped, not carried out, and the read sends nothing
    // more; a request handed in afterwards is served. Any other failure
    // leaves the link, and its requests are served.
    const MemoryFolder memory;
    ASSERT_FALSE(memory.path.empty());
    const fs::path& share = memory.path;
    const struct {
        const char* name;
        int result;
        bool ends;
    } cases[] = {
        {"link gone", DriverRedirectionCallBack::kLinkGone, true},
        {"no room in time", -3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GatedRecorder gated;
        gated.firstResult = c.result;
        CDriverRedirection handler(&gated);
        ASSERT_NO_FATAL_FAILURE(HoldAReadAndQueueADelete(handler, gated, share, "new.bin"));
        const Bytes chunk(16, 'w');
        EXPECT_EQ(HandIn(handler, WriteReq("D:\\new.bin", 0, chunk.data(), chunk.size())), 0);
        gated.Open();
        handler.Drain();
        EXPECT_EQ(handler.FailedReplies(), 1u);
        EXPECT_EQ(handler.Dropped(), c.ends ? 2u : 0u);
        EXPECT_EQ(fs::exists(share / "keep"), c.ends);
        EXPECT_EQ(fs::exists(share / "new.bin"), !c.ends);

        EXPECT_EQ(HandIn(handler, Req(kOpDiskInfo, "D:\\")), 0);
        handler.Drain();
        std::lock_guard<std::mutex> lock(gated.mutex);
        ASSERT_FALSE(gated.replies.empty());
        EXPECT_EQ(gated.replies.front()[2], kOpRead);
        EXPECT_EQ(gated.replies.back()[2], kOpDiskInfo);
        // Gone: nothing between the failed reply and the next link's answer.
        if (c.ends) {
            EXPECT_EQ(gated.replies.size(), 2u);
        }
    }
}

TEST_F(DriverRedirectionTest, QueuedWritesKeepTheirOwnBytesAndOrder) {
    // Chunks sent back to back from one reused buffer, without waiting for
    // their replies: the file holds every chunk once, in place.
    const int kChunks = 64;
    const size_t kChunk = 10000;
    std::string expected;
    Bytes packet;
    for (int i = 0; i < kChunks; ++i) {
        const std::string chunk(kChunk, static_cast<char>('A' + i % 26));
        expected += chunk;
        const T_DriveRequest r = WriteReq("D:\\w.bin", static_cast<uint64_t>(i) * kChunk, chunk.data(), kChunk, i);
        ASSERT_TRUE(BuildDriveRequest(r, &packet));
        m_handler.OnDataChannel(packet.data(), packet.size());
        std::fill(packet.begin(), packet.end(), 0);  // the link reuses its buffer
    }
    m_handler.Drain();
    ASSERT_EQ(m_recorder.replies.size(), static_cast<size_t>(kChunks));
    for (int i = 0; i < kChunks; ++i) {
        Bytes want;
        BuildWriteReply(i, 0, kStatusDone, &want);
        EXPECT_EQ(m_recorder.replies[static_cast<size_t>(i)], want);
    }
    EXPECT_EQ(ReadAll(m_share / "w.bin"), expected);
}

TEST_F(DriverRedirectionTest, APipeOrDeviceInTheShareCannotStallTheHandler) {
    ASSERT_EQ(mkfifo((m_share / "fifo").c_str(), 0600), 0);
    T_DriveRequest read = ReadReq("D:\\fifo", 0, 100);
    Bytes want;
    BuildReadData(7, 0, true, nullptr, 0, &want);
    EXPECT_EQ(Send(read), std::vector<Bytes>({want}));
    EXPECT_EQ(WriteChunk("D:\\fifo", 0, "x"), std::vector<Bytes>({WriteReply(203)}));
    EXPECT_EQ(WriteChunk("D:\\fifo", 5, "x"), std::vector<Bytes>({WriteReply(203)}));
    T_DriveRequest info = Req(kOpFileDirInfo, "D:\\fifo");
    info.mode = 5;  // truncate when it exists
    EXPECT_EQ(Send(info).size(), 1u);
    EXPECT_EQ(Send(Req(kOpDiskInfo, "D:\\fifo")).size(), 1u);
    // Still answering.
    WriteAll(m_share / "ten", "0123456789");
    read.path = "D:\\ten";
    EXPECT_EQ(Send(read).size(), 2u);
}

TEST_F(DriverRedirectionTest, ConsecutiveChunksFollowChangesToTheFileAndShare) {
    WriteAll(m_share / "f", "abcdefgh");
    T_DriveRequest r = ReadReq("D:\\f", 0, 4);
    Bytes want;
    BuildReadData(7, 0, false, reinterpret_cast<const uint8_t*>("abcd"), 4, &want);
    EXPECT_EQ(Send(r)[0], want);
    // Renamed away by the game machine: the next chunk finds nothing.
    T_DriveRequest mv = Req(kOpRename, "D:\\f");
    mv.pathTo = "D:\\g";
    Send(mv);
    r.offset = 4;
    BuildReadData(7, 4, true, nullptr, 0, &want);
    EXPECT_EQ(Send(r), std::vector<Bytes>({want}));
    // Reading g, then the share is withdrawn: refused.
    r.path = "D:\\g";
    r.offset = 0;
    EXPECT_EQ(Send(r).size(), 2u);
    m_handler.RemoveShare("D:");
    r.offset = 4;
    EXPECT_EQ(Send(r), std::vector<Bytes>({want}));
    // Shared again and replaced on the local side: a new pass from offset 0
    // reads the new file.
    ASSERT_TRUE(m_handler.SetShare("D:", m_share.string()));
    r.offset = 0;
    EXPECT_EQ(Send(r).size(), 2u);
    WriteAll(m_share / "g.new", "ABCDEFGH");
    fs::rename(m_share / "g.new", m_share / "g");
    BuildReadData(7, 0, false, reinterpret_cast<const uint8_t*>("ABCD"), 4, &want);
    EXPECT_EQ(Send(r)[0], want);
    // A write by the game machine in between is seen by the next chunk.
    EXPECT_EQ(WriteChunk("D:\\g", 4, "wxyz").size(), 1u);
    r.offset = 4;
    BuildReadData(7, 4, false, reinterpret_cast<const uint8_t*>("wxyz"), 4, &want);
    EXPECT_EQ(Send(r)[0], want);
}

TEST_F(DriverRedirectionTest, AKeptFileEndsWhenItsPathNamesSomethingElseLocally) {
    // The file is read in chunks; between two chunks the PC's own user (not
    // the game machine) changes what the path names. The next chunk must
    // read what the path names now, or be refused, never go on with the
    // file kept open from before.
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> change;
        const char* next;  // the second chunk's bytes; null: refused
    };
    const std::vector<Case> cases = {
        {"the file replaced by another",
         [](const fs::path& dir) {
             WriteAll(dir / "f.new", "ABCDEFGH");
             fs::rename(dir / "f.new", dir / "f");
         },
         "EFGH"},
        {"the file renamed away", [](const fs::path& dir) { fs::rename(dir / "f", dir / "g"); }, nullptr},
        {"the file deleted", [](const fs::path& dir) { fs::remove(dir / "f"); }, nullptr},
        {"the file replaced by a link out of the share",
         [this](const fs::path& dir) {
             fs::remove(dir / "f");
             fs::create_symlink(m_outside / "secret.txt", dir / "f");
         },
         nullptr},
        {"its folder moved out of the share and linked back",
         [this](const fs::path& dir) {
             fs::rename(dir, m_outside / "moved");
             fs::create_directory_symlink(m_outside / "moved", dir);
         },
         nullptr},
        {"its folder moved out of the share and a new one made",
         [this](const fs::path& dir) {
             fs::rename(dir, m_outside / "moved");
             fs::create_directory(dir);
             WriteAll(dir / "f", "12345678");
         },
         "5678"},
        {"the share's folder moved away and a new one made",
         [this](const fs::path&) {
             MoveTheShareAway();
             fs::create_directory(m_share);
         },
         nullptr},
        {"the share's folder moved away and a new one made with the same file",
         [this](const fs::path& dir) {
             MoveTheShareAway();
             fs::create_directories(dir);
             WriteAll(dir / "f", "12345678");
         },
         "5678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = FreshDir();
        WriteAll(dir / "f", "abcdefgh");
        T_DriveRequest r = ReadReq("D:\\dir\\f", 0, 4);
        Bytes want;
        BuildReadData(7, 0, false, reinterpret_cast<const uint8_t*>("abcd"), 4, &want);
        ASSERT_EQ(Send(r)[0], want);
        c.change(dir);
        r.offset = 4;
        if (c.next != nullptr)
            BuildReadData(7, 4, false, reinterpret_cast<const uint8_t*>(c.next), 4, &want);
        else
            BuildReadData(7, 4, true, nullptr, 0, &want);
        const std::vector<Bytes> got = Send(r);
        PutTheShareBack();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], want);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    EXPECT_EQ(ReadAll(m_outside / "secret.txt"), "secret");
}

TEST_F(DriverRedirectionTest, AFileMadeByALaterChunkIsWrittenWhateverItsInodeHeldBefore) {
    // Files written and deleted on the PC while the link lasts; a new file
    // whose first chunk comes past offset 0 (made by that chunk, or made on
    // the PC beforehand) may get a deleted file's inode number, and must be
    // written all the same.
    for (const bool madeOnThePc : {false, true}) {
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(std::string(madeOnThePc ? "made on the PC, " : "made by the chunk, ") + std::to_string(i));
            const std::string old = "old" + std::to_string(i), fresh = "new" + std::to_string(i);
            ASSERT_EQ(WriteChunk("D:\\" + old, 0, "abcdefgh"), std::vector<Bytes>({WriteReply(200)}));
            ASSERT_EQ(WriteChunk("D:\\" + old, 8, "ijklmnop"), std::vector<Bytes>({WriteReply(200)}));
            // Another file's chunk first, so that the handler holds the old
            // file no more when it goes.
            ASSERT_EQ(WriteChunk("D:\\other", 0, "o"), std::vector<Bytes>({WriteReply(200)}));
            fs::remove(m_share / old);
            if (madeOnThePc) WriteAll(m_share / fresh, "12345678");
            EXPECT_EQ(WriteChunk("D:\\" + fresh, 4, "wxyz"), std::vector<Bytes>({WriteReply(200)}));
            EXPECT_EQ(ReadAll(m_share / fresh), (madeOnThePc ? std::string("1234") : std::string(4, '\0')) + "wxyz");
            fs::remove(m_share / fresh);
        }
    }
}

// A file or folder made read-only or unreadable between two chunks: the next
// chunk is answered as a request that opens the file anew would be, not
// served through the file kept open before. Permissions bind an ordinary
// user only, so the cases run in a child that has become one.
TEST_F(DriverRedirectionTest, AKeptFileAnswersAsAnOpenAnewOnceItsPermissionsChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
    struct Case {
        const char* name;
        bool write;
        const char* changed;  // the path, in the share, whose mode changes
        mode_t mode;
    };
    const Case cases[] = {
        {"a written file made read-only", true, "dir/f", 0444},
        {"the written file's folder made unsearchable", true, "dir", 0000},
        {"a read file made unreadable", false, "dir/f", 0000},
        {"the read file's folder made unsearchable", false, "dir", 0000},
    };
    const uid_t nobody = 65534;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = FreshDir();
        WriteAll(dir / "f", "12345678");
        for (const fs::path& p : {m_root, m_share, m_outside, dir, dir / "f"})
            ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0);
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0)
                _exit(2);
            // What one handler answers for a chunk after the change, through
            // the file it kept, and what a handler that opens anew answers.
            auto answer = [&](CDriverRedirection& handler, Recorder& recorder, uint64_t offset) {
                const std::string data = "wxyz";
                T_DriveRequest r = c.write ? WriteReq("D:\\dir\\f", offset, data.data(), data.size())
                                           : ReadReq("D:\\dir\\f", offset, 4);
                Bytes bytes;
                BuildDriveRequest(r, &bytes);
                recorder.replies.clear();
                handler.OnDataChannel(bytes.data(), bytes.size());
                handler.Drain();
                return recorder.replies;
            };
            Recorder keptRecorder, anewRecorder;
            CDriverRedirection kept{&keptRecorder}, anew{&anewRecorder};
            if (!kept.SetShare("d:", m_share.string()) || !anew.SetShare("d:", m_share.string())) _exit(3);
            answer(kept, keptRecorder, 0);
            if (chmod((m_share / c.changed).c_str(), c.mode) != 0) _exit(4);
            const std::vector<Bytes> throughKept = answer(kept, keptRecorder, 4);
            const std::vector<Bytes> throughAnew = answer(anew, anewRecorder, 4);
            chmod((m_share / c.changed).c_str(), 0755);
            std::string content;
            std::ifstream in(dir / "f", std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (throughKept != throughAnew) _exit(5);
            if (c.write && content != "wxyz") _exit(6);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2-4: the child's set-up failed, 5: the kept file's answer differs "
                                             "from an open anew's, 6: the file's content";
    }
}

TEST_F(DriverRedirectionTest, TheWrittenFileStaysOpenForItsNextChunkOnly) {
    const std::string a(100, 'a'), b(100, 'b');
    ASSERT_EQ(WriteChunk("D:\\out.bin", 0, a), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(testsupport::OpenDescriptorsOn(m_share / "out.bin"), 1);
    ASSERT_EQ(WriteChunk("D:\\out.bin", 100, b), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(testsupport::OpenDescriptorsOn(m_share / "out.bin"), 1);
    EXPECT_EQ(ReadAll(m_share / "out.bin"), a + b);
    // Any other request lets it go.
    EXPECT_EQ(Send(Req(kOpDiskInfo, "D:\\")).size(), 1u);
    EXPECT_EQ(testsupport::OpenDescriptorsOn(m_share / "out.bin"), 0);
    // And so does the end of the link.
    ASSERT_EQ(WriteChunk("D:\\out.bin", 200, a), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(testsupport::OpenDescriptorsOn(m_share / "out.bin"), 1);
    m_handler.EndLink();
    ASSERT_EQ(WriteChunk("D:\\other.bin", 0, b), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(testsupport::OpenDescriptorsOn(m_share / "out.bin"), 0);
    EXPECT_EQ(ReadAll(m_share / "out.bin"), a + b + a);
}

TEST_F(DriverRedirectionTest, AKeptWrittenFileEndsWhenItsPathNamesSomethingElseLocally) {
    // A file is written in chunks; between two chunks the PC's own user (or
    // the session) changes what the path names. The next chunk must go to
    // what the path names now, or be refused, never through the file kept
    // open from before: the old file keeps its first chunk alone.
    struct Case {
        const char* what;
        std::function<void(const fs::path& dir)> change;
        uint8_t status;                                          // the second chunk's reply
        std::vector<std::pair<std::string, std::string>> files;  // below the temporary root: content
    };
    const std::string hole(4, '\0');
    const std::vector<Case> cases = {
        {"the file replaced by another",
         [](const fs::path& dir) {
             WriteAll(dir / "f.new", "ABCDEFGH");
             fs::rename(dir / "f.new", dir / "f");
         },
         200,
         {{"share/dir/f", "ABCDwxyz"}}},
        {"the file renamed away",
         [](const fs::path& dir) { fs::rename(dir / "f", dir / "g"); },
         200,
         {{"share/dir/g", "abcd"}, {"share/dir/f", hole + "wxyz"}}},
        {"the file deleted", [](const fs::path& dir) { fs::remove(dir / "f"); }, 200, {{"share/dir/f", hole + "wxyz"}}},
        {"the file replaced by a link out of the share",
         [this](const fs::path& dir) {
             fs::remove(dir / "f");
             fs::create_symlink(m_outside / "secret.txt", dir / "f");
         },
         203,
         {}},
        {"its folder moved out of the share and linked back",
         [this](const fs::path& dir) {
             fs::rename(dir, m_outside / "moved");
             fs::create_directory_symlink(m_outside / "moved", dir);
         },
         203,
         {{"outside/moved/f", "abcd"}}},
        {"its folder moved out of the share and a new one made",
         [this](const fs::path& dir) {
             fs::rename(dir, m_outside / "moved");
             fs::create_directory(dir);
             WriteAll(dir / "f", "12345678");
         },
         200,
         {{"outside/moved/f", "abcd"}, {"share/dir/f", "1234wxyz"}}},
        {"the share withdrawn",
         [this](const fs::path&) { m_handler.RemoveShare("D:"); },
         203,
         {{"share/dir/f", "abcd"}}},
        {"the share's folder moved away and a new one made",
         [this](const fs::path&) {
             MoveTheShareAway();
             fs::create_directory(m_share);
         },
         203,
         {{"outside/share/dir/f", "abcd"}}},
        {"the share's folder moved away and a new one made with the same file",
         [this](const fs::path& dir) {
             MoveTheShareAway();
             fs::create_directories(dir);
             WriteAll(dir / "f", "12345678");
         },
         200,
         {{"outside/share/dir/f", "abcd"}, {"share/dir/f", "1234wxyz"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = FreshDir();
        ASSERT_TRUE(m_handler.SetShare("D:", m_share.string()));
        ASSERT_EQ(WriteChunk("D:\\dir\\f", 0, "abcd"), std::vector<Bytes>({WriteReply(200)}));
        c.change(dir);
        EXPECT_EQ(WriteChunk("D:\\dir\\f", 4, "wxyz"), std::vector<Bytes>({WriteReply(c.status)}));
        for (const auto& file : c.files) EXPECT_EQ(ReadAll(m_root / file.first), file.second) << file.first;
        EXPECT_EQ(ReadAll(m_outside / "secret.txt"), "secret");
        PutTheShareBack();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

namespace {

// The descriptors this process has open (the count's own listing included,
// as in every count); -1 when they cannot be listed.
int OpenDescriptors() {
    std::error_code error;
    int count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++count;
    return error ? -1 : count;
}

}  // namespace

TEST_F(DriverRedirectionTest, NoDescriptorOutlivesTheTransferItWasKeptFor) {
    // A file written or read in chunks stays open for its next chunk, with
    // the folders of its path (here the share's, a and b: four descriptors).
    // Every end of the transfer lets all of them go, and so does the
    // handler's end: the process is back at the descriptors it had before.
    struct Case {
        const char* what;
        // Ends the transfer of D:\a\b\f.
        std::function<void(CDriverRedirection& handler, const fs::path& share)> end;
        bool idle = false;  // ended by no request coming: the handler keeps a file 50 ms
    };
    const std::string chunk = "abcd";
    const std::vector<Case> cases = {
        {"another request", [](CDriverRedirection& h, const fs::path&) { HandIn(h, Req(kOpDiskInfo, "D:\\")); }},
        {"a chunk that fails",
         [&](CDriverRedirection& h, const fs::path&) {
             HandIn(h, WriteReq("D:\\a\\b\\f", uint64_t{1} << 63, chunk.data(), chunk.size()));
         }},
        {"a chunk refused: its folder swapped for a link out of the share",
         [&](CDriverRedirection& h, const fs::path& share) {
             fs::rename(share / "a" / "b", m_outside / "b");
             fs::create_directory_symlink(m_outside / "b", share / "a" / "b");
             HandIn(h, WriteReq("D:\\a\\b\\f", 4, chunk.data(), chunk.size()));
         }},
        {"the file deleted, then no more requests",
         [](CDriverRedirection&, const fs::path& share) { fs::remove(share / "a" / "b" / "f"); }, true},
        {"the link's end", [](CDriverRedirection& h, const fs::path&) { h.EndLink(); }},
        {"the link's end, then a new link", [](CDriverRedirection& h, const fs::path&) { h.StartLink(); }},
        {"no more requests", [](CDriverRedirection&, const fs::path&) {}, true},
        {"the handler's end", [](CDriverRedirection& h, const fs::path&) { h.Shutdown(); }},
    };
    for (const bool writing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writing ? "written, " : "read, ") + c.what);
            const fs::path share = FreshDir();
            fs::create_directories(share / "a" / "b");
            WriteAll(share / "a" / "b" / "f", "12345678");
            std::error_code ec;
            fs::remove_all(m_outside / "b", ec);
            const int before = OpenDescriptors();
            ASSERT_GT(before, 0);
            {
                Recorder recorder;
                CDriverRedirection handler(&recorder,
                                           c.idle ? std::chrono::milliseconds(50) : CDriverRedirection::kKeptIdle);
                ASSERT_TRUE(handler.SetShare("D:", share.string()));
                if (writing)
                    HandIn(handler, WriteReq("D:\\a\\b\\f", 0, chunk.data(), chunk.size()));
                else
                    HandIn(handler, ReadReq("D:\\a\\b\\f", 0, 4));
                handler.Drain();
                ASSERT_EQ(recorder.replies.size(), writing ? 1u : 2u);
                if (!c.idle) {
                    EXPECT_EQ(OpenDescriptors(), before + 4);
                }
                c.end(handler, share);
                handler.Drain();
                EXPECT_TRUE(testsupport::WaitUntil([&] { return OpenDescriptors() == before; }))
                    << OpenDescriptors() - before << " more than before";
            }
            EXPECT_EQ(OpenDescriptors(), before);
        }
    }
}

TEST_F(DriverRedirectionTest, AWriteHandedOverIsQueuedInItsOwnBuffer) {
    // Chunks handed over with their message's buffer are written from it,
    // not copied: the caller is left with nothing, and each chunk still
    // lands at its offset, in order, with its own bytes.
    const std::string chunks[] = {std::string(60000, 'a'), std::string(60000, 'b'), std::string(123, 'c')};
    uint64_t offset = 0;
    std::string all;
    for (const std::string& data : chunks) {
        const T_DriveRequest r = WriteReq("D:\\moved.bin", offset, data.data(), data.size());
        Bytes message;
        ASSERT_TRUE(BuildDriveRequest(r, &message));
        const uint8_t* const buffer = message.data();
        EXPECT_EQ(m_handler.OnDataChannel(std::move(message)), 0);
        EXPECT_TRUE(message.empty());
        EXPECT_NE(message.data(), buffer);
        offset += data.size();
        all += data;
    }
    m_handler.Drain();
    EXPECT_EQ(m_recorder.replies, std::vector<Bytes>(3, WriteReply(200)));
    EXPECT_EQ(ReadAll(m_share / "moved.bin"), all);
    // A request without data keeps its message: nothing of it is queued.
    Bytes list;
    ASSERT_TRUE(BuildDriveRequest(ListReq("D:\\", 0, 10), &list));
    const Bytes copy = list;
    m_recorder.replies.clear();
    EXPECT_EQ(m_handler.OnDataChannel(std::move(list)), 0);
    m_handler.Drain();
    EXPECT_EQ(m_recorder.replies.size(), 1u);
    EXPECT_EQ(list, copy);
}

namespace {

// Hands requests in as the link does: each message made in a buffer of the
// link's pool and handed over with it, nothing more after an answer of
// kHoldLink until the hold comes back. Records the replies.
class LinkSender : public DriverRedirectionCallBack {
public:
    int driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        replies.emplace_back(data, data + size);
        return 0;
    }
    void OnDriveQueueRoom(uint32_t n) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holds -= n;
        }
        room.notify_all();
    }
    // False when a hold did not come back.
    bool Send(CDriverRedirection& handler, const T_DriveRequest& r) {
        Bytes message = pool->Take(BuildSize(r));
        if (!BuildDriveRequest(r, &message)) return false;
        if (handler.OnDataChannel(std::move(message), pool) != CDriverRedirection::kHoldLink) return true;
        std::unique_lock<std::mutex> lock(mutex);
        ++holds;
        return testsupport::WaitUntil(room, lock, [this] { return holds <= 0; });
    }
    static size_t BuildSize(const T_DriveRequest& r) { return 64 + r.path.size() + r.length; }

    std::shared_ptr<streamlink::BufferPool> pool =
        std::make_shared<streamlink::BufferPool>(streamlink::BufferPool::kLinkKept);
    std::mutex mutex;
    std::condition_variable room;
    int64_t holds = 0;  // a hold's hand-back may come before it is counted
    std::vector<Bytes> replies;
};

// Chunk i of a run: bytes no other chunk has at the same place.
std::string ChunkOf(uint32_t i, size_t size) {
    std::string s(size, '\0');
    for (size_t j = 0; j < size; ++j) s[j] = static_cast<char>((j * 7 + i * 131 + (j >> 8)) & 0xff);
    return s;
}

}  // namespace

TEST_F(DriverRedirectionTest, WritesInTheLinksBuffersArriveWholeAndInOrderWhileTheBuffersAreMadeAgain) {
    // A run of write chunks larger than the queue, each made in a buffer of
    // the link's pool as the link makes it: the worker gives a buffer back
    // only once its chunk is written, so the messages made in it afterwards
    // never show in the file. Every chunk lands once, in place, with its own
    // bytes; every reply is 200, in order; and the buffers came back.
    const MemoryFolder memory;
    ASSERT_FALSE(memory.path.empty());
    LinkSender link;
    CDriverRedirection handler(&link);
    ASSERT_TRUE(handler.SetShare("D:", memory.path.string()));
    constexpr uint32_t kChunk = 60000;
    const uint32_t chunks = static_cast<uint32_t>(2 * CDriverRedirection::kQueueBytesMax / kChunk);
    std::string expected;
    for (uint32_t i = 0; i < chunks; ++i) {
        const std::string chunk = ChunkOf(i, kChunk);
        const T_DriveRequest r =
            WriteReq("D:\\run.bin", static_cast<uint64_t>(i) * kChunk, chunk.data(), kChunk, static_cast<int32_t>(i));
        ASSERT_TRUE(link.Send(handler, r)) << i;
        expected += chunk;
    }
    handler.Drain();
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        ASSERT_EQ(link.replies.size(), chunks);
        for (uint32_t i = 0; i < chunks; ++i) {
            Bytes want;
            BuildWriteReply(static_cast<int32_t>(i), 0, kStatusDone, &want);
            ASSERT_EQ(link.replies[i], want) << i;
        }
    }
    EXPECT_TRUE(ReadAll(memory.path / "run.bin") == expected);
    EXPECT_GT(link.pool->Kept(), 0u);
    EXPECT_LE(link.pool->Kept(), link.pool->MaxKept());
}

TEST_F(DriverRedirectionTest, WritesQueuedWhenTheirLinkOrHandlerEndsGoBackToThePoolOrWithIt) {
    // The first reply (a read's) is held while write chunks in the link's
    // buffers queue up behind it. Ended then by each road, the queued
    // buffers go back to the link's pool, or, when the link has let go of
    // its pool already, are freed with the handler's last hold of it (the
    // sanitizer build sees any buffer or pool touched after it went).
    enum class End { kLinkEnds, kShutdown, kPoolGoneFirst };
    constexpr uint32_t kQueued = 20;
    for (const End end : {End::kLinkEnds, End::kShutdown, End::kPoolGoneFirst}) {
        SCOPED_TRACE(static_cast<int>(end));
        const MemoryFolder memory;
        ASSERT_FALSE(memory.path.empty());
        GatedRecorder gated;
        std::weak_ptr<streamlink::BufferPool> poolSeen;
        {
            auto handler = std::make_unique<CDriverRedirection>(&gated);
            ASSERT_NO_FATAL_FAILURE(HoldARead(*handler, gated, memory.path));

            auto pool = std::make_shared<streamlink::BufferPool>(streamlink::BufferPool::kLinkKept);
            poolSeen = pool;
            for (uint32_t i = 0; i < kQueued; ++i) {
                const std::string chunk = ChunkOf(i, 60000);
                const T_DriveRequest r =
                    WriteReq("D:\\run.bin", static_cast<uint64_t>(i) * chunk.size(), chunk.data(), chunk.size());
                Bytes message = pool->Take(LinkSender::BuildSize(r));
                ASSERT_TRUE(BuildDriveRequest(r, &message));
                EXPECT_EQ(handler->OnDataChannel(std::move(message), pool), 0);
            }
            EXPECT_EQ(pool->Kept(), 0u);
            switch (end) {
            case End::kLinkEnds:
                handler->EndLink();
                EXPECT_EQ(pool->Kept(), kQueued);
                EXPECT_EQ(handler->Dropped(), kQueued);
                gated.Open();
                handler->Drain();
                break;
            case End::kShutdown: {
                std::thread stopping([&] { handler->Shutdown(); });
                EXPECT_TRUE(testsupport::WaitUntil([&] { return pool->Kept() == kQueued; }));
                gated.Open();
                stopping.join();
                break;
            }
            case End::kPoolGoneFirst: {
                // The link is gone: only the queued requests hold its pool,
                // until the handler, ending, drops them.
                pool.reset();
                EXPECT_FALSE(poolSeen.expired());
                std::thread ending([&] { handler.reset(); });
                EXPECT_TRUE(testsupport::WaitUntil([&] { return poolSeen.expired(); }));
                gated.Open();
                ending.join();
                break;
            }
            }
            if (pool) {
                EXPECT_EQ(pool->Kept(), kQueued);
            }
            // Nothing of the dropped chunks was written.
            EXPECT_FALSE(fs::exists(memory.path / "run.bin"));
        }
        // The handler and its worker are gone, and with them every hold of
        // the pool the link let go of.
        EXPECT_TRUE(poolSeen.expired());
    }
}

// A chunk sent again to a file the handler cannot read back (write-only for
// its owner), or to a file that took the path's name by a rename between the
// chunks, cannot be shown to hold its bytes: it is written where it says,
// once, and acknowledged.
TEST_F(DriverRedirectionTest, AChunkSentAgainThatCannotBeReadBackIsWritten) {
    const fs::path f = m_share / "p";
    ASSERT_EQ(WriteChunk("D:\\p", 0, "abcd"), std::vector<Bytes>({WriteReply(200)}));
    ASSERT_EQ(WriteChunk("D:\\p", 4, "efgh"), std::vector<Bytes>({WriteReply(200)}));
    fs::permissions(f, fs::perms::owner_write);
    EXPECT_EQ(WriteChunk("D:\\p", 4, "efgh"), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(WriteChunk("D:\\p", 4, "xxxx"), std::vector<Bytes>({WriteReply(200)}));
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadAll(f), "abcdxxxx");

    ASSERT_EQ(WriteChunk("D:\\p", 0, "abcd"), std::vector<Bytes>({WriteReply(200)}));
    ASSERT_EQ(WriteChunk("D:\\p", 4, "efgh"), std::vector<Bytes>({WriteReply(200)}));
    { std::ofstream(m_share / "q", std::ios::binary) << "QQQQQQQQQQ"; }
    fs::rename(m_share / "q", f);
    EXPECT_EQ(WriteChunk("D:\\p", 4, "efgh"), std::vector<Bytes>({WriteReply(200)}));
    EXPECT_EQ(ReadAll(f), "QQQQefghQQ");
    EXPECT_EQ(testsupport::OpenDescriptorsOn(f), 1);
}
