// The one back-end request procedure of the in-game widgets (tool bar
// dialogs, cloud saves, account strip): the device fields of the widget's
// launch-record copy and the request's own fields as a form sorted by key,
// logged (the user token masked whole), posted to the "as" URL, an
// octet-stream reply deciphered, then the JSON envelope read and failures
// reported as six-digit codes (the request's family times 1000 plus an
// index):
//
//   001 the POST failed            the request-failure text
//   002 nothing after decipher     the decipher-failure text
//   003 no "status" (or null)      the parse-failure text
//   004 no "msg" (or null) on a status other than 200
//                                  the parse-failure text
//   016 an unreadable reply (no JSON, no object, a field of the wrong kind)
//                                  the exception text
//   other status                   that status (0 when it is not an
//                                  integer) and the reply's "msg"
//
// A status counts only when it is an integer (a JSON integer, or a text of
// an optional minus and digits): 200.5, true or "" are not success. With
// status 200 a missing "msg" is an empty message.
//
// It is the game views' request template (GameRequest) with the readers
// below: URL line, form log, POST and decipher are GameRequest::post; the
// reply is logged with "token", "turn_password", "share_token",
// "save_config" and "result" masked (maskReply).
//
// Threads: every function may run on any thread and keeps no state; run()
// blocks its caller for one POST. Failures are returned, never thrown.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <QString>

#include <string>

#include "other/gamerequest.h"

class GameSettingRequest {
public:
    enum Index { kPostFailed = 1, kDecipherFailed = 2, kNoStatus = 3, kNoMsg = 4, kUnreadable = 16 };

    // One request: the template's path, family, log and failure texts, the
    // failure log format ("删除存档失败，%s[%d]": the message, then the
    // code) and whether "pixel" is sent.
    struct Description {
        GameRequest::Kind kind;
        const char* failureFormat;
        bool pixel;
    };

    // The device fields ("os", "sn", "model", "version_code",
    // "version_name", "manufacturer", "user_token", and "pixel" when asked)
    // with the request's own fields; an own field never replaces a device
    // field.
    static GameRequest::Form form(const T_GameCloudParam& record, bool pixel, const GameRequest::Form& own);

    // The integer value of a status; false (and 0) for anything that is not
    // an integer.
    static bool statusOf(const Poco::Dynamic::Var& status, int& code);

    // Reads the envelope of a deciphered reply. True only for status 200;
    // `root` then holds the reply's object for the caller's "data" fields.
    // Code and msg as the table above; `log` gets the lines to write.
    static bool readEnvelope(const Description& desc, const std::string& text, Poco::JSON::Object::Ptr& root,
                             int& code, QString& msg, GameRequest::LogLines& log);

    // The failure format filled with the message and the code.
    static std::string failureLine(const char* format, const QString& msg, int code);

    // A reply for the log: in a JSON text the values of "token",
    // "turn_password", "share_token", "save_config", "result" and the
    // credentials GameRequest masks (at any depth) become "***"; another text
    // is shown through tracery::MaskSecrets.
    static std::string maskReply(const std::string& text);

    // The whole request (any thread; the caller waits for one POST).
    static bool run(const Description& desc, const T_GameCloudParam& record, const GameRequest::Form& own,
                    Poco::JSON::Object::Ptr& root, int& code, QString& msg);
    // The same steps up to the deciphered reply text, which `read` then
    // reads whole (envelope included; the cloud-save list's parser); the
    // lines it returns are written. read's result, or false when the post
    // failed.
    static bool runText(const Description& desc, const T_GameCloudParam& record, const GameRequest::Form& own,
                        const GameRequest::ReadText& read, int& code, QString& msg);
};
