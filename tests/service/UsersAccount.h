// The local service's "/users/account": the signed-in user's balances, free
// minutes and membership value, as the in-game account strip and floating
// panel poll them.
//
//   request   form POST with the device fields, "pixel" and "user_token"
//   reply     {"data":{"coins":..,"free_times":..,"gold":..,"is_expire":..},
//              "msg":"success","status":200}
//             free_times in seconds; is_expire 0 for a user who is not a
//             member.
//
// A request without "user_token" gets status 401. SetAccount changes the
// figures every later reply carries (all users alike); SetFailure(status,
// msg) makes the path answer that status and msg (no data) until status 0
// ends it; SetReply(body) sends that exact body instead (a reply with keys
// missing or of the wrong kind) until an empty body ends it.
//
// Thread-safe: the handler runs on the back end's threads; the figures and
// scripts are guarded by one mutex.
#pragma once

#include <mutex>
#include <string>

namespace kqservice {

class BackendServer;

struct AccountFigures {
    int freeTimes = 7200;  // seconds
    int gold = 30;
    int coins = 12;
    int isExpire = 0;
};

class UsersAccount {
public:
    // Installs "/users/account" on the back end (replacing its script).
    void Install(BackendServer& backend);

    void SetAccount(const AccountFigures& figures);
    void SetFailure(int status, const std::string& msg);
    void SetReply(const std::string& body);

    // --- wire piece (no I/O) ---
    static std::string AccountReply(const AccountFigures& figures);

private:
    mutable std::mutex m_mutex;
    AccountFigures m_figures;
    int m_failStatus = 0;
    std::string m_failMsg;
    std::string m_reply;
};

}  // namespace kqservice
