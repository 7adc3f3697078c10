// The title bar and the tray icon.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "config/config.h"
#include "other/systemtrayicon.h"
#include "TestFolder.h"
#include "ui_gametitle.h"
#include "view/gameframe/gametitle.h"

namespace {

// Selects a fresh common settings file holding `content`.
void UseSettings(const TestFolder& tmp, const QByteArray& content) {
    // The file must exist before initConf() is pointed at its folder. Config is one instance for
    // the whole process, so each test that builds a title bar calls this first and does not depend
    // on the settings of the test before it.
    tmp.write("conf/Vantconf.cfg", content);
    Config::instance().initConf(tmp.str() + "/conf/");
}

// Finds the marker by its exact text, including the leading space. Null means that the title bar
// has no marker, which is a valid result and not an error.
QLabel* InternalTestLabel(GameTitle& title) {
    for (QLabel* label : title.findChildren<QLabel*>()) {
        if (label->text() == QString::fromUtf8(" -- 内测版 --")) return label;
    }
    return nullptr;
}

TEST(GameTitleTest, EachButtonEmitsItsId) {
    TestFolder tmp;
    UseSettings(tmp, "");
    // The spy stores signal arguments as QVariant, which needs the enum registered as a meta type
    // before the spy is created.
    qRegisterMetaType<E_FeaturesType>("E_FeaturesType");
    GameTitle title;
    title.show();
    QSignalSpy spy(&title, SIGNAL(signBtnClicked(E_FeaturesType)));
    Ui::GameTitle* ui = title.form();

    // The restore button shows only after a maximise; show it to click it.
    QMetaObject::invokeMethod(&title, "slotsWindowState", Q_ARG(Qt::WindowStates, Qt::WindowMaximized));
    // Id 3, the maximise button, is missing from this list because it is hidden while the restore
    // button shows. It is clicked after the state goes back to normal, which is why 3 stands last
    // in the expected ids.
    const std::pair<QPushButton*, int> buttons[] = {
        {ui->btnTTKJBack, 0}, {ui->btnTTKJRefresh, 1}, {ui->btnTTKJMin, 2}, {ui->btnTTKJRet, 4},
        {ui->btnTTKJClose, 5}, {ui->btnTTKJDown, 6}};
    for (const auto& b : buttons) QTest::mouseClick(b.first, Qt::LeftButton);
    QMetaObject::invokeMethod(&title, "slotsWindowState", Q_ARG(Qt::WindowStates, Qt::WindowNoState));
    QTest::mouseClick(ui->btnTTKJMax, Qt::LeftButton);

    QList<int> ids;
    for (const QList<QVariant>& args : spy) ids << args.at(0).value<E_FeaturesType>();
    EXPECT_EQ(QList<int>({0, 1, 2, 4, 5, 6, 3}), ids);

    // The hidden check button is wired to nothing.
    spy.clear();
    // click() works on a hidden button, where a mouse click would not do, so a connected signal
    // would show up in the spy.
    ui->btnTTKJCheck->click();
    EXPECT_EQ(0, spy.count());
    EXPECT_TRUE(ui->btnTTKJCheck->isHidden());
}

// The steps run on one title bar, so a row marked unchanged depends on the row before it. The
// maximised flag shows restore, even combined with others; exactly no state or exactly active
// shows maximise; the rest keeps what was there. Reordering the rows changes what they prove.
TEST(GameTitleTest, WindowStateSwapsMaximiseAndRestore) {
    TestFolder tmp;
    UseSettings(tmp, "");
    GameTitle title;
    Ui::GameTitle* ui = title.form();
    // The title bar is not shown here, so isVisible() would be false for both buttons. isHidden()
    // tells whether the button itself was hidden.
    EXPECT_FALSE(ui->btnTTKJMax->isHidden());
    EXPECT_TRUE(ui->btnTTKJRet->isHidden());

    struct Step {
        int state;
        bool maxShown;
    };
    // Starting from "maximise shown"; each step's state, then which button shows.
    const Step steps[] = {
        {Qt::WindowMaximized, false},
        {Qt::WindowMinimized, false},                   // minimised alone changes nothing
        {Qt::WindowFullScreen, false},                  // full screen alone changes nothing
        {Qt::WindowActive, true},                       // exactly active: normal
        {Qt::WindowMaximized | Qt::WindowActive, false},
        {Qt::WindowNoState, true},
        {Qt::WindowMinimized | Qt::WindowActive, true},  // neither rule: unchanged
    };
    for (const Step& s : steps) {
        QMetaObject::invokeMethod(&title, "slotsWindowState",
                                  Q_ARG(Qt::WindowStates, Qt::WindowStates(s.state)));
        EXPECT_EQ(s.maxShown, !ui->btnTTKJMax->isHidden()) << s.state;
        EXPECT_EQ(!s.maxShown, !ui->btnTTKJRet->isHidden()) << s.state;
        EXPECT_TRUE(ui->btnTTKJCheck->isHidden());
    }
}

// The marker appears when the setting reads as 0. A missing setting counts as the public back end
// and gives no marker.
TEST(GameTitleTest, PrivateBackEndMarker) {
    struct Case {
        const char* settings;
        bool marker;
    };
    const Case cases[] = {
        {"", false},
        {"[Network]\nnet_url_type=1\n", false},
        {"[Network]\nnet_url_type=0\n", true},
        {"[Network]\nnet_url_type=abc\n", true},  // no number reads as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        TestFolder tmp;
        UseSettings(tmp, c.settings);
        GameTitle title;
        QLabel* label = InternalTestLabel(title);
        ASSERT_EQ(c.marker, label != nullptr);
        if (label) {
            EXPECT_EQ(QPoint(220, 10), label->pos());
            EXPECT_EQ("font-size: 16px; color:red;", label->styleSheet());
        }
    }
}

// Besides the order, this checks that the entries are not crossed: opening must not also report a
// quit.
TEST(SystemTrayIconTest, MenuOffersOpenThenQuit) {
    SystemTrayIcon tray;
    QSignalSpy open(&tray, SIGNAL(signOpen()));
    QSignalSpy quit(&tray, SIGNAL(signQuit()));
    const QList<QAction*> actions = tray.menu()->actions();
    ASSERT_EQ(2, actions.size());
    EXPECT_EQ(QString::fromUtf8("打开"), actions[0]->text());
    EXPECT_EQ(QString::fromUtf8("退出"), actions[1]->text());
    actions[0]->trigger();
    EXPECT_EQ(1, open.count());
    EXPECT_EQ(0, quit.count());
    actions[1]->trigger();
    EXPECT_EQ(1, quit.count());
}

TEST(SystemTrayIconTest, OnlyADoubleClickOpens) {
    SystemTrayIcon tray;
    QSignalSpy open(&tray, SIGNAL(signOpen()));
    // The slot is called by name with each reason, so the test needs no real tray on the machine.
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
        QMetaObject::invokeMethod(&tray, "iconActivated", Q_ARG(QSystemTrayIcon::ActivationReason, reason));
    EXPECT_EQ(0, open.count());
    QMetaObject::invokeMethod(&tray, "iconActivated",
                              Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::DoubleClick));
    EXPECT_EQ(1, open.count());
    // Without a system tray the object still exists, but its icon pointer is null; callers have to
    // allow for that.
    EXPECT_EQ(QSystemTrayIcon::isSystemTrayAvailable(), tray.trayIcon() != nullptr);
}

}  // namespace
