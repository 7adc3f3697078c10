// The play-time cost of a running game ("/userGame/cost"), shared by the
// game views: the request of the game views' request template, its pure
// pieces (form, reply reader, the tip a reply calls for) and the schedule of
// a view's cost loop as a function of its tick count.
//
// A view's loop (one long-lived task on Qt's global thread pool) sleeps one
// step (100 ms) at a time and asks `step` after each whether a check is due:
// the first comes after 10 steps, every later one after 300. On a due check
// the loop posts the request when its game runs.
//
// Threads: every function may run on any thread; none keeps state. The
// request touches only its arguments. Failures are returned (and logged),
// not thrown; the request has no six-digit codes.
#pragma once

#include <QString>

#include <string>

#include "other/gamecloudparam.h"
#include "other/gamerequest.h"

class HttpCancel;

class GameCost {
public:
    static constexpr int kFirstTick = 290;   // the counter's start
    static constexpr int kPeriod = 300;      // steps between two checks
    static constexpr int kStepMs = 100;      // one step's sleep
    static constexpr int kLowBalance = 300;  // remaining time at or below it: low balance

    static const GameRequest::Kind& costKind();

    // One step of the loop: the counter advanced; true (and the counter back
    // to 0) when a check is due.
    static bool step(int& counter);

    // The common fields with "pixel", "sc_id" and "game_type".
    static GameRequest::Form costForm(const T_GameCloudParam& record);

    // The reply: status and msg stored as read; data "remain_times" and
    // "remind" through atoi. True only for status 200 with both.
    static bool readCostReply(const std::string& text, int& remind, int& remainTimes, int& status, QString& msg,
                              GameRequest::LogLines& log);

    // The cloud window's tip for an accepted reply: "余额不足，请前往充值" at
    // a low balance, else the reply's msg when `remind` is 1, else empty.
    static QString cloudTip(int remind, int remainTimes, const QString& msg);
    // The arcade and H5 windows' tip: the reply's msg when `remind` is 1.
    static QString reminderTip(int remind, const QString& msg);

    // The POST (any thread; the caller waits). With a cancel switch the
    // request can be ended from another thread; it then fails.
    static bool requestGameCost(const T_GameCloudParam& record, int& remind, int& remainTimes, int& status,
                                QString& msg, HttpCancel* cancel = nullptr);
};
