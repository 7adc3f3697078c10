// The arcade and H5 views' file rules: which game keys may name a file, the
// one layout of their folders, the containment check (links included), the
// accepted download addresses, the MD5 comparison and the percentage.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QSysInfo>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "../../../../support/TempDir.h"
#include "ArcadeH5.h"
#include "view/gamewidget/gamebase/gamefiles.h"
#include "view/gamewidget/gamebase/packagecheck.h"

namespace {

class GameFilesTest : public ::testing::Test {
protected:
    void SetUp() override { GameFiles::setProgramFolder(QString::fromStdString(tmp.path())); }
    void TearDown() override { GameFiles::setProgramFolder(QString()); }
    testsupport::TempDir tmp;
};

}  // namespace

TEST(GameFilesKeyTest, OnlyPlainKeysNameFiles) {
    struct Case {
        std::string key;
        bool ok;
    } cases[] = {
        {"a", true},
        {"_", true},
        {"Z9", true},
        {"kof97", true},
        {"mslug-x_2", true},
        {std::string(64, 'k'), true},
        {std::string(65, 'k'), false},
        {"", false},
        {"-x", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"..", false},
        {".", false},
        {".hidden", false},
        {"a b", false},
        {"a.zip", false},
        {std::string("a\0b", 3), false},
        {"\xe6\xb8\xb8\xe6\x88\x8f", false},
        {"a\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ok, GameFiles::isGameKey(c.key)) << "key [" << c.key << "]";
}

TEST_F(GameFilesTest, EveryPathHangsFromTheProgramFolderJoinedWithSlashes) {
    const std::string root = tmp.path();
    EXPECT_EQ(root + "/arcade", GameFiles::arcadeFolder());
    EXPECT_EQ(root + "/arcade/roms", GameFiles::romFolder());
    EXPECT_EQ(root + "/arcade/arcade.exe", GameFiles::emulatorProgram());
    EXPECT_EQ(root + "/h5", GameFiles::h5Folder());
    EXPECT_EQ(root + "/h5/tmp", GameFiles::packageFolder());
    EXPECT_EQ(root + "/arcade/roms/kof97.zip", GameFiles::romPath("kof97"));
    EXPECT_EQ(root + "/h5/tmp/g1.zip", GameFiles::packagePath("g1"));
    EXPECT_EQ(root + "/h5/g1", GameFiles::gameFolder("g1"));
    EXPECT_EQ(root + "/h5/.unpack-g1", GameFiles::stagingFolder("g1"));
    EXPECT_EQ(root + "/h5/.unpack-g1.lock", GameFiles::stagingLock("g1"));
    EXPECT_EQ(root + "/arcade/roms/.download-g1.lock", GameFiles::romLock("g1"));
    EXPECT_EQ(root + "/h5/g1/index.html", GameFiles::startPage("g1"));
}

TEST_F(GameFilesTest, RefusedKeysBuildNoPath) {
    for (const std::string key : {"../x", "-x", "a/b", "", ".."}) {
        EXPECT_EQ("", GameFiles::romPath(key)) << key;
        EXPECT_EQ("", GameFiles::packagePath(key)) << key;
        EXPECT_EQ("", GameFiles::gameFolder(key)) << key;
        EXPECT_EQ("", GameFiles::stagingLock(key)) << key;
        EXPECT_EQ("", GameFiles::romLock(key)) << key;
        EXPECT_EQ("", GameFiles::stagingFolder(key)) << key;
        EXPECT_EQ("", GameFiles::startPage(key)) << key;
    }
}

TEST_F(GameFilesTest, ContainmentResolvesLinksAndRefusesALinkItself) {
    const std::string folder = tmp / "h5";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/game")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tmp / "outside")));
    ASSERT_EQ(0, symlink((tmp / "outside").c_str(), (folder + "/away").c_str()));
    ASSERT_EQ(0, symlink((tmp / "outside/file").c_str(), (folder + "/file-link").c_str()));

    EXPECT_TRUE(GameFiles::staysInside(folder, folder + "/game"));
    EXPECT_TRUE(GameFiles::staysInside(folder, folder + "/new.zip"));  // not there yet
    EXPECT_TRUE(GameFiles::staysInside(folder, folder + "/game/new.zip"));
    EXPECT_FALSE(GameFiles::staysInside(folder, folder));  // the folder itself
    EXPECT_FALSE(GameFiles::staysInside(folder, folder + "/../outside/x"));
    EXPECT_FALSE(GameFiles::staysInside(folder, folder + "/away/x.zip"));  // through a link
    EXPECT_FALSE(GameFiles::staysInside(folder, folder + "/away"));        // a link
    EXPECT_FALSE(GameFiles::staysInside(folder, folder + "/file-link"));   // a dangling link
    EXPECT_FALSE(GameFiles::staysInside(folder, folder + "/missing/x"));   // no parent
    EXPECT_FALSE(GameFiles::staysInside(tmp / "none", tmp / "none/x"));    // no folder
    EXPECT_FALSE(GameFiles::staysInside(folder, ""));
    EXPECT_FALSE(GameFiles::staysInside(folder + "h", folder + "/x"));  // a name that only starts alike
}

TEST(GameFilesUrlTest, OnlyHttpAndHttpsDownload) {
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1:8080/roms/a.zip", true},
        {"https://cdn.example/pkg/g.zip?x=1", true},
        {"HTTP://host/a.zip", true},
        {"file:///etc/passwd", false},
        {"ftp://host/a.zip", false},
        {"qrc:/x", false},
        {"data:text/plain,abc", false},
        {"http://", false},
        {"/roms/a.zip", false},
        {"", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ok, GameFiles::isDownloadUrl(c.url)) << c.url;
}

TEST(GameFilesMd5Test, ComparisonIgnoresCaseAndNeverMatchesEmpty) {
    EXPECT_TRUE(GameFiles::sameMd5("900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_TRUE(GameFiles::sameMd5("abc", "ABC"));
    EXPECT_FALSE(GameFiles::sameMd5("900150983CD24FB0D6963F7D28E17F72", "900150983CD24FB0D6963F7D28E17F73"));
    EXPECT_FALSE(GameFiles::sameMd5("", ""));
    EXPECT_FALSE(GameFiles::sameMd5("abc", "abcd"));
}

TEST_F(GameFilesTest, FileMd5IsUpperHexOfTheWholeFile) {
    const QString path = QString::fromStdString(tmp / "abc.bin");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    f.close();
    EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", GameFiles::fileMd5(path.toStdString()));
    EXPECT_EQ("", GameFiles::fileMd5(tmp / "missing.bin"));
}

TEST(GameFilesPercentTest, PercentIsClampedAndNeverDividesByZero) {
    struct Case {
        int64_t received, total;
        int percent;
    } cases[] = {
        {500, 1000, 50},
        {512000, 1024000, 50},
        {0, 1000, 0},
        {1000, 1000, 100},
        {1500, 1000, 100},
        {1, 3, 33},
        {2, 3, 66},
        {50, 99, 50},  // a total under 100 bytes
        {1, 1, 100},
        {5, 0, 0},
        {5, -1, 0},
        {-5, 100, 0},
        {INT64_MAX - 1, INT64_MAX, 99},
        {INT64_MAX / 2, INT64_MAX, 49},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.percent, GameFiles::downloadPercent(c.received, c.total)) << c.received << " of " << c.total;
    }
}

TEST_F(GameFilesTest, PackageCheckReadsTheDirectoryBeforeUnpacking) {
    using kqservice::ArcadeH5;
    const std::string page = "<html></html>";
    const std::string good = ArcadeH5::ZipBytes({{"g/", "", true}, {"g/index.html", page}, {"g/a/b.js", "x"}});
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"good", good, PackageCheck::kOk},
        {"dot-dot", ArcadeH5::ZipBytes({{"g/index.html", page}, {"../x", "x"}}), PackageCheck::kEscapes},
        {"inner dot-dot", ArcadeH5::ZipBytes({{"g/../../x", "x"}}), PackageCheck::kEscapes},
        {"backslash dot-dot", ArcadeH5::ZipBytes({{"g\\..\\..\\x", "x"}}), PackageCheck::kEscapes},
        {"absolute", ArcadeH5::ZipBytes({{"/tmp/x", "x"}}), PackageCheck::kEscapes},
        {"drive letter", ArcadeH5::ZipBytes({{"C:\\x", "x"}}), PackageCheck::kEscapes},
        {"folder escaping", ArcadeH5::ZipBytes({{"../d/", "", true}}), PackageCheck::kEscapes},
        {"link", ArcadeH5::ZipBytes({{"g/index.html", page}, {"g/l", "/etc", false, true}}), PackageCheck::kLink},
        {"truncated", good.substr(0, good.size() - 30), PackageCheck::kUnreadable},
        {"not a zip", "PK but not a zip", PackageCheck::kUnreadable},
        {"empty file", "", PackageCheck::kUnreadable},
    };
    for (const Case& c : cases) {
        const std::string path = tmp / "p.zip";
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
        f.close();
        EXPECT_EQ(c.result, PackageCheck::check(path)) << c.name;
    }
    EXPECT_EQ(PackageCheck::kUnreadable, PackageCheck::check(tmp / "missing.zip"));
}

// What a crashed unpack leaves, entry by entry: a staging folder (or its lock
// file alone) goes when no running client holds its lock; a held one, a
// game's own folder and names that are no staging folder of a game key stay.
TEST_F(GameFilesTest, StaleStagingFoldersGoAndHeldOnesStay) {
    const QString h5 = QString::fromStdString(GameFiles::h5Folder());
    auto make = [&](const QString& relative) {
        ASSERT_TRUE(QDir().mkpath(h5 + "/" + relative));
        QFile f(h5 + "/" + relative + "/file");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    auto lockFile = [&](const QString& name, qint64 pid) {
        QFile f(h5 + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(pid) + "\ntervane\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    };
    QProcess ended;
    ended.start("true", QStringList());
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());

    make(".unpack-a");                   // no lock file: goes
    make(".unpack-b");                   // its owner ended: goes, lock file too
    lockFile(".unpack-b.lock", endedPid);
    lockFile(".unpack-c.lock", endedPid);  // a lock file alone: goes
    make(".unpack-held");                // held: stays
    QLockFile held(h5 + "/.unpack-held.lock");
    ASSERT_TRUE(held.tryLock(0));
    make("g1");                          // a game: stays
    make(".unpack-");                    // no key: stays
    make(".unpack-.x");                  // no game key: stays
    make(".other");                      // not a staging folder: stays

    EXPECT_EQ(2, GameFiles::removeStaleStaging());
    const QStringList left =
        QDir(h5).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(QStringList({".other", ".unpack-", ".unpack-.x", ".unpack-held", ".unpack-held.lock", "g1"}), left)
        << left.join(' ').toStdString();
    EXPECT_TRUE(QFile::exists(h5 + "/.unpack-held/file"));

    // Once its owner lets go, the held one is stale too.
    held.unlock();
    EXPECT_EQ(1, GameFiles::removeStaleStaging());
    EXPECT_FALSE(QFile::exists(h5 + "/.unpack-held"));
    EXPECT_EQ(0, GameFiles::removeStaleStaging());
}

// What sits under a staging name is judged by whether a running client holds
// its lock, never by what the lock file says: a lock file left empty or
// unreadable (its owner ended before writing into it), a link or a folder of
// the lock's name, and a file of the staging folder's name never stop a game
// from being unpacked again. Each one goes with its staging entry.
TEST_F(GameFilesTest, WhatALockOrStagingNameHoldsNeverBlocksAGameForGood) {
    const QString h5 = QString::fromStdString(GameFiles::h5Folder());
    ASSERT_TRUE(QDir().mkpath(h5));
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(h5 + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    auto staging = [&](const QString& key) { ASSERT_TRUE(QDir().mkpath(h5 + "/.unpack-" + key + "/half")); };
    staging("empty");
    write(".unpack-empty.lock", "");
    staging("garbage");
    write(".unpack-garbage.lock", "not a lock\n");
    staging("dangling");
    ASSERT_TRUE(QFile::link(h5 + "/nowhere", h5 + "/.unpack-dangling.lock"));
    staging("folder");
    ASSERT_TRUE(QDir().mkpath(h5 + "/.unpack-folder.lock/x"));
    write(".unpack-file", "a file of a staging folder's name");

    EXPECT_EQ(5, GameFiles::removeStaleStaging());
    const QStringList left = QDir(h5).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    EXPECT_FALSE(QFileInfo(h5 + "/nowhere").exists());

    // The lock itself: taken whatever an earlier lock file said, refused
    // while another holds it, and gone once let go.
    write(".unpack-g1.lock", "");
    {
        GameFiles::StagingLock first("g1");
        ASSERT_EQ(GameFiles::StagingLock::Held, first.tryLock());
        GameFiles::StagingLock second("g1");
        EXPECT_EQ(GameFiles::StagingLock::Busy, second.tryLock());
        QLockFile other(h5 + "/.unpack-g1.lock");
        EXPECT_FALSE(other.tryLock(0));
    }
    EXPECT_FALSE(QFileInfo::exists(h5 + "/.unpack-g1.lock"));
    GameFiles::StagingLock refused("../x");
    EXPECT_EQ(GameFiles::StagingLock::Failed, refused.tryLock());
}
