// The news tip offscreen: placement, style, each hide animation and the
// deletion after it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

#include "QtWaitFor.h"
#include "other/newstip.h"

namespace {

// A visible parent window for tips.
struct TipParent {
    // Both dimensions are set before the window is shown, because the tests compute expected tip
    // positions from them; the defaults are the 800 and 600 in those formulas.
    TipParent(int w = 800, int h = 600) {
        window.resize(w, h);
        window.show();
    }
    // Gives null for no tip as well as for several, so the ASSERT_NE after each call also catches
    // a second tip left under the same parent.
    NewsTip* OnlyTip() {
        const QList<NewsTip*> tips = window.findChildren<NewsTip*>();
        return tips.size() == 1 ? tips[0] : nullptr;
    }
    QWidget window;
};

}  // namespace
TEST(NewsTipTest, PlacedAtTheBottomCentreWithItsColour) {
    TipParent parent;
    NewsTip::showTip(&parent.window, "hello", QColor(20, 142, 53, 255), 2, 4, 3000, 500);
    NewsTip* tip = parent.OnlyTip();
    ASSERT_NE(nullptr, tip);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ("hello", tip->text());
    EXPECT_EQ(tip->sizeHint(), tip->size());
    // Centred by integer division: in the 800 wide parent a tip 200 wide would sit at x = 300.
    EXPECT_EQ((800 - tip->width()) / 2, tip->x());
    // The tip's lower edge stays 50 pixels above the parent's: a tip 40 high in the 600 high
    // parent would start at y = 510.
    EXPECT_EQ(600 - tip->height() - 50, tip->y());
    // The background is the colour in hex (20, 142, 53 is 14, 8e, 35), while the border repeats it
    // in decimal with its own alpha of 25, although the colour passed in has alpha 255.
    EXPECT_EQ(
        "background-color:#148e35; border:1px solid rgba(20,142,53,25);border-radius:4px;"
        "background-image: url();",
        tip->container()->styleSheet());
    EXPECT_TRUE(tip->hideTimer()->isActive());
    EXPECT_EQ(3000, tip->hideTimer()->interval());
    EXPECT_TRUE(tip->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(tip->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_FALSE(tip->iconLabel()->isVisible());
    EXPECT_NE(nullptr, tip->graphicsEffect());  // the drop shadow

    // Placed once per show: a later resize of the parent leaves it in place.
    const QPoint at = tip->pos();
    parent.window.resize(1000, 700);
    // Lets the resize and anything posted with it reach the widgets, so the unchanged position is
    // not just an event still waiting.
    QApplication::processEvents();
    EXPECT_EQ(at, tip->pos());
    // A new Show event places it again and restarts the show time.
    parent.window.hide();
    parent.window.show();
    EXPECT_EQ((1000 - tip->width()) / 2, tip->x());
    EXPECT_EQ(700 - tip->height() - 50, tip->y());
    EXPECT_TRUE(tip->hideTimer()->isActive());
}

TEST(NewsTipTest, EmptyTextAndNarrowParent) {
    TipParent parent(100, 200);
    NewsTip::showTip(&parent.window, "", QColor(1, 2, 3), 2, 4, 3000, 500);
    NewsTip* tip = parent.OnlyTip();
    ASSERT_NE(nullptr, tip);
    // The container keeps a width of at least 130 even without text, which is wider than this
    // parent of 100. Centring then gives a negative x: a tip 130 wide would be at (100 - 130) / 2
    // = -15, sticking out equally on both sides.
    EXPECT_GE(tip->container()->width(), 130);
    EXPECT_EQ((100 - tip->width()) / 2, tip->x());
    EXPECT_LT(tip->x(), 0);
    EXPECT_EQ("background-color:#010203; border:1px solid rgba(1,2,3,25);border-radius:4px;background-image: url();",
              tip->container()->styleSheet());
}

TEST(NewsTipTest, EachHideModeEndsWithTheTipDeleted) {
    struct Case {
        int mode;
        int direction;
        const char* property;
    } cases[] = {
        {1, 2, "opacity"}, {2, 1, "pos"},      {2, 2, "pos"}, {2, 3, "pos"},
        {2, 4, "pos"},     {3, 2, "geometry"}, {2, 9, ""},    {7, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " direction " << c.direction);
        TipParent parent;
        // The tip deletes itself once its animation ends, so it lives on the heap, and the
        // QPointer turns null at that moment.
        QPointer<NewsTip> tip(new NewsTip(&parent.window));
        tip->setText("bye");
        tip->setColor(QColor(20, 142, 53));
        tip->setHideMode(c.mode);
        tip->setDirection(c.direction);
        tip->setShowTime(0);
        tip->setAnimationTime(60);
        // No case expects (-1, -1), so a mode 2 case also fails if the finished signal never
        // arrives.
        QPoint containerEnd(-1, -1);
        QSize tipEnd;
        QByteArray property;
        QSize shown;
        // The end state has to be copied while the signal is handled, since the tip is gone by the
        // time the wait below returns. The locals captured by reference outlive that wait.
        QObject::connect(tip->animation(), &QPropertyAnimation::finished, [&] {
            containerEnd = tip->container()->pos();
            tipEnd = tip->size();
            property = tip->animation()->propertyName();
        });
        tip->show();
        // Taken before the event loop runs, because mode 3 shrinks the tip and the mode 2 end
        // points depend on its full size.
        shown = tip->size();
        ASSERT_TRUE(testsupport::WaitForQt([&] { return tip.isNull(); }));
        EXPECT_EQ(QByteArray(c.property), property);
        if (c.mode == 2) {
            // Indexed by direction: 1 moves the container left, 2 up, 3 right and 4 down, each by
            // one full tip size; entry 0 only fills the index. A tip of 200 by 40 with direction 4
            // ends at (0, 40). Direction 9 is outside the array, so the condition below picks (0,
            // 0) without indexing.
            const QPoint expected[] = {QPoint(0, 0), QPoint(-shown.width(), 0), QPoint(0, -shown.height()),
                                       QPoint(shown.width(), 0), QPoint(0, shown.height())};
            EXPECT_EQ(c.direction <= 4 ? expected[c.direction] : QPoint(0, 0), containerEnd);
        }
        if (c.mode == 3) {
            EXPECT_EQ(QSize(0, 0), tipEnd);
        }
    }
}

TEST(NewsTipTest, ShadowCanBeRemovedAndRestored) {
    TipParent parent;
    // Declared after its parent, the tip on the stack is destroyed first and leaves the parent's
    // children, so it is not deleted twice.
    NewsTip tip(&parent.window);
    EXPECT_NE(nullptr, tip.graphicsEffect());
    tip.setShadow(false);
    EXPECT_EQ(nullptr, tip.graphicsEffect());
    tip.setShadow(true);
    EXPECT_NE(nullptr, tip.graphicsEffect());
}

// A tip that carries a back-end message (a hang-up or quality switch that
// failed) shows it as plain text, wrapped within the game window.
TEST(NewsTipTest, ALongMessageFromOutsideWrapsAsPlainText) {
    TipParent parent;
    const QString text = QString::fromUtf8("游戏挂机失败，") + QString(4000, QChar('x')) + "<b>[500]</b>";
    NewsTip::showTip(&parent.window, text, QColor(20, 142, 53, 255), 2, 4, 3000, 500);
    NewsTip* tip = parent.OnlyTip();
    ASSERT_NE(nullptr, tip);
    EXPECT_LE(tip->width(), 800);
    EXPECT_GE(tip->x(), 0);
    EXPECT_EQ(Qt::PlainText, tip->textLabel()->textFormat());
    // Cut in its middle, its end (the code) kept.
    EXPECT_TRUE(tip->text().remove(QChar(0x200B)).endsWith("<b>[500]</b>")) << tip->text().toStdString();
}
