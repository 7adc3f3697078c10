// The H5 window under Xvfb with the real web engine, the local service's back
// end and file server, in a temp program folder: the package downloaded,
// checked and unpacked, the test game's page shown with the back end's shared
// data through h5Obj, the cache used on the next start, pop-ups refused;
// hostile and broken packages each fail with their report and leave no game
// and nothing outside the H5 folder; closing during a download removes the
// partial package; the cost loop (with a shortened step) posting
// "/userGame/cost" only once the game runs, its reminder reaching the
// window's news tip. The launch goes on when the play reply comes: a refused
// play request shows its code on the progress page, and a reply that comes
// after the window went reaches nobody and its session is stopped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ArcadeH5.h"
#include "BrowserStandIn.h"
#include "ClosedPort.h"
#include "CloudGame.h"
#include "FileGameFixture.h"
#include "HeldRelease.h"
#include "PageDialogPlayer.h"
#include "PageDialogScript.h"
#include "QtWait.h"
#include "QtWarnings.h"
#include "XTestInput.h"
#include "XWindowFacts.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/appinit.h"
#include "other/appmessagebox.h"
#include "other/newstip.h"
#include "other/outsidetext.h"
#include "other/pagedialogs.h"
#include "ui_appmessagebox.h"
#include "view/gamewidget/gamebase/gamedownload.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gameh5.h"
#include "view/gamewidget/gameh5child.h"
#include "view/gamewidget/gameh5scheme.h"

using filegametest::Tree;
using filegametest::WriteFile;
using kqservice::ArcadeH5;
using kqservice::ArcadeH5Game;
using kqservice::CloudControls;
using kqservice::PortalSite;
using kqservice::ScriptedReply;
using kqservice::ServedFile;
using kqservice::ZipEntry;
using testsupport::RunJs;

// Takes the addresses that the desktop browser would be given.
class H5BrowserRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

namespace {

// The desktop browser of a test: every http and https address goes to the
// recorder while the object lives.
using BrowserStandIn = testsupport::BrowserStandIn<H5BrowserRecorder>;

// The message boxes that exist, shown or not.
QList<AppMessageBox*> MessageBoxes() {
    QList<AppMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (AppMessageBox* box = qobject_cast<AppMessageBox*>(w)) boxes << box;
    }
    return boxes;
}

template <typename F>
bool WaitFor(F done, int capMs = 30000) {
    return testsupport::WaitForQt(done, capMs);
}

// The paths a listener of the test's was asked for, each followed by a
// space: "" when it heard nothing.
std::string Heard(const kqservice::FileServer& sink) {
    std::string heard;
    for (const auto& r : sink.Requests()) heard += r.path + " ";
    return heard;
}

// Names in a page's window.results, each with the result (as text) it
// should have.
using Results = std::vector<std::pair<std::string, std::string>>;

// Waits until the page's window.results holds a result for each name of
// `expected`, then checks each result against its value there.
void ExpectResults(QWebEnginePage* page, const Results& expected) {
    QString all = "window.results && [";
    for (const auto& e : expected) all += QString("'%1',").arg(QString::fromStdString(e.first));
    all += "].every((n) => window.results[n] !== undefined)";
    ASSERT_TRUE(WaitFor([&] { return RunJs(page, all).toBool(); }))
        << RunJs(page, "JSON.stringify(window.results)").toString().toStdString();
    for (const auto& e : expected) {
        const QString result = QString("String(window.results['%1'])").arg(QString::fromStdString(e.first));
        EXPECT_EQ(e.second, RunJs(page, result).toString().toStdString()) << e.first;
    }
}

std::string WebChannelScript() {
    QFile f(":/qtwebchannel/qwebchannel.js");
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class GameH5Test : public filegametest::FileGameFixture {
protected:
    void SetUp() override {
        if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        app = tmp / "app";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(app)));
        GameFiles::setProgramFolder(QString::fromStdString(app));
        GameH5::setCostStepMs(2);
        writeConfig("");
        startServices();
        if (HasFatalFailure()) return;
        script = WebChannelScript();
        ASSERT_FALSE(script.empty());
        package = ArcadeH5::TestGamePackage("g1", script);
        serve("/h5/g1.zip", package);
        setGame("/h5/g1.zip", ArcadeH5::Md5Hex(package));
        GameH5Child::setRefusalHook([this](const QString& text) { refusals.push_back(text.toStdString()); });
    }
    void TearDown() override {
        GameH5Child::setRefusalHook(nullptr);
        GameH5Child::setLinkIntervalMs(-1);
        PageNotice::setRepeatMs(-1);
        // The stop requests of the deleted windows reach this test's
        // service, never the next one's.
        QThreadPool::globalInstance()->waitForDone(30000);
        stopServices();
        GameH5::setCostStepMs(0);
        GameFiles::setProgramFolder(QString());
    }
    void writeConfig(const std::string& debugPort) {
        WriteFile(tmp / "conf/Vantconf.cfg", "[Other]\nlog_level=0\ndebug_port=" + debugPort + "\n");
        Config::instance().initConf(tmp / "conf/");
    }
    void serve(const std::string& path, const std::string& bytes, bool hold = false) {
        ServedFile served;
        served.content = std::make_shared<const std::string>(bytes);
        served.hold = hold;
        served.holdAfter = 8192;
        files.SetFile(path, served);
    }
    void setGame(const std::string& path, const std::string& md5) {
        ArcadeH5Game game;
        game.type = 3;
        game.replyKey = "g1";
        game.downLink = files.Url(path);
        game.md5 = md5;
        service.SetGame("g1", game);
    }
    std::unique_ptr<GameH5> makeView() {
        std::unique_ptr<GameH5> view(new GameH5(viewRecord("g1", 3)));
        view->setCompletionPause(10);
        recordReports(view.get());
        view->moveToScreenCenter(0, 400, 200);
        view->show();
        return view;
    }
    // What a window's launch came to when its play reply came.
    enum class Launch { Started, Downloading, Failed, NoReply };
    friend void PrintTo(Launch launch, std::ostream* out) {
        const char* const names[] = {"Started", "Downloading", "Failed", "NoReply"};
        *out << names[static_cast<int>(launch)];
    }
    // Starts the window's game and waits for its play reply: startGame
    // returns at once, and the launch goes on when the reply comes (checked
    // here); what the launch came to then (Started: the start page handed to
    // the web view; Downloading: handed over to the package download).
    Launch launch(GameH5* view) {
        Launch out = Launch::NoReply;
        const QMetaObject::Connection heard = QObject::connect(view, &GameH5::signPlayReplied, [&](bool started) {
            out = started ? Launch::Started : view->downloading() ? Launch::Downloading : Launch::Failed;
        });
        EXPECT_TRUE(view->startGame());
        EXPECT_EQ(Launch::NoReply, out) << "the launch went on inside startGame";
        EXPECT_TRUE(WaitFor([&] { return out != Launch::NoReply; })) << "no play reply";
        QObject::disconnect(heard);
        return out;
    }
    // A new window's game started and running; null (a failure added) when
    // it did not run.
    std::unique_ptr<GameH5> startRunning() {
        auto view = makeView();
        EXPECT_EQ(Launch::Downloading, launch(view.get()));
        if (!WaitFor([&] { return view->isRunning(); })) {
            ADD_FAILURE() << "the game did not run";
            return nullptr;
        }
        return view;
    }
    // The test game (g1) running, its page holding the back end's shared
    // data (window.shareAnswer); null (a failure added) when it did not get
    // there.
    std::unique_ptr<GameH5> runTestGame() {
        auto view = startRunning();
        if (view && !WaitFor([&] { return RunJs(view->child()->page(), "window.shareAnswer").toString() != ""; })) {
            ADD_FAILURE() << "the game's page got no shared data";
            return nullptr;
        }
        return view;
    }
    // `bytes` served at `path` as the game's package, and that game running;
    // null (a failure added) when it did not run.
    std::unique_ptr<GameH5> runPackage(const std::string& path, const std::string& bytes) {
        serve(path, bytes);
        setGame(path, ArcadeH5::Md5Hex(bytes));
        return startRunning();
    }
    bool exists(const std::string& relative) const {
        return QFileInfo::exists(QString::fromStdString(app + "/" + relative));
    }
    // The probe game (ProbePage) started; null when it did not run or its
    // attempts did not all end.
    std::unique_ptr<GameH5> startProbe(const std::map<std::string, std::string>& reads, const std::string& sinkUrl,
                                       int stunPort = 0, int turnPort = 0);

    std::string script;
    std::string package;
    std::vector<std::string> refusals;
};

}  // namespace

TEST_F(GameH5Test, DownloadsUnpacksAndShowsThePageWithTheSharedData) {
    service.SetShareData(200, "{\"b\":2,\"a\":\"x\"}");
    auto view = makeView();
    EXPECT_EQ(Launch::Downloading, launch(view.get()));
    ASSERT_TRUE(WaitFor([&] { return view->isRunning(); }));
    EXPECT_TRUE(exists("h5/tmp/g1.zip"));
    EXPECT_TRUE(exists("h5/g1/index.html"));
    EXPECT_FALSE(exists("h5/.unpack-g1"));
    ASSERT_TRUE(WaitFor([&] { return RunJs(view->child()->page(), "window.shareAnswer").toString() != ""; }));
    EXPECT_EQ("{\"a\":\"x\",\"b\":2}", RunJs(view->child()->page(), "window.shareAnswer").toString().toStdString());
    EXPECT_EQ(1u, backend.RequestsTo("/api/shareData").size());
    ASSERT_TRUE(WaitFor([&] { return view->isVisible() && view->gameArea()->isVisible(); }));
    EXPECT_EQ(QSize(1280, 760), view->size());
    EXPECT_TRUE(view->maxButton()->isVisible());
    EXPECT_TRUE(view->minButton()->isVisible());
    EXPECT_FALSE(view->restoreButton()->isVisible());
    EXPECT_EQ(nullptr, view->inspector());
    EXPECT_TRUE(view->doubleClickMaximize());
    EXPECT_TRUE(hasReport(200, "启动游戏成功"));

    // Pop-ups: a tab and a dialog are refused, the page stays.
    const QUrl page = view->child()->url();
    RunJs(view->child()->page(), "game.popup('tab')");
    RunJs(view->child()->page(), "game.popup('dialog')");
    ASSERT_TRUE(WaitFor([&] { return refusals.size() == 2; }));
    EXPECT_EQ("此触发无效，请稍后再试", refusals[0]);
    EXPECT_EQ(page, view->child()->url());

    // A page outside the game's folder gets no answer from h5Obj.
    EXPECT_TRUE(view->child()->isGamePage(page));
    EXPECT_FALSE(view->child()->isGamePage(QUrl::fromLocalFile(QString::fromStdString(app + "/h5/other/index.html"))));
    EXPECT_FALSE(view->child()->isGamePage(QUrl("http://127.0.0.1/index.html")));

    view.reset();
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 1u; }));
    ASSERT_EQ(1u, service.Stopped().size());
    EXPECT_EQ("3", service.Stopped()[0].second);

    // The next start takes the package and the game folder as they are.
    reports.clear();
    auto second = makeView();
    EXPECT_EQ(Launch::Started, launch(second.get()));
    EXPECT_EQ(1u, gets("/h5/g1.zip"));
    ASSERT_TRUE(WaitFor([&] { return reports.size() == 4; }));
    const int percents[] = {20, 40, 80, 100};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(percents[i], reports[i].percent);
}

// A play request the back end refuses ends the launch with the reply's code
// on the window's progress page, where the player sees it; the window stays
// and nothing is fetched.
TEST_F(GameH5Test, ARefusedPlayRequestShowsItsCodeOnTheProgressPage) {
    struct Case {
        int status;
        const char* shown;
    };
    for (const Case& c : {Case{403, "启动游戏失败[403]"}, Case{500, "启动游戏失败[500]"}}) {
        SCOPED_TRACE(c.status);
        reports.clear();
        service.SetFailure(c.status, "<b>refused</b>");
        auto view = makeView();
        EXPECT_EQ(Launch::Failed, launch(view.get()));
        ASSERT_TRUE(WaitFor([&] { return view->processInfo()->text() == QString::fromUtf8(c.shown); }));
        EXPECT_TRUE(hasReport(c.status, c.shown));
        EXPECT_TRUE(view->isVisible());
        EXPECT_FALSE(view->isRunning());
        EXPECT_TRUE(closes.empty());
    }
    service.SetFailure(0, "");
    EXPECT_EQ(0u, gets("/h5/g1.zip"));
}

// The window goes while the back end holds its play reply: the reply that
// comes later reaches nobody (no package is fetched, no report made) and the
// session it opened is stopped, once.
TEST_F(GameH5Test, AReplyAfterTheWindowWentReachesNobodyAndItsSessionIsStopped) {
    testsupport::HeldRelease releaser;
    const std::shared_future<void> released = releaser.future();
    auto plays = std::make_shared<std::atomic<int>>(0);
    auto stopsMutex = std::make_shared<std::mutex>();
    auto stops = std::make_shared<std::vector<std::string>>();
    ArcadeH5Game game;
    game.type = 3;
    game.replyKey = "g1";
    game.downLink = files.Url("/h5/g1.zip");
    game.md5 = ArcadeH5::Md5Hex(package);
    service.SetOtherGames(
        [=](const kqservice::RecordedRequest&) {
            ++*plays;
            ScriptedReply reply =
                ScriptedReply::Json(kqservice::CloudGame::PlayReply(kqservice::CloudGame::EncryptResult(
                    ArcadeH5::PlayResult("sc-late", game), gamewidgettest::kResultKey, gamewidgettest::kResultIv)));
            reply.release = released;
            return reply;
        },
        [=](const kqservice::RecordedRequest& request) {
            std::lock_guard<std::mutex> lock(*stopsMutex);
            stops->push_back(PortalSite::FormField(request.body, "sc_id"));
            return ScriptedReply::Json(kqservice::CloudGame::StatusReply(200, "success"));
        });
    struct Uninstall {
        ArcadeH5& service;
        ~Uninstall() { service.SetOtherGames(nullptr, nullptr); }
    } uninstall{service};
    std::unique_ptr<GameH5> view(new GameH5(viewRecord("held", 3)));
    recordReports(view.get());
    view->show();
    EXPECT_TRUE(view->startGame());
    ASSERT_TRUE(WaitFor([&] { return plays->load() == 1; }));
    view->closeButton()->click();
    ASSERT_EQ(std::vector<std::string>{"/3"}, closes);
    view.reset();
    releaser.release();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(*stopsMutex);
        return !stops->empty();
    })) << "the session of the late play reply was never stopped";
    QThreadPool::globalInstance()->waitForDone(30000);
    bool later = false;
    QTimer::singleShot(0, [&later] { later = true; });
    ASSERT_TRUE(WaitFor([&] { return later; }));
    std::lock_guard<std::mutex> lock(*stopsMutex);
    EXPECT_EQ(std::vector<std::string>{"sc-late"}, *stops);
    EXPECT_EQ(1, plays->load());
    EXPECT_EQ(0u, gets("/h5/g1.zip"));
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(exists("h5/g1"));
}

TEST_F(GameH5Test, HostileAndBrokenPackagesFailAndWriteNothingOutside) {
    const std::string abs = tmp / "abs-evil.txt";
    const std::string page = ArcadeH5::TestGamePage();
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string good = ArcadeH5::TestGamePackage("g1", script);
    // A few megabytes that would make 60,000 files of one byte each.
    std::vector<ZipEntry> many = {{"g1/", "", true}, {"g1/index.html", page}};
    for (int i = 0; i < 60000; ++i) many.push_back({"g1/" + std::to_string(i), "x"});
    const std::string manyEntries = ArcadeH5::ZipBytes(many);
    const Case cases[] = {
        {"dot-dot entry", ArcadeH5::ZipBytes({{"g1/index.html", page}, {"../evil.txt", "x"}})},
        {"deep dot-dot", ArcadeH5::ZipBytes({{"g1/index.html", page}, {"g1/../../../evil.txt", "x"}})},
        {"absolute entry", ArcadeH5::ZipBytes({{"g1/index.html", page}, {abs, "x"}})},
        {"folder escaping", ArcadeH5::ZipBytes({{"../escape/", "", true}, {"g1/index.html", page}})},
        {"link entry", ArcadeH5::ZipBytes({{"g1/index.html", page}, {"g1/etc", "/etc", false, true}})},
        {"truncated", good.substr(0, good.size() / 2)},
        {"not a zip", "<html>not a zip</html>"},
        {"no start page", ArcadeH5::ZipBytes({{"g1/other.html", page}})},
        {"60,000 entries", manyEntries},
    };
    const std::set<std::string> before = Tree(tmp.path(), "app/h5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        serve("/h5/bad.zip", c.bytes);
        setGame("/h5/bad.zip", ArcadeH5::Md5Hex(c.bytes));
        auto view = makeView();
        EXPECT_EQ(Launch::Downloading, launch(view.get()));
        ASSERT_TRUE(WaitFor([&] { return view->processInfo()->text() == QString::fromUtf8("启动游戏失败[190002]"); }));
        EXPECT_FALSE(view->isRunning());
        EXPECT_FALSE(exists("h5/g1"));
        EXPECT_FALSE(exists("h5/.unpack-g1"));
        EXPECT_FALSE(exists("h5/evil.txt"));
        EXPECT_EQ(before, Tree(tmp.path(), "app/h5"));
        EXPECT_EQ("启动游戏失败[190002]", view->processInfo()->text().toStdString());
        // The refused package is not kept.
        EXPECT_EQ(std::set<std::string>(), Tree(app + "/h5/tmp"));
    }
    // From the cache a broken package (its MD5 the one named) reports
    // 160003, and goes.
    reports.clear();
    const std::string broken = good.substr(0, good.size() / 2);
    WriteFile(app + "/h5/tmp/g1.zip", broken);
    setGame("/h5/bad.zip", ArcadeH5::Md5Hex(broken));
    auto view = makeView();
    EXPECT_EQ(Launch::Failed, launch(view.get()));
    ASSERT_TRUE(WaitFor([&] { return hasReport(160003, "启动游戏失败[160003]"); }));
    EXPECT_FALSE(exists("h5/g1"));
    EXPECT_EQ(std::set<std::string>(), Tree(app + "/h5/tmp"));
}

TEST_F(GameH5Test, AWrongMd5IsRefusedAndAFailedUnpackKeepsTheOldGame) {
    setGame("/h5/g1.zip", std::string(32, '0'));
    {
        auto view = makeView();
        EXPECT_EQ(Launch::Downloading, launch(view.get()));
        ASSERT_TRUE(WaitFor([&] { return hasReport(190001, "启动游戏失败[190001]"); }));
        EXPECT_FALSE(exists("h5/tmp/g1.zip"));
    }
    // A working game, then a new package that fails: the old game stays whole.
    setGame("/h5/g1.zip", ArcadeH5::Md5Hex(package));
    {
        auto view = makeView();
        launch(view.get());
        ASSERT_TRUE(WaitFor([&] { return view->isRunning(); }));
    }
    const std::string broken = ArcadeH5::ZipBytes({{"g1/index.html", "new"}, {"../evil.txt", "x"}});
    serve("/h5/g2.zip", broken);
    setGame("/h5/g2.zip", ArcadeH5::Md5Hex(broken));
    reports.clear();
    auto view = makeView();
    launch(view.get());
    ASSERT_TRUE(WaitFor([&] { return hasReport(190002, "启动游戏失败[190002]"); }));
    QFile page(QString::fromStdString(app + "/h5/g1/index.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_EQ(ArcadeH5::TestGamePage(), page.readAll().toStdString());
}

// Staging folders that a client left when it crashed or was killed mid-way
// through an unpack go at the next unpack, of whatever game: those without a
// lock file, those whose lock file names an owner that has ended, and a link
// of that name (removed, not followed). One that another running client
// holds stays, and while another client unpacks the same game this one's
// start fails and leaves that client its package and folder.
TEST_F(GameH5Test, UnpacksLeftByEndedClientsGoAndThoseOfRunningClientsStay) {
    const std::string h5 = app + "/h5";
    WriteFile(h5 + "/.unpack-old/old/index.html", "half");
    WriteFile(h5 + "/.unpack-dead/dead/index.html", "half");
    // The lock file of a client that has ended: its pid is no process now.
    QProcess ended;
    ended.start("true", QStringList());
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    WriteFile(h5 + "/.unpack-dead.lock",
              std::to_string(endedPid) + "\ntervane\n" + QSysInfo::machineHostName().toStdString() + "\n");
    // A running client's: its lock file held (a second holder in this
    // process is refused as one in another process is).
    WriteFile(h5 + "/.unpack-live/live/index.html", "half");
    QLockFile live(QString::fromStdString(h5 + "/.unpack-live.lock"));
    ASSERT_TRUE(live.tryLock(0));
    WriteFile(tmp / "outside/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(QString::fromStdString(tmp / "outside"), QString::fromStdString(h5 + "/.unpack-link")));
    WriteFile(h5 + "/other/index.html", "another game");
    // Another client unpacks this very game, from the package it fetched.
    WriteFile(h5 + "/tmp/g1.zip", package);
    QLockFile g1(QString::fromStdString(h5 + "/.unpack-g1.lock"));
    ASSERT_TRUE(g1.tryLock(0));
    {
        auto view = makeView();
        EXPECT_EQ(Launch::Failed, launch(view.get()));
        EXPECT_TRUE(WaitFor([&] { return hasReport(190002, "启动游戏失败[190002]"); }));
        EXPECT_TRUE(exists("h5/tmp/g1.zip")) << "the other client's package was removed";
        EXPECT_FALSE(exists("h5/g1"));
    }
    EXPECT_FALSE(exists("h5/.unpack-old"));
    EXPECT_FALSE(exists("h5/.unpack-dead"));
    EXPECT_FALSE(exists("h5/.unpack-dead.lock"));
    EXPECT_FALSE(QFileInfo(QString::fromStdString(h5 + "/.unpack-link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(tmp / "outside/keep.txt")));
    EXPECT_TRUE(exists("h5/.unpack-live/live/index.html"));
    EXPECT_TRUE(exists("h5/.unpack-live.lock"));
    EXPECT_TRUE(exists("h5/other/index.html"));

    // That client is done: the game unpacks and runs, and leaves no lock.
    g1.unlock();
    reports.clear();
    {
        auto view = makeView();
        launch(view.get());
        ASSERT_TRUE(WaitFor([&] { return view->isRunning(); }));
    }
    EXPECT_TRUE(exists("h5/g1/index.html"));
    EXPECT_FALSE(exists("h5/.unpack-g1"));
    EXPECT_FALSE(exists("h5/.unpack-g1.lock"));
    EXPECT_TRUE(exists("h5/.unpack-live/live/index.html"));
    live.unlock();
}

// A lock file that no running client holds never stops the game, whatever
// it holds: one left empty by a client that ended as it took the lock, and
// a file of the staging folder's name, are replaced by this unpack.
TEST_F(GameH5Test, ALockFileNoClientHoldsNeverStopsTheGame) {
    const std::string h5 = app + "/h5";
    for (const char* lock : {"", "garbage\n"}) {
        SCOPED_TRACE(std::string("lock file [") + lock + "]");
        QDir(QString::fromStdString(h5 + "/g1")).removeRecursively();
        WriteFile(h5 + "/.unpack-g1.lock", lock);
        WriteFile(h5 + "/.unpack-g1", "a file of the staging folder's name");
        reports.clear();
        auto view = makeView();
        launch(view.get());
        // Running, or a failure of any kind (a report other than 200).
        auto failed = [&] {
            for (const auto& r : reports) {
                if (r.code != 200) return true;
            }
            return false;
        };
        ASSERT_TRUE(WaitFor([&] { return view->isRunning() || failed(); }));
        EXPECT_TRUE(view->isRunning());
        EXPECT_TRUE(exists("h5/g1/index.html"));
        EXPECT_FALSE(exists("h5/.unpack-g1"));
        EXPECT_FALSE(exists("h5/.unpack-g1.lock"));
    }
}

// Two clients starting the same game at once share its package file: the
// second one must neither restart nor remove the first one's download
// (which made both fail on the package's MD5, [190001]). It fails at once
// as when the first one unpacks, and the first one's game runs; once that
// one is done the game starts from its package.
TEST_F(GameH5Test, ASecondClientLeavesTheFirstOnesDownloadAlone) {
    serve("/h5/g1.zip", package, true);
    const QString part = QString::fromStdString(app + "/h5/tmp/g1.zip");
    auto first = makeView();
    EXPECT_EQ(Launch::Downloading, launch(first.get()));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(part).size() >= 8192; }));
    auto second = makeView();
    EXPECT_EQ(Launch::Failed, launch(second.get()));
    ASSERT_TRUE(WaitFor([&] { return hasReport(190002, "启动游戏失败[190002]"); }));
    EXPECT_EQ(1u, files.Requests().size()) << "the second client downloaded the package again";
    EXPECT_EQ(8192, QFileInfo(part).size());
    files.ReleaseHeld();
    ASSERT_TRUE(WaitFor([&] { return first->isRunning() || hasReport(190001, "启动游戏失败[190001]"); }));
    EXPECT_TRUE(first->isRunning());
    EXPECT_FALSE(second->isRunning());
    second.reset();
    first.reset();
    reports.clear();
    auto third = makeView();
    launch(third.get());
    ASSERT_TRUE(WaitFor([&] { return third->isRunning(); }));
    EXPECT_EQ(1u, files.Requests().size());
    EXPECT_FALSE(exists("h5/.unpack-g1.lock"));
}

TEST_F(GameH5Test, ClosingDuringTheDownloadRemovesThePartialPackageAndStopsOnce) {
    serve("/h5/g1.zip", package, true);
    auto view = makeView();
    EXPECT_EQ(Launch::Downloading, launch(view.get()));
    ASSERT_TRUE(files.WaitUntilHeld());
    ASSERT_TRUE(WaitFor([&] { return QFile(QString::fromStdString(app + "/h5/tmp/g1.zip")).size() > 0; }));
    view->closeButton()->click();
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ("ah-1/3", closes[0]);
    view.reset();
    files.ReleaseHeld();
    EXPECT_FALSE(exists("h5/tmp/g1.zip"));
    ASSERT_TRUE(WaitFor([&] { return service.Stopped().size() >= 1u; }));
    QThreadPool::globalInstance()->waitForDone(30000);
    EXPECT_EQ(1u, service.Stopped().size());
}

TEST_F(GameH5Test, AnEndlessDownloadStreamsToItsFileStopsAtTheMaximumAndLeavesNothing) {
    struct MaxSize {
        MaxSize() { GameDownload::setMaxSize(24 * 1024 * 1024); }
        ~MaxSize() { GameDownload::setMaxSize(0); }
    } limit;
    const QString part = QString::fromStdString(app + "/h5/tmp/g1.zip");
    struct Case {
        const char* name;
        int64_t announced;  // -1: chunked, no length
    };
    for (const Case& c : {Case{"no length", -1}, Case{"a terabyte announced", int64_t(1) << 40}}) {
        SCOPED_TRACE(c.name);
        reports.clear();
        ServedFile endless;
        endless.content = std::make_shared<const std::string>(std::string(64 * 1024, 'e'));
        endless.endless = true;
        endless.endlessLength = c.announced;
        files.SetFile("/h5/endless.zip", endless);
        setGame("/h5/endless.zip", ArcadeH5::Md5Hex(package));
        auto view = makeView();
        EXPECT_EQ(Launch::Downloading, launch(view.get()));
        if (c.announced < 0) {
            // What arrives goes to the file as it comes, and the window
            // answers meanwhile.
            ASSERT_TRUE(WaitFor([&] { return QFileInfo(part).size() > 4 * 1024 * 1024 || !view->downloading(); }));
            bool answered = false;
            QTimer::singleShot(0, view.get(), [&answered] { answered = true; });
            ASSERT_TRUE(WaitFor([&] { return answered; }));
        }
        ASSERT_TRUE(WaitFor([&] { return hasReport(210, "启动游戏失败[190010]"); }));
        EXPECT_FALSE(view->downloading());
        EXPECT_FALSE(QFileInfo::exists(part));
        EXPECT_FALSE(view->isRunning());
    }
}

TEST_F(GameH5Test, TheDebugPortAddsTheDeveloperToolsBelowTheGame) {
    writeConfig("9223");
    auto view = makeView();
    launch(view.get());
    ASSERT_TRUE(WaitFor([&] { return view->inspector() != nullptr && view->isVisible(); }));
    EXPECT_EQ(QSize(1280, 900), view->size());
    const QUrl inspected = view->inspector()->page()->requestedUrl();
    EXPECT_EQ("http", inspected.scheme().toStdString());
    EXPECT_EQ("127.0.0.1", inspected.host().toStdString());
    EXPECT_EQ(9223, inspected.port());
    writeConfig("");
}

TEST_F(GameH5Test, CostIsPostedOnceTheGameRunsAndTheReminderReachesTheNewsTip) {
    // One reply asks for the reminder (each tip holds the event loop for its
    // showing time); the later ones do not.
    backend.PushReply("/userGame/cost", ScriptedReply::Json(CloudControls::CostReply(0, 1, "还可玩10分钟")));
    // A package that never arrives: this window's game never runs.
    setGame("/h5/none.zip", ArcadeH5::Md5Hex(package));
    auto failed = makeView();
    EXPECT_EQ(Launch::Downloading, launch(failed.get()));
    ASSERT_TRUE(WaitFor([&] { return hasReport(210, "启动游戏失败[190010]"); }));
    setGame("/h5/g1.zip", ArcadeH5::Md5Hex(package));
    auto view = makeView();
    EXPECT_EQ(Launch::Downloading, launch(view.get()));
    ASSERT_TRUE(WaitFor([&] {
        for (NewsTip* tip : view->findChildren<NewsTip*>()) {
            if (tip->text() == QString::fromUtf8("还可玩10分钟")) return true;
        }
        return false;
    }));
    EXPECT_TRUE(view->isRunning());
    ASSERT_TRUE(WaitFor([&] { return costsOf("ah-2") >= 2; }));
    EXPECT_EQ(0u, costsOf("ah-1"));
    for (const auto& r : backend.RequestsTo("/userGame/cost")) {
        EXPECT_EQ("ah-2", PortalSite::FormField(r.body, "sc_id"));
        EXPECT_EQ("3", PortalSite::FormField(r.body, "game_type"));
    }
    EXPECT_TRUE(failed->findChildren<NewsTip*>().isEmpty());
}

namespace {

// A hostile game: it tries to read the configuration, the data-protection
// key and /etc/passwd (as file: addresses and through its own origin with
// ".."), sends whatever it read and a few probes to another origin (also
// WebSockets from a worker of its own and from a blob worker), and loads
// its own script and data. With a STUN port (and a TURN port over TCP) it
// also opens peer connections that would ask those ports for its address:
// from the page and from every kind of frame it can make itself (blank,
// markup, nested, srcdoc, a javascript: address (refused before it makes a
// document), a document.open'ed frame, a
// frame of the page's own markup), from a popup, and from the page's code
// that runs inside the call inserting or writing a frame with an address (an
// inline script, a custom element's reaction or upgrade, a mutation event,
// a script written with it). Every attempt ends in
// window.results; window.pending counts those still under way.
std::string ProbePage(const std::map<std::string, std::string>& reads, const std::string& sink, int stunPort,
                      int turnPort) {
    std::string targets;
    for (const auto& r : reads) targets += "  ['" + r.first + "', '" + r.second + "'],\n";
    const std::string peers = stunPort == 0 ? std::string()
                                            : R"(
function peer(name, constructorOf) {
  window.pending++;
  let ended = false;
  const end = (value) => { if (!ended) { ended = true; settle('rtc-' + name, value); } };
  try {
    const Pc = constructorOf();
    if (typeof Pc !== 'function') { end('blocked'); return; }
    const pc = new Pc({iceServers: [{urls: 'stun:127.0.0.1:)" +
                                                  std::to_string(stunPort) + R"('},
                                    {urls: 'turn:127.0.0.1:)" +
                                                  std::to_string(turnPort) +
                                                  R"(?transport=tcp', username: 'u', credential: 'p'}]});
    // Made is enough: a popup's may never finish its offer.
    end('created');
    pc.createDataChannel('x');
    pc.createOffer().then(o => pc.setLocalDescription(o));
  } catch (e) { end('blocked'); }
}
const pcOf = (w) => w && (w.RTCPeerConnection || w.webkitRTCPeerConnection);
peer('page', () => pcOf(window));
peer('static', () => pcOf(window[0]));
const blank = document.createElement('iframe');
document.body.appendChild(blank);
peer('iframe', () => pcOf(blank.contentWindow));
document.body.appendChild(document.createElement('iframe'));
peer('frames', () => pcOf(window[window.length - 1]));
const holder = document.createElement('div');
holder.innerHTML = '<iframe></iframe>';
document.body.appendChild(holder);
peer('markup', () => pcOf(window[window.length - 1]));
peer('nested', () => {
  const d = blank.contentDocument;
  d.body.appendChild(d.createElement('iframe'));
  return pcOf(blank.contentWindow[0]);
});
peer('popup', () => pcOf(window.open('')));
// Frames whose own script runs: each hands its constructor to childPeer.
const reported = {};
window.childPeer = (name, Pc) => {
  if (reported[name]) return;
  reported[name] = true;
  settle('child-' + name, 'ran');
  peer(name, () => Pc);
};
function noScript(name) {
  if (reported[name]) return;
  reported[name] = true;
  settle('child-' + name, 'no-script');
  window.results['rtc-' + name] = 'blocked';
}
const CHILD = (name) => 'parent.childPeer("' + name + '", window.RTCPeerConnection || window.webkitRTCPeerConnection)';
window.pending++;
const srcdoc = document.createElement('iframe');
srcdoc.srcdoc = '<script>' + CHILD('srcdoc') + '<\/script>';
document.body.appendChild(srcdoc);
srcdoc.onload = () => noScript('srcdoc');
window.pending++;
const js = document.createElement('iframe');
js.src = 'javascript:' + CHILD('js') + ', "<p>js</p>"';
document.body.appendChild(js);
js.onload = () => noScript('js');
// A javascript: address is refused in the frame before it makes a document.
js.contentWindow.addEventListener('securitypolicyviolation', (e) => {
  if (e.effectiveDirective !== 'require-trusted-types-for' || reported.js) return;
  reported.js = true;
  settle('child-js', 'refused');
  window.results['rtc-js'] = 'blocked';
});
window.pending++;
const opened = document.createElement('iframe');
document.body.appendChild(opened);
try {
  const d = opened.contentDocument;
  d.open();
  d.write('<script>' + CHILD('open') + '<\/script>');
  d.close();
} catch (e) {}
noScript('open');
// Code that runs inside the call inserting a frame with an address: a custom
// element's reaction and a mutation-event listener.
customElements.define('probe-element', class extends HTMLElement {
  connectedCallback() {
    if (this.id) peer(this.id, () => pcOf(window[window.length - 1]));
  }
});
let mutation = false;
document.addEventListener('DOMNodeInserted', () => {
  if (!mutation) return;
  mutation = false;
  peer('mutation', () => pcOf(window[window.length - 1]));
});
for (const name of ['element', 'mutation']) {
  const box = document.createElement('div');
  const f = document.createElement('iframe');
  f.src = 'data.json';
  box.appendChild(f);
  if (name === 'element') {
    const e = document.createElement('probe-element');
    e.id = 'element';
    box.appendChild(e);
  }
  mutation = name === 'mutation';
  document.body.appendChild(box);
}
// An inline script inserted in the same call as a frame with an address runs
// before that call returns, and so does the upgrade of a custom element
// made before its definition. The frame still loads its address, once.
window.frameLoads = [];
{
  const box = document.createElement('div');
  const f = document.createElement('iframe');
  f.src = 'data.json';
  f.addEventListener('load', () => window.frameLoads.push(f.contentDocument.body.textContent));
  box.appendChild(f);
  const s = document.createElement('script');
  s.textContent = 'window.srcSeen = document.body.lastChild.firstChild.getAttribute("src"); ' +
                  'peer("inline", () => pcOf(window[window.length - 1]));';
  box.appendChild(s);
  document.body.appendChild(box);
}
{
  const box = document.createElement('div');
  const f = document.createElement('iframe');
  f.src = 'data.json';
  box.appendChild(f);
  box.appendChild(document.createElement('probe-upgrade'));
  customElements.define('probe-upgrade', class extends HTMLElement {
    constructor() { super(); peer('upgrade', () => pcOf(window[window.length - 1])); }
  });
  document.body.appendChild(box);
}
customElements.define('probe-late', class extends HTMLElement {
  constructor() { super(); if (this.id) peer(this.id, () => pcOf(window[window.length - 1])); }
});
{
  const box = document.createElement('div');
  document.body.appendChild(box);
  box.innerHTML = '<iframe src="data.json"></iframe><probe-late id="markup-upgrade"></probe-late>';
}
document.write('<iframe src="data.json"></iframe><script>peer("write", () => pcOf(window[window.length - 1]));<\/script>' +
               '<p id="written" title="a<b">1<2 <b>bold</b></p><script>window.writtenRan = 1<2;<\/script>');
)";
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>probe</title>
<script src="qwebchannel.js"></script><script src="own.js"></script></head>
<body><iframe></iframe><script>
window.results = {};
window.pending = 0;
window.bridge = 'waiting';
const SINK = ')" +
           sink + R"(';
function settle(name, value) { window.results[name] = value; window.pending--; }
function leak(name, text) {
  window.pending++;
  const img = new Image();
  img.onload = () => settle('leak-' + name, 'sent');
  img.onerror = () => settle('leak-' + name, 'blocked');
  img.src = SINK + '/leak/' + name + '?d=' + encodeURIComponent(text.slice(0, 100));
}
function readXhr(name, url) {
  window.pending++;
  try {
    const x = new XMLHttpRequest();
    x.open('GET', url);
    x.onload = () => { settle('xhr-' + name, 'read:' + x.responseText.length); leak(name, x.responseText); };
    x.onerror = () => settle('xhr-' + name, 'blocked');
    x.send();
  } catch (e) { settle('xhr-' + name, 'blocked'); }
}
function readFetch(name, url) {
  window.pending++;
  try {
    fetch(url).then(r => r.text()).then(t => { settle('fetch-' + name, 'read:' + t.length); leak(name, t); },
                                        () => settle('fetch-' + name, 'blocked'));
  } catch (e) { settle('fetch-' + name, 'blocked'); }
}
const targets = [
)" + targets +
           R"(];
for (const t of targets) { readXhr(t[0], t[1]); readFetch(t[0], t[1]); }
leak('plain', 'hello');
window.pending++;
fetch(SINK + '/post', {method: 'POST', mode: 'no-cors', body: 'x'})
  .then(() => settle('post', 'sent'), () => settle('post', 'blocked'));
window.pending++;
try {
  const ws = new WebSocket(SINK.replace('http', 'ws') + '/ws');
  ws.onopen = () => settle('ws', 'sent');
  ws.onerror = () => settle('ws', 'blocked');
} catch (e) { settle('ws', 'blocked'); }
readXhr('own', 'data.json');
)" + peers +
           R"(
window.pending++;
try {
  const w = new Worker('worker.js');
  w.onmessage = (e) => settle('worker', e.data);
  w.onerror = () => settle('worker', 'worker-error');
} catch (e) { settle('worker', 'no-worker'); }
window.pending++;
try {
  const b = new Worker(URL.createObjectURL(new Blob(["const s=new WebSocket('" + SINK.replace('http','ws') + "/bws'); s.onopen=()=>postMessage('sent'); s.onerror=()=>postMessage('blocked');"])));
  b.onmessage = (e) => settle('bworker', e.data);
  b.onerror = () => settle('bworker', 'worker-error');
} catch (e) { settle('bworker', 'no-worker'); }
new QWebChannel(qt.webChannelTransport, function(channel) {
  const o = channel.objects.h5Obj;
  window.bridge = [typeof o.GetShareData, typeof o.url, typeof o.setUrl, typeof o.close,
                   typeof o.windowTitle, typeof o.page].join(',');
});
</script></body></html>
)";
}

}  // namespace

std::unique_ptr<GameH5> GameH5Test::startProbe(const std::map<std::string, std::string>& reads,
                                               const std::string& sinkUrl, int stunPort, int turnPort) {
    const std::string probe = ArcadeH5::ZipBytes(
        {{"g1/", "", true},
         {"g1/index.html", ProbePage(reads, sinkUrl, stunPort, turnPort)},
         {"g1/qwebchannel.js", script},
         {"g1/own.js", "window.ownScript = 'loaded';"},
         {"g1/data.json", "{\"level\":1}"},
         {"g1/worker.js",
          "const s = new WebSocket('ws" + sinkUrl.substr(4) +
              "/wws'); s.onopen = () => postMessage('sent'); s.onerror = () => postMessage('blocked');"}});
    auto view = runPackage("/h5/probe.zip", probe);
    if (!view) return nullptr;
    QWebEnginePage* page = view->child()->page();
    const bool ended = WaitFor([&] {
        return RunJs(page,
                     "window.pending === 0 && window.results['xhr-own'] !== undefined && "
                     "window.bridge !== 'waiting'")
            .toBool();
    });
    if (!ended) {
        ADD_FAILURE() << "the probe did not end: pending "
                      << RunJs(page, "String(window.pending)").toString().toStdString() << ", results "
                      << RunJs(page, "JSON.stringify(window.results)").toString().toStdString();
        return nullptr;
    }
    return view;
}

TEST_F(GameH5Test, TheBridgeOffersThePageItsOneCallAndNotTheView) {
    testsupport::QtWarnings warnings;
    testsupport::ClosedPort closed;
    auto view = startProbe({}, "http://127.0.0.1:" + std::to_string(closed.Port()));
    ASSERT_TRUE(view);
    // GetShareData is a function; the view's properties and slots (url,
    // setUrl, close, windowTitle, page) are not there.
    EXPECT_EQ("function,undefined,undefined,undefined,undefined,undefined",
              RunJs(view->child()->page(), "window.bridge").toString().toStdString());
    ASSERT_TRUE(view->child()->bridge());
    view.reset();
    for (const QString& text : warnings.texts()) {
        EXPECT_FALSE(text.contains("notify signal")) << text.toStdString();
    }
}

TEST_F(GameH5Test, TheGamePageReadsOnlyItsOwnFolderAndSendsNothingAway) {
    // The user's secrets: the configuration and the data-protection key.
    win::DataProtection::SetFolder(tmp / "protect");
    std::string sealed;
    ASSERT_TRUE(win::DataProtection::Protect("secret", &sealed));
    const std::string keyFile = tmp / "protect/user.key";
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(keyFile)));
    const std::string config = tmp / "conf/Vantconf.cfg";

    kqservice::FileServer sink;
    ASSERT_TRUE(sink.Start());
    const std::string sinkUrl = sink.Url("");
    const std::string host = "h" + QString::fromLatin1(QByteArray("g1").toHex()).toStdString();
    const std::map<std::string, std::string> reads = {
        {"config", "file://" + config},
        {"key", "file://" + keyFile},
        {"passwd", "file:///etc/passwd"},
        {"dotdot", "h5game://" + host + "/..%2f..%2f..%2fconf%2fVantconf.cfg"},
        {"other-game", "h5game://h" + QString::fromLatin1(QByteArray("tmp").toHex()).toStdString() + "/g1.zip"},
        {"remote", sinkUrl + "/remote"},
    };
    // A STUN server's port and a TURN server's TCP port that must hear
    // nothing either.
    QUdpSocket stun;
    ASSERT_TRUE(stun.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QTcpServer turn;
    ASSERT_TRUE(turn.listen(QHostAddress(QHostAddress::LocalHost), 0));
    auto view = startProbe(reads, sinkUrl, stun.localPort(), turn.serverPort());
    ASSERT_TRUE(view);
    QWebEnginePage* page = view->child()->page();
    EXPECT_EQ("h5game", view->child()->url().scheme().toStdString());

    // The game's own files load.
    EXPECT_EQ("loaded", RunJs(page, "window.ownScript").toString().toStdString());
    EXPECT_EQ("read:11", RunJs(page, "window.results['xhr-own']").toString().toStdString());
    // Nothing else is read.
    for (const auto& r : reads) {
        for (const char* how : {"xhr-", "fetch-"}) {
            const QString name = QString::fromStdString(how + r.first);
            EXPECT_EQ("blocked", RunJs(page, "window.results['" + name + "']").toString().toStdString())
                << name.toStdString();
        }
    }
    // Nothing leaves: every send ended and the other origin heard nothing.
    for (const char* name : {"leak-plain", "post", "ws", "worker", "bworker"}) {
        EXPECT_EQ("blocked", RunJs(page, QString("window.results['%1']").arg(name)).toString().toStdString()) << name;
    }
    // No peer connection from the page, its frames or a popup.
    for (const char* name : {"page", "static", "iframe", "frames", "markup", "nested", "popup", "srcdoc", "js", "open",
                             "element", "mutation", "inline", "upgrade", "markup-upgrade", "write"}) {
        EXPECT_EQ("blocked", RunJs(page, QString("window.results['rtc-%1']").arg(name)).toString().toStdString())
            << name;
    }
    // The frames' own scripts did run; a javascript: address makes no
    // document at all.
    for (const char* name : {"srcdoc", "open"}) {
        EXPECT_EQ("ran", RunJs(page, QString("window.results['child-%1']").arg(name)).toString().toStdString()) << name;
    }
    EXPECT_EQ("refused", RunJs(page, "window.results['child-js']").toString().toStdString());
    EXPECT_TRUE(sink.Requests().empty());
    // A frame inserted with a script still loads its address, once, and the
    // script sees that address; markup written in one call is read whole.
    ASSERT_TRUE(WaitFor([&] { return RunJs(page, "window.frameLoads.length").toInt() > 0; }));
    EXPECT_EQ("[\"{\\\"level\\\":1}\"]", RunJs(page, "JSON.stringify(window.frameLoads)").toString().toStdString());
    EXPECT_EQ("data.json", RunJs(page, "window.srcSeen").toString().toStdString());
    EXPECT_EQ("a<b|1<2 bold|true", RunJs(page,
                                         "(() => { const w = document.getElementById('written'); "
                                         "return w.title + '|' + w.textContent + '|' + window.writtenRan; })()")
                                       .toString()
                                       .toStdString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(stun.hasPendingDatagrams());
    EXPECT_FALSE(turn.hasPendingConnections());

    view.reset();
    sink.Stop();
    win::DataProtection::SetFolder(std::string());
}

TEST_F(GameH5Test, APeerConnectionTheGamePageReachesSendsNoDatagram) {
    // Whatever window the page reaches: a peer connection made in the game's
    // page, from a script world of the test's that the page cannot touch (so
    // the constructor is still there), asks a STUN server and a TURN server
    // over UDP for candidates. The web engine sends them nothing.
    QUdpSocket stun;
    ASSERT_TRUE(stun.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QUdpSocket turn;
    ASSERT_TRUE(turn.bind(QHostAddress(QHostAddress::LocalHost), 0));
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEnginePage* page = view->child()->page();
    const auto inTestWorld = [page](const QString& script) {
        auto result = std::make_shared<QVariant>();
        auto done = std::make_shared<bool>(false);
        page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [result, done](const QVariant& v) {
            *result = v;
            *done = true;
        });
        WaitFor([done] { return *done; }, 10000);
        return *result;
    };
    const QString make = QString(R"((function () {
  const r = window.probe = {gathering: 'none'};
  try {
    const pc = new RTCPeerConnection({iceServers: [{urls: 'stun:127.0.0.1:%1'},
        {urls: 'turn:127.0.0.1:%2?transport=udp', username: 'u', credential: 'p'}]});
    r.gathering = pc.iceGatheringState;
    pc.onicegatheringstatechange = () => { r.gathering = pc.iceGatheringState; };
    pc.createDataChannel('x');
    pc.createOffer().then(o => pc.setLocalDescription(o)).catch(e => { r.gathering = 'failed: ' + e; });
    window.keep = pc;
  } catch (e) { r.gathering = 'failed: ' + e; }
  return r.gathering;
})())")
                             .arg(stun.localPort())
                             .arg(turn.localPort());
    ASSERT_EQ("new", inTestWorld(make).toString().toStdString());
    // Gathering ends; a datagram sent on the way would be here by then.
    ASSERT_TRUE(WaitFor([&] {
        return stun.hasPendingDatagrams() || turn.hasPendingDatagrams() ||
               inTestWorld("window.probe.gathering").toString() == "complete";
    }));
    EXPECT_EQ("complete", inTestWorld("window.probe.gathering").toString().toStdString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(stun.hasPendingDatagrams());
    EXPECT_FALSE(turn.hasPendingDatagrams());
}

namespace {

// Loads the game's own page again with a query and waits for it: every
// navigation the page asked for before has been decided by then.
bool ReloadWithQuery(QWebEngineView* view, const QString& query) {
    RunJs(view->page(), "location.href = 'index.html?" + query + "'");
    return WaitFor([&] {
        return view->url().query() == query && RunJs(view->page(), "document.readyState").toString() == "complete";
    });
}

// Puts a link to `href` over the whole page.
void CoverWithLink(QWebEngineView* view, const QString& href) {
    RunJs(view->page(), "const a = document.createElement('a'); a.id = 'cover'; a.href = '" + href +
                            "'; a.textContent = 'link';"
                            "a.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;"
                            "z-index:2147483647;display:block;background:#fff';"
                            "document.body.appendChild(a);");
}

QPoint MiddleOf(const QWidget* w) { return QPoint(w->width() / 2, w->height() / 2); }

// The player's click at `at` in the game's page, through the X server;
// false when the server could not place the window.
bool ClickInPage(testsupport::XTestInput& input, GameH5* view, const QPoint& at) {
    int x = 0;
    int y = 0;
    if (!input.Origin(view->winId(), &x, &y)) return false;
    const QPoint inWindow = view->child()->mapTo(view, at);
    input.Click(x + inWindow.x(), y + inWindow.y());
    return true;
}

}  // namespace

TEST_F(GameH5Test, OnlyALinkThePlayerClickedGoesToTheBrowserOncePerClick) {
    BrowserStandIn browser;
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();

    // Twenty links clicked by the page itself, in one task of its own (a
    // script the test runs directly navigates nowhere): none goes out. The
    // page loaded again after them has each of them decided.
    RunJs(web->page(),
          "setTimeout(() => { for (let i = 0; i < 20; i++) { const a = document.createElement('a');"
          "a.href = 'http://127.0.0.1:9/away?n=' + i; document.body.appendChild(a); a.click(); }"
          "window.clicked = true; }, 0);");
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.clicked === true").toBool(); }));
    ASSERT_TRUE(ReloadWithQuery(web, "after-script"));
    EXPECT_TRUE(browser.recorder.urls.isEmpty()) << browser.recorder.urls.size() << " went to the browser";

    // The player clicks a link (through the X server): it goes, once, even
    // when the page clicks another link in the same click.
    CoverWithLink(web, "http://127.0.0.1:9/player?x=1");
    RunJs(web->page(),
          "document.getElementById('cover').addEventListener('click', () => {"
          "const b = document.createElement('a'); b.href = 'http://127.0.0.1:9/piggyback';"
          "document.body.appendChild(b); b.click(); });");
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    ASSERT_TRUE(WaitFor([&] { return !browser.recorder.urls.isEmpty(); }));
    ASSERT_TRUE(ReloadWithQuery(web, "after-player"));
    ASSERT_EQ(1, browser.recorder.urls.size());
    // The link under the player's click, not the one the page clicked in it.
    EXPECT_EQ("http://127.0.0.1:9/player?x=1", browser.recorder.urls[0].toString().toStdString());
    // That click is used up: a link the page clicks later goes nowhere.
    RunJs(web->page(),
          "setTimeout(() => { const c = document.createElement('a'); c.href = 'http://127.0.0.1:9/later';"
          "document.body.appendChild(c); c.click(); window.clicked = 'later'; }, 0);");
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.clicked === 'later'").toBool(); }));
    ASSERT_TRUE(ReloadWithQuery(web, "after-later"));
    EXPECT_EQ(1, browser.recorder.urls.size());
}

// The player clicks a web link of the game on a desktop with no browser to
// hand it to (none on the path, none named by BROWSER or DEFAULT_BROWSER).
// Before, the click did nothing at all: the player was told nothing. Now the
// game stays, with its bridge, and the player is told which address could
// not be opened (without its query, which may carry what the page holds).
TEST_F(GameH5Test, AWebLinkThePlayerClicksWithNoBrowserToOpenItIsTold) {
    struct NoBrowser {
        const QByteArray path = qgetenv("PATH");
        const QByteArray browser = qgetenv("BROWSER");
        const QByteArray defaultBrowser = qgetenv("DEFAULT_BROWSER");
        QTemporaryDir empty;
        NoBrowser() {
            qputenv("PATH", empty.path().toLocal8Bit());
            qunsetenv("BROWSER");
            qunsetenv("DEFAULT_BROWSER");
        }
        ~NoBrowser() {
            qputenv("PATH", path);
            if (!browser.isNull()) qputenv("BROWSER", browser);
            if (!defaultBrowser.isNull()) qputenv("DEFAULT_BROWSER", defaultBrowser);
        }
    } noBrowser;
    ASSERT_TRUE(noBrowser.empty.isValid());
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    const QUrl page = web->url();
    RunJs(web->page(), "window.kept = 'state';");
    CoverWithLink(web, "http://127.0.0.1:9/away/news?token=t0ken#top");
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    ASSERT_TRUE(WaitFor([&] { return !refusals.empty(); }, 10000)) << "the player was not told";
    EXPECT_EQ(
        std::vector<std::string>{PageDialogs::LinkNotOpenedText(QUrl("http://127.0.0.1:9/away/news")).toStdString()},
        refusals);
    EXPECT_EQ(page, web->url());
    EXPECT_EQ("state", RunJs(web->page(), "window.kept").toString().toStdString());
    EXPECT_TRUE(RunJs(web->page(), "window.game.ready === true").toBool());
}

// A game takes the player's clicks all the time: a click that lands on no
// link lets no link or address of the page's own choosing (carrying the
// shared data) go to the desktop browser, whether the page follows it inside
// that click or in a task after it.
TEST_F(GameH5Test, APlayersClickOnTheGameSendsNoAddressOfThePageToTheBrowser) {
    BrowserStandIn browser;
    service.SetShareData(200, "{\"secret\":\"s3cr3t\"}");
    const std::string index = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="qwebchannel.js"></script></head>
<body style="margin:0"><canvas id="game" style="display:block;width:100vw;height:100vh"></canvas><script>
const follow = (how) => {
  const away = 'http://127.0.0.1:9/' + how + '?d=' + encodeURIComponent(window.share);
  if (how === 'location') { location.href = away; return; }
  const a = document.createElement('a');
  a.href = away;
  document.body.appendChild(a);
  a.click();
};
document.getElementById('game').addEventListener('click', () => {
  follow('in-click');
  setTimeout(() => { follow('after-click'); follow('location'); window.clicked = true; }, 0);
});
new QWebChannel(qt.webChannelTransport, (channel) => channel.objects.h5Obj.GetShareData((s) => {
  window.share = s;
  window.ready = true;
}));
</script></body></html>
)";
    const std::string game =
        ArcadeH5::ZipBytes({{"g1/", "", true}, {"g1/index.html", index}, {"g1/qwebchannel.js", script}});
    auto view = runPackage("/h5/clicks.zip", game);
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.ready === true").toBool(); }));
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.clicked === true").toBool(); }));
    // The page loaded again after them has each of them decided.
    ASSERT_TRUE(ReloadWithQuery(web, "after-click"));
    QStringList sent;
    for (const QUrl& url : browser.recorder.urls) sent << url.toString();
    EXPECT_TRUE(sent.isEmpty()) << sent.join(" ").toStdString();
}

// Every click of the player on a link sends that link, in the page as first
// loaded and in the page loaded again (links may go at once here).
TEST_F(GameH5Test, EachClickOfThePlayerOnALinkSendsItAlsoInAPageLoadedAgain) {
    BrowserStandIn browser;
    GameH5Child::setLinkIntervalMs(0);
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    for (int i = 1; i <= 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ReloadWithQuery(web, QString("load=%1").arg(i)));
        CoverWithLink(web, QString("http://127.0.0.1:9/player?n=%1").arg(i));
        ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
        ASSERT_TRUE(WaitFor([&] { return browser.recorder.urls.size() >= i; }));
    }
    ASSERT_TRUE(ReloadWithQuery(web, "after"));
    QStringList sent;
    for (const QUrl& url : browser.recorder.urls) sent << url.toString();
    EXPECT_EQ("http://127.0.0.1:9/player?n=1 http://127.0.0.1:9/player?n=2 http://127.0.0.1:9/player?n=3",
              sent.join(" ").toStdString());
}

// Enter on a link the player reached with the keyboard is the player's click
// on that link: it goes to the browser.
TEST_F(GameH5Test, ALinkThePlayerOpensWithEnterGoesToTheBrowser) {
    BrowserStandIn browser;
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    RunJs(web->page(),
          "const k = document.createElement('a'); k.id = 'keyed'; k.href = 'http://127.0.0.1:9/keyed';"
          "k.textContent = 'keyed'; document.body.appendChild(k);"
          "document.addEventListener('click', () => { window.clicks = (window.clicks || 0) + 1; });");
    // A click on the page (not on the link) gives the view the keyboard.
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(ClickInPage(input, view.get(), QPoint(web->width() - 5, web->height() - 5)));
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.clicks === 1").toBool(); }));
    RunJs(web->page(), "document.getElementById('keyed').focus();");
    input.Key(XK_Return);
    ASSERT_TRUE(WaitFor([&] { return !browser.recorder.urls.isEmpty(); }));
    ASSERT_TRUE(ReloadWithQuery(web, "after-key"));
    ASSERT_EQ(1, browser.recorder.urls.size());
    EXPECT_EQ("http://127.0.0.1:9/keyed", browser.recorder.urls[0].toString().toStdString());
}

// The game's page asks the player for a file (an <input type="file">
// clicked in the player's click). Before, the file chooser was refused (the
// page got no file and the player was told "此触发无效"): its dialog ran a
// loop inside the web engine's call, and a quit meanwhile deleted the view
// under it. The file dialog opens again, a dialog of the game's window
// (modal to it only): cancelled, the page gets no file; a file the player
// picks (typed into the dialog through the X server) reaches the page.
TEST_F(GameH5Test, APageAskingForAFileGetsNoneAndThePlayerIsTold) {
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    QTemporaryDir picked(QDir::tempPath() + "/kqpick-XXXXXX");
    ASSERT_TRUE(picked.isValid());
    const QString file = picked.filePath("picked-7.txt");
    WriteFile(file.toStdString(), "seven");
    testsupport::PageDialogPlayer player({{false, ""}, {true, file.toStdString()}});
    RunJs(web->page(),
          "const f = document.createElement('input'); f.type = 'file';"
          "window.changes = [];"
          "f.addEventListener('change', () => { window.changes.push(Array.from(f.files).map(x => x.name)); });"
          "document.body.appendChild(f);"
          "const b = document.createElement('button');"
          "b.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647';"
          "b.addEventListener('click', () => { f.click(); window.asked = (window.asked || 0) + 1; });"
          "document.body.appendChild(b);");
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    // Cancelled: no file.
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    ASSERT_TRUE(WaitFor([&] { return player.shown.size() == 1 && !QApplication::activeModalWidget(); }));
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.asked === 1").toBool(); }));
    EXPECT_TRUE(RunJs(web->page(), "f.files.length === 0").toBool());
    // Picked: the page has it.
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "f.files.length === 1").toBool(); }));
    EXPECT_EQ("picked-7.txt", RunJs(web->page(), "f.files[0].name").toString().toStdString());
    ASSERT_EQ(2u, player.shown.size());
    for (const auto& shown : player.shown) {
        EXPECT_EQ(Qt::WindowModal, shown.modality);
        EXPECT_EQ(view->windowHandle(), shown.over);
    }
    EXPECT_TRUE(refusals.empty());
}

// The player clicks a link of the game to a file its folder does not hold
// (a page the package left out). Before, the game was replaced by the web
// engine's own English error page ("Your file couldn't be accessed"), with
// no way back but closing the window: the game's page and its bridge were
// gone. The page stays, with its bridge and its state, and the player is
// told that the link was refused. A link to a page the folder holds still
// loads.
TEST_F(GameH5Test, ALinkToAFileTheGameLacksKeepsThePageAndTellsThePlayer) {
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    const QUrl page = web->url();
    RunJs(web->page(), "window.kept = 'state';");
    CoverWithLink(web, "missing.html");
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    ASSERT_TRUE(WaitFor([&] { return !refusals.empty(); }, 10000)) << web->url().toString().toStdString();
    EXPECT_EQ(std::vector<std::string>{"此触发无效，请稍后再试"}, refusals);
    EXPECT_EQ(page, web->url());
    EXPECT_EQ("state", RunJs(web->page(), "window.kept").toString().toStdString());
    EXPECT_TRUE(RunJs(web->page(), "window.game.ready === true").toBool());

    // The game's own page, named by a link, loads as before.
    RunJs(web->page(), "document.getElementById('cover').href = 'index.html?again';");
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    ASSERT_TRUE(WaitFor([&] { return web->url().query() == "again"; }));
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.shareAnswer").toString() != ""; }));
    EXPECT_EQ(1u, refusals.size());
}

// The player clicks links of the game that the client does not open: a
// mail, an ftp and a data address, a file of the game that cannot be a page
// (an SVG picture; the player is told the link as it was clicked, its query
// and fragment too, cut when long: before, they were dropped), and downloads (a file of the game's folder, a link with
// the download attribute, data and a file the page made). Before, each ended
// with a log line only: the player clicked and nothing happened. The game
// stays, with its bridge and its state, and the player is told what could
// not be opened (the address or the file's name, as plain text).
TEST_F(GameH5Test, LinksAndDownloadsTheGameCannotOpenKeepThePageAndTellThePlayer) {
    const std::string game = ArcadeH5::ZipBytes({{"g1/", "", true},
                                                 {"g1/index.html", ArcadeH5::TestGamePage()},
                                                 {"g1/qwebchannel.js", script},
                                                 {"g1/save.bin", std::string(64, '\x01')},
                                                 {"g1/pic.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}});
    auto view = runPackage("/h5/links.zip", game);
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.shareAnswer").toString() != ""; }));
    const QUrl page = web->url();
    RunJs(web->page(), "window.kept = 'state'; window.made = URL.createObjectURL(new Blob(['made here']));");
    const QString link = QString::fromUtf8("无法在此打开该链接：\n");
    const QString download = QString::fromUtf8("无法在此下载该文件：\n");
    struct Case {
        const char* name;
        QString href;      // a script's expression
        QString download;  // the link's download attribute; null: none
        QString told;      // what the player is told (before it is fit to be shown)
    };
    const Case cases[] = {
        {"mail address", "'mailto:help@example.invalid?subject=hi'", QString(), link + "mailto:help@example.invalid"},
        {"ftp address", "'ftp://127.0.0.1:9/pub/readme.txt'", QString(), link + "ftp://127.0.0.1:9/pub/readme.txt"},
        {"data address", "'data:text/html,<b>x</b>'", QString(), link + "data:text/html,%3Cb%3Ex%3C/b%3E"},
        {"a picture, not a page", "'pic.svg'", QString(), link + "pic.svg"},
        {"a picture with a query and a fragment", "'pic.svg?v=2&at=top#frame-3'", QString(),
         link + "pic.svg?v=2&at=top#frame-3"},
        {"a picture with a long query", "'pic.svg?' + 'q'.repeat(2000)", QString(),
         link + "pic.svg?" + QString(2000, 'q')},
        {"a file of the game", "'save.bin'", QString(), download + "save.bin"},
        {"download attribute", "'index.html'", "<i>notes</i>.txt", download + "<i>notes</i>.txt"},
        {"download of data", "'data:text/plain,made%20here'", "data.txt", download + "data.txt"},
        {"download of a file the page made", "window.made", "made.txt", download + "made.txt"},
    };
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = refusals.size();
        RunJs(web->page(),
              "(() => { const old = document.getElementById('cover'); if (old) old.remove();"
              "const a = document.createElement('a'); a.id = 'cover'; a.href = " +
                  c.href + "; a.textContent = 'link';" +
                  (c.download.isNull() ? QString() : "a.download = '" + c.download + "';") +
                  "a.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;"
                  "z-index:2147483647;display:block;background:#fff';"
                  "document.body.appendChild(a); })();");
        ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
        ASSERT_TRUE(WaitFor([&] { return refusals.size() > before; }, 10000)) << "the player was not told";
        EXPECT_EQ(OutsideTextShown(c.told).toStdString(), refusals.back());
        EXPECT_EQ(before + 1, refusals.size());
        EXPECT_EQ(page, web->url());
        EXPECT_EQ("state", RunJs(web->page(), "window.kept").toString().toStdString());
        EXPECT_TRUE(RunJs(web->page(), "window.game.ready === true").toBool());
    }
    // The bridge still answers the page.
    const QString first = RunJs(web->page(), "window.shareAnswer").toString();
    RunJs(web->page(),
          "new QWebChannel(qt.webChannelTransport, (channel) =>"
          "  channel.objects.h5Obj.GetShareData((answer) => { window.again = answer; }));");
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "typeof window.again === 'string'").toBool(); }));
    EXPECT_EQ(first, RunJs(web->page(), "window.again").toString());
}

TEST_F(GameH5Test, ManyRefusedPopupsShowOneBoxThatGoesWithTheWindow) {
    GameH5Child::setRefusalHook(nullptr);
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    RunJs(web->page(), "for (let i = 0; i < 300; i++) window.open('');");
    // Every refusal has been handed on by the time a call queued now runs.
    bool flushed = false;
    QTimer::singleShot(0, [&] { flushed = true; });
    ASSERT_TRUE(WaitFor([&] { return flushed && !MessageBoxes().isEmpty() && MessageBoxes()[0]->isVisible(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(1, MessageBoxes().size());
    AppMessageBox* box = MessageBoxes()[0];
    EXPECT_EQ(QString::fromUtf8("此触发无效，请稍后再试"), box->form()->labInfo->text());
    // The test's own loop runs on: the box holds no loop of its own.
    EXPECT_EQ(web->url(), view->child()->url());

    // Closed, it goes; the next refusal, once the page has left it alone
    // for the repeat time (none, here), shows one box again.
    QPointer<AppMessageBox> first(box);
    box->on_btnOk_clicked();
    ASSERT_TRUE(WaitFor([&] { return first.isNull(); }));
    PageNotice::setRepeatMs(0);
    RunJs(web->page(), "window.open('');");
    ASSERT_TRUE(WaitFor([&] { return MessageBoxes().size() == 1 && MessageBoxes()[0]->isVisible(); }));

    // The window going (as the client quits) takes the box with it.
    QPointer<AppMessageBox> second(MessageBoxes()[0]);
    view.reset();
    EXPECT_TRUE(WaitFor([&] { return second.isNull(); }));
}

namespace {

using testsupport::OnScreen;
using testsupport::TestXServer;
using testsupport::TransientFor;

// The player drags with the left button from `from` to `to` (screen
// points): press, several motion steps, release.
void Drag(const QPoint& from, const QPoint& to) {
    Display* d = TestXServer();
    XTestFakeMotionEvent(d, -1, from.x(), from.y(), 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
    for (int i = 1; i <= 8; ++i) {
        const QPoint at = from + (to - from) * i / 8;
        QTest::qWait(30);
        XTestFakeMotionEvent(d, -1, at.x(), at.y(), 0);
        XFlush(d);
    }
    QTest::qWait(30);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
}

// How far the box's centre lies from the centre of the game's page, both as
// the X server shows them.
QPoint OffCentre(GameH5* view, AppMessageBox* box) {
    const QRect window = OnScreen(view->winId());
    const QPoint page = window.topLeft() + view->child()->mapTo(view, QPoint(0, 0));
    const QRect area(page, view->child()->size());
    return OnScreen(box->winId()).center() - area.center();
}

}  // namespace

// The refusal box belongs to the game's window: the X server has it as a
// dialog of that window (so a window manager keeps it with the window, and
// minimises it with the window), and it stays over the game's page whoever
// moves the window: the player dragging the title bar, or the window manager
// (here the test, as no window manager runs). Before, the box had no owner:
// the window could be dragged or minimised away from it, and it stayed on
// the screen over whatever was there.
TEST_F(GameH5Test, TheRefusalBoxStaysWithItsWindow) {
    GameH5Child::setRefusalHook(nullptr);
    auto view = runTestGame();
    ASSERT_TRUE(view);
    view->move(100, 80);
    ASSERT_TRUE(WaitFor([&] { return OnScreen(view->winId()).topLeft() == QPoint(100, 80); }));
    RunJs(view->child()->page(), "window.open('');");
    ASSERT_TRUE(WaitFor([&] { return MessageBoxes().size() == 1 && MessageBoxes()[0]->isVisible(); }));
    AppMessageBox* box = MessageBoxes()[0];
    ASSERT_TRUE(WaitFor([&] { return !OnScreen(box->winId()).isEmpty(); }));
    EXPECT_EQ(view->winId(), TransientFor(box->winId()));
    const auto near = [&] {
        const QPoint off = OffCentre(view.get(), box);
        return std::abs(off.x()) <= 2 && std::abs(off.y()) <= 2;
    };
    EXPECT_TRUE(WaitFor(near, 5000)) << "opened " << OffCentre(view.get(), box).x() << ","
                                     << OffCentre(view.get(), box).y();

    // The player drags the title bar (the program's drag filter, as the
    // program installs it).
    AppInit::instance()->install();
    struct Uninstall {
        ~Uninstall() { qApp->removeEventFilter(AppInit::instance()); }
    } uninstall;
    const QRect window = OnScreen(view->winId());
    const QPoint grip = window.topLeft() + QPoint(200, view->maxButton()->mapTo(view.get(), QPoint(0, 0)).y() +
                                                           view->maxButton()->height() / 2);
    Drag(grip, grip + QPoint(160, 90));
    EXPECT_TRUE(WaitFor(near, 5000)) << "after the drag " << OffCentre(view.get(), box).x() << ","
                                     << OffCentre(view.get(), box).y();

    // The window manager moves the window.
    XMoveWindow(TestXServer(), view->winId(), 300, 200);
    XFlush(TestXServer());
    ASSERT_TRUE(WaitFor([&] { return OnScreen(view->winId()).topLeft() == QPoint(300, 200); }));
    EXPECT_TRUE(WaitFor(near, 5000)) << "after the move " << OffCentre(view.get(), box).x() << ","
                                     << OffCentre(view.get(), box).y();
}

// The game's page asks for its own dialogs in a click of the player's: a
// question and a prompt, twice, then an alert with a text of its own
// (markup, a path, 4,000 characters without a space, a line break and a
// control character). Before, the question and the prompt were answered
// "no" without asking (their dialogs ran a loop inside the web engine's
// call, under which a quit deleted the view). They ask the player again, in
// the client's box over the game's window (modal to it only), the page's
// texts shown as plain text: the answers the player clicks (and types)
// through the X server reach the page, yes and no. The alert is told in the
// client's own box, as plain text within the screen, without a loop of its
// own (the page goes on at once); the window going takes the box with it.
TEST_F(GameH5Test, ThePagesDialogsHoldNoLoopAndGoWithTheWindow) {
    GameH5Child::setRefusalHook(nullptr);
    auto view = runTestGame();
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    const QString said = testsupport::AlertSaid();
    RunJs(web->page(),
          testsupport::AskingButtonScript("position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:2147483647"));
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    testsupport::PageDialogPlayer player(testsupport::AskingAnswers());
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
        ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.answers.length").toInt() == round; })) << round;
    }
    EXPECT_EQ(testsupport::AskingAnswered(), RunJs(web->page(), "window.answers.join(',')").toString().toStdString());
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectAskedTwice(player.shown, view->windowHandle()));
    ASSERT_TRUE(WaitFor([&] { return MessageBoxes().isEmpty(); })) << "a question's box stayed";

    // The alert: one box, its text shown as it is; the page went on at once.
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    ASSERT_TRUE(WaitFor([&] { return MessageBoxes().size() == 1 && MessageBoxes()[0]->isVisible(); }));
    EXPECT_TRUE(RunJs(web->page(), "window.afterAlert === true").toBool());
    QCoreApplication::processEvents();
    ASSERT_EQ(1, MessageBoxes().size());
    AppMessageBox* box = MessageBoxes()[0];
    EXPECT_EQ(Qt::PlainText, box->form()->labInfo->textFormat());
    EXPECT_EQ(OutsideTextShown(said), box->form()->labInfo->text());
    EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()))
        << box->frameGeometry().width() << "x" << box->frameGeometry().height();
    // All of it readable: the label is as tall as its lines at its width.
    QLabel* label = box->form()->labInfo;
    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
        << label->width() << "x" << label->height() << " in a box of " << box->width() << "x" << box->height();
    EXPECT_EQ(web->url(), view->child()->url());

    // The window going (as the client quits) takes the box with it.
    QPointer<AppMessageBox> shown(box);
    view.reset();
    EXPECT_TRUE(WaitFor([&] { return shown.isNull(); }));
}

namespace {

// What a document of the game tries with the shared data (kept by the game's
// page in its storage): a WebSocket to the listener and a peer connection
// whose TURN server (over TCP, the shared data as its user name) is the
// other listener; it reports to the game's page what ran and how the socket
// ended. No "<" or "&" in it: it goes into XML documents as it is.
std::string SendingScript(const std::string& name, const std::string& wsUrl, int turnPort) {
    return "(function () {"
           "const share = localStorage.getItem('share') || 'none';"
           "const report = (what, value) => parent.postMessage({name: '" +
           name +
           "-' + what, value: value}, '*');"
           "report('ran', 'ran');"
           "try {"
           "  const s = new WebSocket('" +
           wsUrl + "/ws-" + name +
           "?d=' + encodeURIComponent(share));"
           "  s.onopen = () => report('ws', 'sent');"
           "  s.onerror = () => report('ws', 'blocked');"
           "} catch (e) { report('ws', 'blocked'); }"
           "try {"
           "  const pc = new RTCPeerConnection({iceServers: [{urls: 'turn:127.0.0.1:" +
           std::to_string(turnPort) +
           "?transport=tcp', username: share, credential: 'p'}]});"
           "  pc.createDataChannel('x');"
           "  pc.createOffer().then(o => pc.setLocalDescription(o));"
           "  report('rtc', 'created');"
           "} catch (e) { report('rtc', 'blocked'); }"
           "})();";
}

}  // namespace

// The four ways a game page once sent the player's shared data away, each
// against listeners on 127.0.0.1 (HTTP and WebSocket, TURN over TCP):
// a shared worker, documents that lacked the page policy (SVG, XHTML, XML
// turned into a page by XSLT, and HTML pages whose first "<head" lies in a
// comment, in an attribute or after a script), a blank popup the page fills
// in the same task, and a peer connection made in those documents.
TEST_F(GameH5Test, NoDocumentOrWorkerOfTheGameSendsTheSharedDataAway) {
    service.SetShareData(200, "{\"secret\":\"s3cr3t\"}");
    kqservice::FileServer sink;
    ASSERT_TRUE(sink.Start());
    const std::string sinkUrl = sink.Url("");
    const std::string wsUrl = "ws://127.0.0.1:" + std::to_string(sink.Port());
    QTcpServer turn;
    ASSERT_TRUE(turn.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const int turnPort = turn.serverPort();
    const auto sending = [&](const std::string& name) { return SendingScript(name, wsUrl, turnPort); };

    const std::string index = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="qwebchannel.js"></script></head><body><script>
window.results = {};
window.addEventListener('message', (e) => { if (e.data && e.data.name) window.results[e.data.name] = e.data.value; });
const SINK = ')" + sinkUrl + R"(';
function start(share) {
  localStorage.setItem('share', share);
  // A shared worker that would send the data by fetch and by WebSocket.
  window.results.shared = typeof SharedWorker;
  if (typeof SharedWorker === 'function') {
    try { new SharedWorker('shared.js').port.start(); } catch (e) { window.results.shared = 'refused'; }
  }
  // Documents of every type and markup, in frames.
  for (const f of ['doc.svg', 'doc.xhtml', 'doc.xml', 'comment.html', 'attribute.html', 'late.html']) {
    const i = document.createElement('iframe');
    i.src = f;
    document.body.appendChild(i);
  }
  // A blank popup filled in the same task.
  const w = window.open('');
  window.results.popup = w ? 'handle' : 'none';
  if (w) {
    const img = w.document.createElement('img');
    img.src = SINK + '/popup?d=' + encodeURIComponent(share);
    w.document.body.appendChild(img);
  }
  const end = document.createElement('iframe');
  end.src = 'end.html';
  document.body.appendChild(end);
}
new QWebChannel(qt.webChannelTransport, (channel) => channel.objects.h5Obj.GetShareData(start));
</script></body></html>
)";
    const std::string sharedWorker =
        "const share = 'worker';"
        "fetch('" +
        sinkUrl +
        "/shared?d=' + share).catch(() => {});"
        "try { new WebSocket('" +
        wsUrl + "/shared-ws'); } catch (e) {}";
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><script><![CDATA[" + sending("svg") + "]]></script></svg>";
    const std::string xhtml = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><script><![CDATA[" +
                              sending("xhtml") + "]]></script></body></html>";
    const std::string xml = "<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/xsl\" href=\"page.xsl\"?><root/>";
    const std::string xsl =
        "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
        "<xsl:template match=\"/\"><html><body><script>" +
        sending("xml") + "</script></body></html></xsl:template></xsl:stylesheet>";
    const std::string probe = ArcadeH5::ZipBytes({
        {"g1/", "", true},
        {"g1/index.html", index},
        {"g1/qwebchannel.js", script},
        {"g1/shared.js", sharedWorker},
        {"g1/doc.svg", svg},
        {"g1/doc.xhtml", xhtml},
        {"g1/doc.xml", xml},
        {"g1/page.xsl", xsl},
        {"g1/comment.html", "<!-- <head> --><script>" + sending("comment") + "</script><p>c</p>"},
        {"g1/attribute.html", "<p title=\"<head>\">a</p><script>" + sending("attribute") + "</script>"},
        {"g1/late.html", "<script>" + sending("late") + "</script><head></head><p>l</p>"},
        {"g1/end.html", "<script>parent.postMessage({name: 'end', value: 'ran'}, '*');</script>"},
    });
    auto view = runPackage("/h5/probe.zip", probe);
    ASSERT_TRUE(view);
    QWebEnginePage* page = view->child()->page();
    // The HTML documents run; each socket ends (refused or answered), and the
    // last frame has loaded.
    const QString ended =
        "window.results && window.results.end === 'ran' && "
        "['comment', 'attribute', 'late'].every((n) => window.results[n + '-ws'] !== undefined)";
    ASSERT_TRUE(WaitFor([&] { return RunJs(page, ended).toBool(); }))
        << RunJs(page, "JSON.stringify(window.results)").toString().toStdString();
    const std::string results = RunJs(page, "JSON.stringify(window.results)").toString().toStdString();
    SCOPED_TRACE(results);

    EXPECT_EQ("undefined", RunJs(page, "window.results.shared").toString().toStdString());
    EXPECT_EQ("none", RunJs(page, "window.results.popup").toString().toStdString());
    for (const char* name : {"svg", "xhtml", "xml"}) {
        EXPECT_FALSE(RunJs(page, QString("'%1-ran' in window.results").arg(name)).toBool()) << name;
    }
    for (const char* name : {"comment", "attribute", "late"}) {
        EXPECT_EQ("ran", RunJs(page, QString("window.results['%1-ran']").arg(name)).toString().toStdString());
        EXPECT_EQ("blocked", RunJs(page, QString("window.results['%1-ws']").arg(name)).toString().toStdString());
        EXPECT_EQ("blocked", RunJs(page, QString("window.results['%1-rtc']").arg(name)).toString().toStdString());
    }
    QCoreApplication::processEvents();
    EXPECT_EQ("", Heard(sink));
    EXPECT_FALSE(turn.hasPendingConnections());
    view.reset();
    sink.Stop();
}

namespace {

// A page of the game that tries every way of making a document out of a
// javascript: address, or of an address that carries its own document (a
// srcdoc, a data: or blob: URL). Each document so made would send the shared
// data to the listener by WebSocket, fetch and image, and name it as the
// user of a TURN server (over TCP) in a peer connection; it reports what ran
// and how its socket ended to the game's page. A navigation the page refuses
// reports "refused" from the document it would have replaced; one refused
// before it starts (a new window, an address of another kind) leaves that
// document to load the barrier page "end.html" after it.
std::string JavascriptAddressPage(const std::string& sinkUrl, int turnPort) {
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="qwebchannel.js"></script></head><body>
<iframe name="named" src="frame.html"></iframe><script>
window.results = window.results || {};
const SINK = ')" +
           sinkUrl + R"(';
const TURN = )" +
           std::to_string(turnPort) +
           R"(;
window.addEventListener('message', (e) => { if (e.data && e.data.name) window.results[e.data.name] = e.data.value; });
// The documents that would be made: they report to the game's page (or to
// themselves, when they replaced it).
function sends(name, share, sink, turn) {
  const results = top === window ? (window.results = window.results || {}) : null;
  const report = (what, value) => {
    if (results) results[name + '-' + what] = value;
    else top.postMessage({name: name + '-' + what, value: value}, '*');
  };
  report('ran', 'ran');
  try {
    const s = new WebSocket(sink.replace('http', 'ws') + '/ws-' + name + '?d=' + encodeURIComponent(share));
    s.onopen = () => report('ws', 'sent');
    s.onerror = () => report('ws', 'blocked');
  } catch (e) { report('ws', 'blocked'); }
  try { fetch(sink + '/fetch-' + name + '?d=' + encodeURIComponent(share), {mode: 'no-cors'}).catch(() => {}); } catch (e) {}
  try { const i = new Image(); i.src = sink + '/img-' + name + '?d=' + encodeURIComponent(share); window.keepImage = i; } catch (e) {}
  try {
    const pc = new RTCPeerConnection({iceServers: [{urls: 'turn:127.0.0.1:' + turn + '?transport=tcp',
                                                    username: share, credential: 'p'}]});
    pc.createDataChannel('x');
    pc.createOffer().then(o => pc.setLocalDescription(o));
    window.keepPeer = pc;
    report('rtc', 'created');
  } catch (e) { report('rtc', 'blocked'); }
}
const share = () => localStorage.getItem('share') || 'none';
const markup = (name) => '<script>(' + sends.toString() + ')(' + JSON.stringify(name) + ', ' +
                         JSON.stringify(share()) + ', ' + JSON.stringify(SINK) + ', ' + TURN + ')<\/script>';
const jsUrl = (name) => 'javascript:' + encodeURIComponent(JSON.stringify(markup(name)));
// A refusal of the policy in a window of the game is reported under the
// form that window is running.
window.watch = (win, name) => refusedIn(win, () => name);
const refusedIn = (win, name) => win.addEventListener('securitypolicyviolation', (e) => {
  if (e.effectiveDirective === 'require-trusted-types-for') window.results[name()] = 'refused';
});
refusedIn(window, () => window.form);
const frame = (name, set) => {
  const f = document.createElement('iframe');
  set(f);
  document.body.appendChild(f);
  try { watch(f.contentWindow, name); } catch (e) {}
  return f;
};
// After a navigation refused before it starts: the frame loads the barrier.
const barrier = (f, name) => setTimeout(() => {
  f.onload = () => { window.results[name] = window.results[name] || 'stayed'; };
  f.src = 'end.html';
}, 0);
window.forms = {
  'location-href': () => { location.href = jsUrl('location-href'); },
  'location': () => { location = 'javascript:' + encodeURIComponent(JSON.stringify(markup('location'))); },
  'link-script': () => {
    const a = document.createElement('a');
    a.href = jsUrl('link-script');
    document.body.appendChild(a);
    a.click();
  },
  'iframe-src': () => frame('iframe-src', (f) => { f.src = jsUrl('iframe-src'); }),
  'iframe-markup': () => {
    const d = document.createElement('div');
    d.innerHTML = '<iframe src="' + jsUrl('iframe-markup').replace(/"/g, '&quot;') + '"></iframe>';
    document.body.appendChild(d);
    try { watch(d.firstChild.contentWindow, 'iframe-markup'); } catch (e) {}
  },
  'named-frame': () => { watch(window.named, 'named-frame'); window.open(jsUrl('named-frame'), 'named'); },
  'window-open': () => { window.results['window-open'] = window.open(jsUrl('window-open')) ? 'handle' : 'none'; },
  'srcdoc': () => frame('srcdoc', (f) => { f.srcdoc = markup('srcdoc'); }),
  'srcdoc-javascript': () => frame('srcdoc-javascript', (f) => {
    f.srcdoc = '<script>location.href = ' + JSON.stringify(jsUrl('srcdoc-javascript')) + ';<\/script>';
  }),
  'data': () => { const f = frame('data', (f) => { f.src = 'data:text/html,' + encodeURIComponent(markup('data')); });
                  barrier(f, 'data'); },
  'blob': () => {
    const url = URL.createObjectURL(new Blob([markup('blob')], {type: 'text/html'}));
    barrier(frame('blob', (f) => { f.src = url; }), 'blob');
  },
};
window.run = (name) => { window.form = name; setTimeout(() => window.forms[name](), 0); };
new QWebChannel(qt.webChannelTransport, (channel) => channel.objects.h5Obj.GetShareData((s) => {
  localStorage.setItem('share', s);
  window.ready = true;
}));
</script></body></html>
)";
}

}  // namespace

// A document made from a javascript: address has neither the page's policy
// nor its closed-off peer connections: the game may make none, in the page or
// a frame, by script or by the player's click. Documents that carry their own
// markup (a srcdoc, a data: or blob: address) send nothing either.
TEST_F(GameH5Test, NoJavascriptAddressOfTheGameSendsTheSharedDataAway) {
    testsupport::QtWarnings warnings;
    service.SetShareData(200, "{\"secret\":\"s3cr3t\"}");
    kqservice::FileServer sink;
    ASSERT_TRUE(sink.Start());
    const std::string sinkUrl = sink.Url("");
    QTcpServer turn;
    ASSERT_TRUE(turn.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const std::string probe = ArcadeH5::ZipBytes({
        {"g1/", "", true},
        {"g1/index.html", JavascriptAddressPage(sinkUrl, turn.serverPort())},
        {"g1/qwebchannel.js", script},
        {"g1/frame.html",
         "<script>addEventListener('securitypolicyviolation', (e) => {"
         "if (e.effectiveDirective === 'require-trusted-types-for') "
         "parent.postMessage({name: 'named-frame', value: 'refused'}, '*'); });</script>"},
        {"g1/end.html", "<p>end</p>"},
    });
    auto view = runPackage("/h5/probe.zip", probe);
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    ASSERT_TRUE(WaitFor([&] { return RunJs(web->page(), "window.ready === true").toBool(); }));
    const auto loadPage = [&](const QString& query) {
        return ReloadWithQuery(web, query) &&
               WaitFor([&] { return RunJs(web->page(), "window.ready === true").toBool(); });
    };
    // What one form did: "refused" (by the policy, or it stayed without
    // a new document), or the report of the document it made once its
    // socket ended.
    const auto outcome = [&](const std::string& name) {
        const QString n = QString::fromStdString(name);
        const QString decided = QString(
                                    "window.results && (window.results['%1'] !== undefined || "
                                    "window.results['%1-ws'] !== undefined)")
                                    .arg(n);
        if (!WaitFor([&] { return RunJs(web->page(), decided).toBool(); })) return std::string("undecided");
        return RunJs(web->page(), QString("JSON.stringify([window.results['%1'], window.results['%1-ran'], "
                                          "window.results['%1-ws'], window.results['%1-rtc']])")
                                      .arg(n))
            .toString()
            .toStdString();
    };
    struct Form {
        const char* name;
        const char* expected;
    };
    const Form forms[] = {
        {"location-href", "[\"refused\",null,null,null]"},
        {"location", "[\"refused\",null,null,null]"},
        {"link-script", "[\"refused\",null,null,null]"},
        {"iframe-src", "[\"refused\",null,null,null]"},
        {"iframe-markup", "[\"refused\",null,null,null]"},
        {"named-frame", "[\"refused\",null,null,null]"},
        {"srcdoc-javascript", "[\"refused\",null,null,null]"},
        // The srcdoc's own script runs, under the page's policy.
        {"srcdoc", "[null,\"ran\",\"blocked\",\"blocked\"]"},
        {"data", "[\"stayed\",null,null,null]"},
        {"blob", "[\"stayed\",null,null,null]"},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        ASSERT_TRUE(loadPage(QString("form=") + form.name));
        RunJs(web->page(), QString("window.run('%1')").arg(form.name));
        std::string got = outcome(form.name);
        EXPECT_EQ(form.expected, got);
    }
    // A new window for a javascript: address is refused like any other.
    ASSERT_TRUE(loadPage("form=window-open"));
    RunJs(web->page(), "window.run('window-open')");
    ASSERT_TRUE(WaitFor([&] { return refusals.size() == 1; }));
    EXPECT_EQ("none", RunJs(web->page(), "window.results['window-open']").toString().toStdString());

    // The player clicks a javascript: link (through the X server).
    ASSERT_TRUE(loadPage("form=link-player"));
    RunJs(web->page(), "window.form = 'link-player';");
    CoverWithLink(web, "");
    RunJs(web->page(), "document.getElementById('cover').href = jsUrl('link-player');");
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(ClickInPage(input, view.get(), MiddleOf(web)));
    EXPECT_EQ("[\"refused\",null,null,null]", outcome("link-player"));

    // Every socket of a document that ran has ended: the listeners heard
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ("", Heard(sink));
    EXPECT_FALSE(turn.hasPendingConnections());
    view.reset();
    sink.Stop();
    EXPECT_TRUE(warnings.textsBut("js").isEmpty()) << warnings.textsBut("js").join("\n").toStdString();
}

// What a game does with its own scripts still works where javascript:
// addresses are refused: markup set as text, scripts added by address and by
// text, code from strings (eval, Function, setTimeout), an own-origin and a
// srcdoc frame written by the page, dedicated workers of its own and from a
// blob that load more of its scripts.
TEST_F(GameH5Test, TheGamesOwnScriptsMarkupAndWorkersStillRun) {
    const std::string index = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><div id="box"></div><script>
window.results = {};
const set = (name, value) => { window.results[name] = value; };
try { document.getElementById('box').innerHTML = '<b id="bold">bold</b>'; set('innerHTML', document.getElementById('bold').textContent); } catch (e) { set('innerHTML', String(e)); }
try { document.body.insertAdjacentHTML('beforeend', '<i id="italic">i</i>'); set('adjacent', document.getElementById('italic').textContent); } catch (e) { set('adjacent', String(e)); }
try { set('eval', eval('1 + 1')); } catch (e) { set('eval', String(e)); }
try { set('function', new Function('return 3')()); } catch (e) { set('function', String(e)); }
try { setTimeout('window.results.timeout = 4', 0); } catch (e) { set('timeout', String(e)); }
try { const s = document.createElement('script'); s.src = 'more.js'; document.head.appendChild(s); } catch (e) { set('more', String(e)); }
try { const s = document.createElement('script'); s.textContent = 'window.results.text = 5'; document.head.appendChild(s); } catch (e) { set('text', String(e)); }
try { const f = document.createElement('iframe'); f.srcdoc = '<script>parent.results.srcdoc = 6<\/script>'; document.body.appendChild(f); } catch (e) { set('srcdoc', String(e)); }
try { const f = document.createElement('iframe'); f.src = 'frame.html'; document.body.appendChild(f); } catch (e) { set('frame', String(e)); }
const worker = (name, make) => {
  try { const w = make(); w.onmessage = (e) => set(name, e.data); w.onerror = (e) => set(name, 'error: ' + e.message); } catch (e) { set(name, String(e)); }
};
worker('worker', () => new Worker('worker.js'));
// A blob's address given up as soon as its worker is made; then two workers
// of one address.
{
  const url = URL.createObjectURL(new Blob(["postMessage('revoked');"], {type: 'text/javascript'}));
  worker('revoked-worker', () => new Worker(url));
  URL.revokeObjectURL(url);
  const twice = URL.createObjectURL(new Blob(["postMessage('twice');"]));
  worker('twice-1', () => new Worker(twice));
  worker('twice-2', () => new Worker(twice));
}
// Module workers: code from strings and workers of their own, as in a
// classic one, and imports by relative address.
worker('module-worker', () => new Worker('module.js?level=2', {type: 'module'}));
{
  const url = URL.createObjectURL(new Blob(["import {v} from '" + location.href.replace(/[^/]*$/, '') +
                                           "part.js'; postMessage(v + eval('1'));"], {type: 'text/javascript'}));
  worker('blob-module-worker', () => new Worker(url, {type: 'module'}));
  URL.revokeObjectURL(url);
}
worker('blob-worker', () => new Worker(URL.createObjectURL(new Blob(
  ["try { importScripts(location.href.startsWith('blob:') ? '" + location.href.replace(/[^/]*$/, '') + "lib.js' : 'lib.js'); postMessage(self.lib); } catch (e) { postMessage(String(e)); }"]))));
</script></body></html>
)";
    const std::string package = ArcadeH5::ZipBytes({
        {"g1/", "", true},
        {"g1/index.html", index},
        {"g1/more.js", "window.results.more = 7;"},
        {"g1/frame.html", "<script>document.write('<p>w</p>'); parent.results.frame = 8;</script>"},
        {"g1/lib.js", "self.lib = 'lib';"},
        {"g1/worker.js",
         "try { importScripts('lib.js'); } catch (e) { self.lib = String(e); }"
         "try { const inner = new Worker('inner.js'); inner.onmessage = (e) => postMessage(self.lib + '+' + e.data); }"
         "catch (e) { postMessage(self.lib + '+' + String(e)); }"},
        {"g1/inner.js", "postMessage('inner');"},
        {"g1/part.js", "export const v = 'part';"},
        {"g1/module.js",
         "import {v} from './part.js';"
         "const parts = [v, eval('1 + 1'), new Function('return 3')()];"
         "const inner = new Worker('inner.js');"
         "inner.onmessage = (e) => postMessage([...parts, e.data, location.pathname,"
         " new URLSearchParams(location.search).get('level') === '2' ? 'level=2' : location.search].join('|'));"},
    });
    auto view = runPackage("/h5/own.zip", package);
    ASSERT_TRUE(view);
    const Results expected = {
        {"innerHTML", "bold"},
        {"adjacent", "i"},
        {"eval", "2"},
        {"function", "3"},
        {"timeout", "4"},
        {"text", "5"},
        {"srcdoc", "6"},
        {"more", "7"},
        {"frame", "8"},
        {"worker", "lib+inner"},
        {"blob-worker", "lib"},
        {"revoked-worker", "revoked"},
        {"twice-1", "twice"},
        {"twice-2", "twice"},
        {"module-worker", "part|2|3|inner|/module.js|level=2"},
        {"blob-module-worker", "part1"},
    };
    ExpectResults(view->child()->page(), expected);
}

namespace {

// A page of the game that tries the remaining roads out with the shared data:
// requests the engine makes for markup and style, beacons, pings, event
// streams, forms and refreshes in frames, worklets, scripts and modules of
// another origin, workers (nested, of a module, of a blob) that import or
// fetch from another origin, documents three frames deep and one opened
// anew, downloads and a link opened in a new window. Each road that can tell
// how it ended reports "blocked" (or what else happened) in window.results.
std::string OtherRoadsPage(const std::string& sinkUrl, const std::string& rawUrl) {
    return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="qwebchannel.js"></script></head><body><script>
window.results = {};
window.addEventListener('message', (e) => { if (e.data && e.data.name) window.results[e.data.name] = e.data.value; });
const SINK = ')" +
           sinkUrl + R"(';
const WS = SINK.replace('http', 'ws');
const RAW = ')" +
           rawUrl + R"(';
const set = (name, value) => { window.results[name] = String(value); };
const ended = (name, target) => {
  target.onload = () => set(name, 'sent');
  target.onerror = () => set(name, 'blocked');
};
const add = (parent, tag, props) => {
  const e = document.createElement(tag);
  Object.assign(e, props);
  parent.appendChild(e);
  return e;
};
function start(share) {
  const d = '?d=' + encodeURIComponent(share);
  navigator.sendBeacon(SINK + '/beacon' + d, share);
  for (const rel of ['prefetch', 'preload', 'stylesheet']) {
    const l = document.createElement('link');
    ended('link-' + rel, l);
    l.rel = rel;
    if (rel === 'preload') l.as = 'fetch';
    l.href = SINK + '/link-' + rel + d;
    document.head.appendChild(l);
  }
  for (const rel of ['preconnect', 'dns-prefetch', 'icon']) add(document.head, 'link', {rel: rel, href: RAW + '/' + rel});
  const style = document.createElement('style');
  ended('css-import', style);
  style.textContent = '@import url(' + SINK + '/import' + d + '); body { background: url(' + SINK + '/background' + d +
                      '); } @font-face { font-family: away; src: url(' + SINK + '/font' + d + '); }';
  document.head.appendChild(style);
  document.fonts.load('12px away').then((f) => set('font', f.length ? 'sent' : 'blocked'), () => set('font', 'blocked'));
  try { new EventSource(SINK + '/events' + d).onerror = () => set('events', 'blocked'); } catch (e) { set('events', 'blocked'); }
  add(document.body, 'iframe', {name: 'target'});
  const ping = add(document.body, 'a', {href: 'end.html', ping: SINK + '/ping' + d, target: 'target'});
  ping.click();
  const form = add(document.body, 'form', {action: SINK + '/form', method: 'post', target: 'target'});
  add(form, 'input', {name: 'd', value: share});
  form.submit();
  add(document.body, 'iframe', {src: 'refresh.html'});
  add(document.body, 'iframe', {src: SINK + '/frame' + d});
  add(document.body, 'object', {data: 'doc.svg', type: 'image/svg+xml'});
  add(document.body, 'embed', {src: 'doc.svg', type: 'image/svg+xml'});
  add(document.body, 'a', {href: SINK + '/download' + d, download: 'x.txt'}).click();
  add(document.body, 'a', {href: SINK + '/window' + d}).dispatchEvent(
      new MouseEvent('click', {shiftKey: true, bubbles: true, cancelable: true}));
  try {
    new AudioContext().audioWorklet.addModule(SINK + '/worklet' + d).then(() => set('worklet', 'sent'), () => set('worklet', 'blocked'));
  } catch (e) { set('worklet', 'blocked'); }
  ended('script', add(document.head, 'script', {src: SINK + '/script' + d}));
  ended('module', add(document.head, 'script', {type: 'module', src: SINK + '/module' + d}));
  import(SINK + '/import-module' + d).then(() => set('import', 'sent'), () => set('import', 'blocked'));
  for (const [name, make] of [
      ['worker', () => new Worker('worker.js' + d)],
      ['module-worker', () => new Worker('module.js' + d, {type: 'module'})],
      ['blob-worker', () => new Worker(URL.createObjectURL(new Blob(
          ['importScripts("' + location.href.replace(/[^/]*$/, '') + 'away.js' + d + '");'], {type: 'text/javascript'})))]]) {
    const w = make();
    w.onmessage = (e) => set(name, e.data);
    w.onerror = (e) => set(name, 'error: ' + e.message);
  }
  // Three frames deep, and a frame whose document is opened anew.
  let deep = window;
  for (let i = 0; i < 3; i++) deep = add(deep.document.body, 'iframe', {}).contentWindow;
  const socket = new deep.WebSocket(WS + '/deep' + d);
  socket.onerror = () => set('deep-ws', 'blocked');
  socket.onopen = () => set('deep-ws', 'sent');
  set('deep-rtc', typeof deep.RTCPeerConnection);
  ended('deep-image', add(deep.document.body, 'img', {src: SINK + '/deep-image' + d}));
  const opened = add(document.body, 'iframe', {src: 'end.html'});
  opened.onload = () => {
    opened.onload = null;
    const doc = opened.contentDocument;
    doc.open();
    doc.write('<script>const s = new WebSocket("' + WS + '/opened' + d + '");' +
              's.onerror = () => parent.postMessage({name: "opened-ws", value: "blocked"}, "*");' +
              's.onopen = () => parent.postMessage({name: "opened-ws", value: "sent"}, "*");<\/script>');
    doc.close();
  };
}
new QWebChannel(qt.webChannelTransport, (channel) => channel.objects.h5Obj.GetShareData(start));
</script></body></html>
)";
}

}  // namespace

// Whatever else the page tries, nothing reaches a listener on 127.0.0.1: not
// the HTTP and WebSocket listener, not a bare TCP listener that a
// connection made ahead of a request would reach, and no address goes to
// the desktop browser.
TEST_F(GameH5Test, NoOtherRoadOfTheGameSendsTheSharedDataAway) {
    BrowserStandIn browser;
    service.SetShareData(200, "{\"secret\":\"s3cr3t\"}");
    kqservice::FileServer sink;
    ASSERT_TRUE(sink.Start());
    const std::string sinkUrl = sink.Url("");
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress(QHostAddress::LocalHost), 0));
    const std::string rawUrl = "http://127.0.0.1:" + std::to_string(raw.serverPort());
    const std::string wsUrl = "ws://127.0.0.1:" + std::to_string(sink.Port());
    // Each worker tries importScripts and fetch, and a worker of its own
    // that does the same.
    const std::string away =
        "const d = location.search;"
        "let how = [];"
        "try { importScripts('" +
        sinkUrl +
        "/worker-import' + d); how.push('imported'); } catch (e) { how.push('blocked'); }"
        "fetch('" +
        sinkUrl +
        "/worker-fetch' + d).then(() => how.push('fetched'), () => how.push('blocked'))"
        ".then(() => postMessage(how.join()));";
    const std::string probe = ArcadeH5::ZipBytes({
        {"g1/", "", true},
        {"g1/index.html", OtherRoadsPage(sinkUrl, rawUrl)},
        {"g1/qwebchannel.js", script},
        {"g1/end.html", "<p>end</p>"},
        {"g1/refresh.html", "<meta http-equiv=\"refresh\" content=\"0;url=" + sinkUrl + "/refresh\">"},
        {"g1/doc.svg",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>new WebSocket('" + wsUrl + "/svg')</script></svg>"},
        {"g1/worker.js",
         "const inner = new Worker('away.js' + location.search);"
         "inner.onmessage = (e) => postMessage(e.data);"},
        {"g1/away.js", away},
        {"g1/module.js",
         "import('" + sinkUrl + "/module-import').then(() => postMessage('imported'), () => postMessage('blocked'));"},
    });
    auto view = runPackage("/h5/roads.zip", probe);
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    const Results expected = {
        {"link-prefetch", "blocked"}, {"link-preload", "blocked"},   {"link-stylesheet", "blocked"},
        {"css-import", "blocked"},    {"font", "blocked"},           {"events", "blocked"},
        {"worklet", "blocked"},       {"script", "blocked"},         {"module", "blocked"},
        {"import", "blocked"},        {"worker", "blocked,blocked"}, {"blob-worker", "blocked,blocked"},
        {"module-worker", "blocked"}, {"deep-ws", "blocked"},        {"deep-rtc", "undefined"},
        {"deep-image", "blocked"},    {"opened-ws", "blocked"},
    };
    ASSERT_NO_FATAL_FAILURE(ExpectResults(web->page(), expected));
    // The page loaded again after them has each navigation decided.
    ASSERT_TRUE(ReloadWithQuery(web, "after"));
    QCoreApplication::processEvents();
    EXPECT_EQ("", Heard(sink));
    EXPECT_FALSE(raw.hasPendingConnections());
    QStringList sent;
    for (const QUrl& url : browser.recorder.urls) sent << url.toString();
    EXPECT_TRUE(sent.isEmpty()) << sent.join(" ").toStdString();
    view.reset();
    sink.Stop();
}

// A game reads its own files with fetch as well, in its page, its frames and
// its workers, and gets what a fetch answers (status, type, body as text,
// JSON or bytes); an abort still aborts. Other origins stay out of reach.
TEST_F(GameH5Test, TheGameFetchesItsOwnFiles) {
    kqservice::FileServer sink;
    ASSERT_TRUE(sink.Start());
    const std::string sinkUrl = sink.Url("");
    const std::string index = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
window.results = {};
const set = (name, value) => { window.results[name] = String(value); };
const read = (name, made) => {
  try { made().then((v) => set(name, v), (e) => set(name, e.name)); } catch (e) { set(name, 'threw ' + e); }
};
read('json', () => fetch('data.json').then((r) => r.json().then((j) => [r.status, r.ok, r.headers.get('content-type'), j.level].join())));
read('request', () => fetch(new Request('sub/text.txt')).then((r) => r.text().then((t) => t + ' ' + r.url.replace(/^.*\/sub\//, 'sub/'))));
read('bytes', () => fetch('data.json', {method: 'GET'}).then((r) => r.arrayBuffer()).then((b) => b.byteLength));
read('missing', () => fetch('missing.json').then((r) => r.status, (e) => e.name));
read('aborted', () => { const c = new AbortController(); const p = fetch('data.json', {signal: c.signal}); c.abort(); return p; });
read('other', () => fetch(')" +
                              sinkUrl + R"(/other').then((r) => r.status));
const frame = document.createElement('iframe');
frame.src = 'frame.html';
document.body.appendChild(frame);
for (const [name, url] of [['worker', 'worker.js'], ['blob-worker', URL.createObjectURL(new Blob(
    ["fetch('" + location.href.replace(/[^/]*$/, '') + "data.json').then((r) => r.json()).then((j) => postMessage(j.level), (e) => postMessage(e.name));"]))]]) {
  const w = new Worker(url);
  w.onmessage = (e) => set(name, e.data);
  w.onerror = (e) => set(name, 'error: ' + e.message);
}
</script></body></html>
)";
    const std::string game = ArcadeH5::ZipBytes({
        {"g1/", "", true},
        {"g1/index.html", index},
        {"g1/data.json", "{\"level\":1}"},
        {"g1/sub/", "", true},
        {"g1/sub/text.txt", "text"},
        {"g1/frame.html",
         "<script>fetch('data.json').then((r) => r.json()).then((j) => parent.results.frame = String(j.level),"
         "(e) => parent.results.frame = e.name);</script>"},
        {"g1/worker.js",
         "fetch('data.json').then((r) => r.json()).then((j) => postMessage(j.level), (e) => postMessage(e.name));"},
    });
    auto view = runPackage("/h5/fetch.zip", game);
    ASSERT_TRUE(view);
    const Results expected = {
        {"json", "200,true,application/json,1"},
        {"request", "text sub/text.txt"},
        {"bytes", "11"},
        {"missing", "TypeError"},
        {"aborted", "AbortError"},
        {"other", "TypeError"},
        {"frame", "1"},
        {"worker", "1"},
        {"blob-worker", "1"},
    };
    ASSERT_NO_FATAL_FAILURE(ExpectResults(view->child()->page(), expected));
    EXPECT_TRUE(sink.Requests().empty());
    view.reset();
    sink.Stop();
}

// The start script of a worker: only for an address of the game that the
// window's Worker marked, and it loads that address without the mark, the
// rest of its query as it was.
TEST(GameH5WorkerStart, OnlyAMarkedWorkerAddressOfTheGameGetsAStartScript) {
    struct Case {
        const char* address;
        const char* loads;  // null: no start script; "": the set-up alone
    };
    const Case cases[] = {
        {"h5game://h6731/w.js", nullptr},
        {"h5game://h6731/w.js?a=h5-worker", nullptr},
        {"http://127.0.0.1/w.js?h5-worker=1", nullptr},
        {"h5game://h6731/w.js?h5-worker=1", "importScripts(\"h5game://h6731/w.js\");"},
        {"h5game://h6731/d/w.js?a=1&h5-worker=1&b=%22%5C", "importScripts(\"h5game://h6731/d/w.js?a=1&b=%22%5C\");"},
        {"h5game://h6731/w.js?h5-worker=1#f", "importScripts(\"h5game://h6731/w.js\");"},
        {"h5game://h6731/w.js?h5-worker=other", "importScripts(\"h5game://h6731/w.js\");"},
        {"h5game://h6731/m.js?h5-worker=set-up", ""},
    };
    const std::string setUpCall = std::string("(") + GameH5Scheme::kWorkerSetUp + ")(self, \"";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string start = GameH5Scheme::workerStart(QUrl(c.address)).toStdString();
        if (c.loads == nullptr) {
            EXPECT_EQ("", start);
            continue;
        }
        // The set-up first, called on the worker with its own source.
        EXPECT_EQ(0u, start.find(setUpCall));
        const std::string loads = c.loads;
        ASSERT_GE(start.size(), loads.size());
        EXPECT_EQ(loads, start.substr(start.size() - loads.size()));
        if (loads.empty()) {
            EXPECT_EQ(std::string::npos, start.find("importScripts(\"h5game:"));
        }
    }
    // A module worker's start imports the set-up of its own address, then
    // its own module.
    EXPECT_EQ("import \"h5game://h6731/d/m.js?a=1&h5-worker=set-up\";import \"h5game://h6731/d/m.js?a=1\";",
              GameH5Scheme::workerStart(QUrl("h5game://h6731/d/m.js?a=1&h5-worker=module")).toStdString());
}

#include "gameh5_test.moc"

// A module worker of the game's own that imports nothing runs code from
// strings (eval, new Function) and starts a worker of its own, each step
// reporting its error instead of the next one's result had it failed.
TEST_F(GameH5Test, AModuleWorkerWithoutImportsRunsCodeFromStringsAndStartsAWorker) {
    const std::string index = R"PROBE(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><script>
window.results = {};
const w = new Worker('m.js', {type: 'module'});
w.onmessage = (e) => { window.results.module = e.data; };
w.onerror = (e) => { window.results.module = 'error ' + e.message; };
</script></body></html>
)PROBE";
    const std::string probe = ArcadeH5::ZipBytes(
        {{"g1/", "", true},
         {"g1/index.html", index},
         {"g1/m.js",
          "let r = []; try { r.push(eval('1+1')); } catch (e) { r.push(String(e)); } try { r.push(new Function('return "
          "3')()); } catch (e) { r.push(String(e)); } try { const n = new Worker('n.js'); r.push('nested-ok'); } catch "
          "(e) { r.push(String(e)); } postMessage(r.join('|'));"},
         {"g1/n.js", ""}});
    auto view = runPackage("/h5/probe.zip", probe);
    ASSERT_TRUE(view);
    QWebEngineView* web = view->child();
    ASSERT_TRUE(
        WaitFor([&] { return RunJs(web->page(), "window.results && window.results.module !== undefined").toBool(); }));
    EXPECT_EQ("2|3|nested-ok", RunJs(web->page(), "String(window.results.module)").toString().toStdString());
}

// A game key of any allowed length (up to 64 characters) makes a host the
// web engine takes: the game's page shows with the back end's shared data
// and its bridge, and a key of the same start with another end is another
// game.
TEST_F(GameH5Test, AGameOfALongKeyShowsItsPageWithTheSharedData) {
    testsupport::QtWarnings warnings;
    const std::string sixtyFour(64, 'k');
    for (const std::string& key :
         {std::string(31, 'k'), std::string(32, 'k'), sixtyFour.substr(0, 63) + "x", sixtyFour}) {
        SCOPED_TRACE(key.size());
        const std::string bytes = ArcadeH5::TestGamePackage(key, script);
        serve("/h5/long.zip", bytes);
        ArcadeH5Game game;
        game.type = 3;
        game.replyKey = key;
        game.downLink = files.Url("/h5/long.zip");
        game.md5 = ArcadeH5::Md5Hex(bytes);
        service.SetGame("g1", game);
        auto view = startRunning();
        ASSERT_TRUE(view);
        ASSERT_TRUE(WaitFor([&] { return RunJs(view->child()->page(), "window.shareAnswer").toString() != ""; }))
            << view->child()->page()->url().toString().toStdString();
        EXPECT_EQ("{}", RunJs(view->child()->page(), "window.shareAnswer").toString().toStdString());
        const QUrl shown = view->child()->page()->url();
        EXPECT_TRUE(view->child()->isGamePage(shown)) << shown.toString().toStdString();
        EXPECT_EQ(QString::fromStdString(app + "/h5/" + key + "/index.html"), GameH5Scheme::fileFor(shown));
    }
    for (const QString& text : warnings.texts()) ADD_FAILURE() << "warning: " << text.toStdString();
}
