/*
 * Feeds arbitrary bytes to the statistics collector and to the post reply parser, and aborts when
 * a text the collector produces is not a single line holding a JSON object.
 */
#include "PacketsFuzz.h"

#include "ServicePoster.h"
#include "StreamStats.h"

#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

void CheckJsonLine(const std::string& text) {
    // An empty text means this round produced nothing, which is allowed.
    if (text.empty()) return;
    // The first newline must also be the last character.
    if (text.back() != '\n' || text.find('\n') != text.size() - 1) std::abort();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors) || !v.isObject()) std::abort();
}

}  // namespace

void FuzzStatsText(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // up to its first NUL as the link gives it
    CStreamStats stats([] { return T_StatsDevice{"model", "1x1", "0"}; });
    T_StatsSession session;
    session.glKey = "gl";
    // Enough rounds for the periodic report to fall due.
    for (int i = 0; i < CStreamStats::kReportEvery; ++i) {
        T_StatsOutput out;
        stats.OnStatistics("gl", text.c_str(), session, true, &out);
        CheckJsonLine(out.hostText);
        CheckJsonLine(out.qualityBody);
        CheckJsonLine(out.serviceInfoBody);
        // A service information may come only together with a quality report.
        if (!out.serviceInfoBody.empty() && out.qualityBody.empty()) std::abort();
    }
}

void FuzzServiceReply(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    int status = 0;
    std::string msg;
    // The results are not checked; the parser only has to get through the bytes.
    CServicePoster::ParseReply(reply, &status, &msg);
}
