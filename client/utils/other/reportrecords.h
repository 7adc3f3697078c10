// The records of the report and statistics uploads: plain copyable records
// of byte texts in the local code page, fields in declared order. Each field
// is named by the form key under which its upload sends it.
#pragma once

#include <string>
#include <utility>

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

// Moves the caller's texts into the fields that every record carries (the
// texts are left empty); the statistics records also carry the streaming
// session's sc_id and con_type.
template <typename Record>
void MoveDeviceFields(Record& r, std::string& os, std::string& sn, std::string& model, std::string& version_code,
                      std::string& version_name, std::string& device_name, std::string& user_token) {
    r.os = std::move(os);
    r.sn = std::move(sn);
    r.model = std::move(model);
    r.version_code = std::move(version_code);
    r.version_name = std::move(version_name);
    r.device_name = std::move(device_name);
    r.user_token = std::move(user_token);
}

template <typename Record>
void MoveSessionFields(Record& r, std::string& os, std::string& sn, std::string& model, std::string& version_code,
                       std::string& version_name, std::string& device_name, std::string& user_token, std::string& sc_id,
                       std::string& con_type) {
    MoveDeviceFields(r, os, sn, model, version_code, version_name, device_name, user_token);
    r.sc_id = std::move(sc_id);
    r.con_type = std::move(con_type);
}

// The record tasks' names for the same records.
using T_GsServiceRecord = T_GSServiceInfo;
using T_GsQualityRecord = T_GSQuality;
using T_UaServiceRecord = T_UAServiceInfo;
using T_UaQualityRecord = T_UAQuality;
