// The queue, its countdown and the reconnect and take-over, offscreen: the
// session widget and the cloud window against the local service's back end
// (CloudGame and CloudQueue), with the real session library (a handle that
// is never initialised, so it refuses every start). The poll interval and
// the countdown's tick are shortened or driven by hand: no test waits out
// real seconds.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "BackendServer.h"
#include "CloudBackend.h"
#include "CloudGame.h"
#include "CloudQueue.h"
#include "PortalSite.h"
#include "QtWaitFor.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"
#include "winkqsdk.h"

using kqservice::BackendServer;
using kqservice::CloudGame;
using kqservice::CloudQueue;
using kqservice::PortalSite;
using kqservice::ScriptedReply;

namespace {

// The cap only limits a failing wait. Callers wrap it in ASSERT_TRUE, so a test stops there and
// does not go on to index signals that never came.
template <typename F>
bool WaitForQueue(F done, int capMs = 20000) {
    return testsupport::WaitForQt(done, capMs);
}

QString U(const char* s) { return QString::fromUtf8(s); }

// The index must be below the spy's size, so tests assert the size first. A stored argument of
// another type would give a default T_QueueInfo and no error.
T_QueueInfo InfoAt(const QSignalSpy& spy, int i) { return spy[i][0].value<T_QueueInfo>(); }

class CloudQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server has to run before its URL is read into m_param below. The queue's replies are
        // installed before a test can create a widget that sends requests.
        ASSERT_TRUE(m_cloud.Start());
        kqservice::CloudGameOptions options;
        options.resultKey = gamewidgettest::kResultKey;
        options.resultIv = gamewidgettest::kResultIv;
        options.messageServerUrl = "ws://127.0.0.1:1";
        m_queue.reset(new CloudQueue(options));
        m_queue->Install(m_backend);
        m_sdk = KQ_CreatSdkClass(0);
        m_param.as_url = m_backend.HttpUrl();
        m_param.sn = "SN-1";
        m_param.user_token = "user-token";
        m_param.sdk_handle = m_sdk;
        m_param.game_type = 1;
        m_param.sc_id = "sc-run";
        m_param.play_queue_id = "q-1";
    }
    void TearDown() override {
        // The server stops while m_queue, whose replies it serves, still exists. Widgets are
        // locals of the test bodies and are gone by now, so none is left using the handle
        // destroyed next.
        m_backend.Stop();
        KQ_DestroySdkClass(m_sdk);
    }
    size_t Requests(const char* path) const { return m_backend.RequestsTo(path).size(); }
    // A child that is queueing with a short poll interval.
    std::unique_ptr<GameCloudChild> QueueingChild(int intervalMs = 20) {
        std::unique_ptr<GameCloudChild> child(new GameCloudChild(m_param));
        // The interval is set before the caller starts the queue, so even the first poll uses it.
        child->setQueueInterval(intervalMs);
        return child;
    }

    gamewidgettest::CloudBackend m_cloud;
    // A reference into m_cloud, which must therefore be declared first. Members are destroyed in
    // reverse order, so m_queue also goes before the back end it was installed on.
    BackendServer& m_backend = m_cloud.backend;
    std::unique_ptr<CloudQueue> m_queue;
    void* m_sdk = nullptr;
    T_GameCloudParam m_param;
};

}  // namespace

TEST_F(CloudQueueTest, PollsReportPositionsThenOpenTheCountdownOnce) {
    // Two waiting positions, then done: the third poll finds the queue finished. That makes 3
    // polls and, with the opening report, 4 reports.
    m_queue->SetPositions({2, 1});
    auto child = QueueingChild();
    QSignalSpy reports(child.get(), &GameCloudChild::signGameQueueInfo);
    QSignalSpy down(child.get(), &GameCloudChild::signQueueDown);
    child->startQueue();
    // The opening report comes before any poll.
    ASSERT_EQ(1, reports.size());
    EXPECT_EQ("200", InfoAt(reports, 0).code);
    // The second argument marks the opening report and the third says that the queue is still
    // going on. The code alone cannot tell them apart, since "200" is used both here and for the
    // finish.
    EXPECT_TRUE(reports[0][1].toBool());
    EXPECT_TRUE(reports[0][2].toBool());
    EXPECT_EQ(0u, Requests("/kqapi/playQueue"));
    EXPECT_TRUE(child->queueing());

    ASSERT_TRUE(WaitForQueue([&] { return down.size() == 1; }));
    ASSERT_EQ(4, reports.size());
    EXPECT_EQ(2, InfoAt(reports, 1).queue.queue_pos);
    EXPECT_EQ(1, InfoAt(reports, 2).queue.queue_pos);
    for (int i : {1, 2}) {
        EXPECT_EQ("201", InfoAt(reports, i).code);
        EXPECT_FALSE(reports[i][1].toBool());
        EXPECT_TRUE(reports[i][2].toBool());
        EXPECT_EQ("http://web2.example.test/ad?from=wap", InfoAt(reports, i).queue.queue_object.middle.jump_url);
    }
    EXPECT_EQ("200", InfoAt(reports, 3).code);
    EXPECT_EQ(30, InfoAt(reports, 3).queue.expire);
    EXPECT_FALSE(reports[3][2].toBool());
    // The countdown signal carries the same 30 seconds as the last report's expire.
    EXPECT_EQ(30, down[0][0].toInt());
    EXPECT_FALSE(child->queueing());
    EXPECT_FALSE(child->queueTimerActive());
    // Polling has stopped: no further request, no second countdown.
    const size_t polls = Requests("/kqapi/playQueue");
    EXPECT_EQ(3u, polls);
    // 100 ms is five poll intervals of 20 ms, enough for a timer left running to show up as
    // another request.
    QTest::qWait(100);
    EXPECT_EQ(polls, Requests("/kqapi/playQueue"));
    EXPECT_EQ(1, down.size());
    // The widget is not queueing any more: its destruction cancels nothing.
    child.reset();
    EXPECT_EQ(0u, Requests("/kqapi/cancelQueue"));
}

TEST_F(CloudQueueTest, PollsDoNotOverlap) {
    ScriptedReply slow = ScriptedReply::Json(CloudQueue::WaitingReply("q-1", 5));
    slow.delay = std::chrono::milliseconds(300);
    // The script is cleared so that the fixed reply set next answers each poll and no scripted
    // position comes first.
    m_backend.ClearScript("/kqapi/playQueue");
    m_backend.SetReply("/kqapi/playQueue", slow);
    auto child = QueueingChild(5);
    QElapsedTimer t;
    child->startQueue();
    t.start();
    ASSERT_TRUE(WaitForQueue([&] { return Requests("/kqapi/playQueue") >= 3; }));
    // Each poll is sent only after the last one's (delayed) reply.
    EXPECT_GE(t.elapsed(), 600);
}

TEST_F(CloudQueueTest, PortalFinishFirstThenALatePollReportsNothing) {
    ScriptedReply slow = ScriptedReply::Json(CloudQueue::DoneReply("q-1"));
    slow.delay = std::chrono::milliseconds(200);
    m_backend.PushReply("/kqapi/playQueue", slow);
    // With 10 seconds between polls only the first one takes part, so what arrives late can only
    // be its reply.
    auto child = QueueingChild(10000);
    QSignalSpy reports(child.get(), &GameCloudChild::signGameQueueInfo);
    QSignalSpy down(child.get(), &GameCloudChild::signQueueDown);
    child->startQueue();
    // The finish must land while the poll is still out; otherwise the late reply would not be
    // tested.
    ASSERT_TRUE(WaitForQueue([&] { return child->pollInFlight(); }));
    child->slotsQueueFinish("q-portal");
    // The portal's id replaces "q-1", and the late poll's reply, which still names "q-1", must not
    // put it back.
    EXPECT_EQ("q-portal", child->playQueueId());
    ASSERT_EQ(1, down.size());
    ASSERT_EQ(2, reports.size());
    EXPECT_EQ(30, InfoAt(reports, 1).queue.expire);
    EXPECT_EQ("q-portal", InfoAt(reports, 1).queue.play_queue_id);
    ASSERT_TRUE(WaitForQueue([&] { return !child->pollInFlight(); }));
    // Lets signals still waiting in the event loop be delivered before the counts are checked
    // again.
    QTest::qWait(20);
    EXPECT_EQ(1, down.size());
    EXPECT_EQ(2, reports.size());
    EXPECT_EQ("q-portal", child->playQueueId());
    child->slotsQueueFinish("again");  // not queueing: nothing
    EXPECT_EQ(1, down.size());
}

TEST_F(CloudQueueTest, FailedPollEndsTheQueueOnTheStartPage) {
    m_queue->SetPollFailure(500, "x");
    auto child = QueueingChild();
    QSignalSpy reports(child.get(), &GameCloudChild::signGameQueueInfo);
    QSignalSpy show(child.get(), &GameCloudChild::signGameViewShow);
    QSignalSpy progress(child.get(), &GameCloudChild::signStartGameProcess);
    child->startQueue();
    // The first report is the opening one, the second the failure.
    ASSERT_TRUE(WaitForQueue([&] { return reports.size() == 2; }));
    EXPECT_EQ("", InfoAt(reports, 1).code);
    EXPECT_EQ("{}", InfoAt(reports, 1).data);
    EXPECT_FALSE(reports[1][2].toBool());
    // The failed queue brings up the start page: one show signal with false, then the progress
    // text with the back end's message and code.
    ASSERT_EQ(1, show.size());
    EXPECT_FALSE(show[0][0].toBool());
    ASSERT_EQ(1, progress.size());
    EXPECT_EQ(U("排队失败，x[500]"), progress[0][1].toString());
    EXPECT_FALSE(child->queueing());
    EXPECT_FALSE(child->queueTimerActive());
    // 60 ms is three intervals; a timer still running would have sent a second poll.
    QTest::qWait(60);
    EXPECT_EQ(1u, Requests("/kqapi/playQueue"));
}

TEST_F(CloudQueueTest, UnreadableReplyKeepsTheQueueForThePortalsFinish) {
    m_backend.ClearScript("/kqapi/playQueue");
    // The status says waiting but there is no data to read a position from. The widget reports
    // this as code 202 with empty data.
    m_backend.SetReply("/kqapi/playQueue", ScriptedReply::Json(R"({"status":201,"msg":"m","data":null})"));
    auto child = QueueingChild();
    QSignalSpy reports(child.get(), &GameCloudChild::signGameQueueInfo);
    QSignalSpy progress(child.get(), &GameCloudChild::signStartGameProcess);
    QSignalSpy down(child.get(), &GameCloudChild::signQueueDown);
    child->startQueue();
    ASSERT_TRUE(WaitForQueue([&] { return reports.size() == 2; }));
    EXPECT_EQ("202", InfoAt(reports, 1).code);
    EXPECT_EQ("{}", InfoAt(reports, 1).data);
    ASSERT_EQ(1, progress.size());
    EXPECT_EQ(U("排队异常, 内部错误"), progress[0][1].toString());
    // Unlike after a failed poll, the queue stays open while its timer stops. Only
    // slotsQueueFinish can now lead to the countdown.
    EXPECT_TRUE(child->queueing());
    EXPECT_FALSE(child->queueTimerActive());
    child->slotsQueueFinish("q-9");
    EXPECT_EQ(1, down.size());
    EXPECT_FALSE(child->queueing());
}

TEST_F(CloudQueueTest, CancelCountsOnlyAConfirmedReply) {
    // A confirmed cancel leaves nothing for the destructor, so 1 in total. After a 500 the widget
    // still counts as queueing and the destructor tries again, so 2. A stopped server records
    // none.
    struct Case {
        int status;
        bool stopped;  // the back end cannot be reached
        bool result;
        size_t cancelsAfterDestruction;
    } cases[] = {{200, false, true, 1}, {500, false, false, 2}, {200, true, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.stopped ? " unreachable" : ""));
        // Each row needs its own back end, because the last one stops the server and the counts
        // must start at zero.
        gamewidgettest::CloudBackend cloud;
        ASSERT_TRUE(cloud.Start());
        CloudQueue queue(kqservice::CloudGameOptions{});
        queue.Install(cloud.backend);
        queue.SetPositions({9, 9, 9, 9, 9, 9});
        queue.SetCancelReply(c.status, "m");
        T_GameCloudParam p = m_param;
        p.as_url = cloud.backend.HttpUrl();
        auto child = std::unique_ptr<GameCloudChild>(new GameCloudChild(p));
        child->setQueueInterval(10000);
        child->startQueue();
        // Waits until the first poll has been answered. With 10 seconds to the next one, the
        // cancel runs with no poll under way.
        ASSERT_TRUE(WaitForQueue([&] { return !queue.PolledQueues().empty() && !child->pollInFlight(); }));
        if (c.stopped) cloud.backend.Stop();
        EXPECT_EQ(c.result, child->cancelQueue());
        EXPECT_EQ(!c.result, child->queueing());
        child.reset();
        EXPECT_EQ(c.cancelsAfterDestruction, queue.CancelledQueues().size());
        for (const std::string& id : queue.CancelledQueues()) EXPECT_EQ("q-1", id);
    }
}

TEST_F(CloudQueueTest, DestructionWhileQueueingCancelsOnce) {
    m_queue->SetPositions({3, 3, 3});
    auto child = QueueingChild(10000);
    child->startQueue();
    ASSERT_TRUE(WaitForQueue([&] { return Requests("/kqapi/playQueue") == 1 && !child->pollInFlight(); }));
    child.reset();
    // Comparing the whole list checks the id and that the cancel was sent just once.
    EXPECT_EQ(std::vector<std::string>{"q-1"}, m_queue->CancelledQueues());
}

TEST_F(CloudQueueTest, DestructionDuringAPollWaitsForIt) {
    ScriptedReply slow = ScriptedReply::Json(CloudQueue::WaitingReply("q-1", 1));
    slow.delay = std::chrono::milliseconds(120000);
    m_backend.PushReply("/kqapi/playQueue", slow);
    auto child = QueueingChild(10000);
    child->startQueue();
    // The back end must have received the poll before the widget goes, so that the destructor
    // really meets a request in progress.
    ASSERT_TRUE(WaitForQueue([&] { return Requests("/kqapi/playQueue") == 1; }));
    QElapsedTimer t;
    t.start();
    child.reset();  // the poll is cut off, not waited out (the reply would take 2 minutes)
    // The limit is wide for slow machines but still half of the 120 seconds that waiting for the
    // reply would take.
    EXPECT_LT(t.elapsed(), 60000);
    EXPECT_EQ(1u, m_queue->CancelledQueues().size());
}

TEST_F(CloudQueueTest, ReconnectAndTakeOverChecksComeBeforeAnyRequest) {
    // The rows show the checks one by one: no handle, a game already running, and a handle without
    // a user token. The two calls share the messages, while the codes differ in their base, 151
    // for reconnecting and 152 for taking over.
    struct Case {
        bool handle;
        bool running;
        bool token;
        int recon;
        int take;
        const char* msg;
    } cases[] = {{false, false, true, 151001, 152001, "设置参数错误"},
                 {true, true, true, 151002, 152002, "游戏已启动"},
                 {true, false, false, 151003, 152003, "云游戏初始化异常"}};
    for (const Case& c : cases) {
        for (bool take : {false, true}) {
            T_GameCloudParam p = m_param;
            // The values are removed before the widget is built, because it takes its parameters
            // in the constructor.
            if (!c.handle) p.sdk_handle = nullptr;
            if (!c.token) p.user_token.clear();
            GameCloudChild child(p);
            if (c.running) {
                SdkStatusEvent e{50006, "t", SDK_STATUS_TEXT_SIZE};
                GameCloudChild::sdkCallBack(0, &e, &child);
            }
            int code = 0;
            QString msg;
            EXPECT_FALSE(take ? child.takePlayGame(code, msg) : child.reconPlayGame(code, msg));
            EXPECT_EQ(take ? c.take : c.recon, code);
            EXPECT_EQ(U(c.msg), msg);
        }
    }
    EXPECT_TRUE(m_queue->Reconnected().empty());
    EXPECT_TRUE(m_queue->TakenOver().empty());
}

TEST_F(CloudQueueTest, ReconnectAndTakeOverReachTheLibrary) {
    for (bool take : {false, true}) {
        GameCloudChild child(m_param);
        int code = 0;
        QString msg;
        // The handle was never initialised: the library refuses.
        EXPECT_FALSE(take ? child.takePlayGame(code, msg) : child.reconPlayGame(code, msg));
        // Code 4 in each series comes after the back end has agreed: the request was sent, and the
        // library then refused the handle.
        EXPECT_EQ(take ? 152004 : 151004, code);
        EXPECT_EQ(U(take ? "接管游戏失败" : "重连游戏失败"), msg);
        // The start parameter is already filled in when the library refuses, and it names the
        // session to attach to.
        EXPECT_NE(std::string::npos, child.param().start_param.find("\"sc_id\":\"sc-run\""));
        EXPECT_EQ(0, child.sessionState());
    }
    EXPECT_EQ(std::vector<std::string>{"sc-run"}, m_queue->Reconnected());
    EXPECT_EQ(std::vector<std::string>{"sc-run"}, m_queue->TakenOver());

    m_queue->SetAttachFailure(403, "m");
    GameCloudChild child(m_param);
    int code = 0;
    QString msg;
    EXPECT_FALSE(child.reconPlayGame(code, msg));
    // A refusal by the back end is handed on with its own code and message. The start parameter
    // stays empty because the library is never reached.
    EXPECT_EQ(403, code);
    EXPECT_EQ("m", msg);
    EXPECT_TRUE(child.param().start_param.empty());
}

namespace {

std::unique_ptr<GameCloud> Window(const T_GameCloudParam& p) {
    std::unique_ptr<GameCloud> w(new GameCloud(p));
    // The unique_ptr owns the window. If closing also deleted it, the pointer would delete it a
    // second time, and tests could not read the window after its close.
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setCompletionPause(10);
    return w;
}

}  // namespace

TEST_F(CloudQueueTest, CountdownShows30To1AndClosesOnThe31stTick) {
    auto w = Window(m_param);
    QSignalSpy closes(w.get(), &GameView::signGameClose);
    w->startQueueDown();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(1, w->pages()->currentIndex());
    EXPECT_TRUE(w->countdownActive());
    EXPECT_EQ(U("开始启动游戏？"), w->gameInfo()->text());
    // The running countdown wins: it stays at 30 and does not drop to 5.
    w->slotsQueueDown(5);  // a second countdown changes nothing
    EXPECT_EQ(30, w->countdown());
    for (int n = 30; n >= 1; --n) {
        // The loop never returns to the event loop, so the window's own timer cannot add ticks
        // between these calls.
        w->slotsQueueDownTimeout();
        EXPECT_EQ(U("请点击开始游戏（%1S）").arg(n), w->gameInfo()->text());
        EXPECT_EQ(0, closes.size()) << n;
    }
    // Tick 30 showed 1 second, so this is the 31st. It closes the window without showing 0.
    w->slotsQueueDownTimeout();
    EXPECT_EQ(1, closes.size());
    EXPECT_FALSE(w->countdownActive());
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(0u, Requests("/kqapi/cancelQueue"));
}

TEST_F(CloudQueueTest, CountdownTimerTicksAndCancelCloses) {
    auto w = Window(m_param);
    w->setCountdownInterval(5);
    QSignalSpy closes(w.get(), &GameView::signGameClose);
    w->slotsQueueDown(3);
    ASSERT_TRUE(WaitForQueue([&] { return closes.size() == 1; }));
    // From 3 the ticks show 3, 2 and 1, and the fourth closes the window, so the last text stays
    // at 1.
    EXPECT_EQ(U("请点击开始游戏（1S）"), w->gameInfo()->text());

    auto v = Window(m_param);
    QSignalSpy vCloses(v.get(), &GameView::signGameClose);
    v->startQueueDown();
    QTest::mouseClick(v->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(1, vCloses.size());
    EXPECT_EQ(0u, Requests("/kqapi/playGame"));
}

// Window tests that would create the library's game window use a null
// handle: offscreen there is no X window to put it in.
TEST_F(CloudQueueTest, AutoStartRunsTheWholeStart) {
    T_GameCloudParam p = m_param;
    p.isAuto = true;
    p.sdk_handle = nullptr;
    auto w = Window(p);
    w->startQueueDown();
    // The click stops the countdown and returns to the start page. With the null handle the start
    // then ends in 150001.
    QTest::mouseClick(w->startButton(), Qt::LeftButton);
    EXPECT_FALSE(w->countdownActive());
    EXPECT_EQ(0, w->pages()->currentIndex());
    ASSERT_TRUE(WaitForQueue([&] { return w->processInfo()->text().contains("150001"); }));
    EXPECT_EQ(U("启动游戏失败，内部错误[150001]"), w->processInfo()->text());
}

TEST_F(CloudQueueTest, StartAfterAQueueSendsOnePlayRequestForTwoClicks) {
    ScriptedReply slow = ScriptedReply::Json(CloudGame::StatusReply(500, "busy"));
    // The reply takes 1000 ms, so the first start is still waiting when the timer below fires
    // after 50 ms.
    slow.delay = std::chrono::milliseconds(1000);
    m_backend.PushReply("/kqapi/playGame", slow);
    auto w = Window(m_param);
    w->child()->setQueueInterval(10000);
    w->child()->startQueue();
    emit w->signQueueFinish("q-portal");
    ASSERT_TRUE(w->countdownActive());
    // Starts as true on purpose: it turns false only if the timer's code ran, which proves that
    // the second click and the attach calls happened during the first click's start.
    bool attached = true;
    QTimer::singleShot(50, w.get(), [&] {
        QTest::mouseClick(w->startButton(), Qt::LeftButton);
        // When reconGame returns false, takeGame is tried as well, so a false result means that
        // both were refused.
        attached = w->reconGame() || w->takeGame();  // the window is busy
    });
    QTest::mouseClick(w->startButton(), Qt::LeftButton);
    EXPECT_FALSE(attached);
    EXPECT_FALSE(w->countdownActive());
    ASSERT_TRUE(WaitForQueue([&] { return w->processInfo()->text().contains("500"); }));
    EXPECT_EQ(U("启动游戏失败，busy[500]"), w->processInfo()->text());
    EXPECT_EQ(0, w->pages()->currentIndex());
    const auto plays = m_backend.RequestsTo("/kqapi/playGame");
    ASSERT_EQ(1u, plays.size());
    // The start must use the id the portal finished the queue with, not the "q-1" from the
    // parameters.
    EXPECT_EQ("q-portal", PortalSite::FormField(plays[0].body, "play_queue_id"));
    EXPECT_TRUE(m_queue->Reconnected().empty());
    EXPECT_TRUE(m_queue->TakenOver().empty());

    // Start again: the back end plays; the library refuses the never
    // initialised handle, which the start page shows.
    w->slotsQueueDown(30);
    QTest::mouseClick(w->startButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitForQueue([&] { return w->processInfo()->text().contains("150006"); }));
    // The id from the back end's reply has replaced "sc-run" in the window's parameters.
    EXPECT_EQ("sc-1", w->param().sc_id);
}

TEST_F(CloudQueueTest, QueueOnTheWindowPollsThenOpensTheCountdown) {
    m_queue->SetPositions({1});
    auto w = Window(m_param);
    w->child()->setQueueInterval(20);
    QSignalSpy reports(w.get(), &GameCloud::signGameQueueInfo);
    w->child()->startQueue();
    ASSERT_TRUE(WaitForQueue([&] { return w->countdownActive(); }));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(1, w->pages()->currentIndex());
    // One waiting position gives three reports: the opening, position 1 and the finish. The window
    // passes on the ones its child emits.
    ASSERT_EQ(3, reports.size());
    EXPECT_TRUE(reports[0][1].toBool());
    EXPECT_EQ(1, reports[1][0].value<T_QueueInfo>().queue.queue_pos);
    EXPECT_EQ(30, reports[2][0].value<T_QueueInfo>().queue.expire);
}

TEST_F(CloudQueueTest, FailedQueueShowsTheWindowOnItsStartPage) {
    m_queue->SetPollFailure(500, "x");
    auto w = Window(m_param);
    w->child()->setQueueInterval(20);
    w->child()->startQueue();
    // Waiting for the full text and not just for a report makes sure that the window has dealt
    // with the child's signals.
    ASSERT_TRUE(WaitForQueue([&] { return w->processInfo()->text() == U("排队失败，x[500]"); }));
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(0, w->pages()->currentIndex());
    EXPECT_EQ(0, w->progressBar()->value());
}

TEST_F(CloudQueueTest, PortalCancelThroughTheWindow) {
    m_queue->SetPositions({4, 4, 4});
    auto w = Window(m_param);
    w->child()->setQueueInterval(10000);
    w->child()->startQueue();
    ASSERT_TRUE(WaitForQueue([&] { return !m_queue->PolledQueues().empty() && !w->child()->pollInFlight(); }));
    EXPECT_TRUE(w->queueCancel());
    // Destroying the window must not cancel again, since the cancel above was confirmed. The list
    // below therefore holds "q-1" once.
    w.reset();
    EXPECT_EQ(std::vector<std::string>{"q-1"}, m_queue->CancelledQueues());
}

TEST_F(CloudQueueTest, WindowReconnectFailureOnTheStartPage) {
    T_GameCloudParam p = m_param;
    p.sdk_handle = nullptr;
    for (bool take : {false, true}) {
        auto w = Window(p);
        EXPECT_FALSE(take ? w->takeGame() : w->reconGame());
        const QString text = U(take ? "接管游戏失败，设置参数错误[152001]" : "重连游戏失败，设置参数错误[151001]");
        // The text may appear only after the call has returned, so it is waited for; the actual
        // text is printed if it never matches.
        ASSERT_TRUE(WaitForQueue([&] { return w->processInfo()->text() == text; }))
            << w->processInfo()->text().toStdString();
        EXPECT_EQ(0, w->progressBar()->value());
        EXPECT_TRUE(w->isVisible());
        // The failure must clear the busy state, or the window would refuse the next start or
        // attach.
        EXPECT_FALSE(w->busy());
    }
    // Both counts are unsigned, so a sum of zero means that neither request was sent.
    EXPECT_EQ(0u, Requests("/kqapi/reconPlayGame") + Requests("/kqapi/takePlayGame"));
}
