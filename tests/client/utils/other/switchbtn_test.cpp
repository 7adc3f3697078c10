// The switch button and the floating label offscreen.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "other/floatinglabel.h"
#include "other/switchbtn.h"

// Drives a SwitchBtn through its setter, through simulated mouse input and through its static
// placement function, then checks the window traits of a FloatingLabel. A QSignalSpy on
// signChecked counts the state changes, while currentPicture() shows that the picture follows the
// state. The drawing part grabs the widget without showing it and compares single pixels within a
// colour tolerance.
TEST(SwitchBtnTest, SetCheckedSignalsOnlyAChange) {
    SwitchBtn b;
    QSignalSpy spy(&b, &SwitchBtn::signChecked);
    EXPECT_FALSE(b.isChecked());
    EXPECT_EQ(QSize(87, 28), b.sizeHint());
    EXPECT_EQ(QSize(87, 28), b.minimumSizeHint());
    b.setChecked(false);
    EXPECT_EQ(0, spy.count());
    b.setChecked(true);
    ASSERT_EQ(1, spy.count());
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_EQ(":/Skyloom/Static/images/btncheckon1.png", b.currentPicture());
    b.setChecked(true);
    EXPECT_EQ(1, spy.count());
}

TEST(SwitchBtnTest, EveryPressTogglesWhateverTheButton) {
    SwitchBtn b;
    b.resize(87, 28);
    b.show();
    QSignalSpy spy(&b, &SwitchBtn::signChecked);
    const Qt::MouseButton buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::LeftButton};
    bool expected = false;
    for (Qt::MouseButton button : buttons) {
        // The state is read after both press and release, so a button that toggled on each of the
        // two would end unchanged and fail here.
        QTest::mousePress(&b, button, Qt::NoModifier, QPoint(10, 10));
        QTest::mouseRelease(&b, button, Qt::NoModifier, QPoint(10, 10));
        expected = !expected;
        EXPECT_EQ(expected, b.isChecked());
        EXPECT_EQ(expected ? ":/Skyloom/Static/images/btncheckon1.png" : ":/Skyloom/Static/images/btncheckoff1.png",
                  b.currentPicture());
    }
    ASSERT_EQ(4, spy.count());
    EXPECT_EQ(QList<QVariant>({true}), spy.at(0));
    EXPECT_EQ(QList<QVariant>({false}), spy.at(1));
}

TEST(SwitchBtnTest, PictureKeepsItsRatioCentred) {
    EXPECT_EQ(QRect(56, -1, 87, 28), SwitchBtn::pictureRect(QSize(200, 28), QSize(87, 28)));
    // The centre's halves are truncated: an even height lands one pixel up.
    EXPECT_EQ(QRect(0, -1, 87, 28), SwitchBtn::pictureRect(QSize(87, 28), QSize(87, 28)));
    // At height 29 the centre row is 14 and half the picture is 14, so the top is 0; at height 28
    // they are 13 and 14, which gives -1.
    EXPECT_EQ(QRect(0, 0, 87, 29), SwitchBtn::pictureRect(QSize(87, 29), QSize(87, 29)));

    // Drawn: grey track when off, orange when on, empty beside the picture.
    SwitchBtn b;
    b.resize(200, 28);
    QImage off = b.grab().toImage();
    b.setChecked(true);
    QImage on = b.grab().toImage();
    // Pixel (99, 13) is the middle of the 200 by 28 widget and lies on the picture, which spans x
    // 56 to 142; x 20, used further down, lies beside it.
    const QColor offTrack = off.pixelColor(99, 13);
    const QColor onTrack = on.pixelColor(99, 13);
    EXPECT_LT(std::abs(offTrack.red() - 0x5A), 8) << offTrack.name().toStdString();
    EXPECT_LT(std::abs(onTrack.red() - 0xFF), 8) << onTrack.name().toStdString();
    EXPECT_LT(std::abs(onTrack.green() - 0x8E), 8) << onTrack.name().toStdString();
    EXPECT_NE(on.pixelColor(20, 13), onTrack);  // left of the picture
}

TEST(FloatingLabelTest, FloatsAndPassesInputThrough) {
    // The owner is declared first so that the label, its child on the stack, is destroyed before
    // it; in the other order the owner would delete the label itself.
    QWidget owner;
    FloatingLabel label(&owner);
    EXPECT_TRUE(label.isWindow());
    // A tool window of its owner (off the task list and Alt+Tab).
    EXPECT_EQ(Qt::Tool, label.windowType());
    EXPECT_TRUE(label.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(label.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(label.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(label.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(&owner, label.parentWidget());
    EXPECT_EQ("", label.text());
}
