/*
 * Builds the portal's request forms, reads the replies, writes the messages for the page and
 * checks addresses, user ids and a setting. A caller makes a form with tokenForm or userForm, logs
 * it through formLogLines, and hands the reply to the matching parse method. Each reader turns
 * Poco's and the standard library's exceptions into a result code, so its caller decides by that
 * code whether to go on, ask again or stop. The outputs count only when the reader reports
 * success, apart from the code, message, exception text and log lines that describe a failure.
 */
#include "view/gameframe/portalwire.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include "other/stringfunc.h"
#include "other/replyjson.h"
#include "tracery.h"

namespace {

const char kInternalError[] = "内部错误";

using replyjson::ExceptionText;
using replyjson::IntOf;
using replyjson::ParseObject;
using replyjson::TextOf;

// A missing value of a reply: its log line, then the reply counts as
// unreadable.
[[noreturn]] void Missing(const char* key, PortalWire::LogLines& log) {
    const std::string line = std::string("Parse message failed! Cannot get [") + key + "]";
    log.emplace_back(PortalWire::Error, line);
    // The line was added to the caller's log before the throw, so it survives the unwinding. The
    // catch in parseClientInitReply then adds its own, and a missing "adv" leaves two: "Parse
    // message failed! Cannot get [adv]" and one starting "get client init data exception: ".
    throw Poco::JSON::JSONException(line);
}

}  // namespace

PortalWire::Form PortalWire::tokenForm(const T_DeviceInfo& device, const std::string& userToken) {
    Form form;
    form["os"] = AnsiToUtf8(device.os);
    form["sn"] = AnsiToUtf8(device.sn);
    form["model"] = AnsiToUtf8(device.model);
    // Not converted like the device fields: the token is UTF-8 already, and a second conversion
    // would garble any character outside ASCII.
    form["user_token"] = userToken;
    form["version_code"] = AnsiToUtf8(device.version_code);
    form["version_name"] = AnsiToUtf8(device.version_name);
    form["manufacturer"] = AnsiToUtf8(device.manufacturer);
    form["pixel"] = AnsiToUtf8(device.pixel);
    return form;
}

// Differs from tokenForm in its fields: device_name is sent, manufacturer and pixel are not. Form
// is a std::map, so both are walked in key order whatever the order of assignment here.
PortalWire::Form PortalWire::userForm(const T_DeviceInfo& device, const std::string& userToken) {
    Form form;
    form["user_token"] = userToken;
    form["os"] = AnsiToUtf8(device.os);
    form["sn"] = AnsiToUtf8(device.sn);
    form["model"] = AnsiToUtf8(device.model);
    form["version_code"] = AnsiToUtf8(device.version_code);
    form["version_name"] = AnsiToUtf8(device.version_name);
    form["device_name"] = AnsiToUtf8(device.device_name);
    return form;
}

bool PortalWire::parseTokenReply(const std::string& reply, int& code, std::string& msg, std::string& token,
                                 std::string& exception) {
    // Set before any check, so each early return leaves a message to show. Once the reply's own
    // "msg" is read it stays, even if a later step fails: {"status":200,"msg":"ok"} has no data
    // and ends with code 158007 and msg "ok".
    msg = kInternalError;
    if (reply.empty()) {
        code = 158002;
        return false;
    }
    try {
        Poco::JSON::Object::Ptr root = ParseObject(reply);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!root->has("status")) {
            code = 158003;
            return false;
        }
        const int status = IntOf(root->get("status"));
        // "msg" is required before the status is judged, so that a refusal can carry the server's
        // text. {"status":500} therefore gives 158004, and {"status":500,"msg":"x"} gives 158005
        // with msg "x".
        if (!root->has("msg")) {
            code = 158004;
            return false;
        }
        msg = TextOf(root->get("msg"));
        if (status != 200) {
            code = 158005;
            return false;
        }
        Poco::JSON::Object::Ptr data = root->getObject("data");
        // getObject gives a null pointer both for a missing "data" and for one that is not an
        // object, so this one test covers the two.
        if (data.isNull()) throw Poco::JSON::JSONException("data is missing");
        if (!data->has("token")) {
            code = 158006;
            return false;
        }
        token = TextOf(data->get("token"));
        code = 200;
        return true;
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so its handler has to come first; the other
        // way round, ExceptionText would not be used.
        exception = ExceptionText(e);
    } catch (const std::exception& e) {
        exception = std::string("std::exception===") + e.what();
    }
    // Reached only from the two handlers above; the other paths have set their own code and
    // returned.
    code = 158007;
    return false;
}

PortalWire::InitResult PortalWire::parseClientInitReply(const std::string& reply, QStringList& adverts,
                                                        LogLines& log) {
    try {
        Poco::JSON::Object::Ptr root = ParseObject(reply);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!root->has("status")) {
            log.emplace_back(Error, "Parse message failed! Cannot get [status]");
            // A missing "status" is the one case that asks again. The other missing keys go
            // through Missing, whose throw ends as Unusable.
            return InitResult::Retry;
        }
        const int status = IntOf(root->get("status"));
        if (!root->has("msg")) Missing("msg", log);
        const std::string msg = TextOf(root->get("msg"));
        // Logged, but the reading goes on: a reply with status 500 that still holds a complete
        // "adv" is Delivered.
        if (status != 200) log.emplace_back(Error, "get client init data is error. " + msg);
        if (!root->has("data")) Missing("data", log);
        Poco::JSON::Object::Ptr data = root->getObject("data");
        if (data.isNull()) throw Poco::JSON::JSONException("data is no object");
        if (!data->has("adv")) Missing("adv", log);
        Poco::JSON::Object::Ptr adv = data->getObject("adv");
        if (adv.isNull()) throw Poco::JSON::JSONException("adv is no object");
        if (!adv->has("interval")) Missing("interval", log);
        const std::string interval = TextOf(adv->get("interval"));
        Poco::JSON::Array::Ptr list = adv->getArray("list");
        if (list.isNull()) throw Poco::JSON::JSONException("list is missing");
        QStringList found;
        // The interval takes the first place and the advertisements follow: interval 5 with list
        // ["a","b"] gives "5", "a", "b". An empty list still counts as Delivered, with the
        // interval alone.
        found << QString::fromStdString(interval);
        for (size_t i = 0; i < list->size(); ++i) found << QString::fromStdString(TextOf(list->get(i)));
        // Assigned only after the whole list has been converted, so an exception on the way leaves
        // the caller's list as it was.
        adverts = found;
        return InitResult::Delivered;
    } catch (const Poco::Exception& e) {
        log.emplace_back(Error, "get client init data exception: " + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(Error, std::string("get client init data exception: std::exception===") + e.what());
    }
    return InitResult::Unusable;
}

PortalWire::UserResult PortalWire::parseUserInfoReply(const std::string& reply, std::string& userId,
                                                      std::string& deviceId, LogLines& log) {
    try {
        Poco::JSON::Object::Ptr root = ParseObject(reply);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        // Returns a result instead of throwing as Missing does, because a throw here would end as
        // Retry. A missing key thus ends the task after one log line, while an unreadable reply is
        // asked for again; in parseClientInitReply exceptions end the work instead.
        auto fail = [&log](const char* key) {
            log.emplace_back(Error, std::string("Parse message failed! Cannot get [") + key + "]");
            return UserResult::Failed;
        };
        if (!root->has("status")) return fail("status");
        const int status = IntOf(root->get("status"));
        if (!root->has("msg")) return fail("msg");
        if (status != 200) {
            log.emplace_back(Error, "get user info is error. " + TextOf(root->get("msg")));
            return UserResult::Failed;
        }
        if (!root->has("data")) return fail("data");
        Poco::JSON::Object::Ptr data = root->getObject("data");
        // A "data" that is present but no object throws and so gives Retry, whereas an absent one
        // has already given Failed.
        if (data.isNull()) throw Poco::JSON::JSONException("data is no object");
        if (!data->has("user_info")) return fail("user_info");
        Poco::JSON::Object::Ptr info = data->getObject("user_info");
        if (info.isNull()) throw Poco::JSON::JSONException("user_info is no object");
        if (!info->has("sn_user_id")) return fail("sn_user_id");
        if (!info->has("device_id")) return fail("device_id");
        // Both keys are tested before the first assignment, so a missing "device_id" leaves both
        // outputs alone. Should the second conversion throw, userId has already changed, so use
        // the two only after Stored.
        userId = TextOf(info->get("sn_user_id"));
        deviceId = TextOf(info->get("device_id"));
        return UserResult::Stored;
    } catch (const Poco::Exception& e) {
        log.emplace_back(Error, "get user info exception: " + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(Error, std::string("get user info exception: std::exception===") + e.what());
    }
    return UserResult::Retry;
}

std::vector<std::string> PortalWire::formLogLines(const Form& form) {
    std::vector<std::string> lines;
    for (const auto& field : form) {
        // Only the exact key "user_token" is masked; a secret added to a form under another key
        // would be logged in full. With os "Windows" and a token the lines read "map: os =
        // Windows" and "map: user_token = ***".
        const std::string value = field.first == "user_token" ? maskToken(field.second) : field.second;
        lines.push_back("map: " + field.first + " = " + value);
    }
    return lines;
}

// The mask is the same for every non-empty token, so the log tells whether there was one but
// neither its length nor any part of it.
std::string PortalWire::maskToken(const std::string& token) { return token.empty() ? std::string() : "***"; }

std::string PortalWire::maskReply(const std::string& reply) { return tracery::MaskSecrets(reply); }

namespace {

// QJsonObject keeps its keys sorted, so "info" comes out before "key" although the callers name
// them the other way round. Quotes and line breaks in a text are escaped here, so callers pass it
// raw.
QString Compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

QString PortalWire::h5ErrorMsg(const QString& code, const QString& text) {
    // Both values go into one arg call, which fills the markers in a single pass: a "%2" inside
    // the text stays as it is. Text "x" with code "158005" gives "x [158005]".
    return Compact(QJsonObject{{"key", "msg_tips"}, {"info", QString("%1 [%2]").arg(text, code)}});
}

QString PortalWire::h5Tips(const QString& text) { return Compact(QJsonObject{{"key", "msg_tips"}, {"info", text}}); }

QString PortalWire::netStatus(const QString& text) {
    return Compact(QJsonObject{{"key", "net_status"}, {"info", text}});
}

QString PortalWire::gameOut(const QString& conType, const QString& scId) {
    return Compact(QJsonObject{{"con_type", conType}, {"sc_id", scId}});
}

bool PortalWire::sameOrigin(const QUrl& a, const QUrl& b) {
    if (!a.isValid() || !b.isValid()) return false;
    const QString scheme = a.scheme().toLower();
    if (scheme != "http" && scheme != "https") return false;
    if (scheme != b.scheme().toLower()) return false;
    if (a.host().isEmpty() || a.host().toLower() != b.host().toLower()) return false;
    const int defaultPort = scheme == "https" ? 443 : 80;
    return a.port(defaultPort) == b.port(defaultPort);
}

bool PortalWire::isSafeUserId(const std::string& id) {
    // The empty test comes first, so id[0] is read only when there is a character. The length is
    // counted in bytes.
    if (id.empty() || id.size() > 64 || id[0] == '-') return false;
    for (char c : id) {
        // Spelled out as ASCII ranges, so the result does not hang on the locale and no byte of a
        // multi-byte character passes. Dots, slashes, backslashes and colons are outside the set,
        // so an id cannot form ".." or a path.
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

bool PortalWire::isBrowserUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

QString PortalWire::loadErrorPage(const QUrl& portal) {
    // Escaped after encoding, so that an "&" or a quote in the address cannot end the href
    // attribute.
    const QString href = portal.toString(QUrl::FullyEncoded).toHtmlEscaped();
    // The three values must stay in one arg call. An encoded address may hold "%2F" or "%3A", and
    // chained calls would take the "%2" or "%3" in it for a marker. The first value fills both %1
    // places, the title and the message.
    return QString::fromUtf8(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
               "body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
               "background:#1e2128;color:#e6e6e6;font-family:sans-serif;}"
               "div{text-align:center;}p{font-size:16px;margin:0 0 24px;}"
               "a{display:inline-block;padding:10px 36px;border-radius:4px;background:#148e35;color:#fff;"
               "text-decoration:none;font-size:15px;}</style></head>"
               "<body><div><p id=\"message\">%1</p><a id=\"retry\" href=\"%2\">%3</a></div></body></html>")
        .arg(QString::fromUtf8("无法连接到服务器，请检查网络后重试"), href, QString::fromUtf8("重试"));
}

bool PortalWire::publicBackEnd(const std::string& netUrlType) {
    // Scans the digits instead of building a number, so a long row of them cannot overflow. "
    // +01x" is true at the 1, "-2" is true, "00" and "" are false, and "0x1" is false because the
    // scan stops at the x.
    size_t i = 0;
    while (i < netUrlType.size() && (netUrlType[i] == ' ' || (netUrlType[i] >= '\t' && netUrlType[i] <= '\r'))) ++i;
    // One sign at most is skipped; in "--1" the second one ends the scan and the answer is false.
    if (i < netUrlType.size() && (netUrlType[i] == '+' || netUrlType[i] == '-')) ++i;
    for (; i < netUrlType.size() && netUrlType[i] >= '0' && netUrlType[i] <= '9'; ++i) {
        if (netUrlType[i] != '0') return true;
    }
    return false;
}
