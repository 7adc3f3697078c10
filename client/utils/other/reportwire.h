// The wire side of the report and statistics uploads, without I/O: the
// forms of the six uploads, the reading of the back end's reply envelope
// ({"status", "msg", "data"}; only status and msg are read), and the reading
// of the statistics texts of the record tasks.
//
// Any thread; no shared state. Results are values; the log lines they carry
// are written by the caller (ReportUpload), so that the rules are tested
// line for line.
//
// Forms are key-sorted maps (byte order, capitals first), sent and logged in
// that order. Every value is converted from the local code page to UTF-8;
// "system_version" carries version_name a second time.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "other/reportrecords.h"

class ReportWire {
public:
    enum class Kind { GsServiceInfo, UaServiceInfo, GsQuality, UaQuality, GameError, Logger };
    enum Level { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };
    using Form = std::map<std::string, std::string>;
    using LogLines = std::vector<std::pair<int, std::string>>;

    // The texts of one upload (printf formats with one %s; null: no line).
    struct Texts {
        const char* path;
        const char* urlLine;
        const char* snLine;
        const char* openLine;
        const char* closeLine;
        const char* emptyLine;
        const char* replyLine;
        const char* refusalLine;  // null: the message alone
        int refusalLevel;
        const char* exceptionLine;
    };
    static const Texts& textsOf(Kind kind);

    static Form formOf(const T_GSServiceInfo& info);
    static Form formOf(const T_UAServiceInfo& info);
    static Form formOf(const T_GSQuality& info);
    static Form formOf(const T_UAQuality& info);
    static Form formOf(const T_GameErrorInfo& info);
    static Form formOf(const T_LoggerInfo& info);
    // "map: key = value" per field, in the order sent; user_token masked.
    static std::vector<std::string> formLogLines(const Form& form);

    // Reads a non-empty reply text: true when the upload is done (no further
    // try). The log gets the line that tells why (refusal, missing key,
    // exception).
    static bool readReply(Kind kind, const std::string& text, LogLines& log);

    // The outcome of reading a statistics text.
    struct Statistics {
        bool post = false;  // every key was there: post the record
        std::string error;  // the error line when not
    };
    // Fills the record of the task's kind (0 service information, 1
    // quality) from the statistics JSON; another kind parses the text and
    // posts nothing.
    static Statistics readGsStatistics(int kind, const std::string& json, T_GSServiceInfo& service,
                                       T_GSQuality& quality);
    static Statistics readUaStatistics(int kind, const std::string& json, T_UAServiceInfo& service,
                                       T_UAQuality& quality);
};
