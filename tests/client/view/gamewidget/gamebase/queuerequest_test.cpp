// The queue, reconnect and take-over wire: the forms byte for byte, the
// queue poll, cancel, reconnect and take-over replies over tables of cases,
// the queue links and the page's report text, and the requests against the
// local service's back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../CloudBackend.h"
#include "BackendServer.h"
#include "CloudGame.h"
#include "CloudQueue.h"
#include "PortalSite.h"
#include "RequestFixture.h"
#include "other/ciphersettings.h"
#include "view/gamewidget/gamebase/queuerequest.h"

using kqservice::CloudGame;
using kqservice::CloudQueue;
using kqservice::PortalSite;
using kqservice::ScriptedReply;
using Poll = QueueRequest::QueuePoll;
using gamebasetest::LogHas;

namespace {

// The same pair goes into the service options in SetUp and into readAttachReply in the reply
// table. Sealing and opening must use equal values, or the successful attach cases would end in
// the decryption error instead of code 200.
constexpr const char* kKey = gamewidgettest::kResultKey;
constexpr const char* kIv = gamewidgettest::kResultIv;

// Sets the values that later expectations repeat literally: "q-1" for polls and cancels, "sc-9"
// for reconnect and take-over, and grade 8, which the form carries as the text "8". A change here
// has to be followed in the form tests and in the backend tests.
T_GameCloudParam QueueRecord() {
    T_GameCloudParam r = gamebasetest::DeviceRecord();
    r.cpu = "cpu x";
    r.sc_id = "sc-9";
    r.play_queue_id = "q-1";
    r.display_grade = 8;
    return r;
}

QString U(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TEST(QueueRequestForm, QueueAndAttachFieldsByteForByte) {
    T_GameCloudParam r = QueueRecord();
    // The bytes B0 A1 are not valid UTF-8, so any conversion on the way into the form would alter
    // them and break the comparison.
    r.play_queue_id = "q \xb0\xa1";  // sent as it stands, not converted
    const QueueRequest::Form queue = QueueRequest::queueForm(r);
    // The whole form is compared, so an extra field fails as well as a missing one. The record
    // also has sc_id, cpu and display_grade set, and their absence here shows that the queue form
    // leaves them out.
    const QueueRequest::Form expectedQueue = {
        {"os", "linux"},
        {"sn", "SN-42"},
        {"model", "Box"},
        {"version_code", "1050305"},
        {"version_name", "1.5.3"},
        {"manufacturer", "Maker"},
        {"user_token", "secret-user-token"},
        {"pixel", "1920*1080"},
        {"play_queue_id", "q \xb0\xa1"},
    };
    EXPECT_EQ(expectedQueue, queue);

    r.cpu = "\xb0\xa1";  // CP936 for U+554A
    const QueueRequest::Form attach = QueueRequest::attachForm(r);
    // The attach form is the queue form without the queue id and with four fields more. Unlike the
    // queue id, cpu is converted: B0 A1 goes out as the UTF-8 bytes E5 95 8A. The device model is
    // sent twice, as model and as model_name.
    QueueRequest::Form expectedAttach = expectedQueue;
    expectedAttach.erase("play_queue_id");
    expectedAttach["sc_id"] = "sc-9";
    expectedAttach["cpu"] = "\xe5\x95\x8a";
    expectedAttach["model_name"] = "Box";
    expectedAttach["display_grade"] = "8";
    EXPECT_EQ(expectedAttach, attach);
    // The form itself must carry the user token, but the lines made from it for the log must not
    // show it.
    for (const std::string& line : GameRequest::formLogLines(attach)) {
        EXPECT_EQ(std::string::npos, line.find("secret-user-token")) << line;
    }
}

TEST(QueueRequestReply, PollRepliesOverATable) {
    // The position is sent as text here and as a number in other cases; both must be read. The
    // links put "wap" in the host, path and query, and twice within one label, to show exactly
    // which of them are rewritten.
    const std::string waiting =
        R"({"status":201,"msg":"wait","data":{"play_queue_id":"q-7","queue_pos":"3","game_icon":"i.png",)"
        R"("queue_object":{"title":"T","middle":{"img_url":"m.png","jump_url":"http://wap.a.test/wap?x=wap"},)"
        R"("bottom":[{"title":"B1","jump_url":"https://wapwap.b.test/p"},{"title":"B2","jump_url":"z"}]}}})";
    // The code is what the reader reports, which can differ from the status in the reply. An empty
    // logPart means that the log is not checked for that case.
    struct Case {
        const char* name;
        std::string text;
        Poll::Outcome outcome;
        const char* code;
        int pos;
        int expire;
        const char* queueId;
        const char* logPart;
    };
    // Three rules show in the rows. A missing field gives Ignored and keeps what was read before
    // it: "no position" still has code "201" and id "q". A structure that cannot be read gives
    // Unreadable with code "202" whatever the status was, yet a position already read stays, as in
    // "no queue object". The expiry of 30 is set only when the queue is done; a missing game_icon
    // is logged but does not prevent that.
    const std::vector<Case> cases = {
        {"done", R"({"status":200,"msg":"ok","data":{"play_queue_id":"q-7","queue_pos":"0","game_icon":"i"}})",
         Poll::Done, "200", 0, 30, "q-7", ""},
        {"done as text status", R"({"status":"200","msg":"ok","data":{"play_queue_id":7,"queue_pos":0}})", Poll::Done,
         "200", 0, 30, "7", "Cannot get [game_icon]"},
        {"waiting", waiting, Poll::Waiting, "201", 3, 0, "q-7", ""},
        {"failed", R"({"status":500,"msg":"x","data":{}})", Poll::Failed, "", 0, 0, "",
         "play queue is failed. [500] [x]"},
        {"no status", R"({"msg":"x","data":{}})", Poll::Ignored, "200", 0, 0, "", "Cannot get [status]"},
        {"no msg", R"({"status":200,"data":{}})", Poll::Ignored, "200", 0, 0, "", "Cannot get [msg]"},
        {"no id", R"({"status":200,"msg":"ok","data":{"queue_pos":1}})", Poll::Ignored, "200", 0, 0, "",
         "Cannot get [play_queue_id]"},
        {"no position", R"({"status":201,"msg":"ok","data":{"play_queue_id":"q"}})", Poll::Ignored, "201", 0, 0, "q",
         "Cannot get [queue_pos]"},
        {"data null", R"({"status":201,"msg":"ok","data":null})", Poll::Unreadable, "202", 0, 0, "",
         "play queue exception: "},
        {"not json", "<html>", Poll::Unreadable, "202", 0, 0, "", "play queue exception: "},
        {"no queue object", R"({"status":201,"msg":"ok","data":{"play_queue_id":"q","queue_pos":1}})", Poll::Unreadable,
         "202", 1, 0, "", "play queue exception: "},
        {"bottom not array",
         R"({"status":201,"msg":"ok","data":{"play_queue_id":"q","queue_pos":1,"queue_object":{"middle":{},"bottom":{}}}})",
         Poll::Unreadable, "202", 1, 0, "", "play queue exception: "},
    };
    for (const Case& c : cases) {
        // A new log for each case, so that a line from an earlier reply cannot satisfy the check
        // below.
        GameRequest::LogLines log;
        const Poll p = QueueRequest::readQueueReply(c.text, log);
        EXPECT_EQ(c.outcome, p.outcome) << c.name;
        EXPECT_EQ(U(c.code), p.info.code) << c.name;
        EXPECT_EQ(c.pos, p.info.queue.queue_pos) << c.name;
        EXPECT_EQ(c.expire, p.info.queue.expire) << c.name;
        EXPECT_EQ(c.queueId, p.queueId) << c.name;
        if (*c.logPart) {
            EXPECT_TRUE(LogHas(log, c.logPart)) << c.name;
        }
    }

    GameRequest::LogLines log;
    const Poll w = QueueRequest::readQueueReply(waiting, log);
    const T_QueueObject& q = w.info.queue.queue_object;
    EXPECT_EQ("T", q.title);
    EXPECT_EQ("m.png", q.middle.img_url);
    // Only the host's first label changes; the path and query keep "wap".
    EXPECT_EQ("http://web2.a.test/wap?x=wap", q.middle.jump_url);
    // Only the first element of "bottom" is read.
    EXPECT_EQ("B1", q.bottom.title);
    // Within the first label each "wap" is replaced, not just the first one: "wapwap" becomes
    // "web2web2".
    EXPECT_EQ("https://web2web2.b.test/p", q.bottom.jump_url);
    EXPECT_EQ("i.png", w.info.queue.game_icon);
    EXPECT_EQ("q-7", w.info.queue.play_queue_id);
    EXPECT_EQ("wait", w.info.msg);
    // The data object is also kept whole as JSON text, because queueInfoJson puts it into the
    // page's report.
    EXPECT_TRUE(w.info.data.startsWith("{")) << w.info.data.toStdString();
    EXPECT_TRUE(w.info.data.contains("queue_object"));

    // A refused poll builds its text from the reply's msg and status, "x" and 500 giving "x[500]"
    // after the prefix. It goes into failure while info.msg stays empty, so a caller has to read
    // failure for this outcome.
    const Poll f = QueueRequest::readQueueReply(R"({"status":500,"msg":"x","data":{"a":1}})", log);
    EXPECT_EQ(U("排队失败，x[500]"), f.failure);
    EXPECT_EQ("", f.info.msg);
    EXPECT_EQ(R"({"a":1})", f.info.data);

    // A null data still yields an object as text, which keeps the report's "data" an object.
    const Poll bad = QueueRequest::readQueueReply(R"({"status":201,"msg":"m","data":null})", log);
    EXPECT_EQ("{}", bad.info.data);

    // Missing texts of the waiting reply are empty; an empty "bottom" too.
    const Poll sparse = QueueRequest::readQueueReply(
        R"({"status":201,"msg":"m","data":{"play_queue_id":"q","queue_pos":"2","queue_object":{"middle":{},"bottom":[]}}})",
        log);
    EXPECT_EQ(Poll::Waiting, sparse.outcome);
    EXPECT_TRUE(sparse.info.queue.queue_object.title.isEmpty());
    EXPECT_TRUE(sparse.info.queue.queue_object.bottom.jump_url.isEmpty());
    // The reply is accepted with the text empty, but the gap is still logged.
    EXPECT_TRUE(LogHas(log, "Cannot get [img_url]"));
}

TEST(QueueRequestReply, WebLinksTouchOnlyTheHostsFirstLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://wap.x.test/a", "http://web2.x.test/a"},
        {"https://wap.x.test/wap/wap.html?wap=1", "https://web2.x.test/wap/wap.html?wap=1"},
        {"http://m.wap.test/a", "http://m.wap.test/a"},
        {"http://WAP.x.test/a", "http://WAP.x.test/a"},
        {"http://user@wap.x.test:8080/a", "http://user@web2.x.test:8080/a"},
        {"http://wap:8080/a", "http://web2:8080/a"},
        {"wap.x.test/a", "wap.x.test/a"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(U(c.second), QueueRequest::webLink(U(c.first))) << c.first;
}

TEST(QueueRequestReply, CancelRepliesOverATable) {
    struct Case {
        std::string text;
        bool ok;
        int code;
        const char* msg;
    };
    // The result tells whether the reply could be read, not whether the cancel was granted: a 403
    // with a msg returns true. Status is stored before msg is looked for, so a reply without msg
    // returns false but has already set the code to 200.
    const Case cases[] = {
        {R"({"status":200,"msg":"done"})", true, 200, "done"},
        {R"({"status":"403","msg":"no"})", true, 403, "no"},
        {R"({"status":200})", false, 200, "untouched"},
        {R"({"msg":"x"})", false, -1, "untouched"},
        {"not json", false, -1, "untouched"},
    };
    for (const Case& c : cases) {
        // Start values that no reply here contains, so a value left unwritten can be told from one
        // that was read.
        int code = -1;
        QString msg = "untouched";
        GameRequest::LogLines log;
        EXPECT_EQ(c.ok, QueueRequest::readCancelReply(c.text, code, msg, log)) << c.text;
        EXPECT_EQ(c.code, code) << c.text;
        EXPECT_EQ(U(c.msg), msg) << c.text;
    }
}

TEST(QueueRequestReply, ReconnectAndTakeOverCodesOverATable) {
    const std::string plain = R"({"sc_id":"sc-9","token":"tk-secret"})";
    const std::string result = CloudGame::EncryptResult(plain, kKey, kIv);
    ASSERT_FALSE(result.empty());
    struct Case {
        std::string text;
        int recon;
        int take;
        const char* reconMsg;
        const char* takeMsg;
    };
    // One reader serves both requests, but the local codes are not a fixed distance apart: an
    // empty data object is 154005 for a reconnect and 155006 for a take-over. A data object
    // without result is told from a missing data, which gives the same code as text that is not
    // JSON. A status other than 200 passes on the service's own msg, and the text "busy" counts as
    // 0.
    const Case cases[] = {
        {CloudGame::PlayReply(result), 200, 200, "success", "success"},
        {R"({"msg":"m"})", 154003, 155003, "获取重连游戏解析参数失败", "获取接管游戏解析参数失败"},
        {R"({"status":200})", 154004, 155004, "获取重连游戏解析参数失败", "获取接管游戏解析参数失败"},
        {R"({"status":403,"msg":"m"})", 403, 403, "m", "m"},
        {R"({"status":"busy","msg":"m"})", 0, 0, "m", "m"},
        {R"({"status":200,"msg":"m","data":{}})", 154005, 155006, "获取重连游戏解析参数失败",
         "获取接管游戏解析参数失败"},
        {R"({"status":200,"msg":"m","data":{"result":"AAAA"}})", 154006, 155007, "获取重连游戏返回参数解密失败",
         "获取接管游戏返回参数解密失败"},
        {R"({"status":200,"msg":"m"})", 154007, 155008, "获取重连游戏请求异常", "获取接管游戏请求异常"},
        {"[", 154007, 155008, "获取重连游戏请求异常", "获取接管游戏请求异常"},
    };
    for (const Case& c : cases) {
        for (bool take : {false, true}) {
            int code = 0;
            QString msg;
            std::string start;
            GameRequest::LogLines log;
            const bool ok = QueueRequest::readAttachReply(take, c.text, kKey, kIv, start, code, msg, log);
            EXPECT_EQ(take ? c.take : c.recon, code) << c.text << (take ? " take" : " recon");
            EXPECT_EQ(U(take ? c.takeMsg : c.reconMsg), msg) << c.text;
            // A status of 200 alone is not success: when msg or the result is missing, a local
            // code replaces it.
            EXPECT_EQ(code == 200, ok) << c.text;
            if (ok) {
                // On success the caller gets the decrypted text unchanged, while the logged copy
                // must hide the token.
                EXPECT_EQ(plain, start);
                EXPECT_TRUE(LogHas(log, take ? "take game result: " : "recon game result: "));
                EXPECT_FALSE(LogHas(log, "tk-secret"));
            } else {
                EXPECT_TRUE(start.empty());
            }
        }
    }
}

TEST(QueueRequestReply, PageReportText) {
    T_QueueInfo info;
    info.code = "201";
    info.msg = U("排队");
    info.queue.play_queue_id = "q-1";
    info.queue.queue_pos = 4;
    info.queue.queue_object.middle.jump_url = "http://web2.x/";
    info.data = R"({"k":1})";
    // The text is compared exactly, so the keys must come in alphabetical order. The queue object
    // is flattened, with its title, middle and bottom at the top level, and data is embedded as an
    // object rather than a quoted string. The two flags are "first" and then "queue".
    EXPECT_EQ(U(R"({"bottom":{"jump_url":"","title":""},"code":"201","data":{"k":1},"expire":0,"first":false,)"
                R"("game_icon":"","middle":{"img_url":"","jump_url":"http://web2.x/"},"msg":"排队",)"
                R"("play_queue_id":"q-1","queue":true,"queue_pos":4,"title":""})"),
              QueueRequest::queueInfoJson(info, false, true));
    info.data = "{}";
    EXPECT_TRUE(QueueRequest::queueInfoJson(info, true, false).contains(R"("data":{})"));
}

class QueueRequestBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cloud.Start());
        kqservice::CloudGameOptions options;
        options.resultKey = kKey;
        options.resultIv = kIv;
        options.messageServerUrl = "ws://127.0.0.1:1";
        queue.reset(new CloudQueue(options));
        queue->Install(cloud.backend);
        record = QueueRecord();
        // Set after Start, since the address belongs to the running backend; the requests in these
        // tests go to it.
        record.as_url = cloud.backend.HttpUrl();
    }
    // Stops the backend while queue still exists, as members are destroyed only afterwards, queue
    // before cloud. A test may have stopped it already, so a second Stop must be harmless.
    void TearDown() override { cloud.backend.Stop(); }
    gamewidgettest::CloudBackend cloud;
    std::unique_ptr<CloudQueue> queue;
    T_GameCloudParam record;
};

TEST_F(QueueRequestBackend, PollsWaitThenFinish) {
    // Two waiting replies, at positions 2 and 1, and then the third poll finishes.
    queue->SetPositions({2, 1});
    EXPECT_EQ(Poll::Waiting, QueueRequest::requestPlayQueue(record).outcome);
    const Poll second = QueueRequest::requestPlayQueue(record);
    EXPECT_EQ(1, second.info.queue.queue_pos);
    // The link rewriting also applies to a reply fetched over HTTP; the "wap" in the query stays.
    EXPECT_EQ("http://web2.example.test/ad?from=wap", second.info.queue.queue_object.middle.jump_url);
    const Poll done = QueueRequest::requestPlayQueue(record);
    EXPECT_EQ(Poll::Done, done.outcome);
    EXPECT_EQ("q-1", done.queueId);
    EXPECT_EQ((std::vector<std::string>{"q-1", "q-1", "q-1"}), queue->PolledQueues());
    const auto sent = cloud.backend.RequestsTo("/kqapi/playQueue");
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("1920*1080", PortalSite::FormField(sent[0].body, "pixel"));

    queue->SetPollFailure(503, "down");
    const Poll failed = QueueRequest::requestPlayQueue(record);
    EXPECT_EQ(Poll::Failed, failed.outcome);
    EXPECT_EQ(U("排队失败，down[503]"), failed.failure);
}

TEST_F(QueueRequestBackend, CancelReconnectAndTakeOver) {
    int code = 0;
    QString msg;
    EXPECT_TRUE(QueueRequest::requestCancelQueue(record, code, msg));
    EXPECT_EQ(200, code);
    EXPECT_EQ((std::vector<std::string>{"q-1"}), queue->CancelledQueues());

    for (bool take : {false, true}) {
        // A fresh copy for each pass, because a successful attach writes the decrypted result into
        // the record's start_param.
        T_GameCloudParam r = record;
        code = 0;
        ASSERT_TRUE(QueueRequest::requestAttach(take, r, code, msg)) << code << " " << msg.toStdString();
        EXPECT_NE(std::string::npos, r.start_param.find("\"sc_id\":\"sc-9\"")) << r.start_param;
    }
    // Each kind of attach reached its own endpoint exactly once.
    EXPECT_EQ(std::vector<std::string>{"sc-9"}, queue->Reconnected());
    EXPECT_EQ(std::vector<std::string>{"sc-9"}, queue->TakenOver());
    const auto sent = cloud.backend.RequestsTo("/kqapi/takePlayGame");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("8", PortalSite::FormField(sent[0].body, "display_grade"));
    EXPECT_EQ("Box", PortalSite::FormField(sent[0].body, "model_name"));

    queue->SetAttachFailure(403, "nope");
    T_GameCloudParam r = record;
    EXPECT_FALSE(QueueRequest::requestAttach(false, r, code, msg));
    EXPECT_EQ(403, code);
    EXPECT_EQ("nope", msg);
    EXPECT_TRUE(r.start_param.empty());

    // A back end that cannot be reached.
    cloud.backend.Stop();
    // Cleared because it still holds 403 from the refusal above.
    code = 0;
    EXPECT_FALSE(QueueRequest::requestAttach(true, r, code, msg));
    EXPECT_EQ(155001, code);
    EXPECT_EQ(U("获取接管游戏请求失败"), msg);
    code = 0;
    // Without a reply, cancel leaves the code as it was, unlike attach with its local code. The
    // poll reports Ignored rather than Failed, the same outcome as for a reply that lacks a field.
    EXPECT_FALSE(QueueRequest::requestCancelQueue(record, code, msg));
    EXPECT_EQ(0, code);
    EXPECT_EQ(Poll::Ignored, QueueRequest::requestPlayQueue(record).outcome);
}
