// The signed-in user's in-game settings as the back end keeps them: the
// record (T_UserInfo, in other/userinfo.h), the load ("/users/getUserConfig") and save
// ("/users/saveUserConfig") requests of the game views' request template,
// and their pure pieces (forms, reply readers, the loaded values' rules).
//
// The load reply is read into a LoadedUserConfig (the values and which of
// them the reply carried), so that the widget can merge it into its own
// record on the GUI thread without overwriting what the reply left out.
//
// Threads: every function may run on any thread; none keeps state. The
// requests touch only their arguments. Failures are returned, not thrown.
#pragma once

#include <QString>

#include <string>

#include "other/gamecloudparam.h"
#include "other/gamerequest.h"
#include "other/userinfo.h"

// What a load reply gave: `present` has one bit per field (Field) that the
// reply carried with a usable value, and `values` holds those values.
struct LoadedUserConfig {
    enum Field {
        DisplayGrade = 1,
        HandleUpTime = 2,
        ShowNetworkInfo = 4,
        ShowPictureInfo = 8,
        DisplayScale = 16,
        HandleShock = 32,
    };
    int present = 0;
    T_UserInfo values;
};

class GameUserConfig {
public:
    static const GameRequest::Kind& loadKind();
    static const GameRequest::Kind& saveKind();

    // The load form: the common device fields only, no "pixel".
    static GameRequest::Form loadForm(const T_GameCloudParam& record);
    // The save form: the common fields (no "pixel"), "display_grade",
    // "handle_up_time", "handle_shock", "show_network_info",
    // "show_picture_info" in decimal; never "display_scale" or the audio.
    static GameRequest::Form saveForm(const T_GameCloudParam& record, const T_UserInfo& info);

    // A loaded field's value: its text through atoi (a non-numeric text is
    // 0). The display grade is kept only from 6 to 10.
    static bool isDisplayGrade(int level) { return level >= 6 && level <= 10; }
    // The load reply. Status 200 with a "data" object: each of
    // "display_grade", "handle_up_time", "show_network_info",
    // "show_picture_info", "display_scale", "handle_shock" that is there and
    // not null goes into `loaded`; true with code 200. Status 200 without
    // "data": false, code 200. Any other status: false with that status and
    // the reply's "msg" (nothing loaded). Missing "status"/"msg":
    // 131003/131004; unreadable: 131016.
    static bool readLoadReply(const std::string& text, LoadedUserConfig& loaded, int& code, QString& msg,
                              GameRequest::LogLines& log);
    // The save reply: true for status 200; otherwise false with the status
    // (or 133003/133004/133016) and the reply's "msg".
    static bool readSaveReply(const std::string& text, int& code, QString& msg, GameRequest::LogLines& log);
    // The loaded fields written into `info` (the others stay).
    static void merge(const LoadedUserConfig& loaded, T_UserInfo& info);

    // POSTs of the two requests (any thread).
    static bool requestGetUserConfig(const T_GameCloudParam& record, LoadedUserConfig& loaded, int& code, QString& msg);
    static bool requestSaveUserConfig(const T_GameCloudParam& record, const T_UserInfo& info, int& code, QString& msg);
};
