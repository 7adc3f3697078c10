// Data requests answered from real files: offsets at the start, past one
// reply's worth, at the end and past it; and a table of paths that must be
// refused with nothing read (never announced, ".." forms, a symlink put in
// place of a served file, a folder swapped for a symlink, a file that is not
// regular or not canonical when announced).
#include "ServedFiles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files.h"
#include "TempDir.h"

using namespace filetranspkt;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string ServedPattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

T_DataRequest Request(const std::string& name, uint64_t offset, uint16_t id = 5) {
    T_DataRequest r;
    r.name = name;
    r.offset = offset;
    r.transferId = id;
    return r;
}

// The reply read back through the wire reader.
T_DataReply Answer(const CServedFiles& served, const T_DataRequest& request, std::vector<uint8_t>* packet) {
    served.AnswerDataRequest(request, packet);
    T_FileTransPacket read;
    EXPECT_EQ(emFileTransRead, ReadFileTransPacket(packet->data(), packet->size(), &read));
    EXPECT_EQ(kOpData, read.op);
    EXPECT_EQ(request.transferId, read.reply.transferId);
    EXPECT_EQ(request.name, read.reply.name);
    EXPECT_EQ(request.offset, read.reply.offset);
    return read.reply;
}

class ServedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        content = ServedPattern(100000, 1);
        WriteFile(dir / "big.bin", content);
        WriteFile(dir / "secret.txt", "not announced");
        std::filesystem::create_directories(dir / "docs");
        WriteFile(dir / "docs/a.txt", "abc");
        ASSERT_EQ(2u, served.SetServedFiles(
                          {{"C:\\t\\big.bin", dir / "big.bin"}, {"C:\\t\\docs\\a.txt", dir / "docs/a.txt"}}));
    }

    TempDir dir;
    std::string content;
    CServedFiles served;
};

}  // namespace

TEST_F(ServedFilesTest, RepliesFromTheOffset) {
    struct Case {
        uint64_t offset;
        size_t length;
    };
    const std::vector<Case> cases = {
        {0, 61440},               // a full reply
        {61440, 100000 - 61440},  // the rest
        {99999, 1},               // the last byte
        {100000, 0},              // at the end: nothing, status 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> packet;
        const T_DataReply reply = Answer(served, Request("C:\\t\\big.bin", c.offset), &packet);
        EXPECT_EQ(kReplyData, reply.status);
        EXPECT_EQ(100000u, reply.fileSize);
        ASSERT_EQ(c.length, reply.length);
        EXPECT_EQ(content.substr(c.offset, c.length),
                  std::string(reinterpret_cast<const char*>(reply.data), reply.length));
    }
    std::vector<uint8_t> packet;
    const T_DataReply small = Answer(served, Request("C:\\t\\docs\\a.txt", 1), &packet);
    EXPECT_EQ(3u, small.fileSize);
    EXPECT_EQ("bc", std::string(reinterpret_cast<const char*>(small.data), small.length));
}

TEST_F(ServedFilesTest, RefusedRequestsReadNothing) {
    // Swapped in after the announcement: a symlink to a file that was never
    // announced in place of a served one, and a served file's folder
    // replaced by a symlink to a folder holding a same-named file.
    WriteFile(dir / "other/a.txt", "other folder");
    std::vector<uint8_t> packet;
    const struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"never announced", "C:\\t\\secret.txt"},
        {"dot-dot", "C:\\t\\docs\\..\\secret.txt"},
        {"dot-dot to a served file", "C:\\t\\docs\\..\\big.bin"},
        {"disk path instead of the announced one", dir / "big.bin"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const T_DataReply reply = Answer(served, Request(c.path, 0), &packet);
        EXPECT_EQ(kReplyRefused, reply.status);
        EXPECT_EQ(0u, reply.fileSize);
        EXPECT_EQ(0u, reply.length);
        EXPECT_FALSE(served.IsServed(c.path));
    }

    ASSERT_EQ(0, ::unlink((dir / "big.bin").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "secret.txt").c_str(), (dir / "big.bin").c_str()));
    std::filesystem::rename(dir / "docs", dir / "docs-moved");
    ASSERT_EQ(0, ::symlink((dir / "other").c_str(), (dir / "docs").c_str()));
    for (const char* path : {"C:\\t\\big.bin", "C:\\t\\docs\\a.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(served.IsServed(path));  // still announced, but no longer that file
        const T_DataReply reply = Answer(served, Request(path, 0), &packet);
        EXPECT_EQ(kReplyRefused, reply.status);
        EXPECT_EQ(0u, reply.length);
        uint64_t size = 7;
        EXPECT_EQ(-1, served.Open(path, &size));
        EXPECT_EQ(7u, size);
    }
}

TEST_F(ServedFilesTest, OnlyCanonicalRegularFilesAreAnnounced) {
    ASSERT_EQ(0, ::symlink((dir / "secret.txt").c_str(), (dir / "link.txt").c_str()));
    const std::vector<CServedFiles::T_ServedFile> files = {
        {"C:\\t\\link.txt", dir / "link.txt"},        // a symlink
        {"C:\\t\\dots", dir / "docs/../secret.txt"},  // not canonical
        {"C:\\t\\rel", "secret.txt"},                 // relative
        {"C:\\t\\docs", dir / "docs"},                // a folder
        {"C:\\t\\gone", dir / "missing"},             // not there
        {"C:\\t\\secret.txt", dir / "secret.txt"},    // kept
    };
    EXPECT_EQ(1u, served.SetServedFiles(files));
    EXPECT_TRUE(served.IsServed("C:\\t\\secret.txt"));
    EXPECT_FALSE(served.IsServed("C:\\t\\big.bin"));  // the new set replaces the old one
    for (const auto& f : files) {
        if (f.wirePath != "C:\\t\\secret.txt") {
            EXPECT_FALSE(served.IsServed(f.wirePath)) << f.wirePath;
        }
    }
    served.Clear();
    EXPECT_FALSE(served.IsServed("C:\\t\\secret.txt"));
}
