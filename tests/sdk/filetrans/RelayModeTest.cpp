// Relay mode over real loopback sockets with a stand-in child that sends
// every frame back: the child is started with its argument vector and
// proves the one-time secret, packets from the game machine reach it and
// come back to the sink with their tag and target, a packet the sink
// refuses is answered with a failure report, and a client with a wrong
// secret or none at all is dropped and never relayed to.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "FileTransPackets.h"
#include "ProgramFolder.h"
#include "Wait.h"
#include "filetrans/FileTransMsgManager.h"
#include "process.h"

using namespace filetranspkt;
using testsupport::WaitUntil;

namespace {

struct Sent {
    std::vector<uint8_t> packet;
    uint32_t tag;
    std::string target;
};

class Sink : public CFileTransCallBackImpl {
public:
    int FileTransDataCallBack(const uint8_t* data, size_t length, uint32_t tag, std::string target) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sent.push_back({std::vector<uint8_t>(data, data + length), tag, target});
        return result;
    }
    std::vector<Sent> SentPackets() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }
    int result = 1;

private:
    std::mutex m_lock;
    std::vector<Sent> m_sent;
};

int Connect(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// True when the server closed the connection (within the wait limit).
bool ClosedByServer(int fd) {
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    ssize_t got;
    // The relay's start of its child ends with a signal to this process,
    // which may interrupt the wait: wait again.
    do {
        got = ::recv(fd, &byte, 1, 0);
    } while (got < 0 && errno == EINTR);
    // A server that closes with bytes of ours still unread resets the
    // connection instead of ending it: closed all the same.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.SetMode(0);
        manager.SetUseClipboard(false);
    }
    void TearDown() override {
        manager.Stop();  // closes the child's connection: it ends
        const int pid = manager.RelayChildPid();
        if (pid > 0) {
            int code = -1;
            EXPECT_TRUE(win::WaitProcess(pid, 30000, &code));
            EXPECT_EQ(0, code);
        }
    }
    void Receive(const std::vector<uint8_t>& packet, uint32_t tag, const std::string& target) {
        manager.clipboard_dataproc(target, tag, packet.data(), packet.size());
    }
    // The relay child started and its relay proven.
    void StartRelaying() {
        manager.SetRelayChild(testsupport::FromProgramFolder(KQ_RELAY_CHILD));
        ASSERT_EQ(0, manager.Start(&sink));
        ASSERT_TRUE(WaitUntil([&] { return manager.RelayProven(); }));
    }
    // With the relay started and the sink answering `result` (a refusal: 0 or
    // below), a request from gm1 for C:\t\a.bin. The child sends the request
    // back, the sink refuses it, the child gets status 500 and sends that
    // back too; a refused status is not reported: two packets in all.
    void RefuseARequest(int result) {
        sink.result = result;
        ASSERT_NO_FATAL_FAILURE(StartRelaying());
        std::vector<uint8_t> request;
        ASSERT_TRUE(BuildRequestData(0, 12, "C:\\t\\a.bin", &request));
        Receive(request, 7, "gm1");
        ASSERT_TRUE(WaitUntil([&] { return sink.SentPackets().size() == 2; }));
    }
    // The status the child reports for the refused request of C:\t\a.bin:
    // the u16s at bytes 3 and 13 of the request, 0 and the path's length.
    static std::vector<uint8_t> RelayFailedStatus() {
        std::vector<uint8_t> status;
        BuildStatus(kStatusRelayFailed, 0, 10, &status);
        return status;
    }

    Sink sink;
    CFileTransMsgManager manager;
};

}  // namespace

TEST_F(RelayTest, PacketsGoToTheChildAndBack) {
    ASSERT_NO_FATAL_FAILURE(StartRelaying());
    EXPECT_GE(manager.RelayPort(), 40000);

    std::vector<uint8_t> request;
    ASSERT_TRUE(BuildRequestData(4096, 12, "C:\\t\\a.bin", &request));
    Receive(request, 7, "gm1");
    std::vector<uint8_t> text;
    ASSERT_TRUE(BuildTextAnnounce(std::string("h\0i\0", 4), &text));
    Receive(text, 0xFFFFFFFFu, "alluser");
    ASSERT_TRUE(WaitUntil([&] { return sink.SentPackets().size() == 2; }));
    const std::vector<Sent> sent = sink.SentPackets();
    EXPECT_EQ(request, sent[0].packet);
    EXPECT_EQ(7u, sent[0].tag);
    EXPECT_EQ("gm1", sent[0].target);
    EXPECT_EQ(text, sent[1].packet);
    EXPECT_EQ(0xFFFFFFFFu, sent[1].tag);
    EXPECT_EQ("alluser", sent[1].target);
    // A target over 91 bytes is not relayed.
    Receive(request, 7, std::string(92, 'k'));
    Receive(request, 8, "gm2");
    ASSERT_TRUE(WaitUntil([&] { return sink.SentPackets().size() == 3; }));
    EXPECT_EQ("gm2", sink.SentPackets()[2].target);
}

// A refusal is a result below 0, or 0: no session sent the packet.
class RelayRefusalTest : public RelayTest, public ::testing::WithParamInterface<int> {};

TEST_P(RelayRefusalTest, PacketsSentByNoSessionAreReportedToTheChild) {
    ASSERT_NO_FATAL_FAILURE(RefuseARequest(GetParam()));
    EXPECT_EQ(RelayFailedStatus(), sink.SentPackets()[1].packet);
}
INSTANTIATE_TEST_SUITE_P(Results, RelayRefusalTest, ::testing::Values(-1, 0));

TEST_F(RelayTest, RefusedPacketsAreReportedToTheChild) {
    ASSERT_NO_FATAL_FAILURE(RefuseARequest(-1));
    EXPECT_EQ(RelayFailedStatus(), sink.SentPackets()[1].packet);
    EXPECT_EQ("gm1", sink.SentPackets()[1].target);
}

TEST_F(RelayTest, ClientsWithoutTheSecretAreDropped) {
    manager.SetRelayChild("/nonexistent/relay-child");  // no child comes
    manager.SetRelayProofLimit(200);
    ASSERT_EQ(0, manager.Start(&sink));
    ASSERT_TRUE(WaitUntil([&] { return manager.RelayPort() > 0; }));
    int fd = Connect(manager.RelayPort());
    ASSERT_GE(fd, 0);
    const std::string wrong(64, 'a');
    ASSERT_EQ(64, ::send(fd, wrong.data(), wrong.size(), MSG_NOSIGNAL));
    EXPECT_TRUE(ClosedByServer(fd));
    ::close(fd);
    fd = Connect(manager.RelayPort());  // silent: dropped after the limit
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ClosedByServer(fd));
    ::close(fd);
    EXPECT_FALSE(manager.RelayProven());
    std::vector<uint8_t> request;
    ASSERT_TRUE(BuildRequestData(0, 12, "C:\\t\\a.bin", &request));
    Receive(request, 7, "gm1");  // nobody to relay to: dropped
    EXPECT_TRUE(sink.SentPackets().empty());
}
