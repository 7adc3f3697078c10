// The I/O of one report or statistics upload and the tries around it.
//
// post: joins the base URL and the upload's path, logs the request (the
// form with user_token masked), posts the form with the process-wide
// HttpClient, deciphers an octet-stream reply with the process-wide
// Algorithm keyed by the record's serial, and reads the reply with
// ReportWire::readReply. True when the upload is done.
//
// tryThree: up to three calls of an upload step, 10 ms apart, ending at the
// first true; a Poco exception that reaches it ends the tries with
// "record session Exception: %s".
//
// Runs on the task's thread (a pool worker); no lock of its own. HttpClient
// and Algorithm serve concurrent callers.
#pragma once

#include <functional>
#include <string>

#include "other/reportwire.h"

class ReportUpload {
public:
    static bool post(ReportWire::Kind kind, const std::string& url, const ReportWire::Form& form,
                     const std::string& sn);
    // The number of calls made (1 to 3; 0 when the first one threw).
    static int tryThree(const std::function<bool()>& step);
    // Writes lines at their levels.
    static void writeLog(const ReportWire::LogLines& log);
};
