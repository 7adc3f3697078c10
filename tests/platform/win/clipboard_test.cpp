// The X11 clipboard between two clipboard objects (two connections, as two
// programs) on the test's X server: text and file lists placed by one are
// read by the other (a file list also when made on request), the other
// hears the change, ownership moves to the
// last to place, and the text/uri-list form round-trips odd paths and
// refuses what is not a local file. The test process runs an X server of
// its own, so that no other test's clipboard owner answers in its place.
#include "clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "Display.h"
#include "PrivateXServer.h"
#include "Wait.h"

using testsupport::WaitUntil;
using win::Clipboard;

namespace {

const auto* g_server = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateXServer());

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

TEST_F(ClipboardTest, FilesMadeOnRequestAreMadeOnceWhenAskedFor) {
    const std::vector<std::string> paths = {"/tmp/fetched/one.txt", "/tmp/fetched/dir"};
    std::atomic<int> calls{0};
    ASSERT_TRUE(a.SetFilesOnRequest([&](std::vector<std::string>* out) {
        if (++calls == 1) return false;  // the first fetch fails
        *out = paths;
        return true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return changes.load() >= 1; }));
    EXPECT_EQ(0, calls.load());  // nothing is made before a program asks
    std::vector<std::string> got;
    EXPECT_FALSE(b.GetFiles(&got));
    EXPECT_EQ(1, calls.load());
    ASSERT_TRUE(b.GetFiles(&got));
    EXPECT_EQ(paths, got);
    ASSERT_TRUE(b.GetFiles(&got));
    EXPECT_EQ(paths, got);
    EXPECT_EQ(2, calls.load());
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
