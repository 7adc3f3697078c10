// The report and statistics uploads without I/O: each form's keys in order
// with its values converted, the reply rules of the record uploads, the log
// entry and the game error, and the statistics key mappings.
#include <gtest/gtest.h>

#include "other/reportwire.h"

namespace {

using Kind = ReportWire::Kind;
using Lines = ReportWire::LogLines;

// Collects the keys in the form's own iteration order, so comparing with a literal list checks the
// order and the absence of extra keys as well as the names.
std::vector<std::string> Keys(const ReportWire::Form& form) {
    std::vector<std::string> keys;
    for (const auto& f : form) keys.push_back(f.first);
    return keys;
}

// "中" in the local code page (CP936) and in UTF-8.
const char* const kAnsi = "\xD6\xD0";
const char* const kUtf8 = "\xE4\xB8\xAD";

}  // namespace

TEST(ReportWireForms, KeysInOrderAndEveryValueInUtf8) {
    // Only a few fields are set. The keys must all appear regardless, because an empty value is
    // sent and not left out.
    T_GSServiceInfo gs;
    gs.os = "pc";
    gs.device_name = kAnsi;
    gs.version_name = "1.5.3";
    gs.video_encoder = kAnsi;
    auto form = ReportWire::formOf(gs);
    EXPECT_EQ(std::vector<std::string>({"con_type", "device_name", "model", "os", "sc_id", "sn", "system_version",
                                        "user_token", "version_code", "version_name", "video_encoder"}),
              Keys(form));
    // The bytes D6 D0 come out as E4 B8 AD, in a field common to the uploads and in one that
    // belongs to this record only.
    EXPECT_EQ(kUtf8, form["device_name"]);
    EXPECT_EQ(kUtf8, form["video_encoder"]);
    // The test never sets a system version: the form takes it from version_name.
    EXPECT_EQ("1.5.3", form["system_version"]);

    // A record with nothing filled in still gives the full list of keys.
    EXPECT_EQ(std::vector<std::string>({"con_type", "connect_time", "device_name", "local", "model", "os", "remote",
                                        "sc_id", "sn", "system_version", "turn", "user_token", "version_code",
                                        "version_name", "video_decoder"}),
              Keys(ReportWire::formOf(T_UAServiceInfo())));

    // The game machine's quality form converts every value too, not only "os".
    T_GSQuality gq;
    gq.device_name = kAnsi;
    gq.os = kAnsi;
    gq.RBW = kAnsi;
    form = ReportWire::formOf(gq);
    // The order is by byte value, so the capitalised keys come before the lower-case ones: SentFPS
    // stands ahead of collectFps.
    EXPECT_EQ(std::vector<std::string>({"AvgEncodeMs", "ESBW", "FrameHeightSent", "FrameWidthSent", "RBW", "SentFPS",
                                        "collectFps", "con_type", "device_name", "model", "os", "sc_id", "sn",
                                        "user_token", "version_code", "version_name"}),
              Keys(form));
    EXPECT_EQ(kUtf8, form["device_name"]);
    EXPECT_EQ(kUtf8, form["os"]);
    EXPECT_EQ(kUtf8, form["RBW"]);

    EXPECT_EQ(std::vector<std::string>(
                  {"DecodeFPS", "NacksSent",  "OutputFPS", "OutputHeight", "OutputWidth",  "Packetlost",     "Pli",
                   "RTT",       "ReceiveFPS", "con_type",  "decodeMs",     "device_name",  "jitterBufferMs", "model",
                   "os",        "sc_id",      "sn",        "user_token",   "version_code", "version_name"}),
              Keys(ReportWire::formOf(T_UAQuality())));
    // The game error form has neither con_type nor sc_id; it names the room by room_id instead.
    // The log entry below carries both sc_id and room_id.
    EXPECT_EQ(std::vector<std::string>(
                  {"device_name", "model", "os", "room_id", "sn", "user_token", "version_code", "version_name"}),
              Keys(ReportWire::formOf(T_GameErrorInfo())));
    T_LoggerInfo log;
    log.content = kAnsi;
    form = ReportWire::formOf(log);
    EXPECT_EQ(std::vector<std::string>({"content", "device_name", "model", "os", "room_id", "sc_id", "sn", "type",
                                        "user_token", "version_code", "version_name"}),
              Keys(form));
    EXPECT_EQ(kUtf8, form["content"]);
}

TEST(ReportWireForms, LogLinesMaskTheToken) {
    // The mask goes by the key: the value of user_token is replaced by a fixed "***", which does
    // not give away its length, while the key stays visible and the other values are logged as
    // they are.
    const auto lines = ReportWire::formLogLines({{"sn", "S1"}, {"user_token", "secret"}});
    EXPECT_EQ(std::vector<std::string>({"map: sn = S1", "map: user_token = ***"}), lines);
}

TEST(ReportWireForms, PathsOfTheSixUploads) {
    // The paths are C strings, so the test must compare their characters and not their addresses.
    EXPECT_STREQ("/api/gsServiceInfo", ReportWire::textsOf(Kind::GsServiceInfo).path);
    EXPECT_STREQ("/api/uaServiceInfo", ReportWire::textsOf(Kind::UaServiceInfo).path);
    EXPECT_STREQ("/api/gsQuality", ReportWire::textsOf(Kind::GsQuality).path);
    EXPECT_STREQ("/api/uaQuality", ReportWire::textsOf(Kind::UaQuality).path);
    EXPECT_STREQ("/api/room/gameError", ReportWire::textsOf(Kind::GameError).path);
    EXPECT_STREQ("/api/user/logger", ReportWire::textsOf(Kind::Logger).path);
}

TEST(ReportWireReplies, Table) {
    // The flag done means that no further try is needed, which is not the same as success: a
    // refused game error with a message is done and still logs a line. Each log entry pairs a
    // level, 3 or 4, with its text.
    struct Case {
        Kind kind;
        const char* text;
        bool done;
        Lines log;  // empty: no line
    };
    // The status is looked up before the message, so {"msg":"x"} complains about [status]. A
    // refused quality or log upload of the client logs the bare message, at level 3 for UaQuality
    // and 4 for Logger, while the other record uploads put their own name in front. For a game
    // error, "200abc" is compared as a whole text: it is not "200", so the line shows code =
    // 200abc, whereas the record uploads accept it.
    const Case cases[] = {
        {Kind::GsServiceInfo, R"({"status":200,"msg":"ok"})", true, {}},
        {Kind::GsServiceInfo, R"({"status":"200abc","msg":"ok"})", true, {}},
        {Kind::GsServiceInfo, R"({"status":201,"msg":"wait"})", false, {{4, "send gsServiceInfo is error. wait"}}},
        {Kind::GsServiceInfo, R"({"status":200})", false, {{4, "Parse message failed! Cannot get [msg]"}}},
        {Kind::GsServiceInfo, R"({"msg":"x"})", false, {{4, "Parse message failed! Cannot get [status]"}}},
        {Kind::UaServiceInfo, R"({"status":201,"msg":"w"})", false, {{4, "send uaServiceInfo is error. w"}}},
        {Kind::GsQuality, R"({"status":201,"msg":"w"})", false, {{4, "send gsQuality is error. w"}}},
        {Kind::UaQuality, R"({"status":201,"msg":"w"})", false, {{3, "w"}}},
        {Kind::UaQuality, R"({"status":200,"msg":"ok","data":[1]})", true, {}},
        {Kind::Logger, R"({"status":201,"msg":"w"})", false, {{4, "w"}}},
        {Kind::Logger, R"({"status":200})", false, {{4, "Parse message failed! Cannot get [msg]"}}},
        {Kind::GameError, R"({"status":"200"})", true, {}},
        {Kind::GameError, R"({"status":200})", true, {}},
        {Kind::GameError,
         R"({"status":500,"msg":"bad"})",
         true,
         {{3, "post game error is failed. code = 500 msg = bad"}}},
        {Kind::GameError, R"({"status":500})", false, {{4, "Parse message failed! Cannot get [msg]"}}},
        {Kind::GameError,
         R"({"status":"200abc","msg":"m"})",
         true,
         {{3, "post game error is failed. code = 200abc msg = m"}}},
        {Kind::GameError, R"({})", false, {{4, "Parse message failed! Cannot get [status]"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh list for each case, because readReply reports through this reference and a line
        // left from the case before would break the comparison.
        Lines log;
        EXPECT_EQ(c.done, ReportWire::readReply(c.kind, c.text, log));
        EXPECT_EQ(c.log, log);
    }
}

TEST(ReportWireReplies, TextThatIsNoJsonObjectIsTheExceptionLine) {
    struct Case {
        Kind kind;
        const char* prefix;
    } cases[] = {
        {Kind::GsServiceInfo, "get gsServiceInfo exception: "}, {Kind::UaServiceInfo, "get uaServiceInfo exception: "},
        {Kind::GsQuality, "get gsQuality exception: "},         {Kind::UaQuality, "get uaQuality exception: "},
        {Kind::GameError, "post game error exception: "},       {Kind::Logger, "get log exception: "},
    };
    for (const Case& c : cases) {
        // The last two texts are valid JSON, an array and a string. They must end like the HTML
        // page does, since the status and message can only be looked up in an object.
        for (const char* text : {"<html>busy</html>", "[1,2]", "\"text\""}) {
            SCOPED_TRACE(text);
            Lines log;
            EXPECT_FALSE(ReportWire::readReply(c.kind, text, log));
            // Fatal, because the checks below read the first entry and would go out of bounds on
            // an empty log.
            ASSERT_EQ(1u, log.size());
            EXPECT_EQ(4, log[0].first);
            // A reverse search limited to position 0 finds the prefix only at the very start, so 0
            // means that the line begins with it. The rest of the line is left open, apart from
            // the "===" looked for below.
            EXPECT_EQ(0u, log[0].second.rfind(c.prefix, 0)) << log[0].second;
            EXPECT_NE(std::string::npos, log[0].second.find("==="));
        }
    }
}

TEST(ReportWireStatistics, GameMachineKeyMapping) {
    // Both records are passed on every call, and the kind decides which one is filled: 0 the
    // service record, 1 the quality record.
    T_GSServiceInfo service;
    T_GSQuality quality;
    auto r = ReportWire::readGsStatistics(0, R"({"encodetype": 264})", service, quality);
    EXPECT_TRUE(r.post);
    EXPECT_EQ("264", service.video_encoder);

    // Numbers keep their shortest form as text, so 4.5 becomes "4.5" without trailing zeros, and
    // the quoted "7000" is accepted just like a number.
    r = ReportWire::readGsStatistics(1,
                                     R"({"FrameRateInput":60,"AvgEncodeMs":4.5,"FrameHeightSent":1080,
                                         "FrameWidthSent":1920,"FrameRateSent":59,"AvailableSendBandwidth":8000,
                                         "TransmitBitrate":"7000"})",
                                     service, quality);
    // On failure the error text is printed, and it names the key that could not be read.
    EXPECT_TRUE(r.post) << r.error;
    EXPECT_EQ("60", quality.collectFps);
    EXPECT_EQ("4.5", quality.AvgEncodeMs);
    EXPECT_EQ("1080", quality.FrameHeightSent);
    EXPECT_EQ("1920", quality.FrameWidthSent);
    EXPECT_EQ("59", quality.SentFPS);
    EXPECT_EQ("8000", quality.ESBW);
    EXPECT_EQ("7000", quality.RBW);
}

TEST(ReportWireStatistics, ClientKeyMapping) {
    T_UAServiceInfo service;
    T_UAQuality quality;
    auto r = ReportWire::readUaStatistics(0,
                                          R"({"LocalAddress":"10.0.0.2:5000","LocalCandidateType":"host",
                                              "RemoteAddress":"1.2.3.4:6000","RemoteCandidateType":"relay",
                                              "CodecImplementationName":"libvpx"})",
                                          service, quality);
    EXPECT_TRUE(r.post);
    // Address and candidate type are two statistics keys but one field of the record, joined by a
    // single space.
    EXPECT_EQ("10.0.0.2:5000 host", service.local);
    EXPECT_EQ("1.2.3.4:6000 relay", service.remote);
    EXPECT_EQ("libvpx", service.video_decoder);

    // The ten values are all different, so two keys mapped to each other's fields, such as height
    // 720 and width 1280, cannot go unnoticed.
    r = ReportWire::readUaStatistics(1,
                                     R"({"Rtt":12,"JitterBufferMs":30,"FrameRateReceived":60,"FrameRateDecoded":59,
                                         "FrameRateOutput":58,"DecodeMs":3,"FrameHeightReceived":720,
                                         "FrameWidthReceived":1280,"NacksSent":2,"PlisSent":1})",
                                     service, quality);
    EXPECT_TRUE(r.post);
    EXPECT_EQ("12", quality.RTT);
    EXPECT_EQ("30", quality.jitterBufferMs);
    EXPECT_EQ("60", quality.ReceiveFPS);
    EXPECT_EQ("59", quality.DecodeFPS);
    EXPECT_EQ("58", quality.OutputFPS);
    EXPECT_EQ("3", quality.decodeMs);
    EXPECT_EQ("720", quality.OutputHeight);
    EXPECT_EQ("1280", quality.OutputWidth);
    EXPECT_EQ("2", quality.NacksSent);
    EXPECT_EQ("1", quality.Pli);
}

TEST(ReportWireStatistics, MissingNullOrUnreadableTextPostsNothing) {
    // The records are shared by all cases, which is harmless here because only the returned result
    // is checked and not what a failed read leaves in them.
    T_UAServiceInfo us;
    T_UAQuality uq;
    T_GSServiceInfo gs;
    T_GSQuality gq;
    // The keys are read in a fixed order and the first one missing is reported: {"Rtt":1} passes
    // Rtt and stops at JitterBufferMs, though eight more are absent. With nine of the ten present
    // the last one, PlisSent, is still required, and a null Rtt is reported exactly like a missing
    // one.
    struct Case {
        bool ua;
        int kind;
        const char* json;
        const char* error;
    } cases[] = {
        {true, 1, R"({"Rtt":1})", "Parse message failed! Cannot get [JitterBufferMs]"},
        {true, 1,
         R"({"Rtt":12,"JitterBufferMs":30,"FrameRateReceived":60,"FrameRateDecoded":59,"FrameRateOutput":58,
             "DecodeMs":3,"FrameHeightReceived":720,"FrameWidthReceived":1280,"NacksSent":2})",
         "Parse message failed! Cannot get [PlisSent]"},
        {true, 1, R"({"Rtt":null})", "Parse message failed! Cannot get [Rtt]"},
        {true, 0, R"({"LocalAddress":"a"})", "Parse message failed! Cannot get [LocalCandidateType]"},
        {false, 0, R"({})", "Parse message failed! Cannot get [encodetype]"},
        {false, 1, R"({"FrameRateInput":1})", "Parse message failed! Cannot get [AvgEncodeMs]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto r = c.ua ? ReportWire::readUaStatistics(c.kind, c.json, us, uq)
                            : ReportWire::readGsStatistics(c.kind, c.json, gs, gq);
        EXPECT_FALSE(r.post);
        EXPECT_EQ(c.error, r.error);
    }
    // Text that cannot be parsed, the empty text included, and JSON that is no object give another
    // kind of error than a missing key. Only its beginning is compared, since what follows depends
    // on the failure.
    for (const char* text : {"not json", "[1]", ""}) {
        const auto r = ReportWire::readGsStatistics(0, text, gs, gq);
        EXPECT_FALSE(r.post);
        EXPECT_EQ(0u, r.error.rfind("record session Exception: ", 0)) << r.error;
    }
    // Another kind parses the text and posts nothing, without an error.
    auto r = ReportWire::readUaStatistics(2, "{}", us, uq);
    EXPECT_FALSE(r.post);
    // An empty error with post false is an outcome of its own: there is nothing to send and
    // nothing to log, so a caller must not take post being false as proof of an error.
    EXPECT_EQ("", r.error);
}
