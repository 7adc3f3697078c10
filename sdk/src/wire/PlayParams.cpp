/*
 * Turns the start-parameter text into one record by reading member after member into a local
 * T_PlayParams. Most missing members are logged and become an empty text, zero or a session
 * default, while a few end the parse with an error line and false. Nested objects are first
 * fetched into a Json::Value of their own and then read with the same helpers as the root. The
 * local record is moved to the caller in the last step, so an early return leaves the caller's
 * record alone.
 */
#include "PlayParams.h"

#include "JsonGetters.h"
#include "LogExcerpt.h"
#include "tracery.h"

#include <json/json.h>

#include <algorithm>
#include <memory>

namespace playparams {

namespace {

// The member as a text; false (and *out empty) when missing or not a scalar.
bool ReadText(const Json::Value& object, const char* key, std::string* out) {
    // Reading into a local keeps whatever the getter may leave there on failure away from *out.
    std::string value;
    if (!GetStringFromWord(object, key, value)) {
        out->clear();
        return false;
    }
    *out = std::move(value);
    return true;
}

// The member as an int; false (and *out 0) when missing or unreadable.
bool ReadInt(const Json::Value& object, const char* key, int* out) {
    int value = 0;
    if (!GetIntFromWord(object, key, value)) {
        *out = 0;
        return false;
    }
    *out = value;
    return true;
}

// The result is dropped, so a caller sees a missing member and an empty one alike; only the
// missing one is logged.
void ReadWarn(const Json::Value& object, const char* key, std::string* out) {
    if (!ReadText(object, key, out)) LOG_WARNING("can not get %s", key);
}

}  // namespace

bool ParsePlayParams(const std::string& text, const T_PlayParamsDefaults& defaults, T_PlayParams* out) {
    Json::Value root;
    if (!ParseJsonText(text, &root)) {
        LOG_ERROR("Parse message failed! (%s)", LogExcerpt(text).c_str());
        return false;
    }
    LOG_TRACE("RecvMsg:%s", LogExcerpt(text).c_str());

    // The keys and the log texts below are fixed by the design.
    T_PlayParams p;
    ReadWarn(root, "sn_user_id", &p.snUserId);
    ReadWarn(root, "user_key", &p.userKey);

    // One scratch text serves several members. ReadText overwrites or clears it each time, so a
    // missing "token" can't pick up the session id read before it.
    std::string value;
    ReadWarn(root, "bs_host", &value);
    p.bsHost = value.empty() ? defaults.baseUrl : value;

    ReadWarn(root, "bs_sc_id", &value);
    // With {"sc_id":"7"} alone, the first read warns about bs_sc_id and leaves the text empty, and
    // this one gives "7".
    if (value.empty()) ReadWarn(root, "sc_id", &value);
    p.scId = value;

    // Unlike bs_host and token, an empty "channel_id" is kept; the default steps in only when the
    // read fails.
    if (!ReadText(root, "channel_id", &p.channelId)) {
        LOG_WARNING("can not get channel_id");
        p.channelId = defaults.channelId;
    }

    ReadWarn(root, "token", &value);
    p.token = value.empty() ? defaults.token : value;

    if (p.scId.empty()) LOG_WARNING("sc_id value is null");

    if (!ReadText(root, "gl_key", &p.glKey)) {
        LOG_WARNING("can not get gl_key");
    } else if (p.glKey.empty()) {
        LOG_WARNING("gl_key value is null");
    }
    ReadWarn(root, "gl_ip", &p.glIp);
    ReadWarn(root, "game_name", &p.gameName);
    if (!ReadText(root, "en_game_name", &p.enGameName)) {
        LOG_WARNING("can not get en_game_name");
    } else if (p.enGameName.empty()) {
        LOG_WARNING("en_game_name value is null");
    }
    // Another game type is logged but kept, and the parse goes on.
    if (!ReadText(root, "game_type", &p.gameType)) {
        LOG_WARNING("can not get game_type");
    } else if (p.gameType != "simulator_game") {
        LOG_WARNING("can not get simulator_game");  // log text fixed by the design
    }

    Json::Value server;
    // A missing object only warns here; the empty url check below then ends the parse.
    if (!GetValueFromJsonObject(root, "message_server", &server)) LOG_WARNING("can not get message_server");
    ReadWarn(server, "url", &p.msUrl);
    if (p.msUrl.empty()) {
        LOG_ERROR("message_server url value is null");
        return false;
    }
    if (!ReadText(server, "token", &p.msToken)) {
        LOG_ERROR("can not get token");
        return false;
    }
    if (p.msToken.empty()) {
        LOG_ERROR("message_server token value is null");
        return false;
    }

    Json::Value turns;
    // Only an absent "turns" is fatal. An empty array passes and gives no servers.
    if (!GetValueFromJsonObject(root, "turns", &turns)) {
        LOG_ERROR("can not get turns");
        return false;
    }
    if (turns.isArray()) {
        const Json::Value& list = turns;
        // The template argument is spelled out because the list size and the limit have different
        // types. Eight elements give a count of 5.
        const Json::ArrayIndex count = std::min<Json::ArrayIndex>(list.size(), kMaxTurnServers);
        for (Json::ArrayIndex i = 0; i < count; ++i) {
            T_TurnServer turn;
            // The results are ignored on purpose of keeping the entry: an element with only
            // "turn_url" is still added, with an empty user and password.
            ReadText(list[i], "turn_url", &turn.url);
            ReadText(list[i], "turn_user", &turn.user);
            ReadText(list[i], "turn_password", &turn.password);
            p.turns.push_back(std::move(turn));
        }
    } else if (!turns.isNull()) {
        LOG_WARNING("turns is not an array");
    }

    if (!ReadText(root, "play_config", &p.playConfig)) {
        LOG_ERROR("can not get play_config");
        return false;
    }
    if (p.playConfig.empty()) {
        LOG_ERROR("play_config value is null");
        return false;
    }

    ReadWarn(root, "room_id", &p.roomId);
    ReadWarn(root, "ip", &p.ip);
    ReadWarn(root, "location", &p.location);
    // A missing member and a real 0 both end as 0; only the log tells them apart.
    if (!ReadInt(root, "display_mouse", &p.displayMouse)) LOG_WARNING("can not get display_mouse");

    Json::Value strategy;
    // Not fatal: the format stays empty and the type 0.
    if (!GetValueFromJsonObject(root, "decode_strategy", &strategy)) LOG_WARNING("can not get decode_strategy");
    ReadWarn(strategy, "decode_format", &p.decodeFormat);
    if (!ReadInt(strategy, "decode_type", &p.decodeType)) LOG_WARNING("can not get decode_type");

    Json::Value share;
    if (!GetValueFromJsonObject(root, "share_server", &share)) LOG_WARNING("can not get share_server");
    ReadWarn(share, "ip", &p.shareIp);
    ReadWarn(share, "share_token", &p.shareToken);

    *out = std::move(p);
    return true;
}

}  // namespace playparams
