// The back-end login's body and the reading of its reply, byte for byte.

#include "SdkLoading.h"

#include <gtest/gtest.h>

namespace {

// Keys are in alphabetical order and the line feed at the end belongs to the body. Only the fields
// set here vary; the other values come out without the caller giving them. The quotes inside the
// model have to be escaped.
TEST(SdkLoadingBody, AllTextsInKeyOrderOnOneLine) {
    SdkLoadingInfo info;
    info.channelId = "";
    info.deviceSerial = "0A1B2C";
    info.model = "\"Debian GNU/Linux 12 (bookworm)\" 12 64";
    info.screenWidth = 1920;
    info.screenHeight = 1080;
    info.timeStamp = "1765700000123456";
    info.token = "t0k";
    EXPECT_EQ(BuildSdkLoadingBody(info),
              "{\"channel_id\":\"\",\"decoder\":\"[]\",\"device_id\":\"nullptr\",\"manufacturer\":\"Windows\","
              "\"model\":\"\\\"Debian GNU/Linux 12 (bookworm)\\\" 12 64\",\"os\":\"pc\",\"pixel\":\"1920x1080\","
              "\"sn\":\"0A1B2C\",\"t\":\"1765700000123456\",\"token\":\"t0k\",\"version_code\":\"2040307\","
              "\"version_name\":\"2.4.3.7\"}\n");
}

TEST(SdkLoadingBody, NoScreenGivesZeroByZero) {
    // Nothing is filled in, so this pins what the untouched fields give: zero sizes and an empty
    // time stamp, with the key still present.
    SdkLoadingInfo info;
    const std::string body = BuildSdkLoadingBody(info);
    EXPECT_NE(body.find("\"pixel\":\"0x0\""), std::string::npos);
    EXPECT_NE(body.find("\"t\":\"\""), std::string::npos);
}

// The status is what the caller's variable holds afterwards; -7 means it was not written.
struct ReplyCase {
    const char* reply;
    bool parsed;
    int status;
};

TEST(SdkLoadingReply, StatusAsNumberOrWholeDecimalText) {
    // Any complete JSON counts as parsed, even an array or an object without a status, and then
    // gives 0. Text may start with a blank but must be a number to its end, so "12abc" is 0, not
    // 12. The fraction of 200.9 is dropped.
    const ReplyCase cases[] = {
        {"{\"status\":200,\"msg\":\"ok\"}\n", true, 200},
        {"{\"status\":\"200\"}", true, 200},
        {"{\"status\":\" 401\"}", true, 401},
        {"{\"status\":\"12abc\"}", true, 0},
        {"{\"status\":\"abc\"}", true, 0},
        {"{\"status\":null}", true, 0},
        {"{\"status\":[200]}", true, 0},
        {"{\"msg\":\"no status\"}", true, 0},
        {"[200]", true, 0},
        {"{\"status\":200.9}", true, 200},
        {"", false, -7},
        {"<html>bad gateway</html>", false, -7},
        {"{\"status\":200", false, -7},
    };
    for (const ReplyCase& c : cases) {
        // A start value that no reply yields tells "left alone" from "set to 0".
        int status = -7;
        EXPECT_EQ(ParseSdkLoadingReply(c.reply, &status), c.parsed) << c.reply;
        EXPECT_EQ(status, c.status) << c.reply;
    }
}

}  // namespace
