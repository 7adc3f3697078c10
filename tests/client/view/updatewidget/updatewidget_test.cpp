// The updater dialog (offscreen) with the real downloader against the local
// service's file server: the offer, a verified download, the MD5 check with
// its three transfers and the failure state, a cancel during the transfer.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QStyle>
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
#include "QtWaitFor.h"
#include "other/appstart.h"
#include "other/appversion.h"
#include "other/systeminfo.h"
#include "registry.h"
#include "view/gameframe/gameweb.h"
#include "view/updatewidget/updatewidget.h"

using kqservice::FileServer;
using kqservice::ServedFile;

namespace {

// The body the file server hands out, and the text each installer on disk is compared with. It
// becomes a std::string up to its first zero byte, so it must not contain one.
const char kInstaller[] = "#!/bin/sh\necho installed\n";

// Gives the digest as 32 hex digits, in upper case unless upper is false. The lower-case form lets
// a test check that the comparison ignores letter case.
std::string Md5(const std::string& bytes, bool upper = true) {
    const QByteArray hex = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex();
    return (upper ? hex.toUpper() : hex).toStdString();
}

// A file that can't be opened reads as an empty string, so a comparison with kInstaller fails
// cleanly. A missing file and an empty one look the same here; use QFile::exists where that
// matters.
std::string ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// The registry folder, the program folder and the waits are set through static calls and outlive a
// single test. SetUp points them at test values and TearDown puts them back, so a new global
// setting needs a line in both.
class UpdateWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the first registry write, so that the version lands in the test's own
        // folder.
        win::Registry::SetFolder(tmp / "registry");
        // The installed version that the "当前版本" labels are expected to show. A failed assertion
        // here skips the test body.
        ASSERT_TRUE(win::Registry::SetString(kTervaneToolsKey, "Version", "1.5.3"));
        // Installers are then expected below app/setup in the temporary folder.
        GameWeb::setProgramFolder(QString::fromStdString(tmp / "app"));
        // Short waits keep the tests with repeated transfers quick; TearDown restores 2000, 500
        // and 1000.
        UpdateWidget::setWaits(10, 10, 10);
        ASSERT_TRUE(files.Start());
        ServedFile file;
        file.content = std::make_shared<const std::string>(kInstaller);
        // A test that needs another answer for this path calls SetFile again before it clicks the
        // update button.
        files.SetFile("/files/setup_1050306.sh", file);
    }
    void TearDown() override {
        // A dialog that closed itself has already set the QPointer to null, and deleting null does
        // nothing. One left open, for instance after a failed assertion, goes here while the
        // server and the test folders still stand.
        delete dialog.data();
        files.Stop();
        UpdateWidget::setWaits(2000, 500, 1000);
        GameWeb::setProgramFolder(QString());
        win::Registry::SetFolder("");
    }
    // Builds an offer whose MD5 is the caller's choice, so a test can make the check pass or fail
    // without touching the served file. Tests that need another address overwrite version_url in
    // the returned copy.
    T_UPDATE offer(const std::string& md5) const {
        T_UPDATE update;
        update.version_code = 1050306;
        update.version_name = "1.5.4";
        update.version_url = files.Url("/files/setup_1050306.sh");
        update.content = "新的版本";
        update.md5 = md5;
        return update;
    }
    // The dialog is created on the heap because it deletes itself when closed. A second call
    // replaces the pointer without deleting the earlier dialog, so a test must first wait until
    // that one is gone.
    UpdateWidget* make(const T_UPDATE& update) {
        dialog = new UpdateWidget();
        dialog->setUpdateInfo(update, true);
        dialog->show();
        return dialog.data();
    }
    // The local name is the last segment of the URL's path, so this must match the name used in
    // offer().
    QString installer() const { return QString::fromStdString(tmp / "app/setup/setup_1050306.sh"); }
    // Counts the GET requests since the server started or since the last ClearRequests().
    size_t gets() const { return files.RequestsOf("GET").size(); }

    // Members are destroyed in reverse order, so the folder outlives the server object.
    testsupport::TempDir tmp;
    FileServer files;
    // Doesn't own the dialog. It turns null when the dialog is destroyed, which is how the tests
    // see that it has closed itself.
    QPointer<UpdateWidget> dialog;
};

// Page 0 is the offer, page 1 says the client is up to date, and page 2 shows the transfer and its
// failure state.
TEST_F(UpdateWidgetTest, OfferPageShowsTheVersionAndTheInstalledOne) {
    make(offer(Md5(kInstaller)));
    EXPECT_EQ(0, dialog->currentPage());
    EXPECT_EQ(QSize(590, 356), dialog->size());
    EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ("1.5.4", dialog->findChild<QLabel*>("labUPVersion")->text().toStdString());
    EXPECT_EQ("新的版本", dialog->findChild<QPlainTextEdit*>("plainTEUPContent")->toPlainText().toStdString());
    EXPECT_EQ("当前版本：1.5.3", dialog->findChild<QLabel*>("label")->text().toStdString());
    EXPECT_EQ("一建升级", dialog->updateButton()->text().toStdString());

    // This one may live on the stack because it is never shown or closed, so the delete-on-close
    // attribute doesn't come into play.
    UpdateWidget upToDate;
    EXPECT_EQ(1, upToDate.currentPage()) << "without an offer the dialog says the client is up to date";
    upToDate.setUpdateInfo(T_UPDATE(), false);
    EXPECT_EQ(1, upToDate.currentPage());
}

// A build that no installer registered has no "Version" in the registry:
// the dialog shows the program's own version, never a blank one.
TEST_F(UpdateWidgetTest, UnregisteredBuildShowsTheProgramsOwnVersion) {
    // SetUp wrote this value, so it has to go before the dialog is built.
    ASSERT_TRUE(win::Registry::DeleteValue(kTervaneToolsKey, "Version"));
    make(offer(Md5(kInstaller)));
    EXPECT_EQ("当前版本：" + GetVersionName(), dialog->findChild<QLabel*>("label")->text().toStdString());
}

// A verified download: progress never above 99 % before the check, then
// signUpdate(true) once and the dialog closes. The offer's MD5 is taken
// whatever its letter case.
TEST_F(UpdateWidgetTest, VerifiedDownloadReportsTrueAndCloses) {
    // Both rounds run in one fixture and so share the server, its request log and the setup
    // folder.
    for (bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "upper-case MD5" : "lower-case MD5");
        // Without this the second round would find the first round's installer, accept it and make
        // no request, and the count of one GET below would fail.
        QFile::remove(installer());
        files.ClearRequests();
        make(offer(Md5(kInstaller, upper)));
        // The spies are attached before the click so that no early signal is missed. They keep
        // their own copies of the arguments, which can still be read once the dialog is gone.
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
        // The bound stops one short of the end because the last value is the 100 sent after the
        // check. With a single value the loop doesn't run at all.
        for (int i = 0; i + 1 < values.count(); ++i) EXPECT_LE(values[i][0].toString().toInt(), 99);
        EXPECT_EQ("100", values.last()[0].toString().toStdString());
    }
}

// A name without an extension lands under the same name.
TEST_F(UpdateWidgetTest, InstallerNameWithoutExtension) {
    ServedFile file;
    file.content = std::make_shared<const std::string>(kInstaller);
    // The path has no dot in its last segment, so there is no suffix to split off when the local
    // name is made.
    files.SetFile("/files/installer", file);
    T_UPDATE update = offer(Md5(kInstaller));
    update.version_url = files.Url("/files/installer");
    make(update);
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return outcome.count() == 1; }));
    EXPECT_TRUE(outcome[0][0].toBool());
    EXPECT_EQ(kInstaller, ReadFile(QString::fromStdString(tmp / "app/setup/installer")));
}

// Two rounds with a file already in place: a matching one is accepted as it is, a differing one is
// replaced.
TEST_F(UpdateWidgetTest, InstallerAlreadyThereIsCheckedFirst) {
    // The right file: no transfer at all.
    QDir().mkpath(QString::fromStdString(tmp / "app/setup"));
    {
        // The inner scope closes the file, which writes out its buffer before the dialog reads it.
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
    // The first dialog must be gone before make() overwrites the pointer to it.
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); }));

    // A partial file of an earlier run: deleted and fetched from the start.
    {
        QFile f(installer());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // These 12 bytes are a true beginning of the 25-byte installer, so a resumed transfer
        // would also end with the right content. That is why the range of the request is checked
        // below, not just the result.
        f.write("#!/bin/sh\nec");
    }
    make(offer(Md5(kInstaller)));
    QSignalSpy again(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return again.count() == 1; }));
    EXPECT_TRUE(again[0][0].toBool());
    // The log wasn't cleared between the rounds; the first one added nothing, so this single GET
    // belongs to the second.
    EXPECT_EQ(1u, gets());
    for (const auto& request : files.RequestsOf("GET")) EXPECT_EQ("", request.range) << "fetched whole";
    EXPECT_EQ(kInstaller, ReadFile(installer()));
}

// Every transfer gives a file whose MD5 differs: three transfers, each file
// deleted, then the failure state and signUpdate(false) once.
TEST_F(UpdateWidgetTest, WrongMd5DownloadsThreeTimesThenFails) {
    // The served file is intact; it is the offered MD5 that belongs to other text, so the check
    // fails after each transfer.
    make(offer(Md5("something else")));
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog->failed(); }));
    EXPECT_EQ(3u, gets());
    EXPECT_FALSE(QFile::exists(installer()));
    EXPECT_EQ(0, outcome.count()) << "the player has not chosen yet";
    EXPECT_TRUE(dialog->isVisible()) << "the failure stays on screen";
    EXPECT_EQ(2, dialog->currentPage());
    EXPECT_EQ("Vellmar漫游 更新失败", dialog->findChild<QLabel*>("label_4")->text().toStdString());
    // The transfers themselves ran to the end, but 100 is kept for a file that has passed the
    // check.
    EXPECT_LE(dialog->progressBar()->value(), 99);
    EXPECT_TRUE(dialog->retryButton()->isVisible());
    EXPECT_TRUE(dialog->giveUpButton()->isVisible());
    EXPECT_EQ("重试", dialog->retryButton()->text().toStdString());
    EXPECT_EQ("关闭", dialog->giveUpButton()->text().toStdString());

    // Retry: three transfers more, the same failure.
    QTest::mouseClick(dialog->retryButton(), Qt::LeftButton);
    // Checked before any waiting: the click itself must clear the failure state. If it stayed set,
    // the wait below would end at once without a new transfer.
    EXPECT_FALSE(dialog->failed());
    EXPECT_FALSE(dialog->retryButton()->isVisible());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog->failed(); }));
    // The log runs on from the first attempt: 3 + 3 = 6.
    EXPECT_EQ(6u, gets());
    EXPECT_EQ(0, outcome.count());

    // Giving up reports the failure once and closes the dialog.
    QTest::mouseClick(dialog->giveUpButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); }));
    // The spy has been attached since before the first attempt, so one signal here covers both
    // attempts. The assertion also guards the indexing in the next line.
    ASSERT_EQ(1, outcome.count());
    EXPECT_FALSE(outcome[0][0].toBool());
}

TEST_F(UpdateWidgetTest, RefusedOrEmptyUrlsTransferNothing) {
    // An address outside https and loopback http fails at once.
    T_UPDATE refused = offer("AB");
    // The .invalid domain is reserved and never resolves, so no outside host could answer even if
    // a request were sent.
    refused.version_url = "http://cdn.example.invalid/setup_1050306.sh";
    make(refused);
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog->failed(); }));
    EXPECT_EQ(0, outcome.count()) << "the player chooses first";
    QTest::mouseClick(dialog->giveUpButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); }));
    ASSERT_EQ(1, outcome.count());
    EXPECT_FALSE(outcome[0][0].toBool());
    delete dialog.data();

    // An empty URL: page 2 stays at 0 % and nothing is reported.
    T_UPDATE empty = offer("AB");
    empty.version_url.clear();
    make(empty);
    // A new spy is needed because the first one was attached to the dialog that has gone.
    QSignalSpy none(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    // There is no event to wait for when nothing should happen, so the event loop simply runs for
    // 50 ms to let a wrong report show itself.
    QTest::qWait(50);
    EXPECT_EQ(2, dialog->currentPage());
    EXPECT_EQ(0, dialog->progressBar()->value());
    EXPECT_EQ(0, none.count());
    // Covers both halves of the test, as the request log was never cleared.
    EXPECT_EQ(0u, gets());
}

// Escape rejects the dialog: it goes without reporting an outcome.
TEST_F(UpdateWidgetTest, EscapeClosesWithoutAnOutcome) {
    // The update button is never clicked, so the file server must see no request either.
    make(offer(Md5(kInstaller)));
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); })) << "the dialog deletes itself";
    EXPECT_EQ(0, outcome.count());
    EXPECT_EQ(0u, gets());
}

// The close button during a transfer: signUpdate(false) at once, the dialog
// goes, and no later report comes; its thread ends with it.
TEST_F(UpdateWidgetTest, CancelDuringTheTransferReportsFalseOnce) {
    ServedFile held;
    held.content = std::make_shared<const std::string>(std::string(200000, 'x'));
    held.hold = true;
    // The server stops after 1000 of 200000 bytes, which keeps the transfer unfinished for as long
    // as the test needs. The content doesn't match the offered MD5, but the file is never complete
    // enough for that to matter.
    held.holdAfter = 1000;
    files.SetFile("/files/setup_1050306.sh", held);
    make(offer(Md5(kInstaller)));
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    // Makes sure the close button is pressed in mid-transfer and not before the request has
    // reached the server.
    ASSERT_TRUE(files.WaitUntilHeld());
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    // No waiting between the click and this line: the signal must be sent while the click is being
    // handled.
    ASSERT_EQ(1, outcome.count());
    EXPECT_FALSE(outcome[0][0].toBool());
    ASSERT_TRUE(testsupport::WaitForQt([&] { return dialog.isNull(); }));
    // The rest of the file is let go after the dialog has been destroyed, and the wait that
    // follows gives a late second report time to appear.
    files.ReleaseHeld();
    QTest::qWait(50);
    EXPECT_EQ(1, outcome.count());
}

// The form's widgets by object name: kind, fixed or bounded sizes, texts and
// the "single" property the style rules select on.
TEST_F(UpdateWidgetTest, WidgetTreeCarriesTheNamesSizesAndTexts) {
    make(offer(Md5(kInstaller)));
    // One expected widget. Equal minimum and maximum mean a fixed size, as with the 15 by 15 close
    // button.
    struct Row {
        const char* name;
        const char* kind;
        QSize minimum;
        QSize maximum;
        const char* text;    // nullptr: not looked at
        const char* single;  // "": no property
    };
    // Qt's default maximum, so kMax in a row means that no upper limit was set; a minimum of 0
    // likewise means none.
    const int kMax = QWIDGETSIZE_MAX;
    const Row rows[] = {
        {"widgetLGBK", "QWidget", {0, 0}, {kMax, kMax}, nullptr, ""},
        {"widgetContent", "QWidget", {0, 0}, {kMax, kMax}, nullptr, ""},
        {"widgetUPTitle", "QWidget", {0, 30}, {kMax, 30}, nullptr, ""},
        {"btnUPClose", "QPushButton", {15, 15}, {15, 15}, "", ""},
        {"stackedWidget", "QStackedWidget", {0, 0}, {kMax, kMax}, nullptr, ""},
        {"labelSpliter", "QLabel", {0, 1}, {kMax, 1}, "", ""},
        {"widgetBottom", "QWidget", {0, 0}, {kMax, kMax}, nullptr, ""},
        {"labelUPContent", "QLabel", {0, 40}, {kMax, kMax}, "Vellmar漫游 检测到新版本 ", "1"},
        {"labUPVersion", "QLabel", {100, 0}, {kMax, kMax}, "1.5.4", "1"},
        {"label", "QLabel", {0, 30}, {kMax, kMax}, "当前版本：1.5.3", "2"},
        {"plainTEUPContent", "QPlainTextEdit", {0, 0}, {kMax, kMax}, nullptr, ""},
        {"widgetUPBtn", "QWidget", {0, 0}, {kMax, kMax}, nullptr, ""},
        {"btnUPUpdate", "QPushButton", {140, 40}, {kMax, kMax}, "一建升级", "1"},
        {"label_2", "QLabel", {0, 40}, {kMax, kMax}, "Vellmar漫游 已经是最新版本", "1"},
        {"label_3", "QLabel", {0, 30}, {kMax, kMax}, "当前版本：1.5.3", "2"},
        {"widgetUPBtn_2", "QWidget", {0, 0}, {kMax, kMax}, nullptr, ""},
        {"btnUPExperience", "QPushButton", {140, 40}, {kMax, kMax}, "立即体验", "1"},
        {"label_4", "QLabel", {0, 40}, {kMax, kMax}, "Vellmar漫游 版本更新中", "1"},
        {"label_5", "QLabel", {0, 30}, {kMax, kMax}, "当前版本：1.5.3", "2"},
        {"widgetUPBtn_3", "QWidget", {0, 40}, {kMax, kMax}, nullptr, ""},
        {"progressBar", "QProgressBar", {0, 8}, {kMax, 8}, nullptr, ""},
        {"labelProgressValue", "QLabel", {40, 0}, {40, kMax}, "0%", "2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* w = dialog->findChild<QWidget*>(row.name);
        ASSERT_NE(nullptr, w);
        // Accepts subclasses of the named kind as well.
        EXPECT_TRUE(w->inherits(row.kind)) << w->metaObject()->className();
        EXPECT_EQ(row.minimum, w->minimumSize());
        EXPECT_EQ(row.maximum, w->maximumSize());
        if (row.text != nullptr) {
            // Reading the text as a property works for labels and buttons alike, without a cast to
            // each class.
            const QVariant text = w->property("text");
            EXPECT_EQ(std::string(row.text), text.toString().toStdString());
        }
        // A property that was never set gives an invalid QVariant, which converts to an empty
        // string and so matches "".
        EXPECT_EQ(std::string(row.single), w->property("single").toString().toStdString());
    }
    EXPECT_EQ("UpdateWidget", dialog->objectName().toStdString());
    EXPECT_EQ("UpdateWidget", dialog->windowTitle().toStdString());
    EXPECT_EQ(QSize(590, 356), dialog->minimumSize());
    EXPECT_EQ(QSize(590, 356), dialog->maximumSize());
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));

    auto* stacked = dialog->findChild<QStackedWidget*>("stackedWidget");
    // The order of the pages matters as well as their number, since currentPage() and
    // setCurrentIndex() go by index.
    ASSERT_EQ(3, stacked->count());
    EXPECT_EQ("page", stacked->widget(0)->objectName().toStdString());
    EXPECT_EQ("page_2", stacked->widget(1)->objectName().toStdString());
    EXPECT_EQ("page_3", stacked->widget(2)->objectName().toStdString());
    auto* notes = dialog->findChild<QPlainTextEdit*>("plainTEUPContent");
    EXPECT_EQ(QFrame::NoFrame, notes->frameShape());
    EXPECT_TRUE(notes->isReadOnly());
    auto* bar = dialog->progressBar();
    EXPECT_EQ(Qt::Horizontal, bar->orientation());
    EXPECT_FALSE(bar->invertedAppearance());
    EXPECT_FALSE(bar->isTextVisible());

    // Title strip, pages and divider top to bottom; the close button at the
    // title's right, beside a 10 px spacer.
    QWidget* title = dialog->findChild<QWidget*>("widgetUPTitle");
    QWidget* spliter = dialog->findChild<QWidget*>("labelSpliter");
    EXPECT_EQ(0, title->y());
    EXPECT_EQ(30, title->height());
    EXPECT_EQ(30, stacked->y());
    // The divider is 1 px high and fills the last row of the 356 px dialog, so it starts at 355.
    EXPECT_EQ(356 - 1, spliter->y());
    // QRect::right() is the last column inside the rectangle, so 1 is added to get the outer edge.
    // It may lie from 574 to 580: 590 less the 10 px spacer, and less up to 6 px of layout
    // spacing.
    const int closeRight = dialog->closeButton()->geometry().right() + 1;
    EXPECT_GE(closeRight, 590 - 10 - 6);
    EXPECT_LE(closeRight, 590 - 10);
}

// The layouts by name, with the spacings and margins the style was drawn for.
TEST_F(UpdateWidgetTest, LayoutsCarryTheirSpacingsAndMargins) {
    make(offer(Md5(kInstaller)));
    // The mark for "not looked at" is -2 because -1 is a real answer: QGridLayout::spacing()
    // returns it when the horizontal and vertical spacings differ.
    struct Row {
        const char* name;
        int spacing;  // -2: not looked at
        QMargins margins;
        bool defaultSides;  // left (and, but for gridLayout_5, right) margins are the style's
    };
    const Row rows[] = {
        {"gridLayout_11", -2, {0, 0, 0, 0}, false}, {"gridLayout_10", -2, {0, 0, 0, 0}, false},
        {"gridLayout_2", -2, {0, 0, 0, 0}, false},  {"verticalLayout", 0, {0, 0, 0, 0}, false},
        {"gridLayout", -2, {0, 0, 0, 0}, false},    {"horizontalLayout", 6, {0, 0, 0, 0}, false},
        {"gridLayout_4", -2, {0, 0, 0, 0}, false},  {"verticalLayout_2", 6, {18, 0, 18, 18}, false},
        {"verticalLayout_3", 0, {0, 0, 0, 0}, false}, {"horizontalLayout_2", 6, {0, 0, 0, 0}, false},
        {"verticalLayout_5", 6, {18, 0, 18, 18}, false}, {"verticalLayout_4", 0, {0, 0, 0, 0}, false},
        {"verticalLayout_6", 6, {18, 0, 18, 18}, false}, {"verticalLayout_7", 0, {0, 0, 0, 0}, false},
        {"gridLayout_5", -2, {0, 0, 9, 0}, true},   {"gridLayout_7", -2, {0, 0, 0, 0}, true},
        {"gridLayout_9", -2, {0, 0, 0, 0}, true},
    };
    // Asked of the running style, because default margins differ between platforms and a fixed
    // number would tie the test to one of them.
    const int styleMargin = dialog->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* layout = dialog->findChild<QLayout*>(row.name);
        ASSERT_NE(nullptr, layout);
        if (row.spacing != -2) {
            EXPECT_EQ(row.spacing, layout->spacing());
        }
        QMargins expected = row.margins;
        // The style's margin replaces the row's left value, and the right one too except in
        // gridLayout_5, which keeps its 9. Top and bottom come from the row in each case.
        if (row.defaultSides) {
            expected.setLeft(styleMargin);
            if (std::string(row.name) != "gridLayout_5") expected.setRight(styleMargin);
        }
        EXPECT_EQ(expected, layout->contentsMargins());
    }
    for (const char* name : {"gridLayout_3", "gridLayout_6", "gridLayout_8"}) {
        SCOPED_TRACE(name);
        auto* grid = dialog->findChild<QGridLayout*>(name);
        ASSERT_NE(nullptr, grid);
        // These grids have two different spacings, so each direction is read on its own.
        EXPECT_EQ(12, grid->horizontalSpacing());
        EXPECT_EQ(0, grid->verticalSpacing());
    }
    auto* buttons = dialog->findChild<QGridLayout*>("gridLayout_3");
    EXPECT_EQ(dialog->updateButton(), buttons->itemAtPosition(0, 0)->widget());
    // spacerItem() returns null for an item that holds a widget, so this guards the size check
    // that follows.
    ASSERT_NE(nullptr, buttons->itemAtPosition(0, 1)->spacerItem());
    EXPECT_EQ(QSize(495, 20), buttons->itemAtPosition(0, 1)->spacerItem()->sizeHint());
    auto* progress = dialog->findChild<QGridLayout*>("gridLayout_8");
    EXPECT_EQ(dialog->progressBar(), progress->itemAtPosition(0, 0)->widget());
    EXPECT_EQ(dialog->findChild<QLabel*>("labelProgressValue"), progress->itemAtPosition(0, 1)->widget());
}

// The application's style sheets draw the dialog: the background picture of
// each page, the close button's pictures, the label and button rules.
TEST_F(UpdateWidgetTest, StyleSheetsDrawThePagesAndButtons) {
    for (const char* name : {"upbk.png", "upbk2.png"}) {
        const QImage picture(QString(":/Skyloom/Static/images/") + name);
        // The pictures are exactly the dialog's size, so a picture pixel can be compared with the
        // same pixel on screen. A missing resource loads as an empty image and fails here too.
        EXPECT_EQ(QSize(590, 356), picture.size()) << name;
    }
    for (const char* name : {"right_top_icon3.png", "right_top_icon3_1.png"}) {
        EXPECT_FALSE(QImage(QString(":/Skyloom/Static/images/") + name).isNull()) << name;
    }
    LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/");
    // The sheet is set on the whole application. The destructor clears it even when an assertion
    // leaves the test early, so that it can't change the sizes and margins other tests measure.
    struct ResetSheet {
        ~ResetSheet() { qApp->setStyleSheet(QString()); }
    } reset;
    make(offer(Md5(kInstaller)));
    QWidget* background = dialog->findChild<QWidget*>("widgetLGBK");
    // The pictures and the grabbed widgets are brought to one format, so that pixel() values can
    // be compared directly.
    const QImage upbk2 = QImage(":/Skyloom/Static/images/upbk2.png").convertToFormat(QImage::Format_ARGB32);
    const QImage upbk = QImage(":/Skyloom/Static/images/upbk.png").convertToFormat(QImage::Format_ARGB32);
    // If both pictures had the same colour at this spot, the pixel checks below would pass with
    // the wrong background.
    ASSERT_NE(upbk.pixel(500, 20), upbk2.pixel(500, 20)) << "the two backgrounds differ at the probe";
    // A spot of the background that no child covers.
    const QPoint probe(500, 20);
    // The offer page and the up-to-date page share upbk2.png; the transfer page has upbk.png.
    EXPECT_TRUE(background->styleSheet().contains("upbk2.png"));
    // The probe lies in the 30 px title strip, well to the left of the close button.
    EXPECT_EQ(upbk2.pixel(probe), background->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(probe));
    // The page is switched on the stack itself, without a transfer, so the background has to
    // follow the change of page.
    dialog->findChild<QStackedWidget*>("stackedWidget")->setCurrentIndex(1);
    EXPECT_TRUE(background->styleSheet().contains("upbk2.png"));
    dialog->findChild<QStackedWidget*>("stackedWidget")->setCurrentIndex(2);
    EXPECT_TRUE(background->styleSheet().contains("upbk.png"));
    // The name upbk.png isn't contained in upbk2.png, so the two checks can't be met by the same
    // entry.
    EXPECT_FALSE(background->styleSheet().contains("upbk2.png"));
    EXPECT_EQ(upbk.pixel(probe), background->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(probe));

    // The close button is its picture.
    const QImage cross = QImage(":/Skyloom/Static/images/right_top_icon3.png").convertToFormat(QImage::Format_ARGB32);
    const QImage drawn = dialog->closeButton()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(cross.size(), drawn.size());
    // Pixel (7, 7) is the middle of the 15 by 15 button. Its alpha is compared, and must not be 0,
    // so an undrawn button can't pass.
    EXPECT_EQ(qAlpha(cross.pixel(7, 7)), qAlpha(drawn.pixel(7, 7)));
    EXPECT_GT(qAlpha(drawn.pixel(7, 7)), 0) << "the cross's centre is drawn";

    // Labels and buttons by their "single" property.
    struct Look {
        const char* name;
        int pixelSize;
        bool bold;
        QRgb colour;
    };
    // Labels whose "single" is "1" are 20 px, bold and white; those with "2" are 14 px, plain and
    // grey. plainTEUPContent has no such property, yet it shares the second look.
    const Look looks[] = {
        {"labelUPContent", 20, true, qRgb(0xff, 0xff, 0xff)}, {"labUPVersion", 20, true, qRgb(0xff, 0xff, 0xff)},
        {"label_4", 20, true, qRgb(0xff, 0xff, 0xff)},        {"label", 14, false, qRgb(0x92, 0x97, 0xA5)},
        {"label_5", 14, false, qRgb(0x92, 0x97, 0xA5)},       {"labelProgressValue", 14, false, qRgb(0x92, 0x97, 0xA5)},
        {"plainTEUPContent", 14, false, qRgb(0x92, 0x97, 0xA5)},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        QWidget* w = dialog->findChild<QWidget*>(look.name);
        ASSERT_NE(nullptr, w);
        // Style sheet fonts and colours are applied when a widget is polished, which may be put
        // off until it is shown. Reading them earlier could give the defaults.
        w->ensurePolished();
        EXPECT_EQ(look.pixelSize, w->font().pixelSize());
        EXPECT_EQ(look.bold, w->font().bold());
        // A QPlainTextEdit draws its content in the Text colour, a label in WindowText.
        const QPalette::ColorRole role = w->inherits("QPlainTextEdit") ? QPalette::Text : QPalette::WindowText;
        EXPECT_EQ(look.colour, w->palette().color(role).rgb());
    }
    QPushButton* update = dialog->updateButton();
    update->ensurePolished();
    EXPECT_EQ(14, update->font().pixelSize());
    // The stack is still on page 2, so the button is hidden; grab() renders it all the same.
    const QImage button = update->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Inside the corner radius and left of the 10 px right margin.
    EXPECT_EQ(qRgb(0x00, 0x76, 0xf5), button.pixel(8, button.height() / 2) | 0xff000000u);
}

// Alt+F4 leaves the dialog open on every page and reports nothing; F4
// alone and Alt alone are not swallowed.
TEST_F(UpdateWidgetTest, AltF4IsSwallowedOnEveryPage) {
    // The rows show that both F4 and Alt are needed, and that a further modifier such as Shift
    // doesn't stop the key from being swallowed.
    struct Row {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool swallowed;
    };
    const Row rows[] = {
        {Qt::Key_F4, Qt::AltModifier, true},
        {Qt::Key_F4, Qt::AltModifier | Qt::ShiftModifier, true},
        {Qt::Key_F4, Qt::NoModifier, false},
        {Qt::Key_F4, Qt::ControlModifier, false},
        {Qt::Key_F3, Qt::AltModifier, false},
        {Qt::Key_Escape, Qt::NoModifier, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.swallowed, UpdateWidget::isSwallowedKey(row.key, row.modifiers)) << row.key;
    }

    make(offer(Md5(kInstaller)));
    QSignalSpy outcome(dialog.data(), SIGNAL(signUpdate(bool)));
    auto* stacked = dialog->findChild<QStackedWidget*>("stackedWidget");
    for (int page : {0, 1, 2}) {
        SCOPED_TRACE(page);
        stacked->setCurrentIndex(page);
        QTest::keyClick(dialog.data(), Qt::Key_F4, Qt::AltModifier);
        // Lets queued events run, so that a close or deletion set off by the key would show in the
        // checks below.
        QTest::qWait(0);
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(page, dialog->currentPage());
    }
    // The spy was attached before the loop, so this covers all three pages.
    EXPECT_EQ(0, outcome.count());
}

}  // namespace
