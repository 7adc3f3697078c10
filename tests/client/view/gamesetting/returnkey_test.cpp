// Return and Enter in the client's dialogs, typed by a player: the keys and
// clicks go through the X server (XTest) to dialogs shown on an X server of
// the program's own; a dialog has the keyboard once it is active (given
// the focus when shown, or clicked by the player). Return does what the dialog's confirming button does (rename,
// list a save, save an account, answer "确定"), or nothing where a dialog
// has no confirming button; a title-bar button is never the one it presses.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

#include "QtWaitFor.h"
#include "QtWarnings.h"
#include "other/gamemessage.h"
#include "view/updatewidget/updatewidget.h"
#include "view/gamesetting/gamesettingarchive.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingassistant.h"
#include "view/gamesetting/gamesettingassistantitem.h"
#include "view/gamesetting/gamesettingrename.h"
#include "view/gamesetting/gamesettingsets.h"

// X11 last: its macros (None, Bool, Status) clash with Qt's and gtest's names.
#include "XTestInput.h"

namespace {

using testsupport::WaitForQt;

class ReturnKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
        ASSERT_TRUE(input.ok());
        parent = new QWidget;
        parent->setWindowTitle(QStringLiteral("dialog owner"));
        parent->resize(900, 700);
        ASSERT_TRUE(showActive(parent));
    }
    void TearDown() override {
        delete parent.data();
        EXPECT_TRUE(warnings.texts().isEmpty()) << warnings.texts().join(QLatin1Char('\n')).toStdString();
    }

    // Shows the window and waits until it has the focus; a window that did
    // not get it is clicked by the player, at a spot of its margin that
    // holds no button.
    ::testing::AssertionResult showActive(QWidget* d) {
        d->show();
        if (!WaitForQt([&] { return d->windowHandle() && d->windowHandle()->isExposed(); }, 30000)) {
            return ::testing::AssertionFailure() << d->objectName().toStdString() << " was not shown";
        }
        // Placed: the X server and the program agree where the window is.
        const bool placed = WaitForQt(
            [&] {
                int x = 0, y = 0;
                return input.Origin(d->winId(), &x, &y) && QPoint(x, y) == d->mapToGlobal(QPoint(0, 0));
            },
            10000);
        if (!placed) return ::testing::AssertionFailure() << d->objectName().toStdString() << " was not placed";
        QElapsedTimer t;
        t.start();
        while (!d->isActiveWindow() && t.elapsed() < 10000) {
            if (WaitForQt([&] { return d->isActiveWindow(); }, 300)) break;
            click(d, QPoint(3, d->height() / 2));
        }
        if (d->isActiveWindow()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << d->objectName().toStdString() << " did not get the focus";
    }
    // A button of a list row is clicked once the list has laid it out.
    ::testing::AssertionResult clickLaidOut(QWidget* dialog, QWidget* w) {
        const bool placed = WaitForQt(
            [&] {
                return w->isVisible() && !w->visibleRegion().isEmpty() &&
                       dialog->rect().contains(w->mapTo(dialog, w->rect().center()));
            },
            10000);
        if (!placed) return ::testing::AssertionFailure() << w->objectName().toStdString() << " was not laid out";
        click(w);
        return ::testing::AssertionSuccess();
    }
    // The screen point of `at` in `w`, from where the X server has w's
    // window.
    QPoint screenPoint(QWidget* w, QPoint at) {
        QWidget* top = w->window();
        int x = 0, y = 0;
        if (!input.Origin(top->winId(), &x, &y)) return w->mapToGlobal(at);
        return QPoint(x, y) + w->mapTo(top, at);
    }
    QPoint centre(QWidget* w) { return screenPoint(w, w->rect().center()); }
    void click(QWidget* w, QPoint at) {
        const QPoint p = screenPoint(w, at);
        input.Click(p.x(), p.y());
    }
    void click(QWidget* w) { click(w, w->rect().center()); }
    // A click into a field, then the field has the keyboard.
    ::testing::AssertionResult clickInto(QLineEdit* field) {
        click(field);
        if (WaitForQt([&] { return field->hasFocus(); }, 10000)) return ::testing::AssertionSuccess();
        const QPoint c = centre(field);
        QWidget* at = QApplication::widgetAt(c);
        return ::testing::AssertionFailure()
               << field->objectName().toStdString() << " did not get the focus; at " << c.x() << "," << c.y()
               << " cursor " << QCursor::pos().x() << "," << QCursor::pos().y() << " widget "
               << (at ? at->objectName().toStdString() : std::string("none")) << " active "
               << field->window()->isActiveWindow() << " win " << field->window()->geometry().x() << ","
               << field->window()->geometry().y();
    }
    // X events reach the program in order: once the pointer, moved after
    // the keys, is seen over `w`, every key before it was handled. So a key
    // that should do nothing is shown to have done nothing, without a
    // fixed wait; and a dialog that the key closed fails the wait.
    ::testing::AssertionResult handledWhileOpen(QWidget* w) {
        input.MoveTo(0, 0);
        if (!WaitForQt([&] { return !w->underMouse(); }, 10000)) {
            return ::testing::AssertionFailure() << "the pointer did not leave " << w->objectName().toStdString();
        }
        const QPoint p = centre(w);
        input.MoveTo(p.x(), p.y());
        if (WaitForQt([&] { return w->isVisible() && w->underMouse(); }, 10000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << w->objectName().toStdString() << " is gone";
    }
    // Runs `act` from inside the next modal run, once a modal dialog of type
    // T has the focus (its exec() is a nested event loop of the test's own
    // wait).
    template <typename T>
    void whenModalActive(std::function<void(T*)> act, std::shared_ptr<bool> seen) {
        auto* poll = new QTimer;
        auto deadline = std::make_shared<QElapsedTimer>();
        deadline->start();
        QObject::connect(poll, &QTimer::timeout, poll, [poll, act, deadline, seen] {
            T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
            const bool ready = dlg && dlg->isVisible() && dlg->isActiveWindow();
            if (!ready && deadline->elapsed() < 20000) return;
            poll->stop();
            poll->deleteLater();
            if (!ready) return;
            *seen = true;
            act(dlg);
        });
        poll->start(5);
    }

    testsupport::QtWarnings warnings;
    testsupport::XTestInput input;
    QPointer<QWidget> parent;
};

}  // namespace

TEST_F(ReturnKeyTest, ReturnInTheRenameDialogRenames) {
    auto* d = new GameSettingRename(parent);
    d->setData(QStringLiteral("old"), QStringLiteral("v7"));
    QStringList renamed;
    QObject::connect(d, &GameSettingRename::signRename,
                     [&](QString name, QString version) { renamed << name + QLatin1Char('|') + version; });
    ASSERT_TRUE(showActive(d));
    ASSERT_TRUE(clickInto(d->titleEdit()));
    input.Key(XK_a, XK_Control_L);
    input.Type("new name");
    ASSERT_TRUE(WaitForQt([&] { return d->titleEdit()->text() == QLatin1String("new name"); }, 10000))
        << d->titleEdit()->text().toStdString();
    input.Key(XK_Return);
    ASSERT_TRUE(WaitForQt([&] { return !d->isVisible(); }, 10000));
    EXPECT_EQ(QDialog::Accepted, d->result());
    EXPECT_EQ(QStringList{QStringLiteral("new name|v7")}, renamed);
}

TEST_F(ReturnKeyTest, EnterInTheSaleDialogListsTheSave) {
    auto* d = new GameSettingArchiveSale(parent);
    QList<T_ArchiveSaleInfo> listed;
    QObject::connect(d, &GameSettingArchiveSale::signArchiveSale, [&](T_ArchiveSaleInfo info) { listed << info; });
    ASSERT_TRUE(showActive(d));
    click(d->priceButton(0));  // "10Vell钻"
    ASSERT_TRUE(WaitForQt([&] { return d->priceButton(0)->isChecked(); }, 10000));
    ASSERT_TRUE(clickInto(d->titleEdit()));
    input.Type("my save");
    ASSERT_TRUE(clickInto(d->descEdit()));
    input.Type("a fine save");
    ASSERT_TRUE(WaitForQt([&] { return d->descEdit()->text() == QLatin1String("a fine save"); }, 10000));
    input.Key(XK_KP_Enter);
    ASSERT_TRUE(WaitForQt([&] { return !d->isVisible(); }, 10000));
    EXPECT_EQ(QDialog::Accepted, d->result());
    ASSERT_EQ(1, listed.size());
    EXPECT_EQ(QStringLiteral("my save"), listed[0].name);
    EXPECT_EQ(QStringLiteral("a fine save"), listed[0].desc);
    EXPECT_EQ(QStringLiteral("10"), listed[0].price);
}

TEST_F(ReturnKeyTest, ReturnOnARefusedSaleTellsWhyAndKeepsTheInput) {
    auto* d = new GameSettingArchiveSale(parent);
    int listed = 0;
    QObject::connect(d, &GameSettingArchiveSale::signArchiveSale, [&](T_ArchiveSaleInfo) { ++listed; });
    ASSERT_TRUE(showActive(d));
    ASSERT_TRUE(clickInto(d->titleEdit()));
    input.Type("x");  // one character: too short a title
    ASSERT_TRUE(WaitForQt([&] { return d->titleEdit()->text() == QLatin1String("x"); }, 10000));

    // The refusal is told in a message box, which Return answers in turn.
    auto seen = std::make_shared<bool>(false);
    QString told;
    whenModalActive<GameMessage>(
        [&](GameMessage* m) {
            told = m->contentLabel()->text();
            input.Key(XK_Return);
        },
        seen);
    input.Key(XK_Return);
    ASSERT_TRUE(WaitForQt([&] { return *seen; }, 25000)) << "no message about the refused title";
    EXPECT_EQ(QString::fromUtf8("必须输入2-40字以内的标题"), told);
    ASSERT_TRUE(handledWhileOpen(d->titleEdit()));
    EXPECT_EQ(QLatin1String("x"), d->titleEdit()->text());
    EXPECT_EQ(0, listed);
}

TEST_F(ReturnKeyTest, ReturnOnTheAssistantsAddPageSavesTheAccountAndDoesNothingOnTheList) {
    auto* d = new GameSettingAssistant(QStringLiteral("steam"), parent);
    ASSERT_TRUE(showActive(d));
    ASSERT_EQ(1, d->list()->count());  // the add row only
    auto* addRow = qobject_cast<GameSettingAssistantItem*>(d->list()->itemWidget(d->list()->item(0)));
    ASSERT_NE(nullptr, addRow);
    ASSERT_TRUE(clickLaidOut(d, addRow->addButton()));
    ASSERT_TRUE(WaitForQt([&] { return d->userEdit()->isVisible(); }, 10000));

    ASSERT_TRUE(clickInto(d->userEdit()));
    input.Type("player one");
    input.Key(XK_Tab);
    input.Type("secret9");
    ASSERT_TRUE(WaitForQt([&] { return d->passwordEdit()->text() == QLatin1String("secret9"); }, 10000));
    input.Key(XK_Return);
    ASSERT_TRUE(WaitForQt([&] { return d->list()->count() == 2; }, 10000)) << "the account was not saved";
    EXPECT_TRUE(d->isVisible());
    auto* saved = qobject_cast<GameSettingAssistantItem*>(d->list()->itemWidget(d->list()->item(0)));
    ASSERT_NE(nullptr, saved);
    EXPECT_EQ(QStringLiteral("player one"), saved->userLabel()->text());
    EXPECT_FALSE(d->userEdit()->isVisible());  // back on the list page

    // On the list page Return presses nothing: the dialog stays.
    input.Key(XK_Return);
    ASSERT_TRUE(handledWhileOpen(d->list()));
    EXPECT_EQ(2, d->list()->count());
}

TEST_F(ReturnKeyTest, ReturnAnswersAMessageBoxWithItsConfirmingButton) {
    auto* m = new GameMessage(parent);
    m->setTitle(QString::fromUtf8("确定要删除该账号？"));
    m->setContent(QStringLiteral("content"));
    m->hideButtons(1);
    ASSERT_TRUE(showActive(m));
    input.Key(XK_Return);
    ASSERT_TRUE(WaitForQt([&] { return !m->isVisible(); }, 10000));
    EXPECT_EQ(1, m->result());  // "确定"
}

TEST_F(ReturnKeyTest, ReturnInADialogWithoutAConfirmingButtonLeavesItOpen) {
    struct Case {
        const char* name;
        std::function<QDialog*(QWidget*)> make;
    };
    const Case cases[] = {
        {"settings", [](QWidget* p) { return new GameSettingSets(p); }},
        {"update", [](QWidget* p) { return new UpdateWidget(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog* d = c.make(parent);
        ASSERT_TRUE(showActive(d));
        input.Key(XK_Return);
        input.Key(XK_KP_Enter);
        ASSERT_TRUE(handledWhileOpen(d));
        delete d;
    }
}

TEST_F(ReturnKeyTest, NoTitleBarButtonIsEverADefaultButton) {
    // Every dialog of the client, shown: the title bar's close button is no
    // default and no automatic default, and only the confirming button (if
    // any) is the default.
    struct Case {
        const char* name;
        std::function<QDialog*(QWidget*)> make;
        const char* close;    // the title bar's close button
        const char* confirm;  // the default button, or null
    };
    const Case cases[] = {
        {"rename", [](QWidget* p) { return new GameSettingRename(p); }, "btnGSNClose", "btnGSNOk"},
        {"sale", [](QWidget* p) { return new GameSettingArchiveSale(p); }, "btnGSASClose", "btnGSASShangjia"},
        {"assistant", [](QWidget* p) { return new GameSettingAssistant(QStringLiteral("steam"), p); }, "btnGSATClose",
         "btnGSATSave"},
        {"settings", [](QWidget* p) { return new GameSettingSets(p); }, "btnGSSClose", nullptr},
        {"saves", [](QWidget* p) { return new GameSettingArchive(T_GameCloudParam(), p); }, "btnGSAClose", nullptr},
        {"update", [](QWidget* p) { return new UpdateWidget(p); }, "btnUPClose", nullptr},
        {"message", [](QWidget* p) { return new GameMessage(p); }, nullptr, "btnGMOk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog* d = c.make(parent);
        d->setAttribute(Qt::WA_DontShowOnScreen);  // shown for Qt's choice of a default, not for the screen
        d->show();
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            SCOPED_TRACE(b->objectName().toStdString());
            EXPECT_FALSE(b->autoDefault());
            EXPECT_EQ(c.confirm && b->objectName() == QLatin1String(c.confirm), b->isDefault());
        }
        if (c.close) {
            EXPECT_NE(nullptr, d->findChild<QPushButton*>(QLatin1String(c.close)));
        }
        delete d;
    }
}
