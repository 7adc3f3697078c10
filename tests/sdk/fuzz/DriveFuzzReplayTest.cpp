// Replays the drive-redirection request and agent message corpora (seeds
// and any crash inputs kept there).
#include "DriveFuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

TEST(DriveFuzzReplay, RequestCorpus) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(DRIVE_CORPUS) / "drive")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        // An exactly sized copy, so that a read past the end is caught.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        exact.shrink_to_fit();
        FuzzDriveRequest(exact.empty() ? nullptr : exact.data(), exact.size());
        ++count;
    }
    EXPECT_GT(count, 10u);
}

TEST(DriveFuzzReplay, AgentCorpus) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(DRIVE_CORPUS) / "agent")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        FuzzAgentMessage(bytes.empty() ? nullptr : bytes.data(), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 5u);
}
