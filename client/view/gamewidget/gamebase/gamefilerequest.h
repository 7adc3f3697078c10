// The back-end requests of the arcade and H5 views, on the one request
// template of GameRequest: the play request (which names the game's file,
// its link and MD5), the stop request and the H5 game's shared-data request.
//
// Split like GameRequest so that the wire stays testable byte for byte:
//  - forms (no I/O): playForm, shareDataForm (the stop form is GameRequest's);
//  - reply readers (no I/O): readPlayReply, readShareReply; each returns the
//    log lines the caller is to write;
//  - the requests (I/O through HttpClient, logging through Tracery).
//
// The arcade and H5 play replies differ only in their six-digit codes (the
// arcade family 162, the H5 family 153 with an order of its own); a table per
// view holds them.
//
// Threads: any thread; nothing is kept between calls. Failures are returned.
#pragma once

#include <QString>

#include <string>

#include "other/gamecloudparam.h"
#include "other/gamerequest.h"

class GameFileRequest {
public:
    enum View { Arcade = 2, H5 = 3 };

    // The play request's kind (path, texts, family) of a view.
    static const GameRequest::Kind& playKind(View view);
    static const GameRequest::Kind& shareDataKind();

    // The common fields with "pixel", "game_key", "cpu", "model_name",
    // "play_queue_id" (always "0"), "save_time", "save_from", "room_id" (as
    // stored, no code-page step), "display_grade" and "input_mode" ("1" with
    // at least one gamepad, else "2").
    static GameRequest::Form playForm(const T_GameCloudParam& record, int gamepadCount);
    // The common fields with "pixel" and "game_key" (as stored).
    static GameRequest::Form shareDataForm(const T_GameCloudParam& record);

    // The play reply (deciphered envelope). 200: data "result" deciphered
    // with AES-256-CBC into JSON: "sc_id", "game_type", then for game type 1
    // "gl_key" as the game key, else "down_link", "md5" and "game_key", each
    // written into the record as read; true with code 200. Any other status:
    // false with that status and the reply's msg. Missing pieces and
    // unreadable texts: the view's six-digit codes.
    static bool readPlayReply(View view, const std::string& text, const std::string& resultKey,
                              const std::string& resultIv, T_GameCloudParam& record, int& code, QString& msg,
                              GameRequest::LogLines& log);
    // The shared-data reply: code = status, msg = "msg"; for 200 the "data"
    // object as compact JSON with its members in name order; true only then.
    // 161003 no status, 161004 no msg, 161005 no data, 161006 unreadable or a
    // "data" that is no object.
    static bool readShareReply(const std::string& text, int& code, QString& msg, QString& data,
                               GameRequest::LogLines& log);

    static bool requestPlayGame(View view, T_GameCloudParam& record, int gamepadCount, int& code, QString& msg);
    // Posted also when the session id is empty.
    static bool requestStopGame(const T_GameCloudParam& record, int& code, QString& msg);
    static bool requestShareData(const T_GameCloudParam& record, int& code, QString& msg, QString& data);
};
