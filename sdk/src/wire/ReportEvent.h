// The body of a back-end event report ("/api/handle/report"): how a cloud game
// goes (started, stopped, noteworthy events). No I/O; CSendMsgToBsTask posts
// the body.
#pragma once

#include <string>

namespace reportevent {

constexpr const char* kReportPath = "/api/handle/report";
constexpr int kReportTries = 3;         // posts per report
constexpr int kReportTimeoutSeconds = 1;  // per post

// Report kinds.
constexpr int kGaming = 0;     // "gaming"
constexpr int kGameQuit = 1;   // "game_quit"
constexpr int kGameEvent = 2;  // "game_event"

// The "code" text of a kind; null for any other kind.
const char* ReportCodeText(int kind);

// The session's values a report carries.
typedef struct stReportInfo {
    std::string channelId;     // "channel_id"
    std::string model;         // "model": CServerPcInfo::GetSystemModule
    int screenWidth = 0;       // "pixel": primary screen width x height
    int screenHeight = 0;
    std::string scId;          // "sc_id", sent as a number
    std::string deviceSerial;  // "sn"
    std::string token;         // "token"
} T_ReportInfo;

// The session id as a number, read as the C library's atoi reads it: leading
// blanks, one optional sign, the decimal digits up to the first other
// character; 0 when no digit comes first. A number beyond the int range gives
// the nearest int limit.
int ScIdNumber(const std::string& scId);

// The report body: one compact JSON object with the members in name order
// ("body" only when the text is not empty, "channel_id", "code", "decoder",
// "device_id", "manufacturer", "model", "os", "pixel", "sc_id", "sn", "token",
// "version_code", "version_name"), ended by one line feed. False, *out
// unchanged, for a kind other than the three above.
bool BuildReportBody(int kind, const std::string& text, const T_ReportInfo& info, std::string* out);

}  // namespace reportevent
