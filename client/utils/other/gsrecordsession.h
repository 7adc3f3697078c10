// The game machine's statistics upload task: reads one statistics text of
// the session library and posts it as service information (kind 0,
// "/api/gsServiceInfo") or quality figures (kind 1, "/api/gsQuality") under
// the base URL, with up to three tries 10 ms apart. A statistics text that
// lacks a key, or is no JSON object, is logged and nothing is posted.
//
// A task pool's worker calls Run once and then deletes the task. The task
// holds copies of everything it sends; each try hands the upload step its
// own copies.
#pragma once

#include <string>

#include "other/recordtask.h"

class GSRecordSession : public RecordTask<T_GSServiceInfo, T_GSQuality> {
public:
    GSRecordSession(std::string os, std::string sn, std::string model, std::string version_code,
                    std::string version_name, std::string device_name, std::string sc_id, std::string con_type,
                    std::string user_token, std::string url, std::string json, int kind);

    int Run() override;
    bool postServiceInfo(std::string url, T_GSServiceInfo info);
    bool postQuality(std::string url, T_GSQuality info);
    // The record tasks' names for the same steps.
    bool sendServiceInfo(std::string url, T_GsServiceRecord info) { return postServiceInfo(url, info); }
    bool sendQuality(std::string url, T_GsQualityRecord info) { return postQuality(url, info); }
};
