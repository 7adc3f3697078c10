/*
 * Checks the command line parser, mostly with tables of argument lists and the outcome each must
 * give, and checks the machine keys as well. The table tests use a new options object for each
 * row, so no row depends on another. Where a row is refused, the expected fields are the defaults,
 * because a failed Parse leaves its target alone. The port test instead presets a value of its own
 * to make that visible.
 */
#include "ServiceOptions.h"

#include <gtest/gtest.h>

using kqservice::ServiceOptions;

namespace {

// The second call puts the flag before a port, showing that it does not swallow the argument after
// it. Giving the flag a value is refused.
TEST(ServiceOptions, OfferUpdateIsAFlag) {
    ServiceOptions options;
    std::string error;
    ASSERT_TRUE(ServiceOptions::Parse({}, options, error));
    EXPECT_FALSE(options.offerUpdate);
    ASSERT_TRUE(ServiceOptions::Parse({"--offer-update", "--http-port", "0"}, options, error));
    EXPECT_TRUE(options.offerUpdate);
    EXPECT_EQ(0, options.httpPort);
    EXPECT_FALSE(ServiceOptions::Parse({"--offer-update=1"}, options, error));
}

TEST(ServiceOptions, FileGamesAreHeldBackOnlyWhenAsked) {
    using Hold = ServiceOptions::HoldFileGames;
    struct Case {
        std::vector<std::string> args;
        bool ok;
        Hold hold;
    };
    // The last three rows fail for different reasons: an unknown word, an empty value that is
    // neither word, and no value at all.
    const Case cases[] = {
        {{}, true, Hold::None},
        {{"--hold-file-games", "play"}, true, Hold::Play},
        {{"--hold-file-games=download"}, true, Hold::Download},
        {{"--hold-file-games", "both"}, false, Hold::None},
        {{"--hold-file-games="}, false, Hold::None},
        {{"--hold-file-games"}, false, Hold::None},
    };
    for (const Case& c : cases) {
        ServiceOptions options;
        std::string error;
        EXPECT_EQ(c.ok, ServiceOptions::Parse(c.args, options, error)) << c.args.size();
        EXPECT_EQ(c.hold, options.holdFileGames) << c.args.size();
    }
}

TEST(ServiceOptions, GamePlatformIsOnByDefaultAndCanBeEmptied) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* platform;
    };
    // An empty platform is accepted in both spellings, after "=" and as an argument of its own.
    // Only the missing value fails, and the default then stays.
    const Case cases[] = {
        {{}, true, "local-test-platform"},
        {{"--game-platform", "steam"}, true, "steam"},
        {{"--game-platform="}, true, ""},
        {{"--game-platform", ""}, true, ""},
        {{"--game-platform"}, false, "local-test-platform"},
    };
    for (const Case& c : cases) {
        ServiceOptions options;
        std::string error;
        EXPECT_EQ(c.ok, ServiceOptions::Parse(c.args, options, error)) << c.args.size();
        EXPECT_EQ(c.platform, options.gamePlatform) << c.args.size();
    }
}

TEST(ServiceOptions, PictureIsFullHdAt60UnlessAsked) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        int width, height, fps;
        // The two defaults let rows leave these fields out. They fill in order, so the row for
        // control has to spell out false for preEncode first.
        bool preEncode = false;
        bool control = false;
    };
    // The accepted 16x16@240 joins the smallest size to the highest rate. Among the refused rows,
    // 1281 is odd, 4000 exceeds the width limit of 3840, a rate of 0 is below 1, and "1280x" and
    // "x720" each lack a number.
    const Case cases[] = {
        {{}, true, 1920, 1080, 60},
        {{"--picture", "1920x1080@60", "--pre-encode"}, true, 1920, 1080, 60, true},
        {{"--control"}, true, 1920, 1080, 60, false, true},
        {{"--control=1"}, false, 1920, 1080, 60},
        {{"--pre-encode=1"}, false, 1920, 1080, 60},
        {{"--picture", "1280x720"}, true, 1280, 720, 60},
        {{"--picture=1920x1080@30"}, true, 1920, 1080, 30},
        {{"--picture", "16x16@240"}, true, 16, 16, 240},
        {{"--picture", "1281x720"}, false, 1920, 1080, 60},
        {{"--picture", "1280x720@0"}, false, 1920, 1080, 60},
        {{"--picture", "4000x720"}, false, 1920, 1080, 60},
        {{"--picture", "1280@60x720"}, false, 1920, 1080, 60},
        {{"--picture", "1280x"}, false, 1920, 1080, 60},
        {{"--picture", "x720"}, false, 1920, 1080, 60},
        {{"--picture"}, false, 1920, 1080, 60},
    };
    for (const Case& c : cases) {
        ServiceOptions options;
        std::string error;
        // Only the last argument labels a failure, which is enough to tell most rows apart.
        const std::string joined = c.args.empty() ? "" : c.args.back();
        EXPECT_EQ(c.ok, ServiceOptions::Parse(c.args, options, error)) << joined;
        EXPECT_EQ(c.width, options.pictureWidth) << joined;
        EXPECT_EQ(c.height, options.pictureHeight) << joined;
        EXPECT_EQ(c.fps, options.pictureFps) << joined;
        EXPECT_EQ(c.preEncode, options.preEncode) << joined;
        EXPECT_EQ(c.control, options.control) << joined;
    }
}

TEST(ServiceOptions, GameMachinesAreOneUnlessAskedEachUnderItsOwnKey) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        int machines;
    };
    // 1024 is the largest count allowed and 1025 the first refused. "-3" fails on its minus sign,
    // before any range matters.
    const Case cases[] = {
        {{}, true, 1},
        {{"--game-machines", "64"}, true, 64},
        {{"--game-machines=1024"}, true, 1024},
        {{"--game-machines", "1025"}, false, 1},
        {{"--game-machines", "0"}, false, 1},
        {{"--game-machines", "-3"}, false, 1},
        {{"--game-machines", "12x"}, false, 1},
        {{"--game-machines="}, false, 1},
        {{"--game-machines"}, false, 1},
    };
    for (const Case& c : cases) {
        ServiceOptions options;
        std::string error;
        const std::string joined = c.args.empty() ? "" : c.args.back();
        EXPECT_EQ(c.ok, ServiceOptions::Parse(c.args, options, error)) << joined;
        EXPECT_EQ(c.machines, options.gameMachines) << joined;
        // The error text starts empty in each row, so this requires a message on every refusal and
        // none on success.
        EXPECT_EQ(c.ok, error.empty()) << joined << ": " << error;
    }
    // Keys count from 1 while indexes count from 0, so index 63 names the 64th machine.
    EXPECT_EQ("local-game-machine", ServiceOptions::GameMachineKey(0));
    EXPECT_EQ("local-game-machine-2", ServiceOptions::GameMachineKey(1));
    EXPECT_EQ("local-game-machine-64", ServiceOptions::GameMachineKey(63));
}

TEST(ServiceOptions, ParsesPortsAndRefusesBadArguments) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        uint16_t http;
        uint16_t https;
    };
    // The ports in refused rows are fillers that the loop does not compare. The third row takes
    // both ends of the range, 0 and 65535, with the flags in the other order.
    const Case cases[] = {
        {{}, true, 18080, 18443},
        {{"--http-port", "9000"}, true, 9000, 18443},
        {{"--https-port=0", "--http-port=65535"}, true, 65535, 0},
        {{"--http-port"}, false, 0, 0},
        {{"--http-port", "65536"}, false, 0, 0},
        {{"--http-port", "-1"}, false, 0, 0},
        {{"--http-port", "80x"}, false, 0, 0},
        {{"--https-port="}, false, 0, 0},
        {{"--port", "1"}, false, 0, 0},
        {{"9000"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Adds the row's full argument list to any failure reported in this pass of the loop.
        SCOPED_TRACE(joined);
        ServiceOptions options;
        // 1 is not the default, so the first row also proves that a successful parse with no
        // arguments overwrites it with 18080.
        options.httpPort = 1;  // untouched on failure
        std::string error;
        EXPECT_EQ(c.ok, ServiceOptions::Parse(c.args, options, error));
        if (c.ok) {
            EXPECT_EQ(c.http, options.httpPort);
            EXPECT_EQ(c.https, options.httpsPort);
            EXPECT_FALSE(options.help);
        } else {
            EXPECT_NE("", error);
            EXPECT_EQ(1, options.httpPort);
        }
    }
    ServiceOptions options;
    std::string error;
    ASSERT_TRUE(ServiceOptions::Parse({"--help"}, options, error));
    EXPECT_TRUE(options.help);
}

}  // namespace
