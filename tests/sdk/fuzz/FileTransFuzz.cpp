/*
 * Runs arbitrary bytes through the file-transfer packet reader and the relay frame reader and
 * checks what comes out against the bytes that went in. For a packet, the mark and operation are
 * checked first, then the fields of that operation, and last a rebuild by the matching builder.
 * For relay frames the bytes are walked as a stream, each frame's total giving the start of the
 * next. Records point into the input or into a frame's copy, so the checks compare addresses as
 * well as values.
 */
#include "FileTransFuzz.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "FileTransPackets.h"
#include "RelayFrames.h"

using namespace filetranspkt;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// built is what the bytes start with (readers ignore bytes past their fields).
bool IsPrefix(const std::vector<uint8_t>& built, const uint8_t* data, size_t size) {
    // The size test comes first so that memcmp stays inside data.
    return built.size() <= size && std::memcmp(built.data(), data, built.size()) == 0;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Each byte is widened before its shift, since a first byte of 0x80 or more would otherwise move
// into the sign bit of an int.
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Takes only announcements the reader accepted. The size check must stay first, as the reads at
// fixed offsets and the unsigned size - 16 below depend on it.
void CheckAnnounce(const T_Announce& a, const uint8_t* data, size_t size) {
    Check(size >= kAnnounceMinSize && a.kind == data[3]);
    std::vector<uint8_t> built;
    switch (a.kind) {
    case kKindText:
        // The text starts at offset 8 and 16 bytes of the packet are not text, so a 40-byte packet
        // holds at most 24 bytes of it.
        Check(a.text.size() % 2 == 0 && a.text.size() == Be32(data + 4) && a.text.size() <= size - 16);
        Check(std::memcmp(a.text.data(), data + 8, a.text.size()) == 0);
        // The whole packet again when the text fills it and fits the cap.
        if (a.text.size() == size - 16 && size < kAnnounceCap) {
            Check(BuildTextAnnounce(a.text, &built));
            Check(built == std::vector<uint8_t>(data, data + size));
        }
        break;
    case kKindFileList:
    case kKindCompressedList: {
        // The count at offset 8 is an upper limit: the reader may hand on fewer entries, but not
        // none.
        Check(!a.list.entries.empty() && a.list.entries.size() <= Be16(data + 8));
        size_t entryBytes = 0;
        for (const T_FileEntry& e : a.list.entries) {
            Check(e.name.size() <= kEntryNameMax);
            entryBytes += kEntryFixedSize + e.name.size();
        }
        if (a.kind == kKindFileList) {
            Check(entryBytes <= Be32(data + 4));
            // An exact list (every counted entry present, base right after
            // the entries, nothing before the trailer) is rebuilt byte for byte.
            const size_t total = 18 + entryBytes + 2 + a.list.base.size();
            // One entry with a 10-byte name and an empty base makes total kEntryFixedSize + 30. A
            // looser list is still valid but would not rebuild to the same bytes, so it skips the
            // comparison.
            if (a.list.entries.size() == Be16(data + 8) && entryBytes == Be32(data + 4) && total == size) {
                Check(BuildFileListAnnounce(a.list, &built));
                Check(built == std::vector<uint8_t>(data, data + size));
            }
        } else {
            // For this kind the length at offset 4 must cover the entries, the base and 2 bytes
            // more, and is itself capped. No rebuild is compared.
            Check(entryBytes + 2 + a.list.base.size() <= Be32(data + 4) && Be32(data + 4) <= kListBlockCap);
        }
        break;
    }
    default:
        Check(false);
    }
}

}  // namespace

void FuzzFileTransPacket(const uint8_t* data, size_t size) {
    T_FileTransPacket p;
    const E_FILETRANS_READ result = ReadFileTransPacket(data, size, &p);
    const bool marked = data != nullptr && size >= 3 && data[0] == kMark && data[1] == kModule;
    // Checked in both directions: a marked packet must not be reported as unmarked either.
    Check((result == emFileTransNotMarked) == !marked);
    if (!marked) {
        Check(p.op == 0);
        return;
    }
    Check(p.op == data[2]);
    if (result != emFileTransRead) {
        // Refused: nothing of the packet is handed on.
        Check(p.reply.data == nullptr && p.announce.text.empty() && p.announce.list.entries.empty());
        // These two refusals can come only from an announcement long enough to have its fixed
        // fields.
        if (result == emFileTransDigestMismatch || result == emFileTransUnknownKind)
            Check(p.op == kOpAnnounce && size >= kAnnounceMinSize);
        return;
    }
    std::vector<uint8_t> built;
    switch (p.op) {
    case kOpAnnounce:
        CheckAnnounce(p.announce, data, size);
        break;
    case kOpData: {
        const T_DataReply& r = p.reply;
        Check(r.name.size() <= kLongNameMax);
        if (r.status == kReplyData) {
            Check(r.data != nullptr && r.data >= data && r.length <= kReplyDataMax);
            Check(static_cast<size_t>(r.data - data) + r.length <= size);
            // The offset is compared first so that the subtraction cannot go below zero. With a
            // file size of 100 and an offset of 90, at most 10 bytes may follow.
            Check(r.offset <= r.fileSize && r.length <= r.fileSize - r.offset);
        } else {
            Check(r.data == nullptr && r.length == 0);
        }
        Check(BuildDataReply(r.transferId, r.name, r.fileSize, r.offset, r.status, r.data, r.length, &built));
        Check(IsPrefix(built, data, size));
        break;
    }
    case kOpRequestFile:
    case kOpEnd:
        Check(p.request.name.size() <= kShortNameMax);
        // Both operations fill p.request and differ only in the builder that writes them back.
        Check((p.op == kOpEnd ? BuildEnd : BuildRequestFile)(p.request.fileIndex, p.request.transferId, p.request.name,
                                                             &built));
        Check(IsPrefix(built, data, size));
        break;
    case kOpStatus:
        BuildStatus(p.status.code, p.status.fileIndex, p.status.transferId, &built);
        Check(IsPrefix(built, data, size));
        break;
    case kOpRequestData:
        Check(p.dataRequest.name.size() <= kLongNameMax);
        Check(BuildRequestData(p.dataRequest.offset, p.dataRequest.transferId, p.dataRequest.name, &built));
        Check(IsPrefix(built, data, size));
        break;
    default:
        // An operation the reader accepts must have a case above, otherwise every such packet
        // aborts here.
        Check(false);
    }
}

void FuzzRelayFrames(const uint8_t* data, size_t size) {
    std::vector<uint8_t> report;
    if (relayframe::BuildRelayFailure(data, size, &report)) {
        Check(report.size() == 11 || report.size() == 12);
        T_FileTransPacket p;
        // The failure report is itself a packet, so the reader must accept it.
        Check(ReadFileTransPacket(report.data(), report.size(), &p) == emFileTransRead);
    } else {
        Check(report.empty());
    }
    size_t at = 0;
    // Four bytes are needed to read a total. The subtraction cannot wrap, because at moves only by
    // totals that fit in what is left.
    while (size - at >= 4) {
        uint32_t total = 0;
        if (!relayframe::RelayFrameTotal(data + at, &total)) return;
        // With 10 bytes left, a total of 12 is an unfinished frame and ends the walk.
        if (total > size - at) return;
        // An exactly sized copy of the frame, as the relay buffers it.
        const std::vector<uint8_t> frame(data + at, data + at + total);
        relayframe::T_RelayFrame read;
        if (relayframe::ReadRelayFrame(frame.data(), frame.size(), &read)) {
            Check(read.target.size() <= relayframe::kTargetMax && read.target.size() == frame[8]);
            // Header, target and payload must account for the whole frame, with no byte left over.
            Check(relayframe::kHeaderSize + read.target.size() + read.payloadLength == frame.size());
            Check(read.payloadLength == 0 || read.payload == frame.data() + relayframe::kHeaderSize + frame[8]);
            std::vector<uint8_t> built;
            Check(relayframe::BuildRelayFrame(read.tag, read.target, read.payload, read.payloadLength, &built));
            Check(built == frame);
        } else {
            Check(read.target.empty() && read.payload == nullptr);
        }
        // A refused frame is stepped over as well, since its total already tells where the next
        // one starts.
        at += total;
    }
}
