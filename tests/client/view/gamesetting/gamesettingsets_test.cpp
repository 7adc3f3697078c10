// The in-game settings dialog offscreen: setUserInfo from the record, the
// toggles' texts and signals, and the close button.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "view/gamesetting/gamesettingsets.h"

namespace {

// Checks how the settings dialog turns a user record into four toggles and their signals. The
// record comes from four integers, and setUserInfo signals just the settings that equal 1; after
// that each click signals the new state. Sound runs the other way round from the rest: audio 1
// leaves the mute button unchecked and sends false, while the other three are checked and send
// true.
T_UserInfo Info(int audio, int shock, int network, int picture) {
    T_UserInfo i;
    i.audio = audio;
    i.handle_shock = shock;
    i.show_network_info = network;
    i.show_picture_info = picture;
    return i;
}

// The member order matters. dlg is declared before the spies because their constructors use it,
// and destruction in reverse order removes the spies before owner deletes the dialog. The spies
// are attached before setUserInfo is called, so signals sent while loading are counted.
struct Dialog {
    Dialog() : owner(new QWidget), dlg(new GameSettingSets(owner.get())),
               volumn(dlg, &GameSettingSets::signGSSVolumn), motor(dlg, &GameSettingSets::signGSSMotor),
               internet(dlg, &GameSettingSets::signGSSInternet), display(dlg, &GameSettingSets::signGSSDisplay) {}
    std::unique_ptr<QWidget> owner;
    GameSettingSets* dlg;
    QSignalSpy volumn, motor, internet, display;
};

}  // namespace

TEST(GameSettingSetsDialog, SetUserInfoSendsEverySettingThatIsOn) {
    const struct {
        T_UserInfo info;
        bool muted, motor, internet, display;
        int volumnSignals, motorSignals, internetSignals, displaySignals;
        const char* volumnText;
        const char* motorText;
    } cases[] = {
        {Info(1, 1, 1, 1), false, true, true, true, 1, 1, 1, 1, "关闭静音", "开启震动"},
        {Info(0, 0, 0, 0), true, false, false, false, 0, 0, 0, 0, "开启静音", "关闭震动"},
        {Info(2, 2, 2, 2), true, false, false, false, 0, 0, 0, 0, "开启静音", "关闭震动"},  // only 1 is on
        {Info(1, 0, 1, 0), false, false, true, false, 1, 0, 1, 0, "关闭静音", "关闭震动"},
    };
    for (const auto& c : cases) {
        // A fresh dialog for each row keeps the signal counts and checked states of one row out of
        // the next.
        Dialog d;
        d.dlg->setUserInfo(c.info);
        EXPECT_EQ(c.muted, d.dlg->volumnButton()->isChecked());
        EXPECT_EQ(c.motor, d.dlg->motorButton()->isChecked());
        EXPECT_EQ(c.internet, d.dlg->internetButton()->isChecked());
        EXPECT_EQ(c.display, d.dlg->displayButton()->isChecked());
        EXPECT_EQ(QString::fromUtf8(c.volumnText), d.dlg->volumnButton()->text());
        EXPECT_EQ(QString::fromUtf8(c.motorText), d.dlg->motorButton()->text());
        // ASSERT, not EXPECT, because at(0) below would read past the end of an empty spy.
        ASSERT_EQ(c.volumnSignals, d.volumn.count());
        if (c.volumnSignals) {
            EXPECT_FALSE(d.volumn.at(0).at(0).toBool());
        }
        ASSERT_EQ(c.motorSignals, d.motor.count());
        if (c.motorSignals) {
            EXPECT_TRUE(d.motor.at(0).at(0).toBool());
        }
        ASSERT_EQ(c.internetSignals, d.internet.count());
        if (c.internetSignals) {
            EXPECT_TRUE(d.internet.at(0).at(0).toBool());
        }
        ASSERT_EQ(c.displaySignals, d.display.count());
        if (c.displaySignals) {
            EXPECT_TRUE(d.display.at(0).at(0).toBool());
        }
    }
}

TEST(GameSettingSetsDialog, TogglesFollowTheirTextsAndSignalEachClick) {
    Dialog d;
    d.dlg->setUserInfo(Info(1, 0, 0, 0));
    d.dlg->show();
    QTest::mouseClick(d.dlg->volumnButton(), Qt::LeftButton);
    EXPECT_EQ(QString::fromUtf8("开启静音"), d.dlg->volumnButton()->text());
    QTest::mouseClick(d.dlg->volumnButton(), Qt::LeftButton);
    EXPECT_EQ(QString::fromUtf8("关闭静音"), d.dlg->volumnButton()->text());
    // Loading audio 1 sends the first signal, so two clicks make three: index 0 is from
    // setUserInfo, index 1 is mute on (true) and index 2 is mute off (false).
    ASSERT_EQ(3, d.volumn.count());
    EXPECT_TRUE(d.volumn.at(1).at(0).toBool());
    EXPECT_FALSE(d.volumn.at(2).at(0).toBool());
    QTest::mouseClick(d.dlg->motorButton(), Qt::LeftButton);
    EXPECT_EQ(QString::fromUtf8("开启震动"), d.dlg->motorButton()->text());
    QTest::mouseClick(d.dlg->internetButton(), Qt::LeftButton);
    QTest::mouseClick(d.dlg->displayButton(), Qt::LeftButton);
    QTest::mouseClick(d.dlg->displayButton(), Qt::LeftButton);
    EXPECT_EQ(QString::fromUtf8("网络信息"), d.dlg->internetButton()->text());
    // Motor was loaded as 0 and sent nothing then, so the single signal is the click's.
    ASSERT_EQ(1, d.motor.count());
    ASSERT_EQ(1, d.internet.count());
    ASSERT_EQ(2, d.display.count());
    EXPECT_FALSE(d.display.at(1).at(0).toBool());
}

TEST(GameSettingSetsDialog, TheCloseButtonEndsTheModalRun) {
    Dialog d;
    // exec() blocks in its own event loop, so the click has to be queued beforehand; the zero
    // timer fires once that loop runs. A close button that did not end the loop would leave the
    // test hanging in exec().
    QTimer::singleShot(0, d.dlg, [&d] { QTest::mouseClick(d.dlg->closeButton(), Qt::LeftButton); });
    EXPECT_EQ(QDialog::Rejected, d.dlg->exec());
    EXPECT_FALSE(d.dlg->isVisible());
    // The dialog has a parent but must still be a window of its own.
    EXPECT_TRUE(d.dlg->isWindow());
    EXPECT_TRUE(d.dlg->windowFlags() & Qt::FramelessWindowHint);
}
