// The game-account assistant dialog offscreen, over a real per-user settings
// file with data protection:
// load, add, change, delete (asked), the full-list and empty-field notices,
// and a login's signRunas. Questions are real GameMessages answered inside
// their own modal loops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PlayerFolders.h"
#include "Utf8Text.h"
#include "config/config.h"
#include "other/gamemessage.h"
#include "view/gamesetting/gamesettingassistant.h"
#include "view/gamesetting/gamesettingassistantitem.h"
#include "view/gamesetting/gamesettingassistantstore.h"
#include "view/gamesetting/gamesettingassistantwire.h"

namespace {

using gamesettingtest::U;

// Drives the assistant dialog through its own buttons and compares what it shows with what the
// store reads back. A test first seeds the store, then calls open() to build a dialog over that
// list, and clicks row or page buttons from there. A click that brings up a question does not
// return until the question is closed, so AnswerNextQuestion has to be called before the click.
// The Question it returns is filled in from inside the modal loop and is read once the click is
// over.
T_AssistantAccount Account(const char* user, const char* password) {
    T_AssistantAccount a;
    a.user = U(user);
    a.password = U(password);
    return a;
}

// What the next question showed, once it has been answered.
struct Question {
    // Stays false if no box turned up before the deadline. The other fields are then still at
    // their defaults, so tests assert this one first.
    bool seen = false;
    QString title, content;
    bool cancelShown = false, okShown = false, rechargeShown = false;
};

// Answers the next GameMessage that runs modally: "确定" (ok) or "取消".
// The timer polls inside the message's own loop and gives up at the
// deadline.
std::shared_ptr<Question> AnswerNextQuestion(bool ok) {
    // Shared between the caller and the timer's lambda, because the answer is given long after
    // this function has returned.
    auto q = std::make_shared<Question>();
    auto* poll = new QTimer;
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    // The timer is also the context object, so the connection and its captures go away with it.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, q, ok, deadline] {
        // The cast gives null for no modal widget and also for a modal widget of another class, so
        // polling goes on in both cases.
        auto* box = qobject_cast<GameMessage*>(QApplication::activeModalWidget());
        if (!box && deadline->elapsed() < 20000) return;
        // One call answers one question: the timer is stopped before the click, so a second box
        // would need a second call. It is removed with deleteLater because this code runs inside
        // the timer's own signal, where deleting it at once would destroy the lambda being
        // executed.
        poll->stop();
        poll->deleteLater();
        if (!box) return;
        // Everything is copied out before the click, since the click ends the box's loop and the
        // box need not live on after that.
        q->seen = true;
        q->title = box->titleLabel()->text();
        q->content = box->contentLabel()->text();
        q->cancelShown = !box->cancelButton()->isHidden();
        q->okShown = !box->okButton()->isHidden();
        q->rechargeShown = !box->rechargeButton()->isHidden();
        QTest::mouseClick(ok ? box->okButton() : box->cancelButton(), Qt::LeftButton);
    });
    // Ticks are delivered only by a running event loop. Started ahead of the click, the timer
    // simply waits until the message's loop is there to run it.
    poll->start(5);
    return q;
}

// Holds one dialog and its owner widget over a player folder of its own. Nothing is opened in
// advance, so that a test can fill the store first.
class AssistantDialogTest : public ::testing::Test {
protected:
    // The dialog goes before its owner. A Qt parent deletes its children, so releasing the owner
    // first would delete the dialog and leave dlg to delete it a second time.
    void TearDown() override {
        dlg.reset();
        owner.reset();
    }
    // May be called again within a test: the former dialog and owner are dropped in the same order
    // as in TearDown, and the new dialog has to take its rows from the store.
    void open(const char* platform = "steam") {
        dlg.reset();
        owner.reset(new QWidget);
        dlg.reset(new GameSettingAssistant(U(platform), owner.get()));
    }
    // Counts the add row too: with three accounts stored, row(3) is the add row. The result is
    // null if the item has no row widget of this class.
    GameSettingAssistantItem* row(int r) const {
        return qobject_cast<GameSettingAssistantItem*>(dlg->list()->itemWidget(dlg->list()->item(r)));
    }
    // The assertion leaves only this helper, not the calling test. The mouse click runs the
    // connected slots before it returns, including any modal loop they start.
    void click(QPushButton* b) const {
        ASSERT_NE(nullptr, b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Reads through the store and not through the dialog, so it shows what was really saved. The
    // load result is dropped; callers check the size instead.
    QVector<T_AssistantAccount> stored() const {
        QVector<T_AssistantAccount> a;
        GameSettingAssistantStore::load(a);
        return a;
    }
    // Page 0 is the list and page 1 the edit page. Empty fields belong to this state: no name or
    // password may stay behind on the hidden edit page.
    void expectListPage() const {
        EXPECT_EQ(0, dlg->pages()->currentIndex());
        EXPECT_EQ(U("上号助手"), dlg->titleLabel()->text());
        EXPECT_TRUE(dlg->userEdit()->text().isEmpty());
        EXPECT_TRUE(dlg->passwordEdit()->text().isEmpty());
    }
    // Rows 0.. show the users, then the add row last.
    void expectRows(const QStringList& users) const {
        // Stops here on a wrong count, because the loop below would otherwise ask for rows that do
        // not exist.
        ASSERT_EQ(users.size() + 1, dlg->list()->count());
        for (int i = 0; i < users.size(); ++i) {
            ASSERT_NE(nullptr, row(i));
            EXPECT_EQ(users[i], row(i)->userLabel()->text()) << i;
            // Tests isHidden, not isVisible: most tests never show the dialog, and then isVisible
            // is false for every child, whichever panel the row has chosen.
            EXPECT_TRUE(row(i)->addPanel()->isHidden()) << i;
            EXPECT_EQ(44, dlg->list()->item(i)->sizeHint().height());
        }
        ASSERT_NE(nullptr, row(users.size()));
        EXPECT_TRUE(row(users.size())->accountPanel()->isHidden());
        EXPECT_FALSE(row(users.size())->addPanel()->isHidden());
    }

    // Declared first and therefore destroyed last, so the player's folder outlasts the dialog that
    // works on it.
    gamesettingtest::PlayerFolders player;
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<GameSettingAssistant> dlg;
};

}  // namespace

// --- the dialog -------------------------------------------------------------------

TEST_F(AssistantDialogTest, NothingStoredShowsOnlyTheAddRowWhichOpensAnEmptyEditPage) {
    open();
    EXPECT_EQ(QString("GameSettingAssistant"), dlg->windowTitle());
    EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dlg->testAttribute(Qt::WA_TranslucentBackground));
    expectListPage();
    expectRows({});
    EXPECT_EQ(0, dlg->editMode());
    EXPECT_EQ(QLineEdit::Password, dlg->passwordEdit()->echoMode());
    // Qt numbers inherited methods first, then the class's own signals, then its slots. With
    // QDialog's count as base, signRunas must be base + 0 and slotsGSATSave() base + 7; a changed
    // signature gives -1 and a changed order gives another index.
    const int base = QDialog::staticMetaObject.methodCount();
    const char* order[] = {"signRunas(const char*,int,const char*,int)",
                           "slotsGSATClose()",
                           "slotsGSATAdd(QListWidgetItem*)",
                           "slotsGSATIDel(QListWidgetItem*)",
                           "slotsGSATILogin(QListWidgetItem*)",
                           "slotsGSATIEdit(QListWidgetItem*)",
                           "slotsGSATCancel()",
                           "slotsGSATSave()"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(base + i, dlg->metaObject()->indexOfMethod(order[i])) << order[i];
    click(row(0)->addButton());
    EXPECT_EQ(1, dlg->pages()->currentIndex());
    EXPECT_EQ(U("添加账号"), dlg->titleLabel()->text());
    EXPECT_EQ(1, dlg->editMode());
    EXPECT_TRUE(dlg->userEdit()->text().isEmpty());
    EXPECT_TRUE(dlg->passwordEdit()->text().isEmpty());
}

TEST_F(AssistantDialogTest, ThreeStoredAreListedInOrderAndAFourthIsRefused) {
    // The name "u|2" contains the separator of the older joined list, so a wrong split would show
    // up as wrong rows.
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("u1", "p1"), Account("u|2", "p2"), Account("u3", "p3")}));
    open();
    expectRows({"u1", "u|2", "u3"});
    // The raw text is kept for comparison, because a list that was saved again with the same
    // accounts would look equal once loaded.
    const std::string before = GameSettingAssistantStore::storedText();
    auto q = AnswerNextQuestion(true);
    click(row(3)->addButton());
    ASSERT_TRUE(q->seen);
    EXPECT_EQ(U("账号存储已满"), q->title);
    EXPECT_EQ(U("最多可存储3个账号，请删除后再添加"), q->content);
    EXPECT_TRUE(q->okShown && q->cancelShown && !q->rechargeShown);
    expectListPage();
    EXPECT_EQ(0, dlg->editMode());
    EXPECT_EQ(before, GameSettingAssistantStore::storedText());
}

// Covers a missing name, a missing password and both missing. The refusal must leave the user on
// the edit page with the typed text intact.
TEST_F(AssistantDialogTest, AnEmptyFieldIsRefusedAndNothingIsStored) {
    open();
    const struct {
        const char* user;
        const char* password;
    } cases[] = {{"", "pw"}, {"name", ""}, {"", ""}};
    for (const auto& c : cases) {
        click(row(0)->addButton());
        dlg->userEdit()->setText(U(c.user));
        dlg->passwordEdit()->setText(U(c.password));
        auto q = AnswerNextQuestion(true);
        click(dlg->saveButton());
        ASSERT_TRUE(q->seen) << c.user;
        EXPECT_EQ(U("账号内容"), q->title);
        EXPECT_EQ(U("账号或密码不能为空"), q->content);
        EXPECT_EQ(1, dlg->pages()->currentIndex());
        EXPECT_EQ(U(c.user), dlg->userEdit()->text());
        EXPECT_EQ(U(c.password), dlg->passwordEdit()->text());
        EXPECT_EQ("", GameSettingAssistantStore::storedText());
        // Returns to the list page, where the next round clicks the add row again.
        click(dlg->cancelButton());
        expectListPage();
    }
    expectRows({});
}

TEST_F(AssistantDialogTest, AnAddedAccountGoesBeforeTheAddRowAndIsStoredProtected) {
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("u1", "p1"), Account("u2", "p2")}));
    open();
    click(row(2)->addButton());
    // A name with non-ASCII letters, the old separator and quotes, which the stored text has to
    // escape.
    dlg->userEdit()->setText(U("新玩家|\"x\""));
    dlg->passwordEdit()->setText(U("s3cret-pass"));
    click(dlg->saveButton());
    expectListPage();
    EXPECT_EQ(0, dlg->editMode());
    expectRows({"u1", "u2", U("新玩家|\"x\"")});
    const auto back = stored();
    ASSERT_EQ(3, back.size());
    EXPECT_EQ("u1", back[0].user);
    EXPECT_EQ("u2", back[1].user);
    EXPECT_EQ(U("新玩家|\"x\""), back[2].user);
    EXPECT_EQ("s3cret-pass", back[2].password);
    // The password came back whole just above, yet its plain form must not occur anywhere in the
    // stored text.
    EXPECT_EQ(std::string::npos, GameSettingAssistantStore::storedText().find("s3cret-pass"));

    // A new dialog reads the same list.
    open();
    expectRows({"u1", "u2", U("新玩家|\"x\"")});
}

// The change must replace entry 1 in place: u2 becomes u2-new between u1 and u3, and the
// neighbours keep their own passwords.
TEST_F(AssistantDialogTest, ChangingTheSecondOfThreeKeepsItsPlace) {
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("u1", "p1"), Account("u2", "p2"), Account("u3", "p3")}));
    open();
    click(row(1)->editButton());
    EXPECT_EQ(1, dlg->pages()->currentIndex());
    EXPECT_EQ(U("更改账号"), dlg->titleLabel()->text());
    EXPECT_EQ(2, dlg->editMode());
    EXPECT_EQ("u2", dlg->userEdit()->text());
    EXPECT_EQ("p2", dlg->passwordEdit()->text());
    dlg->userEdit()->setText("u2-new");
    dlg->passwordEdit()->setText("p2-new");
    click(dlg->saveButton());
    expectListPage();
    expectRows({"u1", "u2-new", "u3"});
    const auto back = stored();
    ASSERT_EQ(3, back.size());
    EXPECT_EQ("u2-new", back[1].user);
    EXPECT_EQ("p2-new", back[1].password);
    EXPECT_EQ("p1", back[0].password);
    EXPECT_EQ("p3", back[2].password);
}

// Editing fills the fields with u1 and p1 first, so leftovers from that would be visible when the
// add page opens afterwards.
TEST_F(AssistantDialogTest, CancelAfterChangeClearsTheFieldsAndAFollowingAddStartsEmpty) {
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("u1", "p1")}));
    open();
    click(row(0)->editButton());
    click(dlg->cancelButton());
    expectListPage();
    click(row(1)->addButton());
    EXPECT_EQ(1, dlg->editMode());
    EXPECT_EQ(U("添加账号"), dlg->titleLabel()->text());
    EXPECT_TRUE(dlg->userEdit()->text().isEmpty());
    EXPECT_TRUE(dlg->passwordEdit()->text().isEmpty());
}

TEST_F(AssistantDialogTest, DeleteAsksFirstAndACancelStoresNothing) {
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("u1", "p1"), Account("u2", "p2"), Account("u3", "p3")}));
    open();
    const std::string before = GameSettingAssistantStore::storedText();

    auto no = AnswerNextQuestion(false);
    click(row(1)->deleteButton());
    ASSERT_TRUE(no->seen);
    EXPECT_EQ(U("确定要删除该账号？"), no->title);
    EXPECT_EQ(U("删除后不再保存[u2]相关信息"), no->content);
    expectRows({"u1", "u2", "u3"});
    // Not written again: a fresh protection would have changed the text.
    EXPECT_EQ(before, GameSettingAssistantStore::storedText());

    // After the confirmed delete, u3 moves from index 1 + 1 to index 1 and must bring its own
    // password p3 with it.
    auto yes = AnswerNextQuestion(true);
    click(row(1)->deleteButton());
    ASSERT_TRUE(yes->seen);
    expectRows({"u1", "u3"});
    const auto back = stored();
    ASSERT_EQ(2, back.size());
    EXPECT_EQ("u1", back[0].user);
    EXPECT_EQ("u3", back[1].user);
    EXPECT_EQ("p3", back[1].password);
}

TEST_F(AssistantDialogTest, LoginSendsThePathAndTheTwoLoginTextsAndCloses) {
    const std::string longPassword(60, 'z');  // longer than the old line-break point
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("u1", "p1"), Account("玩家 two", longPassword.c_str())}));
    open("Game_Hub-2.0");
    // Shown first, so that the final visibility check really proves that the login closed the
    // dialog.
    dlg->show();
    std::string path, args;
    int pathLength = -1, argsLength = -1;
    QObject::connect(dlg.get(), &GameSettingAssistant::signRunas, [&](const char* p, int pl, const char* a, int al) {
        // The signal passes bare pointers, so the bytes are copied during the emission. Copying
        // stops at the first zero byte; equal lengths below therefore also prove that the reported
        // length leaves out the terminator and that no zero lies inside.
        path.assign(p);
        args.assign(a);
        pathLength = pl;
        argsLength = al;
    });
    click(row(1)->loginButton());
    EXPECT_EQ("kqshell://Game_Hub-2.0", path);
    EXPECT_EQ(static_cast<int>(path.size()), pathLength);
    EXPECT_EQ(static_cast<int>(args.size()), argsLength);
    EXPECT_EQ(std::string::npos, args.find_first_of("\r\n"));
    std::string user, password;
    // The space in the name does no harm: it is encoded within the first text, and only the one
    // between the two texts separates them.
    ASSERT_TRUE(GameSettingAssistantWire::parseRunArgs(args, &user, &password)) << args;
    EXPECT_EQ("玩家 two", user);
    EXPECT_EQ(longPassword, password);
    EXPECT_EQ(GameSettingAssistant::encodeLoginText(U("玩家 two")) + " " +
                  GameSettingAssistant::encodeLoginText(QString::fromStdString(longPassword)),
              QByteArray::fromStdString(args));
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(AssistantDialogTest, NoLoginIsSentForAPlatformThatIsNoPlainNameAndThePlayerIsToldWhy) {
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("u1", "p1")}));
    // A path, a doubled space, a semicolon, a leading space and an empty name. A fresh dialog is
    // opened for each.
    for (const char* platform : {"a/../b", "x  y", "steam;rm", " steam", ""}) {
        open(platform);
        dlg->show();
        int runas = 0;
        QObject::connect(dlg.get(), &GameSettingAssistant::signRunas,
                         [&](const char*, int, const char*, int) { ++runas; });
        auto told = AnswerNextQuestion(true);
        click(row(0)->loginButton());
        EXPECT_EQ(0, runas) << platform;
        // Unlike an accepted login, a refused one leaves the dialog open behind the notice.
        EXPECT_TRUE(dlg->isVisible()) << platform;
        ASSERT_TRUE(told->seen) << platform;
        EXPECT_EQ(U("上号助手"), told->title);
        EXPECT_EQ(U("当前游戏平台[%1]不支持上号助手登录").arg(U(platform)), told->content);
        EXPECT_TRUE(told->okShown);
        EXPECT_FALSE(told->cancelShown);
    }
}

TEST_F(AssistantDialogTest, APlatformNamedInWordsGetsItsLogin) {
    ASSERT_TRUE(GameSettingAssistantStore::save({Account("u1", "p1")}));
    for (const char* platform : {"Epic Games", "Battle.net", "腾讯游戏"}) {
        open(platform);
        dlg->show();
        QByteArray path;
        QObject::connect(dlg.get(), &GameSettingAssistant::signRunas,
                         [&](const char* p, int n, const char*, int) { path = QByteArray(p, n); });
        click(row(0)->loginButton());
        EXPECT_EQ(QByteArray("kqshell://") + QByteArray(platform), path) << platform;
        EXPECT_FALSE(dlg->isVisible()) << platform;
    }
}

TEST_F(AssistantDialogTest, AnUndecipherablePasswordIsListedAndKeptUntilChanged) {
    // The older joined form: "old" has a password text that does not decipher, and "u2" is a last
    // part with no password at all.
    ASSERT_TRUE(Config::instance().setValue(true, "CLISetting", "assistant_content", "old|not-a-cipher|u2"));
    open();
    expectRows({"old", "u2"});
    click(row(0)->editButton());
    EXPECT_EQ("old", dlg->userEdit()->text());
    EXPECT_TRUE(dlg->passwordEdit()->text().isEmpty());
    click(dlg->cancelButton());
    // Another change stores the list: the first password's text is kept.
    click(row(1)->editButton());
    dlg->passwordEdit()->setText("pw2");
    // Saves the whole list although only u2 was edited. An entry whose password could not be read
    // must go back with its stored text, or it would be lost here.
    click(dlg->saveButton());
    EXPECT_NE(std::string::npos, GameSettingAssistantStore::storedText().find("\"password\":\"not-a-cipher\""));
    const auto back = stored();
    ASSERT_EQ(2, back.size());
    EXPECT_EQ("not-a-cipher", back[0].stored);
    EXPECT_EQ("pw2", back[1].password);
}

TEST_F(AssistantDialogTest, TheCloseButtonEndsTheModalRun) {
    open();
    // Has to be queued before exec(), which blocks; the zero timer fires as soon as the dialog's
    // loop is running.
    QTimer::singleShot(0, dlg.get(), [this] { click(dlg->closeButton()); });
    dlg->exec();
    EXPECT_FALSE(dlg->isVisible());
}
