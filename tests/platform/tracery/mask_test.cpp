/*
 * Table-driven tests of the text clean-up that tracery offers for log messages. One group masks
 * whatever follows a known secret key, in JSON, escaped JSON, form fields, SDP lines and "key =
 * value" text. Another cuts long text to a bounded prefix, and the last masks secrets by their
 * value, which has to be registered before the masking call. Rows that must come back unchanged
 * matter as much as the masked ones, since they fix where a match has to stop.
 */
#include "tracery.h"

#include <gtest/gtest.h>

namespace {

// Serves both masking tables: the unnamed namespace blocks of one source file are the same
// namespace, so the later test can use it too.
struct MaskCase {
    const char* what;
    const char* in;
    const char* out;
};

TEST(MaskSecrets, Table) {
    // Rows fix where a value ends. In plain JSON a quote behind one backslash belongs to the
    // value, but behind two it closes it, because the pair is one escaped backslash. One level
    // deeper the closing mark is itself \", so three backslashes and a quote stay inside the
    // value, while in the row ending with five, four are data and the fifth belongs to the closing
    // quote. A letter directly before or after a key stops the match (mytoken, gl_keys), but an
    // underscore before it does not (x_token). An empty quoted value gets no stars.
    const MaskCase cases[] = {
        // Each secret key as a JSON member.
        {"token", R"({"token":"abc"})", R"({"token":"***"})"},
        {"turn_password", R"({"turn_password":"p@ss","x":1})", R"({"turn_password":"***","x":1})"},
        {"share_token", R"({"share_token":"abc"})", R"({"share_token":"***"})"},
        {"password", R"({"password":"abc","user":"bob"})", R"({"password":"***","user":"bob"})"},
        {"user_token", R"({"user_token":"abc"})", R"({"user_token":"***"})"},
        {"run_args", R"({"id":"runas","run_path":"kqshell://steam","run_args":"Xlxa+/= Xg=="})",
         R"({"id":"runas","run_path":"kqshell://steam","run_args":"***"})"},
        {"blanks around the colon", R"({"token" : "abc"})", R"({"token" : "***"})"},
        {"escaped quote in the value", R"({"password":"a\"b","n":1})", R"({"password":"***","n":1})"},
        {"value ending in a backslash", R"({"password":"a\\","n":1})", R"({"password":"***","n":1})"},
        {"number value", R"({"token":12345,"a":1})", R"({"token":***,"a":1})"},
        {"empty value", R"({"token":""})", R"({"token":""})"},
        {"unterminated value", R"({"token":"abc)", R"({"token":"***)"},
        {"upper-case key", R"({"Token":"abc"})", R"({"Token":"***"})"},
        // JSON carried escaped inside a JSON string, once and twice.
        {"escaped JSON", R"({"msg":"{\"token\":\"abc\",\"a\":1}"})", R"({"msg":"{\"token\":\"***\",\"a\":1}"})"},
        {"escaped JSON, quote in value", R"({\"password\":\"a\\\"b\",\"n\":1})", R"({\"password\":\"***\",\"n\":1})"},
        {"escaped JSON, backslash at end", R"({\"password\":\"a\\\\\",\"n\":1})", R"({\"password\":\"***\",\"n\":1})"},
        {"twice-escaped JSON", R"({\\\"token\\\":\\\"abc\\\"})", R"({\\\"token\\\":\\\"***\\\"})"},
        // Form fields.
        {"form, first field", "user_token=abc&x=1", "user_token=***&x=1"},
        {"form, last field", "a=1&token=abc", "a=1&token=***"},
        {"form, every secret", "token=a&password=b&share_token=c&turn_password=d&user_token=e",
         "token=***&password=***&share_token=***&turn_password=***&user_token=***"},
        // "key = value" text.
        {"key = value", "password = abc", "password = ***"},
        {"key = value in a sentence", "login with password = abc done", "login with password = *** done"},
        {"single-quoted value", "password='abc def'", "password='***'"},
        {"Chinese value", "password=\xe5\x90\xaf\xe5\x8a\xa8", "password=***"},
        {"key that ends in a secret key", "x_token=abc", "x_token=***"},
        // The link's password in SDP lines: raw, escaped once and twice in
        // JSON strings, and as a member; the user fragment is no secret.
        {"ice-pwd, raw SDP", "a=ice-ufrag:Uf12\r\na=ice-pwd:Pw0+/abcdefghijklmnopq\r\na=setup:active\r\n",
         "a=ice-ufrag:Uf12\r\na=ice-pwd:***\r\na=setup:active\r\n"},
        {"ice-pwd, SDP in JSON", R"({"type":"offer","sdp":"a=mid:0\r\na=ice-pwd:Pw0+/abcdefghijklmnopq\r\na=setup:passive\r\n"})",
         R"({"type":"offer","sdp":"a=mid:0\r\na=ice-pwd:***\r\na=setup:passive\r\n"})"},
        {"ice-pwd, SDP in escaped JSON", R"({\"sdp\":\"a=ice-pwd:Pw0+/abcdefghijklmnopq\\r\\na=sendrecv\\r\\n\"})",
         R"({\"sdp\":\"a=ice-pwd:***\\r\\na=sendrecv\\r\\n\"})"},
        {"ice-pwd, last line without end", "a=ice-pwd:Pw0+/abc", "a=ice-pwd:***"},
        {"ice-pwd as a member", R"({"ice-pwd":"Pw0+/abc","n":1})", R"({"ice-pwd":"***","n":1})"},
        {"ice-ufrag", "a=ice-ufrag:Uf12\r\n", "a=ice-ufrag:Uf12\r\n"},
        // The game machine's key.
        {"gl_key member", R"({"bs_sc_id":"1","gl_key":"GK-77","turns":[]})", R"({"bs_sc_id":"1","gl_key":"***","turns":[]})"},
        {"gl_key escaped", R"({\"gl_key\":\"GK-77\"})", R"({\"gl_key\":\"***\"})"},
        {"gl_key form field", "sn=1&gl_key=GK-77&v=2", "sn=1&gl_key=***&v=2"},
        {"gl_key = value", "gl_key = GK-77", "gl_key = ***"},
        {"gl_key named", "can not get gl_key", "can not get gl_key"},
        {"gl_keys", R"({"gl_keys":2})", R"({"gl_keys":2})"},
        // Neighbours that are no secrets stay intact.
        {"tokens_left", R"({"tokens_left":5,"tokenize":"yes"})", R"({"tokens_left":5,"tokenize":"yes"})"},
        {"tokenize form field", "tokenize=1&tokens_left=2&token=x", "tokenize=1&tokens_left=2&token=***"},
        {"word before a key", "mytoken=abc&passwords=2", "mytoken=abc&passwords=2"},
        {"key without a value", "token expired, password needed", "token expired, password needed"},
        {"key as a value", R"({"type":"token","v":"x"})", R"({"type":"token","v":"x"})"},
        {"plain text", "register_ack code 200", "register_ack code 200"},
        {"empty", "", ""},
    };
    for (const MaskCase& c : cases) {
        // All rows fail on this same source line, so the label is what tells them apart. EXPECT
        // rather than ASSERT lets the remaining rows still run.
        EXPECT_EQ(tracery::MaskSecrets(c.in), c.out) << c.what;
    }
}

}  // namespace

namespace {

TEST(Excerpt, KeepsABoundedPrefixAndTellsTheLength) {
    const std::string chinese = "\xe5\x90\xaf\xe5\x8a\xa8";  // two characters of three bytes
    struct Case {
        const char* what;
        // Owned strings, because rows are built by repetition and concatenation; a plain pointer
        // into such a temporary would dangle once the row is built.
        std::string text;
        // Bounds the kept prefix only. The "... (N bytes)" ending comes on top, so a shortened
        // result can be longer than this.
        size_t maxBytes;
        std::string out;
    };
    // The mixed text is 2 + 6 = 8 bytes. A bound of 4 falls inside the first three-byte character,
    // so the cut moves back to 2; a bound of 5 falls right behind it and keeps it. The number in
    // the ending is the full length in bytes, not characters.
    const Case cases[] = {
        {"short", "{\"id\":\"ping\"}", 512, "{\"id\":\"ping\"}"},
        {"exactly the bound", std::string(512, 'a'), 512, std::string(512, 'a')},
        {"one byte over", std::string(513, 'a'), 512, std::string(512, 'a') + "... (513 bytes)"},
        {"large", std::string(2100, 'a'), 10, std::string(10, 'a') + "... (2100 bytes)"},
        {"no character split", "ab" + chinese, 4, "ab... (8 bytes)"},
        {"whole characters kept", "ab" + chinese, 5, "ab\xe5\x90\xaf... (8 bytes)"},
        {"empty bound", "abc", 0, "... (3 bytes)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.out, tracery::Excerpt(c.text, c.maxBytes)) << c.what;
    }
    // Leaving out the bound must act as 512, so changing the default breaks this line.
    EXPECT_EQ(std::string(512, 'x') + "... (4096 bytes)", tracery::Excerpt(std::string(4096, 'x')));
}

}  // namespace

namespace {

// A named secret value is replaced wherever it stands whole; values that are
// too short are not taken, and text around the value stays.
TEST(MaskSecretValues, Table) {
    // Registration comes first because masking by value has no key name to go by. The three-byte
    // value is refused; were it taken, the "short value" row below would no longer come back
    // unchanged.
    tracery::AddSecretValue("mk-7a1b9c");
    tracery::AddSecretValue("abc");  // too short: not taken
    // The mask keeps the first four bytes and adds an ellipsis, spelled here as its UTF-8 bytes,
    // so the final check does not depend on how the compiler reads the character typed in the
    // table.
    const std::string tag = "mk-7\xe2\x80\xa6";
    // Quotes, brackets and blanks count as the edge of a value; a letter, a digit or a hyphen next
    // to it makes it part of a longer word, which is left alone.
    const MaskCase cases[] = {
        {"signalling member", R"({"id":"ping","to":"mk-7a1b9c"})", R"({"id":"ping","to":"mk-7…"})"},
        {"in brackets", "streamlink [mk-7a1b9c]: link up", "streamlink [mk-7…]: link up"},
        {"twice", "mk-7a1b9c mk-7a1b9c", "mk-7… mk-7…"},
        {"inside a longer word", "xmk-7a1b9c mk-7a1b9c2 mk-7a1b9c-2", "xmk-7a1b9c mk-7a1b9c2 mk-7a1b9c-2"},
        {"short value", "abc abcd", "abc abcd"},
        {"no value", "nothing here", "nothing here"},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(c.out, tracery::MaskSecretValues(c.in)) << c.what;
    }
    EXPECT_EQ(tag, tracery::MaskSecretValues("mk-7a1b9c"));
}

}  // namespace
