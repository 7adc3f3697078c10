/*
 * Posts the play-time cost request and turns its reply into values and a tip for the player.
 * requestGameCost builds the form, hands it to the shared request template and lets readCostReply
 * fill the caller's variables from the reply text. The schedule and the tip choice depend on their
 * arguments alone, so the counter and the results live with the caller.
 */
#include "view/gamewidget/gamebase/gamecost.h"

#include <cstdlib>

#include "other/replyjson.h"
#include "other/stringfunc.h"
#include "view/gamewidget/gamebase/gameenvelope.h"

namespace {

const GameRequest::Kind kCost = {
    "/userGame/cost",  // path fixed by the design
    0,
    0,
    "cost url : ",                                                    // log text fixed by the design
    "--------------------- ua game cost  ----------------------",     // log text fixed by the design
    "--------------------- ua game cost end ----------------------",  // log text fixed by the design
    "game cost response : ",                                          // log text fixed by the design
    nullptr,
    "game cost exception: ",  // log text fixed by the design
    "",
    "",
    "",
    "",
};

}  // namespace

const GameRequest::Kind& GameCost::costKind() { return kCost; }

bool GameCost::step(int& counter) {
    ++counter;
    // The counter may reach kPeriod without a check falling due: from kFirstTick (290) the
    // eleventh call makes 301 and returns true, and from 0 it takes 301 calls.
    if (counter <= kPeriod) return false;
    counter = 0;
    return true;
}

GameRequest::Form GameCost::costForm(const T_GameCloudParam& record) {
    GameRequest::Form form = GameRequest::commonForm(record, true);
    form["sc_id"] = AnsiToUtf8(record.sc_id);              // form field fixed by the design
    form["game_type"] = std::to_string(record.game_type);  // form field fixed by the design
    return form;
}

bool GameCost::readCostReply(const std::string& text, int& remind, int& remainTimes, int& status, QString& msg,
                             GameRequest::LogLines& log) {
    return gameenvelope::ReadReply(
        text,
        [&](const Poco::JSON::Object::Ptr& root) {
            if (!gameenvelope::Read(root, 0, nullptr, status, msg, log)) return false;
            Poco::JSON::Object::Ptr data = gameenvelope::RequiredData(root);
            if (!data->has("remain_times")) {
                log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("remain_times"));
                return false;
            }
            // Stored before "remind" is looked for, so a reply lacking that field fails with
            // remainTimes already changed. atoi gives 0 for text that does not start with a
            // number.
            remainTimes = std::atoi(replyjson::TextOf(data->get("remain_times")).c_str());
            if (!data->has("remind")) {
                log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("remind"));
                return false;
            }
            remind = std::atoi(replyjson::TextOf(data->get("remind")).c_str());
            // Both values are stored for another status too, so the caller must go by the result,
            // not by the values.
            return status == 200;
        },
        [&](const std::string& what) {
            log.emplace_back(GameRequest::Error, std::string(kCost.exceptionLine) + what);
        });
}

QString GameCost::cloudTip(int remind, int remainTimes, const QString& msg) {
    // Low balance wins over remind: 300 gives the top-up text even when remind is 0, while 301
    // with remind 1 gives msg.
    if (remainTimes <= kLowBalance) return QString::fromUtf8("余额不足，请前往充值");
    return reminderTip(remind, msg);
}

QString GameCost::reminderTip(int remind, const QString& msg) { return remind == 1 ? msg : QString(); }

bool GameCost::requestGameCost(const T_GameCloudParam& record, int& remind, int& remainTimes, int& status, QString& msg,
                               HttpCancel* cancel) {
    return GameRequest::postAndRead(
        kCost, record, costForm(record), status, msg,
        [&](const std::string& text, GameRequest::LogLines& log) {
            return readCostReply(text, remind, remainTimes, status, msg, log);
        },
        cancel);
}
