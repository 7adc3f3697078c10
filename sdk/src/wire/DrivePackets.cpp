/*
 * Converts drive packets between bytes and records. Reading uses a bounds-checked cursor that
 * takes the fields in wire order, and the full record reaches the caller only when every field
 * fitted. Building writes a three-byte head into an emptied vector and appends the fields in the
 * same order, so the switches of the request reader and the request builder must change together.
 * Builders that can refuse test their limits before writing the head, which keeps the vector empty
 * on failure.
 */
#include "DrivePackets.h"

#include <algorithm>

namespace drivepkt {

namespace {

// A cursor over one packet. The checks rely on m_pos never passing m_size, or the unsigned m_size
// - m_pos would wrap to a huge rest. That holds from the start only for packets of at least 3
// bytes, which ReadDriveRequest tests before it makes a Reader.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool U8(uint8_t* v) {
        if (m_size - m_pos < 1) return false;
        *v = m_data[m_pos++];
        return true;
    }
    bool U32(uint32_t* v) {
        if (m_size - m_pos < 4) return false;
        uint32_t r = 0;
        // Runs from the last byte down because the lowest byte comes first in the packet: 2C 01 00
        // 00 gives 0x12C = 300.
        for (int i = 3; i >= 0; --i) r = (r << 8) | m_data[m_pos + i];
        m_pos += 4;
        *v = r;
        return true;
    }
    bool I32(int32_t* v) {
        uint32_t u = 0;
        if (!U32(&u)) return false;
        *v = static_cast<int32_t>(u);
        return true;
    }
    bool U64(uint64_t* v) {
        if (m_size - m_pos < 8) return false;
        uint64_t r = 0;
        for (int i = 7; i >= 0; --i) r = (r << 8) | m_data[m_pos + i];
        m_pos += 8;
        *v = r;
        return true;
    }
    bool Path(std::string* v) {
        uint8_t n = 0;
        // The length byte stays consumed when the path bytes are missing, so a failed read cannot
        // be retried from the same place.
        if (!U8(&n) || m_size - m_pos < n) return false;
        v->assign(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return true;
    }
    bool Bytes(uint32_t n, const uint8_t** v) {
        // Compares n with the bytes left instead of adding it to m_pos, so a length near the top
        // of 32 bits cannot overflow the test.
        if (m_size - m_pos < n) return false;
        *v = m_data + m_pos;
        m_pos += n;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    // Starts after the mark, module and operation bytes, which ReadDriveRequest reads itself.
    size_t m_pos = 3;
};

void Head(uint8_t op, std::vector<uint8_t>* out) {
    out->clear();
    out->push_back(kMark);
    out->push_back(kModule);
    out->push_back(op);
}
void Put8(std::vector<uint8_t>* out, uint8_t v) { out->push_back(v); }
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The length is cut to one byte, so callers must refuse longer paths first: 256 bytes would be
// announced as 0 and the reader would take them for the next fields.
void PutPath(std::vector<uint8_t>* out, const std::string& p) {
    out->push_back(static_cast<uint8_t>(p.size()));
    out->insert(out->end(), p.begin(), p.end());
}

}  // namespace

E_DRIVE_READ ReadDriveRequest(const uint8_t* data, size_t size, T_DriveRequest* out) {
    *out = T_DriveRequest();
    if (data == nullptr || size < 3 || data[0] != kMark || data[1] != kModule) return emDriveNotMarked;
    // Fields are gathered in a local record, so a request that breaks off midway leaves only op
    // set in *out.
    T_DriveRequest r;
    r.op = data[2];
    out->op = r.op;
    // Past this test op is 0 to 8, and each of these has a case below.
    if (r.op > kOpDirInfo) return emDriveUnknownOp;
    Reader in(data, size);
    bool ok = false;
    switch (r.op) {
    case kOpLoadResult:
    case kOpUnloadResult:
        ok = in.U8(&r.status);
        break;
    case kOpDiskInfo:
    case kOpDelete:
        ok = in.I32(&r.optionId) && in.Path(&r.path);
        break;
    case kOpFileDirInfo:
        ok = in.I32(&r.optionId) && in.U8(&r.mode) && in.Path(&r.path) && in.U8(&r.isDirectory);
        break;
    case kOpWrite:
        // The && chain runs left to right and stops at the first missing field. That gives the
        // wire order, and it means r.length is already read when Bytes uses it.
        ok = in.I32(&r.optionId) && in.U8(&r.flag) && in.U8(&r.unused) && in.Path(&r.path) && in.U64(&r.offset) &&
             in.U32(&r.length) && in.Bytes(r.length, &r.data);
        break;
    case kOpRead:
        ok = in.I32(&r.optionId) && in.Path(&r.path) && in.U64(&r.offset) && in.U32(&r.length);
        break;
    case kOpRename:
        ok = in.I32(&r.optionId) && in.U8(&r.flag) && in.Path(&r.path) && in.Path(&r.pathTo);
        break;
    case kOpDirInfo:
        ok = in.I32(&r.optionId) && in.Path(&r.path) && in.U32(&r.start) && in.U8(&r.count);
        break;
    }
    if (!ok) return emDriveShort;
    *out = r;
    return emDriveRead;
}

bool BuildDriveRequest(const T_DriveRequest& r, std::vector<uint8_t>* out) {
    out->clear();
    if (r.op > kOpDirInfo || r.path.size() > kPathMax || r.pathTo.size() > kPathMax) return false;
    // Null data with length 0 is a valid empty write; the insert below is skipped for it.
    if (r.op == kOpWrite && r.data == nullptr && r.length != 0) return false;
    Head(r.op, out);
    switch (r.op) {
    case kOpLoadResult:
    case kOpUnloadResult:
        Put8(out, r.status);
        break;
    case kOpDiskInfo:
    case kOpDelete:
        Put32(out, static_cast<uint32_t>(r.optionId));
        PutPath(out, r.path);
        break;
    case kOpFileDirInfo:
        Put32(out, static_cast<uint32_t>(r.optionId));
        Put8(out, r.mode);
        PutPath(out, r.path);
        Put8(out, r.isDirectory);
        break;
    case kOpWrite:
        Put32(out, static_cast<uint32_t>(r.optionId));
        Put8(out, r.flag);
        Put8(out, r.unused);
        PutPath(out, r.path);
        Put64(out, r.offset);
        Put32(out, r.length);
        if (r.length != 0) out->insert(out->end(), r.data, r.data + r.length);
        break;
    case kOpRead:
        Put32(out, static_cast<uint32_t>(r.optionId));
        PutPath(out, r.path);
        Put64(out, r.offset);
        Put32(out, r.length);
        break;
    case kOpRename:
        Put32(out, static_cast<uint32_t>(r.optionId));
        Put8(out, r.flag);
        PutPath(out, r.path);
        PutPath(out, r.pathTo);
        break;
    case kOpDirInfo:
        Put32(out, static_cast<uint32_t>(r.optionId));
        PutPath(out, r.path);
        Put32(out, r.start);
        Put8(out, r.count);
        break;
    }
    return true;
}

bool BuildDiskInfoReply(int32_t optionId, const std::string& path, uint64_t freeMiB, uint64_t totalMiB,
                        std::vector<uint8_t>* out) {
    out->clear();
    if (path.size() > kPathMax) return false;
    Head(kOpDiskInfo, out);
    Put32(out, static_cast<uint32_t>(optionId));
    PutPath(out, path);
    Put64(out, freeMiB);
    Put64(out, totalMiB);
    return true;
}

void BuildFileDirInfoReply(int32_t optionId, bool existed, const T_DriveEntry* entry, std::vector<uint8_t>* out) {
    Head(kOpFileDirInfo, out);
    Put32(out, static_cast<uint32_t>(optionId));
    // The status depends on entry alone; existed is sent as the caller gave it.
    Put8(out, entry ? kStatusDone : kStatusNotFound);
    Put8(out, existed ? 1 : 0);
    if (entry) {
        Put64(out, entry->time);
        Put64(out, entry->size);
        Put32(out, static_cast<uint32_t>(entry->attributes));
    }
}

void BuildWriteReply(int32_t optionId, uint8_t flag, uint8_t status, std::vector<uint8_t>* out) {
    Head(kOpWrite, out);
    Put32(out, static_cast<uint32_t>(optionId));
    Put8(out, flag);
    Put8(out, status);
}

// Also forms the front of each data packet, so its size must stay equal to kReadHeaderSize: 3 head
// + 4 id + 8 offset + 1 + 1 = 17.
void BuildReadClose(int32_t optionId, uint64_t offset, bool endOfFile, std::vector<uint8_t>* out) {
    Head(kOpRead, out);
    Put32(out, static_cast<uint32_t>(optionId));
    Put64(out, offset);
    Put8(out, endOfFile ? 1 : 0);
    Put8(out, 0);
}

void BuildReadData(int32_t optionId, uint64_t offset, bool endOfFile, const uint8_t* data, uint32_t n,
                   std::vector<uint8_t>* out) {
    // This call clears the vector, so it must come before the length and data are appended.
    BuildReadClose(optionId, offset, endOfFile, out);
    out->reserve(kReadDataHeaderSize + n);
    Put32(out, n);
    if (n != 0) out->insert(out->end(), data, data + n);
}

void WriteReadDataHeader(int32_t optionId, uint64_t offset, bool endOfFile, uint32_t n, uint8_t* out) {
    std::vector<uint8_t> head;
    BuildReadData(optionId, offset, endOfFile, nullptr, 0, &head);
    // The header was built for 0 bytes because the payload is not at hand; the real n now replaces
    // the length at bytes 17 to 20, low byte first.
    for (int i = 0; i < 4; ++i) head[kReadHeaderSize + i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy(head.begin(), head.end(), out);
}

void BuildDoneReply(uint8_t op, int32_t optionId, std::vector<uint8_t>* out) {
    BuildStatusReply(op, optionId, kStatusDone, out);
}

void BuildStatusReply(uint8_t op, int32_t optionId, uint8_t status, std::vector<uint8_t>* out) {
    Head(op, out);
    Put32(out, static_cast<uint32_t>(optionId));
    Put8(out, status);
}

bool BuildDirInfoReply(int32_t optionId, uint32_t start, const std::vector<T_DriveEntry>& entries, bool end,
                       std::vector<uint8_t>* out) {
    out->clear();
    // The entry count travels in one byte.
    if (entries.size() > 255) return false;
    // The fixed part: 3 head + 4 id + 1 zero byte + 4 start + 1 count + 1 end = 14.
    size_t total = 14;
    for (const T_DriveEntry& e : entries) {
        if (e.name.size() > kPathMax) return false;
        total += DirEntrySize(e.name);
    }
    // Needed besides the two limits above: 255 entries with 255-byte names pass both, yet take 14
    // + 255 * 276 = 70394 bytes.
    if (total > kDirPageMax) return false;
    Head(kOpDirInfo, out);
    out->reserve(total);
    Put32(out, static_cast<uint32_t>(optionId));
    Put8(out, 0);
    Put32(out, start);
    Put8(out, static_cast<uint8_t>(entries.size()));
    Put8(out, end ? 1 : 0);
    for (const T_DriveEntry& e : entries) {
        // The fields written per entry must add up to DirEntrySize, or the page limit tested above
        // no longer matches what is sent.
        PutPath(out, e.name);
        Put64(out, e.time);
        Put64(out, e.size);
        Put32(out, static_cast<uint32_t>(e.attributes));
    }
    return true;
}

}  // namespace drivepkt
