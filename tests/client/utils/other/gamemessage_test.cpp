// The game message dialog offscreen: results per button, Escape and close,
// its form, and the button strip of each mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTest>
#include <QTimer>
#include <functional>

#include "other/gamemessage.h"

namespace {

// Runs one step inside the open dialog. exec() blocks in an event loop of its own, so the step is
// queued beforehand and runs once that loop turns. The step has to end the dialog, or exec() does
// not return and the test hangs.
int RunWith(GameMessage* box, std::function<void()> step) {
    QTimer::singleShot(0, box, step);
    return box->exec();
}

}  // namespace

TEST(GameMessageTest, ResultPerButtonAndEscape) {
    struct Case {
        const char* what;
        int mode;
        std::function<void(GameMessage*)> act;
        int result;
    };
    // The last value of a row is what exec() returns: 1 is QDialog::Accepted and 0 is
    // QDialog::Rejected. Escape and a close request count as a cancel.
    const Case cases[] = {
        {"OK of a question", 1, [](GameMessage* m) { QTest::mouseClick(m->okButton(), Qt::LeftButton); }, 1},
        {"cancel of a question", 1, [](GameMessage* m) { QTest::mouseClick(m->cancelButton(), Qt::LeftButton); }, 0},
        {"OK of a notice", 2, [](GameMessage* m) { QTest::mouseClick(m->okButton(), Qt::LeftButton); }, 1},
        {"Escape", 2, [](GameMessage* m) { QTest::keyClick(m, Qt::Key_Escape); }, 0},
        {"close request", 1, [](GameMessage* m) { m->close(); }, 0},
    };
    // The boxes made with new in the loop are children of this widget, which deletes them when the
    // test ends.
    QWidget owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* m = new GameMessage(&owner);
        m->setTitle("title");
        m->setContent("content");
        m->hideButtons(c.mode);
        // Capturing c by reference is fine because exec() returns before the loop moves on.
        EXPECT_EQ(c.result, RunWith(m, [m, &c] { c.act(m); }));
        EXPECT_FALSE(m->isVisible());
        EXPECT_EQ(&owner, m->parent());  // hidden, not deleted: the owner keeps it
    }
}

TEST(GameMessageTest, RechargeLeavesTheDialogOpen) {
    QWidget owner;
    auto* m = new GameMessage(&owner);
    bool openAfterClick = false;
    const int result = RunWith(m, [m, &openAfterClick] {
        QTest::mouseClick(m->rechargeButton(), Qt::LeftButton);
        // Gives queued events a turn, so a close that was merely postponed by the click would show
        // as well.
        QApplication::processEvents();
        // Visibility is noted while the step runs; after exec() the box is hidden in any case.
        openAfterClick = m->isVisible();
        m->okButton()->click();
    });
    EXPECT_TRUE(openAfterClick);
    EXPECT_EQ(1, result);
}

TEST(GameMessageTest, FormTextsFlagsAndNames) {
    QWidget owner;
    GameMessage m(&owner);
    EXPECT_EQ("GameMessage", m.windowTitle());
    EXPECT_TRUE(m.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(m.testAttribute(Qt::WA_TranslucentBackground));
    // This box lives on the stack, so deleting itself on close would free memory that is not on
    // the heap.
    EXPECT_FALSE(m.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(QString::fromUtf8("取消"), m.cancelButton()->text());
    EXPECT_EQ(QString::fromUtf8("确定"), m.okButton()->text());
    EXPECT_EQ(QString::fromUtf8("充值"), m.rechargeButton()->text());
    EXPECT_EQ("", m.titleLabel()->text());
    EXPECT_EQ("", m.contentLabel()->text());
    EXPECT_TRUE(m.contentLabel()->wordWrap());
    EXPECT_EQ(QSize(362, 191), m.size());
    for (const char* name : {"widgetGMBackground", "widgetGM1", "widgetGM2", "labGMTitle", "labGMContent",
                             "btnGMCancel", "btnGMOk", "btnGMChongzhi"}) {
        // findChild searches the whole tree, so the widgets may be nested differently as long as
        // their object names stay.
        EXPECT_NE(nullptr, m.findChild<QWidget*>(name)) << name;
    }
    EXPECT_EQ(70, m.findChild<QWidget*>("widgetGM2")->maximumHeight());
    m.setTitle("t");
    m.setContent("c");
    EXPECT_EQ("t", m.titleLabel()->text());
    EXPECT_EQ("c", m.contentLabel()->text());
}

TEST(GameMessageTest, ButtonStripPerMode) {
    struct Case {
        // Mode 0 hides OK, 1 hides recharge and 2 leaves just OK; the values outside that range, 3
        // and -1, show all three.
        int mode;
        bool cancel, ok, recharge;
    } cases[] = {
        {0, true, false, true}, {1, true, true, false}, {2, false, true, false},
        {3, true, true, true},  {-1, true, true, true},
    };
    QWidget owner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        GameMessage m(&owner);
        m.hideButtons(c.mode);
        // isVisible() is false for a child while its window is hidden, and the layout sets the
        // positions when the window is shown, so the checks have to come after this.
        m.show();
        EXPECT_EQ(c.cancel, m.cancelButton()->isVisible());
        EXPECT_EQ(c.ok, m.okButton()->isVisible());
        EXPECT_EQ(c.recharge, m.rechargeButton()->isVisible());
        EXPECT_EQ(QSize(100, 32), m.okButton()->size());
        EXPECT_EQ(10, m.gapSpacer()->geometry().width());
        if (c.mode == 1) {
            // Cancel, the 10 px gap plus the box spacing, OK.
            EXPECT_EQ(10 + 6, m.okButton()->x() - m.cancelButton()->geometry().right() - 1);
        }
        if (c.mode == 2) {
            // The gap stays to the left of OK although cancel is hidden.
            EXPECT_EQ(0, m.okButton()->x() - m.gapSpacer()->geometry().right() - 1);
        }
        m.hide();
    }
}
