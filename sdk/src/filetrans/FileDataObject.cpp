/*
 * Packs a remote file list into one descriptor block, or keeps a remote text, and answers later
 * requests from that stored state. ForFileList fills the block and the count; GetStream reads
 * name, attributes and size back out of the same block, so both sides must use the same offsets.
 * An object made for a text has a count of 0 and so gives no stream, and one made for files has no
 * text to give. SetTarget must come before GetStream, which copies target and tag into the new
 * stream.
 */
#include "filetrans/FileDataObject.h"

#include <algorithm>

#include "codepage.h"
#include "filetrans/RemotePaste.h"

using filetranspkt::kAttributeDirectory;
using filetranspkt::T_FileList;

namespace {

// The 520-byte name field holds 260 units; the last one is kept for the ending zero.
constexpr size_t kNameUnits = 259;

void PutU32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

void CFileDataObject::BuildDescriptorBlock(const T_FileList& list, uint32_t announcedCount, std::vector<uint8_t>* out) {
    // The zero fill is needed: the unused fields and the end of a name are not written below. A
    // count of 2 gives 4 + 2 * 592 = 1188 bytes.
    out->assign(4 + static_cast<size_t>(announcedCount) * kDescriptorSize, 0);
    PutU32(out->data(), announcedCount);
    // Entries beyond the announced count are left out, as the block has no room for them.
    const size_t filled = std::min<size_t>(announcedCount, list.entries.size());
    for (size_t i = 0; i < filled; ++i) {
        const auto& entry = list.entries[i];
        uint8_t* record = out->data() + 4 + i * kDescriptorSize;
        const bool folder = (entry.attributes & kAttributeDirectory) != 0;
        PutU32(record, folder ? kFolderFlags : kFileFlags);
        PutU32(record + 36, entry.attributes);
        PutU32(record + 56, static_cast<uint32_t>(entry.writeTime));
        PutU32(record + 60, static_cast<uint32_t>(entry.writeTime >> 32));
        PutU32(record + 64, static_cast<uint32_t>(entry.size >> 32));
        PutU32(record + 68, static_cast<uint32_t>(entry.size));
        std::u16string name = win::AnsiToWide(entry.name);
        if (name.size() > kNameUnits) name.resize(kNameUnits);
        for (size_t c = 0; c < name.size(); ++c) {
            record[72 + 2 * c] = static_cast<uint8_t>(name[c] & 0xFF);
            record[72 + 2 * c + 1] = static_cast<uint8_t>(name[c] >> 8);
        }
    }
}

std::vector<uint32_t> CFileDataObject::TextFormatsFor(uint16_t languageId) {
    if (languageId == 0x0404 || languageId == 0x0804 || languageId == 0x0C04 || languageId == 0x1004)
        return {kText, kOemText, kLocale, kDibV5, 0xC3AC, 0xC3AD, 0xC1BA, kUnicodeText};
    return {0xC009, kUnicodeText, 0xC0C4, 0xC013, kLocale};
}

CFileDataObject CFileDataObject::ForFileList(const T_FileList& list, uint32_t announcedCount) {
    CFileDataObject object;
    BuildDescriptorBlock(list, announcedCount, &object.m_block);
    object.m_count = announcedCount;
    object.m_formats = {kFileGroupDescriptor, kFileContents};
    object.m_base = list.base;
    return object;
}

CFileDataObject CFileDataObject::ForText(const std::string& utf16le, uint16_t languageId) {
    CFileDataObject object;
    // With no formats set, Offers refuses everything and GetText answers kBadFormat.
    if (utf16le.empty()) return object;
    object.m_formats = TextFormatsFor(languageId);
    object.m_text = utf16le;
    return object;
}

bool CFileDataObject::Offers(uint32_t format) const {
    return std::find(m_formats.begin(), m_formats.end(), format) != m_formats.end();
}

int32_t CFileDataObject::GetText(uint32_t format, std::string* out) const {
    out->clear();
    if (m_text.empty() || !Offers(format)) return kBadFormat;
    if (format == kText) {
        // An odd last byte is left out by the division. The low byte comes first: 2D 4E becomes
        // 0x4E2D.
        std::u16string wide(m_text.size() / 2, u'\0');
        // The casts to uint8_t keep a signed char of 0x80 or more from spreading its sign into the
        // high byte.
        for (size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<char16_t>(static_cast<uint8_t>(m_text[2 * i]) |
                                            (static_cast<uint8_t>(m_text[2 * i + 1]) << 8));
        *out = win::WideToAnsi(wide);
    } else {
        *out = m_text;
    }
    // The zeros count in the returned length: 4 bytes of UTF-16LE text come back as 14.
    out->append(10, '\0');
    return CFileIStream::kOk;
}

int32_t CFileDataObject::GetStream(int64_t index, CFileIStream::Reader reader,
                                   std::unique_ptr<CFileIStream>* out) const {
    out->reset();
    if (index < 0 || index >= static_cast<int64_t>(m_count)) return kInvalidArg;
    // A record left zero reads back as a file with no name and size 0, so its stream asks the
    // reader for nothing.
    const uint8_t* record = m_block.data() + 4 + static_cast<size_t>(index) * kDescriptorSize;
    std::u16string wide;
    for (size_t c = 0; c < kNameUnits; ++c) {
        const char16_t unit = static_cast<char16_t>(record[72 + 2 * c] | (record[72 + 2 * c + 1] << 8));
        if (unit == 0) break;
        wide += unit;
    }
    const bool folder = (GetU32(record + 36) & kAttributeDirectory) != 0;
    // A high half of 1 and a low half of 2 give 4294967298.
    const uint64_t size = (static_cast<uint64_t>(GetU32(record + 64)) << 32) | GetU32(record + 68);
    out->reset(new CFileIStream(win::WideToAnsi(wide), m_base, folder, size, m_target, m_tag,
                                CRemotePaste::NextTransferId(), std::move(reader)));
    (*out)->Seek(0, CFileIStream::kSeekSet, nullptr);
    return CFileIStream::kOk;
}
