/*
 * Fits the shared record task to the game machine's two reports. The constructor fills the record
 * that kind selects, and Run gives runRecord the statistics reader and one upload step for each
 * record; both steps end in ReportUpload::post.
 */
#include "other/gsrecordsession.h"

#include "other/reportupload.h"
#include "tracery.h"

GSRecordSession::GSRecordSession(std::string os, std::string sn, std::string model, std::string version_code,
                                 std::string version_name, std::string device_name, std::string sc_id,
                                 std::string con_type, std::string user_token, std::string url, std::string json,
                                 int kind)
    : RecordTask(std::move(url), std::move(json), kind) {
    // Only one branch runs, so the strings go into one record and the other keeps its initial
    // values. A kind other than 0 or 1 fills neither.
    if (kind == 0) {
        MoveSessionFields(m_stService, os, sn, model, version_code, version_name, device_name, user_token, sc_id,
                          con_type);
        m_stService.video_encoder = "unknown";
    } else if (kind == 1) {
        MoveSessionFields(m_stQuality, os, sn, model, version_code, version_name, device_name, user_token, sc_id,
                          con_type);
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
    runRecord(
        &ReportWire::readGsStatistics, [this] { return postServiceInfo(m_strUrl, m_stService); },
        [this] { return postQuality(m_strUrl, m_stQuality); });
    // The result is 0 whether or not the upload succeeded, so a caller cannot learn the outcome
    // from it.
    return 0;
}

bool GSRecordSession::postServiceInfo(std::string url, T_GSServiceInfo info) {
    return ReportUpload::post(ReportWire::Kind::GsServiceInfo, url, ReportWire::formOf(info), info.sn);
}

bool GSRecordSession::postQuality(std::string url, T_GSQuality info) {
    return ReportUpload::post(ReportWire::Kind::GsQuality, url, ReportWire::formOf(info), info.sn);
}
