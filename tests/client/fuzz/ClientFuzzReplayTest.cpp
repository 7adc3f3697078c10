// Replays the fuzz corpora (seeds and any crash inputs kept there).
#include "ClientFuzz.h"
#include "FuzzReplay.h"

#include <filesystem>
#include "ProgramFolder.h"

namespace {
// The folder must be a relative name: the path operator would let an absolute one replace the
// corpus root.
std::filesystem::path Corpus(const char* folder) {
    return std::filesystem::path(testsupport::FromProgramFolder(CLIENT_FUZZ_CORPUS)) / folder;
}
}  // namespace

// A result of 0 fails the test. A broken property does not: the fuzz body calls std::abort, which
// ends the whole test program at that input.
TEST(ClientFuzzReplay, ReplyCipherCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("cipher"), &FuzzReplyCipher), 0u); }
TEST(ClientFuzzReplay, AesCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("aes"), &FuzzAesText), 0u); }
TEST(ClientFuzzReplay, ConfigCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("config"), &FuzzConfigFile), 0u); }
TEST(ClientFuzzReplay, ZipCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("zip"), &FuzzZipArchive), 0u); }
TEST(ClientFuzzReplay, ReportCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("report"), &FuzzReportReply), 0u); }
TEST(ClientFuzzReplay, AssistantCorpus) { EXPECT_GT(fuzzreplay::Replay(Corpus("assistant"), &FuzzAssistantText), 0u); }
