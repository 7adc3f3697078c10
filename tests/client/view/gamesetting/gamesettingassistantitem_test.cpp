// The game-account assistant's row offscreen: an account row, the add row,
// and the one signal each button emits with the row's list item.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidgetItem>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <utility>
#include <vector>

#include "Utf8Text.h"
#include "view/gamesetting/gamesettingassistantitem.h"

namespace {
using gamesettingtest::U;
}  // namespace

// Builds single rows without any list or dialog and checks their look, their signals and their
// pictures. A row has an account panel and an add panel: after setData the account panel shows,
// after hideAccountPanel the add panel does. A click on one of the four buttons comes out as one
// signal that carries the list item handed over with setItem, and this is how a receiver can tell
// which row was meant.
TEST(AssistantItem, AnAccountRowShowsTheUserAndItsButtonsOnly) {
    GameSettingAssistantItem w(nullptr);
    w.setData(U("玩家<b>one</b>"));
    EXPECT_TRUE(w.addPanel()->isHidden());
    EXPECT_FALSE(w.accountPanel()->isHidden());
    EXPECT_EQ(U("玩家<b>one</b>"), w.userLabel()->text());
    // Checked apart from the text, because text() would return the same markup even if the label
    // rendered "one" in bold.
    EXPECT_EQ(Qt::PlainText, w.userLabel()->textFormat());
    EXPECT_NE(-1, w.logoLabel()->styleSheet().indexOf("labGSATILogo"));
    EXPECT_NE(-1, w.logoLabel()->styleSheet().indexOf(":/Skyloom/Static/images/kj_header.png"));
    EXPECT_EQ(U("登录"), w.loginButton()->text());
    EXPECT_EQ(U("编辑"), w.editButton()->text());
    EXPECT_TRUE(w.deleteButton()->text().isEmpty());
    EXPECT_EQ(QSize(20, 20), w.deleteButton()->size());
    EXPECT_EQ(QSize(36, 36), w.logoLabel()->size());
    EXPECT_EQ(QString("GameSettingAssistantItem"), w.windowTitle());
}

// One call has to do both: hide the account panel and bring up the add panel.
TEST(AssistantItem, TheAddRowShowsOnlyItsButton) {
    GameSettingAssistantItem w(nullptr);
    w.hideAccountPanel();
    EXPECT_TRUE(w.accountPanel()->isHidden());
    EXPECT_FALSE(w.addPanel()->isHidden());
    EXPECT_EQ(U("添加账号"), w.addButton()->text());
    EXPECT_EQ(QSizePolicy::Expanding, w.addButton()->sizePolicy().horizontalPolicy());
}

TEST(AssistantItem, EachClickEmitsExactlyItsSignalWithTheItem) {
    GameSettingAssistantItem w(nullptr);
    w.show();
    // Signal index (0 add, 1 delete, 2 login, 3 edit) and item of each emission.
    std::vector<std::pair<int, QListWidgetItem*>> seen;
    QObject::connect(&w, &GameSettingAssistantItem::signGSATAdd, [&](QListWidgetItem* i) { seen.push_back({0, i}); });
    QObject::connect(&w, &GameSettingAssistantItem::signGSATIDel, [&](QListWidgetItem* i) { seen.push_back({1, i}); });
    QObject::connect(&w, &GameSettingAssistantItem::signGSATILogin, [&](QListWidgetItem* i) {
        seen.push_back({2, i});
    });
    QObject::connect(&w, &GameSettingAssistantItem::signGSATIEdit, [&](QListWidgetItem* i) { seen.push_back({3, i}); });
    // In the same order as the numbers recorded above, so button b must produce signal b.
    QPushButton* buttons[] = {w.addButton(), w.deleteButton(), w.loginButton(), w.editButton()};
    // Only its address is compared, so it need not belong to a list.
    QListWidgetItem item;
    // Before setItem the signals carry no item.
    QTest::mouseClick(w.loginButton(), Qt::LeftButton);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(2, seen[0].first);
    EXPECT_EQ(nullptr, seen[0].second);
    seen.clear();
    w.setItem(&item);
    // Clearing after each click makes the size check count one click's emissions: a second signal,
    // or the same one twice, would give 2.
    for (int b = 0; b < 4; ++b) {
        QTest::mouseClick(buttons[b], Qt::LeftButton);
        ASSERT_EQ(1u, seen.size()) << b;
        EXPECT_EQ(b, seen[0].first);
        EXPECT_EQ(&item, seen[0].second);
        seen.clear();
    }
    // The method indices of the signals and slots, in the design's order.
    const QMetaObject* mo = w.metaObject();
    // Own methods start after those of QWidget, signals before slots: signGSATAdd is at base and
    // slotsGSATIEdit() at base + 7.
    const int base = QWidget::staticMetaObject.methodCount();
    const char* order[] = {"signGSATAdd(QListWidgetItem*)",
                           "signGSATIDel(QListWidgetItem*)",
                           "signGSATILogin(QListWidgetItem*)",
                           "signGSATIEdit(QListWidgetItem*)",
                           "slotsGSATAdd()",
                           "slotsGSATIDel()",
                           "slotsGSATILogin()",
                           "slotsGSATIEdit()"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(base + i, mo->indexOfMethod(order[i])) << order[i];
}

// A pixmap loaded from a wrong resource path is null without any error, so a misspelt or dropped
// picture would otherwise go unnoticed.
TEST(AssistantItem, ThePicturesItNamesAreInTheResources) {
    GameSettingAssistantItem w(nullptr);
    EXPECT_FALSE(w.addButton()->icon().isNull());
    for (const char* name :
         {"kj_header.png", "add.png", "delete.png", "delete_hover.png", "item_normal.png", "item_hover.png"}) {
        EXPECT_FALSE(QPixmap(QString(":/Skyloom/Static/images/") + name).isNull()) << name;
    }
}
