// The portal's launch requests read into a launch record: defaults, the keys
// of each launch kind, the answers and the failures.
#include <gtest/gtest.h>

#include <QJsonValue>

#include "view/gameframe/launchwire.h"

namespace {

// Every test here that needs a launch record builds it from this device. Its pixel value differs
// from the 1920*1080 that the defaults test expects, so a record that copied the device's screen
// would fail there.
T_DeviceInfo Device() {
    T_DeviceInfo d;
    d.os = "pc";
    d.sn = "SN";
    d.model = "M";
    d.version_code = "1050305";
    d.version_name = "1.5.3";
    d.manufacturer = "Maker";
    d.cpu = "CPU";
    d.pixel = "2560*1440";
    return d;
}

}  // namespace

TEST(LaunchWire, DefaultsBeforeThePagesKeys) {
    // The arguments come back as as_url, the device fields, user_token, device_id and launch_kind,
    // in that order. The other values checked below, such as display_grade 8, have no argument
    // behind them.
    const T_GameCloudParam r = LaunchWire::defaults("http://as", Device(), "tok", "dev-1", 2);
    EXPECT_EQ("http://as", r.as_url);
    EXPECT_EQ("CPU", r.cpu);
    EXPECT_EQ("1920*1080", r.pixel);  // not the device's screen
    EXPECT_EQ("tok", r.user_token);
    EXPECT_EQ("0", r.room_id);
    EXPECT_EQ("1", r.save_enable);
    EXPECT_EQ("0", r.play_queue_id);
    EXPECT_EQ(1, r.game_type);
    EXPECT_EQ(8, r.display_grade);
    EXPECT_EQ(2, r.launch_kind);
    EXPECT_EQ(nullptr, r.sdk_handle);
    EXPECT_EQ("dev-1", r.device_id);
    EXPECT_EQ("1080P", r.resolution);
}

// A key the text lacks leaves the default, so rows without "type" expect game_type 1. For kind 0
// the string "3" reads as 3 and "x" as 0, not as the default. For kind 2 the text's type 3 is not
// taken and 1 stays. The answer is "0" for type 4, while -1, 0, 1 and 3 give "1".
TEST(LaunchWire, ReadsEachKindsKeys) {
    struct Case {
        int kind;
        const char* text;
        LaunchWire::Result result;
        const char* failure;
        int gameType;
        bool isAuto;
        const char* answer;
    } cases[] = {
        {0, R"({"game_key":"g","type":1})", LaunchWire::Ok, "", 1, false, "1"},
        {0, R"({"game_key":"g","type":"3","isAuto":true})", LaunchWire::Ok, "", 3, true, "1"},
        {0, R"({"game_key":"g","type":4})", LaunchWire::Ok, "", 4, false, "0"},
        {0, R"({"game_key":"g","type":-1})", LaunchWire::Ok, "", -1, false, "1"},
        {0, R"({"game_key":"g","type":"x"})", LaunchWire::Ok, "", 0, false, "1"},
        {0, R"({"game_key":5})", LaunchWire::Ok, "", 1, false, "1"},
        {0, R"({"type":1})", LaunchWire::MissingKey, "game_key", 1, false, ""},
        {1, R"({"game_key":"g"})", LaunchWire::MissingKey, "sc_id", 1, false, ""},
        {2, R"({"game_key":"g","sc_id":"s","type":3})", LaunchWire::Ok, "", 1, false, "1"},
        {0, "[1]", LaunchWire::NotObject, "", 1, false, ""},
        {0, "{", LaunchWire::NotJson, "", 1, false, ""},
    };
    for (const Case& c : cases) {
        // A fresh record for each row, because read() writes into it and a value from the row
        // before would hide a missing default.
        T_GameCloudParam r = LaunchWire::defaults("", Device(), "", "", c.kind);
        QString failure;
        EXPECT_EQ(c.result, LaunchWire::read(c.text, c.kind, r, failure)) << c.text;
        // For a missing key, failure holds just the key's name.
        if (c.result == LaunchWire::MissingKey) {
            EXPECT_EQ(c.failure, failure.toStdString()) << c.text;
        }
        if (c.result == LaunchWire::NotJson) {
            EXPECT_TRUE(failure.startsWith(QString::fromUtf8("参数错误-"))) << c.text;
        }
        // The columns for game type, isAuto and answer count only in rows that expect Ok.
        if (c.result != LaunchWire::Ok) continue;
        EXPECT_EQ(c.gameType, r.game_type) << c.text;
        EXPECT_EQ(c.isAuto, r.isAuto) << c.text;
        EXPECT_EQ(c.answer, LaunchWire::playAnswer(r).toStdString()) << c.text;
    }
}

// The number 7 for room_id arrives as the text "7". The key sc_id is not read for kind 0, so its
// field stays empty, although kind 1 fails without it.
TEST(LaunchWire, PlayKeysGoIntoTheirFields) {
    T_GameCloudParam r = LaunchWire::defaults("", Device(), "", "", 0);
    QString failure;
    ASSERT_EQ(LaunchWire::Ok,
              LaunchWire::read(R"({"game_key":"g","room_id":7,"room_user_id":"u","save_time":"t","save_from":"f",)"
                               R"("archive_id":"a","save_enable":"0","play_queue_id":"q","game_platform":"p",)"
                               R"("gs_level":"l","sc_id":"ignored"})",
                               0, r, failure));
    EXPECT_EQ("g", r.game_key);
    EXPECT_EQ("7", r.room_id);
    EXPECT_EQ("u", r.room_user_id);
    EXPECT_EQ("t", r.save_time);
    EXPECT_EQ("f", r.save_from);
    EXPECT_EQ("a", r.archive_id);
    EXPECT_EQ("0", r.save_enable);
    EXPECT_EQ("q", r.play_queue_id);
    EXPECT_EQ("p", r.game_platform);
    EXPECT_EQ("l", r.gs_level);
    EXPECT_EQ("", r.sc_id);
}

// Strings are judged by their text: "0", "FALSE" and the empty string are false, while "1" and
// "yes" are true.
TEST(LaunchWire, IsAutoTruthiness) {
    struct Case {
        QJsonValue value;
        bool truthy;
    } cases[] = {{QJsonValue(true), true},   {QJsonValue(false), false}, {QJsonValue(1), true},
                 {QJsonValue(0), false},     {QJsonValue("1"), true},    {QJsonValue("0"), false},
                 {QJsonValue("FALSE"), false}, {QJsonValue(""), false},  {QJsonValue("yes"), true}};
    for (const Case& c : cases) EXPECT_EQ(c.truthy, LaunchWire::truthy(c.value)) << c.value.toVariant().toString().toStdString();
}
