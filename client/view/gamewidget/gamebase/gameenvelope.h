// The reply envelope's "status" and "msg" as the game views' helpers for the
// in-game controls, the user settings and the cost read them. No I/O; any
// thread. Poco's JSON exceptions pass through to the caller's one catch.
#pragma once

#include <Poco/JSON/Object.h>

#include <QString>

#include <string>

#include "other/replyjson.h"
#include "view/gamewidget/gamebase/gamerequest.h"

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

}  // namespace gameenvelope
