// The log-entry report task: posts one log entry to "/api/user/logger"
// under the base URL, with up to three tries 10 ms apart.
//
// A task pool's worker calls Run once and then deletes the task. The task
// holds copies of everything it sends; Run and postLog touch only those and
// the process-wide HttpClient and Algorithm.
#pragma once

#include <string>

#include "ThreadPool.h"
#include "other/reportrecords.h"

class SendLogger : public CTask {
public:
    SendLogger(std::string os, std::string sn, std::string model, std::string version_code, std::string version_name,
               std::string device_name, std::string user_token, std::string sc_id, std::string room_id,
               std::string type, std::string content, std::string url);

    int Run() override;
    // One upload; true when done (no further try).
    bool postLog(std::string url, T_LoggerInfo info);

    int tries() const { return m_nTries; }

private:
    std::string m_strUrl;
    T_LoggerInfo m_stInfo;
    int m_nTries = 0;
};
