// The records of the report and statistics uploads: plain copyable records
// of byte texts in the local code page, fields in declared order. Each field
// is named by the form key under which its upload sends it.
#pragma once

#include <string>

struct T_GameErrorInfo {
    std::string os, sn, model, version_code, version_name, device_name, user_token, room_id;
};

struct T_LoggerInfo {
    std::string os, sn, model, version_code, version_name, device_name, user_token, sc_id, room_id, type, content;
};

struct T_GSServiceInfo {
    std::string os, sn, model, version_code, version_name, device_name, user_token, sc_id, con_type, video_encoder;
};

struct T_UAServiceInfo {
    std::string os, sn, model, version_code, version_name, device_name, user_token, sc_id, con_type, connect_time,
        local, remote, turn, video_decoder;
};

struct T_GSQuality {
    std::string os, sn, model, version_code, version_name, device_name, user_token, sc_id, con_type, collectFps,
        AvgEncodeMs, FrameHeightSent, FrameWidthSent, SentFPS, ESBW, RBW;
};

struct T_UAQuality {
    std::string os, sn, model, version_code, version_name, device_name, user_token, sc_id, con_type, RTT, Packetlost,
        jitterBufferMs, ReceiveFPS, DecodeFPS, OutputFPS, decodeMs, OutputHeight, OutputWidth, NacksSent, Pli;
};

// The record tasks' names for the same records.
using T_GsServiceRecord = T_GSServiceInfo;
using T_GsQualityRecord = T_GSQuality;
using T_UaServiceRecord = T_UAServiceInfo;
using T_UaQualityRecord = T_UAQuality;
