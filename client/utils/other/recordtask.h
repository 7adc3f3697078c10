// The common body of the two statistics upload tasks (GSRecordSession,
// UARecordSession): the records they fill, the reading of the statistics
// text and the posting of the record of the task's kind (0 service
// information, 1 quality) with up to three tries.
//
// A task pool's worker calls the derived task's Run once and then deletes
// the task; runRecord runs on that worker and touches only the task's own
// copies and the process-wide HttpClient and Algorithm. Instantiated for the
// game machine's records and for this client's (recordtask.cpp).
#pragma once

#include <functional>
#include <string>

#include "ThreadPool.h"
#include "other/reportrecords.h"
#include "other/reportwire.h"

template <typename Service, typename Quality>
class RecordTask : public CTask {
public:
    const Service& serviceRecord() const { return m_stService; }
    const Quality& qualityRecord() const { return m_stQuality; }
    // The upload calls Run made (for tests).
    int tries() const { return m_nTries; }

protected:
    // Reads a statistics text into the records (ReportWire::readGsStatistics
    // or readUaStatistics).
    using Reader = ReportWire::Statistics (*)(int kind, const std::string& json, Service& service, Quality& quality);

    RecordTask(std::string url, std::string json, int kind);

    // Reads the statistics text; when it holds every key, makes up to three
    // tries of the upload step of the task's kind (postService for kind 0,
    // postQuality for kind 1). A text that does not is logged and nothing is
    // posted. True when the last try was done.
    bool runRecord(Reader read, const std::function<bool()>& postService, const std::function<bool()>& postQuality);

    std::string m_strUrl;
    std::string m_strJson;
    int m_nKind;
    Service m_stService;
    Quality m_stQuality;
    int m_nTries = 0;
};
