// The form-POST client against the local service's back end (HTTP and HTTPS).
#include <gtest/gtest.h>

#include <Poco/Net/HTTPServerResponse.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "BackendServer.h"
#include "config/config.h"
#include "namedmutex.h"
#include "LockFolder.h"
#include "TempDir.h"
#include "other/algorithm.h"
#include "other/httpcancel.h"
#include "other/httpclient.h"

#include "ClosedPort.h"

namespace {

using kqservice::BackendServer;
using kqservice::ScriptedReply;

// Each value holds characters that a form body must escape: a space, the delimiters & = and /, a
// three-byte UTF-8 character, and + and %. The map sorts its keys, so the order written here is
// not the order sent.
const std::map<std::string, std::string> kFields = {
    {"sn", "A B"}, {"os", "WIN8"}, {"model", "pc"}, {"x", "a&b=c/\xE4\xB8\xAD+%"},
};
// The expected encoding of kFields, in key order: model, os, sn, x. A space becomes %20 rather
// than +, a literal + becomes %2B, and the UTF-8 character is escaped byte by byte as %E4%B8%AD.
// Change it together with kFields.
const char* const kFormBody = "model=pc&os=WIN8&sn=A%20B&x=a%26b%3Dc%2F%E4%B8%AD%2B%25";

// Starts a fresh back end for each test on both HTTP and HTTPS. The CA location, time-outs and
// deadline are static settings of HttpClient, shared by the whole process, so the fixture resets
// them around each test; otherwise one test's values would leak into the next.
class HttpClientTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs against a server that
    // did not start.
    void SetUp() override {
        ASSERT_TRUE(server_.StartHttp()) << server_.LastError();
        ASSERT_TRUE(server_.StartHttps()) << server_.LastError();
        // With no CA location the test certificate is not trusted, so HTTPS posts fail until a
        // test sets the server's certificate file.
        HttpClient::setCaLocation("");
        HttpClient::setTimeouts(10000, 30000);
    }
    void TearDown() override {
        // Zero does not mean an immediate deadline: it brings back kDefaultDeadlineMs.
        HttpClient::setDeadlineMs(0);
        HttpClient::setCaLocation("");
        HttpClient::setTimeouts(10000, 30000);
        server_.Stop();
    }
    // Posts kFields without a cancel switch. A test that needs to cancel calls client_.post
    // itself.
    bool Post(const std::string& url, std::string& body, std::string& error, bool& octet) {
        return client_.post(url, kFields, body, error, octet);
    }
    BackendServer server_;
    HttpClient client_{"WIN8"};
};

}  // namespace

TEST(HttpClientWire, OsShortNamesAndUserAgent) {
    // The first four captions map to short names; the others have no match and must come back
    // unchanged, so a caller gets some text for an unknown system too.
    struct {
        const char* caption;
        const char* shortName;
    } cases[] = {
        {"Microsoft Windows 7", "WIN7"},
        {"Microsoft Windows 8", "WIN8"},
        {"Microsoft Windows 8.1", "WIN8.1"},
        {"Microsoft Windows 10", "WIN10"},
        {"Microsoft Windows Server 2012 R2", "Microsoft Windows Server 2012 R2"},
        {"unknown OperatingSystem.", "unknown OperatingSystem."},
        {"unknown", "unknown"},
        {"microsoft windows 7", "microsoft windows 7"},  // exact match only
    };
    for (const auto& c : cases) EXPECT_EQ(HttpClient::osShortNameOf(c.caption), c.shortName);

    // The whole text is pinned because it goes out as the User-Agent header; the short name given
    // to the constructor appears at the end, inside OS(...).
    EXPECT_EQ(HttpClient("WIN8").userAgent(),
              "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:35.0) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/46.0.2490.86 Safari/537.36 Vellmar/PC/1050305 1.5.3 OS(WIN8)");
    // "OS(WIN7)" is 8 characters long, so the last 8 characters are compared. A longer short name
    // would need another count.
    EXPECT_EQ(HttpClient("WIN7").userAgent().substr(HttpClient("WIN7").userAgent().size() - 8), "OS(WIN7)");
    // The process-wide client names the system as the program sees it.
    EXPECT_EQ(HttpClient::instance().osShortName(), "WIN8");
    // The text is cut at 199 characters.
    EXPECT_EQ(HttpClient(std::string(300, 'w')).userAgent().size(), 199u);
}

TEST(HttpClientWire, FormBodyIsUrlEncodedInKeyOrder) {
    EXPECT_EQ(HttpClient::formBody(kFields), kFormBody);
    // No fields give an empty body, not a stray separator.
    EXPECT_EQ(HttpClient::formBody({}), "");
}

// The query and fragment are dropped, an empty path becomes "/", and existing escapes stay as they
// are: "/a%20b/c" is neither decoded nor escaped a second time.
TEST(HttpClientWire, RequestTargetIsThePathAlone) {
    EXPECT_EQ(HttpClient::requestTarget("http://h:1/kqapi/play?x=1&y=2#top"), "/kqapi/play");
    EXPECT_EQ(HttpClient::requestTarget("http://h:1"), "/");
    EXPECT_EQ(HttpClient::requestTarget("http://h/a%20b/c"), "/a%20b/c");
}

// The first argument tells whether HTTPS was used and picks the code: 801 or 803 for a status, 802
// or 804 for an exception. The two exception forms differ in punctuation as well: "802[000-ex] = "
// closes the bracket before the equals sign, "804[000-ex = ]" after it. Code that matches these
// texts depends on that.
TEST(HttpClientWire, ErrorTexts) {
    EXPECT_EQ(HttpClient::statusError(false, 404, "Not Found"), "801[404-Not Found]");
    EXPECT_EQ(HttpClient::statusError(true, 500, "Internal Server Error"), "803[500-Internal Server Error]");
    EXPECT_EQ(HttpClient::exceptionError(false, "Connection refused"), "802[000-ex] = Connection refused");
    EXPECT_EQ(HttpClient::exceptionError(true, "Connection refused"), "804[000-ex = ]Connection refused");
    // Uncut, this would be 8 characters of "801[500-", 300 of reason and a closing bracket, 309 in
    // all; the text is limited to 99.
    EXPECT_EQ(HttpClient::statusError(false, 500, std::string(300, 'r')).size(), 99u);
}

TEST_F(HttpClientTest, PostsTheFormToThePathWithTheUserAgent) {
    server_.SetReply("/kqapi/play", ScriptedReply::Json("{\"status\":200,\"msg\":\"ok\"}"));
    // All three outputs start with values that must change in a known way: the reply is appended
    // to the body, the old error is cleared, and the flag goes from true to false for a JSON
    // reply.
    std::string body = "kept:", error = "old";
    bool octet = true;
    ASSERT_TRUE(Post(server_.HttpUrl() + "/kqapi/play?secret=1#f", body, error, octet)) << error;
    EXPECT_EQ(body, "kept:{\"status\":200,\"msg\":\"ok\"}");
    EXPECT_EQ(error, "");
    EXPECT_FALSE(octet);

    auto reqs = server_.RequestsTo("/kqapi/play");
    // A fatal check, because reqs[0] below needs an element to exist.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].secure);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].uri, "/kqapi/play");  // the query is not sent
    EXPECT_EQ(reqs[0].body, kFormBody);
    EXPECT_EQ(reqs[0].Header("User-Agent"), client_.userAgent());
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].Header("Content-Length"), std::to_string(std::string(kFormBody).size()));
}

TEST_F(HttpClientTest, AnotherStatusFailsWithTheStatusFormAndKeepsTheBody) {
    // A failing status paired with an octet-stream type shows that the flag is set from the
    // reply's headers even when the post fails and the body is not taken.
    ScriptedReply notFound = ScriptedReply::Json("{\"status\":404}", 404);
    notFound.contentType = "application/octet-stream";
    server_.SetReply("/missing", notFound);
    server_.SetReply("/boom", ScriptedReply::Json("{}", 500));
    std::string body = "unchanged", error;
    bool octet = false;
    EXPECT_FALSE(Post(server_.HttpUrl() + "/missing", body, error, octet));
    EXPECT_EQ(error, "801[404-Not Found]");
    EXPECT_EQ(body, "unchanged");
    EXPECT_TRUE(octet);  // taken from that reply

    EXPECT_FALSE(Post(server_.HttpsUrl() + "/boom", body, error, octet));
    // Over HTTPS without trusting the test certificate nothing is sent at all.
    EXPECT_EQ(error.rfind("804[000-ex = ]", 0), 0u) << error;

    // Once the certificate is trusted the same request reaches the server, so the error changes
    // from the exception form 804 to the status form 803.
    HttpClient::setCaLocation(server_.CertificateFile());
    EXPECT_FALSE(Post(server_.HttpsUrl() + "/boom", body, error, octet));
    EXPECT_EQ(error, "803[500-Internal Server Error]");
    EXPECT_FALSE(octet);
    EXPECT_EQ(body, "unchanged");
}

TEST_F(HttpClientTest, AnOctetStreamReplyIsFlaggedAndDeciphers) {
    ScriptedReply enciphered;
    // The type carries a charset parameter, so the flag must not depend on the header being equal
    // to the bare type name.
    enciphered.contentType = "application/octet-stream;charset=UTF-8";
    enciphered.body = "a1b2c3d4qV/aDcgh2LX6W81PKQqyWve6Q9DwFtveY6sJQ1LOPxsHrl+oUuHY6jwzglDlysBMTOuxg19KV4HOHdeQWvvANaGl";
    server_.SetReply("/api/clientInit", enciphered);
    std::string body, error;
    bool octet = false;
    ASSERT_TRUE(Post(server_.HttpUrl() + "/api/clientInit", body, error, octet)) << error;
    EXPECT_TRUE(octet);
    // The body goes into the cipher just as it was received: the flag reports the type, and post
    // itself does not decipher.
    EXPECT_EQ(Algorithm::instance().encryptionAndDecryption(body, "0123456789ABCDEF0123456789ABCDEF", "sky,loom,go",
                                                           true, 0),
              "{\"status\":200,\"msg\":\"ok\",\"data\":{\"n\":1}}");
}

TEST_F(HttpClientTest, HttpsVerifiesTheServerAndSucceedsWithATrustedCertificate) {
    server_.SetReply("/users/account", ScriptedReply::Json("{\"status\":200}"));
    std::string body, error;
    bool octet = false;
    EXPECT_FALSE(Post(server_.HttpsUrl() + "/users/account", body, error, octet));
    EXPECT_EQ(error.rfind("804[000-ex = ]", 0), 0u) << error;
    // Verification fails before the form is sent, so the server records no request and the fields
    // do not leave the client.
    EXPECT_EQ(server_.RequestsTo("/users/account").size(), 0u);
    EXPECT_EQ(body, "");

    HttpClient::setCaLocation(server_.CertificateFile());
    ASSERT_TRUE(Post(server_.HttpsUrl() + "/users/account", body, error, octet)) << error;
    EXPECT_EQ(body, "{\"status\":200}");
    auto reqs = server_.RequestsTo("/users/account");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].secure);
    EXPECT_EQ(reqs[0].body, kFormBody);
    EXPECT_EQ(reqs[0].Header("User-Agent"), client_.userAgent());
}

TEST_F(HttpClientTest, TheTrustedCertificateCanComeFromTheCommonConfiguration) {
    testsupport::TempDir dir;
    testsupport::TestLockFolder();
    // The configuration is pointed at a temporary folder before the value is written, so the
    // test's setting lands there.
    Config::instance().initConf(dir / "conf");
    ASSERT_TRUE(Config::instance().setValue(false, "Network", "ca_location", server_.CertificateFile()));
    // Writing the value alone does not change the client; this call copies it into the static CA
    // location, which SetUp had cleared.
    HttpClient::loadSettingsFromConfig();
    EXPECT_EQ(HttpClient::caLocation(), server_.CertificateFile());
    server_.SetReply("/kqapi/getToken", ScriptedReply::Json("{\"status\":200}"));
    std::string body, error;
    bool octet = false;
    EXPECT_TRUE(Post(server_.HttpsUrl() + "/kqapi/getToken", body, error, octet)) << error;
}

TEST_F(HttpClientTest, TheSchemeNotTheTextChoosesTls) {
    // The path contains "https" while the URL's scheme is http, so a search for that word in the
    // whole URL would wrongly choose TLS.
    server_.SetReply("/https/page", ScriptedReply::Json("{\"status\":200}"));
    std::string body, error;
    bool octet = false;
    ASSERT_TRUE(Post(server_.HttpUrl() + "/https/page", body, error, octet)) << error;
    EXPECT_FALSE(server_.RequestsTo("/https/page").at(0).secure);
    // A plain HTTP port spoken to over TLS fails with the TLS form.
    EXPECT_FALSE(Post("https://127.0.0.1:" + std::to_string(server_.HttpPort()) + "/https/page", body, error, octet));
    EXPECT_EQ(error.rfind("804[000-ex = ]", 0), 0u) << error;
}

TEST_F(HttpClientTest, TransportFailuresUseTheExceptionForms) {
    testsupport::ClosedPort closed;
    const uint16_t port = closed.Port();
    std::string body = "unchanged", error;
    // Starts true so that an untouched flag can be told from one reset to false.
    bool octet = true;
    EXPECT_FALSE(Post("http://127.0.0.1:" + std::to_string(port) + "/x", body, error, octet));
    EXPECT_EQ(error.rfind("802[000-ex] = ", 0), 0u) << error;
    // Longer than the bare prefix means that some description of the failure follows it.
    EXPECT_GT(error.size(), std::string("802[000-ex] = ").size());
    EXPECT_TRUE(octet);  // no reply came: the flag keeps its value
    EXPECT_FALSE(Post("https://127.0.0.1:" + std::to_string(port) + "/x", body, error, octet));
    EXPECT_EQ(error.rfind("804[000-ex = ]", 0), 0u) << error;
    // The bracket is never closed, so the URL is malformed. The failure must come back as an error
    // text, not as an exception thrown out of post.
    EXPECT_FALSE(Post("http://[bad", body, error, octet));
    EXPECT_EQ(error.rfind("802[000-ex] = ", 0), 0u) << error;
    EXPECT_EQ(body, "unchanged");
}

TEST_F(HttpClientTest, AReplyWithoutContentTypeOrTooLateFails) {
    // The handler writes a complete 200 reply with a correct length but sets no content type, so
    // the missing header is what makes the post fail.
    server_.SetRawHandler("/raw", [](const kqservice::RecordedRequest&, Poco::Net::HTTPServerResponse& r) {
        r.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        r.setContentLength(2);
        r.send() << "ok";
    });
    std::string body, error;
    bool octet = false;
    EXPECT_FALSE(Post(server_.HttpUrl() + "/raw", body, error, octet));
    EXPECT_EQ(error.rfind("802[000-ex] = ", 0), 0u) << error;
    EXPECT_EQ(body, "");

    ScriptedReply slow = ScriptedReply::Json("{}");
    // The server waits 5000 ms while the receive time-out below is 100 ms, so the client gives up
    // long before the reply is sent.
    slow.delay = std::chrono::milliseconds(5000);
    server_.SetReply("/slow", slow);
    HttpClient::setTimeouts(5000, 100);  // the receive time-out is applied
    EXPECT_FALSE(Post(server_.HttpUrl() + "/slow", body, error, octet));
    EXPECT_EQ(error.rfind("802[000-ex] = ", 0), 0u) << error;
}

// Replies are taken up to the cap: a longer one fails as soon as that is
// known, whether announced, sent in pieces or streamed without end.
TEST_F(HttpClientTest, RepliesOverTheCapFailAndLeaveTheBody) {
    // The limits below are built from the client's own constant, so they follow it if it changes.
    const size_t cap = HttpClient::kMaxReplyBytes;
    // Exactly the cap is still accepted; one byte more, in the next reply, is not.
    ScriptedReply atCap = ScriptedReply::Json(std::string(cap, 'a'));
    ScriptedReply announced = ScriptedReply::Json(std::string(cap + 1, 'b'));
    ScriptedReply chunked = ScriptedReply::Json("");
    chunked.chunked = true;
    // Two halves and one byte add up to cap + 1, with no single piece over the limit, so the
    // client has to keep a running total. This relies on an even cap: with an odd one the sum
    // would be just cap.
    chunked.pieces = {std::string(cap / 2, 'c'), std::string(cap / 2, 'c'), "c"};
    chunked.pieceGap = std::chrono::milliseconds(1);
    server_.SetReply("/at-cap", atCap);
    server_.SetReply("/announced", announced);
    server_.SetReply("/chunked", chunked);
    // A back end that streams until the client goes (bounded for the test).
    std::atomic<size_t> streamed{0};
    server_.SetRawHandler("/endless", [&](const kqservice::RecordedRequest&, Poco::Net::HTTPServerResponse& r) {
        r.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        r.setContentType("application/json");
        r.setChunkedTransferEncoding(true);
        std::ostream& out = r.send();
        const std::string piece(64 * 1024, 'e');
        try {
            // When the client closes its connection, writing fails and the loop ends. The limit of
            // 16 times the cap stops the handler if the client never leaves, and leaves ample room
            // for data that was written but still sits in socket buffers.
            while (out.good() && streamed < 16 * cap) {
                out << piece;
                out.flush();
                streamed += piece.size();
            }
        } catch (...) {
        }
    });
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {{"/at-cap", true}, {"/announced", false}, {"/chunked", false}, {"/endless", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string body = "kept", error;
        bool octet = false;
        EXPECT_EQ(c.ok, Post(server_.HttpUrl() + c.path, body, error, octet));
        if (c.ok) {
            // The 4 is the length of "kept", which the reply is appended to.
            EXPECT_EQ(4 + cap, body.size());
            continue;
        }
        EXPECT_EQ("802[000-ex] = " + std::string(HttpClient::kReplyTooLargeText), error);
        EXPECT_EQ("kept", body);
    }
    // Reaching the limit would mean that the handler stopped by its own bound and not because the
    // client hung up.
    EXPECT_LT(streamed.load(), 16 * cap) << "the client read the endless reply to its end";
}

// A reply cut off by the server, or by the client's own cancel switch while
// its body arrives, is a failure; what came of it is not taken.
// A reply that trickles in (each piece well within the receive time-out)
// ends at the request's overall deadline, with or without an announced
// length, and the body stays as it was. A reply that ends in time is taken.
TEST_F(HttpClientTest, ATricklingReplyFailsAtTheDeadline) {
    std::atomic<bool> done{false};
    // Builds a handler for either framing. The inner lambda copies announce, since it outlives
    // this call, and refers to done, which belongs to the test.
    const auto trickle = [&done](bool announce) {
        return [&done, announce](const kqservice::RecordedRequest&, Poco::Net::HTTPServerResponse& r) {
            r.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
            r.setContentType("application/json");
            if (announce) {
                // At most 1000 bytes are ever sent, so the announced length is never reached and
                // the reply cannot complete.
                r.setContentLength(100000);
            } else {
                r.setChunkedTransferEncoding(true);
            }
            std::ostream& out = r.send();
            try {
                // Until the client goes (bounded for the test).
                for (int i = 0; i < 1000 && out.good() && !done; ++i) {
                    out << ' ';
                    out.flush();
                    // One byte every 5 ms keeps each single read far inside the 30000 ms receive
                    // time-out, while 1000 of them take at least 5 seconds. That is well past the
                    // 300 ms deadline, so only the overall deadline can end the post.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } catch (...) {}
        };
    };
    server_.SetRawHandler("/trickle-length", trickle(true));
    server_.SetRawHandler("/trickle-chunked", trickle(false));
    server_.SetReply("/quick", ScriptedReply::Json(R"({"status":200})"));
    HttpClient::setCaLocation(server_.CertificateFile());
    HttpClient::setDeadlineMs(300);
    for (const char* path : {"/trickle-length", "/trickle-chunked"}) {
        SCOPED_TRACE(path);
        std::string body = "kept", error;
        bool octet = false;
        EXPECT_FALSE(Post(server_.HttpUrl() + path, body, error, octet));
        EXPECT_EQ("802[000-ex] = " + std::string(HttpClient::kReplyTooSlowText), error);
        EXPECT_EQ("kept", body);
        std::string httpsError;
        body = "kept";
        EXPECT_FALSE(Post(server_.HttpsUrl() + path, body, httpsError, octet));
        EXPECT_EQ("804[000-ex = ]" + std::string(HttpClient::kReplyTooSlowText), httpsError);
        EXPECT_EQ("kept", body);
    }
    // Handlers that are still looping stop at their next check.
    done = true;
    // Back to the default deadline, which any reply that ends meets.
    HttpClient::setDeadlineMs(0);
    EXPECT_EQ(HttpClient::kDefaultDeadlineMs, HttpClient::deadlineMs());
    std::string body, error;
    bool octet = false;
    EXPECT_TRUE(Post(server_.HttpUrl() + "/quick", body, error, octet)) << error;
    EXPECT_EQ(R"({"status":200})", body);
}

// Only a reply refused for its size says so: asking again brings the same.
TEST(HttpClientWire, RefusedForSizeIsTheSizeRefusalOnly) {
    // Both the 802 and the 804 prefix must be recognised, as the size refusal can come over either
    // scheme.
    EXPECT_TRUE(HttpClient::refusedForSize("802[000-ex] = " + std::string(HttpClient::kReplyTooLargeText)));
    EXPECT_TRUE(HttpClient::refusedForSize("804[000-ex = ]" + std::string(HttpClient::kReplyTooLargeText)));
    // These errors share the prefixes or are empty, so matching on the code alone would wrongly
    // accept some of them.
    for (const std::string& error :
         {std::string("802[000-ex] = ") + HttpClient::kReplyCutOffText,
          std::string("802[000-ex] = ") + HttpClient::kReplyTooSlowText, std::string("801[503-Service Unavailable]"),
          std::string("802[000-ex] = Connection refused"), std::string("802[000-ex] = cancelled"), std::string()}) {
        EXPECT_FALSE(HttpClient::refusedForSize(error)) << error;
    }
}

TEST_F(HttpClientTest, CutOffAndCancelledRepliesFail) {
    server_.SetRawHandler("/short", [](const kqservice::RecordedRequest&, Poco::Net::HTTPServerResponse& r) {
        r.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        r.setContentType("application/json");
        // The connection closes after 14 of the 1000 announced bytes, so the client meets the end
        // of the stream instead of waiting for more.
        r.setKeepAlive(false);
        r.setContentLength(1000);
        r.send() << R"({"status":200})";
    });
    std::string body, error;
    bool octet = false;
    EXPECT_FALSE(Post(server_.HttpUrl() + "/short", body, error, octet));
    EXPECT_EQ("802[000-ex] = " + std::string(HttpClient::kReplyCutOffText), error);
    EXPECT_EQ("", body);

    // The body's first piece comes, then the switch is pulled.
    std::promise<void> firstPieceSent;
    std::shared_future<void> firstPiece = firstPieceSent.get_future().share();
    std::promise<void> finishSent;
    std::shared_future<void> finish = finishSent.get_future().share();
    server_.SetRawHandler("/held", [&](const kqservice::RecordedRequest&, Poco::Net::HTTPServerResponse& r) {
        r.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        r.setContentType("application/json");
        r.setChunkedTransferEncoding(true);
        std::ostream& out = r.send();
        out << R"({"status":200,"msg":")";
        out.flush();
        // A promise can be fulfilled once, so this handler serves a single request; a second one
        // would throw here.
        firstPieceSent.set_value();
        // Holds the reply open so that the cancel, not a finished body, ends the post. The 20
        // seconds bound the wait if the test never signals.
        finish.wait_for(std::chrono::seconds(20));
    });
    HttpCancel cancel;
    // The cancel has to come from another thread, because post blocks this one until it returns.
    std::thread canceller([&] {
        // Over loopback the piece is in the client's socket once flushed:
        // the client reads it before the shut-down socket's end.
        firstPiece.wait();
        cancel.cancel();
    });
    // The checks from here to the join are EXPECT on purpose: an ASSERT would leave the test with
    // the thread still joinable, and its destructor would end the process.
    EXPECT_FALSE(client_.post(server_.HttpUrl() + "/held", kFields, body, error, octet, &cancel));
    EXPECT_EQ("802[000-ex] = cancelled", error);
    EXPECT_EQ("", body);
    canceller.join();
    // Releases the handler at once, so it does not sit out its 20 seconds.
    finishSent.set_value();
}
