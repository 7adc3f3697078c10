// The drive-redirection packets (data-channel module 0x0C): the requests the
// game machine sends to work on files of the shared local drives, and the
// replies the local side answers with. One reader and one builder per
// request (the game machine's side and the tests build them), one builder per
// reply. Pure functions: no I/O, no logging, no shared state, so any thread
// may call them at any time (the session calls the reader and the reply
// builders on the streaming library's callback thread).
//
// Lifetime: a request owns its paths (copies); only the data of a write
// points into the packet it was read from and is valid only while that packet
// is. Builders write into a caller's vector (replacing what it held) and
// return false, leaving it empty, when a field is out of range.
//
// Every packet starts with 0xA3, 0x0C and the operation byte. Integers are
// little-endian (i32, u32, u64). A path is a u8 length and that many bytes
// (a Windows path such as "D:\dir\file", no terminator). Every packet but
// operations 0 and 7 carries the option id (i32) at offset 3; a reply echoes
// its request's.
//
//   op  request after A3 0C op                 reply after A3 0C op
//   0   u8 status (load result)                none
//   1   i32 id, path                           i32 id, path, u64 free MiB, u64 total MiB
//   2   i32 id, u8 mode, path, u8 is-dir       i32 id, u8 status, u8 existed
//                                              [status 200: u64 time, u64 size, i32 attributes]
//   3   i32 id, u8 flag, u8 unused, path,      i32 id, u8 flag, u8 status
//       u64 offset, u32 length, data
//   4   i32 id, path, u64 offset, u32 length   data: i32 id, u64 offset, u8 eof, u8 0, u32 n, n bytes
//                                              closing: the first 17 bytes alone
//   5   i32 id, path                           i32 id, u8 status
//   6   i32 id, u8 flag, path from, path to    i32 id, u8 status
//   7   u8 status (unload result)              none
//   8   i32 id, path, u32 start, u8 count      i32 id, u8 0, u32 start, u8 n, u8 end,
//                                              n entries: u8 name length, name, u64 time,
//                                              u64 size, i32 attributes
//
// Bytes past a request's last field are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drivepkt {

// The mark, module, operation bytes and status codes below are fixed by the
// design.
constexpr uint8_t kMark = 0xA3;
constexpr uint8_t kModule = 0x0C;

constexpr uint8_t kOpLoadResult = 0;
constexpr uint8_t kOpDiskInfo = 1;
constexpr uint8_t kOpFileDirInfo = 2;
constexpr uint8_t kOpWrite = 3;
constexpr uint8_t kOpRead = 4;
constexpr uint8_t kOpDelete = 5;
constexpr uint8_t kOpRename = 6;
constexpr uint8_t kOpUnloadResult = 7;
constexpr uint8_t kOpDirInfo = 8;

constexpr uint8_t kStatusDone = 200;
constexpr uint8_t kStatusNotFound = 201;
constexpr uint8_t kStatusSeekFailed = 202;
constexpr uint8_t kStatusOpenFailed = 203;
constexpr uint8_t kStatusWriteFailed = 204;

constexpr uint32_t kAttributeDirectory = 16;
constexpr uint32_t kAttributeFile = 32;

constexpr size_t kPathMax = 255;
constexpr size_t kReadHeaderSize = 17;
constexpr size_t kReadDataHeaderSize = 21;
constexpr size_t kDirPageMax = 65534;  // whole getDirInfo reply

// What reading one request gave.
enum E_DRIVE_READ {
    emDriveRead = 0,   // a known operation with its fields
    emDriveNotMarked,  // null, shorter than 3 bytes, or not A3 0C
    emDriveShort,      // a field (a path's bytes or the write's data included) runs past the end
    emDriveUnknownOp,  // an operation above 8: ignored
};

// One request. op is set whenever the packet carries A3 0C and an operation
// byte; the fields of that operation are filled only when the result is
// emDriveRead.
typedef struct stDriveRequest {
    uint8_t op = 0;
    int32_t optionId = 0;           // all but 0 and 7
    uint8_t status = 0;             // 0 and 7
    uint8_t mode = 0;               // 2
    uint8_t isDirectory = 0;        // 2
    uint8_t flag = 0;               // 3 and 6
    uint8_t unused = 0;             // 3
    std::string path;               // 1 to 6, 8 (6: from)
    std::string pathTo;             // 6
    uint64_t offset = 0;            // 3 and 4
    uint32_t length = 0;            // 3 and 4
    const uint8_t* data = nullptr;  // 3: length bytes inside the packet
    uint32_t start = 0;             // 8
    uint8_t count = 0;              // 8
} T_DriveRequest;

// One entry of a file or folder information reply. Only the low 32 bits of
// attributes are sent.
typedef struct stDriveEntry {
    std::string name;
    uint64_t attributes = 0;
    uint64_t size = 0;
    uint64_t time = 0;
} T_DriveEntry;

// Reads one received request (size bytes at data). *out is reset first; out
// must not be null. Nothing is read outside [data, data + size).
E_DRIVE_READ ReadDriveRequest(const uint8_t* data, size_t size, T_DriveRequest* out);

// The request of req.op with req's fields. False when a path is over 255
// bytes, the op is above 8, or a write's data is null with a length.
bool BuildDriveRequest(const T_DriveRequest& req, std::vector<uint8_t>* out);

// Replies. False when a path or name is over 255 bytes.
bool BuildDiskInfoReply(int32_t optionId, const std::string& path, uint64_t freeMiB, uint64_t totalMiB,
                        std::vector<uint8_t>* out);
// entry null: status 201 (9 bytes); else status 200 with the entry (29 bytes).
void BuildFileDirInfoReply(int32_t optionId, bool existed, const T_DriveEntry* entry, std::vector<uint8_t>* out);
void BuildWriteReply(int32_t optionId, uint8_t flag, uint8_t status, std::vector<uint8_t>* out);
// The data packet of a read (21 + n bytes).
void BuildReadData(int32_t optionId, uint64_t offset, bool endOfFile, const uint8_t* data, uint32_t n,
                   std::vector<uint8_t>* out);
// The 21-byte header of a data packet of n bytes, written to out[0..20], so
// that the bytes can be read into place after it (out[21..21+n)).
void WriteReadDataHeader(int32_t optionId, uint64_t offset, bool endOfFile, uint32_t n, uint8_t* out);
// The closing packet of a read (17 bytes).
void BuildReadClose(int32_t optionId, uint64_t offset, bool endOfFile, std::vector<uint8_t>* out);
// deleteFiles (op 5) and renameFiles (op 6): status 200.
void BuildDoneReply(uint8_t op, int32_t optionId, std::vector<uint8_t>* out);
// deleteFiles and renameFiles with another status (a failure: 201 nothing
// found, 203 refused or not opened, 204 not done).
void BuildStatusReply(uint8_t op, int32_t optionId, uint8_t status, std::vector<uint8_t>* out);
// A page of a folder listing. False when a name is over 255 bytes, there are
// more than 255 entries, or the reply would pass 65534 bytes.
bool BuildDirInfoReply(int32_t optionId, uint32_t start, const std::vector<T_DriveEntry>& entries, bool end,
                       std::vector<uint8_t>* out);

// The size of a getDirInfo reply entry of this name.
inline size_t DirEntrySize(const std::string& name) { return 1 + name.size() + 8 + 8 + 4; }

}  // namespace drivepkt
