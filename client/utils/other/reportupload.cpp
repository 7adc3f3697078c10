/*
 * Carries out one upload: ReportWire supplies the texts and judges the reply, while this code does
 * the sending, deciphering and logging. post turns a Poco exception into false, so a step built on
 * it can be tried again by tryThree; one that reaches tryThree itself ends the tries.
 */
#include "other/reportupload.h"

#include <Poco/Exception.h>

#include <chrono>
#include <thread>

#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/httpclient.h"
#include "other/replyjson.h"
#include "tracery.h"

void ReportUpload::writeLog(const ReportWire::LogLines& log) {
    for (const auto& line : log) {
        switch (line.first) {
        case ReportWire::Trace:
            LOG_TRACE("%s", line.second.c_str());
            break;
        case ReportWire::Debug:
            LOG_DEBUG("%s", line.second.c_str());
            break;
        case ReportWire::Info:
            LOG_INFO("%s", line.second.c_str());
            break;
        case ReportWire::Warning:
            LOG_WARNING("%s", line.second.c_str());
            break;
        default:
            LOG_ERROR("%s", line.second.c_str());
            break;
        }
    }
}

bool ReportUpload::post(ReportWire::Kind kind, const std::string& url, const ReportWire::Form& form,
                        const std::string& sn) {
    const ReportWire::Texts& t = ReportWire::textsOf(kind);
    const std::string target = url + t.path;
    // Declared outside the try so that the handler can still write the lines gathered before an
    // exception.
    ReportWire::LogLines log;
    try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        LOG_TRACE(t.urlLine, target.c_str());
        // Null in the rows without a serial line; a null format must not reach the log call.
        if (t.snLine) LOG_TRACE(t.snLine, sn.c_str());
        LOG_TRACE("%s", t.openLine);
        for (const std::string& line : ReportWire::formLogLines(form)) LOG_TRACE("%s", line.c_str());
        LOG_TRACE("%s", t.closeLine);
        std::string body;
        std::string error;
        bool octet = false;
        if (!HttpClient::instance().post(target, form, body, error, octet)) {
            LOG_ERROR("http post is error. %s", error.c_str());  // log text fixed by the design
            return false;
        }
        // Only an octet-stream body is deciphered; another body is read as it came.
        const std::string text =
            octet ? Algorithm::instance().encryptionAndDecryption(body, sn, CipherSettings::replyKey(), true, 0) : body;
        if (text.empty()) {
            // The excerpt is of the raw body, as the text is empty at this point.
            if (HttpClient::logWrites(4)) LOG_ERROR(t.emptyLine, HttpClient::replyExcerpt(body).c_str());
            return false;
        }
        if (HttpClient::logWrites(0)) LOG_TRACE(t.replyLine, HttpClient::replyExcerpt(text).c_str());
#pragma GCC diagnostic pop
        const bool done = ReportWire::readReply(kind, text, log);
        writeLog(log);
        return done;
    } catch (const Poco::Exception& e) {
        writeLog(log);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        LOG_ERROR(t.exceptionLine, replyjson::ExceptionText(e).c_str());
#pragma GCC diagnostic pop
        return false;
    }
}

int ReportUpload::tryThree(const std::function<bool()>& step) {
    int calls = 0;
    try {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Counted before the call, so one that throws is included: a throw on the first call
            // gives 1.
            ++calls;
            if (step()) return calls;
            // No pause follows the third call, so three failures wait at least 20 ms in all.
            if (attempt < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } catch (const Poco::Exception& e) {
        LOG_ERROR("record session Exception: %s", replyjson::ExceptionText(e).c_str());  // fixed by the design
    }
    return calls;
}
