// Clipboard and file transfer through a running session and the local
// service's game machine: the game machine's data request for an announced
// local file is answered on the data channel with the file's exact bytes,
// files and a folder copied on the X11 clipboard are announced and then
// served,
// an unannounced path is refused with nothing read, a pushed transfer sends
// its first chunk, text the game machine announces is placed on the X11
// clipboard, and after KQ_ReleaseClipboard nothing is answered. Each test
// runs in a process of its own (the manager's release is final) with an X
// server of its own (no other test's clipboard meets it).
#include "GameTestSupport.h"

#include "Display.h"
#include "FileTransPackets.h"
#include "Files.h"
#include "PrivateXServer.h"
#include "TempDir.h"
#include "Wait.h"
#include "clipboard.h"
#include "filetrans/FileTransMsgManager.h"

#include <string>
#include <vector>

namespace {

const auto* g_server = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateXServer());

using namespace gametest;
using namespace filetranspkt;

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 37 + (i >> 8)) & 0xFF);
    return s;
}

class FileTransEndToEnd : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        content = Pattern(100000);
        testsupport::WriteFile(dir / "big.bin", content);
        testsupport::WriteFile(dir / "secret.txt", "secret");
        CFileTransMsgManager* manager = CFileTransMsgManager::Current();
        ASSERT_NE(nullptr, manager);
        ASSERT_EQ(1u, manager->ServedFiles().SetServedFiles({{"C:\\t\\big.bin", dir / "big.bin"}}));
        StartAndStream();
    }
    void Send(const std::vector<uint8_t>& packet) { ASSERT_EQ(0, m_machine.SendData(packet)); }

    testsupport::TempDir dir;
    std::string content;
};

}  // namespace

TEST_F(FileTransEndToEnd, DataRequestsAreAnsweredOnTheLink) {
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildRequestData(61440, 4, "C:\\t\\big.bin", &packet));
    Send(packet);
    ASSERT_TRUE(BuildRequestData(0, 5, "C:\\t\\secret.txt", &packet));
    Send(packet);
    ASSERT_TRUE(m_machine.WaitForFileTrans(2));
    const std::vector<std::vector<uint8_t>> got = m_machine.FileTransReceived();
    std::vector<uint8_t> expected;
    ASSERT_TRUE(BuildDataReply(4, "C:\\t\\big.bin", 100000, 61440, kReplyData,
                               reinterpret_cast<const uint8_t*>(content.data()) + 61440, 100000 - 61440, &expected));
    EXPECT_EQ(expected, got[0]);
    ASSERT_TRUE(BuildDataReply(5, "C:\\t\\secret.txt", 0, 0, kReplyRefused, nullptr, 0, &expected));
    EXPECT_EQ(expected, got[1]);
}

TEST_F(FileTransEndToEnd, PushedTransferAndRefusedStart) {
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildRequestFile(1, 9, "C:\\t\\big.bin", &packet));
    Send(packet);
    ASSERT_TRUE(m_machine.WaitForFileTrans(1));
    std::vector<uint8_t> expected;
    ASSERT_TRUE(
        BuildPushData(1, 9, 100000, 0, reinterpret_cast<const uint8_t*>(content.data()), kPushDataMax, &expected));
    EXPECT_EQ(expected, m_machine.FileTransReceived()[0]);

    ASSERT_TRUE(BuildRequestFile(2, 10, "C:\\t\\secret.txt", &packet));
    Send(packet);
    ASSERT_TRUE(m_machine.WaitForFileTrans(2));
    BuildStatus(kStatusNotOffered, 2, 10, &expected);
    EXPECT_EQ(expected, m_machine.FileTransReceived()[1]);
}

TEST_F(FileTransEndToEnd, AnnouncedTextIsPlacedOnTheClipboard) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::u16string text = u"h\u00e9llo \u4e2d\u6587";
    std::string utf16le;
    for (char16_t c : text) {
        utf16le += static_cast<char>(c & 0xFF);
        utf16le += static_cast<char>(c >> 8);
    }
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildTextAnnounce(utf16le, &packet));
    Send(packet);
    win::Clipboard reader;
    ASSERT_TRUE(reader.Open());
    std::string got;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return reader.GetText(&got, std::chrono::milliseconds(200)) && got == "h\xC3\xA9llo \xE4\xB8\xAD\xE6\x96\x87";
    })) << got;
    EXPECT_TRUE(m_machine.FileTransReceived().empty());  // an announcement is not answered
}

TEST_F(FileTransEndToEnd, TextCopiedOnTheDesktopIsAnnounced) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    win::Clipboard desktop;  // another program copying text
    ASSERT_TRUE(desktop.Open());
    ASSERT_TRUE(desktop.SetText("copied \xE4\xB8\xAD"));
    ASSERT_TRUE(m_machine.WaitForFileTrans(1));
    std::vector<uint8_t> expected;
    ASSERT_TRUE(BuildTextAnnounce(std::string("c\0o\0p\0i\0e\0d\0 \0\x2d\x4e", 16), &expected));
    EXPECT_EQ(expected, m_machine.FileTransReceived()[0]);
}

TEST_F(FileTransEndToEnd, FilesCopiedOnTheDesktopAreAnnouncedAndServed) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::string inner = Pattern(70000).substr(1000);
    testsupport::WriteFile(dir / "copied/one.txt", "first file");
    testsupport::WriteFile(dir / "copied/folder/inner.bin", inner);
    win::Clipboard desktop;  // a file manager copying a file and a folder
    ASSERT_TRUE(desktop.Open());
    ASSERT_TRUE(desktop.SetFiles({dir / "copied/one.txt", dir / "copied/folder"}));
    ASSERT_TRUE(m_machine.WaitForFileTrans(1));
    std::vector<uint8_t> announce = m_machine.FileTransReceived()[0];
    T_FileTransPacket read;
    ASSERT_EQ(emFileTransRead, ReadFileTransPacket(announce.data(), announce.size(), &read));
    ASSERT_EQ(kOpAnnounce, read.op);
    EXPECT_EQ(kKindFileList, read.announce.kind);
    const T_FileList& list = read.announce.list;
    ASSERT_EQ(3u, list.entries.size());
    EXPECT_EQ("one.txt", list.entries[0].name);
    EXPECT_EQ(10u, list.entries[0].size);
    EXPECT_EQ("folder", list.entries[1].name);
    EXPECT_EQ(kAttributeDirectory, list.entries[1].attributes);
    EXPECT_EQ("folder\\inner.bin", list.entries[2].name);
    EXPECT_EQ(inner.size(), list.entries[2].size);

    // The game machine reads the walked file at base + name, in two replies.
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildRequestData(0, 6, list.base + "folder\\inner.bin", &packet));
    Send(packet);
    ASSERT_TRUE(BuildRequestData(kReplyDataMax, 6, list.base + "folder\\inner.bin", &packet));
    Send(packet);
    ASSERT_TRUE(m_machine.WaitForFileTrans(3));
    std::string got;
    for (size_t i = 1; i < 3; ++i) {
        std::vector<uint8_t> reply = m_machine.FileTransReceived()[i];
        ASSERT_EQ(emFileTransRead, ReadFileTransPacket(reply.data(), reply.size(), &read));
        ASSERT_EQ(kReplyData, read.reply.status);
        got.append(reinterpret_cast<const char*>(read.reply.data), read.reply.length);
    }
    EXPECT_TRUE(got == inner) << got.size();
}

TEST_F(FileTransEndToEnd, NothingIsAnsweredAfterRelease) {
    ASSERT_TRUE(KQ_ReleaseClipboard(m_handle));
    EXPECT_EQ(nullptr, CFileTransMsgManager::Current());
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildRequestData(0, 4, "C:\\t\\big.bin", &packet));
    Send(packet);
    // A URL message after the request: messages are handled in order, so
    // once the host has the URL the request was handled, and nothing was
    // answered.
    const size_t before = m_host.Data().size();
    Send({0xA3, 0x0B, 0x00, 0x03, 'u', 'r', 'l'});
    ASSERT_TRUE(m_host.WaitForData(before + 1));
    EXPECT_TRUE(m_machine.FileTransReceived().empty());
}
