// The portable core of the shell's objects for a remote announcement: the
// descriptor block byte for byte (folders and files, names from the local
// code page, a count above the entries read, names cut at 259 units), text
// formats by language id and the text they give, streams per index with
// successive transfer ids, and stream reads, seeks and stat over a stand-in
// reader (folders and empty files never ask it).
#include "filetrans/FileDataObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace filetranspkt;

namespace {

// Assembles four bytes with the lowest first. The top byte is widened to unsigned before the shift
// because a promoted int could be shifted into its sign bit. There is no bounds check, so at + 3
// must lie inside the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Entry 0 is a folder and entry 1 a file inside it. The file's write time and size both need more
// than 32 bits, so a test can tell whether their halves are stored in the right places.
T_FileList TwoEntries() {
    T_FileList list;
    list.base = "C:\\gm\\";
    T_FileEntry folder;
    folder.attributes = kAttributeDirectory;
    folder.name = "dir";
    T_FileEntry file;
    file.attributes = 0x21;
    file.writeTime = 0x01D9AABBCCDDEEFFull;
    // Splits into a high half of 1 and a low half of 2, so swapped or truncated halves would show.
    file.size = 0x100000002ull;
    file.name = "dir\\\xD6\xD0.txt";  // CP936
    list.entries = {folder, file};
    return list;
}

struct Call {
    uint16_t transferId;
    std::string target;
    uint32_t tag;
    std::string path;
    uint32_t capacity;
    uint64_t offset;
};

}  // namespace

TEST(FileDataObject, DescriptorBlockBytes) {
    std::vector<uint8_t> block;
    // The count passed is 3 while the list holds two entries. The block is sized by the count: 4 +
    // 3 * 592 = 1780 bytes.
    CFileDataObject::BuildDescriptorBlock(TwoEntries(), 3, &block);
    ASSERT_EQ(4u + 3 * 592, block.size());
    EXPECT_EQ(3u, U32(block, 0));
    const size_t a = 4, b = 4 + 592, c = 4 + 2 * 592;
    // The folder's flags differ from the file's 0x4064 below only in bit 0x20; the file is the
    // entry that was given a write time.
    EXPECT_EQ(0x4044u, U32(block, a));
    EXPECT_EQ(0x10u, U32(block, a + 36));
    EXPECT_EQ(0u, U32(block, a + 68));
    EXPECT_EQ(std::vector<uint8_t>({'d', 0, 'i', 0, 'r', 0, 0, 0}),
              std::vector<uint8_t>(block.begin() + a + 72, block.begin() + a + 80));
    EXPECT_EQ(0x4064u, U32(block, b));
    EXPECT_EQ(0x21u, U32(block, b + 36));
    EXPECT_EQ(0xCCDDEEFFu, U32(block, b + 56));
    EXPECT_EQ(0x01D9AABBu, U32(block, b + 60));
    // The size is stored high half first, unlike the write time just above, whose low half comes
    // first.
    EXPECT_EQ(1u, U32(block, b + 64));
    EXPECT_EQ(2u, U32(block, b + 68));
    // The two CP936 bytes D6 D0 become the single unit 4E2D, stored as 2D 4E, and a zero unit ends
    // the name.
    const std::vector<uint8_t> name = {'d', 0, 'i', 0, 'r', 0, '\\', 0, 0x2D, 0x4E,
                                       '.', 0, 't', 0, 'x', 0, 't',  0, 0,    0};
    EXPECT_EQ(name, std::vector<uint8_t>(block.begin() + b + 72, block.begin() + b + 72 + name.size()));
    // Class id, size, point, creation and access times stay zero.
    for (size_t at : {4u, 20u, 28u, 40u, 48u}) EXPECT_EQ(0u, U32(block, b + at)) << at;
    // The announced third record that no entry filled is all zero.
    EXPECT_TRUE(std::all_of(block.begin() + c, block.end(), [](uint8_t v) { return v == 0; }));
}

TEST(FileDataObject, LongNamesStopAt259Units) {
    T_FileList list;
    T_FileEntry e;
    e.name = std::string(300, 'x');
    list.entries = {e};
    std::vector<uint8_t> block;
    CFileDataObject::BuildDescriptorBlock(list, 1, &block);
    // Unit 258 is the last one kept from the 300. The terminator that follows takes bytes 594 and
    // 595, the very end of the 596-byte block, so one more unit would leave no room for it.
    EXPECT_EQ('x', block[4 + 72 + 2 * 258]);
    EXPECT_EQ(0, block[4 + 72 + 2 * 259]);
    EXPECT_EQ(0, block[4 + 72 + 2 * 259 + 1]);
}

TEST(FileDataObject, TextFormatsByLanguage) {
    // Vectors compare element by element, so the order of the formats is checked as well as their
    // presence.
    const std::vector<uint32_t> chinese = {1, 7, 16, 17, 0xC3AC, 0xC3AD, 0xC1BA, 13};
    const std::vector<uint32_t> other = {0xC009, 13, 0xC0C4, 0xC013, 16};
    for (uint16_t id : {0x0404, 0x0804, 0x0C04, 0x1004}) EXPECT_EQ(chinese, CFileDataObject::TextFormatsFor(id)) << id;
    // 0x0004 and 0x1404 share the low byte 04 with the ids above but get the other list, so the
    // choice cannot rest on that byte alone.
    for (uint16_t id : {0x0409, 0x0411, 0x0004, 0x1404}) EXPECT_EQ(other, CFileDataObject::TextFormatsFor(id)) << id;
}

TEST(FileDataObject, TextInTheFormatsAskedFor) {
    // The length is given because the text holds a zero byte, at which a plain literal would be
    // cut.
    const std::string utf16le("h\0\x2D\x4E", 4);  // "h中"
    CFileDataObject chinese = CFileDataObject::ForText(utf16le, 0x0804);
    std::string got;
    ASSERT_EQ(CFileIStream::kOk, chinese.GetText(CFileDataObject::kText, &got));
    // The text is converted to three CP936 bytes and followed by ten zero bytes, 13 in all.
    EXPECT_EQ(std::string("h\xD6\xD0") + std::string(10, '\0'), got);
    ASSERT_EQ(CFileIStream::kOk, chinese.GetText(CFileDataObject::kUnicodeText, &got));
    EXPECT_EQ(utf16le + std::string(10, '\0'), got);
    // 0xC009 is only in the list for other languages; an object answers just the formats of its
    // own language.
    EXPECT_EQ(CFileDataObject::kBadFormat, chinese.GetText(0xC009, &got));

    CFileDataObject english = CFileDataObject::ForText(utf16le, 0x0409);
    EXPECT_EQ(CFileDataObject::kBadFormat, english.GetText(CFileDataObject::kText, &got));
    // The output string is reused between calls, so a refused format has to leave it empty rather
    // than holding earlier text.
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(CFileIStream::kOk, english.GetText(0xC009, &got));
    EXPECT_EQ(utf16le + std::string(10, '\0'), got);
    EXPECT_TRUE(CFileDataObject::ForText("", 0x0804).Formats().empty());
}

TEST(FileDataObject, StreamsPerIndex) {
    CFileDataObject object = CFileDataObject::ForFileList(TwoEntries(), 2);
    object.SetTarget("gm1", 7);
    EXPECT_EQ((std::vector<uint32_t>{CFileDataObject::kFileGroupDescriptor, CFileDataObject::kFileContents}),
              object.Formats());
    std::unique_ptr<CFileIStream> first, second;
    ASSERT_EQ(CFileIStream::kOk, object.GetStream(1, nullptr, &first));
    EXPECT_EQ(0x100000002ull, first->Size());
    // The path is base plus name, still in code page bytes; the base brings its own trailing
    // backslash.
    EXPECT_EQ("C:\\gm\\dir\\\xD6\xD0.txt", first->RemotePath());
    ASSERT_EQ(CFileIStream::kOk, object.GetStream(1, nullptr, &second));
    // Only the step between ids is checked, not their values. The cast keeps the comparison right
    // when 65535 wraps to 0, since the addition is done in int.
    EXPECT_EQ(static_cast<uint16_t>(first->TransferId() + 1), second->TransferId());
    std::unique_ptr<CFileIStream> none;
    // With a count of 2 the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(CFileDataObject::kInvalidArg, object.GetStream(2, nullptr, &none));
    EXPECT_EQ(CFileDataObject::kInvalidArg, object.GetStream(-1, nullptr, &none));
    EXPECT_EQ(nullptr, none);
}

TEST(FileIStream, ReadsThroughTheReaderFromThePosition) {
    std::vector<Call> calls;
    const std::string content = "0123456789abcdef";
    CFileIStream stream("f.bin", "C:\\gm\\", false, content.size(), "gm1", 7, 42,
                        [&](uint16_t id, const std::string& target, uint32_t tag, const std::string& path,
                            uint8_t* buffer, uint32_t capacity, uint64_t offset, bool* finished) -> unsigned {
                            calls.push_back({id, target, tag, path, capacity, offset});
                            // Gives 10 bytes at offset 0, then min(10, 16 - 10) = 6. The
                            // subtraction is unsigned, so the offset must not exceed the content
                            // size.
                            const size_t n = std::min<size_t>(capacity, content.size() - offset);
                            std::memcpy(buffer, content.data() + offset, n);
                            *finished = offset + n == content.size();
                            return static_cast<unsigned>(n);
                        });
    char buffer[10];
    uint32_t read = 99;
    ASSERT_EQ(CFileIStream::kOk, stream.Read(buffer, 10, &read));
    EXPECT_EQ(10u, read);
    EXPECT_EQ("0123456789", std::string(buffer, 10));
    // A short read still returns kOk. Here 10 + 6 reaches 16, so the reader sets the finished
    // flag, which the stream then reports.
    ASSERT_EQ(CFileIStream::kOk, stream.Read(buffer, 10, &read));
    EXPECT_EQ(6u, read);
    EXPECT_TRUE(stream.Finished());
    ASSERT_EQ(CFileIStream::kOk, stream.Read(buffer, 10, &read));  // finished: the reader is not asked
    EXPECT_EQ(0u, read);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(42, calls[1].transferId);
    EXPECT_EQ("gm1", calls[1].target);
    EXPECT_EQ(7u, calls[1].tag);
    EXPECT_EQ("C:\\gm\\f.bin", calls[1].path);
    EXPECT_EQ(10u, calls[1].offset);
    EXPECT_EQ(CFileIStream::kInvalidPointer, stream.Read(nullptr, 10, &read));
    // The null pointer is reported ahead of the missing write support, which a valid buffer gets
    // on the next line.
    EXPECT_EQ(CFileIStream::kInvalidPointer, stream.Write(nullptr, 1, nullptr));
    EXPECT_EQ(CFileIStream::kNotImplemented, stream.Write(buffer, 1, nullptr));
}

TEST(FileIStream, FoldersEmptyFilesAndNoManagerAskNothing) {
    int asked = 0;
    auto reader = [&](uint16_t, const std::string&, uint32_t, const std::string&, uint8_t*, uint32_t, uint64_t,
                      bool*) -> unsigned {
        ++asked;
        return 0;
    };
    char buffer[4];
    uint32_t read = 1;
    CFileIStream folder("d", "", true, 0, "gm1", 1, 1, reader);
    EXPECT_EQ(CFileIStream::kOk, folder.Read(buffer, 4, &read));
    EXPECT_EQ(0u, read);
    CFileIStream empty("e", "", false, 0, "gm1", 1, 1, reader);
    EXPECT_EQ(CFileIStream::kOk, empty.Read(buffer, 4, &read));
    EXPECT_EQ(0, asked);
    // The size is 100 but there is no reader: the read succeeds with nothing and the stream counts
    // as finished, instead of returning an error.
    CFileIStream orphan("f", "", false, 100, "gm1", 1, 1, nullptr);
    EXPECT_EQ(CFileIStream::kOk, orphan.Read(buffer, 4, &read));
    EXPECT_EQ(0u, read);
    EXPECT_TRUE(orphan.Finished());
}

TEST(FileIStream, SeekCopyToAndStat) {
    CFileIStream stream("f", "", false, 1000, "gm1", 1, 1, nullptr);
    uint64_t at = 0;
    stream.Seek(0, CFileIStream::kSeekEnd, &at);
    EXPECT_EQ(1000u, at);
    stream.Seek(-10, CFileIStream::kSeekEnd, &at);
    EXPECT_EQ(990u, at);
    stream.Seek(5, CFileIStream::kSeekCur, &at);
    EXPECT_EQ(995u, at);
    stream.Seek(7, CFileIStream::kSeekSet, &at);
    EXPECT_EQ(7u, at);
    // 9 is none of the three origins, so the position stays at 7.
    stream.Seek(3, 9, &at);
    EXPECT_EQ(7u, at);
    uint64_t read = 0, written = 1;
    stream.CopyTo(400, &read, &written);
    EXPECT_EQ(400u, read);
    EXPECT_EQ(0u, written);
    // The request is capped at the full size of 1000. Neither the position 7 nor the 400 already
    // reported is subtracted.
    stream.CopyTo(5000, &read, &written);
    EXPECT_EQ(1000u, read);
    uint64_t size = 0;
    std::string name;
    EXPECT_EQ(CFileIStream::kOk, stream.Stat(0, &size, &name));
    EXPECT_EQ(1000u, size);
    EXPECT_EQ("Memory IStream", name);
    // Flag 1 leaves the name out: the string filled by the previous call is emptied.
    EXPECT_EQ(CFileIStream::kOk, stream.Stat(1, &size, &name));
    EXPECT_EQ("", name);
    EXPECT_EQ(CFileIStream::kInvalidFlag, stream.Stat(2, &size, &name));
    EXPECT_EQ(CFileIStream::kInvalidPointer, stream.Stat(0, nullptr, &name));
}
