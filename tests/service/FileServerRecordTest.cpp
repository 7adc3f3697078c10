// What the file server keeps of the requests it answered: the latest ones
// within the record's limits, however many a long download session makes.
#include "FileServer.h"
#include "RecordRing.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <gtest/gtest.h>

#include <string>

TEST(FileServerRecord, KeepsOnlyTheLatestRequests) {
    using Ring = kqservice::RecordRing<kqservice::FileRequest>;
    kqservice::FileServer server;
    ASSERT_TRUE(server.Start());
    Poco::Net::HTTPClientSession session("127.0.0.1", server.Port());
    // Forty requests beyond the limit push out the forty oldest, so with paths numbered from 0 the
    // first one still held is /n/40.
    const size_t count = Ring::kDefaultMaxRecords + 40;
    for (size_t i = 0; i < count; ++i) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_HEAD, "/n/" + std::to_string(i),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        // A reply to HEAD has no body, so there is nothing to drain before the session sends its
        // next request.
        session.receiveResponse(response);
        // No file was set, so each path is unknown; the checks below show that such requests are
        // recorded too.
        ASSERT_EQ(Poco::Net::HTTPResponse::HTTP_NOT_FOUND, response.getStatus());
    }
    const auto held = server.Requests();
    // Must stop the test on failure, as front() and back() need a non-empty vector.
    ASSERT_EQ(Ring::kDefaultMaxRecords, held.size());
    EXPECT_EQ("/n/40", held.front().path);
    EXPECT_EQ("/n/" + std::to_string(count - 1), held.back().path);
    EXPECT_EQ(Ring::kDefaultMaxRecords, server.RequestsOf("HEAD").size());
    server.Stop();
}
