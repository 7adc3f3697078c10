// The start parameters the benchmarks hand to KQ_StartGame: the local
// service's back end and message server, the game machine's key, and the
// play configuration (the picture to ask for; "c" asks nothing).
#pragma once

#include <json/json.h>

#include <string>

namespace bench {

inline std::string StartParams(const std::string& backend, const std::string& ms, const std::string& key,
                               const std::string& playConfig = "c") {
    Json::Value p(Json::objectValue);
    p["bs_host"] = backend;
    p["bs_sc_id"] = "1";
    p["gl_key"] = key;
    p["message_server"]["url"] = ms;
    p["message_server"]["token"] = "t";
    p["turns"] = Json::Value(Json::arrayValue);
    p["play_config"] = playConfig;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, p);
}

}  // namespace bench
