// The local service's report paths: the success envelope on each path and
// the reading of recorded form bodies.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "BackendServer.h"
#include "ReportSite.h"

namespace {

using kqservice::BackendServer;
using kqservice::ReportSite;
using Fields = std::vector<std::pair<std::string, std::string>>;

// libcurl may hand over one reply in several pieces, so each is appended. The return value must
// equal the bytes offered, as any other count makes libcurl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A form POST with libcurl; the reply body, or "" on a transport failure.
std::string PostForm(const std::string& url, const std::string& body, long* status) {
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Setting the fields also turns the request into a POST. libcurl keeps only the pointer, so
    // the body must outlive the transfer, and with no size set it measures the text up to its
    // first NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_perform(curl);
    // The status stays 0 when no response arrived, so the caller can tell that from an HTTP error.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace

// The escaped bytes and the "+" of device_name come back as three UTF-8 bytes and a space, while
// "%ZZ" is no valid escape and stays.
TEST(ReportSiteTest, FormFieldsInOrderDecoded) {
    struct Case {
        const char* body;
        Fields fields;
    } cases[] = {
        {"b=2&a=1", {{"b", "2"}, {"a", "1"}}},
        {"device_name=%E4%B8%AD+x&os=pc", {{"device_name", "\xE4\xB8\xAD x"}, {"os", "pc"}}},
        {"k=&=v&lone", {{"k", ""}, {"", "v"}, {"lone", ""}}},
        {"a=%ZZ", {{"a", "%ZZ"}}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fields, ReportSite::FormFields(c.body)) << c.body;
}

TEST(ReportSiteTest, EveryPathAnswersSuccessAndRecordsTheBody) {
    BackendServer backend;
    ASSERT_TRUE(backend.StartHttp()) << backend.LastError();
    ReportSite::Install(backend);
    ASSERT_EQ(6u, ReportSite::Paths().size());
    for (const std::string& path : ReportSite::Paths()) {
        long status = 0;
        EXPECT_EQ(R"({"status":200,"msg":"ok","data":{}})", PostForm(backend.HttpUrl() + path, "x=1&y=2", &status));
        EXPECT_EQ(200, status);
        const auto recorded = backend.RequestsTo(path);
        // The back end is new to this test and each path is posted to once, so exactly one record
        // is expected.
        ASSERT_EQ(1u, recorded.size()) << path;
        EXPECT_EQ("POST", recorded[0].method);
        EXPECT_EQ(Fields({{"x", "1"}, {"y", "2"}}), ReportSite::FormFields(recorded[0].body));
    }
}
