// The local service's back end, driven by real clients on 127.0.0.1: Poco's
// HTTP client, libcurl, a raw socket, and the kq_service program itself.
#include "BackendServer.h"
#include "ProgramChild.h"
#include "ProgramFolder.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <regex>
#include <thread>

extern char** environ;

using kqservice::BackendServer;
using kqservice::RecordedRequest;
using kqservice::ScriptedReply;

namespace {

// A status of 0 means that no answer was read.
struct Reply {
    int status = 0;
    std::string contentType;
    std::string body;
};

// One request through Poco's client.
Reply Fetch(uint16_t port, const std::string& method, const std::string& uri, const std::string& body = "",
            std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Each call opens a connection of its own. The time-out turns a server that hangs into a Poco
    // exception after 10 s, and a connection dropped without an answer throws as well, so tests
    // that expect a drop catch it.
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& h : headers) request.set(h.first, h.second);
    // A POST without a body still announces a length of 0, so the server knows where the request
    // ends.
    if (!body.empty() || method == "POST") request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Reply reply;
    reply.status = response.getStatus();
    reply.contentType = response.getContentType();
    Poco::StreamCopier::copyToString(in, reply.body);
    return reply;
}

// Gives each test a fresh server on a free port, so tests share no scripts or records. A failed
// start in SetUp keeps the test body from running, and the server's destructor stops whatever the
// test left running.
class BackendServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.StartHttp()) << server.LastError();
        port = server.HttpPort();
    }
    BackendServer server;
    uint16_t port = 0;
};

TEST_F(BackendServerTest, AnswersScriptedPathsAndRecordsEveryRequest) {
    server.SetReply("/api/clientInit", ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    ScriptedReply text;
    text.status = 201;
    text.body = "queued";
    text.contentType = "text/plain";
    server.SetReply("/kqapi/play", text);

    // The requests go out one after another, so the record's entries 0, 1 and 2 are a, b and c.
    // The header name is sent in capitals and looked up in lower case below.
    Reply a = Fetch(port, "POST", "/api/clientInit?sn=1&v=2", "a=1&b=2", {{"USER-AGENT", "agent/9"}});
    Reply b = Fetch(port, "POST", "/kqapi/play", "{}");
    Reply c = Fetch(port, "GET", "/nothing/here");

    EXPECT_EQ(200, a.status);
    EXPECT_EQ("application/json;charset=UTF-8", a.contentType);
    EXPECT_EQ(R"({"status":200,"msg":"ok"})", a.body);
    EXPECT_EQ(201, b.status);
    EXPECT_EQ("text/plain", b.contentType);
    EXPECT_EQ("queued", b.body);
    EXPECT_EQ(404, c.status);
    EXPECT_EQ(R"({"status":404,"msg":"no reply scripted for this path"})", c.body);

    auto all = server.Requests();
    ASSERT_EQ(3u, all.size());
    EXPECT_FALSE(all[0].secure);
    EXPECT_EQ("POST", all[0].method);
    EXPECT_EQ("/api/clientInit", all[0].path);
    EXPECT_EQ("sn=1&v=2", all[0].query);
    EXPECT_EQ("/api/clientInit?sn=1&v=2", all[0].uri);
    EXPECT_EQ("a=1&b=2", all[0].body);
    EXPECT_EQ("agent/9", all[0].Header("user-agent"));
    EXPECT_TRUE(all[0].HasHeader("Host"));
    EXPECT_FALSE(all[0].HasHeader("X-Missing"));
    EXPECT_EQ("", all[0].Header("X-Missing"));
    EXPECT_EQ("GET", all[2].method);
    EXPECT_EQ(1u, server.RequestsTo("/kqapi/play").size());

    server.ClearRequests();
    EXPECT_EQ(0u, server.RequestCount());
}

TEST_F(BackendServerTest, PushedRepliesComeFirstInOrderThenTheStandingOne) {
    server.SetReply("/kqapi/queue", ScriptedReply::Json("ready", 200));
    server.PushReply("/kqapi/queue", ScriptedReply::Json("wait 1", 201));
    server.PushReply("/kqapi/queue", ScriptedReply::Json("wait 2", 201));

    std::vector<std::string> seen;
    // Two polls use up the pushed replies; the third and fourth show that the standing one is not
    // consumed.
    for (int i = 0; i < 4; ++i) {
        Reply r = Fetch(port, "POST", "/kqapi/queue");
        seen.push_back(std::to_string(r.status) + " " + r.body);
    }
    EXPECT_EQ((std::vector<std::string>{"201 wait 1", "201 wait 2", "200 ready", "200 ready"}), seen);

    // Takes the standing reply away too, which leaves the default 404.
    server.ClearScript("/kqapi/queue");
    EXPECT_EQ(404, Fetch(port, "POST", "/kqapi/queue").status);
}

TEST_F(BackendServerTest, HandlersSeeTheRequest) {
    server.SetHandler("/echo", [](const RecordedRequest& r) {
        return ScriptedReply::Json(r.method + " " + r.query + " " + r.body, 202);
    });
    server.SetRawHandler("/raw", [](const RecordedRequest& r, Poco::Net::HTTPServerResponse& response) {
        response.setStatus(Poco::Net::HTTPResponse::HTTP_ACCEPTED);
        response.setContentType("application/octet-stream");
        response.send() << "raw:" << r.body;
    });

    Reply echo = Fetch(port, "POST", "/echo?k=v", "hello");
    Reply raw = Fetch(port, "POST", "/raw", "bytes");

    EXPECT_EQ(202, echo.status);
    EXPECT_EQ("POST k=v hello", echo.body);
    EXPECT_EQ(202, raw.status);
    EXPECT_EQ("application/octet-stream", raw.contentType);
    EXPECT_EQ("raw:bytes", raw.body);
    // Requests answered by a raw handler are recorded like the others.
    EXPECT_EQ(2u, server.RequestCount());
}

// The pieces go out in separate writes: a raw reader sees the chunked framing
// with one chunk per piece, and every client gets the whole body.
TEST_F(BackendServerTest, PiecesAreSentOneByOne) {
    ScriptedReply split;
    split.pieces = {"{\"a\":", "12", "3}"};
    split.pieceGap = std::chrono::milliseconds(20);
    split.chunked = true;
    server.SetReply("/split", split);

    Poco::Net::StreamSocket s(Poco::Net::SocketAddress("127.0.0.1", port));
    s.setReceiveTimeout(Poco::Timespan(10, 0));
    // "Connection: close" makes the server end the connection after the reply, which is what ends
    // the read loop below.
    const std::string request = "GET /split HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    s.sendBytes(request.data(), static_cast<int>(request.size()));
    std::string wire;
    char buf[1024];
    for (int n; (n = s.receiveBytes(buf, sizeof buf)) > 0;) wire.append(buf, static_cast<size_t>(n));

    size_t bodyStart = wire.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, bodyStart) << wire;
    EXPECT_NE(std::string::npos, wire.find("Transfer-Encoding: chunked")) << wire;
    // Each chunk is its length in hexadecimal, then its bytes: 5 for {"a": and 2 each for 12 and
    // 3}, then the chunk of length 0 that ends the body. Pieces joined into one write would show
    // up as a single chunk of 9.
    EXPECT_EQ("5\r\n{\"a\":\r\n2\r\n12\r\n2\r\n3}\r\n0\r\n\r\n", wire.substr(bodyStart + 4));

    // The same pieces under a Content-Length, 5 + 2 + 2 = 9 bytes: the client sees one plain body.
    split.chunked = false;
    server.SetReply("/split", split);
    Reply whole = Fetch(port, "GET", "/split");
    EXPECT_EQ("{\"a\":123}", whole.body);
}

TEST_F(BackendServerTest, StopEndsAPendingDelayAtOnce) {
    ScriptedReply slow = ScriptedReply::Json("late");
    slow.delay = std::chrono::hours(1);
    server.SetReply("/slow", slow);

    std::atomic<bool> failed{false};
    std::thread client([&] {
        try {
            Fetch(port, "POST", "/slow");
        } catch (const Poco::Exception&) {
            failed = true;
        }
    });
    // The request is recorded before its delay starts, so Stop may come just before or during the
    // wait. Both work, since Pause checks the stop flag before it sleeps.
    ASSERT_TRUE(server.WaitForRequests(1));
    server.Stop();  // would hang for the hour if the delay were not cut
    client.join();

    EXPECT_TRUE(failed);
    EXPECT_EQ(0, server.HttpPort());
    // Only one request ever came, and with no time to wait the call answers at once.
    EXPECT_FALSE(server.WaitForRequests(2, std::chrono::milliseconds(0)));
}

TEST_F(BackendServerTest, AHeldReplyGoesOutWhenReleasedAndStopEndsTheHold) {
    std::promise<void> go;
    ScriptedReply held = ScriptedReply::Json("held");
    // Shared, because the reply is copied into the script and again for each request, and every
    // copy must see the same release.
    held.release = go.get_future().share();
    server.SetReply("/held", held);
    std::string got;
    std::thread client([&] { got = Fetch(port, "POST", "/held").body; });
    ASSERT_TRUE(server.WaitForRequests(1));
    // The client thread is still inside Fetch here, as its reply cannot leave before the promise
    // is kept; so nothing has written `got` yet.
    EXPECT_TRUE(got.empty());
    go.set_value();
    client.join();
    EXPECT_EQ("held", got);

    // Must outlive the Stop below: destroying a promise that was never kept makes its future
    // ready, which would release the reply instead of leaving the hold for Stop to cut.
    std::promise<void> never;
    held.release = never.get_future().share();
    server.SetReply("/never", held);
    std::atomic<bool> failed{false};
    std::thread stuck([&] {
        try {
            Fetch(port, "POST", "/never");
        } catch (const Poco::Exception&) {
            failed = true;
        }
    });
    // Two, because the count includes the request to "/held".
    ASSERT_TRUE(server.WaitForRequests(2));
    server.Stop();  // would hang for ever if the hold were not cut
    stuck.join();
    EXPECT_TRUE(failed);
}

TEST_F(BackendServerTest, PortRules) {
    // A second start of a running server is refused.
    EXPECT_FALSE(server.StartHttp());
    EXPECT_NE("", server.LastError());

    // A port in use cannot be taken by another server.
    BackendServer other;
    // The failed start must leave `other` without a listener, so that the same object can take the
    // port further down.
    EXPECT_FALSE(other.StartHttp(port));
    EXPECT_EQ(0, other.HttpPort());

    // A given port is used as given, and can be taken again after a stop.
    server.Stop();
    ASSERT_TRUE(other.StartHttp(port)) << other.LastError();
    EXPECT_EQ(port, other.HttpPort());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(port), other.HttpUrl());
    // Nothing is scripted on `other`, so its default reply shows that it answers on the port now.
    EXPECT_EQ(404, Fetch(port, "GET", "/").status);
}

// The record keeps the latest requests within its limits of count and bytes
// (the defaults unless set); the count of requests goes on regardless.
TEST(BackendServerRecord, KeepsOnlyTheLatestRequestsWithinItsLimits) {
    using Ring = kqservice::RecordRing<RecordedRequest>;
    // One run: `count` requests with bodies of `bodyBytes` are sent, and `kept` of them must still
    // be in the record at the end.
    struct Case {
        const char* what;
        size_t maxRequests;  // 0: the default limits
        size_t maxBytes;
        size_t count;
        size_t bodyBytes;
        size_t kept;
    };
    // In "default bytes" a body is 1 KiB short of a quarter of the limit, which leaves room for
    // URI and headers: four requests fit, a fifth does not. In "bytes set" three requests take
    // about 1020 of the 1200 bytes and a fourth would make 1360. The last case expects the newest
    // request to stay even though it alone is over the limit.
    const Case cases[] = {
        {"default count", 0, 0, Ring::kDefaultMaxRecords + 50, 8, Ring::kDefaultMaxRecords},
        {"default bytes", 0, 0, 6, Ring::kDefaultMaxBytes / 4 - 1024, 4},
        {"count set", 10, Ring::kDefaultMaxBytes, 25, 8, 10},
        // About 340 bytes a request with its URI and headers.
        {"bytes set", 100, 1200, 5, 300, 3},
        {"one request over the bytes", 100, 10, 3, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BackendServer server;
        ASSERT_TRUE(server.StartHttp()) << server.LastError();
        if (c.maxRequests != 0) server.SetRecordLimits(c.maxRequests, c.maxBytes);
        server.SetReply("/r", ScriptedReply::Json("{}"));
        // One session sends all requests in turn, so they arrive in the order of their numbers.
        Poco::Net::HTTPClientSession session("127.0.0.1", server.HttpPort());
        session.setTimeout(Poco::Timespan(10, 0));
        for (size_t i = 0; i < c.count; ++i) {
            Poco::Net::HTTPRequest request("POST", "/r", Poco::Net::HTTPMessage::HTTP_1_1);
            // The body starts with the request's number and a space, then is filled up with x:
            // number 12 at 8 bytes is "12 xxxxx". bodyBytes must leave room for the number and the
            // space, or resize would cut them off.
            std::string body = std::to_string(i) + " ";
            body.resize(c.bodyBytes, 'x');
            request.setContentLength(static_cast<std::streamsize>(body.size()));
            session.sendRequest(request) << body;
            Poco::Net::HTTPResponse response;
            std::string ignored;
            // The reply is read to its end before the session is used for the next request.
            Poco::StreamCopier::copyToString(session.receiveResponse(response), ignored);
            ASSERT_EQ(200, response.getStatus());
        }
        const auto held = server.Requests();
        ASSERT_EQ(c.kept, held.size());
        // The oldest request held must be number count - kept: of 25 requests with 10 kept,
        // numbers 15 to 24 remain and the front body starts with "15 ". The substr takes the text
        // up to and including the first space.
        EXPECT_EQ(std::to_string(c.count - c.kept) + " ", held.front().body.substr(0, held.front().body.find(' ') + 1));
        EXPECT_EQ(c.bodyBytes, held.back().body.size());
        EXPECT_EQ(c.count, server.RequestCount());
        // Waiting goes by the number of requests that came, not by those held, so it succeeds at
        // once although older ones are gone.
        EXPECT_TRUE(server.WaitForRequests(c.count, std::chrono::milliseconds(0)));
    }
}

// Clients that trickle their headers a byte at a time or stop half-way, more
// of them than the back end has threads: each is dropped after the header
// time-out, and a proper client is still answered.
TEST(BackendServerHeaders, SlowHeadersAreCutOffAndDoNotLockOthersOut) {
    BackendServer server;
    // Has to come before StartHttp, as a listener takes the time-out over when it is created.
    server.SetHeaderTimeout(std::chrono::seconds(1));
    ASSERT_TRUE(server.StartHttp()) << server.LastError();
    server.SetReply("/ok", ScriptedReply::Json("{}"));

    // One slow connection. After the set-up only the slowClients thread uses these, until it is
    // joined.
    struct Slow {
        int fd = -1;
        bool trickles = false;
        bool dropped = false;
    };
    // Must stay above the number of threads, or a thread would be left over for the proper client
    // whatever the slow ones do.
    const int kSlow = 40;  // the back end has 32 threads
    std::vector<Slow> slow(kSlow);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.HttpPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kSlow; ++i) {
        slow[i].fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(slow[i].fd, 0);
        ASSERT_EQ(0, ::connect(slow[i].fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        slow[i].trickles = i % 2 == 0;
        // Neither text ends with the blank line that closes the headers, so both kinds stay
        // unfinished: the even ones go on adding to X-Slow, the odd ones send nothing more.
        const std::string start = slow[i].trickles ? "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " : "GET /ok HTTP/1.1\r\n";
        ASSERT_EQ(static_cast<ssize_t>(start.size()), ::send(slow[i].fd, start.data(), start.size(), MSG_NOSIGNAL));
        ::fcntl(slow[i].fd, F_SETFL, O_NONBLOCK);
    }

    // The slow clients: one more header byte every 20 ms from the trickling
    // ones, until the server has dropped them all or 30 s are up.
    std::atomic<int> dropped{0};
    std::thread slowClients([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (dropped < kSlow && std::chrono::steady_clock::now() < end) {
            // Rebuilt in the order of `slow`, dropped ones included, so that index i means the
            // same client in both lists.
            std::vector<pollfd> fds;
            for (const Slow& s : slow) fds.push_back(pollfd{s.fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 20);
            for (size_t i = 0; i < slow.size(); ++i) {
                Slow& s = slow[i];
                if (s.dropped) continue;
                char buf[512];
                // Reads only where poll reported something; otherwise -1 stands for "nothing to
                // read".
                const ssize_t got = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ? ::recv(s.fd, buf, sizeof buf, 0) : -1;
                // A read of 0 bytes is an orderly close by the server; an error such as a reset
                // counts too. The test of revents keeps out the -1 of a socket that was not read,
                // where errno is left over from an earlier call.
                const bool ended = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && fds[i].revents != 0);
                // The server may have closed the connection since the read. MSG_NOSIGNAL then
                // makes send fail with an error instead of ending the test program with SIGPIPE.
                const bool sendFailed = !ended && s.trickles && ::send(s.fd, "a", 1, MSG_NOSIGNAL) < 0 &&
                                        errno != EAGAIN && errno != EWOULDBLOCK;
                if (ended || sendFailed) {
                    // Marked so that a client is counted once; the loop ends when the count
                    // reaches kSlow.
                    s.dropped = true;
                    ++dropped;
                }
            }
        }
    });

    Reply reply;
    // Caught here because slowClients must be joined in any case: leaving the test with a thread
    // still joinable would terminate the program.
    try {
        reply = Fetch(server.HttpPort(), "GET", "/ok");
    } catch (const Poco::Exception& e) {
        ADD_FAILURE() << "the proper client got no answer: " << e.displayText();
    }
    slowClients.join();
    // Closed only after the join, since the thread polls these sockets until it ends.
    for (const Slow& s : slow) ::close(s.fd);

    EXPECT_EQ(200, reply.status);
    EXPECT_EQ(kSlow, dropped.load());
    // Only the proper request counts: one whose headers never finished does not reach the record.
    EXPECT_EQ(1u, server.RequestCount());
}

// A write callback for libcurl. Returning the full size says that all was taken; a smaller number
// would abort the transfer with a write error.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Appends, because libcurl may hand over a body in several parts. `target` is the pointer given as
// CURLOPT_WRITEDATA.
size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

TEST_F(BackendServerTest, HttpsIsServedToClientsThatTrustItsCertificateOnly) {
    // The HTTP server from SetUp goes on running; both listeners share one set of scripts and one
    // record.
    ASSERT_TRUE(server.StartHttps()) << server.LastError();
    ASSERT_NE(0, server.HttpsPort());
    ASSERT_NE("", server.CertificateFile());
    server.SetReply("/api/handle/report", ScriptedReply::Json(R"({"status":200})"));

    // Posts once and returns libcurl's result. With `trust` the server's own certificate is the CA
    // file; without it libcurl's default authorities apply, and they do not know a certificate
    // made at run time.
    auto post = [&](bool trust, std::string& body) {
        CURL* curl = curl_easy_init();
        std::string url = server.HttpsUrl() + "/api/handle/report";
        std::string ca = server.CertificateFile();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Also makes the request a POST. libcurl keeps the pointer without copying the data, which
        // a string literal allows.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{\"x\":1}");
        if (trust) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, trust ? Collect : Discard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        CURLcode rc = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        return rc;
    };
    std::string body;
    EXPECT_EQ(CURLE_OK, post(true, body));
    EXPECT_EQ(R"({"status":200})", body);
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, post(false, body));

    auto requests = server.Requests();
    // One, not two: the client that does not trust the certificate gives up during the TLS
    // handshake, before it sends a request.
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0].secure);
    EXPECT_EQ("{\"x\":1}", requests[0].body);

    // The key and certificate live in a private temp folder that goes away
    // with the server.
    const std::string cert = server.CertificateFile();
    EXPECT_EQ(0, ::access(cert.c_str(), R_OK));
    // A second server has files of its own, so destroying it can be checked without touching the
    // first one's.
    auto shortLived = std::make_unique<BackendServer>();
    ASSERT_TRUE(shortLived->StartHttps()) << shortLived->LastError();
    const std::string file = shortLived->CertificateFile();
    EXPECT_NE(cert, file);
    EXPECT_EQ(0, ::access(file.c_str(), R_OK));
    shortLived.reset();
    EXPECT_NE(0, ::access(file.c_str(), F_OK));
}

// ------------------------------------------------------------ the program

TEST(ServiceProgram, PrintsItsAddressesServesAndStopsOnSigterm) {
    kqservice::ProgramChild child;
    // Passes one option as two arguments and the other with "=", so both spellings are tried; port
    // 0 asks for a free port.
    ASSERT_TRUE(
        child.Spawn({testsupport::FromProgramFolder(KQ_SERVICE_PROGRAM), "--http-port", "0", "--https-port=0"}));

    std::smatch match;
    // Captures the HTTP port, then requires "running" somewhere later in the output. "." does not
    // match a line break in this syntax, hence the alternative with \n.
    const std::regex ready(R"(back end \(http\): +http://127\.0\.0\.1:(\d+)\n(?:.|\n)*running)");
    bool up = child.ReadUntil(ready, match);
    const std::string& out = child.Output();
    EXPECT_TRUE(up) << out;
    // A plain if, not an ASSERT, so that a program that did not come up is still terminated below.
    if (up) {
        uint16_t httpPort = static_cast<uint16_t>(std::stoi(match[1].str()));
        EXPECT_NE(0, httpPort);
        EXPECT_NE(std::string::npos, out.find("back end (https): https://127.0.0.1:")) << out;
        // The stand-in service answers every path of the road (no 404s)
        // and serves its portal page.
        EXPECT_EQ(200, Fetch(httpPort, "GET", "/api/anything").status);
        EXPECT_EQ(200, Fetch(httpPort, "GET", "/portal/").status);
    }

    int status = 0;
    ASSERT_TRUE(child.Terminate(&status));
    // True only if the program ended by itself; one killed by the SIGTERM would fail here, before
    // its exit code is looked at.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// The service's process exits while GStreamer's pool threads of its game
// machines' ended links (DTLS state in them) may still be ending: OpenSSL,
// taken first by the service's TLS, keeps its global state at exit, since
// its clean-up, run among the exit's work, frees per-thread state such a
// thread frees again as it ends.
TEST(ServiceProcessExit, LeavesOpenSslItsStateForThreadsStillEnding) {
    // Runs the statement in a newly executed copy of the test program instead of a bare fork, so
    // that threads of earlier tests cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells what happened: 7 for no HTTPS server, 11 for a callback that could not
    // be registered, 10 for an OpenSSL clean-up that ran, 0 for the wanted case. std::exit does
    // not destroy the local server, so the process exits with its TLS still in use. _exit ends the
    // process on the spot, so no later exit work can change the code.
    EXPECT_EXIT(
        {
            kqservice::BackendServer server;
            if (!server.StartHttps()) _exit(7);
            // Runs inside OpenSSL's clean-up, if that runs at all.
            if (OPENSSL_atexit([] { _exit(10); }) != 1) _exit(11);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
