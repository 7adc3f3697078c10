// Clipboard and file transfer through a running session and the local
// service's game machine: the game machine's data request for an announced
// local file is answered on the data channel with the file's exact bytes,
// an unannounced path is refused with nothing read, a pushed transfer sends
// its first chunk, and after KQ_ReleaseClipboard nothing is answered.
// Each test runs in a process of its own (the manager's release is final).
#include "GameTestSupport.h"

#include "FileTransPackets.h"
#include "Files.h"
#include "TempDir.h"
#include "filetrans/FileTransMsgManager.h"

#include <string>
#include <vector>

namespace {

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
