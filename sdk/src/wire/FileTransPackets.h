// The clipboard and file-transfer packets (data-channel module 0x09) that the
// local side and the game machine exchange: builders for what the local side
// sends and one reader for what it receives. Pure functions: no I/O, no
// logging, no shared state, so any thread may call them at any time (the
// manager calls the reader on the streaming library's callback thread and the
// builders on its sender and clipboard threads).
//
// Lifetime: a record owns its names, paths and text (copies); only the data
// of a 0x99 reply points into the packet it was read from and is valid only
// while that packet is. Builders write into a caller's vector (replacing what
// it held) and return false, leaving it empty, when a field is out of range.
//
// Every packet starts with 0xA3, 0x09 and the operation byte. Multi-byte
// integers are big-endian, u64 included. Names and paths are raw bytes in the
// sender's local code page, announced by a u16 length, with no terminator.
//
//   0x98 announce: a file list (kind 0, or kind 4 compressed) or text (kind 2)
//     0    3  A3 09 98
//     3    1  kind
//     4    4  kind 0: bytes of the entries; kind 4: bytes of the uncompressed
//             block (entries and base record); kind 2: bytes of the text
//     8    2  kind 0 and 4: number of entries  | kind 2: UTF-16LE text from 8
//     10   n  kind 0: entries, then the base record
//             kind 4: zlib stream of the block, up to the trailer
//     last 8  trailer: the first 8 bytes of the MD5 of every byte before it
//   (a list of count 0, or whose entry bytes hold no entry, is ignored)
//   entry: u32 attributes (0x10 a folder), u32 write time high, u32 write time
//     low, u32 size high, u32 size low, u16 name length, name (at most 259;
//     relative to the base, "\" inside copied folders)
//   base record: u16 length, the folder of the first copied item ending in "\"
//
//   0x99 data, push form (the answer to 0xA0; built only)
//     0 A3 09 99 | 3 u16 file index | 5 u16 transfer id | 7 u64 file size |
//     15 u64 offset | 23 u32 data length (at most 65000) | 27 data
//   0x99 data, reply form (the answer to 0xA2; built and read)
//     0 A3 09 99 | 3 u16 transfer id | 5 u16 name length (at most 256) | 7 name |
//     u64 file size | u64 offset | u8 status (0 data follows, 1 refused) |
//     with status 0: u32 data length (at most 61440), data
//
//   0xA0 request file: A3 09 A0, u16 file index, u16 transfer id, u16 name
//        length (at most 255), name
//   0xA1 status (11 bytes): A3 09 A1, u32 code, u16 file index, u16 transfer id
//   0xA2 request data: A3 09 A2, u64 offset, u16 transfer id, u16 name length
//        (at most 256), name
//   0xA3 end: A3 09 A3, u16 file index, u16 transfer id, u16 name length (at
//        most 255), name
//
// A file-list announcement is kind 0 while its whole packet is at most 10240
// bytes, else kind 4 (zlib's compress into at most the block's own length).
// An announcement is made only when the packet is shorter than 64000 bytes.
// The reader refuses a kind 4 block announced above kListBlockCap before
// inflating it, so a small packet never makes a large allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filetranspkt {

// The mark, module, operation and kind bytes and the status codes below are
// fixed by the design.
constexpr uint8_t kMark = 0xA3;
constexpr uint8_t kModule = 0x09;

constexpr uint8_t kOpAnnounce = 0x98;
constexpr uint8_t kOpData = 0x99;
constexpr uint8_t kOpRequestFile = 0xA0;
constexpr uint8_t kOpStatus = 0xA1;
constexpr uint8_t kOpRequestData = 0xA2;
constexpr uint8_t kOpEnd = 0xA3;

constexpr uint8_t kKindFileList = 0x00;
constexpr uint8_t kKindText = 0x02;
constexpr uint8_t kKindCompressedList = 0x04;

constexpr uint32_t kStatusNotOffered = 404;
constexpr uint32_t kStatusRelayFailed = 500;

constexpr uint8_t kReplyData = 0;
constexpr uint8_t kReplyRefused = 1;

constexpr uint32_t kAttributeDirectory = 0x10;

constexpr size_t kTrailerSize = 8;
constexpr size_t kAnnounceHeaderSize = 8;  // through the u32 length
constexpr size_t kAnnounceMinSize = 16;    // header and trailer
constexpr size_t kEntryFixedSize = 22;
constexpr size_t kUncompressedListMax = 10240;  // whole packet, kind 0
constexpr size_t kAnnounceCap = 64000;          // packets of this size or more are not sent
constexpr size_t kListBlockCap = 1 << 20;       // largest kind 4 block the reader inflates
constexpr size_t kPushHeaderSize = 27;
constexpr uint32_t kPushDataMax = 65000;
constexpr uint32_t kReplyDataMax = 61440;
constexpr size_t kStatusSize = 11;
constexpr size_t kShortNameMax = 255;  // 0xA0 and 0xA3
constexpr size_t kLongNameMax = 256;   // 0xA2 and 0x99
constexpr size_t kEntryNameMax = 259;  // file-list entries

// What reading one packet gave.
enum E_FILETRANS_READ {
    emFileTransRead = 0,        // a known operation with its fields
    emFileTransNotMarked,       // null, shorter than 3 bytes, or not A3 09
    emFileTransShort,           // shorter than its operation's fixed fields
    emFileTransPastEnd,         // a declared length reaches past the packet (or its block)
    emFileTransNameTooLong,     // a name or path over its operation's limit
    emFileTransDigestMismatch,  // announcement whose trailer is not its MD5
    emFileTransBadCompressed,   // kind 4 block over its cap, larger than announced, or not inflating
    emFileTransUnknownKind,     // announcement of another kind: ignored
    emFileTransEmptyList,       // file list of no entries: ignored
    emFileTransOddText,         // text of an odd number of bytes
    emFileTransBadData,         // data reply over 61440 bytes or past the file's size
    emFileTransUnknownOp,       // another operation: ignored
};

// One file-list entry. writeTime is the FILETIME (high word first on the wire).
typedef struct stFileEntry {
    uint32_t attributes = 0;
    uint64_t writeTime = 0;
    uint64_t size = 0;
    std::string name;
} T_FileEntry;

typedef struct stFileList {
    std::vector<T_FileEntry> entries;
    std::string base;
} T_FileList;

// 0x98: kind 0 and 4 fill list; kind 2 fills text (UTF-16LE bytes).
typedef struct stAnnounce {
    uint8_t kind = 0;
    T_FileList list;
    std::string text;
} T_Announce;

// 0x99 reply form. data points into the packet (null with status 1).
typedef struct stDataReply {
    uint16_t transferId = 0;
    std::string name;
    uint64_t fileSize = 0;
    uint64_t offset = 0;
    uint8_t status = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
} T_DataReply;

// 0xA0, 0xA1, 0xA3 (and the push form's numbers).
typedef struct stFileRequest {
    uint16_t fileIndex = 0;
    uint16_t transferId = 0;
    std::string name;
} T_FileRequest;

typedef struct stStatus {
    uint32_t code = 0;
    uint16_t fileIndex = 0;
    uint16_t transferId = 0;
} T_Status;

// 0xA2.
typedef struct stDataRequest {
    uint64_t offset = 0;
    uint16_t transferId = 0;
    std::string name;
} T_DataRequest;

// One packet read: op is set whenever the packet carries A3 09 and an
// operation byte; only the member of that operation is filled, and only when
// the result is emFileTransRead.
typedef struct stFileTransPacket {
    uint8_t op = 0;
    T_Announce announce;
    T_DataReply reply;
    T_FileRequest request;  // 0xA0 and 0xA3
    T_Status status;
    T_DataRequest dataRequest;
} T_FileTransPacket;

// Reads one received packet (size bytes at data). *out is reset first; out
// must not be null. Every 0x99 is read as the reply form. Nothing is read
// outside [data, data + size).
E_FILETRANS_READ ReadFileTransPacket(const uint8_t* data, size_t size, T_FileTransPacket* out);

// The announcement of a file list: kind 0 or kind 4 as its size says. False
// when the list is empty, a name is over 259 bytes or the base over 65535,
// compression fails or does not fit, or the packet would reach the cap.
bool BuildFileListAnnounce(const T_FileList& list, std::vector<uint8_t>* out);

// The announcement of text (UTF-16LE bytes, no terminator). False when the
// length is odd or the packet would reach the cap.
bool BuildTextAnnounce(const std::string& utf16le, std::vector<uint8_t>* out);

// The push form of 0x99. False when length is over 65000.
bool BuildPushData(uint16_t fileIndex, uint16_t transferId, uint64_t fileSize, uint64_t offset, const uint8_t* data,
                   uint32_t length, std::vector<uint8_t>* out);

// The reply form of 0x99: status 0 with length bytes of data (at most 61440),
// or status 1 with nothing after it. False when the name is over 256 bytes.
bool BuildDataReply(uint16_t transferId, const std::string& name, uint64_t fileSize, uint64_t offset, uint8_t status,
                    const uint8_t* data, uint32_t length, std::vector<uint8_t>* out);

bool BuildRequestFile(uint16_t fileIndex, uint16_t transferId, const std::string& name, std::vector<uint8_t>* out);
void BuildStatus(uint32_t code, uint16_t fileIndex, uint16_t transferId, std::vector<uint8_t>* out);
bool BuildRequestData(uint64_t offset, uint16_t transferId, const std::string& name, std::vector<uint8_t>* out);
bool BuildEnd(uint16_t fileIndex, uint16_t transferId, const std::string& name, std::vector<uint8_t>* out);

// The first 8 bytes of the MD5 of size bytes at data, as the trailer holds them.
void AnnounceTrailer(const uint8_t* data, size_t size, uint8_t trailer[kTrailerSize]);

}  // namespace filetranspkt
