/*
 * Turns file-list, text and file-data messages into byte vectors and parses received bytes back
 * into a T_FileTransPacket. Reading goes from ReadFileTransPacket through ReadPacket, which checks
 * the mark and picks a reader by operation byte; the readers pull fields off a Cursor in wire
 * order. Building starts with Header, which empties the vector, and then appends fields with the
 * Put helpers in the same order. An announcement gets its MD5 trailer last, and ReadAnnounce
 * compares that digest before it looks at the kind or the lengths.
 */
#include "FileTransPackets.h"

#include <zlib.h>

#include <cstring>

#include "Md5.h"

namespace filetranspkt {

namespace {

using Bytes = std::vector<uint8_t>;

// Reads big-endian fields from a bounded range; every read checks the
// remaining length first and a failed read leaves the cursor where it was.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}

    size_t Left() const { return m_left; }
    const uint8_t* Here() const { return m_data; }

    bool U8(uint8_t* v) {
        if (m_left < 1) return false;
        *v = m_data[0];
        Skip(1);
        return true;
    }
    bool U16(uint16_t* v) {
        if (m_left < 2) return false;
        *v = static_cast<uint16_t>((m_data[0] << 8) | m_data[1]);
        Skip(2);
        return true;
    }
    bool U32(uint32_t* v) {
        if (m_left < 4) return false;
        *v = (static_cast<uint32_t>(m_data[0]) << 24) | (static_cast<uint32_t>(m_data[1]) << 16) |
             (static_cast<uint32_t>(m_data[2]) << 8) | m_data[3];
        Skip(4);
        return true;
    }
    bool U64(uint64_t* v) {
        uint32_t high = 0, low = 0;
        // Testing for all 8 bytes here means both U32 calls succeed, so a short range never loses
        // just its high half.
        if (m_left < 8) return false;
        U32(&high);
        U32(&low);
        *v = (static_cast<uint64_t>(high) << 32) | low;
        return true;
    }
    bool Text(size_t length, std::string* v) {
        if (m_left < length) return false;
        v->assign(reinterpret_cast<const char*>(m_data), length);
        Skip(length);
        return true;
    }
    // Does no check of its own: n must be at most Left(), or m_left wraps to a huge value and
    // later checks pass wrongly.
    void Skip(size_t n) {
        m_data += n;
        m_left -= n;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

void Put16(Bytes* b, uint16_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
void PutU32(Bytes* b, uint32_t v) {
    // shift has to be signed: the loop ends when it drops from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<uint8_t>(v >> shift));
}
void PutU64(Bytes* b, uint64_t v) {
    PutU32(b, static_cast<uint32_t>(v >> 32));
    PutU32(b, static_cast<uint32_t>(v));
}
// data must not point into *b, because the insert may reallocate the vector.
void PutBytes(Bytes* b, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    b->insert(b->end(), p, p + size);
}
// Has to come first in a builder, since it discards whatever the vector held. BuildStatus relies
// on this and does no clear itself.
void Header(Bytes* b, uint8_t op) {
    b->clear();
    b->push_back(kMark);
    b->push_back(kModule);
    b->push_back(op);
}
// Nothing may be appended after this, as the digest covers the vector exactly as it stands at the
// call.
void AppendTrailer(Bytes* b) {
    uint8_t trailer[kTrailerSize];
    AnnounceTrailer(b->data(), b->size(), trailer);
    PutBytes(b, trailer, kTrailerSize);
}

// The entries and the base record, as both list kinds lay them out.
void PutEntries(Bytes* b, const T_FileList& list) {
    // The fields before the name take 4 + 8 + 8 + 2 = 22 bytes. BuildFileListAnnounce sizes the
    // block with kEntryFixedSize, so a changed field needs that constant and ReadEntries changed
    // too.
    for (const T_FileEntry& e : list.entries) {
        PutU32(b, e.attributes);
        PutU64(b, e.writeTime);
        PutU64(b, e.size);
        Put16(b, static_cast<uint16_t>(e.name.size()));
        PutBytes(b, e.name.data(), e.name.size());
    }
}
void PutBase(Bytes* b, const T_FileList& list) {
    // The cast loses nothing because BuildFileListAnnounce has already refused a base over 65535
    // bytes.
    Put16(b, static_cast<uint16_t>(list.base.size()));
    PutBytes(b, list.base.data(), list.base.size());
}

// Reads entries until count is reached or the bytes run out; an entry cut
// short or with an over-long name refuses the whole list.
E_FILETRANS_READ ReadEntries(Cursor* c, uint16_t count, std::vector<T_FileEntry>* entries) {
    // Running out of bytes between two entries is not an error here: a count of 3 with bytes for 2
    // returns emFileTransRead and two entries. Callers that need the full count must check for
    // themselves.
    for (uint16_t i = 0; i < count && c->Left() > 0; ++i) {
        T_FileEntry e;
        uint16_t nameLength = 0;
        if (!c->U32(&e.attributes) || !c->U64(&e.writeTime) || !c->U64(&e.size) || !c->U16(&nameLength))
            return emFileTransPastEnd;
        if (nameLength > kEntryNameMax) return emFileTransNameTooLong;
        if (!c->Text(nameLength, &e.name)) return emFileTransPastEnd;
        entries->push_back(std::move(e));
    }
    return emFileTransRead;
}

E_FILETRANS_READ ReadBase(Cursor* c, std::string* base) {
    uint16_t length = 0;
    if (!c->U16(&length) || !c->Text(length, base)) return emFileTransPastEnd;
    return emFileTransRead;
}

// Takes the whole packet instead of ReadPacket's cursor because the digest also covers the three
// leading bytes.
E_FILETRANS_READ ReadAnnounce(const uint8_t* data, size_t size, T_Announce* out) {
    // The minimum of 16 is 3 leading bytes, kind, u32 length and the 8-byte trailer. It keeps the
    // subtractions below from wrapping and guarantees the 5 bytes that the unchecked U8 and U32
    // reads take.
    if (size < kAnnounceMinSize) return emFileTransShort;
    uint8_t trailer[kTrailerSize];
    AnnounceTrailer(data, size - kTrailerSize, trailer);
    if (std::memcmp(trailer, data + size - kTrailerSize, kTrailerSize) != 0) return emFileTransDigestMismatch;

    Cursor c(data + 3, size - 3 - kTrailerSize);
    uint32_t length = 0;
    c.U8(&out->kind);
    c.U32(&length);
    switch (out->kind) {
    case kKindText:
        if (length > c.Left()) return emFileTransPastEnd;
        if (length % 2 != 0) return emFileTransOddText;
        c.Text(length, &out->text);
        return emFileTransRead;
    case kKindFileList: {
        uint16_t count = 0;
        if (!c.U16(&count)) return emFileTransShort;
        if (count == 0) return emFileTransEmptyList;
        if (length > c.Left()) return emFileTransPastEnd;
        // A second cursor limited to the announced length keeps an entry from reading on into the
        // base record.
        Cursor entries(c.Here(), length);
        const E_FILETRANS_READ result = ReadEntries(&entries, count, &out->list.entries);
        if (result != emFileTransRead) return result;
        // A count with no entry bytes behind it lists nothing either.
        if (out->list.entries.empty()) return emFileTransEmptyList;
        // c itself has not moved during the entry reads, so this steps over the whole announced
        // block, even when count was reached before its end.
        c.Skip(length);
        return ReadBase(&c, &out->list.base);
    }
    case kKindCompressedList: {
        uint16_t count = 0;
        if (!c.U16(&count)) return emFileTransShort;
        if (count == 0) return emFileTransEmptyList;
        const size_t compressed = c.Left();
        // The cap must be tested before the block is allocated. A stream longer than its block is
        // refused too, matching BuildFileListAnnounce, which never sends one.
        if (length > kListBlockCap || compressed > length) return emFileTransBadCompressed;
        Bytes block(length);
        // Goes in as the capacity of block and comes back as the number of bytes written. The
        // cursor below spans only that number, so a block that inflates to less than announced is
        // not read past its real data.
        uLongf inflated = length;
        if (uncompress(block.data(), &inflated, c.Here(), compressed) != Z_OK) return emFileTransBadCompressed;
        Cursor b(block.data(), inflated);
        // The entry bytes are not announced in this kind: entries run until
        // the count is reached, and the base record follows them.
        for (uint16_t i = 0; i < count; ++i) {
            const E_FILETRANS_READ result = ReadEntries(&b, 1, &out->list.entries);
            if (result != emFileTransRead) return result;
            // ReadEntries reports success when no bytes are left, so this test is what catches a
            // block that ends before count is reached. It holds after the last entry too, since
            // the base record must still follow.
            if (b.Left() == 0) return emFileTransPastEnd;
        }
        return ReadBase(&b, &out->list.base);
    }
    default:
        return emFileTransUnknownKind;
    }
}

E_FILETRANS_READ ReadReply(Cursor* c, T_DataReply* out) {
    uint16_t nameLength = 0;
    if (!c->U16(&out->transferId) || !c->U16(&nameLength)) return emFileTransShort;
    if (nameLength > kLongNameMax) return emFileTransNameTooLong;
    if (!c->Text(nameLength, &out->name) || !c->U64(&out->fileSize) || !c->U64(&out->offset) || !c->U8(&out->status))
        return emFileTransPastEnd;
    // Any status other than kReplyData ends the read here, leaving data null and length 0.
    if (out->status != kReplyData) return emFileTransRead;
    if (!c->U32(&out->length)) return emFileTransPastEnd;
    if (out->length > c->Left()) return emFileTransPastEnd;
    // The offset test must come before the subtraction, which would wrap for an offset past the
    // file size. With a size of 100 and an offset of 90, a length of 10 passes and 11 is refused.
    if (out->length > kReplyDataMax || out->offset > out->fileSize || out->length > out->fileSize - out->offset)
        return emFileTransBadData;
    out->data = c->Here();
    return emFileTransRead;
}

// Reads the layout NamePacket writes, so the two must change together.
E_FILETRANS_READ ReadRequest(Cursor* c, T_FileRequest* out) {
    uint16_t nameLength = 0;
    if (!c->U16(&out->fileIndex) || !c->U16(&out->transferId) || !c->U16(&nameLength)) return emFileTransShort;
    if (nameLength > kShortNameMax) return emFileTransNameTooLong;
    if (!c->Text(nameLength, &out->name)) return emFileTransPastEnd;
    return emFileTransRead;
}

bool NamePacket(uint8_t op, uint16_t first, uint16_t second, const std::string& name, size_t limit, Bytes* out) {
    out->clear();
    // Tested before the size is narrowed to 16 bits below; out is already empty, as the builders
    // promise on failure.
    if (name.size() > limit) return false;
    Header(out, op);
    Put16(out, first);
    Put16(out, second);
    Put16(out, static_cast<uint16_t>(name.size()));
    PutBytes(out, name.data(), name.size());
    return true;
}

}  // namespace

// Reads into *out; ReadFileTransPacket clears what a refused packet left.
static E_FILETRANS_READ ReadPacket(const uint8_t* data, size_t size, T_FileTransPacket* out);

void AnnounceTrailer(const uint8_t* data, size_t size, uint8_t trailer[kTrailerSize]) {
    MD5_CTX context;
    MD5Init(&context);
    // MD5Update only reads its input; the cast meets its classic signature.
    // Sizes here stay far below 4 GiB (announcements are capped), but feed
    // in bounded steps all the same.
    while (size > 0) {
        const unsigned int step = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
        MD5Update(&context, const_cast<unsigned char*>(data), step);
        data += step;
        size -= step;
    }
    // MD5Final writes all 16 bytes, so it needs a full buffer of its own before the first 8 are
    // copied out.
    unsigned char digest[16];
    MD5Final(&context, digest);
    std::memcpy(trailer, digest, kTrailerSize);
}

E_FILETRANS_READ ReadFileTransPacket(const uint8_t* data, size_t size, T_FileTransPacket* out) {
    const E_FILETRANS_READ result = ReadPacket(data, size, out);
    if (result != emFileTransRead) {
        // A refused packet hands nothing on, not even the entries read
        // before the fault was found.
        const uint8_t op = out->op;
        *out = T_FileTransPacket();
        // Kept so the caller can tell which operation was refused. It is 0 for
        // emFileTransNotMarked, because ReadPacket sets op only once the mark has matched.
        out->op = op;
    }
    return result;
}

static E_FILETRANS_READ ReadPacket(const uint8_t* data, size_t size, T_FileTransPacket* out) {
    *out = T_FileTransPacket();
    // The null and size tests must stay ahead of the indexing, which they guard.
    if (data == nullptr || size < 3 || data[0] != kMark || data[1] != kModule) return emFileTransNotMarked;
    out->op = data[2];
    Cursor c(data + 3, size - 3);
    switch (out->op) {
    case kOpAnnounce:
        return ReadAnnounce(data, size, &out->announce);
    case kOpData:
        return ReadReply(&c, &out->reply);
    case kOpRequestFile:
    case kOpEnd:
        return ReadRequest(&c, &out->request);
    case kOpStatus:
        // One size test covers the three reads below: 3 + 4 + 2 + 2 = 11 bytes.
        if (size < kStatusSize) return emFileTransShort;
        c.U32(&out->status.code);
        c.U16(&out->status.fileIndex);
        c.U16(&out->status.transferId);
        return emFileTransRead;
    case kOpRequestData: {
        uint16_t nameLength = 0;
        if (!c.U64(&out->dataRequest.offset) || !c.U16(&out->dataRequest.transferId) || !c.U16(&nameLength))
            return emFileTransShort;
        if (nameLength > kLongNameMax) return emFileTransNameTooLong;
        if (!c.Text(nameLength, &out->dataRequest.name)) return emFileTransPastEnd;
        return emFileTransRead;
    }
    default:
        return emFileTransUnknownOp;
    }
}

bool BuildFileListAnnounce(const T_FileList& list, std::vector<uint8_t>* out) {
    out->clear();
    // Both the entry count and the base length travel as u16, hence the 0xFFFF limits.
    if (list.entries.empty() || list.entries.size() > 0xFFFF || list.base.size() > 0xFFFF) return false;
    size_t entryBytes = 0;
    for (const T_FileEntry& e : list.entries) {
        if (e.name.size() > kEntryNameMax) return false;
        entryBytes += kEntryFixedSize + e.name.size();
    }
    const size_t blockBytes = entryBytes + 2 + list.base.size();
    // For one entry with a 10-byte name and a 5-byte base, entryBytes is 32, blockBytes 39 and
    // total 8 + 2 + 39 + 8 = 57, so kind 0 is used.
    const size_t total = kAnnounceHeaderSize + 2 + blockBytes + kTrailerSize;
    if (blockBytes > 0xFFFFFFFFu) return false;

    Header(out, kOpAnnounce);
    if (total <= kUncompressedListMax) {
        out->push_back(kKindFileList);
        // Kind 0 announces the entry bytes alone, while kind 4 below announces the entries and the
        // base record together; ReadAnnounce depends on the difference.
        PutU32(out, static_cast<uint32_t>(entryBytes));
        Put16(out, static_cast<uint16_t>(list.entries.size()));
        PutEntries(out, list);
        PutBase(out, list);
    } else {
        Bytes block;
        block.reserve(blockBytes);
        PutEntries(&block, list);
        PutBase(&block, list);
        out->push_back(kKindCompressedList);
        PutU32(out, static_cast<uint32_t>(blockBytes));
        Put16(out, static_cast<uint16_t>(list.entries.size()));
        const size_t at = out->size();
        out->resize(at + blockBytes);
        // The room offered is the block's own length, not zlib's worst case, so compress fails
        // when the stream would come out larger than the block.
        uLongf compressed = blockBytes;
        if (compress(out->data() + at, &compressed, block.data(), block.size()) != Z_OK) {
            out->clear();
            return false;
        }
        out->resize(at + compressed);
    }
    // Only kind 4 can get this far, as kind 0 stops at 10240 bytes. The largest packet that passes
    // is 63999 bytes.
    if (out->size() + kTrailerSize >= kAnnounceCap) {
        out->clear();
        return false;
    }
    AppendTrailer(out);
    return true;
}

bool BuildTextAnnounce(const std::string& utf16le, std::vector<uint8_t>* out) {
    out->clear();
    // Text has no count field, so the fixed part is 16 bytes and the longest text accepted is
    // 63982 bytes.
    if (utf16le.size() % 2 != 0 || utf16le.size() + kAnnounceMinSize >= kAnnounceCap) return false;
    Header(out, kOpAnnounce);
    out->push_back(kKindText);
    PutU32(out, static_cast<uint32_t>(utf16le.size()));
    PutBytes(out, utf16le.data(), utf16le.size());
    AppendTrailer(out);
    return true;
}

bool BuildPushData(uint16_t fileIndex, uint16_t transferId, uint64_t fileSize, uint64_t offset, const uint8_t* data,
                   uint32_t length, std::vector<uint8_t>* out) {
    out->clear();
    // A null data pointer is accepted with length 0, which gives a packet of just the 27 fixed
    // bytes.
    if (length > kPushDataMax || (length > 0 && data == nullptr)) return false;
    Header(out, kOpData);
    Put16(out, fileIndex);
    Put16(out, transferId);
    PutU64(out, fileSize);
    PutU64(out, offset);
    PutU32(out, length);
    if (length > 0) PutBytes(out, data, length);
    return true;
}

bool BuildDataReply(uint16_t transferId, const std::string& name, uint64_t fileSize, uint64_t offset, uint8_t status,
                    const uint8_t* data, uint32_t length, std::vector<uint8_t>* out) {
    out->clear();
    if (name.size() > kLongNameMax) return false;
    // For any other status, data and length are ignored and the packet ends at the status byte.
    if (status == kReplyData && (length > kReplyDataMax || (length > 0 && data == nullptr))) return false;
    Header(out, kOpData);
    Put16(out, transferId);
    Put16(out, static_cast<uint16_t>(name.size()));
    PutBytes(out, name.data(), name.size());
    PutU64(out, fileSize);
    PutU64(out, offset);
    out->push_back(status);
    if (status == kReplyData) {
        PutU32(out, length);
        if (length > 0) PutBytes(out, data, length);
    }
    return true;
}

bool BuildRequestFile(uint16_t fileIndex, uint16_t transferId, const std::string& name, std::vector<uint8_t>* out) {
    return NamePacket(kOpRequestFile, fileIndex, transferId, name, kShortNameMax, out);
}

// Cannot fail, since each argument fills its field exactly.
void BuildStatus(uint32_t code, uint16_t fileIndex, uint16_t transferId, std::vector<uint8_t>* out) {
    Header(out, kOpStatus);
    PutU32(out, code);
    Put16(out, fileIndex);
    Put16(out, transferId);
}

// Does not go through NamePacket because its first field is a 64-bit offset, not a 16-bit number.
bool BuildRequestData(uint64_t offset, uint16_t transferId, const std::string& name, std::vector<uint8_t>* out) {
    out->clear();
    if (name.size() > kLongNameMax) return false;
    Header(out, kOpRequestData);
    PutU64(out, offset);
    Put16(out, transferId);
    Put16(out, static_cast<uint16_t>(name.size()));
    PutBytes(out, name.data(), name.size());
    return true;
}

bool BuildEnd(uint16_t fileIndex, uint16_t transferId, const std::string& name, std::vector<uint8_t>* out) {
    return NamePacket(kOpEnd, fileIndex, transferId, name, kShortNameMax, out);
}

}  // namespace filetranspkt
