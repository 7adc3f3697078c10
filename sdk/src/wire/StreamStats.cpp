#include "StreamStats.h"

#include "JsonGetters.h"
#include "SdkVersion.h"
#include "ServerPcInfo.h"
#include "displaymodes.h"
#include "LogExcerpt.h"
#include "tracery.h"

#include <json/json.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Every key an event must carry (all are checked on every event, also those
// only a report reads).
// Statistics keys below are fixed by the design.
const char* const kEventKeys[] = {
    "Rtt",           "JitterBufferMs",      "RenderDelayMs",       "PlisSent",
    "DecodeMs",      "CurrentDelayMs",      "FrameRateReceived",   "FrameRateDecoded",
    "FrameRateOutput", "FrameWidthReceived", "FrameHeightReceived", "CodecImplementationName",
    "CodecName",     "PacketsReceived",     "PacketsLost",         "BytesReceived",
    "AvailableReceiveBandwidth",
};

// The keys the service information reads besides.
// Statistics keys below are fixed by the design.
const char* const kServiceInfoKeys[] = {
    "LocalCandidateType", "LocalAddress",       "RemoteCandidateType", "RemoteAddress",
    "CodecImplementationName", "FrameWidthReceived", "FrameHeightReceived",
};

// The texts are written as JsonCpp's FastWriter writes them: compact, one
// line ending in a line feed.
std::string Write(const Json::Value& v) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
    return writer.write(v);
#pragma GCC diagnostic pop
}

// now - before, or now itself when the total went down (the counters
// restarted).
uint64_t Delta(uint64_t now, uint64_t before) { return now >= before ? now - before : now; }

// The common part of both report bodies.
void FillDevice(Json::Value& body, const std::string& key, const T_StatsSession& s, const T_StatsDevice& d) {
    // Keys and values below are fixed by the design.
    body["sc_id"] = s.scId;
    body["channel_id"] = s.channelId;
    body["version_code"] = sdkversion::kVersionCode;
    body["version_name"] = sdkversion::kVersionName;
    body["sn"] = s.deviceSerial;
    body["model"] = d.model;
    body["manufacturer"] = "Windows";
    body["device_id"] = key;
    body["os"] = "pc";
    body["pixel"] = d.pixel;
    body["t"] = d.time;
    body["token"] = s.token;
}

}  // namespace

constexpr int CStreamStats::kReportEvery;

CStreamStats::CStreamStats(DeviceSource device) : m_device(device ? std::move(device) : DeviceSource(&ReadDevice)) {}

void CStreamStats::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nCounter = 0;
    m_prevReceived = 0;
    m_prevLost = 0;
    m_prevBytes = 0;
    m_lossSum = 0.0f;
    m_lossCount = 0;
}

int CStreamStats::Counter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCounter;
}

T_StatsDevice CStreamStats::ReadDevice() {
    T_StatsDevice d;
    CServerPcInfo info;
    d.model = info.GetSystemModule();
    d.time = info.GetTimeS();
    int width = 0;
    int height = 0;
    const std::vector<win::MonitorDesc> monitors = win::EnumMonitors();
    if (!monitors.empty()) {
        const win::MonitorDesc* primary = &monitors.front();
        for (const win::MonitorDesc& m : monitors) {
            if (m.primary) {
                primary = &m;
                break;
            }
        }
        width = primary->rect.right - primary->rect.left;
        height = primary->rect.bottom - primary->rect.top;
    }
    d.pixel = std::to_string(width) + "x" + std::to_string(height);
    return d;
}

bool CStreamStats::OnStatistics(const std::string& key, const char* text, const T_StatsSession& session,
                                bool serviceInfoPending, T_StatsOutput* out) {
    *out = T_StatsOutput();
    const std::string raw = text ? text : "";

    // The guarded parse: a text nested deeper than the reader's limit (which
    // the reader reports by throwing) is unreadable like any other.
    Json::Value root;
    if (!ParseJsonText(raw, &root)) {
        LOG_ERROR("[%s] Parse message failed! (%s)", key.c_str(), LogExcerpt(raw).c_str());
        return false;
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    const bool report = ++m_nCounter >= kReportEvery;
    if (report) m_nCounter = 0;

    if (!root.isObject()) {
        LOG_WARNING("network:%s", LogExcerpt(raw).c_str());
        return false;
    }
    for (const char* name : kEventKeys) {
        if (!root.isMember(name)) {
            LOG_WARNING("network:%s", LogExcerpt(raw).c_str());
            return false;
        }
    }

    const Json::Value& in = root;
    Json::Value host(Json::objectValue);
    Json::Value quality(Json::objectValue);
    uint64_t received = 0;
    uint64_t lost = 0;
    uint64_t bytes = 0;
    uint64_t bandwidth = 0;
    try {
        // A value of the wrong type (text for a number, a number out of
        // range, an object for a text) throws here: the event is dropped.
        // Keys below are fixed by the design, their spelling and case included.
        if (report) quality["cpu"] = "0";
        host["RTT"] = in["Rtt"].asInt();
        host["JitterBufferMs"] = in["JitterBufferMs"].asInt();
        host["DecodeMs"] = in["DecodeMs"].asInt();
        host["CurDelayMs"] = in["CurrentDelayMs"].asInt();
        host["ReceiveFPS"] = in["FrameRateReceived"].asInt();
        host["DecodeFPS"] = in["FrameRateDecoded"].asInt();
        host["OutputFPS"] = in["FrameRateOutput"].asInt();
        host["FrameWidthReceived"] = in["FrameWidthReceived"].asInt();
        host["FrameHeightReceived"] = in["FrameHeightReceived"].asInt();
        host["Decoder"] = in["CodecImplementationName"].asString();
        host["CodecName"] = in["CodecName"].asString();
        received = in["PacketsReceived"].asUInt64();
        lost = in["PacketsLost"].asUInt64();
        bytes = in["BytesReceived"].asUInt64();
        bandwidth = in["AvailableReceiveBandwidth"].asUInt64();
        host["PacketsReceived"] = Json::UInt64(received);
        host["PacketsLost"] = Json::UInt64(lost);
        if (report) {
            quality["RTT"] = in["Rtt"].asString();
            quality["jitterBufferMs"] = in["JitterBufferMs"].asString();
            quality["renderDelayMs"] = in["RenderDelayMs"].asString();
            quality["pliCount"] = Json::UInt64(in["PlisSent"].asUInt64());
            quality["decodeMs"] = in["DecodeMs"].asString();
            quality["CurDelayMs"] = in["CurrentDelayMs"].asString();
            quality["ReceiveFPS"] = in["FrameRateReceived"].asString();
            quality["DecodeFPS"] = in["FrameRateDecoded"].asString();
            quality["OutputFPS"] = in["FrameRateOutput"].asString();
            quality["packetsLost"] = Json::UInt64(lost);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("network figures of [%s] unreadable: %s", key.c_str(), e.what());
        return false;
    }

    // Loss and bytes since the previous event; the event is accepted from here.
    const uint64_t newReceived = Delta(received, m_prevReceived);
    const uint64_t newLost = Delta(lost, m_prevLost);
    m_prevReceived = received;
    m_prevLost = lost;
    float eventLoss = 0.0f;
    if (newReceived != 0) {
        eventLoss = static_cast<float>(static_cast<double>(newLost) /
                                       (static_cast<double>(newLost) + static_cast<double>(newReceived)) * 100.0);
        m_lossSum += eventLoss;
    }
    ++m_lossCount;
    const float averageLoss = m_lossSum / static_cast<float>(m_lossCount);
    const uint64_t rbw = Delta(bytes, m_prevBytes);
    m_prevBytes = bytes;

    host["Packetslost"] = static_cast<double>(averageLoss);  // wire text fixed by the design
    host["Packetslosts"] = static_cast<double>(eventLoss);  // wire text fixed by the design
    host["RBW"] = Json::UInt64(rbw);
    host["ESBW"] = Json::UInt64(bandwidth);
    host["sc_id"] = session.scId;
    host["GS IP"] = session.glIp;  // wire text fixed by the design
    host["GS"] = session.glKey;
    host["localIP"] = session.localIp;
    host["location"] = session.location;
    out->hostText = Write(host);

    if (!report) return true;
    out->report = true;
    m_lossSum = 0.0f;
    m_lossCount = 0;

    const T_StatsDevice device = m_device();
    char loss[64];
    std::snprintf(loss, sizeof(loss), "%f", static_cast<double>(averageLoss));  // wire text fixed by the design
    quality["Packetlost"] = loss;  // wire text fixed by the design
    quality["RBW"] = std::to_string(rbw);
    quality["ESBW"] = std::to_string(bandwidth);
    FillDevice(quality, key, session, device);
    quality["decoder"] = "[]";  // wire text fixed by the design
    out->qualityBody = Write(quality);

    if (!serviceInfoPending) return true;
    for (const char* name : kServiceInfoKeys) {
        if (!root.isMember(name)) {
            LOG_WARNING("network:%s", LogExcerpt(raw).c_str());
            return true;
        }
    }
    // The link names its candidate pair once it has read it from the link:
    // until then (the first events of a link, or a statistics query that did
    // not answer in time) the information waits for a later report instead
    // of going out, once and for all, without the link's addresses.
    for (const char* name : {"LocalCandidateType", "LocalAddress", "RemoteCandidateType", "RemoteAddress"}) {
        if (!in[name].isString() || in[name].asString().empty()) {
            LOG_TRACE("service information of [%s] waits: no %s yet", key.c_str(), name);
            return true;
        }
    }
    try {
        Json::Value info(Json::objectValue);
        FillDevice(info, key, session, device);
        info["local"] = in["LocalCandidateType"].asString() + ":" + in["LocalAddress"].asString();
        info["remote"] = in["RemoteCandidateType"].asString() + ":" + in["RemoteAddress"].asString();
        info["turn"] = "unknown";  // wire text fixed by the design
        info["connect_time"] = "unknown";  // wire text fixed by the design
        info["android_version"] = std::string("PC: ") + sdkversion::kVersionName;  // wire text fixed by the design
        info["video_decoder"] = in["CodecImplementationName"].asString();
        info["video_pixel"] = in["FrameWidthReceived"].asString() + "x" + in["FrameHeightReceived"].asString();
        out->serviceInfoBody = Write(info);
    } catch (const std::exception& e) {
        LOG_ERROR("service information of [%s] unreadable: %s", key.c_str(), e.what());
    }
    return true;
}
