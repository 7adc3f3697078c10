// The arcade window offscreen with the local service's back end and file
// server and the stand-in emulator placed as "arcade/arcade.exe" in a temp
// program folder: the ROM downloaded once and then taken from the cache, a
// cached ROM with another MD5 replaced, the emulator started in "arcade/"
// with "-window <key>", the window hidden and its close reported when the
// emulator ends; failing downloads, hostile keys and closing during a
// download, each with its report and no file left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include <signal.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../../support/TempDir.h"
#include "ArcadeH5.h"
#include "BackendServer.h"
#include "FileServer.h"
#include "QtWait.h"
#include "other/ciphersettings.h"
#include "other/httpclient.h"
#include "view/gamewidget/gamearcade.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamebase/gamefiles.h"

using kqservice::ArcadeH5;
using kqservice::ArcadeH5Game;
using kqservice::BackendServer;
using kqservice::FileServer;
using kqservice::ServedFile;

namespace {

const char kKey[] = "0123456789abcdefghijklmnopqrstuv";
const char kIv[] = "ABCDEFGHIJ123456";

struct Report {
    int code;
    std::string msg;
    int percent;
    bool complete;
};

template <typename F>
bool WaitFor(F done, int capMs = 20000) {
    return testsupport::WaitForQt(done, capMs);
}

std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Every file and folder below a folder, relative to it.
std::set<std::string> Tree(const std::string& folder) {
    std::set<std::string> names;
    QDirIterator it(QString::fromStdString(folder),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) names.insert(it.next().mid(static_cast<int>(folder.size()) + 1).toStdString());
    return names;
}

class GameArcadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = tmp / "app";
        GameFiles::setProgramFolder(QString::fromStdString(app));
        GameArcade::setWatchIntervalMs(20);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app + "/arcade")));
        ASSERT_TRUE(QFile::copy(KQ_STAND_IN_ARCADE, QString::fromStdString(app + "/arcade/arcade.exe")));
        CipherKeys keys = CipherSettings::current();
        keys.resultKey = kKey;
        keys.resultIv = kIv;
        ASSERT_TRUE(CipherSettings::set(keys));
        HttpClient::setTimeouts(10000, 30000);
        ASSERT_TRUE(backend.StartHttp());
        service.Install(backend);
        ASSERT_TRUE(files.Start());
        rom = std::string(300000, 'r') + "ROM";
        ServedFile served;
        served.content = std::make_shared<const std::string>(rom);
        files.SetFile("/roms/kof97.zip", served);
        setGame("kof97", "kof97", "/roms/kof97.zip", ArcadeH5::Md5Hex(rom));
    }
    void TearDown() override {
        for (int64_t pid : EmulatorProcess::running()) kill(static_cast<pid_t>(pid), SIGTERM);
        EmulatorProcess::endAll();
        files.Stop();
        backend.Stop();
        CipherSettings::reset();
        GameArcade::setWatchIntervalMs(1000);
        GameFiles::setProgramFolder(QString());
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
    std::unique_ptr<GameArcade> makeView(const std::string& key) {
        T_GameCloudParam record;
        record.as_url = backend.HttpUrl();
        record.user_token = "token-1";
        record.sn = "SN-1";
        record.game_key = key;
        record.game_type = 2;
        std::unique_ptr<GameArcade> view(new GameArcade(record));
        view->setCompletionPause(10);
        QObject::connect(view.get(), &GameArcade::signStartGameProcess,
                         [this](int code, QString msg, int percent, bool complete) {
                             reports.push_back({code, msg.toStdString(), percent, complete});
                         });
        QObject::connect(view.get(), &GameView::signGameClose, [this](QString sc, int type) {
            closes.push_back(sc.toStdString() + "/" + std::to_string(type));
        });
        view->show();
        return view;
    }
    bool hasReport(int code, const std::string& msg) const {
        for (const Report& r : reports) {
            if (r.code == code && r.msg == msg) return true;
        }
        return false;
    }
    std::string record() const { return ReadFile(app + "/arcade/emulator-record.txt"); }
    int emulatorPid() const {
        const std::string text = record();
        const size_t at = text.find("pid=");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + 4));
    }
    size_t gets(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : files.RequestsOf("GET")) n += r.path == path ? 1 : 0;
        return n;
    }

    testsupport::TempDir tmp;
    std::string app;
    BackendServer backend;
    FileServer files;
    ArcadeH5 service{kKey, kIv};
    std::string rom;
    std::vector<Report> reports;
    std::vector<std::string> closes;
};

}  // namespace

TEST_F(GameArcadeTest, DownloadsOnceStartsTheEmulatorHidesAndClosesWhenItEnds) {
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    EXPECT_EQ(rom, ReadFile(app + "/arcade/roms/kof97.zip"));
    const std::string text = record();
    EXPECT_NE(std::string::npos,
              text.find("cwd=" + QDir(QString::fromStdString(app + "/arcade")).canonicalPath().toStdString() + "\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("arg=-window\narg=kof97\n")) << text;
    EXPECT_EQ(emulatorPid(), view->param().process_id);
    ASSERT_TRUE(WaitFor([&] { return view->isHidden(); }));
    EXPECT_TRUE(view->isRunning());
    EXPECT_TRUE(hasReport(200, "启动游戏，请稍候 ..."));
    EXPECT_TRUE(hasReport(200, "启动游戏成功"));
    EXPECT_EQ(100, view->progressBar()->value());
    EXPECT_TRUE(closes.empty());

    // The emulator ends: the window reports its close (once a check).
    ASSERT_EQ(0, kill(emulatorPid(), SIGTERM));
    ASSERT_TRUE(WaitFor([&] { return !closes.empty(); }));
    EXPECT_EQ("ah-1/2", closes.front());
    view.reset();
    ASSERT_EQ(1u, service.Stopped().size());
    EXPECT_EQ("ah-1", service.Stopped()[0].first);

    // The second start takes the ROM from the cache.
    QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
    reports.clear();
    auto second = makeView("kof97");
    EXPECT_TRUE(second->startGame());
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    EXPECT_EQ(1u, gets("/roms/kof97.zip"));
    ASSERT_TRUE(WaitFor([&] { return hasReport(200, "启动游戏成功"); }));
}

TEST_F(GameArcadeTest, CacheWithTheMd5InOtherCaseIsUsedAndAWrongOneReplaced) {
    WriteFile(app + "/arcade/roms/kof97.zip", rom);
    setGame("kof97", "kof97", "/roms/kof97.zip", QString::fromStdString(ArcadeH5::Md5Hex(rom)).toUpper().toStdString());
    {
        auto view = makeView("kof97");
        EXPECT_TRUE(view->startGame());
        ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
        EXPECT_EQ(0u, gets("/roms/kof97.zip"));
        ASSERT_TRUE(WaitFor([&] { return reports.size() >= 2; }));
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
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    EXPECT_EQ(1u, gets("/roms/kof97.zip"));
    EXPECT_EQ(rom, ReadFile(app + "/arcade/roms/kof97.zip"));
}

TEST_F(GameArcadeTest, FailedDownloadsReportAndLeaveNoRom) {
    struct Case {
        const char* name;
        int code;
        const char* msg;
    };
    const Case cases[] = {
        {"wrong md5", 211, "启动游戏失败"},
        {"truncated", 210, "启动游戏失败"},
        {"missing", 210, "启动游戏失败"},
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
        ASSERT_TRUE(WaitFor(
            [&] { return hasReport(c.code, c.msg) && view->processInfo()->text() == QString::fromUtf8(c.msg); }));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(app + "/arcade/roms/kof97.zip")));
        EXPECT_FALSE(view->isRunning());
        EXPECT_TRUE(record().empty());
        EXPECT_FALSE(view->isHidden());
        EXPECT_EQ(c.msg, view->processInfo()->text().toStdString());
    }
}

TEST_F(GameArcadeTest, HostileKeysFailWithTheirReportAndTouchNoFile) {
    const std::set<std::string> before = Tree(tmp.path());
    for (const std::string key : {"../x", "-x", "a/b", "..", ".hidden"}) {
        SCOPED_TRACE(key);
        reports.clear();
        setGame("kof97", key, "/roms/kof97.zip", ArcadeH5::Md5Hex(rom));
        auto view = makeView("kof97");
        EXPECT_FALSE(view->startGame());
        ASSERT_TRUE(WaitFor([&] { return hasReport(163001, "启动游戏失败[163001]"); }));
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
    EXPECT_FALSE(view->startGame());
    ASSERT_TRUE(WaitFor([&] { return hasReport(163003, "启动游戏失败[163003]"); }));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(app + "/arcade/roms/kof97.zip")));
}

TEST_F(GameArcadeTest, ClosingDuringTheDownloadRemovesThePartialRomAndStopsOnce) {
    ServedFile held;
    held.content = std::make_shared<const std::string>(rom);
    held.hold = true;
    held.holdAfter = 4096;
    files.SetFile("/roms/kof97.zip", held);
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(files.WaitUntilHeld());
    ASSERT_TRUE(WaitFor([&] { return QFile(QString::fromStdString(app + "/arcade/roms/kof97.zip")).size() > 0; }));
    view->closeButton()->click();
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ("ah-1/2", closes[0]);
    EXPECT_TRUE(view->isVisible());  // the portal deletes it
    view.reset();
    files.ReleaseHeld();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(app + "/arcade/roms/kof97.zip")));
    EXPECT_EQ(1u, service.Stopped().size());
    EXPECT_TRUE(record().empty());
}

TEST_F(GameArcadeTest, TheWindowSystemsCloseTakesTheCloseButtonsWay) {
    service.SetFailure(500, "busy");
    auto view = makeView("kof97");
    EXPECT_FALSE(view->startGame());
    ASSERT_TRUE(WaitFor([&] { return view->processInfo()->text() == QString::fromUtf8("启动游戏失败[500]"); }));
    view->close();
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ("/2", closes[0]);
    EXPECT_TRUE(view->isVisible());
    view.reset();
    ASSERT_EQ(1u, service.Stopped().size());  // posted without a session too
    EXPECT_EQ("", service.Stopped()[0].first);
}

TEST_F(GameArcadeTest, AMissingEmulatorReportsTwice) {
    QFile::remove(QString::fromStdString(app + "/arcade/arcade.exe"));
    WriteFile(app + "/arcade/roms/kof97.zip", rom);
    {
        auto view = makeView("kof97");
        EXPECT_FALSE(view->startGame());
        ASSERT_TRUE(WaitFor([&] { return hasReport(161003, "启动游戏失败[161003]"); }));
        EXPECT_TRUE(hasReport(210, "启动游戏失败[210]"));
        EXPECT_FALSE(view->isRunning());
    }
    QFile::remove(QString::fromStdString(app + "/arcade/roms/kof97.zip"));
    reports.clear();
    auto view = makeView("kof97");
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitFor([&] { return hasReport(190002, "启动游戏失败"); }));
    EXPECT_TRUE(hasReport(210, "启动游戏失败[210]"));
}

TEST_F(GameArcadeTest, ProgressPercentAndButtons) {
    auto view = makeView("kof97");
    view->slotsUpdateDataReadProgress(500, 1000);
    view->slotsUpdateDataReadProgress(50, 99);
    view->slotsUpdateDataReadProgress(5, -1);
    ASSERT_TRUE(WaitFor([&] {
        return reports.size() == 3 && view->processInfo()->text() != QString::fromUtf8("正在启动游戏，请稍候...");
    }));
    EXPECT_EQ(50, reports[0].percent);
    EXPECT_EQ(50, reports[1].percent);
    EXPECT_EQ(0, reports[2].percent);
    EXPECT_EQ("正在启动游戏连接，请稍候...", view->processInfo()->text().toStdString());
    EXPECT_FALSE(view->doubleClickMaximize());
}
