// Data protection for the current user: round trips, the key file's rights,
// and texts that must not unprotect.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "dataprotection.h"
#include "TempDir.h"

namespace {

using win::DataProtection;

// Gives each test its own key folder. The folder is a static setting shared by the whole process,
// so TearDown resets it; that runs before dir is destroyed.
class DataProtectionTest : public ::testing::Test {
protected:
    void SetUp() override { DataProtection::SetFolder(dir.path() + "/protect"); }
    void TearDown() override { DataProtection::SetFolder(""); }
    std::string keyPath() const { return dir.path() + "/protect/user.key"; }
    testsupport::TempDir dir;
};

TEST_F(DataProtectionTest, RoundTripsTextsAndNeverStoresThemInTheClear) {
    // The binary case passes its length of 5, since the constructor would otherwise stop at the
    // leading zero byte. It checks that zero and non-ASCII bytes survive.
    const std::string cases[] = {"", "a", "user-token-0123456789", std::string("\0bin\xff", 5),
                                 std::string(5000, 'x'), "中文令牌"};
    for (const std::string& plain : cases) {
        std::string sealed;
        ASSERT_TRUE(DataProtection::Protect(plain, &sealed));
        EXPECT_EQ(0u, sealed.find("kqdp1:"));
        // The empty text is found in any string, and a single letter can turn up in the sealed
        // text by chance, so only longer texts can show a leak.
        if (plain.size() > 3) {
            EXPECT_EQ(std::string::npos, sealed.find(plain));
        }
        // Leaves out spaces, control characters, DEL and every byte from 0x80 up, whether char is
        // signed or not.
        for (char c : sealed) EXPECT_TRUE(c > 0x20 && c < 0x7f) << "printable for an INI file";
        std::string back = "untouched";
        ASSERT_TRUE(DataProtection::Unprotect(sealed, &back));
        EXPECT_EQ(plain, back);
    }
}

TEST_F(DataProtectionTest, EachProtectDrawsAFreshNonce) {
    std::string a, b;
    ASSERT_TRUE(DataProtection::Protect("same", &a));
    ASSERT_TRUE(DataProtection::Protect("same", &b));
    // Different results for the same text mean that equal secrets cannot be spotted by comparing
    // the stored values.
    EXPECT_NE(a, b);
}

TEST_F(DataProtectionTest, KeyFileAndFolderArePrivate) {
    std::string sealed;
    // The first Protect creates both the folder and the key file, so it must come before the
    // checks on them.
    ASSERT_TRUE(DataProtection::Protect("x", &sealed));
    struct stat st {};
    ASSERT_EQ(0, stat(keyPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(32, st.st_size);
    ASSERT_EQ(0, stat((dir.path() + "/protect").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST_F(DataProtectionTest, KeyFileOpenToOthersIsRefused) {
    std::string sealed;
    ASSERT_TRUE(DataProtection::Protect("x", &sealed));
    // The key was made with the right mode and is opened up only afterwards, so the mode must be
    // checked when an existing key is used. Both directions have to refuse it, and neither may
    // touch the output.
    ASSERT_EQ(0, chmod(keyPath().c_str(), 0644));
    std::string out = "untouched";
    EXPECT_FALSE(DataProtection::Unprotect(sealed, &out));
    EXPECT_FALSE(DataProtection::Protect("y", &out));
    EXPECT_EQ("untouched", out);
}

TEST_F(DataProtectionTest, TextsThatAreNotProtectedOrWereChangedDoNotUnprotect) {
    std::string sealed;
    ASSERT_TRUE(DataProtection::Protect("secret-value", &sealed));
    std::string flipped = sealed;
    // Index 12 lies beyond the six characters of the prefix, so the change hits the sealed part.
    // Choosing "B" where an "A" stands, and "A" otherwise, ensures that the text really differs.
    flipped[12] = flipped[12] == 'A' ? 'B' : 'A';
    // Covers a missing prefix, a prefix with nothing, junk or too little behind it, a cut-off end
    // and one changed character. The last row swaps the six-character prefix for upper case and
    // keeps the rest intact, so the prefix must match exactly.
    const std::string cases[] = {"",
                                 "plain-token",
                                 "kqdp1:",
                                 "kqdp1:!!!!",
                                 "kqdp1:AAAA",
                                 sealed.substr(0, sealed.size() - 4),
                                 flipped,
                                 "KQDP1:" + sealed.substr(6)};
    for (const std::string& text : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(DataProtection::Unprotect(text, &out)) << text;
        EXPECT_EQ("untouched", out);
    }
}

TEST_F(DataProtectionTest, AnotherUsersKeyDoesNotOpenTheText) {
    std::string sealed;
    ASSERT_TRUE(DataProtection::Protect("secret-value", &sealed));
    // A second folder plays the other user: the key that sealed the text is not in it.
    DataProtection::SetFolder(dir.path() + "/other");
    std::string out = "untouched";
    EXPECT_FALSE(DataProtection::Unprotect(sealed, &out));
    EXPECT_EQ("untouched", out);
}

TEST_F(DataProtectionTest, ConcurrentFirstUsesAgreeOnOneKey) {
    // Several processes make the key at once; every text opens afterwards.
    const int kProcs = 6;
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcs; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit on each path. Returning would run the remaining test
        // code in the child, and the fixture's cleanup of the folder it shares with the parent.
        if (pid == 0) {
            std::string sealed;
            if (!DataProtection::Protect("p" + std::to_string(i), &sealed)) _exit(2);
            // The stream is a temporary, so it is flushed and closed here; _exit would not do that
            // for a stream still open.
            std::ofstream(dir.path() + "/sealed" + std::to_string(i)) << sealed;
            _exit(0);
        }
        pids.push_back(pid);
    }
    // All children must have finished before their files are read. Exit code 2, a failed Protect,
    // or death by a signal ends the test here.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The parent opens all six texts with the one key now on file. Had two processes each kept a
    // key of their own, the text sealed with the lost one would fail.
    for (int i = 0; i < kProcs; ++i) {
        std::ifstream in(dir.path() + "/sealed" + std::to_string(i));
        std::string sealed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string out;
        ASSERT_TRUE(DataProtection::Unprotect(sealed, &out)) << i;
        EXPECT_EQ("p" + std::to_string(i), out);
    }
}

}  // namespace
