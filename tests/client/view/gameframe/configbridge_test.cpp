// The configuration bridge's rules as tables: acceptable and secret keys, acceptable
// contents, the section that "is_server" selects, the "pixel" translations
// and the reading of "auto_start".
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include "view/gameframe/configbridge.h"

namespace {

// Each key gets its own check with the key as the message, so a failure names the row that broke.
// The accepted rows hold only ASCII letters of either case, digits and underscores, and even a
// lone "_" passes.
TEST(ConfigBridgeTest, AnyKeyTheStoreCanHoldIsAccepted) {
    for (const char* key : {"pixel", "fps", "password", "device_name", "volume", "theme", "Pixel", "key_4",
                            "user_token", "a", "_", "x9_Y"}) {
        EXPECT_TRUE(ConfigBridge::isAcceptableKey(key)) << key;
    }
    // The length limit is inclusive: 64 characters pass and 65 do not.
    EXPECT_TRUE(ConfigBridge::isAcceptableKey(QString(64, 'k')));
    EXPECT_FALSE(ConfigBridge::isAcceptableKey(QString(65, 'k')));
    // A key is refused as a whole, not trimmed or cut: "pixel " fails although "pixel" passes.
    for (const char* key : {"", "pixel ", " pixel", "a=b", "[CLISetting]", "pixel\nuser_token", "a\rb", "../x",
                            "a.b", "a-b", "a]b", "音量"}) {
        EXPECT_FALSE(ConfigBridge::isAcceptableKey(QString::fromUtf8(key))) << key;
    }
    // The NUL is joined in as a QChar because a plain C string in the table above would end at it
    // and test only "a".
    EXPECT_FALSE(ConfigBridge::isAcceptableKey(QString("a") + QChar(0) + "b"));
}

// Matching ignores case and looks at the end of the key, so "share_TOKEN" is secret while
// "tokens_left" and "password_hint", which merely begin with such a word, are not.
TEST(ConfigBridgeTest, SecretKeysAreTheirNamesAndEndings) {
    for (const char* key : {"password", "Password", "turn_password", "token", "user_token", "share_TOKEN"}) {
        EXPECT_TRUE(ConfigBridge::isSecretKey(key)) << key;
        EXPECT_EQ("****", ConfigBridge::loggedValue(key, "abcd")) << key;
    }
    for (const char* key : {"tokens_left", "password_hint", "volume", "fps"}) {
        EXPECT_FALSE(ConfigBridge::isSecretKey(key)) << key;
        EXPECT_EQ("abcd", ConfigBridge::loggedValue(key, "abcd")) << key;
    }
}

// The limit is 4096 bytes of UTF-8, not characters: 1365 three-byte characters (4095 bytes) would
// still fit. Brackets, "=" and spaces are fine within a single line.
TEST(ConfigBridgeTest, ContentsWithLineBreaksNulOrTooLongAreRefused) {
    struct Case {
        QString content;
        bool ok;
    } cases[] = {
        {"", true},
        {"2160P", true},
        {QString::fromUtf8("测试 = [x]"), true},
        {QString(4096, 'a'), true},
        {QString(4097, 'a'), false},
        // 1366 three-byte characters are 4098 bytes of UTF-8.
        {QString(1366, QChar(0x6d4b)), false},
        {"a\rb", false},
        {"a\nb", false},
        {QString("a") + QChar(0) + "b", false},
        {"\n[CLISetting]\nuser_token=x", false},
    };
    // The message is the length, which keeps the 4097-character row from flooding the output; the
    // three-character rows therefore look alike when they fail.
    for (const Case& c : cases) EXPECT_EQ(c.ok, ConfigBridge::isAcceptableContent(c.content)) << c.content.size();
}

// The value is read as a number: 0 selects Client, 1 Server, anything else Other. Text that is no
// number, null and an array count as 0, and 1.5 is not cut down to 1, so it lands in Other.
TEST(ConfigBridgeTest, IsServerSelectsTheSection) {
    using S = ConfigBridge::Section;
    struct Case {
        QJsonValue value;
        S section;
    } cases[] = {
        {QJsonValue(1), S::Server},     {QJsonValue(0), S::Client},       {QJsonValue(2), S::Other},
        {QJsonValue(-1), S::Other},     {QJsonValue("1"), S::Server},     {QJsonValue("0"), S::Client},
        {QJsonValue("abc"), S::Client}, {QJsonValue(1.5), S::Other},      {QJsonValue(true), S::Server},
        {QJsonValue(false), S::Client}, {QJsonValue(), S::Client},        {QJsonValue("-3"), S::Other},
        {QJsonValue(1.0), S::Server},   {QJsonValue(QJsonArray{1}), S::Client},
    };
    // The message shows the value as text, so the number 1 and the string "1" print the same.
    for (const Case& c : cases) EXPECT_EQ(c.section, ConfigBridge::sectionOf(c.value)) << c.value.toVariant().toString().toStdString();
    EXPECT_EQ("SVRSetting", ConfigBridge::sectionName(S::Server));
    EXPECT_EQ("CLISetting", ConfigBridge::sectionName(S::Client));
    EXPECT_EQ("Other", ConfigBridge::sectionName(S::Other));
    // Both the section and the key decide: "device_name" is in the common file for Client alone,
    // and "pixel" is not there even for Client.
    EXPECT_TRUE(ConfigBridge::inCommonFile(S::Client, "device_name"));
    EXPECT_FALSE(ConfigBridge::inCommonFile(S::Server, "device_name"));
    EXPECT_FALSE(ConfigBridge::inCommonFile(S::Other, "device_name"));
    EXPECT_FALSE(ConfigBridge::inCommonFile(S::Client, "pixel"));
}

// Towards the store "2k" and "2K" both become "1440P"; on the way back that gives "2K", so the
// page's lower case is not kept. Values without a translation, including "2K " with its trailing
// space, pass through unchanged.
TEST(ConfigBridgeTest, PixelTranslations) {
    struct Case {
        const char* page;
        const char* stored;
    } toStore[] = {{"2K", "1440P"}, {"2k", "1440P"}, {"4K", "2160P"}, {"4k", "2160P"},
                   {"1080P", "1080P"}, {"auto", "auto"}, {"2K ", "2K "}, {"", ""}};
    for (const Case& c : toStore) EXPECT_EQ(c.stored, ConfigBridge::pixelToStore(c.page)) << c.page;
    // The way back is case-sensitive: "1440P" is translated, "1440p" is left as it is.
    struct Back {
        const char* stored;
        const char* page;
    } toPage[] = {{"1440P", "2K"}, {"2160P", "4K"}, {"1440p", "1440p"}, {"2160p", "2160p"},
                  {"1080P", "1080P"}, {"auto", "auto"}, {"", ""}};
    for (const Back& c : toPage) EXPECT_EQ(c.page, ConfigBridge::pixelToPage(c.stored)) << c.stored;
}

// The leading number must be exactly 1: "1x" and "01" read as 1 and are on, while "10" reads as 10
// and "true" has no number, so both are off.
TEST(ConfigBridgeTest, AutoStartReadsTheLeadingNumber) {
    struct Case {
        const char* stored;
        bool on;
    } cases[] = {{"1", true}, {"1x", true}, {"01", true}, {"+1", true}, {"", false}, {"0", false},
                 {"x1", false}, {"10", false}, {"11", false}, {"-1", false}, {"true", false}, {"2", false}};
    for (const Case& c : cases) EXPECT_EQ(c.on, ConfigBridge::autoStartOn(c.stored)) << c.stored;
    // Storing is stricter than reading: only the exact text "1" is stored as "1". "1x" and "01"
    // would read as on, yet are stored as "0".
    EXPECT_EQ("1", ConfigBridge::autoStartToStore("1"));
    for (const char* content : {"true", "0", "", "1x", " 1", "01"}) {
        EXPECT_EQ("0", ConfigBridge::autoStartToStore(content)) << content;
    }
}

// The mask has one asterisk per character, so an empty password logs as empty text. The key
// decides, not the value: "secret" under "pixel" is logged as it stands.
TEST(ConfigBridgeTest, PasswordsAreLoggedAsAsterisks) {
    EXPECT_EQ("******", ConfigBridge::loggedValue("password", "secret"));
    EXPECT_EQ("", ConfigBridge::loggedValue("password", ""));
    EXPECT_EQ("secret", ConfigBridge::loggedValue("pixel", "secret"));
}

// Names match exactly, case included: "sn" is a device fact and "SN" is not.
TEST(ConfigBridgeTest, DeviceFacts) {
    for (const char* key : {"sn", "model", "version_code", "version_name", "os"}) {
        EXPECT_TRUE(ConfigBridge::isDeviceFact(key)) << key;
    }
    for (const char* key : {"device_name", "pixel", "SN", "manufacturer", "cpu"}) {
        EXPECT_FALSE(ConfigBridge::isDeviceFact(key)) << key;
    }
}

}  // namespace
