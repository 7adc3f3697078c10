// Arcade and H5 games from the portal, under Xvfb with the real program's
// portal view and the local service: the page's PlayGame with type 2 opens
// the arcade window, which downloads the ROM, starts the stand-in emulator
// with "-window <key>" in "arcade/", hides, and goes (deleted by the portal,
// the stop request posted) when the emulator ends; with type 3 the H5 window
// downloads and unpacks its package and shows the page, whose GetShareData
// call returns the back end's data. Quitting asks for each open game and ends
// the emulator by its recorded id.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QWebEnginePage>

#include <signal.h>

#include <memory>
#include <string>

#include "../../../support/TempDir.h"
#include "ArcadeH5.h"
#include "BackendServer.h"
#include "FileServer.h"
#include "LockFolder.h"
#include "PortalSite.h"
#include "ProgramFolder.h"
#include "QtWait.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/ciphersettings.h"
#include "registry.h"
#include "view/gameframe/gameweb.h"
#include "view/gamewidget/gamearcade.h"
#include "view/gamewidget/gamebase/emulatorprocess.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gameh5.h"
#include "view/gamewidget/gameh5child.h"

using kqservice::ArcadeH5;
using kqservice::ArcadeH5Game;
using kqservice::BackendServer;
using kqservice::FileServer;
using kqservice::PortalSite;
using kqservice::ServedFile;
using testsupport::RunJs;

namespace {

const char kKey[] = "0123456789abcdefghijklmnopqrstuv";
const char kIv[] = "ABCDEFGHIJ123456";

template <typename F>
bool WaitFor(F done, int capMs = 30000) {
    return testsupport::WaitForQt(done, capMs);
}

std::string ReadFile(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

QByteArray WebChannelScript() {
    QFile f(":/qtwebchannel/qwebchannel.js");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class GameWebArcadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        testsupport::TestLockFolder();
        win::Registry::SetFolder(tmp / "registry");
        win::DataProtection::SetFolder(tmp / "protect");
        app = tmp / "app";
        GameWeb::setProgramFolder(QString::fromStdString(app));
        GameFiles::setProgramFolder(QString::fromStdString(app));
        GameWeb::setWaitStepMs(5);
        GameArcade::setCostStepMs(5);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app + "/arcade")));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(testsupport::FromProgramFolder(KQ_STAND_IN_ARCADE)),
                                QString::fromStdString(app + "/arcade/arcade.exe")));
        CipherKeys keys = CipherSettings::current();
        keys.resultKey = kKey;
        keys.resultIv = kIv;
        ASSERT_TRUE(CipherSettings::set(keys));
        ASSERT_TRUE(backend.StartHttp());
        PortalSite::InstallDefaults(backend);
        PortalSite::InstallPortal(backend, WebChannelScript().toStdString());
        service.Install(backend);
        ASSERT_TRUE(files.Start());
        rom = std::string(200000, 'r');
        ServedFile romFile;
        romFile.content = std::make_shared<const std::string>(rom);
        files.SetFile("/roms/kof97.zip", romFile);
        ArcadeH5Game arcade;
        arcade.type = 2;
        arcade.downLink = files.Url("/roms/kof97.zip");
        arcade.md5 = ArcadeH5::Md5Hex(rom);
        service.SetGame("kof97", arcade);
        const std::string package = ArcadeH5::TestGamePackage("puzzle", WebChannelScript().toStdString());
        ServedFile packageFile;
        packageFile.content = std::make_shared<const std::string>(package);
        files.SetFile("/h5/puzzle.zip", packageFile);
        ArcadeH5Game h5;
        h5.type = 3;
        h5.downLink = files.Url("/h5/puzzle.zip");
        h5.md5 = ArcadeH5::Md5Hex(package);
        service.SetGame("puzzle", h5);

        QDir().mkpath(QString::fromStdString(tmp / "conf"));
        const std::string portal = backend.HttpUrl() + "/portal/";
        const std::string text = "[Network]\nnet_url_type=1\npublic_url=" + portal +
                                 "\npublic_bs_url=" + backend.HttpUrl() + "\npublic_as_url=" + backend.HttpUrl() +
                                 "\n[Other]\nlog_level=0\n[CLISetting]\n";
        QFile f(QString::fromStdString(tmp / "conf/Vantconf.cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.c_str());
        f.close();
        Config::instance().initConf(tmp / "conf/");
    }
    void TearDown() override {
        GameWeb::setQuestionHook(nullptr);
        delete view.data();
        for (int64_t pid : EmulatorProcess::running()) kill(static_cast<pid_t>(pid), SIGTERM);
        EmulatorProcess::endAll();
        files.Stop();
        backend.Stop();
        GameWeb::setWaitStepMs(100);
        GameArcade::setCostStepMs(0);
        GameFiles::setProgramFolder(QString());
        CipherSettings::reset();
        win::DataProtection::SetFolder("");
        win::Registry::SetFolder("");
    }
    void makeSignedIn() {
        view = new GameWeb();
        view->resize(900, 600);
        view->show();
        ASSERT_TRUE(WaitFor([this] { return RunJs(view->page(), "portal.ready").toBool(); }));
        RunJs(view->page(), "portal.signIn()");
        ASSERT_TRUE(WaitFor([this] { return view->hasCloudToken() && !view->needCloudToken(); }));
    }
    QString call(const QString& method, const QString& json) {
        const int before = RunJs(view->page(), "portal.calls.length").toInt();
        RunJs(view->page(), QString("portal.call('%1', %2)").arg(method, json));
        EXPECT_TRUE(WaitFor([&] { return RunJs(view->page(), "portal.calls.length").toInt() > before; }));
        return RunJs(view->page(), QString("portal.calls[%1].answer").arg(before)).toString();
    }
    std::string record() const { return ReadFile(app + "/arcade/emulator-record.txt"); }
    int emulatorPid() const {
        const std::string text = record();
        const size_t at = text.find("pid=");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + 4));
    }

    testsupport::TempDir tmp;
    std::string app;
    BackendServer backend;
    FileServer files;
    ArcadeH5 service{kKey, kIv};
    std::string rom;
    QPointer<GameWeb> view;
};

}  // namespace

TEST_F(GameWebArcadeTest, ArcadeAndH5GamesFromThePortal) {
    makeSignedIn();
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameArcade() != nullptr; }));
    QPointer<GameArcade> arcade(view->gameArcade());
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    EXPECT_NE(std::string::npos, record().find("arg=-window\narg=kof97\n"));
    EXPECT_EQ(rom, ReadFile(app + "/arcade/roms/kof97.zip"));
    ASSERT_TRUE(WaitFor([&] { return arcade && arcade->isHidden(); }, 10000));
    // A second request while the (hidden) window is open does nothing.
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
    EXPECT_EQ(arcade.data(), view->gameArcade());
    EXPECT_EQ(1u, backend.RequestsTo("/kqapi/playGame").size());

    service.SetShareData(200, "{\"score\":42,\"name\":\"p1\"}");
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"puzzle\",\"type\":3}'"));
    ASSERT_TRUE(WaitFor([this] { return view->gameH5() != nullptr; }));
    QPointer<GameH5> h5(view->gameH5());
    ASSERT_TRUE(WaitFor([&] { return h5 && h5->isRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return RunJs(h5->child()->page(), "window.shareAnswer").toString() != ""; }));
    EXPECT_EQ("{\"name\":\"p1\",\"score\":42}",
              RunJs(h5->child()->page(), "window.shareAnswer").toString().toStdString());

    // The emulator ends: the portal deletes the arcade window, which posts
    // its stop request.
    ASSERT_EQ(0, kill(emulatorPid(), SIGTERM));
    ASSERT_TRUE(WaitFor([&] { return arcade.isNull(); }, 10000));
    EXPECT_EQ(nullptr, view->gameArcade());
    ASSERT_EQ(1u, service.Stopped().size());
    EXPECT_EQ("2", service.Stopped()[0].second);

    // The next arcade start takes the ROM from the cache.
    QFile::remove(QString::fromStdString(app + "/arcade/emulator-record.txt"));
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    size_t romGets = 0;
    for (const auto& r : files.RequestsOf("GET")) romGets += r.path == "/roms/kof97.zip" ? 1 : 0;
    EXPECT_EQ(1u, romGets);
    ASSERT_NE(nullptr, view->gameArcade());

    // The H5 window's close button: deleted by the portal, stop posted.
    h5->closeButton()->click();
    ASSERT_TRUE(WaitFor([&] { return h5.isNull(); }));
    EXPECT_EQ(nullptr, view->gameH5());
    ASSERT_EQ(2u, service.Stopped().size());
    EXPECT_EQ("3", service.Stopped()[1].second);

    // Quitting deletes the open arcade window at once and ends its emulator.
    GameWeb::setQuestionHook([](const QString&) { return 0x400; });
    EXPECT_TRUE(view->closeClient());
    EXPECT_EQ(nullptr, view->gameArcade());
    EXPECT_EQ(3u, service.Stopped().size());
    EXPECT_TRUE(EmulatorProcess::running().empty());
}

TEST_F(GameWebArcadeTest, QuittingAsksForTheArcadeGameAndEndsItsEmulator) {
    makeSignedIn();
    EXPECT_EQ("1", call("PlayGame", "'{\"game_key\":\"kof97\",\"type\":2}'"));
    ASSERT_TRUE(WaitFor([&] { return !record().empty(); }));
    const int pid = emulatorPid();
    ASSERT_GT(pid, 0);
    QStringList asked;
    GameWeb::setQuestionHook([&](const QString& q) {
        asked << q;
        return 0x10000;  // No
    });
    EXPECT_FALSE(view->closeClient());
    EXPECT_EQ(QStringList{QString::fromUtf8("当前处于街机游戏中，确定继续退出？")}, asked);
    EXPECT_NE(nullptr, view->gameArcade());
    EXPECT_EQ(0, kill(pid, 0));

    GameWeb::setQuestionHook([&](const QString&) { return 0x400; });
    EXPECT_TRUE(view->closeClient());
    EXPECT_EQ(nullptr, view->gameArcade());
    EXPECT_EQ(1u, service.Stopped().size());
    EXPECT_TRUE(EmulatorProcess::running().empty());
    EXPECT_NE(0, kill(pid, 0));  // ended and reaped
}
