/*
 * Builds the forms for starting a game and for fetching share data, and turns the replies into a
 * launch record, a text or an error code. Each request function hands GameRequest::postAndRead a
 * form and a reader for the reply text; the readers do no network work themselves and collect
 * their log lines in a list. Codes made here are a family number times 1000 plus an index that
 * names the step that failed, while a status sent by the back end is passed on as it came. The
 * play reply is nested: its data object holds an enciphered text that is itself JSON.
 */
#include "view/gamewidget/gamebase/gamefilerequest.h"

#include <Poco/Exception.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>

#include <sstream>

#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/replyjson.h"
#include "other/stringfunc.h"
#include "view/gamewidget/gamebase/gameenvelope.h"

namespace {

using replyjson::IntOf;
using replyjson::ParseObject;
using replyjson::TextOf;

// The arcade play request: the cloud request's texts under family 162.
GameRequest::Kind ArcadePlayKind() {
    // A copy of the cloud kind, so its other texts follow any change made there. The index 13 must
    // agree with the exception index in kArcadeCodes.
    GameRequest::Kind kind = GameRequest::playGameKind();
    kind.family = 162;
    kind.exceptionIndex = 13;
    return kind;
}

// The 161 and 6 here correspond to the 161006 that readShareReply sets on an exception. That
// reader spells its codes out, so a new family has to be changed in both places.
const GameRequest::Kind kShareData = {
    "/api/shareData",  // back-end path fixed by the design
    161,
    6,
    "share data url : ",                                            // log text fixed by the design
    "--------------------- share data  ----------------------",     // log text fixed by the design
    "--------------------- share data end ----------------------",  // log text fixed by the design
    "share data response : ",                                       // log text fixed by the design
    nullptr,
    "share data exception: ",  // log text fixed by the design
    "",
    "",
    "",
    "",
};

// Indices within a view's family of each piece of the play reply.
struct PlayCodes {
    int family;
    int result, decipher, scId, gameType, glKey, downLink, md5, gameKey, exception;
};
// Filled by position, so the order must follow the declaration above, where glKey comes before
// downLink although its arcade index is higher. A missing "md5" gives 162 * 1000 + 10 = 162010
// here and 153014 for H5. Indices 3 and 4 are left out because gameenvelope::Read uses them for
// "status" and "msg".
const PlayCodes kArcadeCodes = {162, 5, 6, 7, 8, 12, 9, 10, 11, 13};
const PlayCodes kH5Codes = {153, 7, 8, 9, 12, 10, 13, 14, 15, 11};

}  // namespace

// The arcade kind is built once, at the first call, and the reference stays valid afterwards. A
// view other than Arcade gets the cloud kind itself.
const GameRequest::Kind& GameFileRequest::playKind(View view) {
    static const GameRequest::Kind arcade = ArcadePlayKind();
    return view == Arcade ? arcade : GameRequest::playGameKind();
}

const GameRequest::Kind& GameFileRequest::shareDataKind() { return kShareData; }

GameRequest::Form GameFileRequest::playForm(const T_GameCloudParam& record, int gamepadCount) {
    GameRequest::Form form = GameRequest::commonForm(record, true);
    form["game_key"] = AnsiToUtf8(record.game_key);
    form["cpu"] = AnsiToUtf8(record.cpu);
    form["model_name"] = AnsiToUtf8(record.model);
    form["play_queue_id"] = "0";
    form["save_time"] = AnsiToUtf8(record.save_time);
    form["save_from"] = AnsiToUtf8(record.save_from);
    form["room_id"] = record.room_id;
    form["display_grade"] = std::to_string(record.display_grade);
    // One gamepad or more sends "1"; a count of zero or less sends "2".
    form["input_mode"] = gamepadCount > 0 ? "1" : "2";
    return form;
}

GameRequest::Form GameFileRequest::shareDataForm(const T_GameCloudParam& record) {
    GameRequest::Form form = GameRequest::commonForm(record, true);
    form["game_key"] = record.game_key;
    return form;
}

// Returns true only when the fields needed for the game's type were all found. The record is
// filled as the fields are read, so after a false it may already hold a new sc_id or game_type
// next to older values; callers should rely on it only after true.
bool GameFileRequest::readPlayReply(View view, const std::string& text, const std::string& resultKey,
                                    const std::string& resultIv, T_GameCloudParam& record, int& code, QString& msg,
                                    GameRequest::LogLines& log) {
    const GameRequest::Kind& kind = playKind(view);
    const PlayCodes& codes = view == Arcade ? kArcadeCodes : kH5Codes;
    const int family = codes.family * 1000;
    // Returns false so that a reader step can set the code and the message and leave in one
    // statement.
    auto fail = [&](int index, const char* text) {
        code = family + index;
        msg = QString::fromUtf8(text);
        return false;
    };
    auto missing = [&](const char* key, int index) {
        log.emplace_back(GameRequest::Error, gameenvelope::MissingLine(key));
        return fail(index, kind.parseFailure);
    };
    return gameenvelope::ReadReply(
        text,
        [&](const Poco::JSON::Object::Ptr& root) {
            // On a missing field Read has already set the family's code and message.
            if (!gameenvelope::Read(root, codes.family, kind.parseFailure, code, msg, log)) return false;
            // The back end's own status and message stay in code and msg for the caller to show.
            if (code != 200) return false;
            // A reply without a data object throws, which ends in the handler below with the
            // exception index: 162013 for arcade, 153011 for H5.
            Poco::JSON::Object::Ptr data = gameenvelope::RequiredData(root);
            if (!data->has("result")) return missing("result", codes.result);
            std::string plain;
            // A failed deciphering has its own code and text, apart from those of a missing field.
            if (!Algorithm::instance().aesDecrypt(AnsiToUtf8(TextOf(data->get("result"))), plain, resultKey,
                                                  resultIv)) {
                return fail(codes.decipher, kind.decipherFailure);
            }
            // The deciphered text reaches the log only through maskCredentials; keep that call
            // when changing this line.
            log.emplace_back(GameRequest::Debug,
                             std::string("play game result: ") + GameRequest::maskCredentials(plain));
            // The deciphered text is a JSON document of its own and needs a second parse. Text
            // that is no object takes the exception path, like a reply without data.
            Poco::JSON::Object::Ptr result = ParseObject(plain);
            if (result.isNull()) throw Poco::JSON::JSONException("result is no object");
            if (!result->has("sc_id")) return missing("sc_id", codes.scId);
            record.sc_id = TextOf(result->get("sc_id"));
            if (!result->has("game_type")) return missing("game_type", codes.gameType);
            record.game_type = IntOf(result->get("game_type"));
            // Type 1 brings no file: its "gl_key" is stored as game_key, and down_link and md5
            // keep whatever the record held before. Any other type must bring the link, the MD5
            // and its own "game_key".
            if (record.game_type == 1) {
                if (!result->has("gl_key")) return missing("gl_key", codes.glKey);
                record.game_key = TextOf(result->get("gl_key"));
            } else {
                if (!result->has("down_link")) return missing("down_link", codes.downLink);
                record.down_link = TextOf(result->get("down_link"));
                if (!result->has("md5")) return missing("md5", codes.md5);
                record.md5 = TextOf(result->get("md5"));
                if (!result->has("game_key")) return missing("game_key", codes.gameKey);
                record.game_key = TextOf(result->get("game_key"));
            }
            code = 200;
            return true;
        },
        [&](const std::string& what) {
            log.emplace_back(GameRequest::Error, "play game exception: " + what);
            // The false returned by fail is not needed here, since ReadReply returns false itself
            // after calling this handler.
            fail(codes.exception, kind.exceptionText);
        });
}

// Fills data only on success; on failure it is left as the caller had it.
bool GameFileRequest::readShareReply(const std::string& text, int& code, QString& msg, QString& data,
                                     GameRequest::LogLines& log) {
    return gameenvelope::ReadReply(
        text,
        [&](const Poco::JSON::Object::Ptr& root) {
            // Missing "status" or "msg" set the code only: the message is left
            // as the caller had it, so this does not go through
            // gameenvelope::Read.
            if (!root->has("status")) {
                code = 161003;
                log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("status"));
                return false;
            }
            const int status = IntOf(root->get("status"));
            // Set before "msg" is looked for, but a reply without "msg" replaces it: status 500
            // alone ends as 161004, not 500.
            code = status;
            if (!root->has("msg")) {
                code = 161004;
                log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("msg"));
                return false;
            }
            // Stored before the status is judged, so a refusal reaches the caller with the back
            // end's own text.
            msg = QString::fromStdString(TextOf(root->get("msg")));
            if (status != 200) {
                log.emplace_back(GameRequest::Error, "share data is error. code = " + std::to_string(status) +
                                                         " msg = " + msg.toStdString());
                return false;
            }
            // Only an absent "data" gives 161005. One that is present but no object makes
            // RequiredData throw and ends as 161006.
            if (!root->has("data")) {
                code = 161005;
                log.emplace_back(GameRequest::Error, gameenvelope::MissingLine("data"));
                return false;
            }
            Poco::JSON::Object::Ptr object = gameenvelope::RequiredData(root);
            std::ostringstream out;
            // Indent 0 writes the object as compact text without line breaks, and the caller gets
            // it as JSON to parse or pass on.
            object->stringify(out, 0);
            data = QString::fromStdString(out.str());
            return true;
        },
        [&](const std::string& what) {
            log.emplace_back(GameRequest::Error, "share data exception: " + what);
            // Only the code is set: msg keeps the caller's text, or the reply's if that was read
            // before the exception.
            code = 161006;
        });
}

// The record is both input and output: the form is built from it before the request is sent, and
// the reader then writes the reply's fields into the same object. It must therefore stay alive and
// untouched by others until this returns.
bool GameFileRequest::requestPlayGame(View view, T_GameCloudParam& record, int gamepadCount, int& code, QString& msg) {
    return GameRequest::postAndRead(playKind(view), record, playForm(record, gamepadCount), code, msg,
                                    [&](const std::string& text, GameRequest::LogLines& log) {
                                        // Fetched when the reply is read, so the keys current at
                                        // that moment are used rather than those from when the
                                        // request was sent.
                                        const CipherKeys keys = CipherSettings::current();
                                        return readPlayReply(view, text, keys.resultKey, keys.resultIv, record, code,
                                                             msg, log);
                                    });
}

// Uses the shared stop kind, form and reader of GameRequest unchanged, so its codes do not depend
// on the view.
bool GameFileRequest::requestStopGame(const T_GameCloudParam& record, int& code, QString& msg) {
    return GameRequest::postAndRead(GameRequest::stopGameKind(), record, GameRequest::stopGameForm(record), code, msg,
                                    [&](const std::string& text, GameRequest::LogLines& log) {
                                        return GameRequest::readStopReply(text, code, msg, log);
                                    });
}

// Here the record is only read; the result comes back in data.
bool GameFileRequest::requestShareData(const T_GameCloudParam& record, int& code, QString& msg, QString& data) {
    return GameRequest::postAndRead(kShareData, record, shareDataForm(record), code, msg,
                                    [&](const std::string& text, GameRequest::LogLines& log) {
                                        return readShareReply(text, code, msg, data, log);
                                    });
}
