// CStreamStats: what one session makes of the streaming link's statistics
// events (event 7: a JSON object of receive-side figures).
//
// For every event it builds the host text (host callback type 1); on every
// 30th event of the session also the quality report ("/api/handle/serviceQuality")
// and, while the service information is pending, the service information
// ("/api/handle/serviceInfo"). No I/O here besides logging: the session raises
// the host text and hands the bodies to CServicePoster.
//
// Counters are the session's own and restart at each link start (Reset()):
// the event counter, the previous packet and byte totals, and the loss sum and
// count behind the average loss. A total that goes down (the link's counters
// restarted) is measured from 0 again, never as a wrapped difference.
//
// Thread-safe (one lock); the link raises a session's events on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The session's values that go into the texts.
struct T_StatsSession {
    std::string scId;          // "bs_sc_id", else "sc_id" of the start parameters
    std::string glIp;          // game machine's "gl_ip"
    std::string glKey;         // game machine's "gl_key"
    std::string localIp;       // start parameters' "ip"
    std::string location;      // start parameters' "location"
    std::string channelId;     // start parameters' "channel_id", else KQ_SdkInit's
    std::string deviceSerial;  // KQ_SdkInit's device serial
    std::string token;         // start parameters' "token", else KQ_SdkInit's
};

// The machine's values of a report, read once per report.
struct T_StatsDevice {
    std::string model;  // CServerPcInfo::GetSystemModule
    std::string pixel;  // primary screen "<width>x<height>"
    std::string time;   // CServerPcInfo::GetTimeS
};

// What one event produced. Empty texts: nothing to raise or post.
struct T_StatsOutput {
    std::string hostText;         // host callback type 1
    bool report = false;          // this was a 30th event
    std::string qualityBody;      // "/api/handle/serviceQuality"
    std::string serviceInfoBody;  // "/api/handle/serviceInfo"
};

class CStreamStats {
public:
    static constexpr int kReportEvery = 30;

    using DeviceSource = std::function<T_StatsDevice()>;

    // `device` is asked for the machine's values on report events; the
    // default reads the system model, the primary screen and the clock.
    explicit CStreamStats(DeviceSource device = nullptr);

    // Link start: every counter back to 0.
    void Reset();

    // Handles one statistics text of the link `key` (the game machine's key).
    // False when nothing was produced (text not JSON, a key missing, a value
    // of the wrong type; each logged). `serviceInfoPending` asks for the
    // service information body on a report event.
    bool OnStatistics(const std::string& key, const char* text, const T_StatsSession& session,
                      bool serviceInfoPending, T_StatsOutput* out);

    // Events since the last report (0..29).
    int Counter() const;

    static T_StatsDevice ReadDevice();

private:
    mutable std::mutex m_mutex;
    DeviceSource m_device;
    int m_nCounter = 0;
    uint64_t m_prevReceived = 0;
    uint64_t m_prevLost = 0;
    uint64_t m_prevBytes = 0;
    float m_lossSum = 0.0f;
    int m_lossCount = 0;
};
