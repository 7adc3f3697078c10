#include "other/uarecordsession.h"

#include "other/reportupload.h"
#include "other/reportwire.h"
#include "tracery.h"

namespace {

template <typename Record>
void FillCommon(Record& r, std::string& os, std::string& sn, std::string& model, std::string& version_code,
                std::string& version_name, std::string& device_name, std::string& user_token, std::string& sc_id,
                std::string& con_type) {
    r.os = std::move(os);
    r.sn = std::move(sn);
    r.model = std::move(model);
    r.version_code = std::move(version_code);
    r.version_name = std::move(version_name);
    r.device_name = std::move(device_name);
    r.user_token = std::move(user_token);
    r.sc_id = std::move(sc_id);
    r.con_type = std::move(con_type);
}

}  // namespace

UARecordSession::UARecordSession(std::string os, std::string sn, std::string model, std::string version_code,
                                 std::string version_name, std::string device_name, std::string sc_id,
                                 std::string con_type, std::string user_token, std::string packetLost, std::string url,
                                 std::string json, int kind)
    : CTask(0), m_strUrl(std::move(url)), m_strJson(std::move(json)), m_nKind(kind) {
    if (kind == 0) {
        FillCommon(m_stService, os, sn, model, version_code, version_name, device_name, user_token, sc_id, con_type);
        m_stService.connect_time = "0";
        m_stService.local = "unknown";
        m_stService.remote = "unknown";
        m_stService.turn = "unknown";
        m_stService.video_decoder = "unknown";
    } else if (kind == 1) {
        FillCommon(m_stQuality, os, sn, model, version_code, version_name, device_name, user_token, sc_id, con_type);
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
    const ReportWire::Statistics stats = ReportWire::readUaStatistics(m_nKind, m_strJson, m_stService, m_stQuality);
    if (!stats.post) {
        if (!stats.error.empty()) LOG_ERROR("%s", stats.error.c_str());
        return 0;
    }
    if (m_nKind == 0) {
        m_nTries = ReportUpload::tryThree([this] { return postServiceInfo(m_strUrl, m_stService); });
        return 0;
    }
    bool sent = false;
    m_nTries = ReportUpload::tryThree([this, &sent] { return sent = postQuality(m_strUrl, m_stQuality); });
    if (sent) LOG_TRACE("send information to the background successfully");  // log text fixed by the design
    return 0;
}

bool UARecordSession::postServiceInfo(std::string url, T_UAServiceInfo info) {
    return ReportUpload::post(ReportWire::Kind::UaServiceInfo, url, ReportWire::formOf(info), info.sn);
}

bool UARecordSession::postQuality(std::string url, T_UAQuality info) {
    return ReportUpload::post(ReportWire::Kind::UaQuality, url, ReportWire::formOf(info), info.sn);
}
