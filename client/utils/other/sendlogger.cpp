/*
 * Gathers one log entry with its device facts at construction, then lets ReportUpload repeat the
 * post until it is done or the tries are used up.
 */
#include "other/sendlogger.h"

#include "other/reportupload.h"

SendLogger::SendLogger(std::string os, std::string sn, std::string model, std::string version_code,
                       std::string version_name, std::string device_name, std::string user_token, std::string sc_id,
                       std::string room_id, std::string type, std::string content, std::string url)
    : CTask(0), m_strUrl(std::move(url)) {
    MoveDeviceFields(m_stInfo, os, sn, model, version_code, version_name, device_name, user_token);
    m_stInfo.sc_id = std::move(sc_id);
    m_stInfo.room_id = std::move(room_id);
    m_stInfo.type = std::move(type);
    m_stInfo.content = std::move(content);
}

int SendLogger::Run() {
    m_nTries = ReportUpload::tryThree([this] { return postLog(m_strUrl, m_stInfo); });
    return 0;
}

// Both arguments are copies, so a try leaves the members intact for the next one.
bool SendLogger::postLog(std::string url, T_LoggerInfo info) {
    return ReportUpload::post(ReportWire::Kind::Logger, url, ReportWire::formOf(info), info.sn);
}
