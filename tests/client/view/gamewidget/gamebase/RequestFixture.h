// Shared pieces of the game views' request tests (gamerequest, queuerequest,
// in-game controls, user settings): the device record they send, a form as
// one text, a search of a reader's log lines, and a fixture that starts the
// local back end with one of the service's handlers installed. Header only.
// Lifetime: one fixture per test; the back end stops with it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "BackendServer.h"
#include "other/gamerequest.h"
#include "other/httpclient.h"

namespace gamebasetest {

// The device fields every request sends; tests add the fields of their own.
inline T_GameCloudParam DeviceRecord() {
    T_GameCloudParam r;
    r.os = "linux";
    r.sn = "SN-42";
    r.model = "Box";
    r.version_code = "1050305";
    r.version_name = "1.5.3";
    r.manufacturer = "Maker";
    r.pixel = "1920*1080";
    r.user_token = "secret-user-token";
    return r;
}

// "key=value;" per field, in the order sent.
inline std::string FormText(const GameRequest::Form& form) {
    std::string keys;
    for (const auto& f : form) keys += f.first + "=" + f.second + ";";
    return keys;
}

inline bool LogHas(const GameRequest::LogLines& log, const std::string& text) {
    for (const auto& line : log) {
        if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
}

// The back end on 127.0.0.1 with Handler installed, and MakeRecord's record
// pointed at it.
template <typename Handler, T_GameCloudParam (*MakeRecord)()>
class HandlerService : public ::testing::Test {
protected:
    void SetUp() override {
        HttpClient::setTimeouts(10000, 30000);
        ASSERT_TRUE(m_backend.StartHttp()) << m_backend.LastError();
        m_handler.Install(m_backend);
        m_record = MakeRecord();
        m_record.as_url = m_backend.HttpUrl();
    }

    kqservice::BackendServer m_backend;
    Handler m_handler;
    T_GameCloudParam m_record;
};

}  // namespace gamebasetest
