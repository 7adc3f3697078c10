// Back-end event reports: the body byte for byte, and the report task's posts
// as the local back end receives them.
#include "ReportEvent.h"
#include "SendMsgToBsTask.h"

#include "BackendServer.h"
#include "ThreadPool.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <climits>
#include <memory>
#include <thread>

#include "ClosedPort.h"
#include "JsonText.h"

using kqservice::BackendServer;
using kqservice::ScriptedReply;
using namespace reportevent;

namespace {

// The session values the body tests share. The model holds quotes of its own, so the expected body
// shows them escaped, and scId is text that the body turns into a number.
T_ReportInfo Info() {
    T_ReportInfo info;
    info.channelId = "ch1";
    info.model = "\"Debian GNU/Linux 12 (bookworm)\" 12 64";
    info.screenWidth = 1920;
    info.screenHeight = 1080;
    info.scId = "12345";
    info.deviceSerial = "SN01";
    info.token = "tok";
    return info;
}

// The whole text is compared, so this fixes the keys' alphabetical order, sc_id as a bare number,
// version_code as a text and the closing line feed. A new field or another JSON writer setting
// shows up here.
TEST(ReportBody, ByteForByte) {
    std::string body;
    ASSERT_TRUE(BuildReportBody(kGameQuit, "x", Info(), &body));
    EXPECT_EQ(body,
              "{\"body\":\"x\",\"channel_id\":\"ch1\",\"code\":\"game_quit\",\"decoder\":\"[]\","
              "\"device_id\":\"nullptr\",\"manufacturer\":\"Windows\","
              "\"model\":\"\\\"Debian GNU/Linux 12 (bookworm)\\\" 12 64\",\"os\":\"pc\",\"pixel\":\"1920x1080\","
              "\"sc_id\":12345,\"sn\":\"SN01\",\"token\":\"tok\",\"version_code\":\"2040307\","
              "\"version_name\":\"2.4.3.7\"}\n");

    // An empty text leaves "body" out.
    ASSERT_TRUE(BuildReportBody(kGaming, "", Info(), &body));
    // The first 28 characters run up to the opening quote of the code's value. "body" would sort
    // before "channel_id", so a text that starts this way has no body member.
    EXPECT_EQ(body.compare(0, 28, "{\"channel_id\":\"ch1\",\"code\":\""), 0) << body;
    EXPECT_NE(body.find("\"code\":\"gaming\""), std::string::npos);

    ASSERT_TRUE(BuildReportBody(kGameEvent, "e", Info(), &body));
    EXPECT_NE(body.find("\"code\":\"game_event\""), std::string::npos);

    // An unknown kind has no code text, and the builder must fail without touching the caller's
    // string.
    for (int kind : {3, -1, 100}) {
        std::string text = "untouched";
        EXPECT_FALSE(BuildReportBody(kind, "x", Info(), &text));
        EXPECT_EQ(text, "untouched");
        EXPECT_EQ(ReportCodeText(kind), nullptr);
    }
}

// The body text tries to close its own string and add a second "code". Parsed again, the code is
// still game_event and the object still has its 14 members, so nothing leaked out of the quotes.
TEST(ReportBody, TextsAreEscapedByTheWriter) {
    T_ReportInfo info = Info();
    info.token = "t\"ok\\";
    info.channelId = "c\n";
    std::string body;
    ASSERT_TRUE(BuildReportBody(kGameEvent, "gs->ua: msg = \"},\"code\":\"x", info, &body));
    Json::Value root;
    ASSERT_TRUE(testsupport::ParseJson(body, &root)) << body;
    EXPECT_EQ(root["code"].asString(), "game_event");
    EXPECT_EQ(root["body"].asString(), "gs->ua: msg = \"},\"code\":\"x");
    EXPECT_EQ(root["token"].asString(), "t\"ok\\");
    EXPECT_EQ(root["channel_id"].asString(), "c\n");
    EXPECT_EQ(root.size(), 14u);
}

// Leading white space and one sign are skipped and reading stops at the first character that is no
// digit, so "  -42x" gives -42. In " - 5" a space follows the sign, which gives 0. Values outside
// int end at INT_MAX or INT_MIN, a case the C standard leaves undefined for atoi itself.
TEST(ReportBody, ScIdAsAtoiReadsIt) {
    struct {
        const char* text;
        int number;
    } cases[] = {
        {"12345", 12345}, {"", 0},       {"a12", 0},           {"  -42x", -42},        {"+7", 7},
        {"\t\n 5", 5},    {" - 5", 0},   {"007", 7},           {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},         {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScIdNumber(c.text), c.number) << c.text;
        T_ReportInfo info = Info();
        info.scId = c.text;
        std::string body;
        ASSERT_TRUE(BuildReportBody(kGaming, "", info, &body));
        // The comma in the searched text makes the match cover the whole number; without it, 7
        // would also be found in 75.
        EXPECT_NE(body.find("\"sc_id\":" + std::to_string(c.number) + ","), std::string::npos) << body;
    }
}

// --- the report task ----------------------------------------------------------

class ReportTask : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test posts to a server that
    // did not start.
    void SetUp() override { ASSERT_TRUE(server.StartHttp()) << server.LastError(); }

    BackendServer server;
};

// kReportTries is an upper bound: the first delivered post ends the task. The last check counts
// requests to every path, so nothing else was sent either.
TEST_F(ReportTask, PostsTheBodyOnce) {
    std::string body;
    ASSERT_TRUE(BuildReportBody(kGaming, "start play game", Info(), &body));
    server.SetReply(kReportPath, ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));

    CSendMsgToBsTask task(server.HttpUrl(), body, kReportTries);
    EXPECT_EQ(task.Run(), 0);
    EXPECT_EQ(task.Attempts(), 1);
    auto requests = server.RequestsTo(kReportPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(server.RequestCount(), 1u);
}

// Only a failed transfer is tried again. A reply of any kind ends the task, here an HTTP 500 whose
// body is not JSON.
TEST_F(ReportTask, AnErrorReplyCountsAsDelivered) {
    server.SetReply(kReportPath, ScriptedReply::Json("not json", 500));
    CSendMsgToBsTask task(server.HttpUrl(), "{}\n", kReportTries);
    task.Run();
    EXPECT_EQ(server.RequestsTo(kReportPath).size(), 1u);
}

TEST_F(ReportTask, TryCounts) {
    // Counts from 0 to 100 are taken as given and others become 1, so -5 and 101 post once and 0
    // posts nothing. With 3 or 100 there is still one post, since the server answers the first.
    struct {
        int tries;
        int posts;
    } cases[] = {{-5, 1}, {101, 1}, {0, 0}, {1, 1}, {3, 1}, {100, 1}};
    for (const auto& c : cases) {
        server.ClearRequests();
        CSendMsgToBsTask task(server.HttpUrl(), "{}\n", c.tries);
        task.Run();
        EXPECT_EQ(server.RequestsTo(kReportPath).size(), static_cast<size_t>(c.posts)) << c.tries;
        EXPECT_EQ(task.Attempts(), c.posts);
    }
    EXPECT_EQ(CSendMsgToBsTask::EffectiveTries(-1), 1);
    EXPECT_EQ(CSendMsgToBsTask::EffectiveTries(0), 0);
    EXPECT_EQ(CSendMsgToBsTask::EffectiveTries(100), 100);
    EXPECT_EQ(CSendMsgToBsTask::EffectiveTries(101), 1);
}

// A back end that takes each connection and closes it at once: every post
// fails (empty reply), so the task posts three times and gives up.
class ClosingListener {
public:
    // Port 0 lets the system choose a free port. The thread starts in the constructor's body, when
    // the socket, the flag and the counter it uses already exist.
    ClosingListener() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                // The wait is 20000 microseconds, so the loop looks at m_stop about every 20 ms
                // instead of blocking in accept, where the destructor's join would hang.
                if (!m_socket.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) continue;
                Poco::Net::StreamSocket peer = m_socket.acceptConnection();
                // Counted before the close, so a client that has seen its connection end finds it
                // in Accepted().
                m_accepted++;
                peer.close();
            }
        });
    }
    // The flag must be set before the join, and the join must end before the members go, as the
    // thread still uses the socket.
    ~ClosingListener() {
        m_stop = true;
        m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_socket.address().port()); }
    int Accepted() const { return m_accepted; }

private:
    Poco::Net::ServerSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

TEST(ReportTaskFailures, AFailingBackEndGetsThreeAttempts) {
    ClosingListener listener;
    CSendMsgToBsTask task(listener.Url(), "{}\n", kReportTries);
    // Run() returns 0 although every post failed, so the result does not tell a delivery;
    // Attempts() and the listener's own count do.
    EXPECT_EQ(task.Run(), 0);
    EXPECT_EQ(task.Attempts(), 3);
    EXPECT_EQ(listener.Accepted(), 3);
}

// An attempt counts even when no connection was made, so a refused port uses up all the tries as
// well.
TEST(ReportTaskFailures, ARefusedConnectionIsTriedThreeTimes) {
    testsupport::ClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    CSendMsgToBsTask task(closed.Url(), "{}\n", kReportTries);
    task.Run();
    EXPECT_EQ(task.Attempts(), 3);
}

// On the session's one-worker pool the reports go out in queuing order; the
// pool owns and deletes them, also those it stops before running.
TEST_F(ReportTask, OnTheReportPool) {
    CThreadPool pool(1);
    ASSERT_EQ(pool.ThreadPoolStart(), 1);
    for (int i = 0; i < 3; i++) {
        std::string body;
        ASSERT_TRUE(BuildReportBody(kGameEvent, "event " + std::to_string(i), Info(), &body));
        pool.AddTask(new CSendMsgToBsTask(server.HttpUrl(), body, kReportTries));
    }
    // The posts run on the pool's thread, so the test waits for all three before it reads them.
    ASSERT_TRUE(server.WaitForRequests(3));
    auto requests = server.RequestsTo(kReportPath);
    ASSERT_EQ(requests.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(requests[i].body.find("\"body\":\"event " + std::to_string(i) + "\""), std::string::npos);
    }
    pool.ThreadPoolStop();

    // Queued behind a slow post and then stopped: deleted unrun.
    server.ClearRequests();
    ScriptedReply slow = ScriptedReply::Json("{}");
    slow.delay = std::chrono::milliseconds(300);
    server.SetReply(kReportPath, slow);
    CThreadPool stopping(1);
    ASSERT_EQ(stopping.ThreadPoolStart(), 1);
    for (int i = 0; i < 5; i++) stopping.AddTask(new CSendMsgToBsTask(server.HttpUrl(), "{}\n", kReportTries));
    // Once the first request is in, the only worker is held by the 300 ms reply and the other
    // tasks are queued behind it.
    ASSERT_TRUE(server.WaitForRequests(1));
    stopping.ThreadPoolStop();
    // How many posts get out before the stop depends on timing, so the check asks only that not
    // all five did.
    EXPECT_LT(server.RequestsTo(kReportPath).size(), 5u);
}

}  // namespace
