// The local service's "/users/account": its reply piece and its answers to
// real requests over 127.0.0.1.
#include "UsersAccount.h"

#include <gtest/gtest.h>

#include <string>

#include "BackendServer.h"
#include "PortalSite.h"
#include "ServiceHttpTest.h"

using kqservice::AccountFigures;
using kqservice::BackendServer;
using kqservice::UsersAccount;
using kqservicetest::PostForm;

namespace {

class UsersAccountService : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no request is sent to a
        // server that did not start.
        ASSERT_TRUE(m_backend.StartHttp()) << m_backend.LastError();
        m_account.Install(m_backend);
    }
    std::string post(const std::string& body) { return PostForm(m_backend.HttpPort(), "/users/account", body); }

    BackendServer m_backend;
    UsersAccount m_account;
};

}  // namespace

TEST(UsersAccountWire, Reply) {
    AccountFigures f;
    f.freeTimes = 3599;
    f.gold = 12;
    f.coins = 5;
    f.isExpire = 1700000000;
    // The match is on exact text: JsonCpp writes object keys in sorted order, so "coins" comes
    // first although AccountReply sets "free_times" first.
    EXPECT_EQ(R"({"data":{"coins":5,"free_times":3599,"gold":12,"is_expire":1700000000},"msg":"success","status":200})",
              UsersAccount::AccountReply(f));
}

TEST_F(UsersAccountService, AnswersTheFiguresScriptsAndRecordsTheRequest) {
    // Nothing is set yet, so these are the initial values of AccountFigures.
    EXPECT_EQ(R"({"data":{"coins":12,"free_times":7200,"gold":30,"is_expire":0},"msg":"success","status":200})",
              post("os=linux&pixel=1920*1080&user_token=t-1"));
    AccountFigures f;
    f.freeTimes = 60;
    f.gold = 1;
    f.coins = 2;
    f.isExpire = 3;
    m_account.SetAccount(f);
    EXPECT_EQ(UsersAccount::AccountReply(f), post("user_token=t-1"));

    // "status" stands first here, unlike in a reply JsonCpp writes, so the match shows the body
    // goes out as given.
    m_account.SetReply(R"({"status":200,"msg":"ok","data":{"gold":1}})");
    EXPECT_EQ(R"({"status":200,"msg":"ok","data":{"gold":1}})", post("user_token=t-1"));
    // Ends the scripted body now; left in place, it would come back once the failure below ends,
    // instead of the figures.
    m_account.SetReply("");
    m_account.SetFailure(500, "busy");
    EXPECT_EQ(R"({"msg":"busy","status":500})", post("user_token=t-1"));
    // Status 0 ends the failure, and the figures set before both scripts are answered again.
    m_account.SetFailure(0, "");
    EXPECT_EQ(UsersAccount::AccountReply(f), post("user_token=t-1"));

    // No user token: not signed in, whatever is scripted.
    EXPECT_EQ(R"({"msg":"not signed in","status":401})", post("os=linux"));

    const auto requests = m_backend.RequestsTo("/users/account");
    // Six posts: defaults, new figures, scripted body, failure, figures again, and the 401, so
    // refused requests are recorded too.
    ASSERT_EQ(6u, requests.size());
    EXPECT_EQ("1920*1080", kqservice::PortalSite::FormField(requests[0].body, "pixel"));
}
