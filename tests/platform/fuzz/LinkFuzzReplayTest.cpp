// Replays the fuzz corpora (seeds and any crash inputs kept there).
#include <gtest/gtest.h>

#include <filesystem>

#include "FuzzReplay.h"
#include "LinkFuzz.h"
#include "ProgramFolder.h"

namespace {
std::filesystem::path Corpus(const char* folder) {
    return std::filesystem::path(testsupport::FromProgramFolder(STREAMLINK_CORPUS)) / folder;
}
}  // namespace

TEST(LinkFuzzReplay, StreamCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("stream"), &FuzzLinkStream), 0u); }
TEST(LinkFuzzReplay, TextsCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("texts"), &FuzzLinkTexts), 0u); }
