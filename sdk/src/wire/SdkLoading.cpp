/*
 * Writes the login request body and reads the status out of the reply. The two functions share no
 * state and work on their arguments alone.
 */
#include "SdkLoading.h"

#include "JsonGetters.h"
#include "SdkVersion.h"

#include <json/json.h>

#include <exception>
#include <memory>

std::string BuildSdkLoadingBody(const SdkLoadingInfo& info) {
    // Json::Value sorts the members by name, so reordering these assignments doesn't change the
    // text sent.
    Json::Value body(Json::objectValue);
    // Keys and values below are fixed by the design ("nullptr" and "[]" are texts).
    body["channel_id"] = info.channelId;
    body["version_code"] = sdkversion::kVersionCode;
    body["version_name"] = sdkversion::kVersionName;
    body["sn"] = info.deviceSerial;
    body["model"] = info.model;
    body["manufacturer"] = "Windows";
    body["device_id"] = "nullptr";
    body["os"] = "pc";
    // A 1920 by 1080 screen gives "1920x1080".
    body["pixel"] = std::to_string(info.screenWidth) + "x" + std::to_string(info.screenHeight);
    body["decoder"] = "[]";
    body["t"] = info.timeStamp;
    body["token"] = info.token;

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, body) + "\n";  // wire text fixed by the design
}

bool ParseSdkLoadingReply(const std::string& reply, int* status) {
    Json::Value root;
    // *status stays untouched in this case.
    if (!ParseJsonText(reply, &root)) return false;
    int value = 0;
    // A reply without a readable status still returns true, so the caller can't tell it from a
    // status of 0.
    if (!GetIntFromWord(root, "status", value)) value = 0;
    std::string msg;
    GetStringFromWord(root, "msg", msg);
    *status = value;
    return true;
}
