// The update check's rules as tables: interval, installed code, version
// comparison, accepted addresses and the installer's file name.
#include <gtest/gtest.h>

#include <QUrl>

#include "view/gameframe/updatewire.h"

namespace {

TEST(UpdateWireTest, IntervalBelowAMinuteOrUnreadableTakesTheDefault) {
    struct Case {
        const char* text;
        long long ms;
    } cases[] = {{"3600000", 3600000}, {"7200000", 7200000}, {"60000", 60000}, {"59999", 3600000},
                 {"0", 3600000},       {"-5", 3600000},      {"", 3600000},     {"abc", 3600000},
                 {"120000ms", 120000}, {"99999999999", 3600000}};
    for (const Case& c : cases) EXPECT_EQ(c.ms, UpdateWire::intervalMs(c.text)) << c.text;
}

TEST(UpdateWireTest, MissingOrUnreadableCodeIsTheProgramsOwn) {
    struct Case {
        const char* text;
        int code;
    } cases[] = {{"1050305", 1050305}, {"1050306x", 1050306}, {"", 1050305}, {"abc", 1050305}, {"0", 0},
                 {"1.5.3", 1},         {"99999999999", 1050305}};
    for (const Case& c : cases) EXPECT_EQ(c.code, UpdateWire::installedCode(c.text, 1050305)) << c.text;
}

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
    for (const Case& c : cases) EXPECT_EQ(c.name, UpdateWire::installerFileName(c.url).toStdString()) << c.url;
}

}  // namespace
