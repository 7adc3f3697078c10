// The reply envelope's "status" and "msg" as the game views' helpers for the
// in-game controls, the user settings and the cost read them, and the one
// catch around their readers. No I/O; any thread. Poco's JSON exceptions
// thrown by Read and RequiredData pass through to ReadReply's catch.
#pragma once

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>

#include <QString>

#include <exception>
#include <string>

#include "other/gamerequest.h"
#include "other/replyjson.h"

namespace gameenvelope {

inline std::string MissingLine(const char* key) {
    return std::string("Parse message failed! Cannot get [") + key + "]";  // log text fixed by the design
}

// "status" into code and "msg" into msg. A missing field is logged; when
// `family` is not 0, code and msg become the family's 003/004 code and
// `parseFailure`.
inline bool Read(const Poco::JSON::Object::Ptr& root, int family, const char* parseFailure, int& code, QString& msg,
                 GameRequest::LogLines& log) {
    if (!root->has("status")) {
        if (family != 0) {
            code = family * 1000 + 3;
            msg = QString::fromUtf8(parseFailure);
        }
        log.emplace_back(GameRequest::Error, MissingLine("status"));
        return false;
    }
    code = replyjson::IntOf(root->get("status"));
    if (!root->has("msg")) {
        if (family != 0) {
            code = family * 1000 + 4;
            msg = QString::fromUtf8(parseFailure);
        }
        log.emplace_back(GameRequest::Error, MissingLine("msg"));
        return false;
    }
    msg = QString::fromStdString(replyjson::TextOf(root->get("msg")));
    return true;
}

// The "data" object of a reply, or null when there is none (or it is no
// object).
inline Poco::JSON::Object::Ptr Data(const Poco::JSON::Object::Ptr& root) {
    if (!root->has("data")) return Poco::JSON::Object::Ptr();
    Poco::Dynamic::Var v = root->get("data");
    if (v.type() != typeid(Poco::JSON::Object::Ptr)) return Poco::JSON::Object::Ptr();
    return v.extract<Poco::JSON::Object::Ptr>();
}

// The "data" object of a reply; throws when there is none.
inline Poco::JSON::Object::Ptr RequiredData(const Poco::JSON::Object::Ptr& root) {
    Poco::JSON::Object::Ptr data = Data(root);
    if (data.isNull()) throw Poco::JSON::JSONException("reply has no data object");
    return data;
}

// Parses the reply text and returns what read(root) returns. A text that is
// no JSON object, or a Poco or standard exception on the way, calls
// failed(what) with the exception's text and returns false.
template <typename ReadRoot, typename Failed>
bool ReadReply(const std::string& text, ReadRoot read, Failed failed) {
    std::string what;
    try {
        Poco::JSON::Object::Ptr root = replyjson::ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        return read(root);
    } catch (const Poco::Exception& e) {
        what = replyjson::ExceptionText(e);
    } catch (const std::exception& e) {
        what = std::string("std::exception===") + e.what();
    }
    failed(what);
    return false;
}

}  // namespace gameenvelope
