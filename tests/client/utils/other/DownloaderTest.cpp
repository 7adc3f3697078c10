// Downloads against a Range-capable file server on 127.0.0.1.
#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/TemporaryFile.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "FileServer.h"
#include "Wait.h"
#include "other/downloader.h"

using kqservice::FileRequest;
using kqservice::FileServer;
using kqservice::ServedFile;

namespace {

// Repeatable pseudo-random bytes: the same size and seed always give the same text, so tests can
// rebuild the expected content. Because the bytes hardly repeat, a block that is doubled, lost or
// shifted shows in a comparison, which a constant fill would hide. The arithmetic is unsigned, so
// its overflow wraps in a defined way.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the low bits of such a generator repeat after very few steps.
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A file that is missing or cannot be opened gives an empty string; tests that care about the
// difference also use Exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Byte comparison that reports sizes and the first difference, not the bytes.
::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    // When one text is the beginning of the other, the offset is the shorter length: 7 matching
    // bytes out of 10 report offset 7.
    return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got " << actual.size()
                                         << ", first difference at offset " << i;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

DownloadTask MakeTask(const std::string& url, const std::string& path) {
    DownloadTask t;
    // The fields are fixed arrays. Zeroing them and copying at most size minus one bytes leaves a
    // terminator at the end even when the text is cut.
    std::memset(&t, 0, sizeof(t));
    std::strncpy(t.url, url.c_str(), sizeof(t.url) - 1);
    std::strncpy(t.path, path.c_str(), sizeof(t.path) - 1);
    return t;
}

// Runs the downloader to the end of its list.
void RunToEnd(Downloader& d) {
    // An ASSERT in a helper leaves only the helper, so after a failed start or a timeout the
    // calling test goes on to its own checks.
    ASSERT_EQ(0, d.start());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return d.isFinished(); }));
}

// The default ETag is a strong one, so unless a test says otherwise, a broken transfer has a
// validator to resume with.
ServedFile File(std::string content, std::string etag = "\"v1\"", std::string lastModified = "") {
    ServedFile f;
    f.content = std::make_shared<const std::string>(std::move(content));
    f.etag = std::move(etag);
    f.lastModified = std::move(lastModified);
    return f;
}

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        dir = Poco::TemporaryFile::tempName() + "-dl";
        // Poco deletes the folder when the process ends, so files stay available through the whole
        // test.
        Poco::TemporaryFile::registerForDeletion(dir);
        Poco::File(dir).createDirectories();
    }
    // Leaves out the HEAD requests that ask for the size, so tests can count the actual transfers.
    std::vector<FileRequest> Gets() const { return server.RequestsOf("GET"); }

    FileServer server;
    std::string dir;
};

TEST_F(DownloaderTest, DownloadsIntoFolderNamedAfterUrlAndReportsProgress) {
    const std::string data = Pattern(300000, 1);
    server.SetFile("/pkg/setup.exe", File(data));
    Downloader d;
    // A folder path in Windows style, with the URL's query cut off.
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/pkg/setup.exe?x=1&y=2"), dir + "\\setup\\")));
    // The reported path keeps the separators as given, with the file name added; on disk, the
    // backslashes became folders, as the read below shows.
    EXPECT_EQ(dir + "\\setup\\setup.exe", d.taskPath(0));
    RunToEnd(d);

    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(0));
    EXPECT_EQ(0, d.failedCount());
    EXPECT_TRUE(SameBytes(data, ReadFile(dir + "/setup/setup.exe")));
    // The .resume file beside a download keeps the validator of an unfinished part and has no use
    // once the file is complete.
    EXPECT_FALSE(Exists(dir + "/setup/setup.exe.resume"));
    DownloadProgress p;
    EXPECT_EQ(0, d.getProgress(p));
    // localSize is what was on disk before the transfer and received is what the transfer brought,
    // so a fetch from nothing has 0 and the full size.
    EXPECT_EQ(0, p.localSize);
    EXPECT_EQ(static_cast<int64_t>(data.size()), p.remoteSize);
    EXPECT_EQ(static_cast<int64_t>(data.size()), p.received);
    EXPECT_STREQ(d.taskPath(0).c_str(), p.path);
    EXPECT_FALSE(d.isDownloading());
}

TEST_F(DownloaderTest, FilePathIsUsedAsGivenAndItsFoldersAreCreated) {
    const std::string data = Pattern(1000, 2);
    server.SetFile("/a/b.bin", File(data));
    Downloader d;
    // No separator at the end, so this is the file's own path and the name in the URL plays no
    // part.
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/a/b.bin"), dir + "/x/y/name.dat")));
    RunToEnd(d);
    EXPECT_TRUE(SameBytes(data, ReadFile(dir + "/x/y/name.dat")));
}

TEST_F(DownloaderTest, PathsOutsideTheLocalCodePageAreUsedByteForByte) {
    // A folder with characters the local code page lacks (ö, ñ, ß, Hangul),
    // once as a folder task and once as a file task.
    const std::string folder = dir + "/J\xC3\xB6rg Pe\xC3\xB1" "a Stra\xC3\x9F" "e \xED\x95\x9C\xEA\xB8\x80";
    const std::string data = Pattern(2000, 9);
    server.SetFile("/f/game.pak", File(data));
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/f/game.pak"), folder + "\\setup\\")));
    ASSERT_EQ(2, d.addTask(MakeTask(server.Url("/f/game.pak"), folder + "/x/\xED\x95\x9C.pak")));
    RunToEnd(d);
    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(0));
    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(1));
    EXPECT_TRUE(SameBytes(data, ReadFile(folder + "/setup/game.pak")));
    EXPECT_TRUE(SameBytes(data, ReadFile(folder + "/x/\xED\x95\x9C.pak")));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    // Cutting off the test folder and its slash leaves the bare folder name, which must be the
    // only entry.
    EXPECT_EQ(names, std::vector<std::string>{folder.substr(dir.size() + 1)}) << "nothing under a converted name";
}

TEST_F(DownloaderTest, BrokenTransferResumesAtTheEndOfThePart) {
    const std::string data = Pattern(500000, 3);
    server.SetFile("/f.bin", File(data, "\"abc\""));
    // Breaks off the first GET after 123457 bytes; the second one is served in full.
    server.CutGets("/f.bin", 1, 123457);
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/f.bin"), dir + "/f.bin")));
    RunToEnd(d);

    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(0));
    EXPECT_TRUE(SameBytes(data, ReadFile(dir + "/f.bin")));  // no byte twice, none missing
    const auto gets = Gets();
    ASSERT_EQ(2u, gets.size());
    EXPECT_EQ("", gets[0].range);
    // Byte offsets start at 0, so the size of the part on disk is also the offset of the first
    // byte still missing.
    EXPECT_EQ("bytes=123457-", gets[1].range);
    // If-Range tells the server to send the range only if the file still has this ETag and the
    // whole file otherwise, so bytes of two versions cannot end up joined.
    EXPECT_EQ("\"abc\"", gets[1].ifRange);
    EXPECT_EQ(206, gets[1].status);
    DownloadProgress p;
    d.getProgress(p);
    EXPECT_EQ(123457, p.localSize);
    // Only what came after the resume counts: 500000 - 123457 = 376543.
    EXPECT_EQ(static_cast<int64_t>(data.size()) - 123457, p.received);
}

TEST_F(DownloaderTest, CompleteFileIsNotFetchedAgain) {
    const std::string data = Pattern(4096, 4);
    server.SetFile("/c.bin", File(data));
    WriteFile(dir + "/c.bin", data);
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/c.bin"), dir + "/c.bin")));
    RunToEnd(d);
    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(0));
    // The size from the HEAD answer matched the 4096 bytes on disk, and that was enough to call
    // the task done without a transfer.
    EXPECT_TRUE(Gets().empty());
    EXPECT_EQ(1u, server.RequestsOf("HEAD").size());
    EXPECT_TRUE(d.isFinished());
}

// A part left by an earlier run, then the server's copy changes: the resume
// asks with the old validator and the whole new file replaces the part.
struct ChangeCase {
    const char* name;
    std::string oldEtag, oldLastModified, newEtag, newLastModified;
    // The validator that must come back in If-Range on the second run. It is the old one, since
    // only the old one describes the part on disk.
    std::string expectedIfRange;
};

class ChangedRemoteTest : public DownloaderTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedRemoteTest, RestartsFromTheFirstByte) {
    const ChangeCase& c = GetParam();
    const std::string oldData = Pattern(200000, 5);
    const std::string newData = Pattern(150000, 6);
    server.SetFile("/u.bin", File(oldData, c.oldEtag, c.oldLastModified));
    server.CutGets("/u.bin", 1000, 40000);  // every transfer breaks
    {
        Downloader d;
        ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/u.bin"), dir + "/u.bin")));
        RunToEnd(d);
        // Retries bring the transfer no further than more cuts, so the task gives up, but it
        // leaves the part and its validator for the next run.
        EXPECT_EQ(DOWNLOAD_FAILED, d.taskResult(0));
    }
    const std::string part = ReadFile(dir + "/u.bin");
    ASSERT_GT(part.size(), 0u);
    ASSERT_TRUE(SameBytes(oldData.substr(0, part.size()), part));

    // The cuts are switched off and the request list is emptied below, so that the checks see only
    // the second run.
    server.CutGets("/u.bin", 0, 0);
    server.ChangeFile("/u.bin", newData, c.newEtag, c.newLastModified);
    server.ClearRequests();
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/u.bin"), dir + "/u.bin")));
    RunToEnd(d);

    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(0));
    EXPECT_TRUE(SameBytes(newData, ReadFile(dir + "/u.bin")));
    const auto gets = Gets();
    ASSERT_EQ(1u, gets.size());
    EXPECT_EQ("bytes=" + std::to_string(part.size()) + "-", gets[0].range);
    EXPECT_EQ(c.expectedIfRange, gets[0].ifRange);
    // 200 and not 206: the validator no longer matched, so the server ignored the range and sent
    // the whole file. The downloader must then start over at the first byte; appending to the old
    // part would mix two versions.
    EXPECT_EQ(200, gets[0].status);
    DownloadProgress p;
    d.getProgress(p);
    EXPECT_EQ(0, p.localSize);  // what the progress bar adds to the received bytes
}

// A weak ETag, marked W/, promises only equivalent content and may not be used with If-Range, so
// in the third case the modification date is sent in its place.
INSTANTIATE_TEST_SUITE_P(
    Validators, ChangedRemoteTest,
    ::testing::Values(ChangeCase{"ETag", "\"one\"", "", "\"two\"", "", "\"one\""},
                      ChangeCase{"LastModified", "", "Mon, 07 Dec 2026 10:00:00 GMT", "",
                                 "Mon, 14 Dec 2026 10:00:00 GMT", "Mon, 07 Dec 2026 10:00:00 GMT"},
                      ChangeCase{"WeakETagFallsBackToDate", "W/\"one\"", "Mon, 07 Dec 2026 10:00:00 GMT",
                                 "W/\"two\"", "Mon, 14 Dec 2026 10:00:00 GMT", "Mon, 07 Dec 2026 10:00:00 GMT"}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(DownloaderTest, PartWithoutValidatorIsFetchedFromTheStart) {
    const std::string data = Pattern(10000, 7);
    server.SetFile("/n.bin", File(data));
    // There is no .resume file next to it, so nothing tells which version these bytes came from,
    // and they must be replaced rather than continued.
    WriteFile(dir + "/n.bin", "stale bytes of unknown origin");
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/n.bin"), dir + "/n.bin")));
    RunToEnd(d);
    EXPECT_TRUE(SameBytes(data, ReadFile(dir + "/n.bin")));
    const auto gets = Gets();
    ASSERT_EQ(1u, gets.size());
    EXPECT_EQ("", gets[0].range);
}

// A server that tells no length in its size answer: the file is fetched, and
// a part that already reaches the end is found complete by the range reply.
TEST_F(DownloaderTest, UnknownLengthIsFetchedNotTakenAsComplete) {
    const std::string data = Pattern(70000, 14);
    ServedFile f = File(data, "\"len\"");
    f.headWithoutLength = true;
    server.SetFile("/l.bin", f);
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/l.bin"), dir + "/l.bin")));
    RunToEnd(d);
    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(0));
    EXPECT_TRUE(SameBytes(data, ReadFile(dir + "/l.bin")));
    DownloadProgress p;
    d.getProgress(p);
    // -1 stands for a size the server did not tell. It must not be mistaken for 0, or for a match
    // with what is on disk.
    EXPECT_EQ(-1, p.remoteSize);

    // Whole part with its validator: asked from its end, answered 416, kept.
    WriteFile(dir + "/l.bin.resume", "\"len\"");
    server.ClearRequests();
    RunToEnd(d);
    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(0));
    EXPECT_TRUE(SameBytes(data, ReadFile(dir + "/l.bin")));
    const auto gets = Gets();
    ASSERT_EQ(1u, gets.size());
    // The part covers offsets 0 to 69999, so the request starts just past the end. The server has
    // nothing to send and answers 416, which here means that the file is already whole.
    EXPECT_EQ("bytes=70000-", gets[0].range);
    EXPECT_EQ(416, gets[0].status);
    EXPECT_FALSE(Exists(dir + "/l.bin.resume"));
}

// Sets the largest file a task may bring while the object lives.
class MaxFileSize {
public:
    // The old limit is read in the initializer, before the body replaces it.
    explicit MaxFileSize(int64_t bytes) : m_old(Downloader::maxFileSize()) { Downloader::setMaxFileSize(bytes); }
    // Restores the limit on every way out of the test, a failed ASSERT included, since the setting
    // is shared by all downloaders.
    ~MaxFileSize() { Downloader::setMaxFileSize(m_old); }

private:
    int64_t m_old;
};

// A file past the maximum, announced or not, fails at once: the transfer
// stops at the maximum, nothing of it stays on disk, no second attempt.
TEST_F(DownloaderTest, AFileLargerThanTheMaximumFailsAndLeavesNothing) {
    const int64_t maximum = 3 * 1024 * 1024;
    MaxFileSize limit(maximum);
    struct Case {
        const char* name;
        bool endless;
        int64_t announced;  // endless: the Content-Length sent (-1 chunked)
        size_t size;        // not endless: the file's size
        int result;
    };
    const Case cases[] = {
        {"endless body without a length", true, -1, 0, DOWNLOAD_FAILED},
        {"endless body announcing a terabyte", true, int64_t(1) << 40, 0, DOWNLOAD_FAILED},
        {"a file one byte too large", false, 0, static_cast<size_t>(maximum) + 1, DOWNLOAD_FAILED},
        {"a file of the maximum", false, 0, static_cast<size_t>(maximum), DOWNLOAD_DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServedFile f = File(c.endless ? Pattern(64 * 1024, 21) : Pattern(c.size, 22));
        f.endless = c.endless;
        f.endlessLength = c.announced;
        // For the endless bodies the size query tells nothing, so the limit has to take effect
        // during the transfer itself.
        f.headWithoutLength = c.endless;
        server.SetFile("/big.bin", f);
        server.ClearRequests();
        const std::string path = dir + "/big.bin";
        // Each case begins without a file, so that nothing on disk is taken for a part or a
        // finished download.
        std::remove(path.c_str());
        Downloader d;
        ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/big.bin"), path)));
        RunToEnd(d);
        EXPECT_EQ(c.result, d.taskResult(0));
        if (c.result == DOWNLOAD_DONE) {
            // The maximum itself is still allowed: 3145728 bytes pass, and one more byte fails.
            EXPECT_EQ(maximum, Downloader::localFileSize(path));
        } else {
            EXPECT_FALSE(Exists(path));
            EXPECT_FALSE(Exists(path + ".resume"));
            // Trying again would only bring the same oversized file, so unlike a broken transfer
            // this failure is not repeated.
            EXPECT_EQ(1u, Gets().size()) << "no second attempt";
        }
    }
}

// Failures: nothing of an error reply reaches the file, and the task fails.
struct FailureCase {
    const char* name;
    int headStatus;
    int getStatus;
    bool unreachable;
    bool partOnDisk;
};

class DownloadFailureTest : public DownloaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, TaskFailsAndFileIsUntouched) {
    const FailureCase& c = GetParam();
    const std::string data = Pattern(8000, 9);
    ServedFile f = File(data);
    f.headStatus = c.headStatus;
    f.getStatus = c.getStatus;
    f.errorPage = "<html>ERROR PAGE</html>";
    server.SetFile("/e.bin", f);
    std::string url = server.Url("/e.bin");
    if (c.unreachable) {
        // Binding to port 0 lets the system choose a free port. Once the socket is closed nothing
        // listens there, and a connection to it is refused.
        Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
        const uint16_t port = s.address().port();
        s.close();
        url = "http://127.0.0.1:" + std::to_string(port) + "/e.bin";
    }
    const std::string part = data.substr(0, 1000);
    if (c.partOnDisk) {
        WriteFile(dir + "/e.bin", part);
        // Holds the same ETag the server gives the file, so the part counts as one that can be
        // resumed and the GET asks for a range.
        WriteFile(dir + "/e.bin.resume", "\"v1\"");
    }
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(url, dir + "/e.bin")));
    RunToEnd(d);

    EXPECT_EQ(DOWNLOAD_FAILED, d.taskResult(0));
    EXPECT_EQ(1, d.failedCount());
    EXPECT_TRUE(d.isFinished());
    // A part from before must survive byte for byte, so a later run can still continue it; without
    // one, no file may appear that holds the error page.
    if (c.partOnDisk)
        EXPECT_TRUE(SameBytes(part, ReadFile(dir + "/e.bin")));
    else
        EXPECT_FALSE(Exists(dir + "/e.bin"));
    // A refusal is final: no retries.
    EXPECT_LE(Gets().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadFailureTest,
                         ::testing::Values(FailureCase{"Unreachable", 0, 0, true, false},
                                           FailureCase{"NotFound", 404, 404, false, false},
                                           FailureCase{"GetNotFoundWithPart", 0, 404, false, true},
                                           FailureCase{"GetServerError", 0, 500, false, false},
                                           FailureCase{"HeadForbidden", 403, 0, false, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DownloaderTest, FailedTaskDoesNotStopTheList) {
    const std::string data = Pattern(3000, 10);
    server.SetFile("/ok.bin", File(data));
    Downloader d;
    // The server was given no file under this name, so the first task fails while a second is
    // still waiting in the list.
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/missing.bin"), dir + "/")));
    ASSERT_EQ(2, d.addTask(MakeTask(server.Url("/ok.bin"), dir + "/")));
    RunToEnd(d);
    EXPECT_EQ(DOWNLOAD_FAILED, d.taskResult(0));
    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(1));
    EXPECT_TRUE(SameBytes(data, ReadFile(dir + "/ok.bin")));
    EXPECT_FALSE(Exists(dir + "/missing.bin"));
}

TEST_F(DownloaderTest, UntrustedCertificateFails) {
    FileServer tls;
    ASSERT_TRUE(tls.Start(true));
    tls.SetFile("/s.bin", File(Pattern(100, 11)));
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(tls.Url("/s.bin"), dir + "/s.bin")));
    RunToEnd(d);
    EXPECT_EQ(DOWNLOAD_FAILED, d.taskResult(0));
    EXPECT_FALSE(Exists(dir + "/s.bin"));
    // The TLS handshake fails before any HTTP is sent, so the server never sees as much as a
    // request line.
    EXPECT_TRUE(tls.Requests().empty());
}

TEST_F(DownloaderTest, StartWhileTransferringIsRefusedAndDestructorEndsTheTransfer) {
    ServedFile f = File(Pattern(100000, 12));
    f.hold = true;
    f.holdAfter = 5000;
    server.SetFile("/h.bin", f);
    {
        Downloader d;
        ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/h.bin"), dir + "/h.bin")));
        ASSERT_EQ(0, d.start());
        // From here on the server holds the reply after 5000 bytes, so the transfer is certain to
        // be running while the refusals below are checked.
        ASSERT_TRUE(server.WaitUntilHeld());
        EXPECT_TRUE(d.isDownloading());
        EXPECT_FALSE(d.isFinished());
        // While a transfer runs, start and setTimeout return -1 and addTask returns 0, so neither
        // the list nor the settings change under the worker.
        EXPECT_EQ(-1, d.start());
        EXPECT_EQ(-1, d.setTimeout(5));
        EXPECT_EQ(0, d.addTask(MakeTask(server.Url("/h.bin"), dir + "/h2.bin")));
        // Destroyed mid-transfer: it must end the transfer and its thread.
    }
    // Released only after the downloader is gone, so its destructor had to end a transfer that was
    // still stalled.
    server.ReleaseHeld();
}

TEST_F(DownloaderTest, DestructorEndsASizeQueryThatGetsNoAnswer) {
    // A listener that never accepts: the connection opens, no reply comes.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.address().port()) + "/q.bin";
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(url, dir + "/q.bin")));
    ASSERT_EQ(0, d.start());
    // Leaving the scope must not wait for an answer that never comes.
}

TEST_F(DownloaderTest, FinishedDownloaderStartsAgainAndSkipsCompleteFiles) {
    const std::string data = Pattern(2000, 13);
    server.SetFile("/r.bin", File(data));
    Downloader d;
    ASSERT_EQ(1, d.addTask(MakeTask(server.Url("/r.bin"), dir + "/")));
    RunToEnd(d);
    ASSERT_EQ(1u, Gets().size());
    // Finished tasks stay in the list, so this becomes number 2 although it names the same URL and
    // file.
    ASSERT_EQ(2, d.addTask(MakeTask(server.Url("/r.bin"), dir + "/")));
    RunToEnd(d);
    // The second run goes through both tasks and finds the file complete each time, so the first
    // GET remains the only one.
    EXPECT_EQ(1u, Gets().size());
    EXPECT_EQ(DOWNLOAD_DONE, d.taskResult(1));
    EXPECT_TRUE(SameBytes(data, ReadFile(dir + "/r.bin")));
}

// addTask's refusals.
TEST(DownloaderAddTask, RefusesUnusableFileNames) {
    const std::string dir = Poco::TemporaryFile::tempName() + "-names";
    Poco::TemporaryFile::registerForDeletion(dir);
    const char* refused[] = {
        "http://127.0.0.1/pkg/",          // names the folder "pkg/"
        "http://127.0.0.1/pkg/..",        // parent folder
        "http://127.0.0.1/pkg/a..b",      // ".." anywhere
        "http://127.0.0.1/pkg/a\\..\\b",  // backslashes
        "http://127.0.0.1/pkg/c:x.exe",   // drive or stream marker
        "http://127.0.0.1/pkg/?v=1",      // empty after the query cut
        "nourl",                          // no "/" at all
        "",
    };
    for (const char* url : refused) {
        Downloader d;
        // The paths end in a separator, so the file name has to come from the URL. addTask returns
        // the task's number counted from 1, and 0 when it refuses.
        EXPECT_EQ(0, d.addTask(MakeTask(url, dir + "\\")) ) << url;
        EXPECT_EQ(0, d.taskCount()) << url;
    }
    EXPECT_EQ("setup.exe", Downloader::fileNameFromUrl("http://h/pkg/setup.exe?v=2"));
    // The name ends at an ampersand as well, even when no question mark comes before it.
    EXPECT_EQ("a.zip", Downloader::fileNameFromUrl("http://h/a.zip&x"));
}

TEST(DownloaderAddTask, RefusesBadPathsAndTheTwoHundredFirstTask) {
    const std::string dir = Poco::TemporaryFile::tempName() + "-many";
    Poco::TemporaryFile::registerForDeletion(dir);
    Downloader d;
    EXPECT_EQ(0, d.addTask(MakeTask("http://127.0.0.1/a.bin", "")));
    EXPECT_EQ(0, d.addTask(MakeTask("http://127.0.0.1/a.bin", "nofolder")));
    // Folder plus file name longer than 255 characters.
    EXPECT_EQ(0, d.addTask(MakeTask("http://127.0.0.1/" + std::string(200, 'n') + ".bin", dir + "/" +
                                                                                             std::string(40, 'f'))));
    // The number returned is the length of the list after adding. All the tasks name the same
    // file, so duplicates are accepted and only the count sets the limit.
    for (int i = 1; i <= Downloader::kMaxTasks; ++i)
        ASSERT_EQ(i, d.addTask(MakeTask("http://127.0.0.1/a.bin", dir + "/")));
    EXPECT_EQ(0, d.addTask(MakeTask("http://127.0.0.1/a.bin", dir + "/")));
    EXPECT_EQ(Downloader::kMaxTasks, d.taskCount());
}

TEST(DownloaderAddTask, UnterminatedFieldsAreRefused) {
    DownloadTask t;
    // Filled to the last byte, so neither field has a terminator. addTask must look for one within
    // the array's size; handling the field as an ordinary C string would read on past its end.
    std::memset(t.url, 'u', sizeof(t.url));
    std::memset(t.path, 'p', sizeof(t.path));
    Downloader d;
    EXPECT_EQ(0, d.addTask(t));
}

}  // namespace
