// The update check's rules as tables: interval, installed code, version
// comparison, accepted addresses and the installer's file name.
#include <gtest/gtest.h>

#include <QUrl>

#include <string>

#include "view/gameframe/updatewire.h"

namespace {

// An out-of-range interval is replaced, not clamped: 60000 is the lowest value kept, and 59999
// gives 3600000 rather than 60000. Leading digits are enough ("120000ms" reads as 120000), while
// 99999999999, too large for a 32-bit int, counts as unreadable.
TEST(UpdateWireTest, IntervalBelowAMinuteOrUnreadableTakesTheDefault) {
    struct Case {
        const char* text;
        long long ms;
    } cases[] = {{"3600000", 3600000}, {"7200000", 7200000}, {"60000", 60000}, {"59999", 3600000},
                 {"0", 3600000},       {"-5", 3600000},      {"", 3600000},     {"abc", 3600000},
                 {"120000ms", 120000}, {"99999999999", 3600000}};
    for (const Case& c : cases) EXPECT_EQ(c.ms, UpdateWire::intervalMs(c.text)) << c.text;
}

// Reading stops at the first character that is not a digit, so "1.5.3" gives 1 and not the
// fallback. A readable "0" stays 0; the second argument is returned just for text without a
// leading number or with one out of range.
TEST(UpdateWireTest, MissingOrUnreadableCodeIsTheProgramsOwn) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {{"1050305", 1050305}, {"1050306x", 1050306}, {"", 1050305}, {"abc", 1050305}, {"0", 0},
                 {"1.5.3", 1},         {"99999999999", 1050305}};
    for (const Case& c : cases) EXPECT_EQ(c.code, UpdateWire::installedCode(c.text, 1050305)) << c.text;
}

// Text of nothing but white space counts as missing, tabs and line ends included. Other text is
// shown as it stands and need not look like a version number, so "2.0 beta" keeps its inner space.
TEST(UpdateWireTest, MissingOrBlankVersionIsTheProgramsOwn) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {{"1.5.2", "1.5.2"}, {"", "1.5.3"}, {" ", "1.5.3"}, {"\t\r\n", "1.5.3"}, {"2.0 beta", "2.0 beta"}};
    for (const Case& c : cases) EXPECT_EQ(c.shown, UpdateWire::installedVersion(c.text, "1.5.3")) << c.text;
}

// Equal codes offer nothing, or an up-to-date client would be offered its own version again. An
// installed code of 0 is valid here: 1 is newer than it, 0 and -1 are not.
TEST(UpdateWireTest, OnlyAStrictlyHigherCodeIsOffered) {
    struct Case {
        int offered;
        int installed;
        bool newer;
    } cases[] = {{1050306, 1050305, true}, {1050305, 1050305, false}, {1050304, 1050305, false},
                 {1, 0, true},             {0, 0, false},             {-1, 0, false}};
    for (const Case& c : cases) EXPECT_EQ(c.newer, UpdateWire::isNewer(c.offered, c.installed)) << c.offered;
}

TEST(UpdateWireTest, AddressesAreHttpsOrLoopbackHttp) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {{"https://up.example.net/api", true}, {"http://127.0.0.1:8080", true}, {"http://[::1]:80/x", true},
                 {"http://up.example.net/api", false}, {"http://localhost/x", false},   {"ftp://127.0.0.1/x", false},
                 {"file:///tmp/x", false},             {"", false},                     {"https://", false},
                 {"http://10.0.0.1/x", false}};
    for (const Case& c : cases) EXPECT_EQ(c.ok, UpdateWire::isAllowedUrl(QUrl(c.url))) << c.url;
}

// An address that isAllowedUrl refuses yields no name, as the plain http row shows. Slashes and
// dots in the query do not count, but the path is judged with its escapes decoded: %2e%2e, %2F,
// %5C and %00 all lead to an empty name. Two dots in a row are refused even inside a name, as in
// "x..exe".
TEST(UpdateWireTest, InstallerFileNameIsTheLastPathElementOrNothing) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://cdn.example.net/a/b/setup_1.5.4.exe", "setup_1.5.4.exe"},
        {"https://cdn.example.net/setup_1.5.4.exe?sig=1/2&x=..", "setup_1.5.4.exe"},
        {"https://cdn.example.net/setup.sh#frag", "setup.sh"},
        {"http://127.0.0.1:9000/files/setup_1050306.sh", "setup_1050306.sh"},
        {"http://cdn.example.net/setup.exe", ""},
        {"https://cdn.example.net/", ""},
        {"https://cdn.example.net", ""},
        {"https://cdn.example.net/a/..", ""},
        {"https://cdn.example.net/a/%2e%2e", ""},
        {"https://cdn.example.net/a%2F..%2Fsetup.exe", ""},
        {"https://cdn.example.net/a%5C..%5Csetup.exe", ""},
        {"https://cdn.example.net/x..exe", ""},
        {"https://cdn.example.net/a%00b", ""},
        {"not a url", ""},
    };
    // The result is a QString; turning it into a std::string lets it be compared by content with
    // the literal, and an empty string stands for "no usable name".
    for (const Case& c : cases) EXPECT_EQ(c.name, UpdateWire::installerFileName(c.url).toStdString()) << c.url;
}

TEST(UpdateWireTest, RequestFormCarriesTheDeviceAndNoToken) {
    T_DeviceInfo device;
    device.os = "pc";
    device.sn = "SN-1";
    device.model = "BIOS 1.0";
    device.version_code = "1050305";
    device.version_name = "1.5.3";
    device.device_name = "\xb2\xe2\xca\xd4";  // "测试" in the local code page
    device.manufacturer = "maker";
    device.pixel = "1920*1080";
    // The whole form is compared, so an extra entry fails as surely as a missing one. The
    // manufacturer and pixel set above must not appear, and the device name must have been
    // converted to UTF-8.
    const UpdateWire::Form expected = {{"device_name", "测试"}, {"model", "BIOS 1.0"},      {"os", "pc"},
                                       {"sn", "SN-1"},          {"version_code", "1050305"}, {"version_name", "1.5.3"}};
    EXPECT_EQ(expected, UpdateWire::requestForm(device));
}

// A reply with the given "data" members (raw JSON text between the braces).
std::string Reply(const std::string& members, const std::string& head = R"("status":200,"msg":"ok",)") {
    // The head must end with its own comma, since "data" is joined straight onto it. With the
    // default head and no members the result is {"status":200,"msg":"ok","data":{}}.
    return "{" + head + R"("data":{)" + members + "}}";
}

// The flags are mixed on purpose of coverage: "is_force_upgrade" is a quoted "1", the other two
// are bare numbers. Tests below cut members out by searching this text, so it must stay free of
// spaces around colons and commas.
const char kFull[] =
    R"("version_code":1050306,"version_name":"1.5.4","version_url":"https://cdn.example.net/setup_1.5.4.exe",)"
    R"("title":"t","content":"新版本","is_tip":1,"is_force_upgrade":"1","is_hot_upgrade":0,"md5":"ABCDEF")";

TEST(UpdateWireTest, FullReplyFillsEveryFieldAndLogsTheRecord) {
    T_UPDATE update;
    UpdateWire::LogLines log;
    ASSERT_TRUE(UpdateWire::parseReply(Reply(kFull), &update, log));
    EXPECT_EQ(1050306, update.version_code);
    EXPECT_EQ("1.5.4", update.version_name);
    EXPECT_EQ("https://cdn.example.net/setup_1.5.4.exe", update.version_url);
    EXPECT_EQ("t", update.title);
    EXPECT_EQ("新版本", update.content);
    EXPECT_TRUE(update.is_tip);
    EXPECT_TRUE(update.is_force_upgrade);
    EXPECT_FALSE(update.is_hot_upgrade);
    EXPECT_EQ("ABCDEF", update.md5);
    // Order, count and level all matter in this comparison. Labels are padded to 16 characters,
    // the length of "is_force_upgrade", so the equals signs line up, and flags are logged as 1 or
    // 0.
    const UpdateWire::LogLines expected = {
        {0, "------------------------- update info --------------------------------"},
        {0, "version_code     = 1050306"},
        {0, "version_name     = 1.5.4"},
        {0, "version_url      = https://cdn.example.net/setup_1.5.4.exe"},
        {0, "title            = t"},
        {0, "content          = 新版本"},
        {0, "is_tip           = 1"},
        {0, "is_force_upgrade = 1"},
        {0, "is_hot_upgrade   = 0"},
        {0, "md5              = ABCDEF"},
        {0, "----------------------------------------------------------------------"}};
    EXPECT_EQ(expected, log);
}

TEST(UpdateWireTest, CodesAndFlagsReadFromTheirText) {
    // Both texts are pasted into the reply as raw JSON, so escaped quotes make a string and bare
    // text a number or a literal. Among these rows only 1, bare or quoted, sets a flag; true and 2
    // do not. An unreadable code becomes 0 here and the reply is still accepted.
    struct Case {
        const char* code;
        const char* flag;
        int version;
        bool set;
    } cases[] = {{"1050305", "1", 1050305, true},   {"\"1050305\"", "\"1\"", 1050305, true},
                 {"\"1.5.3\"", "true", 1, false}, {"\"abc\"", "0", 0, false},
                 {"-3", "2", -3, false},            {"1050305", "\"\"", 1050305, false}};
    for (const Case& c : cases) {
        // The remaining texts are empty but present, which is enough for parseReply: a member has
        // to exist, not to have content.
        const std::string members = std::string(R"("version_code":)") + c.code +
                                    R"(,"version_name":"","version_url":"","title":"","content":"","is_tip":)" +
                                    c.flag + R"(,"is_force_upgrade":)" + c.flag + R"(,"is_hot_upgrade":)" + c.flag +
                                    R"(,"md5":"")";
        T_UPDATE update;
        UpdateWire::LogLines log;
        ASSERT_TRUE(UpdateWire::parseReply(Reply(members), &update, log)) << members;
        EXPECT_EQ(c.version, update.version_code) << members;
        EXPECT_EQ(c.set, update.is_tip) << members;
        EXPECT_EQ(c.set, update.is_force_upgrade) << members;
        EXPECT_EQ(c.set, update.is_hot_upgrade) << members;
    }
}

TEST(UpdateWireTest, BadRepliesFailWithTheirLogLine) {
    // Cuts one member out of kFull, from its opening quote through the comma before the next
    // member; for "title" that is "title":"t", in full. The last member, "md5", has no comma after
    // it, so the one before it is dropped instead. The key must occur in kFull, otherwise erase
    // throws std::out_of_range.
    auto without = [](const std::string& key) {
        std::string members = kFull;
        const size_t at = members.find("\"" + key + "\":");
        const size_t end = members.find(",\"", at + 1);
        members.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (!members.empty() && members.back() == ',') members.pop_back();
        return Reply(members);
    };
    std::string nullTitle = kFull;
    // 11 is the length of "title":"t", so the member keeps its place and only its value turns into
    // null, which must be reported like a missing member.
    nullTitle.replace(nullTitle.find(R"("title":"t")"), 11, R"("title":null)");
    // The rows also fix the order of the checks: "msg" is required before the status is judged,
    // and a status other than 200 is reported before "data" is looked for. A quoted "200" passes
    // as 200, so that row gets as far as "data".
    struct Case {
        std::string reply;
        std::string line;
    } cases[] = {
        {R"({"msg":"ok","data":{}})", "Parse message failed! Cannot get [status]"},
        {R"({"status":200,"data":{}})", "Parse message failed! Cannot get [msg]"},
        {R"({"status":500,"data":{}})", "Parse message failed! Cannot get [msg]"},
        {R"({"status":500,"msg":"busy"})", "get update info is error. busy"},
        {R"({"status":"200","msg":"ok"})", "Parse message failed! Cannot get [data]"},
        {R"({"status":200,"msg":"ok","data":null})", "Parse message failed! Cannot get [data]"},
        {Reply(""), "Parse message failed! Cannot get [version_code]"},
        {without("version_name"), "Parse message failed! Cannot get [version_name]"},
        {without("version_url"), "Parse message failed! Cannot get [version_url]"},
        {without("title"), "Parse message failed! Cannot get [title]"},
        {Reply(nullTitle), "Parse message failed! Cannot get [title]"},
        {without("content"), "Parse message failed! Cannot get [content]"},
        {without("is_tip"), "Parse message failed! Cannot get [is_tip]"},
        {without("is_force_upgrade"), "Parse message failed! Cannot get [is_force_upgrade]"},
        {without("is_hot_upgrade"), "Parse message failed! Cannot get [is_hot_upgrade]"},
        {without("md5"), "Parse message failed! Cannot get [md5]"},
    };
    for (const Case& c : cases) {
        T_UPDATE update;
        // A marker that must survive the failure. In the later rows, such as a missing "md5", a
        // good version_name has been read before the fault, so it may not reach the caller's
        // record until the reply has proved complete.
        update.version_name = "untouched";
        UpdateWire::LogLines log;
        EXPECT_FALSE(UpdateWire::parseReply(c.reply, &update, log)) << c.reply;
        // Must be an ASSERT, because log[0] is read next and would be out of bounds on an empty
        // log.
        ASSERT_EQ(1u, log.size()) << c.reply;
        EXPECT_EQ(4, log[0].first) << c.reply;
        EXPECT_EQ(c.line, log[0].second) << c.reply;
        EXPECT_EQ("untouched", update.version_name) << c.reply;
    }
}

TEST(UpdateWireTest, UnreadableRepliesAreExceptions) {
    // Valid JSON of the wrong shape belongs here too: an array at the top or as "data" is an
    // exception, whereas a null "data" gets the ordinary "Cannot get [data]" line.
    const char* replies[] = {"not json", "[1,2]", R"({"status":200,"msg":"ok","data":[1]})", "", "{\"status\":"};
    for (const char* reply : replies) {
        T_UPDATE update;
        UpdateWire::LogLines log;
        EXPECT_FALSE(UpdateWire::parseReply(reply, &update, log)) << reply;
        ASSERT_EQ(1u, log.size()) << reply;
        // rfind with position 0 can match only at the start, so this is a prefix test; the
        // exception's own text after it is left open.
        EXPECT_EQ(0u, log[0].second.rfind("get update exception: ", 0)) << log[0].second;
    }
}

}  // namespace
