/*
 * Packs the device facts and the room id into one record at construction, then posts that record
 * through ReportUpload until a try reports done or the tries run out.
 */
#include "other/sendgameerror.h"

#include "other/reportupload.h"

SendGameError::SendGameError(std::string os, std::string sn, std::string model, std::string version_code,
                             std::string version_name, std::string device_name, std::string user_token,
                             std::string room_id, std::string url)
    : CTask(0), m_strUrl(std::move(url)) {
    MoveDeviceFields(m_stInfo, os, sn, model, version_code, version_name, device_name, user_token);
    m_stInfo.room_id = std::move(room_id);
}

int SendGameError::Run() {
    m_nTries = ReportUpload::tryThree([this] { return postGameError(m_strUrl, m_stInfo); });
    // The result is 0 even when no try succeeded.
    return 0;
}

bool SendGameError::postGameError(std::string url, T_GameErrorInfo info) {
    return ReportUpload::post(ReportWire::Kind::GameError, url, ReportWire::formOf(info), info.sn);
}
