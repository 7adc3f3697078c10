#include "view/gamewidget/gamebase/gamefilerequest.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>

#include <exception>
#include <sstream>

#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/replyjson.h"
#include "other/stringfunc.h"

namespace {

using replyjson::ExceptionText;
using replyjson::IntOf;
using replyjson::ParseObject;
using replyjson::TextOf;

// The arcade play request: the cloud request's texts under family 162.
const GameRequest::Kind kArcadePlay = {
    "/kqapi/playGame",  // back-end path fixed by the design
    162,
    13,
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
};

const GameRequest::Kind kShareData = {
    "/api/shareData",  // back-end path fixed by the design
    161,
    6,
    "share data url : ",                                            // log text fixed by the design
    "--------------------- share data  ----------------------",     // log text fixed by the design
    "--------------------- share data end ----------------------",  // log text fixed by the design
    "share data response : ",                                       // log text fixed by the design
    nullptr,
    "share data exception: ",  // log text fixed by the design
    "",
    "",
    "",
    "",
};

// Indices within a view's family of each piece of the play reply.
struct PlayCodes {
    int family;
    int result, decipher, scId, gameType, glKey, downLink, md5, gameKey, exception;
};
const PlayCodes kArcadeCodes = {162, 5, 6, 7, 8, 12, 9, 10, 11, 13};
const PlayCodes kH5Codes = {153, 7, 8, 9, 12, 10, 13, 14, 15, 11};

std::string MissingLine(const char* key) { return std::string("Parse message failed! Cannot get [") + key + "]"; }

}  // namespace

const GameRequest::Kind& GameFileRequest::playKind(View view) {
    return view == Arcade ? kArcadePlay : GameRequest::playGameKind();
}

const GameRequest::Kind& GameFileRequest::shareDataKind() { return kShareData; }

GameRequest::Form GameFileRequest::playForm(const T_GameCloudParam& record, int gamepadCount) {
    GameRequest::Form form = GameRequest::commonForm(record, true);
    form["game_key"] = AnsiToUtf8(record.game_key);
    form["cpu"] = AnsiToUtf8(record.cpu);
    form["model_name"] = AnsiToUtf8(record.model);
    form["play_queue_id"] = "0";
    form["save_time"] = AnsiToUtf8(record.save_time);
    form["save_from"] = AnsiToUtf8(record.save_from);
    form["room_id"] = record.room_id;
    form["display_grade"] = std::to_string(record.display_grade);
    form["input_mode"] = gamepadCount > 0 ? "1" : "2";
    return form;
}

GameRequest::Form GameFileRequest::shareDataForm(const T_GameCloudParam& record) {
    GameRequest::Form form = GameRequest::commonForm(record, true);
    form["game_key"] = record.game_key;
    return form;
}

bool GameFileRequest::readPlayReply(View view, const std::string& text, const std::string& resultKey,
                                    const std::string& resultIv, T_GameCloudParam& record, int& code, QString& msg,
                                    GameRequest::LogLines& log) {
    const GameRequest::Kind& kind = playKind(view);
    const PlayCodes& codes = view == Arcade ? kArcadeCodes : kH5Codes;
    const int family = codes.family * 1000;
    auto fail = [&](int index, const char* text) {
        code = family + index;
        msg = QString::fromUtf8(text);
        return false;
    };
    auto missing = [&](const char* key, int index) {
        log.emplace_back(GameRequest::Error, MissingLine(key));
        return fail(index, kind.parseFailure);
    };
    try {
        Poco::JSON::Object::Ptr root = ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!root->has("status")) return missing("status", 3);
        code = IntOf(root->get("status"));
        if (!root->has("msg")) return missing("msg", 4);
        msg = QString::fromStdString(TextOf(root->get("msg")));
        if (code != 200) return false;
        if (!root->has("data")) throw Poco::JSON::JSONException("reply has no data");
        Poco::JSON::Object::Ptr data = root->getObject("data");
        if (data.isNull()) throw Poco::JSON::JSONException("data is no object");
        if (!data->has("result")) return missing("result", codes.result);
        std::string plain;
        if (!Algorithm::instance().aesDecrypt(AnsiToUtf8(TextOf(data->get("result"))), plain, resultKey, resultIv)) {
            return fail(codes.decipher, kind.decipherFailure);
        }
        log.emplace_back(GameRequest::Debug, std::string("play game result: ") + GameRequest::maskCredentials(plain));
        Poco::JSON::Object::Ptr result = ParseObject(plain);
        if (result.isNull()) throw Poco::JSON::JSONException("result is no object");
        if (!result->has("sc_id")) return missing("sc_id", codes.scId);
        record.sc_id = TextOf(result->get("sc_id"));
        if (!result->has("game_type")) return missing("game_type", codes.gameType);
        record.game_type = IntOf(result->get("game_type"));
        if (record.game_type == 1) {
            if (!result->has("gl_key")) return missing("gl_key", codes.glKey);
            record.game_key = TextOf(result->get("gl_key"));
        } else {
            if (!result->has("down_link")) return missing("down_link", codes.downLink);
            record.down_link = TextOf(result->get("down_link"));
            if (!result->has("md5")) return missing("md5", codes.md5);
            record.md5 = TextOf(result->get("md5"));
            if (!result->has("game_key")) return missing("game_key", codes.gameKey);
            record.game_key = TextOf(result->get("game_key"));
        }
        code = 200;
        return true;
    } catch (const Poco::Exception& e) {
        log.emplace_back(GameRequest::Error, std::string("play game exception: ") + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(GameRequest::Error, std::string("play game exception: std::exception===") + e.what());
    }
    return fail(codes.exception, kind.exceptionText);
}

bool GameFileRequest::readShareReply(const std::string& text, int& code, QString& msg, QString& data,
                                     GameRequest::LogLines& log) {
    try {
        Poco::JSON::Object::Ptr root = ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!root->has("status")) {
            code = 161003;
            log.emplace_back(GameRequest::Error, MissingLine("status"));
            return false;
        }
        const int status = IntOf(root->get("status"));
        code = status;
        if (!root->has("msg")) {
            code = 161004;
            log.emplace_back(GameRequest::Error, MissingLine("msg"));
            return false;
        }
        msg = QString::fromStdString(TextOf(root->get("msg")));
        if (status != 200) {
            log.emplace_back(GameRequest::Error,
                             "share data is error. code = " + std::to_string(status) + " msg = " + msg.toStdString());
            return false;
        }
        if (!root->has("data")) {
            code = 161005;
            log.emplace_back(GameRequest::Error, MissingLine("data"));
            return false;
        }
        Poco::JSON::Object::Ptr object = root->getObject("data");
        if (object.isNull()) throw Poco::JSON::JSONException("data is no object");
        std::ostringstream out;
        object->stringify(out, 0);
        data = QString::fromStdString(out.str());
        return true;
    } catch (const Poco::Exception& e) {
        log.emplace_back(GameRequest::Error, std::string("share data exception: ") + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(GameRequest::Error, std::string("share data exception: std::exception===") + e.what());
    }
    code = 161006;
    return false;
}

bool GameFileRequest::requestPlayGame(View view, T_GameCloudParam& record, int gamepadCount, int& code, QString& msg) {
    std::string text;
    if (!GameRequest::post(playKind(view), record, playForm(record, gamepadCount), text, code, msg)) return false;
    GameRequest::LogLines log;
    const CipherKeys keys = CipherSettings::current();
    const bool ok = readPlayReply(view, text, keys.resultKey, keys.resultIv, record, code, msg, log);
    GameRequest::writeLog(log);
    return ok;
}

bool GameFileRequest::requestStopGame(const T_GameCloudParam& record, int& code, QString& msg) {
    std::string text;
    if (!GameRequest::post(GameRequest::stopGameKind(), record, GameRequest::stopGameForm(record), text, code, msg)) {
        return false;
    }
    GameRequest::LogLines log;
    const bool ok = GameRequest::readStopReply(text, code, msg, log);
    GameRequest::writeLog(log);
    return ok;
}

bool GameFileRequest::requestShareData(const T_GameCloudParam& record, int& code, QString& msg, QString& data) {
    std::string text;
    if (!GameRequest::post(kShareData, record, shareDataForm(record), text, code, msg)) return false;
    GameRequest::LogLines log;
    const bool ok = readShareReply(text, code, msg, data, log);
    GameRequest::writeLog(log);
    return ok;
}
