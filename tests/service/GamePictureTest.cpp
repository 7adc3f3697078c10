// The picture a cloud start asks of the local game machine: the play_config
// text that asks for it, and the game-like picture itself.
#include "CloudGame.h"
#include "GameMachine.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ServiceHttpTest.h"

using kqservice::CloudGame;
using kqservice::CloudGameOptions;
using kqservice::GameMachine;

namespace {

// Each row pairs a play_config text with what the reader must make of it. Refused are missing or
// non-numeric fields, an odd width, a zero rate, a size of 7680x4320, an array and text that is no
// JSON.
TEST(GamePicture, PlayConfigAsksForSizeAndRate) {
    // The whole text is compared, so the order of the keys and the lack of spaces count too.
    EXPECT_EQ(R"({"fps":60,"height":1080,"width":1920})", GameMachine::BuildPlayConfig(1920, 1080, 60));
    struct Case {
        const char* text;
        bool ok;
        int width, height;
        double fps;
    } cases[] = {
        {R"({"width":1280,"height":720,"fps":60})", true, 1280, 720, 60},
        {R"({"fps":30,"height":1080,"width":1920,"other":"x"})", true, 1920, 1080, 30},
        {"{}", false, 0, 0, 0},
        {"c", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {R"({"width":1281,"height":720,"fps":60})", false, 0, 0, 0},
        {R"({"width":1280,"height":720,"fps":0})", false, 0, 0, 0},
        {R"({"width":7680,"height":4320,"fps":60})", false, 0, 0, 0},
        {R"({"width":"1280","height":720,"fps":60})", false, 0, 0, 0},
        {R"({"width":1280,"height":720})", false, 0, 0, 0},
        {R"([1280,720,60])", false, 0, 0, 0},
    };
    // The settings are fresh for each row, so the zeros of a refused row show that a failed read
    // leaves no half-read size behind: width 1280 without fps must still give width 0.
    for (const Case& c : cases) {
        GameMachine::PictureSettings p;
        EXPECT_EQ(c.ok, GameMachine::ReadPlayConfig(c.text, &p)) << c.text;
        EXPECT_EQ(c.width, p.width) << c.text;
        EXPECT_EQ(c.height, p.height) << c.text;
        EXPECT_EQ(c.fps, p.fps) << c.text;
        // The game-like picture is switched on by a valid request alone, never by a refused one.
        EXPECT_EQ(c.ok, p.gameLike) << c.text;
    }
}

// Follows the request from the options to the reader: without a picture size the session result
// carries "{}", which the reader refuses, and with one it carries text that reads back to the same
// numbers.
TEST(GamePicture, StartParametersCarryTheAskedPicture) {
    CloudGameOptions options;
    const Json::Value plain = kqservicetest::ParseJson(CloudGame::SessionResult(options, "sc-1"));
    EXPECT_EQ("{}", plain["play_config"].asString());
    options.pictureWidth = 1280;
    options.pictureHeight = 720;
    options.pictureFps = 60;
    const Json::Value asked = kqservicetest::ParseJson(CloudGame::SessionResult(options, "sc-1"));
    GameMachine::PictureSettings p;
    // The play_config is JSON text held in a string of the outer JSON, so it is parsed a second
    // time here.
    ASSERT_TRUE(GameMachine::ReadPlayConfig(asked["play_config"].asString(), &p));
    EXPECT_EQ(1280, p.width);
    EXPECT_EQ(720, p.height);
    EXPECT_EQ(60, p.fps);
}

// Full HD: one-pixel detail, many shades, and motion from one frame to the
// next at 60 frames a second.
TEST(GamePicture, FullHdHasFineDetailAndMoves) {
    // The luma plane has one byte per pixel, each chroma plane one per 2x2 block: 1920x1080 and
    // 960x540.
    const int w = 1920, h = 1080;
    std::vector<uint8_t> y, u, v, y2, u2, v2;
    GameMachine::GamePicture(1000, w, h, &y, &u, &v);
    ASSERT_EQ(static_cast<size_t>(w) * h, y.size());
    ASSERT_EQ(static_cast<size_t>(w / 2) * (h / 2), u.size());
    ASSERT_EQ(u.size(), v.size());

    // The stripe band's first quarter alternates every pixel.
    const uint8_t* row = &y[static_cast<size_t>(h - 10) * w];
    int flips = 0;
    // 479 neighbouring pairs are compared and more than 470 must differ by over 150, so a blurred
    // or scaled stripe band fails.
    for (int x = 1; x < w / 4; ++x) flips += std::abs(row[x] - row[x - 1]) > 150;
    EXPECT_GT(flips, w / 4 - 10);

    std::set<uint8_t> shades(y.begin(), y.end());
    EXPECT_GT(shades.size(), 64u);
    std::set<uint8_t> hues(u.begin(), u.end());
    EXPECT_GT(hues.size(), 16u);

    // 16 ms after the first picture, about one frame at 60 frames a second.
    GameMachine::GamePicture(1016, w, h, &y2, &u2, &v2);
    size_t changed = 0;
    for (size_t i = 0; i < y.size(); ++i) changed += y[i] != y2[i];
    // More than 20736 of the 2073600 luma samples must differ.
    EXPECT_GT(changed, y.size() / 100) << "the next frame hardly moves";
}

}  // namespace
