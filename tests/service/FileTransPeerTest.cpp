// The game machine's clipboard and file-transfer packets: the announcements
// it builds, byte for byte, and its answers to data requests (from the
// offset, at most 61440 bytes, refused for paths it did not announce, and
// nothing for messages that are no well-formed data request).
#include "FileTransPeer.h"

#include <gtest/gtest.h>

#include <Poco/MD5Engine.h>

#include <string>
#include <vector>

using kqservice::FileTransPeer;

namespace {

// Computes the trailer without the peer's own code, so a mistake there cannot hide in the expected
// bytes.
std::vector<uint8_t> Sealed(std::vector<uint8_t> body) {
    Poco::MD5Engine md5;
    md5.update(body.data(), body.size());
    const auto& digest = md5.digest();
    body.insert(body.end(), digest.begin(), digest.begin() + 8);
    return body;
}

std::vector<uint8_t> Request(uint64_t offset, uint16_t id, const std::string& path) {
    std::vector<uint8_t> out;
    FileTransPeer::BuildDataRequest(offset, id, path, &out);
    return out;
}

}  // namespace

TEST(FileTransPeer, AnnouncementBytes) {
    std::vector<uint8_t> packet;
    // The three bytes after h encode U+4E2D, so the text becomes two UTF-16 units, 68 00 2D 4E,
    // and the length field says 4.
    ASSERT_TRUE(FileTransPeer::BuildTextAnnounce("h\xE4\xB8\xAD", &packet));
    EXPECT_EQ(Sealed({0xA3, 0x09, 0x98, 0x02, 0, 0, 0, 4, 'h', 0, 0x2D, 0x4E}), packet);
    // The byte FF occurs nowhere in valid UTF-8.
    EXPECT_FALSE(FileTransPeer::BuildTextAnnounce("\xFF\xFE", &packet));

    ASSERT_TRUE(FileTransPeer::BuildFileAnnounce("C:\\", {{"d", true, ""}, {"d\\f", false, "abc"}}, &packet));
    // The length 48 covers the entries alone: 22 fixed bytes plus the name each, so 23 for "d" and
    // 25 for "d\f". The count before them and the base after them are left out.
    const std::vector<uint8_t> body = {0xA3, 0x09, 0x98, 0x00, 0, 0, 0, 48,  0,    2,  //
                                       0,    0,    0,    0x10, 0, 0, 0, 0,   0,    0,   0, 0, 0,   0,   0,
                                       0,    0,    0,    0,    0, 0, 1, 'd',  // folder
                                       0,    0,    0,    0x20, 0, 0, 0, 0,   0,    0,   0, 0, 0,   0,   0,
                                       0,    0,    0,    0,    3, 0, 3, 'd', '\\', 'f', 0, 3, 'C', ':', '\\'};
    EXPECT_EQ(Sealed(body), packet);
    // 500 entries of 22 + 30 bytes make 26000, well beyond the 10240 limit.
    std::vector<FileTransPeer::RemoteFile> many(500, {std::string(30, 'n'), false, ""});
    EXPECT_FALSE(FileTransPeer::BuildFileAnnounce("C:\\", many, &packet));
}

TEST(FileTransPeer, AnswersDataRequestsForAnnouncedFiles) {
    FileTransPeer peer;
    // Larger than one reply can carry, so the request for it below must be cut to 61440 bytes.
    const std::string big(70000, 'b');
    peer.Serve("C:\\", {{"d", true, ""}, {"d\\f", false, "abc"}, {"big", false, big}});
    std::vector<uint8_t> reply;
    // From offset 1 of "abc" the reply still states the full size 3, then the offset 1, and
    // carries the 2 bytes left.
    ASSERT_TRUE(peer.Answer(Request(1, 7, "C:\\d\\f"), &reply));
    EXPECT_EQ(std::vector<uint8_t>({0xA3, 0x09, 0x99, 0, 7, 0, 6, 'C', ':', '\\', 'd', '\\', 'f', 0, 0, 0, 0,   0,
                                    0,    0,    3,    0, 0, 0, 0, 0,   0,   0,    1,   0,    0,   0, 0, 2, 'b', 'c'}),
              reply);
    ASSERT_TRUE(peer.Answer(Request(0, 8, "C:\\big"), &reply));
    // The terms follow the reply's order: head, transfer id, path length, path, size, offset,
    // status, data length, data.
    EXPECT_EQ(3u + 2 + 2 + 6 + 8 + 8 + 1 + 4 + 61440, reply.size());
    ASSERT_TRUE(peer.Answer(Request(0, 9, "C:\\d"), &reply));  // a folder is no file
    EXPECT_EQ(std::vector<uint8_t>({0xA3, 0x09, 0x99, 0, 9, 0, 4, 'C', ':', '\\', 'd', 0, 0, 0,
                                    0,    0,    0,    0, 0, 0, 0, 0,   0,   0,    0,   0, 0, 1}),
              reply);
    ASSERT_TRUE(peer.Answer(Request(4, 9, "C:\\d\\f"), &reply));  // past the end: refused
    // A refusal ends at its status byte, with no data length after it.
    EXPECT_EQ(1, reply.back());
    // Two served and two refused requests all count.
    EXPECT_EQ(4u, peer.DataRequests());

    std::vector<uint8_t> bad = Request(0, 1, "C:\\d\\f");
    bad.push_back('x');  // length does not match
    EXPECT_FALSE(peer.Answer(bad, &reply));
    // The right head, but shorter than the 15 fixed bytes.
    EXPECT_FALSE(peer.Answer({0xA3, 0x09, 0xA2, 0}, &reply));
    EXPECT_FALSE(peer.Answer({0xA3, 0x09, 0x98}, &reply));
    // Messages turned away as malformed leave the counter as it was.
    EXPECT_EQ(4u, peer.DataRequests());
}
