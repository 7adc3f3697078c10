// One JSON value as compact UTF-8 text (no indentation, no \u escapes), the
// form in which the local service's back-end handlers (CloudGame, CloudQueue,
// CloudControls) send their replies. Header only; any thread.
#pragma once

#include <json/json.h>

#include <string>

namespace kqservice {

inline std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace kqservice
