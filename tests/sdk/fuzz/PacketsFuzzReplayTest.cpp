// Replays the fuzz corpus (seeds and any crash inputs kept there).
#include "PacketsFuzz.h"

#include <gtest/gtest.h>

#include "CorpusReplay.h"
#include "ProgramFolder.h"

TEST(PacketsFuzzReplay, StatsCorpus) {
    const size_t count =
        fuzzreplay::ReplayCorpus(std::filesystem::path(testsupport::FromProgramFolder(PACKETS_CORPUS)) / "stats",
                                 [](const uint8_t* data, size_t size) {
                                     FuzzStatsText(data, size);
                                     FuzzServiceReply(data, size);
                                 });
    EXPECT_GT(count, 0u);
}
