// The cloud-save dialog offscreen against the local service's cloud-save
// store: the list from the store (groups, nested saves, container heights),
// every action through its confirmation to the store and back into the list,
// the session signals, the notices, every failure's tip with the list left as
// it was, the list's own failures as a table, one pass at a time with a
// deferred refresh, and a pass that outlives its dialog.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "BackendServer.h"
#include "CloudSaves.h"
#include "ModalAnswer.h"
#include "PortalSite.h"
#include "QtWaitFor.h"
#include "Utf8Text.h"
#include "other/algorithm.h"
#include "other/ciphersettings.h"
#include "other/gamemessage.h"
#include "other/httpclient.h"
#include "view/gamesetting/gamesettingarchive.h"
#include "view/gamesetting/gamesettingarchiveitem.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingrename.h"

using gamesettingtest::AnswerModal;
using kqservice::BackendServer;
using kqservice::CloudSaves;
using kqservice::PortalSite;
using kqservice::ScriptedReply;

namespace {

// The tests click the rows of a GameSettingArchive dialog and check both ends: widgets, tips and
// signals on the client, form fields and stored saves on a local HTTP back end. The fixture builds
// back end, store, launch record and dialog anew for each test, so no store change carries over. A
// list pass is asynchronous: a test starts one through load(), a slot or an action and waits with
// settled() before reading rows. Confirmations are modal, so answer() has to be armed before the
// click that opens one. A reload replaces the rows, so they are fetched again through row() and
// saveRow().
const char kList[] = "/archive/v2.0/saveVerListV2";

using gamesettingtest::U;

// Name and date derive from the version, so one string identifies a save in every check: "m1" is
// shown as "name-m1", which the rename test expects in its edit. An empty saleId means the save is
// not offered.
CloudSaves::Save MakeSave(const std::string& version, bool used = false, const std::string& saleId = "") {
    CloudSaves::Save s;
    s.version = version;
    s.name = "name-" + version;
    s.date = "date-" + version;
    s.used = used;
    s.saleId = saleId;
    return s;
}

// Three groups: the user's own (in use, default, one automatic and two
// manual saves, the second offered for sale), a bought one (one automatic
// save) and a trial one with five saves.
std::vector<CloudSaves::Group> ThreeGroups() {
    CloudSaves::Group own;
    own.name = "原创组";
    // Key and version are equal, so the "version" expected when a whole group is deleted, "gc" for
    // the trial one, fits either field.
    own.groupKey = own.version = "ga";
    own.type = 1;
    own.isDefault = own.used = true;
    own.autoList = {MakeSave("a1", true)};
    // Two manual saves stay one below the limit of three, so an upload still gets its
    // confirmation. The sale id of m2 is what a withdrawal has to send as archive_id.
    own.foreverList = {MakeSave("m1"), MakeSave("m2", false, "sale-9")};
    CloudSaves::Group bought;
    bought.name = "已购组";
    bought.groupKey = bought.version = "gb";
    bought.type = 0;
    bought.autoList = {MakeSave("b1")};
    CloudSaves::Group trial;
    trial.name = "试玩组";
    trial.groupKey = trial.version = "gc";
    trial.type = 2;
    for (int i = 1; i <= 5; ++i) trial.autoList.push_back(MakeSave("c" + std::to_string(i)));
    return {own, bought, trial};
}

// Fixture that owns both sides of the dialog. The row helpers take rows of the main list, not
// group numbers: an open container takes up a row of its own and shifts the groups below it.
class GameSettingArchiveStore : public ::testing::Test {
protected:
    void SetUp() override {
        HttpClient::setTimeouts(10000, 30000);
        // The server must run before its URL goes into the record, and the record must be complete
        // before open() hands it to the dialog. If the start fails, gtest skips the test body but
        // still runs TearDown, where dlg is null and deleting it does nothing.
        ASSERT_TRUE(backend.StartHttp());
        store.Install(backend);
        store.SetGroups(ThreeGroups());
        record.as_url = backend.HttpUrl();
        record.os = "linux";
        record.sn = "SN-42";
        record.user_token = "user-token-1";
        record.game_key = "cloud-demo";
        record.sc_id = "sc-1";
        record.save_enable = "1";
        owner.reset(new QWidget);
        open();
    }
    void TearDown() override {
        // The dialog goes before its owner. A test may have deleted it already; the QPointer is
        // null then, and the delete has no effect.
        delete dlg.data();
        owner.reset();
        // No pass of a test may outlive its back end.
        QThreadPool::globalInstance()->waitForDone();
        // The finished workers may have left queued hand-backs for this thread. They are delivered
        // here, while the back end and the fixture still exist.
        QCoreApplication::processEvents();
        backend.Stop();
    }
    // Replaces the current dialog, if there is one, and forgets its tips. An expire of 0 stands
    // for a user who is not a member, so a test that needs a member calls this again with another
    // value.
    void open(int expire = 0) {
        delete dlg.data();
        tips.clear();
        dlg = new GameSettingArchive(record, owner.get());
        // The two flags are checked here for each tip, so the tests compare only the texts. The
        // connection ends with the dialog, which TearDown deletes while the fixture that the
        // lambda captures is still alive.
        QObject::connect(dlg, &GameSettingArchive::signShowNewsTip, [this](QString text, bool close, bool wait) {
            tips << text;
            EXPECT_FALSE(close);
            EXPECT_TRUE(wait);
        });
        dlg->setExpire(expire);
        dlg->resize(560, 340);
        dlg->show();
    }
    // Refreshes and waits until the pass's rows are built.
    ::testing::AssertionResult load() {
        // settled() looks only at loading(), so the refresh has to raise it before it returns;
        // otherwise the wait would end at once on the old rows.
        dlg->refreshSaveVerList();
        return settled();
    }
    // The largest list (a thousand rows with their widgets) takes about 3 s
    // of CPU; on a loaded machine it took more than 20 s to come.
    ::testing::AssertionResult settled() {
        if (!testsupport::WaitForQt([this] { return !dlg->loading(); }, 60000))
            return ::testing::AssertionFailure() << "the list did not load";
        return ::testing::AssertionSuccess();
    }
    QListWidget* list() const { return dlg->listWidget(); }
    // Gives null for a container row, because the cast from a QListWidget fails; groupNames() uses
    // this to skip containers. With group 0 open, the bought group is row 2 and the trial group
    // row 3.
    GameSettingArchiveItem* row(int i) const {
        return qobject_cast<GameSettingArchiveItem*>(list()->itemWidget(list()->item(i)));
    }
    // An open group's saves sit in the row directly below it. For a collapsed group the result is
    // null, since the next row then holds another group or does not exist.
    QListWidget* savesBelow(int i) const { return qobject_cast<QListWidget*>(list()->itemWidget(list()->item(i + 1))); }
    // Takes the group's row in the main list and the save's place in its container, where
    // automatic saves come before manual ones: in the own group 0 is a1, 1 is m1 and 2 is m2.
    GameSettingArchiveItem* saveRow(int group, int j) const {
        QListWidget* saves = savesBelow(group);
        return saves ? qobject_cast<GameSettingArchiveItem*>(saves->itemWidget(saves->item(j))) : nullptr;
    }
    QStringList groupNames() const {
        QStringList names;
        for (int i = 0; i < list()->count(); ++i) {
            if (row(i)) names << row(i)->mainData().name;
        }
        return names;
    }
    // The next GameMessage: its title and content are kept, then OK or cancel.
    void answer(bool ok) {
        // A new flag for each confirmation, so a test can tell that the message box of this very
        // click came up, not an earlier one. The handler is only armed here; the box opens during
        // the click that follows.
        asked = std::make_shared<bool>(false);
        AnswerModal<GameMessage>(
            [this, ok](GameMessage* m) {
                // The texts are copied before the button is clicked, because the box may be gone
                // once its run ends.
                askedTitle = m->titleLabel()->text();
                askedContent = m->contentLabel()->text();
                // isVisibleTo() tells whether the button would show within the box, whatever the
                // state of the windows around it. It is true for a confirmation and false for a
                // notice, which has only OK.
                askedCancel = m->cancelButton()->isVisibleTo(m);
                QTest::mouseClick(ok ? m->okButton() : m->cancelButton(), Qt::LeftButton);
            },
            asked);
    }
    size_t requestsTo(const char* path) const { return backend.RequestsTo(path).size(); }

    // Declared first and therefore destroyed last, after the store that is installed on it and
    // after the widgets that send requests to it.
    BackendServer backend;
    CloudSaves store;
    T_GameCloudParam record;
    std::unique_ptr<QWidget> owner;
    // Becomes null by itself when the dialog is destroyed, be it by open(), by TearDown or by a
    // test in the middle of a pass.
    QPointer<GameSettingArchive> dlg;
    QStringList tips;
    // Null until the first answer(), so it may be read only after one.
    std::shared_ptr<bool> asked;
    QString askedTitle, askedContent;
    bool askedCancel = false;
};

}  // namespace

TEST_F(GameSettingArchiveStore, FormAndTheStoreGroupsCollapsedInReplyOrder) {
    EXPECT_EQ(U("游戏云存档"), dlg->findChild<QLabel*>("labGSATitle")->text());
    EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dlg->testAttribute(Qt::WA_TranslucentBackground));
    ASSERT_TRUE(load());
    EXPECT_EQ((QStringList{U("原创组"), U("已购组"), U("试玩组")}), groupNames());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, dlg->groups()[i].mainItem.index);
        EXPECT_EQ(QSize(0, 44), list()->item(i)->sizeHint());
        EXPECT_FALSE(row(i)->expanded());
    }
    EXPECT_TRUE(tips.isEmpty());
    // The list request carried the game and the launch's save_enable.
    const auto lists = backend.RequestsTo(kList);
    // Exactly one request, although the dialog has been open since SetUp: showing it loads
    // nothing, the refresh does.
    ASSERT_EQ(1u, lists.size());
    EXPECT_EQ("cloud-demo", PortalSite::FormField(lists[0].body, "game_key"));
    EXPECT_EQ("1", PortalSite::FormField(lists[0].body, "is_return_try"));
    EXPECT_EQ("", PortalSite::FormField(lists[0].body, "pixel"));
}

// A reply past the limits is cut to them, and a list of the largest size
// is built whole (its time is measured by bench/archivelist).
TEST_F(GameSettingArchiveStore, AReplyIsCutToItsLimitsAndTheLargestListIsBuilt) {
    std::vector<CloudSaves::Group> groups;
    // The number in name and key shows which groups survive the cut: the first kMaxGroups of the
    // reply stay, so the last name must end in kMaxGroups - 1.
    for (int i = 0; i < GameSettingArchive::kMaxGroups + 150; ++i) {
        CloudSaves::Group g;
        g.name = "group-" + std::to_string(i);
        g.groupKey = g.version = "g" + std::to_string(i);
        g.type = 1;
        g.autoList = {MakeSave("a" + std::to_string(i))};
        groups.push_back(g);
    }
    // Group 0 already holds a0, so its automatic list grows to kMaxSaves + 21 and its manual list
    // to kMaxSaves + 20. Both exceed the limit.
    for (int j = 0; j < GameSettingArchive::kMaxSaves + 20; ++j) {
        groups[0].autoList.push_back(MakeSave("x" + std::to_string(j)));
        groups[0].foreverList.push_back(MakeSave("y" + std::to_string(j)));
    }
    store.SetGroups(groups);
    ASSERT_TRUE(load());
    ASSERT_EQ(GameSettingArchive::kMaxGroups, list()->count());
    const QStringList names = groupNames();
    ASSERT_EQ(GameSettingArchive::kMaxGroups, names.size()) << "every row has its widget";
    EXPECT_EQ("group-0", names.first().toStdString());
    EXPECT_EQ("group-" + std::to_string(GameSettingArchive::kMaxGroups - 1), names.last().toStdString());
    row(0)->button("btnGSAIDown")->click();
    ASSERT_NE(nullptr, savesBelow(0));
    // The limit counts for each of the two lists, not for the group, hence twice kMaxSaves.
    EXPECT_EQ(2 * GameSettingArchive::kMaxSaves, savesBelow(0)->count());
    EXPECT_EQ("a0", saveRow(0, 0)->childData().version);
    // The row right after the last kept automatic save must be the first manual one, which shows
    // that the automatic list was cut before the manual one was appended.
    EXPECT_EQ("y0", saveRow(0, GameSettingArchive::kMaxSaves)->childData().version);
}

TEST_F(GameSettingArchiveStore, ExpandShowsTheSavesInAScrollingListBelowItsGroup) {
    ASSERT_TRUE(load());
    // The own group: automatic first, then manual; rename allowed.
    row(0)->button("btnGSAIDown")->click();
    // Three groups and one open container.
    ASSERT_EQ(4, list()->count());
    QListWidget* saves = savesBelow(0);
    ASSERT_NE(nullptr, saves);
    EXPECT_EQ("listWidgetGSAObj", saves->objectName());
    // One save takes 56 px, so three take 168 px, which is also the largest height of a container.
    EXPECT_EQ(QSize(0, 168), list()->item(1)->sizeHint());
    // The container is only a holder for the nested list; as an item of the outer list it must be
    // neither enabled nor selectable.
    EXPECT_FALSE(list()->item(1)->flags() & (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    ASSERT_EQ(3, saves->count());
    const char* const versions[] = {"a1", "m1", "m2"};
    const char* const tags[] = {"自动", "手动", "手动"};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(versions[j], saveRow(0, j)->childData().version);
        EXPECT_EQ(U(tags[j]), saveRow(0, j)->saveTagLabel()->text());
        EXPECT_FALSE(saveRow(0, j)->button("btnGSAEdit")->isHidden());
    }
    EXPECT_FALSE(saveRow(0, 2)->button("btnGSAReConsignment")->isHidden());  // offered
    // The trial group (now row 2 + 1): five saves in 168 px, no rename.
    row(3)->button("btnGSAIDown")->click();
    ASSERT_EQ(5, list()->count());
    // Five saves would need 5 * 56 = 280 px; the height stays at 168 px and the nested list
    // scrolls.
    EXPECT_EQ(QSize(0, 168), list()->item(4)->sizeHint());
    ASSERT_EQ(5, savesBelow(3)->count());
    EXPECT_TRUE(saveRow(3, 0)->button("btnGSAEdit")->isHidden());
    // Collapsing the upper group removes only its own container.
    row(0)->button("btnGSAIUp")->click();
    ASSERT_EQ(4, list()->count());
    EXPECT_EQ((QStringList{U("原创组"), U("已购组"), U("试玩组")}), groupNames());
    // With the upper container gone the trial group has moved from row 3 to row 2, and its own
    // container is still open with its saves.
    EXPECT_EQ(5, savesBelow(2)->count());
    // A bought group with one save: 56 px; without saves: 0 px.
    row(1)->button("btnGSAIDown")->click();
    EXPECT_EQ(QSize(0, 56), list()->item(2)->sizeHint());
    auto groups = ThreeGroups();
    groups[1].autoList.clear();
    store.SetGroups(groups);
    ASSERT_TRUE(load());
    ASSERT_EQ(3, list()->count());
    row(1)->button("btnGSAIDown")->click();
    // An empty group still gets its container row, of height 0, so that collapsing has a row to
    // remove and the count returns to three.
    EXPECT_EQ(QSize(0, 0), list()->item(2)->sizeHint());
    row(1)->button("btnGSAIUp")->click();
    EXPECT_EQ(3, list()->count());
}

// Each confirmed action reaches the store; the list reloads and shows it.
TEST_F(GameSettingArchiveStore, ConfirmedActionsChangeTheStoreAndTheList) {
    ASSERT_TRUE(load());
    // One action with its expected confirmation, request path and tip. stored() reads the store
    // itself, so a tip of success without the change would fail.
    struct Case {
        const char* what;
        std::function<void()> click;
        const char* title;
        const char* content;
        const char* path;
        const char* tip;
        std::function<bool()> stored;
    };
    // The order matters, because the cases share one store and each sees the changes of those
    // before it: once m1 is deleted, m2 moves up to place 1, where the withdrawal looks for it.
    // The group goes last, so the rows used earlier keep their places.
    const std::vector<Case> cases = {
        {"set default", [this] { row(1)->button("btnGSAIDefault")->click(); }, "确定把当前存档设为默认存档？",
         "下次启动游戏时使用", "/kqapi/setGamesConfig", "设置默认存档操作成功",
         [this] { return store.Groups()[1].isDefault && !store.Groups()[0].isDefault; }},
        {"delete a save",
         [this] {
             row(0)->button("btnGSAIDown")->click();
             saveRow(0, 1)->button("btnGSAIDel2")->click();
         },
         "确定要删除该存档？", "删除后不可再回复", "/archive/v2.0/del", "删除存档操作成功",
         [this] { return !store.StoredSave("m1").has_value(); }},
        {"withdraw",
         [this] {
             row(0)->button("btnGSAIDown")->click();
             saveRow(0, 1)->button("btnGSAReConsignment")->click();  // m2 is now the second
         },
         "确定要取消寄售该存档？", "取消寄售将不再卖该存档", "/archive/del", "取消寄售存档操作成功",
         [this] {
             const auto m2 = store.StoredSave("m2");
             return m2.has_value() && m2->saleId.empty();
         }},
        {"delete a group", [this] { row(2)->button("btnGSAIDel")->click(); }, "确定要删除该存档？", "删除后不可再回复",
         "/archive/v2.0/del", "删除存档操作成功", [this] { return store.Groups().size() == 2; }},
    };
    // The bought group may be deleted once it is neither default nor used:
    // make it deletable for the last case by the first (default moves to it)
    // — the trial group (row 2) is deletable from the start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each case, since deleting a save and deleting a group use the same
        // path.
        const size_t before = requestsTo(c.path);
        const int passes = dlg->passesStarted();
        tips.clear();
        answer(true);
        // Returns only after the confirmation has been answered and the request made, which is why
        // request count, store and tip can be checked without a wait.
        c.click();
        EXPECT_TRUE(*asked);
        EXPECT_EQ(U(c.title), askedTitle);
        EXPECT_EQ(U(c.content), askedContent);
        EXPECT_TRUE(askedCancel);
        EXPECT_EQ(before + 1, requestsTo(c.path));
        EXPECT_TRUE(c.stored());
        EXPECT_EQ(0, list()->count());  // emptied at once, rows come back
        EXPECT_EQ((QStringList{U(c.tip)}), tips);
        ASSERT_TRUE(settled());
        // One action starts exactly one pass. More would mean that the list is fetched again
        // without need.
        EXPECT_EQ(passes + 1, dlg->passesStarted());
        // The reload brings the groups back without containers, so rows and groups are equal in
        // number: three after the first three cases, two after the last. This is also why the
        // clicks above expand their group each time.
        EXPECT_EQ(static_cast<int>(store.Groups().size()), list()->count());  // collapsed
    }
    const auto deletes = backend.RequestsTo("/archive/v2.0/del");
    ASSERT_EQ(2u, deletes.size());
    EXPECT_EQ("m1", PortalSite::FormField(deletes[0].body, "version"));
    // A whole group is deleted through the same request as a single save, with the group's value
    // in "version".
    EXPECT_EQ("gc", PortalSite::FormField(deletes[1].body, "version"));
    const auto defaults = backend.RequestsTo("/kqapi/setGamesConfig");
    // The bought group has type 0 and is expected as is_original "0", with its name as the source.
    EXPECT_EQ("0", PortalSite::FormField(defaults[0].body, "is_original"));
    EXPECT_EQ("已购组", PortalSite::FormField(defaults[0].body, "source"));
    // A withdrawal names the sale, not the save: the id is "sale-9", not "m2".
    EXPECT_EQ("sale-9", PortalSite::FormField(backend.RequestsTo("/archive/del")[0].body, "archive_id"));
}

TEST_F(GameSettingArchiveStore, LoadRestartsWithTheSaveAndTellsThePortal) {
    QSignalSpy load(dlg.data(), &GameSettingArchive::signGameLoad);
    QSignalSpy portal(dlg.data(), &GameSettingArchive::signLoadArchive);
    // The spy named load hides the fixture's method, so the call needs this.
    ASSERT_TRUE(this->load());
    row(1)->button("btnGSAIDown")->click();
    answer(true);
    saveRow(1, 0)->button("btnGSAILoad")->click();
    EXPECT_EQ(U("确定要加载该存档？"), askedTitle);
    EXPECT_EQ(U("加载存档将重启游戏"), askedContent);
    ASSERT_EQ(1, load.count());
    EXPECT_EQ("b1", load.at(0).at(0).toString());
    EXPECT_EQ("1", load.at(0).at(1).toString());
    EXPECT_EQ(1, portal.count());
    EXPECT_TRUE(tips.isEmpty());
    // Loading a save moves the use from the own group to the bought one; a store with both marked
    // would fail the next check.
    EXPECT_TRUE(store.Groups()[1].used);
    EXPECT_FALSE(store.Groups()[0].used);
    const auto reloads = backend.RequestsTo("/kqapi/reloadArchive");
    ASSERT_EQ(1u, reloads.size());
    EXPECT_EQ("b1", PortalSite::FormField(reloads[0].body, "save_time"));
    EXPECT_EQ("sc-1", PortalSite::FormField(reloads[0].body, "sc_id"));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(dlg->isVisible());                // stays open
    // Read after settled(), so the badge comes from the reloaded list.
    EXPECT_FALSE(row(1)->useBadge() == nullptr);  // the loaded group is in use
}

TEST_F(GameSettingArchiveStore, ManualSaveHandsTheConfigurationOnAndReloadsOnlyOnTheReport) {
    QSignalSpy manual(dlg.data(), &GameSettingArchive::signManulSave);
    ASSERT_TRUE(load());
    const int passes = dlg->passesStarted();
    answer(true);
    row(0)->button("btnGSAIUpload")->click();
    EXPECT_EQ(U("确定要上传该存档？"), askedTitle);
    EXPECT_EQ(U("及时上传有助于文档数据保存"), askedContent);
    ASSERT_EQ(1, manual.count());
    // The configuration in the signal must match what the store issues for this sc_id and its
    // first manual save, "manual-1". The dialog keeps the same text in saveConfig().
    EXPECT_EQ(QString::fromStdString(CloudSaves::SaveConfig("sc-1", "manual-1")), manual.at(0).at(0).toString());
    EXPECT_EQ(manual.at(0).at(0).toString(), dlg->saveConfig());
    EXPECT_TRUE(tips.isEmpty());
    // The reply only hands over the configuration; the save itself is not finished yet. Hence no
    // new pass, and the rows stay.
    EXPECT_EQ(passes, dlg->passesStarted());
    EXPECT_EQ(3, list()->count());
    // The session's report of the finished save reloads the list.
    dlg->slotsUpdateManual();
    ASSERT_TRUE(settled());
    row(0)->button("btnGSAIDown")->click();
    // a1, m1 and m2 plus the new save, which comes last as the newest entry of the manual list.
    ASSERT_EQ(4, savesBelow(0)->count());
    EXPECT_EQ("manual-1", saveRow(0, 3)->childData().version);
}

TEST_F(GameSettingArchiveStore, AManualSaveReplyWithoutDataIsAFailureAndHandsNothingOn) {
    QSignalSpy manual(dlg.data(), &GameSettingArchive::signManulSave);
    ASSERT_TRUE(load());
    // A first upload stores a configuration.
    answer(true);
    row(0)->button("btnGSAIUpload")->click();
    ASSERT_EQ(1, manual.count());
    // Kept for comparison: the failing second upload must not overwrite the stored configuration.
    const QString first = dlg->saveConfig();
    // The second reply says 200 but brings no "data".
    backend.PushReply("/kqapi/manualSave", ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    answer(true);
    row(0)->button("btnGSAIUpload")->click();
    EXPECT_EQ(1, manual.count());
    EXPECT_EQ(first, dlg->saveConfig());
    // The status of 200 passes, and the missing "data" then fails the upload. The code in brackets
    // is therefore the client's own, not the server's status.
    EXPECT_EQ((QStringList{U("手动保存存档失败, 获取上传存档数据失败[122005]")}), tips);
}

TEST_F(GameSettingArchiveStore, CancelledConfirmationsSendNothing) {
    ASSERT_TRUE(load());
    // Counts requests to any path, so a cancelled action that strayed to another request would
    // show as well.
    const size_t before = backend.RequestCount();
    row(0)->button("btnGSAIDown")->click();
    // Group 0 is open, so the trial group sits in row 2 + 1. The pointers can be collected up
    // front because a cancelled action reloads nothing and the rows live through the whole loop.
    const std::vector<QPushButton*> buttons = {
        row(0)->button("btnGSAIUpload"),      row(2 + 1)->button("btnGSAIDefault"),
        row(2 + 1)->button("btnGSAIDel"),     saveRow(0, 0)->button("btnGSAILoad"),
        saveRow(0, 1)->button("btnGSAIDel2"), saveRow(0, 2)->button("btnGSAReConsignment"),
    };
    for (QPushButton* b : buttons) {
        answer(false);
        b->click();
        EXPECT_TRUE(*asked) << b->objectName().toStdString();
    }
    EXPECT_EQ(before, backend.RequestCount());
    EXPECT_TRUE(tips.isEmpty());
}

// Every failing action shows its text with the message and the code; the
// rows stay as they were and nothing reloads.
TEST_F(GameSettingArchiveStore, FailuresShowTheirTipAndLeaveTheList) {
    ASSERT_TRUE(load());
    row(0)->button("btnGSAIDown")->click();
    struct Case {
        const char* path;
        std::function<void()> click;
        const char* tip;
    };
    // Group 0 stays open through all cases, so row 2 is the bought group and row 3 the trial one.
    // This works only because a failure neither reloads nor collapses the list.
    const std::vector<Case> cases = {
        {"/kqapi/setGamesConfig", [this] { row(2)->button("btnGSAIDefault")->click(); },
         "设置默认存档操作失败, 服务忙[500]"},
        {"/kqapi/manualSave", [this] { row(0)->button("btnGSAIUpload")->click(); }, "手动保存存档失败, 服务忙[500]"},
        {"/archive/v2.0/del", [this] { row(3)->button("btnGSAIDel")->click(); }, "删除存档操作失败, 服务忙[500]"},
        {"/archive/v2.0/del", [this] { saveRow(0, 1)->button("btnGSAIDel2")->click(); },
         "删除存档操作失败, 服务忙[500]"},
        {"/kqapi/reloadArchive", [this] { saveRow(0, 0)->button("btnGSAILoad")->click(); },
         "加载存档失败, 服务忙[500]"},
        {"/archive/del", [this] { saveRow(0, 2)->button("btnGSAReConsignment")->click(); },
         "取消寄售存档操作失败, 服务忙[500]"},
    };
    QSignalSpy load(dlg.data(), &GameSettingArchive::signGameLoad);
    QSignalSpy manual(dlg.data(), &GameSettingArchive::signManulSave);
    const auto groupsBefore = store.Groups();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Stays in force until it is cleared at the end of the round, unlike PushReply, which
        // answers a single request. Without the clearing it would still be set for the replies
        // pushed after the loop.
        store.SetFailure(c.path, 500, "服务忙");
        tips.clear();
        const int passes = dlg->passesStarted();
        answer(true);
        c.click();
        EXPECT_EQ((QStringList{U(c.tip)}), tips);
        EXPECT_EQ(passes, dlg->passesStarted());
        EXPECT_EQ(4, list()->count());  // three groups and the open container
        EXPECT_EQ(3, savesBelow(0)->count());
        store.SetFailure(c.path, 0, "");
    }
    EXPECT_EQ(0, load.count());
    EXPECT_EQ(0, manual.count());
    EXPECT_EQ(groupsBefore.size(), store.Groups().size());
    // A code of the request's own: an unreachable-looking reply (HTTP 502).
    backend.PushReply("/archive/v2.0/del", ScriptedReply::Json("{}", 502));
    tips.clear();
    answer(true);
    saveRow(0, 1)->button("btnGSAIDel2")->click();
    EXPECT_EQ((QStringList{U("删除存档操作失败, 获取删除存档返回参数解密失败[169001]")}), tips);
    // A "%2" in the server's message stays as it is.
    backend.PushReply("/archive/v2.0/del", ScriptedReply::Json(R"({"status":409,"msg":"50%2 busy"})"));
    tips.clear();
    answer(true);
    saveRow(0, 1)->button("btnGSAIDel2")->click();
    // Chained QString::arg() calls would break this: after the message is inserted, the code would
    // also replace the "%2" inside it and give "50409 busy[409]".
    EXPECT_EQ((QStringList{U("删除存档操作失败, 50%2 busy[409]")}), tips);
}

TEST_F(GameSettingArchiveStore, AFullGroupAndANonMemberGetANoticeAndSendNothing) {
    auto groups = ThreeGroups();
    // The third manual save reaches the limit. Automatic saves do not count towards it: with a1,
    // m1 and m2 the group holds three saves in the other tests and still uploads.
    groups[0].foreverList.push_back(MakeSave("m3"));
    store.SetGroups(groups);
    ASSERT_TRUE(load());
    const size_t before = backend.RequestCount();
    answer(true);
    row(0)->button("btnGSAIUpload")->click();
    EXPECT_EQ(U("手动云存档已满"), askedTitle);
    EXPECT_EQ(U("最多可上传3个手动存档，请删除后再上传"), askedContent);
    // A notice offers nothing to decide, so it has no cancel button, unlike the confirmations.
    EXPECT_FALSE(askedCancel);
    row(0)->button("btnGSAIDown")->click();
    answer(true);
    // The dialog was opened with expire 0, so the notice takes the place of the sale confirmation.
    saveRow(0, 1)->button("btnGSAConsignment")->click();
    EXPECT_EQ(U("会员用户专享操作"), askedTitle);
    EXPECT_EQ(U("请先开通会员再执行此操作"), askedContent);
    EXPECT_FALSE(askedCancel);
    EXPECT_EQ(before, backend.RequestCount());
    EXPECT_TRUE(tips.isEmpty());
}

TEST_F(GameSettingArchiveStore, SaleThroughItsDialogOffersTheSave) {
    open(-1);  // any value but 0 is a member
    ASSERT_TRUE(load());
    row(0)->button("btnGSAIDown")->click();
    // The confirmation, then the sale dialog with the save's record.
    answer(true);
    T_ArchiveSaleInfo given;
    // Armed together with answer(), because one click opens both boxes in turn. Each handler waits
    // for its own dialog class, so neither takes the other's box.
    AnswerModal<GameSettingArchiveSale>([&given](GameSettingArchiveSale* s) {
        // Copied before the fields are filled, so the checks below see what the dialog was opened
        // with: the save's size and time, a price of "10", and empty name and description.
        given = s->info();
        s->titleEdit()->setText(QString::fromUtf8("通关存档"));
        s->descEdit()->setText(QString::fromUtf8("最后一关之前"));
        // Changes the price from the preset "10" to "50", which the request must then carry.
        QTest::mouseClick(s->priceButton(2), Qt::LeftButton);
        QTest::mouseClick(s->listButton(), Qt::LeftButton);
    });
    saveRow(0, 1)->button("btnGSAConsignment")->click();
    EXPECT_EQ(U("确定要寄售该存档？"), askedTitle);
    EXPECT_EQ(U("寄售后可允许别人购买该存档"), askedContent);
    EXPECT_EQ("m1", given.version);
    EXPECT_EQ("1024", given.file_size);
    EXPECT_EQ("1700000000", given.file_time);
    EXPECT_EQ("10", given.price);
    EXPECT_TRUE(given.name.isEmpty() && given.desc.isEmpty());
    EXPECT_EQ("cloud-demo", given.game_key);
    EXPECT_TRUE(dlg->findChildren<GameSettingArchiveSale*>().isEmpty());  // deleted after its run
    // The request runs queued, after the sale dialog has ended.
    ASSERT_TRUE(testsupport::WaitForQt([this] { return requestsTo("/archive/v2.0/share") == 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ((QStringList{U("存档寄售操作成功")}), tips);
    const auto shares = backend.RequestsTo("/archive/v2.0/share");
    EXPECT_EQ("50", PortalSite::FormField(shares[0].body, "price"));
    EXPECT_EQ("通关存档", PortalSite::FormField(shares[0].body, "name"));
    EXPECT_EQ("最后一关之前", PortalSite::FormField(shares[0].body, "desc"));
    EXPECT_EQ("1024", PortalSite::FormField(shares[0].body, "file_size"));
    EXPECT_EQ("cloud-demo", PortalSite::FormField(shares[0].body, "game_key"));
    const auto shared = store.StoredSave("m1");
    ASSERT_TRUE(shared.has_value());
    EXPECT_FALSE(shared->saleId.empty());
    // The list was reloaded and came back collapsed, so the group has to be opened again to reach
    // the save.
    row(0)->button("btnGSAIDown")->click();
    EXPECT_FALSE(saveRow(0, 1)->button("btnGSAReConsignment")->isHidden());
    // A failing share keeps the list.
    store.SetFailure("/archive/v2.0/share", 410, "已下架");
    tips.clear();
    answer(true);
    // No price button is clicked this time; title and description are enough for the sale to be
    // sent.
    AnswerModal<GameSettingArchiveSale>([](GameSettingArchiveSale* s) {
        s->titleEdit()->setText(QString::fromUtf8("另一个"));
        s->descEdit()->setText(QString::fromUtf8("另一个描述文字"));
        QTest::mouseClick(s->listButton(), Qt::LeftButton);
    });
    saveRow(0, 0)->button("btnGSAConsignment")->click();
    ASSERT_TRUE(testsupport::WaitForQt([this] { return !tips.isEmpty(); }));
    EXPECT_EQ((QStringList{U("存档寄售操作失败, 已下架[410]")}), tips);
    // Three groups and the container opened above: the failure has not reloaded the list.
    EXPECT_EQ(4, list()->count());
}

TEST_F(GameSettingArchiveStore, RenameThroughItsDialog) {
    ASSERT_TRUE(load());
    row(0)->button("btnGSAIDown")->click();
    QString opened;
    // Only the rename dialog is awaited here. Renaming asks for no confirmation first, so answer()
    // is not armed.
    AnswerModal<GameSettingRename>([&opened](GameSettingRename* r) {
        opened = r->titleEdit()->text();
        r->titleEdit()->setText(QString::fromUtf8("新名字"));
        QTest::mouseClick(r->okButton(), Qt::LeftButton);
    });
    saveRow(0, 1)->button("btnGSAEdit")->click();
    EXPECT_EQ("name-m1", opened);
    // The request is sent after the click has returned, so its arrival has to be awaited before
    // settled() can say anything about the reload.
    ASSERT_TRUE(testsupport::WaitForQt([this] { return requestsTo("/archive/v2.0/remark") == 1; }));
    ASSERT_TRUE(settled());
    EXPECT_EQ((QStringList{U("存档重命名操作成功")}), tips);
    const auto renamed = store.StoredSave("m1");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ("新名字", renamed->name);
    // The new name must also come back in the list; the group is collapsed after the reload and is
    // opened again for that.
    row(0)->button("btnGSAIDown")->click();
    EXPECT_EQ(U("新名字"), saveRow(0, 1)->childData().name);
    EXPECT_TRUE(dlg->findChildren<GameSettingRename*>().isEmpty());
    // A failing rename: its tip, the list as it was.
    store.SetFailure("/archive/v2.0/remark", 403, "名称不合法");
    tips.clear();
    AnswerModal<GameSettingRename>([](GameSettingRename* r) {
        r->titleEdit()->setText(QString::fromUtf8("坏名字"));
        QTest::mouseClick(r->okButton(), Qt::LeftButton);
    });
    saveRow(0, 1)->button("btnGSAEdit")->click();
    ASSERT_TRUE(testsupport::WaitForQt([this] { return !tips.isEmpty(); }));
    EXPECT_EQ((QStringList{U("存档重命名操作失败, 名称不合法[403]")}), tips);
    // The container opened before the failing rename is still there.
    EXPECT_EQ(4, list()->count());
}

// The list's own failures: a tip with the code, and never a partial list.
TEST_F(GameSettingArchiveStore, ListFailuresShowTheirCodeAndNoPartialList) {
    // Has an HTTP body that the client cannot decipher. It must get a code of its own, 166002,
    // apart from that of a deciphered text that is no JSON, 166016.
    ScriptedReply garbled;
    garbled.body = "not enciphered";
    garbled.contentType = "application/octet-stream";
    // A complete group, placed before the faulty one in the last two cases. If groups were shown
    // as they are parsed, this one would appear.
    const std::string group = R"({"name":"g","type":1,"auto_list":[],"forever_list":[]})";
    // The code tells the stage that failed: 166001 for the HTTP error, 166003 without "status",
    // 166004 without "msg". With both present, a status other than 200 is shown as it is, here
    // 500. In the last two cases the second group lacks its manual list or has a text for
    // "sale_info".
    const struct {
        ScriptedReply reply;
        int code;
    } cases[] = {
        {ScriptedReply::Json("{}", 502), 166001},
        {garbled, 166002},
        {ScriptedReply::Json(R"({"msg":"x","data":[]})"), 166003},
        {ScriptedReply::Json(R"({"status":500,"data":[]})"), 166004},
        {ScriptedReply::Json(R"({"status":500,"msg":"服务器错误"})"), 500},
        {ScriptedReply::Json("not json"), 166016},
        // A fault in the middle of "data": the group before it is not shown.
        {ScriptedReply::Json(R"({"status":200,"msg":"","data":[)" + group + R"(,{"name":"h","auto_list":[]}]})"),
         166016},
        {ScriptedReply::Json(R"({"status":200,"msg":"","data":[)" + group + R"(,{"name":"h","auto_list":[],)" +
                             R"("forever_list":[{"version":"v","sale_info":"x"}]}]})"),
         166016},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Three rows are loaded first, so the zero below proves that a failure removes the old
        // rows too and not just that no new ones came.
        ASSERT_TRUE(load());  // a good list first
        ASSERT_EQ(3, list()->count());
        tips.clear();
        // Answers one request only, so the good load at the start of the next round reaches the
        // store again.
        backend.PushReply(kList, c.reply);
        ASSERT_TRUE(load());
        EXPECT_EQ((QStringList{QString::fromUtf8("获取存档失败[%1]").arg(c.code)}), tips);
        EXPECT_EQ(0, list()->count());
        EXPECT_TRUE(dlg->groups().isEmpty());
    }
    // An empty list is no failure.
    tips.clear();
    store.SetGroups({});
    ASSERT_TRUE(load());
    EXPECT_EQ(0, list()->count());
    EXPECT_TRUE(tips.isEmpty());
}

TEST_F(GameSettingArchiveStore, ARefreshDuringAPassRunsOnceAfterItsRows) {
    std::promise<void> hold;
    ScriptedReply held = ScriptedReply::Json(CloudSaves::ListReply(ThreeGroups()));
    // The back end keeps this reply until the promise is fulfilled, so the first pass stays open
    // for as long as the test needs.
    held.release = hold.get_future().share();
    backend.PushReply(kList, held);
    dlg->refreshSaveVerList();
    ASSERT_TRUE(backend.WaitForRequests(1));
    // Two reports while the first pass runs: neither clears nor starts one.
    dlg->slotsUpdateManual();
    dlg->slotsUpdateManual();
    EXPECT_EQ(1, dlg->passesStarted());
    EXPECT_TRUE(dlg->loading());
    // The second pass starts only once the first one has finished.
    int passesAtFirstFinish = -1;
    // The held reply was built with three groups, so only the second pass can bring this single
    // one. The final check of the names thus tells which pass filled the list.
    store.SetGroups({ThreeGroups()[0]});
    // Records the count at the first finish only; the second would overwrite it with 2. A value of
    // 1 shows that the deferred pass had not started by then.
    QObject::connect(dlg.data(), &GameSettingArchive::signSaveVerListFinish, dlg.data(), [&] {
        if (passesAtFirstFinish < 0) passesAtFirstFinish = dlg->passesStarted();
    });
    hold.set_value();
    // Both conditions are needed: loading() alone may be false before the second pass begins, and
    // the count alone is 2 while that pass still runs.
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dlg->passesStarted() == 2 && !dlg->loading(); }, 20000));
    EXPECT_EQ(1, passesAtFirstFinish);
    // The two reports together led to a single further request: one for the first pass and one for
    // the deferred refresh.
    EXPECT_EQ(2u, requestsTo(kList));
    EXPECT_EQ((QStringList{U("原创组")}), groupNames());
}

TEST_F(GameSettingArchiveStore, APassThatOutlivesItsDialogTouchesNothing) {
    std::promise<void> hold;
    ScriptedReply held = ScriptedReply::Json(CloudSaves::ListReply(ThreeGroups()));
    held.release = hold.get_future().share();
    backend.PushReply(kList, held);
    dlg->refreshSaveVerList();
    ASSERT_TRUE(backend.WaitForRequests(1));
    // The request has arrived and its reply is held, so the dialog is certain to go in the middle
    // of its pass.
    delete dlg.data();
    // Must come before waitForDone(): the worker is waiting for this reply, and the wait would
    // otherwise hold up the test.
    hold.set_value();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();  // the hand-back finds no receiver
    EXPECT_TRUE(dlg.isNull());
    EXPECT_TRUE(tips.isEmpty());
}
