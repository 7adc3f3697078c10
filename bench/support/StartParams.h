// The start parameters the benchmarks hand to KQ_StartGame: the local
// service's back end and message server, and the game machine's key.
#pragma once

#include <string>

namespace bench {

inline std::string StartParams(const std::string& backend, const std::string& ms, const std::string& key) {
    return "{\"bs_host\":\"" + backend + "\",\"bs_sc_id\":\"1\",\"gl_key\":\"" + key +
           "\",\"message_server\":{\"url\":\"" + ms + "\",\"token\":\"t\"},\"turns\":[],\"play_config\":\"c\"}";
}

}  // namespace bench
