// The program itself under Xvfb: a copy of tervane in a folder of its own
// (its program folder), started as a user would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLocalServer>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QWebChannel>

#include "BackendServer.h"
#include "CloudGame.h"
#include "Display.h"
#include "GameMachine.h"
#include "KillableXServer.h"
#include "MessageServer.h"
#include "PortalSite.h"
#include "ProgramFolder.h"
#include "TestFolder.h"
#include "Wait.h"
#include "XTestInput.h"
#include "x11_windows.h"

#ifndef TERVANE_PATH
#error TERVANE_PATH must name the program
#endif

namespace {

const char kTitle[] = "Vellmar漫游";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        // The program folder: a real copy of the program (its folder comes
        // from /proc/self/exe), the libraries and the render-process link.
        const QString bin = QFileInfo(QString::fromStdString(testsupport::FromProgramFolder(TERVANE_PATH))).path();
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(testsupport::FromProgramFolder(TERVANE_PATH)), program()));
        for (const QFileInfo& lib : QDir(bin).entryInfoList({"lib*.so*"}, QDir::Files))
            ASSERT_TRUE(QFile::link(lib.absoluteFilePath(), file(lib.fileName())));
        ASSERT_TRUE(QFile::link(QFileInfo(bin + "/tervaneweb.exe").symLinkTarget(), file("tervaneweb.exe")));
        // Trace level, so that the start banner is written.
        tmp.write(inFolder("conf/Vantconf.cfg"), "[Other]\nlog_level=0\n");
        QDir().mkpath(tmp.file("tmp"));
        // The user's runtime folder (instance socket and locks): one of the
        // test's own, private as a session's is.
        ASSERT_EQ(0, mkdir(tmp.file("run").toLocal8Bit().constData(), 0700));
        env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.file("tmp"));
        env.insert("XDG_RUNTIME_DIR", tmp.file("run"));
        env.remove("TERVANE_LOCK_DIR");
        env.insert("TERVANE_REGISTRY_DIR", tmp.file("registry"));
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("QT_ENABLE_HIGHDPI_SCALING");
    }
    void TearDown() override {
        for (QProcess* p : running) {
            p->kill();
            p->waitForFinished(10000);
            delete p;
        }
    }
    // The program folder, relative to the test's folder ("" for the folder
    // itself).
    virtual QString folderName() const { return QString(); }
    QString inFolder(const QString& name) const { return folderName().isEmpty() ? name : folderName() + "/" + name; }
    QString folder() const { return folderName().isEmpty() ? tmp.path() : tmp.file(folderName()); }
    QString file(const QString& name) const { return folder() + "/" + name; }
    QString program() const { return file("tervane"); }
    QProcess* start(const QStringList& args = {},
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(channels);
        p->setWorkingDirectory(tmp.path());
        p->start(program(), args);
        running << p;
        p->waitForStarted(30000);
        return p;
    }
    QStringList logFiles() const { return QDir(file("log")).entryList({"tervane_*.log"}, QDir::Files); }
    // The log files of the process `pid`: one for each day it wrote in (a
    // start that runs over midnight writes on in a file of the new day).
    QStringList logFilesOf(qint64 pid) const { return logFiles().filter(QString("tervane_%1_").arg(pid)); }
    QString logText() const {
        QString all;
        for (const QString& f : logFiles()) all += QString::fromUtf8(TestFolder::read(file("log/" + f)));
        return all;
    }
    bool bannerWritten() const { return logText().contains(QString::fromUtf8("启动程序")); }
    // Waits for `done` as long as a started program may take to get somewhere
    // (it starts the web engine, which is slow on a loaded machine), looking
    // every 20 ms: a look lists the X server's windows.
    template <typename F>
    static bool WaitUntil(F done) {
        return testsupport::WaitUntil(done, std::chrono::seconds(60), std::chrono::milliseconds(20));
    }
    // True once the process has ended (its end is seen only when asked for).
    static bool ended(QProcess* p) { return p->state() == QProcess::NotRunning || p->waitForFinished(0); }
    XWindowFacts window(QProcess* p) const {
        return p->processId() > 0 ? FindWindow(p->processId(), kTitle) : XWindowFacts();
    }

    TestFolder tmp;
    QProcessEnvironment env;
    QList<QProcess*> running;
};

TEST_F(ProgramTest, StartsWithTitledWindowSettingsAndLog) {
    QProcess* first = start();
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return window(first).viewable; })) << "no window titled " << kTitle;

    EXPECT_TRUE(QFile::exists(file("conf/Vantconf.cfg")));
    ASSERT_FALSE(logFilesOf(first->processId()).isEmpty());
    ASSERT_EQ(logFilesOf(first->processId()), logFiles()) << "the start's own log only";
    const QString log = logText();
    EXPECT_TRUE(log.contains(QString::fromUtf8(">>>>>>>>>>>>>>>>>>>>>> 启动程序 <<<<<<<<<<<<<<<<<<<<<<<<<")));
    EXPECT_TRUE(log.contains("code = 0 crInstallA return msg:")) << log.toStdString();

    // A second start hands over and ends at once, without a log of its own.
    QElapsedTimer clock;
    clock.start();
    QProcess* second = start({"MIN"});
    const qint64 secondPid = second->processId();
    ASSERT_TRUE(second->waitForFinished(30000));
    RecordProperty("second_start_ms", static_cast<int>(clock.elapsed()));
    EXPECT_EQ(QProcess::NormalExit, second->exitStatus());
    EXPECT_EQ(0, second->exitCode());
    EXPECT_TRUE(logFilesOf(secondPid).isEmpty()) << "the second start writes no log";
    EXPECT_EQ(logFilesOf(first->processId()), logFiles());
    EXPECT_EQ(QProcess::Running, first->state());
    EXPECT_TRUE(window(first).viewable);
}

// The application's style sheet is read when the first window is polished:
// Qt says on the error channel when it cannot parse it (and drops rules).
TEST_F(ProgramTest, StartPrintsNoStyleSheetWarning) {
    QProcess* p = start({}, QProcess::SeparateChannels);
    ASSERT_TRUE(WaitUntil([&] { return window(p).viewable; })) << "no window titled " << kTitle;
    // The window is up, so the main window has been polished.
    p->kill();
    ASSERT_TRUE(p->waitForFinished(30000));
    const QString errors = QString::fromUtf8(p->readAllStandardError());
    for (const char* word : {"Could not parse", "QStyleSheetStyle"}) {
        EXPECT_FALSE(errors.contains(word)) << errors.toStdString();
    }
}

TEST_F(ProgramTest, MinStartsInTheTrayUntilASecondStart) {
    // An old log file: the main window's clean-up deletes it once the window
    // is built, which tells that the start got past the show-or-hide step.
    tmp.write(inFolder("log/tervane_1_20000101_000000.log"), "old\n");
    QProcess* first = start({"MIN"});
    ASSERT_TRUE(first->waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return !QFile::exists(file("log/tervane_1_20000101_000000.log")); }));
    ASSERT_TRUE(WaitUntil([&] { return bannerWritten(); }));
    QThread::msleep(300);
    EXPECT_FALSE(window(first).viewable) << "MIN keeps the window hidden";

    QProcess* second = start();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(0, second->exitCode());
    EXPECT_TRUE(WaitUntil([&] { return window(first).viewable; })) << "the second start shows the first's window";
}

TEST_F(ProgramTest, InstanceMutexStopsASecondStartWhenTheSocketIsGone) {
    QProcess* first = start();
    ASSERT_TRUE(WaitUntil([&] { return window(first).viewable; }));
    // The first instance's socket file disappears (as when its server could
    // not listen): the second start serves itself, then meets the mutex.
    ASSERT_TRUE(QFile::remove(tmp.file("run/tervane")));
    QProcess* second = start();
    const qint64 secondPid = second->processId();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(QProcess::NormalExit, second->exitStatus());
    EXPECT_EQ(0, second->exitCode());
    EXPECT_TRUE(logFilesOf(secondPid).isEmpty()) << "the second start writes no log";
    EXPECT_EQ(logFilesOf(first->processId()), logFiles());
    EXPECT_EQ(QProcess::Running, first->state());
}

// On a desktop without a system tray (this X server has none) closing the
// window is quitting: the program ends and logs its end.
TEST_F(ProgramTest, CloseWithoutATrayQuitsTheProgram) {
    if (HaveSystemTray()) GTEST_SKIP() << "the X server runs a system tray";
    QProcess* p = start();
    ASSERT_TRUE(WaitUntil([&] { return window(p).viewable; })) << "no window titled " << kTitle;
    ASSERT_TRUE(SendCloseRequest(window(p).id));
    ASSERT_TRUE(p->waitForFinished(60000)) << "the program runs on";
    EXPECT_EQ(QProcess::NormalExit, p->exitStatus());
    EXPECT_EQ(0, p->exitCode());
    EXPECT_TRUE(logText().contains(QString::fromUtf8(">>>>>>>>>>>>>>>>>>>>>> 退出程序 <<<<<<<<<<<<<<<<<<<<<<<<<")))
        << logText().toStdString();
}

// Started where there is no X display, the program says that it needs one
// and ends with exit code 1, instead of aborting.
TEST_F(ProgramTest, WithoutAnXDisplayItSaysSoAndExitsOne) {
    // A display number with no server behind it.
    int unused = 4000;
    while (QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(unused))) ++unused;
    struct Case {
        const char* what;
        const char* display;       // nullptr: unset
        const char* platform;      // nullptr: unset
        const char* reason;
    };
    const std::string noServer = ":" + std::to_string(unused);
    const Case cases[] = {
        {"DISPLAY unset, platform unset", nullptr, nullptr, "DISPLAY is not set"},
        {"DISPLAY unset, platform xcb", nullptr, "xcb", "DISPLAY is not set"},
        {"DISPLAY without a server", noServer.c_str(), "xcb", "cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment e = env;
        e.remove("DISPLAY");
        e.remove("QT_QPA_PLATFORM");
        if (c.display) e.insert("DISPLAY", c.display);
        if (c.platform) e.insert("QT_QPA_PLATFORM", c.platform);
        QProcess p;
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(tmp.path());
        p.start(program(), QStringList());
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(QProcess::NormalExit, p.exitStatus()) << "the program aborted";
        EXPECT_EQ(1, p.exitCode());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains("tervane needs an X display")) << err.toStdString();
        EXPECT_TRUE(err.contains(c.reason)) << err.toStdString();
    }
}

// The start reads the cipher keys ([Security]) and the back end's HTTP
// settings ([Network]) of the common file; absent keys keep the
// installation's values, and keys of a wrong length are refused whole.
TEST_F(ProgramTest, StartReadsTheCipherAndHttpSettings) {
    struct Case {
        const char* what;
        QByteArray settings;
        QString logged;
        bool refused;
    };
    const Case cases[] = {
        {"none set: the installation's values", "", "http client: ca_location [], connect 10000 ms, receive 30000 ms",
         false},
        {"all set",
         "[Network]\nca_location=/etc/tervane/ca.pem\nconnect_timeout_ms=1234\nreceive_timeout_ms=5678\n"
         "[Security]\nreply_key=k\naes_key=0123456789abcdef0123456789abcdef\naes_iv=0123456789abcdef\n"
         "result_key=abcdef0123456789abcdef0123456789\nresult_iv=abcdef0123456789\n",
         "http client: ca_location [/etc/tervane/ca.pem], connect 1234 ms, receive 5678 ms", false},
        {"a key of the wrong length", "[Security]\naes_key=short\n[Network]\nreceive_timeout_ms=900\n",
         "http client: ca_location [], connect 10000 ms, receive 900 ms", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(file("log")).removeRecursively();
        tmp.write(inFolder("conf/Vantconf.cfg"), "[Other]\nlog_level=0\n" + c.settings);
        QProcess* p = start();
        ASSERT_TRUE(WaitUntil([&] { return logText().contains("http client:") || ended(p); }));
        const QString log = logText();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_EQ(c.refused, log.contains("cipher settings in [Security] refused")) << log.toStdString();
        EXPECT_FALSE(log.contains("0123456789abcdef")) << "keys are never logged";
        p->kill();
        p->waitForFinished(10000);
    }
}

// Another local account plants a socket or a folder where an instance of
// this user's program would meet it: none of them keeps the program from
// starting, and a planted socket hears nothing from it.
TEST_F(ProgramTest, AnotherAccountsSocketOrFolderDoesNotStopTheStart) {
    const uid_t other = 65534;  // nobody
    const QString fallback = tmp.file("tmp/tervane-" + QString::number(getuid()));
    QLocalServer planted;
    struct Case {
        const char* what;
        bool asOtherAccount;  // only root can act as another account here
        std::function<void()> plant;
        QString socket;       // where the program serves its socket ("" nowhere)
        QStringList logged;   // what its log says about it
    };
    const Case cases[] = {
        {"a listening socket named after the program in the temp folder", false,
         [&] { ASSERT_TRUE(planted.listen(tmp.file("tmp/tervane"))); }, fallback + "/tervane", {}},
        {"the per-user folder in the temp folder, made by another account", true,
         [&] {
             ASSERT_EQ(0, mkdir(fallback.toLocal8Bit().constData(), 0777));
             ASSERT_EQ(0, chmod(fallback.toLocal8Bit().constData(), 0777));
             ASSERT_EQ(0, chown(fallback.toLocal8Bit().constData(), other, other));
         },
         QString(), {"no private runtime folder for the instance socket", "instance mutex SkyloomMutex not taken"}},
        {"a runtime folder that is another account's", true,
         [&] {
             ASSERT_EQ(0, chown(tmp.file("run").toLocal8Bit().constData(), other, other));
             env.insert("XDG_RUNTIME_DIR", tmp.file("run"));
         },
         fallback + "/tervane", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asOtherAccount && getuid() != 0) continue;
        env.remove("XDG_RUNTIME_DIR");
        QDir(fallback).removeRecursively();
        QDir(file("log")).removeRecursively();
        c.plant();

        QProcess* p = start();
        ASSERT_TRUE(WaitUntil([&] { return window(p).viewable || ended(p); }));
        EXPECT_TRUE(window(p).viewable) << "ended with exit code " << p->exitCode();
        ASSERT_TRUE(WaitUntil([&] { return bannerWritten(); })) << "the start writes its log";
        if (!c.socket.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(c.socket)) << c.socket.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(tmp.file("run/tervane"))) << "nothing in another account's folder";
        for (const QString& text : c.logged) EXPECT_TRUE(logText().contains(text)) << logText().toStdString();
        if (c.logged.isEmpty()) {
            EXPECT_FALSE(logText().contains("not taken")) << logText().toStdString();
        }
        bool timedOut = false;
        EXPECT_FALSE(planted.isListening() && planted.waitForNewConnection(0, &timedOut))
            << "the planted socket heard from the program";

        p->kill();
        p->waitForFinished(10000);
        planted.close();
        ASSERT_EQ(0, chown(tmp.file("run").toLocal8Bit().constData(), getuid(), getgid()));
    }
}

// The program against the local service (back end with its portal page,
// message server, game machine), as a user runs it: the portal signs in by
// itself and, once the test lets it, starts the cloud test game.
class ServiceProgramTest : public ProgramTest {
protected:
    static constexpr char kKey[] = "0123456789abcdefghijklmnopqrstuv";
    static constexpr char kIv[] = "ABCDEFGHIJ123456";
    static constexpr char kMachine[] = "gs-local-1";

    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(backend.StartHttp());
        kqservice::PortalSite::InstallDefaults(backend);
        // The web channel's script, from the web-channel library's resources
        // (a channel object keeps the library in this program).
        QWebChannel channel;
        QFile script(":/qtwebchannel/qwebchannel.js");
        ASSERT_TRUE(script.open(QIODevice::ReadOnly));
        kqservice::PortalSite::InstallPortal(backend, script.readAll().toStdString());
        // The page plays the cloud game once "/test/go" answers "play".
        std::string page = kqservice::PortalSite::PortalPage(kqservice::PortalOptions());
        const std::string player =
            "<script>(function () { var asked = false, started = false;"
            " setInterval(function () {"
            "  if (started || asked || !window.portal || !portal.ready) return; asked = true;"
            "  fetch('/test/go', {method: 'POST'}).then(function (r) { return r.text(); }).then(function (t) {"
            "   asked = false; if (t === 'play' && !started) { started = true; portal.play(1, 'cloud-demo'); }"
            "  }, function () { asked = false; });"
            " }, 200); })();</script>";
        const size_t end = page.rfind("</body>");
        ASSERT_NE(std::string::npos, end);
        page.insert(end, player);
        portalPage = page;
        kqservice::ScriptedReply html;
        html.body = page;
        html.contentType = "text/html; charset=utf-8";
        backend.SetReply("/portal/", html);
        setGo("wait");
        ASSERT_TRUE(ms.Start());
        machine.reset(new kqservice::GameMachine(kMachine));
        ASSERT_TRUE(machine->Start(ms.Url()));
        machine->SetPicture(320, 180, std::chrono::milliseconds(33));
        kqservice::CloudGameOptions options;
        options.resultKey = kKey;
        options.resultIv = kIv;
        options.messageServerUrl = ms.Url();
        options.machineKey = kMachine;
        options.backendUrl = backend.HttpUrl();
        game.reset(new kqservice::CloudGame(options));
        game->Install(backend);
        const QByteArray url = QByteArray::fromStdString(backend.HttpUrl());
        tmp.write(inFolder("conf/Vantconf.cfg"), "[Other]\nlog_level=0\n[Network]\nnet_url_type=1\npublic_url=" + url +
                                                     "/portal/?signin=auto\npublic_bs_url=" + url +
                                                     "\npublic_as_url=" + url + "\npublic_update_url=" + url +
                                                     "\n[Security]\nresult_key=" + kKey + "\nresult_iv=" + kIv + "\n");
        // Every message of Qt's own, tagged, into a file of the test's.
        env.insert("QT_MESSAGE_PATTERN", "qtmsg:%{type}:%{category}: %{message}");
    }
    void TearDown() override {
        ProgramTest::TearDown();
        if (machine) machine->Stop();
        ms.Stop();
        backend.Stop();
    }
    void setGo(const char* answer) {
        kqservice::ScriptedReply go;
        go.body = answer;
        go.contentType = "text/plain";
        backend.SetReply("/test/go", go);
    }
    QProcess* startWithErrorFile() {
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->setStandardErrorFile(tmp.file("stderr.txt"));
        p->setStandardOutputFile(tmp.file("stdout.txt"));
        p->setWorkingDirectory(tmp.path());
        p->start(program(), QStringList());
        running << p;
        p->waitForStarted(30000);
        return p;
    }
    // Qt's warnings, critical and fatal messages in what the program printed.
    QStringList qtWarnings() const {
        QStringList found;
        for (const QString& line : QString::fromUtf8(TestFolder::read(tmp.file("stderr.txt"))).split('\n')) {
            if (line.startsWith("qtmsg:warning") || line.startsWith("qtmsg:critical") || line.startsWith("qtmsg:fatal"))
                found << line;
        }
        return found;
    }
    size_t count(const char* path) const { return backend.RequestsTo(path).size(); }
    // Starts the program, signs in and plays the cloud game until its link
    // is up.
    void startAndPlay(QProcess** started) {
        QProcess* p = startWithErrorFile();
        *started = p;
        ASSERT_TRUE(WaitUntil([&] { return window(p).viewable || ended(p); }) && !ended(p))
            << "no window titled " << kTitle << ": " << whatTheProgramDoes(p);
        ASSERT_TRUE(WaitUntil([&] { return count("/api/handle/sdkLoading") >= 1 || ended(p); }) && !ended(p))
            << "the portal did not sign in: " << whatTheProgramDoes(p);
        setGo("play");
        ASSERT_TRUE(WaitUntil([&] { return count("/kqapi/playGame") >= 1 || ended(p); }) && !ended(p))
            << "no play request: " << whatTheProgramDoes(p);
        ASSERT_TRUE(machine->WaitFor("start_game", 1, std::chrono::seconds(60)))
            << "the game did not start: " << whatTheProgramDoes(p);
        ASSERT_TRUE(machine->WaitLinkUp(std::chrono::seconds(60)))
            << "the game's link did not connect: " << whatTheProgramDoes(p);
    }
    // Starts the program on `server` (a test's own X server) and plays the
    // cloud game until its link is up. A test may play several games, each
    // on a server of its own: what this one asks for is counted from the
    // requests before it.
    void startAndPlayOn(const testsupport::KillableXServer& server, QProcess** started) {
        env.insert("DISPLAY", QString::fromStdString(server.display));
        setGo("wait");
        const size_t signIns = count("/api/handle/sdkLoading"), plays = count("/kqapi/playGame");
        const size_t starts = machine->ReceivedWithId("start_game").size();
        QProcess* p = startWithErrorFile();
        *started = p;
        ASSERT_TRUE(WaitUntil([&] { return count("/api/handle/sdkLoading") > signIns || ended(p); }))
            << "the portal did not sign in";
        setGo("play");
        ASSERT_TRUE(WaitUntil([&] { return count("/kqapi/playGame") > plays || ended(p); })) << "no play request";
        ASSERT_TRUE(machine->WaitFor("start_game", starts + 1, std::chrono::seconds(60))) << "the game did not start";
        ASSERT_TRUE(machine->WaitLinkUp(std::chrono::seconds(60))) << "the game's link did not connect";
        ASSERT_FALSE(ended(p));
    }
    // Five runs of the program, each on an X server of its own, each playing
    // the cloud game until its link is up; then `end` ends the run. Stops at
    // the first run with a fatal failure; skips the test without Xvfb.
    void playFiveGamesOnXServersOfTheirOwn(
        const std::function<void(testsupport::KillableXServer& server, QProcess* p)>& end) {
        for (int run = 1; run <= 5; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            testsupport::KillableXServer server("1920x1080x24");
            if (server.display.empty()) GTEST_SKIP() << "no Xvfb";
            QProcess* p = nullptr;
            ASSERT_NO_FATAL_FAILURE(startAndPlayOn(server, &p));
            end(server, p);
            if (HasFatalFailure()) return;
        }
    }
    // What the program printed (its standard error).
    std::string printed() const { return TestFolder::read(tmp.file("stderr.txt")).toStdString(); }
    // For a failure's message: which way the program went. Ended: how (its
    // exit status and code) and the last lines it printed. Running: its
    // top-level windows, in the X server's stacking order (bottom first).
    std::string whatTheProgramDoes(QProcess* p) const {
        if (!p) return "no program started";
        std::string out;
        if (ended(p)) {
            out = p->exitStatus() == QProcess::NormalExit
                      ? "the program ended with exit code " + std::to_string(p->exitCode())
                      : "the program crashed (signal " + std::to_string(p->exitCode()) + ")";
            QStringList lines = QString::fromStdString(printed()).split('\n');
            if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
            out += "; the end of what it printed:\n" + lines.mid(qMax(0, lines.size() - 30)).join('\n').toStdString();
            return out;
        }
        out = "the program runs; its top-level windows:";
        for (const XWindowFacts& f : ListTopLevelWindows())
            if (f.pid == p->processId()) out += "\n  " + Describe(f);
        return out;
    }
    // After its X server went away: the program ends by itself, not killed
    // by a signal, none of `faults` (the marks of a crash, an abort or a
    // misuse of threads) in what it printed, and Qt's own notices of the
    // loss (its X connection, and drawing into the server that is gone) its
    // only warnings.
    void expectEndedWithoutACrash(QProcess* p, std::initializer_list<const char*> faults) {
        ASSERT_TRUE(WaitUntil([&] { return ended(p); })) << "the program runs on\n" << printed();
        EXPECT_EQ(QProcess::NormalExit, p->exitStatus()) << printed();
        for (const char* fault : faults)
            EXPECT_EQ(std::string::npos, printed().find(fault)) << fault << "\n" << printed();
        const QStringList warnings = qtWarnings().filter(
            QRegularExpression("^(?!qtmsg:warning:default: The X11 connection broke|qtmsg:warning:qt\\.qpa\\.xcb: )"));
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    }
    // After a stop signal: the game was stopped at the back end and at the
    // game machine, and the program quit cleanly without a Qt warning.
    void expectTheGameStoppedAndTheProgramQuit(QProcess* p) {
        ASSERT_TRUE(p->waitForFinished(60000)) << "the program runs on";
        EXPECT_EQ(QProcess::NormalExit, p->exitStatus());
        EXPECT_EQ(0, p->exitCode());
        EXPECT_EQ(std::vector<std::string>{"sc-1"}, game->StoppedSessions()) << "the back end's stop request";
        EXPECT_EQ(1u, machine->ReceivedWithId("stop_game").size()) << "the game machine's stop";
        EXPECT_TRUE(logText().contains(QString::fromUtf8(">>>>>>>>>>>>>>>>>>>>>> 退出程序 <<<<<<<<<<<<<<<<<<<<<<<<<")));
        EXPECT_TRUE(qtWarnings().isEmpty()) << qtWarnings().join("\n").toStdString();
    }

    std::string portalPage;  // the portal's page as served
    kqservice::BackendServer backend;
    kqservice::MessageServer ms;
    std::unique_ptr<kqservice::GameMachine> machine;
    std::unique_ptr<kqservice::CloudGame> game;
};

// The main road: start, sign in, a cloud game; then SIGTERM, as a script or
// Ctrl+C sends it. Nobody is at the window to answer the quit question: the
// program ends the game with its stop requests without asking and quits.
// Nothing on the way prints a Qt warning.
TEST_F(ServiceProgramTest, StopSignalDuringAGameStopsItAndQuitsWithoutAQtWarning) {
    QProcess* p = nullptr;
    ASSERT_NO_FATAL_FAILURE(startAndPlay(&p));
    ASSERT_FALSE(ended(p));

    ASSERT_EQ(0, kill(static_cast<pid_t>(p->processId()), SIGTERM));
    expectTheGameStoppedAndTheProgramQuit(p);
}

namespace {

// The processes whose parent is `parent`, by name (read from /proc).
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    QDir proc("/proc");
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and ")".
        const QByteArray stat = TestFolder::read("/proc/" + entry + "/stat");
        const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() < 2 || rest[1].toInt() != parent) continue;
        if (stat.mid(open + 1, close - open - 1).toStdString() == name) found.push_back(pid);
    }
    return found;
}

// Whether the process still runs (a zombie waiting to be reaped does not).
bool StillRuns(pid_t pid) {
    const QByteArray stat = TestFolder::read("/proc/" + QString::number(pid) + "/stat");
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

}  // namespace

// The X server goes away while the status bar's network check runs its ping:
// the program ends with an exit code and the ping ends with it, not left
// running on its own.
TEST_F(ProgramTest, TheXServerGoingAwayDuringTheNetworkCheckLeavesNoPingRunning) {
    testsupport::KillableXServer server("1280x800x24");
    if (server.display.empty()) GTEST_SKIP() << "no Xvfb";
    if (!QFileInfo("/usr/bin/ping").isExecutable()) GTEST_SKIP() << "no ping program";
    env.insert("DISPLAY", QString::fromStdString(server.display));
    tmp.write(inFolder("conf/Vantconf.cfg"), "[Other]\nlog_level=0\n[Network]\nping_host=127.0.0.1\n");
    QProcess* p = start();
    ASSERT_TRUE(p->waitForStarted());
    // Caught as a run starts (none running, then one): it has seconds to go.
    std::vector<pid_t> pings;
    ASSERT_TRUE(WaitUntil([&] { return ChildrenNamed(p->processId(), "ping").empty() || ended(p); }));
    ASSERT_TRUE(WaitUntil([&] {
        pings = ChildrenNamed(p->processId(), "ping");
        return !pings.empty() || ended(p);
    }));
    ASSERT_FALSE(ended(p));

    server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return ended(p); })) << "the program runs on";
    EXPECT_EQ(QProcess::NormalExit, p->exitStatus());
    EXPECT_NE(0, p->exitCode());
    for (pid_t ping : pings) EXPECT_FALSE(StillRuns(ping)) << "ping " << ping << " runs on";
}

// The X server goes away during a cloud game (its Xvfb killed, as when a
// remote desktop's session ends): the program ends within the deadline by
// itself, with an exit code, without a crash signal, an abort, a hang of its
// threads or a report of a lock used after the exit destroyed it. Five
// games: how the loss meets the program's threads differs from run to run.
TEST_F(ServiceProgramTest, TheXServerGoingAwayDuringAGameEndsTheProgramWithoutACrash) {
    playFiveGamesOnXServersOfTheirOwn([&](testsupport::KillableXServer& server, QProcess* p) {
        server.Kill();
        ASSERT_NO_FATAL_FAILURE(
            expectEndedWithoutACrash(p, {"cannot lock mutex", "terminate called", "Sanitizer", "runtime error"}));
        EXPECT_NE(0, p->exitCode()) << printed();
    });
}

// A stop signal during a cloud game, and the X server goes away as the
// program ends (its event loop has returned, its windows are being torn
// down): the toolkit's reader thread finds the connection broken and ends
// the process from that thread. It ends without a crash signal, an abort, a
// hang or objects torn down under their threads. Five games: where the loss
// meets the end differs from run to run.
TEST_F(ServiceProgramTest, TheXServerGoingAwayWhileTheProgramEndsEndsItWithoutACrash) {
    playFiveGamesOnXServersOfTheirOwn([&](testsupport::KillableXServer& server, QProcess* p) {
        // Its own log: the banner written once the event loop returned.
        const QString log = file("log/" + logFiles().filter(QString("tervane_%1_").arg(p->processId())).value(0));
        ASSERT_TRUE(QFileInfo(log).isFile());
        ASSERT_EQ(0, kill(static_cast<pid_t>(p->processId()), SIGTERM));
        ASSERT_TRUE(WaitUntil([&] { return TestFolder::read(log).contains("退出程序") || ended(p); }));
        server.Kill();
        ASSERT_NO_FATAL_FAILURE(expectEndedWithoutACrash(p, {"cannot lock mutex", "terminate called", "Sanitizer",
                                                             "runtime error", "from another thread", "corrupted"}));
    });
}

// The player closed the window during a game and the quit question is open
// when Ctrl+C reaches the program: nobody at the terminal can answer it, so
// the signal answers it. The game ends with its stop requests and the
// program quits.
TEST_F(ServiceProgramTest, StopSignalWhileTheQuitQuestionIsOpenStopsTheGameAndQuits) {
    if (HaveSystemTray()) GTEST_SKIP() << "the X server runs a system tray (closing would hide the window)";
    QProcess* p = nullptr;
    ASSERT_NO_FATAL_FAILURE(startAndPlay(&p));

    // Closing the window (no tray here) asks whether to quit the game.
    ASSERT_TRUE(SendCloseRequest(window(p).id));
    const auto question = [&] { return FindWindow(p->processId(), "询问"); };
    ASSERT_TRUE(WaitUntil([&] { return question().viewable || ended(p); })) << "no quit question";
    ASSERT_FALSE(ended(p));

    ASSERT_EQ(0, kill(static_cast<pid_t>(p->processId()), SIGINT));
    expectTheGameStoppedAndTheProgramQuit(p);
}

// The player picks the tray menu's quit during a game and answers the quit
// question with 取消: the game goes on and so does the program. Once the game
// is over, closing the main window hides it to the tray, as before the
// question, and the program keeps running: the tray's open entry shows it
// again. All through the X server: the tray icon's menu and the question's
// button clicked where the X server and the screen have them.
TEST_F(ServiceProgramTest, ACancelledQuitLeavesTheCloseButtonHidingToTheTray) {
    if (HaveSystemTray()) GTEST_SKIP() << "the X server already runs a system tray";
    const char* display = getenv("DISPLAY");
    ASSERT_NE(nullptr, display);
    FakeSystemTray tray(display);
    ASSERT_TRUE(tray.ok());
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    QProcess* p = nullptr;
    ASSERT_NO_FATAL_FAILURE(startAndPlay(&p));
    const unsigned long mainWindow = FindWindow(p->processId(), kTitle).id;
    ASSERT_NE(0ul, mainWindow) << whatTheProgramDoes(p);
    const auto viewable = [](unsigned long id) {
        for (const XWindowFacts& f : ListTopLevelWindows())
            if (f.id == id) return f.viewable;
        return false;
    };
    // The game's window: the cloud window, titled as its title bar.
    unsigned long gameWindow = 0;
    for (const XWindowFacts& f : ListTopLevelWindows())
        if (f.pid == p->processId() && f.title == QString::fromUtf8("云游戏连接").toStdString() && f.viewable)
            gameWindow = f.id;
    ASSERT_NE(0ul, gameWindow) << "no game window; " << whatTheProgramDoes(p);
    ASSERT_TRUE(WaitUntil([&] { return tray.dockedIcon() != 0 || ended(p); }) && !ended(p))
        << "the program put no icon into the tray: " << tray.facts() << "\n"
        << whatTheProgramDoes(p);

    // Right-clicks the tray icon and picks entry `row` (0 打开, 1 退出) of the
    // menu that opens. A failure says which way it went: the program ended,
    // no menu opened (with what was under the click and the tray's icon), or
    // the menu's place could not be read.
    unsigned long menuWindow = 0;  // the menu's X window, once it was seen
    const auto pickFromTrayMenu = [&](int row) -> ::testing::AssertionResult {
        std::set<unsigned long> before;
        for (const XWindowFacts& f : ListTopLevelWindows())
            if (f.viewable) before.insert(f.id);
        // The click must reach the icon: a window over the screen's corner
        // would take it, and no menu could open.
        std::string under;
        bool reachesIcon = false;
        for (const XWindowFacts& f : WindowsAt(16, 16)) {
            under += "\n  " + Describe(f);
            reachesIcon = reachesIcon || f.id == tray.dockedIcon();
        }
        if (!reachesIcon)
            return ::testing::AssertionFailure()
                   << "a click at (16, 16) would not reach the tray icon; there:"
                   << (under.empty() ? " nothing" : under) << "\nthe tray: " << tray.facts() << "\n"
                   << whatTheProgramDoes(p);
        input.Click(16, 16, 3);
        QElapsedTimer waited;
        waited.start();
        XWindowFacts menu;
        const bool opened = WaitUntil([&] {
            for (const XWindowFacts& f : ListTopLevelWindows()) {
                if (f.pid == p->processId() && f.viewable && !before.count(f.id)) {
                    menu = f;
                    return true;
                }
            }
            return ended(p);
        });
        if (opened && menu.id == 0) return ::testing::AssertionFailure() << "no menu: " << whatTheProgramDoes(p);
        if (!opened) {
            std::string known = "not seen before";
            if (menuWindow) {
                known = "its window 0x" + QString::number(menuWindow, 16).toStdString() +
                        (before.count(menuWindow) ? " was viewable already at the click" : " was not viewable then");
                for (const XWindowFacts& f : ListTopLevelWindows())
                    if (f.id == menuWindow) known += ", now " + Describe(f);
            }
            return ::testing::AssertionFailure()
                   << "no menu opened within " << waited.elapsed() << " ms of the right-click at (16, 16) (menu "
                   << known << ")\nunder (16, 16) at the click:" << (under.empty() ? " nothing" : under)
                   << "\nthe tray: " << tray.facts() << "\n"
                   << whatTheProgramDoes(p);
        }
        menuWindow = menu.id;
        int x = 0, y = 0;
        if (!input.Origin(menu.id, &x, &y))
            return ::testing::AssertionFailure() << "the menu's place could not be read: " << Describe(menu) << "\n"
                                                 << whatTheProgramDoes(p);
        input.Click(x + menu.width / 2, y + menu.height * (2 * row + 1) / 4);
        return ::testing::AssertionSuccess();
    };

    // 退出, then 取消 in the question: the blue button (the one that keeps
    // the game), found on the screen inside the question's window.
    ASSERT_TRUE(pickFromTrayMenu(1)) << "the tray menu's 退出";
    const auto question = [&] { return FindWindow(p->processId(), "询问"); };
    ASSERT_TRUE(WaitUntil([&] { return question().viewable || ended(p); }) && !ended(p))
        << "no quit question: " << whatTheProgramDoes(p);
    int qx = 0, qy = 0;
    ASSERT_TRUE(input.Origin(question().id, &qx, &qy)) << "the question's place: " << whatTheProgramDoes(p);
    QRect cancel;
    ASSERT_TRUE(WaitUntil([&] {
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, qx, qy, question().width, question().height).toImage();
        cancel = QRect();
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == qRgb(65, 71, 193)) cancel |= QRect(x, y, 1, 1);
        return cancel.width() > 20 && cancel.height() > 10;
    })) << "no 取消 button on the screen; "
        << whatTheProgramDoes(p);
    input.Click(qx + cancel.center().x(), qy + cancel.center().y());
    ASSERT_TRUE(WaitUntil([&] { return !question().viewable || ended(p); }))
        << "the question stays: " << whatTheProgramDoes(p);
    ASSERT_FALSE(ended(p)) << "the program quit although the question was cancelled: " << whatTheProgramDoes(p);
    EXPECT_TRUE(viewable(mainWindow)) << whatTheProgramDoes(p);
    EXPECT_TRUE(game->StoppedSessions().empty()) << "the game was stopped although the quit was cancelled";

    // The game ends by its own window.
    ASSERT_TRUE(SendCloseRequest(gameWindow)) << whatTheProgramDoes(p);
    ASSERT_TRUE(WaitUntil([&] { return game->StoppedSessions().size() == 1 || ended(p); }) && !ended(p))
        << "the game runs on, or the program ended: " << whatTheProgramDoes(p);

    // The main window's close now hides it to the tray; the program runs on
    // and the tray's open entry brings the window back.
    ASSERT_TRUE(SendCloseRequest(mainWindow)) << whatTheProgramDoes(p);
    ASSERT_TRUE(WaitUntil([&] { return !viewable(mainWindow) || ended(p); }) && !ended(p))
        << "the main window did not hide, or the program quit instead of hiding to the tray: " << whatTheProgramDoes(p);
    ASSERT_TRUE(pickFromTrayMenu(0)) << "the tray menu's 打开 after the main window hid to the tray";
    ASSERT_TRUE(WaitUntil([&] { return viewable(mainWindow) || ended(p); }) && !ended(p))
        << "打开 did not show the main window: " << whatTheProgramDoes(p);

    // A stop signal ends it as usual.
    ASSERT_EQ(0, kill(static_cast<pid_t>(p->processId()), SIGTERM));
    ASSERT_TRUE(p->waitForFinished(60000)) << whatTheProgramDoes(p);
    EXPECT_EQ(0, p->exitCode()) << whatTheProgramDoes(p);
    EXPECT_TRUE(qtWarnings().isEmpty()) << qtWarnings().join("\n").toStdString();
}

// The portal's page asks the player (confirm) or opens its file chooser (an
// <input type="file"> covering the page, clicked through the X server), and
// the program is quit while the dialog shows: by SIGTERM, or by the tray
// menu's quit. The dialog runs a loop inside the web engine's call; the quit
// deleted the main window and the portal view under that call, and the
// program ended in "double free or corruption" (a crash dump written). The
// quit now ends the dialog first (the page's call gets "no", no file) and
// deletes the views once the call has returned: the program quits cleanly.
TEST_F(ServiceProgramTest, AQuitWhileThePortalsDialogShowsEndsTheProgramCleanly) {
    if (HaveSystemTray()) GTEST_SKIP() << "the X server already runs a system tray";
    const char* display = getenv("DISPLAY");
    ASSERT_NE(nullptr, display);
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    struct Case {
        const char* ask;  // what the page does: "confirm" or "file"
        bool tray;        // quit by the tray's menu, else by SIGTERM
    };
    const Case cases[] = {{"confirm", false}, {"confirm", true}, {"file", false}, {"file", true}};
    std::string page = portalPage;
    const std::string asker =
        "<script>(function () { var done = false;"
        " var t = setInterval(function () {"
        "  if (done || !window.portal || !portal.ready) return;"
        "  fetch('/test/ask', {method: 'POST'}).then(function (r) { return r.text(); }).then(function (a) {"
        "   if (done || a === 'wait') return; done = true;"
        "   if (a === 'confirm') { window.answer = confirm('quit?'); return; }"
        "   var f = document.createElement('input'); f.type = 'file';"
        "   f.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;opacity:0;z-index:2147483647';"
        "   document.body.appendChild(f);"
        "  });"
        " }, 200); })();</script>";
    page.insert(page.rfind("</body>"), asker);
    kqservice::ScriptedReply html;
    html.body = page;
    html.contentType = "text/html; charset=utf-8";
    backend.SetReply("/portal/", html);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ask) + (c.tray ? " / tray" : " / SIGTERM"));
        std::unique_ptr<FakeSystemTray> tray;
        if (c.tray) {
            tray.reset(new FakeSystemTray(display));
            ASSERT_TRUE(tray->ok());
        }
        kqservice::ScriptedReply ask;
        ask.body = "wait";
        ask.contentType = "text/plain";
        backend.SetReply("/test/ask", ask);
        QFile::remove(tmp.file("stderr.txt"));
        const auto dumps = [&] {
            QStringList found;
            for (QDirIterator it(tmp.path(), {"mydump.dmp"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                found << it.next();
            return found;
        };
        for (const QString& dump : dumps()) QFile::remove(dump);
        QProcess* p = startWithErrorFile();
        ASSERT_TRUE(WaitUntil([&] { return window(p).viewable || ended(p); })) << "no window titled " << kTitle;
        ASSERT_TRUE(WaitUntil([&] { return count("/test/ask") >= 1 || ended(p); })) << "the portal did not start";
        if (tray) {
            ASSERT_TRUE(WaitUntil([&] { return tray->dockedIcon() != 0 || ended(p); })) << "no tray icon";
        }
        std::set<unsigned long> before;
        for (const XWindowFacts& f : ListTopLevelWindows())
            if (f.viewable) before.insert(f.id);
        // The page's dialog: a window of the program that was not there.
        const auto dialog = [&] {
            for (const XWindowFacts& f : ListTopLevelWindows())
                if (f.pid == p->processId() && f.viewable && !before.count(f.id)) return true;
            return false;
        };
        ask.body = c.ask;
        backend.SetReply("/test/ask", ask);
        if (std::string(c.ask) == "file") {
            ASSERT_TRUE(WaitUntil([&] { return count("/test/ask") >= 3 || ended(p); }));
            const XWindowFacts main = window(p);
            int x = 0, y = 0;
            ASSERT_TRUE(input.Origin(main.id, &x, &y));
            // Clicked until the chooser opens: the page adds its input once it
            // heard the answer.
            ASSERT_TRUE(WaitUntil([&] {
                if (dialog() || ended(p)) return true;
                input.Click(x + main.width / 2, y + main.height / 2);
                QThread::msleep(300);
                return dialog();
            })) << "no file dialog";
        }
        ASSERT_TRUE(WaitUntil([&] { return dialog() || ended(p); })) << "no dialog of the page";
        ASSERT_FALSE(ended(p)) << printed();

        if (c.tray) {
            before.clear();
            for (const XWindowFacts& f : ListTopLevelWindows())
                if (f.viewable) before.insert(f.id);
            input.Click(16, 16, 3);
            XWindowFacts menu;
            ASSERT_TRUE(WaitUntil([&] {
                for (const XWindowFacts& f : ListTopLevelWindows()) {
                    if (f.pid == p->processId() && f.viewable && !before.count(f.id)) {
                        menu = f;
                        return true;
                    }
                }
                return ended(p);
            })) << "no tray menu";
            int mx = 0, my = 0;
            ASSERT_TRUE(input.Origin(menu.id, &mx, &my));
            input.Click(mx + menu.width / 2, my + menu.height * 3 / 4);  // 退出
        } else {
            ASSERT_EQ(0, kill(static_cast<pid_t>(p->processId()), SIGTERM));
        }
        ASSERT_TRUE(p->waitForFinished(60000)) << "the program runs on";
        EXPECT_EQ(QProcess::NormalExit, p->exitStatus()) << printed();
        EXPECT_EQ(0, p->exitCode()) << printed();
        for (const char* fault : {"double free", "corrupted", "terminate called", "Segmentation"})
            EXPECT_EQ(std::string::npos, printed().find(fault)) << fault << "\n" << printed();
        EXPECT_TRUE(dumps().isEmpty()) << dumps().join(" ").toStdString();
        EXPECT_TRUE(qtWarnings().isEmpty()) << qtWarnings().join("\n").toStdString();
    }
}

// The program folder's name holds characters that the local code page lacks
// (ö, ñ, ß, Hangul).
class ForeignFolderProgramTest : public ProgramTest {
protected:
    QString folderName() const override { return QString::fromUtf8("Jörg Peña Straße 한글"); }
};

TEST_F(ForeignFolderProgramTest, SettingsLogsAndRegistryStayInTheProgramFolder) {
    // The registry store's folder is a setting; here it lies in the program
    // folder too, so every file the start writes must land under it.
    env.insert("TERVANE_REGISTRY_DIR", file("registry"));
    QProcess* first = start();
    ASSERT_TRUE(WaitUntil([&] { return window(first).viewable; })) << "no window titled " << kTitle;
    // The start read this folder's settings (trace level): its banner is in
    // this folder's log.
    ASSERT_TRUE(WaitUntil([&] { return bannerWritten(); })) << logText().toStdString();
    EXPECT_EQ("[Other]\nlog_level=0\n", TestFolder::read(file("conf/Vantconf.cfg")).toStdString());
    // Nothing went to a folder under a converted name.
    EXPECT_EQ(QStringList({folderName(), "run", "tmp"}),
              QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name));
}

}  // namespace
