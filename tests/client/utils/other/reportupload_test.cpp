// The report and statistics upload tasks against the local service: each
// upload's exact form, the three tries on failure, the game-error and log
// rules, replies that are no JSON or decipher to nothing, and the record
// tasks' key mappings and refusals of incomplete statistics.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "BackendServer.h"
#include "ReportSite.h"
#include "other/gsrecordsession.h"
#include "other/sendgameerror.h"
#include "other/sendlogger.h"
#include "other/uarecordsession.h"

namespace {

using kqservice::BackendServer;
using kqservice::ReportSite;
using kqservice::ScriptedReply;
using Fields = std::vector<std::pair<std::string, std::string>>;

// "中" in the local code page, and URL-encoded UTF-8 as it goes on the wire.
const char* const kUploadAnsi = "\xD6\xD0";
const char* const kWire = "%E4%B8%AD";

class ReportUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend_.StartHttp()) << backend_.LastError();
        ReportSite::Install(backend_);
        url_ = backend_.HttpUrl();
    }
    std::vector<kqservice::RecordedRequest> To(const std::string& path) { return backend_.RequestsTo(path); }
    // The count check is not fatal: with no request the empty form makes the caller's comparison
    // fail too, and with several the first one is still compared.
    Fields OnlyForm(const std::string& path) {
        const auto requests = To(path);
        EXPECT_EQ(1u, requests.size()) << path;
        return requests.empty() ? Fields() : ReportSite::FormFields(requests[0].body);
    }
    // The device name goes in as local code page bytes, so each form built from this task also
    // shows whether values are converted to UTF-8.
    GSRecordSession Gs(const std::string& json, int kind) {
        return GSRecordSession("pc", "SN1", "BIOS", "1050305", "1.5.3", kUploadAnsi, "sc-9", "p2p", "tok", url_, json,
                               kind);
    }
    // The "0.5" is the packet loss: it reaches the quality form as Packetlost from here and not
    // from the statistics text.
    UARecordSession Ua(const std::string& json, int kind) {
        return UARecordSession("pc", "SN1", "BIOS", "1050305", "1.5.3", kUploadAnsi, "sc-9", "p2p", "tok", "0.5", url_,
                               json, kind);
    }

    BackendServer backend_;
    std::string url_;
};

// A complete set of client quality statistics. The tests of retries need it complete, because a
// missing key ends the task before its first post, with zero tries.
const char* const kUaQualityJson =
    R"({"Rtt":12,"JitterBufferMs":30,"FrameRateReceived":60,"FrameRateDecoded":59,"FrameRateOutput":58,
        "DecodeMs":3,"FrameHeightReceived":720,"FrameWidthReceived":1280,"NacksSent":2,"PlisSent":1})";

}  // namespace

TEST_F(ReportUploadTest, GameErrorFormExactly) {
    SendGameError task("pc", "SN1", "BIOS", "1050305", "1.5.3", kUploadAnsi, "tok", "room-7", url_);
    // Run does the whole upload on the calling thread, so the number of tries and the recorded
    // requests can be read as soon as it returns.
    task.Run();
    EXPECT_EQ(1, task.tries());
    const auto requests = To("/api/room/gameError");
    ASSERT_EQ(1u, requests.size());
    // Compares the raw body, which fixes the order of the keys and the percent encoding; the other
    // form tests compare decoded fields.
    EXPECT_EQ(std::string("device_name=") + kWire +
                  "&model=BIOS&os=pc&room_id=room-7&sn=SN1&user_token=tok&version_code=1050305&version_name=1.5.3",
              requests[0].body);
    // The media type is 33 characters long, so parameters after it, such as a charset, do not
    // matter.
    EXPECT_EQ("application/x-www-form-urlencoded", requests[0].Header("Content-Type").substr(0, 33));
}

TEST_F(ReportUploadTest, LoggerFormExactly) {
    // Here the log content carries the local code page bytes and the device name is plain ASCII.
    // The neighbouring arguments are all strings, so distinct values are needed to reveal two that
    // change places.
    SendLogger task("pc", "SN1", "BIOS", "1050305", "1.5.3", "dev", "tok", "sc-9", "room-7", "crash", kUploadAnsi,
                    url_);
    task.Run();
    EXPECT_EQ(1, task.tries());
    EXPECT_EQ(Fields({{"content", "\xE4\xB8\xAD"},
                      {"device_name", "dev"},
                      {"model", "BIOS"},
                      {"os", "pc"},
                      {"room_id", "room-7"},
                      {"sc_id", "sc-9"},
                      {"sn", "SN1"},
                      {"type", "crash"},
                      {"user_token", "tok"},
                      {"version_code", "1050305"},
                      {"version_name", "1.5.3"}}),
              OnlyForm("/api/user/logger"));
}

TEST_F(ReportUploadTest, GameMachineServiceInfoFromStatistics) {
    // Kind 0 selects the service record. The encoder type is a JSON number here and a string in a
    // later test; the form carries it as text, here "264".
    GSRecordSession task = Gs(R"({"encodetype": 264})", 0);
    task.Run();
    EXPECT_EQ(1, task.tries());
    // The version name 1.5.3 is sent twice, as version_name and as system_version.
    EXPECT_EQ(Fields({{"con_type", "p2p"},
                      {"device_name", "\xE4\xB8\xAD"},
                      {"model", "BIOS"},
                      {"os", "pc"},
                      {"sc_id", "sc-9"},
                      {"sn", "SN1"},
                      {"system_version", "1.5.3"},
                      {"user_token", "tok"},
                      {"version_code", "1050305"},
                      {"version_name", "1.5.3"},
                      {"video_encoder", "264"}}),
              OnlyForm("/api/gsServiceInfo"));
}

TEST_F(ReportUploadTest, GameMachineQualityFromStatistics) {
    // Kind 1 selects the quality record, whose form keys differ from the statistics keys:
    // FrameRateInput 60 becomes collectFps, FrameRateSent 59 becomes SentFPS,
    // AvailableSendBandwidth 8000 becomes ESBW and TransmitBitrate 7000 becomes RBW.
    GSRecordSession task = Gs(R"({"FrameRateInput":60,"AvgEncodeMs":4,"FrameHeightSent":1080,"FrameWidthSent":1920,
                                  "FrameRateSent":59,"AvailableSendBandwidth":8000,"TransmitBitrate":7000})",
                              1);
    task.Run();
    EXPECT_EQ(Fields({{"AvgEncodeMs", "4"},
                      {"ESBW", "8000"},
                      {"FrameHeightSent", "1080"},
                      {"FrameWidthSent", "1920"},
                      {"RBW", "7000"},
                      {"SentFPS", "59"},
                      {"collectFps", "60"},
                      {"con_type", "p2p"},
                      {"device_name", "\xE4\xB8\xAD"},  // converted like every other value
                      {"model", "BIOS"},
                      {"os", "pc"},
                      {"sc_id", "sc-9"},
                      {"sn", "SN1"},
                      {"user_token", "tok"},
                      {"version_code", "1050305"},
                      {"version_name", "1.5.3"}}),
              OnlyForm("/api/gsQuality"));
}

TEST_F(ReportUploadTest, ClientServiceInfoFromStatistics) {
    UARecordSession task = Ua(R"({"LocalAddress":"10.0.0.2:5000","LocalCandidateType":"host",
                                  "RemoteAddress":"1.2.3.4:6000","RemoteCandidateType":"relay",
                                  "CodecImplementationName":"libvpx"})",
                              0);
    task.Run();
    // The statistics hold nothing for connect_time and turn, so both go out with their defaults,
    // "0" and "unknown".
    EXPECT_EQ(Fields({{"con_type", "p2p"},
                      {"connect_time", "0"},
                      {"device_name", "\xE4\xB8\xAD"},
                      {"local", "10.0.0.2:5000 host"},
                      {"model", "BIOS"},
                      {"os", "pc"},
                      {"remote", "1.2.3.4:6000 relay"},
                      {"sc_id", "sc-9"},
                      {"sn", "SN1"},
                      {"system_version", "1.5.3"},
                      {"turn", "unknown"},
                      {"user_token", "tok"},
                      {"version_code", "1050305"},
                      {"version_name", "1.5.3"},
                      {"video_decoder", "libvpx"}}),
              OnlyForm("/api/uaServiceInfo"));
}

TEST_F(ReportUploadTest, ClientQualityFromStatistics) {
    UARecordSession task = Ua(kUaQualityJson, 1);
    task.Run();
    // The frame rates stay apart by stage: received 60 is ReceiveFPS, decoded 59 is DecodeFPS and
    // output 58 is OutputFPS. The received frame size is sent as OutputHeight and OutputWidth.
    EXPECT_EQ(Fields({{"DecodeFPS", "59"},
                      {"NacksSent", "2"},
                      {"OutputFPS", "58"},
                      {"OutputHeight", "720"},
                      {"OutputWidth", "1280"},
                      {"Packetlost", "0.5"},
                      {"Pli", "1"},
                      {"RTT", "12"},
                      {"ReceiveFPS", "60"},
                      {"con_type", "p2p"},
                      {"decodeMs", "3"},
                      {"device_name", "\xE4\xB8\xAD"},
                      {"jitterBufferMs", "30"},
                      {"model", "BIOS"},
                      {"os", "pc"},
                      {"sc_id", "sc-9"},
                      {"sn", "SN1"},
                      {"user_token", "tok"},
                      {"version_code", "1050305"},
                      {"version_name", "1.5.3"}}),
              OnlyForm("/api/uaQuality"));
}

TEST_F(ReportUploadTest, ConstructorsSeedTheRecordOfTheirKind) {
    // Run is not called, so these are the values the constructor leaves. They are not uniform:
    // collectFps starts as "0" while FrameWidthSent starts empty.
    GSRecordSession gq = Gs("{}", 1);
    EXPECT_EQ("0", gq.qualityRecord().collectFps);
    EXPECT_EQ("", gq.qualityRecord().FrameWidthSent);
    EXPECT_EQ("sc-9", gq.qualityRecord().sc_id);
    EXPECT_EQ("p2p", gq.qualityRecord().con_type);
    EXPECT_EQ("tok", gq.qualityRecord().user_token);
    EXPECT_EQ("", gq.serviceRecord().os);  // only the record of its kind
    // The temporary task lives until the end of the full expression, so its record can be read
    // here without a named variable.
    EXPECT_EQ("unknown", Gs("{}", 0).serviceRecord().video_encoder);
    UARecordSession us = Ua("{}", 0);
    EXPECT_EQ("0", us.serviceRecord().connect_time);
    EXPECT_EQ("unknown", us.serviceRecord().local);
    UARecordSession uq = Ua("{}", 1);
    EXPECT_EQ("0.5", uq.qualityRecord().Packetlost);
    EXPECT_EQ("", uq.qualityRecord().RTT);
    EXPECT_EQ("0", uq.qualityRecord().Pli);
    // A kind that is neither 0 nor 1 seeds neither record, so even the common fields such as os
    // stay empty.
    EXPECT_EQ("", Ua("{}", 5).qualityRecord().os);
}

// A record upload succeeds only with status 200 and a msg, so a bare status 200 is tried again
// just like an HTTP error or a body that cannot be parsed. After the third failure the task gives
// up.
TEST_F(ReportUploadTest, ThreeTriesOnEachKindOfFailure) {
    struct Case {
        const char* what;
        ScriptedReply reply;
    } cases[] = {
        {"refused", ScriptedReply::Json(R"({"status":201,"msg":"later"})")},
        {"status 200 without msg", ScriptedReply::Json(R"({"status":200})")},
        {"HTTP error", ScriptedReply::Json("{}", 500)},
        {"not JSON", ScriptedReply::Json("<html>busy</html>")},
        {"empty body", ScriptedReply::Json("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reply set this way answers all three posts of a case, unlike the pushed replies used
        // further down.
        backend_.SetReply("/api/uaQuality", c.reply);
        // Without clearing, the second case would count 6 requests instead of its own 3.
        backend_.ClearRequests();
        UARecordSession task = Ua(kUaQualityJson, 1);
        task.Run();
        EXPECT_EQ(3, task.tries());
        EXPECT_EQ(3u, To("/api/uaQuality").size());
    }
}

TEST_F(ReportUploadTest, OctetStreamThatDeciphersToNothingFails) {
    ScriptedReply reply = ScriptedReply::Json("not enciphered at all");
    // The content type makes the task decipher the body before parsing it. This plain text yields
    // nothing, and that counts as a failed try like any other.
    reply.contentType = "application/octet-stream";
    backend_.SetReply("/api/user/logger", reply);
    SendLogger task("pc", "SN1", "BIOS", "1050305", "1.5.3", "dev", "tok", "sc", "room", "t", "c", url_);
    task.Run();
    EXPECT_EQ(3, task.tries());
    EXPECT_EQ(3u, To("/api/user/logger").size());
}

TEST_F(ReportUploadTest, TwoFailuresThenSuccessMakeThreePosts) {
    // Pushed replies are used up one per request, in order. The third post then gets the standing
    // reply installed in SetUp, which accepts the upload.
    backend_.PushReply("/api/gsServiceInfo", ScriptedReply::Json(R"({"status":201,"msg":"a"})"));
    backend_.PushReply("/api/gsServiceInfo", ScriptedReply::Json(R"({"status":500,"msg":"b"})"));
    GSRecordSession task = Gs(R"({"encodetype":"h264"})", 0);
    task.Run();
    EXPECT_EQ(3, task.tries());
    EXPECT_EQ(3u, To("/api/gsServiceInfo").size());
}

// Whether a refusal is final depends on its msg: status 500 with a message ends the task after one
// try, while the same status without one is posted three times. Status 200 needs no message here,
// unlike in the other uploads.
TEST_F(ReportUploadTest, GameErrorRules) {
    struct Case {
        const char* reply;
        int tries;
    } cases[] = {
        {R"({"status":"200"})", 1},             // no msg needed
        {R"({"status":500,"msg":"bad"})", 1},   // refused with a message: not tried again
        {R"({"status":500})", 3},               // refused without one: tried again
        {R"({"status":"200x","msg":"m"})", 1},  // not "200": warning, done
        {"not json", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        backend_.SetReply("/api/room/gameError", ScriptedReply::Json(c.reply));
        backend_.ClearRequests();
        SendGameError task("pc", "SN1", "BIOS", "1050305", "1.5.3", "dev", "tok", "room", url_);
        task.Run();
        EXPECT_EQ(c.tries, task.tries());
        // Compares the task's own count with what the server received, so a try that never reached
        // the network would show up.
        EXPECT_EQ(static_cast<size_t>(c.tries), To("/api/room/gameError").size());
    }
}

// A refusal with a message is tried again here, where a game error would stop. The status is also
// read more loosely: "200abc" counts as success, while the game error task treats "200x" as a
// refusal.
TEST_F(ReportUploadTest, LogEntryNeedsStatus200AndAMessage) {
    struct Case {
        const char* reply;
        int tries;
    } cases[] = {
        {R"({"status":200,"msg":"ok"})", 1},
        {R"({"status":"200abc","msg":"ok"})", 1},
        {R"({"status":200})", 3},
        {R"({"status":403,"msg":"no"})", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        backend_.SetReply("/api/user/logger", ScriptedReply::Json(c.reply));
        backend_.ClearRequests();
        SendLogger task("pc", "SN1", "BIOS", "1050305", "1.5.3", "dev", "tok", "sc", "room", "t", "c", url_);
        task.Run();
        EXPECT_EQ(c.tries, task.tries());
        EXPECT_EQ(static_cast<size_t>(c.tries), To("/api/user/logger").size());
    }
}

TEST_F(ReportUploadTest, IncompleteOrUnreadableStatisticsPostNothing) {
    // The kind matters as much as the text: the last case has valid JSON, but kind 7 belongs to no
    // upload. In the second case only CodecImplementationName is missing, and a null value, as in
    // the third, is no better than a missing key.
    struct Case {
        bool ua;
        int kind;
        const char* json;
    } cases[] = {
        {true, 1, R"({"Rtt":12})"},
        {true, 0, R"({"LocalAddress":"a","LocalCandidateType":"b","RemoteAddress":"c","RemoteCandidateType":"d"})"},
        {false, 0, R"({"encodetype":null})"},
        {false, 1, "not json"},
        {true, 7, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.ua) {
            UARecordSession task = Ua(c.json, c.kind);
            task.Run();
            EXPECT_EQ(0, task.tries());
        } else {
            GSRecordSession task = Gs(c.json, c.kind);
            task.Run();
            EXPECT_EQ(0, task.tries());
        }
    }
    // The requests are not cleared between the cases, so this one check covers them all, on every
    // path.
    EXPECT_EQ(0u, backend_.RequestCount());
}

TEST_F(ReportUploadTest, TasksRunOnTheSessionLibrarysPool) {
    // With a single worker, the second task can be served only if the first one returns its thread
    // to the pool.
    CThreadPool pool(1);
    ASSERT_EQ(1, pool.ThreadPoolStart());
    // The tasks are handed over as raw heap pointers and the test does not delete them. They must
    // not be stack objects, since they run on another thread after this call returns.
    pool.AddTask(new SendGameError("pc", "SN1", "BIOS", "1050305", "1.5.3", "dev", "tok", "room", url_));
    pool.AddTask(new UARecordSession("pc", "SN1", "BIOS", "1050305", "1.5.3", "dev", "sc", "p2p", "tok", "0", url_,
                                     kUaQualityJson, 1));
    // Both posts must have arrived before the pool is stopped, or a task still waiting could be
    // dropped. The check is not fatal, so the pool is stopped even when the wait times out.
    EXPECT_TRUE(backend_.WaitForRequests(2));
    pool.ThreadPoolStop();
    EXPECT_EQ(1u, To("/api/room/gameError").size());
    EXPECT_EQ(1u, To("/api/uaQuality").size());
}
