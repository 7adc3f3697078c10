/*
 * Checks the conversions between UTF-8, CP936 and UTF-16 by comparing exact bytes in each
 * direction. Well-formed texts must survive a round trip, while the lenient conversions put "?" in
 * place of what they cannot convert and carry on with the rest. The Exact forms instead return
 * false and leave the output string alone. Path conversion is checked separately, because a CP936
 * character may contain the byte of a backslash. The last test runs the conversions from several
 * threads at once.
 */
#include "codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// "启动程序" in UTF-8 and in CP936.
const std::string kUtf8 = "\xe5\x90\xaf\xe5\x8a\xa8\xe7\xa8\x8b\xe5\xba\x8f";
// Two bytes per character here against three in UTF-8, so the four characters take 8 bytes instead
// of 12.
const std::string kAnsi = "\xc6\xf4\xb6\xaf\xb3\xcc\xd0\xf2";

TEST(CodePage, ChineseTextBothWays) {
    EXPECT_EQ(win::AnsiToUtf8(kAnsi), kUtf8);
    EXPECT_EQ(win::Utf8ToAnsi(kUtf8), kAnsi);
    // The plain literal equals kUtf8 only while the compiler reads and stores this source as
    // UTF-8, so this line also guards the literals used further down.
    EXPECT_EQ(win::Utf8ToAnsi("启动程序"), kAnsi);
}

TEST(CodePage, MixedTextRoundTrips) {
    const std::string texts[] = {"Vellmar漫游", "前程序只支持win7-x64及以上系统，无法继续执行！", "a=1&b=二", "plain ascii",
                                 "\xe2\x82\xac 5"};  // the euro sign is 0x80 in CP936
    for (const std::string& text : texts) {
        std::string ansi = win::Utf8ToAnsi(text);
        // No input contains "?", and 0x3F is not a valid CP936 trail byte, so finding one means
        // that a character was replaced.
        EXPECT_EQ(ansi.find('?'), std::string::npos) << text;
        EXPECT_EQ(win::AnsiToUtf8(ansi), text);
        EXPECT_EQ(win::WideToUtf8(win::Utf8ToWide(text)), text);
        EXPECT_EQ(win::WideToAnsi(win::AnsiToWide(ansi)), ansi);
    }
    // The round trip above would accept any reversible encoding of the euro sign; this pins the
    // single byte.
    EXPECT_EQ(win::Utf8ToAnsi("\xe2\x82\xac"), "\x80");
}

TEST(CodePage, WideFormsAreUtf16) {
    EXPECT_EQ(win::Utf8ToWide(kUtf8), u"启动程序");
    EXPECT_EQ(win::AnsiToWide(kAnsi), u"启动程序");
    EXPECT_EQ(win::WideToAnsi(u"启动程序"), kAnsi);
    EXPECT_EQ(win::WideToUtf8(u"Vellmar漫游"), "Vellmar漫游");
    // A character outside the basic plane is a surrogate pair.
    EXPECT_EQ(win::Utf8ToWide("\xf0\x9f\x98\x80"), std::u16string({0xD83D, 0xDE00}));
    // The two units must join into one character: 0xD83D gives 0x3D << 10 and 0xDE00 gives 0x200,
    // which with 0x10000 added make U+1F600, four bytes in UTF-8.
    EXPECT_EQ(win::WideToUtf8(std::u16string({0xD83D, 0xDE00})), "\xf0\x9f\x98\x80");
}

TEST(CodePage, EmptyTexts) {
    EXPECT_EQ(win::AnsiToUtf8(""), "");
    EXPECT_EQ(win::Utf8ToAnsi(""), "");
    EXPECT_EQ(win::AnsiToWide(""), u"");
    EXPECT_EQ(win::WideToAnsi(u""), "");
    EXPECT_EQ(win::LocalPathToFs(""), "");
}

// One row of the table below. The converter is a function pointer, so a single loop covers both
// directions, and the description names the row that failed.
struct BadCase {
    const char* what;
    std::string (*convert)(const std::string&);
    std::string input;
    std::string output;
};

TEST(CodePage, BadBytesBecomeQuestionMarks) {
    // Literals such as "a\xff" "b" are split because a hex escape takes every hex digit after it,
    // and "b" is one. In the row with "0" after the lead byte, 0x30 is below the trail range, so
    // only the lead byte becomes "?" and the "0" stays.
    const BadCase cases[] = {
        {"byte that is no CP936 lead", win::AnsiToUtf8, "a\xff" "b", "a?b"},
        {"lead byte cut off at the end", win::AnsiToUtf8, "ab\xc6", "ab?"},
        {"lead byte without a trail byte", win::AnsiToUtf8, "\xc6" "0" + kAnsi, "?0" + kUtf8},
        {"character CP936 lacks, one '?'", win::Utf8ToAnsi, "a\xf0\x9f\x98\x80" "b", "a?b"},
        {"Korean text CP936 lacks", win::Utf8ToAnsi, "\xed\x95\x9c" "x", "?x"},
        {"UTF-8 lead without continuation", win::Utf8ToAnsi, "a\xc3" "b", "a?b"},
        {"stray continuation byte", win::Utf8ToAnsi, "a\x80" "b", "a?b"},
        {"cut-off UTF-8 at the end", win::Utf8ToAnsi, kUtf8 + "\xe5", kAnsi + "?"},
        {"text after a bad byte still converts", win::AnsiToUtf8, "\xff" + kAnsi + "\xff", "?" + kUtf8 + "?"},
    };
    for (const BadCase& c : cases) {
        EXPECT_EQ(c.convert(c.input), c.output) << c.what;
    }
}

TEST(CodePage, BadWideUnitsBecomeQuestionMarks) {
    EXPECT_EQ(win::WideToAnsi(std::u16string({u'a', 0xD800, u'b'})), "a?b");           // lone high surrogate
    EXPECT_EQ(win::WideToUtf8(std::u16string({u'a', 0xDC00, u'b'})), "a?b");           // lone low surrogate
    // A surrogate pair is one character, so it gives one "?" and not one for each unit.
    EXPECT_EQ(win::WideToAnsi(std::u16string({u'x', 0xD83D, 0xDE00, u'y'})), "x?y");   // no CP936 form
    EXPECT_EQ(win::Utf8ToWide("a\xff" "b"), u"a?b");
    EXPECT_EQ(win::AnsiToWide("a\xff" "b"), u"a?b");
}

TEST(CodePage, LocalPathKeepsTrailBytesThatLookLikeSeparators) {
    // "乗" is 0x81 0x5C in CP936: its second byte is the code of "\".
    const std::string ansi = "C:\\\xd3\xce\xcf\xb7\\\x81\x5c.txt";  // C:\游戏\乗.txt
    EXPECT_EQ(win::AnsiToUtf8("\x81\x5c"), "乗");
    // Separators have to be swapped on decoded text. Doing it on the CP936 bytes would turn 81 5C
    // into 81 2F and destroy the character, while the two real backslashes must still become "/".
    EXPECT_EQ(win::LocalPathToFs(ansi), "C:/游戏/乗.txt");
    EXPECT_EQ(win::LocalPathToFs("log\\a.log"), "log/a.log");
}

// Names that must arrive as they are: converted whole, or refused.
TEST(CodePage, ExactConversionRefusesWhatHasNoForm) {
    // The cp936 field matters only where fits is true; the refused rows leave it empty and the
    // loop does not read it.
    struct Case {
        const char* utf8;
        bool fits;
        const char* cp936;
    };
    const Case cases[] = {
        {"中文.txt", true, "\xd6\xd0\xce\xc4.txt"},
        {"plain.bin", true, "plain.bin"},
        {"", true, ""},
        {"\xe4\xb9\x97", true, "\x81\x5c"},    // 乗: a trail byte that looks like "\"
        {"a\xf0\x9f\x98\x80.txt", false, ""},  // an emoji has no CP936 form
        {"\xed\x95\x9c.txt", false, ""},       // nor has a Hangul syllable
        {"bad\xff", false, ""},                // not UTF-8
    };
    for (const Case& c : cases) {
        // The starting value shows whether a refused conversion wrote to its output: after a
        // refusal it must still read "kept", with no partial result.
        std::string out = "kept";
        EXPECT_EQ(c.fits, win::Utf8ToAnsiExact(c.utf8, &out)) << c.utf8;
        EXPECT_EQ(c.fits ? std::string(c.cp936) : std::string("kept"), out) << c.utf8;
        // A refused text has no CP936 form, so there is nothing to convert back.
        if (!c.fits) continue;
        std::string back = "kept";
        EXPECT_TRUE(win::AnsiToUtf8Exact(c.cp936, &back));
        EXPECT_EQ(std::string(c.utf8), back);
    }
    std::string out = "kept";
    EXPECT_FALSE(win::AnsiToUtf8Exact("a\xff", &out));  // no CP936 character
    EXPECT_EQ("kept", out);
}

TEST(CodePage, ThreadsConvertIndependently) {
    std::vector<std::thread> threads;
    // One counter per thread, sized before any thread starts and not resized, so the threads write
    // to separate elements and need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing it; the counters are
        // captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 500; ++i) {
                if (win::AnsiToUtf8(kAnsi) != kUtf8) ++failures[t];
                // The character without a CP936 form makes the replacement path run concurrently
                // too, not just the plain conversions.
                if (win::Utf8ToAnsi("a\xf0\x9f\x98\x80" + kUtf8) != "a?" + kAnsi) ++failures[t];
                if (win::Utf8ToWide(kUtf8) != u"启动程序") ++failures[t];
            }
        });
    }
    // The counters may be read only after every thread has ended.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
