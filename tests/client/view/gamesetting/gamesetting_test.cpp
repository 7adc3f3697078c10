// The in-game tool bar offscreen: folding, the assistant button per launch,
// the full-screen pair, the popup buttons and their signals, uncheckButton,
// collapse and uncheckPopups.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <memory>

#include "StyleSheetPictures.h"
#include "other/appstart.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingdisplay.h"

namespace {

// Sets only the two fields the bar's tests vary; the others stay as T_GameCloudParam's
// construction leaves them.
T_GameCloudParam Launch(int kind, const std::string& platform) {
    T_GameCloudParam p;
    p.launch_kind = kind;
    p.game_platform = platform;
    return p;
}

// Fixture holding a tool bar and the widget that owns it. `bar` is a raw pointer because its
// parent deletes it along with `owner`. The default launch is a plain play with a platform, the
// one combination that offers the assistant button, so tests that click that button can use the
// default.
struct Bar {
    explicit Bar(const T_GameCloudParam& p = Launch(E_GAMECLOUD_PLAY, "steam")) : owner(new QWidget) {
        bar = new GameSetting(p, owner.get());
    }
    QToolButton* tool(const char* name) const { return bar->findChild<QToolButton*>(QString::fromLatin1(name)); }
    QPushButton* push(const char* name) const { return bar->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Looks for a tool button first and then for a push button, so callers need not know the type.
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with the
    // failure recorded.
    void click(const char* name) const {
        QAbstractButton* b = tool(name);
        if (!b) b = push(name);
        ASSERT_NE(nullptr, b) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // The bar is built hidden and folded, so it has to be shown before the click. btnGSSet2
    // unfolds it; btnGSSet is the button that folds it again.
    void unfold() const {
        bar->show();
        click("btnGSSet2");
        ASSERT_FALSE(bar->folded());
    }
    std::unique_ptr<QWidget> owner;
    GameSetting* bar = nullptr;
};

}  // namespace

// Covers the state before any show() or click. The bar has a parent and is still a window of its
// own, so the owner takes care of its lifetime while it is placed independently.
TEST(GameSettingBar, BuiltFoldedHiddenAndItsOwnFramelessWindow) {
    Bar b;
    EXPECT_FALSE(b.bar->isVisible());
    EXPECT_TRUE(b.bar->folded());
    EXPECT_EQ(QSize(30, 30), b.bar->size());
    EXPECT_TRUE(b.bar->isWindow());
    // A tool window of the game window (off the task list and Alt+Tab).
    EXPECT_EQ(Qt::Tool, b.bar->windowType());
    EXPECT_TRUE(b.bar->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(b.bar->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(b.owner.get(), b.bar->parentWidget());
    // isHidden reports the widget's own hidden state. isVisible would be false for both
    // backgrounds here, because the bar itself is not shown yet.
    EXPECT_TRUE(b.bar->background()->isHidden());
    EXPECT_FALSE(b.bar->foldedBackground()->isHidden());
    EXPECT_EQ(0, b.bar->expire());
    EXPECT_EQ(QString::fromUtf8("画质"), b.tool("btnGSDisplay")->text());
    EXPECT_EQ(QString::fromUtf8("退出"), b.tool("btnGSExit")->text());
}

// The button needs both conditions: the kind is E_GAMECLOUD_PLAY and the platform is not empty.
// The unfolded height follows: 630 with the button and 560 without it, so the assistant accounts
// for 70.
TEST(GameSettingBar, AssistantOfferedOnlyToAPlainPlayWithAPlatform) {
    const struct {
        int kind;
        const char* platform;
        bool offered;
        int height;
    } cases[] = {{E_GAMECLOUD_PLAY, "steam", true, 630},
                 {E_GAMECLOUD_PLAY, "", false, 560},
                 {E_GAMECLOUD_RECON, "steam", false, 560},
                 {E_GAMECLOUD_TAKE, "steam", false, 560}};
    for (const auto& c : cases) {
        Bar b(Launch(c.kind, c.platform));
        b.unfold();
        EXPECT_EQ(c.offered, !b.tool("btnGSAssistant")->isHidden()) << c.kind << " " << c.platform;
        EXPECT_EQ(QSize(60, c.height), b.bar->size()) << c.kind << " " << c.platform;
        EXPECT_TRUE(b.tool("btnGSVirKeyboard")->isHidden());
    }
}

// The signal's argument is true on unfolding and false on folding. The spy is attached before the
// first unfold so that this signal is counted too.
TEST(GameSettingBar, FoldAndUnfoldRaiseTheTopTipSignal) {
    Bar b;
    QSignalSpy tip(b.bar, &GameSetting::signGameTopTip);
    b.unfold();
    // Fatal, because at(0) on an empty spy would read out of range.
    ASSERT_EQ(1, tip.count());
    EXPECT_TRUE(tip.at(0).at(0).toBool());
    EXPECT_TRUE(b.bar->foldedBackground()->isHidden());
    EXPECT_FALSE(b.bar->background()->isHidden());
    EXPECT_FALSE(b.tool("btnGSFullScreen")->isHidden());
    EXPECT_TRUE(b.tool("btnGSReFullScreen")->isHidden());
    b.click("btnGSSet");
    ASSERT_EQ(2, tip.count());
    EXPECT_FALSE(tip.at(1).at(0).toBool());
    EXPECT_TRUE(b.bar->folded());
    EXPECT_EQ(QSize(30, 30), b.bar->size());
}

// collapse() on a folded bar must neither send the signal nor unfold it. The final count of 2 is
// one signal from unfold() and one from the second collapse().
TEST(GameSettingBar, CollapseFoldsOnlyAnUnfoldedBar) {
    Bar b;
    QSignalSpy tip(b.bar, &GameSetting::signGameTopTip);
    b.bar->collapse();
    EXPECT_EQ(0, tip.count());
    EXPECT_TRUE(b.bar->folded());
    b.unfold();
    b.bar->collapse();
    EXPECT_TRUE(b.bar->folded());
    EXPECT_EQ(2, tip.count());
}

// The bar remembers the full-screen state itself. After a fold and an unfold it has to show the
// button that fits that state, not fall back to btnGSFullScreen.
TEST(GameSettingBar, FullScreenPairSurvivesAFoldAndAnUnfold) {
    Bar b;
    QSignalSpy full(b.bar, &GameSetting::signFullScreen);
    b.unfold();
    b.click("btnGSFullScreen");
    ASSERT_EQ(1, full.count());
    EXPECT_TRUE(full.at(0).at(0).toBool());
    EXPECT_TRUE(b.bar->fullScreen());
    b.bar->collapse();
    b.unfold();
    EXPECT_TRUE(b.tool("btnGSFullScreen")->isHidden());
    EXPECT_FALSE(b.tool("btnGSReFullScreen")->isHidden());
    b.click("btnGSReFullScreen");
    ASSERT_EQ(2, full.count());
    EXPECT_FALSE(full.at(1).at(0).toBool());
    EXPECT_FALSE(b.tool("btnGSFullScreen")->isHidden());
    EXPECT_TRUE(b.tool("btnGSReFullScreen")->isHidden());
}

// The popup signals carry the checked state and the button's top-left corner in the coordinates
// the bar's own position uses. With the bar at (500, 100) and a button at (x, y) inside it, the
// point is (500 + x, 100 + y).
TEST(GameSettingBar, PopupButtonsSendTheirStateAndCornerInTheParentsCoordinates) {
    Bar b;
    b.bar->move(500, 100);
    QSignalSpy display(b.bar, &GameSetting::signGSDisplay);
    QSignalSpy hungup(b.bar, &GameSetting::signGSHungup);
    b.unfold();
    QToolButton* d = b.tool("btnGSDisplay");
    b.click("btnGSDisplay");
    ASSERT_EQ(1, display.count());
    EXPECT_TRUE(display.at(0).at(0).toBool());
    EXPECT_EQ(b.bar->mapToParent(d->mapTo(b.bar, QPoint(0, 0))), display.at(0).at(1).toPoint());
    // The same point worked out by hand. It agrees with mapToParent because the window is
    // frameless, so pos() is also the corner of its client area.
    EXPECT_EQ(b.bar->pos() + d->mapTo(b.bar, QPoint(0, 0)), display.at(0).at(1).toPoint());
    b.click("btnGSHungup");
    ASSERT_EQ(1, hungup.count());
    EXPECT_TRUE(hungup.at(0).at(0).toBool());
    // This click gives false, so the display button was still checked after btnGSHungup was
    // clicked: opening one popup does not close the other.
    b.click("btnGSDisplay");
    ASSERT_EQ(2, display.count());
    EXPECT_FALSE(display.at(1).at(0).toBool());
}

// Folding must uncheck the popup's button and report it, otherwise the popup would stay open
// beside a folded bar. Two signals are expected: true from the click and false from the fold.
TEST(GameSettingBar, FoldingClosesAnOpenPopup) {
    for (const char* name : {"btnGSDisplay", "btnGSHungup"}) {
        Bar b;
        QSignalSpy display(b.bar, &GameSetting::signGSDisplay);
        QSignalSpy hungup(b.bar, &GameSetting::signGSHungup);
        b.unfold();
        b.click(name);
        b.click("btnGSSet");
        EXPECT_FALSE(b.tool(name)->isChecked()) << name;
        // The name is turned into a std::string because == on two const char pointers would
        // compare addresses. The reference is needed because a QSignalSpy can't be copied.
        QSignalSpy& spy = std::string(name) == "btnGSDisplay" ? display : hungup;
        ASSERT_EQ(2, spy.count()) << name;
        EXPECT_FALSE(spy.at(1).at(0).toBool()) << name;
    }
}

// Unlike the popup buttons, these three send a signal without arguments, and only when they become
// checked. `type` is the number uncheckButton uses for the button, so the table also fixes that
// mapping: 2, 3 and 4.
TEST(GameSettingBar, DialogButtonsSignalOnceAndUncheckingSendsNothing) {
    const struct {
        const char* name;
        int type;
        void (GameSetting::*signal)();
    } cases[] = {{"btnGSArchive", 2, &GameSetting::signGSArchive},
                 {"btnGSSets", 3, &GameSetting::signGSSets},
                 {"btnGSAssistant", 4, &GameSetting::signGSAssistant}};
    for (const auto& c : cases) {
        Bar b;
        QSignalSpy spy(b.bar, c.signal);
        b.unfold();
        b.click(c.name);
        EXPECT_EQ(1, spy.count()) << c.name;
        EXPECT_TRUE(b.tool(c.name)->isChecked()) << c.name;
        // Unchecking from code clears the button silently; the count has to stay at 1.
        b.bar->uncheckButton(c.type);
        EXPECT_FALSE(b.tool(c.name)->isChecked()) << c.name;
        EXPECT_EQ(1, spy.count()) << c.name;
        b.click(c.name);  // checks again
        b.click(c.name);  // a click that unchecks sends nothing
        EXPECT_EQ(2, spy.count()) << c.name;
    }
}

// Numbers outside the known types must leave the checked buttons as they are. uncheckPopups then
// clears the display button but spares btnGSSets, which belongs to a dialog.
TEST(GameSettingBar, UncheckButtonOutsideItsTypesChangesNothing) {
    Bar b;
    b.unfold();
    b.click("btnGSDisplay");
    b.click("btnGSSets");
    for (int type : {-1, 5, 7}) b.bar->uncheckButton(type);
    EXPECT_TRUE(b.tool("btnGSDisplay")->isChecked());
    EXPECT_TRUE(b.tool("btnGSSets")->isChecked());
    b.bar->uncheckPopups();
    EXPECT_FALSE(b.tool("btnGSDisplay")->isChecked());
    EXPECT_TRUE(b.tool("btnGSSets")->isChecked());
}

// Repair and exit send one signal per click. slotsUsersUpdate stores the value it is given, and
// expire() returns it unchanged in place of the initial 0.
TEST(GameSettingBar, RepairExitAndMembership) {
    Bar b;
    QSignalSpy repair(b.bar, &GameSetting::signGSRepair);
    QSignalSpy exitSpy(b.bar, &GameSetting::signGSExit);
    b.unfold();
    b.click("btnGSRepair");
    b.click("btnGSExit");
    EXPECT_EQ(1, repair.count());
    EXPECT_EQ(1, exitSpy.count());
    b.bar->slotsUsersUpdate(1700000000);
    EXPECT_EQ(1700000000, b.bar->expire());
}

// The expected minimum is 10 x 2 + 2 + 1 = 23 pictures. It is a lower bound, so a style sheet may
// name more without breaking the test.
TEST(GameSettingLook, EveryPictureTheStyleSheetNamesIsInTheResources) {
    QFile qss(":/qss/Static/qss/gamesetting.qss");
    ASSERT_TRUE(qss.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(qss.readAll());
    // Ten tool buttons in two states, the fold button in two, the close cross.
    EXPECT_GE(gamesettingtest::CheckPicturesNamed(text), 23);
    // The popups' member badge.
    EXPECT_FALSE(QPixmap(":/Skyloom/Static/images/vip.png").isNull());
}

namespace {

// Pixels of `image` inside `area` within `tolerance` of `colour` (each
// channel), over opaque-enough pixels only.
int CountNear(const QImage& image, const QRect& area, QRgb colour, int tolerance = 40) {
    int n = 0;
    // Clipping keeps pixel() within the image. An area that misses the image becomes empty and the
    // loops don't run, giving 0.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        // QRect's right() and bottom() are the last column and row inside the rectangle, hence <=
        // here.
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Mostly transparent pixels are left out, since their colour says little about what is
            // seen. For the rest, all three channels must be close: 0xE6 is 230, so a tolerance of
            // 40 accepts 190 to 255 in that channel.
            if (qAlpha(p) < 200) continue;
            if (std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(p) - qBlue(colour)) <= tolerance)
                ++n;
        }
    }
    return n;
}

// Applies the style sheets for the length of a test and clears the application's sheet afterwards,
// so that tests running later in the same process don't inherit the look.
struct SheetOnApplication {
    SheetOnApplication() { LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/"); }
    ~SheetOnApplication() { qApp->setStyleSheet(QString()); }
};

}  // namespace

// What the bar looks like unfolded: each tool button draws its picture once,
// top-centred, in its normal colour; a checked one draws the hover picture,
// still once (not tiled across the button); every button and its text lie
// inside the panel's border.
TEST(GameSettingLook, ToolButtonsDrawTheirPictureOnceTopCentred) {
    // Declared before the bar, so the bar is built with the sheet in force and is gone before the
    // sheet is cleared.
    SheetOnApplication sheet;
    Bar b;
    b.unfold();
    // Puts one button into the checked state, so that a single grab covers both the normal and the
    // accent picture.
    b.tool("btnGSDisplay")->setChecked(true);
    const QRgb normal = qRgb(0xE6, 0xE6, 0xE6);
    const QRgb accent = qRgb(0x01, 0xCB, 0xFD);
    QWidget* panel = b.bar->findChild<QWidget*>("widgetGSBackground");
    // Before and after going full screen (the other button of the pair).
    for (int pass = 0; pass < 2; ++pass) {
        // The click swaps the pair: btnGSFullScreen disappears and btnGSReFullScreen takes its
        // place, which is why the first name in the list depends on the pass.
        if (pass == 1) b.click("btnGSFullScreen");
        // Lets pending layout and repaint events run, so that the grab shows the state after the
        // click.
        QCoreApplication::processEvents();
        // The whole bar is grabbed, so the rectangles below are mapped to the bar's coordinates,
        // not to those of a single button.
        const QImage drawn = b.bar->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const char* const buttons[] = {pass == 0 ? "btnGSFullScreen" : "btnGSReFullScreen",
                                       "btnGSDisplay",
                                       "btnGSRepair",
                                       "btnGSArchive",
                                       "btnGSHungup",
                                       "btnGSAssistant",
                                       "btnGSSets",
                                       "btnGSExit"};
        for (const char* name : buttons) {
            SCOPED_TRACE(name);
            QToolButton* button = b.tool(name);
            ASSERT_TRUE(button->isVisible());
            const QRect r(button->mapTo(b.bar, QPoint(0, 0)), button->size());
            const bool checked = button->isChecked();
            // A 25 x 25 square at the top, centred across the width. For a button 50 wide the
            // offset is (50 - 25) / 2 = 12, so the picture takes columns 12 to 36.
            const QRect picture(r.left() + (r.width() - 25) / 2, r.top(), 25, 25);
            // The picture needs only a little over 20 matching pixels out of 625, as it need not
            // fill its square. The normal grey and the accent can't be confused: their red
            // channels are 230 and 1, far beyond the tolerance.
            EXPECT_GT(CountNear(drawn, picture, checked ? accent : normal), 20) << "its picture at the top centre";
            // Beside the picture, on its rows, nothing of a picture.
            const QRect left(r.left(), r.top(), picture.left() - r.left() - 1, 25);
            // Both side strips leave out the column next to the picture, which may hold blended
            // edge pixels. With the picture in columns 12 to 36 of 50, they cover 0 to 10 and 38
            // to 49.
            const QRect right(picture.right() + 2, r.top(), r.right() - picture.right() - 1, 25);
            for (const QRect& side : {left, right}) {
                // Both colours are searched for whatever the button's state, since a tiled picture
                // could show up in either one.
                EXPECT_EQ(0, CountNear(drawn, side, accent, 60)) << "a second picture beside the first";
                EXPECT_EQ(0, CountNear(drawn, side, normal, 30)) << "a second picture beside the first";
            }
            // The button lies inside the panel's border, and its text fits it.
            const QRect inside = panel->rect().adjusted(2, 2, -2, -2);
            // The panel is inset by 2 on each side for the border. contains() accepts a button
            // that touches the inset edge but not one that crosses it.
            EXPECT_TRUE(inside.contains(QRect(button->mapTo(panel, QPoint(0, 0)), button->size())))
                << "button at " << r.x() << "," << r.y() << ", " << r.width() << "x" << r.height();
            // A text wider than the contents area would be cut off.
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->contentsRect().width());
        }
    }
}

// The quality popup while it waits for the game machine: its buttons are
// locked, and look it (neither the normal grey nor the accent of the level
// in force); the answer brings the normal look back.
TEST(GameSettingLook, TheQualityPopupsButtonsLookLockedWhileItWaits) {
    // In force before the popup is built, and destroyed after `owner`, which deletes the popup as
    // its child.
    SheetOnApplication sheet;
    QWidget owner;
    auto* popup = new GameSettingDisplay(&owner);
    popup->resize(400, 60);
    // Level 8 is the level in force, so its button should show the accent while the others show
    // the normal grey.
    popup->setVideoLevel(8);
    popup->show();
    const QRgb normal = qRgb(0x92, 0x97, 0xA5);
    const QRgb accent = qRgb(0x01, 0xCB, 0xFD);
    // Runs pending events first, so that a change of state has reached the button's look before it
    // is grabbed.
    const auto drawn = [popup](int id) {
        QCoreApplication::processEvents();
        return popup->button(id)->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    // Counts over the whole button with a tolerance of 20, tighter than the default 40, so that a
    // colour that only resembles the normal or the accent one does not count.
    const auto colours = [&](int id, QRgb colour) {
        const QImage image = drawn(id);
        return CountNear(image, image.rect(), colour, 20);
    };
    // These two counts show that both colours can be found at all; without them, the zeros
    // expected while waiting would prove nothing.
    EXPECT_GT(colours(8, accent), 20) << "the level in force";
    EXPECT_GT(colours(7, normal), 20) << "another level";

    // Picking another level leaves the request pending and locks the buttons until the answer
    // arrives.
    QTest::mouseClick(popup->button(6), Qt::LeftButton);
    ASSERT_EQ(6, popup->pendingLevel());
    // The lock covers the whole range 6 to 10, including the requested level 6 and level 8, which
    // is still in force.
    for (int id = 6; id <= 10; ++id) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(popup->button(id)->isEnabled());
        EXPECT_EQ(0, colours(id, accent)) << "looks like a level one can pick or the one in force";
        EXPECT_EQ(0, colours(id, normal)) << "looks like a level one can pick";
    }

    // With false as the answer the requested level is not taken over: 8 shows the accent again and
    // 6 goes back to the normal grey.
    popup->slotsVideoLevelChange(false);
    EXPECT_GT(colours(8, accent), 20);
    EXPECT_GT(colours(6, normal), 20);
}
