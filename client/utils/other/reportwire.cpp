/*
 * Turns statistics texts into records, records into upload forms and reply texts into a done or
 * not done answer. A statistics text passes through ReadStatistics and TakeAll into a record,
 * formOf makes the form from the record, and readReply judges what came back. Nothing is sent or
 * logged here: log lines and error texts are handed to the caller, and Poco exceptions from
 * parsing are turned into such texts. The table of paths and log formats is indexed by the
 * upload's kind, so the enumerators and the rows must change together.
 */
#include "other/reportwire.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>

#include <cstdio>
#include <initializer_list>

#include "other/replyjson.h"
#include "other/stringfunc.h"

namespace {

// Paths, form keys and log texts are fixed by the design. One row a kind, in
// the order of ReportWire::Kind: path, url, sn, open, close, empty, reply,
// refusal, refusal level, exception.
const ReportWire::Texts kTexts[] = {
    {"/api/gsServiceInfo", "gsServiceInfo data url : %s", "gsServiceInfo data sn : %s",
     "--------------------- gs info record ----------------------",
     "--------------------- gs info record end ----------------------", "gsServiceInfo decrypttion is error: %s",
     "post gsServiceInfo response : %s", "send gsServiceInfo is error. %s", ReportWire::Error,
     "get gsServiceInfo exception: %s"},
    {"/api/uaServiceInfo", "uaServiceInfo data url : %s", nullptr,
     "--------------------- ua info record ----------------------",
     "--------------------- ua info record end ----------------------", "uaServiceInfo decrypttion is error: %s",
     "post uaServiceInfo response : %s", "send uaServiceInfo is error. %s", ReportWire::Error,
     "get uaServiceInfo exception: %s"},
    {"/api/gsQuality", "gsQuality data url : %s", nullptr,
     "--------------------- gs quility record ----------------------",
     "--------------------- gs quility record end ----------------------", "gsQuality decrypttion is error: %s",
     "post gsQuality response : %s", "send gsQuality is error. %s", ReportWire::Error, "get gsQuality exception: %s"},
    {"/api/uaQuality", "uaQuality data url : %s", nullptr,
     "--------------------- ua quility record ----------------------",
     "--------------------- ua quility record end ----------------------", "uaQuality decrypttion is error: %s",
     "post uaQuality response : %s", nullptr, ReportWire::Warning, "get uaQuality exception: %s"},
    {"/api/room/gameError", "post game error data url : %s", "post game error data sn : %s",
     "--------------------- http game error info ----------------------",
     "---------------------http game error info end ----------------------", "post game is error: %s",
     "post game error response : %s", "post game error is failed. code = %s msg = %s", ReportWire::Warning,
     "post game error exception: %s"},
    {"/api/user/logger", "log data url : %s", "log data sn : %s",
     "--------------------- http send log info ----------------------",
     "---------------------http send log info end ----------------------", "post log response is error: %s",
     "post log response : %s", nullptr, ReportWire::Error, "get log exception: %s"},
};
// Checks the number of rows only, not their order: with six rows Logger must have the value 5. A
// kind added after Logger would escape the check unless the name used here is changed too.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<int>(ReportWire::Kind::Logger) + 1, "one row a kind");

using Pairs = std::initializer_list<std::pair<const char*, const std::string*>>;

// The pairs hold addresses of the record's fields, so the record must outlive the call. Values
// turn from the local code page into UTF-8 here, which means a caller must not convert them
// beforehand. A key given twice keeps its last value.
void Add(ReportWire::Form& form, Pairs pairs) {
    for (const auto& p : pairs) form[p.first] = AnsiToUtf8(*p.second);
}

// The fields that every upload sends, then those of the streaming session
// (statistics uploads only), then the upload's own.
template <typename Record>
ReportWire::Form FormOf(const Record& i, Pairs own) {
    ReportWire::Form form;
    Add(form, {{"device_name", &i.device_name},
               {"model", &i.model},
               {"os", &i.os},
               {"sn", &i.sn},
               {"user_token", &i.user_token},
               {"version_code", &i.version_code},
               {"version_name", &i.version_name}});
    Add(form, own);
    return form;
}

// Usable only for records that have both con_type and sc_id. The logger record has sc_id but no
// con_type, so its form goes through FormOf and names sc_id among its own fields.
template <typename Record>
ReportWire::Form SessionFormOf(const Record& i, Pairs own) {
    ReportWire::Form form = FormOf(i, {{"con_type", &i.con_type}, {"sc_id", &i.sc_id}});
    Add(form, own);
    return form;
}

// Takes std::string arguments only and passes their c_str(), so each conversion in the format must
// be %s and there must be an argument for each. The first snprintf measures and the second writes:
// "send gsQuality is error. %s" with "busy" measures 29 characters.
template <typename... Args>
std::string Format(const char* format, const Args&... args) {
    const int n = std::snprintf(nullptr, 0, format, args.c_str()...);
    if (n < 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    // The extra 1 is for the terminating null, which falls on the string's own terminator; without
    // it the last character would be cut off.
    std::snprintf(&out[0], out.size() + 1, format, args.c_str()...);
    return out;
}

// The value of a statistics key in its text form; false when it is missing
// or null.
bool Take(const Poco::JSON::Object::Ptr& object, const char* key, std::string& out, std::string& error) {
    // A key that holds an empty string counts as present and is taken; only a missing or null one
    // stops the reading.
    if (!object->has(key) || object->isNull(key)) {
        error = std::string("Parse message failed! Cannot get [") + key + "]";  // log text fixed by the design
        return false;
    }
    out = replyjson::TextOf(object->get(key));
    return true;
}

// Takes the keys in order into the record's fields; stops at the first one
// missing (the fields taken before it keep their new values).
template <typename Record>
using Keys = std::initializer_list<std::pair<const char*, std::string Record::*>>;

template <typename Record>
bool TakeAll(const Poco::JSON::Object::Ptr& object, Record& record, Keys<Record> keys, std::string& error) {
    for (const auto& key : keys) {
        // The first failure leaves its key's name in error, and stopping at once keeps a later key
        // from replacing it.
        if (!Take(object, key.first, record.*key.second, error)) return false;
    }
    return true;
}

// Parses a statistics text and lets fill take its keys; a text that is no
// JSON object gives the exception line.
template <typename Fill>
ReportWire::Statistics ReadStatistics(const std::string& json, Fill fill) {
    ReportWire::Statistics result;
    try {
        Poco::JSON::Object::Ptr o = replyjson::ParseObject(json);
        // Sends a null pointer down the same path as a text that does not parse, so fill can use
        // the object without a test of its own.
        if (!o) throw Poco::JSON::JSONException("not an object");
        result.post = fill(o, result.error);
    } catch (const Poco::Exception& e) {
        // post is assigned only once fill has returned, so after an exception it must be set here
        // for the caller to see that nothing may be posted.
        result.post = false;
        result.error = Format("record session Exception: %s", replyjson::ExceptionText(e));  // fixed by the design
    }
    return result;
}

}  // namespace

// The kind is used as an index without a range test, so it must be one of the enumerators that
// have a row.
const ReportWire::Texts& ReportWire::textsOf(Kind kind) { return kTexts[static_cast<int>(kind)]; }

ReportWire::Form ReportWire::formOf(const T_GSServiceInfo& i) {
    // version_name is sent under two keys: version_name, added by FormOf, and system_version here.
    return SessionFormOf(i, {{"system_version", &i.version_name}, {"video_encoder", &i.video_encoder}});
}

ReportWire::Form ReportWire::formOf(const T_UAServiceInfo& i) {
    // readUaStatistics does not fill connect_time or turn, nor the device and session fields; they
    // go out as the record's owner set them.
    return SessionFormOf(i, {{"connect_time", &i.connect_time},
                             {"local", &i.local},
                             {"remote", &i.remote},
                             {"system_version", &i.version_name},
                             {"turn", &i.turn},
                             {"video_decoder", &i.video_decoder}});
}

ReportWire::Form ReportWire::formOf(const T_GSQuality& i) {
    return SessionFormOf(i, {{"AvgEncodeMs", &i.AvgEncodeMs},
                             {"ESBW", &i.ESBW},
                             {"FrameHeightSent", &i.FrameHeightSent},
                             {"FrameWidthSent", &i.FrameWidthSent},
                             {"RBW", &i.RBW},
                             {"SentFPS", &i.SentFPS},
                             {"collectFps", &i.collectFps}});
}

ReportWire::Form ReportWire::formOf(const T_UAQuality& i) {
    return SessionFormOf(i, {{"DecodeFPS", &i.DecodeFPS},
                             {"NacksSent", &i.NacksSent},
                             {"OutputFPS", &i.OutputFPS},
                             {"OutputHeight", &i.OutputHeight},
                             {"OutputWidth", &i.OutputWidth},
                             {"Packetlost", &i.Packetlost},
                             {"Pli", &i.Pli},
                             {"RTT", &i.RTT},
                             {"ReceiveFPS", &i.ReceiveFPS},
                             {"decodeMs", &i.decodeMs},
                             {"jitterBufferMs", &i.jitterBufferMs}});
}

ReportWire::Form ReportWire::formOf(const T_GameErrorInfo& i) { return FormOf(i, {{"room_id", &i.room_id}}); }

ReportWire::Form ReportWire::formOf(const T_LoggerInfo& i) {
    return FormOf(i, {{"content", &i.content}, {"room_id", &i.room_id}, {"sc_id", &i.sc_id}, {"type", &i.type}});
}

std::vector<std::string> ReportWire::formLogLines(const Form& form) {
    std::vector<std::string> lines;
    lines.reserve(form.size());
    for (const auto& field : form) {
        // Masking goes by the exact key, so another field whose value must stay out of the log
        // needs its own test here.
        lines.push_back("map: " + field.first + " = " + (field.first == "user_token" ? "***" : field.second));
    }
    return lines;
}

// True means that the upload needs no further try, which is not quite the same as accepted: a
// refused game error also gives true. Lines are added to log in the order they arise, and the
// caller writes them.
bool ReportWire::readReply(Kind kind, const std::string& text, LogLines& log) {
    const Texts& t = textsOf(kind);
    try {
        Poco::JSON::Object::Ptr root = replyjson::ParseObject(text);
        if (!root || !root->has("status")) {
            log.emplace_back(Error, "Parse message failed! Cannot get [status]");  // log text fixed by the design
            return false;
        }
        const Poco::Dynamic::Var status = root->get("status");
        if (kind == Kind::GameError) {
            // Compared as whole text: 200 and "200" both match, but "200x" does not, unlike the
            // numeric reading used for the other kinds. A null status becomes an empty code and is
            // handled as a refusal.
            const std::string code = replyjson::TextOf(status);
            if (code == "200") return true;
            if (!root->has("msg")) {
                log.emplace_back(Error, "Parse message failed! Cannot get [msg]");  // log text fixed by the design
                return false;
            }
            // The row's format takes the code first and the message second: status 500 with msg
            // "busy" gives "post game error is failed. code = 500 msg = busy", at the warning
            // level.
            log.emplace_back(t.refusalLevel, Format(t.refusalLine, code, replyjson::TextOf(root->get("msg"))));
            return true;  // a refused game error is not sent again
        }
        // IntOf throws on a null status, so that reply ends in the handler below and counts as not
        // done.
        const int code = replyjson::IntOf(status);
        // For these kinds msg must be there even on success: {"status":200} alone gives false,
        // while a game error with the same reply has already returned true.
        if (!root->has("msg")) {
            log.emplace_back(Error, "Parse message failed! Cannot get [msg]");  // log text fixed by the design
            return false;
        }
        if (code == 200) return true;
        const std::string msg = replyjson::TextOf(root->get("msg"));
        // Rows with a null refusal line log the server's message alone; the others must hold
        // exactly one %s, since a single argument is passed.
        log.emplace_back(t.refusalLevel, t.refusalLine ? Format(t.refusalLine, msg) : msg);
        return false;
    } catch (const Poco::Exception& e) {
        log.emplace_back(Error, Format(t.exceptionLine, replyjson::ExceptionText(e)));
        return false;
    }
}

ReportWire::Statistics ReportWire::readGsStatistics(int kind, const std::string& json, T_GSServiceInfo& service,
                                                    T_GSQuality& quality) {
    return ReadStatistics(json, [&](const Poco::JSON::Object::Ptr& o, std::string& error) {
        if (kind == 0) return TakeAll(o, service, {{"encodetype", &T_GSServiceInfo::video_encoder}}, error);
        // error stays empty for an unknown kind, so RecordTask::runRecord posts nothing and logs
        // nothing.
        if (kind != 1) return false;
        // The statistics names on the left differ from the form keys: FrameRateInput is sent as
        // collectFps, AvailableSendBandwidth as ESBW and TransmitBitrate as RBW. Renaming a field
        // here does not change the key that formOf sends.
        return TakeAll(o, quality,
                       {{"FrameRateInput", &T_GSQuality::collectFps},
                        {"AvgEncodeMs", &T_GSQuality::AvgEncodeMs},
                        {"FrameHeightSent", &T_GSQuality::FrameHeightSent},
                        {"FrameWidthSent", &T_GSQuality::FrameWidthSent},
                        {"FrameRateSent", &T_GSQuality::SentFPS},
                        {"AvailableSendBandwidth", &T_GSQuality::ESBW},
                        {"TransmitBitrate", &T_GSQuality::RBW}},
                       error);
    });
}

ReportWire::Statistics ReportWire::readUaStatistics(int kind, const std::string& json, T_UAServiceInfo& service,
                                                    T_UAQuality& quality) {
    return ReadStatistics(json, [&](const Poco::JSON::Object::Ptr& o, std::string& error) {
        if (kind == 0) {
            // Taken aside first: the record changes only when every key is there.
            std::string localAddress, localType, remoteAddress, remoteType, decoder;
            // The && chain stops at the first key that cannot be taken, so error names that key
            // and the later ones are not looked up.
            const bool all =
                Take(o, "LocalAddress", localAddress, error) && Take(o, "LocalCandidateType", localType, error) &&
                Take(o, "RemoteAddress", remoteAddress, error) && Take(o, "RemoteCandidateType", remoteType, error) &&
                Take(o, "CodecImplementationName", decoder, error);
            if (all) {
                // Address and candidate type share one field, parted by a space: address "A" with
                // type "host" becomes "A host".
                service.local = localAddress + " " + localType;
                service.remote = remoteAddress + " " + remoteType;
                service.video_decoder = decoder;
            }
            return all;
        }
        if (kind != 1) return false;
        // These keys go straight into the record, unlike those of kind 0: if DecodeMs is missing,
        // RTT to OutputFPS already hold new values. The result is then false, so runRecord does
        // not post the half-filled record.
        return TakeAll(o, quality,
                       {{"Rtt", &T_UAQuality::RTT},
                        {"JitterBufferMs", &T_UAQuality::jitterBufferMs},
                        {"FrameRateReceived", &T_UAQuality::ReceiveFPS},
                        {"FrameRateDecoded", &T_UAQuality::DecodeFPS},
                        {"FrameRateOutput", &T_UAQuality::OutputFPS},
                        {"DecodeMs", &T_UAQuality::decodeMs},
                        {"FrameHeightReceived", &T_UAQuality::OutputHeight},
                        {"FrameWidthReceived", &T_UAQuality::OutputWidth},
                        {"NacksSent", &T_UAQuality::NacksSent},
                        {"PlisSent", &T_UAQuality::Pli}},
                       error);
    });
}
