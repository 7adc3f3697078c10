// Reading JSON texts in tests. Header only: the tests of every folder
// include it.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace testsupport {

// True when text is JSON (JsonCpp's default reader), its value in *out.
inline bool ParseJson(const std::string& text, Json::Value* out, std::string* errors = nullptr) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string ignored;
    return reader->parse(text.data(), text.data() + text.size(), out, errors != nullptr ? errors : &ignored);
}

// The value of text; a test failure (not fatal) when it is no JSON.
inline Json::Value ExpectJson(const std::string& text) {
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(ParseJson(text, &value, &errors)) << text << errors;
    return value;
}

// The value of text as the reader made it; null (or what was read) when it is
// no JSON, without a test failure.
inline Json::Value JsonOf(const std::string& text) {
    Json::Value value;
    ParseJson(text, &value);
    return value;
}

// value as one line of JSON, as peers send it.
inline std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

}  // namespace testsupport
