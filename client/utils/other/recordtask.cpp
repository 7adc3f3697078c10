/*
 * Fills a task's records from its statistics text, then posts the one its kind selects; a text the
 * reader turns down is not posted.
 */
#include "other/recordtask.h"

#include "other/reportupload.h"
#include "tracery.h"

template <typename Service, typename Quality>
RecordTask<Service, Quality>::RecordTask(std::string url, std::string json, int kind)
    : CTask(0), m_strUrl(std::move(url)), m_strJson(std::move(json)), m_nKind(kind) {}

template <typename Service, typename Quality>
bool RecordTask<Service, Quality>::runRecord(Reader read, const std::function<bool()>& postService,
                                             const std::function<bool()>& postQuality) {
    const ReportWire::Statistics stats = read(m_nKind, m_strJson, m_stService, m_stQuality);
    if (!stats.post) {
        if (!stats.error.empty()) LOG_ERROR("%s", stats.error.c_str());
        return false;
    }
    const std::function<bool()>& step = m_nKind == 0 ? postService : postQuality;
    bool sent = false;
    // tryThree returns only the number of calls, so the lambda keeps each result in sent: false,
    // false, true gives 3 tries and true.
    m_nTries = ReportUpload::tryThree([&step, &sent] { return sent = step(); });
    return sent;
}

// The bodies live in this file, so another record pair needs its own line here to link.
template class RecordTask<T_GSServiceInfo, T_GSQuality>;
template class RecordTask<T_UAServiceInfo, T_UAQuality>;
