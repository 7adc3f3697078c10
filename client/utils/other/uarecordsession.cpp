/*
 * Prepares one report and posts it when the task is run. The kind given to the constructor picks
 * the record that is filled, 0 for service info and 1 for quality, and Run hands a sender for both
 * to runRecord. The two post methods differ just in the record type and the report kind they pass
 * on.
 */
#include "other/uarecordsession.h"

#include "other/reportupload.h"
#include "tracery.h"

UARecordSession::UARecordSession(std::string os, std::string sn, std::string model, std::string version_code,
                                 std::string version_name, std::string device_name, std::string sc_id,
                                 std::string con_type, std::string user_token, std::string packetLost, std::string url,
                                 std::string json, int kind)
    : RecordTask(std::move(url), std::move(json), kind) {
    // Another kind leaves both records unfilled. The session fields are passed with user_token
    // ahead of sc_id and con_type, unlike in the constructor's list; they share one type, so a
    // swapped pair would still compile.
    if (kind == 0) {
        MoveSessionFields(m_stService, os, sn, model, version_code, version_name, device_name, user_token, sc_id,
                          con_type);
        m_stService.connect_time = "0";
        m_stService.local = "unknown";
        m_stService.remote = "unknown";
        m_stService.turn = "unknown";
        m_stService.video_decoder = "unknown";
    } else if (kind == 1) {
        MoveSessionFields(m_stQuality, os, sn, model, version_code, version_name, device_name, user_token, sc_id,
                          con_type);
        m_stQuality.Packetlost = std::move(packetLost);
        m_stQuality.RTT = "";
        for (std::string* field : {&m_stQuality.jitterBufferMs, &m_stQuality.ReceiveFPS, &m_stQuality.DecodeFPS,
                                   &m_stQuality.OutputFPS, &m_stQuality.decodeMs, &m_stQuality.OutputHeight,
                                   &m_stQuality.OutputWidth, &m_stQuality.NacksSent, &m_stQuality.Pli}) {
            *field = "0";
        }
    }
}

int UARecordSession::Run() {
    const bool sent = runRecord(
        &ReportWire::readUaStatistics, [this] { return postServiceInfo(m_strUrl, m_stService); },
        [this] { return postQuality(m_strUrl, m_stQuality); });
    if (sent && m_nKind == 1)
        LOG_TRACE("send information to the background successfully");  // log text fixed by the design
    // A failed post does not show in the result, which is 0 either way; the log line above marks
    // success for kind 1 alone.
    return 0;
}

bool UARecordSession::postServiceInfo(std::string url, T_UAServiceInfo info) {
    return ReportUpload::post(ReportWire::Kind::UaServiceInfo, url, ReportWire::formOf(info), info.sn);
}

bool UARecordSession::postQuality(std::string url, T_UAQuality info) {
    return ReportUpload::post(ReportWire::Kind::UaQuality, url, ReportWire::formOf(info), info.sn);
}
