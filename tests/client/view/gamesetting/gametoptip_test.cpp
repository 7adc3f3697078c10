// The account strip offscreen against the local service's "/users/account":
// its form, the first poll and the interval, the figures and the membership
// value it reports, failed polls that change nothing, the recharge button,
// and the poll running off the GUI thread.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <future>
#include <memory>

#include "AccountServiceFixture.h"
#include "BackendServer.h"
#include "QtWaitFor.h"
#include "UsersAccount.h"
#include "other/httpclient.h"
#include "view/gamesetting/gametoptip.h"

using kqservice::AccountFigures;
using kqservice::ScriptedReply;
using kqservice::UsersAccount;
using testsupport::WaitForQt;

namespace {

class GameTopTipTest : public gamesettingtest::AccountServiceFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AccountServiceFixture::SetUp());
        record.os = "linux";
        // Polls at once and then only when a test asks.
        GameTopTip::setPollTimes(1, 3600000);
    }
    void TearDown() override {
        owner.reset();
        GameTopTip::setPollTimes(500, 60000);
        AccountServiceFixture::TearDown();
    }
    GameTopTip* makeStrip() {
        owner.reset(new QWidget);
        return new GameTopTip(record, owner.get());
    }
    size_t polls() const { return backend.RequestsTo("/users/account").size(); }

    std::unique_ptr<QWidget> owner;
};

}  // namespace

TEST_F(GameTopTipTest, FormBeforeTheFirstPoll) {
    GameTopTip::setPollTimes(3600000, 3600000);
    GameTopTip* strip = makeStrip();
    EXPECT_EQ(QStringLiteral("GameTopTip"), strip->objectName());
    EXPECT_EQ(QStringLiteral("GameTopTip"), strip->windowTitle());
    EXPECT_EQ(QSize(382, 34), strip->size());
    EXPECT_TRUE(strip->windowFlags() & Qt::FramelessWindowHint);
    // A tool window of the game window (off the task list and Alt+Tab).
    EXPECT_EQ(Qt::Tool, strip->windowType());
    EXPECT_TRUE(strip->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(strip->isVisible());
    for (const char* name : {"labGTTZuanValue", "labGTTZuanValue2", "labGTTTimeValue"}) {
        auto* l = strip->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(nullptr, l) << name;
        EXPECT_EQ(QStringLiteral("--"), l->text());
    }
    for (const char* name : {"labGTTZuan", "labGTTZuan2", "labGTTTime"}) {
        auto* l = strip->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(nullptr, l) << name;
        EXPECT_EQ(QSize(19, 19), l->minimumSize());
        EXPECT_EQ(QSize(19, 19), l->maximumSize());
    }
    ASSERT_NE(nullptr, strip->findChild<QWidget*>("widgetGTTBackground"));
    EXPECT_EQ(QString::fromUtf8("充值"), strip->rechargeButton()->text());
    EXPECT_EQ(QStringLiteral("btnGTTChongzhi"), strip->rechargeButton()->objectName());
    EXPECT_EQ(3600000, strip->pollTimer()->interval());
    EXPECT_TRUE(strip->pollTimer()->isActive());
    EXPECT_FALSE(strip->pollTimer()->isSingleShot());

    // Recharge before any poll: the membership value 0 as text; no request.
    QSignalSpy recharge(strip, &GameTopTip::signLaunchRechargePage);
    QTest::mouseClick(strip->rechargeButton(), Qt::LeftButton);
    ASSERT_EQ(1, recharge.count());
    EXPECT_EQ(QStringLiteral("0"), recharge[0][0].toString());
    EXPECT_EQ(0u, polls());
}

TEST_F(GameTopTipTest, APollShowsTheFiguresAndReportsTheMembership) {
    AccountFigures f;
    f.freeTimes = 3599;
    f.gold = 12;
    f.coins = 5;
    f.isExpire = 20270101;
    account.SetAccount(f);
    GameTopTip* strip = makeStrip();
    QSignalSpy users(strip, &GameTopTip::signUsersUpdate);
    ASSERT_TRUE(WaitForQt([&] { return users.count() == 1; }));
    EXPECT_EQ(20270101, users[0][0].toInt());
    EXPECT_EQ(20270101, strip->expire());
    EXPECT_EQ(QStringLiteral("5"), strip->coinsLabel()->text());
    EXPECT_EQ(QStringLiteral("12"), strip->goldLabel()->text());
    EXPECT_EQ(QString::fromUtf8("剩余59分钟"), strip->minutesLabel()->text());
    ASSERT_EQ(1u, polls());
    const std::string body = backend.RequestsTo("/users/account")[0].body;
    EXPECT_EQ(HttpClient::formBody(GameTopTipWire::form(record)), body);

    // The recharge button hands on the stored value.
    QSignalSpy recharge(strip, &GameTopTip::signLaunchRechargePage);
    QTest::mouseClick(strip->rechargeButton(), Qt::LeftButton);
    ASSERT_EQ(1, recharge.count());
    EXPECT_EQ(QStringLiteral("20270101"), recharge[0][0].toString());

    // The next tick of the timer polls again, also while the strip is
    // hidden; figures given as texts read like numbers.
    account.SetReply(R"({"status":200,"msg":"ok","data":{"free_times":"0","gold":"120","coins":"1","is_expire":"0"}})");
    strip->hide();
    QMetaObject::invokeMethod(strip->pollTimer(), "timeout", Qt::DirectConnection);
    ASSERT_TRUE(WaitForQt([&] { return users.count() == 2; }));
    EXPECT_EQ(0, users[1][0].toInt());
    EXPECT_EQ(QStringLiteral("1"), strip->coinsLabel()->text());
    EXPECT_EQ(QStringLiteral("120"), strip->goldLabel()->text());
    EXPECT_EQ(QString::fromUtf8("剩余0分钟"), strip->minutesLabel()->text());
    EXPECT_TRUE(strip->pollTimer()->isActive());
}

TEST_F(GameTopTipTest, FailedPollsChangeNothingAndReportNothing) {
    GameTopTip* strip = makeStrip();
    QSignalSpy users(strip, &GameTopTip::signUsersUpdate);
    ASSERT_TRUE(WaitForQt([&] { return users.count() == 1; }));
    ASSERT_EQ(QStringLiteral("12"), strip->coinsLabel()->text());

    const char* replies[] = {
        R"({"status":200,"msg":"ok","data":{"free_times":1,"gold":2,"coins":3}})",  // no is_expire
        R"({"status":403,"msg":"no"})",
        R"({"msg":"ok","data":{"free_times":1,"gold":2,"coins":3,"is_expire":4}})",
        "not json",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        account.SetReply(reply);
        const size_t before = polls();
        strip->slotsUserInfoTimer();
        ASSERT_TRUE(WaitForQt([&] { return polls() == before + 1 && !strip->polling(); }));
        EXPECT_EQ(1, users.count());
        EXPECT_EQ(QStringLiteral("12"), strip->coinsLabel()->text());
        EXPECT_EQ(QStringLiteral("30"), strip->goldLabel()->text());
        EXPECT_EQ(QString::fromUtf8("剩余120分钟"), strip->minutesLabel()->text());
        EXPECT_EQ(0, strip->expire());
    }
    // An HTTP failure and a back end that is not there.
    account.SetReply("");
    backend.PushReply("/users/account", ScriptedReply::Json("{}", 502));
    const size_t before = polls();
    strip->slotsUserInfoTimer();
    ASSERT_TRUE(WaitForQt([&] { return polls() == before + 1 && !strip->polling(); }));
    backend.Stop();
    strip->slotsUserInfoTimer();
    ASSERT_TRUE(WaitForQt([&] { return !strip->polling(); }));
    EXPECT_EQ(1, users.count());
    EXPECT_EQ(QStringLiteral("12"), strip->coinsLabel()->text());
}

TEST_F(GameTopTipTest, TheGuiThreadRunsOnWhileAPollWaitsAndOnePollRunsAtATime) {
    std::promise<void> release;
    ScriptedReply held = ScriptedReply::Json(UsersAccount::AccountReply(AccountFigures()));
    held.release = release.get_future().share();
    backend.PushReply("/users/account", held);
    GameTopTip* strip = makeStrip();
    QSignalSpy users(strip, &GameTopTip::signUsersUpdate);
    ASSERT_TRUE(WaitForQt([&] { return polls() == 1; }));
    EXPECT_TRUE(strip->polling());
    // The GUI thread keeps handling events while the back end holds the
    // reply: a timer fires, and ticks meanwhile send nothing more.
    bool ticked = false;
    QTimer::singleShot(1, [&] { ticked = true; });
    ASSERT_TRUE(WaitForQt([&] { return ticked; }));
    strip->slotsUserInfoTimer();
    QMetaObject::invokeMethod(strip->pollTimer(), "timeout", Qt::DirectConnection);
    EXPECT_EQ(0, users.count());
    release.set_value();
    ASSERT_TRUE(WaitForQt([&] { return users.count() == 1; }));
    EXPECT_FALSE(strip->polling());
    EXPECT_EQ(1u, polls());
}

TEST_F(GameTopTipTest, AReplyAfterTheStripIsGoneIsDropped) {
    std::promise<void> release;
    ScriptedReply held = ScriptedReply::Json(UsersAccount::AccountReply(AccountFigures()));
    held.release = release.get_future().share();
    backend.PushReply("/users/account", held);
    GameTopTip* strip = makeStrip();
    int reports = 0;
    QObject::connect(strip, &GameTopTip::signUsersUpdate, [&reports](int) { ++reports; });
    ASSERT_TRUE(WaitForQt([&] { return polls() == 1; }));
    owner.reset();  // the strip goes with its window while the poll is out
    release.set_value();
    // The worker finishes; nothing of the strip is touched (ASan would see
    // it), and the queued result has no receiver.
    QThreadPool::globalInstance()->waitForDone(30000);
    QTest::qWait(20);
    EXPECT_EQ(0, reports);
}
