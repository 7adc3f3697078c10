// httpcurl::HttpSend against the local service's back end on 127.0.0.1.
#include "HttpCurl.h"

#include "BackendServer.h"
#include "tracery.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "ClosedPort.h"

using kqservice::BackendServer;
using kqservice::RecordedRequest;
using kqservice::ScriptedReply;

using testsupport::ClosedPort;

namespace {

const char kJsonContentType[] = "application/json;charset=UTF-8";

// gtest builds a new fixture for each test, so scripted replies and recorded requests do not carry
// over. A failed ASSERT in SetUp skips the test body.
class HttpSendTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.StartHttp()) << server.LastError(); }

    BackendServer server;
};

// Accepts one connection, keeps the request's bytes exactly as they came and
// answers with a fixed reply.
class RawCaptureServer {
public:
    // Port 0 lets the system choose a free port. The socket is already listening when the thread
    // starts, so Url() is valid at once and a client may connect before Run reaches its accept.
    explicit RawCaptureServer(std::string reply)
        : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)), m_reply(std::move(reply)) {
        m_thread = std::thread([this] { Run(); });
    }
    // Run blocks in accept until a client comes, so whoever creates this server has to connect to
    // it once for the join to return.
    ~RawCaptureServer() {
        if (m_thread.joinable()) m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_socket.address().port()); }
    // Waits for the one exchange to end.
    std::string Captured() {
        // The join also makes m_captured readable without a lock, since the thread that wrote it
        // has ended. A second call finds nothing to join and returns the same text.
        if (m_thread.joinable()) m_thread.join();
        return m_captured;
    }

private:
    void Run() {
        Poco::Net::StreamSocket s = m_socket.acceptConnection();
        // The arguments are seconds and microseconds: ten seconds for each read, not for the whole
        // exchange.
        s.setReceiveTimeout(Poco::Timespan(10, 0));
        std::string data;
        char buf[4096];
        size_t headerEnd = std::string::npos;
        size_t contentLength = 0;
        // The loop tests what it has before it reads again, so it does not wait for bytes the
        // client will not send. The header end is searched for in all the data so far, which finds
        // it even when two reads split it.
        for (;;) {
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    std::string lower = Poco::toLower(data.substr(0, headerEnd));
                    size_t cl = lower.find("\r\ncontent-length:");
                    // 17 is the length of "\r\ncontent-length:". stoul skips blanks before the
                    // number and stops at the line end. Without this header the length stays 0 and
                    // the request ends with its headers.
                    if (cl != std::string::npos) contentLength = std::stoul(lower.substr(cl + 17));
                }
            }
            // The 4 is the blank line's "\r\n\r\n". With headers ending at 100 and a body of 18
            // bytes, 122 bytes make the request complete.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
            int n = s.receiveBytes(buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
        }
        m_captured = data;
        s.sendBytes(m_reply.data(), static_cast<int>(m_reply.size()));
        // Closing the sending side tells the client that no more bytes will follow the reply.
        s.shutdownSend();
    }

    Poco::Net::ServerSocket m_socket;
    std::string m_reply;
    std::string m_captured;
    std::thread m_thread;
};

// ------------------------------------------------------------ the request

TEST_F(HttpSendTest, PostsTheJsonBodyWithItsHeaderAndUserAgent) {
    server.SetReply("/api/handle/sdkLoading", ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    // The line feed at the end is part of the body: it must arrive and be counted in
    // Content-Length.
    const std::string body = "{\"sn\":\"SN-1\",\"token\":\"t0k\"}\n";
    std::string reply = "before";

    ASSERT_EQ(0, httpcurl::HttpSend(server.HttpUrl(), "/api/handle/sdkLoading", body, reply, 3));

    // HttpSend replaces the old text of reply and adds one line feed that the server did not send.
    EXPECT_EQ("{\"status\":200,\"msg\":\"ok\"}\n", reply);
    auto requests = server.RequestsTo("/api/handle/sdkLoading");
    // Exactly one request also shows that nothing was sent twice.
    ASSERT_EQ(1u, requests.size());
    const RecordedRequest& r = requests[0];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ(body, r.body);
    EXPECT_EQ(kJsonContentType, r.Header("Content-Type"));
    EXPECT_EQ("libcurl-agent/1.0", r.Header("User-Agent"));
    EXPECT_EQ(std::to_string(body.size()), r.Header("Content-Length"));
}

// BackendServer hands out header values already parsed, where a blank after the colon no longer
// shows, so this test reads the raw bytes.
TEST(HttpSendWire, HeaderLineIsWrittenWithoutABlankAfterTheColon) {
    RawCaptureServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    const std::string body = R"({"event":"gaming"})";
    std::string reply;

    ASSERT_EQ(0, httpcurl::HttpSend(raw.Url(), "/api/handle/report", body, reply, 3));

    const std::string wire = raw.Captured();
    EXPECT_EQ(0u, wire.find("POST /api/handle/report HTTP/1.1\r\n")) << wire;
    // The line breaks on both sides make this match a whole header line, not a part of one.
    EXPECT_NE(std::string::npos, wire.find("\r\nContent-Type:application/json;charset=UTF-8\r\n")) << wire;
    EXPECT_NE(std::string::npos, wire.find("\r\nUser-Agent: libcurl-agent/1.0\r\n")) << wire;
    // libcurl gives a POST this content type by default; the JSON header has to replace it, not
    // stand beside it.
    EXPECT_EQ(std::string::npos, Poco::toLower(wire).find("x-www-form-urlencoded")) << wire;
    // The last body.size() + 4 bytes must be the blank line and the body, so nothing may follow
    // the body.
    EXPECT_EQ("\r\n\r\n" + body, wire.substr(wire.size() - body.size() - 4)) << wire;
    EXPECT_EQ("{}\n", reply);
}

TEST_F(HttpSendTest, BodiesReachTheServerAsSent) {
    struct Case {
        const char* name;
        std::string body;
        std::string received;  // what the server should read
    };
    // 9 + 102400 + 2 = 102411 bytes, more than one TCP segment can carry.
    const std::string large = "{\"data\":\"" + std::string(100 * 1024, 'x') + "\"}";
    // In the last case the explicit size 15 (7 + 1 + 7) keeps the NUL inside the string; without
    // it the constructor would stop there itself. HttpSend passes on the 7 bytes before the NUL,
    // and Content-Length has to say 7 as well.
    const Case cases[] = {
        {"empty body: zero length, still JSON", "", ""},
        {"UTF-8 text", "{\"name\":\"\xE6\xB5\x8B\xE8\xAF\x95\"}", "{\"name\":\"\xE6\xB5\x8B\xE8\xAF\x95\"}"},
        {"large body", large, large},
        {"ends at the first NUL", std::string("{\"a\":1}\0{\"b\":2}", 15), "{\"a\":1}"},
    };
    server.SetReply("/body", ScriptedReply::Json("{}"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the count of one request would hold for the first case only.
        server.ClearRequests();
        std::string reply;
        ASSERT_EQ(0, httpcurl::HttpSend(server.HttpUrl(), "/body", c.body, reply, 3));
        auto requests = server.RequestsTo("/body");
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("POST", requests[0].method);
        EXPECT_EQ(c.received, requests[0].body);
        EXPECT_EQ(std::to_string(c.received.size()), requests[0].Header("Content-Length"));
        EXPECT_EQ(kJsonContentType, requests[0].Header("Content-Type"));
    }
}

TEST_F(HttpSendTest, UrlIsBasePlusPathJoinedAsTheyAre) {
    struct Case {
        std::string base;  // appended to the server's URL
        std::string path;
        std::string serverPath;
        std::string serverQuery;
    };
    // No slash is added or removed, so a base ending in "/" gives a double slash. When nothing
    // follows the host, the request still goes out for "/".
    const Case cases[] = {
        {"", "/api/handle/report", "/api/handle/report", ""},
        {"/", "/api/handle/report", "//api/handle/report", ""},
        {"/as", "/api/handle/report?x=1", "/as/api/handle/report", "x=1"},
        {"", "", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.path);
        server.ClearRequests();
        std::string reply;
        ASSERT_EQ(0, httpcurl::HttpSend(server.HttpUrl() + c.base, c.path, "{}", reply, 3));
        // Asks for all requests rather than those to one path, because the path is what is being
        // tested.
        auto requests = server.Requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(c.serverPath, requests[0].path);
        EXPECT_EQ(c.serverQuery, requests[0].query);
    }
}

// ------------------------------------------------------------ the reply

TEST_F(HttpSendTest, AnyHttpStatusCompletesWithItsBody) {
    struct Case {
        int status;
        std::string body;
        std::string reply;
    };
    // The result tells only whether the exchange completed. A 404 or 500 also gives 0, so callers
    // have to judge success by the reply text.
    const Case cases[] = {
        {200, R"({"status":200})", "{\"status\":200}\n"},
        {500, "{}", "{}\n"},
        {404, R"({"status":404,"msg":"x"})", "{\"status\":404,\"msg\":\"x\"}\n"},
        {500, "", ""},  // nothing arrived: no line feed either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        server.SetReply("/status", ScriptedReply::Json(c.body, c.status));
        // The old text must go even when the body is empty: the last case expects "" and not
        // "stale".
        std::string reply = "stale";
        EXPECT_EQ(0, httpcurl::HttpSend(server.HttpUrl(), "/status", "{}", reply, 3));
        EXPECT_EQ(c.reply, reply);
    }
}

TEST_F(HttpSendTest, RedirectIsNotFollowed) {
    ScriptedReply moved = ScriptedReply::Json(R"({"moved":true})", 302);
    // The target is on the same server, so a client that followed the redirect would leave a
    // recorded request there.
    moved.headers = {{"Location", server.HttpUrl() + "/elsewhere"}};
    server.SetReply("/old", moved);
    std::string reply;

    EXPECT_EQ(0, httpcurl::HttpSend(server.HttpUrl(), "/old", "{}", reply, 3));

    EXPECT_EQ("{\"moved\":true}\n", reply);
    EXPECT_TRUE(server.RequestsTo("/elsewhere").empty());
}

// A reply may be at most kMaxReplyBytes long, however it arrives: one over
// the cap fails the request and leaves the reply text alone.
TEST_F(HttpSendTest, ReplyOverTheCapFails) {
    const size_t cap = httpcurl::kMaxReplyBytes;
    struct Case {
        const char* name;
        size_t bytes;
        bool chunked;
        int result;
    };
    // With a length the size is announced beforehand; a chunked reply shows it only as the bytes
    // are counted. Both ways must end at the same limit.
    const Case cases[] = {
        {"at the cap, with its length", cap, false, 0},
        {"at the cap, chunked", cap, true, 0},
        {"one byte over, with its length", cap + 1, false, httpcurl::kReplyTooLarge},
        {"one byte over, chunked", cap + 1, true, httpcurl::kReplyTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReply big = ScriptedReply::Json(std::string(c.bytes, 'x'));
        big.chunked = c.chunked;
        server.SetReply("/big", big);
        std::string reply = "stale";
        EXPECT_EQ(c.result, httpcurl::HttpSend(server.HttpUrl(), "/big", "{}", reply, 30));
        // The added line feed does not count towards the cap, so a full reply is cap + 1 long. On
        // failure the 5 characters of "stale" remain.
        EXPECT_EQ(c.result == 0 ? c.bytes + 1 : 5u, reply.size());
    }
}

// A back end that announces 3 GiB, or that never ends its chunked reply, is
// cut off at the cap instead of being read until the time-out.
TEST_F(HttpSendTest, EndlessReplyIsCutOffAtTheCap) {
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "endless chunked" : "3 GiB announced");
        // The flag is captured by value because the server keeps the handler after this loop
        // variable is gone.
        server.SetRawHandler("/endless", [chunked](const RecordedRequest&, Poco::Net::HTTPServerResponse& response) {
            response.setContentType("application/json;charset=UTF-8");
            if (chunked) {
                response.setChunkedTransferEncoding(true);
            } else {
                // 3 * 2^30 is 3221225472, too large for a signed 32-bit number, hence the LL
                // literal and the 64-bit setter.
                response.setContentLength64(3LL << 30);
            }
            std::ostream& out = response.send();
            const std::string piece(64 * 1024, 'x');
            // Bounded: four times the cap at most, or until the client hangs up.
            for (int i = 0; i < 256 && out.good(); i++) {
                // A client that hangs up can show as an exception from the write or as a bad
                // stream. Either one ends the loop, and the handler returns normally.
                try {
                    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                    out.flush();
                } catch (...) {
                    break;
                }
            }
        });
        std::string reply = "stale";
        // The distinct result matters: reading on until the time limit would give the time-out
        // code instead.
        EXPECT_EQ(httpcurl::kReplyTooLarge, httpcurl::HttpSend(server.HttpUrl(), "/endless", "{}", reply, 60));
        EXPECT_EQ("stale", reply);
    }
}

// The reply is cut inside a JSON string and inside a number: a separator
// between the pieces would change the values.
TEST_F(HttpSendTest, ReplyInSeveralPiecesArrivesIntact) {
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "content length");
        ScriptedReply split;
        // Joined, the pieces read "abcd" and 200. A line feed after each piece would break the
        // string and split the number.
        split.pieces = {"{\"msg\":\"ab", "cd\",\"status\":2", "00}"};
        // The pause keeps the pieces from arriving together, so the client has to collect them
        // over several reads.
        split.pieceGap = std::chrono::milliseconds(100);
        split.chunked = chunked;
        server.SetReply("/split", split);
        std::string reply;

        ASSERT_EQ(0, httpcurl::HttpSend(server.HttpUrl(), "/split", "{}", reply, 5));

        // The line feed comes once, after the whole reply.
        EXPECT_EQ("{\"msg\":\"abcd\",\"status\":200}\n", reply);
    }
}

TEST_F(HttpSendTest, ConcurrentCallsEachGetTheirOwnReply) {
    // A request to a wrong path would get this text and fail the comparison in its thread.
    server.SetDefaultReply(ScriptedReply::Json("unused"));
    for (int t = 0; t < 8; ++t) {
        const std::string path = "/echo/" + std::to_string(t);
        server.SetHandler(path, [path](const RecordedRequest& r) {
            // The reply repeats both the path and the body, so text that belongs to another thread
            // or an earlier round cannot match.
            ScriptedReply reply = ScriptedReply::Json("{\"path\":\"" + path + "\",\"body\":" + r.body + "}");
            reply.pieces = {reply.body.substr(0, 5), reply.body.substr(5)};
            // Splitting the reply with a short gap stretches each exchange, so that the calls of
            // different threads overlap.
            reply.pieceGap = std::chrono::milliseconds(5);
            return reply;
        });
    }
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread touches only its own element, so no lock is
    // needed. The counts are read after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            const std::string path = "/echo/" + std::to_string(t);
            for (int i = 0; i < 5; ++i) {
                const std::string body = "{\"i\":" + std::to_string(i) + "}";
                std::string reply;
                int rc = httpcurl::HttpSend(server.HttpUrl(), path, body, reply, 5);
                if (rc != 0 || reply != "{\"path\":\"" + path + "\",\"body\":" + body + "}\n") ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
    // 8 threads * 5 calls: none lost and none repeated.
    EXPECT_EQ(40u, server.RequestCount());
}

// ------------------------------------------------------------ failures

TEST_F(HttpSendTest, SlowServerTimesOutAndLeavesTheReplyAlone) {
    ScriptedReply slow = ScriptedReply::Json(R"({"status":200})");
    // Far beyond the one second allowed below, so the reply cannot win the race even on a slow
    // machine.
    slow.delay = std::chrono::minutes(5);  // cut short when the server stops
    server.SetReply("/slow", slow);
    std::string reply = "unchanged";

    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, httpcurl::HttpSend(server.HttpUrl(), "/slow", "{}", reply, 1));

    EXPECT_EQ("unchanged", reply);
    // The request did arrive, so the time ran out while waiting for the reply and not while
    // connecting.
    EXPECT_EQ(1u, server.RequestsTo("/slow").size());
}

TEST(HttpSendFailure, RefusedConnection) {
    ClosedPort closed;
    ASSERT_NE(0, closed.Port());
    std::string reply = "unchanged";

    // Failures in the transfer come back as libcurl's own codes, and reply keeps its text.
    EXPECT_EQ(CURLE_COULDNT_CONNECT,
              httpcurl::HttpSend("http://127.0.0.1:" + std::to_string(closed.Port()), "/api/handle/report", "{}",
                                 reply, 3));
    EXPECT_EQ("unchanged", reply);
}

TEST(HttpSendFailure, OnlyHttpAndHttpsAreSpoken) {
    std::string reply = "unchanged";
    EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, httpcurl::HttpSend("file://", "/etc/hostname", "{}", reply, 3));
    EXPECT_EQ("unchanged", reply);
}

TEST_F(HttpSendTest, UntrustedHttpsServerIsRefusedBeforeTheBodyIsSent) {
    ASSERT_TRUE(server.StartHttps()) << server.LastError();
    server.SetReply("/api/handle/sdkLoading", ScriptedReply::Json(R"({"status":200})"));

    // The server itself is sound: a client that trusts its certificate gets
    // the reply (so the refusal below is about trust, not a broken server).
    {
        CURL* curl = curl_easy_init();
        ASSERT_NE(nullptr, curl);
        std::string url = server.HttpsUrl() + "/api/handle/sdkLoading";
        std::string certFile = server.CertificateFile();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Naming the server's certificate as the trusted authority is what sets this client apart
        // from the HttpSend call below.
        curl_easy_setopt(curl, CURLOPT_CAINFO, certFile.c_str());
        // curl_easy_setopt is variadic, so the plus sign is needed to turn the lambda into a plain
        // function pointer. Returning s * n reports all bytes as taken; any other count would make
        // the transfer fail.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
        EXPECT_EQ(CURLE_OK, curl_easy_perform(curl));
        curl_easy_cleanup(curl);
    }
    // Drops the request of the trusting client, so that the count at the end covers HttpSend
    // alone.
    server.ClearRequests();

    // The refusal comes with the server's certificate; the time allowed only
    // bounds a hang, and a handshake in the sanitizer build on a loaded
    // machine takes seconds.
    std::string reply = "unchanged";
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION,
              httpcurl::HttpSend(server.HttpsUrl(), "/api/handle/sdkLoading", R"({"token":"secret"})", reply, 60));
    EXPECT_EQ("unchanged", reply);
    // No request at all was recorded, so the token in the body did not reach the server.
    EXPECT_EQ(0u, server.RequestCount());
}

// HttpSend leaves logging to its callers; in particular nothing of a body
// (which carries the session token) may reach the console or the log raw.
TEST_F(HttpSendTest, WritesNothingOfTheBodyToConsoleOrLog) {
    Poco::TemporaryFile logFolder;
    logFolder.createDirectories();
    // The log is set up before the call, so anything HttpSend logged would go to this folder.
    SetLogPath_(logFolder.path().c_str(), 4);
    server.SetReply("/api/handle/sdkLoading", ScriptedReply::Json(R"({"status":200})"));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string reply;
    // The result is kept and checked later. An ASSERT that returned here would leave the output
    // capture running for the tests that follow.
    int rc = httpcurl::HttpSend(server.HttpUrl(), "/api/handle/sdkLoading", R"({"token":"s3cr3t-T0KEN"})", reply, 3);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::string::npos, out.find("s3cr3t-T0KEN"));
    EXPECT_EQ(std::string::npos, err.find("s3cr3t-T0KEN"));
    const std::string logFile = tracery::CurrentLogFile();
    // With nothing logged there may be no file, which meets the requirement too.
    if (!logFile.empty() && Poco::File(logFile).exists()) {
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(std::string::npos, text.str().find("s3cr3t-T0KEN"));
    }
    // The level is set through a free function and not through the fixture, so the test has to set
    // it back itself.
    SetLogLevel_(0);
}

}  // namespace
