// The message server against a plain Poco WebSocket client on 127.0.0.1.
#include "GameMachine.h"
#include "MessageServer.h"
#include "ProgramChild.h"
#include "ProgramFolder.h"
#include "ServiceOptions.h"
#include "SignallingClient.h"
#include "Wait.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

// Drives the message server over real loopback sockets and checks what its peers see on the wire
// against what the server reports about itself. Most cases share a fixture that starts a server on
// a free port; a blocking client performs the upgrade, sends frames and hands back replies one at
// a time. Server work runs on other threads, so the cases wait on a server condition, or on a
// reply, before reading its records or counts. The last two cases leave the in-process server: one
// checks parsing of the port option, the other runs the service program as a child process and
// registers with it.
extern char** environ;

namespace {

using kqservice::MessageServer;
using Poco::Net::WebSocket;

// One blocking test client.
class Peer {
public:
    // The upgrade is done before the constructor returns, and the WebSocket takes the socket over
    // from the session, which can therefore be a local. The 10 s time-outs turn a frame that never
    // comes into an exception instead of a hung test.
    explicit Peer(uint16_t port) {
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        ws = std::make_unique<WebSocket>(session, request, response);
        ws->setReceiveTimeout(Poco::Timespan(10, 0));
    }
    // FRAME_TEXT includes the FIN bit, so the text goes out as one complete message. Tests that
    // need fragments or control frames call ws->sendFrame themselves.
    void Send(const std::string& text) { ws->sendFrame(text.data(), static_cast<int>(text.size()), WebSocket::FRAME_TEXT); }
    // The next data message (pings are answered by hand here, not skipped).
    std::string Receive(int* opcodeOut = nullptr) {
        std::string message;
        for (;;) {
            // A new buffer for each frame, because receiveFrame appends to what the buffer already
            // holds; reusing one would repeat earlier pieces in the message.
            Poco::Buffer<char> frame(0);
            int flags = 0;
            int n = ws->receiveFrame(frame, flags);
            // An empty final frame also gives n == 0 but carries the FIN bit in flags, so it is
            // not mistaken for the end of the stream.
            if (n == 0 && flags == 0) throw Poco::Net::ConnectionResetException("end of stream");
            const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
            // Overwritten for each frame: after a fragmented message the caller sees FRAME_OP_CONT
            // from the last piece, not FRAME_OP_TEXT.
            if (opcodeOut) *opcodeOut = opcode;
            // A control frame is returned at once, even between the pieces of a message; the
            // pieces gathered so far are then lost to the caller.
            if (opcode == WebSocket::FRAME_OP_PING || opcode == WebSocket::FRAME_OP_CLOSE) return std::string(frame.begin(), n);
            message.append(frame.begin(), static_cast<size_t>(n));
            if (flags & WebSocket::FRAME_FLAG_FIN) return message;
        }
    }
    // Returns the next frame whatever it is, so it suits only a server that answers registrations.
    // With answers off it would block for 10 s and throw; such tests Send the registration
    // instead.
    std::string Register(const std::string& type, const std::string& uid, const std::string& token = "tok") {
        Send(MessageServer::BuildRegister(type, uid, token));
        return Receive();
    }
    // Public so that tests can send raw frames, shut the WebSocket down, or reset the pointer to
    // close the socket while the Peer lives on.
    std::unique_ptr<WebSocket> ws;
};

class MessageServerTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs against port 0.
    void SetUp() override { ASSERT_TRUE(ms.Start()) << ms.LastError(); }
    MessageServer ms;
};

}  // namespace

TEST(MessageServerTexts, AreExactlyTheWireTexts) {
    EXPECT_EQ("{\"id\":\"register_ack\",\"code\":200,\"msg\":\"success\"}", MessageServer::BuildRegisterAck(200, "success"));
    EXPECT_EQ("{\"id\":\"register_ack\",\"code\":403,\"msg\":\"a \\\"b\\\"\"}", MessageServer::BuildRegisterAck(403, "a \"b\""));
    EXPECT_EQ("{\"id\":\"ping_ack\",\"code\":200,\"msg\":\"success\"}", MessageServer::BuildPingAck());
    EXPECT_EQ("{\"id\":\"server_err\",\"from\":\"gk\",\"to\":\"sn\",\"body\":{\"code\":511,\"msg\":\"x\"}}",
              MessageServer::BuildGameMessage("server_err", "gk", "sn", 511, "x"));
    EXPECT_EQ("{\"id\":\"register\",\"type\":\"ua\",\"uid\":\"S\",\"token\":\"T\"}", MessageServer::BuildRegister("ua", "S", "T"));
    EXPECT_EQ("a\\\\b\\n\\u0001\xe4\xb8\xad", MessageServer::JsonEscape("a\\b\n\x01\xe4\xb8\xad"));
}

TEST_F(MessageServerTest, RegisterIsAnsweredAsScripted) {
    // The two pushed replies are used up in order by the first two registrations; the third falls
    // back to the default 200.
    ms.PushRegisterReply(403, "refused");
    ms.PushRegisterRawReply("{\"id\":\"register_ack\",\"body\":{\"code\":200}}");
    Peer a(ms.Port());
    EXPECT_EQ(MessageServer::BuildRegisterAck(403, "refused"), a.Register("ua", "SN1"));
    EXPECT_FALSE(ms.IsRegistered("SN1"));
    EXPECT_EQ("{\"id\":\"register_ack\",\"body\":{\"code\":200}}", a.Register("ua", "SN1"));
    // The raw reply's 200 sits inside "body" and does not count: a registration answered with raw
    // text leaves the connection unregistered.
    EXPECT_FALSE(ms.IsRegistered("SN1"));
    EXPECT_EQ(MessageServer::BuildRegisterAck(200, "success"), a.Register("ua", "SN1"));
    EXPECT_TRUE(ms.IsRegistered("SN1"));

    ms.SetExpectedToken("right");
    Peer b(ms.Port());
    EXPECT_EQ(MessageServer::BuildRegisterAck(401, "token error"), b.Register("ua", "SN2", "wrong"));
    // A refused token does not end the connection; the same peer may try again.
    EXPECT_EQ(MessageServer::BuildRegisterAck(200, "success"), b.Register("ua", "SN2", "right"));

    auto registers = ms.ReceivedWithId("register");
    // Three from the first peer (403, raw, 200) and two from the second (401, 200), so indexes 0
    // to 2 share one connection and 3 starts the other.
    ASSERT_EQ(5u, registers.size());
    for (const auto& r : registers) EXPECT_EQ("", r.uid);  // each came before its connection was registered
    EXPECT_EQ(registers[0].connection, registers[2].connection);
    EXPECT_NE(registers[0].connection, registers[3].connection);
}

TEST_F(MessageServerTest, PingIsAnsweredAndAnswersCanBeSwitchedOff) {
    Peer a(ms.Port());
    a.Register("ua", "SN1");
    a.Send("{\"id\":\"ping\",\"type\":\"ua\",\"uid\":\"SN1\",\"status\":\"gaming\",\"sc_id\":\"1\",\"room_id\":\"2\"}");
    EXPECT_EQ(MessageServer::BuildPingAck(), a.Receive());
    // Read without waiting: the test counts on the message being recorded before its answer
    // reaches the peer.
    EXPECT_EQ("SN1", ms.ReceivedWithId("ping").at(0).uid);

    ms.SetAnswerPing(false);
    ms.SetAnswerRegister(false);
    a.Send("{\"id\":\"ping\"}");
    a.Send(MessageServer::BuildRegister("ua", "SN1", "t"));
    // Two, because the registration at the start of the test is still in the record. The wait
    // makes sure the server has taken both unanswered messages before the marker is sent.
    ASSERT_TRUE(ms.WaitForMessages("register", 2));
    ASSERT_TRUE(ms.SendTo("SN1", "marker"));
    EXPECT_EQ("marker", a.Receive());  // nothing came before it
}

TEST_F(MessageServerTest, RelaysBetweenClientAndGameMachineByTheirIds) {
    Peer ua(ms.Port());
    Peer gs(ms.Port());
    ua.Register("ua", "SN1");
    gs.Register("gs", "GK1");

    const std::string start = "{\"id\":\"start_game\",\"from\":\"SN1\",\"to\":\"GK1\",\"gp_num\":\"2\",\"play_config\":\"c\",\"control_version\":\"2.0\"}";
    ua.Send(start);
    EXPECT_EQ(start, gs.Receive());
    const std::string ack = MessageServer::BuildGameMessage("start_game", "GK1", "SN1", 200, "ok");
    gs.Send(ack);
    EXPECT_EQ(ack, ua.Receive());

    // Not relayed: unknown recipient, a "from" that is not the sender's own
    // id, and anything from a connection that never registered.
    Peer stranger(ms.Port());
    ua.Send("{\"id\":\"x1\",\"from\":\"SN1\",\"to\":\"nobody\"}");
    ua.Send("{\"id\":\"x2\",\"from\":\"GK1\",\"to\":\"SN1\"}");
    stranger.Send("{\"id\":\"x3\",\"from\":\"SN9\",\"to\":\"GK1\"}");
    ua.Send("not json");
    // Sent last on the same connection as x1, x2 and the non-JSON text, so its arrival shows that
    // those have been dealt with, and that none of them reached the game machine first.
    ua.Send("{\"id\":\"last\",\"from\":\"SN1\",\"to\":\"GK1\"}");
    EXPECT_EQ("{\"id\":\"last\",\"from\":\"SN1\",\"to\":\"GK1\"}", gs.Receive());
    // x3 travels on another connection, so "last" says nothing about it. Without this wait a
    // missing x3 would read as false from the map below and pass unnoticed.
    ASSERT_TRUE(ms.WaitForMessages("x3", 1));

    std::vector<kqservice::MessageRecord> all = ms.Received();
    std::map<std::string, bool> relayed;
    // Text that is not JSON has an empty id and is keyed by itself. A repeated id keeps its latest
    // entry: "start_game" here stands for the game machine's answer, not the client's request.
    for (const auto& r : all) relayed[r.id.empty() ? r.text : r.id] = r.relayed;
    EXPECT_TRUE(relayed["start_game"]);
    EXPECT_FALSE(relayed["x1"]);
    EXPECT_FALSE(relayed["x2"]);
    EXPECT_FALSE(relayed["x3"]);
    EXPECT_FALSE(relayed["not json"]);
    EXPECT_TRUE(relayed["last"]);
}

TEST_F(MessageServerTest, InjectsFragmentedMessagesAndPings) {
    Peer ua(ms.Port());
    ua.Register("ua", "SN1");
    std::string text(10000, 'q');
    // 10000 bytes in pieces of 999 make ten full frames (9990 bytes) and an eleventh of 10;
    // Receive joins them again.
    ASSERT_TRUE(ms.SendFragmented("SN1", text, 999));
    EXPECT_EQ(text, ua.Receive());
    EXPECT_FALSE(ms.SendTo("nobody", "x"));

    ASSERT_TRUE(ms.SendPingFrame("SN1", "hello"));
    int opcode = 0;
    EXPECT_EQ("hello", ua.Receive(&opcode));
    EXPECT_EQ(WebSocket::FRAME_OP_PING, opcode);
    // Poco's WebSocket does not answer pings by itself, so the pong is sent by hand, with the
    // ping's payload as the protocol asks.
    ua.ws->sendFrame("hello", 5, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG);
    EXPECT_TRUE(ms.WaitForPongs(1));
}

// A peer may not make the server hold more of one message than the session
// library itself would take: at the limit the message is taken, past it
// (in pieces, in one frame, or a flood that never ends) the connection goes.
TEST_F(MessageServerTest, AMessageIsTakenUpToTheLibrarysLimitAndNoFurther) {
    const size_t limit = static_cast<size_t>(MessageServer::kMaxMessageBytes);
    EXPECT_EQ(limit, static_cast<size_t>(CWebSocket::kMaxMessageBytes));
    // With the 16 MiB limit, pieces of 1 MiB make 16 frames for the exact case; one byte over adds
    // a seventeenth frame holding a single byte.
    const size_t piece = 1024 * 1024;
    struct Case {
        const char* what;
        size_t bytes;     // 0: a flood of pieces without end
        size_t pieceBytes;
        bool taken;
        bool closeFrame;  // the server says 1009 before it goes
    };
    // closeFrame false means that the test does not look for a close frame, not that the server
    // sends none.
    const Case cases[] = {
        {"exactly the limit, in pieces", limit, piece, true, false},
        {"one byte over, in pieces", limit + 1, piece, false, true},
        {"one frame over the limit", limit + 1, limit + 1, false, false},
        {"pieces without end", 0, piece, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ms.ClearReceived();
        Peer peer(ms.Port());
        // Bounds a send that blocks because the server has stopped reading.
        peer.ws->setSendTimeout(Poco::Timespan(10, 0));
        ASSERT_TRUE(ms.WaitForOpenConnections(1));
        const std::string head = "{\"id\":\"big\",\"pad\":\"";
        std::string text;
        if (c.bytes != 0) {
            // The 2 is the closing quote and brace. The head has 19 bytes, so the padding is
            // c.bytes - 21 and the whole text is exactly c.bytes long.
            text = head + std::string(c.bytes - head.size() - 2, 'x') + "\"}";
        } else {
            // One piece of unfinished JSON, sent again and again by the flood.
            text = head + std::string(piece - head.size(), 'x');
        }
        bool broken = false;
        size_t sent = 0;
        try {
            // The flood gives up after four times the limit, so the test ends even if the server
            // never hangs up. There, "at" only tells the first frame from the later ones.
            for (size_t at = 0; c.bytes == 0 ? sent < 4 * limit : at < text.size(); at += c.pieceBytes) {
                const char* data = text.data() + (c.bytes == 0 ? 0 : at);
                const size_t len = c.bytes == 0 ? piece : std::min(c.pieceBytes, text.size() - at);
                int flags = at == 0 ? WebSocket::FRAME_OP_TEXT : WebSocket::FRAME_OP_CONT;
                // FIN goes on the last piece only; the flood never sets it, so its message never
                // completes.
                if (c.bytes != 0 && at + len == text.size()) flags |= WebSocket::FRAME_FLAG_FIN;
                peer.ws->sendFrame(data, static_cast<int>(len), flags);
                sent += len;
            }
        } catch (const Poco::Exception&) {
            // Not a failure in itself: whether the peer notices during sending depends on timing
            // and socket buffers. Only the case that must be taken insists on an unbroken send.
            broken = true;  // the server went while the peer was still sending
        }
        if (c.taken) {
            EXPECT_FALSE(broken);
            // Taking 16 MiB apart costs the server a second or two of CPU,
            // many times that on a busy machine.
            ASSERT_TRUE(ms.WaitForMessages("big", 1, std::chrono::seconds(60)));
            EXPECT_EQ(limit, ms.ReceivedWithId("big").at(0).text.size());
            EXPECT_EQ(1u, ms.OpenConnections());
        } else {
            if (c.closeFrame) {
                int opcode = 0;
                // A close frame starts with its status in network byte order: 0x03F1 is 3 * 256 +
                // 241 = 1009. The exact match also means no reason text follows.
                EXPECT_EQ("\x03\xf1", peer.Receive(&opcode));
                EXPECT_EQ(WebSocket::FRAME_OP_CLOSE, opcode);
            }
            EXPECT_TRUE(ms.WaitForOpenConnections(0));
            EXPECT_TRUE(ms.ReceivedWithId("big").empty());
        }
        // The connection must be gone before the next case, whose wait for one open connection
        // would otherwise be met by this one.
        peer.ws.reset();
        ASSERT_TRUE(ms.WaitForOpenConnections(0));
    }
}

// A peer that goes quiet after the upgrade is closed after the idle time;
// a client that pings and a game machine that only answers the server's ping
// frames both stay, registered and relaying.
TEST_F(MessageServerTest, QuietConnectionsAreClosedAfterTheIdleTimeOut) {
    // With 2 s the server's ping is due after about 1 s of quiet and the close after 2 s, well
    // within the peer's 10 s receive time-out.
    ms.SetIdleTimeout(std::chrono::seconds(2));
    kqservice::GameMachine gm("GK1");
    ASSERT_TRUE(gm.Start(ms.Url()));
    testsupport::SignallingClient ua;
    ASSERT_TRUE(ua.Connect(ms.Url()));
    ASSERT_TRUE(ua.Send(MessageServer::BuildRegister("ua", "SN1", "t")));
    ASSERT_TRUE(ua.WaitFor("register_ack"));

    // Pings as the session library sends them, only far more often.
    struct Pinger {
        explicit Pinger(testsupport::SignallingClient& client) : thread([this, &client] {
            std::unique_lock<std::mutex> lock(mutex);
            // wait_for returns false when 100 ms pass without a stop, which sends the next ping,
            // and true once stop is set, which ends the loop at once.
            while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return stop; })) {
                client.Send("{\"id\":\"ping\",\"type\":\"ua\",\"uid\":\"SN1\"}");
            }
        }) {}
        ~Pinger() {
            {
                // Set under the mutex, so the thread cannot miss the notification between testing
                // stop and going to sleep.
                std::lock_guard<std::mutex> lock(mutex);
                stop = true;
            }
            cv.notify_all();
            thread.join();
        }
        std::mutex mutex;
        std::condition_variable cv;
        bool stop = false;
        // Must stay the last member: members are initialised in declaration order, and the thread
        // uses the mutex, the condition variable and stop as soon as it starts.
        std::thread thread;
    };
    // Declared after the client it refers to, so it is destroyed, and its thread joined, first,
    // even when an ASSERT leaves the test early.
    auto pinger = std::make_unique<Pinger>(ua);

    // The quiet peer is asked once (a ping it never answers), then closed.
    Peer quiet(ms.Port());
    int opcode = 0;
    std::string frame = quiet.Receive(&opcode);
    if (opcode == WebSocket::FRAME_OP_PING) frame = quiet.Receive(&opcode);
    EXPECT_EQ(WebSocket::FRAME_OP_CLOSE, opcode);
    // 0x03E8 is 3 * 256 + 232 = 1000, the normal closure status.
    EXPECT_EQ("\x03\xe8", frame);
    ASSERT_TRUE(ms.WaitForOpenConnections(2));
    EXPECT_EQ(3u, ms.AcceptedConnections());

    // Two more quiet spells of the game machine, each ended by its pong.
    const size_t pongs = ms.Pongs();
    // Counted from the present value, since the game machine may already have answered pings while
    // the quiet peer was timing out.
    EXPECT_TRUE(ms.WaitForPongs(pongs + 2));
    pinger.reset();

    EXPECT_EQ(2u, ms.OpenConnections());
    EXPECT_TRUE(ms.IsRegistered("SN1"));
    EXPECT_TRUE(ms.IsRegistered("GK1"));
    EXPECT_FALSE(ua.Closed());
    ASSERT_TRUE(ua.Send("{\"id\":\"start_game\",\"from\":\"SN1\",\"to\":\"GK1\",\"gp_num\":\"1\"}"));
    EXPECT_TRUE(gm.WaitFor("start_game", 1));
    EXPECT_TRUE(ua.WaitFor("\"from\":\"GK1\""));
}

// Far more quiet connections than the server once had threads for: a new
// client and game machine still get in and talk.
TEST_F(MessageServerTest, ManyQuietConnectionsDoNotLockOthersOut) {
    const size_t kQuiet = 100;
    // A precondition on the machine: 102 connections need threads and descriptors, and stopping
    // here tells a low limit from a server fault.
    ASSERT_GE(MessageServer::ConnectionCapacity(), kQuiet + 2);
    // Holds the peers so that their sockets stay open until the test ends.
    std::vector<std::unique_ptr<Peer>> quiet;
    for (size_t i = 0; i < kQuiet; ++i) quiet.push_back(std::make_unique<Peer>(ms.Port()));
    ASSERT_TRUE(ms.WaitForOpenConnections(kQuiet));

    Peer ua(ms.Port());
    Peer gs(ms.Port());
    EXPECT_EQ(MessageServer::BuildRegisterAck(200, "success"), ua.Register("ua", "SN1"));
    EXPECT_EQ(MessageServer::BuildRegisterAck(200, "success"), gs.Register("gs", "GK1"));
    const std::string start = "{\"id\":\"start_game\",\"from\":\"SN1\",\"to\":\"GK1\"}";
    ua.Send(start);
    EXPECT_EQ(start, gs.Receive());
    EXPECT_EQ(kQuiet + 2, ms.OpenConnections());
}

// The record keeps the latest messages within its limits of count and bytes
// (the defaults unless set); the newest is kept even when it alone is over.
TEST(MessageServerRecord, KeepsOnlyTheLatestMessagesWithinItsLimits) {
    using Ring = kqservice::RecordRing<kqservice::MessageRecord>;
    struct Case {
        const char* what;
        size_t maxMessages;  // 0: the default limits
        size_t maxBytes;
        size_t count;
        size_t bytesEach;  // the text and its id
        size_t kept;
    };
    // Where the kept numbers come from: four messages of a quarter of the default bytes less 64
    // leave 256 bytes spare, too few for a fifth; 3 * 300 = 900 fits in 1000 but 1200 does not; a
    // 64-byte message exceeds a limit of 10 yet stays, being the newest.
    const Case cases[] = {
        {"default count", 0, 0, Ring::kDefaultMaxRecords + 50, 32, Ring::kDefaultMaxRecords},
        {"default bytes", 0, 0, 6, Ring::kDefaultMaxBytes / 4 - 64, 4},
        {"count set", 10, Ring::kDefaultMaxBytes, 25, 32, 10},
        {"bytes set", 100, 1000, 5, 300, 3},
        {"one message over the bytes", 100, 10, 3, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, so that the record starts empty and with the default limits.
        MessageServer server;
        ASSERT_TRUE(server.Start()) << server.LastError();
        if (c.maxMessages != 0) server.SetRecordLimits(c.maxMessages, c.maxBytes);
        Peer peer(server.Port());
        for (size_t i = 0; i < c.count; ++i) {
            const std::string id = "m" + std::to_string(i);
            std::string text = "{\"id\":\"" + id + "\",\"pad\":\"\"}";
            // Pads inside the empty "pad" string. For "m0" and 32 bytes: the text has 20, the id
            // 2, so 10 are inserted and 30 + 2 = 32. bytesEach must be at least 18 plus twice the
            // id's length, or the unsigned subtraction wraps.
            text.insert(text.size() - 2, c.bytesEach - text.size() - id.size(), 'x');
            peer.Send(text);
        }
        // The byte cases send 96 MB, which a sanitizer build on a loaded
        // machine takes well over the default wait to read.
        ASSERT_TRUE(server.WaitForMessages("m" + std::to_string(c.count - 1), 1, std::chrono::seconds(90)));
        // Complete at this point: one connection's messages are taken in order and the newest is
        // always kept, so seeing the last id means the earlier ones have been recorded or pushed
        // out.
        const auto held = server.Received();
        ASSERT_EQ(c.kept, held.size());
        // The oldest one held: with 25 sent and 10 kept it is m15.
        EXPECT_EQ("m" + std::to_string(c.count - c.kept), held.front().id);
        EXPECT_EQ(c.bytesEach, held.back().text.size() + held.back().id.size());
    }
}

TEST_F(MessageServerTest, CloseAndDropEndConnectionsAndForgetTheirIds) {
    Peer a(ms.Port());
    Peer b(ms.Port());
    a.Register("ua", "SN1");
    b.Register("ua", "SN2");
    ASSERT_TRUE(ms.Close("SN1"));
    int opcode = 0;
    a.Receive(&opcode);
    EXPECT_EQ(WebSocket::FRAME_OP_CLOSE, opcode);
    // The peer's half of the closing handshake, which Poco leaves to the caller.
    a.ws->sendFrame("\x03\xe8", 2, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);

    ASSERT_TRUE(ms.Drop("SN2"));
    // The base class is expected because the end may show as Receive's own exception or as a
    // socket error from Poco.
    EXPECT_THROW(b.Receive(), Poco::Exception);  // end of stream, no close frame

    EXPECT_TRUE(ms.WaitForOpenConnections(0));
    EXPECT_FALSE(ms.IsRegistered("SN1"));
    EXPECT_FALSE(ms.IsRegistered("SN2"));
    EXPECT_EQ(2u, ms.AcceptedConnections());
    EXPECT_FALSE(ms.Drop("SN2"));
}

TEST_F(MessageServerTest, LaterRegistrationTakesTheIdOver) {
    Peer first(ms.Port());
    Peer second(ms.Port());
    first.Register("ua", "SN1");
    second.Register("ua", "SN1");
    ASSERT_TRUE(ms.SendTo("SN1", "to the newest"));
    EXPECT_EQ("to the newest", second.Receive());
    // The first connection leaving does not unregister the second.
    first.ws->shutdown();
    // Takes the server's answer to the close frame that shutdown sent; it throws if the stream
    // ends without one.
    first.Receive();
    first.ws.reset();
    // The check on the id means something only after the server has finished removing the first
    // connection, as that is when the name could be lost.
    ASSERT_TRUE(ms.WaitForOpenConnections(1));
    EXPECT_TRUE(ms.IsRegistered("SN1"));
}

TEST_F(MessageServerTest, StopEndsEveryConnectionAndPortRules) {
    Peer a(ms.Port());
    a.Register("ua", "SN1");
    MessageServer other;
    EXPECT_FALSE(other.Start(ms.Port()));
    EXPECT_FALSE(other.LastError().empty());
    // Port 0 asks for any free port, so this refusal cannot come from a port in use.
    EXPECT_FALSE(ms.Start());  // already runs
    ms.Stop();
    EXPECT_EQ(0, ms.Port());
    EXPECT_THROW(a.Receive(), Poco::Exception);
    ms.Stop();  // twice is fine
    ASSERT_TRUE(ms.Start());
    // The restart may have picked another port, so Port() is read again.
    Peer b(ms.Port());
    EXPECT_EQ(MessageServer::BuildRegisterAck(200, "success"), b.Register("ua", "SN1"));
}

TEST(ServiceOptionsWsPort, ParsesTheMessageServerPort) {
    kqservice::ServiceOptions options;
    std::string error;
    EXPECT_EQ(kqservice::ServiceOptions::kDefaultWsPort, options.wsPort);
    ASSERT_TRUE(kqservice::ServiceOptions::Parse({"--ws-port", "0"}, options, error)) << error;
    EXPECT_EQ(0, options.wsPort);
    // The same options object is parsed into again, so this also shows the earlier 0 being
    // replaced.
    ASSERT_TRUE(kqservice::ServiceOptions::Parse({"--ws-port=19001"}, options, error)) << error;
    EXPECT_EQ(19001, options.wsPort);
    EXPECT_FALSE(kqservice::ServiceOptions::Parse({"--ws-port"}, options, error));
    // 70000 is above 65535, the highest port number.
    EXPECT_FALSE(kqservice::ServiceOptions::Parse({"--ws-port", "70000"}, options, error));
    EXPECT_NE(std::string::npos, kqservice::ServiceOptions::Usage().find("--ws-port"));
}

TEST(ServiceProgram, RunsTheMessageServerOnTheGivenPort) {
    kqservice::ProgramChild child;
    // Port 0 for each listener keeps the child clear of ports in use; the real message port is
    // read from its output.
    ASSERT_TRUE(child.Spawn({testsupport::FromProgramFolder(KQ_SERVICE_PROGRAM), "--http-port", "0", "--https-port",
                             "0", "--ws-port", "0"}));

    std::smatch match;
    // Group 1 is the port. "." does not match a newline in this grammar, hence (?:.|\n)* to span
    // lines until "running" appears, so the test does not connect on the address line alone.
    const std::regex ready(R"(message server: +ws://127\.0\.0\.1:(\d+)\n(?:.|\n)*running)");
    const bool up = child.ReadUntil(ready, match);
    EXPECT_TRUE(up) << child.Output();
    // A plain if, not an ASSERT, so that a child which never got ready is still terminated below.
    if (up) {
        Peer peer(static_cast<uint16_t>(std::stoi(match[1].str())));
        EXPECT_EQ(MessageServer::BuildRegisterAck(200, "success"), peer.Register("ua", "SN1"));
    }
    int status = 0;
    ASSERT_TRUE(child.Terminate(&status));
    // False when a signal killed the child; the exit code is meaningful only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}
