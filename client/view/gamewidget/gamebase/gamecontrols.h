// The two in-game controls that need the back end's consent first: the
// hang-up ("/kqapi/scHangUp", family 156) and the picture quality
// ("/kqapi/displayGrade", family 160), as members of the game views' request
// template; and the picture-quality levels with their names.
//
// Pure pieces (no I/O): the level table, the two forms and the two reply
// readers, which return the log lines the caller writes. The requests POST
// through GameRequest::post.
//
// Threads: every function may run on any thread; none keeps state. The
// requests touch only their arguments. Failures are returned, not thrown.
#pragma once

#include <QString>

#include <string>

#include "other/gamecloudparam.h"
#include "other/gamerequest.h"

class GameControls {
public:
    static const GameRequest::Kind& hangUpKind();
    static const GameRequest::Kind& displayGradeKind();

    // The name of a level from 6 to 10; `current` for any other level.
    static QString qualityName(int level, const QString& current);
    // Levels 9 and 10 are for members only.
    static bool isMemberLevel(int level) { return level == 9 || level == 10; }
    // The 10-minute hang-up is for members only.
    static bool isMemberHangUp(int times) { return times == 600; }

    // The common fields with "pixel", "sc_id" and "hang_up_timer" (seconds).
    static GameRequest::Form hangUpForm(const T_GameCloudParam& record, int times);
    // The common fields with "pixel", "sc_id" and "display_grade".
    static GameRequest::Form displayGradeForm(const T_GameCloudParam& record, int level);

    // The hang-up reply: status 200 with data "hang_up_config" gives true
    // with the text in `config`. Other status: false with it and the
    // reply's "msg". 156003/156004 for a missing "status"/"msg", 156005 for
    // a missing "hang_up_config", 156006 for an unreadable reply or a 200
    // without a "data" object.
    static bool readHangUpReply(const std::string& text, std::string& config, int& code, QString& msg,
                                GameRequest::LogLines& log);
    // The picture-quality reply, read over the caller's starting code (0)
    // and msg ("内部错误"): true only for status 200 with a "level_config"
    // text. A missing "status" leaves code as it is; a missing "msg" leaves
    // msg; another status is logged "set video level is failed. %d %s";
    // 160003 a 200 without "level_config"; 160005 unreadable or no "data".
    static bool readDisplayGradeReply(const std::string& text, std::string& levelConfig, int& code, QString& msg,
                                      GameRequest::LogLines& log);

    // The POSTs (any thread; the caller's thread waits).
    static bool requestHangUp(const T_GameCloudParam& record, int times, std::string& config, int& code, QString& msg);
    static bool requestDisplayGrade(const T_GameCloudParam& record, int level, std::string& levelConfig, int& code,
                                    QString& msg, HttpCancel* cancel = nullptr);
};
