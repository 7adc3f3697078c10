// The cloud-save dialog of a running cloud game, end to end under Xvfb: the
// portal starts a cloud game against the local service (with its cloud-save
// store); the tool bar's cloud-save button opens the dialog, which lists the
// store's saves. A manual save reaches the game machine and, once the
// session reports it done, appears in the list; load, set default, rename,
// sale, withdrawal and delete change the store and the list; every failing
// action shows its tip and leaves the list as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../gamesetting/ModalAnswer.h"
#include "../gamesetting/Utf8Text.h"
#include "CloudPortalFixture.h"
#include "CloudSaves.h"
#include "other/gamemessage.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingarchive.h"
#include "view/gamesetting/gamesettingarchiveitem.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingrename.h"

using gamesettingtest::AnswerModal;
using kqservice::CloudSaves;
using kqservice::PortalSite;
using testsupport::RunJs;

namespace {

using gameframetest::Has;

CloudSaves::Save MakeSave(const std::string& version, bool used = false) {
    CloudSaves::Save s;
    s.version = version;
    s.name = "name-" + version;
    s.date = "date-" + version;
    s.used = used;
    return s;
}

// The user's own group (in use, default; one automatic and two manual
// saves) and a bought group with one save.
std::vector<CloudSaves::Group> TwoGroups() {
    CloudSaves::Group own;
    own.name = "原创组";
    own.groupKey = own.version = "ga";
    own.type = 1;
    own.isDefault = own.used = true;
    own.autoList = {MakeSave("a1", true)};
    own.foreverList = {MakeSave("m1"), MakeSave("m2")};
    CloudSaves::Group bought;
    bought.name = "已购组";
    bought.groupKey = bought.version = "gb";
    bought.type = 0;
    bought.autoList = {MakeSave("b1")};
    return {own, bought};
}

using gamesettingtest::U;

class GameWebCloudSavesTest : public gameframetest::RunningCloudFixture {
protected:
    void SetUp() override {
        RunningCloudFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        saves.Install(backend);
        saves.SetGroups(TwoGroups());
    }
    void clickBar(const char* name) const {
        QAbstractButton* b = cloud->toolBar()->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(nullptr, b) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // --- inside the dialog's run
    QListWidget* list() const { return dlg->listWidget(); }
    GameSettingArchiveItem* row(int i) const {
        return qobject_cast<GameSettingArchiveItem*>(list()->itemWidget(list()->item(i)));
    }
    // The group row of that name, wherever expanded groups put it.
    GameSettingArchiveItem* group(const char* name) const {
        for (int i = 0; i < list()->count(); ++i) {
            if (row(i) && row(i)->mainData().name == QString::fromUtf8(name)) return row(i);
        }
        return nullptr;
    }
    // The save row of `version` in the group of that name (expanded first).
    GameSettingArchiveItem* expandTo(const char* name, const char* version) {
        GameSettingArchiveItem* g = group(name);
        if (!g) return nullptr;
        if (!g->expanded()) g->button("btnGSAIDown")->click();
        const int r = list()->row(g->item());
        auto* saves = qobject_cast<QListWidget*>(list()->itemWidget(list()->item(r + 1)));
        for (int j = 0; saves && j < saves->count(); ++j) {
            auto* s = qobject_cast<GameSettingArchiveItem*>(saves->itemWidget(saves->item(j)));
            if (s && s->childData().version == QString::fromLatin1(version)) return s;
        }
        return nullptr;
    }
    bool settledAfter(int passes) {
        return WaitFor([&] { return dlg->passesStarted() > passes && !dlg->loading(); }, 20000);
    }
    void confirmNext() {
        AnswerModal<GameMessage>([](GameMessage* m) { QTest::mouseClick(m->okButton(), Qt::LeftButton); });
    }

    CloudSaves saves;
    QPointer<GameSettingArchive> dlg;
    QStringList saveTips;
};

}  // namespace

TEST_F(GameWebCloudSavesTest, TheDialogListsSavesAndEveryActionReachesStoreListAndSession) {
    startGame();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
    cloud->slotsExpireChanged(1);  // a member, as the account strip would report
    clickBar("btnGSSet2");

    std::function<void(GameSettingArchive*)> scenario = [this](GameSettingArchive* d) {
        dlg = d;
        QObject::connect(d, &GameSettingArchive::signShowNewsTip, d, [this](QString t) { saveTips << t; });
        EXPECT_EQ(QSize(560, 340), d->size());
        EXPECT_EQ(1, d->expire());

        // The store's groups.
        ASSERT_TRUE(WaitFor([&] { return !d->loading() && list()->count() == 2; }, 20000));
        EXPECT_EQ(U("原创组"), row(0)->mainData().name);
        EXPECT_EQ(U("已购组"), row(1)->mainData().name);
        EXPECT_FALSE(group("原创组")->button("btnGSAIUpload")->isHidden());  // in use

        // A manual save: the configuration reaches the game machine; the
        // session's report reloads the list, which then holds the new save.
        int passes = d->passesStarted();
        confirmNext();
        group("原创组")->button("btnGSAIUpload")->click();
        ASSERT_TRUE(machine->WaitFor("manual_save", 1));
        const auto manual = machine->ReceivedWithId("manual_save");
        EXPECT_TRUE(Has(manual, "manual-1")) << manual[0].text;
        ASSERT_TRUE(settledAfter(passes));
        ASSERT_NE(nullptr, expandTo("原创组", "manual-1"));
        EXPECT_EQ(U("手动"), expandTo("原创组", "manual-1")->saveTagLabel()->text());

        // Load the bought group's save: the game machine restarts with it,
        // the portal hears of it, the store uses it.
        passes = d->passesStarted();
        confirmNext();
        expandTo("已购组", "b1")->button("btnGSAILoad")->click();
        ASSERT_TRUE(machine->WaitFor("restart_game", 1));
        EXPECT_TRUE(Has(machine->ReceivedWithId("restart_game"), "\"save_time\":\"b1\""));
        EXPECT_TRUE(Has(machine->ReceivedWithId("restart_game"), "\"save_enable\":\"1\""));
        EXPECT_TRUE(saves.Groups()[1].used);
        ASSERT_TRUE(settledAfter(passes));
        EXPECT_NE(nullptr, group("已购组")->useBadge());
        EXPECT_EQ(nullptr, group("原创组")->useBadge());
        ASSERT_TRUE(WaitFor([&] {
            return RunJs(view->page(), "portal.messages.filter(m => m.signal === 'SendLoadArchive').length").toInt() ==
                   1;
        }));

        // Set default on the bought group.
        passes = d->passesStarted();
        confirmNext();
        group("已购组")->button("btnGSAIDefault")->click();
        EXPECT_TRUE(saves.Groups()[1].isDefault);
        ASSERT_TRUE(settledAfter(passes));
        EXPECT_TRUE(group("已购组")->button("btnGSAIDefault")->isHidden());
        EXPECT_FALSE(group("原创组")->button("btnGSAIDefault")->isHidden());

        // Rename a manual save through its dialog.
        passes = d->passesStarted();
        AnswerModal<GameSettingRename>([](GameSettingRename* r) {
            r->titleEdit()->setText(QString::fromUtf8("第一关"));
            QTest::mouseClick(r->okButton(), Qt::LeftButton);
        });
        expandTo("原创组", "m1")->button("btnGSAEdit")->click();
        ASSERT_TRUE(settledAfter(passes));
        const auto renamed = saves.StoredSave("m1");
        ASSERT_TRUE(renamed.has_value());
        EXPECT_EQ("第一关", renamed->name);
        EXPECT_EQ(U("第一关"), expandTo("原创组", "m1")->childData().name);

        // Offer it for sale, then withdraw the offer.
        passes = d->passesStarted();
        confirmNext();
        AnswerModal<GameSettingArchiveSale>([](GameSettingArchiveSale* s) {
            s->titleEdit()->setText(QString::fromUtf8("第一关存档"));
            s->descEdit()->setText(QString::fromUtf8("刚过第一关的存档"));
            QTest::mouseClick(s->priceButton(3), Qt::LeftButton);
            QTest::mouseClick(s->listButton(), Qt::LeftButton);
        });
        expandTo("原创组", "m1")->button("btnGSAConsignment")->click();
        ASSERT_TRUE(settledAfter(passes));
        const auto onSale = saves.StoredSave("m1");
        ASSERT_TRUE(onSale.has_value());
        ASSERT_FALSE(onSale->saleId.empty());
        EXPECT_EQ("100", onSale->salePrice);
        EXPECT_EQ("第一关存档", onSale->saleName);
        GameSettingArchiveItem* offered = expandTo("原创组", "m1");
        EXPECT_FALSE(offered->button("btnGSAReConsignment")->isHidden());
        EXPECT_TRUE(offered->button("btnGSAConsignment")->isHidden());
        passes = d->passesStarted();
        confirmNext();
        offered->button("btnGSAReConsignment")->click();
        ASSERT_TRUE(settledAfter(passes));
        const auto withdrawn = saves.StoredSave("m1");
        ASSERT_TRUE(withdrawn.has_value());
        EXPECT_TRUE(withdrawn->saleId.empty());
        EXPECT_FALSE(expandTo("原创组", "m1")->button("btnGSAConsignment")->isHidden());

        // Delete a save.
        passes = d->passesStarted();
        confirmNext();
        expandTo("原创组", "m2")->button("btnGSAIDel2")->click();
        ASSERT_TRUE(settledAfter(passes));
        EXPECT_FALSE(saves.StoredSave("m2").has_value());
        EXPECT_EQ(nullptr, expandTo("原创组", "m2"));
        EXPECT_EQ((QStringList{U("设置默认存档操作成功"), U("存档重命名操作成功"), U("存档寄售操作成功"),
                               U("取消寄售存档操作成功"), U("删除存档操作成功")}),
                  saveTips);

        // Every failing action: its tip, the store and the list as they were.
        struct Failing {
            const char* path;
            std::function<void()> click;
            const char* tip;
        };
        const std::vector<Failing> failing = {
            {"/kqapi/manualSave", [this] { group("已购组")->button("btnGSAIUpload")->click(); },
             "手动保存存档失败, 服务忙[500]"},
            {"/kqapi/reloadArchive", [this] { expandTo("原创组", "m1")->button("btnGSAILoad")->click(); },
             "加载存档失败, 服务忙[500]"},
            {"/kqapi/setGamesConfig", [this] { group("原创组")->button("btnGSAIDefault")->click(); },
             "设置默认存档操作失败, 服务忙[500]"},
            {"/archive/v2.0/del", [this] { expandTo("原创组", "m1")->button("btnGSAIDel2")->click(); },
             "删除存档操作失败, 服务忙[500]"},
        };
        for (const Failing& f : failing) {
            SCOPED_TRACE(f.path);
            saves.SetFailure(f.path, 500, "服务忙");
            passes = d->passesStarted();
            const int rows = list()->count();
            const size_t groups = saves.Groups().size();
            saveTips.clear();
            confirmNext();
            f.click();
            EXPECT_EQ((QStringList{U(f.tip)}), saveTips);
            EXPECT_EQ(passes, d->passesStarted());
            EXPECT_EQ(rows, list()->count());
            EXPECT_EQ(groups, saves.Groups().size());
            EXPECT_TRUE(saves.StoredSave("m1").has_value());
            saves.SetFailure(f.path, 0, "");
        }
        QTest::mouseClick(d->closeButton(), Qt::LeftButton);
    };
    // A failed assertion ends the scenario early: the dialog still closes.
    AnswerModal<GameSettingArchive>([&scenario](GameSettingArchive* d) {
        QPointer<GameSettingArchive> open(d);
        scenario(d);
        if (open && open->isVisible()) open->reject();
    });
    clickBar("btnGSArchive");
    EXPECT_TRUE(dlg.isNull());  // deleted after its run
    EXPECT_TRUE(cloud->findChildren<GameSettingArchive*>().isEmpty());
    EXPECT_FALSE(cloud->toolBar()->findChild<QAbstractButton*>("btnGSArchive")->isChecked());
    EXPECT_EQ(1u, machine->ReceivedWithId("manual_save").size());
    // The list requests carried the session's launch record.
    const auto lists = backend.RequestsTo("/archive/v2.0/saveVerListV2");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ("cloud-demo", PortalSite::FormField(lists[0].body, "game_key"));
    EXPECT_EQ(userToken(), PortalSite::FormField(lists[0].body, "user_token"));
    EXPECT_EQ("sc-1", PortalSite::FormField(backend.RequestsTo("/kqapi/manualSave")[0].body, "sc_id"));
}

// A report of a finished manual save that comes after the dialog has closed
// reaches no dialog: the closed one is gone with its connection.
TEST_F(GameWebCloudSavesTest, AReportAfterTheDialogClosedReloadsNothing) {
    startGame();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitFor([&] { return cloud->toolBar()->isVisible(); }));
    clickBar("btnGSSet2");
    AnswerModal<GameSettingArchive>([this](GameSettingArchive* d) {
        EXPECT_TRUE(WaitFor([&] { return !d->loading(); }, 20000));
        QTest::mouseClick(d->closeButton(), Qt::LeftButton);
    });
    clickBar("btnGSArchive");
    const size_t lists = backend.RequestsTo("/archive/v2.0/saveVerListV2").size();
    EXPECT_EQ(1u, lists);
    emit cloud->child()->signUpdateManual();
    QApplication::processEvents();
    EXPECT_EQ(lists, backend.RequestsTo("/archive/v2.0/saveVerListV2").size());
    // A second opening makes a new dialog with a new list.
    AnswerModal<GameSettingArchive>([this](GameSettingArchive* d) {
        EXPECT_TRUE(WaitFor([&] { return !d->loading() && d->listWidget()->count() == 2; }, 20000));
        QTest::mouseClick(d->closeButton(), Qt::LeftButton);
    });
    clickBar("btnGSArchive");
    EXPECT_EQ(lists + 1, backend.RequestsTo("/archive/v2.0/saveVerListV2").size());
}
