// The clipboard and file-transfer packets byte for byte: every built form with
// its exact bytes, the switch to compression around 10240 bytes, the 64000
// cap, round trips through the reader, and a hostile table of packets that
// must be refused (lengths past the end, huge counts, bad compressed data,
// over-long names, digest mismatches). Packets are read from vectors of
// exactly their size, so that the sanitizer build catches any read outside.
#include "FileTransPackets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace filetranspkt;

namespace {

using Bytes = std::vector<uint8_t>;

// Two digits make one byte. Spaces are not skipped here, so long values are split into adjoining
// string literals instead. A single digit left at the end is dropped.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Numbers in these packets are big-endian, the opposite of the drive packets: 0x0102 is written as
// 01 02.
void Put16(Bytes* b, uint16_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes* b, uint32_t v) {
    // Goes from the highest byte down, so 27 becomes 00 00 00 1B.
    for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}
// The high word comes first, then the low one: 0x100000002 is 00000001 00000002.
void Put64(Bytes* b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v >> 32));
    Put32(b, static_cast<uint32_t>(v));
}
// Adds the bytes alone. The caller writes the length field first, and may write a wrong one on
// purpose.
void PutText(Bytes* b, const std::string& s) { b->insert(b->end(), s.begin(), s.end()); }
// The first argument is a copy, so shared pieces such as an entry can be used in many cases
// without being changed.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// body followed by its correct trailer.
Bytes Sealed(Bytes body) {
    // The trailer comes from the same function the builders and the reader are tested with, so it
    // cannot prove itself. The literal trailers in OneFileListBytes and TextBytes pin its value.
    // Here it only gets a broken packet past the digest check, so that the fault under test is the
    // one reported.
    uint8_t trailer[kTrailerSize];
    AnnounceTrailer(body.data(), body.size(), trailer);
    body.insert(body.end(), trailer, trailer + kTrailerSize);
    return body;
}

// One file record: 4 bytes of attributes, 8 of time, 8 of size, 2 of name length, then the name,
// so 22 bytes plus the name and 27 for "a.txt". A nameLength of 0 or more is written in place of
// the true length, to make a record that lies.
Bytes Entry(uint32_t attributes, uint64_t time, uint64_t size, const std::string& name, int nameLength = -1) {
    Bytes b;
    Put32(&b, attributes);
    Put64(&b, time);
    Put64(&b, size);
    Put16(&b, static_cast<uint16_t>(nameLength < 0 ? name.size() : static_cast<size_t>(nameLength)));
    PutText(&b, name);
    return b;
}

// The folder record that follows the entries: a two-byte length and the text, 7 bytes for C:\t\.
Bytes Base(const std::string& base) {
    Bytes b;
    Put16(&b, static_cast<uint16_t>(base.size()));
    PutText(&b, base);
    return b;
}

// The 10 bytes in front of a list. For kind 0 the length covers the entries only, 27 for one
// "a.txt"; for kind 4 it covers the uncompressed block, entries and base record together. The
// count is written as given and need not match.
Bytes ListHead(uint8_t kind, uint32_t length, uint16_t count) {
    Bytes b = {0xA3, 0x09, 0x98, kind};
    Put32(&b, length);
    Put16(&b, count);
    return b;
}

Bytes Compressed(const Bytes& block) {
    // The bound is the worst case for this input. compress takes it as the room available and
    // replaces it with the size used, to which the vector is then cut.
    uLongf size = compressBound(block.size());
    Bytes out(size);
    EXPECT_EQ(Z_OK, compress(out.data(), &size, block.data(), block.size()));
    out.resize(size);
    return out;
}

// Every read in this file goes through here. The copy is freed on return, so the reply's data
// pointer has to be moved to the same offset in the caller's packet, which must therefore outlive
// the result.
E_FILETRANS_READ Read(const Bytes& packet, T_FileTransPacket* out) {
    // An exactly sized heap copy: nothing past its end is addressable.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[packet.size() ? packet.size() : 1]);
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!packet.empty()) std::memcpy(copy.get(), packet.data(), packet.size());
    const E_FILETRANS_READ result = ReadFileTransPacket(copy.get(), packet.size(), out);
    // Reply data points into the copy: re-aim it at the caller's bytes.
    if (out->reply.data != nullptr) out->reply.data = packet.data() + (out->reply.data - copy.get());
    return result;
}

T_FileEntry FileEntry(uint32_t attributes, uint64_t time, uint64_t size, const std::string& name) {
    T_FileEntry e;
    e.attributes = attributes;
    e.writeTime = time;
    e.size = size;
    e.name = name;
    return e;
}

// A list whose kind 0 packet is exactly total bytes (45 entries or so of
// 227 bytes, the last one taking up the rest), from the folder C:\t\.
T_FileList ListOfTotal(size_t total) {
    T_FileList list;
    list.base = "C:\\t\\";
    // What is left for the entries after the 8 bytes of head, 2 of count, 2 of base length, the
    // base itself and 8 of trailer. For 10240 that is 10215, exactly 45 entries of 227 bytes.
    size_t left = total - 8 - 2 - 2 - list.base.size() - 8;
    int i = 0;
    while (left > 0) {
        // Entries are 227 bytes while at least two more fit; the last takes all that remains, so
        // the sum comes out exactly. For 10241 the last one has 228 bytes, a name of 206. The
        // total must leave a last name of no more than 259 bytes, or the list is refused for that
        // reason instead.
        size_t name = left >= 2 * 227 ? 205 : left - 22;
        // The running number keeps the names different. The long run of x behind it is what lets
        // the list shrink well when it is compressed.
        std::string n = "f" + std::to_string(i++) + "_";
        n.resize(name, 'x');
        list.entries.push_back(FileEntry(0x20, 0, 1000 + i, n));
        left -= 22 + name;
    }
    return list;
}

}  // namespace

// The example of one file a.txt copied from C:\t\: 52 bytes, trailer from an
// independent MD5.
TEST(FileTransPackets, OneFileListBytes) {
    T_FileList list;
    list.base = "C:\\t\\";
    list.entries.push_back(FileEntry(0x20, 0x01D9000011223344ull, 5, "a.txt"));
    Bytes packet;
    // 10 bytes of head, 27 of entry, 7 of base and 8 of trailer make the 52 bytes. The expected
    // packet is put together by this file's own helpers and a literal trailer, not by the builder.
    ASSERT_TRUE(BuildFileListAnnounce(list, &packet));
    const Bytes expected =
        Concat(Concat(Concat(ListHead(0, 27, 1), Entry(0x20, 0x01D9000011223344ull, 5, "a.txt")), Base("C:\\t\\")),
               Hex("d9edcc3f3a930301"));
    EXPECT_EQ(expected, packet);
    EXPECT_EQ(52u, packet.size());

    T_FileTransPacket read;
    ASSERT_EQ(emFileTransRead, Read(packet, &read));
    EXPECT_EQ(kOpAnnounce, read.op);
    EXPECT_EQ(kKindFileList, read.announce.kind);
    ASSERT_EQ(1u, read.announce.list.entries.size());
    EXPECT_EQ("a.txt", read.announce.list.entries[0].name);
    EXPECT_EQ(0x01D9000011223344ull, read.announce.list.entries[0].writeTime);
    EXPECT_EQ(5u, read.announce.list.entries[0].size);
    EXPECT_EQ(0x20u, read.announce.list.entries[0].attributes);
    EXPECT_EQ("C:\\t\\", read.announce.list.base);
}

TEST(FileTransPackets, TextBytes) {
    // The length is given because the text has zero bytes in it; without it the string would end
    // after the "h".
    const std::string text("h\0i\0", 4);  // "hi" in UTF-16LE
    Bytes packet;
    ASSERT_TRUE(BuildTextAnnounce(text, &packet));
    // A text has no count field: the four length bytes are followed at once by the text and the
    // trailer, 8 + 4 + 8 = 20 bytes.
    EXPECT_EQ(Hex("a309980200000004680069007968850184c4f4dd"), packet);
    T_FileTransPacket read;
    ASSERT_EQ(emFileTransRead, Read(packet, &read));
    EXPECT_EQ(kKindText, read.announce.kind);
    EXPECT_EQ(text, read.announce.text);

    EXPECT_FALSE(BuildTextAnnounce(std::string("abc"), &packet));  // odd: not UTF-16
    // The packet of the successful build must not survive the refusal.
    EXPECT_TRUE(packet.empty());
}

// A folder with a file and an empty folder inside, and a file of 4 GiB or
// more (its high size word set).
TEST(FileTransPackets, FolderAndLargeFileRoundTrip) {
    T_FileList list;
    list.base = "C:\\Users\\u\\Desktop\\";
    // A folder is an entry of its own, ahead of its contents, and the names inside it carry the
    // folder's path relative to the base.
    list.entries.push_back(FileEntry(kAttributeDirectory, 0, 0, "docs"));
    list.entries.push_back(FileEntry(0x20, 0, 3, "docs\\a.txt"));
    list.entries.push_back(FileEntry(kAttributeDirectory, 0, 0, "docs\\sub"));
    list.entries.push_back(FileEntry(0x20, 0x01D9AABBCCDDEEFFull, 0x100000002ull, "big.bin"));
    Bytes packet;
    ASSERT_TRUE(BuildFileListAnnounce(list, &packet));
    // The size's high word, then its low word, in the last entry.
    const Bytes bigEntry = Entry(0x20, 0x01D9AABBCCDDEEFFull, 0x100000002ull, "big.bin");
    // Searching for the complete record checks the byte order of every field at once, which a
    // round trip alone would miss if builder and reader shared the same mistake.
    EXPECT_NE(std::search(packet.begin(), packet.end(), bigEntry.begin(), bigEntry.end()), packet.end());

    T_FileTransPacket read;
    ASSERT_EQ(emFileTransRead, Read(packet, &read));
    ASSERT_EQ(4u, read.announce.list.entries.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(list.entries[i].name, read.announce.list.entries[i].name);
        EXPECT_EQ(list.entries[i].attributes, read.announce.list.entries[i].attributes);
        EXPECT_EQ(list.entries[i].size, read.announce.list.entries[i].size);
        EXPECT_EQ(list.entries[i].writeTime, read.announce.list.entries[i].writeTime);
    }
    EXPECT_EQ(list.base, read.announce.list.base);
}

// 10240 bytes in all is still kind 0; one more byte makes it kind 4, whose
// block decompresses to the same entries.
TEST(FileTransPackets, CompressionFrom10241Bytes) {
    const T_FileList at = ListOfTotal(10240);
    Bytes packet;
    ASSERT_TRUE(BuildFileListAnnounce(at, &packet));
    EXPECT_EQ(10240u, packet.size());
    EXPECT_EQ(kKindFileList, packet[3]);

    const T_FileList over = ListOfTotal(10241);
    // The choice of kind depends on the uncompressed total, not on what compression would save.
    ASSERT_TRUE(BuildFileListAnnounce(over, &packet));
    EXPECT_EQ(kKindCompressedList, packet[3]);
    // The packet really got smaller, so the total that decides the kind is not the size that is
    // sent.
    EXPECT_LT(packet.size(), 10241u);
    // Bytes 4-7: the block's uncompressed length, entries and base record.
    EXPECT_EQ(Bytes({0x00, 0x00, 0x27, 0xEF}),
              Bytes(packet.begin() + 4, packet.begin() + 8));  // 10241 - 18 (header, count, trailer)
    T_FileTransPacket read;
    ASSERT_EQ(emFileTransRead, Read(packet, &read));
    // The count is checked before the loop, because the loop indexes the read list with the size
    // of the original.
    ASSERT_EQ(over.entries.size(), read.announce.list.entries.size());
    for (size_t i = 0; i < over.entries.size(); ++i)
        EXPECT_EQ(over.entries[i].name, read.announce.list.entries[i].name);
    EXPECT_EQ(over.base, read.announce.list.base);
}

// An announcement of 64000 bytes or more is not made.
TEST(FileTransPackets, AnnounceCap) {
    Bytes packet;
    // A text announcement is its text plus 16 bytes, so this one would be exactly 64000. Text
    // comes in two-byte units, which makes 63998 the next smaller size and the largest that can be
    // sent.
    EXPECT_FALSE(BuildTextAnnounce(std::string(64000 - 16, 'a'), &packet));
    EXPECT_TRUE(packet.empty());
    ASSERT_TRUE(BuildTextAnnounce(std::string(64000 - 18, 'a'), &packet));
    EXPECT_EQ(63998u, packet.size());

    // Names that do not compress: the compressed list stays over the cap.
    std::mt19937 random(7);
    T_FileList noisy;
    noisy.base = "C:\\t\\";
    for (int i = 0; i < 300; ++i) {
        // 259 is the longest name allowed, so the cap is the only reason to refuse. The names
        // alone are 300 * 259 = 77700 random bytes, which compression cannot bring below 64000.
        std::string name(259, '\0');
        for (char& c : name) c = static_cast<char>(random());
        noisy.entries.push_back(FileEntry(0x20, 0, 1, name));
    }
    EXPECT_FALSE(BuildFileListAnnounce(noisy, &packet));
    EXPECT_TRUE(packet.empty());

    T_FileList longName;
    // A single name one byte over the limit, in a list far below the cap.
    longName.entries.push_back(FileEntry(0x20, 0, 1, std::string(260, 'n')));
    EXPECT_FALSE(BuildFileListAnnounce(longName, &packet));
    // A list without entries is not announced; the reader has a matching refusal,
    // emFileTransEmptyList.
    EXPECT_FALSE(BuildFileListAnnounce(T_FileList(), &packet));
}

// One built packet with the builder's answer. The packets are all built first and compared in one
// loop, so a failure in one form does not hide the others.
struct BuildCase {
    const char* name;
    bool built;
    Bytes packet;
    Bytes expected;
};

TEST(FileTransPackets, OtherFormsBytes) {
    const uint8_t data[] = {1, 2, 3};
    std::vector<BuildCase> cases;
    Bytes b;
    // The fields travel in the order of the arguments: two 16-bit numbers, two 64-bit numbers, the
    // data length and the data. That is a 27-byte header in front of the bytes.
    bool ok = BuildPushData(0x0102, 0x0304, 0x0000000100000005ull, 0x10, data, 3, &b);
    cases.push_back({"push", ok, b,
                     Hex("a30999"
                         "0102"
                         "0304"
                         "0000000100000005"
                         "0000000000000010"
                         "00000003"
                         "010203")});
    // A reply has the same operation byte 99 as a push but another layout, with a name after the
    // transfer id. The reader in these tests takes 99 as a reply.
    ok = BuildDataReply(7, "C:\\a", 9, 4, kReplyData, data, 3, &b);
    cases.push_back({"reply data", ok, b,
                     Hex("a30999"
                         "0007"
                         "0004"
                         "433a5c61"
                         "0000000000000009"
                         "0000000000000004"
                         "00"
                         "00000003"
                         "010203")});
    // A refused reply ends with its status byte. Neither a length nor data follows, so a reader
    // must look at the status before it expects them.
    ok = BuildDataReply(7, "C:\\a", 0, 4, kReplyRefused, nullptr, 0, &b);
    cases.push_back({"reply refused", ok, b,
                     Hex("a30999"
                         "0007"
                         "0004"
                         "433a5c61"
                         "0000000000000000"
                         "0000000000000004"
                         "01")});
    ok = BuildRequestFile(1, 2, "ab", &b);
    cases.push_back({"request file", ok, b,
                     Hex("a309a0"
                         "0001"
                         "0002"
                         "0002"
                         "6162")});
    // A status has no text that could be too long, so its builder returns nothing and the case
    // enters true itself. 404 is 194 in hex and takes four bytes.
    BuildStatus(kStatusNotOffered, 3, 4, &b);
    cases.push_back({"status 404", true, b,
                     Hex("a309a1"
                         "00000194"
                         "0003"
                         "0004")});
    BuildStatus(kStatusRelayFailed, 0, 0, &b);
    cases.push_back({"status 500", true, b,
                     Hex("a309a1"
                         "000001f4"
                         "0000"
                         "0000")});
    // The 64-bit offset comes first and the transfer id after it, whereas the file request above
    // starts with the file index.
    ok = BuildRequestData(0x0102030405060708ull, 9, "x", &b);
    cases.push_back({"request data", ok, b,
                     Hex("a309a2"
                         "0102030405060708"
                         "0009"
                         "0001"
                         "78")});
    ok = BuildEnd(5, 6, "end", &b);
    cases.push_back({"end", ok, b,
                     Hex("a309a3"
                         "0005"
                         "0006"
                         "0003"
                         "656e64")});
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.built);
        EXPECT_EQ(c.expected, c.packet);
    }
    // The last case is the end packet: 3 + 2 + 2 + 2 and the three letters.
    EXPECT_EQ(12u, cases.back().packet.size());
}

TEST(FileTransPackets, BuildLimits) {
    // One byte larger than the limit, so that the call which must be refused still has real memory
    // behind its length.
    std::vector<uint8_t> data(kPushDataMax + 1, 0x5A);
    Bytes b;
    EXPECT_TRUE(BuildPushData(0, 0, data.size(), 0, data.data(), kPushDataMax, &b));
    EXPECT_EQ(kPushHeaderSize + kPushDataMax, b.size());
    EXPECT_FALSE(BuildPushData(0, 0, data.size(), 0, data.data(), kPushDataMax + 1, &b));
    EXPECT_TRUE(b.empty());
    // A reply has its own data limit, tested apart from the one for pushes.
    EXPECT_TRUE(BuildDataReply(0, "n", data.size(), 0, kReplyData, data.data(), kReplyDataMax, &b));
    EXPECT_FALSE(BuildDataReply(0, "n", data.size(), 0, kReplyData, data.data(), kReplyDataMax + 1, &b));
    // The longest name depends on the form: 256 bytes in data replies and data requests, 255 in
    // file requests and end packets. The pairs below test each limit and one byte over it.
    EXPECT_TRUE(BuildDataReply(0, std::string(256, 'n'), 0, 0, kReplyRefused, nullptr, 0, &b));
    EXPECT_FALSE(BuildDataReply(0, std::string(257, 'n'), 0, 0, kReplyRefused, nullptr, 0, &b));
    EXPECT_TRUE(BuildRequestFile(0, 0, std::string(255, 'n'), &b));
    EXPECT_FALSE(BuildRequestFile(0, 0, std::string(256, 'n'), &b));
    EXPECT_TRUE(BuildRequestData(0, 0, std::string(256, 'n'), &b));
    EXPECT_FALSE(BuildRequestData(0, 0, std::string(257, 'n'), &b));
    EXPECT_TRUE(BuildEnd(0, 0, std::string(255, 'n'), &b));
    EXPECT_FALSE(BuildEnd(0, 0, std::string(256, 'n'), &b));
}

TEST(FileTransPackets, ReadRequestsAndReplies) {
    T_FileTransPacket read;
    Bytes b;
    // Every byte of the offset is different, so a swapped pair would show, and 0xBEEF has its top
    // bit set, so the id must be read as unsigned.
    ASSERT_TRUE(BuildRequestData(0x1122334455667788ull, 0xBEEF, "C:\\t\\a.txt", &b));
    ASSERT_EQ(emFileTransRead, Read(b, &read));
    EXPECT_EQ(kOpRequestData, read.op);
    EXPECT_EQ(0x1122334455667788ull, read.dataRequest.offset);
    EXPECT_EQ(0xBEEF, read.dataRequest.transferId);
    EXPECT_EQ("C:\\t\\a.txt", read.dataRequest.name);

    ASSERT_TRUE(BuildRequestFile(3, 4, "C:\\t\\b", &b));
    ASSERT_EQ(emFileTransRead, Read(b, &read));
    EXPECT_EQ(kOpRequestFile, read.op);
    EXPECT_EQ(3, read.request.fileIndex);
    EXPECT_EQ(4, read.request.transferId);
    EXPECT_EQ("C:\\t\\b", read.request.name);

    ASSERT_TRUE(BuildEnd(5, 6, "end", &b));
    ASSERT_EQ(emFileTransRead, Read(b, &read));
    EXPECT_EQ(kOpEnd, read.op);
    EXPECT_EQ(5, read.request.fileIndex);
    EXPECT_EQ(6, read.request.transferId);

    BuildStatus(404, 1, 2, &b);
    ASSERT_EQ(emFileTransRead, Read(b, &read));
    EXPECT_EQ(404u, read.status.code);

    const uint8_t data[] = {9, 8, 7, 6};
    // Offset 6 and 4 bytes of data end exactly at the file size of 10, the furthest a reply may
    // reach. The hostile table has the same file at offset 8, which goes past it.
    ASSERT_TRUE(BuildDataReply(12, "C:\\t\\a.txt", 10, 6, kReplyData, data, 4, &b));
    ASSERT_EQ(emFileTransRead, Read(b, &read));
    EXPECT_EQ(12, read.reply.transferId);
    EXPECT_EQ("C:\\t\\a.txt", read.reply.name);
    EXPECT_EQ(10u, read.reply.fileSize);
    EXPECT_EQ(6u, read.reply.offset);
    EXPECT_EQ(kReplyData, read.reply.status);
    ASSERT_EQ(4u, read.reply.length);
    // The data is not copied: the pointer goes to the last four bytes of the packet, so it is good
    // only while b exists and is not rebuilt.
    EXPECT_EQ(b.data() + b.size() - 4, read.reply.data);

    ASSERT_TRUE(BuildDataReply(12, "C:\\t\\a.txt", 0, 0, kReplyRefused, nullptr, 0, &b));
    ASSERT_EQ(emFileTransRead, Read(b, &read));
    EXPECT_EQ(kReplyRefused, read.reply.status);
    // The same record held data from the reply before, so null and 0 show that each read starts
    // afresh.
    EXPECT_EQ(nullptr, read.reply.data);
    EXPECT_EQ(0u, read.reply.length);
}

// Flipping any byte of an announcement, trailer included, drops it.
TEST(FileTransPackets, AnyFlippedByteIsRefused) {
    T_FileList list;
    list.base = "C:\\t\\";
    list.entries.push_back(FileEntry(0x20, 1, 5, "a.txt"));
    Bytes packet;
    ASSERT_TRUE(BuildFileListAnnounce(list, &packet));
    // Starts behind the mark, module and operation, since a change there makes it another kind of
    // packet and gets a different answer: 98 with its lowest bit flipped is 99, a reply.
    for (size_t i = 3; i < packet.size(); ++i) {
        Bytes flipped = packet;
        flipped[i] ^= 0x01;
        T_FileTransPacket read;
        SCOPED_TRACE(i);
        // Even a changed kind or length reports a digest mismatch, which shows that the digest is
        // checked before any other field is used.
        EXPECT_EQ(emFileTransDigestMismatch, Read(flipped, &read));
        EXPECT_TRUE(read.announce.list.entries.empty());
    }
}

struct HostileCase {
    const char* name;
    Bytes packet;
    E_FILETRANS_READ result;
};

// Builds a reply in which nothing has to agree: the name length and data length are written as
// given, while the name and dataBytes decide what is really there.
Bytes Reply(uint16_t nameLength, const std::string& name, uint64_t fileSize, uint64_t offset, uint8_t status,
            uint32_t length, size_t dataBytes) {
    Bytes b = {0xA3, 0x09, 0x99};
    Put16(&b, 1);
    Put16(&b, nameLength);
    PutText(&b, name);
    Put64(&b, fileSize);
    Put64(&b, offset);
    b.push_back(status);
    Put32(&b, length);
    // Appends the actual data as filler, whatever length was announced before it.
    b.resize(b.size() + dataBytes, 0x33);
    return b;
}

// bytes without their last n.
Bytes Cut(Bytes bytes, size_t n) {
    // n must not be more than the packet has, since the subtraction would wrap. Cutting 5 from a
    // reply without data removes its status and length; cutting 2 leaves half of the length.
    bytes.resize(bytes.size() - n);
    return bytes;
}

// Covers the three operations that end in a name, which differ in the fields before it. The
// announced length is independent of the name written.
Bytes NamePacket(uint8_t op, uint16_t nameLength, const std::string& name) {
    Bytes b = {0xA3, 0x09, op};
    if (op == kOpRequestData) {
        Put64(&b, 0);  // offset, then the transfer id
        Put16(&b, 2);
    } else {
        Put16(&b, 1);  // file index, then the transfer id
        Put16(&b, 2);
    }
    Put16(&b, nameLength);
    PutText(&b, name);
    return b;
}

TEST(FileTransPackets, HostileTable) {
    const Bytes entry = Entry(0x20, 0, 5, "a.txt");
    // The entry's 27 bytes and the base record's 7 make a block of 34. Rows that announce 27, 20
    // or 4 are to be read against these sizes.
    const Bytes block = Concat(entry, Base("C:\\t\\"));
    // Announcements are sealed so that the fault is found behind the digest check. Two rows guard
    // sums that wrap: an offset of all FF plus 4 comes to 3, which would seem to lie inside a file
    // of 10 bytes. In "compressed count past the block" only the 7-byte base record is left after
    // the first entry, too little for another entry's fixed 22 bytes.
    const std::vector<HostileCase> cases = {
        {"null-size", {}, emFileTransNotMarked},
        {"two bytes", {0xA3, 0x09}, emFileTransNotMarked},
        {"drive module", {0xA3, 0x0C, 0x98}, emFileTransNotMarked},
        {"unknown op", {0xA3, 0x09, 0x97}, emFileTransUnknownOp},
        {"announce of 15 bytes", Concat({0xA3, 0x09, 0x98}, Bytes(12, 0)), emFileTransShort},
        {"text length past end", Sealed(Concat({0xA3, 0x09, 0x98, 0x02, 0x00, 0x00, 0x00, 0x06}, {'a', 0, 'b', 0})),
         emFileTransPastEnd},
        {"text length huge", Sealed(Concat({0xA3, 0x09, 0x98, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}, {'a', 0})),
         emFileTransPastEnd},
        {"odd text", Sealed(Concat({0xA3, 0x09, 0x98, 0x02, 0x00, 0x00, 0x00, 0x03}, {'a', 0, 'b'})),
         emFileTransOddText},
        {"unknown kind", Sealed(Concat({0xA3, 0x09, 0x98, 0x07, 0, 0, 0, 0}, {0, 0})), emFileTransUnknownKind},
        {"empty list", Sealed(Concat(ListHead(0, 0, 0), Base("C:\\"))), emFileTransEmptyList},
        {"count without entry bytes", Sealed(Concat(ListHead(0, 0, 6), Base("C:\\"))), emFileTransEmptyList},
        {"entry bytes past end", Sealed(Concat(ListHead(0, 1000, 1), block)), emFileTransPastEnd},
        {"entry bytes huge", Sealed(Concat(ListHead(0, 0xFFFFFFFF, 1), block)), emFileTransPastEnd},
        {"entry cut inside its bytes", Sealed(Concat(ListHead(0, 20, 1), block)), emFileTransPastEnd},
        {"name past entry bytes",
         Sealed(Concat(ListHead(0, 27, 1), Concat(Entry(0x20, 0, 5, "a.txt", 40), Base("C:\\")))), emFileTransPastEnd},
        {"name over 259",
         Sealed(Concat(ListHead(0, 22 + 260, 1), Concat(Entry(0x20, 0, 5, std::string(260, 'n')), Base("C:\\")))),
         emFileTransNameTooLong},
        {"base past end", Sealed(Concat(ListHead(0, 27, 1), Concat(entry, {0x00, 0x40, 'C', ':'}))),
         emFileTransPastEnd},
        {"base missing", Sealed(Concat(ListHead(0, 27, 1), entry)), emFileTransPastEnd},
        {"compressed over the cap", Sealed(Concat(ListHead(4, 0xFFFFFFFF, 1), Compressed(block))),
         emFileTransBadCompressed},
        {"compressed longer than announced", Sealed(Concat(ListHead(4, 4, 1), Compressed(block))),
         emFileTransBadCompressed},
        {"compressed garbage", Sealed(Concat(ListHead(4, static_cast<uint32_t>(block.size()), 1), Bytes(20, 0x5A))),
         emFileTransBadCompressed},
        {"compressed larger than announced when inflated",
         Sealed(Concat(ListHead(4, 30, 1), Compressed(Concat(block, Bytes(200, 0))))), emFileTransBadCompressed},
        {"compressed count past the block",
         Sealed(Concat(ListHead(4, static_cast<uint32_t>(block.size()), 3), Compressed(block))), emFileTransPastEnd},
        {"compressed name over 259",
         Sealed(Concat(ListHead(4, 22 + 260 + 2, 1),
                       Compressed(Concat(Entry(0x20, 0, 5, std::string(260, 'n')), Base(""))))),
         emFileTransNameTooLong},
        {"reply too short", {0xA3, 0x09, 0x99, 0x00, 0x01, 0x00}, emFileTransShort},
        {"reply name over 256", Reply(257, std::string(257, 'n'), 10, 0, 0, 1, 1), emFileTransNameTooLong},
        {"reply name past end", Reply(200, "C:\\a", 10, 0, 0, 1, 1), emFileTransPastEnd},
        {"reply data past end", Reply(4, "C:\\a", 100, 0, 0, 50, 10), emFileTransPastEnd},
        {"reply data huge", Reply(4, "C:\\a", 100, 0, 0, 0xFFFFFFFF, 10), emFileTransPastEnd},
        {"reply data over 61440", Reply(4, "C:\\a", 100000, 0, 0, 61441, 61441), emFileTransBadData},
        {"reply past the file's size", Reply(4, "C:\\a", 10, 8, 0, 4, 4), emFileTransBadData},
        {"reply offset past the file", Reply(4, "C:\\a", 10, 0xFFFFFFFFFFFFFFFFull, 0, 4, 4), emFileTransBadData},
        {"reply without status", Cut(Reply(4, "C:\\a", 10, 0, 0, 0, 0), 5), emFileTransPastEnd},
        {"reply without data length", Cut(Reply(4, "C:\\a", 10, 0, 0, 0, 0), 2), emFileTransPastEnd},
        {"status of 10 bytes", {0xA3, 0x09, 0xA1, 0, 0, 1, 0x94, 0, 1, 0}, emFileTransShort},
        {"request file name over 255", NamePacket(kOpRequestFile, 256, std::string(256, 'n')), emFileTransNameTooLong},
        {"request file name past end", NamePacket(kOpRequestFile, 9, "C:\\a"), emFileTransPastEnd},
        {"request file short", {0xA3, 0x09, 0xA0, 0, 1, 0, 2, 0}, emFileTransShort},
        {"end name over 255", NamePacket(kOpEnd, 300, std::string(300, 'n')), emFileTransNameTooLong},
        {"end name past end", NamePacket(kOpEnd, 3, "en"), emFileTransPastEnd},
        {"request data name over 256", NamePacket(kOpRequestData, 257, std::string(257, 'n')), emFileTransNameTooLong},
        {"request data name past end", NamePacket(kOpRequestData, 200, "C:\\a"), emFileTransPastEnd},
        {"request data short", {0xA3, 0x09, 0xA2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, emFileTransShort},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each row, so the empty fields checked below show what this read left
        // behind and not an earlier one.
        T_FileTransPacket read;
        EXPECT_EQ(c.result, Read(c.packet, &read));
        // Nothing read before the fault is handed on.
        EXPECT_TRUE(read.announce.text.empty());
        EXPECT_TRUE(read.announce.list.entries.empty());
        EXPECT_TRUE(read.announce.list.base.empty());
        EXPECT_TRUE(read.request.name.empty());
        EXPECT_TRUE(read.dataRequest.name.empty());
        EXPECT_TRUE(read.reply.name.empty());
        // A refused reply must not leave a pointer into the packet, even where its header was read
        // before the fault was found.
        EXPECT_EQ(nullptr, read.reply.data);
    }
}

// Counts larger than the entries that follow read the entries there are (the
// list runs out before the count); a list with the largest count reads one.
TEST(FileTransPackets, CountBeyondEntriesReadsWhatIsThere) {
    const Bytes entry = Entry(0x20, 0, 5, "a.txt");
    T_FileTransPacket read;
    // The 27 entry bytes end the list after one record, although the count says 65535. The base
    // record is then read from where those bytes end, so it is not taken for another entry.
    ASSERT_EQ(emFileTransRead, Read(Sealed(Concat(ListHead(0, 27, 0xFFFF), Concat(entry, Base("C:\\t\\")))), &read));
    ASSERT_EQ(1u, read.announce.list.entries.size());
    EXPECT_EQ("a.txt", read.announce.list.entries[0].name);
    EXPECT_EQ("C:\\t\\", read.announce.list.base);
}
