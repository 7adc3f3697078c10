// The portal view's wire pieces: forms, reply readers, page messages and the
// origin and user-id checks, byte for byte.
#include <gtest/gtest.h>

#include <QUrl>

#include <string>

#include "other/httpclient.h"
#include "view/gameframe/gamewebpage.h"
#include "view/gameframe/portalwire.h"

namespace {

// The values contain a space, an ampersand and an asterisk, so the form tests also cover
// percent-encoding. The device name is held as code page 936 bytes, not UTF-8.
T_DeviceInfo Device() {
    T_DeviceInfo d;
    d.os = "pc";
    d.sn = "0123ABCD";
    d.model = "BIOS 1.0";
    d.version_code = "1050305";
    d.version_name = "1.5.3";
    d.device_name = "\xb2\xe2\xca\xd4";  // "测试" in code page 936
    d.manufacturer = "Maker & Co";
    d.pixel = "1920*1080";
    d.cpu = "cpu";
    return d;
}

// Fields are sorted by name, whatever order the form was filled in. A space becomes %20 and not a
// plus sign, & becomes %26 and * becomes %2A. The device name and cpu are not part of this form.
TEST(PortalWireTest, TokenFormGoesOutInKeyOrder) {
    const std::string body = HttpClient::formBody(PortalWire::tokenForm(Device(), "tok en"));
    EXPECT_EQ(
        "manufacturer=Maker%20%26%20Co&model=BIOS%201.0&os=pc&pixel=1920%2A1080&sn=0123ABCD&user_token=tok%20en&"
        "version_code=1050305&version_name=1.5.3",
        body);
}

// The four bytes b2 e2 ca d4 are converted before they are encoded and leave as the six UTF-8
// bytes E6 B5 8B E8 AF 95. An empty token keeps its key, as "user_token=". Unlike the token form,
// this one has no manufacturer or pixel.
TEST(PortalWireTest, UserFormCarriesTheDeviceNameAsUtf8) {
    const std::string body = HttpClient::formBody(PortalWire::userForm(Device(), ""));
    EXPECT_EQ(
        "device_name=%E6%B5%8B%E8%AF%95&model=BIOS%201.0&os=pc&sn=0123ABCD&user_token=&version_code=1050305&"
        "version_name=1.5.3",
        body);
}

// One log line per field, in the form's sorted order: device_name, model, os and sn come first,
// which puts user_token at index 4 of the 7 lines. Adding a field that sorts before it moves that
// index.
TEST(PortalWireTest, LoggedFormsMaskTheUserToken) {
    const auto lines = PortalWire::formLogLines(PortalWire::userForm(Device(), "secret-user-token"));
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("map: user_token = ***", lines[4]);
    for (const auto& l : lines) EXPECT_EQ(std::string::npos, l.find("secret-user-token"));
    // The token in a reply sits inside "data", so the masking has to reach nested values too.
    EXPECT_EQ(std::string::npos, PortalWire::maskReply(R"({"data":{"token":"abc123"}})").find("abc123"));
}

// The code tells where reading stopped: 158002 empty reply, 158003 no status, 158004 no msg,
// 158005 a status other than 200, 158006 no token in data, 158007 text that is not JSON or has the
// wrong shape. Status is looked for before msg, so {"msg":"m"} still gives the built-in message.
// Once msg has been read it replaces that message, even when a later step fails. An empty token
// counts as success.
TEST(PortalWireTest, TokenReplyCodes) {
    struct Case {
        const char* reply;
        bool ok;
        int code;
        const char* msg;
        const char* token;
    };
    const Case cases[] = {
        {"", false, 158002, "内部错误", ""},
        {R"({"msg":"m"})", false, 158003, "内部错误", ""},
        {R"({"status":200})", false, 158004, "内部错误", ""},
        {R"({"status":500,"msg":"busy"})", false, 158005, "busy", ""},
        {R"({"status":200,"msg":"ok","data":{}})", false, 158006, "ok", ""},
        {R"({"status":"200","msg":"ok","data":{"token":"T1"}})", true, 200, "ok", "T1"},
        {R"({"status":200,"msg":"ok","data":{"token":""}})", true, 200, "ok", ""},
        {"not json", false, 158007, "内部错误", ""},
        {R"({"status":200,"msg":"ok"})", false, 158007, "ok", ""},
        {R"({"status":200,"msg":"ok","data":[1]})", false, 158007, "ok", ""},
        {"[1,2]", false, 158007, "内部错误", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        int code = 0;
        std::string msg, token, exception;
        EXPECT_EQ(c.ok, PortalWire::parseTokenReply(c.reply, code, msg, token, exception));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.msg, msg);
        EXPECT_EQ(c.token, token);
        // The exception text is set for 158007 and must stay empty for the other codes, including
        // success.
        EXPECT_EQ(c.code == 158007, !exception.empty()) << exception;
        if (c.code == 158007) {
            EXPECT_NE(std::string::npos, exception.find("==="));
        }
    }
}

// A status other than 200 does not hold the adverts back: the row with 500 logs the error and
// still delivers "9". A missing status asks for a retry, whereas a missing msg, adv or interval
// makes the reply unusable. The interval goes first in the list, as text, whether it came as 5 or
// "9", and the entries follow it, giving "5|a|b".
TEST(PortalWireTest, ClientInitReplies) {
    struct Case {
        const char* reply;
        PortalWire::InitResult result;
        const char* adverts;  // joined by "|"
        const char* firstLog;
    };
    using R = PortalWire::InitResult;
    const Case cases[] = {
        {R"({"status":200,"msg":"ok","data":{"adv":{"interval":5,"list":["a","b"]}}})", R::Delivered, "5|a|b", ""},
        {R"({"status":500,"msg":"err","data":{"adv":{"interval":"9","list":[]}}})", R::Delivered, "9",
         "get client init data is error. err"},
        {R"({"msg":"ok"})", R::Retry, "", "Parse message failed! Cannot get [status]"},
        {R"({"status":200})", R::Unusable, "", "Parse message failed! Cannot get [msg]"},
        {R"({"status":200,"msg":"ok","data":{"adv":{"list":[]}}})", R::Unusable, "",
         "Parse message failed! Cannot get [interval]"},
        {R"({"status":200,"msg":"ok","data":{}})", R::Unusable, "", "Parse message failed! Cannot get [adv]"},
        {R"({"status":200,"msg":"ok","data":{"adv":{"interval":1,"list":{}}}})", R::Unusable, "",
         "get client init data exception: "},
        {"<html>", R::Unusable, "", "get client init data exception: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        QStringList adverts;
        PortalWire::LogLines log;
        EXPECT_EQ(c.result, PortalWire::parseClientInitReply(c.reply, adverts, log));
        EXPECT_EQ(QString::fromUtf8(c.adverts), adverts.join("|"));
        // An empty firstLog means that nothing may be logged at all. Otherwise the text is
        // compared as a prefix, since the wording of an exception follows it.
        if (*c.firstLog) {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(0u, log[0].second.find(c.firstLog)) << log[0].second;
        } else {
            EXPECT_TRUE(log.empty());
        }
        // An unusable reply closes its log with the exception line, even when the first line
        // already named the missing key.
        if (c.result == R::Unusable) {
            EXPECT_EQ(0u, log.back().second.find("get client init data exception: "));
        }
    }
}

// The retry rule is the reverse of the client init reader's: here a missing status is a final
// failure, while text that is not JSON, or a user_info that is not an object, asks for a retry.
// Status is judged before the data, so the 403 row needs no user_info. The numeric id 1001 is
// stored as the text "1001".
TEST(PortalWireTest, UserInfoReplies) {
    struct Case {
        const char* reply;
        PortalWire::UserResult result;
        const char* user;
        const char* log;
    };
    using R = PortalWire::UserResult;
    const Case cases[] = {
        {R"({"status":200,"msg":"ok","data":{"user_info":{"sn_user_id":1001,"device_id":"d"}}})", R::Stored, "1001",
         ""},
        {R"({"status":403,"msg":"no"})", R::Failed, "", "get user info is error. no"},
        {R"({"status":200,"msg":"ok","data":{"user_info":{"device_id":"d"}}})", R::Failed, "",
         "Parse message failed! Cannot get [sn_user_id]"},
        {R"({"status":200,"msg":"ok","data":{}})", R::Failed, "", "Parse message failed! Cannot get [user_info]"},
        {R"({"msg":"ok"})", R::Failed, "", "Parse message failed! Cannot get [status]"},
        {"not json", R::Retry, "", "get user info exception: "},
        {R"({"status":200,"msg":"ok","data":{"user_info":[]}})", R::Retry, "", "get user info exception: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string user, device;
        PortalWire::LogLines log;
        EXPECT_EQ(c.result, PortalWire::parseUserInfoReply(c.reply, user, device, log));
        EXPECT_EQ(c.user, user);
        if (*c.log) {
            // A failing reply logs exactly one line, matched by its beginning.
            ASSERT_EQ(1u, log.size());
            EXPECT_EQ(0u, log[0].second.find(c.log)) << log[0].second;
        }
    }
}

// Keys come out in alphabetical order, so "info" stands before "key". Quotes inside a text are
// escaped: x","key":"evil stays one string value and cannot add a second "key" to the message. The
// error form puts its code in brackets after the text.
TEST(PortalWireTest, PageMessagesAreJsonThatTextsCannotBend) {
    EXPECT_EQ(QString::fromUtf8(R"({"info":"参数错误 [101001]","key":"msg_tips"})"),
              PortalWire::h5ErrorMsg("101001", QString::fromUtf8("参数错误")));
    EXPECT_EQ(R"({"con_type":"cloud","sc_id":"s1"})", PortalWire::gameOut("cloud", "s1"));
    EXPECT_EQ(R"({"info":"x\",\"key\":\"evil","key":"net_status"})", PortalWire::netStatus(R"(x","key":"evil)"));
    EXPECT_EQ(R"({"con_type":"cloud","sc_id":"a\"}"})", PortalWire::gameOut("cloud", "a\"}"));
    EXPECT_EQ(R"({"info":"tip","key":"msg_tips"})", PortalWire::h5Tips("tip"));
}

// One reading of [Network] net_url_type for the portal view and the title
// bar, as C atoi reads it.
TEST(PortalWireTest, NetUrlTypeChoosesTheBackEnd) {
    // Leading blanks and one sign are accepted, and reading stops at the first character that is
    // not a digit: "1abc" is 1, "0x1" is 0 and "- 1" is 0. Any result other than 0 means the
    // public back end, so -1 and 2 count as well. A number too large for an int must still choose
    // the public one.
    struct Case {
        const char* text;
        bool publicBackEnd;
    } cases[] = {{"1", true},    {"0", false},   {"2", true},   {"-1", true},  {" 1", true},
                 {"+1", true},   {"1abc", true}, {"abc", false}, {"", false},  {"00", false},
                 {"007", true},  {"0x1", false}, {"- 1", false}, {"99999999999999999999", true}};
    for (const Case& c : cases) EXPECT_EQ(c.publicBackEnd, PortalWire::publicBackEnd(c.text)) << c.text;
}

// Path and query play no part, and the scheme's letter case does not matter. Hosts are compared as
// written, without resolving names, so localhost is not 127.0.0.1. Addresses without a host, such
// as about:blank, never match the portal.
TEST(PortalWireTest, OriginsMatchOnSchemeHostAndPort) {
    const QUrl portal("http://127.0.0.1:18080/portal/");
    struct Case {
        const char* url;
        bool same;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18080/other/page?x=1", true}, {"HTTP://127.0.0.1:18080/", true},
        {"http://127.0.0.1:18081/portal/", false},       {"https://127.0.0.1:18080/portal/", false},
        {"http://localhost:18080/portal/", false},        {"file:///etc/passwd", false},
        {"about:blank", false},                           {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.same, PortalWire::sameOrigin(portal, QUrl(c.url))) << c.url;
    // A port left out counts as the scheme's default, so https without a port equals port 443.
    EXPECT_TRUE(PortalWire::sameOrigin(QUrl("https://a.example/"), QUrl("https://a.example:443/x")));
}

// Letters, digits, underscore and hyphen are accepted, but a hyphen may not come first. Dots and
// slashes are refused because the id becomes part of a file name and could otherwise point to
// another folder. The trailing newline in "x\n" is refused too, although a regular expression
// ending in $ can let one through.
TEST(PortalWireTest, UserIdsThatMayNameFiles) {
    for (const char* ok : {"user_1001", "A-b_9", "1"}) EXPECT_TRUE(PortalWire::isSafeUserId(ok)) << ok;
    for (const char* bad : {"", "../x", "a/b", "..", ".", "-x", "a b", "ä", "x\n"})
        EXPECT_FALSE(PortalWire::isSafeUserId(bad)) << bad;
    // The length limit is 64 characters, checked on both sides of the border.
    EXPECT_TRUE(PortalWire::isSafeUserId(std::string(64, 'a')));
    EXPECT_FALSE(PortalWire::isSafeUserId(std::string(65, 'a')));
}

// 1 lets the page load and 0 refuses it. 2 comes up only for a clicked link in the main frame that
// leads to another http or https origin; the same address reached by a redirect, a form or typing
// gives 1, and so does a link clicked in a subframe. A data address gets 1 in a subframe but 0 as
// a redirect of the main frame.
TEST(PortalWireTest, NavigationVerdicts) {
    const QUrl portal("http://127.0.0.1:18080/portal/");
    using P = QWebEnginePage;
    struct Case {
        const char* url;
        P::NavigationType type;
        bool main;
        int verdict;
    };
    const Case cases[] = {
        {"http://127.0.0.1:18080/portal/b", P::NavigationTypeLinkClicked, true, 1},
        {"http://127.0.0.1:18081/", P::NavigationTypeLinkClicked, true, 2},
        {"https://example.com/", P::NavigationTypeLinkClicked, true, 2},
        {"file:///etc/passwd", P::NavigationTypeLinkClicked, true, 0},
        // Other origins over http and https load (without the bridge).
        {"https://127.0.0.1:18080/portal/", P::NavigationTypeRedirect, true, 1},
        {"http://127.0.0.1:18081/", P::NavigationTypeRedirect, true, 1},
        {"http://127.0.0.1:18081/", P::NavigationTypeFormSubmitted, true, 1},
        {"http://127.0.0.1:18081/", P::NavigationTypeOther, true, 1},
        {"https://pay.example/", P::NavigationTypeLinkClicked, false, 1},
        {"https://pay.example/", P::NavigationTypeOther, false, 1},
        // Other schemes do not.
        {"file:///etc/passwd", P::NavigationTypeRedirect, true, 0},
        {"file:///etc/passwd", P::NavigationTypeOther, false, 0},
        {"ftp://127.0.0.1/x", P::NavigationTypeRedirect, true, 0},
        {"javascript:alert(1)", P::NavigationTypeOther, true, 0},
        {"qrc:/x", P::NavigationTypeOther, false, 0},
        {"about:blank", P::NavigationTypeOther, false, 1},
        {"data:text/html,x", P::NavigationTypeOther, false, 1},
        {"data:text/html,x", P::NavigationTypeRedirect, true, 0},
        {"http://127.0.0.1:18081/", P::NavigationTypeTyped, true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.verdict, GameWebPage::navigationVerdict(portal, QUrl(c.url), c.type, c.main)) << c.url;
    }
    EXPECT_EQ(1, GameWebPage::navigationVerdict(QUrl(), QUrl("file:///x"), P::NavigationTypeOther, true));
}

}  // namespace
