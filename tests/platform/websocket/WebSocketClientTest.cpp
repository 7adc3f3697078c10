// The client against the local service's message server, on 127.0.0.1.
#include "WsTestSinks.h"

#include "MessageServer.h"
#include "SelfSignedCertificate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ClosedPort.h"

using namespace wstest;
using kqservice::MessageServer;

namespace {

const std::string kSerial = "SN-0001";

// GoogleTest builds a fresh fixture for each test, so server, sink and client are not carried
// over. After ConnectAndRegister the acknowledgement sits in messages[0], which is why later waits
// in these tests count from 2.
class MessageServerClient : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ms.Start()) << ms.LastError(); }
    // The client goes first, while the sink its callbacks write to still exists. The CA file is
    // set on the class and not on one client, so a value set by a TLS test would otherwise reach
    // the next test.
    void TearDown() override {
        client.reset();
        CWebSocket::SetCaFile("");
    }
    // Connects, registers as kSerial and waits for the acknowledgement.
    void ConnectAndRegister(const std::string& url) {
        client = std::make_unique<CWebSocket>(&sink);
        // Set before Connect, because the open callback runs on the client's own thread and may
        // fire before Connect returns. The handler uses client, so that has to be assigned earlier
        // still.
        sink.onOpen = [this] { Send(*client, MessageServer::BuildRegister("ua", kSerial, "ms-token")); };
        ASSERT_EQ(0, Connect(*client, url));
        ASSERT_TRUE(sink.WaitFor([&] { return sink.messages.size() == 1; })) << Errors();
        EXPECT_EQ(MessageServer::BuildRegisterAck(200, "success"), sink.messages[0]);
        ASSERT_TRUE(ms.IsRegistered(kSerial));
    }
    // Get copies the list under the sink's lock, so this can build a failure text while callbacks
    // are still adding errors.
    std::string Errors() {
        std::string all;
        for (const std::string& e : sink.Get(&ClientSink::errors)) all += e + "; ";
        return all;
    }

    // Members are destroyed in reverse order: client, then sink, then server. Keep the client
    // last, so that it never outlives the sink it points to.
    MessageServer ms;
    ClientSink sink;
    std::unique_ptr<CWebSocket> client;
};

}  // namespace

TEST_F(MessageServerClient, RegistersAndReceivesInjectedMessages) {
    ConnectAndRegister(ms.Url());
    EXPECT_EQ(1, client->GetConnected());
    const std::string err = MessageServer::BuildGameMessage("server_err", "gl-key", kSerial, 511, "failed");
    ASSERT_TRUE(ms.SendTo(kSerial, err));
    ASSERT_TRUE(sink.WaitFor([&] { return sink.messages.size() == 2; }));
    EXPECT_EQ(err, sink.messages[1]);
    auto registers = ms.ReceivedWithId("register");
    ASSERT_EQ(1u, registers.size());
    EXPECT_EQ(MessageServer::BuildRegister("ua", kSerial, "ms-token"), registers[0].text);
}

TEST_F(MessageServerClient, MessageInManyFramesArrivesWhole) {
    ConnectAndRegister(ms.Url());
    std::string big(1 << 20, 'x');
    // Puts a changing digit at the start of each 4096-byte block: offset 0 gets '0', 4096 gets
    // '1', 40960 gets '0' again. Neighbouring 64 KiB pieces then start with different digits (0,
    // 6, 2, ...), so swapping them changes the text.
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('0' + (i / 4096) % 10);
    ASSERT_TRUE(ms.SendFragmented(kSerial, big, 64 * 1024));
    ASSERT_TRUE(sink.WaitFor([&] { return sink.messages.size() == 2; }));
    EXPECT_TRUE(sink.messages[1] == big);
    // A piece size of 1 splits the text into four one-byte pieces, the other extreme from the 16
    // pieces of 64 KiB above.
    ASSERT_TRUE(ms.SendFragmented(kSerial, "tiny", 1));
    ASSERT_TRUE(sink.WaitFor([&] { return sink.messages.size() == 3; }));
    EXPECT_EQ("tiny", sink.messages[2]);
}

TEST_F(MessageServerClient, OversizedMessageEndsTheConnectionWithOneError) {
    ConnectAndRegister(ms.Url());
    const std::string tooBig(CWebSocket::kMaxMessageBytes + 1, 'o');
    // The result is not asserted, since the client may end the connection while pieces are still
    // being sent.
    ms.SendFragmented(kSerial, tooBig, 1 << 20);
    ASSERT_TRUE(sink.WaitFor([&] { return sink.closes == 1; }));
    // Stopping joins the reader, so the counts below are final and can be read without the sink's
    // lock.
    client->StopWebSocket();
    ASSERT_EQ(1u, sink.errors.size());
    EXPECT_NE(std::string::npos, sink.errors[0].find("larger than")) << sink.errors[0];
    EXPECT_EQ(1u, sink.messages.size());  // only the register_ack
}

TEST_F(MessageServerClient, OneMebibyteMessageToTheServer) {
    ConnectAndRegister(ms.Url());
    // The text is valid JSON with an id because the server's records are looked up by id. The
    // wrapper adds 21 bytes, which makes 1048597 in all.
    std::string big = "{\"id\":\"big\",\"pad\":\"" + std::string(1 << 20, 'p') + "\"}";
    ASSERT_EQ(0, Send(*client, big));
    ASSERT_TRUE(ms.WaitForMessages("big", 1));
    EXPECT_TRUE(ms.ReceivedWithId("big")[0].text == big);
}

TEST_F(MessageServerClient, ServerEndsTheConnection) {
    // Both endings must give exactly one OnClose. They differ in OnError: none after a close
    // frame, one when the connection just breaks off.
    struct Case {
        const char* name;
        bool drop;  // no close frame
        size_t errors;
    } cases[] = {{"close frame", false, 0}, {"dropped", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSink s;
        CWebSocket ws(&s);
        s.onOpen = [&] { Send(ws, MessageServer::BuildRegister("ua", kSerial, "t")); };
        ASSERT_EQ(0, Connect(ws, ms.Url()));
        // The acknowledgement shows that the server knows the serial, which Drop and Close need to
        // find the connection.
        ASSERT_TRUE(s.WaitFor([&] { return s.messages.size() == 1; }));
        ASSERT_TRUE(c.drop ? ms.Drop(kSerial) : ms.Close(kSerial));
        ASSERT_TRUE(s.WaitFor([&] { return s.closes == 1; }));
        EXPECT_EQ(0, ws.GetConnected());
        EXPECT_EQ(-1, Send(ws, "{}"));
        ws.StopWebSocket();  // joins the reader: nothing can follow
        EXPECT_EQ(1, s.closes);
        EXPECT_EQ(c.errors, s.errors.size());
        EXPECT_EQ(1, s.opens);
    }
}

TEST_F(MessageServerClient, ClosedPortReportsOneErrorAndNoOpen) {
    client = std::make_unique<CWebSocket>(&sink);
    testsupport::ClosedPort closed;
    // Connect returns 0 even though nobody listens: it reports that the attempt began, and the
    // failure comes later through OnError. OnClose stays out, as there was no open connection to
    // end.
    ASSERT_EQ(0, Connect(*client, "ws://127.0.0.1:" + std::to_string(closed.Port()) + "/"));
    ASSERT_TRUE(sink.WaitFor([&] { return sink.errors.size() == 1; }));
    client->StopWebSocket();
    EXPECT_EQ(1u, sink.errors.size());
    EXPECT_EQ(0, sink.opens);
    EXPECT_EQ(0, sink.closes);
    EXPECT_EQ(0, client->GetConnected());
}

TEST_F(MessageServerClient, BadUrlFailsAtOnceWithoutCallbacks) {
    client = std::make_unique<CWebSocket>(&sink);
    EXPECT_EQ(-1, Connect(*client, "http://127.0.0.1:1/"));
    EXPECT_EQ(-1, client->WebSocketInitUrl(nullptr));
    EXPECT_EQ(-1, Send(*client, "x"));
    EXPECT_EQ(-1, client->SendToWebSocket(nullptr, 3));
    // Destroying the client stops it, so a late callback can no longer slip in after the check
    // below.
    client.reset();
    EXPECT_TRUE(sink.errors.empty());
}

TEST_F(MessageServerClient, AnswersPingFrames) {
    ConnectAndRegister(ms.Url());
    ASSERT_TRUE(ms.SendPingFrame(kSerial));
    ASSERT_TRUE(ms.SendPingFrame(kSerial));
    EXPECT_TRUE(ms.WaitForPongs(2));
}

TEST_F(MessageServerClient, InitAgainReconnects) {
    ConnectAndRegister(ms.Url());
    // The second connection registers under another serial, so seeing SN-0002 on the server proves
    // that the new connection sent it and not the first.
    sink.onOpen = [this] { Send(*client, MessageServer::BuildRegister("ua", "SN-0002", "t")); };
    ASSERT_EQ(0, Connect(*client, ms.Url()));
    ASSERT_TRUE(ms.WaitForRegistered("SN-0002"));
    EXPECT_TRUE(ms.WaitForOpenConnections(1));  // the first one is gone
    EXPECT_TRUE(sink.WaitFor([&] { return sink.opens == 2; }));
    EXPECT_EQ(0, sink.Get(&ClientSink::closes));  // replaced, not reported
}

// The open callback may send at once (the session registers from it): the
// connection must already be the client's when its reader reports it open.
TEST_F(MessageServerClient, SendFromTheOpenCallbackAlwaysLeaves) {
    client = std::make_unique<CWebSocket>(&sink);
    std::atomic<int> failedSends{0};
    sink.onOpen = [&] {
        // ClientSink runs this handler before it counts the open. Once opens reaches i, the send
        // of that round has returned and any failure is already counted.
        if (Send(*client, MessageServer::BuildRegister("ua", kSerial, "t")) != 0) ++failedSends;
    };
    constexpr int kConnects = 50;
    // Each Connect replaces the connection before it on the same client. Repeating this 50 times
    // gives a race between storing the connection and reporting it open many chances to show.
    for (int i = 1; i <= kConnects; ++i) {
        ASSERT_EQ(0, Connect(*client, ms.Url()));
        ASSERT_TRUE(sink.WaitFor([&] { return sink.opens == i; })) << Errors();
    }
    EXPECT_EQ(0, failedSends.load());
    EXPECT_TRUE(ms.WaitForMessages("register", kConnects));
}

TEST_F(MessageServerClient, NoCallbackAfterStopReturnsUnderAFlood) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ClientSink s;
        auto ws = std::make_unique<CWebSocket>(&s);
        s.onOpen = [&] { Send(*ws, MessageServer::BuildRegister("ua", kSerial, "t")); };
        ASSERT_EQ(0, Connect(*ws, ms.Url()));
        ASSERT_TRUE(s.WaitFor([&] { return s.messages.size() == 1; }));
        std::atomic<bool> run{true};
        std::thread flood([&] {
            // Ends when the test clears run or when SendTo fails because the client is gone,
            // whichever comes first.
            while (run && ms.SendTo(kSerial, "{\"id\":\"flood\"}")) {
            }
        });
        // More than 20 messages means that callbacks are in full flow when the stop comes.
        ASSERT_TRUE(s.WaitFor([&] { return s.messages.size() > 20; }));
        if (round % 2 == 0) ws->StopWebSocket();
        else ws.reset();  // the destructor stops as well
        // Must follow the stop directly: callbacks during the stop are allowed, and from here on
        // Late() counts them as errors. The flood runs on past this point and is joined before the
        // count is read.
        s.closedForCallbacks = true;
        run = false;
        flood.join();
        EXPECT_EQ(0, s.lateCallbacks.load());
        // Destroys the client in even rounds, which were only stopped. In odd rounds it is already
        // gone and this does nothing.
        ws.reset();
    }
}

TEST_F(MessageServerClient, MayBeDeletedFromItsOwnCallback) {
    // Left to leak on purpose: the callback that deletes the client is still
    // running on its own thread when the test moves on.
    struct Scene {
        // The sink lives in the Scene because RecvMsg goes on to record the message after its
        // handler has deleted the client.
        ClientSink sink;
        CWebSocket* ws = nullptr;
        std::atomic<bool> deleted{false};
        Scene* previous = nullptr;
    };
    static Scene* kept = nullptr;  // a chain that stays reachable, so not reported as a leak
    Scene* scene = new Scene;
    scene->previous = kept;
    kept = scene;
    scene->ws = new CWebSocket(&scene->sink);
    scene->sink.onMessage = [scene](const std::string&) {
        // The exchange lets one call through, so a second message could not delete the client
        // twice.
        if (!scene->deleted.exchange(true)) delete scene->ws;
    };
    scene->sink.onOpen = [scene] { Send(*scene->ws, MessageServer::BuildRegister("ua", kSerial, "t")); };
    ASSERT_EQ(0, Connect(*scene->ws, ms.Url()));
    ClientSink& s = scene->sink;
    // The message is recorded after the handler returns, so once it is visible the delete has
    // finished and the flag is set.
    ASSERT_TRUE(s.WaitFor([&] { return !s.messages.empty(); }));
    EXPECT_TRUE(scene->deleted);
    // The server sees the connection go; nothing else reaches the sink.
    EXPECT_TRUE(ms.WaitForOpenConnections(0));
    ASSERT_TRUE(ms.SendTo(kSerial, "late") == false);
    EXPECT_EQ(1u, s.Get(&ClientSink::messages).size());
    EXPECT_EQ(0, s.Get(&ClientSink::closes));
}

TEST_F(MessageServerClient, StopFromItsOwnCallbackEndsTheConnection) {
    client = std::make_unique<CWebSocket>(&sink);
    // This runs on the reader thread, and a thread cannot join itself. The stop therefore ends the
    // connection here and leaves the join to a later call from outside.
    sink.onMessage = [&](const std::string&) { client->StopWebSocket(); };
    sink.onOpen = [&] { Send(*client, MessageServer::BuildRegister("ua", kSerial, "t")); };
    ASSERT_EQ(0, Connect(*client, ms.Url()));
    ASSERT_TRUE(ms.WaitForMessages("register", 1));
    // Waiting for the register message first matters: before the client had connected, a count of
    // 0 open connections would prove nothing.
    EXPECT_TRUE(ms.WaitForOpenConnections(0));
    client->StopWebSocket();  // joins the retired reader
    EXPECT_EQ(0, client->GetConnected());
    EXPECT_EQ(0, sink.Get(&ClientSink::closes));
}

// ---------------------------------------------------------------- wss

class SecureMessageServerClient : public MessageServerClient {
protected:
    // Keeps the base class from starting the plain server. The tests call StartSecure themselves,
    // as they need different certificates.
    void SetUp() override {}
};

TEST_F(SecureMessageServerClient, SelfSignedServerIsRefusedUnlessItsCaIsTrusted) {
    ASSERT_TRUE(ms.StartSecure()) << ms.LastError();
    ASSERT_EQ(0u, ms.Url().rfind("wss://127.0.0.1:", 0));

    CWebSocket::SetCaFile("");
    ClientSink refused;
    {
        // The inner block destroys the client before the sink is read, so no callback can change
        // the results during the checks.
        CWebSocket ws(&refused);
        ASSERT_EQ(0, Connect(ws, ms.Url()));
        ASSERT_TRUE(refused.WaitFor([&] { return refused.errors.size() == 1; }));
    }
    EXPECT_EQ(0, refused.opens);
    EXPECT_NE(std::string::npos, refused.errors[0].find("certificate verify failed")) << refused.errors[0];
    EXPECT_EQ(0u, ms.AcceptedConnections());  // never got past TLS

    CWebSocket::SetCaFile(ms.CertificateFile());
    ConnectAndRegister(ms.Url());
    // 300000 bytes in pieces of 70000 make four full pieces and a last one of 20000, so the end of
    // the message is a short piece.
    ASSERT_TRUE(ms.SendFragmented(kSerial, std::string(300000, 's'), 70000));
    ASSERT_TRUE(sink.WaitFor([&] { return sink.messages.size() == 2; }));
    EXPECT_EQ(300000u, sink.messages[1].size());
}

TEST_F(SecureMessageServerClient, TrustedCertificateForAnotherNameIsRefused) {
    // The certificate is trusted but names another host, so the name check is what has to refuse
    // it. The different error text below tells this case from a failed chain check.
    ASSERT_TRUE(ms.StartSecure(0, {"DNS:other.invalid"})) << ms.LastError();
    CWebSocket::SetCaFile(ms.CertificateFile());
    ClientSink s;
    {
        CWebSocket ws(&s);
        ASSERT_EQ(0, Connect(ws, ms.Url()));
        ASSERT_TRUE(s.WaitFor([&] { return s.errors.size() == 1; }));
    }
    EXPECT_EQ(0, s.opens);
    EXPECT_NE(std::string::npos, s.errors[0].find("Unacceptable certificate")) << s.errors[0];
    EXPECT_EQ(0u, ms.AcceptedConnections());
}

TEST_F(SecureMessageServerClient, ConcurrentSendsOverTls) {
    ASSERT_TRUE(ms.StartSecure()) << ms.LastError();
    CWebSocket::SetCaFile(ms.CertificateFile());
    ConnectAndRegister(ms.Url());
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // The padding grows with the thread number, 0, 500, 1000 and 1500 bytes, so
                // messages of different sizes compete for the same TLS connection.
                Send(*client, "{\"id\":\"n\",\"t\":" + std::to_string(t) + ",\"pad\":\"" + std::string(500 * t, 'z') + "\"}");
                if (i % 10 == 0) ms.SendTo(kSerial, "{\"id\":\"back\"}");  // reads run at the same time
            }
        });
    }
    for (std::thread& s : senders) s.join();
    ASSERT_TRUE(ms.WaitForMessages("n", 400));
    // Each of the 4 threads asks for a reply at i = 0, 10, ..., 90, which makes 40, and the
    // register acknowledgement is the 41st.
    ASSERT_TRUE(sink.WaitFor([&] { return sink.messages.size() == 41; }));
}
