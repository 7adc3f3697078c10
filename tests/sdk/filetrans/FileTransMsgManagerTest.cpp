// The manager over real files and a recording sink: data requests answered
// for announced files only, pushed transfers one chunk per round that
// applies a start request, refused starts answered with 404, remote reads
// fed by a stand-in game machine (partial buffers, the file's end, replies
// nobody asked for, giving up), malformed packets dropped with nothing sent,
// and nothing handled once stopped.
#include "filetrans/FileTransMsgManager.h"
#include "filetrans/FileTransUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "TempDir.h"
#include "Wait.h"

using namespace filetranspkt;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::WriteFile;

namespace {

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + (i >> 10)) & 0xFF);
    return s;
}

struct Sent {
    std::vector<uint8_t> packet;
    uint32_t tag;
    std::string target;
};

// Records every packet; an optional answerer plays the game machine.
class RecordingSink : public CFileTransCallBackImpl {
public:
    int FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, std::string target) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_sent.push_back({std::vector<uint8_t>(data, data + length), tag, target});
        }
        if (answer) answer(std::vector<uint8_t>(data, data + length), target);
        return result;
    }
    std::vector<Sent> SentPackets() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }
    size_t Count() { return SentPackets().size(); }

    std::function<void(const std::vector<uint8_t>&, const std::string&)> answer;
    int result = 1;

private:
    std::mutex m_lock;
    std::vector<Sent> m_sent;
};

T_FileTransPacket ReadBack(const std::vector<uint8_t>& packet) {
    T_FileTransPacket read;
    EXPECT_EQ(emFileTransRead, ReadFileTransPacket(packet.data(), packet.size(), &read));
    return read;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        content = Pattern(150000);
        WriteFile(dir / "big.bin", content);
        WriteFile(dir / "secret.txt", "secret");
        ASSERT_EQ(1u, manager.ServedFiles().SetServedFiles({{"C:\\t\\big.bin", dir / "big.bin"}}));
        manager.SetMode(2);
        manager.SetUseClipboard(false);  // these tests leave the desktop's clipboard alone
        CFileTransMsgManager::Timings timings;
        timings.resendMs = 50;  // give-up cases end in well under a second
        timings.maxResends = 3;
        manager.SetTimings(timings);
    }
    void Start() { ASSERT_EQ(0, manager.Start(&sink)); }
    void Receive(const std::vector<uint8_t>& packet, uint32_t tag = 7, const std::string& target = "gm1") {
        manager.clipboard_dataproc(target, tag, packet.data(), packet.size());
    }

    TempDir dir;
    std::string content;
    RecordingSink sink;
    CFileTransMsgManager manager;  // declared last: stopped before the sink goes
};

}  // namespace

TEST_F(ManagerTest, DataRequestsAreAnsweredForAnnouncedFilesOnly) {
    Start();
    std::vector<uint8_t> request;
    ASSERT_TRUE(BuildRequestData(61440, 3, "C:\\t\\big.bin", &request));
    Receive(request);
    ASSERT_TRUE(BuildRequestData(0, 4, "C:\\t\\secret.txt", &request));
    Receive(request);
    const std::vector<Sent> sent = sink.SentPackets();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(7u, sent[0].tag);
    EXPECT_EQ("gm1", sent[0].target);
    const T_FileTransPacket served = ReadBack(sent[0].packet);
    EXPECT_EQ(kReplyData, served.reply.status);
    EXPECT_EQ(150000u, served.reply.fileSize);
    ASSERT_EQ(61440u, served.reply.length);
    EXPECT_EQ(content.substr(61440, 61440), std::string(reinterpret_cast<const char*>(served.reply.data), 61440));
    const T_FileTransPacket refused = ReadBack(sent[1].packet);
    EXPECT_EQ(kReplyRefused, refused.reply.status);
    EXPECT_EQ(0u, refused.reply.fileSize);
}

TEST_F(ManagerTest, PushedTransferAdvancesOneChunkPerStartRound) {
    Start();
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildRequestFile(1, 9, "C:\\t\\big.bin", &packet));
    Receive(packet);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 1; }));
    T_FileTransPacket first;
    const std::vector<uint8_t> chunk = sink.SentPackets()[0].packet;
    ASSERT_EQ(kPushHeaderSize + kPushDataMax, chunk.size());
    std::vector<uint8_t> expected;
    ASSERT_TRUE(
        BuildPushData(1, 9, 150000, 0, reinterpret_cast<const uint8_t*>(content.data()), kPushDataMax, &expected));
    EXPECT_EQ(expected, chunk);

    // A refused start: status 404 to the requester, and no chunk this round.
    ASSERT_TRUE(BuildRequestFile(2, 10, "C:\\t\\secret.txt", &packet));
    Receive(packet, 8, "gm2");
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 2; }));
    std::vector<uint8_t> status;
    BuildStatus(kStatusNotOffered, 2, 10, &status);
    EXPECT_EQ(status, sink.SentPackets()[1].packet);
    EXPECT_EQ("gm2", sink.SentPackets()[1].target);
    EXPECT_EQ(8u, sink.SentPackets()[1].tag);

    // Another start round lets the unfinished transfer push its next chunk.
    ASSERT_TRUE(BuildRequestFile(3, 11, "C:\\t\\big.bin", &packet));
    Receive(packet);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == 4; }));
    EXPECT_EQ(2u, manager.PushedTransferCount());

    // An end with transfer id 0 ends nothing; with the id it ends that one.
    ASSERT_TRUE(BuildEnd(0, 0, "end", &packet));
    Receive(packet);
    ASSERT_TRUE(BuildEnd(1, 9, "end", &packet));
    Receive(packet);
    ASSERT_TRUE(WaitUntil([&] { return manager.PushedTransferCount() == 1; }));
    EXPECT_EQ(4u, sink.Count());  // rounds of end requests push nothing
}

TEST_F(ManagerTest, RemoteReadsTakeTheRepliesAskedFor) {
    Start();
    const std::string remote = Pattern(70000);
    // The game machine: a stray reply for another offset, then the answer.
    sink.answer = [&](const std::vector<uint8_t>& sent, const std::string& target) {
        T_FileTransPacket read;
        if (ReadFileTransPacket(sent.data(), sent.size(), &read) != emFileTransRead || read.op != kOpRequestData)
            return;
        const uint64_t offset = read.dataRequest.offset;
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kReplyDataMax, remote.size() - offset));
        std::vector<uint8_t> reply;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(remote.data());
        BuildDataReply(read.dataRequest.transferId, read.dataRequest.name, remote.size(), offset + 1, kReplyData, bytes,
                       1, &reply);
        manager.clipboard_dataproc(target, 0, reply.data(), reply.size());
        BuildDataReply(read.dataRequest.transferId, read.dataRequest.name, remote.size(), offset, kReplyData,
                       bytes + offset, length, &reply);
        manager.clipboard_dataproc(target, 0, reply.data(), reply.size());
    };
    std::vector<uint8_t> buffer(kReplyDataMax);
    uint32_t got = 0;
    bool finished = true;
    // A 4096-byte buffer takes the first 4096 bytes of a full reply.
    EXPECT_EQ(4096u, manager.ReadRemoteFile(1, "gm1", 7, "C:\\r\\f.bin", buffer.data(), 4096, &got, 0, &finished));
    EXPECT_FALSE(finished);
    EXPECT_EQ(remote.substr(0, 4096), std::string(buffer.begin(), buffer.begin() + 4096));
    std::string all;
    uint64_t offset = 0;
    finished = false;
    while (!finished) {
        const unsigned n = manager.ReadRemoteFile(1, "gm1", 7, "C:\\r\\f.bin", buffer.data(),
                                                  static_cast<uint32_t>(buffer.size()), &got, offset, &finished);
        ASSERT_GT(n, 0u);
        all.append(buffer.begin(), buffer.begin() + n);
        offset += n;
    }
    EXPECT_EQ(remote, all);
}

TEST_F(ManagerTest, RemoteReadGivesUpWithoutAnswer) {
    Start();
    std::vector<uint8_t> buffer(16);
    uint32_t got = 5;
    bool finished = false;
    EXPECT_EQ(0u, manager.ReadRemoteFile(2, "gm1", 7, "C:\\r\\f.bin", buffer.data(), 16, &got, 0, &finished));
    EXPECT_TRUE(finished);
    EXPECT_EQ(0u, got);
    EXPECT_EQ(4u, sink.Count());  // the request and three more
    // Too long a path is not asked for at all.
    EXPECT_EQ(0u, manager.ReadRemoteFile(2, "gm1", 7, std::string(257, 'p'), buffer.data(), 16, &got, 0, &finished));
    EXPECT_TRUE(finished);
    EXPECT_EQ(4u, sink.Count());
}

TEST_F(ManagerTest, MalformedAndUnaskedPacketsSendNothing) {
    Start();
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildRequestData(0, 3, "C:\\t\\big.bin", &packet));
    packet.pop_back();  // name past the end
    Receive(packet);
    const uint8_t data[] = {1, 2, 3};
    ASSERT_TRUE(BuildDataReply(1, "C:\\r\\f", 3, 0, kReplyData, data, 3, &packet));
    Receive(packet);  // nobody is reading: dropped
    BuildStatus(404, 1, 1, &packet);
    Receive(packet);
    Receive({0xA3, 0x09, 0x97});
    EXPECT_EQ(0u, sink.Count());
}

TEST_F(ManagerTest, NothingIsHandledOnceStopped) {
    std::vector<uint8_t> request;
    ASSERT_TRUE(BuildRequestData(0, 3, "C:\\t\\big.bin", &request));
    Receive(request);  // not started yet
    Start();
    manager.Stop();
    Receive(request);
    ASSERT_TRUE(BuildRequestFile(1, 9, "C:\\t\\big.bin", &request));
    Receive(request);
    EXPECT_EQ(0u, sink.Count());
    EXPECT_EQ(0u, manager.PushedTransferCount());
}

TEST_F(ManagerTest, CopiedFilesAreAnnouncedAndThenServed) {
    Start();
    WriteFile(dir / "tree/inner.bin", content.substr(0, 5000));
    ASSERT_TRUE(manager.AnnounceLocalFiles({dir / "secret.txt", dir / "tree"}));
    ASSERT_EQ(1u, sink.Count());
    const Sent announce = sink.SentPackets()[0];
    EXPECT_EQ("alluser", announce.target);
    EXPECT_EQ(0xFFFFFFFFu, announce.tag);
    const T_FileTransPacket read = ReadBack(announce.packet);
    ASSERT_EQ(kOpAnnounce, read.op);
    EXPECT_EQ(kKindFileList, read.announce.kind);
    const std::string base = read.announce.list.base;
    ASSERT_EQ(3u, read.announce.list.entries.size());
    EXPECT_EQ("tree\\inner.bin", read.announce.list.entries[2].name);

    // The walked file is served at base + name; the earlier set is replaced.
    std::vector<uint8_t> request;
    ASSERT_TRUE(BuildRequestData(0, 3, base + "tree\\inner.bin", &request));
    Receive(request);
    ASSERT_TRUE(BuildRequestData(0, 4, "C:\\t\\big.bin", &request));
    Receive(request);
    ASSERT_EQ(3u, sink.Count());
    const std::vector<Sent> sent = sink.SentPackets();  // the reply's data points into it
    const T_FileTransPacket served = ReadBack(sent[1].packet);
    ASSERT_EQ(kReplyData, served.reply.status);
    EXPECT_TRUE(content.substr(0, 5000) ==
                std::string(reinterpret_cast<const char*>(served.reply.data), served.reply.length));
    EXPECT_EQ(kReplyRefused, ReadBack(sent[2].packet).reply.status);
}

TEST_F(ManagerTest, UnreadableCopiesAnnounceNothingAndKeepTheServedFiles) {
    Start();
    EXPECT_FALSE(manager.AnnounceLocalFiles({dir / "secret.txt", dir / "gone"}));
    EXPECT_EQ(0u, sink.Count());
    EXPECT_TRUE(manager.ServedFiles().IsServed("C:\\t\\big.bin"));
    EXPECT_FALSE(manager.ServedFiles().IsServed(filetransutil::WireFolder(dir.path()) + "secret.txt"));
}

TEST(ManagerThrottle, PaceGivesTheRoundsChunksAndWait) {
    struct Case {
        int pace, countIn, count, waitMs;
    };
    const std::vector<Case> cases = {
        {0, 1, 1, 0},      {3071, 3, 3, 0},    {3072, 3, 2, 6},     {6144, 1, 1, 6},   {6145, 3, 1, 400},
        {9215, 0, 1, 400}, {9216, 3, 1, 1000}, {12287, 3, 1, 1000}, {12288, 3, 0, 10}, {1 << 30, 1, 0, 10},
    };
    for (const Case& c : cases) {
        int count = c.countIn, waitMs = 0;
        CFileTransMsgManager::Throttle(c.pace, false, &count, &waitMs);
        EXPECT_EQ(c.count, count) << c.pace;
        EXPECT_EQ(c.waitMs, waitMs) << c.pace;
    }
}

namespace {

// Reads a remote file as a paste does: pieces of at most 61440 bytes from
// offset 0 up to the size, until a read brings nothing or ends early.
struct PasteReader {
    std::string got;
    bool whole = false;
    std::atomic<bool> done{false};

    void Run(CFileTransMsgManager& manager, uint16_t transferId, uint64_t size) {
        std::vector<uint8_t> buffer(kReplyDataMax);
        uint64_t offset = 0;
        while (offset < size) {
            const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(kReplyDataMax, size - offset));
            uint32_t n = 0;
            bool finished = false;
            manager.ReadRemoteFile(transferId, "gm1", 7, "C:\\r\\f.bin", buffer.data(), capacity, &n, offset,
                                   &finished);
            got.append(buffer.begin(), buffer.begin() + n);
            offset += n;
            if (n == 0 || (finished && offset < size)) break;
        }
        whole = offset == size;
        done = true;
    }
};

// The offsets of the data requests sent after the first `from` packets.
std::vector<uint64_t> RequestedOffsets(RecordingSink& sink, size_t from = 0) {
    std::vector<uint64_t> offsets;
    const std::vector<Sent> sent = sink.SentPackets();
    for (size_t i = from; i < sent.size(); ++i) {
        T_FileTransPacket read;
        if (ReadFileTransPacket(sent[i].packet.data(), sent[i].packet.size(), &read) == emFileTransRead &&
            read.op == kOpRequestData)
            offsets.push_back(read.dataRequest.offset);
    }
    return offsets;
}

}  // namespace

// A paste keeps several data requests out, so the game machine's replies
// need no round trip each; they are taken in whatever order they come, and
// a reply that comes twice is taken once.
TEST_F(ManagerTest, RemoteReadsKeepSeveralRequestsOutAndTakeRepliesInAnyOrder) {
    CFileTransMsgManager::Timings timings;
    timings.readAhead = 4;
    timings.resendMs = 60000;  // nothing is asked twice in this test
    manager.SetTimings(timings);
    Start();
    const std::string remote = Pattern(kReplyDataMax * 9 + 1000);  // 10 pieces
    auto reply = [&](uint64_t offset) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kReplyDataMax, remote.size() - offset));
        std::vector<uint8_t> packet;
        BuildDataReply(1, "C:\\r\\f.bin", remote.size(), offset, kReplyData,
                       reinterpret_cast<const uint8_t*>(remote.data()) + offset, length, &packet);
        Receive(packet, 0);
    };
    PasteReader reader;
    std::thread paste([&] { reader.Run(manager, 1, remote.size()); });
    size_t answered = 0;
    // The first reply gives the size; then four are out at once, and each
    // one taken lets the next go out.
    ASSERT_TRUE(WaitUntil([&] { return RequestedOffsets(sink).size() == 1; }));
    reply(0);
    answered = 1;
    while (answered < 10) {
        const size_t expectOut = std::min<size_t>(4, 10 - answered);
        std::vector<uint64_t> out;
        const bool full = WaitUntil([&] {
            out = RequestedOffsets(sink, answered);
            return out.size() >= expectOut;
        });
        if (!full) break;
        ASSERT_EQ(expectOut, out.size());
        // Newest first, the oldest twice.
        for (auto it = out.rbegin(); it != out.rend(); ++it) reply(*it);
        reply(out.front());
        answered += out.size();
    }
    EXPECT_TRUE(WaitUntil([&] { return reader.done.load(); }));
    manager.Stop();  // a read still waiting (a failure above) gives up
    paste.join();
    EXPECT_EQ(10u, answered);
    EXPECT_TRUE(reader.whole);
    EXPECT_TRUE(reader.got == remote);
    std::vector<uint64_t> asked = RequestedOffsets(sink);
    std::sort(asked.begin(), asked.end());
    std::vector<uint64_t> expected;
    for (uint64_t at = 0; at < remote.size(); at += kReplyDataMax) expected.push_back(at);
    EXPECT_EQ(expected, asked);  // each piece asked for once, none past the end
}

// A file that changes size on the game machine while it is read would mix
// two versions: the read that meets the new size ends, and the paste is
// short (so it is refused) instead of wrong.
TEST_F(ManagerTest, ARemoteFileThatChangesSizeWhileReadEndsTheRead) {
    Start();
    const std::string remote = Pattern(kReplyDataMax * 3);
    sink.answer = [&](const std::vector<uint8_t>& sent, const std::string& target) {
        T_FileTransPacket read;
        if (ReadFileTransPacket(sent.data(), sent.size(), &read) != emFileTransRead || read.op != kOpRequestData)
            return;
        const uint64_t offset = read.dataRequest.offset;
        // From the second piece on, the file has grown by a byte.
        const uint64_t size = offset == 0 ? remote.size() : remote.size() + 1;
        std::vector<uint8_t> reply;
        BuildDataReply(read.dataRequest.transferId, read.dataRequest.name, size, offset, kReplyData,
                       reinterpret_cast<const uint8_t*>(remote.data()) + offset, kReplyDataMax, &reply);
        manager.clipboard_dataproc(target, 0, reply.data(), reply.size());
    };
    PasteReader reader;
    reader.Run(manager, 2, remote.size());
    EXPECT_FALSE(reader.whole);
    EXPECT_EQ(kReplyDataMax, reader.got.size());
}

// The link goes down in the middle of a file: the game machine stops
// answering and requests can no longer be sent. The read ends (short)
// instead of waiting for replies that cannot come.
TEST_F(ManagerTest, ARemoteReadEndsWhenTheLinkGoesMidFile) {
    Start();
    const std::string remote = Pattern(kReplyDataMax * 20);
    std::atomic<int> replies{0};
    sink.answer = [&](const std::vector<uint8_t>& sent, const std::string& target) {
        T_FileTransPacket read;
        if (ReadFileTransPacket(sent.data(), sent.size(), &read) != emFileTransRead || read.op != kOpRequestData)
            return;
        if (++replies > 3) {
            sink.result = -1;  // gone: nothing more is sent
            return;
        }
        const uint64_t offset = read.dataRequest.offset;
        std::vector<uint8_t> reply;
        BuildDataReply(read.dataRequest.transferId, read.dataRequest.name, remote.size(), offset, kReplyData,
                       reinterpret_cast<const uint8_t*>(remote.data()) + offset, kReplyDataMax, &reply);
        manager.clipboard_dataproc(target, 0, reply.data(), reply.size());
    };
    PasteReader reader;
    reader.Run(manager, 3, remote.size());
    EXPECT_FALSE(reader.whole);
    EXPECT_TRUE(reader.got == remote.substr(0, reader.got.size()));
    EXPECT_LE(reader.got.size(), 3 * kReplyDataMax);
}

// A read waiting for its reply ends as soon as the manager stops, however
// long the wait before it would ask again.
TEST_F(ManagerTest, StoppingEndsARemoteReadThatWaits) {
    CFileTransMsgManager::Timings timings;
    timings.resendMs = 600000;
    manager.SetTimings(timings);
    Start();
    PasteReader reader;
    std::thread paste([&] { reader.Run(manager, 4, 1000); });
    ASSERT_TRUE(WaitUntil([&] { return RequestedOffsets(sink).size() == 1; }));
    manager.Stop();
    EXPECT_TRUE(WaitUntil([&] { return reader.done.load(); }));
    paste.join();
    EXPECT_FALSE(reader.whole);
}


// Pushed transfers whose chunks no session sends (the sink answers 0, "sent
// to none": no session runs, or none has the target's link) are ended at
// their first chunk, their files closed, instead of staying until the manager
// goes; the refused chunk is the only one read.
TEST_F(ManagerTest, APushThatNoSessionSendsIsEndedAndItsFileClosed) {
    sink.result = 0;
    Start();
    const std::string file = dir / "big.bin";
    std::vector<uint8_t> packet;
    for (uint16_t id = 1; id <= 50; ++id) {
        ASSERT_TRUE(BuildRequestFile(id, id, "C:\\t\\big.bin", &packet));
        Receive(packet);
    }
    EXPECT_TRUE(WaitUntil([&] { return sink.Count() >= 50 && manager.PushedTransferCount() == 0; }))
        << manager.PushedTransferCount() << " transfers left";
    EXPECT_TRUE(WaitUntil([&] { return testsupport::OpenDescriptorsOn(file) == 0; }))
        << testsupport::OpenDescriptorsOn(file) << " left open";
    // One chunk tried per transfer, no more.
    EXPECT_EQ(50u, sink.Count());
}

// A process's paste folder is made while another process clears what gone
// processes left in the same cache folder (a second host starting): the
// folder being made is never taken for a leftover. The clearing runs in a
// thread here; the lock files work between open files, as between processes.
TEST(PasteFolders, AFolderBeingMadeIsNeverTakenForALeftover) {
    TempDir dir;
    const std::string cache = dir / "cache";
    ASSERT_EQ(0, ::setenv("XDG_CACHE_HOME", cache.c_str(), 1));
    struct Unset {
        ~Unset() { ::unsetenv("XDG_CACHE_HOME"); }
    } unset;
    std::atomic<bool> done{false};
    std::thread clearer([&] {
        while (!done.load()) CFileTransMsgManager::RemoveLeftoverPastes();
    });
    int lost = 0, refused = 0;
    for (int i = 0; i < 3000; ++i) {
        CFileTransMsgManager manager;
        const std::string folder = manager.PasteFolder();
        if (folder.empty()) {
            ++refused;
            continue;
        }
        // A clearing that met the folder's making has ended once this one has.
        CFileTransMsgManager::RemoveLeftoverPastes();
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) ++lost;
    }
    done = true;
    clearer.join();
    EXPECT_EQ(0, lost) << "folders of a running manager removed";
    EXPECT_EQ(0, refused) << "folders not made";
}

// The game machine starts pushed transfers under as many transfer ids as it
// likes and need never end them. No transfer holds its file open between
// rounds, finished or not: else every id would keep a descriptor until the
// manager goes, and a game machine could use up the host's descriptors. A
// transfer goes on from where it was in the next start round, and one whose
// file is no longer announced ends there instead of reading it on. (A round
// closes its file just after its chunk is sent: the counts are waited for.)
TEST_F(ManagerTest, PushedTransfersHoldNoFileOpenBetweenRounds) {
    const std::string small = dir / "small.bin";
    const std::string big = dir / "big.bin";
    WriteFile(small, Pattern(1000));
    ASSERT_EQ(2u, manager.ServedFiles().SetServedFiles({{"C:\\t\\big.bin", big}, {"C:\\t\\small.bin", small}}));
    Start();
    std::vector<uint8_t> packet;
    constexpr uint16_t kFinished = 40;
    for (uint16_t id = 1; id <= kFinished; ++id) {
        ASSERT_TRUE(BuildRequestFile(id, id, "C:\\t\\small.bin", &packet));
        Receive(packet);
    }
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == kFinished; })) << sink.Count();
    EXPECT_EQ(kFinished, manager.PushedTransferCount());  // finished, never ended
    EXPECT_TRUE(WaitUntil([&] { return testsupport::OpenDescriptorsOn(small) == 0; }));

    // Unfinished after its first chunk: nothing held until the next round.
    ASSERT_TRUE(BuildRequestFile(100, 100, "C:\\t\\big.bin", &packet));
    Receive(packet);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == kFinished + 1u; }));
    EXPECT_TRUE(WaitUntil([&] { return testsupport::OpenDescriptorsOn(big) == 0; }));
    ASSERT_TRUE(BuildRequestFile(101, 101, "C:\\t\\small.bin", &packet));
    Receive(packet);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() == kFinished + 3u; }));
    std::vector<uint8_t> expected;
    ASSERT_TRUE(BuildPushData(100, 100, 150000, kPushDataMax,
                              reinterpret_cast<const uint8_t*>(content.data()) + kPushDataMax, kPushDataMax,
                              &expected));
    const std::vector<Sent> sent = sink.SentPackets();
    EXPECT_EQ(1, std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.packet == expected; }));
    EXPECT_TRUE(WaitUntil([&] { return testsupport::OpenDescriptorsOn(big) == 0; }));

    // A newer announcement without big.bin: its transfer ends at the next
    // round, with no chunk read from it.
    ASSERT_EQ(1u, manager.ServedFiles().SetServedFiles({{"C:\\t\\small.bin", small}}));
    ASSERT_TRUE(BuildRequestFile(102, 102, "C:\\t\\small.bin", &packet));
    Receive(packet);
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= kFinished + 4u; }));
    EXPECT_TRUE(WaitUntil([&] { return manager.PushedTransferCount() == kFinished + 2u; }))
        << manager.PushedTransferCount();
    EXPECT_EQ(kFinished + 4u, sink.Count());
    EXPECT_TRUE(WaitUntil([&] { return testsupport::OpenDescriptorsOn(big) == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return testsupport::OpenDescriptorsOn(small) == 0; }));
}
