// The cloud-save row offscreen: which buttons, tags and badge a group row
// and a save row show (tables), the expand/collapse/delete order, and the
// record and list item that every signal carries.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QListWidgetItem>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "Utf8Text.h"
#include "view/gamesetting/gamesettingarchiveitem.h"

// Needed for reading this pointer type out of a QVariant with value(). It specialises a Qt
// template, so it stands at global scope, outside the unnamed namespace and ahead of its first
// use.
Q_DECLARE_METATYPE(QListWidgetItem*)

namespace {

// The spies read the signals' arguments through the meta-type system.
void RegisterTypes() {
    // The names must be spelled as in the signal signatures, because a spy built from a SIGNAL()
    // string looks up the argument types by name.
    qRegisterMetaType<QListWidgetItem*>("QListWidgetItem*");
    qRegisterMetaType<T_ArchiveMainItemData>("T_ArchiveMainItemData");
    qRegisterMetaType<T_ArchiveChildItemData>("T_ArchiveChildItemData");
}

// The flags are ints and not bools because the tables also pass values such as 2 and -1. Index,
// name and version are fixed so that a test can recognise the record when a signal brings it back.
T_ArchiveMainItemData Group(int type, int used, int isDefault, int del) {
    T_ArchiveMainItemData d;
    d.index = 3;
    d.type = type;
    d.is_used = used;
    d.is_default = isDefault;
    d.show_delete_button = del;
    d.name = QString::fromUtf8("我的存档组");
    d.version = "g-3";
    return d;
}

// Builds a save with recognisable version, name and sale id. The sale id sits in a nested record,
// so finding it again shows that the nested part travels with the signal.
T_ArchiveChildItemData Save(int consign, int del) {
    T_ArchiveChildItemData d;
    d.version = "s-1";
    d.date = "2026-01-02 03:04:05";
    d.name = "save one";
    d.show_consignment_button = consign;
    d.show_delete_button = del;
    d.sale_info.id = "sale-1";
    return d;
}

// Asks for the button's own hidden flag, which is meaningful even though most rows here are never
// shown on screen. A misspelled button name records a failure as well as returning false, so it
// cannot pass as a hidden button.
bool Shown(const GameSettingArchiveItem& row, const char* name) {
    QPushButton* b = row.button(name);
    EXPECT_NE(nullptr, b) << name;
    return b && !b->isHidden();
}

using gamesettingtest::U;

}  // namespace

TEST(GameSettingArchiveItemRow, GroupRowButtonsTagAndBadgeAsATable) {
    // Upload needs type 0 or 1 and a group in use. Setting as default needs type 0 or 1 and a
    // group that is not the default yet. Delete appears for the value 1 alone, so the 2 in the
    // last row hides it. The badge follows the used flag whatever the type: type 5 has it without
    // having upload. Any type other than 0 and 2 takes the text of type 1, but only a real 1 takes
    // its style.
    const struct {
        T_ArchiveMainItemData data;
        bool upload, setDefault, del, badge;
        const char* tag;
        int styleType;  // the style of this type's tag; -1 none
    } cases[] = {
        {Group(2, 1, 0, 0), false, false, false, true, "试玩", 2},
        {Group(1, 0, 0, 0), false, true, false, false, "原创", 1},
        {Group(1, 1, 0, 1), true, true, true, true, "原创", 1},
        {Group(1, 1, 1, 0), true, false, false, true, "原创", 1},
        {Group(0, 0, 1, 0), false, false, false, false, "已购", 0},
        {Group(0, 1, 1, 0), true, false, false, true, "已购", 0},
        {Group(0, 0, 0, 1), false, true, true, false, "已购", 0},
        {Group(5, 1, 0, 1), false, false, true, true, "原创", -1},  // an unknown type: no tag style
        {Group(-1, 0, 0, 2), false, false, false, false, "原创", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.data.type << " used " << c.data.is_used << " default "
                                        << c.data.is_default << " delete " << c.data.show_delete_button);
        QWidget owner;
        // A new row for each case, so buttons hidden by one record cannot leak into the next. The
        // owner at the end of the scope takes the row with it.
        auto* row = new GameSettingArchiveItem(&owner);
        row->setMainData(c.data);
        EXPECT_TRUE(row->saveHalf()->isHidden());
        EXPECT_FALSE(row->groupHalf()->isHidden());
        EXPECT_EQ(c.upload, Shown(*row, "btnGSAIUpload"));
        EXPECT_EQ(c.setDefault, Shown(*row, "btnGSAIDefault"));
        EXPECT_EQ(c.del, Shown(*row, "btnGSAIDel"));
        // A row starts collapsed: the expand button is offered and the collapse button is not,
        // whatever the record says.
        EXPECT_TRUE(Shown(*row, "btnGSAIDown"));
        EXPECT_FALSE(Shown(*row, "btnGSAIUp"));
        EXPECT_EQ(c.data.name, row->titleLabel()->text());
        EXPECT_EQ(U(c.tag), row->tagLabel()->text());
        EXPECT_EQ(c.styleType < 0 ? QString() : GameSettingArchiveItem::groupTagStyle(c.styleType),
                  row->tagLabel()->styleSheet());
        // For an unused group the badge is not merely hidden but absent, so the lookup by name
        // gives null.
        QLabel* badge = row->findChild<QLabel*>("labGSAIUse");
        EXPECT_EQ(c.badge, badge != nullptr);
        if (badge) {
            EXPECT_EQ(row, badge->parentWidget());
            EXPECT_EQ(QPoint(0, 0), badge->pos());
            EXPECT_EQ(QSize(47, 19), badge->size());
            EXPECT_TRUE(badge->styleSheet().contains(":/Skyloom/Static/images/archive_tag2.png"));
            // A style sheet that names a missing image raises no error, so the resource itself is
            // checked too.
            EXPECT_TRUE(QFile::exists(":/Skyloom/Static/images/archive_tag2.png"));
        }
    }
}

TEST(GameSettingArchiveItemRow, TagStylesOfTheThreeTypesAndTheSaves) {
    EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(1).contains("color: rgb(255,145,72)"));
    EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(1).contains("background-color: rgba(255,145,72,0.1)"));
    EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(1).contains("border: 1px solid #FF9148"));
    EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(0).contains("color: #5CBB85"));
    EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(0).contains("background-color: rgba(77,173,138,0.1)"));
    EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(2).contains("color: #DCC675"));
    EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(2).contains("border: 1px solid #DCC675"));
    // Type 3 is the first value past the known ones and gets no style, as the unknown types in the
    // table above do.
    EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(3).isEmpty());
    for (int type : {0, 1, 2}) {
        EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(type).contains("font-size: 14px")) << type;
        EXPECT_TRUE(GameSettingArchiveItem::groupTagStyle(type).contains("border-radius: 10px")) << type;
    }
    EXPECT_TRUE(GameSettingArchiveItem::saveTagStyle().contains("color: #C5C8CF"));  // readable on #545454
    EXPECT_TRUE(GameSettingArchiveItem::saveTagStyle().contains("background-color: #545454"));
    EXPECT_TRUE(GameSettingArchiveItem::saveTagStyle().contains("border: none"));
}

TEST(GameSettingArchiveItemRow, SaveRowButtonsAndTagAsATable) {
    // The consignment value 1 offers the save for sale and 2 withdraws it; 0, 3 and -1 show
    // neither button, and no value shows both. Delete again needs exactly 1. The last two
    // arguments of setChildData are independent of the record: one picks the tag text, the other
    // shows or hides the rename button.
    const struct {
        int consign, del;
        bool automatic, rename;
        bool consignShown, withdrawShown, delShown;
        const char* tag;
    } cases[] = {
        {1, 1, true, true, true, false, true, "自动"},     {2, 0, false, true, false, true, false, "手动"},
        {0, 1, true, false, false, false, true, "自动"},   {3, 2, false, false, false, false, false, "手动"},
        {-1, 0, true, false, false, false, false, "自动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "consign " << c.consign << " delete " << c.del << " rename " << c.rename);
        QWidget owner;
        auto* row = new GameSettingArchiveItem(&owner);
        row->setChildData(Save(c.consign, c.del), c.automatic, c.rename);
        EXPECT_TRUE(row->groupHalf()->isHidden());
        EXPECT_FALSE(row->saveHalf()->isHidden());
        EXPECT_EQ(c.consignShown, Shown(*row, "btnGSAConsignment"));
        EXPECT_EQ(c.withdrawShown, Shown(*row, "btnGSAReConsignment"));
        EXPECT_EQ(c.delShown, Shown(*row, "btnGSAIDel2"));
        EXPECT_EQ(c.rename, Shown(*row, "btnGSAEdit"));
        EXPECT_TRUE(Shown(*row, "btnGSAILoad"));  // every save may be loaded
        EXPECT_EQ("2026-01-02 03:04:05", row->dateLabel()->text());
        EXPECT_EQ(U(c.tag), row->saveTagLabel()->text());
        EXPECT_EQ(GameSettingArchiveItem::saveTagStyle(), row->saveTagLabel()->styleSheet());
        // The badge belongs to group rows, so a save row must not contain one.
        EXPECT_EQ(nullptr, row->findChild<QLabel*>("labGSAIUse"));
    }
}

TEST(GameSettingArchiveItemRow, EachButtonEmitsItsSignalWithTheItemAndTheRecord) {
    RegisterTypes();
    QWidget owner;
    // Belongs to no list. Only its address matters, which the signals must hand back.
    QListWidgetItem item;
    auto* group = new GameSettingArchiveItem(&owner);
    // This combination shows upload, default and delete together, so one row serves all the group
    // signals.
    group->setMainData(Group(1, 1, 0, 1));
    group->setItem(&item);
    auto* save = new GameSettingArchiveItem(&owner);
    save->setChildData(Save(1, 1), false, true);
    save->setItem(&item);
    owner.show();

    // The order of the group's buttons matters: delete comes before expand, so the row is still
    // collapsed when it is clicked, and collapse comes after expand.
    const struct {
        GameSettingArchiveItem* row;
        const char* button;
        const char* signal;
    } cases[] = {
        {group, "btnGSAIDefault", SIGNAL(signGSAIDefault(QListWidgetItem*, T_ArchiveMainItemData))},
        {group, "btnGSAIUpload", SIGNAL(signGSAIUpload(QListWidgetItem*, T_ArchiveMainItemData))},
        {group, "btnGSAIDel", SIGNAL(signGSAIDel(QListWidgetItem*, T_ArchiveMainItemData))},
        {group, "btnGSAIDown", SIGNAL(signGSAIDown(QListWidgetItem*, T_ArchiveMainItemData))},
        {group, "btnGSAIUp", SIGNAL(signGSAIUp(QListWidgetItem*, T_ArchiveMainItemData))},
        {save, "btnGSAEdit", SIGNAL(signGSAEdit(QListWidgetItem*, T_ArchiveChildItemData))},
        {save, "btnGSAIDel2", SIGNAL(signGSAIDel2(QListWidgetItem*, T_ArchiveChildItemData))},
        {save, "btnGSAConsignment", SIGNAL(signGSAConsignment(QListWidgetItem*, T_ArchiveChildItemData))},
        {save, "btnGSAILoad", SIGNAL(signGSAILoad(QListWidgetItem*, T_ArchiveChildItemData))},
    };
    for (const auto& c : cases) {
        // Signals with different record types fit into one table because they are named as
        // strings. Such a name is resolved at run time, so a misspelling shows up as an invalid
        // spy and not as a compile error.
        QSignalSpy spy(c.row, c.signal);
        ASSERT_TRUE(spy.isValid()) << c.button;
        QPushButton* b = c.row->button(c.button);
        ASSERT_NE(nullptr, b);
        b->click();
        ASSERT_EQ(1, spy.count()) << c.button;
        EXPECT_EQ(&item, spy.at(0).at(0).value<QListWidgetItem*>()) << c.button;
        // Group rows and save rows carry different record types, and reading the wrong one would
        // give an empty record.
        if (c.row == group) {
            const auto d = spy.at(0).at(1).value<T_ArchiveMainItemData>();
            EXPECT_EQ(3, d.index);
            EXPECT_EQ("g-3", d.version);
            EXPECT_EQ(U("我的存档组"), d.name);
        } else {
            const auto d = spy.at(0).at(1).value<T_ArchiveChildItemData>();
            EXPECT_EQ("s-1", d.version);
            EXPECT_EQ("save one", d.name);
            EXPECT_EQ("sale-1", d.sale_info.id);
        }
    }
    // The withdraw button of an offered save.
    auto* offered = new GameSettingArchiveItem(&owner);
    // Needs its own row, since the value 2 that shows the withdraw button hides the sale button
    // tested above.
    offered->setChildData(Save(2, 0), true, false);
    QSignalSpy withdraw(offered, &GameSettingArchiveItem::signGSAReConsignment);
    offered->button("btnGSAReConsignment")->click();
    ASSERT_EQ(1, withdraw.count());
    EXPECT_EQ(nullptr, withdraw.at(0).at(0).value<QListWidgetItem*>());  // no item given yet
}

TEST(GameSettingArchiveItemRow, ExpandCollapseAndDeleteOfAnExpandedRow) {
    RegisterTypes();
    QWidget owner;
    auto* row = new GameSettingArchiveItem(&owner);
    row->setMainData(Group(1, 0, 0, 1));
    // One list for all three signals, because separate spies would count the emissions but lose
    // their order.
    std::vector<std::string> order;
    QObject::connect(row, &GameSettingArchiveItem::signGSAIDown, [&] { order.push_back("down"); });
    QObject::connect(row, &GameSettingArchiveItem::signGSAIUp, [&] { order.push_back("up"); });
    QObject::connect(row, &GameSettingArchiveItem::signGSAIDel, [&] { order.push_back("del"); });

    row->button("btnGSAIDown")->click();
    EXPECT_TRUE(row->expanded());
    EXPECT_TRUE(row->button("btnGSAIDown")->isHidden());
    EXPECT_FALSE(row->button("btnGSAIUp")->isHidden());
    // On an expanded row a single click emits two signals, collapse and then delete, so a listener
    // can take away the opened saves before the group itself goes.
    row->button("btnGSAIDel")->click();  // collapses first
    EXPECT_FALSE(row->expanded());
    EXPECT_FALSE(row->button("btnGSAIDown")->isHidden());
    EXPECT_TRUE(row->button("btnGSAIUp")->isHidden());
    row->button("btnGSAIDel")->click();  // collapsed: only the delete
    // The first delete click adds "up" and "del", the second only "del". The extra parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"down", "up", "del", "del"}), order);
}
