// The one template of the back-end requests of the game views and the
// in-game panels: a form POST of the
// device fields and the request's own fields to the launch record's "as" URL,
// the request logged between two dashed lines, an octet-stream reply
// deciphered with the response cipher, a JSON envelope ("status", "msg",
// "data") and failures reported as six-digit codes (a three-digit family and
// a three-digit index) with a text for the user.
//
// The pieces are split so that the wire stays testable byte for byte:
//  - forms and log lines (no I/O): commonForm, playGameForm, stopGameForm,
//    formLogLines, maskCredentials;
//  - reply readers (no I/O): readPlayReply, readStopReply; each returns the
//    log lines the caller is to write with their levels;
//  - the requests (I/O through HttpClient, logging through Tracery):
//    requestPlayGame, requestStopGame.
//
// Threads: every function may run on any thread; none keeps state. A request
// touches only its arguments, so it may run on a pool thread while the GUI
// thread waits for it. Failures are returned, never thrown.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "other/gamecloudparam.h"

class HttpCancel;

class GameRequest {
public:
    enum LogLevel { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };
    using LogLines = std::vector<std::pair<int, std::string>>;
    using Form = std::map<std::string, std::string>;  // sent and logged in key order

    // The texts and codes of one request of the template.
    struct Kind {
        const char* path;             // under the "as" URL
        int family;                   // 0: no error codes of its own (the reply's status only)
        int exceptionIndex;           // index of the exception code within the family
        const char* urlLine;          // "play game url : " (the URL follows)
        const char* bannerHead;       // dashed line before the form
        const char* bannerTail;       // dashed line after the form
        const char* responseLine;     // "post play game response : "
        const char* resultLine;       // "play game result: " (requests with a "result")
        const char* exceptionLine;    // "play game exception: "
        const char* requestFailure;   // text of family + 001
        const char* decipherFailure;  // text of family + 002 and of an undecipherable "result"
        const char* parseFailure;     // text of a missing "status", "msg" or "data" field
        const char* exceptionText;    // text of the exception code
        // How the reply is shown in the log; null: tracery::MaskSecrets.
        std::string (*maskReply)(const std::string& text) = nullptr;
    };
    static const Kind& playGameKind();
    static const Kind& stopGameKind();

    // --- forms ---------------------------------------------------------------
    // "os", "sn", "model", "version_code", "version_name", "manufacturer",
    // "user_token" and, when pixel is set, "pixel"; device texts converted
    // from the local code page to UTF-8.
    static Form commonForm(const T_GameCloudParam& record, bool pixel);
    // The cloud play request: the common fields, "game_key", "cpu",
    // "model_name", "play_queue_id" (as is), "save_time", "save_from",
    // "save_enable" (even when empty), "room_id", "display_grade",
    // "input_mode" ("1" with at least one gamepad, else "2"), "archive_id"
    // and "gs_level" only when not empty.
    static Form playGameForm(const T_GameCloudParam& record, int gamepadCount);
    // The stop request: the common fields, "sc_id" and "game_type".
    static Form stopGameForm(const T_GameCloudParam& record);
    // "map: key = value" lines in key order; the "user_token" value masked.
    static std::vector<std::string> formLogLines(const Form& form);
    // A JSON text with the values of "token", "turn_password",
    // "share_token", "user_key", "user_token", "password" and of the game
    // machine's key and addresses ("gl_key", "gl_ip", "ip") (at any depth)
    // replaced by "***"; a text that is no JSON is not shown at all.
    static std::string maskCredentials(const std::string& json);
    // How a reply that carries a session (play, reconnect, take-over) is
    // logged: as maskCredentials, and its enciphered "result" masked too (it
    // is the whole session to whoever holds the result key); a text that is
    // no JSON object or array is not shown at all.
    static std::string maskReply(const std::string& text);

    // --- replies (the deciphered text) --------------------------------------
    // The cloud play reply. 201: data "play_queue_id" into the record
    // (153005), data "queue_pos" required (153006); true with code 201.
    // 200: data "result" (153007) deciphered with AES-256-CBC under the
    // given key and IV (153008) into the record's start parameters, then
    // "sc_id" (153009), "enable_restart" (153012), "game_type" (153013) and
    // for game type 1 "gl_key" (153010) as the game key, for other types
    // "down_link" (153014), "md5" (153015), "game_key" (153016); true with
    // code 200. Any other status: false with that status and the reply's
    // msg. Missing "status"/"msg": 153003/153004; unreadable: 153011.
    static bool readPlayReply(const std::string& text, const std::string& resultKey, const std::string& resultIv,
                              T_GameCloudParam& record, int& code, QString& msg, LogLines& log);
    // The stop reply: code = status, msg = the reply's "msg"; true for 200.
    static bool readStopReply(const std::string& text, int& code, QString& msg, LogLines& log);

    // --- requests -------------------------------------------------------------
    // POST of the play request with the record's fields; on success the
    // record holds what the reply gave (start parameters, sc_id, ...).
    static bool requestPlayGame(T_GameCloudParam& record, int gamepadCount, int& code, QString& msg,
                                HttpCancel* cancel = nullptr);
    // POST of the stop request. An empty session id sends nothing: true with
    // the warning "sc id is empty".
    static bool requestStopGame(const T_GameCloudParam& record, int& code, QString& msg);

    // Steps shared by every request: URL line, form log, POST, decipher. On
    // success `text` is the reply to read; on failure code and msg are set.
    static bool post(const Kind& kind, const T_GameCloudParam& record, const Form& form, std::string& text,
                     int& code, QString& msg, HttpCancel* cancel = nullptr);
    // Writes the lines a reader returned.
    static void writeLog(const LogLines& log);
    // post, then read on the reply text and writeLog of the lines it
    // returned; read's result, or false when the post failed.
    using ReadText = std::function<bool(const std::string& text, LogLines& log)>;
    static bool postAndRead(const Kind& kind, const T_GameCloudParam& record, const Form& form, int& code, QString& msg,
                            const ReadText& read, HttpCancel* cancel = nullptr);
};
