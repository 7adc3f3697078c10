// The back-end login's wire format ("/api/handle/sdkLoading"): the request
// body and the reading of the reply. No I/O here.
#pragma once

#include <string>

struct SdkLoadingInfo {
    std::string channelId;
    std::string deviceSerial;
    std::string model;        // CServerPcInfo::GetSystemModule
    int screenWidth = 0;      // primary screen, pixels
    int screenHeight = 0;
    std::string timeStamp;    // CServerPcInfo::GetTimeS
    std::string token;
};

// The path the login is posted to.
constexpr const char* kSdkLoadingPath = "/api/handle/sdkLoading";

// The request body: one compact JSON object whose values are all texts, keys
// in ascending order, followed by a line feed.
std::string BuildSdkLoadingBody(const SdkLoadingInfo& info);

// Reads a reply. False when it is not JSON at all. Otherwise *status is the
// reply's "status" read as an int (a number, or a text that is wholly a
// decimal number); 0 when it is missing or unreadable.
bool ParseSdkLoadingReply(const std::string& reply, int* status);
