// The wire of a cloud game's queue, reconnect and take-over requests, in the
// form-request template of GameRequest: the queue poll "/kqapi/playQueue",
// the queue cancel "/kqapi/cancelQueue", the reconnect
// "/kqapi/reconPlayGame" and the take-over "/kqapi/takePlayGame".
//
//  - forms (no I/O): queueForm, attachForm;
//  - reply readers (no I/O): readQueueReply, readCancelReply,
//    readAttachReply; each returns the log lines the caller is to write;
//  - small texts (no I/O): webLink, queueInfoJson;
//  - requests (I/O through HttpClient, logging through Tracery):
//    requestPlayQueue, requestCancelQueue, requestAttach.
//
// Threads: every function may run on any thread and touches only its
// arguments, so a request may run on a pool thread on a copy of the launch
// record. Nothing keeps state. Failures are returned, never thrown.
#pragma once

#include <QString>

#include <string>

#include "other/gamecloudparam.h"
#include "other/gamerequest.h"
#include "other/queueinfo.h"

class HttpCancel;

class QueueRequest {
public:
    using LogLines = GameRequest::LogLines;
    using Form = GameRequest::Form;

    static const GameRequest::Kind& playQueueKind();
    static const GameRequest::Kind& cancelQueueKind();
    // take: the take-over's texts and codes (family 155), else the
    // reconnect's (family 154).
    static const GameRequest::Kind& attachKind(bool take);

    // --- forms ----------------------------------------------------------------
    // The queue poll and cancel: the common fields with "pixel" and
    // "play_queue_id" as it stands (no code-page conversion).
    static Form queueForm(const T_GameCloudParam& record);
    // Reconnect and take-over: the common fields with "pixel", "sc_id",
    // "cpu", "model_name" (converted from the local code page) and
    // "display_grade" as a decimal text.
    static Form attachForm(const T_GameCloudParam& record);

    // --- replies (the deciphered text) ------------------------------------------
    // What one queue poll reply means.
    struct QueuePoll {
        enum Outcome {
            Ignored,     // unusable (a field missing): no report, polling goes on
            Done,        // "200": the countdown opens (report with expire 30)
            Waiting,     // "201": a report with the position and the texts
            Failed,      // any other status: the queue ends with `failure`
            Unreadable,  // not JSON, "data" not an object, ...: report "202"
        };
        Outcome outcome = Ignored;
        T_QueueInfo info;     // the report to emit (Failed: only `data`)
        std::string queueId;  // Done and Waiting: the id the widget keeps
        QString failure;      // Failed: "排队失败，%1[%2]"
    };
    static QueuePoll readQueueReply(const std::string& text, LogLines& log);
    // The cancel reply: code = atoi("status") as soon as it is read, msg =
    // "msg"; true when both were read (the caller judges the status).
    static bool readCancelReply(const std::string& text, int& code, QString& msg, LogLines& log);
    // The reconnect or take-over reply: for status 200 "data"."result"
    // deciphered with AES-256-CBC under key and iv into startParam. Codes as
    // the families 154 and 155 define them; true only with code 200.
    static bool readAttachReply(bool take, const std::string& text, const std::string& resultKey,
                                const std::string& resultIv, std::string& startParam, int& code, QString& msg,
                                LogLines& log);

    // --- texts -------------------------------------------------------------------
    // A queue link for the desktop: "wap" in the first label of the host name
    // becomes "web2" ("https://wap.host/wap/x" -> "https://web2.host/wap/x");
    // the rest of the link is left as it is. Links without "://" are kept.
    static QString webLink(const QString& link);
    // The report as the portal page hears it: a compact JSON object with
    // "code", "msg", "first", "queue", "play_queue_id", "queue_pos",
    // "expire", "game_icon", "title", "middle" {"img_url", "jump_url"},
    // "bottom" {"title", "jump_url"} and "data" (the reply's data object,
    // {} when it is no object).
    static QString queueInfoJson(const T_QueueInfo& info, bool first, bool queue);

    // --- requests ------------------------------------------------------------------
    // One poll; a post that fails or a reply that is empty is Ignored.
    static QueuePoll requestPlayQueue(const T_GameCloudParam& record, HttpCancel* cancel = nullptr);
    // The cancel; false when it could not be posted or read (code and msg
    // are then left as they were, or code alone is set).
    static bool requestCancelQueue(const T_GameCloudParam& record, int& code, QString& msg);
    // The reconnect or take-over request; on success the record's start
    // parameters hold the deciphered text.
    static bool requestAttach(bool take, T_GameCloudParam& record, int& code, QString& msg);
};
