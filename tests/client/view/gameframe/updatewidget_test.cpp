// The updater dialog (offscreen) with the real downloader against the local
// service's file server: the offer, a verified download, the MD5 check with
// its three transfers and the failure state, a cancel during the transfer.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

#include "../../../support/TempDir.h"
#include "FileServer.h"
#include "QtWait.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "view/gameframe/gameweb.h"
#include "view/gameframe/updatewidget.h"

using kqservice::FileServer;
using kqservice::ServedFile;

namespace {

// Converted to a string, this is 25 bytes without the closing zero. The test with a partial file
// writes the first 12 of them.
const char kInstaller[] = "#!/bin/sh\necho installed\n";

// Gives upper-case hex unless told otherwise; the lower-case form serves to check that the
// comparison ignores case.
std::string Md5(const std::string& bytes, bool upper = true) {
    const QByteArray hex = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex();
    return (upper ? hex.toUpper() : hex).toStdString();
}

// A file that cannot be opened reads as an empty string, so a missing installer fails the
// comparison with its expected content.
std::string ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Each test gets its own temporary folder for the registry and the program, and its own file
// server. The registry folder, the program folder and the waits are static state, so TearDown puts
// them back for whatever runs next in the process.
class UpdateWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::Registry::SetFolder(tmp / "registry");
        ASSERT_TRUE(win::Registry::SetString(kTervaneToolsKey, "Version", "1.5.3"));
        GameWeb::setProgramFolder(QString::fromStdString(tmp / "app"));
        // Cuts the waits from the 2000, 500 and 1000 that TearDown restores, so the test with
        // three transfers ends quickly.
        UpdateWidget::setWaits(10, 10, 10);
        // The server has to run before offer() asks it for the installer's URL.
        ASSERT_TRUE(files.Start());
        ServedFile file;
        file.content = std::make_shared<const std::string>(kInstaller);
        files.SetFile("/files/setup_1050306.sh", file);
    }
    void TearDown() override {
        // The pointer is null if the dialog has already deleted itself, and deleting null does
        // nothing. The dialog goes before the server stops, because a test that ended early can
        // leave its transfer running.
        delete dialog.data();
        files.Stop();
        UpdateWidget::setWaits(2000, 500, 1000);
        GameWeb::setProgramFolder(QString());
        win::Registry::SetFolder("");
    }
    // Only the MD5 varies between callers; tests that need another address change version_url
    // afterwards.
    T_UPDATE offer(const std::string& md5) const {
        T_UPDATE update;
        update.version_code = 1050306;
        update.version_name = "1.5.4";
        update.version_url = files.Url("/files/setup_1050306.sh");
        update.content = "新的版本";
        update.md5 = md5;
        return update;
    }
    // The dialog has no parent and deletes itself when it closes, at which point the QPointer
    // turns null. A second call overwrites that pointer, so the earlier dialog must be gone by
    // then; TearDown can delete only the last one.
    UpdateWidget* make(const T_UPDATE& update) {
        dialog = new UpdateWidget();
        dialog->setUpdateInfo(update, true);
        dialog->show();
        return dialog.data();
    }
    // The installer goes into the setup folder under the program folder, named after the last part
    // of the URL.
    QString installer() const { return QString::fromStdString(tmp / "app/setup/setup_1050306.sh"); }
    // Each transfer is one GET, so this counts the transfers since the server started or its
    // requests were last cleared.
    size_t gets() const { return files.RequestsOf("GET").size(); }

    // Declared first and therefore destroyed last, after the server and the dialog pointer.
    testsupport::TempDir tmp;
    FileServer files;
    QPointer<UpdateWidget> dialog;
};

TEST_F(UpdateWidgetTest, OfferPageShowsTheVersionAndTheInstalledOne) {
    make(offer(Md5(kInstaller)));
    EXPECT_EQ(0, dialog->currentPage());
    EXPECT_EQ(QSize(590, 356), dialog->size());
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ("1.5.4", dialog->findChild<QLabel*>("labUPVersion")->text().toStdString());
    EXPECT_EQ("新的版本", dialog->findChild<QPlainTextEdit*>("plainTEUPContent")->toPlainText().toStdString());
    EXPECT_EQ("当前版本：1.5.3", dialog->findChild<QLabel*>("label")->text().toStdString());
    EXPECT_EQ("一建升级", dialog->updateButton()->text().toStdString());

    // This dialog lives on the stack, so it must not be closed here: a closed one deletes itself.
    UpdateWidget upToDate;
    EXPECT_EQ(1, upToDate.currentPage()) << "without an offer the dialog says the client is up to date";
    upToDate.setUpdateInfo(T_UPDATE(), false);
    EXPECT_EQ(1, upToDate.currentPage());
}

// A verified download: progress never above 99 % before the check, then
// signUpdate(true) once and the dialog closes. The offer's MD5 is taken
// whatever its letter case.
TEST_F(UpdateWidgetTest, VerifiedDownloadReportsTrueAndCloses) {
    for (bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "upper-case MD5" : "lower-case MD5");
        // Without this the second pass would find the verified installer of the first and transfer
        // nothing, and the count of one GET would fail.
        QFile::remove(installer());
        files.ClearRequests();
        make(offer(Md5(kInstaller, upper)));
        // Both spies are connected before the click, so no early signal is lost. They keep what
        // they recorded after the dialog is gone.
        QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
        QSignalSpy values(dialog.data(), SIGNAL(signDownValue(QString)));
        QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
        EXPECT_EQ(2, dialog->currentPage());
        ASSERT_TRUE(testsupport::WaitForQt([&] { return outcome.count() == 1; }));
        EXPECT_TRUE(outcome[0][0].toBool());
        ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); })) << "the dialog deletes itself";
        EXPECT_EQ(kInstaller, ReadFile(installer()));
        EXPECT_EQ(1u, gets());
        ASSERT_GE(values.count(), 1);
        // The last value is left out of the loop because it is the 100 that follows a successful
        // check.
        for (int i = 0; i + 1 < values.count(); ++i) EXPECT_LE(values[i][0].toString().toInt(), 99);
        EXPECT_EQ("100", values.last()[0].toString().toStdString());
    }
}

// A name without an extension lands under the same name.
TEST_F(UpdateWidgetTest, InstallerNameWithoutExtension) {
    ServedFile file;
    file.content = std::make_shared<const std::string>(kInstaller);
    files.SetFile("/files/installer", file);
    T_UPDATE update = offer(Md5(kInstaller));
    // The last part of this URL has no dot, so the file is expected as app/setup/installer.
    update.version_url = files.Url("/files/installer");
    make(update);
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return outcome.count() == 1; }));
    EXPECT_TRUE(outcome[0][0].toBool());
    EXPECT_EQ(kInstaller, ReadFile(QString::fromStdString(tmp / "app/setup/installer")));
}

TEST_F(UpdateWidgetTest, InstallerAlreadyThereIsCheckedFirst) {
    // The right file: no transfer at all.
    QDir().mkpath(QString::fromStdString(tmp / "app/setup"));
    {
        // The inner block closes the file, so its bytes are on disk before the dialog computes the
        // MD5.
        QFile f(installer());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kInstaller);
    }
    make(offer(Md5(kInstaller)));
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return outcome.count() == 1; }));
    EXPECT_TRUE(outcome[0][0].toBool());
    EXPECT_EQ(0u, gets());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); }));

    // A partial file of an earlier run: deleted and fetched from the start.
    {
        QFile f(installer());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\nec");
    }
    make(offer(Md5(kInstaller)));
    QSignalSpy again(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return again.count() == 1; }));
    EXPECT_TRUE(again[0][0].toBool());
    EXPECT_EQ(1u, gets());
    // An empty range shows that the transfer did not resume after the 12 bytes already there. The
    // first half made no request, so the single GET counted above belongs to this one.
    for (const auto& request : files.RequestsOf("GET")) EXPECT_EQ("", request.range) << "fetched whole";
    EXPECT_EQ(kInstaller, ReadFile(installer()));
}

// Every transfer gives a file whose MD5 differs: three transfers, each file
// deleted, then the failure state and signUpdate(false) once.
TEST_F(UpdateWidgetTest, WrongMd5DownloadsThreeTimesThenFails) {
    // The server keeps sending the same intact file, but the offer carries the MD5 of another
    // text, so no repeat can succeed.
    make(offer(Md5("something else")));
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    // Waiting for failed() may use the pointer freely, since a failed dialog stays open and does
    // not delete itself.
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog->failed(); }));
    EXPECT_EQ(3u, gets());
    EXPECT_FALSE(QFile::exists(installer()));
    ASSERT_EQ(1, outcome.count());
    EXPECT_FALSE(outcome[0][0].toBool());
    EXPECT_TRUE(dialog->isVisible()) << "the failure stays on screen";
    EXPECT_EQ(2, dialog->currentPage());
    EXPECT_EQ("Vellmar漫游 更新失败", dialog->findChild<QLabel*>("label_4")->text().toStdString());
    // 100 is kept for a file that passed the check, so the bar must stop short of it here.
    EXPECT_LE(dialog->progressBar()->value(), 99);

    // Closing the failed dialog reports nothing more.
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); }));
    EXPECT_EQ(1, outcome.count());
}

TEST_F(UpdateWidgetTest, RefusedOrEmptyUrlsTransferNothing) {
    // An address outside https and loopback http fails at once.
    T_UPDATE refused = offer("AB");
    // Plain http to a host that is not loopback. The .invalid ending is reserved and never
    // resolves, so the test reaches no real server. The short MD5 "AB" does not matter, because no
    // file gets as far as the check.
    refused.version_url = "http://cdn.example.invalid/setup_1050306.sh";
    make(refused);
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog->failed(); }));
    ASSERT_EQ(1, outcome.count());
    EXPECT_FALSE(outcome[0][0].toBool());
    // The failed dialog would stay open, and the next make() would drop the only pointer to it.
    delete dialog.data();

    // An empty URL: page 2 stays at 0 % and nothing is reported.
    T_UPDATE empty = offer("AB");
    empty.version_url.clear();
    make(empty);
    QSignalSpy none(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    // There is no event to wait for when nothing should happen, so the loop runs for 50 ms, longer
    // than the shortened waits.
    QTest::qWait(50);
    EXPECT_EQ(2, dialog->currentPage());
    EXPECT_EQ(0, dialog->progressBar()->value());
    EXPECT_EQ(0, none.count());
    // Covers both halves, since the requests are not cleared in between.
    EXPECT_EQ(0u, gets());
}

// Escape rejects the dialog: it goes without reporting an outcome.
TEST_F(UpdateWidgetTest, EscapeClosesWithoutAnOutcome) {
    make(offer(Md5(kInstaller)));
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    // Escape is pressed before the update button was used, so no transfer has begun.
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); })) << "the dialog deletes itself";
    EXPECT_EQ(0, outcome.count());
    EXPECT_EQ(0u, gets());
}

// The close button during a transfer: signUpdate(false) at once, the dialog
// goes, and no later report comes; its thread ends with it.
TEST_F(UpdateWidgetTest, CancelDuringTheTransferReportsFalseOnce) {
    // Replaces the installer that SetUp registered under the same path. The server stops after
    // 1000 of 200000 bytes, which keeps the transfer unfinished until it is released.
    ServedFile held;
    held.content = std::make_shared<const std::string>(std::string(200000, 'x'));
    held.hold = true;
    held.holdAfter = 1000;
    files.SetFile("/files/setup_1050306.sh", held);
    make(offer(Md5(kInstaller)));
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    // Ensures that the close click falls within the transfer and not before it starts.
    ASSERT_TRUE(files.WaitUntilHeld());
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    // Checked without waiting, because the report has to come during the click itself.
    ASSERT_EQ(1, outcome.count());
    EXPECT_FALSE(outcome[0][0].toBool());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); }));
    // The rest of the file is let go only after the dialog is gone; the short wait then gives a
    // late report the chance to show up in the count.
    files.ReleaseHeld();
    QTest::qWait(50);
    EXPECT_EQ(1, outcome.count());
}

}  // namespace
