#include "other/gsrecordsession.h"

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

GSRecordSession::GSRecordSession(std::string os, std::string sn, std::string model, std::string version_code,
                                 std::string version_name, std::string device_name, std::string sc_id,
                                 std::string con_type, std::string user_token, std::string url, std::string json,
                                 int kind)
    : CTask(0), m_strUrl(std::move(url)), m_strJson(std::move(json)), m_nKind(kind) {
    if (kind == 0) {
        FillCommon(m_stService, os, sn, model, version_code, version_name, device_name, user_token, sc_id, con_type);
        m_stService.video_encoder = "unknown";
    } else if (kind == 1) {
        FillCommon(m_stQuality, os, sn, model, version_code, version_name, device_name, user_token, sc_id, con_type);
        m_stQuality.collectFps = "0";
        m_stQuality.AvgEncodeMs = "0";
        m_stQuality.FrameHeightSent = "0";
        m_stQuality.FrameWidthSent = "";
        m_stQuality.SentFPS = "0";
        m_stQuality.ESBW = "0";
        m_stQuality.RBW = "0";
    }
}

int GSRecordSession::Run() {
    const ReportWire::Statistics stats = ReportWire::readGsStatistics(m_nKind, m_strJson, m_stService, m_stQuality);
    if (!stats.post) {
        if (!stats.error.empty()) LOG_ERROR("%s", stats.error.c_str());
        return 0;
    }
    if (m_nKind == 0) {
        m_nTries = ReportUpload::tryThree([this] { return postServiceInfo(m_strUrl, m_stService); });
    } else {
        m_nTries = ReportUpload::tryThree([this] { return postQuality(m_strUrl, m_stQuality); });
    }
    return 0;
}

bool GSRecordSession::postServiceInfo(std::string url, T_GSServiceInfo info) {
    return ReportUpload::post(ReportWire::Kind::GsServiceInfo, url, ReportWire::formOf(info), info.sn);
}

bool GSRecordSession::postQuality(std::string url, T_GSQuality info) {
    return ReportUpload::post(ReportWire::Kind::GsQuality, url, ReportWire::formOf(info), info.sn);
}
