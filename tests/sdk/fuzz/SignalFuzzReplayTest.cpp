// Replays the fuzz corpora (seeds and any crash inputs kept there).
#include "SignalFuzz.h"

#include "FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include "ProgramFolder.h"

namespace {
std::filesystem::path SignalCorpus(const char* folder) {
    return std::filesystem::path(testsupport::FromProgramFolder(SIGNAL_CORPUS)) / folder;
}
}  // namespace

TEST(SignalFuzzReplay, SignalCorpus) { EXPECT_GT(fuzzreplay::Replay(SignalCorpus("signal"), &FuzzSignalTexts), 0u); }
TEST(SignalFuzzReplay, PlayParamsCorpus) {
    EXPECT_GT(fuzzreplay::Replay(SignalCorpus("playparams"), &FuzzPlayParams), 0u);
}
