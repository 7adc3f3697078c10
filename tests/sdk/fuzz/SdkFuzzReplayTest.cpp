// Replays the fuzz corpora (seeds and any crash inputs kept there).
#include "../../support/FuzzReplay.h"
#include "SdkFuzz.h"

#include <filesystem>

namespace {
std::filesystem::path Corpus(const char* folder) { return std::filesystem::path(SDK_FUZZ_CORPUS) / folder; }
}  // namespace

TEST(SdkFuzzReplay, DataChannelCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("datachannel"), &FuzzDataChannel), 0u); }
TEST(SdkFuzzReplay, CursorCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("cursor"), &FuzzCursorPicture), 0u); }
TEST(SdkFuzzReplay, LoadingReplyCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("loading"), &FuzzSdkLoadingReply), 0u); }
TEST(SdkFuzzReplay, JsonGettersCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("json"), &FuzzJsonGetters), 0u); }
