// Test pictures for pixconv's tests: BGRA frames with optional row padding.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace pixconvtest {

struct Frame {
    int width = 0;
    int height = 0;
    uint64_t step = 0;
    std::vector<uint8_t> bytes;
    int len() const { return static_cast<int>(bytes.size()); }
};

// A frame of smooth gradients with some noise; padding bytes (beyond
// width * 4 in each row) hold 0xEE so that reading them shows.
inline Frame MakeFrame(int width, int height, int padding = 0, unsigned seed = 1) {
    Frame f;
    f.width = width;
    f.height = height;
    f.step = static_cast<uint64_t>(width) * 4 + padding;
    f.bytes.assign(f.step * height, 0xEE);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &f.bytes[y * f.step + x * 4];
            p[0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1));
            p[1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1));
            p[2] = static_cast<uint8_t>(rng() & 0xFF);
            p[3] = static_cast<uint8_t>(255 - (rng() & 0x0F));
        }
    }
    return f;
}

// The same pixels with rows packed (step = width * 4).
inline Frame Unpadded(const Frame& f) {
    Frame g;
    g.width = f.width;
    g.height = f.height;
    g.step = static_cast<uint64_t>(f.width) * 4;
    g.bytes.resize(g.step * f.height);
    for (int y = 0; y < f.height; ++y) {
        std::copy(f.bytes.begin() + y * f.step, f.bytes.begin() + y * f.step + g.step, g.bytes.begin() + y * g.step);
    }
    return g;
}

}  // namespace pixconvtest
