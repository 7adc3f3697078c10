// One round of a page that repeats a refusal, for the tests of the page
// notices: the page's script has `tries[kind]()` (one refusal),
// `window.ticks` (tries so far) and `stopLoop()`, and starts a loop of
// tries when the player clicks it. Header only.
//
// Threads: the GUI thread of a test program on an X server with a window
// manager.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QString>
#include <QWebEnginePage>
#include <QWidget>

#include <functional>
#include <vector>

#include "QtWait.h"
#include "QtWarnings.h"
#include "other/outsidetext.h"
#include "other/pagedialogs.h"

#include "NoticeBoxes.h"

namespace testsupport {

struct RepeatedRefusal {
    QWidget* view = nullptr;        // the page's widget, clicked by the player
    QWebEnginePage* page = nullptr;
    QString told;                   // what the player is told of one try
    QString otherScript;            // stops the loop and makes another refusal
    QString otherTold;              // what the player is told of that one
};

// Waits until the page has tried `more` times again.
inline bool PageLoopRuns(QWebEnginePage* page, int more) {
    const int from = RunJs(page, "window.ticks").toInt();
    return WaitForQt([&] { return RunJs(page, "window.ticks").toInt() >= from + more; }, 20000);
}

// The player clicks the page through the X server: the page repeats its
// refusal every 50 ms. One box shows, and stays
// one; the player closes it and it does not come back while the page goes
// on. Another refusal is told at once; with no repeat time the same
// refusal is told again (the box left open).
inline void PlayRepeatedRefusal(XTestInput& input, const RepeatedRefusal& r) {
    const auto waitFor = [](const std::function<bool()>& done) { return WaitForQt(done, 20000); };
    int x = 0, y = 0;
    ASSERT_TRUE(input.Origin(r.view->winId(), &x, &y));
    input.Click(x + r.view->width() / 2, y + r.view->height() / 2);
    ASSERT_TRUE(waitFor([] { return BoxesOnServer().size() == 1; })) << "no box on the screen";
    ASSERT_TRUE(PageLoopRuns(r.page, 20));
    ASSERT_EQ(1, BoxesOnServer().size());

    // The player closes it; the page goes on.
    QPointer<AppMessageBox> box(BoxesOnServer().first());
    ASSERT_TRUE(CloseBoxAsPlayer(input, box));
    ASSERT_TRUE(waitFor([&] { return box.isNull(); })) << "the box stayed";
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(PageLoopRuns(r.page, 10));
        EXPECT_EQ(0, BoxesOnServer().size()) << "the box came back after " << round * 10 << " tries";
        if (!BoxesOnServer().isEmpty()) {
            QPointer<AppMessageBox> again(BoxesOnServer().first());
            CloseBoxAsPlayer(input, again);
            waitFor([&] { return again.isNull(); });
        }
    }

    // Another refusal is told at once.
    RunJs(r.page, r.otherScript);
    ASSERT_TRUE(waitFor([] { return BoxesOnServer().size() == 1; })) << "the player was not told";
    QPointer<AppMessageBox> other(BoxesOnServer().first());
    EXPECT_EQ(r.otherTold, other->form()->labInfo->text());
    ASSERT_TRUE(CloseBoxAsPlayer(input, other));
    ASSERT_TRUE(waitFor([&] { return other.isNull(); }));

    // Once the page has left a refusal alone for the repeat time (none,
    // here), the same refusal shows again.
    PageNotice::setRepeatMs(0);
    RunJs(r.page, "tries[kind]()");
    ASSERT_TRUE(waitFor([] { return BoxesOnServer().size() == 1; })) << "the player was not told";
    EXPECT_EQ(OutsideTextShown(r.told), BoxesOnServer().first()->form()->labInfo->text());
}

// One page and what it repeats: the page's tries[kind], what the player is
// told of one try.
struct RefusalCase {
    const char* kind;
    QString told;
};

// Plays each case on a page of its own: `show` makes the page afresh and
// fills in the round's page and widget (false when it cannot), `after`
// checks the page once the round is played, `end` removes the page, whose
// box goes with it. No Qt warning passes but the window manager's race.
inline void PlayRepeatedRefusals(const std::vector<RefusalCase>& cases,
                                 const std::function<bool(RepeatedRefusal*)>& show,
                                 const std::function<void()>& after, const std::function<void()>& end) {
    QtWarnings warnings;
    XTestInput input;
    ASSERT_TRUE(input.ok());
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.kind);
        PageNotice::setRepeatMs(-1);
        RepeatedRefusal round;
        ASSERT_TRUE(show(&round));
        RunJs(round.page, QString("window.kind = '%1'").arg(c.kind));
        round.told = c.told;
        ASSERT_NO_FATAL_FAILURE(PlayRepeatedRefusal(input, round));
        after();
        end();
        ASSERT_TRUE(WaitForQt([] { return BoxesOnServer().isEmpty(); }, 20000)) << "the box stayed after its page";
    }
    EXPECT_EQ("", WarningsButFrameRace(warnings).join("\n").toStdString());
}

}  // namespace testsupport
