// The assistant's pure parts over tables: the login text and its inverse
// (every byte value, lengths around the old line-break point, exact bytes),
// the run path and arguments, the platform check and both stored-list forms
// with hostile names. Qt's own Base64 serves as the independent reference.
#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <vector>

#include "view/gamesetting/gamesettingassistantwire.h"

using W = GameSettingAssistantWire;

namespace {

// The scramble written out once more, by the letter of the rule.
std::string Reference(const std::string& bytes, int step) {
    // Subtracts a growing offset from each byte, step for the first, twice step for the second and
    // so on, modulo 256, and puts the result into Base64.
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The remainder keeps the sign of a negative value in C++, hence the 256 added below. A
        // first byte of 0 with step 3 gives -3, which becomes 253, or FD.
        const int v = (static_cast<unsigned char>(bytes[i]) - static_cast<int>(i + 1) * step) % 256;
        s += static_cast<char>(v < 0 ? v + 256 : v);
    }
    // The length is passed along because scrambled bytes may be 0, where a plain C string would
    // end.
    const QByteArray b64 = QByteArray(s.data(), static_cast<int>(s.size())).toBase64();
    return std::string(b64.constData(), static_cast<size_t>(b64.size()));
}

// Builds a string from numbers, so that a text may hold zero bytes without being cut short.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

}  // namespace

// Fixed texts, worked out by hand, hold the format to exact bytes in both directions; a round trip
// alone would also pass if encoder and decoder shared a mistake.
TEST(AssistantLoginText, ExactBytes) {
    const struct {
        std::string plain;
        int step;
        const char* text;
    } cases[] = {
        {"", 3, ""},
        {"a", 3, "Xg=="},                  // 0x61 - 3 = 0x5E
        {"abc", 3, "Xlxa"},                // 5E 5C 5A
        {"ab", 1, "YGA="},                 // 60 60
        {Bytes({3}), 3, "AA=="},           // a scrambled 0 is kept
        {Bytes({3, 0x61, 9}), 3, "AFsA"},  // 00 5B 00: nothing cut at the 0
        {Bytes({0, 0, 0}), 3, "/fr3"},     // wraps below 0: FD FA F7
        {"\xe6\xb8\xb8", 3, "47Kv"},       // UTF-8 bytes: E3 B2 AF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, W::encodeLoginText(c.plain, c.step)) << c.text;
        std::string back;
        ASSERT_TRUE(W::decodeLoginText(c.text, &back, c.step)) << c.text;
        EXPECT_EQ(c.plain, back) << c.text;
    }
}

// Four bytes fill one Base64 group of three and start a second, padded one, so each value is tried
// in every place of a full group and next to padding. With step 3, a 0 in the last place becomes 0
// - 12, that is 244.
TEST(AssistantLoginText, EveryByteValueAtEveryPositionOfAShortText) {
    for (int v = 0; v < 256; ++v) {
        for (size_t pos = 0; pos < 4; ++pos) {
            std::string plain(4, 'x');
            plain[pos] = static_cast<char>(v);
            const std::string text = W::encodeLoginText(plain);
            ASSERT_EQ(Reference(plain, W::kLoginStep), text) << v << " at " << pos;
            std::string back;
            ASSERT_TRUE(W::decodeLoginText(text, &back));
            ASSERT_EQ(plain, back) << v << " at " << pos;
        }
    }
}

TEST(AssistantLoginText, LengthsAroundFiftyFourAndBeyondHaveNoLineBreak) {
    // 54 bytes make exactly 72 Base64 characters, and 55 make 76. The lengths from 255 up also
    // take the offset past 256 several times: with step 3 it first exceeds 255 at the 86th byte,
    // where it is 258.
    for (size_t n : {1u, 2u, 3u, 52u, 53u, 54u, 55u, 56u, 57u, 72u, 255u, 256u, 257u, 600u}) {
        std::string plain;
        // The factor 37 is odd, so any 256 bytes in a row contain each byte value once.
        for (size_t i = 0; i < n; ++i) plain += static_cast<char>((i * 37 + 11) & 0xFF);
        const std::string text = W::encodeLoginText(plain);
        EXPECT_EQ(Reference(plain, W::kLoginStep), text) << n;
        // Four characters for each started group of three: 55 bytes give 57 / 3 = 19 groups and 76
        // characters.
        EXPECT_EQ((n + 2) / 3 * 4, text.size()) << n;
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << n;
        std::string back;
        ASSERT_TRUE(W::decodeLoginText(text, &back)) << n;
        EXPECT_EQ(plain, back) << n;
    }
}

// Refused are wrong lengths, misplaced padding, foreign characters and line breaks. "Xh==" is
// refused because its unused low bits are not zero; the same byte is properly written "Xg==". The
// output must keep its former value in each case.
TEST(AssistantLoginText, TheInverseRefusesWhatIsNoPlainBase64) {
    const char* bad[] = {"A",        "AB",   "ABC",   "A===", "AB=C",  "Xg==\r\n",
                         "Xg==Xg==", "Xh==", "Xlw=x", "Xl x", "Xl\nx", "Xlx!"};
    for (const char* t : bad) {
        std::string out = "untouched";
        EXPECT_FALSE(W::decodeLoginText(t, &out)) << t;
        EXPECT_EQ("untouched", out) << t;
    }
}

TEST(AssistantRunRequest, PathOnlyForAPlainPlatform) {
    // The platform is a std::string, so that the last case can hold a zero byte in the middle.
    const struct {
        std::string platform;
        bool plain;
    } cases[] = {
        {"steam", true},
        {"Game_Hub-2.0", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"Epic Games", true},
        {"Battle.net", true},
        {"EA app 2", true},
        {"\xe8\x85\xbe\xe8\xae\xaf\xe6\xb8\xb8\xe6\x88\x8f", true},  // four ideographs
        {"\xe4\xb8\x80", true},                                      // U+4E00, the first
        {"\xe9\xbe\xbf", true},                                      // U+9FBF
        {"a b", true},
        {" steam", false},
        {"steam ", false},
        {" ", false},
        {"a  b", false},
        {"a\tb", false},
        {"\xe3\x80\x80", false},      // U+3000, the ideographic space
        {"\xef\xbc\x8f", false},      // U+FF0F, a full-width slash
        {"\xe4\xb8", false},          // cut short
        {"a\xe4\xb8", false},         // cut short at the end
        {"\xe4\x38\x80", false},      // no continuation byte
        {"\xe4\xb8\x80\x80", false},  // a stray continuation byte
        {"\xc3\xa9", false},          // other letters
        {"a/b", false},
        {"a\\b", false},
        {"a\nb", false},
        {"a;b", false},
        {"a%2Fb", false},
        {"a\"b", false},
        {"\xe6\xb8\xb8", true},
        {std::string("a\0b", 3), false},
    };
    // The check and the path builder must agree on each name. A refused name leaves the path as it
    // was, so a caller has to look at the result before using it.
    for (const auto& c : cases) {
        EXPECT_EQ(c.plain, W::isPlainPlatform(c.platform)) << c.platform;
        std::string path = "untouched";
        EXPECT_EQ(c.plain, W::buildRunPath(c.platform, &path)) << c.platform;
        EXPECT_EQ(c.plain ? "kqshell://" + c.platform : std::string("untouched"), path);
    }
}

TEST(AssistantRunRequest, ArgumentsAreTwoLoginTextsJoinedByOneSpace) {
    // Called without a step, these texts equal the step 3 rows of the exact table, which ties the
    // default to 3.
    EXPECT_EQ("Xlxa Xg==", W::buildRunArgs("abc", "a"));
    // An empty password still leaves the separating space in place.
    EXPECT_EQ("Xg== ", W::buildRunArgs("a", ""));
    const std::string longPassword(80, 'p');
    const std::string args = W::buildRunArgs("player one", longPassword);
    EXPECT_EQ(W::encodeLoginText("player one") + " " + W::encodeLoginText(longPassword), args);
    std::string user, password;
    ASSERT_TRUE(W::parseRunArgs(args, &user, &password));
    EXPECT_EQ("player one", user);
    EXPECT_EQ(longPassword, password);
    // In turn: no text, one text, an empty part between two spaces, three texts, and a second part
    // that is not valid Base64.
    for (const char* bad : {"", "Xg==", "Xg==  Xg==", "Xg== Xg== Xg==", "Xg== X"}) {
        EXPECT_FALSE(W::parseRunArgs(bad, &user, &password)) << bad;
    }
}

TEST(AssistantStoredList, CurrentFormExactBytesAndRoundTripOfHostileNames) {
    EXPECT_EQ("{\"accounts\":[]}", W::buildStoredList({}));
    // The "|" in a name is written as it is, since this form no longer splits at it.
    EXPECT_EQ("{\"accounts\":[{\"user\":\"a\",\"password\":\"kqdp1:x\"},{\"user\":\"b|c\",\"password\":\"\"}]}",
              W::buildStoredList({{"a", "kqdp1:x"}, {"b|c", ""}}));
    // Line breaks and control characters come out as escapes, which keeps the stored list on a
    // single line.
    EXPECT_EQ("{\"accounts\":[{\"user\":\"q\\\"\\\\\\n\\r\\t\\u0001\",\"password\":\"p\"}]}",
              W::buildStoredList({{"q\"\\\n\r\t\x01", "p"}}));

    const std::vector<std::vector<W::StoredAccount>> lists = {
        {{"plain", "kqdp1:AAAA"}},
        {{"a|b|c", "kqdp1:x|y"}, {"|", "|"}, {"", ""}},
        {{"\"quoted\" name", "kqdp1:\""}, {"back\\slash", "x"}},
        {{"line\nbreak\r\n", "x"}, {"[section]\nkey=value", "y"}},
        {{"\xe6\xb8\xb8\xe6\x88\x8f \xf0\x9f\x8e\xae", "z"}, {"{\"accounts\":[]}", "w"}},
        {{"tab\tand\x01\x1f\x7f", "v"}},
    };
    for (const auto& list : lists) {
        const std::string text = W::buildStoredList(list);
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << text;
        std::vector<W::StoredAccount> back;
        // Starts with a value other than the expected one, so the check below proves that the
        // parser set it.
        W::StoredFormat format = W::StoredFormat::Empty;
        ASSERT_TRUE(W::parseStoredList(text, &back, &format)) << text;
        EXPECT_EQ(W::StoredFormat::Json, format);
        EXPECT_EQ(list, back) << text;
    }
}

// Each byte that starts no well-formed sequence is replaced on its own, and reading resumes at the
// next byte. In D3 CE CF B7, D3 is not followed by a continuation byte and neither is CE, so both
// are replaced, while CF B7 is a valid pair and stays.
TEST(AssistantStoredList, BytesThatAreNoUtf8AreWrittenAsTheReplacementCharacter) {
    const std::string r = "\xef\xbf\xbd";  // U+FFFD as it reads back
    const struct {
        std::string in;
        std::string back;
    } cases[] = {
        {"\xd3\xce\xcf\xb7", r + r + "\xcf\xb7"},  // a CP936 name (its last pair reads as UTF-8)
        {"a\xff"
         "b",
         "a" + r + "b"},
        {"\xc0\xaf", r + r},                                               // overlong "/"
        {"\xed\xa0\x80", r + r + r},                                       // a surrogate
        {"\xf4\x90\x80\x80", r + r + r + r},                               // past U+10FFFF
        {"\xe6\xb8", r + r},                                               // cut short
        {"\xf0\x9f\x8e\xae\xe6\xb8\xb8", "\xf0\x9f\x8e\xae\xe6\xb8\xb8"},  // well-formed: unchanged
    };
    for (const auto& c : cases) {
        const std::string text = W::buildStoredList({{c.in, c.in}});
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
        std::vector<W::StoredAccount> back;
        W::StoredFormat format = W::StoredFormat::Empty;
        ASSERT_TRUE(W::parseStoredList(text, &back, &format)) << text;
        ASSERT_EQ(1u, back.size());
        EXPECT_EQ(c.back, back[0].user) << text;
        EXPECT_EQ(c.back, back[0].stored) << text;
    }
    // The literal is split after \xff because a following "b" would be read as another hex digit.
    EXPECT_EQ("{\"accounts\":[{\"user\":\"a\\ufffdb\",\"password\":\"\"}]}", W::buildStoredList({{"a\xff"
                                                                                                  "b",
                                                                                                  ""}}));
}

// The text is cut at every "|" and the parts are taken in pairs. "a||b|" gives a, an empty part, b
// and an empty part, hence two accounts without a password.
TEST(AssistantStoredList, OlderJoinedFormIsStillRead) {
    using A = std::vector<W::StoredAccount>;
    const struct {
        const char* text;
        A accounts;
    } cases[] = {
        {"u1|e1", {{"u1", "e1"}}},
        {"u1|e1|u2|e2|u3|e3", {{"u1", "e1"}, {"u2", "e2"}, {"u3", "e3"}}},
        {"u1|e1|u2", {{"u1", "e1"}, {"u2", ""}}},  // a trailing part without its password
        {"solo", {{"solo", ""}}},
        {"|", {{"", ""}}},
        {"a||b|", {{"a", ""}, {"b", ""}}},
        {"a|b|c|d|e|f|g|h", {{"a", "b"}, {"c", "d"}, {"e", "f"}, {"g", "h"}}},  // more than three: all
    };
    for (const auto& c : cases) {
        A back;
        W::StoredFormat format = W::StoredFormat::Empty;
        ASSERT_TRUE(W::parseStoredList(c.text, &back, &format)) << c.text;
        EXPECT_EQ(W::StoredFormat::Joined, format) << c.text;
        EXPECT_EQ(c.accounts, back) << c.text;
    }
    // Starts filled, because an empty text counts as success and must clear the old contents and
    // set the format to Empty.
    A back = {{"x", "y"}};
    W::StoredFormat format = W::StoredFormat::Json;
    ASSERT_TRUE(W::parseStoredList("", &back, &format));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(W::StoredFormat::Empty, format);
}

// A lone "{" is refused although a lone "solo" is read as one joined account, so a broken current
// list is not mistaken for the older form. One bad entry rejects the good ones before it as well.
TEST(AssistantStoredList, ABrokenCurrentFormIsRefusedWhole) {
    const char* bad[] = {
        "{",
        "{}",
        "{\"accounts\":5}",
        "{\"accounts\":{}}",
        "{\"accounts\":[5]}",
        "{\"accounts\":[{\"user\":\"a\"}]}",
        "{\"accounts\":[{\"user\":1,\"password\":\"p\"}]}",
        "{\"accounts\":[{\"user\":\"a\",\"password\":null}]}",
        "{\"accounts\":[{\"user\":\"a\",\"password\":\"p\"},7]}",
        "{\"accounts\":[]} trailing",
    };
    for (const char* t : bad) {
        // Values no parse of these texts would produce; finding them unchanged shows that a
        // failure touches neither output.
        std::vector<W::StoredAccount> back = {{"keep", "me"}};
        W::StoredFormat format = W::StoredFormat::Joined;
        EXPECT_FALSE(W::parseStoredList(t, &back, &format)) << t;
        ASSERT_EQ(1u, back.size()) << t;
        EXPECT_EQ("keep", back[0].user);
        EXPECT_EQ(W::StoredFormat::Joined, format);
    }
}
