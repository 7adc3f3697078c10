// The portal view's wire pieces, without I/O: the back-end forms of the
// session-token, client-init and user-info requests, the reading of their
// replies, the messages the bridge sends the page, and the checks that decide
// which page may use the bridge and which user id may name a file.
//
// Replies are read with Poco's JSON parser; a value's text form is what Poco
// converts it to (a string as it stands, a number or boolean in its text
// form). Every reader returns what it found and the log lines the caller is
// to write (level and text), so the caller's logging stays the same as the
// reading is tested byte for byte. Thread-safe: no state.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "view/gameframe/deviceinfo.h"

class PortalWire {
public:
    enum LogLevel { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };
    using LogLines = std::vector<std::pair<int, std::string>>;
    using Form = std::map<std::string, std::string>;

    // --- session token ("/kqapi/getToken") -------------------------------
    // Form of the token request: os, sn, model, user_token, version_code,
    // version_name, manufacturer, pixel (device values converted from the
    // local code page to UTF-8; the user token is UTF-8 already).
    static Form tokenForm(const T_DeviceInfo& device, const std::string& userToken);
    // Reads a (deciphered) token reply. Codes: 158002 empty reply, 158003 no
    // "status", 158004 no "msg", 158005 status not 200, 158006 no "token",
    // 158007 unreadable (exception text in `exception`), 200 success. msg is
    // "内部错误" until the reply's "msg" is read.
    static bool parseTokenReply(const std::string& reply, int& code, std::string& msg, std::string& token,
                                std::string& exception);

    // --- client init ("/api/clientInit") and user info ("/api/user/info") -
    // Form of both: user_token, os, sn, model, version_code, version_name,
    // device_name.
    static Form userForm(const T_DeviceInfo& device, const std::string& userToken);

    enum class InitResult {
        Retry,      // no "status": the next pass asks again
        Delivered,  // advertisements in `adverts`
        Unusable,   // unreadable reply: the worker ends without advertisements
    };
    static InitResult parseClientInitReply(const std::string& reply, QStringList& adverts, LogLines& log);

    enum class UserResult {
        Stored,  // userId and deviceId filled
        Failed,  // a check failed: the task ends
        Retry,   // unreadable reply: the task asks again
    };
    static UserResult parseUserInfoReply(const std::string& reply, std::string& userId, std::string& deviceId,
                                         LogLines& log);

    // The form as logged between two dashed lines: "map: key = value" lines,
    // the value of "user_token" masked.
    static std::vector<std::string> formLogLines(const Form& form);
    // A token as shown in logs: its first 4 characters and "***" ("***" for
    // a shorter one; "" for an empty one).
    static std::string maskToken(const std::string& token);
    // The reply with the value of every "token"/"user_token" member masked.
    static std::string maskReply(const std::string& reply);

    // --- messages to the page (compact JSON objects) ----------------------
    static QString h5ErrorMsg(const QString& code, const QString& text);  // {"info":"text [code]","key":"msg_tips"}
    static QString h5Tips(const QString& text);                           // {"info":text,"key":"msg_tips"}
    static QString netStatus(const QString& text);                        // {"info":text,"key":"net_status"}
    static QString gameOut(const QString& conType, const QString& scId);  // {"con_type":..,"sc_id":..}

    // --- configuration ------------------------------------------------------
    // [Network] net_url_type as the portal view and the title bar read it
    // (as C atoi would): true (the public back end) when the text starts,
    // after blanks and an optional sign, with a number other than 0; false
    // for 0 and for a text that starts with no number.
    static bool publicBackEnd(const std::string& netUrlType);

    // --- checks -------------------------------------------------------------
    // Same scheme, host and port (a missing port counts as the scheme's own).
    // Only http and https origins match at all.
    static bool sameOrigin(const QUrl& a, const QUrl& b);
    // A user id that may name a file and a folder: ^[A-Za-z0-9_-]{1,64}$ and
    // not starting with "-".
    static bool isSafeUserId(const std::string& id);
    // The browser may be given only absolute http and https addresses.
    static bool isBrowserUrl(const QUrl& url);
    // The page shown when the portal cannot be loaded: the failure and a
    // "重试" link back to the portal's address (HTML-escaped). Shown without
    // a base address, so it is no page of the portal's origin.
    static QString loadErrorPage(const QUrl& portal);
};
