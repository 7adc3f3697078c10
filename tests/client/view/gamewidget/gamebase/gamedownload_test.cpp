// One game file downloaded against the local service's back end on
// 127.0.0.1: a download that trickles in, or stalls, is stopped at its
// deadline and fails as any failed download does (the reply's error, the
// partial file removed); one that ends in time is checked and kept.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPServerResponse.h>

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

#include "BackendServer.h"
#include "LockFolder.h"
#include "QtWaitFor.h"
#include "TempDir.h"
#include "config/config.h"
#include "other/algorithm.h"
#include "view/gamewidget/gamebase/gamedownload.h"

using kqservice::BackendServer;
using kqservice::ScriptedReply;

namespace {

class GameDownloadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.StartHttp()) << server.LastError(); }
    void TearDown() override {
        done = true;
        GameDownload::setDeadline(0, 0);
        GameDownload::setProgressFloor(0, 0);
        server.Stop();
    }
    // Serves a body that comes one byte at a time (each within any read
    // time-out) until the client goes, the test ends, or `bytes` were sent.
    // It announces `announced` bytes (`bytes` when 0).
    void trickle(const std::string& path, bool announce, long long bytes, long long announced = 0) {
        server.SetRawHandler(path, [this, announce, bytes, announced](const kqservice::RecordedRequest&,
                                                                      Poco::Net::HTTPServerResponse& r) {
            r.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
            r.setContentType("application/zip");
            if (announce) {
                r.setContentLength64(announced > 0 ? announced : bytes);
            } else {
                r.setChunkedTransferEncoding(true);
            }
            std::ostream& out = r.send();
            try {
                for (long long i = 0; i < bytes && out.good() && !done; ++i) {
                    out << 'z';
                    out.flush();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } catch (...) {}
        });
    }
    // Runs one download the way a game window does; the outcome and whether
    // the reply reported an error.
    GameDownload::Outcome run(const std::string& path, const std::string& md5, bool* failed) {
        GameDownload download;
        bool ended = false;
        GameDownload::Outcome outcome = GameDownload::Idle;
        *failed = false;
        QObject::connect(&download, &GameDownload::readyRead, [&] {
            if (!download.read()) ended = *failed = true;
        });
        QObject::connect(&download, &GameDownload::error, [&](QNetworkReply::NetworkError code) {
            download.drop(code == QNetworkReply::NoError);
            ended = *failed = true;
        });
        QObject::connect(&download, &GameDownload::finished, [&] {
            outcome = download.finish(md5);
            ended = true;
        });
        EXPECT_TRUE(download.start(server.HttpUrl() + path, file));
        EXPECT_TRUE(testsupport::WaitForQt([&] { return ended; }, 60000)) << "the download never ended";
        EXPECT_FALSE(download.pending());
        return outcome;
    }

    BackendServer server;
    testsupport::TempDir tmp;
    const QString file = QString::fromStdString(tmp / "game.zip");
    std::atomic<bool> done{false};
};

}  // namespace

TEST_F(GameDownloadTest, ATricklingOrStalledDownloadFailsAtItsDeadline) {
    trickle("/length.zip", true, 4000);
    trickle("/chunked.zip", false, 4000);
    ScriptedReply stalled;
    stalled.body = "never";
    stalled.contentType = "application/zip";
    stalled.delay = std::chrono::milliseconds(60000);
    server.SetReply("/stalled.zip", stalled);
    // 300 ms, and 100 ms per 10 KiB announced or received: the trickle's
    // 4,000 announced bytes add 39 ms.
    GameDownload::setDeadline(300, 100 * 1024);
    for (const char* path : {"/length.zip", "/chunked.zip", "/stalled.zip"}) {
        SCOPED_TRACE(path);
        bool failed = false;
        EXPECT_NE(GameDownload::Done, run(path, "", &failed));
        EXPECT_TRUE(failed) << "the download did not fail";
        EXPECT_FALSE(QFileInfo::exists(file)) << "the partial file was left";
    }
}

TEST_F(GameDownloadTest, ADownloadThatEndsInTimeIsKept) {
    const std::string body(256 * 1024, 'g');
    ScriptedReply whole;
    whole.body = body;
    whole.contentType = "application/zip";
    whole.pieces = {body.substr(0, 100000), body.substr(100000)};
    whole.pieceGap = std::chrono::milliseconds(1);
    server.SetReply("/whole.zip", whole);
    GameDownload::setDeadline(10000, 1024);
    std::string md5;
    ASSERT_TRUE(Algorithm::instance().md5Hex(body, md5, false));
    bool failed = false;
    EXPECT_EQ(GameDownload::Done, run("/whole.zip", md5, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(static_cast<qint64>(body.size()), QFileInfo(file).size());
}

// A download that announces 2 GiB has hours before its deadline; one that
// brings a few hundred bytes a second fails as soon as a whole window of
// the progress check has passed below the floor rate, as any failed download
// does (the reply's error, the partial file removed).
TEST_F(GameDownloadTest, ALargeDownloadThatBarelyMovesFailsBelowTheFloorRate) {
    const long long twoGiB = 2LL << 30;
    ASSERT_LE(twoGiB, GameDownload::maxSize());
    trickle("/huge.zip", true, twoGiB, twoGiB);
    trickle("/huge-chunked.zip", false, twoGiB);
    // Set as a player's configuration would: a window of 300 ms.
    testsupport::TempDir conf;
    testsupport::TestLockFolder();
    Config::instance().initConf(conf / "conf");
    ASSERT_TRUE(Config::instance().setValue(false, "Network", "download_progress_window_ms", "300"));
    ASSERT_TRUE(Config::instance().setValue(false, "Network", "download_progress_floor_bytes_per_second", "16384"));
    GameDownload::loadSettingsFromConfig();
    for (const char* path : {"/huge.zip", "/huge-chunked.zip"}) {
        SCOPED_TRACE(path);
        bool failed = false;
        EXPECT_NE(GameDownload::Done, run(path, "", &failed));
        EXPECT_TRUE(failed) << "the download did not fail";
        EXPECT_FALSE(QFileInfo::exists(file)) << "the partial file was left";
    }
}

// A download slower than the deadline's rate but well above the floor runs
// through many windows of the progress check and is kept.
TEST_F(GameDownloadTest, ASlowDownloadThatKeepsMovingIsKept) {
    const int bytes = 400;
    trickle("/slow.zip", true, bytes);
    GameDownload::setDeadline(600000, 1024);
    // A byte a second at least, over windows of a second; the trickle brings
    // about 200 a second for two seconds.
    GameDownload::setProgressFloor(1000, 1);
    std::string md5;
    ASSERT_TRUE(Algorithm::instance().md5Hex(std::string(bytes, 'z'), md5, false));
    bool failed = false;
    EXPECT_EQ(GameDownload::Done, run("/slow.zip", md5, &failed));
    EXPECT_FALSE(failed);
    EXPECT_EQ(bytes, QFileInfo(file).size());
}
