// The display-mode queries against libXext's record of the X connections
// that have an extension registered. libXext makes that record, without a
// lock, when the first such connection of the process registers an
// extension, and destroys it, without a lock, when the last one closes. A
// query opens a connection, registers RandR on it and closes it again: were
// it the last such connection, its close would destroy the record while
// another thread registers an extension on a connection of its own (SDL's
// start on the library's event thread), and the heap is corrupted ("double
// free or corruption", Xlib's sequence-number assertion). The layer keeps one
// connection with RandR for the process, so a query's close never ends the
// record.
//
// A program of its own: the queries below are the first X connections of
// the process. The record's end is seen by wrapping libXext's
// XextDestroyExtension (exported from this program).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>

#include "Display.h"
#include "displaymodes.h"

namespace {
std::atomic<int> g_recordsDestroyed{0};
}  // namespace

// libXext's own, counted. Only its generic-event record and libXi's are ever
// destroyed, each when the last connection registered in it closes.
extern "C" void XextDestroyExtension(void* info) {
    ++g_recordsDestroyed;
    using Real = void (*)(void*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XextDestroyExtension"));
    if (real) real(info);
}

namespace {

TEST(XExtensionRecord, DisplayModeQueriesNeverEndTheProcesssRecord) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    ASSERT_FALSE(win::XExtensionRecordHeld()) << "another test of this program used the X display first";
    // As a session's login and its link's statistics query them: each on a
    // connection of its own, opened and closed.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("query " + std::to_string(i + 1));
        EXPECT_FALSE(win::EnumMonitors().empty());
        EXPECT_EQ(0, g_recordsDestroyed.load()) << "the query's connection closed as the last one with an extension";
    }
    EXPECT_TRUE(win::XExtensionRecordHeld());
    EXPECT_TRUE(win::HoldXExtensionRecord());
    EXPECT_EQ(0, g_recordsDestroyed.load());
}

}  // namespace
