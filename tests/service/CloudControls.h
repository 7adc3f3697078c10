// The local service's back end for a running cloud game's controls, user
// settings and cost, on a BackendServer:
//  - "/kqapi/scHangUp": status 200 with data "hang_up_config" (HangUpConfig
//    of the form's "sc_id" and "hang_up_timer");
//  - "/kqapi/displayGrade": status 200 with data "level_config"
//    (LevelConfig of "sc_id" and "display_grade");
//  - "/users/getUserConfig": status 200 with data holding the settings
//    stored for the form's "user_token" (SetUserConfig, or what a save
//    stored), or an empty "data" object when none are;
//  - "/users/saveUserConfig": stores the form's five settings for its
//    "user_token" and answers 200;
//  - "/userGame/cost": status 200 with data "remain_times" and "remind"
//    and the scripted msg (SetCost).
// Requests without "user_token" get status 401. SetFailure(path, status,
// msg) makes one path answer that status and msg (no data) until status 0
// ends it.
//
// Thread-safe: the handlers run on the back end's threads, the script and
// the stored settings are guarded by one mutex.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kqservice {

class BackendServer;

class CloudControls {
public:
    // Installs the five paths on the back end (replacing their scripts).
    void Install(BackendServer& backend);

    void SetFailure(const std::string& path, int status, const std::string& msg);
    // The settings the load answers for a user token: key to text (the keys
    // of the reply's "data"; values sent as JSON numbers when numeric).
    void SetUserConfig(const std::string& userToken, std::map<std::string, std::string> config);
    // What the load would answer for that token (after saves).
    std::map<std::string, std::string> UserConfig(const std::string& userToken) const;
    void SetCost(int remainTimes, int remind, const std::string& msg);

    // --- wire pieces (no I/O) ---
    static std::string HangUpConfig(const std::string& scId, const std::string& timer);
    static std::string LevelConfig(const std::string& scId, const std::string& level);
    static std::string HangUpReply(const std::string& config);
    static std::string LevelReply(const std::string& config);
    static std::string UserConfigReply(const std::map<std::string, std::string>& config);
    static std::string CostReply(int remainTimes, int remind, const std::string& msg);

private:
    bool Failure(const std::string& path, int& status, std::string& msg) const;

    mutable std::mutex m_mutex;
    std::map<std::string, std::pair<int, std::string>> m_failures;
    std::map<std::string, std::map<std::string, std::string>> m_userConfigs;
    int m_remainTimes = 3600;
    int m_remind = 0;
    std::string m_costMsg = "ok";
};

}  // namespace kqservice
