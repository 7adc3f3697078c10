// The client's dialogs under the program's style sheets and a window manager
// (openbox, started by the test program's main), watched through the X
// server from the moment each is mapped: once the player can see a dialog,
// it neither grows nor moves. A dialog whose size is settled only after it
// is shown (its layout or its style sheet's fonts taking effect late) would
// be seen growing and sliding off its centre.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QTest>
#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "DialogPlacementCases.h"
#include "Display.h"
#include "QtWaitFor.h"
#include "QtWarnings.h"
#include "TestUpdateOffer.h"
#include "other/appmessagebox.h"
#include "other/appstart.h"
#include "other/dialogplacement.h"
#include "other/gamecloudparam.h"
#include "other/gamemessage.h"
#include "view/gamesetting/gamesettingarchive.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingassistant.h"
#include "view/gamesetting/gamesettingrename.h"
#include "view/gamesetting/gamesettingsets.h"
#include "view/gamesetting/gamesettingvip.h"
#include "view/updatewidget/updatewidget.h"

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

#include "RootEvents.h"
#include "WindowManager.h"

namespace {

QString RectText(const QRect& r) { return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()); }

// Follows one top-level window through the X server: its own geometry (in
// its parent, the window manager's frame once it has one) and its frame's
// (on the root window). Every change of either after the window was first
// mapped is kept as a fault. Events sent by the window manager (which tell
// the window where it lies, in root coordinates) change nothing and are
// skipped.
class MappedWatch {
public:
    MappedWatch() : m_display(m_events.display()) {}

    bool ok() const { return m_display != nullptr; }

    // Starts following `window` (before it is mapped).
    void follow(::Window window) {
        read();
        m_window = window;
        m_frame = 0;
        m_mapped = false;
        m_changes.clear();
        XWindowAttributes a;
        if (XGetWindowAttributes(m_display, window, &a)) m_own = QRect(a.x, a.y, a.width, a.height);
        XSelectInput(m_display, window, StructureNotifyMask);
        XSync(m_display, False);
    }

    // Reads what the X server has reported so far.
    void read() {
        m_events.read([this](const XEvent& e) { handle(e); });
    }

    bool mapped() const { return m_mapped; }
    const QStringList& changes() const { return m_changes; }
    // Where the window lies on the screen now.
    QRect onScreen() const {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return QRect(QPoint(x, y), m_own.size());
    }

private:
    void handle(const XEvent& e) {
        // Every root window's child: the frame is one of them.
        if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(m_display)) {
            const XCreateWindowEvent& c = e.xcreatewindow;
            m_roots[c.window] = QRect(c.x, c.y, c.width, c.height);
            return;
        }
        if (e.type == ConfigureNotify && !e.xconfigure.send_event) {
            const XConfigureEvent& c = e.xconfigure;
            const QRect now(c.x, c.y, c.width, c.height);
            if (c.window == m_window) {
                if (m_mapped && now != m_own)
                    m_changes << QString("window %1 -> %2").arg(RectText(m_own), RectText(now));
                m_own = now;
            } else if (c.event == DefaultRootWindow(m_display)) {
                if (m_mapped && c.window == m_frame && now != m_roots[c.window])
                    m_changes << QString("frame %1 -> %2").arg(RectText(m_roots[c.window]), RectText(now));
                m_roots[c.window] = now;
            }
            return;
        }
        if (e.type == ReparentNotify && e.xreparent.window == m_window) {
            m_frame = e.xreparent.parent == DefaultRootWindow(m_display) ? 0 : e.xreparent.parent;
            m_own.moveTo(e.xreparent.x, e.xreparent.y);
            return;
        }
        if (e.type == MapNotify && e.xmap.window == m_window && e.xmap.event == m_window) m_mapped = true;
    }

    testsupport::RootEvents m_events;
    Display* const m_display;
    ::Window m_window = 0;
    ::Window m_frame = 0;
    bool m_mapped = false;
    QRect m_own;
    std::map<::Window, QRect> m_roots;
    QStringList m_changes;
};

struct MappedKind {
    const char* name;
    // Makes the dialog over `owner` as the client does, not shown yet.
    std::function<QDialog*(QWidget* owner)> make;
};

// The dialogs the gallery shows, as the client makes them.
const MappedKind kMappedKinds[] = {
    {"sale", [](QWidget* o) -> QDialog* { return new GameSettingArchiveSale(o); }},
    // Over the cloud-save dialog, as the client opens it.
    {"sale over the cloud saves",
     [](QWidget* o) -> QDialog* {
         auto* saves = new GameSettingArchive(T_GameCloudParam(), o);
         saves->show();
         return new GameSettingArchiveSale(saves);
     }},
    {"rename", [](QWidget* o) -> QDialog* { return new GameSettingRename(o); }},
    {"settings", [](QWidget* o) -> QDialog* { return new GameSettingSets(o); }},
    {"cloud saves", [](QWidget* o) -> QDialog* { return new GameSettingArchive(T_GameCloudParam(), o); }},
    {"assistant", [](QWidget* o) -> QDialog* { return new GameSettingAssistant(QStringLiteral("steam"), o); }},
    {"membership", [](QWidget* o) -> QDialog* { return new GameSettingVip(o); }},
    {"game message",
     [](QWidget* o) -> QDialog* {
         auto* d = new GameMessage(o);
         d->setTitle(QStringLiteral("提示"));
         d->setContent(QStringLiteral("确定要修复游戏吗？游戏将重新启动"));
         return d;
     }},
    {"message box",
     [](QWidget* o) -> QDialog* {
         auto* d = new AppMessageBox();
         d->setMessage(QStringLiteral("确定退出客户端吗？"), 1, 0);
         CenterWidgetOn(d, o);
         return d;
     }},
    {"message box with countdown",
     [](QWidget* o) -> QDialog* {
         auto* d = new AppMessageBox();
         d->setMessage(QStringLiteral("网络连接已断开，请检查网络后重试"), 0, 10);
         CenterWidgetOn(d, o);
         return d;
     }},
    {"updater, new version",
     [](QWidget* o) -> QDialog* {
         auto* d = new UpdateWidget(o);
         d->setUpdateInfo(testsupport::TestUpdateOffer(), true);
         return d;
     }},
    {"updater, up to date",
     [](QWidget* o) -> QDialog* {
         auto* d = new UpdateWidget(o);
         d->setUpdateInfo(T_UPDATE(), false);
         return d;
     }},
};

}  // namespace

TEST(DialogsUnderWindowManager, NeitherGrowNorMoveOnceMapped) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    testsupport::QtWarnings warnings;
    LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/");
    DialogPlacement::install();
    MappedWatch watch;
    ASSERT_TRUE(watch.ok());
    std::unique_ptr<QWidget> game = dialogplacementtest::ShowGameWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(game.get(), 60000));
    for (const MappedKind& kind : kMappedKinds) {
        SCOPED_TRACE(kind.name);
        QPointer<QDialog> dialog(kind.make(game.get()));
        // Its window exists before it is shown, as show makes it first.
        watch.follow(static_cast<::Window>(dialog->winId()));
        testsupport::PaintCounter painted;
        dialog->installEventFilter(&painted);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data(), 60000));
        ASSERT_TRUE(testsupport::WaitForQt([&] { return painted.paints > 0; }, 60000));
        // What Qt had still to do for it (layouts, polish, moves) is done,
        // and the window manager has done what Qt asked of it.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        ASSERT_TRUE(testsupport::WindowManager::syncWithRunning());
        QCoreApplication::processEvents();
        ASSERT_TRUE(testsupport::WindowManager::syncWithRunning());
        watch.read();
        EXPECT_TRUE(watch.mapped());
        EXPECT_TRUE(watch.changes().isEmpty())
            << "changed after it was mapped: " << watch.changes().join("; ").toStdString();
        // Qt's idea of it is what the screen shows.
        EXPECT_EQ(dialog->size(), watch.onScreen().size());
        dialog->removeEventFilter(&painted);
        QPointer<QWidget> opener = dialog->parentWidget();
        delete dialog.data();
        if (opener && opener != game.get()) delete opener.data();
    }
    QThreadPool::globalInstance()->waitForDone();
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(warnings.texts().isEmpty()) << warnings.texts().join("\n").toStdString();
}
