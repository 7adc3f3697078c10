// Code-page conversions and the C-string helpers; the version getters.
#include <gtest/gtest.h>

#include <cstring>

#include "other/appversion.h"
#include "other/stringfunc.h"

// Checks the conversions against one text written out in CP936, UTF-8 and UTF-16, so both
// directions must give exact bytes, then the limits of the C-string helpers and the version
// getters. The local code page is expected to be CP936 throughout.
TEST(ClientStringFunc, ConvertsBetweenTheLocalCodePageUtf8AndUtf16) {
    const std::string cp936 = "\xD6\xD0\xCE\xC4 abc";  // 中文 abc
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 abc";
    EXPECT_EQ(AnsiToUtf8(cp936.c_str()), utf8);
    EXPECT_EQ(AnsiToUtf8(cp936), utf8);
    EXPECT_EQ(Utf8ToAnsi(utf8.c_str()), cp936);
    EXPECT_EQ(AnsiToUtf8Wide(cp936.c_str()), utf8);
    EXPECT_EQ(AnsiToWide(cp936.c_str()), u"中文 abc");
    EXPECT_EQ(AnsiStringToWide(cp936), u"中文 abc");
    EXPECT_EQ(Utf8ToWide(utf8.c_str()), u"中文 abc");
    EXPECT_EQ(WideToAnsi(u"中文 abc"), cp936);
    EXPECT_EQ(WideToUtf8(u"中文 abc"), utf8);
    EXPECT_EQ(WideToLocal(u"中文 abc"), cp936);
    EXPECT_EQ(WideStringToLocal(u"中文 abc"), cp936);
}

TEST(ClientStringFunc, EmptyNullAndUnmappableInput) {
    // The cast selects the pointer overload; null is treated as empty text.
    EXPECT_EQ(AnsiToUtf8(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(Utf8ToAnsi(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(WideToAnsi(nullptr), "");
    EXPECT_EQ(AnsiToUtf8(""), "");
    // A character CP936 lacks becomes its default character.
    EXPECT_EQ(Utf8ToAnsi("a\xF0\x9F\x98\x80" "b"), "a?b");
}

TEST(ClientStringFunc, WideToAnsiBufferNeverWritesPastTheBuffer) {
    char buf[8];
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(WideToAnsiBuffer(u"中文", buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "\xD6\xD0\xCE\xC4");
    char small[4];
    memset(small, 'x', sizeof(small));
    // Four bytes of text and the terminator need five, so the call returns -1 and leaves the
    // buffer untouched. On success the returned 4 excludes the terminator.
    EXPECT_EQ(WideToAnsiBuffer(u"中文", small, sizeof(small)), -1);
    EXPECT_EQ(std::string(small, 4), "xxxx");
}

TEST(ClientStringFunc, LeftMidRight) {
    char d[32];
    EXPECT_STREQ(StrLeft(d, "abcdef", 3), "abc");
    EXPECT_STREQ(StrLeft(d, "ab", 5), "ab");
    EXPECT_STREQ(StrRight(d, "abcdef", 2), "ef");
    EXPECT_STREQ(StrRight(d, "ab", 9), "ab");
    // The count comes before the zero-based start, so 2 from 1 is "bc".
    EXPECT_STREQ(StrMid(d, "abcdef", 2, 1), "bc");
    EXPECT_STREQ(StrMid(d, "abcdef", 10, 4), "ef");
    // A negative start is taken as 0.
    EXPECT_STREQ(StrMid(d, "abcdef", 2, -3), "ab");
    EXPECT_STREQ(StrMid(d, "abcdef", 2, 6), "");
    // A start at the very end (6) gives empty text; one beyond it gives null.
    EXPECT_EQ(StrMid(d, "abcdef", 2, 7), nullptr);
}

TEST(AppVersion, CodeAndName) {
    EXPECT_EQ(GetVersionCode(), "1050305");
    EXPECT_EQ(GetVersionName(), "1.5.3");
}
