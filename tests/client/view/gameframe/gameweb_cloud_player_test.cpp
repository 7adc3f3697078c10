// A player in a running cloud game, end to end: the real portal view starts a
// game against the local service (back end, message server, game machine),
// and the player's clicks and keys go through the X server (XTest), on an X
// server of the program's own.
//  - a gamepad attached before the start (an SDL virtual pad) is counted in
//    the play request ("input_mode" "1") and in the start command
//    ("gp_num":"1");
//  - a picture-quality change the game machine never answers gives the
//    buttons back after the popup's wait and tells the player, and is
//    neither stored nor saved at the close;
//  - a pick made while the game machine has not yet answered the start's
//    own level: the start's answer is not taken for the pick's (taken,
//    refused or unanswered);
//  - a non-member whose stored level is a member level sees the level in
//    force checked, and a click on the refused level is refused again;
//  - the account assistant on a platform named in words ("Epic Games"):
//    Return on its add page saves the account, and its login reaches the
//    game machine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <SDL.h>

#include <functional>
#include <memory>
#include <string>

#include "../gamesetting/Utf8Text.h"
#include "CloudPortalFixture.h"
#include "GameMachine.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "UsersAccount.h"
#include "VirtualPad.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingassistant.h"
#include "view/gamesetting/gamesettingassistantitem.h"
#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

// X11 last: its macros (None, Bool, Status) clash with Qt's and gtest's names.
#include "XTestInput.h"

using kqservice::PortalSite;

namespace {

using gamesettingtest::U;

class GameWebCloudPlayerTest : public gameframetest::RunningCloudFixture {
protected:
    void SetUp() override {
        RunningCloudFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(input.ok());
        account.Install(backend);  // a user who is no member (is_expire 0)
    }
    void TearDown() override {
        detachPad();
        GameSettingDisplay::setAnswerWaitMs(10000);
        RunningCloudFixture::TearDown();
    }

    // After makeSignedIn: the portal page plays the launch record `json`;
    // the game is shown.
    void playFromPortal(const char* json) {
        machine->SetPicture(320, 180, std::chrono::milliseconds(33));
        ASSERT_EQ("1", call("PlayGame", QStringLiteral("'%1'").arg(QString::fromUtf8(json))));
        ASSERT_TRUE(WaitFor([this] { return view->gameCloud() != nullptr; }));
        cloud = view->gameCloud();
        ASSERT_TRUE(WaitFor([&] { return cloud && cloud->child()->gameShown(); }, 40000));
    }

    // --- what the player does
    void click(QWidget* w) {
        ASSERT_NE(nullptr, w);
        const QPoint p = w->mapToGlobal(w->rect().center());
        input.Click(p.x(), p.y());
    }
    QAbstractButton* barButton(const char* name) const {
        return cloud->toolBar()->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    // The folded tool bar unfolds on a click.
    void unfoldBar() {
        ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
        QAbstractButton* display = barButton("btnGSDisplay");
        ASSERT_NE(nullptr, display);
        click(barButton("btnGSSet2"));
        ASSERT_TRUE(WaitFor([&] { return display->isVisible(); }, 10000)) << "the tool bar did not unfold";
    }
    GameSettingDisplay* openQuality() {
        unfoldBar();
        if (HasFatalFailure()) return nullptr;
        click(barButton("btnGSDisplay"));
        GameSettingDisplay* popup = nullptr;
        EXPECT_TRUE(WaitFor(
            [&] {
                popup = cloud->findChild<GameSettingDisplay*>();
                return popup && popup->isVisible();
            },
            10000))
            << "no quality popup";
        return popup;
    }
    static bool allEnabled(GameSettingDisplay* popup, bool enabled) {
        for (QAbstractButton* b : popup->buttons()->buttons()) {
            if (b->isEnabled() != enabled) return false;
        }
        return true;
    }

    // --- a gamepad, as SDL counts it (SDL's own locks guard the call)
    void attachPad() {
        const int index = testsupport::AttachVirtualPad("player test pad");
        ASSERT_GE(index, 0) << SDL_GetError();
        padInstance = SDL_JoystickGetDeviceInstanceID(index);
    }
    void detachPad() {
        if (padInstance < 0) return;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == padInstance) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        padInstance = -1;
    }

    testsupport::XTestInput input;
    kqservice::UsersAccount account;
    SDL_JoystickID padInstance = -1;
};

}  // namespace

TEST_F(GameWebCloudPlayerTest, AnAttachedPadIsCountedInThePlayRequestAndTheStartCommand) {
    makeSignedIn();
    ASSERT_FALSE(HasFailure());
    // The session library has SDL up once it is logged in.
    attachPad();
    ASSERT_FALSE(HasFailure());
    playFromPortal("{\"game_key\":\"cloud-demo\",\"type\":1}");
    ASSERT_FALSE(HasFailure());
    const auto plays = backend.RequestsTo("/kqapi/playGame");
    ASSERT_EQ(1u, plays.size());
    EXPECT_EQ("1", PortalSite::FormField(plays[0].body, "input_mode"));  // the pad input mode
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("start_game").size() == 1; }));
    const std::string start = machine->ReceivedWithId("start_game")[0].text;
    EXPECT_NE(std::string::npos, start.find("\"gp_num\":\"1\"")) << start;
}

TEST_F(GameWebCloudPlayerTest, AQualityChangeThatGetsNoAnswerGivesTheButtonsBackAndTellsThePlayer) {
    GameSettingDisplay::setAnswerWaitMs(500);
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "8"}});
    machine->SetAnswer("set_rate_level", false);  // a silent game machine
    startGame();
    ASSERT_FALSE(HasFailure());
    GameSettingDisplay* popup = openQuality();
    ASSERT_NE(nullptr, popup);
    ASSERT_EQ(8, popup->buttons()->checkedId());

    int asked = 0;
    bool lockedWhileAsking = false;
    QObject::connect(popup, &GameSettingDisplay::signVideoLevel, popup, [&](int level, int, int) {
        asked = level;
        lockedWhileAsking = allEnabled(popup, false);
    });
    const size_t sent = machine->ReceivedWithId("set_rate_level").size();
    click(popup->button(7));
    ASSERT_TRUE(WaitFor([&] { return asked == 7; }, 10000)) << "the click did not ask for 标准";
    EXPECT_TRUE(lockedWhileAsking);
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_rate_level").size() > sent; }));

    // No answer comes: after the wait the buttons are back, the level in
    // force is checked, and the player is told.
    ASSERT_TRUE(WaitFor([&] { return allEnabled(popup, true); }, 20000)) << "the buttons stayed locked";
    EXPECT_EQ(8, popup->buttons()->checkedId());
    ASSERT_TRUE(WaitFor([&] { return tips.contains(U("切换 标清 画质无应答，未生效")); }, 10000))
        << tips.join("|").toStdString();

    // And the popup takes the next click.
    asked = 0;
    click(popup->button(6));
    EXPECT_TRUE(WaitFor([&] { return asked == 6; }, 10000)) << "the popup stayed locked";
}

// A change nobody answers changes nothing that lasts: the stored level and
// the level in force stay, the back end is asked for the level once (for
// its configuration) and never told of it again, and the close saves the
// level that was in force.
TEST_F(GameWebCloudPlayerTest, AQualityChangeNobodyAnswersIsNeitherStoredNorSaved) {
    GameSettingDisplay::setAnswerWaitMs(500);
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "8"}});
    machine->SetAnswer("set_rate_level", false);  // a silent game machine
    startGame();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return cloud->child()->userInfoLoaded(); }));
    GameSettingDisplay* popup = openQuality();
    ASSERT_NE(nullptr, popup);
    ASSERT_EQ(8, popup->buttons()->checkedId());
    const size_t grades = backend.RequestsTo("/kqapi/displayGrade").size();
    const size_t sent = machine->ReceivedWithId("set_rate_level").size();

    click(popup->button(6));
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_rate_level").size() > sent; }, 10000))
        << "the click did not reach the game machine";
    ASSERT_TRUE(WaitFor([&] { return tips.contains(U("切换 光速 画质无应答，未生效")); }, 20000))
        << tips.join("|").toStdString();
    EXPECT_EQ(8, popup->buttons()->checkedId());
    EXPECT_EQ(8, cloud->child()->userInfo().display_grade);
    EXPECT_EQ(8, cloud->child()->videoLevel());
    const auto asked = backend.RequestsTo("/kqapi/displayGrade");
    ASSERT_EQ(grades + 1, asked.size());
    EXPECT_EQ("6", PortalSite::FormField(asked.back().body, "display_grade"));

    // The close saves the level in force and tells the back end of no other.
    cloud->slotsClose();
    ASSERT_TRUE(WaitFor([&] { return cloud.isNull(); }, 40000));
    const auto saved = backend.RequestsTo("/users/saveUserConfig");
    ASSERT_EQ(1u, saved.size());
    EXPECT_EQ("8", PortalSite::FormField(saved[0].body, "display_grade"));
    EXPECT_EQ("8", controls.UserConfig(kqservice::PortalOptions().userToken)["display_grade"]);
    EXPECT_EQ(grades + 1, backend.RequestsTo("/kqapi/displayGrade").size());
}

namespace {

// The game machine's answer to the player's pick, when it comes after its
// answer to the start's own level: taken, refused, or none at all.
struct PickAnswer {
    const char* name;
    int code;          // the game machine's reply code
    bool answered;     // false: no reply at all
    int levelAfter;    // the level in force, checked and stored in the end
    const char* tip;   // what the player is told of the pick
};
const PickAnswer kPickAnswers[] = {
    {"Taken", 200, true, 6, "已为您切换 光速 画质"},
    {"Refused", 500, true, 7, "切换 光速 画质失败[50019]"},
    {"Unanswered", 0, false, 7, "切换 光速 画质无应答，未生效"},
};

class GameWebCloudPickBeforeTheStartsLevelTest : public GameWebCloudPlayerTest,
                                                 public ::testing::WithParamInterface<PickAnswer> {};

}  // namespace

// The start asks the game machine for the stored 标清 (7); the player picks
// 光速 (6) in the popup while the game machine has not yet answered the
// start, and its answers then come in the order of the requests. The first
// is the start's: the game is at 7 and the player is told so, while the
// popup still waits for its own. The pick's answer alone decides what the
// popup shows for the pick: the level in force, the checked button and the
// stored level are the game's in the end.
TEST_P(GameWebCloudPickBeforeTheStartsLevelTest, TheStartsAnswerIsNotTakenForThePick) {
    const PickAnswer& c = GetParam();
    if (!c.answered) GameSettingDisplay::setAnswerWaitMs(1000);
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "7"}});
    testsupport::HeldRelease& stored = heldReply();
    kqservice::ScriptedReply storedReply = kqservice::ScriptedReply::Json(
        kqservice::CloudControls::LevelReply(kqservice::CloudControls::LevelConfig("sc-1", "7")));
    storedReply.release = stored.future();
    backend.PushReply("/kqapi/displayGrade", storedReply);  // the pick's goes to the fixture's handler
    machine->PushReply("set_rate_level", 200);              // the start's level
    machine->PushReply("set_rate_level", c.code, c.code == 200 ? "success" : "refused", c.answered);
    ASSERT_NO_FATAL_FAILURE(showGame());
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return backend.RequestsTo("/kqapi/displayGrade").size() == 1; }));
    // The game machine reads nothing for now; the start's level is sent.
    machine->HoldSignalling(true);
    stored.release();
    ASSERT_TRUE(WaitFor([&] { return !cloud->child()->storedVideoLevelAsked(); }));

    GameSettingDisplay* popup = openQuality();
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(8, popup->buttons()->checkedId());  // the launch level: nothing answered yet
    click(popup->button(6));
    ASSERT_TRUE(WaitFor([&] { return backend.RequestsTo("/kqapi/displayGrade").size() == 2; }, 10000))
        << "the click did not ask for 光速";
    EXPECT_EQ(6, popup->pendingLevel());
    machine->HoldSignalling(false);
    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("set_rate_level").size() == 2; }));
    const auto sent = machine->ReceivedWithId("set_rate_level");
    EXPECT_NE(std::string::npos, sent[0].text.find("display_grade\\\":\\\"7")) << sent[0].text;
    EXPECT_NE(std::string::npos, sent[1].text.find("display_grade\\\":\\\"6")) << sent[1].text;

    EXPECT_TRUE(WaitFor([&] { return tips.contains(U("已为您切换 标清 画质")); }, 10000))
        << "the start's answer was not told as its own: " << tips.join("|").toStdString();
    ASSERT_TRUE(WaitFor([&] { return tips.contains(U(c.tip)); }, 10000)) << tips.join("|").toStdString();
    ASSERT_TRUE(WaitFor([&] { return popup->pendingLevel() == 0 && allEnabled(popup, true); }));
    EXPECT_TRUE(WaitFor([&] { return popup->buttons()->checkedId() == c.levelAfter; }, 5000))
        << "checked " << popup->buttons()->checkedId();
    EXPECT_EQ(c.levelAfter, cloud->child()->videoLevel());
    EXPECT_TRUE(WaitFor([&] { return cloud->child()->userInfo().display_grade == c.levelAfter; }, 5000))
        << "stored " << cloud->child()->userInfo().display_grade;
    if (c.levelAfter != 6) {
        EXPECT_FALSE(tips.contains(U("已为您切换 光速 画质"))) << tips.join("|").toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, GameWebCloudPickBeforeTheStartsLevelTest, ::testing::ValuesIn(kPickAnswers),
                         [](const ::testing::TestParamInfo<PickAnswer>& info) { return info.param.name; });

TEST_F(GameWebCloudPlayerTest, ANonMembersStoredMemberLevelIsNeverShownAsTheLevelInForce) {
    controls.SetUserConfig(kqservice::PortalOptions().userToken, {{"display_grade", "9"}});
    startGame();
    ASSERT_FALSE(HasFailure());
    // The start asks for the stored 超清, which a non-member is refused.
    const QString refused = U("会员才允许切换至 超清 画质");
    ASSERT_TRUE(WaitFor([&] { return tips.contains(refused); })) << tips.join("|").toStdString();
    const size_t grades = backend.RequestsTo("/kqapi/displayGrade").size();

    GameSettingDisplay* popup = openQuality();
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(8, popup->buttons()->checkedId()) << "the checked level is not the one in force";
    EXPECT_EQ(8, cloud->child()->videoLevel());

    // A click on 超清 asks for it, and is refused again with the tip.
    const int before = tips.count(refused);
    click(popup->button(9));
    ASSERT_TRUE(WaitFor([&] { return tips.count(refused) > before; }, 10000)) << "the click on 超清 did nothing";
    EXPECT_TRUE(WaitFor([&] { return popup->buttons()->checkedId() == 8 && allEnabled(popup, true); }, 10000));
    EXPECT_EQ(grades, backend.RequestsTo("/kqapi/displayGrade").size());  // nothing asked of the back end
}

TEST_F(GameWebCloudPlayerTest, TheAssistantOnAPlatformNamedInWordsSavesOnReturnAndLogsIn) {
    makeSignedIn();
    ASSERT_FALSE(HasFailure());
    playFromPortal("{\"game_key\":\"cloud-demo\",\"type\":1,\"game_platform\":\"Epic Games\"}");
    ASSERT_FALSE(HasFailure());
    unfoldBar();
    ASSERT_FALSE(HasFailure());

    // The dialog runs modally: the player's steps run from inside its loop.
    bool saved = false, stayedOpen = false, closedAfterLogin = false, finished = false;
    QString listed;
    std::function<void(GameSettingAssistant*)> steps = [&](GameSettingAssistant* d) {
        QPointer<GameSettingAssistant> dlg(d);
        if (!WaitFor([&] { return dlg && dlg->isActiveWindow(); }, 10000)) return;
        auto row = [&](int r) {
            return qobject_cast<GameSettingAssistantItem*>(dlg->list()->itemWidget(dlg->list()->item(r)));
        };
        click(row(0)->addButton());
        if (!WaitFor([&] { return dlg && dlg->userEdit()->isVisible(); }, 10000)) return;
        click(dlg->userEdit());
        if (!WaitFor([&] { return dlg && dlg->userEdit()->hasFocus(); }, 10000)) return;
        input.Type("player one");
        input.Key(XK_Tab);
        input.Type("secret9");
        if (!WaitFor([&] { return dlg && dlg->passwordEdit()->text() == QLatin1String("secret9"); }, 10000)) return;
        input.Key(XK_Return);
        saved = WaitFor([&] { return !dlg || dlg->list()->count() == 2; }, 10000) && dlg;
        stayedOpen = dlg && dlg->isVisible();
        if (!saved || !stayedOpen) return;
        listed = row(0)->userLabel()->text();
        click(row(0)->loginButton());
        closedAfterLogin = WaitFor([&] { return !dlg || !dlg->isVisible(); }, 10000);
    };
    std::function<void(GameSettingAssistant*)> play = [&](GameSettingAssistant* d) {
        if (d) steps(d);
        finished = true;
    };
    auto* poll = new QTimer;
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, play, deadline] {
        auto* d = qobject_cast<GameSettingAssistant*>(QApplication::activeModalWidget());
        if (!d && deadline->elapsed() < 20000) return;
        poll->stop();
        poll->deleteLater();
        play(d);
    });
    poll->start(10);
    click(barButton("btnGSAssistant"));
    ASSERT_TRUE(WaitFor([&] { return finished; }, 90000));
    EXPECT_TRUE(saved) << "Return did not save the account";
    EXPECT_TRUE(stayedOpen) << "Return closed the assistant";
    EXPECT_EQ(QStringLiteral("player one"), listed);
    ASSERT_TRUE(closedAfterLogin);

    ASSERT_TRUE(WaitFor([&] { return machine->ReceivedWithId("runas").size() == 1; }, 10000))
        << "no login reached the game machine";
    const QJsonObject runas =
        QJsonDocument::fromJson(QByteArray::fromStdString(machine->ReceivedWithId("runas")[0].text)).object();
    EXPECT_EQ(QStringLiteral("kqshell://Epic Games"), runas.value("run_path").toString());
}
