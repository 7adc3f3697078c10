// Replays the cloud-save replies' fuzz corpus (seeds and any crash inputs
// kept there) in every build with the client.
#include <filesystem>

#include "ArchiveWireFuzz.h"
#include "FuzzReplay.h"
#include "ProgramFolder.h"

TEST(ArchiveWireFuzzReplay, ArchiveCorpus) {
    EXPECT_GT(fuzzreplay::Replay(std::filesystem::path(testsupport::FromProgramFolder(ARCHIVE_FUZZ_CORPUS)) / "archive",
                                 &FuzzArchiveReplies),
              0u);
}
