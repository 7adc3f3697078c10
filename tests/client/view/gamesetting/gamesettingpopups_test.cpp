// The picture-quality and hang-up popups offscreen: levels and ids, one
// request at a time, the answer, the badges and the hang-up seconds.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "view/gamesetting/gamesettingdisplay.h"
#include "view/gamesetting/gamesettinghungup.h"

namespace {

// Drives the two popups by clicking their real buttons and watching the signals that come out. In
// the quality popup a click emits signVideoLevel and leaves a pending level, and
// slotsVideoLevelChange then settles it; the click alone does not move the level in force. Each
// test builds its own Quality, so no checked button or pending request leaks between tests. The
// popup is made with owner as its parent and is not deleted here, as it goes with the owner. The
// hang-up popup has no answer step in its test: a click just reports seconds and the membership
// value.
struct Quality {
    Quality() : owner(new QWidget) {
        popup = new GameSettingDisplay(owner.get());
        popup->resize(400, 60);
        popup->show();
    }
    // Sends a mouse click instead of calling a slot, so a disabled button ignores it, which the
    // one-request test relies on. The id must be one that button() knows, 6 to 10, as the result
    // is passed on unchecked.
    void click(int id) { QTest::mouseClick(popup->button(id), Qt::LeftButton); }
    std::unique_ptr<QWidget> owner;
    GameSettingDisplay* popup = nullptr;
};

}  // namespace

TEST(GameSettingDisplayPopup, FiveLevelsUnderTheirNumbersAndTwoBadges) {
    Quality q;
    const struct {
        int id;
        const char* name;
        const char* text;
    } levels[] = {{6, "btnGSDGuangsu", "光速"},
                  {7, "btnGSDBiaozhun", "标准"},
                  {8, "btnGSDGaoqing", "高清"},
                  {9, "btnGSDChaoqing", "超清"},
                  {10, "btnGSDLanguang", "蓝光"}};
    for (const auto& l : levels) {
        ASSERT_NE(nullptr, q.popup->button(l.id));
        EXPECT_EQ(QString::fromLatin1(l.name), q.popup->button(l.id)->objectName());
        EXPECT_EQ(QString::fromUtf8(l.text), q.popup->button(l.id)->text());
        EXPECT_TRUE(q.popup->button(l.id)->isCheckable());
    }
    EXPECT_TRUE(q.popup->buttons()->exclusive());
    const auto badges = q.popup->findChildren<QLabel*>(QStringLiteral("labGSHVip"));
    ASSERT_EQ(2, badges.size());
    // Both labels share one object name, so they are told apart by their place in the child list:
    // the left badge has to come first.
    EXPECT_EQ(QPoint(290, 6), badges[0]->pos());
    EXPECT_EQ(QPoint(365, 6), badges[1]->pos());
    EXPECT_EQ(QSize(27, 16), badges[0]->size());
    EXPECT_TRUE(q.popup->isWindow());
    EXPECT_TRUE(q.popup->windowFlags() & Qt::FramelessWindowHint);
}

TEST(GameSettingDisplayPopup, SetVideoLevelChecksWithoutSignalAndIgnoresOtherIds) {
    Quality q;
    QSignalSpy spy(q.popup, &GameSettingDisplay::signVideoLevel);
    q.popup->setVideoLevel(7);
    EXPECT_EQ(7, q.popup->videoLevel());
    EXPECT_TRUE(q.popup->button(7)->isChecked());
    // 5 and 11 lie just outside the range 6 to 10, and none of the three may move the level away
    // from 7.
    for (int id : {0, 5, 11}) q.popup->setVideoLevel(id);
    EXPECT_EQ(7, q.popup->videoLevel());
    EXPECT_EQ(0, spy.count());
}

TEST(GameSettingDisplayPopup, ClickingTheLevelInForceSendsNothing) {
    Quality q;
    q.popup->setVideoLevel(8);
    // Created after setVideoLevel, so it counts nothing but the click.
    QSignalSpy spy(q.popup, &GameSettingDisplay::signVideoLevel);
    q.click(8);
    EXPECT_EQ(0, spy.count());
    // 0 stands for no request out; it cannot be mistaken for a level, since those start at 6.
    EXPECT_EQ(0, q.popup->pendingLevel());
}

TEST(GameSettingDisplayPopup, APositiveAnswerMakesTheRequestedLevelTheOneInForce) {
    Quality q;
    q.popup->setVideoLevel(8);
    q.popup->setExpire(1700000000);
    QSignalSpy spy(q.popup, &GameSettingDisplay::signVideoLevel);
    q.click(10);
    ASSERT_EQ(1, spy.count());
    // The arguments are the requested level, the level still in force and the value from
    // setExpire.
    EXPECT_EQ(QList<QVariant>({10, 8, 1700000000}), spy.at(0));
    EXPECT_EQ(8, q.popup->videoLevel());
    EXPECT_EQ(10, q.popup->pendingLevel());
    q.popup->slotsVideoLevelChange(true);
    EXPECT_EQ(10, q.popup->videoLevel());
    EXPECT_EQ(0, q.popup->pendingLevel());
    // Level 10 is in force by now, so this click asks for nothing new and the count stays at 1.
    q.click(10);
    EXPECT_EQ(1, spy.count());
}

TEST(GameSettingDisplayPopup, ARefusalChecksTheLevelInForceAgain) {
    Quality q;
    q.popup->setVideoLevel(7);
    // A non-member's refusal arrives inside the emit, as the session widget
    // answers at once.
    QObject::connect(q.popup, &GameSettingDisplay::signVideoLevel, q.popup,
                     [&q](int, int, int) { q.popup->slotsVideoLevelChange(false); });
    // Slots run in the order they were connected, so the refusal above is already handled when the
    // spy records the signal.
    QSignalSpy spy(q.popup, &GameSettingDisplay::signVideoLevel);
    q.click(9);
    EXPECT_EQ(1, spy.count());
    EXPECT_EQ(7, q.popup->videoLevel());
    EXPECT_TRUE(q.popup->button(7)->isChecked());
    // The click itself had checked 9, so the refusal must move the check back to 7.
    EXPECT_FALSE(q.popup->button(9)->isChecked());
    EXPECT_EQ(0, q.popup->pendingLevel());
    // The next click is sent again (nothing is swallowed after a refusal).
    q.click(6);
    EXPECT_EQ(2, spy.count());
}

TEST(GameSettingDisplayPopup, OneRequestAtATimeSoTwoQuickClicksCannotRecordTheWrongLevel) {
    Quality q;
    q.popup->setVideoLevel(8);
    QSignalSpy spy(q.popup, &GameSettingDisplay::signVideoLevel);
    q.click(6);
    ASSERT_EQ(1, spy.count());
    for (int id = 6; id <= 10; ++id) EXPECT_FALSE(q.popup->button(id)->isEnabled()) << id;
    // A second click while the first is pending cannot reach the group.
    q.click(7);
    // Calls the slot directly, past the disabled buttons, so the slot itself must also refuse
    // while 6 is pending.
    q.popup->slotsDisplayChanged(7);
    EXPECT_EQ(1, spy.count());
    q.popup->slotsVideoLevelChange(true);
    EXPECT_EQ(6, q.popup->videoLevel());
    EXPECT_TRUE(q.popup->button(6)->isChecked());
    for (int id = 6; id <= 10; ++id) EXPECT_TRUE(q.popup->button(id)->isEnabled()) << id;
}

TEST(GameSettingDisplayPopup, AnAnswerNobodyAskedForTakesTheCheckedButton) {
    Quality q;
    q.popup->setVideoLevel(8);
    // With nothing pending, the pending value 0 must not be taken as the level; the checked
    // button, 8, is.
    q.popup->slotsVideoLevelChange(true);
    EXPECT_EQ(8, q.popup->videoLevel());
    q.popup->slotsVideoLevelChange(false);
    EXPECT_EQ(8, q.popup->videoLevel());
    EXPECT_TRUE(q.popup->button(8)->isChecked());
}

TEST(GameSettingHungupPopup, EveryClickSendsTheSecondsWithTheMembershipValue) {
    std::unique_ptr<QWidget> owner(new QWidget);
    auto* popup = new GameSettingHungup(owner.get());
    popup->resize(200, 60);
    popup->show();
    EXPECT_EQ(0, popup->expire());
    QSignalSpy spy(popup, &GameSettingHungup::signHangUpGame);
    QTest::mouseClick(popup->button(5), Qt::LeftButton);
    QTest::mouseClick(popup->button(5), Qt::LeftButton);
    // Set after two clicks, so the first two signals carry 0 and the third carries 42.
    popup->setExpire(42);
    QTest::mouseClick(popup->button(10), Qt::LeftButton);
    ASSERT_EQ(3, spy.count());
    // Ids are minutes and the signal carries seconds: 5 * 60 = 300 and 10 * 60 = 600. The repeated
    // click counts because the buttons keep no checked state.
    EXPECT_EQ(QList<QVariant>({300, 0}), spy.at(0));
    EXPECT_EQ(QList<QVariant>({300, 0}), spy.at(1));
    EXPECT_EQ(QList<QVariant>({600, 42}), spy.at(2));
    EXPECT_EQ(QString::fromUtf8("5分钟"), popup->button(5)->text());
    EXPECT_EQ(QString::fromUtf8("10分钟"), popup->button(10)->text());
    EXPECT_FALSE(popup->button(5)->isCheckable());
    const auto badges = popup->findChildren<QLabel*>(QStringLiteral("labGSHVip"));
    ASSERT_EQ(1, badges.size());
    EXPECT_EQ(QPoint(165, 6), badges[0]->pos());
}
