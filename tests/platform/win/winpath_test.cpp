#include "winpath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "testutil.h"

using testutil::TempDir;

namespace {

struct JoinCase {
    const char* a;
    const char* b;
    const char* joined;
};

TEST(JoinPath, Table) {
    const JoinCase cases[] = {
        {"a", "b", "a/b"},
        {"a/", "b", "a/b"},
        {"a", "/b", "a/b"},
        {"a//", "//b", "a/b"},
        {"a\\", "\\b", "a/b"},
        {"a", "b\\c\\d.txt", "a/b/c/d.txt"},
        {"/opt/app/", "\\conf\\", "/opt/app/conf/"},  // application folder + "\conf\"
        {"/opt/app/", "log\\", "/opt/app/log/"},
        {"/", "etc", "/etc"},
        {"C:\\games", "rom.zip", "C:/games/rom.zip"},
        {"", "b", "b"},
        {"", "\\b", "/b"},
        {"a", "", "a/"},
        {"a/", "", "a/"},
        {"", "", ""},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(win::JoinPath(c.a, c.b), c.joined) << "JoinPath(\"" << c.a << "\", \"" << c.b << "\")";
    }
}

TEST(ProgramFolder, IsTheFolderOfTheTestBinary) {
    char real[PATH_MAX];
    ASSERT_NE(realpath(KQ_TEST_BIN_DIR, real), nullptr);
    std::string folder = win::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder, std::string(real) + "/");
    EXPECT_EQ(win::ProgramFile(), folder + "winplat_tests");
    EXPECT_TRUE(win::FileExists(win::ProgramFile()));
}

TEST(ProgramFolder, StaysTheSameWhenTheCurrentFolderChanges) {
    TempDir dir;
    std::string before = win::ProgramFolder();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string after = win::ProgramFolder();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(before, after);
}

TEST(MakeFolders, CreatesParentsAndGivesTheLastOneItsMode) {
    TempDir dir;
    std::string deep = win::JoinPath(dir.path(), "a\\b\\c");
    ASSERT_TRUE(win::MakeFolders(deep, 0700));
    EXPECT_TRUE(win::FolderExists(dir / "a/b/c"));
    struct stat st {};
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Already there: still true; with a trailing separator too.
    EXPECT_TRUE(win::MakeFolders(deep));
    EXPECT_TRUE(win::MakeFolders(dir / "a/b/c/"));
    EXPECT_TRUE(win::MakeFolders(dir / "x/y/"));
    EXPECT_TRUE(win::FolderExists(dir / "x/y"));
}

TEST(MakeFolders, FailsWhenAFileIsInTheWay) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(win::MakeFolders(dir / "file"));
    EXPECT_FALSE(win::MakeFolders(dir / "file/sub"));
    EXPECT_FALSE(win::MakeFolders(""));
}

TEST(FileExists, TellsFilesFromFolders) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    EXPECT_TRUE(win::FileExists(dir / "file"));
    EXPECT_FALSE(win::FolderExists(dir / "file"));
    EXPECT_TRUE(win::FolderExists(dir.path()));
    EXPECT_FALSE(win::FileExists(dir.path()));
    EXPECT_FALSE(win::FileExists(dir / "missing"));
    EXPECT_FALSE(win::FolderExists(dir / "missing"));
    EXPECT_FALSE(win::FileExists(""));
}

TEST(SafeFileName, NeverLeavesItsFolder) {
    const std::string hostile[] = {"", ".", "..", "../../x", "..\\..\\x", "/etc/passwd", "a/../../b",
                                   "HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools", std::string("a\0b", 3),
                                   "\xc6\xf4\xb6\xaf", std::string(1000, '.'), std::string(1000, '/')};
    for (const std::string& text : hostile) {
        std::string name = win::SafeFileName(text);
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
        EXPECT_EQ(name.find('\0'), std::string::npos) << name;
        EXPECT_NE(name[0], '.') << name;
        EXPECT_LE(name.size(), 200u);
    }
    EXPECT_EQ(win::SafeFileName("Skyloom_Mutex-1"), "Skyloom_Mutex-1");
    EXPECT_EQ(win::SafeFileName("../x"), "%2E%2E%2Fx");
}

TEST(SafeFileName, DistinctTextsGetDistinctNames) {
    EXPECT_NE(win::SafeFileName("a/b"), win::SafeFileName("a\\b"));
    EXPECT_NE(win::SafeFileName("a b"), win::SafeFileName("a_b"));
    std::string longA(600, 'k');
    std::string longB = longA;
    longB.back() = 'j';
    EXPECT_NE(win::SafeFileName(longA), win::SafeFileName(longB));
    // Shortened names are valid file names that can be created.
    TempDir dir;
    std::string path = win::JoinPath(dir.path(), win::SafeFileName(std::string(600, '\\')));
    EXPECT_TRUE(std::ofstream(path).good()) << path;
}

}  // namespace
