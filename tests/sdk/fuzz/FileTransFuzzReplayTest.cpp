// Replays the file-transfer packet and relay frame corpora (seeds and any
// crash inputs kept there).
#include "FileTransFuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

TEST(FileTransFuzzReplay, PacketCorpus) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(FILETRANS_CORPUS) / "filetrans")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        // An exactly sized copy, so that a read past the end is caught.
        std::vector<uint8_t> exact(bytes.begin(), bytes.end());
        exact.shrink_to_fit();
        FuzzFileTransPacket(exact.empty() ? nullptr : exact.data(), exact.size());
        ++count;
    }
    EXPECT_GT(count, 10u);
}

TEST(FileTransFuzzReplay, RelayFrameCorpus) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(FILETRANS_CORPUS) / "relayframe")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        FuzzRelayFrames(bytes.empty() ? nullptr : bytes.data(), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 5u);
}
