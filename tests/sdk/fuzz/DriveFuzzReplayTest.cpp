// Replays the drive-redirection request and agent message corpora (seeds
// and any crash inputs kept there).
#include "DriveFuzz.h"

#include <gtest/gtest.h>

#include "CorpusReplay.h"
#include "ProgramFolder.h"

using fuzzreplay::ReplayCorpus;

TEST(DriveFuzzReplay, RequestCorpus) {
    EXPECT_GT(
        ReplayCorpus(std::filesystem::path(testsupport::FromProgramFolder(DRIVE_CORPUS)) / "drive", FuzzDriveRequest),
        10u);
}

TEST(DriveFuzzReplay, AgentCorpus) {
    EXPECT_GT(
        ReplayCorpus(std::filesystem::path(testsupport::FromProgramFolder(DRIVE_CORPUS)) / "agent", FuzzAgentMessage),
        5u);
}
