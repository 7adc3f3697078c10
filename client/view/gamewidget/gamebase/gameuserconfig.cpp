#include "view/gamewidget/gamebase/gameuserconfig.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>

#include <cstdlib>
#include <exception>

#include "other/replyjson.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gameenvelope.h"

namespace {

const GameRequest::Kind kLoad = {
    "/users/getUserConfig",  // path fixed by the design
    131,
    16,
    "get user info url : ",                                              // log text fixed by the design
    "--------------------- get user config ----------------------",      // log text fixed by the design
    "--------------------- get user config end ----------------------",  // log text fixed by the design
    "post get user config response : ",                                  // log text fixed by the design
    nullptr,
    "get user info exception: ",  // log text fixed by the design
    "获取用户信息返回参数解密失败",
    "获取用户信息返回参数解密失败",
    "获取用户信息解析参数失败",
    "用户信息请求异常",
};

const GameRequest::Kind kSave = {
    "/users/saveUserConfig",  // path fixed by the design
    133,
    16,
    "save user info url : ",                                              // log text fixed by the design
    "--------------------- save user config ----------------------",      // log text fixed by the design
    "--------------------- save user config end ----------------------",  // log text fixed by the design
    "post save user config response : ",                                  // log text fixed by the design
    nullptr,
    "get user info exception: ",  // log text fixed by the design
    "获取用户信息返回参数解密失败",
    "获取用户信息返回参数解密失败",
    "获取用户信息解析参数失败",
    "用户信息请求异常",
};

// The exception code and line of a reader's catch.
void Exception(const GameRequest::Kind& kind, const std::string& what, int& code, QString& msg,
               GameRequest::LogLines& log) {
    code = kind.family * 1000 + kind.exceptionIndex;
    msg = QString::fromUtf8(kind.exceptionText);
    log.emplace_back(GameRequest::Error, std::string(kind.exceptionLine) + what);
}

}  // namespace

bool operator==(const T_UserInfo& a, const T_UserInfo& b) {
    return a.display_grade == b.display_grade && a.handle_up_time == b.handle_up_time &&
           a.show_network_info == b.show_network_info && a.show_picture_info == b.show_picture_info &&
           a.display_scale == b.display_scale && a.handle_shock == b.handle_shock && a.audio == b.audio;
}

const GameRequest::Kind& GameUserConfig::loadKind() { return kLoad; }
const GameRequest::Kind& GameUserConfig::saveKind() { return kSave; }

GameRequest::Form GameUserConfig::loadForm(const T_GameCloudParam& record) {
    return GameRequest::commonForm(record, false);
}

GameRequest::Form GameUserConfig::saveForm(const T_GameCloudParam& record, const T_UserInfo& info) {
    GameRequest::Form form = GameRequest::commonForm(record, false);
    form["display_grade"] = std::to_string(info.display_grade);          // form field fixed by the design
    form["handle_up_time"] = std::to_string(info.handle_up_time);        // form field fixed by the design
    form["handle_shock"] = std::to_string(info.handle_shock);            // form field fixed by the design
    form["show_network_info"] = std::to_string(info.show_network_info);  // form field fixed by the design
    form["show_picture_info"] = std::to_string(info.show_picture_info);  // form field fixed by the design
    return form;
}

bool GameUserConfig::readLoadReply(const std::string& text, LoadedUserConfig& loaded, int& code, QString& msg,
                                   GameRequest::LogLines& log) {
    try {
        Poco::JSON::Object::Ptr root = replyjson::ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!gameenvelope::Read(root, kLoad.family, kLoad.parseFailure, code, msg, log)) return false;
        if (code != 200) return false;
        Poco::JSON::Object::Ptr data = gameenvelope::Data(root);
        if (data.isNull()) {
            log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("data"));
            return false;
        }
        struct Key {
            const char* name;
            int bit;
            int T_UserInfo::*field;
        };
        static const Key keys[] = {
            {"display_grade", LoadedUserConfig::DisplayGrade, &T_UserInfo::display_grade},
            {"handle_up_time", LoadedUserConfig::HandleUpTime, &T_UserInfo::handle_up_time},
            {"show_network_info", LoadedUserConfig::ShowNetworkInfo, &T_UserInfo::show_network_info},
            {"show_picture_info", LoadedUserConfig::ShowPictureInfo, &T_UserInfo::show_picture_info},
            {"display_scale", LoadedUserConfig::DisplayScale, &T_UserInfo::display_scale},
            {"handle_shock", LoadedUserConfig::HandleShock, &T_UserInfo::handle_shock},
        };
        for (const Key& key : keys) {
            if (!data->has(key.name) || data->isNull(key.name)) continue;
            const int value = std::atoi(replyjson::TextOf(data->get(key.name)).c_str());
            if (key.bit == LoadedUserConfig::DisplayGrade && !isDisplayGrade(value)) continue;
            loaded.values.*key.field = value;
            loaded.present |= key.bit;
        }
        return true;
    } catch (const Poco::Exception& e) {
        Exception(kLoad, replyjson::ExceptionText(e), code, msg, log);
    } catch (const std::exception& e) {
        Exception(kLoad, std::string("std::exception===") + e.what(), code, msg, log);
    }
    return false;
}

bool GameUserConfig::readSaveReply(const std::string& text, int& code, QString& msg, GameRequest::LogLines& log) {
    try {
        Poco::JSON::Object::Ptr root = replyjson::ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!gameenvelope::Read(root, kSave.family, kSave.parseFailure, code, msg, log)) return false;
        return code == 200;
    } catch (const Poco::Exception& e) {
        Exception(kSave, replyjson::ExceptionText(e), code, msg, log);
    } catch (const std::exception& e) {
        Exception(kSave, std::string("std::exception===") + e.what(), code, msg, log);
    }
    return false;
}

void GameUserConfig::merge(const LoadedUserConfig& loaded, T_UserInfo& info) {
    const int p = loaded.present;
    if (p & LoadedUserConfig::DisplayGrade) info.display_grade = loaded.values.display_grade;
    if (p & LoadedUserConfig::HandleUpTime) info.handle_up_time = loaded.values.handle_up_time;
    if (p & LoadedUserConfig::ShowNetworkInfo) info.show_network_info = loaded.values.show_network_info;
    if (p & LoadedUserConfig::ShowPictureInfo) info.show_picture_info = loaded.values.show_picture_info;
    if (p & LoadedUserConfig::DisplayScale) info.display_scale = loaded.values.display_scale;
    if (p & LoadedUserConfig::HandleShock) info.handle_shock = loaded.values.handle_shock;
}

bool GameUserConfig::requestGetUserConfig(const T_GameCloudParam& record, LoadedUserConfig& loaded, int& code,
                                          QString& msg) {
    std::string text;
    if (!GameRequest::post(kLoad, record, loadForm(record), text, code, msg)) return false;
    GameRequest::LogLines log;
    const bool ok = readLoadReply(text, loaded, code, msg, log);
    GameRequest::writeLog(log);
    return ok;
}

bool GameUserConfig::requestSaveUserConfig(const T_GameCloudParam& record, const T_UserInfo& info, int& code,
                                           QString& msg) {
    std::string text;
    if (!GameRequest::post(kSave, record, saveForm(record, info), text, code, msg)) return false;
    GameRequest::LogLines log;
    const bool ok = readSaveReply(text, code, msg, log);
    GameRequest::writeLog(log);
    return ok;
}
