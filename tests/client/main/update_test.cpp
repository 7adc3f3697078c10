// An update from offer to installer on a real X server: the main window with
// its real portal view, update check and updater dialog, the local service's
// back end offering a newer version and its file server serving the
// installer, a small script that leaves a mark when it runs; and the
// service's advertisements in the main window's status bar.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>

#include "../../support/TempDir.h"
#include "../view/gameframe/CloudPortalFixture.h"
#include "BackendServer.h"
#include "Display.h"
#include "FileServer.h"
#include "LockFolder.h"
#include "PortalSite.h"
#include "QtWait.h"
#include "config/config.h"
#include "dataprotection.h"
#include "other/appinit.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "skyloom.h"
#include "tracery.h"
#include "view/gameframe/gamestatus.h"
#include "view/gameframe/gameweb.h"
#include "view/updatewidget/updatewidget.h"

// X11 last: its macros (Bool, Status, None) clash with Qt's names.
#include "PageDialogPlayer.h"

using kqservice::BackendServer;
using kqservice::FileServer;
using kqservice::PortalOptions;
using kqservice::PortalSite;

namespace {

std::string Md5(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toUpper()
        .toStdString();
}

// Children of this test process whose command name starts with `prefix`,
// running or ended but not reaped (zombies).
int ChildrenNamed(const std::string& prefix) {
    int count = 0;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (comm) state ppid ..."; the name may hold blanks and ")".
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() < 2 || QString::fromLatin1(rest[1]) != self) continue;
        if (line.mid(open + 1, close - open - 1).startsWith(QByteArray::fromStdString(prefix))) ++count;
    }
    return count;
}

std::string ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class UpdateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        gameframetest::UseTestFolders(tmp);
        UpdateWidget::setWaits(10, 10, 10);
        ASSERT_TRUE(backend.StartHttp());
        ASSERT_TRUE(files.Start());
        PortalSite::InstallPortal(backend, "");
        ASSERT_TRUE(gameframetest::WriteSettings(
            tmp,
            gameframetest::NetworkLines(backend.HttpUrl() + "/portal/", backend.HttpUrl()) + "[Other]\nlog_level=0\n"));
    }
    void TearDown() override {
        delete window.data();
        AppInit::setStop(false);
        files.Stop();
        backend.Stop();
        UpdateWidget::setWaits(2000, 500, 1000);
        GameWeb::setProgramFolder(QString());
        gameframetest::ForgetTestFolders();
    }
    // The back end offers the next code with the local service's installer
    // stand-in; a wrong MD5 replaces the right one when asked.
    void offer(const std::string& wrongMd5 = std::string(), bool forced = false) {
        PortalOptions options;
        options.forcedUpdate = forced;
        PortalSite::OfferUpdate(backend, files, options);
        if (wrongMd5.empty()) return;
        options.versionStep = 1;
        options.installerUrl = files.Url(PortalSite::kInstallerPath);
        options.installerMd5 = wrongMd5;
        PortalSite::InstallDefaults(backend, options);
    }
    // The main window, shown, with its updater dialog open on the offer.
    UpdateWidget* openWindow() {
        window = new Skyloom(QString());
        // The session library sets its own log folder when the portal view
        // makes its handle; the test reads its own.
        SetLogPath_((tmp / "log").c_str(), 0);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
        EXPECT_TRUE(testsupport::WaitForQt([this] { return window->updateWidget() != nullptr; }))
            << "the update notice opens the updater; version requests: "
            << backend.RequestsTo("/api/version/retval").size();
        UpdateWidget* dialog = window->updateWidget();
        if (dialog != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        }
        return dialog;
    }
    std::string log() const {
        std::string all;
        for (const QString& f : QDir(QString::fromStdString(tmp / "log")).entryList(QDir::Files))
            all += ReadFile(QString::fromStdString(tmp / "log/") + f);
        return all;
    }
    QString setup(const std::string& name) const { return QString::fromStdString(tmp / "app/setup/" + name); }
    // The back end's notice of another version, handed to the main window
    // as its notice worker does.
    bool notify(int version) {
        const std::string name = "setup_" + std::to_string(version) + ".sh";
        T_UPDATE update;
        update.version_code = version;
        update.version_url = files.Url("/files/" + name);
        return QMetaObject::invokeMethod(window.data(), "slotsNotifyUpdate", Q_ARG(T_UPDATE, update),
                                         Q_ARG(QString, setup(name)));
    }

    testsupport::TempDir tmp;
    BackendServer backend;
    FileServer files;
    QPointer<Skyloom> window;
};

// The service's advertisements reach the main window's status bar: the
// client init answers at once, while the main window is still being built.
TEST_F(UpdateEndToEndTest, StatusBarShowsTheServicesAdvertisements) {
    PortalSite::InstallDefaults(backend);
    window = new Skyloom(QString());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    GameStatus* bar = window->statusView();
    ASSERT_NE(nullptr, bar);
    EXPECT_TRUE(testsupport::WaitForQt(
        [&] { return bar->infoText()->text() == QString::fromUtf8("欢迎使用 Vellmar 本地服务"); }, 30000))
        << "client init requests: " << backend.RequestsTo("/api/clientInit").size() << ", bar shows "
        << bar->infoText()->text().toStdString();
}

TEST_F(UpdateEndToEndTest, OfferedUpdateDownloadsChecksAndStartsTheInstaller) {
    offer();
    // An older installer is cleaned away by the notice.
    QDir().mkpath(setup(""));
    QFile old(setup("setup_1040000.sh"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();

    QPointer<UpdateWidget> dialog = openWindow();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(setup("setup_stand_in.sh"), window->installerPath());
    EXPECT_FALSE(QFile::exists(setup("setup_1040000.sh")));
    EXPECT_EQ(0, dialog->currentPage());
    EXPECT_EQ("v1050306", dialog->findChild<QLabel*>("labUPVersion")->text().toStdString());

    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    // The script's shell makes the mark file before it writes the line: the
    // wait is for the line itself.
    ASSERT_TRUE(testsupport::WaitForQt([&] { return QFile::exists(setup(PortalSite::kInstallerMark)); }))
        << "the installer script was started";
    EXPECT_TRUE(testsupport::WaitForQt(
        [&] { return ReadFile(setup(PortalSite::kInstallerMark)) == "installer ran \n"; }))
        << ReadFile(setup(PortalSite::kInstallerMark));
    EXPECT_TRUE(testsupport::WaitForQt([] { return ChildrenNamed("setup_stand_in") == 0; }))
        << "the installer, once ended, is reaped instead of staying a zombie";
    const std::string started = "start filePath = " + setup("setup_stand_in.sh").toStdString();
    EXPECT_TRUE(testsupport::WaitForQt([&] { return log().find(started) != std::string::npos; })) << started;
    EXPECT_TRUE(dialog.isNull()) << "the dialog closed after the verified download";
    EXPECT_EQ(1u, files.RequestsOf("GET").size());
    EXPECT_FALSE(window->isQuitting()) << "an update that is not forced leaves the client running";
}

TEST_F(UpdateEndToEndTest, WrongMd5DownloadsThreeTimesAndShowsTheFailure) {
    offer(Md5("not the installer"));
    QPointer<UpdateWidget> dialog = openWindow();
    ASSERT_FALSE(dialog.isNull());
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return !dialog.isNull() && dialog->failed(); }));
    EXPECT_EQ(3u, files.RequestsOf("GET").size());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ("Vellmar漫游 更新失败", dialog->findChild<QLabel*>("label_4")->text().toStdString());
    EXPECT_FALSE(QFile::exists(setup("setup_stand_in.sh"))) << "the wrong file is not kept";
    EXPECT_FALSE(QFile::exists(setup(PortalSite::kInstallerMark))) << "nothing was started";

    // The user closes the failed dialog; the client goes on.
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); }));
    EXPECT_FALSE(window->isQuitting());
}

// A forced update quits the client after the dialog's outcome: after the
// installer was started, and also when the user cancelled.
TEST_F(UpdateEndToEndTest, ForcedUpdateQuitsAfterEitherOutcome) {
    for (bool install : {true, false}) {
        SCOPED_TRACE(install ? "installed" : "cancelled");
        QFile::remove(setup(PortalSite::kInstallerMark));
        QFile::remove(setup("setup_stand_in.sh"));
        AppInit::setStop(false);
        offer(std::string(), true);
        QPointer<UpdateWidget> dialog = openWindow();
        ASSERT_FALSE(dialog.isNull());
        QTest::mouseClick(install ? dialog->updateButton() : dialog->closeButton(), Qt::LeftButton);
        ASSERT_TRUE(testsupport::WaitForQt([&] { return window.isNull(); })) << "the window quit";
        EXPECT_TRUE(AppInit::isStop());
        if (install) {
            EXPECT_TRUE(testsupport::WaitForQt([&] { return QFile::exists(setup(PortalSite::kInstallerMark)); }));
        } else {
            EXPECT_FALSE(QFile::exists(setup("setup_stand_in.sh"))) << "nothing was downloaded";
            EXPECT_FALSE(QFile::exists(setup(PortalSite::kInstallerMark)));
        }
    }
}

// A forced update whose downloads fail does not end the client unseen: the
// failure stays on screen until the player chooses. Retry runs three
// transfers more; giving up quits.
TEST_F(UpdateEndToEndTest, ForcedUpdateWhoseDownloadFailsWaitsForThePlayersChoice) {
    offer(Md5("not the installer"), true);
    QPointer<UpdateWidget> dialog = openWindow();
    ASSERT_FALSE(dialog.isNull());
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return !dialog.isNull() && dialog->failed(); }));
    // Whatever the failure queued has been delivered once this call runs.
    bool delivered = false;
    QMetaObject::invokeMethod(window.data(), [&] { delivered = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return delivered || window.isNull(); }));
    ASSERT_FALSE(window.isNull()) << "the client quit without a word";
    EXPECT_FALSE(window->isQuitting());
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ("Vellmar漫游 更新失败", dialog->findChild<QLabel*>("label_4")->text().toStdString());
    EXPECT_TRUE(dialog->retryButton()->isVisible());
    EXPECT_EQ("退出", dialog->giveUpButton()->text().toStdString());

    QTest::mouseClick(dialog->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return files.RequestsOf("GET").size() == 6u && dialog->failed(); }));
    EXPECT_FALSE(window->isQuitting());

    QTest::mouseClick(dialog->giveUpButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return window.isNull(); })) << "giving up quits";
    EXPECT_TRUE(AppInit::isStop());
    EXPECT_FALSE(QFile::exists(setup(PortalSite::kInstallerMark))) << "nothing was started";
}

// A notice while the dialog is open updates the installer path and opens no
// second dialog; the dialog still installs the file of its own offer.
TEST_F(UpdateEndToEndTest, SecondNoticeOpensNoSecondDialog) {
    offer();
    QPointer<UpdateWidget> dialog = openWindow();
    ASSERT_FALSE(dialog.isNull());
    ASSERT_TRUE(notify(1050307));
    EXPECT_EQ(dialog.data(), window->updateWidget());
    EXPECT_EQ(setup("setup_1050307.sh"), window->installerPath());
    int dialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<UpdateWidget*>(w) != nullptr) ++dialogs;
    EXPECT_EQ(1, dialogs);

    // The dialog's own offer is what it checks and what is started.
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return QFile::exists(setup(PortalSite::kInstallerMark)); }));
    const std::string started = "start filePath = " + setup("setup_stand_in.sh").toStdString();
    EXPECT_TRUE(testsupport::WaitForQt([&] { return log().find(started) != std::string::npos; })) << started;
}

// A second notice, of a version whose digits the first dialog's installer
// does not carry, comes while that dialog downloads the installer (the
// player clicked its update button through the X server; the transfer is
// held halfway). The part on disk stays: the notice
// folds into the open dialog, which downloads its installer once and starts
// it. Before, the second notice cleaned the setup folder under the dialog:
// the part went, the transfer finished into a removed file, the check found
// nothing and the installer was fetched again.
TEST_F(UpdateEndToEndTest, ASecondNoticeLeavesTheOpenDialogsDownloadAlone) {
    offer();
    kqservice::ServedFile held;
    held.content = std::make_shared<const std::string>(PortalSite::InstallerScript());
    held.hold = true;
    held.holdAfter = 16;
    files.SetFile(PortalSite::kInstallerPath, held);
    QPointer<UpdateWidget> dialog = openWindow();
    ASSERT_FALSE(dialog.isNull());
    testsupport::XTestInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(testsupport::ClickOnWidget(input, dialog->updateButton()));
    const QString part = setup("setup_stand_in.sh");
    ASSERT_TRUE(testsupport::WaitForQt([&] { return QFile::exists(part) && !files.Requests().empty(); }))
        << "no part on disk";

    ASSERT_TRUE(notify(1060000));
    EXPECT_EQ(dialog.data(), window->updateWidget());
    EXPECT_TRUE(QFile::exists(part)) << "the dialog's part went under it";

    files.ReleaseHeld();
    ASSERT_TRUE(testsupport::WaitForQt([&] { return QFile::exists(setup(PortalSite::kInstallerMark)); }))
        << "the installer did not start";
    size_t fetched = 0;
    for (const auto& r : files.RequestsOf("GET"))
        if (r.path == PortalSite::kInstallerPath) ++fetched;
    EXPECT_EQ(1u, fetched) << "the installer was fetched again";
}

TEST(SetupCleanUpTest, KeepsOnlyFilesNamingTheOfferedDigits) {
    testsupport::TempDir tmp;
    const QString folder = QString::fromStdString(tmp.path()) + "/";
    struct Case {
        const char* name;
        bool kept;
    } cases[] = {{"setup_1050306.sh", true},  {"setup_1050399.exe", true}, {"x10503", true},
                 {"setup_1040000.sh", false}, {"setup_105.sh", false},     {"readme.txt", false}};
    for (const Case& c : cases) {
        QFile f(folder + c.name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QDir().mkpath(folder + "sub_1040000");
    EXPECT_EQ(3, Skyloom::cleanSetupFolder(folder, 1050306));
    for (const Case& c : cases) EXPECT_EQ(c.kept, QFile::exists(folder + c.name)) << c.name;
    EXPECT_TRUE(QDir(folder + "sub_1040000").exists()) << "folders are left alone";
}

}  // namespace
