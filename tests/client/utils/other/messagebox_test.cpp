// The message box: results per button, Escape, Alt+F4, the countdown, the
// message kinds, and the centring helper.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "other/appmessagebox.h"
#include "other/appstart.h"
#include "other/outsidetext.h"
#include "other/pagedialogs.h"
#include "other/systemtrayicon.h"
#include "ui_appmessagebox.h"

namespace {

// Runs the box modally and does `step` once its loop runs.
int RunWith(AppMessageBox* box, std::function<void()> step) {
    QTimer::singleShot(0, box, step);
    return box->exec();
}

TEST(AppMessageBoxTest, ResultOfEachWayOut) {
    struct Case {
        const char* what;
        int type;
        std::function<void(AppMessageBox*)> act;
        int result;
    };
    const Case cases[] = {
        {"OK", 0, [](AppMessageBox* b) { QTest::mouseClick(b->form()->btnOk, Qt::LeftButton); }, 0x4000},
        {"Cancel", 1, [](AppMessageBox* b) { QTest::mouseClick(b->form()->btnCancel, Qt::LeftButton); }, 0x10000},
        {"Escape", 1, [](AppMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, 0},
        {"title close", 0, [](AppMessageBox* b) { b->form()->btnMenu_Close->click(); }, 0x200000},
        {"OK of a question", 1, [](AppMessageBox* b) { b->form()->btnOk->click(); }, 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppMessageBox* box = new AppMessageBox(nullptr);
        box->setMessage("message", c.type, 0);
        EXPECT_EQ(c.result, RunWith(box, [box, &c] { c.act(box); }));
        EXPECT_FALSE(box->isVisible());
        delete box;
    }
}

// Qt's warnings (and worse) while the object lives.
class QtWarnings {
public:
    QtWarnings() { m_previous = qInstallMessageHandler(&QtWarnings::Handle); }
    ~QtWarnings() { qInstallMessageHandler(m_previous); }
    static QStringList texts() {
        QMutexLocker lock(&mutex());
        return all();
    }
    static void clear() {
        QMutexLocker lock(&mutex());
        all().clear();
    }

private:
    static QStringList& all() {
        static QStringList list;
        return list;
    }
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        // The offscreen platform of this test program says so for every
        // window of a fixed size; the program's own platform (xcb) does not.
        if (text == "This plugin does not support propagateSizeHints()") return;
        QMutexLocker lock(&mutex());
        all() << text;
    }
    QtMessageHandler m_previous = nullptr;
};

// The quit question (a question box) opens and answers without a word from
// Qt: no slot of the form waits for a button it does not have.
TEST(AppMessageBoxTest, QuitQuestionOpensWithoutAQtWarning) {
    QtWarnings::clear();
    QtWarnings warnings;
    AppMessageBox* box = new AppMessageBox(nullptr);
    box->setMessage(QString::fromUtf8("当前处于云游戏中，确定继续退出？"), 1, 0);
    EXPECT_EQ(0x10000, RunWith(box, [box] { QTest::mouseClick(box->form()->btnCancel, Qt::LeftButton); }));
    delete box;
    EXPECT_TRUE(QtWarnings::texts().isEmpty()) << QtWarnings::texts().join("\n").toStdString();
}

TEST(AppMessageBoxTest, AltF4DoesNotCloseTheBox) {
    AppMessageBox box;
    box.setMessage("message", 0);
    bool stillOpen = false;
    int result = RunWith(&box, [&] {
        QTest::keyClick(&box, Qt::Key_F4, Qt::AltModifier);
        stillOpen = box.isVisible();
        box.form()->btnOk->click();
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(0x4000, result);
}

TEST(AppMessageBoxTest, KindsSetPictureTitleAndButtons) {
    struct Case {
        int type;
        const char* picture;
        const char* title;
        bool cancel;
    };
    const Case cases[] = {
        {0, "msg_info.png", "提示", false},
        {1, "msg_question.png", "询问", true},
        {2, "msg_error.png", "错误", false},
        {7, "msg_info.png", "", true},  // unknown kind: the information picture, no title
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        AppMessageBox box;
        box.setMessage("内容", c.type);
        EXPECT_TRUE(box.form()->labIcoMain->styleSheet().contains(c.picture));
        EXPECT_EQ(QString::fromUtf8(c.title), box.form()->labTitle->text());
        EXPECT_EQ(QString::fromUtf8(c.title), box.windowTitle());
        EXPECT_EQ(QString::fromUtf8("内容"), box.form()->labInfo->text());
        EXPECT_EQ(c.cancel, !box.form()->btnCancel->isHidden());
        EXPECT_FALSE(box.form()->btnOk->isHidden());
        EXPECT_TRUE(box.form()->labTime->text().isEmpty()) << "no countdown without closeSec";
        EXPECT_TRUE(box.form()->labIco->isHidden());
        EXPECT_TRUE(box.form()->btnMenu_Close->isHidden());
    }
}

TEST(AppMessageBoxTest, CountdownShowsEachSecondAndClosesWithZero) {
    AppMessageBox box;
    box.countdownTimer()->stop();  // the test ticks by hand
    box.setMessage("message", 1, 3);
    QStringList shown{box.form()->labTime->text()};
    bool openAfterLastNumber = false;
    int result = RunWith(&box, [&] {
        box.checkSec();
        shown << box.form()->labTime->text();
        box.checkSec();
        shown << box.form()->labTime->text();
        openAfterLastNumber = box.isVisible();
        box.checkSec();  // the tick after "1" closes
    });
    EXPECT_EQ(QStringList({"关闭倒计时 3 s", "关闭倒计时 2 s", "关闭倒计时 1 s"}), shown);
    EXPECT_TRUE(openAfterLastNumber);
    EXPECT_EQ(0, result);
}

TEST(AppMessageBoxTest, OkAfterPartOfTheCountdownStillGivesOk) {
    AppMessageBox box;
    box.countdownTimer()->stop();
    box.setMessage("message", 0, 5);
    EXPECT_EQ(0x4000, RunWith(&box, [&] {
                  box.checkSec();
                  box.form()->btnOk->click();
              }));
}

TEST(AppMessageBoxTest, TimerTicksEverySecondFromConstruction) {
    AppMessageBox box;
    EXPECT_TRUE(box.countdownTimer()->isActive());
    EXPECT_EQ(1000, box.countdownTimer()->interval());
}

// Every character of a widget's text has a glyph (no missing-glyph box), and
// the Chinese ones come from a family of the widget's font list, which the
// application style sheet gives.
void ExpectDrawnFromTheFontList(QWidget* widget, const QString& text) {
    SCOPED_TRACE(text.toStdString());
    const QFont font = widget->font();
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    ASSERT_FALSE(runs.isEmpty());
    for (const QGlyphRun& run : runs) {
        const QString family = run.rawFont().familyName();
        for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(0u, glyph) << "a missing-glyph box in " << family.toStdString();
        EXPECT_TRUE(font.families().contains(family) || family == QFontInfo(font).family())
            << family.toStdString() << " is not in the list " << font.families().join(", ").toStdString();
    }
}

TEST(ChineseTextTest, MessageBoxAndTrayMenuDrawTheirChineseTexts) {
    LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/");
    {
        AppMessageBox box;
        box.setMessage(QString::fromUtf8("确定要退出 Vellmar漫游 吗？"), 1);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        for (QWidget* w : std::initializer_list<QWidget*>{box.form()->labTitle, box.form()->labInfo,
                                                          box.form()->btnOk, box.form()->btnCancel}) {
            const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                           : qobject_cast<QPushButton*>(w)->text();
            ExpectDrawnFromTheFontList(w, text);
        }
        // The icon glyphs keep their own font.
        EXPECT_EQ("FontAwesome", QFontInfo(box.form()->labIco->font()).family().toStdString());
        SystemTrayIcon tray;
        tray.menu()->ensurePolished();
        for (QAction* action : tray.menu()->actions()) ExpectDrawnFromTheFontList(tray.menu(), action->text());
    }
    qApp->setStyleSheet(QString());
}

TEST(CenterWidgetOnTest, CentresOverTheReference) {
    QWidget reference;
    reference.setGeometry(100, 200, 401, 301);
    AppMessageBox box;
    box.resize(300, 150);
    box.move(7, 9);
    CenterWidgetOn(&box, nullptr);
    EXPECT_EQ(QPoint(7, 9), box.pos()) << "no reference: nothing moves";
    CenterWidgetOn(&box, &reference);
    const QRect ref = reference.frameGeometry();
    const QRect own = box.frameGeometry();
    EXPECT_EQ(ref.x() + (ref.width() - own.width()) / 2, own.x());
    EXPECT_EQ(ref.y() + (ref.height() - own.height()) / 2, own.y());

    QWidget plain;
    plain.setGeometry(0, 0, 300, 150);
    CenterWidgetOn(&plain, &reference);
    EXPECT_EQ(150, plain.frameGeometry().x()) << "a reference 101 px wider puts the widget 50 px in";
}

// The reference may be a widget inside a window (the quit question is
// centred on the portal view): the box is centred on where that widget is
// on the screen. Before, the widget's place inside its window was taken for
// a place on the screen, and the question opened above and left of the view.
TEST(CenterWidgetOnTest, CentresOverAReferenceInsideAWindow) {
    QWidget window;
    window.setGeometry(100, 200, 800, 600);
    auto* inner = new QWidget(&window);
    inner->setGeometry(30, 40, 401, 301);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    AppMessageBox box;
    box.resize(300, 150);
    CenterWidgetOn(&box, inner);
    const QRect ref(inner->mapToGlobal(QPoint(0, 0)), inner->size());
    const QRect own = box.frameGeometry();
    EXPECT_EQ(ref.x() + (ref.width() - own.width()) / 2, own.x());
    EXPECT_EQ(ref.y() + (ref.height() - own.height()) / 2, own.y());
}

// A window the player moved partly off the screen (dragged to an edge,
// before the box opens) gets its box whole on the screen, as near its
// centre as the screen allows, on every side. Before, the box was centred on
// the window whatever the screen: part of it, and its buttons, off screen.
TEST(CenterWidgetOnTest, KeepsTheBoxWithinTheScreenOfAWindowPartlyOffIt) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(nullptr, screen);
    const QRect area = screen->availableGeometry();
    const QSize size(300, 150);
    struct Case {
        const char* name;
        QRect window;
        QPoint expected;
    };
    const QPoint centred(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    const Case cases[] = {
        {"within the screen: centred", area, centred},
        {"off the left and top edges", QRect(area.x() - 300, area.y() - 250, 400, 300), area.topLeft()},
        {"off the right and bottom edges", QRect(area.right() - 100, area.bottom() - 50, 400, 300),
         QPoint(area.x() + area.width() - size.width(), area.y() + area.height() - size.height())},
        {"off the left edge only", QRect(area.x() - 390, centred.y() - 75, 400, 300), QPoint(area.x(), centred.y())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget reference;
        reference.setGeometry(c.window);
        AppMessageBox box;
        box.setFixedSize(size);
        CenterWidgetOn(&box, &reference);
        EXPECT_EQ(c.expected, box.frameGeometry().topLeft());
        EXPECT_TRUE(area.contains(box.frameGeometry())) << box.frameGeometry().x() << "," << box.frameGeometry().y();
    }
}

// A box with a countdown and a long text is wider than its form: it is
// centred at the size it is shown at, not at its form's size.
TEST(CenterWidgetOnTest, CentresTheBoxAtTheSizeItIsShownAt) {
    QWidget reference;
    // Within the screen, so that only the centring places the box.
    reference.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 20, -20, -20));
    AppMessageBox box;
    box.setMessage(QString::fromUtf8("网络连接已断开，请检查网络后重试。网络连接已断开，请检查网络后重试"), 0, 10);
    CenterWidgetOn(&box, &reference);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QRect ref = reference.frameGeometry();
    const QRect own = box.frameGeometry();
    EXPECT_GT(own.width(), 300) << "the text widens the box beyond its form";
    EXPECT_LE(std::abs(ref.center().x() - own.center().x()), 1) << own.x() << " " << own.width();
    EXPECT_LE(std::abs(ref.center().y() - own.center().y()), 1) << own.y() << " " << own.height();
}

// A text of several short lines (a page's alert, a back end's notice) is
// shown whole, as OutsideTextShown cut it: every line and its closing mark.
// Before, a text whose lines each fit the box's width kept the box at its
// first height, two lines high, with nothing to tell that more was cut.
TEST(CenterWidgetOnTest, ABoxShowsEveryLineOfAManyLineText) {
    QWidget reference;
    reference.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 20, -20, -20));
    const QString texts[] = {
        OutsideTextShown(QStringLiteral("line<br>\n").repeated(300)),
        QStringLiteral("one\ntwo\nthree\nfour\nfive"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(30).toStdString());
        AppMessageBox box;
        box.setMessage(text, 0);
        CenterWidgetOn(&box, &reference);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QLabel* label = box.form()->labInfo;
        EXPECT_GE(label->height(), label->sizeHint().height()) << "lines cut: " << text.count('\n') + 1;
    }
}

// A page's prompt opens at the size it keeps, centred on its window: its
// text line, added to a box that was already laid out, counts in the size
// the box is shown (mapped) at. Before, the line was sized unpolished, the
// box shown at the question's size and grown once shown: its buttons moved
// down under the player's pointer (a click aimed at OK as the box appeared
// hit the text line; the page's call waited for good), and it stayed off
// centre by half the growth.
TEST(CenterWidgetOnTest, APromptOpensAtTheSizeItKeepsCentredOnItsWindow) {
    QWidget window;
    window.setGeometry(100, 100, 900, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct ShownAt : QObject {
        QRect mapped;
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* box = qobject_cast<AppMessageBox*>(watched);
            if (box && event->type() == QEvent::Show && box->findChild<QLineEdit*>()) mapped = box->geometry();
            return false;
        }
    } shownAt;
    qApp->installEventFilter(&shownAt);
    QRect kept;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<AppMessageBox*>(w);
            if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()) continue;
            QApplication::processEvents();  // whatever the box had still to do once shown
            kept = box->geometry();
            box->form()->btnOk->click();
        }
    });
    answer.start(20);
    QString typed;
    EXPECT_TRUE(PageDialogs::Prompt(&window, "<i>name?</i>", "x", &typed));
    qApp->removeEventFilter(&shownAt);
    EXPECT_EQ("x", typed.toStdString());
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept, shownAt.mapped) << "shown " << shownAt.mapped.height() << " high, then " << kept.height();
    const QRect ref = window.frameGeometry();
    EXPECT_LE(std::abs(ref.center().x() - kept.center().x()), 1) << kept.x() << " " << kept.width();
    EXPECT_LE(std::abs(ref.center().y() - kept.center().y()), 1) << kept.y() << " " << kept.height();
}

}  // namespace
