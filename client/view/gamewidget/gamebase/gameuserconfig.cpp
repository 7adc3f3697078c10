/*
 * Loads and saves a user's game settings through GameRequest. Each request builds its form, posts
 * it with postAndRead and hands the reply text to its reader, which sets code and msg and returns
 * true only for status 200. A load does not touch the caller's T_UserInfo: readLoadReply collects
 * the values with a bit for each one present, and merge then copies just those. The two constant
 * kinds hold what differs between load and save.
 */
#include "view/gamewidget/gamebase/gameuserconfig.h"

#include <cstdlib>

#include "other/replyjson.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gameenvelope.h"

namespace {

// The load and save requests differ in their path, family and log lines;
// their exception line and user texts are the same.
constexpr GameRequest::Kind UserConfigKind(const char* path, int family, const char* urlLine, const char* bannerHead,
                                           const char* bannerTail, const char* responseLine) {
    // Filled by position, so the order here must follow the members of GameRequest::Kind.
    return {path,
            family,
            16,
            urlLine,
            bannerHead,
            bannerTail,
            responseLine,
            nullptr,
            "get user info exception: ",  // log text fixed by the design
            "获取用户信息返回参数解密失败",
            "获取用户信息返回参数解密失败",
            "获取用户信息解析参数失败",
            "用户信息请求异常"};
}

// Paths and log texts fixed by the design.
constexpr GameRequest::Kind kLoad = UserConfigKind(
    "/users/getUserConfig", 131, "get user info url : ", "--------------------- get user config ----------------------",
    "--------------------- get user config end ----------------------", "post get user config response : ");
constexpr GameRequest::Kind kSave = UserConfigKind(
    "/users/saveUserConfig", 133,
    "save user info url : ", "--------------------- save user config ----------------------",
    "--------------------- save user config end ----------------------", "post save user config response : ");

// The exception code and line of a reader's catch.
void Exception(const GameRequest::Kind& kind, const std::string& what, int& code, QString& msg,
               GameRequest::LogLines& log) {
    // The family makes up the leading digits: 131 gives 131000 plus the index for a load, 133
    // gives 133000 plus the index for a save.
    code = kind.family * 1000 + kind.exceptionIndex;
    msg = QString::fromUtf8(kind.exceptionText);
    log.emplace_back(GameRequest::Error, std::string(kind.exceptionLine) + what);
}

}  // namespace

const GameRequest::Kind& GameUserConfig::loadKind() { return kLoad; }
const GameRequest::Kind& GameUserConfig::saveKind() { return kSave; }

GameRequest::Form GameUserConfig::loadForm(const T_GameCloudParam& record) {
    return GameRequest::commonForm(record, false);
}

GameRequest::Form GameUserConfig::saveForm(const T_GameCloudParam& record, const T_UserInfo& info) {
    // Adds five settings to the same common fields that a load sends; display_scale is read from a
    // load reply but is not among them.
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
    return gameenvelope::ReadReply(
        text,
        [&](const Poco::JSON::Object::Ptr& root) {
            if (!gameenvelope::Read(root, kLoad.family, kLoad.parseFailure, code, msg, log)) return false;
            // Any other status ends here with the code and msg that Read has set, and `loaded`
            // stays untouched.
            if (code != 200) return false;
            Poco::JSON::Object::Ptr data = gameenvelope::Data(root);
            if (data.isNull()) {
                // Only the log tells of the missing object: code still holds 200, so a caller must
                // go by the return value.
                log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("data"));
                return false;
            }
            struct Key {
                const char* name;
                int bit;
                int T_UserInfo::*field;
            };
            // Each row ties a reply name to its bit and its member. A new setting needs a row
            // here, a bit of its own and a line in merge, or its value is dropped.
            static const Key keys[] = {
                {"display_grade", LoadedUserConfig::DisplayGrade, &T_UserInfo::display_grade},
                {"handle_up_time", LoadedUserConfig::HandleUpTime, &T_UserInfo::handle_up_time},
                {"show_network_info", LoadedUserConfig::ShowNetworkInfo, &T_UserInfo::show_network_info},
                {"show_picture_info", LoadedUserConfig::ShowPictureInfo, &T_UserInfo::show_picture_info},
                {"display_scale", LoadedUserConfig::DisplayScale, &T_UserInfo::display_scale},
                {"handle_shock", LoadedUserConfig::HandleShock, &T_UserInfo::handle_shock},
            };
            for (const Key& key : keys) {
                // A missing or null value leaves its bit clear, which makes merge keep the setting
                // the user already has.
                if (!data->has(key.name) || data->isNull(key.name)) continue;
                // atoi gives 0 for a text that does not start with a number; for the settings
                // other than display_grade that 0 is stored and marked as present.
                const int value = std::atoi(replyjson::TextOf(data->get(key.name)).c_str());
                // A grade that isDisplayGrade refuses is treated as missing, so the current grade
                // survives the merge.
                if (key.bit == LoadedUserConfig::DisplayGrade && !isDisplayGrade(value)) continue;
                loaded.values.*key.field = value;
                // Bits are only added, so an object used for an earlier reply would still carry
                // the bits of that one.
                loaded.present |= key.bit;
            }
            return true;
        },
        [&](const std::string& what) { Exception(kLoad, what, code, msg, log); });
}

bool GameUserConfig::readSaveReply(const std::string& text, int& code, QString& msg, GameRequest::LogLines& log) {
    return gameenvelope::ReadReply(
        text,
        [&](const Poco::JSON::Object::Ptr& root) {
            // The status is compared only after Read has succeeded. A save needs nothing beyond
            // it, so "data" is not looked at.
            return gameenvelope::Read(root, kSave.family, kSave.parseFailure, code, msg, log) && code == 200;
        },
        [&](const std::string& what) { Exception(kSave, what, code, msg, log); });
}

// Copies a setting only when its bit is set: a reply with "handle_shock" alone changes that one
// and leaves the other five as they were.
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
    // The reader fills the caller's `loaded`, code and msg by reference. The values are not
    // applied here; that takes a call of merge after a true result.
    return GameRequest::postAndRead(kLoad, record, loadForm(record), code, msg,
                                    [&](const std::string& text, GameRequest::LogLines& log) {
                                        return readLoadReply(text, loaded, code, msg, log);
                                    });
}

bool GameUserConfig::requestSaveUserConfig(const T_GameCloudParam& record, const T_UserInfo& info, int& code,
                                           QString& msg) {
    // `info` is read just once, into the form; the reply changes only code and msg.
    return GameRequest::postAndRead(
        kSave, record, saveForm(record, info), code, msg,
        [&](const std::string& text, GameRequest::LogLines& log) { return readSaveReply(text, code, msg, log); });
}
