/*
 * Answers the account poll from state that the setters write and the handler reads under one
 * mutex. The handler looks at that state afresh for each request, so a setter's change shows in
 * the next reply without another Install.
 */
#include "UsersAccount.h"

#include <json/json.h>

#include "BackendServer.h"
#include "CompactJson.h"
#include "PortalSite.h"

namespace kqservice {

std::string UsersAccount::AccountReply(const AccountFigures& figures) {
    Json::Value d(Json::objectValue);
    d["free_times"] = figures.freeTimes;
    d["gold"] = figures.gold;
    d["coins"] = figures.coins;
    d["is_expire"] = figures.isExpire;
    return DataReply(d);
}

void UsersAccount::SetAccount(const AccountFigures& figures) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_figures = figures;
}

void UsersAccount::SetFailure(int status, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failStatus = status;
    m_failMsg = msg;
}

void UsersAccount::SetReply(const std::string& body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = body;
}

void UsersAccount::Install(BackendServer& backend) {
    backend.ClearScript("/users/account");
    backend.SetHandler("/users/account", [this](const RecordedRequest& request) {
        // Checked before the scripts, so a request without a token gets 401 even while a failure
        // or a body is scripted.
        if (PortalSite::FormField(request.body, "user_token").empty())
            return ScriptedReply::Json(StatusReply(401, "not signed in"));
        std::lock_guard<std::mutex> lock(m_mutex);
        // A scripted failure wins over a scripted body, and both win over the figures, which stay
        // stored meanwhile.
        if (m_failStatus != 0) return ScriptedReply::Json(StatusReply(m_failStatus, m_failMsg));
        if (!m_reply.empty()) return ScriptedReply::Json(m_reply);
        return ScriptedReply::Json(AccountReply(m_figures));
    });
}

}  // namespace kqservice
