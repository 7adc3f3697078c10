/*
 * Builds the forms for polling or cancelling a queue place and for reconnecting to or taking over
 * a game, posts them through GameRequest and turns the replies into values. Each request pairs a
 * constant Kind with a form builder and a reader. Missing plain fields are tested with has, while
 * a missing or mistyped object or array is thrown as a JSONException and caught in the same
 * reader, so the two can end differently.
 */
#include "view/gamewidget/gamebase/queuerequest.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/JSONException.h>
#include <Poco/JSON/Object.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <exception>
#include <sstream>

#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/replyjson.h"
#include "other/stringfunc.h"

namespace {

// Paths, log texts and user texts below are fixed by the design.
const GameRequest::Kind kPlayQueue = {
    "/kqapi/playQueue",
    0,
    0,
    "play queue url : ",
    "--------------------- ua play queue  ----------------------",
    "--------------------- ua play queue end ----------------------",
    "play queue response : ",
    nullptr,
    "play queue exception: ",
    "",
    "",
    "",
    "",
};

const GameRequest::Kind kCancelQueue = {
    "/kqapi/cancelQueue",
    0,
    0,
    "cancel queue url : ",
    "--------------------- ua cancel queue  ----------------------",
    "--------------------- ua cancel queue end ----------------------",
    "cancel queue response : ",
    nullptr,
    "cancel queue exception: ",
    "",
    "",
    "",
    "",
};

// The two numbers build this request's own error codes: 154 times 1000 plus an index, with 7 the
// index for an exception, hence 154007.
const GameRequest::Kind kRecon = {
    "/kqapi/reconPlayGame",
    154,
    7,
    "recon play game url : ",
    "--------------------- ua recon play game  ----------------------",
    "--------------------- ua recon play game end ----------------------",
    "post recon game response : ",
    "recon game result: ",
    "recon game exception: ",
    "获取重连游戏请求失败",
    "获取重连游戏返回参数解密失败",
    "获取重连游戏解析参数失败",
    "获取重连游戏请求异常",
    &GameRequest::maskReply,
};

// The result steps sit one index higher than for kRecon (6 and 7 against 5 and 6), so the
// exception index is 8 and gives 155008.
const GameRequest::Kind kTake = {
    "/kqapi/takePlayGame",
    155,
    8,
    "recon take game url : ",
    "--------------------- ua take play game  ----------------------",
    "--------------------- ua take play game end ----------------------",
    "post take game response : ",
    "take game result: ",
    "take game exception: ",
    "获取接管游戏请求失败",
    "获取接管游戏返回参数解密失败",
    "获取接管游戏解析参数失败",
    "获取接管游戏请求异常",
    &GameRequest::maskReply,
};

using replyjson::ExceptionText;
using replyjson::IntOf;
using replyjson::ParseObject;
using replyjson::TextOf;

std::string MissingLine(const char* key) { return std::string("Parse message failed! Cannot get [") + key + "]"; }

QString Text(const std::string& s) { return QString::fromStdString(s); }

// The text of an optional key; a missing one is logged as an error and
// taken as empty.
QString LoggedText(const Poco::JSON::Object::Ptr& object, const char* key, GameRequest::LogLines& log) {
    if (!object->has(key)) {
        log.emplace_back(GameRequest::Error, MissingLine(key));
        return QString();
    }
    return Text(TextOf(object->get(key)));
}

// Writes the parsed object out anew, so the result has the reply's content but not necessarily its
// spacing or key order.
std::string Stringify(const Poco::JSON::Object::Ptr& object) {
    std::ostringstream out;
    object->stringify(out);
    return out.str();
}

}  // namespace

const GameRequest::Kind& QueueRequest::playQueueKind() { return kPlayQueue; }
const GameRequest::Kind& QueueRequest::cancelQueueKind() { return kCancelQueue; }
const GameRequest::Kind& QueueRequest::attachKind(bool take) { return take ? kTake : kRecon; }

QueueRequest::Form QueueRequest::queueForm(const T_GameCloudParam& record) {
    Form form = GameRequest::commonForm(record, true);
    form["play_queue_id"] = record.play_queue_id;
    return form;
}

QueueRequest::Form QueueRequest::attachForm(const T_GameCloudParam& record) {
    Form form = GameRequest::commonForm(record, true);
    form["sc_id"] = AnsiToUtf8(record.sc_id);
    form["cpu"] = AnsiToUtf8(record.cpu);
    form["model_name"] = AnsiToUtf8(record.model);
    form["display_grade"] = std::to_string(record.display_grade);
    return form;
}

// Sets the outcome only once the fields it needs are read, so an early return leaves the default,
// Ignored, even when queueId is already filled. A caller must look at the outcome before it uses
// the other fields.
QueueRequest::QueuePoll QueueRequest::readQueueReply(const std::string& text, LogLines& log) {
    QueuePoll poll;
    T_QueueInfo& r = poll.info;
    // Defaults that stand until the reply replaces them: text that does not parse is reported with
    // this message and queue id "0", the code then changed to "202".
    r.code = "200";
    r.msg = QString::fromUtf8("查询队列信息成功");
    r.queue.play_queue_id = "0";
    try {
        Poco::JSON::Object::Ptr root = ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!root->has("status")) {
            log.emplace_back(GameRequest::Error, MissingLine("status"));
            return poll;
        }
        const std::string status = TextOf(root->get("status"));
        if (!root->has("msg")) {
            log.emplace_back(GameRequest::Error, MissingLine("msg"));
            return poll;
        }
        const std::string msg = TextOf(root->get("msg"));
        r.code = Text(status);
        r.msg = Text(msg);
        // Poco gives a null pointer when the key is missing or holds another type; the throw takes
        // both cases to the Unreadable end below.
        Poco::JSON::Object::Ptr data = root->getObject("data");
        if (data.isNull()) throw Poco::JSON::JSONException("data is no object");
        const QString d = Text(Stringify(data));
        // The status is compared as text, so only these exact spellings pass. For others the
        // report is replaced by a fresh one that holds data alone; message and status live on in
        // failure, as in "排队失败，busy[500]".
        if (status != "200" && status != "201") {
            poll.outcome = QueuePoll::Failed;
            poll.info = T_QueueInfo();
            poll.info.data = d;
            poll.failure = QString::fromUtf8("排队失败，%1[%2]").arg(Text(msg), Text(status));
            log.emplace_back(GameRequest::Error, "play queue is failed. [" + status + "] [" + msg + "]");
            return poll;
        }
        if (!data->has("play_queue_id")) {
            log.emplace_back(GameRequest::Error, MissingLine("play_queue_id"));
            return poll;
        }
        poll.queueId = TextOf(data->get("play_queue_id"));
        r.queue.play_queue_id = Text(poll.queueId);
        if (!data->has("queue_pos")) {
            log.emplace_back(GameRequest::Error, MissingLine("queue_pos"));
            return poll;
        }
        // A position that is not a number becomes 0. Unlike the icon below, a missing one makes
        // the poll Ignored.
        r.queue.queue_pos = std::atoi(TextOf(data->get("queue_pos")).c_str());
        if (data->has("game_icon")) {
            r.queue.game_icon = Text(TextOf(data->get("game_icon")));
        } else {
            log.emplace_back(GameRequest::Warning, MissingLine("game_icon"));
        }
        // A finished queue has no need of the waiting texts, so queue_object is not looked at;
        // expire is set on this path only.
        if (status == "200") {
            r.queue.expire = 30;
            r.data = d;
            poll.outcome = QueuePoll::Done;
            return poll;
        }
        Poco::JSON::Object::Ptr object = data->getObject("queue_object");
        if (object.isNull()) throw Poco::JSON::JSONException("queue_object is no object");
        T_QueueObject& q = r.queue.queue_object;
        q.title = LoggedText(object, "title", log);
        Poco::JSON::Object::Ptr middle = object->getObject("middle");
        if (middle.isNull()) throw Poco::JSON::JSONException("middle is no object");
        q.middle.img_url = LoggedText(middle, "img_url", log);
        q.middle.jump_url = webLink(LoggedText(middle, "jump_url", log));
        Poco::JSON::Array::Ptr bottom = object->getArray("bottom");
        if (bottom.isNull()) throw Poco::JSON::JSONException("bottom is no array");
        // Only the first element is used. An empty array is accepted and leaves the bottom texts
        // at their defaults, while a first element that is no object makes the reply Unreadable.
        if (bottom->size() > 0) {
            Poco::JSON::Object::Ptr first = bottom->getObject(0);
            if (first.isNull()) throw Poco::JSON::JSONException("bottom[0] is no object");
            q.bottom.title = LoggedText(first, "title", log);
            q.bottom.jump_url = webLink(LoggedText(first, "jump_url", log));
        }
        r.data = d;
        poll.outcome = QueuePoll::Waiting;
        return poll;
    } catch (const Poco::Exception& e) {
        log.emplace_back(GameRequest::Error, std::string("play queue exception: ") + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(GameRequest::Error, std::string("play queue exception: std::exception===") + e.what());
    }
    // Only an exception leads here. What was read before it stays in the report, for example the
    // server's message when data is no object; code, data and queueId are reset.
    poll.outcome = QueuePoll::Unreadable;
    poll.queueId.clear();
    r.code = "202";
    r.data = "{}";
    return poll;
}

bool QueueRequest::readCancelReply(const std::string& text, int& code, QString& msg, LogLines& log) {
    try {
        Poco::JSON::Object::Ptr root = ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!root->has("status")) {
            log.emplace_back(GameRequest::Error, MissingLine("status"));
            return false;
        }
        // Written before msg is checked, so a false return can still have changed code: a reply
        // with only status 200 gives code 200, an untouched msg and false.
        code = IntOf(root->get("status"));
        if (!root->has("msg")) {
            log.emplace_back(GameRequest::Error, MissingLine("msg"));
            return false;
        }
        msg = Text(TextOf(root->get("msg")));
        return true;
    } catch (const Poco::Exception& e) {
        log.emplace_back(GameRequest::Error, std::string("cancel queue exception: ") + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(GameRequest::Error, std::string("cancel queue exception: std::exception===") + e.what());
    }
    return false;
}

// The checks run in a fixed order, each with its own index: status 3, msg 4, result 5 or 6,
// deciphering 6 or 7, exception 7 or 8, the larger being the take-over's. A missing status on a
// reconnect thus gives 154003.
bool QueueRequest::readAttachReply(bool take, const std::string& text, const std::string& resultKey,
                                   const std::string& resultIv, std::string& startParam, int& code, QString& msg,
                                   LogLines& log) {
    const GameRequest::Kind& kind = attachKind(take);
    const int family = kind.family * 1000;
    auto fail = [&](int index, const char* userText) {
        code = family + index;
        msg = QString::fromUtf8(userText);
        return false;
    };
    try {
        Poco::JSON::Object::Ptr root = ParseObject(text);
        if (root.isNull()) throw Poco::JSON::JSONException("reply is no object");
        if (!root->has("status")) {
            log.emplace_back(GameRequest::Error, MissingLine("status"));
            return fail(3, kind.parseFailure);
        }
        code = IntOf(root->get("status"));
        if (!root->has("msg")) {
            log.emplace_back(GameRequest::Error, MissingLine("msg"));
            return fail(4, kind.parseFailure);
        }
        msg = Text(TextOf(root->get("msg")));
        // A refusal by the server keeps its own status and message: a 500 stays 500 and does not
        // become a family code.
        if (code != 200) return false;
        Poco::JSON::Object::Ptr data = root->getObject("data");
        if (data.isNull()) throw Poco::JSON::JSONException("data is no object");
        if (!data->has("result")) {
            log.emplace_back(GameRequest::Error, MissingLine("result"));
            return fail(take ? 6 : 5, kind.parseFailure);
        }
        // Deciphering goes into a local first, so a failure leaves the caller's startParam as it
        // was.
        std::string plain;
        if (!Algorithm::instance().aesDecrypt(AnsiToUtf8(TextOf(data->get("result"))), plain, resultKey, resultIv)) {
            return fail(take ? 7 : 6, kind.decipherFailure);
        }
        log.emplace_back(GameRequest::Debug, std::string(kind.resultLine) + GameRequest::maskCredentials(plain));
        startParam = plain;
        code = 200;
        return true;
    } catch (const Poco::Exception& e) {
        log.emplace_back(GameRequest::Error, std::string(kind.exceptionLine) + ExceptionText(e));
    } catch (const std::exception& e) {
        log.emplace_back(GameRequest::Error, std::string(kind.exceptionLine) + "std::exception===" + e.what());
    }
    // Reached only from the handlers; it replaces any status and message read before the
    // exception.
    return fail(kind.exceptionIndex, kind.exceptionText);
}

QString QueueRequest::webLink(const QString& link) {
    const int scheme = link.indexOf("://");
    if (scheme < 0) return link;
    int start = scheme + 3;
    int authorityEnd = start;
    while (authorityEnd < link.size() && link[authorityEnd] != '/' && link[authorityEnd] != '?' &&
           link[authorityEnd] != '#') {
        ++authorityEnd;
    }
    // User info before an "@" is skipped, since a colon or dot in it would end the label too
    // early. An "@" found before start belongs to the text ahead of "://" and is ignored.
    const int at = link.lastIndexOf('@', authorityEnd - 1);
    if (at >= start) start = at + 1;
    int labelEnd = start;
    while (labelEnd < authorityEnd && link[labelEnd] != '.' && link[labelEnd] != ':') ++labelEnd;
    QString label = link.mid(start, labelEnd - start);
    // The match may lie anywhere in the label, so "mwap" becomes "mweb2"; it is case-sensitive, so
    // "WAP" stays.
    if (!label.contains("wap")) return link;
    label.replace("wap", "web2");
    return link.left(start) + label + link.mid(labelEnd);
}

QString QueueRequest::queueInfoJson(const T_QueueInfo& info, bool first, bool queue) {
    // The data text is parsed again so that it nests as an object and not as a quoted string.
    // Empty or broken text gives a null document, which ends as {}.
    const QJsonDocument data = QJsonDocument::fromJson(info.data.toUtf8());
    const T_QueueObject& q = info.queue.queue_object;
    const QJsonObject o{
        {"code", info.code},
        {"msg", info.msg},
        {"first", first},
        {"queue", queue},
        {"play_queue_id", info.queue.play_queue_id},
        {"queue_pos", info.queue.queue_pos},
        {"expire", info.queue.expire},
        {"game_icon", info.queue.game_icon},
        {"title", q.title},
        {"middle", QJsonObject{{"img_url", q.middle.img_url}, {"jump_url", q.middle.jump_url}}},
        {"bottom", QJsonObject{{"title", q.bottom.title}, {"jump_url", q.bottom.jump_url}}},
        {"data", data.isObject() ? data.object() : QJsonObject()},
    };
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QueueRequest::QueuePoll QueueRequest::requestPlayQueue(const T_GameCloudParam& record, HttpCancel* cancel) {
    std::string text;
    int code = 0;
    QString msg;
    // The post's code and msg are dropped here: a failed post returns a default QueuePoll, which
    // is Ignored and carries no report.
    if (!GameRequest::post(kPlayQueue, record, queueForm(record), text, code, msg, cancel)) return QueuePoll();
    LogLines log;
    QueuePoll poll = readQueueReply(text, log);
    GameRequest::writeLog(log);
    return poll;
}

bool QueueRequest::requestCancelQueue(const T_GameCloudParam& record, int& code, QString& msg) {
    return GameRequest::postAndRead(
        kCancelQueue, record, queueForm(record), code, msg,
        [&](const std::string& text, LogLines& log) { return readCancelReply(text, code, msg, log); });
}

// The reader changes nothing in the record but start_param, and that only on success, so after a
// failure the record still holds the values the form was built from.
bool QueueRequest::requestAttach(bool take, T_GameCloudParam& record, int& code, QString& msg) {
    return GameRequest::postAndRead(
        attachKind(take), record, attachForm(record), code, msg, [&](const std::string& text, LogLines& log) {
            // One call supplies key and iv together, so the pair is not put together from two
            // separate reads. It is made when the reply is read, not when the form is built.
            const CipherKeys keys = CipherSettings::current();
            return readAttachReply(take, text, keys.resultKey, keys.resultIv, record.start_param, code, msg, log);
        });
}
