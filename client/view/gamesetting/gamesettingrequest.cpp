/*
 * Sends a form to the back end and turns the reply into a result, a code and a message. run merges
 * the fields with form, posts them, and lets readEnvelope check the status before the caller sees
 * the reply's object; runText shares the sending half but leaves the reading to a callback. Both
 * put maskReply into their copy of the request kind before posting, so that the logged reply is
 * masked. Nothing is kept between calls: results travel through the reference parameters.
 */
#include "view/gamesetting/gamesettingrequest.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

#include <climits>
#include <sstream>
#include <vector>

#include "other/replyjson.h"
#include "tracery.h"

namespace {

// Exact, case-sensitive match on a JSON member name. A new secret member has to be added here to
// be masked in replies that parse.
bool IsSecret(const std::string& key) {
    return key == "token" || key == "turn_password" || key == "share_token" || key == "save_config" ||
           key == "result" || key == "user_token" || key == "user_key" || key == "password";
}

std::string MissingLine(const char* key) {
    return std::string("Parse message failed! Cannot get [") + key + "]";  // log text fixed by the design
}

}  // namespace

GameRequest::Form GameSettingRequest::form(const T_GameCloudParam& record, bool pixel, const GameRequest::Form& own) {
    GameRequest::Form f = GameRequest::commonForm(record, pixel);
    // The common fields are already in the form, and emplace leaves an existing key alone: an own
    // "sn" would be dropped and the device's value kept.
    for (const auto& field : own) {
        // Values end at their first NUL, as the back end reads them.
        f.emplace(field.first, std::string(field.second.c_str()));
    }
    return f;
}

bool GameSettingRequest::statusOf(const Poco::Dynamic::Var& status, int& code) {
    code = 0;
    // Booleans are turned away before the integer test, so that true cannot pass as 1.
    if (status.isEmpty() || status.isBoolean()) return false;
    if (status.isInteger()) {
        long long v = 0;
        try {
            v = status.convert<long long>();
        } catch (const Poco::Exception&) {
            return false;
        }
        // Checked in the wider type, because the cast below would otherwise turn an oversized
        // status into some unrelated int.
        if (v < INT_MIN || v > INT_MAX) return false;
        code = static_cast<int>(v);
        return true;
    }
    if (!status.isString()) return false;  // a fraction, an object, ...
    const std::string text = status.extract<std::string>();
    size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
    // Nine digits at most keep std::stoi within int, as 999999999 is below 2147483647. For "-" i
    // equals the size and it fails. Leading zeros pass, so "0200" reads as 200.
    if (i == text.size() || text.size() - i > 9) return false;  // empty, a lone sign, or out of range
    for (size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return false;
    }
    code = std::stoi(text);
    return true;
}

bool GameSettingRequest::readEnvelope(const Description& desc, const std::string& text, Poco::JSON::Object::Ptr& root,
                                      int& code, QString& msg, GameRequest::LogLines& log) {
    const GameRequest::Kind& k = desc.kind;
    // Cleared at the start and set again only on success, so no failure path leaves an object from
    // an earlier reply.
    root = Poco::JSON::Object::Ptr();
    try {
        Poco::JSON::Object::Ptr object = replyjson::ParseObject(text);
        // Thrown to reach the handler below, so a reply without an object ends with the same code
        // as one that does not parse.
        if (object.isNull()) throw Poco::JSON::JSONException("no object");
        if (!object->has("status") || object->get("status").isEmpty()) {
            code = k.family * 1000 + kNoStatus;
            msg = QString::fromUtf8(k.parseFailure);
            log.emplace_back(GameRequest::Error, MissingLine("status"));
            return false;
        }
        int status = 0;
        // The return value is not needed: a status that is no integer leaves 0, which is then
        // treated like any other status than 200.
        statusOf(object->get("status"), status);
        const bool hasMsg = object->has("msg") && !object->get("msg").isEmpty();
        if (!hasMsg && status != 200) {
            // With a family of 123 this gives 123 * 1000 + 4 = 123004.
            code = k.family * 1000 + kNoMsg;
            msg = QString::fromUtf8(k.parseFailure);
            log.emplace_back(GameRequest::Error, MissingLine("msg"));
            return false;
        }
        code = status;
        msg = hasMsg ? QString::fromStdString(replyjson::TextOf(object->get("msg"))) : QString();
        if (code != 200) {
            log.emplace_back(GameRequest::Error, failureLine(desc.failureFormat, msg, code));
            return false;
        }
        root = object;
        return true;
    } catch (const Poco::Exception& e) {
        code = k.family * 1000 + kUnreadable;
        msg = QString::fromUtf8(k.exceptionText);
        log.emplace_back(GameRequest::Error, std::string(k.exceptionLine) + replyjson::ExceptionText(e));
        return false;
    } catch (const std::exception& e) {
        // Poco::Exception derives from std::exception, so this handler has to come second or it
        // would take the Poco cases as well.
        code = k.family * 1000 + kUnreadable;
        msg = QString::fromUtf8(k.exceptionText);
        log.emplace_back(GameRequest::Error, std::string(k.exceptionLine) + e.what());
        return false;
    }
}

std::string GameSettingRequest::failureLine(const char* format, const QString& msg, int code) {
    std::string out = format ? format : "";
    const size_t s = out.find("%s");
    const std::string text = msg.toStdString();
    if (s != std::string::npos) out.replace(s, 2, text);
    // The search starts behind the inserted message, so a "%d" inside the message stays as it is.
    // For "%s[%d]" with "busy" and 500 it starts at index 4 and the line becomes "busy[500]".
    const size_t d = out.find("%d", s == std::string::npos ? 0 : s + text.size());
    if (d != std::string::npos) out.replace(d, 2, std::to_string(code));
    return out;
}

std::string GameSettingRequest::maskReply(const std::string& text) {
    try {
        Poco::JSON::Parser parser;
        // Parsed separately from readEnvelope, because masking overwrites values in the tree and
        // the caller needs the real ones.
        Poco::Dynamic::Var root = parser.parse(text);
        if (root.type() != typeid(Poco::JSON::Object::Ptr) && root.type() != typeid(Poco::JSON::Array::Ptr))
            return tracery::MaskSecrets(text);
        replyjson::MaskMembers(root, &IsSecret);
        std::ostringstream out;
        if (root.type() == typeid(Poco::JSON::Object::Ptr))
            root.extract<Poco::JSON::Object::Ptr>()->stringify(out);
        else
            root.extract<Poco::JSON::Array::Ptr>()->stringify(out);
        return out.str();
    } catch (const Poco::Exception&) {
        return tracery::MaskSecrets(text);
    }
}

bool GameSettingRequest::run(const Description& desc, const T_GameCloudParam& record, const GameRequest::Form& own,
                             Poco::JSON::Object::Ptr& root, int& code, QString& msg) {
    // The description is const, so the masker goes into a copy; it must be in place before post,
    // which logs the reply.
    GameRequest::Kind kind = desc.kind;
    kind.maskReply = &GameSettingRequest::maskReply;
    std::string text;
    // On failure post has already filled code and msg, and there is no envelope to read. The
    // caller may use root only after a true result.
    if (!GameRequest::post(kind, record, form(record, desc.pixel, own), text, code, msg)) return false;
    GameRequest::LogLines log;
    const bool ok = readEnvelope(desc, text, root, code, msg, log);
    GameRequest::writeLog(log);
    return ok;
}

bool GameSettingRequest::runText(const Description& desc, const T_GameCloudParam& record, const GameRequest::Form& own,
                                 const GameRequest::ReadText& read, int& code, QString& msg) {
    GameRequest::Kind kind = desc.kind;
    kind.maskReply = &GameSettingRequest::maskReply;
    return GameRequest::postAndRead(kind, record, form(record, desc.pixel, own), code, msg, read);
}
