// The XDG autostart entry that stands in for the Run key value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "autostart.h"
#include "Files.h"
#include "TempDir.h"

namespace {

// Points XDG_CONFIG_HOME (and HOME) at a temp folder for one test.
class AutostartEnv : public ::testing::Test {
protected:
    // Both values are saved before the first setenv, or TearDown would restore the temp path.
    void SetUp() override {
        saveXdg_ = Get("XDG_CONFIG_HOME");
        saveHome_ = Get("HOME");
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override {
        Restore("XDG_CONFIG_HOME", saveXdg_);
        Restore("HOME", saveHome_);
    }
    // The flag tells an unset variable from an empty one, so Restore can unset it again. The value
    // is copied into a string because a later setenv may invalidate what getenv returned.
    static std::pair<bool, std::string> Get(const char* n) {
        const char* v = getenv(n);
        return {v != nullptr, v ? v : ""};
    }
    static void Restore(const char* n, const std::pair<bool, std::string>& v) {
        if (v.first) setenv(n, v.second.c_str(), 1); else unsetenv(n);
    }
    testsupport::TempDir dir_;
    std::pair<bool, std::string> saveXdg_, saveHome_;
};

size_t EntryCount(const std::string& folder) {
    size_t n = 0;
    // Without this check directory_iterator would throw for a folder that does not exist yet.
    if (!std::filesystem::exists(folder)) return 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace

// One backslash in the path becomes two inside the quotes and four in the string value, so the C++
// literal shows eight. A '"' becomes a backslash and a quote, then two backslashes and a quote.
TEST(AutostartEntry, QuotesTheProgramPathAsOneArgument) {
    // Inside the quotes '"', '$', '`' and '\' take a backslash and '%' is
    // doubled; the string value then doubles every backslash.
    EXPECT_EQ(win::BuildAutoStartEntry("tervane", "/opt/my apps/te\"r$v%ane\\x`"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=tervane\n"
              "Exec=\"/opt/my apps/te\\\\\"r\\\\$v%%ane\\\\\\\\x\\\\`\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(AutostartEnv, OnTwiceLeavesOneEntryAndOffRemovesIt) {
    const std::string folder = dir_ / "config/autostart";
    EXPECT_EQ(win::AutoStartEntryPath("tervane"), folder + "/tervane.desktop");
    EXPECT_FALSE(win::AutoStartEnabled("tervane"));

    ASSERT_TRUE(win::SetAutoStart("tervane", "/opt/tervane/tervane", true));
    // The second call must replace the file and not add another, so the count stays at 1.
    ASSERT_TRUE(win::SetAutoStart("tervane", "/opt/tervane/tervane", true));
    EXPECT_EQ(EntryCount(folder), 1u);
    EXPECT_EQ(testsupport::ReadFile(folder + "/tervane.desktop"),
              win::BuildAutoStartEntry("tervane", "/opt/tervane/tervane"));
    EXPECT_TRUE(win::AutoStartEnabled("tervane"));

    EXPECT_TRUE(win::SetAutoStart("tervane", "", false));
    EXPECT_FALSE(win::AutoStartEnabled("tervane"));
    EXPECT_EQ(EntryCount(folder), 0u);
    EXPECT_TRUE(win::SetAutoStart("tervane", "", false));  // already off
}

TEST_F(AutostartEnv, AnApplicationNameNeverLeavesTheAutostartFolder) {
    // Each slash in the name becomes an underscore, so "../../evil/name" turns into the single
    // file name ".._.._evil_name" and its dots no longer climb out of the folder.
    ASSERT_TRUE(win::SetAutoStart("../../evil/name", "/bin/x", true));
    EXPECT_EQ(EntryCount(dir_ / "config/autostart"), 1u);
    EXPECT_TRUE(testsupport::Exists(dir_ / "config/autostart/.._.._evil_name.desktop"));
    EXPECT_FALSE(testsupport::Exists(dir_ / "evil"));
}

TEST_F(AutostartEnv, WithoutXdgConfigHomeTheEntryGoesUnderHome) {
    unsetenv("XDG_CONFIG_HOME");
    // HOME is moved into the temp folder too, as the fallback would otherwise write to the real
    // home of whoever runs the test. TearDown restores both variables.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    ASSERT_TRUE(win::SetAutoStart("tervane", "/bin/x", true));
    EXPECT_TRUE(testsupport::Exists(dir_ / "home/.config/autostart/tervane.desktop"));
}
