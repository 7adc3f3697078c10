// Where the in-game dialogs open, on an X server of the test's own: over the
// window that opened them, centred on it (Qt's own placement of a frameless
// dialog lies 10 px left of and 40 px above the centre), and inside its
// screen's available area when that window lies at the screen's edge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>

#include "Display.h"
#include "ModalAnswer.h"
#include "QtWaitFor.h"
#include "other/dialogplacement.h"
#include "other/gamemessage.h"
#include "view/gamesetting/gamesettingarchivesale.h"
#include "view/gamesetting/gamesettingrename.h"
#include "view/gamesetting/gamesettingsets.h"
#include "view/gamesetting/gamesettingvip.h"

using gamesettingtest::AnswerModal;

namespace {

struct Kind {
    const char* name;
    std::function<QDialog*(QWidget*)> make;
};

const Kind kKinds[] = {
    {"rename", [](QWidget* p) -> QDialog* { return new GameSettingRename(p); }},
    {"sale", [](QWidget* p) -> QDialog* { return new GameSettingArchiveSale(p); }},
    {"message", [](QWidget* p) -> QDialog* { return new GameMessage(p); }},
    {"settings", [](QWidget* p) -> QDialog* { return new GameSettingSets(p); }},
    {"membership", [](QWidget* p) -> QDialog* { return new GameSettingVip(p); }},
};

// The dialog's place on the screen while it runs modally over `owner`.
QRect PlaceWhileModal(const Kind& kind, QWidget* owner) {
    QDialog* dialog = kind.make(owner);
    QRect seen;
    auto answered = std::make_shared<bool>(false);
    AnswerModal<QDialog>(
        [&seen](QDialog* d) {
            seen = d->frameGeometry();
            d->reject();
        },
        answered);
    dialog->exec();
    delete dialog;
    return seen;
}

// A frameless window standing for the one that opens the dialogs; the
// placement installed as the program's main installs it.
std::unique_ptr<QWidget> Owner(const QRect& place) {
    DialogPlacement::install();
    std::unique_ptr<QWidget> owner(new QWidget(nullptr, Qt::FramelessWindowHint));
    owner->setGeometry(place);
    owner->show();
    return owner;
}

}  // namespace

TEST(DialogPlacement, CentredOnTheWindowThatOpensThem) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    auto owner = Owner(QRect(500, 300, 760, 520));
    ASSERT_TRUE(testsupport::WaitForQt([&] { return owner->isVisible(); }));
    const QPoint centre = owner->frameGeometry().center();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const QRect place = PlaceWhileModal(kind, owner.get());
        ASSERT_FALSE(place.isNull()) << "the dialog never came up";
        EXPECT_LE(std::abs(place.center().x() - centre.x()), 1) << place.x() << "," << place.y();
        EXPECT_LE(std::abs(place.center().y() - centre.y()), 1) << place.x() << "," << place.y();
    }
}

TEST(DialogPlacement, KeptInsideTheScreenWhenTheOwnerIsAtItsEdge) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    for (const QPoint& corner : {area.bottomRight() - QPoint(150, 80), area.topLeft() - QPoint(250, 150)}) {
        auto owner = Owner(QRect(corner, QSize(300, 200)));
        ASSERT_TRUE(testsupport::WaitForQt([&] { return owner->isVisible(); }));
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(kind.name);
            const QRect place = PlaceWhileModal(kind, owner.get());
            ASSERT_FALSE(place.isNull()) << "the dialog never came up";
            EXPECT_TRUE(area.contains(place))
                << place.x() << "," << place.y() << " " << place.width() << "x" << place.height();
        }
    }
}
