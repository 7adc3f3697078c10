/*
 * Turns the text of an account reply into a T_UsersAccount, or into log lines that say why not.
 * The Reader value picks the log texts through kind and the number of keys readAccount takes.
 * Failures inside readAccount take two ways out: a plain return for the checks on "status" and
 * "msg", and an exception, caught in the same function, for a bad root or bad data.
 */
#include "view/gamesetting/gametoptipwire.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>

#include <exception>

#include "other/replyjson.h"
#include "view/gamesetting/gamesettingrequest.h"

namespace {

// Texts below are read by the back end and support tools: fixed by the design.
const GameRequest::Kind kStrip = {"/users/account",
                                  0,
                                  0,
                                  "users account url : ",
                                  "--------------------- ua users account  ----------------------",
                                  "--------------------- ua users account end ----------------------",
                                  "ua users account response : ",
                                  "",
                                  "users account exception: ",
                                  "",
                                  "",
                                  "",
                                  "",
                                  &GameSettingRequest::maskReply};
// Differs from kStrip only in the reply line. The values are positional, so their order must
// follow the members of GameRequest::Kind.
const GameRequest::Kind kPanel = {"/users/account",
                                  0,
                                  0,
                                  "users account url : ",
                                  "--------------------- ua users account  ----------------------",
                                  "--------------------- ua users account end ----------------------",
                                  "game cost response : ",
                                  "",
                                  "users account exception: ",
                                  "",
                                  "",
                                  "",
                                  "",
                                  &GameSettingRequest::maskReply};

std::string MissingTipLine(const char* key) {
    return std::string("Parse message failed! Cannot get [") + key + "]";  // log text fixed by the design
}

// A JSON null is present for has() but holds an empty value, hence the second test. An empty
// string still counts as there.
bool Has(const Poco::JSON::Object::Ptr& object, const char* key) {
    return object->has(key) && !object->get(key).isEmpty();
}

}  // namespace

const GameRequest::Kind& GameTopTipWire::kind(Reader reader) { return reader == Strip ? kStrip : kPanel; }

GameRequest::Form GameTopTipWire::form(const T_GameCloudParam& record) {
    return GameSettingRequest::form(record, true, GameRequest::Form());
}

bool GameTopTipWire::readAccount(Reader reader, const std::string& text, T_UsersAccount& out,
                                 GameRequest::LogLines& log) {
    // Fetched outside the try so that both handlers can use it.
    const std::string exceptionLine = kind(reader).exceptionLine;
    try {
        Poco::JSON::Object::Ptr root = replyjson::ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("no object");
        if (!Has(root, "status")) {
            log.emplace_back(GameRequest::Error, MissingTipLine("status"));
            return false;
        }
        // Only the presence of "msg" is required; its value is not used here.
        if (!Has(root, "msg")) {
            log.emplace_back(GameRequest::Error, MissingTipLine("msg"));
            return false;
        }
        int status = 0;
        // Judged before "data" is touched, so a refusal without data, such as status 500, ends
        // quietly instead of logging an exception.
        if (!GameSettingRequest::statusOf(root->get("status"), status) || status != 200) return false;
        Poco::JSON::Object::Ptr data = root->getObject("data");
        if (data.isNull()) throw Poco::JSON::JSONException("no data object");
        // Filled locally first: if "free_times" reads 120 and "gold" is missing, the 120 is
        // dropped and the caller's account stays as it was.
        T_UsersAccount account;
        // Fields and keys pair up by index, so both arrays must change together. "is_expire" has
        // to stay last: the panel's count of 3 cuts it off, leaving 0 in that field.
        int* fields[] = {&account.free_times, &account.gold, &account.coins, &account.is_expire};
        const char* keys[] = {"free_times", "gold", "coins", "is_expire"};
        const int count = reader == Strip ? 4 : 3;
        for (int i = 0; i < count; ++i) {
            if (!Has(data, keys[i])) {
                log.emplace_back(GameRequest::Error, MissingTipLine(keys[i]));
                // Leaves the loop through the handler below, which adds the exception line after
                // the key's own.
                throw Poco::InvalidAccessException("Can not convert empty value.");
            }
            *fields[i] = replyjson::IntOf(data->get(keys[i]));
        }
        out = account;
        return true;
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so this handler must come first or the
        // general one would take its errors.
        log.emplace_back(GameRequest::Error, exceptionLine + replyjson::ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(GameRequest::Error, exceptionLine + e.what());
    }
    return false;
}

// Integer division drops the rest: 119 seconds show as 1 minute, 59 as 0.
QString GameTopTipWire::minutesText(int freeTimes) { return QString::fromUtf8("剩余%1分钟").arg(freeTimes / 60); }
