// CSendMsgToBsTask: one queued back-end event report. The session builds the
// body (reportevent::BuildReportBody) and queues the task on its one-worker
// report pool, so no caller waits for the network; the pool owns the task
// from then on and deletes it after Run, or unrun when the pool stops.
#pragma once

#include "ThreadPool.h"

#include <string>

class CSendMsgToBsTask : public CTask {
public:
    // host: the session's back-end host ("bs_host" of the start parameters,
    // else the base URL of KQ_SdkInit). tries: posts at most (3 for reports).
    CSendMsgToBsTask(std::string host, std::string body, int tries);
    ~CSendMsgToBsTask() override;

    // Posts the body to host + "/api/handle/report" with a 1 s time-out, again
    // at once after a failed transfer, until one completes or the tries are
    // used up (tries below 0 or above 100 count as 1; 0 posts nothing). The
    // reply is only logged; a report whose posts all failed is dropped.
    // Returns 0.
    int Run() override;

    // The number of posts Run makes at most for a given try count.
    static int EffectiveTries(int tries);
    // The posts the last Run made (for observers).
    int Attempts() const { return m_nAttempts; }

private:
    std::string m_strHost;
    std::string m_strBody;
    int m_nTries;
    int m_nAttempts = 0;
};
