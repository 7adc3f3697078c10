// Replays a fuzz corpus folder (seeds and the crash inputs kept there) through
// a fuzz body, as an ordinary GoogleTest. Header only: the replay tests of
// every folder include it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzzreplay {

// Runs body once over each regular file of folder, in name order (so that a
// failure names the same input every run); returns how many ran.
inline size_t Replay(const std::filesystem::path& folder, void (*body)(const uint8_t*, size_t)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.string());
        body(bytes.data(), bytes.size());
    }
    return files.size();
}

}  // namespace fuzzreplay
