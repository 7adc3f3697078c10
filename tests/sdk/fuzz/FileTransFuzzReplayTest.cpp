// Replays the file-transfer packet and relay frame corpora (seeds and any
// crash inputs kept there).
#include "FileTransFuzz.h"

#include <gtest/gtest.h>

#include "CorpusReplay.h"
#include "ProgramFolder.h"

using fuzzreplay::ReplayCorpus;

TEST(FileTransFuzzReplay, PacketCorpus) {
    EXPECT_GT(ReplayCorpus(std::filesystem::path(testsupport::FromProgramFolder(FILETRANS_CORPUS)) / "filetrans",
                           FuzzFileTransPacket),
              10u);
}

TEST(FileTransFuzzReplay, RelayFrameCorpus) {
    EXPECT_GT(ReplayCorpus(std::filesystem::path(testsupport::FromProgramFolder(FILETRANS_CORPUS)) / "relayframe",
                           FuzzRelayFrames),
              5u);
}
