// Where the in-game dialogs open under a window manager (openbox, started by
// the test program's main) on an X server of the test program's own, as the X server shows them: over the window
// that opened them, and still there after they grow (a field that appears,
// a longer text). Openbox takes each window into a frame of its own when
// it maps it; Qt must not lose track of where the window lies meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "DialogPlacementCases.h"
#include "Display.h"
#include "QtWaitFor.h"
#include "other/appmessagebox.h"
#include "other/dialogplacement.h"
#include "other/gamemessage.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingrename.h"
#include "view/gamesetting/gamesettingvip.h"

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

#include "RootEvents.h"
#include "WindowManager.h"
#include "XWindowFacts.h"

namespace {

// Where the X server shows the window (its own area, in root coordinates).
QRect OnScreen(QWidget* w) {
    return testsupport::OnScreen(static_cast<unsigned long>(w->winId()));
}

using dialogplacementtest::Centred;
using dialogplacementtest::Kind;
using dialogplacementtest::Text;

const Kind kKinds[] = {
    dialogplacementtest::Rename(),
    {"sale",
     [](QWidget* owner) -> QDialog* {
         auto* d = new GameSettingArchiveSale(owner);
         d->show();
         return d;
     }},
    {"game message",
     [](QWidget* owner) -> QDialog* {
         auto* d = new GameMessage(owner);
         d->show();
         return d;
     }},
    dialogplacementtest::MessageBox(),
};

}  // namespace

TEST(DialogPlacementUnderWindowManager, OverTheWindowThatOpenedItEvenAfterItGrows) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    DialogPlacement::install();
    // The game window, and the cloud-save dialog over it that opens the
    // dialogs under test (frameless, as the client's are).
    std::unique_ptr<QWidget> game = dialogplacementtest::ShowGameWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(game.get(), 60000));
    QPointer<QDialog> saves(new QDialog(game.get()));
    saves->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    saves->resize(800, 560);

    // The window manager's race with Qt is lost now and then, not every
    // time: each kind opens several times.
    const int kRounds = 6;
    QStringList faults;
    bool ran = false;
    QTimer::singleShot(0, saves.data(), [&] {
        ran = true;
        // The player opens the dialogs from the cloud-save dialog with a
        // click: it is shown and active by then.
        if (!QTest::qWaitForWindowExposed(saves.data(), 30000) || !QTest::qWaitForWindowActive(saves.data(), 30000)) {
            faults << "the cloud-save dialog was never shown";
            saves->reject();
            return;
        }
        // Once mapped, it lies where the window manager placed it.
        const QRect owner = OnScreen(saves);
        if (!Centred(owner, OnScreen(game.get())))
            faults << "the cloud-save dialog opened at " + Text(owner) + " over " + Text(OnScreen(game.get()));
        for (int round = 0; round < kRounds; ++round) {
            for (const Kind& kind : kKinds) {
                const QString name = QString("%1 (round %2)").arg(kind.name).arg(round);
                QPointer<QDialog> dialog(kind.open(saves));
                if (!QTest::qWaitForWindowExposed(dialog.data(), 30000)) {
                    faults << name + ": never shown";
                    delete dialog.data();
                    continue;
                }
                const QRect opened = OnScreen(dialog);
                if (!Centred(opened, owner)) faults << name + ": opened at " + Text(opened) + " over " + Text(owner);
                // It grows, as when a field appears in it: it must grow
                // where it is.
                const QSize grown = dialog->size() + QSize(2, 2);
                dialog->resize(grown);
                if (!testsupport::WaitForQt([&] { return OnScreen(dialog).size() == grown; }, 30000)) {
                    faults << name + ": never grew";
                } else {
                    const QRect after = OnScreen(dialog);
                    if (after.topLeft() != opened.topLeft())
                        faults << name + ": grown at " + Text(after) + ", opened at " + Text(opened);
                }
                delete dialog.data();
            }
        }
        saves->reject();
    });
    saves->exec();
    delete saves.data();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

namespace {

// The window manager's frame around the window: its ancestor that is a
// child of the root window. 0 when the window is not framed.
::Window FrameOf(Display* d, ::Window w) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    while (XQueryTree(d, w, &root, &parent, &children, &n)) {
        if (children) XFree(children);
        children = nullptr;
        if (parent == root) return w;
        w = parent;
    }
    return 0;
}

// Records where each child of the root window lies, and every move of one
// after it was mapped, as the X server reports them.
class RootWatch {
public:
    Display* display() const { return m_events.display(); }

    // Reads what the root saw, then where the window manager's frame
    // around `w` lies: false where it has none or it cannot be read.
    bool readFrame(QWidget* w, ::Window* frame, QRect* framed) {
        read();
        *frame = FrameOf(display(), static_cast<::Window>(w->winId()));
        XWindowAttributes a;
        if (*frame == 0 || !XGetWindowAttributes(display(), *frame, &a)) return false;
        *framed = QRect(a.x, a.y, a.width, a.height);
        return true;
    }
    void read() {
        m_events.read([this](const XEvent& e) {
            if (e.type == CreateNotify) {
                m_place[e.xcreatewindow.window] = QPoint(e.xcreatewindow.x, e.xcreatewindow.y);
            } else if (e.type == MapNotify) {
                m_mapped[e.xmap.window] = true;
            } else if (e.type == UnmapNotify) {
                m_mapped[e.xunmap.window] = false;
            } else if (e.type == ConfigureNotify) {
                const ::Window w = e.xconfigure.window;
                const QPoint at(e.xconfigure.x, e.xconfigure.y);
                if (m_mapped[w] && m_place[w] != at)
                    m_moves[w]
                        << QString("%1,%2 -> %3,%4").arg(m_place[w].x()).arg(m_place[w].y()).arg(at.x()).arg(at.y());
                m_place[w] = at;
            }
        });
    }

    // The moves of a window while it was shown.
    QStringList movesWhileShown(::Window w) const {
        const auto it = m_moves.find(w);
        return it == m_moves.end() ? QStringList() : it->second;
    }

private:
    testsupport::RootEvents m_events;
    std::map<::Window, QPoint> m_place;
    std::map<::Window, bool> m_mapped;
    std::map<::Window, QStringList> m_moves;
};

}  // namespace

// A dialog with the window manager's title bar (the membership dialog) is
// shown centred with its frame, and does not move once shown: a move after
// it is shown leaves a trail of its title bar on the game picture below.
TEST(DialogPlacementUnderWindowManager, FramedDialogShownInItsPlaceAndNeverMovedAfter) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    DialogPlacement::install();
    RootWatch watch;
    ASSERT_TRUE(watch.display());
    std::unique_ptr<QWidget> game = dialogplacementtest::ShowGameWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(game.get(), 60000));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QPointer<QDialog> vip(new GameSettingVip(game.get()));
        testsupport::PaintCounter painted;
        vip->installEventFilter(&painted);
        vip->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(vip.data(), 60000));
        ASSERT_TRUE(testsupport::WaitForQt([&] { return painted.paints > 0; }));
        // Whatever Qt asked of the window manager by its first paint has
        // been done.
        QCoreApplication::processEvents();
        ASSERT_TRUE(testsupport::WindowManager::syncWithRunning());
        ::Window frame = 0;
        QRect framed;
        ASSERT_TRUE(watch.readFrame(vip.data(), &frame, &framed)) << "openbox did not frame the dialog";
        EXPECT_GT(framed.height(), vip->height()) << "the dialog has no title bar";
        EXPECT_TRUE(Centred(framed, OnScreen(game.get())))
            << "framed at " << Text(framed).toStdString() << " over " << Text(OnScreen(game.get())).toStdString();
        EXPECT_TRUE(watch.movesWhileShown(frame).isEmpty())
            << "moved while shown: " << watch.movesWhileShown(frame).join("; ").toStdString();
        vip->removeEventFilter(&painted);
        delete vip.data();
    }
}

// A message box over the portal is centred on the portal view, a widget
// inside the main window below its title bar: on where the X server shows
// the view, whatever its parents.
TEST(DialogPlacementUnderWindowManager, MessageBoxCentredOnAViewInsideAWindow) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    DialogPlacement::install();
    // The main window as the player sees it: a title bar, then the portal
    // view inside a frame of its own.
    std::unique_ptr<QWidget> main(new QWidget(nullptr, Qt::FramelessWindowHint));
    main->setGeometry(QRect(294, 140, 1332, 800));
    auto* body = new QWidget(main.get());
    body->setGeometry(0, 34, 1332, 766);
    auto* portal = new QWidget(body);
    portal->setGeometry(6, 0, 1320, 760);
    struct Reference {
        const char* name;
        QWidget* widget;
    };
    const Reference references[] = {{"the portal view", portal}, {"its frame", body}, {"the window", main.get()}};
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get(), 60000));
    ASSERT_TRUE(testsupport::WindowManager::syncWithRunning());
    for (const Reference& reference : references) {
        SCOPED_TRACE(reference.name);
        QPointer<QDialog> box(dialogplacementtest::MessageBox().open(reference.widget));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data(), 60000));
        ASSERT_TRUE(testsupport::WindowManager::syncWithRunning());
        const QRect on = OnScreen(reference.widget);
        EXPECT_TRUE(Centred(OnScreen(box), on)) << "opened at " << Text(OnScreen(box)).toStdString() << " over "
                                                << Text(on).toStdString();
        delete box.data();
    }
}

// On a loaded machine the window manager answers late: the membership
// dialog is shown before it has told the frame it will get. It must still
// not move once it is shown (it was centred again at its first paint, 7 px
// lower, under the player's eyes), and once one framed dialog has been
// shown, the next is centred with that frame from the start.
TEST(DialogPlacementUnderWindowManager, FramedDialogNeverMovesWhenTheWindowManagerAnswersLate) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    DialogPlacement::install();
    RootWatch watch;
    ASSERT_TRUE(watch.display());
    std::unique_ptr<QWidget> game = dialogplacementtest::ShowGameWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(game.get(), 60000));
    // One shown while the window manager keeps up.
    {
        std::unique_ptr<QDialog> first(new GameSettingVip(game.get()));
        first->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(first.get(), 60000));
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QPointer<QDialog> vip(new GameSettingVip(game.get()));
        testsupport::PaintCounter painted;
        vip->installEventFilter(&painted);
        {
            // Shown while the window manager lags: its answer on the frame
            // comes after the dialog gave up waiting for it.
            testsupport::HeldWindowManager held;
            ASSERT_TRUE(held.held()) << "the test program's window manager could not be held";
            vip->show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(vip.data(), 60000));
        ASSERT_TRUE(testsupport::WaitForQt([&] { return painted.paints > 0; }));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ASSERT_TRUE(testsupport::WindowManager::syncWithRunning());
        QCoreApplication::processEvents();
        ASSERT_TRUE(testsupport::WindowManager::syncWithRunning());
        ::Window frame = 0;
        QRect framed;
        ASSERT_TRUE(watch.readFrame(vip.data(), &frame, &framed)) << "openbox did not frame the dialog";
        EXPECT_TRUE(watch.movesWhileShown(frame).isEmpty())
            << "moved while shown: " << watch.movesWhileShown(frame).join("; ").toStdString();
        EXPECT_TRUE(Centred(framed, OnScreen(game.get())))
            << "framed at " << Text(framed).toStdString() << " over " << Text(OnScreen(game.get())).toStdString();
        vip->removeEventFilter(&painted);
        delete vip.data();
    }
}
