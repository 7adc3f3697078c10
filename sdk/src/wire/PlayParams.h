// The start parameters of a cloud game: the back end's JSON that the host
// passes to KQ_StartGame, KQ_TakePlayGame and KQ_ReconPlayGame, read into one
// record. No I/O; logs warnings and failures (secrets are masked by the
// logging layer).
//
// Each parse fills a fresh record and hands it over only when the whole text
// was read without a fatal failure, so a caller never holds a half-read
// record and nothing of an earlier game (its "gl_key", its TURN passwords)
// survives into the next one: a member that is missing is empty (0 for the
// integers) in the new record, except where the session's own values stand in
// (the back-end host, the session token and the channel id of KQ_SdkInit).
#pragma once

#include <string>
#include <vector>

namespace playparams {

constexpr size_t kMaxTurnServers = 5;

typedef struct stTurnServer {
    std::string url;
    std::string user;
    std::string password;
} T_TurnServer;

// What KQ_SdkInit gave the session; used where the start parameters leave a
// value out.
typedef struct stPlayParamsDefaults {
    std::string baseUrl;    // the back-end host when "bs_host" is missing or empty
    std::string token;      // the session token when "token" is missing or empty
    std::string channelId;  // the channel id when "channel_id" is missing
} T_PlayParamsDefaults;

typedef struct stPlayParams {
    std::string snUserId;
    std::string userKey;
    std::string bsHost;     // "bs_host", else the base URL of KQ_SdkInit
    std::string scId;       // "bs_sc_id", else "sc_id"; may be empty
    std::string channelId;  // "channel_id", else the channel id of KQ_SdkInit
    std::string token;      // "token" when not empty, else the token of KQ_SdkInit
    std::string glKey;      // the game machine's key; may be empty
    std::string glIp;
    std::string gameName;
    std::string enGameName;
    std::string gameType;
    std::string msUrl;      // "message_server"."url", never empty
    std::string msToken;    // "message_server"."token", never empty
    std::vector<T_TurnServer> turns;  // the first kMaxTurnServers elements of "turns"
    std::string playConfig;  // never empty
    std::string roomId;
    std::string ip;
    std::string location;
    int displayMouse = 0;
    std::string decodeFormat;
    int decodeType = 0;
    std::string shareIp;     // "share_server"."ip"
    std::string shareToken;  // "share_server"."share_token"
} T_PlayParams;

// Reads the start-parameter text. True when it is JSON and none of the fatal
// checks failed ("message_server"."url" empty or missing, "message_server".
// "token" missing or empty, "turns" missing, "play_config" missing or empty);
// then *out is replaced whole. False leaves *out exactly as it was.
//
// Texts are read with GetStringFromWord (a number or boolean in its text
// form), integers with GetIntFromWord (also a decimal text). A "turns" member
// that is not an array gives no TURN server; an element that is not an object,
// or a member of it that is not a scalar, gives empty texts.
bool ParsePlayParams(const std::string& text, const T_PlayParamsDefaults& defaults, T_PlayParams* out);

}  // namespace playparams
