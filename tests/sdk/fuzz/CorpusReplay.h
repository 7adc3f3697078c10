// Replays one corpus folder (seeds and any crash inputs kept there) through
// a fuzz body: each regular file once, as an exactly sized buffer so that a
// read past its end is caught. Returns the number of files replayed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

namespace fuzzreplay {

inline size_t ReplayCorpus(const std::filesystem::path& folder,
                           const std::function<void(const uint8_t*, size_t)>& body) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.shrink_to_fit();
        SCOPED_TRACE(entry.path().string());
        body(bytes.empty() ? nullptr : bytes.data(), bytes.size());
        ++count;
    }
    return count;
}

}  // namespace fuzzreplay
