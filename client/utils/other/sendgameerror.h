// The game-error report task: posts one game error to "/api/room/gameError"
// under the base URL, with up to three tries 10 ms apart. A refusal that
// carries a message is logged as a warning and not tried again.
//
// A task pool's worker calls Run once and then deletes the task. The task
// holds copies of everything it sends; Run and postGameError touch only
// those and the process-wide HttpClient and Algorithm.
#pragma once

#include <string>

#include "ThreadPool.h"
#include "other/reportrecords.h"

class SendGameError : public CTask {
public:
    SendGameError(std::string os, std::string sn, std::string model, std::string version_code, std::string version_name,
                  std::string device_name, std::string user_token, std::string room_id, std::string url);

    int Run() override;
    // One upload; true when done (no further try).
    bool postGameError(std::string url, T_GameErrorInfo info);

    // The calls Run made (for tests).
    int tries() const { return m_nTries; }

private:
    std::string m_strUrl;
    T_GameErrorInfo m_stInfo;
    int m_nTries = 0;
};
