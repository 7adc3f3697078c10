// The message popups offscreen: positions, durations and the move-down of a
// stack of 1, 2 and 6 popups, the cap of six, closing the third of five, the
// countdown, elided texts and application exit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "QtWaitFor.h"
#include "other/messagepopup.h"
#include "other/messagetask.h"

namespace {

// Read from the screen on each call. EndOf and the start positions checked below use only its
// width and height, so every expected position is reckoned from (0, 0), whatever origin the
// available area has.
QRect Area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Positions count from 1 at the bottom and each is one popup height, 50 px, above the last. With
// an area of 800 by 600, index 1 ends at (530, 550) and index 2 at (530, 500).
QPoint EndOf(int index) { return QPoint(Area().width() - 270, Area().height() - 50 * index); }

// Runs the popup's show animation to its end at once (it stops and reports
// as it would have after its duration).
void FinishShow(MessagePopup* popup) {
    QParallelAnimationGroup* group = popup->animationGroup();
    // The group must be running: jumping a stopped group to its end reports no finish, and
    // whatever hangs on that signal would not happen. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    ASSERT_EQ(QAbstractAnimation::Running, group->state());
    group->setCurrentTime(group->duration());
}

// Lets queued calls and deferred deletes run.
void Settle() {
    // Several rounds, because handling one event may post another. The deferred deletes are sent
    // by name since processEvents, called outside a running event loop, does not deliver them.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

QList<MessagePopup*> Popups(const MessageTask& task) {
    QList<MessagePopup*> out;
    // Keeps the order and length of the entries; an entry whose popup is already deleted gives a
    // null pointer here.
    for (const T_MessageEntry& e : task.entries()) out << e.popup.data();
    return out;
}

// Closes every popup a test left open.
struct PopupSweeper {
    // Tests declare the sweeper first, so it is destroyed last: popups on the stack are gone by
    // then and are not deleted a second time. The loop walks a copy of the widget list, so
    // deleting inside it is harmless to the iteration.
    ~PopupSweeper() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<MessagePopup*>(w)) delete w;
        }
    }
};

}  // namespace

TEST(MessagePopupTest, FormFlagsAndStyle) {
    PopupSweeper sweep;
    MessagePopup p(1, "k1");
    EXPECT_EQ("MessagePopup", p.objectName());
    EXPECT_EQ(QSize(270, 50), p.size());
    EXPECT_EQ("Form", p.windowTitle());
    EXPECT_TRUE(p.windowFlags() & Qt::FramelessWindowHint);
    // Compared through windowType() because the window type values share bits: masking the flags
    // with Qt::ToolTip would be non-zero for an ordinary window too.
    EXPECT_EQ(Qt::ToolTip, p.windowType());
    EXPECT_TRUE(p.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(p.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(255, p.animationFlags());
    EXPECT_EQ(1, p.index());
    EXPECT_EQ("k1", p.timestamp());
    EXPECT_FALSE(p.isVisible());
    EXPECT_FALSE(p.countdownTimer()->isActive());
    EXPECT_EQ(1000, p.countdownTimer()->interval());
    EXPECT_TRUE(p.form()->textEditContent->isReadOnly());
    // Holds when the size hint is at least 15 in both directions; boundedTo cuts a larger hint
    // down to 15 by 15.
    EXPECT_EQ(QSize(15, 15), p.form()->btnClose->sizeHint().boundedTo(QSize(15, 15)));
    EXPECT_TRUE(p.form()->widgetBg->styleSheet().startsWith("QWidget#widgetBg{background-color:rgb(48, 50, 55);"));
}

TEST(MessageTaskTest, PositionsDurationsForOneTwoAndSix) {
    for (int n : {1, 2, 6}) {
        SCOPED_TRACE(n);
        // Inside the loop, so the popups of one count are gone before the next count starts.
        PopupSweeper sweep;
        MessageTask task;
        for (int i = 0; i < n; ++i) task.addMessage(QString("message %1").arg(i));
        EXPECT_EQ(n, task.count());
        const QList<MessagePopup*> popups = Popups(task);
        ASSERT_EQ(n, popups.size());
        for (int i = 0; i < n; ++i) {
            MessagePopup* p = popups[i];
            const int index = i + 1;
            EXPECT_EQ(index, p->index());
            EXPECT_TRUE(p->isVisible());
            // addMessage was given no seconds, so this is the default countdown.
            EXPECT_EQ(6, p->secondsLeft());
            // Higher popups take longer: 1600 ms for index 1, 2100 ms for index 6.
            EXPECT_EQ(1500 + 100 * index, p->posAnimation()->duration());
            EXPECT_EQ(1500 + 100 * index, p->opacityAnimation()->duration());
            // Popups start below the visible area, further down the higher they will end. With a
            // height of 600, index 2 rises from y = 1200 to y = 500.
            EXPECT_EQ(QPoint(Area().width() - 270, Area().height() * index), p->posAnimation()->startValue().toPoint());
            EXPECT_EQ(EndOf(index), p->posAnimation()->endValue().toPoint());
            EXPECT_EQ(0, p->opacityAnimation()->startValue().toInt());
            EXPECT_EQ(1, p->opacityAnimation()->endValue().toInt());
        }
        for (MessagePopup* p : popups) FinishShow(p);
        Settle();
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(EndOf(i + 1), popups[i]->pos());
            EXPECT_TRUE(popups[i]->isShown());
            EXPECT_TRUE(popups[i]->countdownTimer()->isActive());
            EXPECT_DOUBLE_EQ(1.0, popups[i]->windowOpacity());
        }
        // Closing the lowest moves every other one down a position.
        QTest::mouseClick(popups[0]->form()->btnClose, Qt::LeftButton);
        Settle();
        ASSERT_EQ(n - 1, task.entries().size());
        EXPECT_EQ(n - 1, task.count());
        const QList<MessagePopup*> left = Popups(task);
        for (int i = 0; i < left.size(); ++i) {
            // From here popups[0] is deleted, and the old list serves only to compare addresses.
            // With two popups, popups[1] goes from index 2 to 1, 50 px down; with one, the list is
            // empty and the loop does not run.
            EXPECT_EQ(popups[i + 1], left[i]);
            EXPECT_EQ(i + 1, left[i]->index());
            EXPECT_EQ(EndOf(i + 1), left[i]->pos());
        }
    }
}

TEST(MessageTaskTest, SeventhMessageDropsTheOldest) {
    PopupSweeper sweep;
    MessageTask task;
    for (int i = 0; i < 7; ++i) task.addMessage(QString("m%1").arg(i));
    EXPECT_EQ(6, task.count());
    QList<MessagePopup*> popups = Popups(task);
    // The entries hold seven while the count stays at six: the oldest leaves the list only after
    // the show animations have ended.
    ASSERT_EQ(7, popups.size());
    EXPECT_EQ(6, popups[5]->index());
    EXPECT_EQ(6, popups[6]->index());  // the seventh shares the top position

    // Taken while the popup still exists; the raw pointer in popups says nothing about the
    // deletion.
    QPointer<MessagePopup> oldest(popups[0]);
    for (MessagePopup* p : popups) FinishShow(p);
    Settle();
    EXPECT_TRUE(oldest.isNull());
    const QList<MessagePopup*> left = Popups(task);
    ASSERT_EQ(6, left.size());
    for (int i = 0; i < 6; ++i) {
        // The popups that had indexes 2 to 6 each move down one, and the seventh keeps 6, so the
        // shared top position is resolved.
        EXPECT_EQ(popups[i + 1], left[i]);
        EXPECT_EQ(i + 1, left[i]->index());
        EXPECT_EQ(EndOf(i + 1), left[i]->pos());
    }
    EXPECT_EQ(6, task.count());  // the drop does not change the count
}

TEST(MessageTaskTest, ClosingTheThirdOfFive) {
    PopupSweeper sweep;
    MessageTask task;
    for (int i = 0; i < 5; ++i) task.addMessage(QString("m%1").arg(i));
    const QList<MessagePopup*> popups = Popups(task);
    for (MessagePopup* p : popups) FinishShow(p);
    Settle();
    QPointer<MessagePopup> third(popups[2]);
    QSignalSpy closes(popups[2], &MessagePopup::signClose);
    QTest::mouseClick(popups[2]->form()->btnClose, Qt::LeftButton);
    ASSERT_EQ(1, closes.count());
    // Must come before Settle: the click has only scheduled the deletion, so the popup can still
    // be asked for its key. The spy keeps its copy of the key for the second close below.
    EXPECT_EQ(popups[2]->timestamp(), closes.at(0).at(0).toString());
    Settle();
    EXPECT_TRUE(third.isNull());
    EXPECT_EQ(4, task.count());
    const QList<MessagePopup*> left = Popups(task);
    ASSERT_EQ(4, left.size());
    const int expectedIndex[] = {1, 2, 3, 4};
    // The popups below the closed one stay put; popups[3] goes from index 4 to 3 and popups[4]
    // from 5 to 4.
    const MessagePopup* expectedPopup[] = {popups[0], popups[1], popups[3], popups[4]};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expectedPopup[i], left[i]);
        EXPECT_EQ(expectedIndex[i], left[i]->index());
        EXPECT_EQ(EndOf(expectedIndex[i]), left[i]->pos());
    }
    // A second close of a popup that is gone changes nothing.
    task.slotsClose(closes.at(0).at(0).toString());
    EXPECT_EQ(4, task.count());
    EXPECT_EQ(4, task.entries().size());
}

TEST(MessageTaskTest, KeysAreUniqueAndIncreasing) {
    PopupSweeper sweep;
    MessageTask task;
    for (int i = 0; i < 4; ++i) task.addMessage("same millisecond");
    const QList<T_MessageEntry> entries = task.entries();
    for (int i = 1; i < entries.size(); ++i) {
        // Compared as numbers, since as strings "10" would sort before "9". Messages added within
        // one millisecond still need distinct keys.
        EXPECT_GT(entries[i].timestamp.toULongLong(), entries[i - 1].timestamp.toULongLong());
        // signClose carries the popup's key and slotsClose takes it, so the entry and its popup
        // must agree on it.
        EXPECT_EQ(entries[i].timestamp, entries[i].popup->timestamp());
    }
}

TEST(MessageTaskTest, APopupThatClosesItselfLeavesANullEntry) {
    PopupSweeper sweep;
    MessageTask task;
    task.addMessage("a");
    QPointer<MessagePopup> p(Popups(task)[0]);
    // Unlike a click on the close button, a direct close() leaves the entry in the list, so code
    // that walks entries() has to expect a null popup.
    p->close();  // delete-on-close
    Settle();
    EXPECT_TRUE(p.isNull());
    ASSERT_EQ(1, task.entries().size());
    EXPECT_TRUE(task.entries()[0].popup.isNull());
}

TEST(MessagePopupTest, CountdownOfOneClosesAtTheFirstTick) {
    PopupSweeper sweep;
    // On the heap, because this popup is deleted when it closes; a stack object would be destroyed
    // twice.
    QPointer<MessagePopup> p(new MessagePopup(1, "k"));
    QSignalSpy closes(p.data(), &MessagePopup::signClose);
    p->showMessage("bye", 0, 1);
    FinishShow(p);
    EXPECT_TRUE(p->countdownTimer()->isActive());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return closes.count() == 1; }));
    EXPECT_EQ("k", closes.at(0).at(0).toString());
    // The backward run ends with the popup closed and deleted.
    ASSERT_TRUE(testsupport::WaitForQt([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    }));
}

TEST(MessagePopupTest, CountdownOfZeroNeverStartsTheTimer) {
    PopupSweeper sweep;
    MessagePopup p(1, "k");
    p.showMessage("stays", 0, 0);
    FinishShow(&p);
    EXPECT_TRUE(p.isShown());
    EXPECT_FALSE(p.countdownTimer()->isActive());
    EXPECT_TRUE(p.isVisible());
}

TEST(MessagePopupTest, ShowAgainAfterShownReplacesTextOnly) {
    PopupSweeper sweep;
    MessagePopup p(2, "k");
    QSignalSpy finished(&p, &MessagePopup::signAnimationFinished);
    p.showMessage("first", 0);
    FinishShow(&p);
    EXPECT_EQ(1, finished.count());
    EXPECT_TRUE(p.countdownTimer()->isActive());
    p.showMessage("second", 0);
    EXPECT_EQ("second", p.form()->textEditContent->text());
    EXPECT_EQ(6, p.secondsLeft());
    // The second call stops the countdown that the first had started and sets the seconds back to
    // 6, without playing the animation.
    EXPECT_FALSE(p.countdownTimer()->isActive());
    EXPECT_EQ(QAbstractAnimation::Stopped, p.animationGroup()->state());
    // With seconds the animation plays again.
    p.showMessage("third", 0, 3);
    EXPECT_EQ(QAbstractAnimation::Running, p.animationGroup()->state());
    EXPECT_EQ(3, p.secondsLeft());
}

TEST(MessagePopupTest, LongTextIsElidedWithTheWholeTextAsTooltip) {
    PopupSweeper sweep;
    MessagePopup p(1, "k");
    const QString text(200, QChar('W'));
    p.setText(text);
    const QString shown = p.form()->textEditContent->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_LT(shown.size(), text.size());
    // The limit is in pixels, not characters, so how many letters remain depends on the font.
    EXPECT_LE(QFontMetrics(p.form()->textEditContent->font()).horizontalAdvance(shown), 180);
    EXPECT_EQ(text, p.form()->textEditContent->toolTip());
    p.setText("short");
    EXPECT_EQ("short", p.form()->textEditContent->text());
}

TEST(MessagePopupTest, MoveToIndexMovesAndStores) {
    PopupSweeper sweep;
    MessagePopup p(3, "k");
    p.moveToIndex(2);
    EXPECT_EQ(EndOf(2), p.pos());
    EXPECT_EQ(2, p.index());
    // Moved away by hand so that a repeated moveToIndex(2) would show: had it moved the popup, it
    // would be back at EndOf(2).
    p.move(1, 1);
    p.moveToIndex(2);  // the same position: nothing happens
    EXPECT_EQ(QPoint(1, 1), p.pos());
    // setIndex only stores the number; the popup stays where it is.
    p.setIndex(5);
    EXPECT_EQ(QPoint(1, 1), p.pos());
    EXPECT_EQ(5, p.index());
}

TEST(MessagePopupTest, ApplicationExitClosesOpenPopups) {
    PopupSweeper sweep;
    QPointer<MessagePopup> p(new MessagePopup(1, "k"));
    p->showMessage("open", 0);
    // Emits the signal by name without quitting, so the application object remains usable for the
    // tests that follow.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    Settle();
    EXPECT_TRUE(p.isNull());
}
