// The client against the library's own local server, on 127.0.0.1.
#include "WsTestSinks.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

using namespace wstest;

namespace {

// Runs the library's server and client against each other in one process, with a sink at each end.
// Tests compare the two records to see what one side's action causes at the other.
class LocalServer : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<CWebSocketEx>(&serverSink);
        serverPtr = server.get();
        // Port 0 lets the system pick a free port, so the real number has to be read back from
        // port() to build the url. The cast is there because start takes a non-const char pointer.
        ASSERT_EQ(0, server->start(const_cast<char*>("127.0.0.1"), 0));
        ASSERT_NE(0, server->port());
        url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/";
    }
    void TearDown() override {
        client.reset();
        server.reset();
    }
    // Connects the client and waits until both ends know it.
    void ConnectClient() {
        client = std::make_unique<CWebSocket>(&clientSink);
        ASSERT_EQ(0, Connect(*client, url));
        ASSERT_TRUE(clientSink.WaitFor([&] { return clientSink.opens == 1; }));
        // The two ends report the connection on their own threads in no fixed order, so both are
        // awaited before the id is read.
        ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.connected.size() == 1; }));
        clientId = serverSink.connected[0];
    }

    // The sinks are declared before the server and client and so are destroyed after them.
    ServerSink serverSink;
    ClientSink clientSink;
    std::unique_ptr<CWebSocketEx> server;
    // A plain copy of the pointer, because the sink's echoTo needs the address of a CWebSocketEx
    // pointer and a unique_ptr does not offer one.
    CWebSocketEx* serverPtr = nullptr;
    std::unique_ptr<CWebSocket> client;
    std::string url;
    int clientId = 0;
};

}  // namespace

TEST_F(LocalServer, OpenMessagesBothWaysAndStopReportsFailOnceToTheServer) {
    ConnectClient();
    EXPECT_EQ(1, client->GetConnected());

    ASSERT_EQ(0, Send(*client, "{\"cmd\":\"signIn\"}"));
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.messages.size() == 1; }));
    EXPECT_EQ(clientId, serverSink.messages[0].first);
    EXPECT_EQ("{\"cmd\":\"signIn\"}", serverSink.messages[0].second);

    ASSERT_EQ(0, server->send(clientId, "{\"cmd\":\"signInAck\"}"));
    ASSERT_TRUE(clientSink.WaitFor([&] { return clientSink.messages.size() == 1; }));
    EXPECT_EQ("{\"cmd\":\"signInAck\"}", clientSink.messages[0]);
    // An id that was not handed out is refused with -1, the same answer as for a client that has
    // left, checked at the end.
    EXPECT_EQ(-1, server->send(clientId + 100, "nobody"));

    client->StopWebSocket();
    EXPECT_EQ(0, client->GetConnected());
    EXPECT_EQ(-1, Send(*client, "after stop"));
    // The server learns of the client's stop through the connection, so its report has to be
    // awaited.
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.failed.size() == 1; }));
    EXPECT_EQ(clientId, serverSink.failed[0]);
    // A stop by the client's owner is not reported back to it.
    EXPECT_EQ(0, clientSink.Get(&ClientSink::closes));
    EXPECT_TRUE(clientSink.Get(&ClientSink::errors).empty());
    EXPECT_EQ(-1, server->send(clientId, "gone"));
}

TEST_F(LocalServer, ConcurrentSendersNeverInterleaveFrames) {
    ConnectClient();
    const int kThreads = 8;
    const int kEach = 150;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each message is one letter repeated, with its own length,
                // so a mixed-up frame shows as a mixed-up text.
                std::string text(200 + (i * 37 + t * 101) % 3000, static_cast<char>('a' + t));
                // The prefix lets the receiver work out what the body should be. For t = 2 and i =
                // 10 the text is "2:10:" and then 200 + (370 + 202) % 3000 = 772 times 'c'.
                text = std::to_string(t) + ":" + std::to_string(i) + ":" + text;
                if (Send(*client, text) != 0) ++failures;
            }
        });
    }
    for (std::thread& s : senders) s.join();
    EXPECT_EQ(0, failures.load());
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.messages.size() == kThreads * kEach; }));
    std::set<std::pair<int, int>> seen;
    for (const auto& m : serverSink.messages) {
        int t = -1, i = -1;
        ASSERT_EQ(2, std::sscanf(m.second.c_str(), "%d:%d:", &t, &i)) << m.second.substr(0, 40);
        // The inner find gives the first colon and the outer one the second; the body starts right
        // after it. In "2:10:cc" the colons are at 1 and 4, so the body starts at 5.
        const std::string body = m.second.substr(m.second.find(':', m.second.find(':') + 1) + 1);
        ASSERT_EQ(static_cast<size_t>(200 + (i * 37 + t * 101) % 3000), body.size());
        ASSERT_EQ(std::string::npos, body.find_first_not_of(static_cast<char>('a' + t)));
        seen.insert({t, i});
    }
    // The set drops duplicates, so 1200 distinct pairs among 1200 messages means that none was
    // lost or delivered twice.
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), seen.size());
}

TEST_F(LocalServer, OneMebibyteMessageArrivesWholeBothWays) {
    serverSink.echoTo = &serverPtr;
    ConnectClient();
    std::string big(1 << 20, '\0');
    // The letters repeat every 23 bytes. No power of two is a multiple of 23, so a block of such a
    // size that is moved or lost breaks the pattern.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + i % 23);
    ASSERT_EQ(0, Send(*client, big));
    ASSERT_TRUE(clientSink.WaitFor([&] { return clientSink.messages.size() == 1; }));
    EXPECT_TRUE(clientSink.messages[0] == big);
    // The sink echoes before it records, so the client can have the echo while the server's record
    // is still missing.
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.messages.size() == 1; }));
    EXPECT_TRUE(serverSink.messages[0].second == big);
}

TEST_F(LocalServer, ServerStopClosesClientsOnceWithoutReportingThemAsFailed) {
    ConnectClient();
    // Stopping the whole server gives no On_WSFail, unlike close() on one client. The flag is set
    // only after stop() has returned, since callbacks are allowed until then.
    server->stop();
    serverSink.closedForCallbacks = true;
    EXPECT_EQ(0, server->port());
    ASSERT_TRUE(clientSink.WaitFor([&] { return clientSink.closes == 1; }));
    client->StopWebSocket();
    EXPECT_EQ(1, clientSink.closes);
    EXPECT_TRUE(clientSink.errors.empty());  // a close frame is a normal end
    EXPECT_TRUE(serverSink.failed.empty());
    EXPECT_EQ(0, serverSink.lateCallbacks.load());
}

TEST_F(LocalServer, CloseEndsOneClientWhoseFailIsReportedAndNotTheServer) {
    ConnectClient();
    EXPECT_EQ(-1, server->close(clientId + 100));
    ASSERT_EQ(0, server->close(clientId));
    ASSERT_TRUE(clientSink.WaitFor([&] { return clientSink.closes == 1; }));
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.failed.size() == 1; }));
    EXPECT_EQ(clientId, serverSink.failed[0]);
    EXPECT_EQ(-1, server->send(clientId, "gone"));
    EXPECT_NE(0, server->port());  // the server goes on listening

    // A new client is served as before.
    client = std::make_unique<CWebSocket>(&clientSink);
    ASSERT_EQ(0, Connect(*client, url));
    // The sink keeps the first client's entry, so the new client is the second one and its id is
    // connected[1].
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.connected.size() == 2; }));
    EXPECT_EQ(0, server->send(serverSink.connected[1], "hello"));
}

TEST_F(LocalServer, PortInUseReportsPortCreateFailed) {
    CWebSocketEx second(&serverSink);
    // The second server shares the fixture's sink. The failure count is read as soon as start
    // returns, so the report must arrive before that.
    EXPECT_EQ(-1, second.start(const_cast<char*>("127.0.0.1"), server->port()));
    EXPECT_EQ(1, serverSink.portFailures);
    EXPECT_EQ(0, second.port());
    EXPECT_EQ(-1, second.start(const_cast<char*>("not an address"), 0));
    EXPECT_EQ(2, serverSink.portFailures);
}

TEST_F(LocalServer, StartAgainMovesTheServerToTheNewPort) {
    ConnectClient();
    const int oldPort = server->port();
    ASSERT_EQ(0, server->start(const_cast<char*>("127.0.0.1"), 0));
    EXPECT_NE(oldPort, server->port());
    // The old clients are closed by the restart, not reported as failed.
    ASSERT_TRUE(clientSink.WaitFor([&] { return clientSink.closes == 1; }));
    EXPECT_TRUE(serverSink.failed.empty());

    ClientSink second;
    CWebSocket other(&second);
    // The fixture's url still names the old port, so the address is built again from port().
    ASSERT_EQ(0, Connect(other, "ws://127.0.0.1:" + std::to_string(server->port())));
    ASSERT_TRUE(second.WaitFor([&] { return second.opens == 1; }));
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.connected.size() == 2; }));
    EXPECT_NE(serverSink.connected[0], serverSink.connected[1]);  // ids are not reused
}

TEST_F(LocalServer, NoServerCallbackAfterStopReturnsWhileClientsKeepSending) {
    std::vector<std::unique_ptr<ClientSink>> sinks;
    std::vector<std::unique_ptr<CWebSocket>> clients;
    for (int i = 0; i < 4; ++i) {
        // Each sink is allocated on its own, so its address stays valid when the vector grows. The
        // vector of sinks also outlives the vector of clients.
        sinks.push_back(std::make_unique<ClientSink>());
        clients.push_back(std::make_unique<CWebSocket>(sinks.back().get()));
        ASSERT_EQ(0, Connect(*clients.back(), url));
    }
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.connected.size() == 4; }));
    std::atomic<bool> run{true};
    std::vector<std::thread> senders;
    for (auto& c : clients) {
        CWebSocket* ws = c.get();
        senders.emplace_back([ws, &run] {
            while (run) Send(*ws, "flood");
        });
    }
    ASSERT_TRUE(serverSink.WaitFor([&] { return serverSink.messages.size() > 100; }));
    // The clients are still sending while the server stops. Clearing run earlier would let the
    // flood dry up and the test would prove little.
    server->stop();
    serverSink.closedForCallbacks = true;
    run = false;
    for (std::thread& s : senders) s.join();
    // The senders hold plain pointers to the clients, so they must be joined before the clients
    // are destroyed.
    clients.clear();
    EXPECT_EQ(0, serverSink.lateCallbacks.load());
    EXPECT_TRUE(serverSink.failed.empty());
}

TEST_F(LocalServer, PlainHttpRequestIsRefused) {
    // A request without the upgrade is answered 400 and never reported.
    Poco::Net::SocketAddress address("127.0.0.1", static_cast<Poco::UInt16>(server->port()));
    Poco::Net::StreamSocket raw(address);
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    raw.sendBytes(get.data(), static_cast<int>(get.size()));
    char buf[64] = {};
    int n = raw.receiveBytes(buf, sizeof buf - 1);
    // The status check reads 12 characters, the length of "HTTP/1.1 400", so a shorter answer must
    // fail first.
    ASSERT_GT(n, 12);
    EXPECT_EQ("HTTP/1.1 400", std::string(buf, 12));
    EXPECT_TRUE(serverSink.connected.empty());
}
