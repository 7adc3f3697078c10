// Clipboard and file transfer through a running session and the local
// service's game machine: the game machine's data request for an announced
// local file is answered on the data channel with the file's exact bytes,
// files and a folder copied on the X11 clipboard are announced and then
// served, a two-file, one-folder selection of the game machine is pasted
// from the X11 clipboard with its exact bytes into a private folder,
// an unannounced path is refused with nothing read, a pushed transfer sends
// its first chunk, text the game machine announces (also 5 MiB of it) is
// placed on the X11 clipboard, and after KQ_ReleaseClipboard nothing is answered. Each test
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
#include "winpath.h"
#include "filetrans/FileTransMsgManager.h"
#include "GameDispatch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Md5.h"
#include "ProgramFolder.h"
#include "SdkStatus.h"

#include <spawn.h>
#include <cstdio>
#include <filesystem>
#include <system_error>


// Set in a death test's child that exits from the library's callback.
static std::atomic<bool> g_noLeakCheckAtExit{false};
// Asked by the sanitizer's leak check at the process's exit.
extern "C" int __lsan_is_turned_off() { return g_noLeakCheckAtExit.load() ? 1 : 0; }

namespace {

const auto* g_server = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateXServer());

using namespace gametest;
using namespace filetranspkt;

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 37 + (i >> 8)) & 0xFF);
    return s;
}

std::string Md5Of(const std::string& bytes) {
    MD5_CTX context;
    MD5Init(&context);
    std::string copy = bytes;
    MD5Update(&context, reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()));
    unsigned char digest[16];
    MD5Final(&context, digest);
    return std::string(reinterpret_cast<const char*>(digest), 16);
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
    // The first frame can come before the game machine's data channel is
    // open: a packet waits for it.
    void Send(const std::vector<uint8_t>& packet) {
        ASSERT_TRUE(WaitUntil([&] { return m_machine.SendData(packet) == 0; })) << "the data channel never opened";
    }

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


// The game machine starts pushed transfers of an announced file under many
// transfer ids and never ends them: each is pushed whole, and none keeps the
// file open afterwards (else every id held a descriptor of the host's
// process for as long as the manager lives).
TEST_F(FileTransEndToEnd, TransfersTheGameMachineNeverEndsKeepNoFileOpen) {
    const std::string small = dir / "small.bin";
    testsupport::WriteFile(small, content.substr(0, 1000));
    CFileTransMsgManager* manager = CFileTransMsgManager::Current();
    ASSERT_NE(nullptr, manager);
    ASSERT_EQ(1u, manager->ServedFiles().SetServedFiles({{"C:\\t\\small.bin", small}}));
    constexpr uint16_t kStarts = 30;
    std::vector<uint8_t> packet;
    for (uint16_t id = 1; id <= kStarts; ++id) {
        ASSERT_TRUE(BuildRequestFile(id, id, "C:\\t\\small.bin", &packet));
        Send(packet);
    }
    ASSERT_TRUE(m_machine.WaitForFileTrans(kStarts));
    const std::vector<std::vector<uint8_t>> got = m_machine.FileTransReceived();
    std::vector<uint8_t> expected;
    for (uint16_t id = 1; id <= kStarts; ++id) {
        ASSERT_TRUE(
            BuildPushData(id, id, 1000, 0, reinterpret_cast<const uint8_t*>(content.data()), 1000, &expected));
        EXPECT_EQ(1, std::count(got.begin(), got.end(), expected)) << id;
    }
    EXPECT_EQ(0, testsupport::OpenDescriptorsOn(small));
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

TEST_F(FileTransEndToEnd, TextTheGameMachineAnnouncesOnItsOwnIsPlaced) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    ASSERT_TRUE(m_machine.AnnounceText("from the game \xE4\xB8\xAD"));
    win::Clipboard reader;
    ASSERT_TRUE(reader.Open());
    std::string got;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return reader.GetText(&got, std::chrono::milliseconds(200)) && got == "from the game \xE4\xB8\xAD";
    })) << got;
}

// A large text (5 MiB, over the clipboard's old 4 MiB cap) reaches the
// desktop whole. What is tried is the size: the read of its pieces from
// the library's owner in this process may take longer than a reader's
// default 10 s in the sanitizer build on a loaded machine, so this reader
// waits longer.
TEST_F(FileTransEndToEnd, LargeTextTheGameMachineAnnouncesIsPlacedWhole) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    std::string text(5 << 20, 'x');
    for (size_t i = 0; i < text.size(); i += 4099) text[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(m_machine.AnnounceText(text));
    win::Clipboard reader;
    ASSERT_TRUE(reader.Open());
    std::string got;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return reader.GetText(&got, std::chrono::seconds(30)) && got == text; }, std::chrono::seconds(120)))
        << got.size();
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

// A copy on the desktop too large for an announcement (one data-channel
// message below 64,000 bytes: text of 31,992 UTF-16 units and more, a file
// list that does not compress below it) never reaches the game machine,
// which keeps pasting its old clipboard: the host hears it, with the copy's
// size, so that the player learns why, and the files of a list not
// announced are not served (those offered before still are). The largest
// text that fits is announced as before.
TEST_F(FileTransEndToEnd, ACopyTooLargeToAnnounceIsToldToTheHost) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    // Names that do not compress: 600 of 180 random letters and digits.
    const std::string many = dir / "many";
    std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint32_t seed = 12345;
    for (int i = 0; i < 600; ++i) {
        std::string name;
        for (int c = 0; c < 180; ++c) {
            seed = seed * 1103515245u + 12345u;
            name += alphabet[(seed >> 16) % alphabet.size()];
        }
        testsupport::WriteFile(many + "/" + name, "x");
    }
    struct Case {
        const char* what;
        std::function<bool(win::Clipboard&)> copy;
        std::string text;  // of the status event
    };
    const Case cases[] = {
        {"text", [](win::Clipboard& c) { return c.SetText(std::string(31992, 'a')); },
         "\xE5\xA4\x8D\xE5\x88\xB6\xE7\x9A\x84\xE6\x96\x87\xE6\x9C\xAC\xE8\xBF\x87\xE9\x95\xBF\xEF\xBC\x8C"
         "\xE6\x9C\xAA\xE5\x8F\x91\xE9\x80\x81\xE5\x88\xB0\xE6\xB8\xB8\xE6\x88\x8F[31992]"},  // 复制的文本过长，未发送到游戏
        {"text of two-byte characters",
         [](win::Clipboard& c) {
             std::string text;
             for (int i = 0; i < 32000; ++i) text += "\xE4\xB8\xAD";
             return c.SetText(text);
         },
         "\xE5\xA4\x8D\xE5\x88\xB6\xE7\x9A\x84\xE6\x96\x87\xE6\x9C\xAC\xE8\xBF\x87\xE9\x95\xBF\xEF\xBC\x8C"
         "\xE6\x9C\xAA\xE5\x8F\x91\xE9\x80\x81\xE5\x88\xB0\xE6\xB8\xB8\xE6\x88\x8F[32000]"},
        {"files", [&](win::Clipboard& c) { return c.SetFiles({many}); },
         "\xE5\xA4\x8D\xE5\x88\xB6\xE7\x9A\x84\xE6\x96\x87\xE4\xBB\xB6\xE8\xBF\x87\xE5\xA4\x9A\xEF\xBC\x8C"
         "\xE6\x9C\xAA\xE5\x8F\x91\xE9\x80\x81\xE5\x88\xB0\xE6\xB8\xB8\xE6\x88\x8F[601]"},  // 复制的文件过多，未发送到游戏
    };
    win::Clipboard desktop;  // another program copying
    ASSERT_TRUE(desktop.Open());
    size_t told = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.copy(desktop));
        ++told;
        ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kClipboardNotSent, testsupport::kWaitLimit, told))
            << ::testing::PrintToString(m_host.Codes());
        const std::vector<testsupport::HostEvent> statuses = m_host.Statuses();
        const auto last = std::find_if(statuses.rbegin(), statuses.rend(), [](const testsupport::HostEvent& e) {
            return e.code == sdkstatus::kClipboardNotSent;
        });
        EXPECT_EQ(c.text, last->text);
        EXPECT_TRUE(m_machine.FileTransReceived().empty());
    }
    // The files not announced are not served either: what the game machine
    // was offered before still is.
    ASSERT_TRUE(m_machine.RequestFileData("C:\\t\\big.bin", 0, 3));
    ASSERT_TRUE(m_machine.WaitForFileTrans(1));
    std::vector<uint8_t> reply = m_machine.FileTransReceived()[0];
    T_FileTransPacket read;
    ASSERT_EQ(emFileTransRead, ReadFileTransPacket(reply.data(), reply.size(), &read));
    EXPECT_EQ(kReplyData, read.reply.status);
    EXPECT_EQ(content.size(), read.reply.fileSize);

    // One UTF-16 unit less fits.
    const std::string fits(31991, 'b');
    ASSERT_TRUE(desktop.SetText(fits));
    ASSERT_TRUE(m_machine.WaitForFileTrans(2));
    std::string utf16le;
    for (char ch : fits) utf16le += std::string{ch, '\0'};
    std::vector<uint8_t> expected;
    ASSERT_TRUE(BuildTextAnnounce(utf16le, &expected));
    EXPECT_EQ(63998u, expected.size());
    EXPECT_TRUE(expected == m_machine.FileTransReceived()[1]);
    const std::vector<int> codes = m_host.Codes();
    EXPECT_EQ(told, static_cast<size_t>(std::count(codes.begin(), codes.end(), sdkstatus::kClipboardNotSent)));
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
    // (the second asked by the game machine on its own).
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildRequestData(0, 6, list.base + "folder\\inner.bin", &packet));
    Send(packet);
    ASSERT_TRUE(m_machine.RequestFileData(list.base + "folder\\inner.bin", kReplyDataMax, 6));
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

// A file with a Chinese name in a folder with a Chinese name, copied on the
// desktop: the announcement carries the base and the name in CP936, the game
// machine's code page (a name CP936 cannot carry is left out), and the game
// machine's request for that CP936 path is answered with the file.
TEST_F(FileTransEndToEnd, LocalNamesAreAnnouncedAndServedInTheLocalCodePage) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    testsupport::WriteFile(dir / "目录/中文.txt", "zhong wen");
    testsupport::WriteFile(dir / "目录/\xed\x95\x9c.txt", "han");
    win::Clipboard desktop;
    ASSERT_TRUE(desktop.Open());
    ASSERT_TRUE(desktop.SetFiles({dir / "目录/中文.txt", dir / "目录/\xed\x95\x9c.txt"}));
    ASSERT_TRUE(m_machine.WaitForFileTrans(1));
    std::vector<uint8_t> announce = m_machine.FileTransReceived()[0];
    T_FileTransPacket read;
    ASSERT_EQ(emFileTransRead, ReadFileTransPacket(announce.data(), announce.size(), &read));
    ASSERT_EQ(kKindFileList, read.announce.kind);
    const T_FileList list = read.announce.list;
    const std::string folder = "\xc4\xbf\xc2\xbc\\";  // 目录\ in CP936
    ASSERT_GE(list.base.size(), folder.size());
    EXPECT_EQ(folder, list.base.substr(list.base.size() - folder.size()));
    ASSERT_EQ(1u, list.entries.size());
    EXPECT_EQ("\xd6\xd0\xce\xc4.txt", list.entries[0].name);

    ASSERT_TRUE(m_machine.RequestFileData(list.base + "\xd6\xd0\xce\xc4.txt", 0, 9));
    ASSERT_TRUE(m_machine.WaitForFileTrans(2));
    std::vector<uint8_t> reply = m_machine.FileTransReceived()[1];
    ASSERT_EQ(emFileTransRead, ReadFileTransPacket(reply.data(), reply.size(), &read));
    ASSERT_EQ(kReplyData, read.reply.status);
    EXPECT_EQ("zhong wen", std::string(reinterpret_cast<const char*>(read.reply.data), read.reply.length));
}

namespace {

// The game machine holds its link's data channel back: the picture shows
// while the channel is still opening.
class FileTransWhileTheChannelOpens : public FileTransEndToEnd {
protected:
    void SetUp() override {
        m_machine.HoldDataChannel(true);
        FileTransEndToEnd::SetUp();
    }
};

}  // namespace

// Files and then text copied on the desktop once the picture shows but before
// the data channel opens: both announcements reach the game machine once it
// opens, in the order they were made, and the announced file is served.
TEST_F(FileTransWhileTheChannelOpens, AnnouncementsGoOnceTheChannelOpensAndTheFileIsServed) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    testsupport::WriteFile(dir / "early/early.bin", content);
    win::Clipboard desktop;
    ASSERT_TRUE(desktop.Open());
    ASSERT_TRUE(desktop.SetFiles({dir / "early/early.bin"}));
    CFileTransSession& session = Client()->FileTrans();
    ASSERT_TRUE(WaitUntil([&] { return session.HeldCount() == 1; }));
    ASSERT_TRUE(desktop.SetText("after the files"));
    ASSERT_TRUE(WaitUntil([&] { return session.HeldCount() == 2; }));
    EXPECT_TRUE(m_machine.FileTransReceived().empty());

    m_machine.HoldDataChannel(false);
    ASSERT_TRUE(m_machine.WaitForFileTrans(2));
    const std::vector<std::vector<uint8_t>> got = m_machine.FileTransReceived();
    T_FileTransPacket read;
    ASSERT_EQ(emFileTransRead, ReadFileTransPacket(got[0].data(), got[0].size(), &read));
    ASSERT_EQ(kOpAnnounce, read.op);
    ASSERT_EQ(kKindFileList, read.announce.kind);
    const T_FileList list = read.announce.list;
    ASSERT_EQ(1u, list.entries.size());
    EXPECT_EQ("early.bin", list.entries[0].name);
    std::vector<uint8_t> expected;
    ASSERT_TRUE(BuildTextAnnounce(std::string("a\0f\0t\0e\0r\0 \0t\0h\0e\0 \0f\0i\0l\0e\0s\0", 30), &expected));
    EXPECT_EQ(expected, got[1]);

    // The game machine reads the file whole, in two replies.
    ASSERT_TRUE(m_machine.RequestFileData(list.base + "early.bin", 0, 7));
    ASSERT_TRUE(m_machine.RequestFileData(list.base + "early.bin", kReplyDataMax, 7));
    ASSERT_TRUE(m_machine.WaitForFileTrans(4));
    std::string file;
    for (size_t i = 2; i < 4; ++i) {
        const std::vector<uint8_t> reply = m_machine.FileTransReceived()[i];
        ASSERT_EQ(emFileTransRead, ReadFileTransPacket(reply.data(), reply.size(), &read));
        ASSERT_EQ(kReplyData, read.reply.status);
        EXPECT_EQ(content.size(), read.reply.fileSize);
        file.append(reinterpret_cast<const char*>(read.reply.data), read.reply.length);
    }
    EXPECT_TRUE(file == content) << file.size();
}

TEST_F(FileTransEndToEnd, RemoteFilesArePastedWholeIntoAPrivateFolder) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    // Two files and a folder holding a file with a CP936 name, on the game machine.
    const std::string base = "C:\\Users\\gm\\Desktop\\";
    const std::string two = Pattern(150000);
    const std::string three = "third file";
    ASSERT_TRUE(m_machine.AnnounceFiles(base, {{"one.txt", false, "first"},
                                               {"two.bin", false, two},
                                               {"dir", true, ""},
                                               {"dir\\\xD6\xD0.txt", false, three}}));

    // Offered as text/uri-list; the files are fetched when a program asks.
    win::Clipboard desktop;
    ASSERT_TRUE(desktop.Open());
    std::vector<std::string> paths;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return desktop.GetFiles(&paths, std::chrono::seconds(20)); }));
    ASSERT_EQ(3u, paths.size());
    const std::string session = CFileTransMsgManager::Current()->PasteFolder();
    ASSERT_FALSE(session.empty());
    struct stat st;
    ASSERT_EQ(0, ::stat(session.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(::getuid(), st.st_uid);
    const std::string folder = paths[0].substr(0, paths[0].rfind('/'));
    EXPECT_EQ(session, folder.substr(0, folder.rfind('/')));
    EXPECT_EQ(folder + "/one.txt", paths[0]);
    EXPECT_EQ(folder + "/two.bin", paths[1]);
    EXPECT_EQ(folder + "/dir", paths[2]);
    EXPECT_EQ("first", testsupport::ReadFile(paths[0]));
    EXPECT_EQ(Md5Of(two), Md5Of(testsupport::ReadFile(paths[1])));
    EXPECT_EQ(two.size(), testsupport::ReadFile(paths[1]).size());
    EXPECT_EQ(Md5Of(three), Md5Of(testsupport::ReadFile(paths[2] + "/\xE4\xB8\xAD.txt")));
    // One request per 61440 bytes (a piece whose reply is over a second
    // late is asked for again: a loaded run may see one more); a second
    // paste fetches nothing more.
    EXPECT_LE(1u, m_machine.FileDataRequestsFor(base + "one.txt"));
    for (uint64_t offset : {0u, 61440u, 122880u})
        EXPECT_LE(1u, m_machine.FileDataRequestsFor(base + "two.bin", offset)) << offset;
    EXPECT_EQ(0u, m_machine.FileDataRequestsFor(base + "two.bin", 184320u));
    const size_t fetched = m_machine.FileDataRequests();
    EXPECT_LE(5u, fetched);
    std::vector<std::string> again;
    ASSERT_TRUE(desktop.GetFiles(&again));
    EXPECT_EQ(paths, again);
    EXPECT_EQ(fetched, m_machine.FileDataRequests());
    // The session's folder goes with the manager.
    ASSERT_TRUE(KQ_ReleaseClipboard(m_handle));
    EXPECT_NE(0, ::stat(session.c_str(), &st));
}

// A host that releases the clipboard from inside a status event of the
// clipboard manager, raised on one of the manager's own threads: a paste's
// (on the thread that fetches the files) at the fetch's start or once all
// arrived, and a desktop copy too large to announce (on the thread that
// announces). The release takes effect at once (KQ_ReleaseClipboard answers
// true, there is no manager any more), the host hears nothing more of the
// paste, and the manager is stopped and deleted only once the callback has
// returned and the thread's work has ended, on a thread of the library that
// the test joins: nothing of the clipboard runs on past its close. Each case
// runs in a child process whose freed memory is overwritten (and not kept
// for reuse), so that a manager or clipboard deleted under its own thread
// ends the child. A host that exits from such a callback, after releasing the
// clipboard there or not, ends cleanly.
TEST_F(FileTransEndToEnd, ReleasingTheClipboardFromItsOwnCallbacksLetsItsWorkEndFirst) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165", 1);
    struct Releaser {
        HostRecorder* host = nullptr;
        void* handle = nullptr;
        int when = 0;                   // the status code the host releases at
        std::atomic<int> result{-1};    // KQ_ReleaseClipboard's, once called
        std::atomic<size_t> events{0};  // what the host had received then
        static void CallBack(int type, void* data, void* user) {
            Releaser* r = static_cast<Releaser*>(user);
            HostRecorder::CallBack(type, data, r->host);
            if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != r->when) return;
            if (r->result.load() != -1) return;
            r->events = r->host->Count();
            r->result = KQ_ReleaseClipboard(r->handle) ? 1 : 0;
        }
    };
    // Brings about the status `when`: a paste of a file of the game machine,
    // or a desktop copy too large to announce; false when that cannot start.
    const auto bringAbout = [this](win::Clipboard& desktop, int when) {
        if (!desktop.Open()) return false;
        if (when == sdkstatus::kClipboardNotSent) return desktop.SetText(std::string(40000, 'x'));
        return m_machine.AnnounceFiles("C:\\t\\", {{"big.bin", false, Pattern(2 << 20)}});
    };
    // Waits for `done`, pasting meanwhile when the status is a paste's.
    const auto pasteUntil = [](win::Clipboard& desktop, int when, const std::function<bool()>& done) {
        std::vector<std::string> paths;
        return testsupport::WaitUntil([&] {
            if (when != sdkstatus::kClipboardNotSent) desktop.GetFiles(&paths, std::chrono::seconds(5));
            return done();
        });
    };
    for (int when : std::vector<int>{sdkstatus::kPasteProgress, sdkstatus::kPasteDone, sdkstatus::kClipboardNotSent}) {
        SCOPED_TRACE(when);
        EXPECT_EXIT(
            {
                Releaser releaser;
                releaser.host = &m_host;
                releaser.handle = m_handle;
                releaser.when = when;
                Client()->CallBackHolder().SetCallBack(&Releaser::CallBack, &releaser);
                win::Clipboard desktop;
                if (!bringAbout(desktop, when)) _exit(3);
                // A paste is refused once it is released at its start.
                pasteUntil(desktop, when, [&] { return releaser.result.load() != -1; });
                if (releaser.result != 1) _exit(4);
                if (!CGameDispatch::GetInstance()->JoinDeleters(testsupport::kWaitLimit)) _exit(5);
                if (CFileTransMsgManager::Current() != nullptr) _exit(6);
                const std::vector<testsupport::HostEvent> events = m_host.Events();
                for (size_t i = releaser.events; i < events.size(); ++i) {
                    const int code = events[i].type == SDK_EVENT_STATUS ? events[i].code : 0;
                    if (code >= sdkstatus::kPasteProgress && code <= sdkstatus::kClipboardNotSent) _exit(7);
                }
                Client()->CallBackHolder().SetCallBack(&HostRecorder::CallBack, &m_host);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // A host that destroys its session from inside that callback and goes
    // on: the destroy takes effect at once (the host hears nothing more of
    // the session), the session is deleted once the callback has returned,
    // on a thread of the library that the test joins, and a session the host
    // makes afterwards logs in.
    for (int when : std::vector<int>{sdkstatus::kPasteProgress, sdkstatus::kPasteDone, sdkstatus::kClipboardNotSent}) {
        SCOPED_TRACE(::testing::Message() << when << " destroyed");
        EXPECT_EXIT(
            {
                struct Destroyer {
                    HostRecorder* host = nullptr;
                    void* handle = nullptr;
                    int when = 0;
                    std::atomic<bool> destroyed{false};
                    std::atomic<size_t> events{0};
                    static void CallBack(int type, void* data, void* user) {
                        Destroyer* d = static_cast<Destroyer*>(user);
                        HostRecorder::CallBack(type, data, d->host);
                        if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != d->when) return;
                        if (d->destroyed.exchange(true)) _exit(7);  // a callback after the destroy
                        d->events = d->host->Count();
                        KQ_DestroySdkClass(d->handle);
                    }
                } destroyer;
                destroyer.host = &m_host;
                destroyer.handle = m_handle;
                destroyer.when = when;
                Client()->CallBackHolder().SetCallBack(&Destroyer::CallBack, &destroyer);
                win::Clipboard desktop;
                if (!bringAbout(desktop, when)) _exit(3);
                pasteUntil(desktop, when, [&] { return destroyer.destroyed.load(); });
                if (!destroyer.destroyed) _exit(4);
                if (!testsupport::WaitUntil([&] { return CGameClient::LiveCount() == m_baseline; })) _exit(5);
                if (!CGameDispatch::GetInstance()->JoinDeleters(testsupport::kWaitLimit)) _exit(6);
                if (m_host.Count() != destroyer.events) _exit(7);
                HostRecorder otherHost;
                void* other = KQ_CreatSdkClass(0);
                if (!KQ_SdkInit(other, m_backend.HttpUrl().c_str(), "", kSerial, "tok-other", HostRecorder::CallBack,
                                &otherHost) ||
                    !otherHost.WaitForCode(50000))
                    _exit(8);
                KQ_SdkUnInit(other);
                KQ_DestroySdkClass(other);
                if (!CGameDispatch::GetInstance()->JoinDeleters(testsupport::kWaitLimit)) _exit(9);
                if (CGameClient::LiveCount() != m_baseline) _exit(10);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // A host that exits from inside that callback, having released the
    // clipboard or destroyed its session there first or not: the manager is
    // stopped on the thread that raised it, which never returns to its work,
    // and the process ends with the host's own exit code. The exit work
    // waits for nothing that waits for the exiting thread (the callback
    // holds the session for as long as it runs): once it has run (the
    // child's own exit handler runs after it) every deletion it waited for
    // has ended and there is no manager.
    enum class First { Nothing, Release, Destroy };
    struct ExitCase {
        int when;
        First first;
    };
    for (const ExitCase& exitCase : std::vector<ExitCase>{{sdkstatus::kPasteProgress, First::Nothing},
                                                          {sdkstatus::kClipboardNotSent, First::Nothing},
                                                          {sdkstatus::kPasteProgress, First::Release},
                                                          {sdkstatus::kPasteDone, First::Release},
                                                          {sdkstatus::kClipboardNotSent, First::Release},
                                                          {sdkstatus::kPasteProgress, First::Destroy},
                                                          {sdkstatus::kPasteDone, First::Destroy},
                                                          {sdkstatus::kClipboardNotSent, First::Destroy}}) {
        static const char* const kFirst[] = {"", " released first", " destroyed first"};
        SCOPED_TRACE(::testing::Message() << exitCase.when << kFirst[static_cast<int>(exitCase.first)]);
        EXPECT_EXIT(
            {
                struct Exiter {
                    HostRecorder* host = nullptr;
                    void* handle = nullptr;
                    ExitCase what{};
                    // Runs after the library's exit work.
                    static void AfterExitWork() {
                        if (!CGameDispatch::GetInstance()->JoinDeleters(std::chrono::milliseconds(0))) _exit(8);
                        if (CFileTransMsgManager::Current() != nullptr) _exit(9);
                    }
                    static void CallBack(int type, void* data, void* user) {
                        Exiter* e = static_cast<Exiter*>(user);
                        HostRecorder::CallBack(type, data, e->host);
                        if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != e->what.when) return;
                        // The test's own objects (its X connection) stay
                        // behind an exit from the middle of a test: the
                        // leak check would only report those.
                        g_noLeakCheckAtExit = true;
                        std::atexit(&AfterExitWork);
                        CGameDispatch::MoveExitWorkFirst();
                        if (e->what.first == First::Release && !KQ_ReleaseClipboard(e->handle)) _exit(5);
                        if (e->what.first == First::Destroy) KQ_DestroySdkClass(e->handle);
                        std::exit(0);
                    }
                } exiter;
                exiter.host = &m_host;
                exiter.handle = m_handle;
                exiter.what = exitCase;
                Client()->CallBackHolder().SetCallBack(&Exiter::CallBack, &exiter);
                win::Clipboard desktop;
                if (!bringAbout(desktop, exitCase.when)) _exit(3);
                pasteUntil(desktop, exitCase.when, [] { return false; });
                _exit(4);
            },
            ::testing::ExitedWithCode(0), "");
    }
    unsetenv("GLIBC_TUNABLES");
}

// A game machine whose first reply takes longer than the wait before a
// request is sent again: the read asks again through the session's own link
// and the paste goes on; the file arrives whole.
TEST_F(FileTransEndToEnd, AReplySlowerThanTheResendWaitDoesNotEndThePaste) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::string base = "C:\\Users\\gm\\Desktop\\";
    const std::string slow = Pattern(100000);
    m_machine.SetFileReplyDelay(std::chrono::milliseconds(1500), 1);
    ASSERT_TRUE(m_machine.AnnounceFiles(base, {{"slow.bin", false, slow}}));
    win::Clipboard desktop;
    ASSERT_TRUE(desktop.Open());
    std::vector<std::string> paths;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return desktop.GetFiles(&paths, std::chrono::seconds(20)); }));
    ASSERT_EQ(1u, paths.size());
    const std::string got = testsupport::ReadFile(paths[0]);
    EXPECT_EQ(slow.size(), got.size());
    EXPECT_EQ(Md5Of(slow), Md5Of(got));
    // Two pieces, and the first asked for again while its reply was late;
    // the first fetch went through (no failed fetch was retried).
    EXPECT_GE(m_machine.FileDataRequests(), 3u);
    EXPECT_TRUE(m_host.WaitForCode(sdkstatus::kPasteDone, std::chrono::seconds(5)));
    const std::vector<int> codes = m_host.Codes();
    EXPECT_EQ(0, std::count(codes.begin(), codes.end(), sdkstatus::kPasteFail)) << ::testing::PrintToString(codes);
}

// Whether a file of this name lies anywhere below the folder.
bool HoldsFileNamed(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename() == name) return true;
    }
    return false;
}

// A paste of a large file under way is replaced on the clipboard: by the game
// machine's next announcement (it still answers for the old file), or by the
// player copying something else on the desktop. The old fetch stops, far
// from the file's end, and leaves nothing on disk; a paste of the new
// announcement arrives at its first ask.
TEST_F(FileTransEndToEnd, AReplacedPasteStopsItsFetchAndLeavesNothing) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::string base = "C:\\Users\\gm\\Desktop\\";
    const std::string big = Pattern(16 << 20);
    const size_t allRequests = (big.size() + 61439) / 61440;
    // Each reply 300 ms after its request: the whole file would take seconds.
    m_machine.SetFileReplyDelay(std::chrono::milliseconds(300));
    const std::string session = CFileTransMsgManager::Current()->PasteFolder();
    ASSERT_FALSE(session.empty());

    std::atomic<int> changes{0};
    win::Clipboard desktop;
    desktop.SetChangeHandler([&] { changes.fetch_add(1); });
    ASSERT_TRUE(desktop.Open());

    struct Case {
        const char* name;
        const char* bigName;
        bool byAnnouncement;  // else by a copy on the desktop
    };
    for (const Case& c : {Case{"a newer announcement", "big.bin", true}, Case{"a copy on the desktop", "big2.bin", false}}) {
        SCOPED_TRACE(c.name);
        const std::string bigPath = base + c.bigName;
        const int before = changes.load();
        ASSERT_TRUE(m_machine.AnnounceFiles(base, {{c.bigName, false, big}}));
        ASSERT_TRUE(WaitUntil([&] { return changes.load() > before; })) << "the list was never placed";
        // A program pastes: the fetch starts (the program gives up after a
        // while, the fetch goes on).
        win::Clipboard asker;
        ASSERT_TRUE(asker.Open());
        std::thread paste([&] {
            std::vector<std::string> ignored;
            asker.GetFiles(&ignored, std::chrono::seconds(5));
        });
        ASSERT_TRUE(WaitUntil([&] { return HoldsFileNamed(session, c.bigName); })) << "the fetch never started";
        ASSERT_TRUE(WaitUntil([&] { return m_machine.FileDataRequestsFor(bigPath) > 0; }));

        const int placed = changes.load();
        if (c.byAnnouncement) {
            const std::string small = Pattern(100000);
            ASSERT_TRUE(m_machine.AnnounceFiles(base, {{"small.bin", false, small}}, true));
            ASSERT_TRUE(WaitUntil([&] { return changes.load() > placed; })) << "the new list was never placed";
            std::vector<std::string> paths;
            ASSERT_TRUE(desktop.GetFiles(&paths, std::chrono::seconds(20))) << "the new paste was refused";
            ASSERT_EQ(1u, paths.size());
            EXPECT_EQ("small.bin", paths[0].substr(paths[0].rfind('/') + 1));
            EXPECT_EQ(Md5Of(small), Md5Of(testsupport::ReadFile(paths[0])));
        } else {
            ASSERT_TRUE(desktop.SetText("copied on the desktop"));
        }
        paste.join();
        EXPECT_TRUE(WaitUntil([&] { return !HoldsFileNamed(session, c.bigName); }))
            << "the replaced paste's file stayed";
        // Stopped far from the end: a window of requests, not the file.
        EXPECT_LT(m_machine.FileDataRequestsFor(bigPath), allRequests / 2);
    }
}

// Pasted files are fetched into the user's cache folder on disk, in a 0700
// folder of the library's own (not into the RAM-backed runtime folder), and
// go as soon as the clipboard no longer offers them.
TEST_F(FileTransEndToEnd, PastedFilesLiveInTheCacheFolderUntilTheClipboardDropsThem) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::string cache = dir / "cache";
    ASSERT_EQ(0, ::setenv("XDG_CACHE_HOME", cache.c_str(), 1));  // before the process's first paste
    const std::string base = "C:\\Users\\gm\\Desktop\\";
    const std::string small = Pattern(100000);
    ASSERT_TRUE(m_machine.AnnounceFiles(base, {{"small.bin", false, small}}));
    win::Clipboard desktop;
    ASSERT_TRUE(desktop.Open());
    std::vector<std::string> paths;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return desktop.GetFiles(&paths, std::chrono::seconds(20)); }));
    ASSERT_EQ(1u, paths.size());
    const std::string library = cache + "/winkqsdk/";
    EXPECT_EQ(library, paths[0].substr(0, library.size())) << paths[0];
    struct stat st;
    ASSERT_EQ(0, ::stat(library.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(Md5Of(small), Md5Of(testsupport::ReadFile(paths[0])));
    // The player copies something else: the pasted file goes.
    ASSERT_TRUE(desktop.SetText("copied on the desktop"));
    EXPECT_TRUE(WaitUntil([&] { return ::stat(paths[0].c_str(), &st) != 0; })) << "the pasted file stayed";
    EXPECT_FALSE(HoldsFileNamed(library, "small.bin"));
    ::unsetenv("XDG_CACHE_HOME");
}

// What an earlier run left in the library's cache folder goes at the next
// start of a manager with the desktop's clipboard; the folder of a process
// that still runs (its lock held) stays.
TEST_F(FileTransEndToEnd, PastedFilesLeftByAnEarlierRunGoAtTheNextStart) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::string cache = dir / "cache";
    ASSERT_EQ(0, ::setenv("XDG_CACHE_HOME", cache.c_str(), 1));
    const std::string library = cache + "/winkqsdk";
    ASSERT_TRUE(win::MakeFolders(library + "/clipboard-gone/paste-1", 0700));
    testsupport::WriteFile(library + "/clipboard-gone/.lock", "");
    testsupport::WriteFile(library + "/clipboard-gone/paste-1/left.bin", Pattern(1000));
    ASSERT_TRUE(win::MakeFolders(library + "/clipboard-running/paste-1", 0700));
    testsupport::WriteFile(library + "/clipboard-running/paste-1/kept.bin", Pattern(1000));
    const int held = ::open((library + "/clipboard-running/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_EX));
    ::chmod(library.c_str(), 0700);

    struct NoSink : CFileTransCallBackImpl {
        int FileTransDataCallBack(const uint8_t*, size_t, uint32_t, std::string) override { return 0; }
    } sink;
    {
        CFileTransMsgManager next;
        next.SetMode(2);
        ASSERT_EQ(0, next.Start(&sink));
        next.Stop();
    }
    struct stat st;
    EXPECT_NE(0, ::stat((library + "/clipboard-gone").c_str(), &st)) << "the earlier run's files stayed";
    EXPECT_EQ(0, ::stat((library + "/clipboard-running/paste-1/kept.bin").c_str(), &st));
    ::close(held);
    ::unsetenv("XDG_CACHE_HOME");
}

// A paste larger than the space left for it fails once: the fetch is not
// started again from its first byte at the next ask, the host hears of the
// failure once, and nothing of it stays. The cache folder is a small tmpfs
// (mounting needs root: skipped without).
TEST_F(FileTransEndToEnd, APasteLargerThanTheSpaceLeftFailsOnce) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::string cache = dir / "small-cache";
    ASSERT_TRUE(win::MakeFolders(cache, 0700));
    if (::mount("kqtest", cache.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{cache};
    ASSERT_EQ(0, ::setenv("XDG_CACHE_HOME", cache.c_str(), 1));
    const std::string base = "C:\\Users\\gm\\Desktop\\";
    const std::string large = Pattern(2 << 20);
    ASSERT_TRUE(m_machine.AnnounceFiles(base, {{"large.bin", false, large}}));
    // A slow game machine, as on a loaded one: the first answers come after
    // the fetch has asked for their chunks again.
    m_machine.SetFileReplyDelay(1500ms, 12);
    win::Clipboard desktop;
    ASSERT_TRUE(desktop.Open());
    std::vector<std::string> paths;
    ASSERT_TRUE(WaitUntil([&] { return m_machine.FileDataRequests() > 0 || desktop.GetFiles(&paths, 5s); }));
    ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kPasteFail, 30s)) << ::testing::PrintToString(m_host.Codes());
    // The fetch stopped at the full disk, short of the file's end. A chunk
    // asked again (its answer slow on a loaded machine) counts once.
    size_t asked = 0, chunks = 0;
    for (uint64_t at = 0; at < large.size(); at += 61440, ++chunks)
        asked += m_machine.FileDataRequestsFor(base + "large.bin", at) > 0 ? 1 : 0;
    EXPECT_GT(asked, 0u);
    EXPECT_LT(asked, chunks) << m_machine.FileDataRequestsFor(base + "large.bin") << " requests";
    // Asked again: refused at once, not fetched again from its start.
    const size_t firstChunkAsks = m_machine.FileDataRequestsFor(base + "large.bin", 0);
    EXPECT_FALSE(desktop.GetFiles(&paths, 5s));
    EXPECT_EQ(firstChunkAsks, m_machine.FileDataRequestsFor(base + "large.bin", 0));
    const std::vector<int> codes = m_host.Codes();
    EXPECT_EQ(1, std::count(codes.begin(), codes.end(), sdkstatus::kPasteFail)) << ::testing::PrintToString(codes);
    EXPECT_FALSE(HoldsFileNamed(cache, "large.bin"));
    ::unsetenv("XDG_CACHE_HOME");
}

namespace {

// What the Qt paste program saw.
struct ProbeResult {
    int exit = -1;
    long formatsMs = -1, urlsMs = -1;
    std::string formats;
    std::vector<std::string> urls;
    std::string output;
};

#ifdef KQ_PASTE_PROBE
ProbeResult RunPasteProbe() {
    ProbeResult r;
    int out[2];
    if (::pipe(out) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // A runtime folder of its own (Qt warns without one).
    char runtime[] = "/tmp/kq-paste-probe-XXXXXX";
    if (::mkdtemp(runtime) == nullptr) return r;
    std::vector<std::string> env = {"QT_QPA_PLATFORM=xcb",
                                    "DBUS_SESSION_BUS_ADDRESS=disabled:", std::string("XDG_RUNTIME_DIR=") + runtime};
    for (const char* name : {"DISPLAY", "HOME", "PATH"}) {
        if (const char* v = ::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = testsupport::FromProgramFolder(KQ_PASTE_PROBE);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::rmdir(runtime);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) r.output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    r.exit = testsupport::WaitChild(pid);
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    size_t at = 0;
    while (at < r.output.size()) {
        size_t end = r.output.find('\n', at);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(at, end - at);
        at = end + 1;
        char text[2048] = "";
        long ms = 0;
        int count = 0;
        if (std::sscanf(line.c_str(), "formats %ld %2047s", &ms, text) >= 1 && line.rfind("formats ", 0) == 0) {
            r.formatsMs = ms;
            r.formats = text;
        } else if (std::sscanf(line.c_str(), "urls %ld %d", &ms, &count) == 2) {
            r.urlsMs = ms;
        } else if (line.rfind("url ", 0) == 0) {
            r.urls.push_back(line.substr(4));
        }
    }
    return r;
}
#endif

}  // namespace

// An 8 MiB file of a game machine that answers each piece after 700 ms (with
// the 16 requests a paste keeps out, about 9 rounds) takes longer to arrive
// than desktop programs wait for a paste (Qt and GTK give up after about
// 5 s). While it arrives the desktop clipboard keeps answering:
// a program's paste gets the offered formats at once and its request for the
// files is refused in time (it can paste again), the host hears of the
// progress, and once the file is there a paste gets it whole.
TEST_F(FileTransEndToEnd, PastingFilesThatStillArriveNeverBlocksTheClipboard) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    const std::string base = "C:\\Users\\gm\\Desktop\\";
    const std::string big = Pattern(8u << 20);
    m_machine.SetFileReplyDelay(std::chrono::milliseconds(700));
    ASSERT_TRUE(m_machine.AnnounceFiles(base, {{"big8.bin", false, big}}));

    // A first paste starts the fetch; it is not answered with files yet.
    win::Clipboard desktop;
    ASSERT_TRUE(desktop.Open());
    std::vector<std::string> paths;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        desktop.GetFiles(&paths, std::chrono::milliseconds(100));
        return m_host.WaitForCode(sdkstatus::kPasteProgress, std::chrono::milliseconds(100));
    })) << ::testing::PrintToString(m_host.Codes());
    EXPECT_FALSE(m_host.WaitForCode(sdkstatus::kPasteDone, std::chrono::milliseconds(1)));

    // Other requests are answered meanwhile: no text is offered, and the
    // refusal comes at once.
    std::string text;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(desktop.GetText(&text, std::chrono::seconds(4)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));

#ifdef KQ_PASTE_PROBE
    const ProbeResult early = RunPasteProbe();
    EXPECT_EQ(0, early.exit) << early.output;
    EXPECT_NE(std::string::npos, early.formats.find("text/uri-list")) << early.output;
    EXPECT_GE(early.formatsMs, 0) << early.output;
    EXPECT_LT(early.formatsMs, 2000) << early.output;
    // Refused within the time Qt waits, unless the files came meanwhile.
    EXPECT_GE(early.urlsMs, 0) << early.output;
    EXPECT_LT(early.urlsMs, 5000) << early.output;
#endif

    ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kPasteDone, std::chrono::seconds(120)))
        << ::testing::PrintToString(m_host.Codes());
    const std::vector<int> codes = m_host.Codes();
    EXPECT_GE(std::count(codes.begin(), codes.end(), sdkstatus::kPasteProgress), 2);  // the start and on the way
    EXPECT_FALSE(m_host.WaitForCode(sdkstatus::kPasteFail, std::chrono::milliseconds(1)));

#ifdef KQ_PASTE_PROBE
    const ProbeResult late = RunPasteProbe();
    EXPECT_EQ(0, late.exit) << late.output;
    ASSERT_EQ(1u, late.urls.size()) << late.output;
    paths = late.urls;
#else
    ASSERT_TRUE(desktop.GetFiles(&paths, std::chrono::seconds(2)));
    ASSERT_EQ(1u, paths.size());
#endif
    const std::string got = testsupport::ReadFile(paths[0]);
    EXPECT_EQ(big.size(), got.size());
    EXPECT_EQ(Md5Of(big), Md5Of(got));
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
