// A fixture with the local back end on 127.0.0.1 serving the account service
// ("/users/account"), the client's request time-outs, and a launch record
// whose back-end address ("as_url") is that back end, for the views that
// show the player's account figures.
//
// Header only; GUI thread.
#pragma once

#include <gtest/gtest.h>

#include "BackendServer.h"
#include "UsersAccount.h"
#include "other/gamecloudparam.h"
#include "other/httpclient.h"

namespace gamesettingtest {

class AccountServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HttpClient::setTimeouts(10000, 30000);
        ASSERT_TRUE(backend.StartHttp());
        account.Install(backend);
        record.sn = "SN-1";
        record.pixel = "1920*1080";
        record.user_token = "tok-1";
        record.as_url = backend.HttpUrl();
    }
    void TearDown() override { backend.Stop(); }

    kqservice::BackendServer backend;
    kqservice::UsersAccount account;
    T_GameCloudParam record;
};

}  // namespace gamesettingtest
