// Start-up steps: style sheets, command line and settings readings, the
// display check, the version refusal, the instance mutex, the leftover render process, the
// launch record and the log clean-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QDirIterator>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrent>

#include "devicefacts.h"
#include "namedmutex.h"
#include "other/appicon.h"
#include "other/appstart.h"
#include "other/gamecloudparam.h"
#include "process.h"
#include "skyloom.h"
#include "TestFolder.h"
#include "winpath.h"

namespace {

// ---- style sheets ----------------------------------------------------------

TEST(StyleSheetTest, JoinsListedFilesInIndexOrderAndSkipsMissingOnes) {
    TestFolder tmp;
    tmp.write("b.qss", "B{}");
    tmp.write("a.qss", "A{}");
    // The explicit length of 11 (3 rule bytes, the zero, 7 more) keeps the zero byte inside the
    // file; without it the array would end before the zero and the cut would go untested.
    tmp.write("nul.qss", QByteArray("N{}\0ignored", 11));
    // Blanks after a name are trimmed; blanks before it sit inside the joined
    // path and name another file.
    const QString index =
        tmp.write("index.qss", "b.qss\r\nmissing.qss\r\na.qss  \r\n  a.qss\r\nnul.qss\r\n\r\na.qss");
    // Line by line, b.qss gives B{}, missing.qss nothing, "a.qss  " A{}, "  a.qss" nothing,
    // nul.qss only N{} because the text stops at its zero byte, the blank line nothing, and the
    // last a.qss A{} again. So a repeated name is loaded twice, and the last line needs no CR LF.
    EXPECT_EQ("B{}A{}N{}A{}", ReadStyleSheets(index, tmp.path() + "/"));
    // An index that does not exist gives empty text rather than an error.
    EXPECT_EQ("", ReadStyleSheets(tmp.file("no-index.qss"), tmp.path() + "/"));
}

// Builds the expected text from the index independently of the loader, then compares it with what
// LoadStyleSheets leaves on the application, so a lost, added or reordered sheet shows up as a
// difference.
TEST(StyleSheetTest, ResourceIndexListsTheTenSheetsInOrderAndAppliesThem) {
    QFile index(":/qss/Static/qss/qss.qss");
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QByteArray raw = index.readAll();
    EXPECT_TRUE(raw.contains("\r\n")) << "index lines end with CR LF";
    const QStringList names = QString::fromLatin1(raw).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(10, names.size());
    const QStringList fixed = {"checkwidget.qss",  "gamecloud.qss",   "queuewidget.qss",
                               "floatsetting.qss", "gameh5.qss",      "gamearcade.qss",
                               "updatewidget.qss", "titlewidget.qss", "gamesetting.qss"};
    QStringList withoutShared = names;
    // The name at position 1 is left out of the fixed list, but that sheet must still exist and
    // its text still counts in the comparison below.
    withoutShared.removeAt(1);
    EXPECT_EQ(fixed, withoutShared);
    // The index names no sheet that the resources lack.
    for (const QString& name : names) EXPECT_TRUE(QFile::exists(":/qss/Static/qss/" + name)) << name.toStdString();

    QString expected;
    for (const QString& name : names) {
        QFile sheet(":/qss/Static/qss/" + name);
        if (!sheet.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = sheet.readAll();
        // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and
        // pass the test. Pure ASCII also makes the fromLatin1 below agree with a UTF-8 reading.
        for (unsigned char c : bytes) ASSERT_LT(c, 0x80) << name.toStdString() << ": rules must be ASCII";
        expected += QString::fromLatin1(bytes);
    }
    LoadStyleSheets(":/qss/Static/qss/qss.qss", ":/qss/Static/qss/");
    EXPECT_EQ(expected, qApp->styleSheet());
    EXPECT_TRUE(qApp->styleSheet().contains("btnTTKJClose"));
    // The application object is shared by the tests of this process, so the sheet is taken off
    // again.
    qApp->setStyleSheet(QString());
}

TEST(ResourceTest, PicturesAndFontOfTheProgramArePresent) {
    const QStringList files = {
        ":/Skyloom/Static/images/logo.ico",         ":/Skyloom/Static/images/msg_info.png",
        ":/Skyloom/Static/images/msg_question.png", ":/Skyloom/Static/images/msg_error.png",
        ":/Skyloom/Static/images/kj_logo.png",      ":/Skyloom/Static/images/kj_close_hover.png",
        ":/font/Static/fonticon/fontawesome-webfont-4-7-0.ttf"};
    for (const QString& f : files) EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
    // Every picture the style sheets name exists.
    QDirIterator it(":/qss/Static/qss/");
    // The iterator has no filter, so the index file is opened and searched along with the sheets.
    while (it.hasNext()) {
        QFile sheet(it.next());
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(sheet.readAll());
        // Only unquoted resource paths match, and group 1 is the path without the brackets:
        // url(:/a/b.png) yields :/a/b.png.
        QRegularExpression url("url\\((:[^)]+)\\)");
        auto m = url.globalMatch(text);
        while (m.hasNext()) {
            const QString path = m.next().captured(1);
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        }
    }
}

// ---- command line and settings ---------------------------------------------

// ---- the program's icon ----------------------------------------------------

// Both icons offer the same sizes, and at each the same picture.
void ExpectSameIcon(const QIcon& expected, const QIcon& actual, const QString& what) {
    SCOPED_TRACE(what.toStdString());
    // A fatal failure here leaves only this helper, so a caller that loops over files goes on with
    // the next one.
    ASSERT_EQ(expected.availableSizes(), actual.availableSizes());
    QList<QSize> sizes = expected.availableSizes();
    // These extra requests also compare how each icon picks or scales a picture for a size it may
    // not hold. An icon that offers no sizes is still asked for these four.
    sizes << QSize(16, 16) << QSize(20, 20) << QSize(48, 48) << QSize(100, 100);
    for (const QSize& size : sizes) {
        const QImage want = expected.pixmap(size).toImage();
        const QImage got = actual.pixmap(size).toImage();
        EXPECT_EQ(want.size(), got.size()) << size.width() << "x" << size.height();
        EXPECT_TRUE(want == got) << size.width() << "x" << size.height();
    }
}

// The pictures decoded apart (on the pool, for the main window) make the icon
// Qt makes of the file itself: an .ico's sizes, a plain picture, no file.
TEST(AppIconTest, PicturesReadApartMakeTheIconOfTheFile) {
    const QStringList files = {":/Skyloom/Static/images/logo.ico", ":/Skyloom/Static/images/msg_info.png",
                               ":/Skyloom/Static/images/no-such-picture.ico"};
    for (const QString& file : files) {
        // The decoding runs on a pool thread, which QImage allows, and result() blocks until it is
        // done. The icon is then put together on the test's own thread, because pixmaps belong to
        // the GUI thread.
        const QList<QImage> pictures = QtConcurrent::run([file] { return ReadIconPictures(file); }).result();
        ExpectSameIcon(QIcon(file), IconOfPictures(pictures), file);
    }
    // Pins the number of pictures in logo.ico, so the comparison above cannot pass merely because
    // both icons are empty.
    EXPECT_EQ(5, ReadIconPictures(files.at(0)).size());
}

TEST(AppIconTest, PreloadedIconIsTheProgramsIcon) {
    PreloadAppIcon();
    PreloadAppIcon();  // once a run
    const QIcon& icon = AppIcon();
    // Comparing addresses shows that repeated calls hand out one and the same icon object.
    EXPECT_EQ(&icon, &AppIcon());
    ExpectSameIcon(QIcon(":/Skyloom/Static/images/logo.ico"), icon, "logo.ico");
    // Two null icons would also count as the same, so this check gives the comparison above its
    // meaning.
    EXPECT_FALSE(icon.isNull());
}

TEST(StartArgumentsTest, TrayStartOnlyWithFirstArgumentExactlyMIN) {
    struct Case {
        QStringList args;
        bool tray;
    };
    // Element 0 is the program name and only element 1 decides. It must match in case and without
    // blanks, what follows it is ignored, and a list too short to have it means a normal start.
    const Case cases[] = {
        {{"tervane"}, false},           {{"tervane", "MIN"}, true},       {{"tervane", "min"}, false},
        {{"tervane", "x", "MIN"}, false}, {{"tervane", "MIN", "x"}, true}, {{"tervane", " MIN"}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.tray, StartInTray(c.args)) << c.args.join(' ').toStdString();
}

TEST(StartArgumentsTest, ProxyAndLogLevelReadings) {
    // The setting is read as a number and anything but zero turns the proxy on, negative values
    // included. Text without a number and "00" both read as zero.
    for (const char* on : {"1", "-1", "8080"}) EXPECT_TRUE(UseSystemProxy(on)) << on;
    for (const char* off : {"0", "", "abc", "00"}) EXPECT_FALSE(UseSystemProxy(off)) << off;
    EXPECT_EQ(0, LogLevelFromSetting("abc"));
    EXPECT_EQ(3, LogLevelFromSetting("3"));
    // Leading digits count and the rest is dropped, so "4x" reads as 4, while "abc" above has none
    // and reads as 0.
    EXPECT_EQ(4, LogLevelFromSetting("4x"));
}

TEST(StartArgumentsTest, WindowsOlderThanSevenIsRefused) {
    struct Case {
        unsigned major, minor;
        bool runs;
    };
    // The limit is 6.1. The 10.0 case shows that major and minor are weighed together: its minor 0
    // is below 1, yet it runs.
    for (const Case& c : {Case{5, 1, false}, Case{6, 0, false}, Case{6, 1, true}, Case{6, 2, true}, Case{10, 0, true}}) {
        win::OsVersionInfo v;
        v.major = c.major;
        v.minor = c.minor;
        win::SetOsVersionOverride(&v);
        EXPECT_EQ(c.runs, IsWindowsVersionSupported()) << c.major << "." << c.minor;
    }
    // The override is process-wide and v lived only inside the loop, so it must be removed before
    // other tests ask for the version.
    win::SetOsVersionOverride(nullptr);
}

TEST(StartArgumentsTest, OnlyTheXPlatformNeedsAnXDisplay) {
    struct Case {
        const char* platformEnv;  // nullptr: unset
        std::vector<std::string> args;
        bool needsX;
    };
    // An unset variable counts as xcb, and options after a colon do not change the platform. A
    // -platform or --platform argument beats the variable in both directions. In the list
    // "wayland;xcb" the first entry is not xcb, so no display is demanded.
    const Case cases[] = {
        {nullptr, {"tervane"}, true},
        {"xcb", {"tervane"}, true},
        {"xcb:nograb", {"tervane"}, true},
        {"offscreen", {"tervane"}, false},
        {"xcb", {"tervane", "-platform", "offscreen"}, false},
        {"offscreen", {"tervane", "-platform", "xcb"}, true},
        {"offscreen", {"tervane", "--platform", "xcb"}, true},
        {"wayland;xcb", {"tervane"}, false},
    };
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM");
    // With DISPLAY gone, whether a message appears depends on the chosen platform alone.
    qunsetenv("DISPLAY");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platformEnv ? c.platformEnv : "<unset>") + " " + c.args.back());
        if (c.platformEnv) {
            qputenv("QT_QPA_PLATFORM", c.platformEnv);
        } else {
            qunsetenv("QT_QPA_PLATFORM");
        }
        std::vector<char*> argv;
        // The pointers refer to the strings held in the case table, which outlives the call. The
        // cast is needed because the function takes arguments in the form main receives them.
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        const std::string message = MissingDisplayMessage(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(c.needsX, !message.empty()) << message;
        if (c.needsX) {
            EXPECT_NE(std::string::npos, message.find("DISPLAY is not set")) << message;
        }
    }
    // A null array means the variable was unset at the start, as opposed to set but empty, and it
    // then stays unset.
    if (!savedDisplay.isNull()) qputenv("DISPLAY", savedDisplay);
    qputenv("QT_QPA_PLATFORM", savedPlatform);
}

TEST(InstanceMutexTest, AnotherHolderMeansASecondInstance) {
    TestFolder tmp;
    // Moves the named mutexes into this test's folder, so a copy of the program running on the
    // machine cannot affect the outcome.
    win::NamedMutex::SetFolder(tmp.str());
    {
        // The inner block ends this object's life, and with it the lock, before the next check.
        // Both holders are in one process, so the lock has to exclude per object and not just per
        // process.
        win::NamedMutex other("SkyloomMutex");
        ASSERT_TRUE(other.TryLock());
        EXPECT_TRUE(CheckInstanceMutex());
    }
    EXPECT_FALSE(CheckInstanceMutex()) << "free: this instance takes it";
    EXPECT_FALSE(CheckInstanceMutex()) << "held by this instance already";
    // CheckInstanceMutex must keep its lock after returning. If it let go on return, this attempt
    // would succeed and a second instance would go unnoticed.
    win::NamedMutex later("SkyloomMutex");
    EXPECT_FALSE(later.TryLock()) << "the name stays taken while this instance runs";
}

// ---- leftover render process -----------------------------------------------

class LeftoverProcessTest : public ::testing::Test {
protected:
    void SetUp() override { win::SetProcFolder(proc.str()); }
    // The folder setting is global. TearDown also runs after a fatal failure, so later tests get
    // the real /proc back.
    void TearDown() override { win::SetProcFolder("/proc"); }

    // A canned /proc/<pid> entry.
    void add(int pid, const std::string& argv0, int ppid) {
        const QString dir = QString::number(pid);
        // Arguments in cmdline are separated by zero bytes. The length of 17 covers the leading
        // zero, the 15 characters of the option and the closing zero, which a plain literal would
        // lose.
        proc.write(dir + "/cmdline", QByteArray::fromStdString(argv0) + QByteArray("\0--type=renderer\0", 17));
        // The process name deliberately holds a blank and brackets, so a reader that splits at
        // blanks or stops at the first closing bracket gets the wrong parent. For pid 4242 and
        // parent 1 the text after the name is "S 1 4242 0".
        proc.write(dir + "/stat", QString("%1 (tervaneweb (x).exe) S %2 %1 0").arg(pid).arg(ppid).toUtf8());
    }
    std::string renderLink() const { return win::JoinPath(win::ProgramFolder(), "tervaneweb.exe"); }

    TestFolder proc;
};

// Parent 1 means that the process which started it has ended, which together with the path in this
// program's folder makes it a leftover.
TEST_F(LeftoverProcessTest, OrphanOfThisProgramFolderIsFound) {
    add(4242, renderLink(), 1);
    EXPECT_EQ(4242, OpenProcessByName("tervaneweb.exe"));
}

TEST_F(LeftoverProcessTest, RenderProcessOfARunningInstanceIsLeftAlone) {
    add(4242, renderLink(), 77);
    ASSERT_TRUE(QDir().mkpath(proc.file("77")));
    // The exe link of parent 77 leads to this very program, which marks the parent as a running
    // instance. The folder must exist before the link can be made in it.
    ASSERT_EQ(0, symlink(win::ProgramFile().c_str(), (proc.str() + "/77/exe").c_str()));
    EXPECT_EQ(0, OpenProcessByName("tervaneweb.exe"));
}

// All three entries are orphans, so only the path can rule them out: 10 differs in folder and
// name, 11 has the right name in another folder, 12 the right folder with another name.
TEST_F(LeftoverProcessTest, OtherFoldersAndOtherNamesAreLeftAlone) {
    add(10, "/usr/lib/x86_64-linux-gnu/qt5/libexec/QtWebEngineProcess", 1);
    add(11, "/opt/other/tervaneweb.exe", 1);
    add(12, win::JoinPath(win::ProgramFolder(), "tervane"), 1);
    EXPECT_EQ(0, OpenProcessByName("tervaneweb.exe"));
}

TEST_F(LeftoverProcessTest, AnotherUsersProcessIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a canned entry another owner";
    add(4242, renderLink(), 1);
    // Only the entry's folder changes owner, not the files in it, so the search has to judge by
    // the folder's owner.
    ASSERT_EQ(0, chown(proc.file("4242").toUtf8().constData(), 54321, 54321));
    EXPECT_EQ(0, OpenProcessByName("tervaneweb.exe"));
}

// ---- launch record ---------------------------------------------------------

TEST(LaunchRecordTest, DefaultsAreEmptyAndZero) {
    // Declared without braces on purpose: a number or pointer member lacking its own initialiser
    // would hold an indeterminate value here.
    T_GameCloudParam p;
    for (const std::string* text : {&p.as_url, &p.spare_text, &p.os, &p.sn, &p.model, &p.version_code,
                                    &p.version_name, &p.manufacturer, &p.pixel, &p.user_token, &p.game_key,
                                    &p.room_id, &p.room_user_id, &p.device_id, &p.save_time, &p.save_from,
                                    &p.archive_id, &p.save_enable, &p.cpu, &p.sc_id, &p.play_queue_id,
                                    &p.game_platform, &p.gs_level, &p.down_link, &p.md5, &p.start_param,
                                    &p.resolution})
        EXPECT_TRUE(text->empty());
    EXPECT_EQ(0, p.process_id);
    for (int n : {p.game_type, p.enable_restart, p.display_grade, p.spare_int1, p.spare_int2, p.spare_int3,
                  p.spare_int4, p.spare_int5, p.launch_kind})
        EXPECT_EQ(0, n);
    EXPECT_FALSE(p.isAuto);
    EXPECT_EQ(nullptr, p.sdk_handle);
}

TEST(LaunchRecordTest, CopiesAreWholeAndIndependent) {
    int handle = 0;
    T_GameCloudParam src;
    src.as_url = "http://127.0.0.1:1/as";
    src.sn = "ABCDEF";
    src.user_token = "tok";
    src.game_key = "g1";
    src.sc_id = "s1";
    // A long text shows that nothing is cut to a fixed length on copying.
    src.start_param = std::string(1000, 'p');
    // This value needs more than 32 bits; a copy through a 32-bit integer would turn it into 0.
    src.process_id = 1LL << 40;
    src.game_type = 3;
    src.display_grade = 8;
    src.spare_int2 = 1;
    src.spare_int4 = 1;
    src.resolution = "1080P";
    src.isAuto = true;
    src.launch_kind = E_GAMECLOUD_TAKE;
    src.sdk_handle = &handle;

    T_GameCloudParam copy(src);
    T_GameCloudParam assigned;
    // Assignment to an existing record is checked apart from the copy constructor, since either
    // could miss a field on its own.
    assigned = src;
    for (const T_GameCloudParam* c : {&copy, &assigned}) {
        EXPECT_EQ(src.as_url, c->as_url);
        EXPECT_EQ(src.sn, c->sn);
        EXPECT_EQ(src.user_token, c->user_token);
        EXPECT_EQ(src.game_key, c->game_key);
        EXPECT_EQ(src.start_param, c->start_param);
        EXPECT_EQ(src.process_id, c->process_id);
        EXPECT_EQ(3, c->game_type);
        EXPECT_EQ(8, c->display_grade);
        EXPECT_EQ(1, c->spare_int2);
        EXPECT_EQ(1, c->spare_int4);
        EXPECT_EQ("1080P", c->resolution);
        EXPECT_TRUE(c->isAuto);
        EXPECT_EQ(2, c->launch_kind);
        EXPECT_EQ(&handle, c->sdk_handle) << "the handle is copied as a plain pointer";
    }
    // Changing the copy must leave the source as it was, so the texts may not share storage.
    copy.sc_id = "changed";
    copy.game_key = "other";
    EXPECT_EQ("s1", src.sc_id);
    EXPECT_EQ("g1", src.game_key);
}

// ---- log clean-up ----------------------------------------------------------

TEST(LogCleanupTest, DeletesOnlyDatedNamesOlderThanSevenDays) {
    // A fixed clock keeps the table valid on whatever day the test runs: seven days back is
    // 20261207, and only smaller dates go.
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0));
    struct Case {
        const char* name;
        bool deleted;
    };
    // A name is split at underscores and must give exactly four parts, the third being a real day
    // in eight digits. Names that fail this are kept however old they look, and the ending plays
    // no part.
    const Case cases[] = {
        {"tervane_100_20261206_101010.log", true},   // eight days before: below the cut-off
        {"tervane_100_20261207_101010.log", false},  // seven days before: the cut-off itself
        {"tervane_100_20261214_090000.log", false},  // today
        {"client_5_20250101_000000.crash", true},    // crash reports age out the same way
        {"tervane_100_20261206.log", false},         // three parts
        {"tervane_1_2_20261206_101010.log", false},  // five parts
        {"tervane_100_abcdefgh_101010.log", false},  // no date: kept
        {"tervane_100_2026120_101010.log", false},   // seven digits: kept
        {"tervane_100_20261340_101010.log", false},  // no such day: kept
        {"tervane_100__101010.log", false},          // empty part
        {"x_y_00000000_z", false},                   // zeros are no date
    };
    TestFolder tmp;
    for (const Case& c : cases) tmp.write(c.name, "log line\n");
    // The name has four parts and an old date, so being a folder is all that saves it.
    ASSERT_TRUE(QDir().mkpath(tmp.file("a_b_20200101_c")));  // a folder is never touched

    int expected = 0;
    for (const Case& c : cases) expected += c.deleted ? 1 : 0;
    // The return value is the number of files deleted, here 2.
    EXPECT_EQ(expected, Skyloom::cleanLogFolder(tmp.path() + "/", now));
    for (const Case& c : cases) EXPECT_EQ(c.deleted, !QFile::exists(tmp.file(c.name))) << c.name;
    EXPECT_TRUE(QDir(tmp.file("a_b_20200101_c")).exists());
    // A folder that does not exist counts as nothing to delete.
    EXPECT_EQ(0, Skyloom::cleanLogFolder(tmp.file("missing") + "/", now));
}

}  // namespace
