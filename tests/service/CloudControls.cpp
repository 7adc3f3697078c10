/*
 * Answers a running cloud game's control, settings and cost requests with JSON built from the form
 * fields and from state a test has scripted. Install wraps each path's reply in one guard, which
 * turns away a request without a user token, then looks for a scripted failure, and runs the
 * path's own reply only after both. The setters and the handlers share the failures, the settings
 * per token and the cost values under one mutex, so a test can change them between requests. The
 * static functions build the JSON texts without touching that state.
 */
#include "CloudControls.h"

#include <json/json.h>

#include <cctype>
#include <cstdlib>

#include "BackendServer.h"
#include "CompactJson.h"
#include "PortalSite.h"

namespace kqservice {

namespace {

// Decides whether a stored text goes out as a JSON number. The limit of nine characters, sign
// included, keeps the value inside a 32-bit int, so the atoi in UserConfigReply can't overflow:
// "-12345678" passes, the ten characters of "1234567890" don't.
bool IsInteger(const std::string& text) {
    if (text.empty() || text.size() > 9) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digit after its sign and stays text.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char can hold for bytes above
        // 127, hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// A save copies these form fields and ignores others, so a new setting has to be listed here
// before it is kept.
const char* const kSavedKeys[] = {"display_grade", "handle_up_time", "handle_shock", "show_network_info",
                                  "show_picture_info"};

}  // namespace

// HangUpReply embeds this text as a JSON string, not as a nested object, so a reader parses twice
// to reach the fields. The timer stays a string even when it is numeric.
std::string CloudControls::HangUpConfig(const std::string& scId, const std::string& timer) {
    Json::Value c(Json::objectValue);
    c["sc_id"] = scId;
    c["hang_up_timer"] = timer;
    return CompactJson(c);
}

std::string CloudControls::LevelConfig(const std::string& scId, const std::string& level) {
    Json::Value c(Json::objectValue);
    c["sc_id"] = scId;
    c["display_grade"] = level;
    return CompactJson(c);
}

std::string CloudControls::HangUpReply(const std::string& config) {
    Json::Value d(Json::objectValue);
    d["hang_up_config"] = config;
    return DataReply(d);
}

std::string CloudControls::LevelReply(const std::string& config) {
    Json::Value d(Json::objectValue);
    d["level_config"] = config;
    return DataReply(d);
}

std::string CloudControls::UserConfigReply(const std::map<std::string, std::string>& config) {
    Json::Value d(Json::objectValue);
    for (const auto& field : config) {
        // "900" is sent as 900 and "x" as "x"; leading zeros are lost, so "007" is sent as 7.
        if (IsInteger(field.second)) {
            d[field.first] = std::atoi(field.second.c_str());
        } else {
            d[field.first] = field.second;
        }
    }
    return DataReply(d);
}

// Builds the whole envelope itself because msg is scripted here, while DataReply's is "success".
std::string CloudControls::CostReply(int remainTimes, int remind, const std::string& msg) {
    Json::Value d(Json::objectValue);
    d["remain_times"] = remainTimes;
    d["remind"] = remind;
    Json::Value r(Json::objectValue);
    r["status"] = 200;
    r["msg"] = msg;
    r["data"] = d;
    return CompactJson(r);
}

void CloudControls::SetFailure(const std::string& path, int status, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Status 0 is reserved for ending a failure, so it can't be scripted as a reply; msg is
    // ignored then.
    if (status == 0) {
        m_failures.erase(path);
    } else {
        m_failures[path] = {status, msg};
    }
}

// Replaces all settings of the token, unlike a save request, which merges into them.
void CloudControls::SetUserConfig(const std::string& userToken, std::map<std::string, std::string> config) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userConfigs[userToken] = std::move(config);
}

std::map<std::string, std::string> CloudControls::UserConfig(const std::string& userToken) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_userConfigs.find(userToken);
    return it == m_userConfigs.end() ? std::map<std::string, std::string>() : it->second;
}

void CloudControls::SetCost(int remainTimes, int remind, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_remainTimes = remainTimes;
    m_remind = remind;
    m_costMsg = msg;
}

// Copies the entry out under the lock; on false, status and msg are left as they were.
bool CloudControls::Failure(const std::string& path, int& status, std::string& msg) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_failures.find(path);
    if (it == m_failures.end()) return false;
    status = it->second.first;
    msg = it->second.second;
    return true;
}

void CloudControls::Install(BackendServer& backend) {
    // The steps every path shares: the user token, then a scripted failure.
    auto guarded = [this](const std::string& path,
                          std::function<ScriptedReply(const RecordedRequest&, const std::string&)> reply) {
        // path and reply are captured by value because the handler outlives this call. It also
        // keeps this, so the object must stay alive while the handlers can run.
        return [this, path, reply](const RecordedRequest& request) {
            const std::string token = PortalSite::FormField(request.body, "user_token");
            if (token.empty()) return ScriptedReply::Json(StatusReply(401, "not signed in"));
            int status = 0;
            std::string msg;
            // Failure has released the mutex by the time reply runs. The replies lock it
            // themselves, and std::mutex can't be locked twice by one thread.
            if (Failure(path, status, msg)) return ScriptedReply::Json(StatusReply(status, msg));
            return reply(request, token);
        };
    };
    // A path added below needs an entry here too, and the same text in both SetHandler and
    // guarded, which uses it to look up failures.
    const char* paths[] = {"/kqapi/scHangUp", "/kqapi/displayGrade", "/users/getUserConfig", "/users/saveUserConfig",
                           "/userGame/cost"};
    for (const char* path : paths) backend.ClearScript(path);

    backend.SetHandler(
        "/kqapi/scHangUp", guarded("/kqapi/scHangUp", [](const RecordedRequest& r, const std::string&) {
            return ScriptedReply::Json(HangUpReply(
                HangUpConfig(PortalSite::FormField(r.body, "sc_id"), PortalSite::FormField(r.body, "hang_up_timer"))));
        }));
    backend.SetHandler(
        "/kqapi/displayGrade", guarded("/kqapi/displayGrade", [](const RecordedRequest& r, const std::string&) {
            return ScriptedReply::Json(LevelReply(
                LevelConfig(PortalSite::FormField(r.body, "sc_id"), PortalSite::FormField(r.body, "display_grade"))));
        }));
    backend.SetHandler("/users/getUserConfig",
                       guarded("/users/getUserConfig", [this](const RecordedRequest&, const std::string& token) {
                           // No lock is taken here because UserConfig takes it.
                           return ScriptedReply::Json(UserConfigReply(UserConfig(token)));
                       }));
    backend.SetHandler("/users/saveUserConfig",
                       guarded("/users/saveUserConfig", [this](const RecordedRequest& r, const std::string& token) {
                           // Held over the whole merge, so a load on another thread sees either
                           // none or all of a save's fields.
                           std::lock_guard<std::mutex> lock(m_mutex);
                           auto& stored = m_userConfigs[token];
                           for (const char* key : kSavedKeys) {
                               const std::string value = PortalSite::FormField(r.body, key);
                               // A missing or empty field keeps the stored value, so a save can't
                               // blank a setting; "0" isn't empty and is stored.
                               if (!value.empty()) stored[key] = value;
                           }
                           return ScriptedReply::Json(StatusReply(200, "success"));
                       }));
    backend.SetHandler("/userGame/cost", guarded("/userGame/cost", [this](const RecordedRequest&, const std::string&) {
                           std::lock_guard<std::mutex> lock(m_mutex);
                           return ScriptedReply::Json(CostReply(m_remainTimes, m_remind, m_costMsg));
                       }));
}

}  // namespace kqservice
