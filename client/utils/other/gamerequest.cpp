/*
 * Builds the forms of the play and stop requests, posts them, and turns the JSON replies into
 * record fields, a code and a text for the user. A request goes from a form builder to
 * postAndRead, which lets post do the exchange and the deciphering, hands the text to a reader and
 * then writes the log lines the reader collected. The two constant tables supply the path, texts
 * and error family by which the shared steps differ. The play reader fills the record field by
 * field, so a failure part way leaves the earlier fields changed.
 */
#include "other/gamerequest.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <exception>
#include <sstream>

#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/httpclient.h"
#include "other/replyjson.h"
#include "other/stringfunc.h"
#include "tracery.h"

namespace {

const char kMask[] = "***";

std::string MaskPlayReply(const std::string& text) { return GameRequest::maskReply(text); }

// The values fill Kind by position, so a field added to or moved in the struct has to be followed
// here. Family 153 with exceptionIndex 11 makes the exception code 153 * 1000 + 11 = 153011.
const GameRequest::Kind kPlayGame = {
    "/kqapi/playGame",
    153,
    11,
    "play game url : ",
    "--------------------- ua play games  ----------------------",
    "--------------------- ua play games end ----------------------",
    "post play game response : ",
    "play game result: ",
    "play game exception: ",
    "获取开始游戏请求失败",
    "获取开始游戏返回参数解密失败",
    "获取开始游戏解析参数失败",
    "获取开始游戏请求异常",
    &MaskPlayReply,
};

// Family 0 turns off the code and text assignments in post and ReadEnvelope, which is why the
// failure texts are empty. maskReply is left at its null default, so replyExcerpt masks this reply
// with tracery::MaskSecrets.
const GameRequest::Kind kStopGame = {
    "/kqapi/stopGame",
    0,
    0,
    "stop game url : ",
    "--------------------- ua stop game  ----------------------",
    "--------------------- ua stop game end ----------------------",
    "stop game response : ",
    nullptr,
    "stop game exception: ",
    "",
    "",
    "",
    "",
};

using replyjson::ExceptionText;
using replyjson::IntOf;
using replyjson::ParseObject;
using replyjson::TextOf;

std::string MissingLine(const char* key) { return std::string("Parse message failed! Cannot get [") + key + "]"; }

// What a play, reconnect or take-over reply must not leave in the log: the
// tokens and passwords, and the game machine's key and addresses ("gl_ip",
// and "ip": the client's public address and the drive-sharing server's).
bool IsCredential(const std::string& key) {
    // The comparison is exact and case-sensitive. A new reply field that must stay out of the log
    // has to be listed here by its full name.
    return key == "token" || key == "turn_password" || key == "share_token" || key == "user_key" ||
           key == "user_token" || key == "password" || key == "gl_key" || key == "gl_ip" || key == "ip";
}

// The reply envelope besides: its enciphered "result" is the whole session
// to anyone who holds the configuration's result key.
bool IsReplySecret(const std::string& key) { return key == "result" || IsCredential(key); }

// The JSON text with the values of the keys `secret` names masked; false
// when the text is no JSON object or array.
bool MaskJson(const std::string& json, bool (*secret)(const std::string&), std::string& out) {
    // The text is parsed, masked as a tree and written out again, so the result is the JSON
    // library's rendering and not the original bytes.
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var root = parser.parse(json);
        replyjson::MaskMembers(root, secret);
        std::ostringstream text;
        if (root.type() == typeid(Poco::JSON::Object::Ptr)) {
            root.extract<Poco::JSON::Object::Ptr>()->stringify(text);
        } else if (root.type() == typeid(Poco::JSON::Array::Ptr)) {
            root.extract<Poco::JSON::Array::Ptr>()->stringify(text);
        } else {
            // A root that is neither object nor array has no member names to judge its content by.
            return false;
        }
        out = text.str();
        return true;
    } catch (...) {
        // An exception from the parser or the writer becomes a plain false, and the caller then
        // falls back to a line without content.
        return false;
    }
}

// The envelope's "status" and "msg" (steps shared by every reader). False
// with the family's code and text when one is missing.
bool ReadEnvelope(const GameRequest::Kind& kind, const Poco::JSON::Object::Ptr& root, int& code, QString& msg,
                  GameRequest::LogLines& log) {
    // For family 153 a missing status gives 153 * 1000 + 3 = 153003. For family 0 code and msg
    // stay as the caller passed them, and the log line alone names the missing key.
    if (!root->has("status")) {
        if (kind.family != 0) {
            code = kind.family * 1000 + 3;
            msg = QString::fromUtf8(kind.parseFailure);
        }
        log.emplace_back(GameRequest::Error, MissingLine("status"));
        return false;
    }
    // The status is stored before "msg" is looked for. A family 0 reply without "msg" therefore
    // returns false with its own status in code, while family 153 replaces it with 153004.
    code = IntOf(root->get("status"));
    if (!root->has("msg")) {
        if (kind.family != 0) {
            code = kind.family * 1000 + 4;
            msg = QString::fromUtf8(kind.parseFailure);
        }
        log.emplace_back(GameRequest::Error, MissingLine("msg"));
        return false;
    }
    msg = QString::fromStdString(TextOf(root->get("msg")));
    return true;
}

}  // namespace

const GameRequest::Kind& GameRequest::playGameKind() { return kPlayGame; }
const GameRequest::Kind& GameRequest::stopGameKind() { return kStopGame; }

GameRequest::Form GameRequest::commonForm(const T_GameCloudParam& record, bool pixel) {
    Form form;
    form["os"] = AnsiToUtf8(record.os);
    form["sn"] = AnsiToUtf8(record.sn);
    form["model"] = AnsiToUtf8(record.model);
    form["version_code"] = AnsiToUtf8(record.version_code);
    form["version_name"] = AnsiToUtf8(record.version_name);
    form["manufacturer"] = AnsiToUtf8(record.manufacturer);
    form["user_token"] = AnsiToUtf8(record.user_token);
    if (pixel) form["pixel"] = AnsiToUtf8(record.pixel);
    return form;
}

GameRequest::Form GameRequest::playGameForm(const T_GameCloudParam& record, int gamepadCount) {
    Form form = commonForm(record, true);
    form["game_key"] = AnsiToUtf8(record.game_key);
    form["cpu"] = AnsiToUtf8(record.cpu);
    // The record's model goes out twice: as "model" from commonForm and again under this name.
    form["model_name"] = AnsiToUtf8(record.model);
    // readPlayReply stores this id on a 201 answer, so a further request with the same record
    // carries the queue id of the one before.
    form["play_queue_id"] = record.play_queue_id;
    form["save_time"] = AnsiToUtf8(record.save_time);
    form["save_from"] = AnsiToUtf8(record.save_from);
    form["save_enable"] = AnsiToUtf8(record.save_enable);
    form["room_id"] = AnsiToUtf8(record.room_id);
    form["display_grade"] = std::to_string(record.display_grade);
    // The number of gamepads is not sent: 1 and 3 both give "1", and 0 gives "2".
    form["input_mode"] = gamepadCount > 0 ? "1" : "2";
    // These two fields are left out altogether when empty, unlike the ones above, which are sent
    // with an empty value.
    if (!record.archive_id.empty()) form["archive_id"] = AnsiToUtf8(record.archive_id);
    if (!record.gs_level.empty()) form["gs_level"] = AnsiToUtf8(record.gs_level);
    return form;
}

GameRequest::Form GameRequest::stopGameForm(const T_GameCloudParam& record) {
    Form form = commonForm(record, true);
    form["sc_id"] = AnsiToUtf8(record.sc_id);
    form["game_type"] = std::to_string(record.game_type);
    return form;
}

std::vector<std::string> GameRequest::formLogLines(const Form& form) {
    std::vector<std::string> lines;
    lines.reserve(form.size());
    for (const auto& field : form) {
        // The mask touches the copy for the log only; the form that is posted keeps its value.
        lines.push_back("map: " + field.first + " = " + (field.first == "user_token" ? kMask : field.second));
    }
    return lines;
}

std::string GameRequest::maskCredentials(const std::string& json) {
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var root = parser.parse(json);
        replyjson::MaskMembers(root, &IsCredential);
        std::ostringstream out;
        if (root.type() == typeid(Poco::JSON::Object::Ptr)) {
            root.extract<Poco::JSON::Object::Ptr>()->stringify(out);
        } else if (root.type() == typeid(Poco::JSON::Array::Ptr)) {
            root.extract<Poco::JSON::Array::Ptr>()->stringify(out);
        } else {
            out << root.convert<std::string>();
        }
        return out.str();
    } catch (...) {
        // A text that cannot be parsed cannot be masked by key, so its size is all that is told:
        // 40 bytes give "(40 bytes, not JSON)".
        return "(" + std::to_string(json.size()) + " bytes, not JSON)";
    }
}

std::string GameRequest::maskReply(const std::string& text) {
    std::string out;
    if (MaskJson(text, &IsReplySecret, out)) return out;
    // This also covers a JSON text whose root is no container, because MaskJson returns false for
    // it as well.
    return "(" + std::to_string(text.size()) + " bytes, not JSON)";
}

bool GameRequest::readPlayReply(const std::string& text, const std::string& resultKey, const std::string& resultIv,
                                T_GameCloudParam& record, int& code, QString& msg, LogLines& log) {
    // After ReadEnvelope, code holds the reply's status; the first missing field replaces it with
    // a 153xxx code and ends the reading. The log lines are collected on failure too, and the
    // caller has to write them.
    const Kind& kind = kPlayGame;
    const int family = kind.family * 1000;
    // Returns false so that a check can report and leave in one statement. missing("sc_id", 9)
    // sets code 153 * 1000 + 9 = 153009 and logs the key's name, while the user's text is the same
    // for every key.
    auto missing = [&](const char* key, int index) {
        code = family + index;
        msg = QString::fromUtf8(kind.parseFailure);
        log.emplace_back(Error, MissingLine(key));
        return false;
    };
    try {
        Poco::JSON::Object::Ptr root = ParseObject(text);
        // Caught further down in this method, so a reply that is no object ends with the same code
        // as one the parser rejects.
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!ReadEnvelope(kind, root, code, msg, log)) return false;
        // data stays null when the reply has no such member. Both branches test for that first and
        // report it as their first missing field: 153005 for status 201, 153007 for status 200.
        Poco::JSON::Object::Ptr data = root->has("data") ? root->getObject("data") : Poco::JSON::Object::Ptr();
        if (code == 201) {
            if (data.isNull() || !data->has("play_queue_id")) return missing("play_queue_id", 5);
            record.play_queue_id = TextOf(data->get("play_queue_id"));
            // Only the presence of the position is checked, its value is not stored. The queue id
            // is already in the record when this check fails.
            if (!data->has("queue_pos")) return missing("queue_pos", 6);
            return true;
        }
        // code and msg already hold the reply's own status and text, so they are passed on
        // unchanged.
        if (code != 200) return false;
        if (data.isNull() || !data->has("result")) return missing("result", 7);
        std::string plain;
        // A failed decipher gives 153008 and adds no log line. Up to here the 200 path has not
        // changed the record.
        if (!Algorithm::instance().aesDecrypt(AnsiToUtf8(TextOf(data->get("result"))), plain, resultKey, resultIv)) {
            code = family + 8;
            msg = QString::fromUtf8(kind.decipherFailure);
            return false;
        }
        // Logged ahead of the field checks, so the masked result can be seen even when a field
        // turns out to be missing.
        log.emplace_back(Debug, std::string("play game result: ") + maskCredentials(plain));
        // The start parameters are the whole deciphered text, stored before it is parsed. If a
        // later check fails, the record holds the new text beside old values in the fields not yet
        // reached.
        record.start_param = plain;
        Poco::JSON::Object::Ptr result = ParseObject(plain);
        if (result.isNull()) throw Poco::JSON::JSONException("result is no object");
        if (!result->has("sc_id")) return missing("sc_id", 9);
        record.sc_id = TextOf(result->get("sc_id"));
        if (!result->has("enable_restart")) return missing("enable_restart", 12);
        record.enable_restart = IntOf(result->get("enable_restart"));
        if (!result->has("game_type")) return missing("game_type", 13);
        record.game_type = IntOf(result->get("game_type"));
        // Type 1 takes its key from "gl_key"; every other type needs "down_link", "md5" and
        // "game_key". Both branches overwrite record.game_key, the same field playGameForm sends,
        // so after a success it holds the reply's key and no longer the requested one.
        if (record.game_type == 1) {
            if (!result->has("gl_key")) return missing("gl_key", 10);
            record.game_key = TextOf(result->get("gl_key"));
        } else {
            if (!result->has("down_link")) return missing("down_link", 14);
            record.down_link = TextOf(result->get("down_link"));
            if (!result->has("md5")) return missing("md5", 15);
            record.md5 = TextOf(result->get("md5"));
            if (!result->has("game_key")) return missing("game_key", 16);
            record.game_key = TextOf(result->get("game_key"));
        }
        code = 200;
        return true;
    } catch (const Poco::Exception& e) {
        log.emplace_back(Error, std::string("play game exception: ") + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(Error, std::string("play game exception: std::exception===") + e.what());
    }
    // Both handlers arrive here. The code replaces a status that ReadEnvelope may already have
    // stored, so a 200 with an unreadable result is reported as 153011.
    code = family + kind.exceptionIndex;
    msg = QString::fromUtf8(kind.exceptionText);
    return false;
}

bool GameRequest::readStopReply(const std::string& text, int& code, QString& msg, LogLines& log) {
    // An exception adds a log line and returns false without setting code or msg, as befits family
    // 0. Whatever ReadEnvelope stored before, such as a status other than 200, stays for the
    // caller.
    try {
        Poco::JSON::Object::Ptr root = ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!ReadEnvelope(kStopGame, root, code, msg, log)) return false;
        return code == 200;
    } catch (const Poco::Exception& e) {
        log.emplace_back(Error, std::string("stop game exception: ") + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(Error, std::string("stop game exception: std::exception===") + e.what());
    }
    return false;
}

void GameRequest::writeLog(const LogLines& log) {
    for (const auto& line : log) {
        // The level is a plain int, and a value outside the first four is written as an error. The
        // text goes through "%s", so a percent sign in a reply is not read as a format directive.
        switch (line.first) {
            case Trace: LOG_TRACE("%s", line.second.c_str()); break;
            case Debug: LOG_DEBUG("%s", line.second.c_str()); break;
            case Info: LOG_INFO("%s", line.second.c_str()); break;
            case Warning: LOG_WARNING("%s", line.second.c_str()); break;
            default: LOG_ERROR("%s", line.second.c_str()); break;
        }
    }
}

bool GameRequest::post(const Kind& kind, const T_GameCloudParam& record, const Form& form, std::string& text,
                       int& code, QString& msg, HttpCancel* cancel) {
    // The parts are joined as they are. Both paths in this file begin with a slash, so a base URL
    // that ends in one would give a double slash.
    const std::string url = record.as_url + kind.path;
    LOG_TRACE("%s%s", kind.urlLine, url.c_str());
    LOG_TRACE("%s", kind.bannerHead);
    for (const std::string& line : formLogLines(form)) LOG_TRACE("%s", line.c_str());
    LOG_TRACE("%s", kind.bannerTail);
    std::string body;
    std::string error;
    bool octet = false;
    // The transport's error text goes to the log only. The caller gets the family's code, 153001
    // for a play request, and its text for the user.
    if (!HttpClient::instance().post(url, form, body, error, octet, cancel)) {
        if (kind.family != 0) {
            code = kind.family * 1000 + 1;
            msg = QString::fromUtf8(kind.requestFailure);
        }
        LOG_ERROR("http post is error. %s", error.c_str());
        return false;
    }
    // Only an octet-stream reply is deciphered, with the record's sn passed beside the reply key;
    // a reply of another content type is taken as text as it stands.
    text = octet ? Algorithm::instance().encryptionAndDecryption(body, record.sn, CipherSettings::replyKey(), true, 0)
                 : body;
    // An empty text means either a failed decipher or a reply without a body. Both end as index 2,
    // and the log line shows the received body, since there is no text to show.
    if (text.empty()) {
        if (kind.family != 0) {
            code = kind.family * 1000 + 2;
            msg = QString::fromUtf8(kind.decipherFailure);
        }
        // Making the excerpt can mean masking a whole reply, so the level is asked first, here and
        // for the trace line below.
        if (HttpClient::logWrites(Error)) {
            LOG_ERROR("get decryption data is failed : %s", HttpClient::replyExcerpt(body, kind.maskReply).c_str());
        }
        return false;
    }
    if (HttpClient::logWrites(Trace)) {
        LOG_TRACE("%s%s", kind.responseLine, HttpClient::replyExcerpt(text, kind.maskReply).c_str());
    }
    return true;
}

bool GameRequest::postAndRead(const Kind& kind, const T_GameCloudParam& record, const Form& form, int& code,
                              QString& msg, const ReadText& read, HttpCancel* cancel) {
    std::string text;
    // When the post fails, read is not called, and code and msg are those that post left.
    if (!post(kind, record, form, text, code, msg, cancel)) return false;
    LogLines log;
    // The result is kept until the lines are written, so a failed read is logged as well.
    const bool ok = read(text, log);
    writeLog(log);
    return ok;
}

bool GameRequest::requestPlayGame(T_GameCloudParam& record, int gamepadCount, int& code, QString& msg,
                                  HttpCancel* cancel) {
    // The form is built before the post, from the same record the reader later overwrites. The
    // lambda holds references to record, code and msg, which works because postAndRead calls it
    // before it returns.
    return postAndRead(
        kPlayGame, record, playGameForm(record, gamepadCount), code, msg,
        [&](const std::string& text, LogLines& log) {
            // Taken as one copy after the reply has arrived, so that the key and the IV come from
            // the same call.
            const CipherKeys keys = CipherSettings::current();
            return readPlayReply(text, keys.resultKey, keys.resultIv, record, code, msg, log);
        },
        cancel);
}

bool GameRequest::requestStopGame(const T_GameCloudParam& record, int& code, QString& msg) {
    // Without a session id no request is made, and code and msg are not touched; a caller has to
    // go by the return value here.
    if (record.sc_id.empty()) {
        LOG_WARNING("sc id is empty");
        return true;
    }
    return postAndRead(kStopGame, record, stopGameForm(record), code, msg,
                       [&](const std::string& text, LogLines& log) { return readStopReply(text, code, msg, log); });
}
