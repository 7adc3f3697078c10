// The relay mode's TCP server against real loopback sockets: the port search
// past a taken port, loopback-only listening, a pending connection accepted
// in a round of its own, the one-client rule of Send, and a closed client
// reported once and dropped.
#include "KQTcpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ClosedPort.h"
#include "Wait.h"

using testsupport::WaitUntil;

namespace {

// A plain client socket connected to 127.0.0.1:port (-1 on failure).
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

class KQTcpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = CKQTcpServer::GetInstance();
        // A free port to start from: the first one after a taken one.
        ASSERT_GT(taken.Port(), 0);
        port = server->Listen(taken.Port());
        ASSERT_GT(port, taken.Port());
    }
    void TearDown() override {
        for (int fd : sockets)
            if (fd >= 0) ::close(fd);
        CKQTcpServer::DeleteInstance();
    }
    int Client() {
        const int fd = Connect(port);
        sockets.push_back(fd);
        return fd;
    }
    // Runs rounds until one returns something other than 0.
    int RunUntilResult(char* buffer, int size) {
        int result = 0;
        WaitUntil([&] { return (result = server->Run(buffer, size)) != 0; });
        return result;
    }
    // Runs rounds until the server holds count clients.
    bool AcceptUntil(size_t count) {
        char buffer[16];
        return WaitUntil([&] {
            server->Run(buffer, sizeof buffer);
            return server->ClientCount() == count;
        });
    }

    testsupport::ClosedPort taken;
    CKQTcpServer* server = nullptr;
    int port = 0;
    std::vector<int> sockets;
};

}  // namespace

TEST_F(KQTcpServerTest, SkipsTakenPortAndListensOnLoopbackOnly) {
    EXPECT_EQ("127.0.0.1", CKQTcpServer::GetLanAddress());
    EXPECT_EQ(port, server->Port());
    const int fd = Client();
    ASSERT_GE(fd, 0);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(0, ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), peer.sin_addr.s_addr);
    EXPECT_TRUE(AcceptUntil(1));
}

TEST_F(KQTcpServerTest, PendingConnectionIsAcceptedInARoundOfItsOwn) {
    const int first = Client();
    ASSERT_TRUE(AcceptUntil(1));
    ASSERT_EQ(3, ::send(first, "abc", 3, 0));
    const int second = Client();
    ASSERT_GE(second, 0);
    // Both are ready before the round (loopback connects and sends complete
    // at once): the pending connection is taken first and nothing is read.
    char buffer[16] = {};
    EXPECT_EQ(0, server->Run(buffer, sizeof buffer));
    EXPECT_EQ(2u, server->ClientCount());
    EXPECT_EQ(3, RunUntilResult(buffer, sizeof buffer));
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
}

TEST_F(KQTcpServerTest, SendNeedsExactlyOneClient) {
    EXPECT_EQ(-1, server->Send("x", 1));  // nobody connected
    const int first = Client();
    ASSERT_TRUE(AcceptUntil(1));
    EXPECT_EQ(5, server->Send("hello", 5));
    char got[8] = {};
    ASSERT_EQ(5, ::recv(first, got, 5, MSG_WAITALL));
    EXPECT_EQ(0, std::memcmp(got, "hello", 5));

    const int second = Client();
    ASSERT_TRUE(AcceptUntil(2));
    EXPECT_EQ(-1, server->Send("x", 1));

    // The second one leaves: its close is reported once, then Send works again.
    ::close(second);
    sockets.back() = -1;
    char buffer[16];
    EXPECT_EQ(-1, RunUntilResult(buffer, sizeof buffer));
    EXPECT_EQ(1u, server->ClientCount());
    EXPECT_EQ(2, server->Send("ok", 2));
}

TEST_F(KQTcpServerTest, LargeSendArrivesWhole) {
    const int fd = Client();
    ASSERT_TRUE(AcceptUntil(1));
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131);
    std::string got;
    std::thread reader([&] {
        char chunk[65536];
        while (got.size() < data.size()) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(static_cast<int>(data.size()), server->Send(data.data(), static_cast<int>(data.size())));
    reader.join();
    EXPECT_EQ(data, got);
}

TEST(KQTcpServerInstance, DeleteMakesTheNextInstanceNew) {
    CKQTcpServer* first = CKQTcpServer::GetInstance();
    EXPECT_EQ(first, CKQTcpServer::GetInstance());
    char buffer[4];
    EXPECT_EQ(0, first->Run(buffer, sizeof buffer));  // not listening: nothing to wait for
    EXPECT_EQ(-1, first->Send("x", 1));
    CKQTcpServer::DeleteInstance();
    CKQTcpServer* second = CKQTcpServer::GetInstance();
    EXPECT_EQ(0, second->Port());
    CKQTcpServer::DeleteInstance();
}
