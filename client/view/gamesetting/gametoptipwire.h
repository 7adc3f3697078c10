// What the in-game account strip (GameTopTip) and the floating settings
// panel (FloatSetting) send to "/users/account" and read from its reply.
//
//   request  the device fields and "pixel" of the launch record; no own
//            fields (GameSettingRequest::form)
//   reply    {"status": 200, "msg": .., "data": {"free_times": seconds,
//            "gold": .., "coins": .., "is_expire": membership}}
//
// Numbers are the leading integer of the value's text form ("120", 120 and
// "120x" all read 120). The reader takes the keys in the order "free_times",
// "gold", "coins" and, for the strip, "is_expire"; a key that is missing or
// null ends the read with its "Parse message failed! Cannot get [key]" line
// and the exception line. The account is taken whole or not at all:
//
//   reply                                  result  log lines (error level)
//   no JSON, top level no object           false   exception line
//   "status" missing or null               false   Cannot get [status]
//   "msg" missing or null                  false   Cannot get [msg]
//   status other than 200 (or no integer)  false   none
//   "data" missing, null or no object      false   exception line
//   one of the keys missing or null        false   Cannot get [key], exception
//   all keys read                          true    none
//
// The strip and the panel differ only in their log texts (the reply line)
// and in whether "is_expire" is read.
//
// Threads: every function is pure (no I/O, no shared state) and may run on
// any thread. Failures are returned, never thrown.
#pragma once

#include <QString>

#include <string>

#include "other/gamerequest.h"

struct T_UsersAccount {
    int free_times = 0;  // seconds
    int gold = 0;
    int coins = 0;
    int is_expire = 0;  // membership value; 0: not a member
};

class GameTopTipWire {
public:
    enum Reader { Strip, Panel };

    // The request's path and log texts; family 0: no six-digit codes, every
    // failure is only logged.
    static const GameRequest::Kind& kind(Reader reader);
    // The form: device fields and "pixel".
    static GameRequest::Form form(const T_GameCloudParam& record);
    // Reads a deciphered reply into `out` (written only on success).
    static bool readAccount(Reader reader, const std::string& text, T_UsersAccount& out, GameRequest::LogLines& log);
    // The strip's free-time text: "剩余%1分钟", whole minutes, truncated.
    static QString minutesText(int freeTimes);
};
