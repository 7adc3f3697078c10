// The suspend notice on a private bus: logind's "PrepareForSleep" with true
// is one notice; the wake-up (false) and the same signal from a connection
// that is not logind are none.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "PrivateBus.h"
#include "powernotice.h"

namespace {

template <typename F>
bool WaitFor(F done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 30000) return false;
        QTest::qWait(10);
    }
    return true;
}

TEST(SuspendNoticeTest, LogindsPrepareForSleepIsTheNotice) {
    testsupport::PrivateBus bus;
    ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
    power::SuspendNotice::setBusAddress(bus.Address());
    power::SuspendNotice* notice = power::SuspendNotice::instance();
    ASSERT_TRUE(notice->listening());
    QSignalSpy suspending(notice, &power::SuspendNotice::suspending);

    // A stranger's signal and the wake-up come first; the bus passes them on
    // before the notice that follows, so they were ignored once it counts.
    ASSERT_TRUE(bus.SendPrepareForSleep(true, false));
    ASSERT_TRUE(bus.SendPrepareForSleep(false));
    ASSERT_TRUE(bus.SendPrepareForSleep(true));
    ASSERT_TRUE(WaitFor([&] { return suspending.count() >= 1; }));
    EXPECT_EQ(1, suspending.count());

    // Back to the system bus (absent here or not: no notice from the private
    // one any more).
    power::SuspendNotice::setBusAddress(QString());
}

}  // namespace
