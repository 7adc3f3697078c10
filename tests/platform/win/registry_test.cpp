/*
 * Checks the registry store by writing values through Registry's static calls and reading them
 * back, by value and by type, and in some tests by looking at the files on disk. The calls share
 * one process-wide folder setting, so the fixture points it at a new folder before a test and
 * clears it afterwards. Values are addressed by key and value name, and the values of one key live
 * together in one ".key" file, which is why permissions, damage and concurrent writers are tested
 * on that file. Children made by fork inherit the folder setting and so work on the same store.
 */
#include "registry.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "Files.h"
#include "TempDir.h"
#include "winpath.h"

using testsupport::TempDir;
using win::RegType;
using win::Registry;

namespace {

const char kKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TervaneTools";

class RegistryTest : public ::testing::Test {
protected:
    // The store is a sub-folder that does not exist yet: tests can see whether a call creates it,
    // and anything written beside it in base_ shows up as an escape.
    void SetUp() override {
        ASSERT_FALSE(base_.path().empty());
        store_ = win::JoinPath(base_.path(), "store");
        Registry::SetFolder(store_);
    }
    void TearDown() override { Registry::SetFolder(""); }

    // The one key file of the store (there must be exactly one).
    std::string OnlyKeyFile() {
        // Counts with EXPECT because gtest's ASSERT macros return void and cannot be used in a
        // function that returns a string. With no key file the result is empty, so a caller's
        // later stat or open fails too.
        std::vector<std::string> files;
        for (const std::string& f : testsupport::FilesBelow(store_)) {
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".key") == 0) files.push_back(f);
        }
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : win::JoinPath(store_, files[0]);
    }

    TempDir base_;
    std::string store_;
};

TEST_F(RegistryTest, EachTypeRoundTrips) {
    ASSERT_TRUE(Registry::SetString(kKey, "Version", "1.5.3"));
    ASSERT_TRUE(Registry::SetDword(kKey, "Code", 1050305));
    ASSERT_TRUE(Registry::SetBinary(kKey, "Blob", {0x00, 0x01, 0xFF, 0x7F}));

    std::string s;
    uint32_t d = 0;
    std::vector<uint8_t> b;
    ASSERT_TRUE(Registry::GetString(kKey, "Version", &s));
    EXPECT_EQ(s, "1.5.3");
    ASSERT_TRUE(Registry::GetDword(kKey, "Code", &d));
    EXPECT_EQ(d, 1050305u);
    ASSERT_TRUE(Registry::GetBinary(kKey, "Blob", &b));
    EXPECT_EQ(b, std::vector<uint8_t>({0x00, 0x01, 0xFF, 0x7F}));

    EXPECT_EQ(Registry::TypeOf(kKey, "Version"), RegType::String);
    EXPECT_EQ(Registry::TypeOf(kKey, "Code"), RegType::Dword);
    EXPECT_EQ(Registry::TypeOf(kKey, "Blob"), RegType::Binary);
}

TEST_F(RegistryTest, AwkwardValuesSurvive) {
    // The length is given because a plain literal would end at the embedded NUL. The characters up
    // to "nul " number 28, so 29 also takes in the literal's own terminating NUL; with the four
    // bytes added after it the value is 33 bytes long and holds two NULs.
    std::string text = std::string("tab\there\nline two\r%41%%\0nul ", 29) + "\xc6\xf4\xb6\xaf";  // CP936 bytes
    std::vector<uint8_t> all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    ASSERT_TRUE(Registry::SetString(kKey, "text", text));
    ASSERT_TRUE(Registry::SetString(kKey, "", "default value"));  // the key's unnamed value
    ASSERT_TRUE(Registry::SetString(kKey, "name\twith\ntabs", ""));
    ASSERT_TRUE(Registry::SetBinary(kKey, "all", all));
    ASSERT_TRUE(Registry::SetBinary(kKey, "none", {}));
    // The largest 32-bit value, which would not survive being parsed as a signed 32-bit number.
    ASSERT_TRUE(Registry::SetDword(kKey, "FileSizeLimitInBytes", 0xFFFFFFFFu));

    std::string s;
    std::vector<uint8_t> b;
    uint32_t d = 0;
    ASSERT_TRUE(Registry::GetString(kKey, "text", &s));
    EXPECT_EQ(s, text);
    ASSERT_TRUE(Registry::GetString(kKey, "", &s));
    EXPECT_EQ(s, "default value");
    ASSERT_TRUE(Registry::GetString(kKey, "name\twith\ntabs", &s));
    EXPECT_EQ(s, "");
    ASSERT_TRUE(Registry::GetBinary(kKey, "all", &b));
    EXPECT_EQ(b, all);
    ASSERT_TRUE(Registry::GetBinary(kKey, "none", &b));
    EXPECT_TRUE(b.empty());
    ASSERT_TRUE(Registry::GetDword(kKey, "FileSizeLimitInBytes", &d));
    EXPECT_EQ(d, 0xFFFFFFFFu);
}

TEST_F(RegistryTest, TypeMismatchFailsAndLeavesTheOutputAlone) {
    ASSERT_TRUE(Registry::SetDword(kKey, "Code", 7));
    ASSERT_TRUE(Registry::SetString(kKey, "sn", "ABC"));
    // Start values that no stored value matches, so a failed read that still wrote to its output
    // would be noticed.
    std::string s = "unchanged";
    std::vector<uint8_t> b = {9};
    uint32_t d = 42;
    EXPECT_FALSE(Registry::GetString(kKey, "Code", &s));
    EXPECT_FALSE(Registry::GetBinary(kKey, "Code", &b));
    EXPECT_FALSE(Registry::GetDword(kKey, "sn", &d));
    EXPECT_EQ(s, "unchanged");
    EXPECT_EQ(b, std::vector<uint8_t>({9}));
    EXPECT_EQ(d, 42u);
}

TEST_F(RegistryTest, SettingAnotherTypeReplacesTheValue) {
    ASSERT_TRUE(Registry::SetString(kKey, "Code", "1050305"));
    ASSERT_TRUE(Registry::SetDword(kKey, "Code", 1050305));
    EXPECT_EQ(Registry::TypeOf(kKey, "Code"), RegType::Dword);
    std::string s;
    EXPECT_FALSE(Registry::GetString(kKey, "Code", &s));
}

TEST_F(RegistryTest, MissingKeyOrValue) {
    std::string s = "x";
    // These three calls must run before the first write: they cover the case where the store
    // folder itself is absent. After the write below, the same failure is checked for a missing
    // value in an existing key and for a missing key.
    EXPECT_FALSE(Registry::GetString(kKey, "user", &s));
    EXPECT_EQ(Registry::TypeOf(kKey, "user"), RegType::None);
    EXPECT_FALSE(Registry::DeleteValue(kKey, "user"));
    EXPECT_FALSE(win::FolderExists(store_)) << "reading or deleting must not create the store";

    ASSERT_TRUE(Registry::SetString(kKey, "sn", "ABC"));
    EXPECT_FALSE(Registry::GetString(kKey, "user", &s));
    EXPECT_FALSE(Registry::GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", "sn", &s));
    EXPECT_EQ(s, "x");
    // An empty key name is refused, unlike an empty value name, which is the key's unnamed value.
    EXPECT_FALSE(Registry::SetString("", "sn", "ABC"));
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCase) {
    ASSERT_TRUE(Registry::SetString(kKey, "User", "alice"));
    std::string s;
    // Differs from kKey in case and by a trailing backslash; both must lead to the same key.
    ASSERT_TRUE(Registry::GetString("hkey_local_machine\\software\\tervanetools\\", "USER", &s));
    EXPECT_EQ(s, "alice");
    ASSERT_TRUE(Registry::SetString("HKEY_LOCAL_MACHINE\\Software\\TervaneTools", "user", "bob"));
    ASSERT_TRUE(Registry::GetString(kKey, "User", &s));
    EXPECT_EQ(s, "bob");
    // Called only for its check: the spellings used above must have ended up in one file, not one
    // file each.
    OnlyKeyFile();
}

TEST_F(RegistryTest, DeleteRemovesOnlyThatValue) {
    ASSERT_TRUE(Registry::SetString(kKey, "user", "alice"));
    ASSERT_TRUE(Registry::SetString(kKey, "sn", "ABC"));
    EXPECT_TRUE(Registry::DeleteValue(kKey, "USER"));
    EXPECT_EQ(Registry::TypeOf(kKey, "user"), RegType::None);
    // The second delete finds nothing and reports false, so the result tells whether a value was
    // really removed.
    EXPECT_FALSE(Registry::DeleteValue(kKey, "user"));
    std::string s;
    ASSERT_TRUE(Registry::GetString(kKey, "sn", &s));
    EXPECT_EQ(s, "ABC");
}

TEST_F(RegistryTest, ValuesPersistPerFolder) {
    TempDir other;
    ASSERT_TRUE(Registry::SetString(kKey, "user", "alice"));
    Registry::SetFolder(other.path());
    EXPECT_EQ(Registry::Folder(), other.path());
    std::string s;
    EXPECT_FALSE(Registry::GetString(kKey, "user", &s));
    ASSERT_TRUE(Registry::SetString(kKey, "user", "bob"));
    Registry::SetFolder(store_);
    // Going back to the first folder must give "alice" again, so values read or written under the
    // other folder may not be carried over.
    ASSERT_TRUE(Registry::GetString(kKey, "user", &s));
    EXPECT_EQ(s, "alice");
    Registry::SetFolder(other.path());
    ASSERT_TRUE(Registry::GetString(kKey, "user", &s));
    EXPECT_EQ(s, "bob");
}

TEST_F(RegistryTest, ValuesWrittenByAnotherProcessAreRead) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit keeps the child from running the test program's exit handlers and from going on with
    // the tests; the write's result travels back as exit code 0 or 1.
    if (pid == 0) _exit(Registry::SetString(kKey, "sn", "FROM-CHILD") ? 0 : 1);
    ASSERT_EQ(testsupport::WaitChild(pid), 0);
    std::string s;
    ASSERT_TRUE(Registry::GetString(kKey, "sn", &s));
    EXPECT_EQ(s, "FROM-CHILD");
}

TEST_F(RegistryTest, FolderDefaultsToTheEnvironment) {
    // With the folder cleared once here, the two later checks expect different results, so the
    // environment has to be looked up again after it changes.
    Registry::SetFolder("");
    setenv("TERVANE_REGISTRY_DIR", store_.c_str(), 1);
    EXPECT_EQ(Registry::Folder(), store_);
    unsetenv("TERVANE_REGISTRY_DIR");
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    std::string saved = xdg ? xdg : "";
    setenv("XDG_CONFIG_HOME", base_.path().c_str(), 1);
    EXPECT_EQ(Registry::Folder(), base_.path() + "/tervane/registry");
    if (xdg) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(RegistryTest, HostileKeyNamesStayInsideTheStore) {
    // Climbing paths in both slash styles, an absolute path, bare dot names, and a name of 402
    // characters, longer than the 255 bytes common Linux file systems allow for one file name.
    const std::string keys[] = {"..\\..\\x", "/etc/passwd", "../../x", "..", ".", "a/../../b",
                                "HKEY_CURRENT_USER\\..\\..\\..\\escape", std::string(400, '.') + "/x"};
    for (const std::string& key : keys) {
        // The value is the key's own name, so a mix-up between two keys shows as the wrong text.
        ASSERT_TRUE(Registry::SetString(key, "v", key)) << key;
        std::string s;
        ASSERT_TRUE(Registry::GetString(key, "v", &s)) << key;
        EXPECT_EQ(s, key);
    }
    // Nothing was written outside the store, and the store holds no sub-folders.
    for (const std::string& file : testsupport::FilesBelow(base_.path())) {
        EXPECT_EQ(file.compare(0, 6, "store/"), 0) << file;
        // The search starts at 6, just past "store/": "store/a.key" passes, "store/a/b.key" does
        // not.
        EXPECT_EQ(file.find('/', 6), std::string::npos) << file;
    }
    EXPECT_FALSE(win::FileExists(base_ / "x"));
    // Where "a/../../b" would land if it were resolved as a path from the store folder.
    EXPECT_FALSE(win::FileExists(base_ / "b"));
    // Different hostile keys are different keys.
    std::string s;
    // The first key is read again after all the others were written; the reads in the loop follow
    // their own write directly and could not show a later key overwriting an earlier one.
    ASSERT_TRUE(Registry::GetString("..\\..\\x", "v", &s));
    EXPECT_EQ(s, "..\\..\\x");
}

TEST_F(RegistryTest, StoreIsPrivateToTheUser) {
    ASSERT_TRUE(Registry::SetString(kKey, "sn", "ABC"));
    struct stat st {};
    ASSERT_EQ(stat(store_.c_str(), &st), 0);
    // The mask keeps the group and other permission bits: 0700 gives 0 and passes, 0755 gives 055
    // and fails.
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(stat(OnlyKeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(RegistryTest, DamagedLinesAreSkipped) {
    ASSERT_TRUE(Registry::SetString(kKey, "sn", "ABC"));
    std::string path = OnlyKeyFile();
    {
        // The inner scope closes the stream, so the lines are in the file before the first read.
        // They are a number that is none, bytes that are not hex, a name ending in a bare percent
        // sign and a line without tabs; the valid line comes last to show that reading goes on
        // past the damage.
        std::ofstream out(path, std::ios::app);
        out << "dword\tbad\tnot-a-number\n"
            << "binary\tbad2\tzz\n"
            << "sz\tbroken%\tx\n"
            << "garbage line\n"
            << "dword\tgood\t12\n";
    }
    std::string s;
    uint32_t d = 0;
    EXPECT_TRUE(Registry::GetString(kKey, "sn", &s));
    EXPECT_EQ(Registry::TypeOf(kKey, "bad"), RegType::None);
    EXPECT_EQ(Registry::TypeOf(kKey, "bad2"), RegType::None);
    ASSERT_TRUE(Registry::GetDword(kKey, "good", &d));
    EXPECT_EQ(d, 12u);
    // Writing to a key whose file has damaged lines must work too, and must keep the values that
    // were intact.
    EXPECT_TRUE(Registry::SetString(kKey, "user", "alice"));
    EXPECT_TRUE(Registry::GetString(kKey, "sn", &s));
}

// Two processes and several threads write different values of one key at the
// same time; every value must be there afterwards.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    const int kPerWriter = 25;
    auto writeRange = [&](const std::string& prefix) {
        bool ok = true;
        for (int i = 0; i < kPerWriter; ++i) {
            // The call stands before "&& ok" so that one failed write does not skip the remaining
            // ones.
            ok = Registry::SetDword(kKey, prefix + std::to_string(i), static_cast<uint32_t>(i)) && ok;
        }
        return ok;
    };
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // The children are forked before any thread starts: fork copies only the calling thread,
        // and a lock held by another one would stay locked in the child.
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) _exit(writeRange("proc" + std::to_string(c) + "_") ? 0 : 1);
    }
    std::vector<std::thread> threads;
    // Ints rather than bools: vector<bool> packs its elements into shared words, so two threads
    // setting neighbouring elements would race.
    std::vector<int> ok(2, 0);
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it while the thread may still be
        // starting.
        threads.emplace_back([&, t] { ok[t] = writeRange("thread" + std::to_string(t) + "_") ? 1 : 0; });
    }
    for (auto& th : threads) th.join();
    for (pid_t child : children) EXPECT_EQ(testsupport::WaitChild(child), 0);
    EXPECT_EQ(ok, std::vector<int>({1, 1}));

    // Four writers with 25 values each give 100 names, "proc0_0" to "thread1_24". As they share
    // one key file, a writer that saved an outdated copy of it would drop another's values.
    for (const char* prefix : {"proc0_", "proc1_", "thread0_", "thread1_"}) {
        for (int i = 0; i < kPerWriter; ++i) {
            // Outside the written range of 0 to 24, so it cannot pass for a stored value.
            uint32_t d = 0xDEAD;
            std::string name = prefix + std::to_string(i);
            ASSERT_TRUE(Registry::GetDword(kKey, name, &d)) << name;
            EXPECT_EQ(d, static_cast<uint32_t>(i));
        }
    }
    // No temp files were left behind.
    for (const std::string& file : testsupport::FilesBelow(store_)) {
        EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file;
    }
}

}  // namespace
