// Display modes through a fake mode source, and the X server source when a
// display is at hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Display.h"
#include "other/displaysettings.h"

namespace {

// Stands in for the display system: it serves a list the tests can edit, records each mode change
// asked for, and returns a preset result. Changes are refused by default, so a test that needs one
// to succeed has to say so.
class FakeSource : public win::DisplayModeSource {
public:
    std::vector<win::MonitorDesc> monitors;
    std::vector<std::pair<std::string, win::DisplayMode>> changes;
    long changeResult = win::kDispChangeFailed;
    // Four different windows by default, so no single window appears to cover the screen.
    std::uintptr_t windowAt[4] = {1, 2, 3, 4};  // the four probes' answers, in call order
    int probes = 0;

    std::vector<win::MonitorDesc> Monitors() override { return monitors; }
    long ChangeMode(const std::string& device, const win::DisplayMode& mode) override {
        // Recorded before the result is returned, so refused changes can be checked as well.
        changes.emplace_back(device, mode);
        return changeResult;
    }
    std::uintptr_t WindowAt(int, int) override { return windowAt[probes++ % 4]; }
};

win::MonitorDesc Monitor(const std::string& name, win::DisplayRect rect, bool primary,
                         std::vector<win::DisplayMode> modes) {
    win::MonitorDesc m;
    m.handle = std::hash<std::string>()(name);
    m.deviceName = name;
    m.rect = rect;
    m.primary = primary;
    m.modes = std::move(modes);
    // The current mode is derived from the rectangle: {1920, 0, 3200, 1024} gives 1280x1024.
    // Asking for that size later counts as no change.
    m.current = {rect.right - rect.left, rect.bottom - rect.top, 32, 60};
    return m;
}

class DisplaySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Held by the test as well as by the code under test, so that tests can alter the answers
        // after it has been installed.
        fake = std::make_shared<FakeSource>();
        // Enumerated secondary first; the primary must still be index 0.
        fake->monitors.push_back(Monitor("DP-2", {1920, 0, 3200, 1024}, false,
                                         {{1280, 1024, 32, 60}, {1024, 768, 32, 60}}));
        fake->monitors.push_back(Monitor("HDMI-1", {0, 0, 1920, 1080}, true,
                                         {{1280, 720, 32, 60},
                                          {1920, 1080, 32, 60},
                                          {1920, 1080, 32, 144},
                                          {1280, 1024, 32, 60},
                                          {1280, 720, 32, 50},
                                          {1920, 1200, 32, 60}}));
        win::SetDisplayModeSource(fake);
    }
    // A null source brings back the real one, which the X server test below relies on too.
    void TearDown() override { win::SetDisplayModeSource(nullptr); }

    std::shared_ptr<FakeSource> fake;
};

TEST_F(DisplaySettingsTest, ModeListIsDeduplicatedAndSortedLargestFirst) {
    DisplayModeList list;
    ASSERT_TRUE(DisplaySettings::getModeList(0, list));
    // Six modes come down to four sizes, because 1920x1080 and 1280x720 are each listed at two
    // refresh rates. Width decides the order first and height second.
    const DisplayModeList expected = {{1920, 1200}, {1920, 1080}, {1280, 1024}, {1280, 720}};
    EXPECT_EQ(expected, list);
    int w = -1, h = -1;
    ASSERT_TRUE(DisplaySettings::getMaxResolution(0, w, h));
    EXPECT_EQ(1920, w);
    // The largest listed mode, not the current one, which is 1080 high.
    EXPECT_EQ(1200, h);
    ASSERT_TRUE(DisplaySettings::getMaxResolution(1, w, h));
    EXPECT_EQ(1280, w);
    EXPECT_EQ(1024, h);
}

TEST_F(DisplaySettingsTest, InvalidIndexLeavesOutputsUnchanged) {
    // Arbitrary starting values, so that any write to an output on the failing path would show.
    // With two monitors, 2 is the first index out of range.
    int w = 7, h = 8;
    EXPECT_FALSE(DisplaySettings::getMaxResolution(2, w, h));
    EXPECT_FALSE(DisplaySettings::getMaxResolution(-1, w, h));
    EXPECT_EQ(7, w);
    EXPECT_EQ(8, h);
    DisplayModeList list = {{1, 1}};
    EXPECT_FALSE(DisplaySettings::getModeList(2, list));
    EXPECT_EQ(1u, list.size());
    DisplayRect r{9, 9, 9, 9};
    EXPECT_FALSE(DisplaySettings::getMonitorRect(2, r));
    EXPECT_EQ(9, r.left);
    EXPECT_FALSE(DisplaySettings::setResolution(2, 800, 600, false));
    EXPECT_TRUE(fake->changes.empty());
}

TEST_F(DisplaySettingsTest, MonitorWithoutModesGivesZeroByZero) {
    // Entry 1 of the fake is the primary, which DisplaySettings counts as index 0. The call still
    // succeeds and gives a single 0x0 entry instead of an empty list.
    fake->monitors[1].modes.clear();
    DisplayModeList list;
    ASSERT_TRUE(DisplaySettings::getModeList(0, list));
    EXPECT_EQ(DisplayModeList({{0, 0}}), list);
}

TEST_F(DisplaySettingsTest, MonitorsRectsAndPlacement) {
    int count = 0;
    EXPECT_TRUE(DisplaySettings::getMonitorCount(count));
    EXPECT_EQ(2, count);
    DisplayRect r;
    ASSERT_TRUE(DisplaySettings::getMonitorRect(0, r));
    EXPECT_EQ(1920, r.right);
    ASSERT_TRUE(DisplaySettings::getMonitorRect(1, r));
    EXPECT_EQ(1920, r.left);

    DisplayRect found;
    // This rectangle lies wholly within 1920 to 3200. The next one runs from 1900 to 2000 across
    // the border at 1920, so no one monitor holds it.
    ASSERT_TRUE(DisplaySettings::findMonitorRect({2000, 10, 2100, 110}, found));
    EXPECT_EQ(1920, found.left);
    EXPECT_FALSE(DisplaySettings::findMonitorRect({1900, 10, 2000, 110}, found));  // straddles both

    float x, y, w, h;
    // The placement is given as fractions of the whole desktop, here 3200 wide and 1080 high: x is
    // 1920/3200 = 0.6, the width 1280/3200 = 0.4 and the height 1024/1080, about 0.95.
    ASSERT_TRUE(DisplaySettings::getMonitorPlacement(1, x, y, w, h, count));
    EXPECT_FLOAT_EQ(1920.0f / 3200, x);
    EXPECT_FLOAT_EQ(0.0f, y);
    EXPECT_FLOAT_EQ(1280.0f / 3200, w);
    EXPECT_FLOAT_EQ(1024.0f / 1080, h);
    EXPECT_EQ(2, count);
}

TEST_F(DisplaySettingsTest, SetResolutionWithCurrentSizeChangesNothing) {
    // Succeeds without a call to the source, although the source would have refused one.
    EXPECT_TRUE(DisplaySettings::setResolution(0, 1920, 1080, false));
    EXPECT_TRUE(fake->changes.empty());
}

TEST_F(DisplaySettingsTest, RefusedModeChangeIsReportedAsFailure) {
    EXPECT_FALSE(DisplaySettings::setResolution(0, 1280, 720, false));
    ASSERT_EQ(1u, fake->changes.size());
    EXPECT_EQ("HDMI-1", fake->changes[0].first);
    EXPECT_EQ(1280, fake->changes[0].second.width);
    EXPECT_EQ(720, fake->changes[0].second.height);

    fake->changeResult = win::kDispChangeSuccessful;
    EXPECT_TRUE(DisplaySettings::setResolution(1, 1024, 768, false));
    EXPECT_EQ("DP-2", fake->changes.back().first);
}

TEST_F(DisplaySettingsTest, OneWindowOverTheWholeScreenStopsTheChange) {
    // All four probes now report the same window, which is taken as one window over the whole
    // screen. The last argument, true, asks for this check; the tests that pass false skip it.
    for (auto& w : fake->windowAt) w = 42;
    EXPECT_FALSE(DisplaySettings::setResolution(0, 1280, 720, true));
    EXPECT_EQ(4, fake->probes);
    EXPECT_TRUE(fake->changes.empty());
}

TEST_F(DisplaySettingsTest, SavedModesAreRestoredAndForgotten) {
    SavedDisplayModes saved;
    ASSERT_TRUE(DisplaySettings::saveCurrentMode(0, saved));
    ASSERT_TRUE(DisplaySettings::saveCurrentMode(1, saved));
    // The failed save adds no entry, so the map still holds just the two monitors, keyed by device
    // name.
    EXPECT_FALSE(DisplaySettings::saveCurrentMode(2, saved));
    ASSERT_EQ(2u, saved.size());
    EXPECT_EQ(1920, saved["HDMI-1"].width);
    EXPECT_TRUE(DisplaySettings::restoreModes(saved));
    EXPECT_TRUE(saved.empty());
    // One change is requested for each saved entry.
    EXPECT_EQ(2u, fake->changes.size());
}

// The real source: only meaningful with an X server (xvfb-run).
TEST(DisplayModesXServer, ListsAtLeastOneMonitorWithModes) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    win::SetDisplayModeSource(nullptr);
    int count = 0;
    DisplaySettings::getMonitorCount(count);
    // An ASSERT, because everything after it uses index 0.
    ASSERT_GE(count, 1);
    int w = 0, h = 0;
    ASSERT_TRUE(DisplaySettings::getMaxResolution(0, w, h));
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    DisplayRect r;
    ASSERT_TRUE(DisplaySettings::getMonitorRect(0, r));
    EXPECT_GT(r.right - r.left, 0);
    // Changing a mode is not available here.
    EXPECT_FALSE(DisplaySettings::setResolution(0, w == 640 ? 800 : 640, 480, false));
}

}  // namespace
