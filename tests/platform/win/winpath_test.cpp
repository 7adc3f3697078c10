/*
 * Checks the path layer against the real file system: joining paths, finding the program's own
 * folder, making and telling apart folders, turning free text into file names, and picking
 * per-user folders. Pure string rules are checked by tables, while the rest works in temporary
 * folders made by each test. The last two tests steer the code through environment variables,
 * build each situation in a numbered subfolder, then look at the folder returned with lstat.
 * Environment and current folder belong to the whole process, so the tests that change them put
 * them back before they end.
 */
#include "winpath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "ProgramFolder.h"
#include "TempDir.h"

using testsupport::TempDir;

namespace {

struct JoinCase {
    const char* a;
    const char* b;
    // Expected with forward slashes alone, whichever kind the two parts use.
    const char* joined;
};

// Separators at the seam collapse to one, so "a//" and "//b" give "a/b", and backslashes further
// in become slashes too. An empty first part adds no separator ("" and "b" stay "b") but keeps one
// that the second part brings. An empty second part still ends the result in a slash, except when
// both are empty.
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
    // The expected folder comes from the test support's own record of the started program, so the
    // function isn't compared with itself.
    const std::string real = std::filesystem::path(testsupport::StartedProgram()).parent_path().string();
    std::string folder = win::ProgramFolder();
    // Must stop here on an empty string, as back() on one is undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder, real + "/");
    // Ties the test to the binary's name: renaming the test program means changing this line.
    EXPECT_EQ(win::ProgramFile(), folder + "winplat_tests");
    EXPECT_TRUE(win::FileExists(win::ProgramFile()));
}

// A folder worked out from a relative path would come out different after the chdir.
TEST(ProgramFolder, StaysTheSameWhenTheCurrentFolderChanges) {
    TempDir dir;
    std::string before = win::ProgramFolder();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::string after = win::ProgramFolder();
    // Goes back before comparing, so a failed comparison doesn't leave later tests in a folder
    // that is about to be removed.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(before, after);
}

TEST(MakeFolders, CreatesParentsAndGivesTheLastOneItsMode) {
    TempDir dir;
    // JoinPath turns the backslashes into slashes, so this names three nested folders and not one
    // with an odd name.
    std::string deep = win::JoinPath(dir.path(), "a\\b\\c");
    ASSERT_TRUE(win::MakeFolders(deep, 0700));
    EXPECT_TRUE(win::FolderExists(dir / "a/b/c"));
    struct stat st {};
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Already there: still true; with a trailing separator too.
    EXPECT_TRUE(win::MakeFolders(deep));
    EXPECT_TRUE(win::MakeFolders(dir / "a/b/c/"));
    EXPECT_TRUE(win::MakeFolders(dir / "x/y/"));
    EXPECT_TRUE(win::FolderExists(dir / "x/y"));
}

// An existing path counts as success just when it is a folder: a plain file fails both as the last
// part and as a parent, and an empty path fails as well.
TEST(MakeFolders, FailsWhenAFileIsInTheWay) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(win::MakeFolders(dir / "file"));
    EXPECT_FALSE(win::MakeFolders(dir / "file/sub"));
    EXPECT_FALSE(win::MakeFolders(""));
}

// Each check asks for the kind as well as the presence, so for one path at most one of them is
// true; a missing path gives false from both.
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
    // The explicit length 3 keeps the zero byte inside the string; without it the text would end
    // at "a". The two texts of 1000 characters force shortening, as a result may have at most 200
    // bytes.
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
        // Covers more than the checks for "." and "..": no result may start with a dot, so none is
        // a hidden file.
        EXPECT_NE(name[0], '.') << name;
        EXPECT_LE(name.size(), 200u);
    }
    EXPECT_EQ(win::SafeFileName("Skyloom_Mutex-1"), "Skyloom_Mutex-1");
    // Shows the escape: a percent sign and the character's two hex digits, so "." (0x2E) becomes
    // %2E and "/" (0x2F) becomes %2F.
    EXPECT_EQ(win::SafeFileName("../x"), "%2E%2E%2Fx");
}

TEST(SafeFileName, DistinctTextsGetDistinctNames) {
    EXPECT_NE(win::SafeFileName("a/b"), win::SafeFileName("a\\b"));
    // Would fail if unwanted characters were simply replaced by an underscore.
    EXPECT_NE(win::SafeFileName("a b"), win::SafeFileName("a_b"));
    std::string longA(600, 'k');
    std::string longB = longA;
    // The two texts differ in their 600th character alone, far beyond the 200 bytes kept, so a
    // plain cut would give both the same name. The shortened name has to depend on the whole text.
    longB.back() = 'j';
    EXPECT_NE(win::SafeFileName(longA), win::SafeFileName(longB));
    // Shortened names are valid file names that can be created.
    TempDir dir;
    std::string path = win::JoinPath(dir.path(), win::SafeFileName(std::string(600, '\\')));
    EXPECT_TRUE(std::ofstream(path).good()) << path;
}

// The user's runtime folder, for each way the environment and the temp
// folder can be found. Each case runs with TMPDIR and XDG_RUNTIME_DIR of its
// own.
TEST(UserRuntimeFolder, TakesOnlyAPrivateFolderOfThisUser) {
    const bool root = getuid() == 0;
    const std::string uid = std::to_string(getuid());
    // What XDG_RUNTIME_DIR points at in a case.
    enum class Runtime { Unset, Private, OpenToOthers, OtherAccount, Link, Relative };
    // What already stands at the fallback's path, inside TMPDIR, before the call.
    enum class Fallback { Missing, Private, OpenToOthers, OtherAccount, Link };
    struct Case {
        const char* what;
        Runtime runtime;
        Fallback fallback;
        // A word instead of a path, because the real paths are known only once the case's folder
        // exists.
        const char* expect;  // "runtime", "fallback" or "" (none to be had)
    };
    const Case cases[] = {
        {"private runtime folder", Runtime::Private, Fallback::Missing, "runtime"},
        {"no runtime folder: the fallback is made", Runtime::Unset, Fallback::Missing, "fallback"},
        {"runtime folder open to others", Runtime::OpenToOthers, Fallback::Missing, "fallback"},
        {"runtime folder of another account", Runtime::OtherAccount, Fallback::Missing, "fallback"},
        {"runtime folder is a link", Runtime::Link, Fallback::Missing, "fallback"},
        {"relative runtime folder", Runtime::Relative, Fallback::Missing, "fallback"},
        {"own fallback from before", Runtime::Unset, Fallback::Private, "fallback"},
        {"own fallback open to others is closed", Runtime::Unset, Fallback::OpenToOthers, "fallback"},
        {"fallback made by another account", Runtime::Unset, Fallback::OtherAccount, ""},
        {"fallback is a link to a private folder", Runtime::Unset, Fallback::Link, ""},
    };
    const char* saved[2] = {getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR")};
    // Copies the values, since setenv and unsetenv may invalidate what getenv returned. The saved
    // pointers are later tested for null only, which tells an unset variable from an empty one.
    const std::string keep[2] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
    TempDir base;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool needsRoot = c.runtime == Runtime::OtherAccount || c.fallback == Fallback::OtherAccount;
        if (needsRoot && !root) continue;  // only root can give a folder away
        const std::string dir = base / std::to_string(++n);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        const std::string runtime = dir + "/run";
        // A private folder of this user that serves as the target of the links. Everything about
        // it would pass, so a refusal can only be due to the link.
        const std::string elsewhere = dir + "/elsewhere";
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/tmp").c_str(), 0700), 0);
        const std::string fallback = dir + "/tmp/tervane-" + uid;
        switch (c.runtime) {
            case Runtime::Unset: unsetenv("XDG_RUNTIME_DIR"); break;
            case Runtime::Private:
            case Runtime::OpenToOthers:
            case Runtime::OtherAccount:
                ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
                if (c.runtime == Runtime::OpenToOthers) {
                    // An open runtime folder is passed over for the fallback, whereas an open
                    // fallback is kept and closed to 0700.
                    ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
                }
                if (c.runtime == Runtime::OtherAccount) {
                    // Reached only as root, so this owner differs from the user running the test.
                    ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
                }
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
                break;
            case Runtime::Link:
                ASSERT_EQ(symlink(elsewhere.c_str(), runtime.c_str()), 0);
                setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
                break;
            case Runtime::Relative: setenv("XDG_RUNTIME_DIR", "run", 1); break;
        }
        switch (c.fallback) {
            case Fallback::Missing: break;
            case Fallback::Private: ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0); break;
            case Fallback::OpenToOthers:
                ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
                // Set by chmod, because the umask would take bits away from a mode given to mkdir.
                ASSERT_EQ(chmod(fallback.c_str(), 0777), 0);
                break;
            case Fallback::OtherAccount:
                ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
                ASSERT_EQ(chmod(fallback.c_str(), 0777), 0);
                ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
                break;
            case Fallback::Link: ASSERT_EQ(symlink(elsewhere.c_str(), fallback.c_str()), 0); break;
        }
        setenv("TMPDIR", (dir + "/tmp").c_str(), 1);

        const std::string got = win::UserRuntimeFolder();
        const std::string expect = std::string(c.expect) == "runtime"    ? runtime
                                   : std::string(c.expect) == "fallback" ? fallback
                                                                          : std::string();
        EXPECT_EQ(got, expect);
        if (expect.empty()) {
            EXPECT_EQ(errno, EACCES);
        } else {
            struct stat st {};
            // lstat doesn't follow links, so a link returned by mistake would fail the folder
            // check below.
            ASSERT_EQ(lstat(got.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, getuid());
            // The wider mask also rules out set-id and sticky bits.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
    }
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "XDG_RUNTIME_DIR" : "TMPDIR";
        if (saved[i]) {
            setenv(name, keep[i].c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}

// The library's folder in the user's cache folder: $XDG_CACHE_HOME when
// absolute, else ~/.cache; the folder is made 0700 (a folder open to others
// is closed), and a link in its place is refused.
TEST(UserCacheFolder, IsAPrivateFolderInTheCacheFolder) {
    enum class Env { Xdg, RelativeXdg, HomeOnly };
    enum class There { Missing, OpenToOthers, Link };
    struct Case {
        const char* what;
        Env env;
        There there;
        bool found;
    };
    const Case cases[] = {
        {"XDG_CACHE_HOME", Env::Xdg, There::Missing, true},
        {"relative XDG_CACHE_HOME: the home's .cache", Env::RelativeXdg, There::Missing, true},
        {"HOME only", Env::HomeOnly, There::Missing, true},
        {"open to others: closed", Env::Xdg, There::OpenToOthers, true},
        {"a link in its place", Env::Xdg, There::Link, false},
    };
    const char* saved[2] = {getenv("XDG_CACHE_HOME"), getenv("HOME")};
    const std::string keep[2] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
    TempDir base;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = base / std::to_string(++n);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        // The home folder isn't created here, so in the cases that use it the call must make home
        // and .cache as well.
        setenv("HOME", (dir + "/home").c_str(), 1);
        std::string cache = dir + "/home/.cache";
        if (c.env == Env::Xdg) {
            cache = dir + "/xdg";
            setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        } else if (c.env == Env::RelativeXdg) {
            setenv("XDG_CACHE_HOME", "xdg", 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
        const std::string folder = cache + "/kqlib";
        if (c.there != There::Missing) {
            // The cache folder has to exist first, as mkdir and symlink below don't create
            // parents.
            ASSERT_TRUE(win::MakeFolders(cache, 0700));
        }
        if (c.there == There::OpenToOthers) {
            ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        }
        if (c.there == There::Link) {
            ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0700), 0);
            ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), folder.c_str()), 0);
        }
        const std::string got = win::UserCacheFolder("kqlib");
        EXPECT_EQ(got, c.found ? folder : std::string());
        // A refused folder gives an empty string, which leaves nothing to inspect.
        if (!c.found) continue;
        struct stat st {};
        ASSERT_EQ(lstat(got.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // A name that would climb out of the cache folder is refused. This runs before the variables
    // are restored, so the user's real cache folder stays out of it.
    EXPECT_EQ(win::UserCacheFolder("../up"), "");
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "XDG_CACHE_HOME" : "HOME";
        if (saved[i]) {
            setenv(name, keep[i].c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}

}  // namespace
