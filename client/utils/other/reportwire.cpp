#include "other/reportwire.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>

#include <cstdio>
#include <initializer_list>

#include "other/replyjson.h"
#include "other/stringfunc.h"

namespace {

// Paths, form keys and log texts are fixed by the design.
const ReportWire::Texts kGsService = {"/api/gsServiceInfo",
                                      "gsServiceInfo data url : %s",
                                      "gsServiceInfo data sn : %s",
                                      "--------------------- gs info record ----------------------",
                                      "--------------------- gs info record end ----------------------",
                                      "gsServiceInfo decrypttion is error: %s",
                                      "post gsServiceInfo response : %s",
                                      "send gsServiceInfo is error. %s",
                                      ReportWire::Error,
                                      "get gsServiceInfo exception: %s"};
const ReportWire::Texts kUaService = {"/api/uaServiceInfo",
                                      "uaServiceInfo data url : %s",
                                      nullptr,
                                      "--------------------- ua info record ----------------------",
                                      "--------------------- ua info record end ----------------------",
                                      "uaServiceInfo decrypttion is error: %s",
                                      "post uaServiceInfo response : %s",
                                      "send uaServiceInfo is error. %s",
                                      ReportWire::Error,
                                      "get uaServiceInfo exception: %s"};
const ReportWire::Texts kGsQuality = {"/api/gsQuality",
                                      "gsQuality data url : %s",
                                      nullptr,
                                      "--------------------- gs quility record ----------------------",
                                      "--------------------- gs quility record end ----------------------",
                                      "gsQuality decrypttion is error: %s",
                                      "post gsQuality response : %s",
                                      "send gsQuality is error. %s",
                                      ReportWire::Error,
                                      "get gsQuality exception: %s"};
const ReportWire::Texts kUaQuality = {"/api/uaQuality",
                                      "uaQuality data url : %s",
                                      nullptr,
                                      "--------------------- ua quility record ----------------------",
                                      "--------------------- ua quility record end ----------------------",
                                      "uaQuality decrypttion is error: %s",
                                      "post uaQuality response : %s",
                                      nullptr,
                                      ReportWire::Warning,
                                      "get uaQuality exception: %s"};
const ReportWire::Texts kGameError = {"/api/room/gameError",
                                      "post game error data url : %s",
                                      "post game error data sn : %s",
                                      "--------------------- http game error info ----------------------",
                                      "---------------------http game error info end ----------------------",
                                      "post game is error: %s",
                                      "post game error response : %s",
                                      "post game error is failed. code = %s msg = %s",
                                      ReportWire::Warning,
                                      "post game error exception: %s"};
const ReportWire::Texts kLogger = {"/api/user/logger",
                                   "log data url : %s",
                                   "log data sn : %s",
                                   "--------------------- http send log info ----------------------",
                                   "---------------------http send log info end ----------------------",
                                   "post log response is error: %s",
                                   "post log response : %s",
                                   nullptr,
                                   ReportWire::Error,
                                   "get log exception: %s"};

using Pairs = std::initializer_list<std::pair<const char*, const std::string*>>;

ReportWire::Form Build(Pairs pairs) {
    ReportWire::Form form;
    for (const auto& p : pairs) form[p.first] = AnsiToUtf8(*p.second);
    return form;
}

std::string Format(const char* format, const std::string& a) {
    const int n = std::snprintf(nullptr, 0, format, a.c_str());
    if (n < 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(&out[0], out.size() + 1, format, a.c_str());
    return out;
}

std::string Format(const char* format, const std::string& a, const std::string& b) {
    const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    if (n < 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    std::snprintf(&out[0], out.size() + 1, format, a.c_str(), b.c_str());
    return out;
}

// The value of a statistics key in its text form; false when it is missing
// or null.
bool Take(const Poco::JSON::Object::Ptr& object, const char* key, std::string& out, std::string& error) {
    if (!object->has(key) || object->isNull(key)) {
        error = std::string("Parse message failed! Cannot get [") + key + "]";  // log text fixed by the design
        return false;
    }
    out = replyjson::TextOf(object->get(key));
    return true;
}

}  // namespace

const ReportWire::Texts& ReportWire::textsOf(Kind kind) {
    switch (kind) {
    case Kind::GsServiceInfo:
        return kGsService;
    case Kind::UaServiceInfo:
        return kUaService;
    case Kind::GsQuality:
        return kGsQuality;
    case Kind::UaQuality:
        return kUaQuality;
    case Kind::GameError:
        return kGameError;
    case Kind::Logger:
        break;
    }
    return kLogger;
}

ReportWire::Form ReportWire::formOf(const T_GSServiceInfo& i) {
    return Build({{"con_type", &i.con_type},
                  {"device_name", &i.device_name},
                  {"model", &i.model},
                  {"os", &i.os},
                  {"sc_id", &i.sc_id},
                  {"sn", &i.sn},
                  {"system_version", &i.version_name},
                  {"user_token", &i.user_token},
                  {"version_code", &i.version_code},
                  {"version_name", &i.version_name},
                  {"video_encoder", &i.video_encoder}});
}

ReportWire::Form ReportWire::formOf(const T_UAServiceInfo& i) {
    return Build({{"con_type", &i.con_type},
                  {"connect_time", &i.connect_time},
                  {"device_name", &i.device_name},
                  {"local", &i.local},
                  {"model", &i.model},
                  {"os", &i.os},
                  {"remote", &i.remote},
                  {"sc_id", &i.sc_id},
                  {"sn", &i.sn},
                  {"system_version", &i.version_name},
                  {"turn", &i.turn},
                  {"user_token", &i.user_token},
                  {"version_code", &i.version_code},
                  {"version_name", &i.version_name},
                  {"video_decoder", &i.video_decoder}});
}

ReportWire::Form ReportWire::formOf(const T_GSQuality& i) {
    return Build({{"AvgEncodeMs", &i.AvgEncodeMs},
                  {"ESBW", &i.ESBW},
                  {"FrameHeightSent", &i.FrameHeightSent},
                  {"FrameWidthSent", &i.FrameWidthSent},
                  {"RBW", &i.RBW},
                  {"SentFPS", &i.SentFPS},
                  {"collectFps", &i.collectFps},
                  {"con_type", &i.con_type},
                  {"device_name", &i.device_name},
                  {"model", &i.model},
                  {"os", &i.os},
                  {"sc_id", &i.sc_id},
                  {"sn", &i.sn},
                  {"user_token", &i.user_token},
                  {"version_code", &i.version_code},
                  {"version_name", &i.version_name}});
}

ReportWire::Form ReportWire::formOf(const T_UAQuality& i) {
    return Build({{"DecodeFPS", &i.DecodeFPS},
                  {"NacksSent", &i.NacksSent},
                  {"OutputFPS", &i.OutputFPS},
                  {"OutputHeight", &i.OutputHeight},
                  {"OutputWidth", &i.OutputWidth},
                  {"Packetlost", &i.Packetlost},
                  {"Pli", &i.Pli},
                  {"RTT", &i.RTT},
                  {"ReceiveFPS", &i.ReceiveFPS},
                  {"con_type", &i.con_type},
                  {"decodeMs", &i.decodeMs},
                  {"device_name", &i.device_name},
                  {"jitterBufferMs", &i.jitterBufferMs},
                  {"model", &i.model},
                  {"os", &i.os},
                  {"sc_id", &i.sc_id},
                  {"sn", &i.sn},
                  {"user_token", &i.user_token},
                  {"version_code", &i.version_code},
                  {"version_name", &i.version_name}});
}

ReportWire::Form ReportWire::formOf(const T_GameErrorInfo& i) {
    return Build({{"device_name", &i.device_name},
                  {"model", &i.model},
                  {"os", &i.os},
                  {"room_id", &i.room_id},
                  {"sn", &i.sn},
                  {"user_token", &i.user_token},
                  {"version_code", &i.version_code},
                  {"version_name", &i.version_name}});
}

ReportWire::Form ReportWire::formOf(const T_LoggerInfo& i) {
    return Build({{"content", &i.content},
                  {"device_name", &i.device_name},
                  {"model", &i.model},
                  {"os", &i.os},
                  {"room_id", &i.room_id},
                  {"sc_id", &i.sc_id},
                  {"sn", &i.sn},
                  {"type", &i.type},
                  {"user_token", &i.user_token},
                  {"version_code", &i.version_code},
                  {"version_name", &i.version_name}});
}

std::vector<std::string> ReportWire::formLogLines(const Form& form) {
    std::vector<std::string> lines;
    lines.reserve(form.size());
    for (const auto& field : form) {
        lines.push_back("map: " + field.first + " = " + (field.first == "user_token" ? "***" : field.second));
    }
    return lines;
}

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
            const std::string code = replyjson::TextOf(status);
            if (code == "200") return true;
            if (!root->has("msg")) {
                log.emplace_back(Error, "Parse message failed! Cannot get [msg]");  // log text fixed by the design
                return false;
            }
            log.emplace_back(t.refusalLevel, Format(t.refusalLine, code, replyjson::TextOf(root->get("msg"))));
            return true;  // a refused game error is not sent again
        }
        const int code = replyjson::IntOf(status);
        if (!root->has("msg")) {
            log.emplace_back(Error, "Parse message failed! Cannot get [msg]");  // log text fixed by the design
            return false;
        }
        if (code == 200) return true;
        const std::string msg = replyjson::TextOf(root->get("msg"));
        log.emplace_back(t.refusalLevel, t.refusalLine ? Format(t.refusalLine, msg) : msg);
        return false;
    } catch (const Poco::Exception& e) {
        log.emplace_back(Error, Format(t.exceptionLine, replyjson::ExceptionText(e)));
        return false;
    }
}

ReportWire::Statistics ReportWire::readGsStatistics(int kind, const std::string& json, T_GSServiceInfo& service,
                                                    T_GSQuality& quality) {
    Statistics result;
    try {
        Poco::JSON::Object::Ptr o = replyjson::ParseObject(json);
        if (!o) throw Poco::JSON::JSONException("not an object");
        if (kind == 0) {
            result.post = Take(o, "encodetype", service.video_encoder, result.error);
        } else if (kind == 1) {
            result.post = Take(o, "FrameRateInput", quality.collectFps, result.error) &&
                          Take(o, "AvgEncodeMs", quality.AvgEncodeMs, result.error) &&
                          Take(o, "FrameHeightSent", quality.FrameHeightSent, result.error) &&
                          Take(o, "FrameWidthSent", quality.FrameWidthSent, result.error) &&
                          Take(o, "FrameRateSent", quality.SentFPS, result.error) &&
                          Take(o, "AvailableSendBandwidth", quality.ESBW, result.error) &&
                          Take(o, "TransmitBitrate", quality.RBW, result.error);
        }
    } catch (const Poco::Exception& e) {
        result.post = false;
        result.error = Format("record session Exception: %s", replyjson::ExceptionText(e));  // fixed by the design
    }
    return result;
}

ReportWire::Statistics ReportWire::readUaStatistics(int kind, const std::string& json, T_UAServiceInfo& service,
                                                    T_UAQuality& quality) {
    Statistics result;
    try {
        Poco::JSON::Object::Ptr o = replyjson::ParseObject(json);
        if (!o) throw Poco::JSON::JSONException("not an object");
        if (kind == 0) {
            std::string localAddress, localType, remoteAddress, remoteType, decoder;
            result.post = Take(o, "LocalAddress", localAddress, result.error) &&
                          Take(o, "LocalCandidateType", localType, result.error) &&
                          Take(o, "RemoteAddress", remoteAddress, result.error) &&
                          Take(o, "RemoteCandidateType", remoteType, result.error) &&
                          Take(o, "CodecImplementationName", decoder, result.error);
            if (result.post) {
                service.local = localAddress + " " + localType;
                service.remote = remoteAddress + " " + remoteType;
                service.video_decoder = decoder;
            }
        } else if (kind == 1) {
            result.post = Take(o, "Rtt", quality.RTT, result.error) &&
                          Take(o, "JitterBufferMs", quality.jitterBufferMs, result.error) &&
                          Take(o, "FrameRateReceived", quality.ReceiveFPS, result.error) &&
                          Take(o, "FrameRateDecoded", quality.DecodeFPS, result.error) &&
                          Take(o, "FrameRateOutput", quality.OutputFPS, result.error) &&
                          Take(o, "DecodeMs", quality.decodeMs, result.error) &&
                          Take(o, "FrameHeightReceived", quality.OutputHeight, result.error) &&
                          Take(o, "FrameWidthReceived", quality.OutputWidth, result.error) &&
                          Take(o, "NacksSent", quality.NacksSent, result.error) &&
                          Take(o, "PlisSent", quality.Pli, result.error);
        }
    } catch (const Poco::Exception& e) {
        result.post = false;
        result.error = Format("record session Exception: %s", replyjson::ExceptionText(e));  // fixed by the design
    }
    return result;
}
