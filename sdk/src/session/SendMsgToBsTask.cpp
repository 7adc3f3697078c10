/*
 * Posts one report body, repeating only failed transfers.
 */
#include "SendMsgToBsTask.h"

#include "HttpCurl.h"
#include "ReportEvent.h"
#include "LogExcerpt.h"
#include "tracery.h"

#include <utility>

CSendMsgToBsTask::CSendMsgToBsTask(std::string host, std::string body, int tries)
    : CTask(0), m_strHost(std::move(host)), m_strBody(std::move(body)), m_nTries(tries) {}

CSendMsgToBsTask::~CSendMsgToBsTask() = default;

int CSendMsgToBsTask::EffectiveTries(int tries) { return tries < 0 || tries > 100 ? 1 : tries; }

int CSendMsgToBsTask::Run() {
    const int tries = EffectiveTries(m_nTries);
    m_nAttempts = 0;
    for (int i = 0; i < tries; i++) {
        // A fresh string for each attempt, so nothing from a failed transfer can end up in the
        // logged reply.
        std::string reply;
        m_nAttempts++;
        const int result = httpcurl::HttpSend(m_strHost, reportevent::kReportPath, m_strBody, reply,
                                              reportevent::kReportTimeoutSeconds);
        // Zero means that the transfer completed; the content of the reply is not examined, so an
        // error reported inside it ends the loop too.
        if (result == 0) {
            LOG_INFO("report:%s", LogExcerpt(reply).c_str());
            break;
        }
        LOG_DEBUG("report post failed: %d", result);
    }
    return 0;
}
