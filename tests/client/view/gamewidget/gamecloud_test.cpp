// The cloud game window offscreen: its start page and the completed start,
// the floating windows' places, the title buttons, a failed start, the
// close, and the dialogs of the tool bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

#include "../gamesetting/PlayerFolders.h"
#include "QtWaitFor.h"
#include "WindowLook.h"
#include "other/appstart.h"
#include "other/floatinglabel.h"
#include "view/gamesetting/gamesetting.h"
#include "view/gamesetting/gamesettingassistant.h"
#include "view/gamesetting/gamesettingassistantitem.h"
#include "view/gamesetting/gamesettingassistantstore.h"
#include "view/gamesetting/gamesettingsets.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

namespace {

template <typename F>
bool WaitFor(F done, int capMs = 20000) {
    return testsupport::WaitForQt(done, capMs);
}

// A window that is not deleted when it closes, for tests that look at it
// afterwards.
std::unique_ptr<GameCloud> Window() {
    std::unique_ptr<GameCloud> w(new GameCloud(T_GameCloudParam()));
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->setCompletionPause(10);
    return w;
}

}  // namespace

TEST(GameCloudPlaces, FloatingWindowsFollowTheGameArea) {
    const QPoint p(100, 130);
    EXPECT_EQ(QPoint(120, 150), GameCloud::labelPlace(p, 1280));
    EXPECT_EQ(QPoint(1270, 180), GameCloud::toolBarPlace(p, 1280));
    EXPECT_EQ(QPoint(550, 135), GameCloud::topTipPlace(p, 1280));
    EXPECT_EQ(QPoint(100 - 49, 135), GameCloud::topTipPlace(p, 281));  // -99 / 2 truncates toward zero

    // The tool bar, folded (30 px) or unfolded (630 px), over the game area:
    // at its place 50 px below the area's top unless it would end below the
    // picture or the screen's available area; then up just enough, never
    // above the picture while the picture holds it.
    const QRect big(0, 0, 1920, 1040);
    const QRect small(0, 0, 1313, 738);
    const struct {
        const char* name;
        QRect game;
        int bar;
        QRect area;
        QPoint place;
    } cases[] = {
        {"unfolded, room below", QRect(100, 130, 1280, 720), 630, big, QPoint(1270, 180)},
        {"no screen known", QRect(100, 130, 1280, 720), 630, QRect(), QPoint(1270, 180)},
        // The fault: a folded bar was held up by its unfolded height, 72 px
        // above its place here, above the window when the window sat low.
        {"folded, small screen", QRect(100, 130, 1280, 720), 30, small, QPoint(1270, 180)},
        {"folded, window low", QRect(100, 700, 1280, 720), 30, big, QPoint(1270, 750)},
        {"folded, window far down", QRect(100, 1000, 1280, 720), 30, big, QPoint(1270, 1010)},
        {"folded, window at the bottom", QRect(100, 1030, 1280, 720), 30, big, QPoint(1270, 1030)},
        // Unfolded on a shrunk window: the picture (608 px) is lower than
        // the bar, which starts at the picture's top (it hung 50 px below
        // the window, 28 px lower), unless the screen needs it higher.
        {"unfolded, small screen", QRect(116, 80, 1081, 608), 630, small, QPoint(1087, 80)},
        {"unfolded, lower than the screen", QRect(116, 80, 1081, 608), 630, QRect(0, 20, 1313, 500), QPoint(1087, 20)},
        // The picture holds the bar: never above the picture's top.
        {"unfolded, picture holds it", QRect(100, 130, 1280, 720), 630, small, QPoint(1270, 130)},
        {"unfolded, window low", QRect(100, 380, 1280, 720), 630, big, QPoint(1270, 410)},
        {"unfolded, window lower", QRect(100, 700, 1280, 720), 630, big, QPoint(1270, 700)},
        // The picture holds the bar, not at its place: it ends at the
        // picture's bottom (it ended 30 px below the window).
        {"unfolded, picture a little higher", QRect(100, 130, 1280, 650), 630, big, QPoint(1270, 150)},
        {"unfolded, picture as high", QRect(100, 130, 1280, 630), 630, small, QPoint(1270, 130)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.place, GameCloud::toolBarPlaceWithin(c.game, c.game.width(), c.bar, c.area));
    }
}

TEST(GameCloudPlaces, PopupsOpenLeftOfTheirToolBarButtons) {
    const struct {
        QPoint button;
        QPoint quality;
        QPoint hangUp;
    } cases[] = {{QPoint(1270, 300), QPoint(860, 300), QPoint(1060, 300)},
                 {QPoint(100, 0), QPoint(-310, 0), QPoint(-110, 0)},
                 {QPoint(0, -20), QPoint(-410, -20), QPoint(-210, -20)}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.quality, GameCloud::displayPopupPlace(c.button));
        EXPECT_EQ(c.hangUp, GameCloud::hungupPopupPlace(c.button));
    }
}

TEST(GameCloudToolBar, CreatedHiddenAndFoldedAndShownOnlyWithTheGame) {
    auto w = Window();
    ASSERT_NE(nullptr, w->toolBar());
    EXPECT_FALSE(w->toolBar()->isVisible());
    EXPECT_TRUE(w->toolBar()->folded());
    EXPECT_EQ(w.get(), w->toolBar()->parentWidget());
    // Alt+0 does nothing before the game is shown.
    w->show();
    QTest::keyClick(w.get(), Qt::Key_0, Qt::AltModifier);
    EXPECT_FALSE(w->toolBar()->isVisible());
    w->slotsExpireChanged(-3);
    EXPECT_EQ(-3, w->toolBar()->expire());
}

TEST(GameCloudToolBar, ClosingTheWindowEndsAnOpenSettingsDialog) {
    auto w = Window();
    w->show();
    QPointer<GameCloud> guard(w.get());
    bool closedInside = false;
    QTimer::singleShot(0, w.get(), [&] {
        EXPECT_NE(nullptr, qobject_cast<GameSettingSets*>(QApplication::activeModalWidget()));
        closedInside = true;
        w->slotsClose();
    });
    QSignalSpy sets(w->toolBar(), &GameSetting::signGSSets);
    w->slotsGSSets();  // returns once the close has ended the modal run
    EXPECT_TRUE(closedInside);
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    EXPECT_TRUE(w->findChildren<GameSettingSets*>().isEmpty());
}

TEST(GameCloudWindow, BuiltOnTheStartPageWithOnlyClose) {
    auto w = Window();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(0, w->pages()->currentIndex());
    EXPECT_EQ(QString::fromUtf8("正在启动游戏，请稍候..."), w->processInfo()->text());
    EXPECT_FALSE(w->gameArea()->updatesEnabled());
    EXPECT_TRUE(w->gameArea()->isHidden());
    EXPECT_TRUE(w->minButton()->isHidden());
    EXPECT_TRUE(w->maxButton()->isHidden());
    EXPECT_TRUE(w->restoreButton()->isHidden());
    EXPECT_FALSE(w->child()->gameShown());
}

TEST(GameCloudWindow, StartProgressShowsItsTextAndPercentage) {
    auto w = Window();
    w->slotsStartGameProcess(200, "whatever", 20, 1, false);
    EXPECT_EQ(QString::fromUtf8("正在启动游戏连接，请稍候..."), w->processInfo()->text());
    EXPECT_EQ(20, w->progressBar()->value());
    w->slotsStartGameProcess(50007, "link failed", 50, 1, false);
    EXPECT_EQ("link failed", w->processInfo()->text());
    EXPECT_EQ(50, w->progressBar()->value());
}

TEST(GameCloudWindow, CompletionOfAnotherTypeOnlyHides) {
    auto w = Window();
    w->show();
    w->slotsStartGameProcess(200, "", 100, 2, true);
    EXPECT_TRUE(WaitFor([&] { return !w->isVisible(); }));
    EXPECT_FALSE(w->child()->gameShown());
}

TEST(GameCloudWindow, CompletionTurnsTheStartPageIntoTheGame) {
    auto w = Window();
    w->resize(400, 200);
    w->show();
    w->slotsStartGameProcess(200, "", 100, 1, true);
    ASSERT_TRUE(WaitFor([&] { return w->child()->gameShown(); }));
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->gameArea()->isHidden());
    EXPECT_TRUE(w->pages()->isHidden());
    EXPECT_FALSE(w->minButton()->isHidden());
    EXPECT_FALSE(w->maxButton()->isHidden());
    // The information label (a translucent window of its own) shows only
    // while it has a text: without a compositor it would paint black.
    EXPECT_TRUE(w->infoLabel()->isHidden());
    w->slotsShowFloatingInfo("RTT 3 ms");
    EXPECT_FALSE(w->infoLabel()->isHidden());
    w->slotsShowFloatingInfo("");
    EXPECT_TRUE(w->infoLabel()->isHidden());
    const QRect available = w->screen() ? w->screen()->availableGeometry() : QRect();
    EXPECT_EQ(GameView::centredGeometryKeepingShape(available, 1280, 750, 30), w->geometry());
    EXPECT_EQ(w->geometry(), w->normalGeometryRect());
    EXPECT_TRUE(w->doubleClickMaximize());
}

// The start page stays shown through the pause that follows the first
// picture, and the GUI thread goes on meanwhile: the window was hidden for
// the pause's second half (the portal showing at its place) and the GUI
// thread slept through its first.
TEST(GameCloudWindow, TheStartPageStaysShownThroughThePauseUntilTheGame) {
    struct HideCount : QObject {
        int hides = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Hide) ++hides;
            return false;
        }
    } count;
    auto w = Window();
    w->setCompletionPause(50);
    w->show();
    w->installEventFilter(&count);
    w->slotsStartGameProcess(200, "", 100, 1, true);
    // Back at once: the pause does not hold the GUI thread.
    EXPECT_FALSE(w->child()->gameShown());
    bool startPageOrGame = true;
    ASSERT_TRUE(WaitFor([&] {
        const bool game = w->child()->gameShown();
        startPageOrGame =
            startPageOrGame && w->isVisible() && (game ? w->pages()->isHidden() : !w->pages()->isHidden());
        return game;
    }));
    EXPECT_TRUE(startPageOrGame) << "neither the start page nor the game was shown at some time";
    EXPECT_EQ(0, count.hides) << "the window was hidden between the start page and the game";
    EXPECT_TRUE(w->isVisible());
    w->removeEventFilter(&count);
}

TEST(GameCloudWindow, ClosedDuringTheCompletionWaitIsNotTouched) {
    QPointer<GameCloud> w(new GameCloud(T_GameCloudParam()));
    w->setCompletionPause(300);
    w->show();
    QTimer::singleShot(0, w.data(), [&] {
        w->close();
        w->deleteLater();
    });
    w->slotsStartGameProcess(200, "", 100, 1, true);
    EXPECT_TRUE(WaitFor([&] { return w.isNull(); }));
}

TEST(GameCloudWindow, TitleButtonsFollowTheWindowState) {
    struct Case {
        Qt::WindowStates states;
        bool restoreShown;
    } cases[] = {{Qt::WindowNoState, false},
                 {Qt::WindowActive, false},
                 {Qt::WindowMaximized, true},
                 {Qt::WindowActive | Qt::WindowMaximized, true}};
    for (const Case& c : cases) {
        auto w = Window();
        w->show();
        w->windowStateChanged(c.states);
        EXPECT_EQ(c.restoreShown, !w->restoreButton()->isHidden()) << int(c.states);
        EXPECT_EQ(!c.restoreShown, !w->maxButton()->isHidden()) << int(c.states);
    }
    auto w = Window();
    w->show();
    w->windowStateChanged(Qt::WindowMaximized);
    w->windowStateChanged(Qt::WindowMinimized);  // changes nothing
    EXPECT_FALSE(w->restoreButton()->isHidden());
}

TEST(GameCloudWindow, FullScreenHidesTheTitleBarAndMarksTheGameInactiveOnce) {
    auto w = Window();
    w->slotsFullScreen(true);
    EXPECT_TRUE(w->titleBar()->isHidden());
    EXPECT_TRUE(w->sessionWindowInactive());
    w->slotsFullScreen(false);
    EXPECT_FALSE(w->titleBar()->isHidden());
    EXPECT_TRUE(w->isVisible());
}

// A failure text on the start page comes from the back end or the game
// machine: it is shown as plain text (no markup, no picture read from disk),
// on a few lines within the window, however long or odd it is. Before, a
// 4,000-character reply text made the window 32,767 pixels wide, its close
// button off the screen.
TEST(GameCloudWindow, AFailureTextIsShownPlainWithinTheWindow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath("big.png");
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    const QString longText(4000, QLatin1Char('A'));
    const struct {
        QString text;
        QString shownStart;  // what the label's text begins with, break chances aside
    } cases[] = {
        {"<b>bold</b> failed", "<b>bold</b> failed"},
        {"<img src=\"" + picture + "\">", "<img src=\"" + picture + "\">"},
        {longText, longText.left(300)},
        {QString::fromUtf8("第一行\n第二行\r\n\x01\x07 end\t"), QString::fromUtf8("第一行\n第二行\n")},
    };
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    for (const auto& c : cases) {
        auto w = Window();
        w->show();
        w->slotsStartGameProcess(5003, c.text, 0, 1, false);
        QApplication::processEvents();
        QLabel* label = w->processInfo();
        const QString shown = label->text().remove(QChar(0x200B));
        EXPECT_TRUE(shown.startsWith(c.shownStart)) << shown.left(60).toStdString();
        EXPECT_LE(shown.size(), 401) << "a long text is cut short";
        for (const QChar ch : shown) EXPECT_TRUE(ch == QLatin1Char('\n') || ch.category() != QChar::Other_Control);
        // Plain text: the tags are shown, the picture takes no room.
        EXPECT_EQ(Qt::PlainText, label->textFormat());
        EXPECT_TRUE(label->wordWrap());
        EXPECT_LE(w->width(), screen.width()) << c.text.left(40).toStdString();
        EXPECT_LE(w->height(), screen.height()) << c.text.left(40).toStdString();
    }
}

TEST(GameCloudWindow, FailedStartShowsItsCodeOnTheStartPage) {
    auto w = Window();
    EXPECT_FALSE(w->startGame());  // no session handle
    EXPECT_TRUE(WaitFor([&] { return w->processInfo()->text().contains("150001"); }));
    EXPECT_EQ(QString::fromUtf8("启动游戏失败，内部错误[150001]"), w->processInfo()->text());
    EXPECT_EQ(0, w->progressBar()->value());
    EXPECT_TRUE(w->isVisible());
}

TEST(GameCloudWindow, TwoClosesReportOnceWithTheEmptySessionId) {
    QPointer<GameCloud> w(new GameCloud(T_GameCloudParam()));
    QSignalSpy closes(w.data(), &GameView::signGameClose);
    w->show();
    w->slotsClose();
    w->gameQuit();
    ASSERT_EQ(1, closes.size());
    EXPECT_EQ(QString(), closes[0][0].toString());
    EXPECT_EQ(1, closes[0][1].toInt());
    EXPECT_TRUE(WaitFor([&] { return w.isNull(); }));  // deleted on close
}

// --- the game-account assistant -------------------------------------------------

namespace {

// A per-user settings file and protection key of the test's own, holding
// one saved login.
struct AssistantFiles {
    AssistantFiles() {
        T_AssistantAccount a;
        a.user = "u1";
        a.password = "p1";
        GameSettingAssistantStore::save({a});
    }
    gamesettingtest::PlayerFolders player;
};

std::unique_ptr<GameCloud> WindowOnPlatform(const char* platform) {
    T_GameCloudParam p;
    p.game_platform = platform;
    std::unique_ptr<GameCloud> w(new GameCloud(p));
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    return w;
}

GameSettingAssistantItem* AssistantRow(GameSettingAssistant* d, int r) {
    return qobject_cast<GameSettingAssistantItem*>(d->list()->itemWidget(d->list()->item(r)));
}

}  // namespace

TEST(GameCloudToolBar, TheAssistantRunsModallyAndARefusedLoginShowsATip) {
    AssistantFiles files;
    auto w = WindowOnPlatform("steam");
    w->show();
    QSignalSpy tips(w->child(), &GameCloudChild::signShowNewsTip);
    QSize shown;
    bool modal = false;
    QTimer::singleShot(0, w.get(), [&] {
        auto* d = qobject_cast<GameSettingAssistant*>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, d);
        modal = true;
        shown = d->size();
        // No session: the library refuses the login.
        QTest::mouseClick(AssistantRow(d, 0)->loginButton(), Qt::LeftButton);
    });
    w->slotsGSAssistant();  // returns once the login has closed the dialog
    EXPECT_TRUE(modal);
    EXPECT_EQ(QSize(450, 230), shown);
    EXPECT_TRUE(w->findChildren<GameSettingAssistant*>().isEmpty());
    ASSERT_EQ(1, tips.count());
    EXPECT_EQ(QString::fromUtf8("上号失败，请稍后重试"), tips.at(0).at(0).toString());
}

TEST(GameCloudToolBar, ClosingTheWindowDuringTheAssistantsQuestionStoresNothing) {
    AssistantFiles files;
    const std::string before = GameSettingAssistantStore::storedText();
    auto w = WindowOnPlatform("steam");
    w->show();
    bool asked = false;
    QTimer::singleShot(0, w.get(), [&] {
        auto* d = qobject_cast<GameSettingAssistant*>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, d);
        // The window closes while the delete question is open.
        QTimer::singleShot(0, w.get(), [&] {
            asked = QApplication::activeModalWidget() != d;
            w->slotsClose();
        });
        QTest::mouseClick(AssistantRow(d, 0)->deleteButton(), Qt::LeftButton);
    });
    w->slotsGSAssistant();
    EXPECT_TRUE(asked);
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    EXPECT_TRUE(w->findChildren<GameSettingAssistant*>().isEmpty());
    EXPECT_EQ(before, GameSettingAssistantStore::storedText());
}

// With the application's style sheets, as the program runs: the window on
// rgb(48,50,55), its four title buttons drawn by four different pictures
// (not blank or plain squares), the title white.
TEST(GameCloudLook, TitleButtonsAreTheirPicturesAndTheTitleIsWhite) {
    windowlook::AppSheets sheets;
    auto w = Window();
    w->resize(721, 560);
    w->show();
    const QStringList names = {"btnGCMin", "btnGCMax", "btnGCRestore", "btnGCClose"};
    for (const QString& name : names) w->findChild<QPushButton*>(name)->show();
    QCoreApplication::processEvents();
    const QImage window = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QList<QImage> drawn;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QPushButton* button = w->findChild<QPushButton*>(name);
        ASSERT_NE(nullptr, button);
        ASSERT_EQ(QSize(15, 15), button->size());
        const QImage picture = windowlook::ShownBy(window, w.get(), button);
        windowlook::ExpectDrawnByItsPicture(picture, name.toStdString());
        for (const QImage& other : drawn) EXPECT_TRUE(other != picture) << "two buttons look the same";
        drawn << picture;
    }
    const QWidget* title = w->titleBar();
    EXPECT_EQ(qRgb(48, 50, 55), window.pixel(title->mapTo(w.get(), QPoint(title->width() / 2, title->height() / 2))));
    QLabel* label = w->findChild<QLabel*>("labGCTitle");
    EXPECT_GT(windowlook::PixelsNear(windowlook::ShownBy(window, w.get(), label), qRgb(0xFF, 0xFF, 0xFF)), 20)
        << "the title is white";
}
