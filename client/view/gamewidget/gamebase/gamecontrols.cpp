#include "view/gamewidget/gamebase/gamecontrols.h"

#include "other/replyjson.h"
#include "other/stringfunc.h"
#include "view/gamewidget/gamebase/gameenvelope.h"

namespace {

const GameRequest::Kind kHangUp = {
    "/kqapi/scHangUp",  // path fixed by the design
    156,
    6,
    "hang up url : ",                                               // log text fixed by the design
    "--------------------- ua hang up  ----------------------",     // log text fixed by the design
    "--------------------- ua hang up end ----------------------",  // log text fixed by the design
    "post hang up response : ",                                     // log text fixed by the design
    nullptr,
    "hang up exception: ",  // log text fixed by the design
    "获取挂机游戏请求失败",
    "获取挂机游戏返回参数解密失败",
    "获取挂机游戏解析参数失败",
    "获取挂机游戏请求异常",
};

// The quality request keeps its starting text ("内部错误") on a failed POST
// or an empty reply.
const GameRequest::Kind kDisplayGrade = {
    "/kqapi/displayGrade",  // path fixed by the design
    160,
    5,
    "displaygrade url : ",                                                  // log text fixed by the design
    "--------------------- ua set video level  ----------------------",     // log text fixed by the design
    "--------------------- ua set video level end ----------------------",  // log text fixed by the design
    "set video level response : ",                                          // log text fixed by the design
    nullptr,
    "set video level exception: ",  // log text fixed by the design
    "内部错误",
    "内部错误",
    "内部错误",
    "内部错误",
};

struct Level {
    int level;
    const char* name;
};
const Level kLevels[] = {
    {6, "光速"}, {7, "标清"}, {8, "高清"}, {9, "超清"}, {10, "蓝光"},
};

}  // namespace

const GameRequest::Kind& GameControls::hangUpKind() { return kHangUp; }
const GameRequest::Kind& GameControls::displayGradeKind() { return kDisplayGrade; }

QString GameControls::qualityName(int level, const QString& current) {
    for (const Level& l : kLevels) {
        if (l.level == level) return QString::fromUtf8(l.name);
    }
    return current;
}

GameRequest::Form GameControls::hangUpForm(const T_GameCloudParam& record, int times) {
    GameRequest::Form form = GameRequest::commonForm(record, true);
    form["sc_id"] = AnsiToUtf8(record.sc_id);       // form field fixed by the design
    form["hang_up_timer"] = std::to_string(times);  // form field fixed by the design
    return form;
}

GameRequest::Form GameControls::displayGradeForm(const T_GameCloudParam& record, int level) {
    GameRequest::Form form = GameRequest::commonForm(record, true);
    form["sc_id"] = AnsiToUtf8(record.sc_id);       // form field fixed by the design
    form["display_grade"] = std::to_string(level);  // form field fixed by the design
    return form;
}

bool GameControls::readHangUpReply(const std::string& text, std::string& config, int& code, QString& msg,
                                   GameRequest::LogLines& log) {
    return gameenvelope::ReadReply(
        text,
        [&](const Poco::JSON::Object::Ptr& root) {
            if (!gameenvelope::Read(root, kHangUp.family, kHangUp.parseFailure, code, msg, log)) return false;
            if (code != 200) return false;
            Poco::JSON::Object::Ptr data = gameenvelope::RequiredData(root);
            if (!data->has("hang_up_config")) {
                code = 156005;
                msg = QString::fromUtf8(kHangUp.parseFailure);
                log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("hang_up_config"));
                return false;
            }
            config = replyjson::TextOf(data->get("hang_up_config"));
            return true;
        },
        [&](const std::string& what) {
            code = 156006;
            msg = QString::fromUtf8(kHangUp.exceptionText);
            log.emplace_back(GameRequest::Error, std::string(kHangUp.exceptionLine) + what);
        });
}

bool GameControls::readDisplayGradeReply(const std::string& text, std::string& levelConfig, int& code, QString& msg,
                                         GameRequest::LogLines& log) {
    return gameenvelope::ReadReply(
        text,
        [&](const Poco::JSON::Object::Ptr& root) {
            if (!gameenvelope::Read(root, 0, nullptr, code, msg, log)) return false;
            if (code != 200) {
                log.emplace_back(GameRequest::Error, "set video level is failed. " + std::to_string(code) + " " +
                                                         msg.toStdString());  // log text fixed by the design
                return false;
            }
            Poco::JSON::Object::Ptr data = gameenvelope::RequiredData(root);
            if (!data->has("level_config")) {
                code = 160003;
                log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("level_config"));
                return false;
            }
            levelConfig = replyjson::TextOf(data->get("level_config"));
            return true;
        },
        [&](const std::string& what) {
            code = 160005;
            log.emplace_back(GameRequest::Error, std::string(kDisplayGrade.exceptionLine) + what);
        });
}

bool GameControls::requestHangUp(const T_GameCloudParam& record, int times, std::string& config, int& code,
                                 QString& msg) {
    return GameRequest::postAndRead(kHangUp, record, hangUpForm(record, times), code, msg,
                                    [&](const std::string& text, GameRequest::LogLines& log) {
                                        return readHangUpReply(text, config, code, msg, log);
                                    });
}

bool GameControls::requestDisplayGrade(const T_GameCloudParam& record, int level, std::string& levelConfig, int& code,
                                       QString& msg, HttpCancel* cancel) {
    return GameRequest::postAndRead(
        kDisplayGrade, record, displayGradeForm(record, level), code, msg,
        [&](const std::string& text, GameRequest::LogLines& log) {
            return readDisplayGradeReply(text, levelConfig, code, msg, log);
        },
        cancel);
}
