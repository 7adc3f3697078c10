/*
 * Checks how parsed JSON values turn into strings, numbers, booleans and vectors, mostly with
 * tables of JSON text, expected result and expected output. ExpectJson makes the value, the getter
 * converts it, and the test compares both the returned flag and the output variable. The output is
 * preset because a failed call does not always leave it alone: number getters given text store
 * what they could read, and the vector getter empties its target. The FromWord getters look a
 * member up by name and then convert it in the same way.
 */
#include "JsonGetters.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "JsonText.h"

using testsupport::ExpectJson;

namespace {

// text may be null when ok is false, because the test then compares with "unchanged" and does not
// read it.
struct StringCase {
    const char* json;
    bool ok;
    const char* text;  // expected text when ok
};

TEST(JsonGetters, StringFromJson) {
    // How a number is written decides its text: 5000000000 is an integer and keeps its digits,
    // while 5e9 is a real and prints as 5e+09. Whole reals that fit 32 bits print as integers, so
    // 3.0 gives "3". Other reals get the stream's six significant digits, hence 3.14159.
    const StringCase cases[] = {
        {"42", true, "42"},
        {"-42", true, "-42"},
        {"3.0", true, "3"},
        {"3.5", true, "3.5"},
        {"3.14159265", true, "3.14159"},
        {"-2147483648", true, "-2147483648"},
        {"4000000000", true, "4000000000"},
        {"4294967295.0", true, "4294967295"},
        // Integers beyond 32 bits keep every digit: they are often ids.
        {"5000000000", true, "5000000000"},
        {"-5000000000", true, "-5000000000"},
        {"9223372036854775807", true, "9223372036854775807"},
        {"18446744073709551615", true, "18446744073709551615"},
        // Reals outside 32 bits or with a fraction: the stream's default notation.
        {"5e9", true, "5e+09"},
        {"5000000000.5", true, "5e+09"},
        {"-0.25", true, "-0.25"},
        {"true", true, "true"},
        {"false", true, "false"},
        {"\"abc\"", true, "abc"},
        {"\"\"", true, ""},
        {"null", false, nullptr},
        {"[1]", false, nullptr},
        {"{\"a\":1}", false, nullptr},
    };
    for (const StringCase& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(GetStringFromJson(ExpectJson(c.json), &out), c.ok) << c.json;
        EXPECT_EQ(out, c.ok ? c.text : "unchanged") << c.json;
    }
}

struct IntCase {
    const char* json;
    bool ok;
    int out;  // 99 stands for "unchanged"
};

TEST(JsonGetters, IntFromJson) {
    // Text is read as far as it goes: leading white space and a sign are accepted, and anything
    // after the digits makes the call fail but still stores the number, so "12abc" gives false and
    // 12. Text out of range stores the nearest limit. JSON numbers drop their fraction towards
    // zero; those out of range leave the output alone, even 2147483647.5, which would fit once
    // cut.
    const IntCase cases[] = {
        {"\"12abc\"", false, 12},
        {"\" 7\"", true, 7},
        {"\"\\t\\n-7\"", true, -7},
        {"\"+5\"", true, 5},
        {"\"7 \"", false, 7},
        {"\"\"", false, 0},
        {"\"abc\"", false, 0},
        {"\"-\"", false, 0},
        {"\"2147483647\"", true, INT_MAX},
        {"\"-2147483648\"", true, INT_MIN},
        {"\"2147483648\"", false, INT_MAX},
        {"\"-2147483649\"", false, INT_MIN},
        {"\"99999999999999999999999\"", false, INT_MAX},
        {"\"0x10\"", false, 0},
        {"2.9", true, 2},
        {"-2.9", true, -2},
        {"2147483647.5", false, 99},
        {"3000000000", false, 99},
        {"-3000000000", false, 99},
        {"null", true, 0},
        {"true", true, 1},
        {"false", true, 0},
        {"[]", false, 99},
        {"{}", false, 99},
    };
    for (const IntCase& c : cases) {
        int out = 99;
        // Only the returned flag tells success: a failed call may have stored 0, a limit or the
        // leading digits.
        EXPECT_EQ(GetIntFromJson(ExpectJson(c.json), &out), c.ok) << c.json;
        EXPECT_EQ(out, c.out) << c.json;
    }
}

struct UIntCase {
    const char* json;
    bool ok;
    unsigned int out;  // 99 stands for "unchanged"
};

TEST(JsonGetters, UIntFromJson) {
    // Negative text wraps around modulo 2^32, so "-1" gives 4294967295 and "-4294967295" gives 1,
    // as long as the digits themselves fit. Negative JSON numbers fail instead, even -0.5, whose
    // whole part is 0.
    const UIntCase cases[] = {
        {"\"-1\"", true, 4294967295u},
        {"\"-4294967295\"", true, 1u},
        {"\"-4294967296\"", false, 4294967295u},
        {"\"4294967295\"", true, 4294967295u},
        {"\"4294967296\"", false, 4294967295u},
        {"\" 12x\"", false, 12u},
        {"\"\"", false, 0u},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 99u},
        {"-1", false, 99u},
        {"2.5", true, 2u},
        {"-0.5", false, 99u},
        {"null", true, 0u},
        {"true", true, 1u},
        {"[1]", false, 99u},
    };
    for (const UIntCase& c : cases) {
        unsigned int out = 99;
        EXPECT_EQ(GetUIntFromJson(ExpectJson(c.json), &out), c.ok) << c.json;
        EXPECT_EQ(out, c.out) << c.json;
    }
}

TEST(JsonGetters, BoolFromJson) {
    struct Case {
        const char* json;
        bool ok;
        int out;  // 0 false, 1 true, 2 unchanged
    };
    // Text must be exactly "true" or "false", with no blanks or capitals. Numbers are compared
    // with zero and not cut first, so 0.5 is true.
    const Case cases[] = {
        {"\"true\"", true, 1}, {"\"false\"", true, 0}, {"\"True\"", false, 2}, {"\"1\"", false, 2},
        {"\" true\"", false, 2}, {"0.5", true, 1},     {"0", true, 0},         {"-3", true, 1},
        {"0.0", true, 0},      {"null", true, 0},      {"true", true, 1},      {"[]", false, 2},
        {"{}", false, 2},
    };
    for (const Case& c : cases) {
        // With a single start value, a failed call that stored that same value would go unnoticed.
        // Trying both shows that the output really is untouched.
        for (bool start : {false, true}) {
            bool out = start;
            EXPECT_EQ(GetBoolFromJson(ExpectJson(c.json), &out), c.ok) << c.json;
            EXPECT_EQ(out, c.out == 2 ? start : c.out == 1) << c.json;
        }
    }
}

TEST(JsonGetters, ArrayToValueVector) {
    // The old elements show that a failed call empties the vector, unlike the string and bool
    // getters, which keep the old value.
    std::vector<Json::Value> out(3, Json::Value(7));
    EXPECT_FALSE(JsonArrayToValueVector(ExpectJson("{\"a\":[1]}"), &out));
    EXPECT_TRUE(out.empty());

    ASSERT_TRUE(JsonArrayToValueVector(ExpectJson("[1,\"a\",null,[2]]"), &out));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].asInt(), 1);
    EXPECT_EQ(out[1].asString(), "a");
    EXPECT_TRUE(out[2].isNull());
    EXPECT_EQ(out[3][0].asInt(), 2);

    // An empty array is a success with no elements, so only the flag tells it from a failure.
    EXPECT_TRUE(JsonArrayToValueVector(ExpectJson("[]"), &out));
    EXPECT_TRUE(out.empty());
}

TEST(JsonGetters, ValueFromJsonObject) {
    // The object is not const on purpose: in jsoncpp, operator[] on a non-const object adds a null
    // member for a missing name.
    Json::Value object = ExpectJson("{\"a\":null,\"b\":{\"c\":1}}");
    Json::Value out = "unchanged";
    // A member that is null counts as found; the flag says whether the name exists, not whether it
    // holds something.
    ASSERT_TRUE(GetValueFromJsonObject(object, "a", &out));
    EXPECT_TRUE(out.isNull());
    ASSERT_TRUE(GetValueFromJsonObject(object, "b", &out));
    EXPECT_EQ(out["c"].asInt(), 1);

    out = "unchanged";
    EXPECT_FALSE(GetValueFromJsonObject(object, "missing", &out));
    // A value that is no object gives false, even when an array element or the text itself equals
    // the name.
    EXPECT_FALSE(GetValueFromJsonObject(ExpectJson("[\"a\"]"), "a", &out));
    EXPECT_FALSE(GetValueFromJsonObject(ExpectJson("\"a\""), "a", &out));
    EXPECT_EQ(out.asString(), "unchanged");
    // Reading a missing member must not add it to the object.
    EXPECT_FALSE(object.isMember("missing"));
}

TEST(JsonGetters, FromWord) {
    int status = -7;
    // The member exists but its text holds no number, so the preset value is lost: the call fails
    // and stores 0.
    EXPECT_FALSE(GetIntFromWord(ExpectJson("{\"status\":\"abc\"}"), "status", status));
    EXPECT_EQ(status, 0);

    status = -7;
    EXPECT_FALSE(GetIntFromWord(ExpectJson("{\"code\":200}"), "status", status));
    EXPECT_EQ(status, -7);  // callers keep their default
    EXPECT_FALSE(GetIntFromWord(ExpectJson("[200]"), "status", status));
    EXPECT_EQ(status, -7);

    // Text and numbers are both accepted, so the sender may write the status either way.
    EXPECT_TRUE(GetIntFromWord(ExpectJson("{\"status\":\"200\"}"), "status", status));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(GetIntFromWord(ExpectJson("{\"status\":201}"), "status", status));
    EXPECT_EQ(status, 201);

    std::string text = "unchanged";
    EXPECT_TRUE(GetStringFromWord(ExpectJson("{\"id\":12345678901}"), "id", text));
    EXPECT_EQ(text, "12345678901");
    EXPECT_TRUE(GetStringFromWord(ExpectJson("{\"id\":false}"), "id", text));
    EXPECT_EQ(text, "false");

    text = "unchanged";
    // A member of the wrong type, a null, a missing member and a value that is no object all fail
    // alike. One check at the end is enough, since no later call in this group would restore a
    // changed text.
    EXPECT_FALSE(GetStringFromWord(ExpectJson("{\"id\":{}}"), "id", text));
    EXPECT_FALSE(GetStringFromWord(ExpectJson("{\"id\":null}"), "id", text));
    EXPECT_FALSE(GetStringFromWord(ExpectJson("{}"), "id", text));
    EXPECT_FALSE(GetStringFromWord(ExpectJson("\"id\""), "id", text));
    EXPECT_EQ(text, "unchanged");
}

}  // namespace
