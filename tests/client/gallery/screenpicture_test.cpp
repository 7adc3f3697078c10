// The gallery's pictures of the screen show each window as it painted
// itself, or are not taken at all. A window shown while the compositing
// manager lags (held here with SIGSTOP) or before Qt has painted it looks
// still on the screen, blank or absent; the picture waits for it, and one
// that cannot be had within its deadline fails with why. Runs on an X server
// of its own with openbox and xcompmgr, as the gallery does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <sys/wait.h>

#include <memory>

#include "Display.h"
#include "QtWarnings.h"
#include "ScreenPicture.h"

// After Qt and gtest: Xlib's macros clash with their names.
#include "Compositor.h"

namespace {

const QColor kBackground(0x1e, 0x1e, 0x1e);
const QColor kDialog(0x30, 0x70, 0xc0);
const QColor kOther(0xc0, 0x60, 0x20);

// A frameless window of one colour at `where` (the window manager still
// manages it).
std::unique_ptr<QWidget> Plain(const QColor& colour, const QRect& where) {
    auto w = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    w->setObjectName(colour.name().mid(1));
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setGeometry(where);
    return w;
}

// Where the X server shows `w` (the window manager may have placed it
// elsewhere than Qt asked).
QRect OnScreen(QWidget* w) {
    static Display* d = XOpenDisplay(nullptr);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, static_cast<::Window>(w->winId()), DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return QRect(QPoint(x, y), w->size());
}

// What the picture of `area` shows at `p` (screen coordinates).
QColor At(const QImage& picture, const QRect& area, const QPoint& p) {
    const QPoint in = p - area.topLeft();
    return picture.valid(in) ? picture.pixelColor(in) : QColor();
}

// The compositing manager held (stopped) while the object lives or until
// release(); it then runs on from where it stood.
class Held {
public:
    explicit Held(pid_t pid) : m_pid(pid) {
        int status = 0;
        if (m_pid <= 0 || kill(m_pid, SIGSTOP) != 0 || waitpid(m_pid, &status, WUNTRACED) != m_pid ||
            !WIFSTOPPED(status))
            m_pid = 0;
    }
    ~Held() { release(); }
    bool held() const { return m_pid > 0; }
    void release() {
        if (m_pid > 0) kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid;
};

class ScreenPictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::HaveDisplay() || QGuiApplication::platformName() != "xcb") return;
        s_compositor = new testsupport::Compositor;
        s_started = s_compositor->start();
    }
    static void TearDownTestSuite() {
        delete s_compositor;
        s_compositor = nullptr;
    }
    void SetUp() override {
        if (!testsupport::HaveDisplay() || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        ASSERT_TRUE(s_started) << "the compositing manager (xcompmgr) did not start";
    }
    void TearDown() override { EXPECT_TRUE(warnings.texts().isEmpty()) << warnings.texts().join("\n").toStdString(); }

    static inline testsupport::Compositor* s_compositor = nullptr;
    static inline bool s_started = false;
    testsupport::QtWarnings warnings;
    testsupport::ScreenPicture pictures;
};

TEST_F(ScreenPictureTest, AWindowTheCompositorHasNotShownIsWaitedForOrFailsTheView) {
    auto background = Plain(kBackground, QRect(100, 100, 600, 400));
    background->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(background.get(), 10000));
    const QRect area = OnScreen(background.get());
    QString error;
    QImage picture = pictures.take({background.get()}, area, &error);
    ASSERT_FALSE(picture.isNull()) << error.toStdString();
    EXPECT_EQ(kBackground, At(picture, area, area.center()));

    // The dialog is painted and handed to the X server, but the compositing
    // manager does not run to put it on the screen: the screen holds still
    // without it for as long as that lasts.
    Held held(s_compositor->pid());
    ASSERT_TRUE(held.held());
    auto dialog = Plain(kDialog, QRect(250, 200, 300, 200));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), 10000));
    error.clear();
    picture = pictures.take({background.get(), dialog.get()}, area, &error, 2000);
    EXPECT_TRUE(picture.isNull()) << "taken while the dialog was not on the screen; its middle shows "
                                  << At(picture, area, OnScreen(dialog.get()).center()).name().toStdString();
    EXPECT_TRUE(error.contains("the screen did not show a change")) << error.toStdString();

    // Once it runs, the picture shows the dialog.
    held.release();
    error.clear();
    picture = pictures.take({background.get(), dialog.get()}, area, &error);
    ASSERT_FALSE(picture.isNull()) << error.toStdString();
    EXPECT_EQ(kDialog, At(picture, area, OnScreen(dialog.get()).center()));
    EXPECT_EQ(kBackground, At(picture, area, area.topLeft() + QPoint(5, 5)));
}

TEST_F(ScreenPictureTest, AWindowNotPaintedSinceShownIsWaitedForOrFailsTheView) {
    // A window of its own, and a panel shown inside a window (as the game
    // window shows its floating settings).
    for (const bool panel : {false, true}) {
        SCOPED_TRACE(panel ? "a panel inside a window" : "a window");
        auto window = Plain(panel ? kBackground : kDialog, QRect(300, 250, 400, 300));
        std::unique_ptr<QWidget> inside;
        QWidget* dialog = window.get();
        if (panel) {
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
            inside = Plain(kDialog, QRect(50, 50, 300, 200));
            inside->setParent(window.get());
            dialog = inside.get();
        }
        // Shown while it does not paint: exposed on the screen, with nothing
        // of its own in it.
        dialog->setUpdatesEnabled(false);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
        const QRect area = OnScreen(window.get());
        const QPoint middle = area.topLeft() + dialog->mapTo(window.get(), dialog->rect().center());
        QString error;
        QImage picture = pictures.take({window.get(), dialog}, area, &error, 2000);
        EXPECT_TRUE(picture.isNull()) << "taken before it painted; its middle shows "
                                      << At(picture, area, middle).name().toStdString();
        EXPECT_TRUE(error.contains("QWidget#3070c0 has not painted since it was shown")) << error.toStdString();

        dialog->setUpdatesEnabled(true);
        error.clear();
        picture = pictures.take({window.get(), dialog}, area, &error);
        ASSERT_FALSE(picture.isNull()) << error.toStdString();
        EXPECT_EQ(kDialog, At(picture, area, middle));

        // Hidden and shown again, it must paint again: what the screen
        // showed of it before does not count.
        dialog->hide();
        dialog->setUpdatesEnabled(false);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
        error.clear();
        EXPECT_TRUE(pictures.take({window.get(), dialog}, area, &error, 2000).isNull());
        EXPECT_TRUE(error.contains("has not painted since it was shown")) << error.toStdString();
        dialog->setUpdatesEnabled(true);
    }
}

TEST_F(ScreenPictureTest, AWindowGrownSinceItPaintedIsWaitedForOrFailsTheView) {
    // The X server shows a window's newly exposed area in the window's own
    // background colour until the program paints it (a game window that the
    // window manager grows to the game's size): a window painted since it
    // was shown but not since it was resized is not taken.
    const QColor xBackground(0x30, 0x32, 0x37);
    auto window = Plain(kDialog, QRect(200, 150, 300, 200));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
    {
        Display* d = XOpenDisplay(nullptr);
        ASSERT_NE(nullptr, d);
        XSetWindowBackground(d, static_cast<::Window>(window->winId()),
                             (xBackground.red() << 16) | (xBackground.green() << 8) | xBackground.blue());
        XSync(d, False);
        XCloseDisplay(d);
    }
    QString error;
    QRect area = OnScreen(window.get());
    ASSERT_FALSE(pictures.take({window.get()}, area, &error).isNull()) << error.toStdString();

    window->setUpdatesEnabled(false);
    window->resize(500, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return OnScreen(window.get()).size() == QSize(500, 400); }, 10000));
    area = OnScreen(window.get());
    const QPoint grown = area.topLeft() + QPoint(450, 350);
    error.clear();
    QImage picture = pictures.take({window.get()}, area, &error, 2000);
    EXPECT_TRUE(picture.isNull()) << "taken before the grown area was painted; it shows "
                                  << At(picture, area, grown).name().toStdString();
    EXPECT_TRUE(error.contains("has not painted since it was shown or resized")) << error.toStdString();

    window->setUpdatesEnabled(true);
    error.clear();
    picture = pictures.take({window.get()}, area, &error);
    ASSERT_FALSE(picture.isNull()) << error.toStdString();
    EXPECT_EQ(kDialog, At(picture, area, grown));
}

TEST_F(ScreenPictureTest, AViewThatKeepsMovingIsTakenWhole) {
    // A game's picture never holds still: it is taken as it is once the
    // stillness deadline passes, whole (one colour or the other).
    auto game = Plain(kDialog, QRect(200, 150, 400, 300));
    QTimer flip;
    flip.setInterval(16);
    QObject::connect(&flip, &QTimer::timeout, game.get(), [&game] {
        QPalette p = game->palette();
        p.setColor(QPalette::Window, p.color(QPalette::Window) == kDialog ? kOther : kDialog);
        game->setPalette(p);
    });
    game->show();
    flip.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(game.get(), 10000));
    const QRect area = OnScreen(game.get());
    QString error;
    const QImage picture = pictures.take({game.get()}, area, &error, 30000, 500);
    ASSERT_FALSE(picture.isNull()) << error.toStdString();
    const QColor middle = At(picture, area, area.center());
    EXPECT_TRUE(middle == kDialog || middle == kOther) << middle.name().toStdString();
}

}  // namespace
