/*
 * Builds the one-line JSON body of an event report. ReportCodeText gives the code text and also
 * decides which kinds are accepted, since BuildReportBody stops at its null before touching *out.
 * ScIdNumber turns the session id text into the number that the body carries.
 */
#include "ReportEvent.h"

#include "SdkVersion.h"

#include <json/json.h>

#include <cctype>
#include <climits>
#include <cstdint>

namespace reportevent {

const char* ReportCodeText(int kind) {
    switch (kind) {
        // Report codes below are fixed by the design.
        case kGaming: return "gaming";
        case kGameQuit: return "game_quit";
        case kGameEvent: return "game_event";
        default: return nullptr;
    }
}

// For " -42x" it skips the blank, notes the sign, reads 42, stops at the x and returns -42.
int ScIdNumber(const std::string& scId) {
    size_t i = 0;
    while (i < scId.size() && std::isspace(static_cast<unsigned char>(scId[i]))) i++;
    bool negative = false;
    if (i < scId.size() && (scId[i] == '+' || scId[i] == '-')) {
        negative = scId[i] == '-';
        i++;
    }
    int64_t value = 0;
    // The limit is a positive magnitude held in 64 bits, because 2147483648, the magnitude of
    // INT_MIN, doesn't fit an int.
    const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
    for (; i < scId.size() && scId[i] >= '0' && scId[i] <= '9'; i++) {
        value = value * 10 + (scId[i] - '0');
        // Testing after each digit keeps the value far below the 64-bit range, however long the
        // text is. "-99999999999" is cut to 2147483648 and then negated to INT_MIN.
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

bool BuildReportBody(int kind, const std::string& text, const T_ReportInfo& info, std::string* out) {
    const char* code = ReportCodeText(kind);
    if (code == nullptr) return false;

    // A Json::Value object sorts its members by name, so the order of the assignments doesn't
    // shape the text.
    Json::Value body(Json::objectValue);
    // Keys and values below are fixed by the design ("nullptr" and "[]" are texts,
    // "sc_id" a number).
    if (!text.empty()) body["body"] = text;
    body["channel_id"] = info.channelId;
    body["code"] = code;
    body["decoder"] = "[]";
    body["device_id"] = "nullptr";
    body["manufacturer"] = "Windows";
    body["model"] = info.model;
    body["os"] = "pc";
    body["pixel"] = std::to_string(info.screenWidth) + "x" + std::to_string(info.screenHeight);
    body["sc_id"] = ScIdNumber(info.scId);
    body["sn"] = info.deviceSerial;
    body["token"] = info.token;
    body["version_code"] = sdkversion::kVersionCode;
    body["version_name"] = sdkversion::kVersionName;

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    *out = Json::writeString(builder, body) + "\n";  // wire text fixed by the design
    return true;
}

}  // namespace reportevent
