// The idle limit's schedule and the information overlay's text and
// poor-network rule, as tables over tick counts and statistics texts.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "view/gamewidget/gamebase/gameoverlay.h"

// The remaining time is the limit minus the tick: 300 - 180 = 120 at the first warning, then one
// every 30 ticks, going below zero after the limit. The loop runs to 331 to take in the warning at
// 330, and closing is asked for on ticks 300 to 331, which makes 32.
TEST(GameOverlayIdle, FiveMinuteLimitTickByTick) {
    const unsigned limit = 300;
    std::vector<std::pair<unsigned, int>> warnings;
    std::vector<unsigned> closes;
    for (unsigned n = 1; n <= 331; ++n) {
        const GameOverlay::IdleTick t = GameOverlay::idleTick(n, limit);
        if (t.warn) warnings.emplace_back(n, t.remaining);
        if (t.close) closes.push_back(n);
    }
    const std::vector<std::pair<unsigned, int>> expected = {{180, 120}, {210, 90}, {240, 60},
                                                            {270, 30},  {300, 0},  {330, -30}};
    EXPECT_EQ(expected, warnings);
    // Stops the test before front() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(closes.empty());
    EXPECT_EQ(300u, closes.front());
    EXPECT_EQ(32u, closes.size());  // every tick from the limit on asks again
}

TEST(GameOverlayIdle, WarningText) {
    EXPECT_EQ(QString::fromUtf8("若不继续操控当前游戏，120秒后将自动退出"), GameOverlay::idleWarning(120));
}

// The network block comes first, and a line break stands only between lines, so one block alone
// has none at its end.
TEST(GameOverlayText, Blocks) {
    struct Case {
        bool network;
        bool picture;
        const char* text;
    } cases[] = {
        {true, true, "会话ID: abc\n网络延迟：23ms\n网络丢包：0.50%\n分辨率：1920x1080P\n帧率：60fps"},
        {true, false, "会话ID: abc\n网络延迟：23ms\n网络丢包：0.50%"},
        {false, true, "分辨率：1920x1080P\n帧率：60fps"},
        {false, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QString::fromUtf8(c.text),
                  GameOverlay::overlayText(c.network, c.picture, "abc", "23", "0.50", "1920x1080", "60"));
    }
}

// The loss must exceed 1.00, which itself is still fine. Even at 1.50, a rate of 30 or 29.97 is
// not called poor, but 31 is, and so is an empty rate.
TEST(GameOverlayText, PoorNetwork) {
    struct Case {
        const char* loss;
        const char* resolution;
        const char* fps;
        bool poor;
    } cases[] = {
        {"1.50", "1920x1080", "60", true},  {"1.50", "1280x720", "30", false},  {"1.50", "1280x720", "60", true},
        {"1.00", "1920x1080", "60", false}, {"0.50", "1920x1080", "60", false}, {"--", "--", "--", false},
        {"1.50", "", "29.97", false},       {"1.50", "", "31", true},           {"1.50", "--", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.poor, GameOverlay::isPoorNetwork(c.loss, c.resolution, c.fps))
            << c.loss << " " << c.resolution << " " << c.fps;
    }
}
