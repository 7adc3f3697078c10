// The local service's update offer, driven by Poco's HTTP client on
// 127.0.0.1: version replies above, at and below the asking client's code,
// and the installer stand-in served with its MD5.
#include "BackendServer.h"
#include "FileServer.h"
#include "PortalSite.h"

#include <Poco/MD5Engine.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <string>

using kqservice::BackendServer;
using kqservice::FileServer;
using kqservice::PortalOptions;
using kqservice::PortalSite;

namespace {

// Sends one request on a connection of its own and returns only the body. The HTTP status is
// dropped, so a test notices an error reply only by its text.
std::string FetchPage(uint16_t port, const std::string& method, const std::string& uri, const std::string& body = "") {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    // A server that does not answer makes Poco throw after 10 s instead of hanging the test.
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    if (method == "POST") {
        request.setContentType("application/x-www-form-urlencoded");
        // The length tells the server where the form ends.
        request.setContentLength(static_cast<std::streamsize>(body.size()));
    }
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    return text;
}

// The version_code here is the base of the codes that both tests expect.
const char kForm[] = "device_name=pc&model=m&os=pc&sn=SN1&version_code=1050305&version_name=1.5.3";

// Installs the defaults again for each step on the same running back end, so it relies on a later
// install replacing the earlier handler. 1050305 plus 1, 0 and -1 gives the three expected codes.
TEST(PortalSiteTest, VersionRepliesFollowTheAskingClientsCode) {
    BackendServer backend;
    ASSERT_TRUE(backend.StartHttp());
    struct Case {
        int step;
        const char* code;
    } cases[] = {{1, "1050306"}, {0, "1050305"}, {-1, "1050304"}};
    for (const Case& c : cases) {
        PortalOptions options;
        options.versionStep = c.step;
        // Only echoed in the reply; the test fetches nothing from it.
        options.installerUrl = "http://127.0.0.1:1/setup/x.sh";
        options.installerMd5 = "AB";
        PortalSite::InstallDefaults(backend, options);
        const std::string reply = FetchPage(backend.HttpPort(), "POST", "/api/version/retval", kForm);
        EXPECT_EQ(
            PortalSite::VersionReply(std::stoi(c.code), std::string("v") + c.code, options.installerUrl, "AB", false),
            reply);
    }
    // The loop builds its expected text with VersionReply itself, so this literal is what pins the
    // wording, the field order and forced written as 1.
    EXPECT_EQ(R"({"status":200,"msg":"ok","data":{"version_code":7,"version_name":"n","version_url":"u",)"
              R"("title":"update","content":"local stand-in update","is_tip":1,"is_force_upgrade":1,)"
              R"("is_hot_upgrade":0,"md5":"m"}})",
              PortalSite::VersionReply(7, "n", "u", "m", true));
    backend.Stop();
}

TEST(PortalSiteTest, OfferedInstallerIsServedWithItsMd5) {
    BackendServer backend;
    FileServer files;
    ASSERT_TRUE(backend.StartHttp());
    ASSERT_TRUE(files.Start());
    // Both servers are started before this call, which puts the file server's address in the
    // offer.
    PortalSite::OfferUpdate(backend, files);
    const std::string reply = FetchPage(backend.HttpPort(), "POST", "/api/version/retval", kForm);
    EXPECT_NE(std::string::npos, reply.find(R"("version_code":1050306)")) << reply;
    const std::string url = files.Url(PortalSite::kInstallerPath);
    EXPECT_NE(std::string::npos, reply.find("\"version_url\":\"" + url + "\"")) << reply;
    EXPECT_NE(std::string::npos, reply.find("\"md5\":\"" + PortalSite::InstallerMd5() + "\"")) << reply;

    const std::string script = FetchPage(files.Port(), "GET", PortalSite::kInstallerPath);
    EXPECT_EQ(PortalSite::InstallerScript(), script);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(0u, script.rfind("#!/bin/sh\n", 0));
    // The digest is taken from the bytes that came over HTTP, so a change made while serving them
    // would show.
    Poco::MD5Engine md5;
    md5.update(script);
    std::string hex = Poco::DigestEngine::digestToHex(md5.digest());
    for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(hex, PortalSite::InstallerMd5());
    EXPECT_EQ(32u, hex.size());
    files.Stop();
    backend.Stop();
}

}  // namespace
