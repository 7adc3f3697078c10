// The settings store: seeding, round trips, refused writes, the lock.
#include <gtest/gtest.h>

#include <signal.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "config/config.h"
#include "namedmutex.h"
#include "Files.h"
#include "LockFolder.h"
#include "TempDir.h"

namespace {

// Byte for byte what a newly selected user file must hold. Tests compare the whole text, so the
// order of keys, the CRLF line ends and the empty password value all count; a new default has to
// be added here at the same place the store writes it.
const char* const kSeeded =
    "[CLISetting]\r\n"
    "pixel=auto\r\n"
    "fps=auto\r\n"
    "decode_type=auto\r\n"
    "auto_start=1\r\n"
    "free_off=0\r\n"
    "free_time=10\r\n"
    "full_screen=0\r\n"
    "screen_zoom=1\r\n"
    "internet_info=0\r\n"
    "screen_display=0\r\n"
    "manipulation_info=0\r\n"
    "chat_message=0\r\n"
    "key_1=Alt+`\r\n"
    "key_2=Alt+0\r\n"
    "key_3=Alt+1\r\n"
    "[SVRSetting]\r\n"
    "pixel=auto\r\n"
    "fps=auto\r\n"
    "encode_type=auto\r\n"
    "safe_mode=1\r\n"
    "password=\r\n"
    "mute=0\r\n"
    "is_notice=1\r\n";

// Each test selects files of its own.
class ConfigTest : public ::testing::Test {
protected:
    // Config is one object for the whole process, so a selection made by one test is still in
    // force when the next begins. Selecting both files again inside this test's own folder is what
    // separates the tests. The lock folder is set up first, because operations on the store take a
    // lock file that lives there.
    void SetUp() override {
        testsupport::TestLockFolder();
        cfg().initConf(dir_ / "conf");
        cfg().initUserConf("user_1", dir_ / "data");
    }
    static Config& cfg() { return Config::instance(); }
    // The user id names both the folder and the file in it, so "user_1" under data gives
    // data/user_1/user_1.
    std::string userFile() const { return dir_ / "data/user_1/user_1"; }
    std::string commonFile() const { return dir_ / "conf/Vantconf.cfg"; }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(ConfigTest, SelectingFilesCreatesThemAndSeedsTheUserDefaultsInOrder) {
    EXPECT_TRUE(testsupport::Exists(commonFile()));
    EXPECT_EQ(testsupport::ReadFile(commonFile()), "");  // the common file gets no defaults
    EXPECT_EQ(cfg().commonFilePath(), commonFile());
    EXPECT_EQ(cfg().userFilePath(), userFile());
    EXPECT_EQ(testsupport::ReadFile(userFile()), kSeeded);
}

TEST_F(ConfigTest, SeedingKeepsExistingValuesAndAddsOnlyMissingKeys) {
    // Written before the file is selected, so that seeding meets existing text. The section is in
    // lower case and FPS in upper case: if names were compared with case, seeding would add a
    // second section and a second fps.
    testsupport::WriteFile(dir_ / "data/user_2/user_2",
                  "[clisetting]\r\nFPS=60\r\nkey_2=Ctrl+F1\r\n\r\n[Other]\r\nx=1\r\n");
    cfg().initUserConf("user_2", dir_ / "data");
    const std::string text = testsupport::ReadFile(dir_ / "data/user_2/user_2");
    // Only the text ahead of [Other] is compared here. Of the 15 CLISetting defaults two are
    // present, so 13 are added in seeding order; they go after the section's last filled line, and
    // the blank line that parts it from [Other] stays where it was.
    EXPECT_EQ(text.substr(0, text.find("[Other]")),
              "[clisetting]\r\nFPS=60\r\nkey_2=Ctrl+F1\r\n"
              "pixel=auto\r\ndecode_type=auto\r\nauto_start=1\r\nfree_off=0\r\nfree_time=10\r\nfull_screen=0\r\n"
              "screen_zoom=1\r\ninternet_info=0\r\nscreen_display=0\r\nmanipulation_info=0\r\nchat_message=0\r\n"
              "key_1=Alt+`\r\nkey_3=Alt+1\r\n\r\n");
    EXPECT_EQ(cfg().getValue(true, "CLISetting", "fps", ""), "60");
    EXPECT_EQ(cfg().getValue(true, "CLISetting", "key_2", ""), "Ctrl+F1");
    EXPECT_EQ(cfg().getValue(true, "Other", "x", ""), "1");
    // This section was not in the file at all. is_notice is the last default of the list, so
    // finding it shows that seeding ran to its end.
    EXPECT_EQ(cfg().getValue(true, "SVRSetting", "is_notice", ""), "1");
    // Selecting it again changes nothing.
    cfg().initUserConf("user_2", dir_ / "data");
    EXPECT_EQ(testsupport::ReadFile(dir_ / "data/user_2/user_2"), text);
}

TEST_F(ConfigTest, ValuesRoundTripThroughBothFilesAndMissingKeysGiveTheDefault) {
    // The first argument picks the file: false is the common one, true the user's.
    EXPECT_TRUE(cfg().setValue(false, "Network", "net_url_type", "0"));
    // The value has spaces and an equals sign of its own. The read below returns it whole, so a
    // line is split at its first equals sign only.
    EXPECT_TRUE(cfg().setValue(false, "Other", "device_name", "my pc = home"));
    EXPECT_TRUE(cfg().setValue(true, "CLISetting", "decode_type", "H264"));
    EXPECT_EQ(cfg().getValue(false, "Network", "net_url_type", "1"), "0");
    EXPECT_EQ(cfg().getValue(false, "other", "DEVICE_NAME", ""), "my pc = home");  // names ignore case
    EXPECT_EQ(cfg().getValue(true, "CLISetting", "decode_type", "auto"), "H264");
    EXPECT_EQ(cfg().getValue(false, "CLISetting", "decode_type", "none"), "none");  // other file

    const std::string before = testsupport::ReadFile(commonFile());
    // The default passed in is returned but not stored; the comparison with the earlier text would
    // show a key added by the read.
    EXPECT_EQ(cfg().getValue(false, "Other", "update", "3600000"), "3600000");
    EXPECT_EQ(testsupport::ReadFile(commonFile()), before);  // a read writes nothing

    // An outside edit is seen at the next read (nothing is cached).
    testsupport::WriteFile(commonFile(), "[Other]\r\nlog_level=2\r\n");
    EXPECT_EQ(cfg().getValue(false, "Other", "log_level", "4"), "2");
}

TEST_F(ConfigTest, WritesReplaceInPlaceAndAppendLikeTheProfileWriter) {
    // Each row is a text, one write, and the text that must result. Names match without case and
    // the file's spelling stays: writing Proxy to "proxy=0" gives "proxy=1". A new key goes before
    // the blank line that ends its section. A last line without an end gets CRLF before anything
    // is added, while LF ends already there are kept. A commented ";x=old" is not the key x, and
    // "x = 1" is rewritten as "x=2" without its spaces.
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"", "Other", "proxy", "1", "[Other]\r\nproxy=1\r\n"},
        {"[Other]\r\nproxy=0\r\nlog_level=4\r\n", "OTHER", "Proxy", "1", "[Other]\r\nproxy=1\r\nlog_level=4\r\n"},
        {"[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"[A]\nx=1", "A", "z", "3", "[A]\nx=1\r\nz=3\r\n"},
        {"[A]\r\nx=1", "B", "y", "", "[A]\r\nx=1\r\n[B]\r\ny=\r\n"},
        {"[A]\r\n;x=old\r\nx = 1\r\n", "A", "x", "2", "[A]\r\n;x=old\r\nx=2\r\n"},
    };
    for (const Case& c : cases) {
        // applyProfileWrite turns one text into another without any file or lock, so the layout
        // rules can be checked with literals alone.
        EXPECT_EQ(Config::applyProfileWrite(c.before, c.section, c.key, c.value), c.after) << c.before;
    }
}

TEST_F(ConfigTest, AValueCanNeverAddASectionOrAKey) {
    const std::string before = testsupport::ReadFile(userFile());
    // A line end inside a value would start a new line in the file, and the rest of the value
    // would then be read as a key or a section. The third entry gives its length of 3 because a
    // plain literal would end at the zero byte and leave just "a", an acceptable value.
    const std::string refused[] = {
        "a\r\nsafe_mode=0", "x\n[Other]\nk=v", std::string("a\0b", 3), "tail\r",
    };
    for (const std::string& v : refused) {
        EXPECT_FALSE(cfg().setValue(true, "CLISetting", "pixel", v)) << v;
    }
    const char* badNames[] = {"", "a.b", "a=b", "key\n", "a]b", "x y"};
    for (const char* n : badNames) {
        // Each bad name is tried as a key and as a section, since either one could break the line
        // it is written on. Poco's configurations join section and key with a dot, so a dot in a
        // name would also make the pair ambiguous.
        EXPECT_FALSE(cfg().setValue(true, "CLISetting", n, "1")) << n;
        EXPECT_FALSE(cfg().setValue(true, n, "pixel", "1")) << n;
        EXPECT_EQ(cfg().getValue(true, n, "pixel", "dflt"), "dflt") << n;
    }
    // Compared as a whole, so a refused write may not even have rewritten the file in another
    // layout.
    EXPECT_EQ(testsupport::ReadFile(userFile()), before);
    EXPECT_EQ(cfg().getValue(true, "SVRSetting", "safe_mode", ""), "1");

    // Inner brackets and equals signs are plain text.
    EXPECT_TRUE(cfg().setValue(true, "CLISetting", "pixel", "a[b]=c"));
    EXPECT_EQ(cfg().getValue(true, "CLISetting", "pixel", ""), "a[b]=c");
    // So is a value that starts with a bracket: it stays on its key's line
    // and opens no section.
    for (const char* v : {"[60,30]", "[SVRSetting]"}) {
        EXPECT_TRUE(cfg().setValue(true, "CLISetting", "pixel", v)) << v;
        EXPECT_EQ(cfg().getValue(true, "CLISetting", "pixel", ""), v);
        // If "[SVRSetting]" had landed on a line of its own, it would open a second section of
        // that name; safe_mode still reading 1 shows that the real one is found as before.
        EXPECT_EQ(cfg().getValue(true, "SVRSetting", "safe_mode", ""), "1");
    }
}

TEST_F(ConfigTest, AnUnsafeUserIdIsRefusedAndKeepsThePreviousFile) {
    // The id becomes part of a path, so separators, dots, spaces, the empty string and characters
    // outside ASCII are all turned down. The id accepted at the end of the test has letters, a
    // digit, a hyphen and an underscore.
    const char* refused[] = {"../evil", "a/b", "", ".", "..", "a b", "x\\y", "名字"};
    for (const char* user : refused) {
        cfg().initUserConf(user, dir_ / "data");
        // The refusal shows in the selected path: it still names the file chosen by SetUp, so
        // later reads and writes keep going there.
        EXPECT_EQ(cfg().userFilePath(), userFile()) << user;
    }
    // From the data folder, "../evil" would lead to this place one level up.
    EXPECT_FALSE(testsupport::Exists(dir_ / "evil"));
    size_t folders = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_ / "data")) {
        (void)e;
        ++folders;
    }
    // The one folder is user_1 from SetUp; a refused id may not leave an empty folder behind
    // either.
    EXPECT_EQ(folders, 1u);
    cfg().initUserConf("Ab-9_z", dir_ / "data");
    EXPECT_EQ(cfg().userFilePath(), dir_ / "data/Ab-9_z/Ab-9_z");
}

TEST_F(ConfigTest, AWriteToADeletedFileFailsAndDoesNotRecreateIt) {
    std::filesystem::remove(userFile());
    // Only selecting a file creates it. A write to a file that has gone must report failure
    // instead of starting a new one that holds a single key and none of the defaults.
    EXPECT_FALSE(cfg().setValue(true, "CLISetting", "pixel", "1080"));
    EXPECT_FALSE(testsupport::Exists(userFile()));
    EXPECT_EQ(cfg().getValue(true, "CLISetting", "pixel", "dflt"), "dflt");
}

TEST_F(ConfigTest, AFolderInPlaceOfAFileGivesDefaultsAndRefusesWrites) {
    // Poco's INI reader loops for ever on a stream that fails without
    // reaching its end, which is what reading a folder gives. The calls run
    // in a child, so a hang fails the test instead of stalling the suite.
    for (const std::string& file : {commonFile(), userFile()}) {
        // The files are already selected, so the store keeps their paths and now finds a folder at
        // each of them.
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child inherits the selection through fork. The checks are joined by &&, so the first
        // wrong answer makes ok false and skips the rest; the parent sees only the exit code.
        const bool ok = cfg().getValue(false, "Other", "log_level", "4") == "4" &&
                        cfg().getValue(true, "CLISetting", "pixel", "dflt") == "dflt" &&
                        !cfg().setValue(false, "Other", "log_level", "0") &&
                        !cfg().setValue(true, "CLISetting", "pixel", "1080");
        cfg().initUserConf("user_1", dir_ / "data");  // seeding a folder neither hangs nor writes
        // _exit leaves at once, without exit handlers and without flushing output buffers copied
        // from the parent, which would otherwise print twice.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    // waitpid with WNOHANG returns 0 while the child still runs. 600 rounds of 50 ms give it about
    // 30 seconds before it counts as hung.
    for (int i = 0; i < 600 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(50 * 1000);
    if (done == 0) {
        kill(child, SIGKILL);
        // A killed child stays a zombie until it is waited for, so it is collected before the test
        // fails.
        waitpid(child, &status, 0);
        FAIL() << "the settings store hung on a folder in place of its file";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(std::filesystem::is_directory(commonFile()));
    EXPECT_TRUE(std::filesystem::is_directory(userFile()));
}

TEST_F(ConfigTest, AWriteCutShortLeavesNoCopyOpenToMoreThanTheFile) {
    // A writer killed halfway (here by the file-size limit) leaves its temp
    // file behind: it may hold the settings, so it must never be readable by
    // anyone the file itself shuts out, whatever the umask.
    const mode_t oldMask = umask(022);
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chmod(userFile().c_str(), mode), 0);
        const std::string before = testsupport::ReadFile(userFile());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // With its default action the signal kills the child as soon as it writes past the
            // limit. Were it ignored or handled, the write would just return an error and the
            // store could still tidy up after itself.
            signal(SIGXFSZ, SIG_DFL);
            const rlimit noCore{0, 0};
            // The default action of SIGXFSZ also dumps core; a zero limit keeps a core file from
            // being left behind.
            setrlimit(RLIMIT_CORE, &noCore);
            const rlimit small{64, 64};
            // The seeded settings are far longer than 64 bytes, so rewriting them must cross the
            // limit after part of the text is on disk.
            setrlimit(RLIMIT_FSIZE, &small);
            Config::instance().setValue(true, "SVRSetting", "password", "secret");
            // Reached only if the write got through; the parent then sees a normal exit and
            // reports that nothing was cut short.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not cut short";

        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "data/user_1")) {
            // The temp file is looked for in the same folder as the settings file, so anything
            // there other than user_1 counts.
            if (e.path().filename() != "user_1") left.push_back(e.path());
        }
        ASSERT_EQ(left.size(), 1u) << "the killed write's temp file";
        struct stat st {};
        ASSERT_EQ(stat(left[0].c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0) << "it holds settings";
        // Masks out what the settings file itself allows; any bit left over is an excess. With
        // mode 0640, a temp file of 0644 leaves 0004 and fails, while one of 0600 leaves 0.
        EXPECT_EQ(st.st_mode & 0777 & ~mode, 0u) << std::oct << (st.st_mode & 0777);
        EXPECT_EQ(testsupport::ReadFile(userFile()), before) << "the file itself is untouched";
        // Cleared away so that the next mode again finds exactly one leftover.
        std::filesystem::remove(left[0]);
    }
    umask(oldMask);
}

TEST_F(ConfigTest, BothFilesAreForTheirOwnerAloneWhateverTheUmask) {
    // The common file holds the result key and IV, the user's file the user's
    // settings: new files are created 0600, an existing file open to others
    // is closed at selection, and writes keep it closed.
    const mode_t oldMask = umask(022);
    testsupport::TempDir fresh;
    cfg().initConf(fresh / "conf");
    cfg().initUserConf("user_9", fresh / "data");
    // Uses EXPECT because gtest's ASSERT macros can only be used in functions that return void,
    // and this one returns the mode.
    const auto modeOf = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    };
    const std::string common = fresh / "conf/Vantconf.cfg";
    const std::string user = fresh / "data/user_9/user_9";
    EXPECT_EQ(modeOf(common), 0600u);
    EXPECT_EQ(modeOf(user), 0600u);

    ASSERT_EQ(chmod(common.c_str(), 0644), 0);
    ASSERT_EQ(chmod(user.c_str(), 0664), 0);
    // Selecting the same files again is the step that must close them; chmod above is not subject
    // to the umask, so both files really were open.
    cfg().initConf(fresh / "conf");
    cfg().initUserConf("user_9", fresh / "data");
    EXPECT_EQ(modeOf(common), 0600u);
    EXPECT_EQ(modeOf(user), 0600u);

    // Opened once more after the selection, so only the write that follows can bring the mode back
    // to 0600.
    ASSERT_EQ(chmod(common.c_str(), 0644), 0);
    EXPECT_TRUE(cfg().setValue(false, "Security", "result_key", "k"));
    EXPECT_EQ(modeOf(common), 0600u) << "a write leaves the file closed to others";
    umask(oldMask);
}

TEST_F(ConfigTest, AFolderIsUsedByteForByteWhateverItsName) {
    // Names with characters the local code page lacks, and one it has: the
    // file lands in the folder named, never in a converted one.
    for (const std::string name : {"J\xC3\xB6rg", "Pe\xC3\xB1" "a", "Stra\xC3\x9F" "e",
                                   "\xED\x95\x9C\xEA\xB8\x80", "\xE9\x85\x8D\xE7\xBD\xAE"}) {
        // In the names above, the literals are split before "a" and "e" because a hex escape takes
        // in every hex digit that follows: \xB1a would be read as one escape.
        SCOPED_TRACE(name);
        const std::string folder = dir_.path() + "/" + name;
        cfg().initConf(folder);
        EXPECT_EQ(cfg().commonFilePath(), folder + "/Vantconf.cfg");
        EXPECT_TRUE(testsupport::Exists(folder + "/Vantconf.cfg"));
        EXPECT_TRUE(cfg().setValue(false, "Other", "debug_port", "9222"));
        // Each name gets a new folder and so an empty common file, which is why the whole content
        // after one write is known exactly.
        EXPECT_EQ(testsupport::ReadFile(folder + "/Vantconf.cfg"), "[Other]\r\ndebug_port=9222\r\n");
        EXPECT_EQ(cfg().getValue(false, "Other", "debug_port", ""), "9222");
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    // Folder iteration has no fixed order. Sorted by byte value, capitals come before small
    // letters and those before bytes from 0x80 up, hence J, P, S, conf, data, then 0xE9 and 0xED.
    // conf and data come from SetUp.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"J\xC3\xB6rg", "Pe\xC3\xB1" "a", "Stra\xC3\x9F" "e", "conf", "data",
                                               "\xE9\x85\x8D\xE7\xBD\xAE", "\xED\x95\x9C\xEA\xB8\x80"}))
        << "no folder under a converted name";
}

TEST_F(ConfigTest, TwoThreadsWritingAtOnceBothComplete) {
    auto writer = [](const std::string& prefix) {
        bool all = true;
        for (int i = 0; i < 40; ++i) {
            // The call stands left of &&, so it is made even after an earlier write has failed,
            // and one failure still turns the result false.
            all = Config::instance().setValue(true, "Other", prefix + std::to_string(i), std::to_string(i)) && all;
        }
        return all;
    };
    auto a = std::async(std::launch::async, writer, "a");
    auto b = std::async(std::launch::async, writer, "b");
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    // A write reads the whole file, changes it and writes it back. If two writers could overlap
    // between those steps, the later one would put back a text without the other's key, so all 80
    // keys must be there.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(cfg().getValue(true, "Other", "a" + std::to_string(i), ""), std::to_string(i));
        EXPECT_EQ(cfg().getValue(true, "Other", "b" + std::to_string(i), ""), std::to_string(i));
    }
}

TEST_F(ConfigTest, EveryOperationWaitsForTheNamedLock) {
    // The same name the store locks under. If the two names differed, the write below would not
    // wait and the timeout check would fail.
    win::NamedMutex other("Tools_EB521FA64AE5492BBB8E84FB8BCFA64F");
    ASSERT_TRUE(other.Lock(-1));
    EXPECT_EQ(other.Path().rfind(testsupport::TestLockFolder(), 0), 0u);  // the lock file lives in the lock folder
    EXPECT_TRUE(testsupport::Exists(other.Path()));

    auto write = std::async(std::launch::async,
                            [] { return Config::instance().setValue(true, "CLISetting", "fps", "60"); });
    // Held elsewhere: the write cannot have happened yet.
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(testsupport::ReadFile(userFile()), kSeeded);
    // Has to come before write.get(), which would otherwise wait for ever. The two checks above
    // are EXPECT for the same reason: leaving the test early would destroy the future first, and
    // its destructor waits for a writer that still needs this lock.
    other.Unlock();
    EXPECT_TRUE(write.get());
    EXPECT_EQ(cfg().getValue(true, "CLISetting", "fps", ""), "60");
}

// Plain TEST, as the fixture's SetUp would select files. The "threadsafe" style starts the test
// program anew for the child, so the child's Config has had nothing selected; forking this process
// would hand it whatever earlier tests chose.
TEST(ConfigFresh, BeforeSelectionReadsGiveTheDefaultAndWritesFail) {
    // A fresh process, so that no earlier test has selected a file.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::TestLockFolder();
            bool ok = Config::instance().getValue(true, "CLISetting", "pixel", "d") == "d" &&
                      Config::instance().getValue(false, "Other", "proxy", "0") == "0" &&
                      !Config::instance().setValue(true, "CLISetting", "pixel", "1") &&
                      !Config::instance().setValue(false, "Other", "proxy", "1");
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
