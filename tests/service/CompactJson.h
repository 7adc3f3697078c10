// One JSON value as compact UTF-8 text (no indentation, no \u escapes), the
// form in which the local service's back-end handlers (CloudGame, CloudQueue,
// CloudControls, CloudSaves) send their replies, and the reply envelope.
// Header only; any thread.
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

// The back end's reply envelope: {"status":..,"msg":..}, and a success with
// its "data".
inline std::string StatusReply(int status, const std::string& msg) {
    Json::Value r(Json::objectValue);
    r["status"] = status;
    r["msg"] = msg;
    return CompactJson(r);
}

inline std::string DataReply(const Json::Value& data) {
    Json::Value r(Json::objectValue);
    r["status"] = 200;
    r["msg"] = "success";
    r["data"] = data;
    return CompactJson(r);
}

}  // namespace kqservice
