// The drive-redirection packets byte for byte: every request read from its
// exact bytes and built back, every reply built to its exact bytes (sizes
// included), and a hostile table of requests that must be refused (cut
// fields, path and data lengths past the end, unknown operations, wrong
// marks). Requests are read from vectors of exactly their size, so that the
// sanitizer build catches any read outside.
#include "DrivePackets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace drivepkt;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns pairs of hex digits into bytes and skips spaces, so that a case can be grouped by field:
// "A30C00 C8" gives A3 0C 00 C8. A space may stand only between whole pairs, because two
// characters are always taken together.
Bytes DriveHex(const std::string& hex) {
    Bytes out;
    // The bound keeps two characters available for substr; a single digit left at the end is
    // dropped.
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Gives the characters alone, with no terminator and no length. The length byte in front of a path
// is written out in the hex of each case, which lets a case announce a wrong one.
Bytes DriveText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in the order given, so a packet reads from left to right as it travels.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads from *exact, which the caller keeps while it looks at a write's data.
E_DRIVE_READ ReadExact(const Bytes& bytes, T_DriveRequest* out, Bytes* exact) {
    *exact = bytes;
    // The assignment may keep a larger buffer from earlier use. Giving up the spare capacity puts
    // the end of the allocation at the end of the packet, where the sanitizer can see a read
    // beyond it.
    exact->shrink_to_fit();
    // An empty packet is passed as a null pointer with size 0, so the reader must check the size
    // before it touches the bytes.
    return ReadDriveRequest(exact->empty() ? nullptr : exact->data(), exact->size(), out);
}
// For cases that do not look at a write's data. The bytes are gone when this returns, so out->data
// may be compared with null but not followed.
E_DRIVE_READ ReadExact(const Bytes& bytes, T_DriveRequest* out) {
    Bytes exact;
    return ReadExact(bytes, out, &exact);
}

}  // namespace

// Each case holds the bytes and the request they stand for, and is checked both ways: the bytes
// must read as that request, and the request must build exactly those bytes.
TEST(DrivePackets, EveryRequestReadsAndBuildsBack) {
    const Bytes data = DriveText("hello");
    struct Case {
        const char* name;
        Bytes bytes;
        T_DriveRequest want;
    };
    std::vector<Case> cases;
    {
        T_DriveRequest r;
        r.op = kOpLoadResult;
        // The two result messages have no option id: the status is the single byte right after the
        // operation, so 200 is C8.
        r.status = 200;
        cases.push_back({"load result", DriveHex("A30C00 C8"), r});
        r.op = kOpUnloadResult;
        r.status = 7;
        cases.push_back({"unload result", DriveHex("A30C07 07"), r});
    }
    {
        T_DriveRequest r;
        r.op = kOpDiskInfo;
        // Numbers in these packets are little-endian: 0x01020304 travels as 04 03 02 01. The byte
        // after it is the path's length, 02 for "D:".
        r.optionId = 0x01020304;
        r.path = "D:";
        cases.push_back({"disk info", Cat({DriveHex("A30C01 04030201 02"), DriveText("D:")}), r});
        r.op = kOpDelete;
        // The option id is signed, and -1 is four FF bytes.
        r.optionId = -1;
        r.path = "D:\\a";
        cases.push_back({"delete", Cat({DriveHex("A30C05 FFFFFFFF 04"), DriveText("D:\\a")}), r});
    }
    {
        T_DriveRequest r;
        r.op = kOpFileDirInfo;
        r.optionId = 9;
        // The mode stands before the path and the is-directory byte after it, so that last byte
        // can only be found once the path's length is known.
        r.mode = 3;
        r.path = "E:\\x";
        r.isDirectory = 1;
        cases.push_back(
            {"file dir info", Cat({DriveHex("A30C02 09000000 03 04"), DriveText("E:\\x"), DriveHex("01")}), r});
    }
    {
        T_DriveRequest r;
        r.op = kOpWrite;
        r.optionId = 5;
        r.flag = 2;
        // The byte has no use here but is carried through: EE must be read and built again, not
        // replaced by zero.
        r.unused = 0xEE;
        r.path = "D:\\f";
        // A value above 32 bits shows that all eight bytes count. The low half goes first:
        // 02000000, then 01000000.
        r.offset = 0x0000000100000002ull;
        r.length = 5;
        cases.push_back({"write",
                         Cat({DriveHex("A30C03 05000000 02 EE 04"), DriveText("D:\\f"),
                              DriveHex("0200000001000000 05000000"), data}),
                         r});
    }
    {
        T_DriveRequest r;
        // A write may be empty in both path and data. After the id come two single bytes, a path
        // length of 0, eight offset bytes and four length bytes, all zero.
        r.op = kOpWrite;
        r.optionId = 6;
        r.path = "";
        cases.push_back(
            {"write of nothing, empty path", DriveHex("A30C03 06000000 00 00 00 0000000000000000 00000000"), r});
    }
    {
        T_DriveRequest r;
        r.op = kOpRead;
        r.optionId = 7;
        r.path = "D:\\f";
        r.offset = 4;
        // For a read the length is the amount asked for, 100 or 64 in hex, and no data follows it.
        r.length = 100;
        cases.push_back(
            {"read", Cat({DriveHex("A30C04 07000000 04"), DriveText("D:\\f"), DriveHex("0400000000000000 64000000")}),
             r});
    }
    {
        T_DriveRequest r;
        r.op = kOpRename;
        r.optionId = 8;
        r.flag = 1;
        r.path = "D:\\a";
        // Each path has its own length byte, 04 and 05 here, and the second follows directly after
        // the first path.
        r.pathTo = "D:\\bb";
        cases.push_back(
            {"rename",
             Cat({DriveHex("A30C06 08000000 01 04"), DriveText("D:\\a"), DriveHex("05"), DriveText("D:\\bb")}), r});
    }
    {
        T_DriveRequest r;
        r.op = kOpDirInfo;
        r.optionId = 10;
        r.path = "D:\\";
        // The start index takes four bytes and the count a single one, so FF is the largest count
        // a request can ask for.
        r.start = 0x01000001;
        r.count = 0xFF;
        cases.push_back(
            {"dir info", Cat({DriveHex("A30C08 0A000000 03"), DriveText("D:\\"), DriveHex("01000001 FF")}), r});
    }
    {
        T_DriveRequest r;
        r.op = kOpDiskInfo;
        r.optionId = 1;
        // The longest path a length byte can announce: 255 is FF.
        r.path = std::string(255, 'p');
        cases.push_back({"path of 255 bytes", Cat({DriveHex("A30C01 01000000 FF"), DriveText(r.path)}), r});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_DriveRequest got;
        Bytes exact;
        ASSERT_EQ(ReadExact(c.bytes, &got, &exact), emDriveRead);
        EXPECT_EQ(got.op, c.want.op);
        EXPECT_EQ(got.optionId, c.want.optionId);
        EXPECT_EQ(got.status, c.want.status);
        EXPECT_EQ(got.mode, c.want.mode);
        EXPECT_EQ(got.isDirectory, c.want.isDirectory);
        EXPECT_EQ(got.flag, c.want.flag);
        EXPECT_EQ(got.unused, c.want.unused);
        EXPECT_EQ(got.path, c.want.path);
        EXPECT_EQ(got.pathTo, c.want.pathTo);
        EXPECT_EQ(got.offset, c.want.offset);
        EXPECT_EQ(got.length, c.want.length);
        EXPECT_EQ(got.start, c.want.start);
        EXPECT_EQ(got.count, c.want.count);
        T_DriveRequest build = c.want;
        if (c.want.op == kOpWrite) {
            // Holds for the empty write too: its data pointer is set even though the length is 0.
            ASSERT_NE(got.data, nullptr);
            EXPECT_EQ(Bytes(got.data, got.data + got.length), Bytes(data.begin(), data.begin() + c.want.length));
            // The wanted request has no data pointer, because the reader's pointer goes into its
            // own copy of the packet. The builder needs one, so the source bytes are lent to it
            // here.
            build.data = data.data();
        }
        Bytes built;
        ASSERT_TRUE(BuildDriveRequest(build, &built));
        EXPECT_EQ(built, c.bytes);
    }
}

TEST(DrivePackets, TrailingBytesAreIgnored) {
    T_DriveRequest got;
    // The announced length of 2 ends the path, and the two FF bytes after it change nothing.
    ASSERT_EQ(ReadExact(Cat({DriveHex("A30C01 01000000 02"), DriveText("D:"), DriveHex("FFFF")}), &got), emDriveRead);
    EXPECT_EQ(got.path, "D:");
}

TEST(DrivePackets, HostileRequestsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        E_DRIVE_READ want;
    };
    // Most rows stop within a field or announce more than follows: "path past end" promises 5
    // bytes and has 4, "write data past end" promises 6 and has 5. The length FFFFFFFF matters
    // because adding it to a position in 32 bits would wrap round and seem to fit.
    const std::vector<Case> cases = {
        {"empty", Bytes(), emDriveNotMarked},
        {"two bytes", DriveHex("A30C"), emDriveNotMarked},
        {"wrong mark", DriveHex("A20C01"), emDriveNotMarked},
        {"wrong module", DriveHex("A30901"), emDriveNotMarked},
        {"unknown op 9", DriveHex("A30C09 01000000"), emDriveUnknownOp},
        {"unknown op FF", DriveHex("A30CFF"), emDriveUnknownOp},
        {"load result without status", DriveHex("A30C00"), emDriveShort},
        {"option id cut", DriveHex("A30C01 010000"), emDriveShort},
        {"no path length", DriveHex("A30C01 01000000"), emDriveShort},
        {"path past end", Cat({DriveHex("A30C01 01000000 05"), DriveText("D:\\a")}), emDriveShort},
        {"path length FF, 1 byte", DriveHex("A30C05 01000000 FF 41"), emDriveShort},
        {"file info without is-dir", Cat({DriveHex("A30C02 01000000 01 02"), DriveText("D:")}), emDriveShort},
        {"file info path past end", Cat({DriveHex("A30C02 01000000 01 09"), DriveText("D:")}), emDriveShort},
        {"write offset cut", Cat({DriveHex("A30C03 01000000 00 00 02"), DriveText("D:"), DriveHex("00000000")}),
         emDriveShort},
        {"write length cut",
         Cat({DriveHex("A30C03 01000000 00 00 02"), DriveText("D:"), DriveHex("0000000000000000 0100")}), emDriveShort},
        {"write data past end",
         Cat({DriveHex("A30C03 01000000 00 00 02"), DriveText("D:"), DriveHex("0000000000000000 06000000"),
              DriveText("12345")}),
         emDriveShort},
        {"write length FFFFFFFF",
         Cat({DriveHex("A30C03 01000000 00 00 02"), DriveText("D:"), DriveHex("0000000000000000 FFFFFFFF"),
              DriveText("1")}),
         emDriveShort},
        {"read length cut", Cat({DriveHex("A30C04 01000000 02"), DriveText("D:"), DriveHex("0000000000000000 01")}),
         emDriveShort},
        {"rename without to", Cat({DriveHex("A30C06 01000000 00 02"), DriveText("D:")}), emDriveShort},
        {"rename to past end",
         Cat({DriveHex("A30C06 01000000 00 02"), DriveText("D:"), DriveHex("03"), DriveText("D:")}), emDriveShort},
        {"dir info without count", Cat({DriveHex("A30C08 01000000 02"), DriveText("D:"), DriveHex("01000000")}),
         emDriveShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T_DriveRequest got;
        // Must be gone after a refusal, so the reader has to reset the record before it fails.
        got.path = "stale";
        EXPECT_EQ(ReadExact(c.bytes, &got), c.want);
        EXPECT_TRUE(got.path.empty());
        EXPECT_EQ(got.data, nullptr);
        // Once the mark is accepted, the operation is reported even for a refused request. The
        // unmarked rows are left out because some are too short to have a third byte.
        if (c.want == emDriveShort || c.want == emDriveUnknownOp) {
            EXPECT_EQ(got.op, c.bytes[2]);
        }
    }
}

TEST(DrivePackets, RepliesByteForByte) {
    Bytes out;
    // The reply takes 3 bytes of mark and operation, 4 of id, 1 of path length, the path, and two
    // 8-byte numbers: 24 plus the path.
    ASSERT_TRUE(BuildDiskInfoReply(0x11223344, "D:", 0x0102030405060708ull, 3, &out));
    EXPECT_EQ(out,
              Cat({DriveHex("A30C01 44332211 02"), DriveText("D:"), DriveHex("0807060504030201 0300000000000000")}));
    EXPECT_EQ(out.size(), 24u + 2u);

    // With nothing found there is no entry to give, so null is passed and the reply ends after the
    // status C9 and a zero byte.
    BuildFileDirInfoReply(-2, false, nullptr, &out);
    EXPECT_EQ(out, DriveHex("A30C02 FEFFFFFF C9 00"));
    T_DriveEntry e;
    // The name is not part of this reply. Its 29 bytes are 3 + 4 + 1 + 1, then 8 for the time, 8
    // for the size and 4 for the attributes.
    e.name = "ignored";
    e.time = 0x0000000100000000ull;
    e.size = 10;
    e.attributes = 0x1234567800000020ull;  // only the low word travels
    BuildFileDirInfoReply(3, true, &e, &out);
    EXPECT_EQ(out, DriveHex("A30C02 03000000 C8 01 0000000001000000 0A00000000000000 20000000"));
    EXPECT_EQ(out.size(), 29u);

    // The second argument comes back unchanged as 7F, in front of the status.
    BuildWriteReply(4, 0x7F, kStatusOpenFailed, &out);
    EXPECT_EQ(out, DriveHex("A30C03 04000000 7F CB"));

    const Bytes bytes = DriveText("abcdef");
    BuildReadData(5, 4, true, bytes.data(), 6, &out);
    EXPECT_EQ(out, Cat({DriveHex("A30C04 05000000 0400000000000000 01 00 06000000"), bytes}));
    // No bytes are needed for a length of 0, so a null pointer is allowed, and the reply is the
    // header alone: 3 + 4 + 8 + 1 + 1 + 4 = 21 bytes.
    BuildReadData(5, 0, true, nullptr, 0, &out);
    EXPECT_EQ(out, DriveHex("A30C04 05000000 0000000000000000 01 00 00000000"));
    EXPECT_EQ(out.size(), kReadDataHeaderSize);
    // The header alone, written in front of bytes read into place; the
    // bytes past it are left alone.
    Bytes place(kReadDataHeaderSize + 2, 0xEE);
    WriteReadDataHeader(-2, 0x0102030405060708ull, false, 0xA1B2C3D4u, place.data());
    EXPECT_EQ(place, DriveHex("A30C04 FEFFFFFF 0807060504030201 00 00 D4C3B2A1 EEEE"));
    // A close stops before the length field, which makes it 17 bytes instead of the data header's
    // 21.
    BuildReadClose(5, 4, false, &out);
    EXPECT_EQ(out, DriveHex("A30C04 05000000 0400000000000000 00 00"));
    EXPECT_EQ(out.size(), kReadHeaderSize);

    // The done reply is the status reply with C8 filled in; the pairs below differ from it only in
    // that last byte.
    BuildDoneReply(kOpDelete, 6, &out);
    EXPECT_EQ(out, DriveHex("A30C05 06000000 C8"));
    BuildDoneReply(kOpRename, 7, &out);
    EXPECT_EQ(out, DriveHex("A30C06 07000000 C8"));
    BuildStatusReply(kOpDelete, -1, kStatusNotFound, &out);
    EXPECT_EQ(out, DriveHex("A30C05 FFFFFFFF C9"));
    BuildStatusReply(kOpRename, 8, kStatusWriteFailed, &out);
    EXPECT_EQ(out, DriveHex("A30C06 08000000 CC"));

    T_DriveEntry a;
    a.name = "a.txt";
    a.attributes = 32;
    a.size = 3;
    a.time = 0x01D0000000000000ull;
    T_DriveEntry b;
    // Time and size are left unset and must travel as zeros.
    b.name = "d";
    b.attributes = 16;
    // After the id come a zero byte, the start index, the number of entries and the flag. Each
    // entry is then a length byte, the name, 8 bytes of time, 8 of size and 4 of attributes, so it
    // takes 21 bytes plus its name.
    ASSERT_TRUE(BuildDirInfoReply(8, 1, {a, b}, true, &out));
    EXPECT_EQ(out, Cat({DriveHex("A30C08 08000000 00 01000000 02 01 05"), DriveText("a.txt"),
                        DriveHex("000000000000D001 0300000000000000 20000000 01"), DriveText("d"),
                        DriveHex("0000000000000000 0000000000000000 10000000")}));
    // An empty list is still a full 14-byte header with a count of 0.
    ASSERT_TRUE(BuildDirInfoReply(8, 3, {}, false, &out));
    EXPECT_EQ(out, DriveHex("A30C08 08000000 00 03000000 00 00"));
}

TEST(DrivePackets, BuildersRefuseWhatDoesNotFit) {
    // Filled beforehand, because a refused build must leave the output empty and not half written
    // or old.
    Bytes out = DriveHex("01");
    EXPECT_FALSE(BuildDiskInfoReply(1, std::string(256, 'x'), 0, 0, &out));
    EXPECT_TRUE(out.empty());
    T_DriveRequest r;
    r.op = kOpRename;
    r.path = "D:";
    r.pathTo = std::string(256, 'x');
    EXPECT_FALSE(BuildDriveRequest(r, &out));
    // The long second path is cleared first, so that the unknown operation is the only reason left
    // to refuse.
    r.op = 9;
    r.pathTo.clear();
    EXPECT_FALSE(BuildDriveRequest(r, &out));
    r.op = kOpWrite;
    // One byte is announced but no data pointer is set, which the builder must notice before it
    // copies.
    r.length = 1;
    EXPECT_FALSE(BuildDriveRequest(r, &out));

    T_DriveEntry longName;
    longName.name = std::string(256, 'n');
    EXPECT_FALSE(BuildDirInfoReply(1, 1, {longName}, true, &out));
    // 255 names of 235 bytes fill 255 * 256 + 14 = 65294 bytes: fits; one
    // byte more per name passes 65534.
    T_DriveEntry big;
    big.name = std::string(235, 'n');
    EXPECT_TRUE(BuildDirInfoReply(1, 1, std::vector<T_DriveEntry>(255, big), true, &out));
    EXPECT_EQ(out.size(), 65294u);
    // 237 bytes a name make 255 * 258 + 14 = 65804 bytes, past the limit, although each name and
    // the count would fit by themselves.
    big.name = std::string(237, 'n');
    EXPECT_FALSE(BuildDirInfoReply(1, 1, std::vector<T_DriveEntry>(255, big), true, &out));
    // These 256 nameless entries take only 256 * 21 + 14 = 5390 bytes. They are refused because
    // the count is one byte and ends at 255.
    EXPECT_FALSE(BuildDirInfoReply(1, 1, std::vector<T_DriveEntry>(256, T_DriveEntry()), true, &out));
    EXPECT_TRUE(out.empty());
}
