// The arcade window offscreen with the local service's back end and file
// server and the stand-in emulator placed as "arcade/arcade.exe" in a temp
// program folder: the ROM downloaded once and then taken from the cache, a
// cached ROM with another MD5 replaced, the emulator started in "arcade/"
// with "-window <key>", the window hidden and its close reported when the
// emulator ends; failing downloads, hostile keys and closing during a
// download, each with its report and no file left behind; the cost loop
// (with a shortened step) posting "/userGame/cost" only while the emulator
// runs and its reminder reaching the window's news tip.
#include <gtest/gtest.h>

#include <QThreadPool>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ArcadeH5.h"
#include "CloudGame.h"
#include "FileGameFixture.h"
#include "ProgramFolder.h"
#include "QtWaitFor.h"
#include "WindowLook.h"
#include "other/appstart.h"
#include "other/newstip.h"
#include "view/gamewidget/gamearcade.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamebase/gamedownload.h"
#include "view/gamewidget/gamebase/gamefiles.h"

using filegametest::Tree;
using filegametest::WriteFile;
using kqservice::ArcadeH5;
using kqservice::ArcadeH5Game;
using kqservice::CloudControls;
using kqservice::PortalSite;
using kqservice::ScriptedReply;
using kqservice::ServedFile;

namespace {

template <typename F>
bool WaitForArcade(F done, int capMs = 20000) {
    return testsupport::WaitForQt(done, capMs);
}

std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class GameArcadeTest : public filegametest::FileGameFixture {
protected:
    void SetUp() override {
        app = tmp / "app";
        GameFiles::setProgramFolder(QString::fromStdString(app));
        GameArcade::setCostStepMs(2);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app + "/arcade")));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(testsupport::FromProgramFolder(KQ_STAND_IN_ARCADE)),
                                QString::fromStdString(app + "/arcade/arcade.exe")));
        startServices();
        if (HasFatalFailure()) return;
        rom = std::string(300000, 'r') + "ROM";
        serveRom();
        setGame("kof97", "kof97", "/roms/kof97.zip", ArcadeH5::Md5Hex(rom));
    }
    void TearDown() override {
        // The stop requests of the deleted windows reach this test's
        // service, never the next one's.
        QThreadPool::globalInstance()->waitForDone(30000);
        for (int64_t pid : EmulatorProcess::running()) kill(static_cast<pid_t>(pid), SIGTERM);
        EmulatorProcess::endAll();
        stopServices();
        GameArcade::setCostStepMs(0);
        GameFiles::setProgramFolder(QString());
    }
    // The ROM at /roms/kof97.zip; with `holdAfter`, each download of it
    // pauses after that many bytes until files.ReleaseHeld().
    void serveRom(int64_t holdAfter = 0) {
        ServedFile served;
        served.content = std::make_shared<const std::string>(rom);
        served.hold = holdAfter > 0;
        served.holdAfter = holdAfter;
        files.SetFile("/roms/kof97.zip", served);
    }
    void setGame(const std::string& key, const std::string& replyKey, const std::string& path, const std::string& md5) {
        ArcadeH5Game game;
        game.type = 2;
        game.replyKey = replyKey;
        game.downLink = files.Url(path);
        game.md5 = md5;
        service.SetGame(key, game);
    }
    // A window for the key, its reports recorded and its close reports counted.
    std::unique_ptr<GameArcade> makeView(const std::string& key, int gameType = 2) {
        std::unique_ptr<GameArcade> view(new GameArcade(viewRecord(key, gameType)));
        view->setCompletionPause(10);
        // Straight from the cost loop's thread: the tip's own slot (queued)
        // runs only while a test waits with the event loop.
        QObject::connect(
            view.get(), &GameArcade::signShowNewsTip, view.get(),
            [this](QString text, bool, bool) {
                std::lock_guard<std::mutex> lock(tipMutex);
                tips.push_back(text.toStdString());
            },
            Qt::DirectConnection);
        recordReports(view.get());
        view->show();
        return view;
    }
    std::string record() const { return ReadFile(app + "/arcade/emulator-record.txt"); }
    int emulatorPid() const {
        const std::string text = record();
        const size_t at = text.find("pid=");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + 4));
    }
    std::vector<std::string> tipsSeen() {
        std::lock_guard<std::mutex> lock(tipMutex);
        return tips;
    }

    std::string rom;
    std::mutex tipMutex;
    std::vector<std::string> tips;
};

}  // namespace

TEST_F(GameArcadeTest, DownloadsOnceStartsTheEmulatorHidesAndClosesWhenItEnds) {
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return !record().empty(); }));
    EXPECT_EQ(rom, ReadFile(app + "/arcade/roms/kof97.zip"));
    const std::string text = record();
    EXPECT_NE(std::string::npos,
              text.find("cwd=" + QDir(QString::fromStdString(app + "/arcade")).canonicalPath().toStdString() + "\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("arg=-window\narg=kof97\n")) << text;
    EXPECT_EQ(emulatorPid(), view->param().process_id);
    ASSERT_TRUE(WaitForArcade([&] { return view->isHidden(); }));
    EXPECT_TRUE(view->isRunning());
    EXPECT_TRUE(hasReport(200, "启动游戏，请稍候 ..."));
    EXPECT_TRUE(hasReport(200, "启动游戏成功"));
    EXPECT_EQ(100, view->progressBar()->value());
    EXPECT_TRUE(closes.empty());

    // The emulator ends: the window reports its close (once a check).
    ASSERT_EQ(0, kill(emulatorPid(), SIGTERM));
    ASSERT_TRUE(WaitForArcade([&] { return !closes.empty(); }));
    EXPECT_EQ("ah-1/2", closes.front());
    view.reset();
    ASSERT_TRUE(WaitForArcade([&] { return service.Stopped().size() >= 1u; }));
    ASSERT_EQ(1u, service.Stopped().size());
    EXPECT_EQ("ah-1", service.Stopped()[0].first);

    // The second start takes the ROM from the cache.
    QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
    reports.clear();
    auto second = makeView("kof97");
    EXPECT_TRUE(second->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return !record().empty(); }));
    EXPECT_EQ(1u, gets("/roms/kof97.zip"));
    ASSERT_TRUE(WaitForArcade([&] { return hasReport(200, "启动游戏成功"); }));
}

// Two clients starting the same game at once share its ROM file: the second
// one must neither restart nor remove the first one's download (which made
// both fail on the ROM's MD5, [211], and left no ROM). It fails at once and
// the first one's emulator starts with the whole ROM.
TEST_F(GameArcadeTest, ASecondClientLeavesTheFirstOnesDownloadAlone) {
    serveRom(8192);
    const QString part = QString::fromStdString(app + "/arcade/roms/kof97.zip");
    auto first = makeView("kof97");
    EXPECT_TRUE(first->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return QFileInfo(part).size() >= 8192; }));
    auto second = makeView("kof97");
    EXPECT_TRUE(second->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return hasReport(190002, "启动游戏失败"); }));
    EXPECT_EQ(1u, gets("/roms/kof97.zip")) << "the second client downloaded the ROM again";
    EXPECT_EQ(8192, QFileInfo(part).size());
    files.ReleaseHeld();
    ASSERT_TRUE(WaitForArcade([&] { return !record().empty() || hasReport(211, "启动游戏失败"); }));
    EXPECT_FALSE(hasReport(211, "启动游戏失败"));
    EXPECT_EQ(rom, ReadFile(app + "/arcade/roms/kof97.zip"));
    EXPECT_EQ(emulatorPid(), first->param().process_id);
    EXPECT_FALSE(second->isRunning());
}

TEST_F(GameArcadeTest, CacheWithTheMd5InOtherCaseIsUsedAndAWrongOneReplaced) {
    WriteFile(app + "/arcade/roms/kof97.zip", rom);
    setGame("kof97", "kof97", "/roms/kof97.zip", QString::fromStdString(ArcadeH5::Md5Hex(rom)).toUpper().toStdString());
    {
        auto view = makeView("kof97");
        EXPECT_TRUE(view->startGame());
        ASSERT_TRUE(WaitForArcade([&] { return !record().empty(); }));
        EXPECT_EQ(0u, gets("/roms/kof97.zip"));
        ASSERT_TRUE(WaitForArcade([&] { return reports.size() >= 2; }));
        EXPECT_EQ(200, reports[0].code);
        EXPECT_EQ("启动游戏，请稍候 ...", reports[0].msg);
        EXPECT_EQ(200, reports[1].code);
        EXPECT_EQ("启动游戏成功", reports[1].msg);
        EXPECT_TRUE(reports[1].complete);
    }
    QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
    WriteFile(app + "/arcade/roms/kof97.zip", "stale rom");
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return !record().empty(); }));
    EXPECT_EQ(1u, gets("/roms/kof97.zip"));
    EXPECT_EQ(rom, ReadFile(app + "/arcade/roms/kof97.zip"));
}

TEST_F(GameArcadeTest, FailedDownloadsReportAndLeaveNoRom) {
    struct Case {
        const char* name;
        int code;
        const char* msg;
        int otherCode;  // also right (0: none)
    };
    // A transfer cut short is a download error when the network layer sees
    // the connection end early, and a wrong checksum when it takes the end
    // for the end of the file: which one depends on how the last bytes and
    // the close arrive.
    const Case cases[] = {
        {"wrong md5", 211, "启动游戏失败", 0},
        {"truncated", 210, "启动游戏失败", 211},
        {"missing", 210, "启动游戏失败", 0},
    };
    ServedFile other;
    other.content = std::make_shared<const std::string>("another rom");
    files.SetFile("/roms/other.zip", other);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        const std::string name = c.name;
        if (name == "wrong md5") setGame("kof97", "kof97", "/roms/other.zip", ArcadeH5::Md5Hex(rom));
        if (name == "truncated") {
            setGame("kof97", "kof97", "/roms/kof97.zip", ArcadeH5::Md5Hex(rom));
            files.CutGets("/roms/kof97.zip", 1, 1000);
        }
        if (name == "missing") setGame("kof97", "kof97", "/roms/none.zip", ArcadeH5::Md5Hex(rom));
        auto view = makeView("kof97");
        EXPECT_TRUE(view->startGame());
        ASSERT_TRUE(WaitForArcade([&] {
            return (hasReport(c.code, c.msg) || (c.otherCode != 0 && hasReport(c.otherCode, c.msg))) &&
                   view->processInfo()->text() == QString::fromUtf8(c.msg);
        }));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(app + "/arcade/roms/kof97.zip")));
        EXPECT_FALSE(view->isRunning());
        EXPECT_TRUE(record().empty());
        EXPECT_FALSE(view->isHidden());
        EXPECT_EQ(c.msg, view->processInfo()->text().toStdString());
    }
}

TEST_F(GameArcadeTest, AnEndlessRomDownloadStopsAtTheMaximumAndLeavesNoRom) {
    struct MaxSize {
        MaxSize() { GameDownload::setMaxSize(8 * 1024 * 1024); }
        ~MaxSize() { GameDownload::setMaxSize(0); }
    } limit;
    ServedFile endless;
    endless.content = std::make_shared<const std::string>(std::string(64 * 1024, 'r'));
    endless.endless = true;
    files.SetFile("/roms/endless.zip", endless);
    setGame("kof97", "kof97", "/roms/endless.zip", ArcadeH5::Md5Hex(rom));
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return hasReport(210, "启动游戏失败"); }));
    EXPECT_FALSE(view->downloading());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(app + "/arcade/roms/kof97.zip")));
    EXPECT_FALSE(view->isRunning());
    EXPECT_TRUE(record().empty());
}

TEST_F(GameArcadeTest, HostileKeysFailWithTheirReportAndTouchNoFile) {
    const std::set<std::string> before = Tree(tmp.path());
    for (const std::string key : {"../x", "-x", "a/b", "..", ".hidden"}) {
        SCOPED_TRACE(key);
        reports.clear();
        setGame("kof97", key, "/roms/kof97.zip", ArcadeH5::Md5Hex(rom));
        auto view = makeView("kof97");
        EXPECT_TRUE(view->startGame());
        ASSERT_TRUE(WaitForArcade([&] { return hasReport(163001, "启动游戏失败[163001]"); }));
        EXPECT_EQ(0u, gets("/roms/kof97.zip"));
    }
    EXPECT_EQ(before, Tree(tmp.path()));
}

TEST_F(GameArcadeTest, LinksOtherThanHttpAreRefused) {
    ArcadeH5Game game;
    game.type = 2;
    game.downLink = "file://" + (tmp / "secret");
    game.md5 = ArcadeH5::Md5Hex(rom);
    service.SetGame("kof97", game);
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return hasReport(163003, "启动游戏失败[163003]"); }));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(app + "/arcade/roms/kof97.zip")));
}

TEST_F(GameArcadeTest, ClosingDuringTheDownloadRemovesThePartialRomAndStopsOnce) {
    serveRom(4096);
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    // The download begins when the play reply has come.
    ASSERT_TRUE(WaitForArcade([&] { return view->downloading(); }));
    ASSERT_TRUE(files.WaitUntilHeld());
    ASSERT_TRUE(
        WaitForArcade([&] { return QFile(QString::fromStdString(app + "/arcade/roms/kof97.zip")).size() > 0; }));
    view->closeButton()->click();
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ("ah-1/2", closes[0]);
    EXPECT_TRUE(view->isVisible());  // the portal deletes it
    view.reset();
    files.ReleaseHeld();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(app + "/arcade/roms/kof97.zip")));
    ASSERT_TRUE(WaitForArcade([&] { return service.Stopped().size() >= 1u; }));
    EXPECT_EQ(1u, service.Stopped().size());
    EXPECT_TRUE(record().empty());
}

TEST_F(GameArcadeTest, TheWindowSystemsCloseTakesTheCloseButtonsWay) {
    service.SetFailure(500, "busy");
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return view->processInfo()->text() == QString::fromUtf8("启动游戏失败[500]"); }));
    view->close();
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ("/2", closes[0]);
    EXPECT_TRUE(view->isVisible());
    view.reset();
    ASSERT_TRUE(WaitForArcade([&] { return service.Stopped().size() >= 1u; }));
    ASSERT_EQ(1u, service.Stopped().size());  // posted without a session too
    EXPECT_EQ("", service.Stopped()[0].first);
}

TEST_F(GameArcadeTest, AMissingEmulatorReportsTwice) {
    QFile::remove(QString::fromStdString(app + "/arcade/arcade.exe"));
    WriteFile(app + "/arcade/roms/kof97.zip", rom);
    {
        auto view = makeView("kof97");
        EXPECT_TRUE(view->startGame());
        ASSERT_TRUE(WaitForArcade([&] { return hasReport(161003, "启动游戏失败[161003]"); }));
        EXPECT_TRUE(hasReport(210, "启动游戏失败[210]"));
        EXPECT_FALSE(view->isRunning());
    }
    QFile::remove(QString::fromStdString(app + "/arcade/roms/kof97.zip"));
    reports.clear();
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return hasReport(190002, "启动游戏失败"); }));
    EXPECT_TRUE(hasReport(210, "启动游戏失败[210]"));
}

TEST_F(GameArcadeTest, ProgressPercentAndButtons) {
    auto view = makeView("kof97");
    view->slotsUpdateDataReadProgress(500, 1000);
    view->slotsUpdateDataReadProgress(50, 99);
    view->slotsUpdateDataReadProgress(5, -1);
    ASSERT_TRUE(WaitForArcade([&] {
        return reports.size() == 3 && view->processInfo()->text() != QString::fromUtf8("正在启动游戏，请稍候...");
    }));
    EXPECT_EQ(50, reports[0].percent);
    EXPECT_EQ(50, reports[1].percent);
    EXPECT_EQ(0, reports[2].percent);
    EXPECT_EQ("正在启动游戏连接，请稍候...", view->processInfo()->text().toStdString());
    EXPECT_FALSE(view->doubleClickMaximize());
}

TEST_F(GameArcadeTest, CostIsPostedWhileTheEmulatorRunsAndTheReminderReachesTheNewsTip) {
    // One reply asks for the reminder (each tip holds the event loop for its
    // showing time); the later ones do not.
    backend.PushReply("/userGame/cost", ScriptedReply::Json(CloudControls::CostReply(0, 1, "余额还可玩10分钟")));
    // The launch record says 7; the play reply's game type (2) is the one
    // the cost request carries.
    auto view = makeView("kof97", 7);
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitForArcade([&] {
        for (NewsTip* tip : view->findChildren<NewsTip*>()) {
            if (tip->text() == QString::fromUtf8("余额还可玩10分钟")) return true;
        }
        return false;
    }));
    const auto sent = backend.RequestsTo("/userGame/cost");
    ASSERT_FALSE(sent.empty());
    for (const auto& r : sent) {
        EXPECT_EQ("ah-1", PortalSite::FormField(r.body, "sc_id"));
        EXPECT_EQ("2", PortalSite::FormField(r.body, "game_type"));
        EXPECT_EQ("token-1", PortalSite::FormField(r.body, "user_token"));
    }
    EXPECT_EQ(std::vector<std::string>{"余额还可玩10分钟"}, tipsSeen());
    EXPECT_TRUE(closes.empty());  // the emulator still runs
}

TEST_F(GameArcadeTest, RepliesThatAskForNoReminderShowNothing) {
    struct Case {
        const char* name;
        int remainTimes;
        int remind;
        int failure;         // a status for the cost path, 0 for none
        const char* pushed;  // one reply for each request, or null
    };
    const Case cases[] = {
        {"no balance, no reminder", 0, 0, 0, nullptr},
        {"reminder with status 500", 0, 1, 500, nullptr},
        {"reminder without remain_times", 0, 1, 0, R"({"status":200,"msg":"m","data":{"remind":1}})"},
        {"reminder without data", 0, 1, 0, R"({"status":200,"msg":"m"})"},
    };
    GameArcade::setCostStepMs(1);
    int session = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controls.SetCost(c.remainTimes, c.remind, "m");
        controls.SetFailure("/userGame/cost", c.failure, "busy");
        if (c.pushed != nullptr) {
            for (int i = 0; i < 3; ++i) backend.PushReply("/userGame/cost", ScriptedReply::Json(c.pushed));
        }
        {
            std::lock_guard<std::mutex> lock(tipMutex);
            tips.clear();
        }
        auto view = makeView("kof97");
        EXPECT_TRUE(view->startGame());
        const std::string sc = "ah-" + std::to_string(++session);
        // A reply is acted on before the next request goes out: after the
        // third request the first two replies have shown what they would.
        ASSERT_TRUE(WaitForArcade([&] { return costsOf(sc) >= 3; }));
        EXPECT_TRUE(tipsSeen().empty());
        view.reset();
        for (int64_t pid : EmulatorProcess::running()) kill(static_cast<pid_t>(pid), SIGTERM);
        EmulatorProcess::endAll();
        QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
    }
}

TEST_F(GameArcadeTest, AWindowWhoseEmulatorNeverStartsPostsNoCost) {
    // The first window's play reply carries a key that is refused: its
    // session opens (ah-1) but the emulator never starts.
    setGame("kof97", "../x", "/roms/kof97.zip", ArcadeH5::Md5Hex(rom));
    auto refused = makeView("kof97");
    EXPECT_TRUE(refused->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return hasReport(163001, "启动游戏失败[163001]"); }));
    setGame("kof97", "kof97", "/roms/kof97.zip", ArcadeH5::Md5Hex(rom));
    auto running = makeView("kof97");
    EXPECT_TRUE(running->startGame());
    // Both loops tick side by side; the running one has posted twice.
    ASSERT_TRUE(WaitForArcade([&] { return costsOf("ah-2") >= 2; }));
    EXPECT_EQ(0u, costsOf("ah-1"));
    EXPECT_FALSE(refused->isRunning());
    EXPECT_TRUE(closes.empty());
}

// The player closes the arcade game while its cost request waits for the
// back end: the window goes at once, the request is given up, and its reply
// is never reported to the gone window. The back end here holds the cost
// reply until the window's deletion has returned (at most 20 s). Before, the
// deletion waited for the reply on the GUI thread: the whole client froze
// until the request returned (up to its 30 s time-out), and the late reply's
// reminder was still handed to the window being deleted.
TEST_F(GameArcadeTest, ClosingWhileACostRequestIsInFlightGoesAtOnceAndDropsTheReply) {
    std::promise<void> deleted;
    std::shared_future<void> deletedDone = deleted.get_future().share();
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto heldUntilDeleted = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    backend.SetHandler("/userGame/cost", [=](const kqservice::RecordedRequest&) {
        ++*asked;
        *heldUntilDeleted = deletedDone.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        *answered = true;
        return ScriptedReply::Json(CloudControls::CostReply(0, 1, "late"));
    });
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitForArcade([&] { return asked->load() >= 1; }));
    view.reset();  // the player's close: the portal deletes the window
    deleted.set_value();
    ASSERT_TRUE(WaitForArcade([&] { return answered->load(); }, 30000));
    EXPECT_TRUE(heldUntilDeleted->load()) << "the window's deletion waited for the cost reply";
    // The loop has given its thread back; the reply reached nobody.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    EXPECT_TRUE(tipsSeen().empty()) << "the late reply was reported to the deleted window";
    EXPECT_EQ(1, asked->load());
    ASSERT_TRUE(WaitForArcade([&] { return service.Stopped().size() >= 1u; }));
    EXPECT_EQ(1u, service.Stopped().size());
}

namespace {

// Pixels near white: the failure text drawn white on the window's dark grey.
int WhitePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200) ++n;
        }
    return n;
}

}  // namespace

// With the application's style sheets, as the program runs: the window on
// rgb(48,50,55), its title buttons drawn by their pictures (not blank
// squares), and the failure text white on the dark page.
TEST_F(GameArcadeTest, TheWindowAndItsFailureTextAreDrawnByTheSheets) {
    windowlook::AppSheets sheets;
    ArcadeH5Game game;
    game.type = 2;
    game.downLink = "file://" + (tmp / "secret");
    game.md5 = ArcadeH5::Md5Hex(rom);
    service.SetGame("kof97", game);
    auto view = makeView("kof97");
    view->resize(400, 200);
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(
        WaitForArcade([&] { return view->processInfo()->text() == QString::fromUtf8("启动游戏失败[163003]"); }));

    const QImage window = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QWidget* page = view->findChild<QWidget*>("pageGAProcess");
    ASSERT_NE(nullptr, page);
    const QPoint probe = page->mapTo(view.get(), QPoint(page->width() - 5, page->height() - 5));
    EXPECT_EQ(qRgb(48, 50, 55), window.pixel(probe));
    for (const char* name : {"btnGAMin", "btnGAMax", "btnGAClose"}) {
        auto* button = view->findChild<QPushButton*>(name);
        ASSERT_NE(nullptr, button) << name;
        if (!button->isVisible()) continue;
        windowlook::ExpectDrawnByItsPicture(windowlook::ShownBy(window, view.get(), button), name);
    }
    auto* close = view->findChild<QPushButton*>("btnGAClose");
    ASSERT_TRUE(close->isVisible());
    EXPECT_GT(WhitePixels(windowlook::ShownBy(window, view.get(), view->processInfo())), 30)
        << "the failure text is white";
}

// The back end opens a session but its play reply lacks a piece (no
// "game_type"): the start fails with [162008]. Whether the player closes the
// window after the failure shows or while that reply is still on its way,
// the session the reply named is stopped. Before, a reply that came after
// the window had gone was stopped only when it started the game: this
// session stayed open and billed.
TEST_F(GameArcadeTest, ASessionThatAFailingPlayReplyNamesIsStopped) {
    for (bool closedFirst : {false, true}) {
        SCOPED_TRACE(closedFirst ? "closed while the reply was held" : "closed after the failure");
        const std::string scId = closedFirst ? "ah-held-partial" : "ah-partial";
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto asked = std::make_shared<std::atomic<int>>(0);
        backend.SetHandler("/kqapi/playGame", [=](const kqservice::RecordedRequest&) {
            ++*asked;
            ScriptedReply reply = ScriptedReply::Json(kqservice::CloudGame::PlayReply(kqservice::CloudGame::EncryptResult(
                "{\"sc_id\":\"" + scId + "\"}", gamewidgettest::kResultKey, gamewidgettest::kResultIv)));
            reply.release = released;
            return reply;
        });
        const size_t stopsBefore = service.Stopped().size();
        auto view = makeView("kof97");
        EXPECT_TRUE(view->startGame());
        ASSERT_TRUE(WaitForArcade([&] { return asked->load() == 1; }));
        if (closedFirst) {
            view.reset();  // the player's close: the portal deletes the window
            release.set_value();
        } else {
            release.set_value();
            ASSERT_TRUE(WaitForArcade([&] { return hasReport(162008, "启动游戏失败[162008]"); }));
            EXPECT_EQ(scId, view->param().sc_id);
            view.reset();
        }
        ASSERT_TRUE(WaitForArcade([&] { return service.Stopped().size() > stopsBefore; }))
            << "the session the reply named was not stopped";
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        ASSERT_EQ(stopsBefore + 1, service.Stopped().size());
        EXPECT_EQ(scId, service.Stopped().back().first);
        EXPECT_TRUE(record().empty());
    }
}
