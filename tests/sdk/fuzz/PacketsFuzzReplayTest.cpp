// Replays the fuzz corpus (seeds and any crash inputs kept there).
#include "PacketsFuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

TEST(PacketsFuzzReplay, StatsCorpus) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(PACKETS_CORPUS) / "stats")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        FuzzStatsText(bytes.data(), bytes.size());
        FuzzServiceReply(bytes.data(), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}
