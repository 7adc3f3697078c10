// The X11 clipboard between two clipboard objects (two connections, as two
// programs) on the test's X server: text and file lists placed by one are
// read by the other, the other hears the change, ownership moves to the
// last to place, and the text/uri-list form round-trips odd paths and
// refuses what is not a local file. The test process runs an X server of
// its own, so that no other test's clipboard owner answers in its place.
#include "clipboard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// After gtest: Xlib defines None, which gtest also names.
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "Display.h"
#include "Wait.h"

using testsupport::WaitUntil;
using win::Clipboard;

extern char** environ;

namespace {

// An Xvfb for this process (DISPLAY then names it); without Xvfb the given
// DISPLAY is used.
class PrivateXServer : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb",       "-displayfd", fd,    "-screen",   "0",
                                         "640x480x24", "-nolisten",  "tcp", "-terminate"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            m_pid = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) {
            TearDown();
            return;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        // The server ends when its last client leaves: this connection
        // stays open for the life of the process.
        m_keepAlive = XOpenDisplay(nullptr);
    }
    void TearDown() override {
        if (m_keepAlive) XCloseDisplay(m_keepAlive);
        m_keepAlive = nullptr;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    Display* m_keepAlive = nullptr;
};

const auto* g_server = ::testing::AddGlobalTestEnvironment(new PrivateXServer());

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
        b.SetChangeHandler([this] { ++changes; });
        ASSERT_TRUE(a.Open());
        ASSERT_TRUE(b.Open());
    }
    Clipboard a, b;
    std::atomic<int> changes{0};
};

}  // namespace

TEST_F(ClipboardTest, TextPlacedByOneIsReadByTheOther) {
    const std::string text = "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87\nline two";
    ASSERT_TRUE(a.SetText(text));
    std::string got;
    ASSERT_TRUE(b.GetText(&got));
    EXPECT_EQ(text, got);
    std::vector<std::string> files;
    EXPECT_FALSE(b.GetFiles(&files));  // text only on offer
    EXPECT_TRUE(WaitUntil([&] { return changes.load() >= 1; }));
}

TEST_F(ClipboardTest, FilesPlacedByOneAreReadByTheOther) {
    const std::vector<std::string> paths = {"/tmp/a b/\xC3\xA4.txt", "/tmp/x%y#z", "/tmp/docs"};
    ASSERT_TRUE(a.SetFiles(paths));
    std::vector<std::string> got;
    ASSERT_TRUE(b.GetFiles(&got));
    EXPECT_EQ(paths, got);
    std::string text;
    EXPECT_FALSE(b.GetText(&text));
}

TEST_F(ClipboardTest, TheLastToPlaceOwnsTheClipboard) {
    ASSERT_TRUE(a.SetText("first"));
    ASSERT_TRUE(WaitUntil([&] { return changes.load() >= 1; }));
    const int heard = changes.load();
    ASSERT_TRUE(b.SetText("second"));  // its own placing is no change to hear
    std::string got;
    ASSERT_TRUE(a.GetText(&got));
    EXPECT_EQ("second", got);
    ASSERT_TRUE(b.GetText(&got));
    EXPECT_EQ("second", got);
    EXPECT_EQ(heard, changes.load());
    b.Close();  // the owner goes: nobody owns the clipboard
    EXPECT_FALSE(a.GetText(&got, std::chrono::milliseconds(500)));
}

TEST(ClipboardUriList, RoundTripAndRefusals) {
    const std::vector<std::string> paths = {"/a b/c", "/%/\xE4\xB8\xAD", "/x\r\ny"};
    const std::string list = Clipboard::UriList(paths);
    EXPECT_EQ("file:///a%20b/c\r\nfile:///%25/%E4%B8%AD\r\nfile:///x%0D%0Ay\r\n", list);
    EXPECT_EQ(paths, Clipboard::PathsOfUriList(list));
    const std::string odd =
        "# a comment\n"
        "file://localhost/ok\n"
        "file://otherhost/no\n"
        "http://example.invalid/no\n"
        "file:///bad%zz\n"
        "file:///cut%4\n"
        "file:///nul%00x\n"
        "file:///last";
    EXPECT_EQ(std::vector<std::string>({"/ok", "/last"}), Clipboard::PathsOfUriList(odd));
}
