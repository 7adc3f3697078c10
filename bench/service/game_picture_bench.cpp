// Prints how long the local game machine takes to draw one frame of its
// game-like picture (GameMachine::GamePicture) at 1280 x 720 and 1920 x 1080,
// beside the 16.7 ms a frame may take at 60 frames a second (the encoder
// needs its share of that period too). Figures only; never fails on timing.
//
//   build/bin/game_picture_bench [frames]
#include "GameMachine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const struct { int width, height; } sizes[] = {{1280, 720}, {1920, 1080}};
    std::vector<uint8_t> y, u, v;
    for (const auto& s : sizes) {
        kqservice::GameMachine::GamePicture(0, s.width, s.height, &y, &u, &v);  // warm up
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            kqservice::GameMachine::GamePicture(static_cast<uint32_t>(i * 1000 / 60), s.width, s.height, &y, &u, &v);
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / frames;
        std::printf("%dx%d game picture: %.2f ms a frame (%.0f%% of a 60 fps period), %d frames\n", s.width, s.height,
                    ms, ms * 100.0 / (1000.0 / 60.0), frames);
    }
    return 0;
}
