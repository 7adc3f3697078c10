// The signalling of a PC's raw loopback link to a game machine, shared by the
// tests that stream from the machine (FramePacerTest, GameMachineRecordTest).
// Header only; the link's callback is the test's own.
#pragma once

#include "GameMachine.h"
#include "JsonText.h"
#include "MessageServer.h"
#include "SignallingClient.h"
#include "streamlink.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

namespace kqservicetest {

// Client "SN1" connected to the message server `ms`, registered, and taken
// on with a start command by the machine "GK1" (`gm`, started on `ms`).
// Fatal failures end the caller's test only if it wraps this call in
// ASSERT_NO_FATAL_FAILURE.
inline void StartGameAsClient(testsupport::SignallingClient& ua, const kqservice::MessageServer& ms,
                              const kqservice::GameMachine& gm) {
    ASSERT_TRUE(ua.Connect(ms.Url()));
    ASSERT_TRUE(ua.Send(kqservice::MessageServer::BuildRegister("ua", "SN1", "t")));
    ASSERT_TRUE(ua.WaitFor("register_ack"));
    ASSERT_TRUE(ua.Send(R"({"id":"start_game","from":"SN1","to":"GK1"})"));  // wire text fixed by the design
    ASSERT_TRUE(gm.WaitFor("start_game", 1));
}

// Sends the link's offer and candidates (read under `pcMutex`, the mutex
// the link's callback writes them under) to `machine` as client "SN1"'s
// signalling messages, waits for the machine's answer, then gives the link
// `key` the answer and the candidates the machine sent (in order, from the
// server's record). Fatal failures end the caller's test only if it wraps
// this call in ASSERT_NO_FATAL_FAILURE.
inline void ExchangeRawLinkOffer(testsupport::SignallingClient& ua, const kqservice::MessageServer& ms,
                                 const std::string& machine, const std::string& key, std::mutex& pcMutex,
                                 const std::string& offer, const std::vector<std::string>& candidates) {
    Json::Value sdp(Json::objectValue);
    sdp["id"] = "rtc_sdp";  // wire text fixed by the design
    sdp["from"] = "SN1";
    sdp["to"] = machine;
    {
        std::lock_guard<std::mutex> lock(pcMutex);
        sdp["body"] = testsupport::JsonOf(offer);
        ASSERT_TRUE(ua.Send(testsupport::CompactJson(sdp)));
        for (const std::string& c : candidates) {
            Json::Value body(Json::objectValue);
            body["type"] = "candidate";  // wire text fixed by the design
            body["sdp"] = testsupport::JsonOf(c);
            sdp["body"] = body;
            ASSERT_TRUE(ua.Send(testsupport::CompactJson(sdp)));
        }
    }
    ASSERT_TRUE(ua.WaitFor(R"("type":"answer")"));                                 // wire text fixed by the design
    for (const kqservice::MessageRecord& record : ms.ReceivedWithId("rtc_sdp")) {  // wire text fixed by the design
        const Json::Value m = testsupport::JsonOf(record.text);
        if (m["from"].asString() != machine) continue;
        if (m["body"]["type"].asString() == "answer") {  // wire text fixed by the design
            ASSERT_EQ(0, SetRtcAnswer(key, testsupport::CompactJson(m["body"])));
        } else if (m["body"]["type"].asString() == "candidate") {  // wire text fixed by the design
            SetRtcSdp(key, testsupport::CompactJson(m["body"]["sdp"]));
        }
    }
}

}  // namespace kqservicetest
